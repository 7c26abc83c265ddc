/*
 * Acts as the sandbox ad server. Ad requests at "/liverail/" are checked and answered with a
 * generated VAST XML document, and tracking requests under "/liverail/track/" are recorded and
 * answered with an image. The recorded hits, their running index and the set of video ids whose
 * clips are to be missing share one mutex, held only briefly in each method. route() also serves
 * the recorded hits at "/_sandbox/liverail" for listing and clearing.
 */
#include "LiveRailService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

namespace zrp::sandbox {

namespace {

QString queryValue(const QList<QueryItem>& items, const char* name)
{
    // Returns the first value for the name. An absent name gives an empty string, which the number
    // checks and the "vast2" comparison refuse.
    for (const QueryItem& i : items) {
        if (i.name == QLatin1String(name))
            return i.value;
    }
    return QString();
}

bool isNumber(const QString& s)
{
    // At most nine digits, so the later toInt() calls cannot overflow.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    return digits.match(s).hasMatch();
}

HttpReply text(int status, const QByteArray& contentType, const QByteArray& body)
{
    HttpReply r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

// Attribute and CDATA safe: the values are digits, hex and the sandbox's own host.
QByteArray cdata(const QString& s)
{
    QByteArray b = s.toUtf8();
    // A "]]>" inside the value would end the section early, so it is split across two sections and
    // the text still reads the same.
    b.replace("]]>", "]]]]><![CDATA[>");
    return "<![CDATA[" + b + "]]>";
}

} // namespace

std::optional<HttpReply> LiveRailService::route(const HttpRequest& r)
{
    if (r.path == QLatin1String("/_sandbox/liverail")) {
        // Any method other than DELETE lists the hits.
        if (r.method == "DELETE") {
            clear();
            return HttpReply::noContent();
        }
        return HttpReply::json(200, QJsonObject{{QStringLiteral("hits"), trackingHits()}});
    }
    if (r.path.startsWith(QLatin1String("/liverail/track/")))
        return trackReply(r);
    if (r.path == QLatin1String("/liverail/") || r.path == QLatin1String("/liverail"))
        return adReply(r);
    return std::nullopt;
}

HttpReply LiveRailService::adReply(const HttpRequest& r)
{
    if (r.method != "GET" && r.method != "HEAD")
        return HttpReply::error(405, QStringLiteral("Method not allowed."),
                                QStringLiteral("The ad server answers GET."));
    const QList<QueryItem> q = parseQuery(r.rawQuery);
    const QString publisher = queryValue(q, "LR_PUBLISHER_ID");
    const QString position = queryValue(q, "LR_VIDEO_POSITION");
    if (!isNumber(publisher) || !isNumber(position) || queryValue(q, "LR_SCHEMA") != QLatin1String("vast2")) {
        return HttpReply::error(
            400, QStringLiteral("Bad ad request."),
            QStringLiteral("LR_PUBLISHER_ID, LR_VIDEO_POSITION (numbers) and LR_SCHEMA=vast2 "
                           "are required."));
    }
    // The failing publisher is checked before the no-ad position, so publisher 9999 at position
    // 1200 gets 503.
    if (publisher.toInt() == kFailingPublisher)
        return HttpReply::error(503, QStringLiteral("Ad server unavailable."),
                                QStringLiteral("Publisher %1 is configured to fail.").arg(publisher));
    if (position.toInt() == kNoAdPosition)
        return text(200, "application/xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"2.0\"/>\n");

    // The ad id follows from what was asked, so that the same request gets the same ad.
    const QByteArray seed = (publisher + QLatin1Char('/') + queryValue(q, "LR_VIDEO_ID") + QLatin1Char('/') +
                             position + QLatin1Char('/') + queryValue(q, "LR_TAGS"))
                                .toUtf8();
    // The id is the first 12 hex digits of the SHA-1 of the seed, so it is the same for repeated
    // requests and holds only hex characters. A missing LR_VIDEO_ID or LR_TAGS just leaves its
    // slot in the seed empty.
    const QString adId =
        QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(12));
    const QString base = QStringLiteral("http://") + QString::fromLatin1(r.host());
    // Each tracking URL carries the ad id and the position, e.g.
    // "<base>/liverail/track/midpoint?ad=<id>&position=0".
    auto track = [&](const QString& event) {
        return QStringLiteral("%1/liverail/track/%2?ad=%3&position=%4").arg(base, event, adId, position);
    };
    bool missingClips = false;
    {
        std::lock_guard lock(m_mutex);
        // Read under the mutex that setMissingClipVideoIds() also takes.
        missingClips = m_missingClipVideoIds.contains(queryValue(q, "LR_VIDEO_ID"));
    }
    const bool preroll = position.toInt() == 0;
    // A missing-clip video overrides the length choice; the media service answers any ad name
    // starting with "missing" with 404.
    const QString clip = missingClips ? QStringLiteral("missing-clip")
                         : preroll    ? QStringLiteral("ad-15s")
                                      : QStringLiteral("ad-10s");
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"2.0\">\n <Ad id=\"" +
                     adId.toLatin1() + "\">\n  <InLine>\n   <AdSystem version=\"2.0\">LiveRail</AdSystem>\n" +
                     "   <AdTitle>Sandbox ad " + adId.toLatin1() + "</AdTitle>\n" + "   <Impression>" +
                     cdata(track(QStringLiteral("impression"))) + "</Impression>\n" +
                     "   <Creatives>\n    <Creative sequence=\"1\">\n     <Linear>\n" + "      <Duration>" +
                     (preroll ? "00:00:15" : "00:00:10") + "</Duration>\n      <TrackingEvents>\n";
    for (const char* event : {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
        xml += "       <Tracking event=\"" + QByteArray(event) + "\">" +
               cdata(track(QString::fromLatin1(event))) + "</Tracking>\n";
    }
    xml += "      </TrackingEvents>\n      <VideoClicks>\n       <ClickThrough>" +
           cdata(base + QStringLiteral("/liverail/click?ad=") + adId) +
           "</ClickThrough>\n      </VideoClicks>\n" + "      <MediaFiles>\n";
    // Entries are written in this order, not sorted. At position 0 the 1200 entry is
    // "<base>/media/ads/ad-15s-1200k.mp4".
    for (int bitrate : {400, 1200, 800}) {
        xml += "       <MediaFile delivery=\"progressive\" type=\"video/mp4\" bitrate=\"" +
               QByteArray::number(bitrate) + "\" width=\"640\" height=\"360\">" +
               cdata(QStringLiteral("%1/media/ads/%2-%3k.mp4").arg(base, clip).arg(bitrate)) +
               "</MediaFile>\n";
    }
    xml += "      </MediaFiles>\n     </Linear>\n    </Creative>\n   </Creatives>\n  </InLine>\n "
           "</Ad>\n</VAST>\n";
    return text(200, "application/xml", xml);
}

HttpReply LiveRailService::trackReply(const HttpRequest& r)
{
    // The event name is whatever follows the prefix, unchecked, and a request with any method is
    // recorded.
    const QString event = r.path.mid(int(QStringLiteral("/liverail/track/").size()));
    const QList<QueryItem> q = parseQuery(r.rawQuery);
    {
        std::lock_guard lock(m_mutex);
        // At kMaxHits the oldest hit is dropped to keep the list bounded. The index keeps
        // counting, so indexes stay unique and rising even after drops.
        if (m_hits.size() >= kMaxHits)
            m_hits.removeFirst();
        m_hits.append(
            QJsonObject{{QStringLiteral("index"), m_nextIndex++},
                        {QStringLiteral("event"), event},
                        {QStringLiteral("ad"), queryValue(q, "ad")},
                        {QStringLiteral("position"), queryValue(q, "position")},
                        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    }
    // A 1x1 transparent GIF, as tracking pixels are.
    static const QByteArray gif =
        QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    return text(200, "image/gif", gif);
}

QJsonArray LiveRailService::trackingHits() const
{
    std::lock_guard lock(m_mutex);
    return m_hits;
}

void LiveRailService::setMissingClipVideoIds(const QSet<QString>& videoIds)
{
    std::lock_guard lock(m_mutex);
    // Replaces the whole set rather than adding to it.
    m_missingClipVideoIds = videoIds;
}

void LiveRailService::clear()
{
    std::lock_guard lock(m_mutex);
    // Only the hits are emptied. The index goes on from where it was, so hits after a clear never
    // reuse an earlier index.
    m_hits = QJsonArray();
}

} // namespace zrp::sandbox
