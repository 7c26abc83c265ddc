/*
 * Turns loosely typed CBOR catalog fields into typed values: text, whole numbers, UTC timestamps,
 * image URLs and a producer check. Each reader returns nullopt, or an empty result, when a value
 * has the wrong type or form, so callers can treat a missing field and a malformed one alike.
 * Image choice reads the device idiom and the isiPhone4 flag on every call, so the lists it picks
 * follow the current device.
 */
#include "catalog/VEXOFields.h"

#include "catalog/VEXOClientAPI.h"

#include <QCborArray>
#include <QVarLengthArray>
#include <cmath>

namespace VEXOFields {

// Numbers become their text: Integer 42 gives "42", Double 3.0 gives "3", Double 2.5 gives "2.5";
// NaN, infinities and every other type give nullopt.
std::optional<QString> text(const QCborValue& value)
{
    switch (value.type()) {
    case QCborValue::String:
        return value.toString();
    case QCborValue::Integer:
        return QString::number(value.toInteger());
    case QCborValue::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        // Below 9.0e15 every whole double is exact (under 2^53), so the qint64 cast prints it
        // without a trailing ".0" or an exponent.
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    default:
        return std::nullopt;
    }
}

QString sanitizedText(const QCborValue& value)
{
    return text(value).value_or(QString());
}

// Also accepts booleans as 0/1 and decimal text with surrounding spaces, so "  42 " gives 42 while
// "4x" gives nullopt.
std::optional<qint64> integer(const QCborValue& value)
{
    switch (value.type()) {
    case QCborValue::Integer:
        return value.toInteger();
    case QCborValue::Double: {
        const double d = value.toDouble();
        // Doubles near or above the qint64 limit (about 9.22e18) are refused before the cast; the
        // rest truncate toward zero, so -2.7 gives -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.0e18)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    case QCborValue::False:
        return 0;
    case QCborValue::True:
        return 1;
    case QCborValue::String: {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

namespace {

// Two or four decimal digits at text[at]; -1 when any is not a digit.
int digits(QStringView text, qsizetype at, int count)
{
    // Reads only within the string, because catalogDate has already checked that the length is 19
    // and where the separators sit.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

} // namespace

std::optional<QDateTime> catalogDate(const QCborValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString s = value.toString();
    // Exactly "yyyy-MM-dd HH:mm:ss", read by hand: it is on every video of every answer, and no
    // local time zone may take part.
    if (s.size() != 19 || s[4] != u'-' || s[7] != u'-' || s[10] != u' ' || s[13] != u':' || s[16] != u':')
        return std::nullopt;
    const int year = digits(s, 0, 4);
    // -1 (not digits) would otherwise be a valid year, 1 BC.
    if (year < 0)
        return std::nullopt;
    // A month of 13 or a day of 30 in February makes the QDate invalid, and -1 from a non-digit
    // month or day does the same, so one check covers both.
    const QDate date(year, digits(s, 5, 2), digits(s, 8, 2));
    const int h = digits(s, 11, 2), m = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (!date.isValid() || !QTime::isValid(h, m, sec))
        return std::nullopt;
    return QDateTime(date, QTime(h, m, sec), Qt::UTC);
}

// Accepts a CBOR date-time or ISO text with milliseconds. Either form is converted to UTC, so it
// compares directly with catalogDate values.
std::optional<QDateTime> storedDate(const QCborValue& value)
{
    QDateTime t;
    if (value.isDateTime())
        t = value.toDateTime();
    else if (value.isString())
        t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toUTC();
}

namespace {

// Preference lists, in order, by device.
const QStringList& tabletImages()
{
    static const QStringList l{QStringLiteral("iPad-Large"), QStringLiteral("iPhone-Medium"),
                               QStringLiteral("iPad-Small")};
    return l;
}
const QStringList& mediumFirst()
{
    static const QStringList l{QStringLiteral("iPhone-Medium"), QStringLiteral("iPad-Small"),
                               QStringLiteral("iPhone-Small")};
    return l;
}
const QStringList& smallFirst()
{
    static const QStringList l{QStringLiteral("iPhone-Small"), QStringLiteral("iPad-Small"),
                               QStringLiteral("iPhone-Medium")};
    return l;
}

} // namespace

// A nonzero idiom always gets the first list; idiom 0 picks by the isiPhone4 flag. chooseImages
// makes the same choice for its image URL.
QStringList imageUsageTypes()
{
    if (VEXOClientAPI::getUserInterfaceIdiom() != 0)
        return tabletImages();
    return VEXOClientAPI::isiPhone4() ? mediumFirst() : smallFirst();
}

// Matches the thumbnail choice in chooseImages: only idiom 0 with the isiPhone4 flag gets the
// larger list.
QStringList thumbnailUsageTypes()
{
    if (VEXOClientAPI::getUserInterfaceIdiom() == 0 && VEXOClientAPI::isiPhone4())
        return tabletImages();
    return mediumFirst();
}

ImageChoice chooseImages(const QCborValue& associatedImages, bool stripSemicolons)
{
    ImageChoice choice;
    // Non-array input leaves both URLs empty. Entries that are not maps, that lack a type map,
    // that have a non-text usage_type, or whose url is not text or a number are skipped.
    if (!associatedImages.isArray())
        return choice;
    // A handful of images per record: a short list searched from the end (a later image of a
    // usage type replaces an earlier one) costs less than a map.
    QVarLengthArray<std::pair<QString, QString>, 8> byUsage;
    for (const QCborValue& image : associatedImages.toArray()) {
        if (!image.isMap())
            continue;
        const QCborMap m = image.toMap();
        const QCborValue url = m.value(QLatin1String("url"));
        const QCborValue type = m.value(QLatin1String("type"));
        if (!type.isMap())
            continue;
        const QCborValue usage = type.toMap().value(QLatin1String("usage_type"));
        const std::optional<QString> u = text(url);
        if (!u || !usage.isString())
            continue;
        byUsage.append({usage.toString(), *u});
    }
    const auto firstOf = [&](const QStringList& order) -> std::optional<QString> {
        for (const QString& usage : order) {
            // Scanning from the end makes the last image of a usage type win. The outer loop makes
            // list order decide between types, so with only "iPad-Small" and "iPhone-Small"
            // present, the smallFirst list yields the "iPhone-Small" URL.
            for (auto it = byUsage.crbegin(); it != byUsage.crend(); ++it) {
                if (it->first == usage) {
                    QString url = it->second;
                    if (stripSemicolons)
                        url.remove(QLatin1Char(';'));
                    return url;
                }
            }
        }
        return std::nullopt;
    };
    const bool tablet = VEXOClientAPI::getUserInterfaceIdiom() != 0;
    const bool retina = !tablet && VEXOClientAPI::isiPhone4();
    choice.imageURL = firstOf(tablet ? tabletImages() : retina ? mediumFirst() : smallFirst());
    choice.thumbnailURL = firstOf(retina ? tabletImages() : mediumFirst());
    return choice;
}

// True only for a map whose "name" reads as text other than VEXOProgram::kNetworkProducer. A
// missing or non-text name counts as not local.
bool isLocalProducer(const QCborValue& producer)
{
    if (!producer.isMap())
        return false;
    const std::optional<QString> name = text(producer.toMap().value(QLatin1String("name")));
    return name && *name != VEXOProgram::kNetworkProducer;
}

} // namespace VEXOFields
