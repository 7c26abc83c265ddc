// Drawing a day of 200 airdates in the TV Schedule section, in the hub's window at 1024 x 768:
// the section opened to its first complete frame, the list rebuilt and repainted for the day
// (as after another day's answer), and a row expanded. Prints figures; never fails.
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "net/Reachability.h"
#include "schedule/CachedData.h"
#include "schedule/DTVFeed.h"
#include "schedule/DTVStation.h"
#include "schedule/screens/ScheduleTableViewController.h"
#include "schedule/screens/ScheduleViewController.h"
#include "store/KeyValueStore.h"
#include "ui/Kit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zrp;

namespace {

// Sorting a copy leaves the caller's samples untouched; for the 30 runs below this returns the
// 16th smallest, v[15], and an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Pumps the event loop until done() holds, returning false once more than ms milliseconds have
// passed, so a screen that never appears ends the wait instead of hanging the run.
template <typename Done> bool waitFor(Done done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Each pass blocks for at most 5 ms waiting for events, so the condition is checked again
        // soon after each batch of work.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// 200 listings, one every 7 minutes from midnight, with the texts a real day carries.
DTVFeed dayOf200()
{
    QJsonArray listings;
    for (int i = 0; i < 200; ++i) {
        // Listings are 7 minutes apart, so start_time is HHMM: i = 100 gives minute 700 and
        // "1140", and the last, i = 199, gives minute 1393 and "2313", all within one day.
        const int minute = i * 7;
        // Every third listing (i % 3 == 0) has an empty episode title, every other one has closed
        // captions, and every fourth has an empty rating, so rows take their different layouts.
        listings.append(QJsonObject{
            {"title", QStringLiteral("Program number %1 of the long day").arg(i)},
            {"episode_title", i % 3 ? QStringLiteral("Episode %1: the harbour at dusk").arg(i) : QString()},
            {"episode_description", QStringLiteral("Short text %1").arg(i)},
            {"description",
             QStringLiteral("A long description of program %1 that wraps over two lines of the row "
                            "and is elided at the end of the second one, as real listings are.")
                 .arg(i)},
            {"channel", 9},
            {"duration", 7 * 60},
            {"start_time", QStringLiteral("%1%2")
                               .arg(minute / 60, 2, 10, QLatin1Char('0'))
                               .arg(minute % 60, 2, 10, QLatin1Char('0'))},
            {"minutes", 7},
            {"closed_captions", i % 2 ? "Y" : "N"},
            {"tv_rating", i % 4 ? "TV-G" : ""},
            {"full_name", "ZRP Valley HD"}});
    }
    // The listings are wrapped as one station dictionary and parsed by the feed itself, timed from
    // now.
    return DTVFeed::feedWithStationDictionary(QJsonObject{{"digital_channel", 9},
                                                          {"full_name", "ZRP Valley HD"},
                                                          {"short_name", "KZRA-HD"},
                                                          {"listings", listings}},
                                              QDateTime::currentDateTime());
}

} // namespace

int main(int argc, char** argv)
{
    // An existing QT_QPA_PLATFORM is kept; otherwise the offscreen platform lets the benchmark run
    // without a display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    KeyValueStore store(dir.filePath(QStringLiteral("settings.sqlite")));
    // The hub and the analytics tracker keep their settings in a store inside the temporary
    // directory, so each run starts empty.
    KeyValueStore::setShared(&store);
    AnalyticsTracker::sharedInstance()->setStore(&store);

    DTVStation station;
    station.callsign = QStringLiteral("KZRA");
    station.commonName = QStringLiteral("Valley Public Media");
    station.feeds = {dayOf200()};
    // The feed is given the station's callsign before the station, feed and zip are made current
    // in the shared cache that the schedule section reads.
    station.feeds.first().stationCallsign = station.callsign;
    CachedData* cached = CachedData::sharedInstance();
    cached->setSelectedZip(QStringLiteral("12345"));
    cached->setAvailableStations({station});
    cached->setSelectedStation(station);
    cached->setSelectedFeed(station.feeds.first());

    // With the network reported unreachable, the hub may show an alert; it is awaited for up to 2
    // s and dismissed so it does not cover the timed frames.
    FakeReachability offline(Reachability::NotReachable);
    ContainerViewController* hub = ContainerViewController::sharedInstance();
    hub->setReachability(&offline);
    QWidget* window = hub->view();
    ui::setMainWindow(window);
    window->resize(1024, 768);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        std::fprintf(stderr, "bench_schedule: the window was not exposed\n");
    waitFor([&] { return hub->reachabilityAlert() != nullptr; }, 2000);
    if (hub->reachabilityAlert())
        hub->reachabilityAlert()->dismissWithClickedButtonIndex(0, false);

    // Opened to its first complete frame.
    QElapsedTimer t;
    t.start();
    // The clock started just before this call, so the figure covers switching to the section
    // through its first painted frame.
    hub->loadSchedule(nullptr);
    ScheduleViewController* screen = nullptr;
    waitFor([&] {
        return (screen = qobject_cast<ScheduleViewController*>(hub->activeController())) &&
               screen->view()->isVisible();
    });
    QCoreApplication::processEvents();
    // grab() renders the whole window into a pixmap, which forces the paint that completes the
    // frame being timed.
    window->grab();
    const double openMs = t.nsecsElapsed() / 1e6;
    // Any count other than 200 means the cached feed did not reach the list, so the figures would
    // not measure a full day and the run stops.
    if (!screen || screen->airdatesTableView()->airdates().size() != 200) {
        std::fprintf(stderr, "bench_schedule: the section did not show 200 airdates\n");
        return 1;
    }

    // The day's list rebuilt, laid out and painted, 30 times.
    std::vector<double> rebuild, paint;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer r;
        r.start();
        screen->loadScheduleDataAnimated(false);
        // Handles the layout events the reload posted; the time up to here is the rebuild.
        QCoreApplication::processEvents(); // layout
        const double built = r.nsecsElapsed() / 1e6;
        window->grab();
        rebuild.push_back(built);
        // Paint time is the total minus the rebuild time, so each run yields one split pair of
        // samples.
        paint.push_back(r.nsecsElapsed() / 1e6 - built);
    }

    // A row expanded and collapsed, with the frame after it.
    std::vector<double> expand;
    ScheduleTableViewController* list = screen->airdatesTableView();
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer e;
        e.start();
        // 13 and 200 share no factor, so the 30 taps land on 30 different rows: 0, 13, 26, and so
        // on up to 177.
        list->tableView()->tapRowAtIndexPath({0, (i * 13) % 200});
        QCoreApplication::processEvents();
        window->grab();
        expand.push_back(e.nsecsElapsed() / 1e6);
    }

    std::printf("a day of %lld airdates in the TV Schedule section (1024 x 768):\n",
                qint64(list->airdates().size()));
    std::printf("  section opened to its first complete frame: %.2f ms\n", openMs);
    std::printf("  list rebuilt and laid out: median %.2f ms, worst %.2f ms (30 runs)\n", median(rebuild),
                *std::max_element(rebuild.begin(), rebuild.end()));
    std::printf("  the frame painted after it: median %.2f ms, worst %.2f ms\n", median(paint),
                *std::max_element(paint.begin(), paint.end()));
    std::printf("  a row expanded or collapsed, with its frame: median %.2f ms, worst %.2f ms\n",
                median(expand), *std::max_element(expand.begin(), expand.end()));

    // The shared instances and the shared store pointer are cleared before the local store and the
    // temporary directory are destroyed on return.
    ContainerViewController::resetSharedInstance();
    CachedData::resetSharedInstance();
    KeyValueStore::setShared(nullptr);
    return 0;
}
