// Search as you type over a catalog of 5,000 programs, in the real screen against the embedded
// network: for each of 20 keystrokes, the time from the key to the grid painted with that
// text's result, and the longest stall of the main thread while typing (measured as the
// largest gap between the ticks of a 1 ms timer). Prints figures; never fails.
#include "SandboxServer.h"
#include "app/ContainerViewController.h"
#include "browse/ProgramGridView.h"
#include "browse/ProgramListViewController.h"
#include "browse/ProgramsHeaderView.h"
#include "browse/SearchTextField.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Config.h"
#include "core/Device.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "ui/Kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zrp;

namespace {

// Sorts, then takes index size/2: for 20 keystrokes, index 10, the upper of the two middle values.
// An empty set gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each turn waits for events for at most 20 ms, so waits end at most about one turn late; the
// default limit is 60 s.
template <typename Done> bool waitFor(Done done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Times every event the main thread handles at the outermost level, to name the longest one.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool measuring = false;
    qint64 longestNs = 0;
    QString longestWhat;

    // Times only outermost events. m_depth stops events delivered synchronously inside another
    // from being timed separately, so their cost is charged to the enclosing event. The receiver's
    // class name is read before dispatch, while the receiver still exists.
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!measuring || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        const QString what = QString::fromLatin1(receiver->metaObject()->className());
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        --m_depth;
        // Keeps only the longest event since main last reset longestNs to 0. main resets it after
        // loading and after each key, so each figure covers one span.
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = QStringLiteral("%1, event type %2").arg(what).arg(type);
        }
        return result;
    }

private:
    int m_depth = 0;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The timing application must be the application object itself, so that its notify override
    // sees every event.
    TimedApplication app(argc, argv);
    QTemporaryDir dir;
    DownloadCache cache(dir.filePath(QStringLiteral("http-cache")));
    HttpClient::shared().setCache(&cache);
    VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);

    SandboxOptions options;
    options.programCount = 5000;
    SandboxServer sandbox(options);
    QString error;
    if (!sandbox.start(&error)) {
        std::fprintf(stderr, "bench_program_search: sandbox: %s\n", qPrintable(error));
        return 1;
    }
    Config::shared().rebindToSandbox(sandbox.baseUrl());

    // The hub online (offline it would put up its connection alert, which takes the keys).
    FakeReachability online(Reachability::ReachableViaWiFi);
    ContainerViewController* hub = ContainerViewController::sharedInstance();
    hub->setReachability(&online);
    QWidget* window = hub->view();
    ui::setMainWindow(window);
    window->resize(1024, 768);
    window->show();

    QElapsedTimer clock;
    clock.start();
    // Measuring is on before the search action, so the longest event while the 5,000 records load
    // is recorded.
    app.measuring = true;
    hub->searchProgramsAction();
    ProgramListViewController* list = nullptr;
    waitFor([&] {
        list = qobject_cast<ProgramListViewController*>(hub->activeController());
        return list && list->isLoaded();
    });
    if (!list || !list->isLoaded()) {
        std::fprintf(stderr, "bench_program_search: the list did not load\n");
        return 1;
    }
    // loadMs runs from the search action to the list reporting loaded, so it can include up to
    // about 20 ms of waitFor polling.
    const qint64 loadMs = clock.elapsed();
    std::printf("programs loaded: %lld in %lld ms (cold: two catalog requests, the records, the sort)\n",
                qint64(list->allPrograms().size()), loadMs);
    std::printf("  longest main-thread event while loading: %.2f ms (%s)\n", app.longestNs / 1e6,
                qPrintable(app.longestWhat));
    app.longestNs = 0;
    // The initial thumbnails are let in before the first key, so they do not all land on the first
    // keystrokes.
    waitFor([&] { return list->imageRequests()->pendingCount() == 0; });

    SearchTextField* field = list->headerView()->searchTextField();
    field->setFocus();
    // Counts gridReloaded emissions. Each keystroke waits for the count to grow past its value
    // from before the key.
    QSignalSpy reloads(list, &ProgramListViewController::gridReloaded);

    // The main thread's longest stall: the largest gap between ticks of a 1 ms timer.
    QElapsedTimer tickClock;
    // lastTick of -1 means no tick yet. A gap is counted only while measuring and after a first
    // tick; ticks at 10.0 ms and 14.5 ms give a gap of 4.5 ms. This local measuring is separate
    // from app.measuring.
    qint64 lastTick = -1, worstGap = 0;
    bool measuring = false;
    QTimer ticker;
    // A precise timer, so that a 1 ms interval is not coarsened and the gaps reflect stalls of the
    // thread.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tickClock.nsecsElapsed();
        if (measuring && lastTick >= 0)
            worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
    });
    tickClock.start();
    ticker.start();

    // 15 letters, then 5 back: 20 keystrokes.
    const QString typed = QStringLiteral("silver tides of");
    std::vector<double> keyToGrid;
    std::vector<qsizetype> counts;
    std::vector<double> perKeyLongest;
    QStringList perKeyWhat;
    measuring = true;
    app.longestNs = 0;
    // typed has 15 characters, spaces included, so keys 1 to 15 type it. Keys 16 to 20 are
    // backspaces that remove "f", "o", the space, "s" and "e", leaving "silver tid".
    for (int k = 0; k < 20; ++k) {
        QElapsedTimer t;
        const qsizetype before = reloads.size();
        t.start();
        if (k < typed.size())
            QTest::keyClick(field, typed.at(k).toLatin1());
        else
            QTest::keyClick(field, Qt::Key_Backspace);
        // Done once the list has stopped searching and a reload has arrived after this key, within
        // 10 s. A miss is logged but the run goes on, and that key's time includes the full wait.
        const bool done = waitFor([&] { return !list->isSearching() && reloads.size() > before; }, 10000);
        // The grid's repaint is posted by the reload; it runs on this turn.
        QCoreApplication::processEvents();
        keyToGrid.push_back(t.nsecsElapsed() / 1e6);
        // The figure covers everything since the last reset, so it also includes events from the
        // previous key's 120 ms pause, such as image arrivals.
        perKeyLongest.push_back(app.longestNs / 1e6);
        perKeyWhat.push_back(app.longestWhat);
        app.longestNs = 0;
        counts.push_back(list->currentProgramCount());
        if (!done)
            std::fprintf(
                stderr,
                "bench_program_search: keystroke %d did not update the grid (the field reads \"%s\")\n",
                k + 1, qPrintable(field->text()));
        // A quick typist's pace: the next key 120 ms later; images arrive meanwhile.
        QElapsedTimer pause;
        pause.start();
        // The pause runs through waitFor, so events keep being handled during it and count towards
        // the tick gaps.
        waitFor([&] { return pause.elapsed() >= 120; });
    }
    measuring = false;

    std::printf("search over %lld programs, 20 keystrokes (\"%s\" then 5 x backspace):\n",
                qint64(list->allPrograms().size()), qPrintable(typed));
    std::printf("  matches after each key:");
    for (qsizetype c : counts)
        std::printf(" %lld", qint64(c));
    std::printf("\n  keystroke to grid reloaded and repainted: median %.2f ms, worst %.2f ms\n",
                median(keyToGrid), *std::max_element(keyToGrid.begin(), keyToGrid.end()));
    std::printf("  longest main-thread stall while typing (incl. image arrivals): %.2f ms\n", worstGap / 1e6);
    std::printf("  per key: time to grid / longest main-thread event after it (ms):\n");
    for (size_t k = 0; k < keyToGrid.size(); ++k)
        std::printf("    %2zu: %7.2f / %6.2f  %s\n", k + 1, keyToGrid[k], perKeyLongest[k],
                    qPrintable(perKeyWhat.at(qsizetype(k))));
    std::printf("  stale results dropped: %d\n", list->staleResultsDropped());

    // The cache is a local of main, so the shared client's pointer to it is cleared before main
    // returns.
    ContainerViewController::resetSharedInstance();
    HttpClient::shared().setCache(nullptr);
    return 0;
}
