/*
 * Turns decoded JSON schedule records into station, feed and airdate values, and writes those
 * values to CBOR maps and reads them back. Station and feed items first pass through a validate
 * step that picks and renames the members the builder reads, so each builder looks up only the
 * cleaned keys. The feed builder runs each listing through the airdate builder with the feed's
 * day, then stamps every airdate with the feed's channel text. Archives nest: a station holds its
 * feeds and duplicates, and a feed holds its airdates. The decoders skip any array element that is
 * not a map.
 */
#include "schedule/DTVAirdate.h"
#include "schedule/DTVFeed.h"
#include "schedule/DTVStation.h"

#include "core/Clock.h"
#include "core/Text.h"

#include <QCborArray>
#include <QJsonArray>
#include <QTimeZone>
#include <algorithm>
#include <climits>

using namespace zrp;

namespace {

// Keys of a station item's link graph: "$links" holds an array of link objects, and each object is
// tagged by "$relationship".
const QLatin1String kRelationship("$relationship");
const QLatin1String kLinks("$links");

// The arguments are ordered low, value, high. std::clamp needs lo <= hi, and every call in this
// file meets that.
qint64 clampTo(qint64 lo, qint64 v, qint64 hi)
{
    return std::clamp(v, lo, hi);
}

QString sanitizedText(const QJsonValue& v)
{
    return Json::string(Json::sanitize(v));
}

// The first link object of a "$links" value whose relationship is the given one.
std::optional<QJsonObject> firstLink(const QJsonValue& links, const QString& relationship)
{
    // A value that is not an array gives none, and so does the undefined value of a missing key.
    // When several links match, the first one wins.
    if (!links.isArray())
        return std::nullopt;
    for (const QJsonValue& link : links.toArray()) {
        if (link.isObject() && link.toObject().value(kRelationship).toString() == relationship)
            return link.toObject();
    }
    return std::nullopt;
}

// A missing member, or one of another type, reads as an empty string, so a damaged archive gives
// blank fields instead of failing.
QString cborText(const QCborMap& map, QLatin1String key)
{
    const QCborValue v = map.value(key);
    return v.isString() ? v.toString() : QString();
}

QDateTime cborDate(const QCborMap& map, QLatin1String key)
{
    const QCborValue v = map.value(key);
    return v.isDateTime() ? v.toDateTime() : QDateTime();
}

// Both undefined and invalid map to the JSON undefined marker, which these records use for "no
// value". A field that was left out when encoding therefore decodes to the same state as one that
// was never set.
QJsonValue cborJson(const QCborMap& map, QLatin1String key)
{
    const QCborValue v = map.value(key);
    if (v.isUndefined() || v.isInvalid())
        return QJsonValue(QJsonValue::Undefined);
    return v.toJsonValue();
}

QCborValue jsonCbor(const QJsonValue& v)
{
    // The reverse of cborJson: undefined becomes a default-constructed QCborValue, which is itself
    // undefined.
    return v.isUndefined() ? QCborValue() : QCborValue::fromJsonValue(v);
}

} // namespace

// ---- text helpers ----

QString DTVText::getNullableString(const QJsonValue& value, const QString& defaultText)
{
    // Empty text counts as absent. NFKC normalization folds compatibility forms, such as
    // full-width letters, into their plain forms before the text is kept.
    if (value.isString() && !value.toString().isEmpty())
        return value.toString().normalized(QString::NormalizationForm_KC);
    return defaultText;
}

qint64 DTVText::intValue(const QJsonValue& value)
{
    // Values outside about ±9e15 fail the range test and give 0, and so does NaN, which fails both
    // comparisons. Inside the range the cast truncates toward zero: 12.9 gives 12 and -3.7 gives
    // -3.
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!(d > -9.0e15 && d < 9.0e15))
            return 0;
        return qint64(d);
    }
    if (!value.isString())
        return 0;
    // The text is trimmed and one optional sign is taken, then digits are read up to the first
    // non-digit. For example, " -12ab" gives -12, "+7" gives 7, and "abc", "-" or "" give 0.
    const QString text = value.toString().trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    qint64 n = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        // n is at most 10^14 before a step, so at most 10^15 + 9 after it. A run of twenty nines
        // keeps only its first 15 digits.
        if (n > 100000000000000LL)
            break; // far beyond any field's range; stays finite
        n = n * 10 + (text[i].unicode() - '0');
    }
    return negative ? -n : n;
}

// ---- airdate ----

std::optional<DTVAirdate> DTVAirdate::airdateWithDictionary(const QJsonValue& entryValue,
                                                            const std::optional<QDateTime>& date)
{
    // An item that is not an object gives none, and the feed builder skips it.
    if (!entryValue.isObject())
        return std::nullopt;
    const QJsonObject entry = entryValue.toObject();
    DTVAirdate a;
    a.title = sanitizedText(entry.value(QLatin1String("title")));
    a.episodeTitle = sanitizedText(entry.value(QLatin1String("episode_title")));
    a.short_description = sanitizedText(entry.value(QLatin1String("episode_description")));
    a.description = sanitizedText(entry.value(QLatin1String("description")));
    // A channel that is present, even as null or text, becomes the decimal of its leading integer:
    // "7.1" gives "7" and null gives "0". The feed builder later overwrites this value.
    const QJsonValue channel = entry.value(QLatin1String("channel"));
    if (!channel.isUndefined())
        a.channel = QString::number(DTVText::intValue(channel));
    a.duration = DTVText::intValue(Json::sanitize(entry.value(QLatin1String("duration"))));
    a.nolaRoot = sanitizedText(entry.value(QLatin1String("nola_root")));
    a.nolaEpisode = sanitizedText(entry.value(QLatin1String("nola_episode")));
    // Captions are set only when the sanitized value equals the string "Y". Any other text or type
    // leaves them off.
    a.cc = Json::sanitize(entry.value(QLatin1String("closed_captions"))) == QJsonValue(QStringLiteral("Y"));
    a.tvRating = sanitizedText(entry.value(QLatin1String("tv_rating")));
    a.feedCommonName = sanitizedText(entry.value(QLatin1String("full_name")));
    a.vendorRefNumber = DTVText::intValue(entry.value(QLatin1String("program_id")));

    // The listing's clock time is local time on the requested day.
    const QDate day = (date ? *date : Clock::shared()->now()).toLocalTime().date();
    // Local midnight of the day. It is the start time when none is given, and the base for start
    // times outside the clock's range.
    const QDateTime midnight = day.startOfDay();
    const QJsonValue start = entry.value(QLatin1String("start_time"));
    if (start.isUndefined() || start.isNull()) {
        a.startTime = midnight;
    } else {
        // The start time is read as "HHMM": the first two characters are the hour and the rest are
        // the minutes. For example, "1930" gives 19:30 on the day.
        const QString text = Json::string(start);
        const qint64 hour = DTVText::intValue(QJsonValue(text.left(2)));
        const qint64 minute = DTVText::intValue(QJsonValue(text.mid(2)));
        // The clamp only keeps the int conversion in range. Negative values and values past 23 or
        // 59 still fail the validity check, for example hour -5 becomes -1.
        const QTime time(int(clampTo(-1, hour, 99)), int(clampTo(-1, minute, 99)));
        if (hour >= 0 && minute >= 0 && time.isValid())
            a.startTime = QDateTime(day, time);
        else // out of the clock's range: counted from midnight rather than dropped
            a.startTime =
                midnight.addSecs(clampTo(-86400, hour, 99) * 3600 + clampTo(-1000000, minute, 1000000) * 60);
    }
    // A missing "minutes" reads as 0, so the airdate ends at its start. For example, a start of
    // 19:30 with "90" ends at 21:00.
    const qint64 minutes =
        clampTo(-1000000, DTVText::intValue(entry.value(QLatin1String("minutes"))), 1000000);
    a.endTime = a.startTime.addSecs(minutes * 60);
    return a;
}

// The archive keys differ from the JSON keys and must match initWithCoder. Times are stored in UTC
// and left out when invalid, so the instant survives a round trip but its original time-zone form
// does not.
QCborMap DTVAirdate::encodeWithCoder() const
{
    QCborMap m;
    m.insert(QLatin1String("title"), title);
    m.insert(QLatin1String("episodeTitle"), episodeTitle);
    m.insert(QLatin1String("short_description"), short_description);
    m.insert(QLatin1String("description"), description);
    m.insert(QLatin1String("channel"), channel);
    m.insert(QLatin1String("duration"), duration);
    m.insert(QLatin1String("nolaRoot"), nolaRoot);
    m.insert(QLatin1String("nolaEpisode"), nolaEpisode);
    if (startTime.isValid())
        m.insert(QLatin1String("startTime"), QCborValue(startTime.toUTC()));
    if (endTime.isValid())
        m.insert(QLatin1String("endTime"), QCborValue(endTime.toUTC()));
    m.insert(QLatin1String("cc"), cc);
    m.insert(QLatin1String("tvRating"), tvRating);
    m.insert(QLatin1String("feedCommonName"), feedCommonName);
    m.insert(QLatin1String("vendorRefNumber"), vendorRefNumber);
    return m;
}

DTVAirdate DTVAirdate::initWithCoder(const QCborMap& m)
{
    DTVAirdate a;
    a.title = cborText(m, QLatin1String("title"));
    a.episodeTitle = cborText(m, QLatin1String("episodeTitle"));
    a.short_description = cborText(m, QLatin1String("short_description"));
    a.description = cborText(m, QLatin1String("description"));
    a.channel = cborText(m, QLatin1String("channel"));
    // A missing or non-integer member reads as 0.
    a.duration = m.value(QLatin1String("duration")).toInteger();
    a.nolaRoot = cborText(m, QLatin1String("nolaRoot"));
    a.nolaEpisode = cborText(m, QLatin1String("nolaEpisode"));
    // Stored UTC times come back as local times. An absent key gives an invalid QDateTime.
    a.startTime = cborDate(m, QLatin1String("startTime")).toLocalTime();
    a.endTime = cborDate(m, QLatin1String("endTime")).toLocalTime();
    a.cc = m.value(QLatin1String("cc")).toBool();
    a.tvRating = cborText(m, QLatin1String("tvRating"));
    a.feedCommonName = cborText(m, QLatin1String("feedCommonName"));
    a.vendorRefNumber = m.value(QLatin1String("vendorRefNumber")).toInteger();
    return a;
}

// ---- feed ----

QJsonObject DTVFeed::validate(const QJsonObject& entry)
{
    // A missing digital_channel is undefined, not null, so it takes the first branch: "isDigital"
    // becomes "Digital" and no channel is written. The analog branch is reached only when
    // digital_channel is present and null. When both are null, neither member is written.
    QJsonObject out;
    const QJsonValue digital = entry.value(QLatin1String("digital_channel"));
    const QJsonValue analog = entry.value(QLatin1String("analog_channel"));
    if (!digital.isNull()) { // a missing member counts as not null
        if (!digital.isUndefined())
            out.insert(QLatin1String("channel"), digital);
        out.insert(QLatin1String("isDigital"), QStringLiteral("Digital"));
    } else if (!analog.isNull()) {
        if (!analog.isUndefined())
            out.insert(QLatin1String("channel"), analog);
        out.insert(QLatin1String("isDigital"), QStringLiteral("Analog"));
    }
    // The names are copied when present, null included. getNullableString later turns null into an
    // empty string.
    for (const char* key : {"full_name", "short_name"}) {
        const QJsonValue v = entry.value(QLatin1String(key));
        if (!v.isUndefined())
            out.insert(QLatin1String(key), v);
    }
    // The listings are passed through under the feed's own key, "airdates".
    const QJsonValue listings = entry.value(QLatin1String("listings"));
    if (!listings.isUndefined())
        out.insert(QLatin1String("airdates"), listings);
    return out;
}

DTVFeed DTVFeed::feedWithStationDictionary(const QJsonObject& entry, const std::optional<QDateTime>& date)
{
    const QJsonObject v = validate(entry);
    DTVFeed f;
    f.feedCommonName = DTVText::getNullableString(v.value(QLatin1String("full_name")), QString());
    f.feedName = DTVText::getNullableString(v.value(QLatin1String("short_name")), QString());
    // A null channel is turned into undefined, so "no channel" has one form. channelLess ranks
    // that form last and the encoder leaves it out.
    f.cableChannel = v.value(QLatin1String("channel"));
    if (f.cableChannel.isNull())
        f.cableChannel = QJsonValue(QJsonValue::Undefined);
    // When neither channel member applied, "isDigital" is absent and the flag is false.
    f.isDigital = v.value(QLatin1String("isDigital")).toString() == QLatin1String("Digital");
    // Without a requested day the current time is used. Every airdate is placed on the local date
    // of this value.
    f.date = date ? *date : Clock::shared()->now();
    // Each airdate's channel is replaced by this one text, overriding the value the airdate
    // builder derived from the listing.
    const QString channelText = Json::string(f.cableChannel);
    const QJsonValue listings = v.value(QLatin1String("airdates"));
    if (listings.isArray()) {
        const QJsonArray list = listings.toArray();
        // Items that are not objects are skipped, so the reserved size can exceed the final count.
        f.airdates.reserve(list.size());
        for (const QJsonValue& item : list) {
            if (std::optional<DTVAirdate> a = DTVAirdate::airdateWithDictionary(item, f.date)) {
                a->channel = channelText;
                f.airdates.append(std::move(*a));
            }
        }
    }
    return f;
}

// This is a strict weak ordering usable with std::sort. Rank 0 is numbers, rank 1 is texts, and
// rank 2 is everything else (undefined, null, bool, array, object), all equal to each other. For
// example, 9 < 12 by value, 5 < "12" because numbers come first, and "12" < "9" by code unit.
bool DTVFeed::channelLess(const QJsonValue& a, const QJsonValue& b)
{
    const auto rank = [](const QJsonValue& v) { return v.isDouble() ? 0 : v.isString() ? 1 : 2; };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb;
    if (ra == 0)
        return a.toDouble() < b.toDouble();
    if (ra == 1)
        return a.toString() < b.toString();
    return false;
}

// The day is not archived. The capitalized keys must match initWithCoder, and an undefined channel
// is left out so that it decodes as undefined again.
QCborMap DTVFeed::encodeWithCoder() const
{
    QCborMap m;
    m.insert(QLatin1String("FeedCommonName"), feedCommonName);
    m.insert(QLatin1String("FeedName"), feedName);
    if (!cableChannel.isUndefined())
        m.insert(QLatin1String("CableChannel"), jsonCbor(cableChannel));
    m.insert(QLatin1String("stationCallsign"), stationCallsign);
    QCborArray list;
    for (const DTVAirdate& a : airdates)
        list.append(a.encodeWithCoder());
    m.insert(QLatin1String("airdates"), list);
    m.insert(QLatin1String("isDigital"), isDigital);
    return m;
}

// The decoded feed has no day. Array elements that are not maps are dropped.
DTVFeed DTVFeed::initWithCoder(const QCborMap& m)
{
    DTVFeed f;
    f.feedCommonName = cborText(m, QLatin1String("FeedCommonName"));
    f.feedName = cborText(m, QLatin1String("FeedName"));
    f.cableChannel = cborJson(m, QLatin1String("CableChannel"));
    f.stationCallsign = cborText(m, QLatin1String("stationCallsign"));
    const QCborArray list = m.value(QLatin1String("airdates")).toArray();
    for (const QCborValue& v : list) {
        if (v.isMap())
            f.airdates.append(DTVAirdate::initWithCoder(v.toMap()));
    }
    f.isDigital = m.value(QLatin1String("isDigital")).toBool();
    return f;
}

// ---- station ----

std::optional<QJsonObject> DTVStation::validate(const QJsonObject& item)
{
    QJsonObject out;
    // Rank is copied only when the key exists, so a null rank stays null and a missing one stays
    // absent.
    if (item.contains(QLatin1String("rank")))
        out.insert(QLatin1String("rank"), item.value(QLatin1String("rank")));

    const QJsonValue links = item.value(kLinks);
    // An item without "$links" is undefined, not null, and fails one step later in firstLink.
    if (links.isNull())
        return std::nullopt;
    const std::optional<QJsonObject> related = firstLink(links, QStringLiteral("related"));
    if (!related)
        return std::nullopt;
    // Only an explicit null callsign rejects the item. The callsign kept comes from the related
    // link, not from the item.
    if (item.value(QLatin1String("callsign")).isNull())
        return std::nullopt;
    QJsonValue callsign = related->value(QLatin1String("callsign"));
    const std::optional<QJsonObject> parent = firstLink(related->value(kLinks), QStringLiteral("parent"));
    if (!parent)
        return std::nullopt;

    // The item's own value only chooses which parent member is used. When it is null, the parent's
    // callsign stands in; otherwise, including when it is missing, the parent's common_name is
    // used.
    out.insert(QLatin1String("common_name"), item.value(QLatin1String("common_name")).isNull()
                                                 ? parent->value(QLatin1String("callsign"))
                                                 : parent->value(QLatin1String("common_name")));
    for (const char* key : {"mailing_city", "mailing_state"}) {
        const QLatin1String k(key);
        // When the item's value is null, an empty string is stored; otherwise the parent's value
        // is stored. Inserting an undefined value removes the key, so a member missing from the
        // parent later reads as empty.
        out.insert(k, item.value(k).isNull() ? QJsonValue(QString()) : parent->value(k));
    }
    // If the parent's flagship has another callsign, the related callsign is kept as
    // originalcallsign and the flagship's replaces it. For example, related "XYZ2" with flagship
    // "XYZ" gives callsign "XYZ" and originalcallsign "XYZ2".
    if (const std::optional<QJsonObject> flagship =
            firstLink(parent->value(kLinks), QStringLiteral("flagship"))) {
        const QJsonValue flagshipCallsign = flagship->value(QLatin1String("callsign"));
        if (flagshipCallsign != callsign) {
            out.insert(QLatin1String("originalcallsign"), callsign);
            callsign = flagshipCallsign;
        }
    }
    out.insert(QLatin1String("callsign"), callsign);
    return out;
}

std::optional<DTVStation> DTVStation::stationWithDictionary(const QJsonObject& item)
{
    const std::optional<QJsonObject> v = validate(item);
    if (!v)
        return std::nullopt;
    DTVStation s;
    s.commonName = DTVText::getNullableString(v->value(QLatin1String("common_name")), QString());
    s.city = DTVText::getNullableString(v->value(QLatin1String("mailing_city")), QString());
    s.state = DTVText::getNullableString(v->value(QLatin1String("mailing_state")), QString());
    s.rank = v->value(QLatin1String("rank"));
    s.callsign = DTVText::getNullableString(v->value(QLatin1String("callsign")), QString());
    s.originalCallsign = DTVText::getNullableString(v->value(QLatin1String("originalcallsign")), QString());
    // Confidence is read from the raw item, not the validated object, and clamped so the int
    // conversion cannot wrap.
    s.confidence = int(clampTo(INT_MIN, DTVText::intValue(item.value(QLatin1String("confidence"))), INT_MAX));
    return s;
}

QCborMap DTVStation::encodeWithCoder() const
{
    QCborMap m;
    m.insert(QLatin1String("commonName"), commonName);
    m.insert(QLatin1String("city"), city);
    m.insert(QLatin1String("state"), state);
    // An undefined rank is left out, so cborJson restores it as undefined.
    if (!rank.isUndefined())
        m.insert(QLatin1String("rank"), jsonCbor(rank));
    m.insert(QLatin1String("callsign"), callsign);
    // This key, spelled "originalCallSign", must match the one read in initWithCoderAtDepth.
    m.insert(QLatin1String("originalCallSign"), originalCallsign);
    m.insert(QLatin1String("confidence"), confidence);
    QCborArray feedList;
    for (const DTVFeed& f : feeds)
        feedList.append(f.encodeWithCoder());
    m.insert(QLatin1String("feeds"), feedList);
    QCborArray duplicates;
    for (const DTVStation& d : duplicateStations)
        duplicates.append(d.encodeWithCoder());
    m.insert(QLatin1String("duplicateStations"), duplicates);
    return m;
}

DTVStation DTVStation::initWithCoder(const QCborMap& m)
{
    return initWithCoderAtDepth(m, 0);
}

DTVStation DTVStation::initWithCoderAtDepth(const QCborMap& m, int depth)
{
    DTVStation s;
    s.commonName = cborText(m, QLatin1String("commonName"));
    s.city = cborText(m, QLatin1String("city"));
    s.state = cborText(m, QLatin1String("state"));
    s.rank = cborJson(m, QLatin1String("rank"));
    const auto cleaned = [&](QLatin1String key) {
        // Archived callsigns are normalized again, and an empty one counts as absent so that the
        // older key can be tried.
        return DTVText::getNullableString(QJsonValue(cborText(m, key)), QString());
    };
    s.callsign = cleaned(QLatin1String("callsign"));
    if (s.callsign.isEmpty()) // where earlier versions kept it
        s.callsign = cleaned(QLatin1String("tvdataName"));
    s.originalCallsign = cborText(m, QLatin1String("originalCallSign"));
    s.confidence = int(m.value(QLatin1String("confidence")).toInteger());
    for (const QCborValue& v : m.value(QLatin1String("feeds")).toArray()) {
        if (v.isMap())
            s.feeds.append(DTVFeed::initWithCoder(v.toMap()));
    }
    // Duplicates hold no duplicates of their own; a deeper nesting is not ours and is cut.
    if (depth < 4) {
        for (const QCborValue& v : m.value(QLatin1String("duplicateStations")).toArray()) {
            if (v.isMap())
                s.duplicateStations.append(initWithCoderAtDepth(v.toMap(), depth + 1));
        }
    }
    return s;
}
