/*
 * Drives ZRPVideoPlayerController end to end against an embedded SandboxServer. initTestCase
 * starts the server, points Config at it, installs a shared key-value store, a virtual clock, the
 * simulated player and a main window, then loads the case catalogue into m_cases. init builds a
 * fresh controller for each case and records every tracker event in m_events and m_items; cleanup
 * tears it down and waits for HTTP and worker queues to drain. Cases inject delays or drops
 * through the sandbox's fault endpoint and move the virtual clock. They then check the
 * controller's task, alerts, delegate dismissals, tracker events and the requests the sandbox
 * logged.
 */
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "ZRPPlayerData.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerController.h"
#include "ZRPVideoPlayerViewController.h"
#include "core/ApplicationState.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/WorkQueue.h"
#include "media/SimPlayer.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zrp;

namespace {

// Delegate whose only job is counting videoPlayerDismissed calls; init zeroes it, and cases
// compare exact counts to tell one dismissal from two.
struct Host : ZRPVideoPlayerControllerDelegate
{
    int dismissed = 0;
    void videoPlayerDismissed() override { ++dismissed; }
};

// System name passed to every tracker block that init registers.
const QString kTestSystem = QStringLiteral("ControllerTest");

} // namespace

// The player controller against the embedded network over real HTTP, playing on the simulated
// platform player with the virtual clock.
class TestPlayerController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void adTimesFromChapterBreaks_data();
    void adTimesFromChapterBreaks();
    void playsPrerollContentMidrollToTheEnd();
    void launchWhileBusyLeavesTheVideoAlone();
    void unknownMediaIdIsNotAvailable();
    void refusedStream_data();
    void refusedStream();
    void checkFailureOffersRetry_data();
    void checkFailureOffersRetry();
    void backgroundDuringTheCheck();
    void badChapterBreaks_data();
    void badChapterBreaks();
    void adServerTimeOutPlaysWithoutAds();
    void missingAdClipIsSkipped();
    void dismissWhileRequestsUnderWay_data();
    void dismissWhileRequestsUnderWay();
    void captionChoiceRememberedPerProgram();

private:
    QJsonArray requests(const QString& prefix);
    void fault(const QJsonObject& order);
    // Scripts the simulated player for a URL only when the embedded network serves it.
    void scriptFromSandbox(const QString& url, double duration);
    void scriptAdClips();
    QString streamUrl(qint64 mediaId) const;
    qint64 mediaIdOf(const char* kind, int index = 0) const;
    QJsonObject caseOf(const char* kind, int index = 0) const;
    bool launch(qint64 mediaId, quint32 start = 0);
    // Moves the virtual clock in small steps, letting the main loop run between them, until pred
    // holds or maxSeconds have passed.
    bool playUntil(const std::function<bool()>& pred, double maxSeconds);
    int count(int event) const { return int(m_events.count(event)); }
    ui::AlertView* lastAlert() const;
    ZRPVideoPlayer* engine() const;

    // Owned embedded server; it is reset in cleanupTestCase only after the controller and worker
    // queues are gone.
    std::unique_ptr<SandboxServer> m_sandbox;
    // Holds the data dir and settings.sqlite for the whole run, so it must outlive m_store.
    QTemporaryDir m_dir;
    // Registered as the shared store; captionChoiceRememberedPerProgram also reads it directly.
    std::unique_ptr<KeyValueStore> m_store;
    // Installed as the shared Clock; playUntil and several cases advance it to fire the
    // controller's timers.
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    // Catalogue from /_sandbox/player, keyed by kind (for example "chapterBreaks" or
    // "geoBlocked"); each kind is an array of objects with mediaId, duration and breaks.
    QJsonObject m_cases;
    // Recreated in init and destroyed in cleanup, so no state carries between cases.
    std::unique_ptr<ZRPVideoPlayerController> m_controller;
    Host m_host;
    // Filled in step with m_items by the tracker block, so index i of one list matches index i of
    // the other.
    QList<int> m_events;
    QList<ZRPVideoPlayerTrackingItem> m_items;
};

// Order matters: Config is rebound to the sandbox and the store and clock are made shared before
// any controller can issue requests or read the time.
void TestPlayerController::initTestCase()
{
    m_sandbox = std::make_unique<SandboxServer>();
    QString error;
    // On failure QVERIFY2 returns here, so nothing below is set up and the error text explains
    // why.
    QVERIFY2(m_sandbox->start(&error), qPrintable(error));
    Config::shared().resetToDefaults();
    Config::shared().setDataDir(m_dir.path());
    Config::shared().rebindToSandbox(m_sandbox->baseUrl());
    m_store = std::make_unique<KeyValueStore>(m_dir.filePath("settings.sqlite"));
    KeyValueStore::setShared(m_store.get());
    m_clock = std::make_unique<VirtualClock>(QDateTime::currentDateTimeUtc());
    Clock::setShared(m_clock.get());
    SimPlayer::install();
    m_window = std::make_unique<QWidget>();
    m_window->resize(1024, 768);
    m_window->show();
    ui::setMainWindow(m_window.get());
    ApplicationState::setState(ApplicationState::Active);
    m_cases = test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/player");
    // Later cases index into chapterBreaks, so an empty list stops the run here.
    QVERIFY(!m_cases.value("chapterBreaks").toArray().isEmpty());
}

// The controller goes first and the worker queue is drained before the window, player, clock and
// store it may use are released; the shared registrations are cleared while their objects still
// exist.
void TestPlayerController::cleanupTestCase()
{
    m_controller.reset();
    WorkQueue::waitForConcurrentIdle();
    ui::setMainWindow(nullptr);
    m_window.reset();
    SimPlayer::uninstall();
    Clock::setShared(nullptr);
    KeyValueStore::setShared(nullptr);
    m_sandbox.reset();
    Config::shared().resetToDefaults();
}

void TestPlayerController::init()
{
    // The embedded network refuses a signed request whose time is more than 15 minutes from its
    // own real clock. The cases move the virtual clock on by minutes each, so every case starts
    // with the wall time back in step (timers keep their own, monotonic time).
    m_clock->setNow(QDateTime::currentDateTimeUtc());
    // Clears ZRPPlayerData's shared instance so nothing cached by the previous case is seen.
    ZRPPlayerData::resetSharedInstanceForTesting();
    // Only the ad clips are re-scripted here; a content stream plays only if the case scripts it,
    // otherwise the simulated player fails to open it.
    SimPlayer::clearMedia();
    scriptAdClips();
    m_events.clear();
    m_items.clear();
    m_host.dismissed = 0;
    ApplicationState::setState(ApplicationState::Active);
    m_controller = std::make_unique<ZRPVideoPlayerController>();
    m_controller->setDelegate(&m_host);
    // missingAdClipIsSkipped checks its video's duration against this same 180.
    m_controller->setVideoAdsThreshold(180.0);
    m_controller->setStationCallLetters("WXYZ");
    m_controller->setAnalyticsTrackerSetupNeeded(false);
    // One block per event value from VideoGeoblocked through AdsRetrievalError; an event outside
    // that numeric range is never recorded.
    for (int event = VideoGeoblocked; event <= AdsRetrievalError; ++event) {
        m_controller->tracker()->setBlock(
            [this, event](const ZRPVideoPlayerTrackingItem& item) {
                // A failing QVERIFY returns from the lambda only, so the failure is reported and
                // that event is left out of m_events.
                QVERIFY(QThread::currentThread() == qApp->thread()); // every event from the main thread
                m_events << event;
                m_items << item;
            },
            event, kTestSystem);
    }
    // Each case reads only its own requests and ad hits.
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/reset", "POST");
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/liverail", "DELETE");
}

// Alerts are closed with index -1 and no animation after the controller is gone.
void TestPlayerController::cleanup()
{
    m_controller.reset();
    for (ui::AlertView* alert : ui::AlertView::visibleAlerts())
        alert->dismissWithClickedButtonIndex(-1, false);
    // Faults left by a failed case, and the answers they hold back, end here.
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/faults", "DELETE");
    // Waits up to 20 s so a request still in flight cannot land in the next case's log after init
    // resets it.
    QTRY_COMPARE_WITH_TIMEOUT(HttpClient::shared().requestsInFlight(), 0, 20000);
    WorkQueue::waitForConcurrentIdle();
    // Runs pending deleteLater calls now, before the next init builds a new controller.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- helpers -------------------------------------------------------------------------------------

QJsonArray TestPlayerController::requests(const QString& prefix)
{
    // The sandbox keeps a log of the requests whose path starts with prefix; because init resets
    // it, sizes count only this case's requests.
    return test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/requests?prefix=" + prefix)
        .value("requests")
        .toArray();
}

// The order carries prefix, count and either delay_ms or drop; a reply without "faults" means the
// sandbox refused it. A failed QVERIFY2 in a helper returns from the helper only, so the calling
// case goes on and is reported as failed.
void TestPlayerController::fault(const QJsonObject& order)
{
    const QJsonObject answer = test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/faults", "POST", order);
    QVERIFY2(answer.contains("faults"), "fault order refused");
}

void TestPlayerController::scriptFromSandbox(const QString& url, double duration)
{
    // Makes a real GET to the sandbox; a 404 or any other non-200 status leaves the URL
    // unscripted.
    if (test::fetch(QUrl(url)).status != 200)
        return; // not scripted: the simulated player fails to open it, as a real one would
    SimMedia media;
    media.duration = duration;
    media.loadDelayMs = 200;
    SimPlayer::setMedia(QUrl(url), media);
}

// Scripts up to nine URLs, one 15 s ad, one 10 s ad and one missing-clip per bitrate; a missing
// clip stays unscripted whenever the sandbox does not serve it.
void TestPlayerController::scriptAdClips()
{
    const QString base = m_sandbox->baseUrl().toString() + "/media/ads/";
    for (const char* bitrate : {"400", "800", "1200"}) {
        scriptFromSandbox(base + "ad-15s-" + bitrate + "k.mp4", 15);
        scriptFromSandbox(base + "ad-10s-" + bitrate + "k.mp4", 10);
        scriptFromSandbox(base + "missing-clip-" + bitrate + "k.mp4", 15);
    }
}

QString TestPlayerController::streamUrl(qint64 mediaId) const
{
    // For example, mediaId 42 gives <base>/media/hls/42/master.m3u8; cases compare currentURL and
    // videoUrl against this string.
    return m_sandbox->baseUrl().toString() + QStringLiteral("/media/hls/%1/master.m3u8").arg(mediaId);
}

QJsonObject TestPlayerController::caseOf(const char* kind, int index) const
{
    // A missing kind or an out-of-range index gives an Undefined value and so an empty object;
    // mediaIdOf then returns 0.
    return m_cases.value(kind).toArray().at(index).toObject();
}

qint64 TestPlayerController::mediaIdOf(const char* kind, int index) const
{
    return caseOf(kind, index).value("mediaId").toInteger();
}

bool TestPlayerController::launch(qint64 mediaId, quint32 start)
{
    // The result only says the controller took the launch; availability and stream failures come
    // later as alerts and tracker events.
    return m_controller->launchVideoPlayerWithMediaId(QString::number(mediaId), start);
}

bool TestPlayerController::playUntil(const std::function<bool()>& pred, double maxSeconds)
{
    // Each pass handles events, checks pred, then moves the clock 250 ms. For maxSeconds 5 that is
    // 21 checks and 21 advances, so the clock can move 5.25 s before the last check at 239.
    for (double t = 0; t <= maxSeconds; t += 0.25) {
        QCoreApplication::processEvents();
        if (pred())
            return true;
        m_clock->advance(250);
    }
    QCoreApplication::processEvents();
    return pred();
}

ui::AlertView* TestPlayerController::lastAlert() const
{
    const QList<ui::AlertView*> alerts = ui::AlertView::visibleAlerts();
    // The last visible alert is taken as the one most recently shown; null lets QTRY loops wait
    // for one to appear.
    return alerts.isEmpty() ? nullptr : alerts.last();
}

ZRPVideoPlayer* TestPlayerController::engine() const
{
    // Null when no player screen exists, for example after a dismissal.
    return m_controller->videoPlayer() ? m_controller->videoPlayer()->playbackData() : nullptr;
}

// ---- cases ----------------------------------------------------------------------------------------

void TestPlayerController::adTimesFromChapterBreaks_data()
{
    // The rows expect a pre-roll at 0 every time, and a first mid-roll window strictly between 480
    // and 900 once the duration exceeds 1200. A second window strictly between 1200 and 1620
    // counts only once the duration exceeds 2400. Unsorted breaks come out sorted, and 700 after
    // 600 adds nothing in the first row.
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<int>>("breaks");
    QTest::addColumn<QList<double>>("adTimes");
    using D = QList<double>;
    QTest::newRow("25 min, first window only") << 1500.0 << QList<int>{300, 600, 700} << D{0, 600};
    QTest::newRow("50 min, both windows") << 3000.0 << QList<int>{600, 1300, 1500} << D{0, 600, 1300};
    QTest::newRow("50 min, second window twice") << 3000.0 << QList<int>{1300, 1500} << D{0, 1300, 1500};
    QTest::newRow("unsorted") << 3000.0 << QList<int>{1500, 600, 1300} << D{0, 600, 1300};
    QTest::newRow("window edges 480 and 900 out") << 3000.0 << QList<int>{480, 900} << D{0};
    QTest::newRow("1619 in") << 3000.0 << QList<int>{1619} << D{0, 1619};
    QTest::newRow("1620 and 1200 out") << 3000.0 << QList<int>{1200, 1620} << D{0};
    QTest::newRow("20 min exactly: no mid-roll") << 1200.0 << QList<int>{600} << D{0};
    QTest::newRow("40 min exactly: no second window") << 2400.0 << QList<int>{600, 1300} << D{0, 600};
    QTest::newRow("no breaks: pre-roll") << 3000.0 << QList<int>{} << D{0};
}

void TestPlayerController::adTimesFromChapterBreaks()
{
    QFETCH(double, duration);
    QFETCH(QList<int>, breaks);
    QFETCH(QList<double>, adTimes);
    // Calls the static computation directly, with no network or player involved.
    QCOMPARE(ZRPVideoPlayerController::adTimesForChapterBreaks(breaks, duration), adTimes);
}

void TestPlayerController::playsPrerollContentMidrollToTheEnd()
{
    // An episode with a break inside (480, 900): a pre-roll and a mid-roll there.
    QJsonObject episode;
    // Picks the first catalogue episode whose first break lies in the first window and that is
    // longer than 1200, so it gets both a pre-roll and a mid-roll.
    for (const QJsonValue& v : m_cases.value("chapterBreaks").toArray()) {
        const int first = v.toObject().value("breaks").toArray().first().toInt();
        if (first > 480 && first < 900 && v.toObject().value("duration").toDouble() > 1200) {
            episode = v.toObject();
            break;
        }
    }
    QVERIFY(!episode.isEmpty());
    const qint64 mediaId = episode.value("mediaId").toInteger();
    const int breakAt = episode.value("breaks").toArray().first().toInt();
    QList<int> breaks;
    for (const QJsonValue& t : episode.value("breaks").toArray())
        breaks << t.toInt();
    const QList<double> adTimes =
        ZRPVideoPlayerController::adTimesForChapterBreaks(breaks, episode.value("duration").toDouble());
    // The simulated stream ends a minute after the break, so the test need not play it all.
    scriptFromSandbox(streamUrl(mediaId), breakAt + 60);
    // Each signal's first argument is the content position; the checks below read it to show that
    // ad time never leaks into it.
    QSignalSpy positions(m_controller.get(), &ZRPVideoPlayerController::contentPositionChanged);

    QVERIFY(launch(mediaId));
    // Right after launch the task is already RetrieveVideo and a loading view is up, before any
    // answer arrives.
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskRetrieveVideo);
    QVERIFY(m_controller->videoPlayer() && m_controller->loadingView());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    QCOMPARE(m_controller->currentURL().toString(), streamUrl(mediaId));
    const ZRPVideoItemPtr item = m_controller->videoPlayer()->videoPlayerItem();
    QVERIFY(item);
    QCOMPARE(item->videoUrl, streamUrl(mediaId));
    // One ad per ad time: ads[0] is the pre-roll and ads[1] the mid-roll at the first break, and
    // the sandbox saw one ad request for each.
    QCOMPARE(item->ads.size(), adTimes.size());
    QCOMPARE(item->ads[1].startTime, float(breakAt));
    QCOMPARE(requests("/liverail/").size(), adTimes.size());
    // By the time playback begins, the redirect is the only tracked event.
    QCOMPARE(m_events, QList<int>{VideoRedirect});
    QCOMPARE(m_items.last().videoRedirectURLString, streamUrl(mediaId));
    QCOMPARE(m_items.last().videoMediaId, QString::number(mediaId));

    // The pre-roll plays first; content after it starts with VideoStart.
    QVERIFY(playUntil([&] { return count(VideoStart) == 1; }, 40));
    // The loading view is gone once content has started.
    QVERIFY(!m_controller->loadingView());
    QVERIFY(positions.isEmpty() || positions.last().first().toDouble() < 5); // nothing of the ad
    QVERIFY(playUntil([&] { return m_controller->isPlayingContent(); }, 5));
    // Collects the beacon event names the sandbox got for one ad position ("0" for the pre-roll,
    // the break second for the mid-roll), sorted to match fired.
    auto hitsFor = [&](const QString& position) {
        QStringList events;
        for (const QJsonValue& h :
             test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/liverail").value("hits").toArray()) {
            if (h.toObject().value("position").toString() == position)
                events << h.toObject().value("event").toString();
        }
        events.sort();
        return events;
    };
    // In alphabetical order, matching the sorted list from hitsFor.
    const QStringList fired{"complete", "firstQuartile", "impression", "midpoint", "thirdQuartile"};
    QTRY_COMPARE_WITH_TIMEOUT(hitsFor("0"), fired, 20000);

    // Across the break: the mid-roll, no position while it plays, content again without VideoStart.
    QVERIFY(playUntil(
        [&] { return !m_controller->isPlayingContent() && m_controller->contentPosition() >= breakAt - 1; },
        breakAt + 5));
    // Marks where spy entries from the mid-roll stretch onward begin.
    const int positionsBeforeAd = int(positions.size());
    QVERIFY(playUntil([&] { return m_controller->isPlayingContent(); }, 30));
    for (int i = positionsBeforeAd; i < positions.size(); ++i)
        QVERIFY(positions[i].first().toDouble() >= breakAt - 1); // none of the ad's own time
    QTRY_COMPARE_WITH_TIMEOUT(hitsFor(QString::number(breakAt)), fired, 20000);
    // Resuming content after the mid-roll must not raise a second VideoStart.
    QCOMPARE(count(VideoStart), 1);
    QVERIFY(m_controller->contentPosition() >= breakAt);
    // The tracker's item follows the engine's position.
    QVERIFY(m_controller->tracker()->trackingItem().durationWatched >= breakAt);

    // The scripted stream ends at breakAt + 60, and its end dismisses the player through the
    // delegate.
    QVERIFY(playUntil([&] { return m_host.dismissed > 0; }, 90));
    QCOMPARE(m_host.dismissed, 1);
    QCOMPARE(count(VideoEnd), 1);
    // About 50 of the 60 scripted seconds after the break must be counted as watched.
    QVERIFY(m_items.last().durationWatched >= breakAt + 50);
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    QVERIFY(!m_controller->videoPlayer());
    QVERIFY(!m_controller->isPlayingContent());
    // Positions only ever moved forward, never to an ad's time.
    for (int i = 1; i < positions.size(); ++i)
        QVERIFY(positions[i].first().toDouble() >= positions[i - 1].first().toDouble());
}

void TestPlayerController::launchWhileBusyLeavesTheVideoAlone()
{
    // The first launch is left loading when the second one arrives.
    const qint64 first = mediaIdOf("chapterBreaks");
    QVERIFY(launch(first));
    ZRPVideoPlayerViewController* screen = m_controller->videoPlayer();
    Error error;
    // A different id with start 5 is refused with an Error while the first video loads.
    QVERIFY(!m_controller->launchVideoPlayerWithMediaId(QString::number(mediaIdOf("chapterBreaks", 1)), 5,
                                                        &error));
    QCOMPARE(error.domain, QStringLiteral("Video Player Busy"));
    QCOMPARE(
        error.userInfo.value("reason").toString(),
        QStringLiteral("launchVideoPlayerWithMediaId called while video player is playing another video"));
    // The refusal leaves the first launch's screen, id and start of 0 untouched.
    QCOMPARE(m_controller->videoPlayer(), screen);
    QCOMPARE(m_controller->mediaId(), QString::number(first));
    QCOMPARE(m_controller->startingTime(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    // Once playing, a launch is still refused and the current URL stays the first stream.
    QVERIFY(!m_controller->launchVideoPlayerWithMediaId("1", 0, &error));
    QCOMPARE(m_controller->currentURL().toString(), streamUrl(first));
}

void TestPlayerController::unknownMediaIdIsNotAvailable()
{
    // The launch itself is accepted; unavailability shows up later as an alert.
    QVERIFY(launch(999));
    QTRY_VERIFY_WITH_TIMEOUT(lastAlert(), 20000);
    ui::AlertView* alert = lastAlert();
    QCOMPARE(alert->title(), QStringLiteral("Video Loading Error"));
    QCOMPARE(alert->message(), QStringLiteral("Video not available"));
    QCOMPARE(alert->numberOfButtons(), 1);
    QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("OK"));
    // The delegate is told before any button is pressed.
    QCOMPARE(m_host.dismissed, 1);
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    QVERIFY(!m_controller->videoPlayer());
    alert->clickButtonAtIndex(0);
    QCOMPARE(m_host.dismissed, 1); // only informs
    // An unknown id raises no tracker event.
    QVERIFY(m_events.isEmpty());
}

void TestPlayerController::refusedStream_data()
{
    // Each row maps a catalogue kind to the alert text and the single tracker event it must
    // produce.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("event");
    QTest::newRow("geo-blocked") << "geoBlocked"
                                 << "This video is only\n available in the US." << int(VideoGeoblocked);
    QTest::newRow("not playable") << "notPlayable"
                                  << "This video can't be played." << int(VideoNotAvailable);
}

void TestPlayerController::refusedStream()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, event);
    // caseOf takes a C string, so the row's kind is converted to Latin-1.
    QVERIFY(launch(mediaIdOf(kind.toLatin1().constData())));
    QTRY_VERIFY_WITH_TIMEOUT(lastAlert(), 20000);
    ui::AlertView* alert = lastAlert();
    QCOMPARE(alert->title(), QString());
    QCOMPARE(alert->message(), message);
    QCOMPARE(alert->numberOfButtons(), 1);
    QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("OK"));
    QCOMPARE(m_events, QList<int>{event});
    QCOMPARE(m_host.dismissed, 1);
    QVERIFY(!m_controller->videoPlayer());
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    alert->clickButtonAtIndex(0);
    // Unlike the unknown-id case, OK here dismisses again, so the count goes from 1 to 2.
    QCOMPARE(m_host.dismissed, 2); // OK dismisses once more
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    // A refused stream never reaches the ad request.
    QVERIFY(requests("/liverail/").isEmpty());
}

void TestPlayerController::checkFailureOffersRetry_data()
{
    // timeOut picks a held answer over a dropped one; retry picks the button that is clicked.
    QTest::addColumn<bool>("timeOut");
    QTest::addColumn<bool>("retry");
    QTest::newRow("dropped, retry") << false << true;
    QTest::newRow("timed out, retry") << true << true;
    QTest::newRow("dropped, close") << false << false;
}

void TestPlayerController::checkFailureOffersRetry()
{
    QFETCH(bool, timeOut);
    QFETCH(bool, retry);
    const qint64 mediaId = mediaIdOf("chapterBreaks");
    // The held answer waits 120 s of sandbox time, far longer than the waits here, so only the
    // controller's own timeout can end it.
    if (timeOut)
        fault({{"prefix", "/media/redirect/"}, {"count", 1}, {"delay_ms", 120000}});
    else // the network stack may try a dropped request again by itself: every try is dropped
        fault({{"prefix", "/media/redirect/"}, {"count", 100}, {"drop", true}});
    QVERIFY(launch(mediaId));
    // A dropped request can fail before the running check is seen, so either state ends the wait.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isGeoblockCheckRunning() || lastAlert(), 20000);
    if (timeOut) {
        QTRY_COMPARE_WITH_TIMEOUT(requests("/media/redirect/").size(), 1, 20000);
        // Going 100 ms past kGeoblockTimeoutMs on the virtual clock fires the controller's timeout
        // while the request is still held.
        m_clock->advance(ZRPVideoPlayerController::kGeoblockTimeoutMs + 100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(lastAlert(), 20000);
    ui::AlertView* alert = lastAlert();
    QCOMPARE(alert->title(), QStringLiteral("Video Loading Error"));
    QCOMPARE(alert->message(),
             QStringLiteral("Unable to connect to the ZRP servers. Please try again later."));
    QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("Close"));
    QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Retry"));
    QVERIFY(m_controller->videoLoadingAlertViewDisplayed());
    QCOMPARE(m_events, QList<int>{GeoblockCheckConnectionError});
    QVERIFY(!m_items.last().error.isNull());
    // The loading view stays up but leaves its loading state while the alert shows.
    QVERIFY(m_controller->loadingView() && !m_controller->loadingView()->isLoadingState());
    QCOMPARE(m_host.dismissed, 0);

    // Faults are cleared before the click so the retried check gets an answer.
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/faults", "DELETE");
    alert->clickButtonAtIndex(retry ? 1 : 0);
    QVERIFY(!m_controller->videoLoadingAlertViewDisplayed());
    if (!retry) {
        QCOMPARE(m_host.dismissed, 1);
        QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
        QVERIFY(!m_controller->videoPlayer());
        return;
    }
    // Retry returns the loading view to its loading state at once, before the new answer.
    QVERIFY(m_controller->loadingView()->isLoadingState());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    QCOMPARE(m_controller->currentURL().toString(), streamUrl(mediaId));
    QCOMPARE(m_host.dismissed, 0);
}

void TestPlayerController::backgroundDuringTheCheck()
{
    const qint64 mediaId = mediaIdOf("chapterBreaks");
    // The first check is held back by the network; the one after the return is answered.
    fault({{"prefix", "/media/redirect/"}, {"count", 1}, {"delay_ms", 120000}});
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(requests("/media/redirect/").size(), 1, 20000);
    QVERIFY(m_controller->isGeoblockCheckRunning());

    // Resigning stops the check but keeps the task at CheckGeoBlock so it can restart.
    ApplicationState::willResignActive();
    QVERIFY(!m_controller->isGeoblockCheckRunning());
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskCheckGeoBlock);
    ApplicationState::didBecomeActive();
    QVERIFY(m_controller->isGeoblockCheckRunning());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    // The held first request plus the one sent on return.
    QCOMPARE(requests("/media/redirect/").size(), 2);

    // With the loading-error alert on screen, returning does not run the check behind it.
    m_controller->dismissVideoPlayer();
    fault({{"prefix", "/media/redirect/"}, {"count", 100}, {"drop", true}});
    QVERIFY(launch(mediaId));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->videoLoadingAlertViewDisplayed(), 20000);
    // Drops may be retried by the network stack, so the count seen when the alert appears is the
    // baseline.
    const int asked = int(requests("/media/redirect/").size());
    ApplicationState::willResignActive();
    ApplicationState::didBecomeActive();
    QVERIFY(!m_controller->isGeoblockCheckRunning());
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskCheckGeoBlock);
    // No redirect request was made on return.
    QCOMPARE(requests("/media/redirect/").size(), asked);
}

void TestPlayerController::badChapterBreaks_data()
{
    // adRequests is how many ad requests the sandbox must log: 0 for failing breaks, 1 for the
    // lone pre-roll.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("adRequests");
    QTest::newRow("failing: no ads") << "failingBreaks" << 0;
    QTest::newRow("wrong shape: no breaks, the pre-roll") << "wrongShapeBreaks" << 1;
}

void TestPlayerController::badChapterBreaks()
{
    QFETCH(QString, kind);
    QFETCH(int, adRequests);
    const qint64 mediaId = mediaIdOf(kind.toLatin1().constData());
    scriptFromSandbox(streamUrl(mediaId), 120);
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    const QJsonArray asked = requests("/liverail/");
    QCOMPARE(asked.size(), adRequests);
    for (const QJsonValue& r : asked)
        QVERIFY(r.toObject().value("query").toString().contains("LR_VIDEO_POSITION=0"));
    QCOMPARE(m_controller->videoPlayer()->videoPlayerItem()->ads.size(), adRequests);
    // Content still starts whatever happened to the breaks.
    QVERIFY(playUntil([&] { return count(VideoStart) == 1; }, 40));
    QCOMPARE(m_host.dismissed, 0);
}

void TestPlayerController::adServerTimeOutPlaysWithoutAds()
{
    const qint64 mediaId = mediaIdOf("chapterBreaks");
    scriptFromSandbox(streamUrl(mediaId), 120);
    fault({{"prefix", "/liverail/"}, {"count", 1}, {"delay_ms", 120000}});
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(requests("/liverail/").size(), 1, 20000);
    // With the ad answer held, the controller waits in RetrieveAds.
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskRetrieveAds);
    // The ad server's time-out passes; its outcome comes back through the worker thread.
    m_clock->advance(31000);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    QVERIFY(m_events.contains(AdsRetrievalError));
    QVERIFY(!m_items.last().error.isNull());
    // After the ad error the item carries no ads and content plays anyway.
    QVERIFY(m_controller->videoPlayer()->videoPlayerItem()->ads.isEmpty());
    QVERIFY(playUntil([&] { return count(VideoStart) == 1; }, 10));
    QCOMPARE(m_host.dismissed, 0);
}

void TestPlayerController::missingAdClipIsSkipped()
{
    const QJsonObject video = caseOf("missingAdClips");
    const qint64 mediaId = video.value("mediaId").toInteger();
    // The video must be longer than the 180 passed to setVideoAdsThreshold in init.
    QVERIFY(video.value("duration").toDouble() > 180);
    scriptFromSandbox(streamUrl(mediaId), 120);
    // Only log entries added after this count are searched below.
    const qsizetype logsBefore =
        test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/logs").value("logs").toArray().size();
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    // Only the pre-roll is planned, and its clip is the broken one.
    QCOMPARE(m_controller->videoPlayer()->videoPlayerItem()->ads.size(), 1);
    QVERIFY(playUntil([&] { return count(VideoStart) == 1; }, 30));
    QVERIFY(playUntil([&] { return m_controller->isPlayingContent(); }, 5));
    QCOMPARE(m_host.dismissed, 0);
    // The broken ad must not surface as a playback error.
    QVERIFY(!m_events.contains(PlaybackError));
    // The broken ad reaches the diagnostic log; nothing of it was counted as seen.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QJsonArray logs =
                test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/logs").value("logs").toArray();
            for (qsizetype i = logsBefore; i < logs.size(); ++i) {
                if (QJsonDocument(logs[i].toObject()).toJson().contains("Ad Error URL"))
                    return true;
            }
            return false;
        }(),
        20000);
    // No beacon at all reached the sandbox for the broken ad.
    QVERIFY(
        test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/liverail").value("hits").toArray().isEmpty());
}

void TestPlayerController::dismissWhileRequestsUnderWay_data()
{
    // Each row holds one request stage's prefix and the task the controller must be in while that
    // request is held.
    QTest::addColumn<QString>("heldPrefix");
    QTest::addColumn<int>("task");
    QTest::newRow("video record") << "/vexo/v1/videos/" << int(ZRPPlayerTaskRetrieveVideo);
    QTest::newRow("availability") << "/media/redirect/" << int(ZRPPlayerTaskCheckGeoBlock);
    QTest::newRow("ads") << "/liverail/" << int(ZRPPlayerTaskRetrieveAds);
}

void TestPlayerController::dismissWhileRequestsUnderWay()
{
    QFETCH(QString, heldPrefix);
    QFETCH(int, task);
    fault({{"prefix", heldPrefix}, {"count", 1}, {"delay_ms", 120000}});
    QVERIFY(launch(mediaIdOf("chapterBreaks")));
    // Some waits of the request layer run on the clock: they get time while the test waits.
    bool held = false;
    // Up to 200 rounds of a 50 ms real wait followed by a 100 ms virtual advance, at most about 20
    // s of virtual time.
    for (int step = 0; step < 200 && !held; ++step) {
        held = QTest::qWaitFor([&] { return requests(heldPrefix).size() == 1; }, 50);
        if (!held)
            m_clock->advance(100);
    }
    // On failure the message names the task the controller stopped in.
    QVERIFY2(held, qPrintable(QStringLiteral("task %1").arg(m_controller->currentTask())));
    QCOMPARE(int(m_controller->currentTask()), task);
    m_controller->dismissVideoPlayer();
    // Dismissing during any stage returns to Idle at once.
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    QVERIFY(!m_controller->videoPlayer());
    // The held answer now arrives; nothing of it may reach the controller.
    test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/faults", "DELETE");
    // A status on the first logged request shows the held answer has been sent.
    QTRY_VERIFY_WITH_TIMEOUT(requests(heldPrefix).first().toObject().value("status").toInt() > 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(HttpClient::shared().requestsInFlight(), 0, 20000);
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::processEvents();
    // A minute of virtual time fires any timer a canceled stage left behind.
    m_clock->advance(60000);
    QCoreApplication::processEvents();
    QCOMPARE(m_controller->currentTask(), ZRPPlayerTaskIdle);
    QVERIFY(!m_controller->videoPlayer());
    QVERIFY(!lastAlert());
    QCOMPARE(m_host.dismissed, 0);
    // Only the availability row must lack VideoRedirect, since the other stages may have passed
    // the redirect already.
    QVERIFY(!m_events.contains(VideoRedirect) || task != int(ZRPPlayerTaskCheckGeoBlock));
    QVERIFY(!m_events.contains(AdsRetrievalError));
    // The controller is free for the next video.
    QVERIFY(launch(mediaIdOf("chapterBreaks", 1)));
}

void TestPlayerController::captionChoiceRememberedPerProgram()
{
    const qint64 mediaId = mediaIdOf("chapterBreaks");
    scriptFromSandbox(streamUrl(mediaId), 120);
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    // Caption choices are kept per program, not per media id.
    const QString program = m_controller->video()->program.programId();
    QVERIFY(!program.isEmpty());
    // No choice is stored yet, so the lookup is empty.
    QVERIFY(!ZRPVideoPlayerController::captionChoiceForProgram(program));
    // Emitting the screen's signal directly stands in for a user toggle.
    emit m_controller->videoPlayer()->captionChoiceChanged(true);
    QCOMPARE(ZRPVideoPlayerController::captionChoiceForProgram(program), std::optional<bool>(true));
    emit m_controller->videoPlayer()->captionChoiceChanged(false);
    // False is stored as the string "Off" under the program's key.
    QCOMPARE(m_store->value(ZRPVideoPlayerController::captionChoiceKey(program))->toString(),
             QStringLiteral("Off"));
    m_controller->dismissVideoPlayer();

    // The next video of that program starts with captions as chosen.
    ZRPVideoPlayerController::rememberCaptionChoice(program, true);
    QVERIFY(launch(mediaId));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->currentTask(), ZRPPlayerTaskPlay, 20000);
    // engine() is non-null here because the task has reached Play.
    QVERIFY(engine()->isCCEnabled());
}

// The test class is declared in this .cpp, so its moc output has to be included here.
QTEST_MAIN(TestPlayerController)
#include "test_player_controller.moc"
