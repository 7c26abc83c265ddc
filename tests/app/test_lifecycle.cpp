/*
 * Runs the application delegate through one launch against an embedded sandbox service, then
 * through background, foreground and window-minimise moves. At each step it checks push
 * registration, the message left waiting, the rating prompt and what the hub controller shows.
 * initTestCase installs the shared key-value store, fake reachability and virtual clock before the
 * delegate is built, and every slot shares that one delegate and hub. The slots run in declaration
 * order and each leaves the delegate Active, so the next one starts from a launched, foreground
 * state. The virtual clock lets a slot jump past the background refresh time without waiting.
 */
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "app/ContainerViewController.h"
#include "app/ZRPRemoteConfig.h"
#include "app/ZRPiPadAppDelegate.h"
#include "core/ApplicationState.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/NotificationCenter.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "notify/PushClient.h"
#include "outside/RatingPrompt.h"
#include "push/PushRegistrar.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace zrp;

class TestLifecycle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Embedded service that receives the launch's network calls once Config is rebound to it; its
    // /_sandbox/ paths let the slots seed and read its state.
    std::unique_ptr<SandboxServer> m_sandbox;
    // Store behind KeyValueStore::shared(); the push registrar keeps its token here, and the first
    // slot reads it back.
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<FakeReachability> m_reach;
    // Starts at the real current UTC time and moves only when a slot advances it, so background
    // durations are exact to the millisecond.
    std::unique_ptr<VirtualClock> m_clock;
    // Destroyed first in cleanupTestCase, while the shared store, clock and reachability are still
    // installed.
    std::unique_ptr<ZRPiPadAppDelegate> m_delegate;

    // Asks sharedInstance() on every call instead of caching the pointer.
    ContainerViewController* hub() { return ContainerViewController::sharedInstance(); }

    // Everything the launch asked for has arrived, so moving the clock times nothing out.
    void settle()
    {
        // Both conditions are needed: a section can already be active while its own requests are
        // still in flight.
        QTRY_VERIFY_WITH_TIMEOUT(hub()->activeController() && HttpClient::shared().requestsInFlight() == 0,
                                 15000);
    }

    // The state is set before the handler runs because applicationDidEnterBackground records the
    // entry date and shows the splash only when the state already reads Background, as
    // backgroundOnlyCountsInTheBackgroundState checks.
    void goToBackground()
    {
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Background);
        m_delegate->applicationDidEnterBackground();
    }

private slots:
    // Order matters: the sandbox must be running before Config is rebound to its URL, and the
    // store, reachability and clock must be shared before the delegate is constructed, so the
    // launch finds them in place.
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QVERIFY(m_sandbox->start());
        // The data directory is the temporary one, removed when the test object goes.
        Config::shared().setDataDir(m_dir.path());
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath("settings.sqlite"));
        KeyValueStore::setShared(m_store.get());
        m_reach = std::make_unique<FakeReachability>(Reachability::ReachableViaWiFi);
        Reachability::setShared(m_reach.get());
        m_clock = std::make_unique<VirtualClock>(QDateTime::currentDateTimeUtc());
        Clock::setShared(m_clock.get());
        // A message waiting since the last session.
        test::sandboxControl(m_sandbox->baseUrl(), QStringLiteral("/_sandbox/push/notifications"), "POST",
                             {{"device", PushClient::deviceId()},
                              {"short", "While you were away"},
                              {"long", "Two new episodes of Tidewater."}});
        // Built only after the waiting message is seeded, so the launch's first activation can
        // fetch it.
        m_delegate = std::make_unique<ZRPiPadAppDelegate>();
        QVERIFY(m_delegate->didFinishLaunchingWithOptions());
        QCOMPARE(m_delegate->videoAdsThreshold(), 180.0);
        settle();
    }

    void cleanupTestCase()
    {
        // Reverse of the setup: the delegate goes first, then the shared pointers are cleared, and
        // only then do the unique_ptr fields destroy what they pointed to.
        m_delegate.reset();
        Clock::setShared(nullptr);
        Reachability::setShared(nullptr);
        KeyValueStore::setShared(nullptr);
        m_sandbox->stop();
    }

    // Relies on running first: it inspects what the launch in initTestCase produced, before any
    // background move.
    void launchRegistersForPushAndStartsTheOutsideFacilities()
    {
        // The install's token went from the registrar through the application to the hub and
        // on to the push service.
        QJsonArray regs;
        // regs is assigned inside the polled condition so the last non-empty fetch stays available
        // for the checks below; polling lasts up to 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!(regs = test::sandboxControl(m_sandbox->baseUrl(),
                                                               QStringLiteral("/_sandbox/push/registrations"))
                                              .value(QLatin1String("registrations"))
                                              .toArray())
                                      .isEmpty(),
                                 15000);
        const QJsonObject reg = regs.first().toObject();
        QCOMPARE(reg.value(QLatin1String("device")).toString(), PushClient::deviceId());
        // The token is kept as raw bytes; value_or(QCborValue()) yields an empty array when
        // nothing is stored, which then fails the size check.
        const QByteArray token =
            m_store->value(PushRegistrar::tokenKey()).value_or(QCborValue()).toByteArray();
        QCOMPARE(token.size(), PushRegistrar::kTokenLength);
        // The service receives the token as lower-case hex from QByteArray::toHex, so the bytes
        // 0x0A 0xFF arrive as "0aff".
        QCOMPARE(reg.value(QLatin1String("token")).toString(), QString::fromLatin1(token.toHex()));
        QCOMPARE(PushRegistrar::sharedInstance()->enabledRemoteNotificationTypes(), PushRegistrar::kAllTypes);
        // Becoming active after the launch fetched the message waiting since the last session.
        auto waiting = [] {
            // The lookup by title is repeated on every call, since alerts come and go while the
            // slot waits.
            for (ui::AlertView* a : ui::AlertView::visibleAlerts())
                if (a->title() == QLatin1String("While you were away"))
                    return a;
            // The cast gives both returns the same type, so the lambda's return type deduces as
            // ui::AlertView*.
            return static_cast<ui::AlertView*>(nullptr);
        };
        QTRY_VERIFY(waiting());
        QCOMPARE(waiting()->message(), QStringLiteral("Two new episodes of Tidewater."));
        // Closing it keeps it out of visibleAlerts() for the rating-prompt check and the later
        // slots.
        waiting()->clickButtonAtIndex(0);

        // Audience measurement heard of the start; the rating prompt, due at once with these
        // settings, asks.
        QTRY_VERIFY_WITH_TIMEOUT(
            !test::sandboxControl(m_sandbox->baseUrl(), QStringLiteral("/_sandbox/audience"))
                 .value(QLatin1String("beacons"))
                 .toArray()
                 .isEmpty(),
            15000);
        QTRY_VERIFY(RatingPrompt::sharedInstance()->alert());
        QCOMPARE(RatingPrompt::sharedInstance()->alert()->title(), RatingPrompt::alertTitle());
        // Taken before the background move so the one-step increase below can be measured.
        const int uses = RatingPrompt::sharedInstance()->useCount();
        // "Remind Me Later" keeps it away for the rest of the day.
        ui::AlertView* ask = RatingPrompt::sharedInstance()->alert();
        // There is no break: every button with that title is clicked, and the alert must be gone
        // afterwards.
        for (int i = 0; i < ask->numberOfButtons(); ++i)
            if (ask->buttonTitleAtIndex(i) == QLatin1String("Remind Me Later"))
                ask->clickButtonAtIndex(i);
        QVERIFY(!RatingPrompt::sharedInstance()->alert());

        // Entering the background counts a use, whatever the state.
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Inactive);
        // Inactive here, unlike goToBackground, to show that the use count moves in any state even
        // though the entry date and splash do not.
        m_delegate->applicationDidEnterBackground();
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Active);
        QCOMPARE(RatingPrompt::sharedInstance()->useCount(), uses + 1);
    }

    // In the Inactive state the background handler records no date and shows no splash, and the
    // foreground handler then has nothing to undo.
    void backgroundOnlyCountsInTheBackgroundState()
    {
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Inactive);
        m_delegate->applicationDidEnterBackground();
        QVERIFY(!m_delegate->enteredBackgroundDate().isValid());
        QVERIFY(!hub()->isSplashShown());
        m_delegate->applicationWillEnterForeground(); // not in the background: nothing
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Active);
    }

    // Returns exactly at the refresh time, the boundary that still counts as within it.
    void returningWithinTheRefreshTimeKeepsTheScreen()
    {
        // QPointers turn null if the controller or view is deleted, so the checks below can tell
        // reuse from rebuild.
        QPointer<SectionViewController> section = hub()->activeController();
        QPointer<QWidget> hubView = hub()->view();
        goToBackground();
        // The virtual clock has not moved, so the recorded entry date equals now exactly.
        QCOMPARE(m_delegate->enteredBackgroundDate(), m_clock->now());
        QVERIFY(hub()->isSplashShown());
        // The refresh time is in seconds and advance() takes milliseconds; the qint64 cast keeps a
        // large remote value such as 2147483647 seconds from overflowing int once multiplied by
        // 1000.
        m_clock->advance(qint64(ZRPRemoteConfig::sharedInstance()->backgroundRefreshTime()) * 1000);
        m_delegate->applicationWillEnterForeground();
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Active);
        QVERIFY(!hub()->isSplashShown());
        QVERIFY(hubView);
        QCOMPARE(hub()->activeController(), section.data());
        settle();
    }

    void returningAfterTheRefreshTimeRebuildsTheInterface()
    {
        QPointer<QWidget> hubView = hub()->view();
        goToBackground();
        // One second past the refresh time, e.g. 108001 seconds with the 108000 default, is enough
        // to rebuild.
        m_clock->advance((qint64(ZRPRemoteConfig::sharedInstance()->backgroundRefreshTime()) + 1) * 1000);
        m_delegate->applicationWillEnterForeground();
        m_delegate->setApplicationState(ZRPiPadAppDelegate::State::Active);
        QVERIFY(hubView.isNull()); // the old interface is gone
        QVERIFY(hub()->isViewLoaded());
        QVERIFY(!hub()->isSplashShown());
        // The rebuilt view is placed back under the delegate's window.
        QCOMPARE(hub()->view()->parentWidget(), m_delegate->window());
        settle(); // the fresh hub opened the Spotlight section again
        QCOMPARE(hub()->activeController()->sectionTitle(), QStringLiteral("Spotlight"));
    }

    void minimisingTheWindowIsTheBackground()
    {
        // Libraries that cannot see the delegate (the player) follow the moves on the centre.
        QStringList posted;
        // The empty name subscribes to every notification; the lambda keeps only the two
        // activation ones and records isActive() as it stands when each is posted.
        const auto token =
            NotificationCenter::defaultCenter().addObserver(this, QString(), [&](const Notification& n) {
                if (n.name == ApplicationState::WillResignActiveNotification)
                    posted << QStringLiteral("resign:%1").arg(ApplicationState::isActive());
                else if (n.name == ApplicationState::DidBecomeActiveNotification)
                    posted << QStringLiteral("active:%1").arg(ApplicationState::isActive());
            });
        QWidget* w = m_delegate->window();
        w->setWindowState(Qt::WindowMinimized);
        // Window state changes arrive as events, so the delegate's state is polled.
        QTRY_COMPARE(m_delegate->applicationState(), ZRPiPadAppDelegate::State::Background);
        QVERIFY(hub()->isSplashShown());
        // "resign:0" shows isActive() already reads false when the resign notification is posted,
        // and nothing else was posted.
        QCOMPARE(posted, QStringList{"resign:0"});
        QCOMPARE(ApplicationState::state(), ApplicationState::Background);
        w->setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(m_delegate->applicationState(), ZRPiPadAppDelegate::State::Active);
        QVERIFY(!hub()->isSplashShown());
        // "active:1" shows isActive() reads true by the time the become-active notification is
        // posted.
        QCOMPARE(posted, (QStringList{"resign:0", "active:1"}));
        // Removed here because the lambda refers to the local list, which ends with this slot.
        NotificationCenter::defaultCenter().removeObserver(token);
        settle();
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestLifecycle)
#include "test_lifecycle.moc"
