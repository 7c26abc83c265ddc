/*
 * Tests the schedule layer: parsing station, feed and airdate records from JSON, archiving
 * stations through the key-value store, DTVClientAPI requests against a sandbox service and a
 * scripted loopback server, and CachedData's saving and restoring of the selected zip, station and
 * feed. initTestCase installs a disk cache on the shared HttpClient, starts both servers and
 * records every failed-request notification in m_failures. init clears the cache and failures,
 * resets both servers and config, points schedule.base_url at the sandbox, and gives each test a
 * fresh store in its own temporary directory with a new tracker and a new CachedData. Client tests
 * wait for a single delegate call with long QTRY timeouts, because failed answers are retried
 * before being reported.
 */
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/NotificationCenter.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "profile/UserDefaultsUtil.h"
#include "schedule/CachedData.h"
#include "schedule/DTVClientAPI.h"
#include "store/KeyValueStore.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace zrp;
using zrp::test::fetch;
using zrp::test::LoopbackServer;

namespace {

// One $links entry: its relationship tag, callsign, name, city "Town", state "ST" and its own
// nested links.
QJsonObject link(const QString& rel, const QString& callsign, const QJsonArray& links = {},
                 const QString& name = QStringLiteral("Org Name"))
{
    return QJsonObject{{"$relationship", rel},   {"callsign", callsign},  {"common_name", name},
                       {"mailing_city", "Town"}, {"mailing_state", "ST"}, {"$links", links}};
}

// A station item whose related link is `related`, its parent `parent` with flagship `flagship`.
QJsonObject stationItem(const QString& related, const QString& flagship, const QString& org = "Org Name")
{
    // With an empty flagship the parent link has no links of its own, so the station has no
    // flagship to take a callsign from.
    const QJsonArray parentLinks =
        flagship.isEmpty() ? QJsonArray() : QJsonArray{link("flagship", flagship, {}, org)};
    // The item's own name and city ("<callsign> own", "Own City") differ from the links' values,
    // so each test can tell which source a field was read from.
    return QJsonObject{{"rank", 1},
                       {"confidence", 80},
                       {"callsign", related},
                       {"common_name", related + " own"},
                       {"mailing_city", "Own City"},
                       {"mailing_state", "OS"},
                       {"$links", QJsonArray{link("related", related,
                                                  QJsonArray{link("parent", "ORG", parentLinks, org)})}}};
}

// A QObject as well as a delegate; calls counts successes and failures together so a test can wait
// for exactly one outcome.
class Recorder : public QObject, public DTVClientAPIDelegate
{
public:
    QList<DTVResults> found;
    QList<Error> failed;
    void didFindResults(const DTVResults& results) override { found.append(results); }
    void didFail(const Error& error) override { failed.append(error); }
    int calls() const { return int(found.size() + failed.size()); }
};

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<DownloadCache> m_cache;
    std::unique_ptr<SandboxServer> m_sandbox;
    std::unique_ptr<LoopbackServer> m_loop;
    // Held by pointer so each test gets a new directory and an empty store file.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    std::unique_ptr<KeyValueStore> m_store;
    // Every notification posted under DTVClientAPI::kFailedRequestNotification during the current
    // test.
    QList<Notification> m_failures;

    QUrl sandboxURL(const QString& path) const { return QUrl(m_sandbox->baseUrl().toString() + path); }
    // Asks the sandbox for the requests it recorded under prefix; each entry carries the path,
    // status and headers checked below.
    QJsonArray sandboxLog(const QString& prefix)
    {
        return test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/requests?prefix=" + prefix)
            .value("requests")
            .toArray();
    }
    // The local date in the same yyyyMMdd form the client puts into day paths.
    static QString today() { return QDate::currentDate().toString("yyyyMMdd"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath("http-cache"));
        // Responses go through this cache, so tests can look up afterwards whether an answer was
        // kept.
        HttpClient::shared().setCache(m_cache.get());
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        m_loop = std::make_unique<LoopbackServer>();
        // The lambda captures this; cleanupTestCase removes the observer before the test object
        // goes away.
        NotificationCenter::defaultCenter().addObserver(
            this, DTVClientAPI::kFailedRequestNotification,
            [this](const Notification& n) { m_failures.append(n); });
    }

    void cleanupTestCase()
    {
        NotificationCenter::defaultCenter().removeObserver(this);
        HttpClient::shared().setCache(nullptr);
        m_loop.reset();
        m_sandbox.reset();
    }

    void init()
    {
        m_cache->clear();
        m_failures.clear();
        // Clears the sandbox's request log and state so sandboxLog sees only the current test's
        // requests.
        fetch(sandboxURL("/_sandbox/reset"), "POST");
        m_loop->reset();
        Config::shared().resetToDefaults();
        Config::shared().setValue("schedule.base_url", sandboxURL("/schedule/").toString());
        m_storeDir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<KeyValueStore>(m_storeDir->filePath("settings.sqlite"));
        // The new store becomes shared before the tracker and CachedData are recreated below.
        KeyValueStore::setShared(m_store.get());
        AnalyticsTracker::resetSharedInstance();
        QVERIFY(AnalyticsTracker::sharedInstance()->startTrackerWithAccountID("ZA-1-1", 3600));
        // CachedData starts empty and loads only what this test stores.
        CachedData::resetSharedInstance();
    }

    void cleanup()
    {
        // The singletons are reset before the store they may read from is unshared and destroyed.
        CachedData::resetSharedInstance();
        AnalyticsTracker::resetSharedInstance();
        KeyValueStore::setShared(nullptr);
        m_store.reset();
        m_storeDir.reset();
    }

    // ---------------------------------------------------------------- records

    void stationValidation_data()
    {
        QTest::addColumn<QJsonObject>("item");
        // An empty expected callsign means stationWithDictionary must return no station.
        QTest::addColumn<QString>("callsign"); // empty: no station
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QString>("city");

        const QJsonObject good = stationItem("KAAB", "KAAA");
        // The flagship KAAA replaces the related callsign KAAB, which is kept as the original;
        // name and city come out as the links' "Org Name" and "Town", not the item's own values.
        QTest::newRow("flagship replaces the related callsign") << good << "KAAA"
                                                                << "KAAB"
                                                                << "Org Name"
                                                                << "Town";
        // When flagship and related callsign are the same, no original callsign is recorded.
        QTest::newRow("flagship equal: no original") << stationItem("KAAA", "KAAA") << "KAAA"
                                                     << ""
                                                     << "Org Name"
                                                     << "Town";
        QTest::newRow("no flagship") << stationItem("KAAB", "") << "KAAB"
                                     << ""
                                     << "Org Name"
                                     << "Town";
        QJsonObject o = good;
        o.insert("common_name", QJsonValue::Null);
        // With the item's common name null, the name falls back to the parent's callsign "ORG".
        QTest::newRow("common name null: parent callsign") << o << "KAAA"
                                                           << "KAAB"
                                                           << "ORG"
                                                           << "Town";
        o = good;
        o.remove("mailing_city");
        // A missing city key gives "Town", while an explicit null in the next row gives an empty
        // city.
        QTest::newRow("city missing: parent city") << o << "KAAA"
                                                   << "KAAB"
                                                   << "Org Name"
                                                   << "Town";
        o = good;
        o.insert("mailing_city", QJsonValue::Null);
        QTest::newRow("city null: empty") << o << "KAAA"
                                          << "KAAB"
                                          << "Org Name"
                                          << "";
        o = good;
        o.insert("$links", QJsonValue::Null);
        // This row and the five after it lack a usable related link, parent link or callsign, and
        // each yields no station.
        QTest::newRow("links null") << o << ""
                                    << ""
                                    << ""
                                    << "";
        o = good;
        o.remove("$links");
        QTest::newRow("links missing") << o << ""
                                       << ""
                                       << ""
                                       << "";
        o = good;
        o.insert("$links", QJsonArray{link("parent", "X")});
        QTest::newRow("no related link") << o << ""
                                         << ""
                                         << ""
                                         << "";
        o = good;
        o.insert("$links", QJsonArray{link("related", "KAAB", QJsonArray{link("flagship", "KAAA")})});
        QTest::newRow("related without parent") << o << ""
                                                << ""
                                                << ""
                                                << "";
        o = good;
        o.insert("callsign", QJsonValue::Null);
        QTest::newRow("callsign null") << o << ""
                                       << ""
                                       << ""
                                       << "";
        o = good;
        o.insert("$links", "not a list");
        QTest::newRow("links of the wrong shape") << o << ""
                                                  << ""
                                                  << ""
                                                  << "";
        // Compatibility characters are folded as in Unicode NFKC: fullwidth K and the Roman
        // numeral four give "KIV", and the fi ligature gives "fine".
        QTest::newRow("compatibility forms become KC")
            << stationItem(QString::fromUtf8("Ｋ\u2163"), "", QString::fromUtf8("ﬁne")) << "KIV"
            << ""
            << "fine"
            << "Town";
    }

    void stationValidation()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, callsign);
        QFETCH(QString, original);
        QFETCH(QString, commonName);
        QFETCH(QString, city);
        const std::optional<DTVStation> s = DTVStation::stationWithDictionary(item);
        // A station exists exactly when the row expects a callsign.
        QCOMPARE(s.has_value(), !callsign.isEmpty());
        if (!s)
            return;
        QCOMPARE(s->callsign, callsign);
        QCOMPARE(s->originalCallsign, original);
        QCOMPARE(s->commonName, commonName);
        QCOMPARE(s->city, city);
        // Confidence is copied from the item's own value of 80 in every row that yields a station.
        QCOMPARE(s->confidence, 80);
    }

    void feedChannels_data()
    {
        QTest::addColumn<QJsonValue>("digital");
        QTest::addColumn<QJsonValue>("analog");
        QTest::addColumn<QJsonValue>("channel");
        QTest::addColumn<bool>("isDigital");
        const QJsonValue null(QJsonValue::Null), none(QJsonValue::Undefined);
        // A non-null digital channel wins over the analog one and marks the feed digital.
        QTest::newRow("digital") << QJsonValue(21) << QJsonValue(7) << QJsonValue(21) << true;
        QTest::newRow("digital null, analog 7") << null << QJsonValue(7) << QJsonValue(7) << false;
        // With both null there is no channel at all (an undefined value) and the feed is not
        // digital.
        QTest::newRow("both null") << null << null << none << false;
        // A missing digital key is treated unlike null: the feed is digital, yet its channel stays
        // undefined.
        QTest::newRow("digital missing counts as not null") << none << QJsonValue(7) << none << true;
    }

    void feedChannels()
    {
        QFETCH(QJsonValue, digital);
        QFETCH(QJsonValue, analog);
        QFETCH(QJsonValue, channel);
        QFETCH(bool, isDigital);
        QJsonObject entry{
            {"full_name", "KAAA Create"},
            {"short_name", "KAAA-CR"},
            {"listings", QJsonArray{QJsonObject{{"title", "A"}, {"channel", QJsonValue::Null}}}}};
        // An undefined column value means the key is left out of the entry altogether.
        if (!digital.isUndefined())
            entry.insert("digital_channel", digital);
        if (!analog.isUndefined())
            entry.insert("analog_channel", analog);
        const DTVFeed f = DTVFeed::feedWithStationDictionary(entry, QDateTime::currentDateTime());
        QCOMPARE(f.cableChannel, channel);
        QCOMPARE(f.isDigital, isDigital);
        // The parser does not set the station callsign; archivesReadBack assigns it by hand.
        QCOMPARE(f.stationCallsign, QString());
        QCOMPARE(f.airdates.size(), 1);
        // The airdate's channel is the feed's, even where its own was null.
        QCOMPARE(f.airdates.at(0).channel,
                 channel.isUndefined() ? QString() : QString::number(channel.toInt()));
    }

    void airdateTimes_data()
    {
        QTest::addColumn<QJsonValue>("start");
        QTest::addColumn<QJsonValue>("minutes");
        // Expected time of day; the test combines it with the local date of its fixed day.
        QTest::addColumn<QTime>("startAt"); // on 5 March, local time
        QTest::addColumn<int>("lengthMinutes");
        QTest::newRow("1930 for 90") << QJsonValue("1930") << QJsonValue(90) << QTime(19, 30) << 90;
        QTest::newRow("0000 is midnight") << QJsonValue("0000") << QJsonValue(30) << QTime(0, 0) << 30;
        QTest::newRow("missing start: midnight")
            << QJsonValue(QJsonValue::Undefined) << QJsonValue(60) << QTime(0, 0) << 60;
        QTest::newRow("missing minutes: no length")
            << QJsonValue("2115") << QJsonValue(QJsonValue::Undefined) << QTime(21, 15) << 0;
        // A start shorter than four digits is read as the hour alone: "7" gives 07:00.
        QTest::newRow("short start: the hour alone")
            << QJsonValue("7") << QJsonValue(30) << QTime(7, 0) << 30;
        QTest::newRow("empty start") << QJsonValue("") << QJsonValue(30) << QTime(0, 0) << 30;
        // An unparsable start falls back to midnight, while minutes given as the string "45" still
        // count as 45.
        QTest::newRow("garbage start") << QJsonValue("xx:yy") << QJsonValue("45") << QTime(0, 0) << 45;
        // A numeric start is read like its text: 1930 gives 19:30.
        QTest::newRow("numeric start") << QJsonValue(1930) << QJsonValue(60) << QTime(19, 30) << 60;
    }

    void airdateTimes()
    {
        QFETCH(QJsonValue, start);
        QFETCH(QJsonValue, minutes);
        QFETCH(QTime, startAt);
        QFETCH(int, lengthMinutes);
        QJsonObject entry{{"title", "Tide Pools"}, {"channel", QJsonValue::Null}};
        if (!start.isUndefined())
            entry.insert("start_time", start);
        if (!minutes.isUndefined())
            entry.insert("minutes", minutes);
        // Noon UTC on 5 March is 5 March in every zone between -11 and +11.
        const QDateTime day(QDate(2013, 3, 5), QTime(12, 0), Qt::UTC);
        const std::optional<DTVAirdate> a = DTVAirdate::airdateWithDictionary(entry, day);
        QVERIFY(a);
        // The start is the local date of the given day at the parsed time of day.
        QCOMPARE(a->startTime, QDateTime(day.toLocalTime().date(), startAt));
        // The end lies minutes × 60 seconds after the start: 90 minutes is 5400 seconds, and
        // missing minutes give an end equal to the start.
        QCOMPARE(a->startTime.secsTo(a->endTime), qint64(lengthMinutes) * 60);
        QCOMPARE(a->channel, QStringLiteral("0")); // a null channel reads as 0 until the feed sets it
    }

    void airdateFields_data()
    {
        QTest::addColumn<QJsonValue>("captions");
        QTest::addColumn<bool>("cc");
        // Only the exact upper-case "Y" turns captions on; every other value, missing or null
        // gives false.
        QTest::newRow("Y") << QJsonValue("Y") << true;
        QTest::newRow("lower-case y") << QJsonValue("y") << false;
        QTest::newRow("N") << QJsonValue("N") << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    }

    void airdateFields()
    {
        QFETCH(QJsonValue, captions);
        QFETCH(bool, cc);
        QJsonObject entry{
            {"title", QJsonValue::Null}, {"episode_title", "Low Water"}, {"program_id", QJsonValue::Null},
            {"duration", 1800},          {"tv_rating", "TV-G"},          {"full_name", "KAAA HD"}};
        if (!captions.isUndefined())
            entry.insert("closed_captions", captions);
        // Called without a day, which these fields do not depend on.
        const std::optional<DTVAirdate> a = DTVAirdate::airdateWithDictionary(entry);
        QVERIFY(a);
        QCOMPARE(a->cc, cc);
        // A null title reads as an empty string, and a null program_id as vendor reference 0.
        QCOMPARE(a->title, QString());
        QCOMPARE(a->episodeTitle, "Low Water");
        QCOMPARE(a->vendorRefNumber, 0);
        QCOMPARE(a->duration, 1800);
        // The feed's common name is taken from the airdate entry's full_name.
        QCOMPARE(a->feedCommonName, "KAAA HD");
        // A value that is not an object yields no airdate.
        QVERIFY(!DTVAirdate::airdateWithDictionary(QJsonValue("not an entry")));
    }

    void archivesReadBack()
    {
        // A station with a duplicate and a feed with airdates, through the store and back.
        const QJsonObject entry{{"digital_channel", "9.1"},
                                {"full_name", "KAAA HD"},
                                {"short_name", "KAAA-HD"},
                                {"listings", QJsonArray{QJsonObject{{"title", "Tide Pools"},
                                                                    {"start_time", "1930"},
                                                                    {"minutes", 90},
                                                                    {"closed_captions", "Y"},
                                                                    {"program_id", 77}}}}};
        DTVStation station = *DTVStation::stationWithDictionary(stationItem("KAAB", "KAAA"));
        // A non-integer rank checks that the value survives archiving unchanged.
        station.rank = QJsonValue(2.5);
        station.feeds.append(DTVFeed::feedWithStationDictionary(entry, QDateTime::currentDateTime()));
        station.feeds[0].stationCallsign = "KAAA";
        station.duplicateStations.append(*DTVStation::stationWithDictionary(stationItem("KAAC", "")));
        // Stations are archived as the list of maps encodeWithCoder produces.
        UserDefaultsUtil::setAvailableStations({station.encodeWithCoder()});

        const QList<QCborMap> stored = UserDefaultsUtil::getAvailableStations();
        QCOMPARE(stored.size(), 1);
        DTVStation back = DTVStation::initWithCoder(stored.at(0));
        QVERIFY(!back.feeds.at(0).date); // the day is not archived
        // The date is copied back so that every other field can be compared with a single equality
        // check.
        back.feeds[0].date = station.feeds.at(0).date;
        QCOMPARE(back, station);
        // The parsed 1930 start still reads 19:30 in local time after the round trip.
        QCOMPARE(back.feeds.at(0).airdates.at(0).startTime.toLocalTime().time(), QTime(19, 30));

        // Archives of earlier versions kept the callsign under "tvdataName".
        QCborMap old = station.encodeWithCoder();
        // With callsign empty the decoder takes the callsign from tvdataName instead.
        old.insert(QStringLiteral("callsign"), QString());
        old.insert(QStringLiteral("tvdataName"), QStringLiteral("KOLD"));
        QCOMPARE(DTVStation::initWithCoder(old).callsign, "KOLD");
    }

    // ---------------------------------------------------------------- client

    void stationsForZip_data()
    {
        QTest::addColumn<QString>("zip");
        // Each entry is a station's callsign followed by its duplicates' callsigns,
        // comma-separated inside the parentheses.
        QTest::addColumn<QStringList>("callsigns"); // "KZRA(K21ZR)": a station with its duplicates
        QTest::newRow("none") << "00000" << QStringList();
        QTest::newRow("one") << "97001" << QStringList{"KZRA()"};
        // K21ZR is folded under KZRA as its duplicate rather than listed as a station of its own.
        QTest::newRow("several, one folded") << "97002" << QStringList{"KZRA(K21ZR)", "WZRB()", "KZRC()"};
        QTest::newRow("translator first takes the flagship's name") << "97003" << QStringList{"WZRB(WZRB)"};
        QTest::newRow("an item without links is skipped") << "97004" << QStringList{"KZRA()"};
    }

    void stationsForZip()
    {
        QFETCH(QString, zip);
        QFETCH(QStringList, callsigns);
        Recorder recorder;
        DTVClientAPI api;
        api.setDelegate(&recorder);
        api.getStationsForZip(zip);
        // The long timeout leaves room for retries, should the sandbox answer with an error.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);
        QCOMPARE(recorder.found.size(), 1);
        QCOMPARE(recorder.found.at(0).kind, DTVResults::Kind::Stations);
        QStringList got;
        for (const DTVStation& s : recorder.found.at(0).stations) {
            QStringList dups;
            for (const DTVStation& d : s.duplicateStations)
                dups << d.callsign;
            got << s.callsign + "(" + dups.join(",") + ")";
        }
        QCOMPARE(got, callsigns);
        // The station list is fetched from callsigns/zip/<zip>.json under the schedule base URL;
        // the cache is checked under that URL.
        const QUrl url = sandboxURL("/schedule/callsigns/zip/" + zip + ".json");
        // An empty answer is not kept for the next visit; a full one is.
        QCOMPARE(m_cache->lookup(url).has_value(), !callsigns.isEmpty());
    }

    void completeFeedsMergeDigitalInChannelOrder()
    {
        Recorder stations;
        DTVClientAPI api;
        api.setDelegate(&stations);
        api.getStationsForZip("97002");
        QTRY_COMPARE_WITH_TIMEOUT(stations.calls(), 1, 20000);
        // From zip 97002, KZRA carries K21ZR as its one duplicate.
        const DTVStation kzra = stations.found.at(0).stations.at(0);
        QCOMPARE(kzra.duplicateStations.size(), 1);

        Recorder feeds;
        api.setDelegate(&feeds);
        // A day two days ahead shows that the requested day, not today, goes into the request
        // paths and airdates.
        const QDateTime day = QDateTime::currentDateTime().addDays(2);
        api.getCompleteFeedsForStation(kzra, day);
        QTRY_COMPARE_WITH_TIMEOUT(feeds.calls(), 1, 20000);
        QCOMPARE(feeds.found.size(), 1);
        const QList<DTVFeed> list = feeds.found.at(0).feeds;
        QStringList names;
        double last = -1;
        for (const DTVFeed& f : list) {
            names << f.feedName;
            QVERIFY(f.isDigital);
            // Channels compared as numbers must not decrease; for example "9.1" reads as 9.1.
            QVERIFY2(f.cableChannel.toDouble() >= last, "feeds in channel order");
            last = f.cableChannel.toDouble();
            QVERIFY(!f.airdates.isEmpty());
            QCOMPARE(f.airdates.first().startTime.date(), day.date());
        }
        // Three digital feeds of the flagship and one of its translator; no analog one.
        QCOMPARE(list.size(), 4);
        QVERIFY(names.contains("K21ZR-HD"));
        QVERIFY(!names.contains("KZRA-A"));

        const QJsonArray log = sandboxLog("/schedule/tvss/");
        // Two day requests went out: one for the flagship and one for its duplicate.
        QCOMPARE(log.size(), 2);
        const QString dayText = day.toString("yyyyMMdd");
        for (const QJsonValue& r : log) {
            QVERIFY(r["path"].toString().endsWith("/day/" + dayText + "/"));
            // Each day request carried the client's token in the X-ZRPAuth header.
            QCOMPARE(r["headers"]["X-ZRPAuth"].toString().toLatin1(), DTVClientAPI::token());
        }
        QCOMPARE(api.requests().size(), 1); // the group's requests are not the client's own
    }

    void dayWithoutDateIsToday()
    {
        DTVStation s = *DTVStation::stationWithDictionary(stationItem("KZRC", ""));
        Recorder feeds;
        DTVClientAPI api;
        api.setDelegate(&feeds);
        // No day is given, so the request is for today.
        api.getCompleteFeedsForStation(s);
        QTRY_COMPARE_WITH_TIMEOUT(feeds.calls(), 1, 20000);
        const QJsonArray log = sandboxLog("/schedule/tvss/");
        QCOMPARE(log.size(), 1);
        // The callsign is lowercased in the path: KZRC gives /schedule/tvss/kzrc/day/<today>/.
        QCOMPARE(log.at(0)["path"].toString(), "/schedule/tvss/kzrc/day/" + today() + "/");
        QCOMPARE(feeds.found.at(0).feeds.size(), 3);
    }

    void tokenFollowsRedirectOnSameHost()
    {
        DTVStation s = *DTVStation::stationWithDictionary(stationItem("WZRB", ""));
        Recorder feeds;
        DTVClientAPI api;
        api.setDelegate(&feeds);
        api.getCompleteFeedsForStation(s);
        QTRY_COMPARE_WITH_TIMEOUT(feeds.calls(), 1, 20000);
        QCOMPARE(feeds.found.at(0).feeds.size(), 3);
        const QJsonArray log = sandboxLog("/schedule/tvss/");
        QCOMPARE(log.size(), 2);
        // The first request was answered with a 302 redirect on the sandbox host.
        QCOMPARE(log.at(0)["status"].toInt(), 302);
        QCOMPARE(log.at(1)["path"].toString(), "/schedule/tvss/v2/wzrb/day/" + today() + "/");
        // The redirected request to the v2 path on the same host carried the token again.
        QCOMPARE(log.at(1)["headers"]["X-ZRPAuth"].toString().toLatin1(), DTVClientAPI::token());
    }

    void tokenNeverLeavesItsOrigin()
    {
        // The schedule host sends the day request to another port: the token stays behind.
        Config::shared().setValue("schedule.base_url", m_loop->url("/schedule/").toString());
        const QByteArray path = "/schedule/tvss/kzra/day/" + today().toLatin1() + "/";
        // The loopback server redirects the day path to the same path on the sandbox, which
        // listens on another port.
        m_loop->on(path,
                   LoopbackServer::Answer::redirect(302, sandboxURL(QString::fromLatin1(path)).toEncoded()));
        DTVStation s = *DTVStation::stationWithDictionary(stationItem("KZRA", ""));
        Recorder feeds;
        DTVClientAPI api;
        api.setDelegate(&feeds);
        api.getCompleteFeedsForStation(s);
        QTRY_COMPARE_WITH_TIMEOUT(feeds.calls(), 1, 20000);
        // Refused by the other host (no token): the first attempt and its three retries.
        QTRY_COMPARE_WITH_TIMEOUT(sandboxLog("/schedule/tvss/").size(), 4, 20000);
        for (const QJsonValue& r : sandboxLog("/schedule/tvss/")) {
            // No request that reached the sandbox carried the token, and each was refused with
            // 401.
            QVERIFY(!r["headers"].toObject().contains("X-ZRPAuth"));
            QCOMPARE(r["status"].toInt(), 401);
        }
        // Each retry starts again at the loopback server, which redirects every time: four
        // requests in all.
        QCOMPARE(m_loop->requestCount(path), 4);
        for (const LoopbackServer::Request& r : m_loop->requests())
            QCOMPARE(r.header("X-ZRPAuth"), DTVClientAPI::token());
        // After the retries the delegate still gets a success call, with an empty feed list.
        QVERIFY(feeds.found.at(0).feeds.isEmpty());
    }

    void failedAnswersRetriedThenReported_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404") << 404 << QByteArray("{}");
        // A 200 whose $items is an object instead of a list counts as a failed answer too.
        QTest::newRow("wrong shape") << 200 << QByteArray(R"({"$items": {"callsign": "KAAA"}})");
        QTest::newRow("not JSON") << 200 << QByteArray("\xff<html>");
    }

    void failedAnswersRetriedThenReported()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Config::shared().setValue("schedule.base_url", m_loop->url("/schedule/").toString());
        LoopbackServer::Answer answer(status, body);
        answer.contentType = "application/json";
        m_loop->on("/schedule/callsigns/zip/12345.json", answer);
        Recorder recorder;
        DTVClientAPI api;
        api.setDelegate(&recorder);
        api.getStationsForZip("12345");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);
        QCOMPARE(recorder.failed.size(), 1);
        // A null error marks a failure caused by the answer's content or status, not by the
        // transport.
        QVERIFY(recorder.failed.at(0).isNull()); // an answer, not a transport failure
        QCOMPARE(m_loop->requestCount("/schedule/callsigns/zip/12345.json"), 4);
        const QList<HttpRequest> requests = api.requests();
        // The client keeps every request it sent, retries included.
        QCOMPARE(requests.size(), 4);
        // The retry count is kept in each request's userInfo; the last of the four carries 3.
        QCOMPARE(requests.last().userInfo.value(DTVClientAPI::kRetryCountKey).toInt(), 3);
        // Retries bypass reading from the cache, so a stored answer cannot stand in for a fresh
        // one.
        QCOMPARE(requests.last().cachePolicy, CachePolicy::BypassReadStore);
        // The failure notification is posted once, after the last retry, not once per attempt.
        QCOMPARE(m_failures.size(), 1);
        const QVariantMap info = m_failures.at(0).object.toMap();
        QCOMPARE(info.value("api").toString(), "tvschedules_api");
        QCOMPARE(info.value("url").toString(), m_loop->url("/schedule/callsigns/zip/12345.json").toString());
        // A failed answer is never stored in the cache.
        QVERIFY(!m_cache->lookup(m_loop->url("/schedule/callsigns/zip/12345.json")));
    }

    void cancelledRequestsAreSilent()
    {
        Config::shared().setValue("schedule.base_url", m_loop->url("/schedule/").toString());
        LoopbackServer::Answer held(200, R"({"$items": []})");
        held.hold = true;
        // The answer for 11111 is held until releaseHeld, so the request is still pending when it
        // is cancelled.
        m_loop->on("/schedule/callsigns/zip/11111.json", held);
        m_loop->on("/schedule/callsigns/zip/22222.json", LoopbackServer::Answer(200, R"({"$items": []})"));
        Recorder recorder;
        DTVClientAPI api;
        api.setDelegate(&recorder);
        api.getStationsForZip("11111");
        // The request must have reached the server before it is cancelled.
        QTRY_COMPARE_WITH_TIMEOUT(m_loop->requestCount("/schedule/callsigns/zip/11111.json"), 1, 20000);
        api.cancelRequests();
        // The held answer is released only after cancelRequests, so it arrives for an exchange
        // already cancelled.
        m_loop->releaseHeld();
        // A later request on a fresh client answers; the cancelled one never did.
        DTVClientAPI other;
        other.setDelegate(&recorder);
        other.getStationsForZip("22222");
        // Both clients share one recorder; a single call in all shows the cancelled request never
        // called back.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);
        QCOMPARE(recorder.found.size(), 1);
        // The cancelled request did not post a failure notification either.
        QCOMPARE(m_failures.size(), 0);
    }

    // ---------------------------------------------------------------- station selection

    void selectionSavedAndRestored()
    {
        CachedData* cd = CachedData::sharedInstance();
        DTVStation a = *DTVStation::stationWithDictionary(stationItem("KAAA", "", "Alpha"));
        DTVStation b = *DTVStation::stationWithDictionary(stationItem("KBBB", "", "Beta"));
        for (const char* name : {"B-1", "B-2"}) {
            DTVFeed f;
            f.feedName = name;
            f.stationCallsign = "KBBB";
            b.feeds.append(f);
        }
        // Selections are made in memory and written to the store only by saveData.
        cd->setSelectedZip("97002");
        cd->setAvailableStations({a, b});
        cd->setSelectedStation(b);
        cd->setSelectedFeed(b.feeds.at(1));
        cd->saveData();
        // The selection is stored as indices: station b is 1 among {a, b}, and feed B-2 is 1 among
        // b's feeds.
        QCOMPARE(UserDefaultsUtil::getSelectedStationIndex(), 1);
        QCOMPARE(UserDefaultsUtil::getSelectedFeedIndex(), 1);

        // A fresh CachedData reads everything back from the store, as the next launch would.
        CachedData::resetSharedInstance();
        cd = CachedData::sharedInstance();
        cd->loadData();
        QCOMPARE(cd->selectedZip(), QStringLiteral("97002"));
        QCOMPARE(cd->availableStations().size(), 2);
        QCOMPARE(cd->selectedStation()->callsign, "KBBB");
        QCOMPARE(cd->selectedFeed()->feedName, "B-2");

        // A feed no longer among the station's feeds is stored as index 0.
        DTVFeed gone;
        gone.feedName = "gone";
        // The feed named "gone" is not among KBBB's feeds.
        cd->setSelectedFeed(gone);
        cd->saveData();
        QCOMPARE(UserDefaultsUtil::getSelectedFeedIndex(), 0);

        // A station with no callsign clears the selection.
        cd->setSelectedStation(DTVStation());
        // An empty DTVStation has no callsign and leaves no station selected.
        QVERIFY(!cd->selectedStation());
        cd->saveData();
        // The stored station index is removed rather than set to any number.
        QCOMPARE(UserDefaultsUtil::getSelectedStationIndex(), std::nullopt);
    }

    void restoreRules_data()
    {
        QTest::addColumn<int>("stationIndex"); // -1: absent
        QTest::addColumn<int>("feedIndex");    // -1: absent
        QTest::addColumn<QString>("station");  // empty: none selected
        QTest::addColumn<QString>("feed");
        // Station 1 is KBBB, whose only feed B-1 is at index 0.
        QTest::newRow("both in range") << 1 << 0 << "KBBB"
                                       << "B-1";
        // Without a feed index not even the station is restored.
        QTest::newRow("feed index absent: no station") << 1 << -1 << ""
                                                       << "";
        QTest::newRow("station index absent") << -1 << 0 << ""
                                              << "";
        QTest::newRow("station out of range") << 2 << 0 << ""
                                              << "";
        // A feed index past the end still restores the station, but no feed.
        QTest::newRow("feed out of range: station only") << 1 << 5 << "KBBB"
                                                         << "";
        // KAAA has no feeds, so feed index 0 selects nothing while the station is restored.
        QTest::newRow("station without feeds") << 0 << 0 << "KAAA"
                                               << "";
    }

    void restoreRules()
    {
        QFETCH(int, stationIndex);
        QFETCH(int, feedIndex);
        QFETCH(QString, station);
        QFETCH(QString, feed);
        DTVStation a = *DTVStation::stationWithDictionary(stationItem("KAAA", "", "Alpha"));
        DTVStation b = *DTVStation::stationWithDictionary(stationItem("KBBB", "", "Beta"));
        DTVFeed f;
        f.feedName = "B-1";
        b.feeds.append(f);
        // Station a is stored at index 0 and b at index 1.
        UserDefaultsUtil::setAvailableStations({a.encodeWithCoder(), b.encodeWithCoder()});
        if (stationIndex >= 0)
            UserDefaultsUtil::setSelectedStationIndex(stationIndex);
        if (feedIndex >= 0)
            UserDefaultsUtil::setSelectedFeedIndex(feedIndex);
        CachedData* cd = CachedData::sharedInstance();
        cd->loadData();
        QCOMPARE(cd->selectedStation() ? cd->selectedStation()->callsign : QString(), station);
        QCOMPARE(cd->selectedFeed() ? cd->selectedFeed()->feedName : QString(), feed);
        // The feed index is reported as stored even when it points past the end: row "feed out of
        // range" gives 5.
        QCOMPARE(cd->selectedFeedIndex(), feedIndex >= 0 ? std::optional<int>(feedIndex) : std::nullopt);
    }

    void earlierKeysMigrated_data()
    {
        QTest::addColumn<QCborValue>("zipCodes"); // undefined: key absent
        QTest::addColumn<QString>("zip");
        QTest::addColumn<bool>("oldKeysRemoved");
        // The first entry of the old ZipCodes list becomes the selected zip.
        QTest::newRow("list: first entry") << QCborValue(QCborArray{"97001", "12345"}) << "97001" << false;
        QTest::newRow("empty list") << QCborValue(QCborArray{}) << "" << false;
        // The other old keys are removed only when there is no ZipCodes list at all.
        QTest::newRow("no list: old keys removed") << QCborValue() << "" << true;
    }

    void earlierKeysMigrated()
    {
        QFETCH(QCborValue, zipCodes);
        QFETCH(QString, zip);
        QFETCH(bool, oldKeysRemoved);
        KeyValueStore* store = KeyValueStore::shared();
        if (!zipCodes.isUndefined())
            store->setValue("ZipCodes", zipCodes);
        // Seeds the old keys that loadData checks for removal.
        for (const char* key : {"StationName", "Channel", "feedName"})
            store->setValue(key, QCborValue("old"));
        CachedData* cd = CachedData::sharedInstance();
        cd->loadData();
        QCOMPARE(cd->selectedZip().value_or(QString()), zip);
        // The migrated zip is also written back where UserDefaultsUtil reads it.
        QCOMPARE(UserDefaultsUtil::getSelectedZip().value_or(QString()), zip);
        // The ZipCodes key itself is gone after loading in every row.
        QVERIFY(!store->contains("ZipCodes"));
        QCOMPARE(!store->contains("StationName") && !store->contains("Channel") &&
                     !store->contains("feedName"),
                 oldKeysRemoved);
    }
};

QTEST_MAIN(TestSchedule)
#include "test_schedule.moc"
