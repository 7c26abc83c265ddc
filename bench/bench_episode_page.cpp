// Touching a program thumbnail in the program list to its page complete, in the real screens
// against the embedded network: the page's videos sorted into their tabs, the item image and
// every visible thumbnail of the slider drawn, the funders answer in. Cold (empty download
// cache) and from the cache (the same programs again). Prints figures; never fails.
#include "SandboxServer.h"
#include "app/ContainerViewController.h"
#include "browse/EpisodeView.h"
#include "browse/EpisodeViewController.h"
#include "browse/ProgramListViewController.h"
#include "browse/SegmentedEpisodeSliderView.h"
#include "browse/ZRPProgramCelliPad.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Config.h"
#include "core/Device.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "ui/Kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zrp;

namespace {

// Spins the event loop until done() returns true, or returns false once more than ms milliseconds
// (60 s by default) have passed. done() is checked before any events are processed, so a condition
// that is already true returns at once.
template <typename Done> bool waitFor(Done done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Each turn waits for events for at most 5 ms, so the clock is read again even when
        // nothing arrives and a time-out is still noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Sorts its own copy and prints the element at size/2 as the median. For 10 pages that is index 5,
// the upper of the two middle values. The first element is the best and the last the worst; an
// empty set prints nothing.
void report(const char* what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return;
    std::printf("  %s: median %.1f ms, best %.1f ms, worst %.1f ms (%zu pages)\n", what, v[v.size() / 2],
                v.front(), v.back(), v.size());
}

// The page has its data and shows its pictures.
bool complete(ContainerViewController* hub, ProgramListViewController* from)
{
    // A page counts as complete only when the hub's active controller is an episode page other
    // than the list just touched, its videos are loaded and no funding request is pending. Both
    // the page's own request queue and its slider's thumbnail queue must also be empty.
    auto* page = qobject_cast<EpisodeViewController*>(hub->activeController());
    if (!page || page == static_cast<QObject*>(from) || !page->videosLoaded() ||
        page->fundingRequestPending())
        return false;
    return page->requests()->pendingCount() == 0 &&
           page->episodeView()->episodeSliderView()->requests()->pendingCount() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A platform already set in the environment is kept, so a real display can be used, and
    // offscreen is the fallback. This has to be set before QApplication is constructed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The cache lives in the fresh temporary directory, so round 0 starts with it empty and round
    // 1 finds the same programs' responses already stored.
    DownloadCache cache(dir.filePath(QStringLiteral("http-cache")));
    HttpClient::shared().setCache(&cache);
    VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);

    SandboxServer sandbox(SandboxOptions{});
    QString error;
    if (!sandbox.start(&error)) {
        std::fprintf(stderr, "bench_episode_page: sandbox: %s\n", qPrintable(error));
        return 1;
    }
    Config::shared().rebindToSandbox(sandbox.baseUrl());

    FakeReachability offline(Reachability::NotReachable);
    ContainerViewController* hub = ContainerViewController::sharedInstance();
    hub->setReachability(&offline);
    QWidget* window = hub->view();
    ui::setMainWindow(window);
    window->resize(1024, 768);
    window->show();

    constexpr int kPages = 10;
    std::vector<double> cold, warm;
    // Round 0 fills cold and round 1 fills warm, each with the same kPages indices, so the two
    // sets cover the same programs.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kPages; ++i) {
            // Every page starts from the list popped up again. The wait below also requires the
            // list's thumbnail requests to be drained, so the list's own loading stays outside the
            // timing.
            hub->popupPrograms();
            ProgramListViewController* list = nullptr;
            if (!waitFor([&] {
                    list = qobject_cast<ProgramListViewController*>(hub->activeController());
                    return list && list->isLoaded() && list->imageRequests()->pendingCount() == 0;
                })) {
                std::fprintf(stderr, "bench_episode_page: the program list did not load\n");
                return 1;
            }
            // The i-th program of the grid, touched where a finger would.
            const int perRow = list->numberOfProgramPerCell();
            ZRPProgramCelliPad* cell = nullptr;
            for (ZRPProgramCelliPad* c : list->view()->findChildren<ZRPProgramCelliPad*>())
                if (c->isVisible() && c->row() == i / perRow)
                    cell = c;
            // The timer starts after the cell search, so only the touch-to-complete path is timed.
            QElapsedTimer t;
            t.start();
            if (cell)
                list->cellDidTapItemAtIndex(cell, i % perRow);
            else
                hub->loadProgram(list->currentPrograms().at(i));
            if (!waitFor([&] { return complete(hub, list); })) {
                std::fprintf(stderr, "bench_episode_page: page %d did not complete\n", i + 1);
                return 1;
            }
            (round == 0 ? cold : warm).push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::printf("program thumbnail touched to page complete (videos in their tabs, item image, slider "
                "thumbnails, funders answer):\n");
    report("cold", cold);
    report("from the cache", warm);

    // The cache is a local of main, so the shared client's pointer to it is cleared before main
    // returns and destroys it.
    ContainerViewController::resetSharedInstance();
    HttpClient::shared().setCache(nullptr);
    return 0;
}
