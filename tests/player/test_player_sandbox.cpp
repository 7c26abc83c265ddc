/*
 * Runs the player's data layer, its tracker and its log sender against a local sandbox server,
 * checking catalog lookups, ad requests with their tracking URLs, injected failures and log
 * records. Each case starts from the default config rebound to the sandbox's base URL with a reset
 * shared player data instance, and each case ends by deleting every fault the sandbox holds, so a
 * delay left by one case cannot leak into the next. Answers may come on other threads, so results
 * live in shared_ptr-owned structs guarded by mutexes and are polled with bounded waits. getJson
 * and logRequestCount read the sandbox's control endpoints to see what its services received.
 */
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "ZRPPlayerData.h"
#include "ZRPPlayerQuellmoor.h"
#include "ZRPVideoPlayerTracker.h"
#include "analytics/AnalyticsTracker.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/WorkQueue.h"
#include "net/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <mutex>

using namespace zrp;

namespace {

// Shared through a shared_ptr captured by both callbacks, so it outlives askForAds. calls counts a
// success and a failure alike, and the tests expect exactly one.
struct AdResults
{
    std::mutex mutex;
    int calls = 0;
    QList<ZRPAdItem> ads;
    Error error;
    // Takes the lock, so the test thread reads calls without racing a callback on another thread.
    int count()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

} // namespace

// The player's data layer and tracker against the embedded network's ad server and log service.
class TestPlayerSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void videoRecordFromTheCatalog();
    void adsFromTheAdServer();
    void failingPublisherFailsTheAdRequest();
    void trackerRecordsReachTheLogService();
    void slowLogServiceHoldsNoPlayerAnswer();

private:
    QJsonObject getJson(const QString& path);
    QString anyMediaId();
    int logRequestCount();
    std::shared_ptr<AdResults> askForAds(const ZRPPlayerVideo& video, const QList<double>& times);
    std::unique_ptr<SandboxServer> m_sandbox;
};

void TestPlayerSandbox::initTestCase()
{
    m_sandbox = std::make_unique<SandboxServer>();
    QString error;
    QVERIFY2(m_sandbox->start(&error), qPrintable(error));
}

void TestPlayerSandbox::cleanupTestCase()
{
    // Lets queued concurrent work finish before the server is destroyed and the config is reset.
    WorkQueue::waitForConcurrentIdle();
    m_sandbox.reset();
    Config::shared().resetToDefaults();
}

void TestPlayerSandbox::init()
{
    // Defaults first, so the rebinding below is the only change carried into the case.
    Config::shared().resetToDefaults();
    Config::shared().rebindToSandbox(m_sandbox->baseUrl());
    ZRPPlayerData::resetSharedInstanceForTesting();
}

void TestPlayerSandbox::cleanup()
{
    // Faults left by a failed case, and the delays they hold, end here.
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/faults", "DELETE");
}

int TestPlayerSandbox::logRequestCount()
{
    // A missing or unparsable answer gives an empty object from getJson, so the count is then 0.
    return int(getJson("/_sandbox/requests?prefix=/log/").value("requests").toArray().size());
}

// Spins the event loop for up to 10 s. On a timeout, a transport error or a body that is not a
// JSON object, the result is an empty object and callers see empty arrays. The error argument is
// ignored.
QJsonObject TestPlayerSandbox::getJson(const QString& path)
{
    QJsonObject out;
    bool done = false;
    HttpClient::shared().send(HttpRequest(QUrl(m_sandbox->baseUrl().toString() + path)),
                              [&](const HttpResponse& r, const Error&) {
                                  out = QJsonDocument::fromJson(r.body).object();
                                  done = true;
                              });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) // a real network answer
        qWarning("no answer from %s", qPrintable(path));
    return out;
}

// Returns at once with the shared results; callers poll count() for the single answer. The ad
// arguments "WXYZ" and "sandbox-player" are passed as they stand.
std::shared_ptr<AdResults> TestPlayerSandbox::askForAds(const ZRPPlayerVideo& video,
                                                        const QList<double>& times)
{
    auto r = std::make_shared<AdResults>();
    ZRPPlayerData::sharedInstance().adsForVideo(
        video, times, "WXYZ", "sandbox-player",
        [r](const QList<ZRPAdItem>& ads) {
            std::lock_guard lock(r->mutex);
            ++r->calls;
            r->ads = ads;
        },
        [r](const Error& e) {
            std::lock_guard lock(r->mutex);
            ++r->calls;
            r->error = e;
        });
    return r;
}

QString TestPlayerSandbox::anyMediaId()
{
    // Asked with the player's own pair, so the catalog's signature check applies.
    auto wrapper = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeVexo, ZRPPlayerVexoDataProvider::signingInfo());
    // Heap-owned like AdResults, and done is set on failure too, so the wait below ends early when
    // the catalog refuses.
    struct Listing
    {
        std::mutex mutex;
        QVariantList listed;
        bool done = false;
    };
    auto listing = std::make_shared<Listing>();
    wrapper->getDataFromUrl(
        Config::shared().value("catalog.base_url") + "videos/?filter_availability_status=Available",
        [listing](const QVariant& results) {
            std::lock_guard lock(listing->mutex);
            listing->listed = results.toList();
            listing->done = true;
        },
        [listing](const Error& e) {
            std::lock_guard lock(listing->mutex);
            qWarning("%s", qPrintable(e.description()));
            listing->done = true;
        },
        "list");
    // After 10 s without an answer this returns an empty id, which the callers' isEmpty checks
    // turn into a failure.
    if (!QTest::qWaitFor(
            [&] {
                std::lock_guard lock(listing->mutex);
                return listing->done;
            },
            10000))
        return QString();
    std::lock_guard lock(listing->mutex);
    // Takes the first listed record; an empty list or a missing field gives an empty string
    // through the QVariant defaults.
    return listing->listed.value(0).toMap().value("tp_media_object_id").toString();
}

void TestPlayerSandbox::videoRecordFromTheCatalog()
{
    // Any media id the catalog knows, then the player's own request for it, signed with its pair.
    const QString mediaId = anyMediaId();
    QVERIFY(!mediaId.isEmpty());
    // Guards videos between the callback's write and the reads after the wait.
    std::mutex mutex;

    auto videos = std::make_shared<QList<ZRPPlayerVideo>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    ZRPPlayerData::sharedInstance().videosForTPMediaId(
        mediaId,
        [videos, calls, &mutex](const QList<ZRPPlayerVideo>& v) {
            std::lock_guard lock(mutex);
            *videos = v;
            ++*calls;
        },
        [calls](const Error& e) {
            qWarning("%s", qPrintable(e.description()));
            ++*calls;
        });
    // Exactly one answer is expected, whether a success or a failure; a failure is only logged,
    // and the size check then fails.
    QTRY_COMPARE_WITH_TIMEOUT(calls->load(), 1, 10000);
    std::lock_guard lock(mutex);
    QCOMPARE(videos->size(), 1);
    // A missing mediaId becomes "0" through value_or, which cannot match a catalog id.
    QCOMPARE(QString::number(videos->first().mediaId.value_or(0)), mediaId);
    QVERIFY(!videos->first().videoDataURL.isEmpty());
}

void TestPlayerSandbox::adsFromTheAdServer()
{
    ZRPPlayerVideo video;
    video.program.slug = "arts-and-crafts";
    video.mediaId = 2365;
    // 1200 is the ad server's position without an ad.
    auto r = askForAds(video, {0, 600, 1200});
    QTRY_COMPARE_WITH_TIMEOUT(r->count(), 1, 10000);
    QVERIFY2(r->error.isNull(), qPrintable(r->error.description()));
    // Three positions give two ads, since 600 has one and 1200 has none, and the order follows the
    // requested times.
    QCOMPARE(r->ads.size(), 2);
    const ZRPAdItem& preroll = r->ads[0];
    QCOMPARE(preroll.startTime, 0.0f);
    QCOMPARE(r->ads[1].startTime, 600.0f);
    QCOMPARE(preroll.duration, 15.0f);
    QVERIFY2(preroll.adUrl.endsWith("-1200k.mp4"), qPrintable(preroll.adUrl)); // the highest bitrate
    // The ad URL must point back at the sandbox, so playback of the ad would use the local server.
    QVERIFY(preroll.adUrl.startsWith(m_sandbox->baseUrl().toString()));
    QCOMPARE(preroll.impressions.size(), 1);
    for (const char* event : {"firstQuartile", "midpoint", "thirdQuartile", "complete"})
        QCOMPARE(preroll.trackingEvents.value(event).size(), 1);

    // Firing the impression and a quartile is recorded by the ad server.
    for (const QUrl& url : {preroll.impressions[0], preroll.trackingEvents.value("midpoint")[0]}) {
        bool done = false;
        HttpClient::shared().send(HttpRequest(url), [&](const HttpResponse& resp, const Error&) {
            QCOMPARE(resp.status, 200);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }
    // The sandbox's record of tracking hits, each with an event name.
    const QJsonArray hits = getJson("/_sandbox/liverail").value("hits").toArray();
    QStringList events;
    for (const QJsonValue& h : hits)
        events << h.toObject().value("event").toString();
    QVERIFY2(events.contains("impression") && events.contains("midpoint"), qPrintable(events.join(',')));
}

void TestPlayerSandbox::failingPublisherFailsTheAdRequest()
{
    ZRPPlayerVideo video;
    // With only this id set, the ad server answers 503; that status must reach the failure
    // callback as the error code, with no ads.
    video.liverailId = 9999;
    auto r = askForAds(video, {0, 600});
    QTRY_COMPARE_WITH_TIMEOUT(r->count(), 1, 10000);
    QCOMPARE(r->error.code, 503);
    QVERIFY(r->ads.isEmpty());
}

void TestPlayerSandbox::trackerRecordsReachTheLogService()
{
    // Counted first, since earlier cases may already have left records in the log service.
    const qint64 before = getJson("/_sandbox/logs").value("logs").toArray().size();
    ZRPVideoPlayerTracker tracker;
    tracker.setQuellmoorLogSource("vexo-mobile-ga-ipad");
    ZRPVideoPlayerTrackingItem item;
    // The space and "&" check that the URL reaches the record's message unescaped.
    item.videoURLString = "http://v/a b&c";
    item.programTitle = "Arts";
    item.videoTitle = "Weaving";
    item.videoMediaId = "2365";
    // Sent as "1500": the fraction is cut off, not rounded up to 1501.
    item.duration = 1500.7;
    tracker.setTrackingItem(item);
    tracker.trackEvent(VideoGeoblocked);
    QJsonArray logs;
    // logs is reassigned on each poll, so the record read below comes from the latest fetch.
    QTRY_VERIFY_WITH_TIMEOUT((logs = getJson("/_sandbox/logs").value("logs").toArray()).size() > before,
                             10000);
    const QJsonObject record = logs.last().toObject();
    QCOMPARE(record.value("source").toString(), QStringLiteral("vexo-mobile-ga-ipad"));
    const QJsonObject params = record.value("params").toObject();
    QCOMPARE(params.value("severity").toString(), QStringLiteral("Error"));
    QCOMPARE(params.value("event_type").toString(), QStringLiteral("video geoblocked"));
    QCOMPARE(params.value("message").toString(),
             QStringLiteral("Video is available only in US http://v/a b&c"));
    QCOMPARE(params.value("x_video_length").toString(), QStringLiteral("1500"));
    QCOMPARE(params.value("x_session_id").toString(), ZRPPlayerData::sharedInstance().sessionId());
}

void TestPlayerSandbox::slowLogServiceHoldsNoPlayerAnswer()
{
    const QString mediaId = anyMediaId();
    QVERIFY(!mediaId.isEmpty());
    // Records from earlier cases are still pending would make the final count check wrong, so this
    // waits for zero.
    QTRY_COMPARE(ZRPPlayerQuellmoor::pendingSendCount(), 0); // records of earlier cases have ended

    // As many records as the shared pool has threads, each held by the log service for two
    // minutes: twice as long as any wait below.
    const int records = QThreadPool::globalInstance()->maxThreadCount();
    const int before = logRequestCount();
    QString error;
    // The first `records` requests under /log/ are held 120 s each; cleanup deletes the fault,
    // which ends the delays.
    QVERIFY2(
        m_sandbox->addFault(QStringLiteral("prefix=/log/,count=%1,delay_ms=120000").arg(records), &error),
        qPrintable(error));
    for (int i = 0; i < records; ++i)
        ZRPPlayerQuellmoor::logSource("vexo-mobile-ga-ipad", 2, "video player", "video playback error",
                                      QStringLiteral("record %1").arg(i), {});
    // Every record must have reached the server and be held there before the player request is
    // made.
    QTRY_COMPARE_WITH_TIMEOUT(logRequestCount() - before, records, 20000);

    // The player's answer still arrives while every record waits for its log answer.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // This catalog request must still answer within 30 s, while each pool thread's worth of
    // records waits on the log service.
    ZRPPlayerData::sharedInstance().videosForTPMediaId(
        mediaId, [calls](const QList<ZRPPlayerVideo>&) { ++*calls; },
        [calls](const Error& e) {
            qWarning("%s", qPrintable(e.description()));
            ++*calls;
        });
    QTRY_COMPARE_WITH_TIMEOUT(calls->load(), 1, 30000);
    // All records still pending shows that they stayed blocked throughout the wait, so the answer
    // did not come from freed threads.
    QCOMPARE(ZRPPlayerQuellmoor::pendingSendCount(), records);
}

QTEST_MAIN(TestPlayerSandbox)
#include "test_player_sandbox.moc"
