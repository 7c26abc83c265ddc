/*
 * Tests the program-list screen of the hub against a scripted loopback HTTP server and an embedded
 * sandbox network. Each test starts the shared hub offline and serves a small catalog whose
 * producer filters are answered the way the service answers them. It then shows a
 * ProgramListViewController, waits for it to load, and checks the catalog requests, tab contents,
 * grid rows, search, keyboard focus and queued analytics page views. initTestCase builds the disk
 * cache, sandbox and loopback server once for all tests. init gives each test a fresh virtual
 * clock, config, key-value store and analytics tracker, and cleanup undoes the per-test hooks, the
 * hub and its alerts.
 */
#include "FocusLook.h"
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "app/UnavailableViewController.h"
#include "browse/EpisodeThumbnailView.h"
#include "browse/EpisodeViewController.h"
#include "browse/ProgramGridView.h"
#include "browse/ProgramListViewController.h"
#include "browse/ProgramsHeaderView.h"
#include "browse/SearchTextField.h"
#include "browse/ZRPProgramCelliPad.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Encodes a 24 by 14 image of one colour as PNG bytes. The buffer writes straight into the
// returned array, and the result is the body served for every program thumbnail.
QByteArray pngBytes(const QColor& colour)
{
    QImage img(QSize(24, 14), QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// One catalog entry as the fake server knows it. Its producer alone decides which filter requests
// return it, and its position in the list fixes its resource number.
struct ScriptedProgram
{
    QString title;
    QString producer;
};

// Keeps the order of the programs, so that comparing the result also checks how the list sorted
// them.
QStringList titles(const QList<VEXOProgram>& programs)
{
    QStringList out;
    for (const VEXOProgram& p : programs)
        out << p.title();
    return out;
}

} // namespace

// Fixture owning the servers, cache, clock, store and reachability that the hub and list only
// point at. These objects must outlive every controller a test creates, which is why they are
// members rather than locals.
class TestProgramList : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives inside m_dir, is installed into the shared HttpClient for the whole run, and is
    // emptied before each test.
    std::unique_ptr<DownloadCache> m_cache;
    std::unique_ptr<SandboxServer> m_sandbox;
    std::unique_ptr<LoopbackServer> m_server;
    // Installed as the shared clock in init, so advancing it moves time for the code under test.
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<KeyValueStore> m_store;
    // Kept here because the hub is only given a raw pointer to it; it is released in cleanup after
    // the hub has been reset.
    std::unique_ptr<FakeReachability> m_reach;

    // Drops the trailing slash of the server's root URL, so that paths starting with "/" can be
    // appended without doubling the slash.
    QString base() const { return m_server->url(QStringLiteral("/")).toString().chopped(1); }

    // The hub, offline so that it opens no featured screen of its own.
    ContainerViewController* startHub(QSize size = QSize(1024, 768))
    {
        // Not reachable, so the hub opens no featured screen of its own and the list under test is
        // the only one loading.
        m_reach = std::make_unique<FakeReachability>(Reachability::NotReachable);
        ContainerViewController* hub = ContainerViewController::sharedInstance();
        hub->setReachability(m_reach.get());
        QWidget* window = hub->view();
        ui::setMainWindow(window);
        window->resize(size);
        window->show();
        window->activateWindow();
        // QVERIFY returns from the function it sits in; the lambda gives it a void function to
        // return from, because startHub returns a pointer.
        [&] { QVERIFY(QTest::qWaitForWindowActive(window)); }();
        return hub;
    }

    // Collects the paths of queued page-view hits in queue order, skipping every other hit type.
    QStringList pageViews() const
    {
        QStringList out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("pageview"))
                out << h.path;
        return out;
    }

    // A catalog of programs from the loopback server, answering the producer filters the way
    // the service does; `failing` is a request kind ("filter", "exclude", "exclude_in") that
    // answers 500.
    void servePrograms(const QList<ScriptedProgram>& programs, const QString& failing = QString())
    {
        // Points the catalog client at the loopback server, so the list's program requests reach
        // the handler below.
        Config::shared().setValue(QStringLiteral("catalog.base_url"), base() + QStringLiteral("/vexo/v1/"));
        // The root URL is copied into the handler by value, because the handler outlives this
        // call.
        const QString b = base();
        m_server->on("/img/p.png", [](const LoopbackServer::Request&) {
            LoopbackServer::Answer a(200, pngBytes(Qt::green));
            a.contentType = "image/png";
            return a;
        });
        // Picks the request kind from whichever query item is present, checking filter first, then
        // exclude_in, with exclude as the fallback. For example,
        // "exclude_producer__name__in=ZRP,KZRA" splits on the comma, so a KZRD program is kept and
        // ZRP and KZRA programs are dropped.
        m_server->on("/vexo/v1/programs/", [programs, failing, b](const LoopbackServer::Request& r) {
            const QUrlQuery q(QUrl(QString::fromUtf8(r.target)).query());
            QString kind;
            std::function<bool(const QString&)> keep;
            if (q.hasQueryItem("filter_producer__name")) {
                kind = "filter";
                const QString name = q.queryItemValue("filter_producer__name", QUrl::FullyDecoded);
                keep = [name](const QString& p) { return p == name; };
            } else if (q.hasQueryItem("exclude_producer__name__in")) {
                kind = "exclude_in";
                const QStringList names =
                    q.queryItemValue("exclude_producer__name__in", QUrl::FullyDecoded).split(',');
                keep = [names](const QString& p) { return !names.contains(p); };
            } else {
                kind = "exclude";
                const QString name = q.queryItemValue("exclude_producer__name", QUrl::FullyDecoded);
                keep = [name](const QString& p) { return p != name; };
            }
            // The failing kind answers 500 before any results are built, so the list receives no
            // partial data for that step.
            if (kind == failing)
                return LoopbackServer::Answer(500, "{\"error\": \"busy\"}");
            QJsonArray results;
            // Numbers each program by its index in the full scripted list plus 500, so its
            // resource URI is the same whichever filter returns it. The third program is always
            // /vexo/v1/programs/502/.
            for (int i = 0; i < programs.size(); ++i) {
                if (!keep(programs[i].producer))
                    continue;
                // Every program carries one iPhone-Medium image pointing at the green PNG served
                // above.
                results.append(QJsonObject{
                    {"resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(500 + i)},
                    {"title", programs[i].title},
                    {"associated_images",
                     QJsonArray{QJsonObject{{"url", b + "/img/p.png"},
                                            {"type", QJsonObject{{"usage_type", "iPhone-Medium"}}}}}},
                    {"producer", QJsonObject{{"name", programs[i].producer}}},
                });
            }
            LoopbackServer::Answer a(200, QJsonDocument(QJsonObject{{"results", results}}).toJson());
            a.contentType = "application/json";
            return a;
        });
    }

    // Lists the query of each catalog request in the order received, with "fields" removed so that
    // expected rows name only the producer filter. Full decoding keeps the comma in "ZRP,KNOP"
    // literal.
    QStringList programRequests() const
    {
        QStringList out;
        for (const auto& r : m_server->requests())
            if (r.path == "/vexo/v1/programs/") {
                QUrlQuery q(QUrl(QString::fromUtf8(r.target)).query());
                q.removeQueryItem("fields");
                out << q.toString(QUrl::FullyDecoded);
            }
        return out;
    }

    // The hub's "problem connecting" alert, when it is up (the offline hub has its connection
    // alert up as well).
    static ui::AlertView* loadFailedAlert()
    {
        // Matches on the title prefix and returns the first such alert, or null while it is not up
        // yet. This keeps it apart from the offline hub's connection alert.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            if (a->title().startsWith(QStringLiteral("There is a problem connecting to ZRP.")))
                return a;
        return nullptr;
    }

    // The list screen shown in a plain window, as the hub hosts it.
    std::unique_ptr<ProgramListViewController>
    showList(bool search = false, std::optional<QString> station = std::nullopt, int width = 1024)
    {
        // Walks the list through the same appear sequence the hub uses: willAppear, then show,
        // then didAppear. Only the width varies, so the grid's programs-per-row count depends on
        // the width alone.
        auto list = std::make_unique<ProgramListViewController>(search);
        list->setSelectedStationCallsign(station);
        QWidget* v = list->view();
        v->resize(width, 656);
        list->willAppear(false);
        v->show();
        list->didAppear(false);
        return list;
    }

    static QStringList sampleTitles()
    {
        // Mixes letter case, accents, wildcard characters and markup so that sorting and search
        // meet each of them.
        return {"zebra Nights",  "Garden Days",     "the Secret GARDEN",
                "Café Crème",    "ÖRESUND Stories", "Gardening with Noor",
                "Harbor Lights", "Question? Time",  "<b>Bold</b> & Co"};
    }

    // Every index where i % 3 == 2 goes to KZRD: "the Secret GARDEN", "Gardening with Noor" and
    // "<b>Bold</b> & Co". The other six go to ZRP, and two KZRA programs follow, making 11 in all.
    QList<ScriptedProgram> sampleCatalog() const
    {
        QList<ScriptedProgram> out;
        const QStringList t = sampleTitles();
        for (int i = 0; i < t.size(); ++i)
            out.append({t[i], i % 3 == 2 ? QStringLiteral("KZRD") : QStringLiteral("ZRP")});
        out.append(ScriptedProgram{"Valley Kitchen", "KZRA"});
        out.append(ScriptedProgram{"apple Harvest", "KZRA"});
        return out;
    }

    // Every title of sampleCatalog(), in the list's order: without regard to letter case,
    // otherwise by character code.
    static QStringList allSorted()
    {
        // '<' sorts before every letter and 'Ö' after 'z' by character code, while "apple" falls
        // between "<b>" and "Café" because case is ignored.
        return {"<b>Bold</b> & Co",    "apple Harvest", "Café Crème",     "Garden Days",
                "Gardening with Noor", "Harbor Lights", "Question? Time", "the Secret GARDEN",
                "Valley Kitchen",      "zebra Nights",  "ÖRESUND Stories"};
    }

private slots:
    void initTestCase()
    {
        // The cache directory, the loopback server and the pad device setting are made once and
        // shared by every test; the sandbox reports why it could not start.
        QVERIFY(m_dir.isValid());
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath(QStringLiteral("http-cache")));
        HttpClient::shared().setCache(m_cache.get());
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        m_server = std::make_unique<LoopbackServer>();
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
    }

    void cleanupTestCase()
    {
        // Detaches the cache before the fixture is destroyed, so the shared client is not left
        // pointing at it, and clears the device override set at start.
        HttpClient::shared().setCache(nullptr);
        VEXOClientAPI::setDeviceForTesting(std::nullopt, std::nullopt);
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // Virtual time starts at the real current time, and tests move it only by calling advance.
        m_clock = std::make_unique<VirtualClock>(QDateTime::currentDateTimeUtc());
        Clock::setShared(m_clock.get());
        m_cache->clear();
        m_server->reset();
        Config::shared().resetToDefaults();
        // A counter kept across tests gives each test its own SQLite file (s1, s2, ...), so no
        // analytics hits carry over from an earlier test.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        // Hits are sent to a loopback address, so queued hits stay visible to pageViews.
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
    }

    // Removes the filter hook first, so a blocking hook cannot slow the next test. Next it resets
    // the hub and dismisses leftover alerts without animation. Reachability, the store and the
    // clock are released only after the hub and tracker that point at them are gone.
    void cleanup()
    {
        ProgramListViewController::setFilterHookForTesting(nullptr);
        ContainerViewController::resetSharedInstance();
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        AnalyticsTracker::resetSharedInstance();
        m_reach.reset();
        m_store.reset();
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- the request chain

    void requestChain_data()
    {
        // Without a station, featured holds the six ZRP programs and "More" holds the five others.
        // A station adds a third request that filters on it. KNOP returns nothing and keeps three
        // tabs, while KZRA's two programs join featured, leave "More", and bring up the four-tab
        // bar.
        QTest::addColumn<QString>("station");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("fourTabs");
        QTest::addColumn<QStringList>("featured");
        QTest::addColumn<QStringList>("more");
        const QStringList networkOnly{"Café Crème",     "Garden Days",  "Harbor Lights",
                                      "Question? Time", "zebra Nights", "ÖRESUND Stories"};
        const QStringList others{"<b>Bold</b> & Co", "apple Harvest", "Gardening with Noor",
                                 "the Secret GARDEN", "Valley Kitchen"};
        QTest::newRow("no station") << QString()
                                    << QStringList{"filter_producer__name=ZRP", "exclude_producer__name=ZRP"}
                                    << false << networkOnly << others;
        QTest::newRow("station without programs")
            << "KNOP"
            << QStringList{"filter_producer__name=ZRP", "exclude_producer__name__in=ZRP,KNOP",
                           "filter_producer__name=KNOP"}
            << false << networkOnly << others;
        QTest::newRow("station with programs")
            << "KZRA"
            << QStringList{"filter_producer__name=ZRP", "exclude_producer__name__in=ZRP,KZRA",
                           "filter_producer__name=KZRA"}
            << true << QStringList{"apple Harvest",  "Café Crème",     "Garden Days",  "Harbor Lights",
                                   "Question? Time", "Valley Kitchen", "zebra Nights", "ÖRESUND Stories"}
            << QStringList{"<b>Bold</b> & Co", "Gardening with Noor", "the Secret GARDEN"};
    }

    // Right after showing, the hub's loading overlay is up and the header hidden. After loading,
    // the three-step request sequence is checked, the catalog API object is released, and the
    // overlay goes away.
    void requestChain()
    {
        QFETCH(QString, station);
        QFETCH(QStringList, requests);
        QFETCH(bool, fourTabs);
        QFETCH(QStringList, featured);
        QFETCH(QStringList, more);
        ContainerViewController* hub = startHub();
        servePrograms(sampleCatalog());
        auto list = showList(false, station.isEmpty() ? std::nullopt : std::optional<QString>(station));
        QVERIFY(hub->loadingView()->isVisible());
        QVERIFY(list->headerView()->isHidden());
        QTRY_VERIFY(list->isLoaded());
        QCOMPARE(programRequests(), requests);
        QVERIFY(!list->vexoAPI());
        QTRY_VERIFY(!hub->loadingView()->isVisible());
        QCOMPARE(titles(list->featuredPrograms()), featured);
        QCOMPARE(titles(list->localPrograms()), more);
        QCOMPARE(list->myLocalPrograms().size(), fourTabs ? 2 : 0);
        QCOMPARE(list->allPrograms().size(), featured.size() + more.size());
        // Exactly one of the two tab bars shows: the extended bar for a station with programs, the
        // default bar otherwise.
        QCOMPARE(!list->extendedTabBarView()->isHidden(), fourTabs);
        QCOMPARE(!list->defaultTabBarView()->isHidden(), !fourTabs);
        QVERIFY(list->headerView()->isVisible());
        QCOMPARE(list->headerView()->titleLabel()->accessibleName(), QStringLiteral("Featured"));
        QCOMPARE(titles(list->currentPrograms()), featured);
        if (fourTabs) {
            // Tag 2 of the extended bar is the station's own tab; it lists KZRA's two programs and
            // logs its own page view.
            list->extendedTabBarView()->buttonWithTag(2)->click();
            QCOMPARE(titles(list->currentPrograms()), (QStringList{"apple Harvest", "Valley Kitchen"}));
            QCOMPARE(pageViews().last(), QStringLiteral("/program_list/Local"));
        }
    }

    // A failure anywhere in the chain: the hub is told, nothing of the partial lists shows.
    void failureStopsTheChain_data()
    {
        // With no station, the second request is the plain exclude kind, so "exclude" fails step
        // two and "filter" fails step one.
        QTest::addColumn<QString>("failing");
        QTest::newRow("first step") << "filter";
        QTest::newRow("second step") << "exclude";
    }

    // Either failure must leave the list unloaded with an empty grid and hidden header, release
    // the API object, hand the failure to the hub, and still hide the loading overlay.
    void failureStopsTheChain()
    {
        QFETCH(QString, failing);
        ContainerViewController* hub = startHub();
        servePrograms(sampleCatalog(), failing);
        auto list = showList();
        QTRY_VERIFY_WITH_TIMEOUT(!list->vexoAPI(), 15000);
        QVERIFY(hub->hasPendingFailureAlert());
        QVERIFY(!list->isLoaded());
        QCOMPARE(list->gridView()->numberOfRows(), 0);
        QVERIFY(list->headerView()->isHidden());
        QTRY_VERIFY(!hub->loadingView()->isVisible());
        // "Retry" opens a new list, which loads.
        m_clock->advance(3000);
        ui::AlertView* failed = nullptr;
        QTRY_VERIFY((failed = loadFailedAlert()));
        // Serves the catalog again with no failing kind before Retry, button index 1, is pressed.
        // The new list the hub opens must load all 11 programs.
        servePrograms(sampleCatalog());
        failed->clickButtonAtIndex(1);
        QTRY_VERIFY(qobject_cast<ProgramListViewController*>(hub->activeController()));
        auto* again = qobject_cast<ProgramListViewController*>(hub->activeController());
        QTRY_VERIFY(again->isLoaded());
        QCOMPARE(again->allPrograms().size(), 11);
    }

    // ---------------------------------------------------------------- grid rows

    void rows_data()
    {
        // Rows are the count divided by perRow, rounded up, and lastRow is what remains in the
        // final row. For example, 7 at 3 a row gives 3 rows with 1 left over; 11 at 7 a row gives
        // 2 rows with 4 in the last. At 200 wide, one item still fits in each row.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("perRow");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("lastRow");
        QTest::newRow("seven at three a row") << 800 << 7 << 3 << 3 << 1;
        QTest::newRow("six at three a row: a full last row") << 800 << 6 << 3 << 2 << 3;
        QTest::newRow("1024 wide") << 1024 << 11 << 4 << 3 << 3;
        QTest::newRow("1920 wide") << 1920 << 11 << 7 << 2 << 4;
        QTest::newRow("narrower than one item") << 200 << 2 << 1 << 2 << 1;
    }

    void rows()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, perRow);
        QFETCH(int, rows);
        QFETCH(int, lastRow);
        startHub();
        QList<ScriptedProgram> programs;
        for (int i = 0; i < count; ++i)
            programs.append({QStringLiteral("Program %1").arg(i, 2, 10, QLatin1Char('0')), "ZRP"});
        servePrograms(programs);
        auto list = showList(false, std::nullopt, width);
        QTRY_VERIFY(list->isLoaded());
        QCOMPARE(list->numberOfProgramPerCell(), perRow);
        ProgramGridView* grid = list->gridView();
        QCOMPARE(grid->numberOfRows(), rows);
        // Scrolls the last row into view before asking for its cell.
        grid->scrollToRow(rows - 1);
        ZRPProgramCelliPad* last = grid->cellForRow(rows - 1);
        QVERIFY(last);
        QCOMPARE(last->visibleProgramsNumber(), lastRow);
        QCOMPARE(last->programsArray().last()->programTitle(),
                 QStringLiteral("Program %1").arg(count - 1, 2, 10, QLatin1Char('0')));
        // Every item lies inside the row: nothing is clipped.
        for (EpisodeThumbnailView* item : last->programsArray()) {
            // The bound is the row width, or one item's width when the window is narrower than a
            // single item.
            QVERIFY(item->geometry().right() < std::max(width, ZRPProgramCelliPad::kItemWidth));
            QVERIFY(item->tag() >= ZRPProgramCelliPad::kTagBase);
        }
        // Touching the last item opens that program.
        QTest::mouseClick(last->programsArray().last(), Qt::LeftButton, {}, QPoint(100, 60));
        EpisodeViewController* page = nullptr;
        QTRY_VERIFY((page = qobject_cast<EpisodeViewController*>(
                         ContainerViewController::sharedInstance()->activeController())));
        QCOMPARE(page->pageProgram()->title(),
                 QStringLiteral("Program %1").arg(count - 1, 2, 10, QLatin1Char('0')));
    }

    // A wider window shows more programs a row, at once.
    void widerWindowShowsMorePerRow()
    {
        // At 1024 wide the grid holds 4 a row; at 1920 it holds 7. The default Featured tab has
        // six programs, so after resizing it becomes one row of 6.
        startHub();
        servePrograms(sampleCatalog());
        auto list = showList();
        QTRY_VERIFY(list->isLoaded());
        QCOMPARE(list->numberOfProgramPerCell(), 4);
        QSignalSpy reloads(list.get(), &ProgramListViewController::gridReloaded);
        list->view()->resize(1920, 900);
        QCOMPARE(list->numberOfProgramPerCell(), 7);
        // Checked without waiting: the resize alone must have reloaded the grid exactly once.
        QCOMPARE(reloads.size(), 1);
        QCOMPARE(list->gridView()->numberOfRows(), 1);
        QCOMPARE(list->gridView()->cellForRow(0)->visibleProgramsNumber(), 6);
    }

    // ---------------------------------------------------------------- tabs

    void tabsAndPageViews()
    {
        // Button tags count from 1: Featured, More, All Programs. "More" holds the five programs
        // not made by ZRP, and All Programs holds all 11.
        startHub();
        servePrograms(sampleCatalog());
        auto list = showList();
        QTRY_VERIFY(list->isLoaded());
        TabBarViewiPad* bar = list->defaultTabBarView();
        QCOMPARE(bar->buttonTitles(), (QStringList{"Featured", "More", "All Programs"}));
        bar->buttonWithTag(2)->click();
        QVERIFY(list->localTabSelected());
        QCOMPARE(list->currentSegment(), QStringLiteral("More"));
        QCOMPARE(list->currentProgramCount(), 5);
        bar->buttonWithTag(3)->click();
        QVERIFY(list->azTabSelected());
        QCOMPARE(list->currentProgramCount(), 11);
        // Sorted without regard to case: a lower-case title sits among the others.
        QCOMPARE(titles(list->currentPrograms()).mid(0, 3),
                 (QStringList{"<b>Bold</b> & Co", "apple Harvest", "Café Crème"}));
        bar->buttonWithTag(1)->click();
        QVERIFY(list->featuredTabSelected());
        // Each tab change logs one page view, so the last three hits follow the clicks More, All
        // and Featured.
        QCOMPARE(pageViews().mid(pageViews().size() - 3),
                 (QStringList{"/program_list/more", "/program_list/all", "/program_list/featured"}));
        // Markup in a title is shown as text.
        bar->buttonWithTag(2)->click();
        // The first program of the "More" tab is the one whose title contains markup; its title
        // and accessible name must keep the tags as literal text.
        EpisodeThumbnailView* first = list->gridView()->cellForRow(0)->programsArray().first();
        QCOMPARE(first->programTitle(), QStringLiteral("<b>Bold</b> & Co"));
        QVERIFY(first->accessibleName().contains(QStringLiteral("<b>")));
        // Typing while on another tab changes nothing.
        list->searchTextChanged(QStringLiteral("garden"));
        QCOMPARE(list->currentProgramCount(), 5);
        QVERIFY(list->currentSearchText().isEmpty());
    }

    // The hub's search button opens the list on "All Programs" with the keyboard in the field.
    void searchButtonOfTheHub()
    {
        // selectedItem counts from 0 while tags count from 1, so All Programs is item 2 and tag 3.
        // The search button gives way to a focused field, and exactly two page views are logged.
        ContainerViewController* hub = startHub();
        servePrograms(sampleCatalog());
        hub->searchProgramsAction();
        ProgramListViewController* list = nullptr;
        QTRY_VERIFY((list = qobject_cast<ProgramListViewController*>(hub->activeController())));
        QTRY_VERIFY(list->isLoaded());
        QVERIFY(list->azTabSelected());
        QCOMPARE(list->defaultTabBarView()->selectedItem(), 2);
        SearchTextField* field = list->headerView()->searchTextField();
        QVERIFY(field->isVisible());
        QVERIFY(list->headerView()->searchButton()->isHidden());
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(pageViews(), (QStringList{"/program_list", "/program_list/all"}));
        QCOMPARE(list->currentProgramCount(), 11);
    }

    // ---------------------------------------------------------------- search

    void search_data()
    {
        // Matching ignores case and accents. '*' spans any run of characters, and '?' needs
        // exactly one character, which may be a space. So "en?" matches "Garden Days" and
        // "Gardening" but not "GARDEN" at the end of a title. Forty '?' marks are longer than any
        // title and match nothing, while patterns of only wildcards match everything in sorted
        // order.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        const QStringList gardens{"Garden Days", "Gardening with Noor", "the Secret GARDEN"};
        QTest::newRow("any letter case") << "garden" << gardens;
        QTest::newRow("capitals typed") << "GARDEN" << gardens;
        QTest::newRow("accent in the title") << "cafe creme" << QStringList{"Café Crème"};
        QTest::newRow("accent typed") << "ÇAFÉ" << QStringList{"Café Crème"};
        QTest::newRow("umlaut") << "oresund" << QStringList{"ÖRESUND Stories"};
        QTest::newRow("star") << "gard*noor" << QStringList{"Gardening with Noor"};
        QTest::newRow("question mark") << "h?rbor" << QStringList{"Harbor Lights"};
        QTest::newRow("question mark needs a letter") << "lights?" << QStringList{};
        QTest::newRow("question mark as a letter")
            << "en?" << QStringList{"Garden Days", "Gardening with Noor"};
        QTest::newRow("nothing") << "xylophone" << QStringList{};
        QTest::newRow("only wildcards") << "**??*" << allSorted();
        QTest::newRow("too many question marks") << QString(40, QLatin1Char('?')) << QStringList{};
        QTest::newRow("markup typed") << "<b>" << QStringList{"<b>Bold</b> & Co"};
        QTest::newRow("1000 characters") << QString(1000, QLatin1Char('a')) << QStringList{};
        QTest::newRow("1000 stars") << QString(1000, QLatin1Char('*')) << allSorted();
    }

    // The list is shown with search on, typed into, and must settle with the exact text kept and
    // the expected titles in sorted order.
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        startHub();
        servePrograms(sampleCatalog());
        auto list = showList(true);
        QTRY_VERIFY(list->isLoaded());
        SearchTextField* field = list->headerView()->searchTextField();
        field->setFocus();
        // Long inputs are set in one edit and announced with a single textEdited signal, as a
        // paste would be, instead of a thousand key clicks.
        if (typed.size() > 50) {
            // Pasted rather than typed: one edit.
            field->setText(typed);
            emit field->textEdited(typed);
        } else {
            QTest::keyClicks(field, typed);
        }
        QTRY_VERIFY(!list->isSearching());
        QCOMPARE(list->currentSearchText(), typed);
        QCOMPARE(titles(list->currentPrograms()), expected);
        // Rows are the match count rounded up to fours at 1024 wide. For example, 3 matches give 1
        // row, 11 give 3, and none give 0.
        QCOMPARE(list->gridView()->numberOfRows(), int((expected.size() + 3) / 4));
        // Clearing the field brings every program back.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTRY_VERIFY(!list->isSearching());
        QCOMPARE(list->currentProgramCount(), 11);
    }

    // A slow early search must not overwrite the result of a later one.
    void staleSearchResultIsDropped()
    {
        // The hook blocks only the search for "g" and signals through held once that search has
        // started. The 20000 timeout bounds the wait if gate is never released.
        startHub();
        servePrograms(sampleCatalog());
        auto list = showList(true);
        QTRY_VERIFY(list->isLoaded());
        auto gate = std::make_shared<QSemaphore>(0);
        auto held = std::make_shared<QSemaphore>(0);
        ProgramListViewController::setFilterHookForTesting([gate, held](const QString& text) {
            if (text == QLatin1String("g")) {
                held->release();
                gate->tryAcquire(1, 20000); // finishes when the test says so
            }
        });
        SearchTextField* field = list->headerView()->searchTextField();
        field->setFocus();
        QTest::keyClick(field, 'g');
        QVERIFY(held->tryAcquire(1, 5000)); // the "g" search is running and held
        // The later text "garden d" completes while "g" is still held, and leaves only "Garden
        // Days".
        QTest::keyClicks(field, "arden d");
        QTRY_VERIFY(!list->isSearching());
        QCOMPARE(titles(list->currentPrograms()), (QStringList{"Garden Days"}));
        QSignalSpy reloads(list.get(), &ProgramListViewController::gridReloaded);
        const int droppedBefore = list->staleResultsDropped();
        // Releasing "g" must add one to the stale-result count, trigger no grid reload, and leave
        // the list as the later search left it.
        gate->release();
        QTRY_COMPARE(list->staleResultsDropped(), droppedBefore + 1);
        QCOMPARE(reloads.size(), 0);
        QCOMPARE(titles(list->currentPrograms()), (QStringList{"Garden Days"}));
    }

    // A search still running when the viewer changes tab does not land on the new tab.
    void searchResultAfterTabChangeIsDropped()
    {
        // Here every search is held, so the "z" search is still running when the tab changes to
        // "More".
        startHub();
        servePrograms(sampleCatalog());
        auto list = showList(true);
        QTRY_VERIFY(list->isLoaded());
        auto gate = std::make_shared<QSemaphore>(0);
        auto held = std::make_shared<QSemaphore>(0);
        ProgramListViewController::setFilterHookForTesting([gate, held](const QString&) {
            held->release();
            gate->tryAcquire(1, 20000);
        });
        SearchTextField* field = list->headerView()->searchTextField();
        field->setFocus();
        QTest::keyClick(field, 'z');
        QVERIFY(held->tryAcquire(1, 5000));
        list->defaultTabBarView()->buttonWithTag(2)->click();
        QCOMPARE(list->currentProgramCount(), 5);
        gate->release();
        // The released result counts as stale, and "More" keeps its five programs and stays
        // selected.
        QTRY_COMPARE(list->staleResultsDropped(), 1);
        QCOMPARE(list->currentProgramCount(), 5);
        QVERIFY(list->localTabSelected());
    }

    // ---------------------------------------------------------------- keyboard

    void keyboard()
    {
        // Opens the list through the hub, then closes the offline hub's alerts with button 0, so
        // key presses reach the grid.
        ContainerViewController* hub = startHub();
        servePrograms(sampleCatalog());
        hub->popupPrograms();
        ProgramListViewController* list = nullptr;
        QTRY_VERIFY((list = qobject_cast<ProgramListViewController*>(hub->activeController())));
        QTRY_VERIFY(list->isLoaded());
        // The offline hub's connection alert would keep every key to itself: the viewer closes it.
        for (ui::AlertView* alert : ui::AlertView::visibleAlerts())
            alert->clickButtonAtIndex(0);
        QTRY_VERIFY(ui::AlertView::visibleAlerts().isEmpty());
        ProgramGridView* grid = list->gridView();
        grid->setFocus();
        QTRY_VERIFY(grid->hasFocus());
        // Focusing the grid highlights its first item.
        QCOMPARE(grid->highlightedItem(), 0);
        QVERIFY(grid->cellForRow(0)->programsArray().at(0)->selected());
        // "/" opens the search on "All Programs".
        QTest::keyClick(grid, '/');
        QVERIFY(list->azTabSelected());
        SearchTextField* field = list->headerView()->searchTextField();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, "a");
        QTRY_VERIFY(!list->isSearching());
        const QList<VEXOProgram> found = list->currentPrograms();
        QVERIFY(found.size() > 5);
        // Escape leaves the field for the grid; arrows move; Enter opens.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(grid->hasFocus());
        // At four a row, Right moves to item 1 and Down adds a row to reach 5; Left then gives 4.
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->highlightedItem(), 1 + 4);
        QTest::keyClick(grid, Qt::Key_Left);
        QCOMPARE(grid->highlightedItem(), 4);
        // Backspace goes back up to the search field.
        QTest::keyClick(grid, Qt::Key_Backspace);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Down);
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_Return);
        EpisodeViewController* page = nullptr;
        QTRY_VERIFY((page = qobject_cast<EpisodeViewController*>(hub->activeController())));
        QCOMPARE(page->pageProgram()->title(), found.at(4).title());
    }

    // Once loaded, every control of the screen the keyboard can reach shows its focus, unlike
    // hover.
    void focusIsVisible()
    {
        // After the list loads and the alerts are closed, each focusable control is checked for a
        // visible focus look. The count is skipped if that check already failed.
        ContainerViewController* hub = startHub();
        servePrograms(sampleCatalog());
        hub->popupPrograms();
        ProgramListViewController* list = nullptr;
        QTRY_VERIFY((list = qobject_cast<ProgramListViewController*>(hub->activeController())));
        QTRY_VERIFY(list->isLoaded());
        for (ui::AlertView* alert : ui::AlertView::visibleAlerts())
            alert->clickButtonAtIndex(0);
        QTRY_VERIFY(ui::AlertView::visibleAlerts().isEmpty());
        int checked = 0;
        test::checkFocusLooks(list->view(), &checked);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(checked >= 3); // the tabs, the search field, the grid
    }

    // ---------------------------------------------------------------- the embedded network

    // The whole road against the embedded network with its signature checks, and the pictures.
    void fromTheEmbeddedNetwork_data()
    {
        // The number of requests the sandbox should log is two without a station and three with
        // one. Only KZRA's programs bring the four-tab bar.
        QTest::addColumn<QString>("station");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("fourTabs");
        QTest::newRow("no station") << QString() << 2 << false;
        QTest::newRow("station with programs") << "KZRA" << 3 << true;
        QTest::newRow("station without programs") << "KNOP" << 3 << false;
    }

    void fromTheEmbeddedNetwork()
    {
        QFETCH(QString, station);
        QFETCH(int, requests);
        QFETCH(bool, fourTabs);
        startHub();
        // Rebinds the configuration to the sandbox, then records the sandbox's last request
        // sequence. The later query asks only for requests since that point, so only this list's
        // requests are counted.
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        const QJsonObject before =
            test::sandboxControl(m_sandbox->baseUrl(), "/_sandbox/requests?prefix=/vexo/v1/programs/");
        auto list = showList(false, station.isEmpty() ? std::nullopt : std::optional<QString>(station));
        QTRY_VERIFY_WITH_TIMEOUT(list->isLoaded(), 15000);
        QVERIFY(!ContainerViewController::sharedInstance()->hasPendingFailureAlert());
        const QJsonObject after = test::sandboxControl(
            m_sandbox->baseUrl(), QStringLiteral("/_sandbox/requests?prefix=/vexo/v1/programs/&since=%1")
                                      .arg(before.value("last_seq").toInteger()));
        const QJsonArray seen = after.value("requests").toArray();
        // Each logged catalog request must have answered 200, and the sandbox catalog yields 80
        // programs, 4 of them for KZRA.
        QCOMPARE(seen.size(), requests);
        for (const QJsonValue& r : seen)
            QCOMPARE(r.toObject().value("status").toInt(), 200);
        QCOMPARE(list->allPrograms().size(), 80);
        QCOMPARE(list->myLocalPrograms().size(), fourTabs ? 4 : 0);
        QCOMPARE(!list->extendedTabBarView()->isHidden(), fourTabs);
        // Its pictures arrive; two of its programs answer a web page for their thumbnail, which
        // keeps the placeholder.
        QTRY_COMPARE_WITH_TIMEOUT(list->imageRequests()->pendingCount(), 0, 15000);
        int shown = 0, loaded = 0;
        for (ZRPProgramCelliPad* cell : list->gridView()->visibleCells())
            for (EpisodeThumbnailView* v : cell->programsArray()) {
                ++shown;
                loaded += v->hasLoadedImage();
                // Kept at the size drawn, not as large as the catalog sends it (480 x 270).
                if (v->hasLoadedImage())
                    QVERIFY(v->episodeImage().width() <=
                            EpisodeThumbnailView::kImageWidth * v->devicePixelRatioF());
            }
        // At least eight items must be on screen. Up to two may keep the placeholder, for the
        // programs whose thumbnail link answers a web page.
        QVERIFY(shown >= 8);
        QVERIFY2(loaded >= shown - 2, qPrintable(QStringLiteral("%1 of %2").arg(loaded).arg(shown)));
    }
};

// Q_OBJECT is declared in this .cpp, so the generated moc file is included after the class.
QTEST_MAIN(TestProgramList)
#include "test_program_list.moc"
