// The TV Schedule section: the day strip, the feed buttons, the airdate list and its rows, another
// day's request, sharing and reminders, driven as real widgets in the hub against a scripted
// schedule service on the virtual clock. The whole test runs in a zone with daylight saving
// (America/New_York, set by CMake), so that days of 23 and 25 hours are real.
#include "FocusLook.h"
#include "LoopbackServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "schedule/CachedData.h"
#include "schedule/DTVFeed.h"
#include "schedule/DTVStation.h"
#include "schedule/TimeUtil.h"
#include "schedule/screens/DateView.h"
#include "schedule/screens/ScheduleTableViewController.h"
#include "schedule/screens/ScheduleViewController.h"
#include "social/ShareKit.h"
#include "store/KeyValueStore.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/PopoverController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// New York wall-clock time as an absolute time.
QDateTime ny(int y, int mo, int d, int h, int mi = 0)
{
    // The zone is given explicitly, so a data row means New York wall-clock time whatever the
    // process zone is. Times that fall in a daylight-saving gap or overlap are left to QDateTime's
    // own resolution. The autumn row of the day strip adds an hour to a 1:30 made here, and relies
    // on that resolution to reach the second 1:30.
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone(QByteArrayLiteral("America/New_York")));
}

// Both "duration" (in seconds, minutes * 60) and "minutes" are filled, so either field the parser
// reads gives the same length. For example, 60 minutes gives 3600 seconds, which the rows show as
// "(1:00:00)". start_time is a local HHMM string that is anchored to the day passed to
// DTVFeed::feedWithStationDictionary.
QJsonObject listing(const QString& start, int minutes, const QString& title,
                    const QString& episode = QString(), const QJsonValue& channel = 9)
{
    return QJsonObject{{"title", title},
                       {"episode_title", episode},
                       {"episode_description", "About " + title},
                       {"description", "The story of " + title + ", told over one evening."},
                       {"channel", channel},
                       {"duration", minutes * 60},
                       {"start_time", start},
                       {"minutes", minutes},
                       {"closed_captions", "Y"},
                       {"tv_rating", "TV-G"},
                       {"full_name", "ZRP Valley HD"}};
}

// The analog channel is always null. The digital channel is passed through as given, string or
// number, and the feed buttons show it as given ("009" stays "009", 9.2 shows as "9.2").
QJsonObject feedJson(const QString& fullName, const QString& shortName, const QJsonValue& channel,
                     const QJsonArray& listings)
{
    return QJsonObject{{"digital_channel", channel},
                       {"analog_channel", QJsonValue::Null},
                       {"full_name", fullName},
                       {"short_name", shortName},
                       {"listings", listings}};
}

// Hourly programs from `from` to `to` (local hours) named "Show HH".
QJsonArray hourly(int from, int to)
{
    // The range is half-open: hourly(10, 14) yields four programs starting at 10, 11, 12 and 13.
    QJsonArray out;
    // Each start is h * 100, zero-padded to four digits, so h = 6 gives "0600" and h = 13 gives
    // "1300". Titles are padded the same way, as in "Show 06".
    for (int h = from; h < to; ++h)
        out.append(listing(QStringLiteral("%1").arg(h * 100, 4, 10, QLatin1Char('0')), 60,
                           QStringLiteral("Show %1").arg(h, 2, 10, QLatin1Char('0'))));
    return out;
}

// Rows that have no cell are skipped, so the result can be shorter than the airdate list.
// Comparing it with the full expected list therefore also checks that a cell exists for each row.
QStringList rowTimes(ScheduleTableViewController* list)
{
    QStringList out;
    for (int r = 0; r < list->airdates().size(); ++r)
        if (ScheduleAirdateCell* cell = list->cellForRow(r))
            out << cell->timeText();
    return out;
}

} // namespace

// Tests the schedule section through real hub widgets. Every network answer comes from the
// loopback server, and every "now" comes from the virtual clock installed in init. The members own
// the objects whose raw pointers are handed to shared singletons. Each pointer is unset from its
// singleton before the owning object is destroyed.
class TestSchedule : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The cache and the server live for the whole test case, because they are created in
    // initTestCase. The clock, store and reachability are rebuilt for each test function and for
    // each data row.
    std::unique_ptr<DownloadCache> m_cache;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<FakeReachability> m_reach;

    // The hub, offline so that it opens no featured screen; its connection alert is closed so
    // that keys reach the screens.
    ContainerViewController* startHub()
    {
        // The hub reads reachability through a raw pointer, so the fake is held by the test. It is
        // released in cleanup only after the hub has been reset.
        m_reach = std::make_unique<FakeReachability>(Reachability::NotReachable);
        ContainerViewController* hub = ContainerViewController::sharedInstance();
        hub->setReachability(m_reach.get());
        QWidget* window = hub->view();
        ui::setMainWindow(window);
        window->resize(1024, 768);
        window->show();
        window->activateWindow();
        // QVERIFY and QTRY_VERIFY return from the enclosing function on failure, which only
        // compiles in a void function. Wrapping each check in a void lambda lets this
        // pointer-returning helper record the failure and still return the hub.
        [&] { QVERIFY(QTest::qWaitForWindowActive(window)); }();
        // The hub is offline, so it raises its connection alert. That alert must be dismissed
        // before keyboard input can reach the section.
        [&] { QTRY_VERIFY(hub->reachabilityAlert() && hub->reachabilityAlert()->isVisible()); }();
        // Guarded because the wait above may have timed out with no alert.
        if (hub->reachabilityAlert())
            hub->reachabilityAlert()->dismissWithClickedButtonIndex(0, false);
        return hub;
    }

    // The schedule section opened from the hub, once on screen.
    ScheduleViewController* openSchedule(ContainerViewController* hub, QObject* sender = nullptr)
    {
        // A guarded pointer to the section on screen before the call. The wait below accepts the
        // new schedule controller only once this one has been destroyed. So reopening the
        // schedule, as the daylight-saving test does, returns the fresh controller and not the old
        // one.
        QPointer<SectionViewController> before = hub->activeController();
        hub->loadSchedule(sender);
        ScheduleViewController* s = nullptr;
        [&] {
            // s is assigned inside the condition, so the loop keeps retrying until the active
            // controller is a visible schedule screen.
            QTRY_VERIFY(before.isNull() &&
                        (s = qobject_cast<ScheduleViewController*>(hub->activeController())) &&
                        s->view()->isVisible());
        }();
        return s;
    }

    // The station KZRA with these feeds of the day, the feed `selected` chosen, zip 12345.
    static void selectStation(const QList<DTVFeed>& feeds, int selected)
    {
        // Each feed is stamped with the station's callsign before the station is stored. The tests
        // later read that callsign back from the selected feed and use it in event labels.
        DTVStation station;
        station.callsign = QStringLiteral("KZRA");
        station.commonName = QStringLiteral("Valley Public Media");
        station.feeds = feeds;
        for (DTVFeed& f : station.feeds)
            f.stationCallsign = station.callsign;
        // The zip, the station list, the station and the feed are set in that order on the freshly
        // reset shared data. The zip feeds the page-view paths, such as "/schedule/day/12345/ZRP
        // Kids/".
        CachedData* c = CachedData::sharedInstance();
        c->setSelectedZip(QStringLiteral("12345"));
        c->setAvailableStations({station});
        c->setSelectedStation(station);
        c->setSelectedFeed(selected >= 0 ? std::optional<DTVFeed>(station.feeds.at(selected)) : std::nullopt);
    }

    // The day supplies the date for each HHMM start time. A feed built for a day other than the
    // clock's today counts as stale listings.
    static DTVFeed feed(const QJsonObject& json, const QDateTime& day)
    {
        return DTVFeed::feedWithStationDictionary(json, day);
    }

    // The service's day answer for a station, from the scripted server.
    void serveDay(const QString& callsign, const QDate& day, const QJsonArray& feeds)
    {
        // The body is wrapped as {"feeds": [...]} with status 200 and a JSON content type. Only
        // this exact path is answered.
        LoopbackServer::Answer a(200, QJsonDocument(QJsonObject{{"feeds", feeds}}).toJson());
        a.contentType = "application/json";
        m_server->on(dayPath(callsign, day), a);
    }

    // The callsign is lower-cased and the date written as yyyyMMdd, with a trailing slash. For
    // example, KZRA on 12 March 2026 gives "/tvss/kzra/day/20260312/". Tests use the same helper
    // to count requests, so the path registered and the path counted always agree.
    static QByteArray dayPath(const QString& callsign, const QDate& day)
    {
        return QStringLiteral("/tvss/%1/day/%2/")
            .arg(callsign.toLower(), day.toString("yyyyMMdd"))
            .toLatin1();
    }

    // Reads the tracker's queue and not the network. The queue is rebuilt in init, so it holds
    // only this test's hits.
    QStringList pageViews() const
    {
        QStringList out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("pageview"))
                out << h.path;
        return out;
    }

    // Returns the labels of queued events with this action, in the order they were queued.
    QStringList events(const QString& action) const
    {
        QStringList out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("event") && h.action == action)
                out << h.label;
        return out;
    }

private slots:
    void initTestCase()
    {
        // Without a zone that has daylight saving the tests below would prove nothing.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        // Compares January and July noon offsets in the system zone. Equal offsets would mean no
        // transitions, and the 23- and 25-hour day cases would silently pass.
        QVERIFY2(
            zone.offsetFromUtc(ny(2026, 1, 15, 12)) != zone.offsetFromUtc(ny(2026, 7, 15, 12)),
            qPrintable(QStringLiteral("no daylight saving in zone %1").arg(QString::fromLatin1(zone.id()))));
        QVERIFY(m_dir.isValid());
        // One on-disk cache in the temporary directory, installed in the shared HTTP client for
        // every test. init clears it, so no test sees another test's cached day.
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath(QStringLiteral("http-cache")));
        HttpClient::shared().setCache(m_cache.get());
        m_server = std::make_unique<LoopbackServer>();
    }

    void cleanupTestCase()
    {
        // The client is detached from the cache first, so it never points at a destroyed cache.
        HttpClient::shared().setCache(nullptr);
        m_server.reset();
    }

    void init()
    {
        // Each test starts at noon on Tuesday, 10 March 2026, New York time. That is two days
        // after the spring change, which lies inside the strip's week back. Tests that need
        // another moment move the clock before opening the hub.
        m_clock = std::make_unique<VirtualClock>(ny(2026, 3, 10, 12).toUTC());
        Clock::setShared(m_clock.get());
        m_cache->clear();
        m_server->reset();
        Config::shared().resetToDefaults();
        // Points the schedule service at the loopback server, so every day request hits a scripted
        // answer and is counted.
        Config::shared().setValue(QStringLiteral("schedule.base_url"),
                                  m_server->url(QStringLiteral("/")).toString());
        // The static counter gives each test function and data row its own SQLite file (s1, s2,
        // ...), so no stored selection or queued hit carries over.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        KeyValueStore::setShared(m_store.get());
        // The tracker is rebuilt and tied to the new store, so queued-hit counts and page views
        // start empty for every test.
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
        // The test without a station relies on this: no zip, station or feed is selected.
        CachedData::resetSharedInstance();
    }

    void cleanup()
    {
        // The hub goes first, and its alerts are dismissed and deferred deletions flushed. Only
        // then are the shared data, tracker, store and clock released. Widgets destroyed later
        // could otherwise still reach a freed store or clock.
        ContainerViewController::resetSharedInstance();
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        // Runs pending deleteLater calls now, since no event loop runs between tests to deliver
        // them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CachedData::resetSharedInstance();
        AnalyticsTracker::resetSharedInstance();
        KeyValueStore::setShared(nullptr);
        m_reach.reset();
        m_store.reset();
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- durations

    void formatVideoLength_data()
    {
        // Under an hour the format is m:ss with unpadded minutes. From 3600 seconds it becomes
        // h:mm:ss. For example, 1710 s is 28 min 30 s, giving "(28:30)", and 36005 s is 10 h 0 min
        // 5 s, giving "(10:00:05)".
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "(0:00)";
        QTest::newRow("under a minute") << qint64(59) << "(0:59)";
        QTest::newRow("half hour") << qint64(1710) << "(28:30)";
        QTest::newRow("last second under an hour") << qint64(3599) << "(59:59)";
        QTest::newRow("an hour") << qint64(3600) << "(1:00:00)";
        QTest::newRow("an hour and a half") << qint64(5400) << "(1:30:00)";
        QTest::newRow("ten hours") << qint64(36005) << "(10:00:05)";
    }

    void formatVideoLength()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TimeUtil::formatVideoLength(seconds), text);
    }

    // ---------------------------------------------------------------- the day strip

    // 21 calendar days from a week back, whatever daylight saving does to their lengths.
    void dayStrip_data()
    {
        // The first tile is always today's date minus seven calendar days. For example, 1:30 on 8
        // March, before the 2:00 change, is still the 8th, so the strip starts on 1 March. The
        // second 1:30 on 1 November is still the 1st, giving 25 October. 0:15 on 3 November checks
        // a time just past midnight.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDate>("first");
        QTest::newRow("winter") << ny(2026, 1, 15, 12) << QDate(2026, 1, 8);
        QTest::newRow("spring change in the week back") << ny(2026, 3, 10, 12) << QDate(2026, 3, 3);
        QTest::newRow("spring change today, before it") << ny(2026, 3, 8, 1, 30) << QDate(2026, 3, 1);
        QTest::newRow("spring change ahead") << ny(2026, 3, 1, 23, 30) << QDate(2026, 2, 22);
        QTest::newRow("autumn change in the week back") << ny(2026, 11, 3, 0, 15) << QDate(2026, 10, 27);
        QTest::newRow("autumn change today, second 1 am")
            << ny(2026, 11, 1, 1, 30).addSecs(3600) << QDate(2026, 10, 25);
    }

    void dayStrip()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDate, first);
        // Set before the hub starts, so the strip is built from this moment.
        m_clock->setNow(now.toUTC());
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        // Tile 7 is today, tiles 0 to 6 lie behind it and tiles 8 to 20 ahead.
        QCOMPARE(s->dateViews().size(), 21);
        for (int i = 0; i < 21; ++i) {
            DateView* day = s->dateViews().at(i);
            const QDate date = first.addDays(i);
            // Each tile's date is the start of its day in the system zone. New York changes clocks
            // at 2:00, so every start of day is midnight, even on 23- and 25-hour days.
            QCOMPARE(day->date(), date.startOfDay());
            // The English locale is lower-cased, giving labels such as "tue" and "mar 10".
            QCOMPARE(day->dayOfWeek(), QLocale(QLocale::English).toString(date, "ddd").toLower());
            QCOMPARE(day->dateLabel(), QLocale(QLocale::English).toString(date, "MMM d").toLower());
            QCOMPARE(day->isToday(), i == 7);
            QCOMPARE(day->isHighlighted(), i == 7);
        }
        QCOMPARE(s->selectedIndex(), 7);
        // It starts at yesterday.
        QTRY_COMPARE(s->dateScrollView()->horizontalScrollBar()->value(), 6 * DateView::kWidth);
    }

    // ---------------------------------------------------------------- no station

    void withoutStationTheSectionAsksForOne()
    {
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        // Opened without a sender, the section shows its empty state but does not pop up the
        // settings by itself.
        QVERIFY(!hub->settingsPopoverController() || !hub->settingsPopoverController()->isPopoverVisible());
        QCOMPARE(hub->sectionLabel()->accessibleName(), QStringLiteral("TV Schedule"));
        QCOMPARE(pageViews(), QStringList{"/schedule/ask_location"});
        QVERIFY(s->airdatesTableView()->airdates().isEmpty());
        QVERIFY(!s->airdatesTableView()->showsSeparators());
        QVERIFY(s->feedButtons().isEmpty());
        QVERIFY(s->emptyLabel()->isVisible());
        QVERIFY(s->emptyLabel()->text().startsWith(QStringLiteral("No station selected.")));
        QVERIFY(s->chooseStationButton()->isVisible());
        // A day touched without a station fetches nothing.
        s->handleTapFrom(s->dateViews().at(9));
        QCOMPARE(s->selectedIndex(), 9);
        QVERIFY(!hub->loadingView()->isShowing());
        QTest::mouseClick(s->chooseStationButton(), Qt::LeftButton);
        QVERIFY(hub->settingsPopoverController() && hub->settingsPopoverController()->isPopoverVisible());

        // The section's button (a sender) opens the settings at once.
        hub->dismissPopovers();
        openSchedule(hub, hub->scheduleButton());
        QVERIFY(hub->settingsPopoverController()->isPopoverVisible());
        // Zero across the whole test: neither the day touch nor either opening fetched anything.
        QCOMPARE(m_server->requestCount(), 0);
    }

    // ---------------------------------------------------------------- feeds and the list

    void feedButtonsAndList()
    {
        // The first feed's channel is a string and the second's a number, so the button titles
        // show that each is printed as given.
        const QDateTime today = ny(2026, 3, 10, 0);
        const QList<DTVFeed> feeds{
            feed(feedJson("ZRP Valley HD", "KZRA-HD", "009", hourly(10, 14)), today),
            feed(feedJson("ZRP Kids", "KZRA-KIDS", 9.2, hourly(6, 9)), today),
        };
        selectStation(feeds, 1);
        ContainerViewController* hub = startHub();
        // Opened with the section's button as sender. With a feed already chosen, that sender must
        // not open the settings.
        ScheduleViewController* s = openSchedule(hub, hub->scheduleButton());
        // A feed is chosen, so the section's button opens no settings.
        QVERIFY(!hub->settingsPopoverController() || !hub->settingsPopoverController()->isPopoverVisible());
        QCOMPARE(s->feedButtons().size(), 2);
        QCOMPARE(s->feedButtons()[0]->text(), QStringLiteral("ZRP Valley HD 009"));
        QCOMPARE(s->feedButtons()[1]->text(), QStringLiteral("ZRP Kids 9.2"));
        QVERIFY(!s->feedButtons()[0]->isChecked());
        QVERIFY(s->feedButtons()[1]->isChecked());
        QCOMPARE(s->selectedFeedIndex(), 1);
        QCOMPARE(CachedData::sharedInstance()->selectedFeedIndex(), std::optional<int>(1));
        QCOMPARE(s->feedButtons()[1]->x(),
                 s->feedButtons()[0]->x() + s->feedButtons()[0]->width() + 20); // 20 points apart
        QVERIFY(s->feedButtons()[0]->height() >= ui::Theme::minimumTouchTarget);
        // The kids' feed is chosen, so its hourly(6, 9) programs give three rows.
        QCOMPARE(rowTimes(s->airdatesTableView()), (QStringList{"6:00 AM", "7:00 AM", "8:00 AM"}));
        QVERIFY(!s->emptyLabel()->isVisible());
        // The page path holds the zip and the feed's full name with a trailing slash. The event
        // label is "callsign|full name".
        QCOMPARE(pageViews().last(), QStringLiteral("/schedule/day/12345/ZRP Kids/"));
        QCOMPARE(events("select_channel").last(), QStringLiteral("KZRA|ZRP Kids"));
        // Both feeds were built for the clock's today, so they are shown as held and no request is
        // made.
        QCOMPARE(m_server->requestCount(), 0); // today's feeds are held: nothing is fetched

        // A touch on the chosen feed changes nothing; on the other, its list.
        const int hits = AnalyticsTracker::sharedInstance()->queuedHitCount();
        QTest::mouseClick(s->feedButtons()[1], Qt::LeftButton);
        QVERIFY(s->feedButtons()[1]->isChecked());
        QCOMPARE(AnalyticsTracker::sharedInstance()->queuedHitCount(), hits);
        QTest::mouseClick(s->feedButtons()[0], Qt::LeftButton);
        QVERIFY(s->feedButtons()[0]->isChecked());
        QVERIFY(!s->feedButtons()[1]->isChecked());
        // The selected feed's name is the JSON short_name, and not the full name used on the
        // button.
        QCOMPARE(CachedData::sharedInstance()->selectedFeed()->feedName, QStringLiteral("KZRA-HD"));
        // Noon shows as "12:00 PM", not "0:00 PM".
        QCOMPARE(rowTimes(s->airdatesTableView()),
                 (QStringList{"10:00 AM", "11:00 AM", "12:00 PM", "1:00 PM"}));
        QCOMPARE(pageViews().last(), QStringLiteral("/schedule/day/12345/ZRP Valley HD/"));

        // A row as drawn: time, duration, badges; no alarm without a reminder.
        ScheduleAirdateCell* cell = s->airdatesTableView()->cellForRow(0);
        QCOMPARE(cell->height(), ScheduleTableViewController::kRowHeight);
        // A 60-minute listing is 3600 seconds, which the duration table above formats as
        // "(1:00:00)".
        QCOMPARE(cell->durationText(), QStringLiteral("(1:00:00)"));
        // closed_captions "Y" gives the "CC" badge, followed by the tv_rating value.
        QCOMPARE(cell->badges(), (QStringList{"CC", "TV-G"}));
        QVERIFY(!cell->showsAlarm());
        // A collapsed row has no reminder button at all, not just a hidden one.
        QVERIFY(!cell->reminderButton());
    }

    // The program on now goes to the top of the list when the section opens.
    void currentProgramScroll_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("row");
        // Hourly from 6:00 to 14:00 (rows 0 to 7), a gap, 14:30 and 15:30 (rows 8 and 9), then
        // hourly from 17:00 (rows 10 to 16).
        QTest::newRow("during a program") << ny(2026, 3, 10, 9, 15) << 3;
        QTest::newRow("at a start") << ny(2026, 3, 10, 10, 0) << 4;
        // Before the first program, the list stays at the first row.
        QTest::newRow("before the first") << ny(2026, 3, 10, 5, 0) << 0;
        // 14:10 falls after the 13:00 show ends at 14:00 and before the 14:30 show, so the next
        // program to start (row 8) is taken.
        QTest::newRow("between two, the next") << ny(2026, 3, 10, 14, 10) << 8;
    }

    void currentProgramScroll()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, row);
        // Set before the hub starts, so the first scroll on opening uses this time.
        m_clock->setNow(now.toUTC());
        // Eight hourly rows, then two half-past rows, then seven hourly rows from 17:00: 17 rows
        // in all.
        QJsonArray listings = hourly(6, 14);
        listings.append(listing("1430", 60, "Afternoon Show"));
        listings.append(listing("1530", 60, "Tea Show"));
        for (const QJsonValue& v : hourly(17, 24))
            listings.append(v);
        const QList<DTVFeed> feeds{
            feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, listings), ny(2026, 3, 10, 0))};
        selectStation(feeds, 0);
        ScheduleViewController* s = openSchedule(startHub());
        QCOMPARE(s->airdatesTableView()->airdates().size(), 17);
        // QTRY because the scroll to the current program can happen after the list is laid out.
        QTRY_COMPARE(s->airdatesTableView()->firstVisibleRow(), row);
        QVERIFY(!s->scrollToCurrentTime());
    }

    // A station restored at launch holds the listings of the day they were fetched: the
    // section shows today's, not those under today's tile.
    void restoredFeedsOfAnotherDayAreReplacedByToday()
    {
        // The feeds are built for 6 March while the clock says 10 March, like listings restored
        // from an earlier launch.
        const QList<DTVFeed> old{
            feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(10, 12)), ny(2026, 3, 6, 0))};
        selectStation(old, 0);
        serveDay("KZRA", QDate(2026, 3, 10), {feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(18, 20))});
        ScheduleViewController* s = openSchedule(startHub());
        // Today's answer has the 18:00 and 19:00 programs only, so these rows can only come from
        // the fetch.
        QTRY_COMPARE(rowTimes(s->airdatesTableView()), (QStringList{"6:00 PM", "7:00 PM"}));
        // Exactly one fetch of today's day path.
        QCOMPARE(m_server->requestCount(dayPath("KZRA", QDate(2026, 3, 10))), 1);
        QCOMPARE(CachedData::sharedInstance()->selectedStation()->feeds.first().airdates.size(), 2);
    }

    // ---------------------------------------------------------------- another day

    void anotherDayKeepsTheFeed()
    {
        // The kids' feed is chosen at index 1 on channel 10. On 12 March its channel becomes 4 and
        // its place in the list changes. The checks below expect it to stay chosen after that.
        const QDateTime today = ny(2026, 3, 10, 0);
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(10, 12)), today),
                       feed(feedJson("ZRP Kids", "KZRA-KIDS", 10, hourly(6, 8)), today)},
                      1);
        // The day after tomorrow lists the feeds the other way round.
        serveDay("KZRA", QDate(2026, 3, 12),
                 {feedJson("ZRP Kids", "KZRA-KIDS", 4, hourly(7, 10)),
                  feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(9, 10))});
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        // Tile 9 is today plus two days, 12 March.
        QTest::mouseClick(s->dateViews().at(9), Qt::LeftButton);
        // The loading overlay is already up right after the click, before the answer arrives.
        QVERIFY(hub->loadingView()->isShowing());
        QCOMPARE(s->selectedIndex(), 9);
        QVERIFY(s->dateViews().at(9)->isHighlighted());
        QVERIFY(!s->dateViews().at(7)->isHighlighted());
        // The shared selected date is the start of the tapped day, as soon as the tap is handled.
        QCOMPARE(CachedData::sharedInstance()->selectedDate(), QDate(2026, 3, 12).startOfDay());
        // Rows 7, 8 and 9 AM are the kids' listings for the 12th, so the chosen feed carried over
        // to the new day.
        QTRY_COMPARE(rowTimes(s->airdatesTableView()), (QStringList{"7:00 AM", "8:00 AM", "9:00 AM"}));
        QTRY_VERIFY(!hub->loadingView()->isShowing());
        QCOMPARE(m_server->requestCount(dayPath("KZRA", QDate(2026, 3, 12))), 1);
        // Ordered by channel: the kids' feed (4) is now first, and still the chosen one.
        QCOMPARE(s->feedButtons()[0]->text(), QStringLiteral("ZRP Kids 4"));
        QVERIFY(s->feedButtons()[0]->isChecked());
        QCOMPARE(s->selectedFeedIndex(), 0);
        // The feed is still found by its short name after its index and channel changed, and it is
        // still stamped with the station's callsign.
        QCOMPARE(CachedData::sharedInstance()->selectedFeed()->feedName, QStringLiteral("KZRA-KIDS"));
        QCOMPARE(CachedData::sharedInstance()->selectedFeed()->stationCallsign, QStringLiteral("KZRA"));
        // The station in the available list was also replaced with the new day's two feeds.
        QCOMPARE(CachedData::sharedInstance()->availableStations().first().feeds.size(), 2);
    }

    // A failed day, a wrong answer and listings with holes: a clear outcome, never a crash.
    void badDays_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("titles");
        // The first four rows must fail as a whole: an error status, a "feeds" value that is not a
        // list, a top level that is not an object, and a body that is not JSON.
        QTest::newRow("server error") << QByteArray("{}") << 500 << true << QStringList();
        QTest::newRow("feeds not a list")
            << QByteArray(R"({"feeds": {"KZRA": 1}})") << 200 << true << QStringList();
        QTest::newRow("a list, not an object")
            << QByteArray(R"([{"feeds": []}])") << 200 << true << QStringList();
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << 200 << true << QStringList();
        // This row must succeed: a one-digit start, an empty start, a numeric start, a non-numeric
        // length and missing fields still give four rows in answer order.
        QTest::newRow("short start, null channel, missing fields")
            << QByteArray(
                   R"({"feeds": [{"digital_channel": 9, "full_name": "ZRP Valley HD", "short_name": "KZRA-HD",
                 "listings": [{"title": "Early", "start_time": "7", "minutes": 30, "channel": null},
                              {"title": "Blank", "start_time": "", "channel": null},
                              {"title": "Odd", "start_time": 1930, "minutes": "x"},
                              {"title": "Late", "start_time": "2200", "minutes": 60}]}]})")
            << 200 << false << QStringList{"Early", "Blank", "Odd", "Late"};
    }

    void badDays()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, fails);
        QFETCH(QStringList, titles);
        // Today's single feed with two rows. The failure case checks that it survives unchanged.
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(10, 12)), ny(2026, 3, 10, 0))}, 0);
        LoopbackServer::Answer a(status, body);
        a.contentType = "application/json";
        m_server->on(dayPath("KZRA", QDate(2026, 3, 11)), a);
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        // Tile 8 is tomorrow, 11 March, the only day path answered.
        s->handleTapFrom(s->dateViews().at(8));
        if (fails) {
            // The hub reports it and the strip goes back to the day shown, whose listings and
            // feeds stay; the request is tried four times in all.
            QTRY_VERIFY(hub->hasPendingFailureAlert());
            // The same failing path is requested four times before the section gives up.
            QTRY_COMPARE(m_server->requestCount(dayPath("KZRA", QDate(2026, 3, 11))), 4);
            QVERIFY(!hub->loadingView()->isShowing());
            QCOMPARE(s->selectedIndex(), 7);
            QVERIFY(s->dateViews().at(7)->isHighlighted());
            QCOMPARE(CachedData::sharedInstance()->selectedDate(), QDate(2026, 3, 10).startOfDay());
            QCOMPARE(rowTimes(s->airdatesTableView()), (QStringList{"10:00 AM", "11:00 AM"}));
            QCOMPARE(CachedData::sharedInstance()->selectedStation()->feeds.size(), 1);
            QCOMPARE(s->feedButtons().size(), 1);
            // The pending failure alert appears only after the virtual clock moves on, so the
            // clock is advanced and the wait covers its display.
            m_clock->advance(3000);
            QTRY_VERIFY(!ui::AlertView::visibleAlerts().isEmpty());
            QVERIFY(
                ui::AlertView::visibleAlerts().last()->title().startsWith("There is a problem connecting"));
            return;
        }
        // QTRY because rows appear only after the answer is parsed.
        QTRY_COMPARE(s->airdatesTableView()->airdates().size(), titles.size());
        QStringList shown;
        for (const DTVAirdate& a : s->airdatesTableView()->airdates())
            shown << a.title;
        QCOMPARE(shown, titles);
        for (int r = 0; r < titles.size(); ++r) {
            ScheduleAirdateCell* cell = s->airdatesTableView()->cellForRow(r);
            QVERIFY(cell);
            // Each row must render to a non-empty image, even with fields missing or of the wrong
            // type.
            QVERIFY(!cell->grab().isNull()); // drawn without trouble
        }
        // "2200" is anchored on the requested day, 11 March, and not on today.
        QCOMPARE(s->airdatesTableView()->airdates().last().startTime, ny(2026, 3, 11, 22));
    }

    // ---------------------------------------------------------------- daylight saving

    // The rows of a day that loses or gains an hour keep their wall-clock times, and a process
    // that runs across the change shows the next day right without a restart.
    void daylightSavingDays_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QStringList>("starts");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("current");
        // Real seconds from 0:00 to 3:00: 2 hours on the 23-hour spring day, and 4 hours on the
        // 25-hour autumn day.
        QTest::addColumn<int>("hoursMidnightTo3"); // real hours between the first and third rows
        // Then hourly from noon.
        QTest::newRow("spring forward")
            << QDate(2026, 3, 8) << QStringList{"0000", "0130", "0300"}
            << QStringList{"12:00 AM", "1:30 AM", "3:00 AM"} << ny(2026, 3, 8, 3, 10) << 2 << 2;
        // Autumn: at 12:05 the current row is 3, the first hourly row at noon. Spring: 3:10 falls
        // in the 3:00 program, row 2, since the 1:30 program lasts only 30 minutes.
        QTest::newRow("fall back") << QDate(2026, 11, 1) << QStringList{"0000", "0130", "0300"}
                                   << QStringList{"12:00 AM", "1:30 AM", "3:00 AM"} << ny(2026, 11, 1, 12, 5)
                                   << 3 << 4;
    }

    void daylightSavingDays()
    {
        QFETCH(QDate, day);
        QFETCH(QStringList, starts);
        QFETCH(QStringList, times);
        QFETCH(QDateTime, now);
        QFETCH(int, current);
        QFETCH(int, hoursMidnightTo3);
        // The evening before, with that evening's listings.
        m_clock->setNow(QDateTime(day.addDays(-1), QTime(20, 0)).toUTC());
        // Before the change, today's tile is the evening's day, whose listings are held without a
        // fetch.
        const QDateTime eve = day.addDays(-1).startOfDay();
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(18, 24)), eve)}, 0);
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        QCOMPARE(s->dateViews().at(7)->date(), eve);
        QCOMPARE(m_server->requestCount(), 0);

        // The afternoon and evening, hourly, so that the list is long enough to scroll.
        QJsonArray listings;
        for (int i = 0; i < starts.size(); ++i)
            listings.append(listing(starts[i], i == 1 ? 30 : 60, QStringLiteral("Show %1").arg(i)));
        for (const QJsonValue& v : hourly(12, 24))
            listings.append(v);
        // Appends the expected noon to 11 PM labels. Every h here is at least 12, so all are PM
        // and 12 stays 12.
        for (int h = 12; h < 24; ++h)
            times << QStringLiteral("%1:00 %2").arg(h == 12 ? 12 : h - 12).arg(h < 12 ? "AM" : "PM");
        serveDay("KZRA", day, {feedJson("ZRP Valley HD", "KZRA-HD", 9, listings)});
        // The change happens while the app runs; the section opened again shows the new day.
        m_clock->setNow(now.toUTC());
        s = openSchedule(hub);
        QCOMPARE(s->dateViews().at(7)->date(), day.startOfDay());
        QVERIFY(s->dateViews().at(7)->isToday());
        QCOMPARE(s->dateViews().at(6)->date(), day.addDays(-1).startOfDay());
        QCOMPARE(s->dateViews().at(8)->date(), day.addDays(1).startOfDay());
        QTRY_COMPARE(rowTimes(s->airdatesTableView()), times);
        // Only the new day is fetched, once.
        QCOMPARE(m_server->requestCount(dayPath("KZRA", day)), 1);
        const QList<DTVAirdate>& airdates = s->airdatesTableView()->airdates();
        // Start times are absolute, so secsTo measures real elapsed time across the missing or
        // repeated hour.
        QCOMPARE(airdates[0].startTime.secsTo(airdates[2].startTime), hoursMidnightTo3 * 3600);
        // The program on now is found by absolute time, across the change.
        QTRY_COMPARE(s->airdatesTableView()->firstVisibleRow(), current);
    }

    // ---------------------------------------------------------------- rows

    void rowsExpandAndCollapse()
    {
        const QDateTime today = ny(2026, 3, 10, 0);
        // hourly(9, 16) gives rows 0 to 6, from 9:00 to 15:00.
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(9, 16)), today)}, 0);
        // With 8:00 before every row, every reminder starts enabled.
        m_clock->setNow(ny(2026, 3, 10, 8).toUTC()); // before every row
        ScheduleViewController* s = openSchedule(startHub());
        ScheduleTableViewController* list = s->airdatesTableView();
        // Index paths are {section, row}: section 0, row 1 is the 10:00 program.
        list->tableView()->tapRowAtIndexPath({0, 1});
        QCOMPARE(list->selectedIndexPath(), std::optional<int>(1));
        QCOMPARE(list->cellForRow(1)->height(), ScheduleTableViewController::kExpandedRowHeight);
        QVERIFY(list->cellForRow(1)->reminderButton()->isVisible());
        QCOMPARE(list->cellForRow(1)->reminderButton()->text(), QStringLiteral("ADD REMINDER"));
        QVERIFY(list->cellForRow(1)->reminderButton()->isEnabled());
        QCOMPARE(list->cellForRow(1)->shareButton()->text(), QStringLiteral("SHARE"));
        // Another row: it expands and the first collapses.
        list->tableView()->tapRowAtIndexPath({0, 4});
        QCOMPARE(list->selectedIndexPath(), std::optional<int>(4));
        // Only one row is expanded at a time. The collapsed row loses its buttons.
        QVERIFY(!list->cellForRow(1)->reminderButton());
        QCOMPARE(list->cellForRow(1)->height(), ScheduleTableViewController::kRowHeight);
        QTRY_COMPARE(list->cellForRow(4)->height(), ScheduleTableViewController::kExpandedRowHeight);
        // The expanded row is in sight as a whole.
        QTRY_VERIFY(list->cellForRow(4)->y() + ScheduleTableViewController::kExpandedRowHeight -
                        list->tableView()->verticalScrollBar()->value() <=
                    list->tableView()->viewport()->height());
        // Touched again, it collapses.
        list->tableView()->tapRowAtIndexPath({0, 4});
        QVERIFY(!list->selectedIndexPath());
        QVERIFY(!list->cellForRow(4)->reminderButton());

        // A row that has started offers no reminder.
        m_clock->setNow(ny(2026, 3, 10, 12, 30).toUTC());
        list->tableView()->tapRowAtIndexPath({0, 3}); // 12:00
        QCOMPARE(list->cellForRow(3)->reminderButton()->text(), QStringLiteral("ADD REMINDER"));
        // A started row still shows the label but the button is disabled.
        QVERIFY(!list->cellForRow(3)->reminderButton()->isEnabled());
        list->tableView()->tapRowAtIndexPath({0, 4}); // 13:00, ahead
        QVERIFY(list->cellForRow(4)->reminderButton()->isEnabled());
    }

    void keyboardReachesEverything()
    {
        const QDateTime today = ny(2026, 3, 10, 0);
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(13, 18)), today),
                       feed(feedJson("ZRP Kids", "KZRA-KIDS", 10, hourly(6, 8)), today)},
                      0);
        // Tomorrow's answer holds only the HD feed, so picking that day leaves one feed button.
        serveDay("KZRA", QDate(2026, 3, 11), {feedJson("ZRP Valley HD", "KZRA-HD", 9, hourly(5, 7))});
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        ScheduleTableViewController* list = s->airdatesTableView();
        // The list: arrows walk, Enter expands, Tab reaches the row's buttons.
        list->tableView()->setFocus(Qt::TabFocusReason);
        // Two Downs land on row 1, the 14:00 program, so the first Down lands on row 0.
        QTest::keyClick(list->tableView(), Qt::Key_Down);
        QTest::keyClick(list->tableView(), Qt::Key_Down);
        QTest::keyClick(list->tableView(), Qt::Key_Return);
        QCOMPARE(list->selectedIndexPath(), std::optional<int>(1));
        // The clock is at noon, so every row here is ahead and its reminder button is enabled and
        // can take focus.
        QTest::keyClick(list->tableView(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list->cellForRow(1)->reminderButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list->cellForRow(1)->shareButton());

        // Every control the keyboard reaches shows its focus, unlike hover.
        int checked = 0;
        zrp::test::checkFocusLooks(s->view(), &checked);
        // At least five: today's tile, the two feed buttons, the list, and the expanded row's two
        // buttons.
        QVERIFY(checked >= 5); // today, two feeds, the list, and the row's two buttons

        // The day strip: only the chosen day is a Tab stop; Right walks on, Enter picks.
        QVERIFY(s->dateViews().at(7)->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(s->dateViews().at(8)->focusPolicy() & Qt::TabFocus));
        s->dateViews().at(7)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s->dateViews().at(7), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), s->dateViews().at(8));
        // Return on tile 8 picks 11 March. That day's answer gives the 5 AM and 6 AM rows.
        QTest::keyClick(s->dateViews().at(8), Qt::Key_Return);
        QCOMPARE(s->selectedIndex(), 8);
        QTRY_COMPARE(rowTimes(list), (QStringList{"5:00 AM", "6:00 AM"}));
        // A feed button, by Space.
        s->feedButtons()[0]->setFocus(Qt::TabFocusReason);
        // Tomorrow's answer listed one feed, so one button remains.
        QCOMPARE(s->feedButtons().size(), 1);
    }

    // ---------------------------------------------------------------- sharing

    void shareGoesThroughTheHubsSheet()
    {
        const QDateTime today = ny(2026, 3, 10, 0);
        // The title holds double quotes, to show how each share target treats them.
        QJsonArray listings{listing("1930", 60, "Tide \"Pools\"", "Low Water")};
        selectStation({feed(feedJson("ZRP Valley HD", "KZRA-HD", "009", listings), today)}, 0);
        Config::shared().setValue(QStringLiteral("share.account_handle"), QStringLiteral("@zrpvideo"));
        ContainerViewController* hub = startHub();
        ScheduleViewController* s = openSchedule(hub);
        s->airdatesTableView()->tableView()->tapRowAtIndexPath({0, 0});
        QPushButton* share = s->airdatesTableView()->cellForRow(0)->shareButton();
        QTest::mouseClick(share, Qt::LeftButton);
        QTRY_VERIFY(hub->shareActionSheet() && hub->shareActionSheet()->isVisible());
        ui::ActionSheet* sheet = hub->shareActionSheet();
        // The email button is found by its title, so the test does not depend on the order of the
        // sheet's buttons.
        int email = -1;
        for (int i = 0; i < sheet->numberOfButtons(); ++i)
            if (sheet->buttonTitleAtIndex(i) == ShareKit::kEmail)
                email = i;
        QVERIFY(email >= 0);
        QList<ShareItem> shared;
        // The connection is scoped to this local object and is dropped when the test returns, so
        // later tests queue nothing here.
        QObject context;
        connect(ShareKit::sharedInstance(), &ShareKit::didShare, &context,
                [&shared](const ShareItem& item, const QString&) { shared << item; });
        // The opener is stubbed to report success, so sharing opens no external program. It is
        // reset right after the click.
        ui::setExternalUrlOpenerForTesting([](const QUrl&) { return true; });
        sheet->clickButtonAtIndex(email);
        ui::setExternalUrlOpenerForTesting(nullptr);
        // Exactly one item shared from a single click.
        QCOMPARE(shared.size(), 1);
        const ShareItem item = shared.first();
        QCOMPARE(item.customValue("emailTitle"),
                 QStringLiteral("A recommendation for Tide \"Pools\" - Low Water"));
        // The social title swaps the double quotes for single ones and appends ", ZRP Video". The
        // email title keeps them.
        QCOMPARE(item.customValue("facebookTitle"), QStringLiteral("Tide 'Pools' - Low Water, ZRP Video"));
        // The body carries the local date and time, and the feed name with its channel as a number
        // ("009" shows as 9).
        QVERIFY2(item.customValue("body").contains("<BR><BR>Tuesday, March 10, 2026<br/>7:30 PM Eastern "
                                                   "Time<br/>ZRP Valley HD-9<br/><br/>Now you"),
                 qPrintable(item.customValue("body")));
        // The text uses the account handle set in the config above.
        QCOMPARE(item.text, QStringLiteral("Enjoying Tide \"Pools\" - Low Water from @zrpvideo"));
        // The event label is "title|episode".
        QCOMPARE(events("schedule_email"), QStringList{"Tide \"Pools\"|Low Water"});
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestSchedule)
#include "test_schedule_screens.moc"
