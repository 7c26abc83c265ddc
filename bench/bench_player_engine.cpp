// The playback engine's reaction to a crossed break, on libmpv (headless) with the embedded
// network's fixtures: the content plays from 3 s towards an ad break at 5 s; measured from the
// first moment the player tells the time is past the break to the engine's adIsPreparingToPlay,
// and to the ad clip's first frame. Also how far past the break that first report was (media
// time), since the player reports the time with each frame.
#include "SandboxServer.h"
#include "ZRPVideoPlayer.h"
#include "media/MpvPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zrp;

namespace {

constexpr double kBreak = 5.0;

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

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

struct Run
{
    double preparingMs = -1;  // crossing -> adIsPreparingToPlay
    double firstFrameMs = -1; // crossing -> the ad's first frame
    double overshootMs = -1;  // media time past the break at the first report past it
};

class AdWatch : public ZRPAdsProtocol
{
public:
    std::function<void()> onPreparing;
    void adIsPreparingToPlay(const ZRPAdItem&) override { onPreparing(); }
};

Run once(const QString& content, const QString& adClip)
{
    Run run;
    ZRPVideoPlayer engine;
    engine.setEnableAutoPlay(true);
    PlatformPlayer* player = engine.player();
    QElapsedTimer clock;
    clock.start();
    double crossedAt = -1;
    // Added before the engine's own observer, so it hears each report first.
    player->addPeriodicTimeObserver(1, [&](double t) {
        if (crossedAt < 0 && !engine.currentAd() && t >= kBreak) {
            crossedAt = clock.nsecsElapsed() / 1e6;
            run.overshootMs = (t - kBreak) * 1000.0;
        }
    });
    AdWatch watch;
    watch.onPreparing = [&] {
        if (crossedAt >= 0 && run.preparingMs < 0)
            run.preparingMs = clock.nsecsElapsed() / 1e6 - crossedAt;
    };
    engine.addAdsListener(&watch);
    QObject::connect(player, &PlatformPlayer::readyForDisplayChanged, player, [&](bool ready) {
        if (ready && run.preparingMs >= 0 && run.firstFrameMs < 0)
            run.firstFrameMs = clock.nsecsElapsed() / 1e6 - crossedAt;
    });

    auto item = ZRPVideoItem::videoPlayerItemWithVideoURL(content);
    item->ads = {ZRPAdItem::adItemWithUrl(adClip, float(kBreak))};
    item->setStartingTime(3);
    engine.setVideoPlayerItem(item);
    if (!waitFor([&] { return run.firstFrameMs >= 0; }, 30000))
        std::printf("  a run timed out (crossed %s, preparing %.1f)\n", crossedAt >= 0 ? "yes" : "no",
                    run.preparingMs);
    engine.removeAdsListener(&watch);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    MpvPlayer::prepareProcess();
    SandboxServer sandbox;
    QString error;
    if (!sandbox.start(&error)) {
        std::printf("sandbox: %s\n", qPrintable(error));
        return 1;
    }
    const QString base = sandbox.baseUrl().toString();
    const QString content = base + QStringLiteral("/media/hls/bench-engine/master.m3u8");
    const QString adClip = base + QStringLiteral("/media/ads/ad-10s.mp4");

    once(content, adClip); // warms the caches of the process and the server
    const int runs = 7;
    std::vector<double> preparing, frame, overshoot;
    for (int i = 0; i < runs; ++i) {
        const Run r = once(content, adClip);
        if (r.firstFrameMs < 0)
            continue;
        preparing.push_back(r.preparingMs);
        frame.push_back(r.firstFrameMs);
        overshoot.push_back(r.overshootMs);
    }
    std::printf("crossed break, %zu of %d runs (ms):              median    worst\n", frame.size(), runs);
    std::printf("  to adIsPreparingToPlay                         %8.2f %8.2f\n", median(preparing),
                worst(preparing));
    std::printf("  to the ad's first frame                        %8.1f %8.1f\n", median(frame),
                worst(frame));
    std::printf("  media time past the break at the first report  %8.1f %8.1f\n", median(overshoot),
                worst(overshoot));
    return 0;
}
