/*
 * Qt Test suite that drives ScheduleEventsManager against a CalendarStore kept in a temporary .ics
 * file. It checks event titles and identifiers, what is written to the file, memory that survives
 * a restart, forgetting past or deleted entries, the access dialogs, unreadable files, failed
 * writes, foreign identifiers, an outside validator and alarm delivery. init gives every test
 * fresh shared state: a VirtualClock as the shared clock, a temporary directory, a KeyValueStore
 * set as shared, and a shown main window for alerts. cleanup tears these down again. Tests move
 * time only by advancing the virtual clock, so expiry and alarm cases are deterministic.
 */
#include "analytics/AnalyticsTracker.h"
#include "calendar/CalendarAlarms.h"
#include "calendar/CalendarStore.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "profile/UserDefaultsUtil.h"
#include "schedule/ScheduleEventsManager.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>

using namespace zrp;

namespace {

// Feed and channel are fixed at "KAAA" and "9", which is why every expected title ends "on
// KAAA-9". The end is start plus minutes*60 seconds, so the default 30 gives 1800 seconds.
DTVAirdate airdate(const QString& title, const QString& episode, const QDateTime& start, int minutes = 30)
{
    DTVAirdate a;
    a.title = title;
    a.episodeTitle = episode;
    a.feedCommonName = "KAAA";
    a.channel = "9";
    a.startTime = start;
    a.endTime = start.addSecs(minutes * 60);
    return a;
}

// Returns an empty array when the file cannot be opened, so a missing file compares as empty
// rather than aborting the test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open makes QVERIFY record the failure and return from this helper only, so the calling
// test keeps running.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestScheduleEvents : public QObject
{
    Q_OBJECT

    VirtualClock m_clock;
    // Holds settings.sqlite and calendar.ics for one test. init recreates it and cleanup deletes
    // it, so no file carries over between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KeyValueStore> m_settings;
    std::unique_ptr<QWidget> m_window;

    QString calendarPath() const { return m_dir->filePath("calendar.ics"); }
    // Storing true under kAccessKey is how these tests grant reminder access up front.
    // accessAskedOnce skips this call so that the question is shown, and
    // refusedAccessTellsHowToEnable stores false instead.
    void grantAccess() { KeyValueStore::shared()->setValue(CalendarStore::kAccessKey, QCborValue(true)); }
    QDateTime now() const { return m_clock.now(); }

private slots:
    // The shared settings store and main window are in place before any test builds a
    // CalendarStore, manager or alert.
    void init()
    {
        Clock::setShared(&m_clock);
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<KeyValueStore>(m_dir->filePath("settings.sqlite"));
        KeyValueStore::setShared(m_settings.get());
        m_window = std::make_unique<QWidget>();
        m_window->resize(1024, 768);
        m_window->show();
        ui::setMainWindow(m_window.get());
    }

    // Open alerts are dismissed while the window still exists. The shared pointers are cleared
    // before their objects are destroyed, and the directory goes last because the sqlite file
    // lives in it.
    void cleanup()
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        ui::setMainWindow(nullptr);
        m_window.reset();
        KeyValueStore::setShared(nullptr);
        m_settings.reset();
        m_dir.reset();
        Clock::setShared(nullptr);
    }

    // The identifier joins feed, title, episode and UTC start with dashes. With no episode that
    // slot stays empty, giving "--", and the title drops the " - episode" part.
    void titlesAndIdentifiers_data()
    {
        QTest::addColumn<QString>("episode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("with episode") << "Low Water"
                                      << "ZRP: Tide Pools - Low Water on KAAA-9"
                                      << "KAAA-Tide Pools-Low Water-2013-03-05 19:30:00 +0000";
        QTest::newRow("without episode") << ""
                                         << "ZRP: Tide Pools on KAAA-9"
                                         << "KAAA-Tide Pools--2013-03-05 19:30:00 +0000";
    }

    void titlesAndIdentifiers()
    {
        QFETCH(QString, episode);
        QFETCH(QString, title);
        QFETCH(QString, identifier);
        const DTVAirdate a =
            airdate("Tide Pools", episode, QDateTime(QDate(2013, 3, 5), QTime(19, 30), Qt::UTC));
        QCOMPARE(ScheduleEventsManager::titleForEvent(a), title);
        QCOMPARE(ScheduleEventsManager::identifierForEvent(a), identifier);
    }

    void remindersWrittenOnceAndRemembered_data()
    {
        QTest::addColumn<bool>("reminderForm");
        QTest::newRow("reminders") << true;
        QTest::newRow("events") << false;
    }

    // a is added twice and b differs from it only in start, so two entries are expected. Each
    // entry carries two alarms, 5 and 15 minutes ahead, which gives the four VALARM blocks counted
    // below.
    void remindersWrittenOnceAndRemembered()
    {
        QFETCH(bool, reminderForm);
        grantAccess();
        CalendarStore store(calendarPath());
        const DTVAirdate a = airdate("Tide Pools", "Low Water", now().addSecs(3600));
        const DTVAirdate b =
            airdate("Tide Pools", "Low Water", now().addSecs(7200)); // only the start differs
        {
            ScheduleEventsManager manager(&store, reminderForm);
            manager.addEventWithAirdate(a);
            manager.addEventWithAirdate(a);
            manager.addEventWithAirdate(b);
            // The second add of a must be ignored without raising an alert.
            QCOMPARE(manager.savedEvents().size(), 2);
            QVERIFY(manager.isEventAdded(a));
            QVERIFY(ui::AlertView::visibleAlerts().isEmpty());
            // No saveEvents(): the memory is already in the settings store, as after a crash.
        }
        const QByteArray ics = readAll(calendarPath());
        const char* kind = reminderForm ? "BEGIN:VTODO" : "BEGIN:VEVENT";
        QCOMPARE(ics.count(kind), 2);
        QCOMPARE(ics.count("BEGIN:VALARM"), 4);
        QCOMPARE(ics.count("TRIGGER:-PT5M"), 2);
        QCOMPARE(ics.count("TRIGGER:-PT15M"), 2);
        QCOMPARE(ics.count("ACTION:DISPLAY"), 4);
        QCOMPARE(ics.count("DTSTAMP:"), 2);
        QCOMPARE(ics.count(reminderForm ? "DUE:" : "DTEND:"), 2);
        QVERIFY(ics.contains("SUMMARY:ZRP: Tide Pools - Low Water on KAAA-9"));
        QVERIFY(ics.contains("DESCRIPTION:You added this reminder to your Calendar using the ZRP app."));

        // A new manager on the same store must rebuild its memory from the settings store alone.
        // Entry 0 is a's, since a was added first.
        ScheduleEventsManager restarted(&store, reminderForm);
        restarted.loadSavedEvents();
        QCOMPARE(restarted.savedEvents().size(), 2);
        const QCborMap saved = restarted.savedEvents().at(0);
        QCOMPARE(saved.value(QStringLiteral("eventDetail")).toString(),
                 ScheduleEventsManager::identifierForEvent(a));
        const QString uid = saved.value(QStringLiteral("eventID")).toString();
        const std::optional<CalendarItem> item = store.itemWithIdentifier(uid);
        QVERIFY(item);
        QCOMPARE(item->start, a.startTime);
        QCOMPARE(item->end, a.endTime);
        QCOMPARE(item->calendarIdentifier,
                 reminderForm ? store.defaultCalendarForNewReminders() : store.defaultCalendarForNewEvents());
        // Offsets are in seconds before the start: -300 is 5 minutes and -900 is 15 minutes.
        QCOMPARE(item->alarms.size(), 2);
        QCOMPARE(item->alarms.at(0).offsetSeconds, -300);
        QCOMPARE(item->alarms.at(1).offsetSeconds, -900);

        // Removal must delete both the calendar item and its saved record, leaving only b's record
        // in the settings store.
        restarted.removeEventWithAirdate(a);
        QVERIFY(!restarted.isEventAdded(a));
        QVERIFY(!store.itemWithIdentifier(uid));
        QCOMPARE(UserDefaultsUtil::getScheduleEvents().size(), 1);
    }

    // soon starts at +600 and later and deleted at +7200. After advancing 1200 seconds, soon has
    // started, and deleted is gone from the file. loadSavedEvents must then drop both and keep
    // only later.
    void pastAndDeletedRemindersForgotten()
    {
        grantAccess();
        CalendarStore store(calendarPath());
        const DTVAirdate soon = airdate("Soon", "", now().addSecs(600));
        const DTVAirdate later = airdate("Later", "", now().addSecs(7200));
        const DTVAirdate deleted = airdate("Deleted", "", now().addSecs(7200));
        ScheduleEventsManager manager(&store, true);
        manager.addEventWithAirdate(soon);
        manager.addEventWithAirdate(later);
        manager.addEventWithAirdate(deleted);
        QCOMPARE(manager.savedEvents().size(), 3);

        // The viewer deletes one in the calendar (another program rewrites the file).
        {
            // A second store on the same path stands in for the other program. It rewrites the
            // file while manager's store still holds its earlier view.
            CalendarStore other(calendarPath());
            const QString uid = manager.savedEvents().at(2).value(QStringLiteral("eventID")).toString();
            QVERIFY(other.removeItem(uid));
        }
        m_clock.advanceSeconds(1200);
        manager.loadSavedEvents();
        QVERIFY(!manager.isEventAdded(soon));
        QVERIFY(manager.isEventAdded(later));
        QVERIFY(!manager.isEventAdded(deleted));
    }

    // Without grantAccess the status is undetermined, so building the manager alone must raise the
    // question within five seconds. Clicking button 1 authorizes reminders. A second manager
    // afterwards must show nothing once pending events are processed.
    void accessAskedOnce()
    {
        CalendarStore store(calendarPath());
        ScheduleEventsManager manager(&store, true);
        QTRY_COMPARE_WITH_TIMEOUT(ui::AlertView::visibleAlerts().size(), 1, 5000);
        QVERIFY(!manager.checkPermissions()); // not determined yet: asks (the same question), no
        ui::AlertView* question = ui::AlertView::visibleAlerts().at(0);
        question->clickButtonAtIndex(1); // OK
        QCOMPARE(store.authorizationStatusForReminders(), CalendarStore::AuthorizationStatus::Authorized);
        QVERIFY(manager.checkPermissions());
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);

        ScheduleEventsManager again(&store, true);
        QCoreApplication::processEvents();
        QVERIFY(ui::AlertView::visibleAlerts().isEmpty());
    }

    // A stored false means access was refused. checkPermissions then fails and shows the Error
    // alert with instructions instead of asking again.
    void refusedAccessTellsHowToEnable()
    {
        KeyValueStore::shared()->setValue(CalendarStore::kAccessKey, QCborValue(false));
        CalendarStore store(calendarPath());
        ScheduleEventsManager manager(&store, true);
        QVERIFY(!manager.checkPermissions());
        QTRY_COMPARE_WITH_TIMEOUT(ui::AlertView::visibleAlerts().size(), 1, 5000);
        QCOMPARE(ui::AlertView::visibleAlerts().at(0)->title(), "Error");
        QCOMPARE(ui::AlertView::visibleAlerts().at(0)->message(),
                 "Please enable access to reminders for ZRP app from Setings > Privacy > Reminders");
        // The event form needs no access.
        QVERIFY(ScheduleEventsManager(&store, false).checkPermissions());
    }

    // readable counts the entries still recovered from the bad file. The event with a bad DTSTART
    // still yields one item, while the other two contents yield none.
    void unreadableFileMovedAsideNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("readable"); // entries still read from it
        QTest::newRow("nonsense") << QByteArray("this was edited by hand\n{]\x01") << 0;
        QTest::newRow("not a calendar") << QByteArray("BEGIN:VCARD\r\nFN:Someone\r\nEND:VCARD\r\n") << 0;
        QTest::newRow("a damaged line")
            << QByteArray(
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n"
                   "BEGIN:VEVENT\r\nUID:mine@elsewhere\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:notatime\r\n"
                   "SUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
            << 1;
    }

    // The bad file must be copied aside byte for byte before anything is written. The next add
    // then writes a parseable calendar with readable+1 entries, and exactly one
    // calendar.ics.unreadable-* copy remains in the directory.
    void unreadableFileMovedAsideNeverOverwritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, readable);
        grantAccess();
        writeAll(calendarPath(), content);
        CalendarStore store(calendarPath());
        QCOMPARE(store.items().size(), readable);
        QVERIFY(!store.movedAsidePath().isEmpty());
        QCOMPARE(readAll(store.movedAsidePath()), content);

        ScheduleEventsManager manager(&store, true);
        manager.addEventWithAirdate(airdate("Tide Pools", "", now().addSecs(3600)));
        QCOMPARE(manager.savedEvents().size(), 1);
        QCOMPARE(store.items().size(), readable + 1);
        QCOMPARE(CalendarStore::parse(readAll(calendarPath()))->size(), readable + 1);
        QCOMPARE(QDir(m_dir->path()).entryList({"calendar.ics.unreadable-*"}).size(), 1);
    }

    // Foreign entries, including an unknown X-OTHER-APP property, must survive a rewrite by this
    // app.
    void othersEntriesKeptAndFailedWriteChangesNothing()
    {
        grantAccess();
        const QByteArray foreign = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n"
                                   "BEGIN:VEVENT\r\nUID:mine@elsewhere\r\nDTSTAMP:20260101T000000Z\r\n"
                                   "DTSTART:20260110T100000Z\r\nSUMMARY:Dentist\r\nX-OTHER-APP:kept\r\n"
                                   "END:VEVENT\r\nEND:VCALENDAR\r\n";
        writeAll(calendarPath(), foreign);
        CalendarStore store(calendarPath());
        ScheduleEventsManager manager(&store, true);
        manager.addEventWithAirdate(airdate("Tide Pools", "", now().addSecs(3600)));
        const QByteArray written = readAll(calendarPath());
        QVERIFY(written.contains("UID:mine@elsewhere"));
        QVERIFY(written.contains("X-OTHER-APP:kept"));
        QCOMPARE(store.items().size(), 2);

        // The temporary file cannot be made: the file and the memory stay as they were.
        QVERIFY(
            QDir().mkpath(calendarPath() + ".tmp-" + QString::number(QCoreApplication::applicationPid())));
        const DTVAirdate refused = airdate("Refused", "", now().addSecs(3600));
        manager.addEventWithAirdate(refused);
        QVERIFY(!manager.isEventAdded(refused));
        QCOMPARE(readAll(calendarPath()), written);
        QCOMPARE(store.items().size(), 2);
    }

    // Another program's identifier with a control character and an escape read as a final blank:
    // the item keeps one identifier, through the file and back, by which it is found and removed.
    void foreignIdentifierFoundAsRead()
    {
        grantAccess();
        writeAll(calendarPath(),
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n"
                 "BEGIN:VEVENT\r\nUID:m\x12ine@elsewhere\\e\r\nDTSTAMP:20260101T000000Z\r\n"
                 "DTSTART:20260110T100000Z\r\nSUMMARY:Dentist\\e\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        CalendarStore store(calendarPath());
        QCOMPARE(store.items().size(), 1);
        const CalendarItem item = store.items().first();
        // The test expects neither the control character nor the trailing escape in the identifier
        // or title as read.
        QCOMPARE(item.identifier, QStringLiteral("mine@elsewhere"));
        QCOMPARE(item.title, QStringLiteral("Dentist"));
        // Serializing and parsing again must give the same identifier, so the item is still found
        // after its own rewrite.
        const auto again = CalendarStore::parse(CalendarStore::serialize(store.items()));
        QVERIFY(again && again->size() == 1);
        QCOMPARE(again->first().identifier, item.identifier);
        QCOMPARE(again->first().title, item.title);
        QVERIFY(store.itemWithIdentifier(item.identifier));
        QVERIFY(store.removeItem(item.identifier));
        QVERIFY(store.items().isEmpty());
    }

    // The Python script under ZRP_TEST_SOURCE_DIR checks the written file. Exit code 3 means its
    // library is missing and the test is skipped; any other nonzero code fails with the script's
    // output.
    void independentValidatorAccepts()
    {
        grantAccess();
        CalendarStore store(calendarPath());
        ScheduleEventsManager reminders(&store, true);
        ScheduleEventsManager events(&store, false);
        // A long title, non-ASCII text, characters iCalendar escapes, and line breaks that must
        // not start an entry of their own.
        reminders.addEventWithAirdate(airdate(
            QString::fromUtf8("Tide Pools; Kelp, Crabs \u00e9t\u00e9 \u2014 ") +
                QString(60, QLatin1Char('x')) + "\r\nBEGIN:VEVENT\r\nUID:injected\r\nEND:VEVENT\rX-A:1\n",
            "Low Water", now().addSecs(3600)));
        events.addEventWithAirdate(airdate("Garden Hours", "", now().addSecs(7200)));
        // An empty optional is passed too, and the file must still validate afterwards.
        reminders.addEventWithAirdate(std::nullopt);
        QProcess python;
        python.start("/usr/bin/python3",
                     {QString::fromLocal8Bit(qgetenv("ZRP_TEST_SOURCE_DIR")) + "/tests/data/validate_ics.py",
                      calendarPath()});
        QVERIFY(python.waitForFinished(60000));
        const QByteArray out = python.readAllStandardOutput();
        if (python.exitCode() == 3)
            QSKIP("python3-icalendar is not installed (scripts/bootstrap installs it)");
        QVERIFY2(python.exitCode() == 0, out.constData());
        QVERIFY(out.contains("entries: 3"));
    }

    // The sink collects (summary, body) pairs, and the change handler rearms alarms after each
    // store change. soon at +600 has alarms at -300 (already past) and +300. later at +1200 has
    // alarms at +300 and +900.
    void alarmsRaisedAtTheirTime()
    {
        grantAccess();
        CalendarStore store(calendarPath());
        QList<QPair<QString, QString>> raised;
        CalendarAlarms alarms(&store);
        alarms.setSink([&](const QString& s, const QString& b) { raised.append({s, b}); });
        store.setChangeHandler([&] { alarms.rearm(); });
        ScheduleEventsManager manager(&store, false);
        manager.addEventWithAirdate(airdate("Soon", "", now().addSecs(600))); // its 15-minute alarm is past
        manager.addEventWithAirdate(airdate("Later", "", now().addSecs(1200)));

        // At 299 seconds neither alarm due at 300 has fired yet.
        m_clock.advanceSeconds(299);
        QVERIFY(raised.isEmpty());
        m_clock.advanceSeconds(1); // 5 minutes: "Later" 15 minutes ahead, "Soon" 5 minutes ahead
        QCOMPARE(raised.size(), 2);
        // Sorting makes the order deterministic, and "ZRP: Later" sorts before "ZRP: Soon".
        std::sort(raised.begin(), raised.end());
        QCOMPARE(raised.at(0).first, "ZRP: Later on KAAA-9");
        QCOMPARE(raised.at(0).second,
                 CalendarAlarms::bodyFor(*store.itemWithIdentifier(
                     manager.savedEvents().at(1).value(QStringLiteral("eventID")).toString())));
        QVERIFY(raised.at(0).second.startsWith("Starts at "));
        QCOMPARE(raised.at(1).first, "ZRP: Soon on KAAA-9");
        m_clock.advanceSeconds(600); // "Later" 5 minutes ahead
        QCOMPARE(raised.size(), 3);
        // A day later nothing new fires: each alarm is raised once, and soon's past 15-minute
        // alarm is never raised.
        m_clock.advanceSeconds(24 * 3600);
        QCOMPARE(raised.size(), 3); // each once
        // The handler captures alarms by reference and alarms is destroyed before store. Clearing
        // it here keeps the store from calling into a dead object.
        store.setChangeHandler({});
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test, with init and
// cleanup around every one.
QTEST_MAIN(TestScheduleEvents)
#include "test_schedule_events.moc"
