// The player with an external screen attached (the headless platform started with two screens):
// the picture goes to a window of its own on that screen once loading ends, the full-screen
// button then chooses between the whole picture and a filled screen, and on disconnection the
// picture comes back into the player.
#include "ZRPPlaceholderView.h"
#include "ZRPPlayBackController.h"
#include "ZRPPlaybackControlView.h"
#include "ZRPPlayerButton.h"
#include "ZRPPlayerView.h"
#include "ZRPSecondScreening.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerViewController.h"
#include "core/Clock.h"
#include "media/SimPlayer.h"
#include "net/Reachability.h"
#include "ui/Kit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

using namespace zrp;

class TestPlayerSecondScreen : public QObject
{
    Q_OBJECT

    VirtualClock m_clock;
    std::unique_ptr<VirtualClock::Scope> m_scope;
    FakeReachability m_network;

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::screens().size() == 2, "the platform was not started with two screens");
        Reachability::setShared(&m_network);
        m_network.setStatus(Reachability::ReachableViaWiFi);
        m_scope = std::make_unique<VirtualClock::Scope>(m_clock);
        SimPlayer::install();
    }

    void cleanupTestCase()
    {
        SimPlayer::uninstall();
        m_scope.reset();
        Reachability::setShared(nullptr);
    }

    void pictureGoesToTheExternalScreenAndBack()
    {
        const QUrl content(QStringLiteral("http://media.test/content.m3u8"));
        SimMedia media;
        media.duration = 1800;
        media.loadDelayMs = 500;
        SimPlayer::setMedia(content, media);

        QWidget window;
        window.resize(1024, 768);
        ui::setMainWindow(&window);
        auto screen = std::make_unique<ZRPVideoPlayerViewController>(QRect(0, 0, 1024, 768));
        screen->view()->setParent(&window);
        screen->setEnableAutoPlay(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ZRPPlayerView* picture = screen->playerView();
        QCOMPARE(picture->window(), &window);

        auto item = ZRPVideoItem::videoPlayerItemWithVideoURL(content.toString());
        screen->setVideoPlayerItem(item);
        for (int i = 0; i < 100 && !screen->playbackData()->isPlayingVideo(); ++i) {
            m_clock.advance(100);
            QCoreApplication::processEvents();
        }
        QVERIFY(screen->playbackData()->isPlayingVideo());

        // On the television, full screen there; the player shows the external-screen picture.
        QScreen* television = QGuiApplication::screens().at(1);
        QWidget* external = picture->window();
        QVERIFY(external != &window);
        QCOMPARE(external->screen(), television);
        QCOMPARE(external->geometry(), television->geometry());
        QVERIFY(screen->tvOutDeviceView()->isVisible());

        // The full-screen button fills the television and back; the tablet's window stays.
        ZRPPlayerButton* button = screen->playBackController()->view()->fullScreenButton();
        screen->setControlsHidden(false, false);
        button->click();
        QVERIFY(picture->fillsFrame());
        QVERIFY(!window.isFullScreen());
        QVERIFY(!screen->playbackData()->isFullScreen());
        button->click();
        QVERIFY(!picture->fillsFrame());
        button->click();
        QVERIFY(picture->fillsFrame());

        // The television unplugged: the picture is back in the player, whole, and the button is
        // about the window again.
        emit qGuiApp->screenRemoved(television);
        QCOMPARE(picture->window(), &window);
        QVERIFY(!picture->fillsFrame());
        QVERIFY(screen->tvOutDeviceView()->isHidden());
        QCOMPARE(button->image(), QStringLiteral("fullscreen_enter"));
        QVERIFY(screen->playbackData()->isPlayingVideo());

        screen.reset();
        ui::setMainWindow(nullptr);
    }
};

QTEST_MAIN(TestPlayerSecondScreen)
#include "test_player_second_screen.moc"
