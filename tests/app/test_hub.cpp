/*
 * Drives the shared container hub through launch, section switching, failure and connection
 * alerts, popovers, the splash, push notifications, resizing, keyboard focus and the tab bar, and
 * checks what appears on screen and in the analytics queue. One embedded sandbox server serves the
 * whole run: initTestCase points the config at it, and helper methods post to its control paths to
 * queue pushes, inject faults or reset it. Before each test, init installs a fresh virtual clock,
 * key-value store, analytics tracker and push registrar. Each test then calls start to build and
 * show the hub with a fake reachability status. After each test, cleanup tears down the hub, the
 * open alerts and these singletons in dependency order.
 */
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "app/UnavailableViewController.h"
#include "catalog/VEXOProgram.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/RunLoop.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "notify/PushClient.h"
#include "push/PushRegistrar.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/PopoverController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zrp;
using namespace zrp::ui;

// A section that can say it failed, standing for any screen of a given kind.
class FakeSection : public SectionViewController
{
public:
    // Holds nothing but the kind, so a test can report a failure for a screen of that kind without
    // building one; Retry later reloads the section matching the kind of the first failure passed
    // in.
    explicit FakeSection(Kind k) : m_kind(k) {}
    Kind kind() const override { return m_kind; }

private:
    Kind m_kind;
};

// Each test slot runs between init and cleanup, so every test starts from a new hub, clock, store
// and analytics queue, while the sandbox server is shared by all of them.
class TestHub : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated in init under a new file name in m_dir, so no test sees analytics or push state
    // stored by an earlier one.
    std::unique_ptr<KeyValueStore> m_store;
    // Installed as the shared clock, so failure-alert delays only pass when a test calls advance,
    // not with real time.
    std::unique_ptr<VirtualClock> m_clock;
    // The hub keeps the raw pointer from setReachability; setStatus on this object is how tests
    // make the connection come and go.
    std::unique_ptr<FakeReachability> m_reach;
    // The hub's own view, owned by the hub; it is only cleared in cleanup, never deleted here.
    QWidget* m_window = nullptr;

    // The hub is a process-wide singleton; cleanup resets it, so each test's first call here gets
    // a fresh instance.
    ContainerViewController* hub() { return ContainerViewController::sharedInstance(); }

    // Collects the paths of queued "pageview" hits in queue order, skipping events, so tests can
    // compare the exact sequence of screens reported.
    QStringList pageViews() const
    {
        QStringList out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("pageview"))
                out << h.path;
        return out;
    }

    // Reachability must be set before view() is first asked for, because view() runs the load
    // sequence and the launch path depends on the status it finds then.
    void start(Reachability::Status status)
    {
        m_reach = std::make_unique<FakeReachability>(status);
        hub()->setReachability(m_reach.get());
        m_window = hub()->view();
        setMainWindow(m_window);
        m_window->resize(1024, 768);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // Returns null both when no alert and when several alerts are visible, so QVERIFY(onlyAlert())
    // also proves there is exactly one.
    AlertView* onlyAlert()
    {
        const auto alerts = AlertView::visibleAlerts();
        return alerts.size() == 1 ? alerts.first() : nullptr;
    }

    // Started once in initTestCase and kept for the whole run, so its queued pushes and faults
    // persist between tests unless a test posts to the reset path.
    std::unique_ptr<SandboxServer> m_sandbox;

    // Sends one request to the sandbox's control interface and returns its JSON reply; with the
    // defaults it is a bodiless GET, which is how the registrations list is read.
    QJsonObject control(const QString& path, const QByteArray& method = "GET", const QJsonObject& body = {})
    {
        return test::sandboxControl(m_sandbox->baseUrl(), path, method, body);
    }

    // Queues a notification addressed to this device's id; the short text later becomes an alert
    // title and the long text its message, as alertTexts shows.
    void queuePush(const QString& title, const QString& text)
    {
        control(QStringLiteral("/_sandbox/push/notifications"), "POST",
                {{"device", PushClient::deviceId()}, {"short", title}, {"long", text}});
    }

    // Renders each visible alert as "title|message|first button", in the order visibleAlerts
    // returns them, so one comparison checks the content and the order of push alerts.
    QStringList alertTexts() const
    {
        QStringList out;
        for (AlertView* a : AlertView::visibleAlerts())
            out << a->title() + QLatin1Char('|') + a->message() + QLatin1Char('|') + a->buttonTitleAtIndex(0);
        return out;
    }

private slots:
    // Rebinding the config here, before any hub exists, sends every later request from the hub and
    // the push client to the local sandbox.
    void initTestCase()
    {
        // The Spotlight section loads its groups from the embedded network.
        m_sandbox = std::make_unique<SandboxServer>();
        QVERIFY(m_sandbox->start());
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void init()
    {
        // A virtual clock per test restarts time, so delays such as the three-second failure alert
        // are measured from this test's own advances.
        m_clock = std::make_unique<VirtualClock>();
        Clock::setShared(m_clock.get());
        // Counts up across tests (s1.sqlite, s2.sqlite, ...) so each test opens a store file no
        // earlier test used.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        // The tracker is rebuilt and started against the new store so queuedHits holds only this
        // test's hits; that is what pageViews and the event counts rely on.
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
        // A fresh registrar has not yet been asked to register, so push fetching stays off until a
        // test calls registerForRemoteNotificationTypes.
        PushRegistrar::resetSharedInstance();
        PushRegistrar::sharedInstance()->setStore(m_store.get());
    }

    void cleanup()
    {
        // The hub goes first: it holds raw pointers to m_reach and relies on the clock and store,
        // all of which are released further down.
        ContainerViewController::resetSharedInstance();
        m_window = nullptr;
        // Closing every alert without animation, with index -1 so no button's action runs, keeps
        // alerts from one test out of the next test's visibleAlerts.
        for (AlertView* a : AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        // Dismissed alerts that own themselves go on a later turn; let them go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnalyticsTracker::resetSharedInstance();
        // Push tests point the delegate at an object on their own stack; clearing it here covers a
        // test that returned early after a failed check.
        PushRegistrar::sharedInstance()->setDelegate(nullptr);
        m_reach.reset();
        // The shared clock is unset before the clock object is destroyed, so the shared pointer
        // never refers to freed memory.
        Clock::setShared(nullptr);
        m_clock.reset();
        m_store.reset();
    }

    // Launch online shows Spotlight: its tab button is checked and disabled, so it cannot be
    // reopened, while the others stay enabled. Exactly one page view is queued, and the 200×200
    // loading view is present with no alert.
    void launchOnlineOpensSpotlightOnTheNextTurn()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        QCOMPARE(hub()->activeController()->sectionTitle(), QStringLiteral("Spotlight"));
        QCOMPARE(hub()->sectionLabel()->text(), QStringLiteral("Spotlight"));
        QVERIFY(hub()->featuredButton()->isChecked());
        QVERIFY(!hub()->featuredButton()->isEnabled());
        QVERIFY(hub()->programsButton()->isEnabled());
        QCOMPARE(pageViews(), QStringList{"/spotlight"});
        QVERIFY(hub()->loadingView());
        QCOMPARE(hub()->loadingView()->size(), QSize(200, 200));
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // A tab click clears the active controller at once; the old one is destroyed and the new one
    // appears on later turns, which is why each step uses QTRY. Opening a single program checks no
    // tab and enables all three.
    void switchingSectionsTearsTheOldOneDown()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        QPointer<SectionViewController> first = hub()->activeController();
        QTest::mouseClick(hub()->scheduleButton(), Qt::LeftButton);
        QVERIFY(!hub()->activeController());
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(hub()->activeController());
        QCOMPARE(hub()->sectionLabel()->text(), QStringLiteral("TV Schedule"));
        QVERIFY(hub()->scheduleButton()->isChecked());
        QVERIFY(hub()->featuredButton()->isEnabled());

        // programWithDictionary takes a JSON object; only the title is given here, and it becomes
        // both the controller's title and the last segment of the page view path.
        hub()->loadProgram(VEXOProgram::programWithDictionary(QJsonObject{{"title", "Garden Hour"}}));
        QTRY_VERIFY(hub()->activeController() &&
                    hub()->activeController()->title() == QStringLiteral("Garden Hour"));
        for (QPushButton* b : {hub()->featuredButton(), hub()->programsButton(), hub()->scheduleButton()}) {
            QVERIFY(!b->isChecked());
            QVERIFY(b->isEnabled());
        }
        // The schedule with no station chosen also opened the settings, which ask for a location.
        QCOMPARE(pageViews(), (QStringList{"/spotlight", "/schedule/ask_location", "/schedule/ask_location",
                                           "/program_page/Garden Hour"}));
    }

    // Two section requests in the same turn: the program list is built as a child of the hub but
    // replaced by Featured before it is shown.
    void twoSwitchesInOneTurnShowOnlyTheLast()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        // Both asked before either is shown: the first must not stay on screen under the second.
        hub()->popupPrograms();
        QPointer<SectionViewController> dropped;
        // The program list exists as a direct child of the hub as soon as popupPrograms returns,
        // so it can be tracked here and shown to be destroyed later.
        for (QObject* c : hub()->children())
            if (auto* s = qobject_cast<SectionViewController*>(c);
                s && s->kind() == SectionViewController::Kind::ProgramList)
                dropped = s;
        QVERIFY(dropped);
        hub()->loadFeatured();
        QTRY_VERIFY(hub()->activeController() &&
                    hub()->activeController()->kind() == SectionViewController::Kind::Featured);
        QTRY_VERIFY(dropped.isNull());
        int shown = 0;
        // Counts the visible direct children of the content area's parent; exactly one means the
        // dropped list left no view behind the Featured one.
        for (QWidget* w : hub()->activeController()->view()->parentWidget()->findChildren<QWidget*>(
                 Qt::FindDirectChildrenOnly))
            shown += w->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
    }

    // Worked timing: the first failure comes at 0 ms and the second at 1000 ms. Nothing shows by
    // 2999 ms, and the alert appears at 3000 ms, so the delay counts from the first failure and
    // the second neither restarts it nor adds a second alert.
    void failureAlertComesOnceAfterThreeSecondsAndRetries()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        FakeSection first(SectionViewController::Kind::Schedule);
        FakeSection second(SectionViewController::Kind::ProgramList);
        hub()->loadFailed(&first);
        m_clock->advance(1000);
        hub()->loadFailed(&second); // absorbed
        m_clock->advance(1999);
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        m_clock->advance(1);
        AlertView* alert = onlyAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title(),
                 QStringLiteral("There is a problem connecting to ZRP. \nPlease try again after a bit."));
        QVERIFY(alert->message().isEmpty());
        // Button 1 is Retry; clicking it clears the pending failure at once, and the reload itself
        // lands on a later turn.
        QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Retry"));
        alert->clickButtonAtIndex(1);
        QVERIFY(!hub()->hasPendingFailureAlert());
        // "Retry" reloads the screen that failed first: the schedule.
        QTRY_COMPARE(hub()->sectionLabel()->text(), QStringLiteral("TV Schedule"));
    }

    // Failure at 0 ms, switch at 2000 ms, clock at 7000 ms and no alert: a section switch before
    // the three seconds run out drops the pending failure alert.
    void failureFollowedBySwitchGivesNoAlert()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        FakeSection s(SectionViewController::Kind::Featured);
        hub()->loadFailed(&s);
        m_clock->advance(2000);
        hub()->loadProgramList(false);
        m_clock->advance(5000);
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // Launching offline shows the tag-2 connection alert and no section. Retry while still offline
    // shows the very same alert object again rather than a new one, and Retry once online opens
    // Spotlight and clears reachabilityAlert.
    void launchOfflineShowsConnectionAlertUntilRetrySucceeds()
    {
        start(Reachability::NotReachable);
        QTRY_VERIFY(onlyAlert());
        AlertView* alert = onlyAlert();
        QCOMPARE(alert->title(), QStringLiteral("Connection Issue"));
        QCOMPARE(alert->message(),
                 QStringLiteral("Couldn't connect to the Internet, please check your connection and retry."));
        QCOMPARE(alert->tag(), 2);
        QVERIFY(!hub()->activeController());

        alert->clickButtonAtIndex(1); // still offline: the same alert again
        QCOMPARE(onlyAlert(), alert);
        m_reach->setStatus(Reachability::ReachableViaWiFi);
        alert->clickButtonAtIndex(1);
        QTRY_VERIFY(hub()->activeController());
        QCOMPARE(hub()->activeController()->sectionTitle(), QStringLiteral("Spotlight"));
        QVERIFY(!hub()->reachabilityAlert());

        // From now on a lost connection is noticed too.
        m_reach->setStatus(Reachability::NotReachable);
        QTRY_VERIFY(onlyAlert());
        QCOMPARE(onlyAlert()->tag(), 1);
    }

    // Work the hub posted before this call has run once a turn posted now has run.
    static void waitForPostedWork()
    {
        // The lambda captures a local by reference; QTRY_VERIFY spins the event loop inside this
        // frame, so the flag is still alive when the posted work runs.
        bool turned = false;
        RunLoop::post([&turned] { turned = true; });
        QTRY_VERIFY(turned);
    }

    // While the video player is presented, a lost connection shows nothing. After Cancel,
    // reachabilityAlert stays non-null, and the hub takes that as the viewer's answer: later
    // losses stay silent.
    void connectionLossAlertsExceptDuringPlaybackAndCancelIsRemembered()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        hub()->setVideoPlayerPresented(true);
        m_reach->setStatus(Reachability::NotReachable);
        waitForPostedWork();
        QVERIFY(AlertView::visibleAlerts().isEmpty());

        hub()->setVideoPlayerPresented(false);
        // Going online and then offline again gives a fresh transition, so the second loss is
        // reported as a new change.
        m_reach->setStatus(Reachability::ReachableViaWiFi);
        m_reach->setStatus(Reachability::NotReachable);
        QTRY_VERIFY(onlyAlert());
        QCOMPARE(onlyAlert()->tag(), 1);
        onlyAlert()->clickButtonAtIndex(0); // Cancel: remembered
        QVERIFY(hub()->reachabilityAlert());
        m_reach->setStatus(Reachability::ReachableViaWiFi);
        m_reach->setStatus(Reachability::NotReachable);
        waitForPostedWork();
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // The connection alert closed by the splash, not by a button, is forgotten: a later loss
    // of the connection alerts again, and the hub launched offline asks again once the splash
    // goes (or opens the featured screen when the connection came back meanwhile).
    void connectionAlertClosedBySplash_data()
    {
        // Three cases: offline at launch and still offline after the splash, offline at launch but
        // online before the splash hides, and online at launch with the loss coming later.
        QTest::addColumn<bool>("launchedOffline");
        QTest::addColumn<bool>("backOnline");
        QTest::newRow("launched offline, still offline") << true << false;
        QTest::newRow("launched offline, back online") << true << true;
        QTest::newRow("lost later") << false << false;
    }

    void connectionAlertClosedBySplash()
    {
        QFETCH(bool, launchedOffline);
        QFETCH(bool, backOnline);
        // An offline launch produces the tag-2 alert at once; an online launch must first show a
        // section, and only then does the loss produce the tag-1 alert.
        if (launchedOffline) {
            start(Reachability::NotReachable);
        } else {
            start(Reachability::ReachableViaWiFi);
            QTRY_VERIFY(hub()->activeController());
            m_reach->setStatus(Reachability::NotReachable);
        }
        QTRY_VERIFY(onlyAlert());
        QCOMPARE(onlyAlert()->tag(), launchedOffline ? 2 : 1);
        // The splash closes the alert without a button press, and reachabilityAlert is cleared
        // too, unlike Cancel, which keeps it.
        hub()->showSplashImage();
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        QVERIFY(!hub()->reachabilityAlert());
        if (backOnline)
            m_reach->setStatus(Reachability::ReachableViaWiFi);
        hub()->hideSplashImage();

        // Lost later: hiding the splash does not bring the alert back, but a new loss after a
        // reconnect alerts again with tag 1.
        if (!launchedOffline) {
            waitForPostedWork();
            QVERIFY(AlertView::visibleAlerts().isEmpty()); // closed, not shown again
            m_reach->setStatus(Reachability::ReachableViaWiFi);
            m_reach->setStatus(Reachability::NotReachable);
            QTRY_VERIFY(onlyAlert());
            QCOMPARE(onlyAlert()->tag(), 1);
            return;
        }
        if (!backOnline) {
            // The hub has nothing on show: it asks again, and "Retry" works as at launch.
            QTRY_VERIFY(onlyAlert());
            QCOMPARE(onlyAlert()->tag(), 2);
            QCOMPARE(hub()->reachabilityAlert(), onlyAlert());
            m_reach->setStatus(Reachability::ReachableViaWiFi);
            onlyAlert()->clickButtonAtIndex(1);
        }
        // Both launch cases end here: either the retry succeeded or the connection came back
        // before the splash went, and Spotlight opens with no alert left.
        QTRY_VERIFY(hub()->activeController());
        QCOMPARE(hub()->activeController()->sectionTitle(), QStringLiteral("Spotlight"));
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        // From now on a lost connection is noticed too.
        m_reach->setStatus(Reachability::NotReachable);
        QTRY_VERIFY(onlyAlert());
        QCOMPARE(onlyAlert()->tag(), 1);
    }

    // Popovers toggle: the favorites button opens favorites and a second touch closes it. Opening
    // info or settings closes the one already open, and a section switch closes whatever is open.
    void popoversAreExclusiveToggles()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        QTest::mouseClick(hub()->favoritesButton(), Qt::LeftButton);
        PopoverController* fav = hub()->favoritesPopoverController();
        QVERIFY(fav && fav->isPopoverVisible());
        // The open popover lets touches through to the navigation bar: a second touch closes it.
        QTest::mouseClick(hub()->favoritesButton(), Qt::LeftButton);
        QVERIFY(!fav->isPopoverVisible());

        QTest::mouseClick(hub()->favoritesButton(), Qt::LeftButton);
        QVERIFY(fav->isPopoverVisible());
        hub()->popupInfo(hub()->infoButton());
        QVERIFY(!fav->isPopoverVisible());
        QVERIFY(hub()->infoPopoverController()->isPopoverVisible());
        hub()->popupSettings(hub()->settingsButton());
        QVERIFY(!hub()->infoPopoverController()->isPopoverVisible());
        QVERIFY(hub()->settingsPopoverController()->isPopoverVisible());
        // A section switch closes whatever is open.
        hub()->loadProgramList(false);
        QVERIFY(!hub()->settingsPopoverController()->isPopoverVisible());

        // Favorites opened twice and info once, so the expected counts are two "/favorites" page
        // views, one "/info" page view and two popover events; closing records nothing.
        const QStringList views = pageViews();
        QCOMPARE(views.count(QStringLiteral("/favorites")), 2);
        QCOMPARE(views.count(QStringLiteral("/info")), 1);
        int favEvents = 0;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("event") && h.category == QLatin1String("favorites") &&
                h.action == QLatin1String("view_favorites_popover"))
                ++favEvents;
        QCOMPARE(favEvents, 2);
    }

    // Opening the schedule with no station chosen also opens the settings popover. A reload with a
    // null sender does not open them again, while closing the settings by Escape replaces the
    // program list with a fresh one.
    void scheduleAsksForSettingsAndClosingThemRefreshesPrograms()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        QTest::mouseClick(hub()->scheduleButton(), Qt::LeftButton);
        QVERIFY(hub()->settingsPopoverController()->isPopoverVisible());
        hub()->settingsPopoverController()->dismissPopoverAnimated(false);
        hub()->loadSchedule(nullptr); // the hub's own reloads pass no sender
        QVERIFY(!hub()->settingsPopoverController()->isPopoverVisible());

        hub()->loadProgramList(false);
        QTRY_VERIFY(hub()->activeController() &&
                    hub()->activeController()->kind() == SectionViewController::Kind::ProgramList);
        QPointer<SectionViewController> list = hub()->activeController();
        hub()->popupSettings(hub()->settingsButton());
        // Escape reaches the popover frame as a user close, which is the path that triggers the
        // refresh, unlike dismissPopoverAnimated used above.
        QTest::keyClick(hub()->settingsPopoverController()->frame(), Qt::Key_Escape); // the user closes it
        QTRY_VERIFY(list.isNull()); // a fresh program list replaced it
        QTRY_VERIFY(hub()->activeController() &&
                    hub()->activeController()->kind() == SectionViewController::Kind::ProgramList);
    }

    // The alert is made here, outside the hub, to show that the splash closes any visible alert
    // and not only the hub's own.
    void splashClosesAlertsAndPopovers()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        hub()->popupInfo(hub()->infoButton());
        auto* alert = new AlertView(QStringLiteral("Any"), QString(), QStringLiteral("OK"), {});
        alert->show();
        hub()->showSplashImage();
        QVERIFY(hub()->isSplashShown());
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        QVERIFY(!hub()->infoPopoverController()->isPopoverVisible());
        hub()->hideSplashImage();
        QVERIFY(!hub()->isSplashShown());
    }

    // cleanupViews drops the view and the active section; asking for view() again rebuilds the
    // view and reopens Spotlight on a later turn.
    void cleanupViewsRebuildsOnNextUse()
    {
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        hub()->cleanupViews();
        QVERIFY(!hub()->isViewLoaded());
        QVERIFY(!hub()->activeController());
        QWidget* v = hub()->view(); // runs the load sequence again
        v->show();
        QTRY_VERIFY(hub()->activeController());
        QCOMPARE(hub()->activeController()->sectionTitle(), QStringLiteral("Spotlight"));
    }

    // The sandbox is reset first so pushes queued by earlier tests do not show up here.
    void pushMessagesShowInOrderOnlyWhenAllowed()
    {
        control(QStringLiteral("/_sandbox/reset"), "POST");
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        queuePush(QStringLiteral("New this week"), QStringLiteral("Three new episodes of Tidewater."));
        queuePush(QStringLiteral("Tonight"), QStringLiteral("Starlight Sessions at 9."));

        // Nothing is fetched before the viewer has allowed alerts or badges.
        hub()->getNewNotifications();
        QVERIFY(!hub()->isGettingNotifications());

        // After registering, one fetch starts, and a second call while it runs is ignored. The two
        // queued pushes then appear as two OK alerts in the order they were queued.
        PushRegistrar::sharedInstance()->registerForRemoteNotificationTypes(PushRegistrar::kAllTypes);
        hub()->getNewNotifications();
        QVERIFY(hub()->isGettingNotifications());
        hub()->getNewNotifications(); // one fetch at a time
        QTRY_VERIFY(!hub()->isGettingNotifications());
        QCOMPARE(alertTexts(), (QStringList{"New this week|Three new episodes of Tidewater.|OK",
                                            "Tonight|Starlight Sessions at 9.|OK"}));
        QVERIFY(!hub()->getNotificationsHasFailed());
        // Delivered once: the second fetch finds nothing new.
        for (AlertView* a : AlertView::visibleAlerts())
            a->clickButtonAtIndex(0);
        hub()->getNewNotifications();
        QTRY_VERIFY(!hub()->isGettingNotifications());
        QVERIFY(AlertView::visibleAlerts().isEmpty());
    }

    // The push paths drop connections here, so both device registration and the notification fetch
    // end in failure; the status change to WWAN later makes the hub retry both.
    void pushFailuresRetryWhenTheConnectionChanges()
    {
        control(QStringLiteral("/_sandbox/reset"), "POST");
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        PushRegistrar::sharedInstance()->registerForRemoteNotificationTypes(PushRegistrar::kAllTypes);
        // Enough dropped connections for the network stack's own resend of each request.
        control(QStringLiteral("/_sandbox/faults"), "POST",
                {{"prefix", "/push/"}, {"count", 50}, {"drop", true}});

        // Registering with a token starts a request straight away, so isRegisteringDevice is
        // already true when the call returns.
        hub()->registerDevice(QByteArray::fromHex("0a0b0c0d"));
        QVERIFY(hub()->isRegisteringDevice());
        hub()->getNewNotifications();
        QTRY_VERIFY(!hub()->isRegisteringDevice() && !hub()->isGettingNotifications());
        QVERIFY(hub()->registerDeviceHasFailed());
        QVERIFY(hub()->getNotificationsHasFailed());

        // The registrar hands its token back to its delegate, the application; here the hub is
        // told directly, as the application does.
        struct Forward : PushRegistrarDelegate
        {
            void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& t) override
            {
                ContainerViewController::sharedInstance()->registerDevice(t);
            }
        } forward;
        // Once the faults are cleared and a push is queued, the connection change drives
        // everything. The registrar's retry calls back into the hub through this delegate, and the
        // sandbox's registration list then shows that a registration arrived.
        PushRegistrar::sharedInstance()->setDelegate(&forward);
        control(QStringLiteral("/_sandbox/faults"), "DELETE");
        queuePush(QStringLiteral("Back online"), QStringLiteral("Catch up on what you missed."));
        m_reach->setStatus(Reachability::ReachableViaWWAN);
        QTRY_VERIFY(!hub()->registerDeviceHasFailed() && !hub()->getNotificationsHasFailed());
        QTRY_COMPARE(alertTexts(), QStringList{"Back online|Catch up on what you missed.|OK"});
        const QJsonArray regs = control(QStringLiteral("/_sandbox/push/registrations"))
                                    .value(QLatin1String("registrations"))
                                    .toArray();
        QVERIFY(!regs.isEmpty());
        // Cleared before the local forward object goes out of scope at the end of the function, so
        // the registrar is never left pointing at it.
        PushRegistrar::sharedInstance()->setDelegate(nullptr);
    }

    // The fetch in flight dies with cleanupViews and never answers. The hub must not stay marked
    // as fetching, or the next getNewNotifications would be ignored as a second concurrent fetch.
    void cleanupViewsMidFetchLeavesPushUsable()
    {
        control(QStringLiteral("/_sandbox/reset"), "POST");
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        PushRegistrar::sharedInstance()->registerForRemoteNotificationTypes(PushRegistrar::kAllTypes);
        hub()->getNewNotifications();
        QVERIFY(hub()->isGettingNotifications());
        hub()->cleanupViews(); // the request dies with the client, unanswered
        hub()->view()->show();
        QVERIFY(!hub()->isGettingNotifications());
        queuePush(QStringLiteral("Hello"), QStringLiteral("World"));
        hub()->getNewNotifications();
        QTRY_COMPARE(alertTexts(), QStringList{"Hello|World|OK"});
    }

    // A failure alert closed without "Retry" (by "Cancel", or by the splash as the app leaves
    // the screen) ends that failure: the screen says it could not load and offers "Retry",
    // and a later failure is reported again.
    void failureAlertClosedWithoutRetry_data()
    {
        // One column names how the failure alert is closed: by its Cancel button or by a splash
        // shown and hidden.
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << QStringLiteral("cancel");
        QTest::newRow("closed by the splash") << QStringLiteral("splash");
    }

    void failureAlertClosedWithoutRetry()
    {
        QFETCH(QString, how);
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        QPointer<SectionViewController> failed = hub()->activeController();
        // The live Featured section reports the failure itself; the QPointer converts to the raw
        // pointer loadFailed takes, and advancing 3000 ms shows the alert.
        hub()->loadFailed(failed);
        m_clock->advance(3000);
        AlertView* alert = onlyAlert();
        QVERIFY(alert);
        if (how == QLatin1String("cancel")) {
            // The Cancel button is found by its object name "AlertButton0", so the test clicks the
            // real widget and not clickButtonAtIndex.
            auto* cancel = alert->widget()->findChild<QPushButton*>(QStringLiteral("AlertButton0"));
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            hub()->showSplashImage();
            hub()->hideSplashImage();
        }
        QVERIFY(AlertView::visibleAlerts().isEmpty());
        QVERIFY(!hub()->hasPendingFailureAlert());

        // In place of a blank page: a short message and "Retry".
        QWidget* panel = hub()->loadFailedPanel();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QVERIFY(!failed->view()->isVisible());
        auto* text = panel->findChild<QLabel*>(QStringLiteral("LoadFailedText"));
        QVERIFY(text && !text->text().isEmpty());
        auto* retry = panel->findChild<QPushButton*>(QStringLiteral("LoadFailedRetryButton"));
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Retry"));

        // The next failure is reported again.
        hub()->loadFailed(failed);
        m_clock->advance(3000);
        QVERIFY(onlyAlert());
        onlyAlert()->dismissWithClickedButtonIndex(-1, false);

        // "Retry" on the page loads the screen afresh.
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY(hub()->activeController() && hub()->activeController() != failed);
        QCOMPARE(hub()->activeController()->kind(), SectionViewController::Kind::Featured);
        QVERIFY(!hub()->loadFailedPanel());
        QVERIFY(hub()->activeController()->view()->isVisible());
    }

    // A resize is the desktop's rotation: the open popover is shown again from its button and
    // the splash covers the whole hub.
    void resizeKeepsPopoversOnTheirButtonsAndTheSplashWhole()
    {
        // Each pair holds a toolbar button and the hub member that opens that button's popover,
        // called through a member-function pointer so one loop covers favorites, info and profile.
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        for (const auto& [button, open] :
             {std::pair<QPushButton*, void (ContainerViewController::*)(QWidget*)>{
                  hub()->favoritesButton(), &ContainerViewController::popupFavorites},
              {hub()->infoButton(), &ContainerViewController::popupInfo},
              {hub()->profileButton(), &ContainerViewController::popupProfile}}) {
            // Each popover is opened at the same 1024×768 size, and each later size is checked
            // against that starting point.
            m_window->resize(1024, 768);
            (hub()->*open)(button);
            for (const QSize size : {QSize(1366, 1024), QSize(1100, 800)}) {
                m_window->resize(size);
                QCoreApplication::processEvents();
                PopoverController* pop = nullptr;
                for (PopoverController* p :
                     {hub()->favoritesPopoverController(), hub()->infoPopoverController(),
                      hub()->profilePopoverController()})
                    if (p && p->isPopoverVisible())
                        pop = p;
                QVERIFY(pop);
                // b is the button's rectangle in window coordinates. The popover frame must fit
                // inside the window, span the button's horizontal center and start at or below the
                // button's bottom edge.
                const QRect b(button->mapTo(m_window, QPoint(0, 0)), button->size());
                const QRect f = pop->frame()->geometry();
                QVERIFY2(m_window->rect().contains(f), qPrintable(button->objectName()));
                QVERIFY2(f.left() <= b.center().x() && b.center().x() <= f.right(),
                         qPrintable(button->objectName() + QStringLiteral(" is missed")));
                QVERIFY(f.top() >= b.bottom());
            }
            hub()->dismissPopovers();
        }
        // The splash is shown before the resize, so its geometry must follow the new window size
        // and equal the whole window rect.
        hub()->showSplashImage();
        m_window->resize(1280, 960);
        QCoreApplication::processEvents();
        QWidget* splash = m_window->findChild<QWidget*>(QStringLiteral("SplashImage"));
        QVERIFY(splash);
        QCOMPARE(splash->geometry(), m_window->rect());
    }

    // Every control the keyboard can reach shows the focus, and the focus looks unlike hover.
    void focusIsVisibleAndUnlikeHover()
    {
        // The window is made active first because keyboard focus, and so the focused look,
        // requires an active window.
        start(Reachability::ReachableViaWiFi);
        QTRY_VERIFY(hub()->activeController());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The tab bar is put inside the section view so it is found among the window's children,
        // but it is the only widget under the section that the loop keeps.
        auto* bar = new TabBarViewiPad(hub()->activeController()->view());
        bar->setGeometry(20, 20, 300, 44);
        bar->addButtonWithTitle(QStringLiteral("Episodes"));
        bar->addButtonWithTitle(QStringLiteral("Clips"));
        bar->setSelectedItem(0);
        bar->show();
        QCoreApplication::processEvents();

        const QPoint away(m_window->width() / 2, m_window->height() - 4);
        auto look = [](QWidget* w) { return w->grab().toImage(); };
        // Takes three images of one widget. "Normal" is taken with the mouse moved away and focus
        // on the window, "hovered" with the mouse over it, and "focused" after a tab-focus. Focus
        // must differ from both of the others.
        auto check = [&](QWidget* w) {
            const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                           : w->objectName();
            QTest::mouseMove(m_window, away);
            m_window->setFocus();
            const QImage normal = look(w);
            QTest::mouseMove(w);
            QCoreApplication::processEvents();
            const QImage hovered = look(w);
            QTest::mouseMove(m_window, away);
            QCoreApplication::processEvents();
            w->setFocus(Qt::TabFocusReason);
            QVERIFY2(w->hasFocus(), qPrintable(name));
            const QImage focused = look(w);
            QVERIFY2(focused != normal, qPrintable(name + QStringLiteral(": focus does not show")));
            QVERIFY2(focused != hovered, qPrintable(name + QStringLiteral(": focus looks like hover")));
        };
        // The hub's own controls and the tab bar; the screens inside the content area answer
        // for theirs.
        QWidget* section = hub()->activeController()->view();
        int checked = 0;
        // Skips hidden, disabled and non-tab-focusable widgets, and everything inside the section
        // except the tab bar itself, leaving the hub's own controls.
        for (QWidget* w : m_window->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            if (section->isAncestorOf(w) && w != bar)
                continue;
            check(w);
            // QVERIFY2 inside the lambda returns only from the lambda, so the loop checks
            // currentTestFailed to stop at the first widget that fails.
            if (QTest::currentTestFailed())
                return;
            ++checked;
        }
        QVERIFY(checked >= 8); // the bars' buttons, the station logo, the tab bar

        // The alert is created after the loop so its buttons are checked separately, not counted
        // toward the eight.
        auto* alert = new AlertView(QStringLiteral("Connection Issue"), QString(), QStringLiteral("Cancel"),
                                    {QStringLiteral("Retry")});
        alert->show();
        for (QPushButton* b : alert->widget()->findChildren<QPushButton*>()) {
            check(b);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Tags start at 1 while indices and the signal's argument start at 0: tag 2 is the second
    // title, and clicking tag 3 reports 2.
    void tabBarSelection()
    {
        TabBarViewiPad bar;
        bar.resize(301, 44);
        for (const char* t : {"Previews", "Primetime", "Expiring Soon"})
            bar.addButtonWithTitle(QString::fromLatin1(t));
        bar.setSelectedItem(0);
        bar.show();
        QSignalSpy changed(&bar, &TabBarViewiPad::selectedItemChanged);
        QCOMPARE(bar.buttonWithTag(2)->text(), QStringLiteral("Primetime"));
        // Equal shares one point apart; the last takes what remains.
        QCOMPARE(bar.buttonWithTag(1)->width(), 99);
        QCOMPARE(bar.buttonWithTag(2)->x(), 100);
        QCOMPARE(bar.buttonWithTag(3)->geometry().right(), 300);
        // Clicking the selected button emits nothing and leaves it checked, and setSelectedItem
        // never emits. Only a user's change, by click or arrow key, raises selectedItemChanged, so
        // the count goes from 1 to 2 at Key_Left.
        QTest::mouseClick(bar.buttonWithTag(1), Qt::LeftButton); // already selected
        QCOMPARE(changed.count(), 0);
        QVERIFY(bar.buttonWithTag(1)->isChecked());
        QTest::mouseClick(bar.buttonWithTag(3), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 2);
        bar.setSelectedItem(1); // silent
        QCOMPARE(changed.count(), 1);
        QVERIFY(bar.buttonWithTag(2)->isChecked());
        QTest::keyClick(&bar, Qt::Key_Left);
        QCOMPARE(bar.selectedItem(), 0);
        QCOMPARE(changed.count(), 2);
    }
};

// Builds a QApplication-backed main that runs every private slot of TestHub, calling init and
// cleanup around each.
QTEST_MAIN(TestHub)
#include "test_hub.moc"
