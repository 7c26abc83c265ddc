// Schedule answers: stations for a zip code and a day's feeds with their airdates. Beyond not
// crashing, every record must survive the way the station selection is persisted (archived,
// stored as a blob, read back: an equal record), and the channel order the merged feeds are
// sorted by must stay a strict weak order (std::stable_sort relies on it).
#include "FuzzSupport.h"
#include "core/Text.h"
#include "profile/UserDefaultsUtil.h"
#include "schedule/DTVClientAPI.h"
#include "schedule/DTVStation.h"

#include <QJsonArray>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

static QCborMap stored(const QCborMap& archive)
{
    const std::optional<QCborMap> back = UserDefaultsUtil::unarchive(UserDefaultsUtil::archive(archive));
    FUZZ_REQUIRE(back.has_value());
    return *back;
}

static DTVStation withoutDays(DTVStation s)
{
    // The day a feed was asked for is not archived.
    for (DTVFeed& f : s.feeds)
        f.date.reset();
    for (DTVStation& d : s.duplicateStations)
        d = withoutDays(d);
    return s;
}

static void requireReadBack(const DTVStation& station)
{
    const DTVStation expected = withoutDays(station);
    const DTVStation back = DTVStation::initWithCoder(stored(station.encodeWithCoder()));
    // An archive with an empty callsign falls back to the earlier key, absent here: still empty.
    FUZZ_REQUIRE(back == expected);
}

static void requireStrictWeakOrder(const QList<DTVFeed>& feeds)
{
    const qsizetype n = std::min<qsizetype>(feeds.size(), 6);
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonValue& a = feeds[i].cableChannel;
        FUZZ_REQUIRE(!DTVFeed::channelLess(a, a));
        for (qsizetype j = 0; j < n; ++j) {
            const QJsonValue& b = feeds[j].cableChannel;
            if (DTVFeed::channelLess(a, b))
                FUZZ_REQUIRE(!DTVFeed::channelLess(b, a));
            for (qsizetype k = 0; k < n; ++k) {
                const QJsonValue& c = feeds[k].cableChannel;
                if (DTVFeed::channelLess(a, b) && DTVFeed::channelLess(b, c))
                    FUZZ_REQUIRE(DTVFeed::channelLess(a, c));
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::sharedStore();
    const QJsonValue document = zrp::Json::parseLenient(fuzz::bytes(data, size));
    const QJsonObject top = document.toObject();
    QJsonArray items = top.value(QStringLiteral("$items")).toArray();
    QJsonArray feedEntries = top.value(QStringLiteral("feeds")).toArray();
    if (document.isArray())
        items = feedEntries = document.toArray();

    const QList<DTVStation> stations = DTVAPIStationDelegate::stationsFromItems(items);
    for (const DTVStation& s : stations) {
        // Duplicates are folded by common name into the first station that has it.
        for (const DTVStation& other : stations)
            FUZZ_REQUIRE(&s == &other || s.commonName != other.commonName);
        for (const DTVStation& d : s.duplicateStations)
            FUZZ_REQUIRE(d.commonName == s.commonName && d.duplicateStations.isEmpty());
    }

    const QDateTime day(QDate(2026, 3, 8), QTime(12, 0), Qt::UTC); // a daylight-saving day in many zones
    DTVStation holder = stations.isEmpty() ? DTVStation() : stations.first();
    for (const QJsonValue& entry : feedEntries) {
        if (!entry.isObject())
            continue;
        DTVFeed feed = DTVFeed::feedWithStationDictionary(entry.toObject(), day);
        for (const DTVAirdate& a : feed.airdates) {
            FUZZ_REQUIRE(a.startTime.isValid());
            FUZZ_REQUIRE(a.endTime.isValid());
            FUZZ_REQUIRE(a.channel == zrp::Json::string(feed.cableChannel));
        }
        holder.feeds.append(feed);
    }
    requireStrictWeakOrder(holder.feeds);
    requireReadBack(holder);
    for (const DTVStation& s : stations)
        requireReadBack(s);
    return 0;
}
