// The media player on the fixture stream of the embedded network:
//  1. open to ready and open to first frame, headless: our player (reads the master itself,
//     opens one variant, our options) against the same libmpv with its default options opening
//     the master, in the same run, alternating;
//  2. CPU while the 640 x 360 variant plays in a window (needs a display: run under xvfb-run);
//  3. memory of the process while it plays.
#include "SandboxServer.h"
#include "media/MpvPlayer.h"
#include "media/VideoSurface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <mpv/client.h>
#include <sys/resource.h>
#include <vector>

using namespace zrp;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the loop until done() or the time-out; false on the time-out. It sleeps between events,
// so that it takes no CPU from the player's threads.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick; // wakes the loop to look at the clock
    tick.start(20);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct OpenTimes
{
    double readyMs = -1;
    double firstFrameMs = -1;
};

OpenTimes ours(const QUrl& master)
{
    MpvPlayer player;
    OpenTimes times;
    QElapsedTimer t;
    QObject::connect(&player, &PlatformPlayer::statusChanged, [&](PlatformPlayer::ItemStatus s) {
        if (s == PlatformPlayer::ItemStatus::ReadyToPlay)
            times.readyMs = t.nsecsElapsed() / 1e6;
    });
    QObject::connect(&player, &PlatformPlayer::readyForDisplayChanged, [&](bool ready) {
        if (ready && times.firstFrameMs < 0)
            times.firstFrameMs = t.nsecsElapsed() / 1e6;
    });
    player.play();
    t.start();
    player.open(master);
    waitFor([&] { return times.firstFrameMs >= 0 || player.status() == PlatformPlayer::ItemStatus::Failed; },
            30000);
    return times;
}

// libmpv as it comes: only the video output is switched off (there is no display here).
OpenTimes defaults(const QUrl& master)
{
    OpenTimes times;
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* mpv = mpv_create();
    mpv_set_option_string(mpv, "vo", "null");
    mpv_initialize(mpv);
    QElapsedTimer t;
    t.start();
    const QByteArray u = master.toString().toUtf8();
    const char* cmd[] = {"loadfile", u.constData(), nullptr};
    mpv_command(mpv, cmd);
    bool loaded = false;
    while (t.elapsed() < 30000) {
        mpv_event* e = mpv_wait_event(mpv, 1);
        if (e->event_id == MPV_EVENT_FILE_LOADED && times.readyMs < 0) {
            times.readyMs = t.nsecsElapsed() / 1e6;
            loaded = true;
        } else if (e->event_id == MPV_EVENT_PLAYBACK_RESTART && loaded) {
            times.firstFrameMs = t.nsecsElapsed() / 1e6;
            break;
        } else if (e->event_id == MPV_EVENT_END_FILE) {
            break;
        }
    }
    mpv_terminate_destroy(mpv);
    return times;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QByteArray statusLine(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).simplified();
    return {};
}

// The 640 x 360 variant in a window of that size: CPU and memory of the process meanwhile.
void playInWindow(const QUrl& master)
{
    VideoSurface surface;
    surface.resize(640, 360);
    surface.show();
    MpvPlayer player;
    player.setPreferredMaximumResolution(QSize(640, 360));
    player.setVideoSurface(&surface);
    player.play();
    player.open(master);
    if (!waitFor(
            [&] {
                return surface.framesDrawn() > 0 || player.status() == PlatformPlayer::ItemStatus::Failed;
            },
            30000) ||
        player.status() == PlatformPlayer::ItemStatus::Failed) {
        std::printf("window playback: no frame (%s)\n", qPrintable(player.error().message()));
        return;
    }
    std::printf(
        "window playback: %s, GL %s\n", qPrintable(player.playedUrl().path()),
        reinterpret_cast<const char*>(surface.context()->functions()->glGetString(0x1F01 /* GL_RENDERER */)));
    const qint64 frames0 = surface.framesDrawn();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    waitFor([&] { return wall.elapsed() >= 10000; }, 11000);
    const double cpu = cpuSeconds() - cpu0;
    const double secs = wall.nsecsElapsed() / 1e9;
    std::printf("CPU while playing 640x360 in a window: %.0f %% of one core over %.1f s (%lld frames drawn, "
                "%.1f fps)\n",
                100.0 * cpu / secs, secs, static_cast<long long>(surface.framesDrawn() - frames0),
                (surface.framesDrawn() - frames0) / secs);
    std::printf("memory while playing: VmRSS %s, VmHWM %s\n", statusLine("VmRSS:").constData(),
                statusLine("VmHWM:").constData());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MpvPlayer::prepareProcess();
    SandboxServer sandbox;
    QString error;
    if (!sandbox.start(&error)) {
        std::printf("sandbox: %s\n", qPrintable(error));
        return 1;
    }
    const QUrl master(sandbox.baseUrl().toString() + QStringLiteral("/media/hls/bench/master.m3u8"));

    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal"))
        std::printf("window playback: skipped (no display; run under xvfb-run)\n");
    else
        playInWindow(master); // first, in a process that has played nothing yet

    const int runs = 7;
    std::vector<double> ourReady, ourFrame, defReady, defFrame;
    for (int i = 0; i < runs; ++i) {
        const OpenTimes a = ours(master);
        const OpenTimes b = defaults(master);
        ourReady.push_back(a.readyMs);
        ourFrame.push_back(a.firstFrameMs);
        defReady.push_back(b.readyMs);
        defFrame.push_back(b.firstFrameMs);
    }
    std::printf("open to ready, median of %d (ms):        ours %.1f   libmpv defaults %.1f\n", runs,
                median(ourReady), median(defReady));
    std::printf("open to first frame, median of %d (ms):  ours %.1f   libmpv defaults %.1f\n", runs,
                median(ourFrame), median(defFrame));

    return 0;
}
