// The whole player on libmpv (headless) against the embedded network: from launching with a media
// id (record, availability check, chapter breaks, ads) to the content's first frame, (a) with the
// ads threshold above the video's duration (no pre-roll) and (b) with a pre-roll; against that,
// a bare media player opening the same stream URL to its first frame. Then the process's CPU
// while the content plays for 10 s, as a share of one core.
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerController.h"
#include "ZRPVideoPlayerViewController.h"
#include "core/ApplicationState.h"
#include "core/Config.h"
#include "core/WorkQueue.h"
#include "media/MpvPlayer.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"
#include "ui/Kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace zrp;

namespace {

// Sorts its own copy and returns the element at size/2 (of 5 runs, index 2). An empty set gives
// -1, which the report prints as -1.0.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Uses the same -1 marker for an empty set as median, so both columns of a report line agree.
double worst(const std::vector<double>& v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

// Runs the loop until done() or the time-out; sleeps between events so as to take no CPU from
// the player's threads.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The 20 ms timer only wakes the loop: with WaitForMoreEvents alone, processEvents could block
    // until some unrelated event arrives, and the time-out would go unseen.
    QTimer tick; // wakes the loop to look at the clock
    tick.start(20);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Gives user plus system CPU time of the whole process, player threads included, in seconds. The
// difference of two readings is the CPU used between them.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A value of -1 in any field means the point was not reached or not asked for; stream stays empty
// until content plays.
struct Launch
{
    double firstAdFrameMs = -1; // launch -> the pre-roll's first frame (with ads only)
    double contentMs = -1;      // launch -> the content playing
    double cpuPercent = -1;     // of one core over 10 s of content, when asked
    QUrl stream;
};

// Each call builds a fresh controller, so only the process's and the server's caches carry over
// between launches. The clock starts just before the launch call, so every figure counts from that
// call.
Launch launchOnce(const QString& mediaId, double adsThreshold, bool measureCpu)
{
    Launch run;
    ZRPVideoPlayerController controller;
    controller.setVideoAdsThreshold(adsThreshold);
    controller.setStationCallLetters(QStringLiteral("WXYZ"));
    controller.setAnalyticsTrackerSetupNeeded(false);
    QElapsedTimer clock;
    bool playing = false;
    // contentMs keeps only the first switch to playing. playing follows every change, so the CPU
    // window below can stop early if content stops.
    QObject::connect(&controller, &ZRPVideoPlayerController::contentPlayingChanged, [&](bool p) {
        playing = p;
        if (p && run.contentMs < 0)
            run.contentMs = clock.nsecsElapsed() / 1e6;
    });
    clock.start();
    // A refused launch returns with every field at -1, and main leaves such runs out.
    if (!controller.launchVideoPlayerWithMediaId(mediaId, 0)) {
        std::printf("  launch refused\n");
        return run;
    }
    // The first-frame hook is attached only if the engine already exists right after the launch
    // call; otherwise firstAdFrameMs stays -1. A frame counts only while the engine reports a
    // current ad, so content frames are not taken for the pre-roll.
    if (controller.videoPlayer() && controller.videoPlayer()->playbackData()) {
        ZRPVideoPlayer* engine = controller.videoPlayer()->playbackData();
        QObject::connect(engine->player(), &PlatformPlayer::readyForDisplayChanged, [&, engine](bool ready) {
            if (ready && engine->currentAd() && run.firstAdFrameMs < 0)
                run.firstAdFrameMs = clock.nsecsElapsed() / 1e6;
        });
    }
    // Waits up to 60 s for content or for the controller to fall back to idle. A time-out, or idle
    // without content, is a failed run: it is logged with the task number and the player is
    // dismissed.
    if (!waitFor([&] { return run.contentMs >= 0 || controller.currentTask() == ZRPPlayerTaskIdle; },
                 60000) ||
        run.contentMs < 0) {
        std::printf("  a launch did not reach content (task %d)\n", int(controller.currentTask()));
        controller.dismissVideoPlayer();
        return run;
    }
    // Keeps the URL that actually played, so main can open the same stream on a bare player.
    run.stream = controller.currentURL();
    if (measureCpu) {
        QElapsedTimer wall;
        const double before = cpuSeconds();
        wall.start();
        // Measures over 10 s of wall time, with an 11 s limit, and ends early if content stops.
        // The share is kept only if content was still playing at the end; 2.5 s of CPU over 10.0 s
        // gives 25%.
        waitFor([&] { return wall.elapsed() >= 10000 || !playing; }, 11000);
        const double used = cpuSeconds() - before;
        const double span = wall.nsecsElapsed() / 1e9;
        if (playing)
            run.cpuPercent = 100.0 * used / span;
        else
            std::printf("  content stopped after %.1f s of the CPU window\n", span);
    }
    controller.dismissVideoPlayer();
    return run;
}

// Opens the stream on a bare MpvPlayer with nothing else around it. play() comes before open() so
// playback starts as soon as it can, and the timer starts right before open(). Returns -1 on
// failure or after 30 s.
double platformOpen(const QUrl& stream)
{
    MpvPlayer player;
    double firstFrameMs = -1;
    QElapsedTimer t;
    QObject::connect(&player, &PlatformPlayer::readyForDisplayChanged, [&](bool ready) {
        if (ready && firstFrameMs < 0)
            firstFrameMs = t.nsecsElapsed() / 1e6;
    });
    player.play();
    t.start();
    player.open(stream);
    waitFor([&] { return firstFrameMs >= 0 || player.status() == PlatformPlayer::ItemStatus::Failed; },
            30000);
    return firstFrameMs;
}

// Between launches: waits up to 20 s for HTTP requests in flight to reach zero, then for the
// concurrent work queue to go idle, then runs pending deferred deletions. This keeps one launch's
// traffic and teardown out of the next one's timing.
void settle()
{
    waitFor([] { return HttpClient::shared().requestsInFlight() == 0; }, 20000);
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MpvPlayer::prepareProcess();
    SandboxServer sandbox;
    QString error;
    if (!sandbox.start(&error)) {
        std::printf("sandbox: %s\n", qPrintable(error));
        return 0;
    }
    QTemporaryDir dir;
    Config::shared().resetToDefaults();
    Config::shared().setDataDir(dir.path());
    Config::shared().rebindToSandbox(sandbox.baseUrl());
    KeyValueStore store(dir.filePath(QStringLiteral("settings.sqlite")));
    KeyValueStore::setShared(&store);
    QWidget window;
    window.resize(1024, 768);
    window.show();
    ui::setMainWindow(&window);
    ApplicationState::setState(ApplicationState::Active);

    // Takes the first chapterBreaks entry of the server's player cases. If there is none, the
    // chain yields an empty object, so mediaId reads "0" and duration 0 until the isEmpty check
    // below ends the run.
    const QJsonObject cases = test::sandboxControl(sandbox.baseUrl(), QStringLiteral("/_sandbox/player"));
    const QJsonObject episode = cases.value(QStringLiteral("chapterBreaks")).toArray().at(0).toObject();
    const QString mediaId = QString::number(episode.value(QStringLiteral("mediaId")).toInteger());
    const double duration = episode.value(QStringLiteral("duration")).toDouble();
    if (episode.isEmpty()) {
        std::printf("no episode among the embedded network's player cases\n");
        return 0;
    }
    std::printf("media id %s, %.0f s\n", qPrintable(mediaId), duration);
    // For a 600 s episode, noAds is 660, above the whole duration, so no pre-roll is asked for;
    // withAds at 0 asks for one.
    const double noAds = duration + 60; // above the duration: no ads asked for
    const double withAds = 0;

    // The figures of this first launch are discarded. Only its stream is used, as the fallback URL
    // for the bare player.
    const Launch warm = launchOnce(mediaId, noAds, false); // warms the caches of process and server
    settle();
    const int runs = 5;
    std::vector<double> plain, preroll, prerollAd, platform;
    QUrl stream = warm.stream;
    // Each run does a plain launch, a pre-roll launch and a bare open, settling after each launch.
    // Failed points are left out, so a printed count can be below 5 and its median comes from the
    // successes only.
    for (int i = 0; i < runs; ++i) {
        const Launch a = launchOnce(mediaId, noAds, false);
        settle();
        if (a.contentMs >= 0) {
            plain.push_back(a.contentMs);
            stream = a.stream;
        }
        const Launch b = launchOnce(mediaId, withAds, false);
        settle();
        if (b.contentMs >= 0)
            preroll.push_back(b.contentMs);
        if (b.firstAdFrameMs >= 0)
            prerollAd.push_back(b.firstAdFrameMs);
        if (!stream.isEmpty()) {
            const double p = platformOpen(stream);
            if (p >= 0)
                platform.push_back(p);
        }
    }
    std::printf("stream %s\n", qPrintable(stream.toString()));
    std::printf("launch to first content frame (ms):          runs   median    worst\n");
    std::printf("  (a) no pre-roll                             %2zu/%d %8.1f %8.1f\n", plain.size(), runs,
                median(plain), worst(plain));
    std::printf("  (b) with a pre-roll                         %2zu/%d %8.1f %8.1f\n", preroll.size(), runs,
                median(preroll), worst(preroll));
    std::printf("      (b) to the pre-roll's first frame       %2zu/%d %8.1f %8.1f\n", prerollAd.size(), runs,
                median(prerollAd), worst(prerollAd));
    std::printf("  media player open to first frame, same URL  %2zu/%d %8.1f %8.1f\n", platform.size(), runs,
                median(platform), worst(platform));
    // Printed only when both sets have values; medians of 900 and 300 give 3.00.
    if (!plain.empty() && !platform.empty())
        std::printf("  ratio (a)/media player, medians             %8.2f\n",
                    median(plain) / median(platform));

    // CPU is measured on a separate launch, after all the timed runs, so the 10 s window does not
    // affect their figures.
    const Launch cpu = launchOnce(mediaId, noAds, true);
    settle();
    if (cpu.cpuPercent >= 0)
        std::printf("CPU while content plays, 10 s: %.1f %% of one core\n", cpu.cpuPercent);
    else
        std::printf("CPU while content plays: not measured\n");
    // Clears the shared pointers before the window and the store, both locals of main, are
    // destroyed on return.
    ui::setMainWindow(nullptr);
    KeyValueStore::setShared(nullptr);
    Config::shared().resetToDefaults();
    return 0;
}
