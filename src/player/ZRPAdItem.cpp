/*
 * Turns one ad's map, as a VAST reading yields it, into a ZRPAdItem and back into a map. Only web
 * media URLs are accepted. Every URL text goes through escapedURLText before Qt parses it in
 * strict mode. Durations come from "h:m:s" text.
 */
#include "ZRPAdItem.h"

#include "ZRPLiveRailWrapper.h"

#include <QStringList>
#include <cstring>

namespace zrp {

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isLegalInURL(uchar c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static const char legal[] = "-_.!~*'();/?:@&=+$,#";
    // The zero check is needed because strchr also matches the string's own terminator. "%" is not
    // in the list, so a lone one is escaped.
    return c != 0 && std::strchr(legal, c) != nullptr;
}

QList<QUrl> urlsFrom(const QVariant& texts)
{
    QList<QUrl> out;
    // Each entry is escaped and parsed, and entries that come out empty, invalid or without a
    // scheme are dropped, so the list holds only URLs with a scheme.
    for (const QVariant& v : texts.toList()) {
        const QString escaped = ZRPAdItem::escapedURLText(v.toString());
        if (escaped.isEmpty())
            continue;
        const QUrl url = QUrl::fromEncoded(escaped.toLatin1(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            out << url;
    }
    return out;
}

// The media to play comes from a third party's answer: only web media is played, never a local
// file or any other scheme the playback engine would open.
bool isWebMediaURL(const QString& text)
{
    const QUrl url = QUrl::fromEncoded(ZRPAdItem::escapedURLText(text).toLatin1(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool web = scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
                     scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // Both scheme spellings are compared case-insensitively, and a URL without a host is refused
    // even when its scheme is http.
    return url.isValid() && web && !url.host().isEmpty();
}

} // namespace

QString ZRPAdItem::escapedURLText(const QString& text)
{
    // Ad servers pad their CDATA URLs with newlines and tabs; those are layout, not URL.
    const QByteArray utf8 = text.trimmed().toUtf8();
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // In the worst case every byte becomes three characters.
    out.reserve(utf8.size() * 3);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar c = uchar(utf8[i]);
        // An escape already in the URL stays one; escaping its "%" again would change the URL.
        const bool existingEscape =
            c == '%' && i + 2 < utf8.size() && isHex(utf8[i + 1]) && isHex(utf8[i + 2]);
        // Example: "a b" gives "a%20b" (space is 0x20), "é" is UTF-8 C3 A9 and gives "%C3%A9",
        // "%41" stays as it is, and "%zz" becomes "%25zz".
        if (isLegalInURL(c) || existingEscape) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    // The output holds only ASCII characters, so reading it as Latin-1 is exact.
    return QString::fromLatin1(out);
}

float ZRPAdItem::durationFromText(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(':'));
    // Example: "00:01:30" gives 0·3600 + 1·60 + 30 = 90, while "1:30" has two pieces and gives 0.
    // The 64-bit sum keeps large hour values from overflowing before the float conversion.
    if (pieces.size() != 3)
        return 0;
    const qint64 seconds = qint64(leadingInteger(pieces[0])) * 3600 + qint64(leadingInteger(pieces[1])) * 60 +
                           qint64(leadingInteger(pieces[2]));
    return float(seconds);
}

std::optional<ZRPAdItem> ZRPAdItem::adItemWithDictionary(const QVariantMap& ad)
{
    const QString url = ad.value(QStringLiteral("adURL")).toString().trimmed();
    // A missing or non-web media URL rejects the whole ad. Every other field is optional.
    if (url.isEmpty() || !isWebMediaURL(url))
        return std::nullopt;
    ZRPAdItem item;
    item.adUrl = url;
    const QVariant click = ad.value(QStringLiteral("clickURL"));
    // Only a present key sets adClickUrl. Otherwise it stays null, and toVariantMap then writes an
    // invalid value for it.
    if (click.isValid())
        item.adClickUrl = click.toString().trimmed();
    item.duration = durationFromText(ad.value(QStringLiteral("Duration")).toString());
    item.impressions = urlsFrom(ad.value(QStringLiteral("Impressions")));
    const QVariantMap events = ad.value(QStringLiteral("TrackingEvents")).toMap();
    // Each event name keeps its own list of parsed URLs. An event whose URLs all fail keeps an
    // empty list.
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        item.trackingEvents.insert(it.key(), urlsFrom(it.value()));
    return item;
}

ZRPAdItem ZRPAdItem::adItemWithUrl(const QString& url, float startTime)
{
    // Unlike adItemWithDictionary, this checks nothing, and the duration stays 0.
    ZRPAdItem item;
    item.adUrl = url;
    item.startTime = startTime;
    return item;
}

QVariantMap ZRPAdItem::toVariantMap() const
{
    // URLs are written back as their encoded text. startTime and playedCount are not written to
    // the map.
    auto texts = [](const QList<QUrl>& urls) {
        QVariantList out;
        for (const QUrl& u : urls)
            out << QString::fromLatin1(u.toEncoded());
        return out;
    };
    QVariantMap events;
    for (auto it = trackingEvents.cbegin(); it != trackingEvents.cend(); ++it)
        events.insert(it.key(), texts(it.value()));
    return {{"adUrl", adUrl},
            {"adClickUrl", adClickUrl.isNull() ? QVariant() : QVariant(adClickUrl)},
            {"duration", double(duration)},
            {"impressions", texts(impressions)},
            {"trackingEvents", events}};
}

} // namespace zrp
