/*
 * Tests the data side of the player. It covers choosing a media file and images by device class,
 * parsing video and ad records from JSON-shaped maps, building ad request URLs, and the
 * ZRPPlayerData shared instance's HTTP requests against a LoopbackServer. init points the catalog
 * and ad base URLs at that server, sets the tablet machine name, and resets both the shared
 * instance and the server, so no stored callbacks or queued answers survive from an earlier test;
 * cleanup cancels anything still under way and undoes the device and config overrides. Request
 * callbacks run off the main thread, so they write into mutex-guarded Results held by shared_ptr,
 * and tests wait with QTRY_ macros or WorkQueue::waitForConcurrentIdle. Held answers let a test
 * choose when a reply arrives.
 */
#include "LoopbackServer.h"
#include "ZRPAdItem.h"
#include "ZRPPlayerData.h"
#include "ZRPPlayerDataPicker.h"
#include "ZRPPlayerDictionary.h"
#include "ZRPPlayerVideo.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/WorkQueue.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Malformed text gives a null document, so the result is an empty map rather than an error.
QVariantMap json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).toVariant().toMap();
}

// Builds one catalog media file entry. The encoding name is what the picker ranks, the URL lets a
// test tell which entry won, and the length is in milliseconds.
QVariantMap mediaFile(const QString& encoding, const QString& url, int ms = 60000)
{
    return {{"video_encoding", QVariantMap{{"name", encoding}}},
            {"video_data_url", url},
            {"length_mseconds", ms}};
}

// Builds one associated image entry. The usage type is what the image and thumbnail pickers rank.
QVariantMap image(const QString& usage, const QString& url)
{
    return {{"type", QVariantMap{{"usage_type", usage}}}, {"url", url}};
}

// Machine names passed to Device::setPlatformNameForTesting. The pickers and signing keys depend
// on the device class each name maps to.
const char* kTablet = "iPad2,1";
const char* kPhone = "iPhone2,1";  // "iPhone 3GS": device class 2
const char* kPhone4 = "iPhone3,1"; // "iPhone 4 (GSM)": device class 1

// resource_uri uses mediaId + 1000, so the parsed videoId and mediaId differ; mediaId 1 gives
// "/api/v1/videos/1001/". The default encoding is one the tablet picker accepts, while an unknown
// encoding makes the whole record drop out of a result list.
QByteArray videoJson(int mediaId, const QString& encoding = "iPad-16x9")
{
    QVariantMap v{
        {"title", "Episode One"},
        {"resource_uri", "/api/v1/videos/" + QString::number(mediaId + 1000) + "/"},
        {"tp_media_object_id", mediaId},
        {"type", "Episode"},
        {"mediafiles", QVariantList{mediaFile(encoding, "http://s/" + QString::number(mediaId) + ".m3u8")}},
        {"program", QVariantMap{{"slug", "arts-and-crafts"}, {"title", "Arts"}}}};
    return QJsonDocument::fromVariant(v).toJson();
}

// Shared between the test and callbacks that may run on worker threads. Holding it by shared_ptr
// keeps it alive even for a callback that fires after the test has returned.
struct Results
{
    std::mutex mutex;
    int completions = 0;
    int errors = 0;
    QList<ZRPPlayerVideo> videos;
    QList<int> times;
    QList<ZRPAdItem> ads;
    Error error;
    // completions + errors under the lock, so a QTRY_ wait can poll for the first report of either
    // kind.
    int count()
    {
        std::lock_guard lock(mutex);
        return completions + errors;
    }
};

} // namespace

class TestPlayerData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mediaFilePriorities_data();
    void mediaFilePriorities();
    void imagePriorities_data();
    void imagePriorities();
    void videoRecord();
    void videoRecordEdgeCases_data();
    void videoRecordEdgeCases();
    void mapHelpers();
    void chapterTimes();
    void adItem_data();
    void adItem();
    void adItemURLs();
    void adMediaURLSchemes_data();
    void adMediaURLSchemes();
    void adRequestURL();
    void hostMachinesGetTheTabletAnswers_data();
    void hostMachinesGetTheTabletAnswers();

    void videosForMediaIdOverHTTP();
    void secondRequestReplacesStoredCallbacks();
    void adTimesAskedOneAfterAnother();
    void errorAtSecondPositionFailsTheWholeRequest();
    void cancelDuringFirstPositionReportsNothing();
    void cancelWaitsForACallbackUnderWay_data();
    void cancelWaitsForACallbackUnderWay();
    void adsForVideoWithoutTimesDoesNothing();
    void sessionIdIsStable();

private:
    // Installs the standing ad answer on the ad path. Tests enqueue one-off answers in front of
    // it.
    void serveAds();
    // One server for the whole test object, cleared in init. Answers set with enqueue are served
    // before the standing one set with on.
    LoopbackServer m_server;
};

void TestPlayerData::init()
{
    // Defaults are restored first so that the overrides below are the only non-default settings.
    Config::shared().resetToDefaults();
    Config::shared().setValue("catalog.base_url", m_server.url("/vexo/v1/").toString());
    Config::shared().setValue("liverail.base_url", m_server.url("/liverail/").toString());
    Config::shared().setValue("video_site.base_url", "https://video.example/");
    Device::setPlatformNameForTesting(QString::fromLatin1(kTablet));
    // A fresh shared instance per test, so stored callbacks and counts from the previous test
    // cannot leak in.
    ZRPPlayerData::resetSharedInstanceForTesting();
    m_server.reset();
}

void TestPlayerData::cleanup()
{
    // Cancelling first stops a late callback from one test landing in the next.
    ZRPPlayerData::sharedInstance().cancelRequests();
    Device::setPlatformNameForTesting(QString());
    // Undoes the screen width set by hostMachinesGetTheTabletAnswers.
    Device::setMainScreenWidthForTesting(-1);
    Config::shared().resetToDefaults();
}

void TestPlayerData::mediaFilePriorities_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("encodings");
    QTest::addColumn<int>("chosen"); // index, -1 none
    // For the tablet, the 16x9 tablet encoding beats the 4x3 tablet one, which beats the phone
    // encodings. Between equal encodings the first wins, and encodings the picker does not know
    // give no file. For the phone, the 16x9 phone encoding is preferred, and between the two
    // tablet encodings the 4x3 one is taken.
    QTest::newRow("tablet prefers iPad-16x9")
        << kTablet << QStringList{"iPhone-4x3", "iPad-4x3", "iPad-16x9"} << 2;
    QTest::newRow("tablet then iPad-4x3") << kTablet << QStringList{"iPhone-4x3", "iPad-4x3"} << 1;
    QTest::newRow("tablet equal first wins") << kTablet << QStringList{"iPad-4x3", "iPad-4x3"} << 0;
    QTest::newRow("tablet stops at best") << kTablet << QStringList{"iPad-16x9", "iPad-16x9"} << 0;
    QTest::newRow("unknown encodings") << kTablet << QStringList{"HLS 2500k", "No encoding"} << -1;
    QTest::newRow("phone prefers iPhone-16x9")
        << kPhone << QStringList{"iPad-16x9", "iPhone-4x3", "iPhone-16x9"} << 2;
    QTest::newRow("phone takes iPad-4x3 over iPad-16x9")
        << kPhone << QStringList{"iPad-16x9", "iPad-4x3"} << 1;
}

void TestPlayerData::mediaFilePriorities()
{
    QFETCH(QString, machine);
    QFETCH(QStringList, encodings);
    QFETCH(int, chosen);
    Device::setPlatformNameForTesting(machine);
    QVariantList files;
    // Each file's URL is its own index, so the picked file can be read back as a number.
    for (int i = 0; i < encodings.size(); ++i)
        files << mediaFile(encodings[i], QString::number(i));
    const auto file = ZRPPlayerDataPicker::mediaFileFromOptions(files);
    QCOMPARE(file.has_value(), chosen >= 0);
    if (file)
        QCOMPARE(file->value("video_data_url").toString(), QString::number(chosen));
}

void TestPlayerData::imagePriorities_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("usages");
    QTest::addColumn<int>("image");     // chosen index, -1 none
    QTest::addColumn<int>("thumbnail"); // chosen index, -1 none
    const QStringList all{"iPhone-Small", "iPad-Small", "iPhone-Medium", "iPad-Large"};
    // Thumbnail and image swap between the tablet (large tablet image, medium phone thumbnail) and
    // kPhone4 (medium phone image, large tablet thumbnail). The other phone takes the small phone
    // image for both and nothing from tablet-only images. The tablet given only small phone images
    // gets no image, but takes the first of them as its thumbnail.
    QTest::newRow("tablet all") << kTablet << all << 3 << 2;
    QTest::newRow("tablet only iPhone-Small")
        << kTablet << QStringList{"iPhone-Small", "iPhone-Small"} << -1 << 0;
    QTest::newRow("iPhone 4 all") << kPhone4 << all << 2 << 3;
    QTest::newRow("other phone all") << kPhone << all << 0 << 0;
    QTest::newRow("other phone only iPad-Large") << kPhone << QStringList{"iPad-Large"} << -1 << -1;
    QTest::newRow("unknown usage") << kTablet << QStringList{"Banner"} << -1 << -1;
}

void TestPlayerData::imagePriorities()
{
    QFETCH(QString, machine);
    QFETCH(QStringList, usages);
    QFETCH(int, image);
    QFETCH(int, thumbnail);
    Device::setPlatformNameForTesting(machine);
    QVariantList images;
    for (int i = 0; i < usages.size(); ++i)
        images << ::image(usages[i], "u" + QString::number(i));
    // -1 maps to a null QString, which is what the pickers return when nothing fits.
    const auto expect = [](int i) { return i < 0 ? QString() : "u" + QString::number(i); };
    QCOMPARE(ZRPPlayerDataPicker::imageURLFromOptions(images), expect(image));
    QCOMPARE(ZRPPlayerDataPicker::thumbnailURLFromOptions(images), expect(thumbnail));
}

void TestPlayerData::videoRecord()
{
    const QVariantMap d = json(R"({
        "title": "Weaving", "short_description": "S", "long_description": "L",
        "nola_episode": "000123", "nola_root": "ABC", "resource_uri": "/api/v1/videos/2365/",
        "episode_url": "http://e/", "tp_media_object_id": 2365000123, "type": "Clip", "gated_content": true,
        "airdate": "2026-03-01 18:30:00", "expire_datetime": "2026-06-01 00:00:00",
        "buy_dvd_link": "http://dvd", "itunes_link": "",
        "associated_images": [{"type": {"usage_type": "iPad-Large"}, "url": "http://big"},
                              {"type": {"usage_type": "iPhone-Medium"}, "url": "http://medium"}],
        "mediafiles": [{"video_encoding": {"name": "iPad-4x3"}, "video_data_url": "http://s/a.m3u8",
                        "length_mseconds": 1500700}],
        "producer": {"liverail_id": 4242},
        "program": {"title": "Arts", "slug": "arts-and-crafts", "resource_uri": "/api/v1/programs/77/"}})");
    // The record exists because it has a media file in a known encoding with a non-empty URL.
    const auto v = ZRPPlayerVideo::videoWithDictionary(d);
    QVERIFY(v);
    QCOMPARE(v->title, QStringLiteral("Weaving"));
    // Taken from the fourth '/'-separated piece of resource_uri, not from tp_media_object_id.
    QCOMPARE(v->videoId, QStringLiteral("2365"));
    // The id is larger than 2^31 − 1, so mediaId must hold a 64-bit value.
    QCOMPARE(v->mediaId.value_or(0), Q_INT64_C(2365000123));
    QCOMPARE(v->type, ZRPPlayerVideoTypeClip);
    QVERIFY(v->isGated);
    QCOMPARE(v->airDate, QDateTime(QDate(2026, 3, 1), QTime(18, 30), Qt::UTC));
    QCOMPARE(v->buyLinks(),
             (QMap<QString, QString>{{"buy_dvd_link", "http://dvd"}})); // empty counts as absent
    QCOMPARE(v->imageURL, QStringLiteral("http://big"));
    QCOMPARE(v->thumbnailURL, QStringLiteral("http://medium"));
    QCOMPARE(v->videoDataURL, QStringLiteral("http://s/a.m3u8"));
    // length_mseconds 1500700 divided by 1000 gives 1500.7 seconds.
    QCOMPARE(v->duration, 1500.7);
    // The id as an unsigned 32-bit number, as the video site numbers its pages.
    QCOMPARE(v->episodeLink(), QStringLiteral("https://video.example/video/%1").arg(quint32(2365000123u)));
    // Read from the nested producer map.
    QCOMPARE(v->liverailId, 4242);
    // The program id comes from the program's own resource_uri, /api/v1/programs/77/.
    QCOMPARE(v->program.programId(), QStringLiteral("77"));
    QCOMPARE(v->program.slug, QStringLiteral("arts-and-crafts"));
    QVERIFY(v->description().contains(QStringLiteral("title = Weaving;")));
    // Fields never set show as "(null)" in the description text.
    QVERIFY(v->description().contains(QStringLiteral("seekTime = (null);")));
}

// Splitting resource_uri on '/' must give exactly six pieces for a videoId to be read from piece
// 4. "/a/b/c/9/" splits into "", a, b, c, 9, "" and yields "9", while "/videos/5/" gives only four
// pieces and no id. The type column is the raw enum value that the row names call Other.
void TestPlayerData::videoRecordEdgeCases_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("videoId");
    const QByteArray files =
        R"("mediafiles": [{"video_encoding": {"name": "iPad-16x9"}, "video_data_url": "u"}])";
    QTest::newRow("empty type is Other")
        << QByteArray("{\"type\": \"\", " + files + "}") << true << 4 << QString();
    QTest::newRow("unknown type is Other")
        << QByteArray("{\"type\": \"Trailer\", " + files + "}") << true << 4 << QString();
    QTest::newRow("empty data URL") << QByteArray(R"({"mediafiles": [{"video_encoding": {"name": "iPad-16x9"},
                                                     "video_data_url": ""}]})")
                                    << false << 0 << QString();
    QTest::newRow("only unknown encodings")
        << QByteArray(R"({"mediafiles": [{"video_encoding": {"name": "MP4 800k"}, "video_data_url": "u"}]})")
        << false << 0 << QString();
    QTest::newRow("no media files") << QByteArray("{}") << false << 0 << QString();
    QTest::newRow("media files of wrong shape")
        << QByteArray(R"({"mediafiles": "x"})") << false << 0 << QString();
    QTest::newRow("short resource URI")
        << QByteArray("{\"resource_uri\": \"/videos/5/\", " + files + "}") << true << 4 << QString();
    QTest::newRow("six pieces") << QByteArray("{\"resource_uri\": \"/a/b/c/9/\", " + files + "}") << true << 4
                                << "9";
}

void TestPlayerData::videoRecordEdgeCases()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, exists);
    QFETCH(int, type);
    QFETCH(QString, videoId);
    const auto v = ZRPPlayerVideo::videoWithDictionary(json(doc));
    QCOMPARE(v.has_value(), exists);
    if (!v)
        return;
    QCOMPARE(int(v->type), type);
    QCOMPARE(v->videoId, videoId);
    // With no tp_media_object_id there is no mediaId, and so no episode link.
    QVERIFY(!v->mediaId);
    QVERIFY(v->episodeLink().isNull());
}

// valueForKey treats a missing key, null and the empty string alike and returns the default, but
// keeps 0. valueForKeyPath follows dotted keys and returns the default when a step is not a map,
// as with "f.g" where f is 0.
void TestPlayerData::mapHelpers()
{
    const QVariantMap m = json(R"({"a": "", "b": null, "c": {"d": "x", "e": ""}, "f": 0})");
    using namespace ZRPPlayerDictionary;
    QCOMPARE(valueForKey(m, "a", "def").toString(), QStringLiteral("def"));
    QCOMPARE(valueForKey(m, "b", "def").toString(), QStringLiteral("def"));
    QCOMPARE(valueForKey(m, "zz", "def").toString(), QStringLiteral("def"));
    QCOMPARE(valueForKey(m, "f", 9).toInt(), 0); // zero is a value
    QCOMPARE(valueForKeyPath(m, "c.d").toString(), QStringLiteral("x"));
    QCOMPARE(valueForKeyPath(m, "c.e", "def").toString(), QStringLiteral("def"));
    QCOMPARE(valueForKeyPath(m, "f.g", "def").toString(), QStringLiteral("def"));
    QVERIFY(!ZRPPlayerDateStringConversions::gmtDateFromString(QString(), "yyyy").isValid());
    QVERIFY(!ZRPPlayerDateStringConversions::gmtDateFromString("tomorrow", "yyyy-MM-dd HH:mm:ss").isValid());
}

// segment_start_time is in milliseconds and is cut to whole seconds, so 1999 becomes 1 and 2000
// becomes 2. A numeric string is read as a number, "61000" giving 61, while entries without the
// key or with an empty value are skipped.
void TestPlayerData::chapterTimes()
{
    const QVariantList results = QJsonDocument::fromJson(R"([{"segment_start_time": 1999},
        {"title": "no start"}, {"segment_start_time": 2000}, {"segment_start_time": "61000"},
        {"segment_start_time": ""}])")
                                     .toVariant()
                                     .toList();
    QCOMPARE(ZRPPlayerVexoDataProvider::chapterTimesFromResults(results), (QList<int>{1, 2, 61}));
}

// Duration must have exactly three colon-separated numbers. A fractional seconds part is dropped,
// so "00:01:05.250" gives 65, and any other shape or non-numeric piece gives 0 rather than no
// item.
void TestPlayerData::adItem_data()
{
    QTest::addColumn<QString>("duration");
    QTest::addColumn<float>("seconds");
    QTest::newRow("thirty") << "00:00:30" << 30.0f;
    QTest::newRow("fraction dropped") << "00:01:05.250" << 65.0f;
    QTest::newRow("hours") << "01:00:01" << 3601.0f;
    QTest::newRow("bare number") << "30" << 0.0f;
    QTest::newRow("two pieces") << "01:30" << 0.0f;
    QTest::newRow("not numbers") << "aa:bb:cc" << 0.0f;
    QTest::newRow("empty") << "" << 0.0f;
}

void TestPlayerData::adItem()
{
    QFETCH(QString, duration);
    QFETCH(float, seconds);
    const auto item = ZRPAdItem::adItemWithDictionary({{"adURL", "http://m/ad.mp4"}, {"Duration", duration}});
    QVERIFY(item);
    QCOMPARE(item->duration, seconds);
    QCOMPARE(item->playedCount, 0);
}

void TestPlayerData::adItemURLs()
{
    // adURL is required. A value that is only whitespace counts as missing.
    QVERIFY(!ZRPAdItem::adItemWithDictionary({{"clickURL", "http://c"}}));
    QVERIFY(!ZRPAdItem::adItemWithDictionary({{"adURL", "  \n\t "}}));
    // Whitespace is trimmed from the ad and click URLs and from each impression. An impression
    // that does not parse is dropped, a space is percent-encoded while an existing %20 is kept,
    // and non-ASCII bytes come out percent-encoded as in the expected value.
    const auto item = ZRPAdItem::adItemWithDictionary(
        {{"adURL", "\n\t\thttp://m/ad.mp4\n"},
         {"clickURL", " http://c/ "},
         {"Impressions", QStringList{"\n http://i/a b?x=1&y=%20z \n", "not a url", "http://i/\xc3\xa9"}},
         {"TrackingEvents", QVariantMap{{"midpoint", QStringList{"http://t/mid"}}}}});
    QVERIFY(item);
    QCOMPARE(item->adUrl, QStringLiteral("http://m/ad.mp4"));
    QCOMPARE(item->adClickUrl, QStringLiteral("http://c/"));
    QCOMPARE(item->impressions.size(), 2);
    QCOMPARE(item->impressions[0].toEncoded(), QByteArray("http://i/a%20b?x=1&y=%20z"));
    QCOMPARE(item->impressions[1].toEncoded(), QByteArray("http://i/%C3%A9"));
    QCOMPARE(item->trackingEvents.value("midpoint").value(0), QUrl("http://t/mid"));
    // adItemWithUrl takes its second argument as the start time in seconds and leaves impressions
    // empty.
    const ZRPAdItem plain = ZRPAdItem::adItemWithUrl("http://m/x", 600);
    QCOMPARE(plain.startTime, 600.0f);
    QVERIFY(plain.impressions.isEmpty());
}

// Only http and https URLs that have a host are accepted, whatever the case of the scheme. An
// accepted URL is stored exactly as given, upper-case scheme included.
void TestPlayerData::adMediaURLSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("http") << "http://ads.example/a.mp4" << true;
    QTest::newRow("https") << "https://ads.example/a.mp4" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://ads.example/a.mp4" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("file with host") << "file://localhost/home/a.mp4" << false;
    QTest::newRow("ftp") << "ftp://ads.example/a.mp4" << false;
    QTest::newRow("data") << "data:video/mp4;base64,AAAA" << false;
    QTest::newRow("no scheme") << "/tmp/a.mp4" << false;
    QTest::newRow("http without host") << "http:///tmp/a.mp4" << false;
}

void TestPlayerData::adMediaURLSchemes()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    const auto item = ZRPAdItem::adItemWithDictionary({{"adURL", url}, {"Duration", "00:00:15"}});
    QCOMPARE(item.has_value(), accepted);
    if (item)
        QCOMPARE(item->adUrl, url);
}

// Tags are built as program_zrp_ plus the slug with '-' turned to '_', then localstation_ plus the
// station, nolaroot_ plus the root, and the underscored slug joined to the episode. The expected
// URL here is unescaped; on the wire the query is escaped, as adTimesAskedOneAfterAnother checks.
void TestPlayerData::adRequestURL()
{
    ZRPPlayerVideo v;
    v.program.slug = "arts-and-crafts";
    v.nolaRoot = "ABC";
    v.nolaEpisode = "000123";
    v.mediaId = 555;
    QCOMPARE(
        ZRPPlayerLiveRailDataProvider::tags(v, "WXYZ"),
        QStringLiteral("program_zrp_arts_and_crafts,localstation_WXYZ,nolaroot_ABC,arts_and_crafts_000123"));
    Config::shared().setValue("liverail.base_url", "http://ads/");
    Config::shared().setValue("liverail.publisher_id", "1234");
    QCOMPARE(
        ZRPPlayerLiveRailDataProvider::adRequestURL(v, "WXYZ", "player-1"),
        QStringLiteral("http://ads/?LR_PUBLISHER_ID=1234&LR_SCHEMA=vast2&LR_TAGS=program_zrp_arts_and_crafts,"
                       "localstation_WXYZ,nolaroot_ABC,arts_and_crafts_000123&LR_FORMAT=video/mp4"
                       "&LR_VIDEO_ID=555&LR_VIDEO_AMID=player-1&LR_VERTICALS=program_zrp_arts_and_crafts"));
    // A video's own liverailId replaces the configured publisher id.
    v.liverailId = 9876;
    v.nolaRoot.clear();
    v.nolaEpisode.clear();
    const QString url = ZRPPlayerLiveRailDataProvider::adRequestURL(v, "WXYZ", "p");
    QVERIFY(url.startsWith(QStringLiteral("http://ads/?LR_PUBLISHER_ID=9876&")));
    // Without a root and episode, the nola tags are left out and only the program and station tags
    // remain.
    QVERIFY(url.contains(QStringLiteral("LR_TAGS=program_zrp_arts_and_crafts,localstation_WXYZ&")));
}

// These machine names belong to neither known class. Each is expected to get the tablet signing
// keys and tablet picks, whatever the screen width.
void TestPlayerData::hostMachinesGetTheTabletAnswers_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("width");
    QTest::newRow("x86_64 narrow window") << "x86_64" << 320;
    QTest::newRow("x86_64 wide window") << "x86_64" << 1280;
    QTest::newRow("i686 narrow window") << "i686" << 700;
    QTest::newRow("aarch64") << "aarch64" << 1024;
    QTest::newRow("riscv64 narrow window") << "riscv64" << 480;
}

void TestPlayerData::hostMachinesGetTheTabletAnswers()
{
    QFETCH(QString, machine);
    QFETCH(int, width);
    Device::setPlatformNameForTesting(machine);
    Device::setMainScreenWidthForTesting(width);
    const ZRPSigningInfo keys = ZRPPlayerVexoDataProvider::signingInfo();
    // The signing keys are compared with the configured tablet keys, not with fixed strings.
    QCOMPARE(keys.value("consumerKey"), Config::shared().value("player.tablet_consumer_key"));
    QCOMPARE(keys.value("secretKey"), Config::shared().value("player.tablet_secret_key"));
    const auto file = ZRPPlayerDataPicker::mediaFileFromOptions({mediaFile("iPhone-16x9", "phone"),
                                                                 mediaFile("iPad-4x3", "tablet-4x3"),
                                                                 mediaFile("iPad-16x9", "tablet")});
    QVERIFY(file);
    QCOMPARE(file->value("video_data_url").toString(), QStringLiteral("tablet"));
    const QVariantList images{::image("iPhone-Small", "phone-small"), ::image("iPad-Small", "tablet-small"),
                              ::image("iPhone-Medium", "phone-medium"),
                              ::image("iPad-Large", "tablet-large")};
    QCOMPARE(ZRPPlayerDataPicker::imageURLFromOptions(images), QStringLiteral("tablet-large"));
    // The thumbnail matches the tablet row of imagePriorities: the medium phone image.
    QCOMPARE(ZRPPlayerDataPicker::thumbnailURLFromOptions(images), QStringLiteral("phone-medium"));
}

void TestPlayerData::videosForMediaIdOverHTTP()
{
    // Record 2 offers only an encoding the tablet picker rejects, so it is left out and records 1
    // and 3 remain in their order.
    m_server.on("/vexo/v1/videos/", [](const LoopbackServer::Request&) {
        return LoopbackServer::Answer(200, "{\"results\": [" + videoJson(1) + "," + videoJson(2, "MP4 800k") +
                                               "," + videoJson(3) + "]}");
    });
    auto r = std::make_shared<Results>();
    ZRPPlayerData::sharedInstance().videosForTPMediaId(
        "1",
        [r](const QList<ZRPPlayerVideo>& videos) {
            std::lock_guard lock(r->mutex);
            ++r->completions;
            r->videos = videos;
        },
        [r](const Error& e) {
            std::lock_guard lock(r->mutex);
            ++r->errors;
            r->error = e;
        });
    // Only one report is expected, either the completion or an error.
    QTRY_COMPARE(r->count(), 1);
    QCOMPARE(r->completions, 1);
    QCOMPARE(r->videos.size(), 2); // the one without a fitting media file is skipped, order kept
    QCOMPARE(r->videos[0].mediaId.value_or(0), 1);
    QCOMPARE(r->videos[1].mediaId.value_or(0), 3);
    const auto sent = m_server.lastRequest();
    // Request parameters travel percent-encoded, with commas as %2C and the mime type's slash as
    // %2F, and the signing fields come after the filter.
    QVERIFY2(sent.target.startsWith("/vexo/v1/videos/?fields=mediafiles%2Cassociated_images%2Cproducer%2C"
                                    "program__associated_images&filter_tp_media_object_id=1&"),
             sent.target.constData());
    QVERIFY(sent.target.contains("mime_type=application%2Fx-mpegURL&timestamp="));
    QVERIFY(sent.target.contains("&consumer_key=ZRPVPAD-4348D2E8-CC98-4569-90F5-EEC5ACC6279C&signature="));
    // A finished request is no longer counted as ongoing.
    QCOMPARE(ZRPPlayerData::sharedInstance().ongoingRequestCount(), 0);
}

void TestPlayerData::secondRequestReplacesStoredCallbacks()
{
    // The first answer to the videos path is held, so the first request stays open until
    // releaseHeld.
    LoopbackServer::Answer held(200, R"({"results": [{"segment_start_time": 5000}]})");
    held.hold = true;
    m_server.enqueue("/vexo/v1/videos/", held);
    m_server.on("/vexo/v1/videos/",
                LoopbackServer::Answer(200, R"({"results": [{"segment_start_time": 7000}]})"));
    auto first = std::make_shared<Results>();
    auto second = std::make_shared<Results>();
    auto record = [](std::shared_ptr<Results> r) {
        return [r](const QList<int>& times) {
            std::lock_guard lock(r->mutex);
            ++r->completions;
            r->times = times;
        };
    };
    // Chapter breaks use the same videos path, and a null failure callback is accepted.
    ZRPPlayerData::sharedInstance().chapterBreakTimesForVideoId("1", record(first), nullptr);
    QTRY_COMPARE(m_server.requestCount("/vexo/v1/videos/"), 1);
    // The second call replaces the stored success callback while the first request is still open.
    ZRPPlayerData::sharedInstance().chapterBreakTimesForVideoId("2", record(second), nullptr);
    QTRY_COMPARE(second->count(), 1);
    // 7000 ms becomes 7 seconds.
    QCOMPARE(second->times, QList<int>{7});
    m_server.releaseHeld();
    QTRY_COMPARE(m_server.activeCount(), 0);
    // Draining worker tasks, then main-thread events, then any worker tasks those events queued,
    // ensures a late first callback would already have run before the check.
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::processEvents();
    WorkQueue::waitForConcurrentIdle();
    // The released first answer reaches no one, because its callback was replaced.
    QCOMPARE(first->count(), 0);
}

void TestPlayerData::serveAds()
{
    // Position 600 answers no InLine ad; every other position one ad named after it.
    m_server.on("/liverail/", [](const LoopbackServer::Request& r) {
        // The position is read from the LR_VIDEO_POSITION query item.
        const QUrlQuery q(QString::fromLatin1(r.target.mid(r.target.indexOf('?') + 1)));
        const QString position = q.queryItemValue("LR_VIDEO_POSITION");
        if (position == "600")
            return LoopbackServer::Answer(200, "<VAST version=\"2.0\"/>");
        return LoopbackServer::Answer(
            200, "<VAST><Ad><InLine><Impression><![CDATA[http://i/" + position.toLatin1() +
                     "]]></Impression><Creatives><Creative><Linear><Duration>00:00:15"
                     "</Duration><MediaFiles><MediaFile bitrate=\"500\"><![CDATA[http://m/" +
                     position.toLatin1() +
                     ".mp4]]></MediaFile></MediaFiles></Linear></Creative></Creatives>"
                     "</InLine></Ad></VAST>");
    });
}

void TestPlayerData::adTimesAskedOneAfterAnother()
{
    serveAds();
    // Position 0 gets this held answer. It has a media file but no impression or duration.
    LoopbackServer::Answer held =
        LoopbackServer::Answer(200, "<VAST><Ad><InLine><MediaFiles><MediaFile bitrate=\"1\">"
                                    "<![CDATA[http://m/0.mp4]]></MediaFile></MediaFiles>"
                                    "</InLine></Ad></VAST>");
    held.hold = true;
    m_server.enqueue("/liverail/", held);
    ZRPPlayerVideo v;
    v.program.slug = "arts-and-crafts";
    v.mediaId = 7;
    auto r = std::make_shared<Results>();
    // Each ad time is asked about in turn, and a request is sent only after the answer for the
    // previous position has arrived.
    ZRPPlayerData::sharedInstance().adsForVideo(
        v, {0, 600, 1200}, "WXYZ", "p1",
        [r](const QList<ZRPAdItem>& ads) {
            std::lock_guard lock(r->mutex);
            ++r->completions;
            r->ads = ads;
        },
        [r](const Error&) {
            std::lock_guard lock(r->mutex);
            ++r->errors;
        });
    QTRY_COMPARE(m_server.requestCount("/liverail/"), 1);
    // The first answer is held: nothing further is asked meanwhile. A probe request that makes
    // a full round trip shows the provider had every chance to send one.
    auto probeWrapper = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeSearch, {});
    m_server.on("/probe", LoopbackServer::Answer(200, "[]"));
    auto probe = std::make_shared<Results>();
    probeWrapper->getDataFromUrl(
        m_server.url("/probe").toString(),
        [probe](const QVariant&) {
            std::lock_guard lock(probe->mutex);
            ++probe->completions;
        },
        nullptr, "probe");
    QTRY_COMPARE(probe->count(), 1);
    QCOMPARE(m_server.requestCount("/liverail/"), 1);
    m_server.releaseHeld();
    QTRY_COMPARE(r->count(), 1);
    QCOMPARE(r->completions, 1);
    QStringList positions;
    for (const auto& req : m_server.requests()) {
        if (req.path == "/liverail/")
            positions << QUrlQuery(QString::fromLatin1(req.target.mid(req.target.indexOf('?') + 1)))
                             .queryItemValue("LR_VIDEO_POSITION");
    }
    // Positions are asked in the given order, each exactly once.
    QCOMPARE(positions, (QStringList{"0", "600", "1200"}));
    QCOMPARE(r->ads.size(), 2); // position 600 had no ad
    QCOMPARE(r->ads[0].adUrl, QStringLiteral("http://m/0.mp4"));
    // Each ad's start time is the position it was asked for.
    QCOMPARE(r->ads[0].startTime, 0.0f);
    QCOMPARE(r->ads[1].adUrl, QStringLiteral("http://m/1200.mp4"));
    QCOMPARE(r->ads[1].startTime, 1200.0f);
    QCOMPARE(r->ads[1].duration, 15.0f);
    QCOMPARE(r->ads[1].impressions.value(0), QUrl("http://i/1200"));
    // The query travelled escaped.
    const QByteArray target = m_server.requests().first().target;
    // On the wire, the tag commas and the format's slash are escaped.
    QVERIFY2(target.contains("LR_TAGS=program_zrp_arts_and_crafts%2Clocalstation_WXYZ&LR_FORMAT=video%2Fmp4"),
             target.constData());
}

void TestPlayerData::errorAtSecondPositionFailsTheWholeRequest()
{
    serveAds();
    // Position 0 answers with no ad and position 300 answers 500. The failure ends the whole
    // request rather than skipping that position.
    m_server.enqueue("/liverail/", LoopbackServer::Answer(200, "<VAST/>"));
    m_server.enqueue("/liverail/", LoopbackServer::Answer(500, "ad server down"));
    ZRPPlayerVideo v;
    auto r = std::make_shared<Results>();
    ZRPPlayerData::sharedInstance().adsForVideo(
        v, {0, 300, 900}, "WXYZ", "p1",
        [r](const QList<ZRPAdItem>&) {
            std::lock_guard lock(r->mutex);
            ++r->completions;
        },
        [r](const Error& e) {
            std::lock_guard lock(r->mutex);
            ++r->errors;
            r->error = e;
        });
    QTRY_COMPARE(r->count(), 1);
    QCOMPARE(r->errors, 1);
    // The error carries the HTTP status as its code.
    QCOMPARE(r->error.code, 500);
    QCOMPARE(m_server.requestCount("/liverail/"), 2); // the third position is never asked
}

void TestPlayerData::cancelDuringFirstPositionReportsNothing()
{
    serveAds();
    LoopbackServer::Answer held(200, "<VAST/>");
    held.hold = true;
    m_server.enqueue("/liverail/", held);
    ZRPPlayerVideo v;
    auto r = std::make_shared<Results>();
    ZRPPlayerData::sharedInstance().adsForVideo(
        v, {0, 600}, "WXYZ", "p1",
        [r](const QList<ZRPAdItem>&) {
            std::lock_guard lock(r->mutex);
            ++r->completions;
        },
        [r](const Error&) {
            std::lock_guard lock(r->mutex);
            ++r->errors;
        });
    QTRY_COMPARE(m_server.requestCount("/liverail/"), 1);
    // Cancelling removes the request at once, even though its answer is still held.
    ZRPPlayerData::sharedInstance().cancelRequests();
    QCOMPARE(ZRPPlayerData::sharedInstance().ongoingRequestCount(), 0);
    m_server.releaseHeld();
    QTRY_COMPARE(m_server.activeCount(), 0);
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::processEvents();
    WorkQueue::waitForConcurrentIdle();
    QCOMPARE(r->count(), 0);
    // After the cancel no further position is asked, and no callback ever fires.
    QCOMPARE(m_server.requestCount("/liverail/"), 1);
}

void TestPlayerData::cancelWaitsForACallbackUnderWay_data()
{
    // The same cancel rule is checked for both a video record request and an ad request.
    QTest::addColumn<bool>("ads");
    QTest::newRow("video record") << false;
    QTest::newRow("ads") << true;
}

// Held::run stands in for a callback that takes time. Success and failure share it, so calls
// counts either one.
void TestPlayerData::cancelWaitsForACallbackUnderWay()
{
    QFETCH(bool, ads);
    m_server.on("/vexo/v1/videos/", LoopbackServer::Answer(200, "{\"results\": [" + videoJson(1) + "]}"));
    serveAds();
    // The callback is still running when the main thread cancels. It goes on once the cancel has
    // returned, or after a second: a cancel that returned while the callback ran shows either way.
    struct Held
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        bool released = false;
        std::atomic<bool> cancelReturned{false};
        std::atomic<int> calls{0};
        std::atomic<int> endedAfterCancelReturned{0};
        void run()
        {
            ++calls;
            std::unique_lock lock(mutex);
            entered = true;
            // The one-second limit keeps run from waiting forever if cancelRequests blocks until
            // the callback ends, as this test expects.
            cv.wait_for(lock, std::chrono::seconds(1), [this] { return released; });
            // Counting here means the callback was still running after cancelRequests had
            // returned.
            if (cancelReturned)
                ++endedAfterCancelReturned;
        }
    };
    auto held = std::make_shared<Held>();
    auto fail = [held](const Error&) { held->run(); };
    if (ads) {
        ZRPPlayerVideo v;
        ZRPPlayerData::sharedInstance().adsForVideo(
            v, {0}, "WXYZ", "p1", [held](const QList<ZRPAdItem>&) { held->run(); }, fail);
    } else {
        ZRPPlayerData::sharedInstance().videosForTPMediaId(
            "1", [held](const QList<ZRPPlayerVideo>&) { held->run(); }, fail);
    }
    QTRY_VERIFY(([&] {
        std::lock_guard lock(held->mutex);
        return held->entered;
    }()));
    // The callback is known to be running now, so cancelRequests meets a callback already under
    // way.
    ZRPPlayerData::sharedInstance().cancelRequests();
    held->cancelReturned = true;
    {
        std::lock_guard lock(held->mutex);
        held->released = true;
        held->cv.notify_all();
    }
    WorkQueue::waitForConcurrentIdle();
    QCOMPARE(held->calls.load(), 1);
    // Zero means cancelRequests did not return until the running callback had finished, even if
    // that finish came only from the one-second timeout.
    QCOMPARE(held->endedAfterCancelReturned.load(), 0);
}

void TestPlayerData::adsForVideoWithoutTimesDoesNothing()
{
    bool called = false;
    // The callbacks capture locals by reference; that is sound here only because no callback is
    // expected to run.
    ZRPPlayerData::sharedInstance().adsForVideo(
        ZRPPlayerVideo(), {}, "WXYZ", "p", [&](const QList<ZRPAdItem>&) { called = true; },
        [&](const Error&) { called = true; });
    // With no ad times, no request is made and nothing is reported.
    QCOMPARE(ZRPPlayerData::sharedInstance().ongoingRequestCount(), 0);
    QCOMPARE(m_server.requestCount(), 0);
    QVERIFY(!called);
}

// The session id is non-empty and stays the same across calls on one instance.
void TestPlayerData::sessionIdIsStable()
{
    const QString id = ZRPPlayerData::sharedInstance().sessionId();
    QVERIFY(!id.isEmpty());
    QCOMPARE(ZRPPlayerData::sharedInstance().sessionId(), id);
}

// Runs under a QCoreApplication, with no widgets, since only data and network code is exercised.
QTEST_GUILESS_MAIN(TestPlayerData)
#include "test_player_data.moc"
