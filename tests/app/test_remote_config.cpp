/*
 * Checks ZRPRemoteConfig as it downloads a key=value configuration file from a loopback HTTP
 * server, applies three background timings with defaults and saved copies, and offers an update
 * when the file names a minimum version above the installed one. init gives every test a new
 * SQLite file for the store, a new server and a reset shared config. It also swaps the external
 * URL opener for one that only records URLs, so no test sees another's saved values and no browser
 * opens. fetch() serves one answer and waits for isLoading() to turn false whether the file was
 * applied or refused. cleanup closes leftover alerts before the next test counts visible ones.
 */
#include "LoopbackServer.h"
#include "app/ContainerViewController.h"
#include "app/ZRPRemoteConfig.h"
#include "core/Config.h"
#include "core/Device.h"
#include "profile/UserDefaultsUtil.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zrp;
using Answer = zrp::test::LoopbackServer::Answer;

class TestRemoteConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced in each init by a store on a new file, so saved values always start empty.
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<test::LoopbackServer> m_server;
    // Every URL the app asked to open outside itself, in order.
    QList<QUrl> m_opened;
    // Window the alerts are shown on, registered as the main window in initTestCase.
    QWidget m_window;

    // resetSharedInstance replaces the instance, so it is looked up on every call.
    ZRPRemoteConfig* config() { return ZRPRemoteConfig::sharedInstance(); }

    // Serves body as the configuration file and waits until it has been applied or refused.
    void fetch(const Answer& answer)
    {
        m_server->on("/ipad-conf.plist", answer);
        config()->loadSettings();
        // loadSettings() returns before the download ends; polling isLoading() covers success,
        // refusal and a server that is not listening.
        QTRY_VERIFY(!config()->isLoading());
    }

    // -1 marks a key with no saved value, distinct from a saved 0.
    qint64 stored(const QString& key) { return UserDefaultsUtil::integerForKey(key).value_or(-1); }

private slots:
    void initTestCase()
    {
        m_window.resize(1024, 768);
        m_window.show();
        ui::setMainWindow(&m_window);
    }

    void init()
    {
        // The static counter outlives each init, giving s1.sqlite, s2.sqlite and so on in the one
        // temporary directory, so no store reopens an earlier test's file.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        KeyValueStore::setShared(m_store.get());
        m_server = std::make_unique<test::LoopbackServer>();
        Config::shared().setValue(QStringLiteral("remote_config.url"),
                                  m_server->url(QStringLiteral("/ipad-conf.plist")).toString());
        // Reset after the new store is shared, so the fresh instance starts from the empty store.
        ZRPRemoteConfig::resetSharedInstance();
        m_opened.clear();
        // What would have been opened, instead of the desktop's browser.
        ui::setExternalUrlOpenerForTesting([this](const QUrl& u) {
            m_opened << u;
            // true tells the caller the URL counts as opened.
            return true;
        });
    }

    void cleanup()
    {
        // Index -1 names no button; closing without animation leaves visibleAlerts() empty at
        // once.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        ui::setExternalUrlOpenerForTesting({});
        // The config is reset before the store it saves to is detached and destroyed.
        ZRPRemoteConfig::resetSharedInstance();
        KeyValueStore::setShared(nullptr);
        m_store.reset();
        m_server.reset();
    }

    void defaultsAndStoredValues()
    {
        // Defaults in seconds; 108000 is 30 hours.
        QCOMPARE(config()->backgroundFastTime(), 60);
        QCOMPARE(config()->backgroundSplashTime(), 180);
        QCOMPARE(config()->backgroundRefreshTime(), 108000);
        // A stored 0 reads back as the default at the next start; other values stay.
        UserDefaultsUtil::setInteger(UserDefaultsUtil::kBackgroundRefreshTime, 0);
        UserDefaultsUtil::setInteger(UserDefaultsUtil::kBackgroundFastTime, 5);
        // A new instance reads the saved values back, which is where the 0 and the 5 are told
        // apart.
        ZRPRemoteConfig::resetSharedInstance();
        QCOMPARE(config()->backgroundRefreshTime(), 108000);
        QCOMPARE(config()->backgroundFastTime(), 5);
    }

    void lineRules_data()
    {
        // Each row gives the file text and the three values expected after it is applied; lines
        // that match nothing leave 60, 180 and 108000.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("fast");
        QTest::addColumn<int>("splash");
        QTest::addColumn<int>("refresh");
        // The \r before \n does not stop 7200 from being read.
        QTest::newRow("CR LF line ends")
            << QByteArray("background_refresh_time=7200\r\n") << 60 << 180 << 7200;
        // "background_refresh_time " with a trailing blank is a different key, so refresh stays at
        // its default, while "background_fast_time= 9" matches and the blank before 9 is skipped.
        QTest::newRow("blanks around = do not match")
            << QByteArray("background_refresh_time = 7200\nbackground_fast_time= 9\n") << 9 << 180 << 108000;
        // Digits are read up to the first non-digit, so "  42s" gives 42.
        QTest::newRow("leading blanks in the value are skipped")
            << QByteArray("background_fast_time=  42s\n") << 42 << 180 << 108000;
        // A line with a second = is ignored as a whole instead of yielding 7200.
        QTest::newRow("two = ignored")
            << QByteArray("background_refresh_time=7200=1\n") << 60 << 180 << 108000;
        // A value with no leading digits reads as 0, not as missing.
        QTest::newRow("no digits gives 0")
            << QByteArray("background_splash_time=soon\n") << 60 << 0 << 108000;
        // Lines apply in order and a minus sign is read, so -3 replaces 1.
        QTest::newRow("last occurrence wins")
            << QByteArray("background_fast_time=1\nbackground_fast_time=-3\n") << -3 << 180 << 108000;
        QTest::newRow("key is case-sensitive")
            << QByteArray("Background_Fast_Time=9\n") << 60 << 180 << 108000;
        // The value is far above int range and comes out as 2147483647 instead of wrapping.
        QTest::newRow("huge value is clamped")
            << QByteArray("background_refresh_time=99999999999999999999\n") << 60 << 180 << 2147483647;
        // The bytes 0xFF 0xFE give 0 for their key without stopping the next line, which sets
        // splash to 7.
        QTest::newRow("not ASCII") << QByteArray("background_fast_time=\xff\xfe\nbackground_splash_time=7\n")
                                   << 0 << 7 << 108000;
    }

    void lineRules()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, fast);
        QFETCH(int, splash);
        QFETCH(int, refresh);
        // One settingsApplied per file that was applied.
        QSignalSpy applied(config(), &ZRPRemoteConfig::settingsApplied);
        fetch(Answer(200, file));
        QCOMPARE(applied.count(), 1);
        QCOMPARE(config()->backgroundFastTime(), fast);
        QCOMPARE(config()->backgroundSplashTime(), splash);
        QCOMPARE(config()->backgroundRefreshTime(), refresh);
        // Saved only after the whole file, all three.
        QCOMPARE(stored(UserDefaultsUtil::kBackgroundFastTime), qint64(fast));
        QCOMPARE(stored(UserDefaultsUtil::kBackgroundSplashTime), qint64(splash));
        QCOMPARE(stored(UserDefaultsUtil::kBackgroundRefreshTime), qint64(refresh));
    }

    // Error statuses whose body must not be applied even though it holds a valid line.
    void failedDownloadChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404 page") << 404;
        QTest::newRow("server error") << 503;
    }

    void failedDownloadChangesNothing()
    {
        QFETCH(int, status);
        // A good load first, so an applied error body would show as 7200 turning into 1.
        fetch(Answer(200, "background_refresh_time=7200\n"));
        fetch(Answer(status, "background_refresh_time=1\n"));
        QCOMPARE(config()->backgroundRefreshTime(), 7200);
        QCOMPARE(stored(UserDefaultsUtil::kBackgroundRefreshTime), 7200);

        // With the server stopped the download fails on connecting; the loading flag must still
        // clear.
        m_server->stop(); // nothing listening any more
        config()->loadSettings();
        QTRY_VERIFY(!config()->isLoading());
        QCOMPARE(config()->backgroundRefreshTime(), 7200);
    }

    void minimumVersionAsksForUpdate_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("alert");
        // The rows are built from the running build's version, so they hold whatever that version
        // is.
        const QString installed = Bundle::version();
        QTest::newRow("equal") << installed << false;
        QTest::newRow("older") << QStringLiteral("0.9") << false;
        // Appending ".1" adds a part, so 2.3 becomes 2.3.1, which counts as higher.
        QTest::newRow("one part higher") << QStringLiteral("%1.1").arg(installed) << true;
        QTest::newRow("major higher") << QStringLiteral("99.0") << true;
        // A suffix such as "b1" on the installed version does not count as higher.
        QTest::newRow("pre-release of installed") << installed + QStringLiteral("b1") << false;
    }

    void minimumVersionAsksForUpdate()
    {
        QFETCH(QString, minimum);
        QFETCH(bool, alert);
        QSignalSpy offered(config(), &ZRPRemoteConfig::updateOffered);
        // Sent with CR LF line ends, as in one of the lineRules rows.
        fetch(Answer(200, QStringLiteral("minimum_version=%1\r\n").arg(minimum).toLatin1()));
        // The signal and the alert go together: both appear only for a higher minimum.
        QCOMPARE(offered.count(), alert ? 1 : 0);
        const auto alerts = ui::AlertView::visibleAlerts();
        QCOMPARE(alerts.size(), alert ? 1 : 0);
        if (alert) {
            QCOMPARE(alerts[0]->title(), QStringLiteral("New Version Available"));
            QCOMPARE(alerts[0]->message(),
                     QStringLiteral("Please update to the new ZRP app.  We've made improvements to make your "
                                    "experience better than ever before. Enjoy!"));
            QCOMPARE(alerts[0]->numberOfButtons(), 1);
            QCOMPARE(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("Update Now"));
            // Pressing the single button opens the store page named in Config exactly once.
            alerts[0]->clickButtonAtIndex(0);
            QCOMPARE(m_opened, QList<QUrl>{Config::shared().url(QStringLiteral("store.app_url"))});
        }
    }
    // Only the viewer's own press opens the store page; the splash closing the alert as the app
    // leaves the screen does not.
    void updateAlertOpensTheStoreOnlyWhenPressed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        QTest::newRow("touch on Update Now") << QStringLiteral("touch") << true;
        QTest::newRow("Enter") << QStringLiteral("enter") << true;
        QTest::newRow("closed by the splash") << QStringLiteral("splash") << false;
    }

    void updateAlertOpensTheStoreOnlyWhenPressed()
    {
        QFETCH(QString, how);
        QFETCH(bool, opens);
        fetch(Answer(200, QByteArrayLiteral("minimum_version=99.0\n")));
        const auto alerts = ui::AlertView::visibleAlerts();
        QCOMPARE(alerts.size(), 1);
        // The first button is found by its object name inside the alert's widget, so real mouse
        // and key events reach it.
        auto* button = alerts[0]->widget()->findChild<QPushButton*>(QStringLiteral("AlertButton0"));
        QVERIFY(button);
        // Touch and Enter press the button; the third way shows the splash, which closes the alert
        // without a press.
        if (how == QLatin1String("touch"))
            QTest::mouseClick(button, Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(button, Qt::Key_Return);
        else
            ContainerViewController::sharedInstance()->showSplashImage();
        // The alert is gone in all three cases, and only a press recorded an opened URL.
        QVERIFY(ui::AlertView::visibleAlerts().isEmpty());
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
        // The hub singleton used for the splash is dropped so later tests start without it.
        ContainerViewController::resetSharedInstance();
    }
};

QTEST_MAIN(TestRemoteConfig)
#include "test_remote_config.moc"
