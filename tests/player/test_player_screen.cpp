/*
 * Drives the player screen against a simulated media backend, a fake reachability source and a
 * virtual clock, so timers, countdowns, stalls and alerts move only when the test advances the
 * clock. initTestCase installs these for the whole process, and cleanupTestCase removes them in
 * reverse order. init registers a 30 min content clip with one English subtitle track and a 30 s
 * ad clip. Each case builds a fresh window and view controller through makeScreen, then starts an
 * item with play, and cleanup dismisses alerts and tears down the screen before the window.
 * Setting ZRP_PLAYER_SHOTS saves window grabs at chosen points.
 */
#include "FocusLook.h"
#include "PlayerLoadingView.h"
#include "ZRPAdsOverlay.h"
#include "ZRPCCView.h"
#include "ZRPLoadingView.h"
#include "ZRPPlaceholderView.h"
#include "ZRPPlayBackController.h"
#include "ZRPPlaybackControlView.h"
#include "ZRPPlayerAdWebView.h"
#include "ZRPPlayerButton.h"
#include "ZRPPlayerResources.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerViewController.h"
#include "core/Clock.h"
#include "media/SimPlayer.h"
#include "net/Reachability.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "web/WebPanel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

using namespace zrp;

namespace {

// These URLs are keys for the simulated media that init registers for them.
const QUrl kContent(QStringLiteral("http://media.test/content.m3u8"));
const QUrl kAd(QStringLiteral("http://media.test/ad30.mp4"));
// The ad click target sits on loopback port 1; the midroll case expects nothing to answer there,
// so the page shows its error text.
const QString kClick(QStringLiteral("http://127.0.0.1:1/advertiser"));

// The controller's part: what the screen tells its listener.
class RecordingListener final : public ZRPVideoPlayerDelegate
{
public:
    // One entry per end callback, formatted "ended <url> <reason>", so a case can compare both at
    // once.
    QStringList calls;
    void videoEndedToPlay(const QString& url, int reason) override
    {
        calls << QStringLiteral("ended %1 %2").arg(url).arg(reason);
    }
};

// The text of the page on show; the engine answers later, into storage that outlives the call.
QString pageText(ui::WebPanel* panel)
{
    auto answer = std::make_shared<std::optional<QString>>();
    panel->toPlainText([answer](const QString& t) { *answer = t; });
    // Gives up after 5 s with an empty string, so callers polling with contains() simply try
    // again.
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, 5000))
        return QString();
    return answer->value_or(QString());
}

// Every ad uses the 30 s clip and the unreachable click URL; start is the break position in
// content seconds.
ZRPAdItem ad(double start)
{
    ZRPAdItem a = ZRPAdItem::adItemWithUrl(kAd.toString(), float(start));
    a.adClickUrl = kClick;
    return a;
}

} // namespace

class TestPlayerScreen : public QObject
{
    Q_OBJECT

    VirtualClock m_clock;
    std::unique_ptr<VirtualClock::Scope> m_scope;
    FakeReachability m_network;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ZRPVideoPlayerViewController> m_screen;
    RecordingListener m_listener;

    ZRPVideoPlayer* engine() const { return m_screen->playbackData(); }
    ZRPPlaybackControlView* rack() const { return m_screen->playBackController()->view(); }

    // The window is registered as main window before the controller is built, and the view is
    // parented into it. The helper then waits until the window is active, so key and mouse events
    // reach it. A failing QVERIFY here returns from this helper, not from the case.
    void makeScreen(QSize size = QSize(1024, 768))
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        ui::setMainWindow(m_window.get());
        m_screen = std::make_unique<ZRPVideoPlayerViewController>(QRect(QPoint(0, 0), size));
        m_screen->view()->setParent(m_window.get());
        m_screen->setVideoPlayerListener(&m_listener);
        m_screen->setEnableAutoPlay(true);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Each call builds a new item, and setting it replaces whatever the screen was playing.
    void play(QList<ZRPAdItem> ads = {}, qint32 start = 0)
    {
        auto item = ZRPVideoItem::videoPlayerItemWithVideoURL(kContent.toString());
        item->ads = ads;
        item->setStartingTime(start);
        m_screen->setVideoPlayerItem(item);
    }

    // Advances the clock a second at a time until the condition holds; at most `seconds`.
    bool advanceUntil(const std::function<bool()>& condition, int seconds = 120)
    {
        for (int i = 0; i <= seconds * 10; ++i) {
            if (condition())
                return true;
            m_clock.advance(100);
            QCoreApplication::processEvents();
        }
        return condition();
    }

    // Returns null both when there is no alert and when there are several, so a duplicate alert
    // also fails the checks.
    ui::AlertView* onlyAlert() const
    {
        const QList<ui::AlertView*> alerts = ui::AlertView::visibleAlerts();
        return alerts.size() == 1 ? alerts.first() : nullptr;
    }

    void shot(const QString& name)
    {
        // Without the variable, no image is written, so normal runs have no side effects on disk.
        const QString dir = qEnvironmentVariable("ZRP_PLAYER_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        m_window->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase()
    {
        // The fakes and the clock scope are in place before the simulated player is installed;
        // cleanupTestCase undoes this in reverse.
        Reachability::setShared(&m_network);
        m_scope = std::make_unique<VirtualClock::Scope>(m_clock);
        SimPlayer::install();
    }

    void cleanupTestCase()
    {
        SimPlayer::uninstall();
        m_scope.reset();
        Reachability::setShared(nullptr);
    }

    void init()
    {
        // Cases override kContent with their own media, so the table is cleared and refilled
        // before each case.
        SimPlayer::clearMedia();
        SimMedia content;
        content.duration = 1800;
        content.loadDelayMs = 500;
        content.mediaType = MediaTrackVideo | MediaTrackAudio | MediaTrackClosedCaptions;
        content.legibleOptions = {{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("sbtl")}};
        SimPlayer::setMedia(kContent, content);
        SimMedia adClip;
        adClip.duration = 30;
        adClip.loadDelayMs = 300;
        SimPlayer::setMedia(kAd, adClip);
        // Cases that go offline leave the fake network unreachable, so it is reset here.
        m_network.setStatus(Reachability::ReachableViaWiFi);
        m_listener.calls.clear();
    }

    void cleanup()
    {
        // Dismissing the leftovers keeps them out of the next case's visibleAlerts, which
        // onlyAlert counts.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        // The controller goes first, while its view, parented to the window, still exists.
        m_screen.reset();
        ui::setMainWindow(nullptr);
        m_window.reset();
    }

    // The pre-roll: taps do nothing, the countdown runs from 30 with the bundle's message, and
    // the content shows its controls afterwards, which hide after 5 seconds of playing.
    void prerollCountdownAndTaps()
    {
        makeScreen();
        play({ad(0)});
        QVERIFY(advanceUntil([&] { return engine()->isPlayingAd(); }));
        ZRPAdsOverlay* overlay = m_screen->adsOverlay();
        QVERIFY(overlay->isVisible());
        // The countdown starts from the clip's 30 s length, not from a declared duration.
        QCOMPARE(overlay->message(), QStringLiteral("Your video will resume in 30 sec"));
        QVERIFY(m_screen->isControlsHidden());
        shot(QStringLiteral("ad-countdown"));

        QTest::mouseClick(m_screen->view(), Qt::LeftButton, {}, m_screen->view()->rect().center());
        QVERIFY(m_screen->isControlsHidden());
        // A key press during an ad must not reach the engine: the seek-call check below confirms
        // Right did nothing.
        QTest::keyClick(m_screen->view(), Qt::Key_Right); // no seeking through an ad
        QTest::keyClick(m_screen->view(), Qt::Key_Space); // nor pausing it away
        QVERIFY(engine()->isPlayingAd());

        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            m_clock.advance(1000);
            // section(-2, -2) takes the word before "sec", so each 1 s of clock must lower the
            // count by one.
            seen << overlay->message().section(QLatin1Char(' '), -2, -2);
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("29"), QStringLiteral("28"), QStringLiteral("27")}));
        // The simulated player logs each call it received; none may be a seek during the ad.
        for (const QString& call : SimPlayer::instances().last()->calls())
            QVERIFY2(!call.startsWith(QStringLiteral("seek")), qPrintable(call));

        // The break ends once the clip's 30 s have passed on the virtual clock.
        QVERIFY(advanceUntil([&] { return engine()->isPlayingVideo(); }, 60));
        QVERIFY(overlay->isHidden());
        QVERIFY(!m_screen->isControlsHidden());
        QVERIFY(m_screen->isHideTimerRunning());
        shot(QStringLiteral("controls"));
        // Exactly 5 s of clock starts the hide.
        m_clock.advance(5000);
        QVERIFY(m_screen->isControlsHidden());
        // The timer's hiding is a fade: the rack stays on screen until it has faded out, and
        // then paints without the effect again.
        QVERIFY(rack()->isVisible());
        QVERIFY(m_screen->playBackController()->isAnimating());
        // The fade is awaited in real time with QTRY, not through the virtual clock.
        QTRY_VERIFY_WITH_TIMEOUT(rack()->isHidden(), 5000);
        QVERIFY(!rack()->graphicsEffect());
        // Moving the pointer brings them back too, and they hide again once it rests.
        QMouseEvent move(QEvent::MouseMove, QPointF(m_screen->view()->rect().center()),
                         m_screen->view()->mapToGlobal(QPointF(m_screen->view()->rect().center())),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_screen->view(), &move);
        QVERIFY(!m_screen->isControlsHidden());
        m_clock.advance(5000);
        QVERIFY(m_screen->isControlsHidden());
        QTest::mouseClick(m_screen->view(), Qt::LeftButton, {}, m_screen->view()->rect().center());
        QVERIFY(!m_screen->isControlsHidden());
        // A tap while they fade out takes over: they come back whole.
        m_screen->viewTapped(m_screen->view()->rect().center());
        // The first tap starts the hide, so the state is hidden while the rack is still on screen
        // fading out.
        QVERIFY(m_screen->isControlsHidden() && rack()->isVisible());
        m_screen->viewTapped(m_screen->view()->rect().center());
        QVERIFY(!m_screen->isControlsHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->playBackController()->isAnimating(), 5000);
        QVERIFY(rack()->isVisible() && !rack()->graphicsEffect());
        // A tap on a bar of the rack keeps it, and stops the countdown to hiding.
        QTest::mouseClick(m_screen->view(), Qt::LeftButton, {},
                          rack()->bottomBar()->geometry().topLeft() + QPoint(2, 2));
        QVERIFY(!m_screen->isControlsHidden());
        QVERIFY(!m_screen->isHideTimerRunning());
    }

    void networkLostWhileBuffering()
    {
        SimMedia content;
        content.duration = 600;
        // The stall configured here keeps the engine loading after playback has started, which the
        // wait below relies on.
        content.stalls = {{20, 40000}};
        SimPlayer::setMedia(kContent, content);
        makeScreen();
        play();
        QVERIFY(advanceUntil([&] { return engine()->isPlayingVideo() && engine()->loading(); }, 60));
        QVERIFY(m_screen->loadingView()->isShowing());

        m_network.setStatus(Reachability::NotReachable);
        // One millisecond short of 3 s there is no alert; the last millisecond brings it, so the
        // delay is exactly 3 s of offline buffering.
        m_clock.advance(2999);
        QVERIFY(!onlyAlert());
        m_clock.advance(1);
        ui::AlertView* alert = onlyAlert();
        QVERIFY(alert);
        QCOMPARE(alert->title(), QStringLiteral("Playback Error"));
        QCOMPARE(alert->message(), QStringLiteral("The Internet connection appears to be offline."));
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("OK"));
        QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Retry"));
        // Under the alert, playback is paused, the loading view is hidden and the controls stay
        // hidden.
        QCOMPARE(engine()->playbackState(), ZRPPlaybackStatePaused);
        QVERIFY(!m_screen->loadingView()->isShowing());
        QVERIFY(m_screen->isControlsHidden());

        m_network.setStatus(Reachability::ReachableViaWiFi);
        // Retry with the network back closes the alert and resumes playback.
        alert->clickButtonAtIndex(1);
        QVERIFY(!m_screen->connectivityAlert());
        QVERIFY(advanceUntil(
            [&] { return engine()->playbackState() == ZRPPlaybackStatePlaying && !engine()->loading(); },
            60));
        const double at = engine()->currentPlaybackTime();
        m_clock.advance(3000);
        // A later position shows that playback really runs after the retry, not merely that its
        // state reads playing.
        QVERIFY(engine()->currentPlaybackTime() > at);
    }

    // Offline, a tap on play while loading brings the alert instead of a silent wait.
    void playWhileLoading_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << true;
        QTest::newRow("offline") << false;
    }
    void playWhileLoading()
    {
        // A 3 s load with autoplay off; after 100 ms the item is still loading when play is
        // pressed.
        QFETCH(bool, online);
        SimMedia content;
        content.duration = 600;
        content.loadDelayMs = 3000;
        SimPlayer::setMedia(kContent, content);
        makeScreen();
        m_screen->setEnableAutoPlay(false);
        play();
        m_clock.advance(100);
        QVERIFY(engine()->loading());
        m_screen->setControlsHidden(false, false);
        if (!online)
            m_network.setStatus(Reachability::NotReachable);
        m_screen->playVideo();
        // Offline, play raises the alert and defers nothing. Online, it hides the controls and
        // plays once loading ends, then clears the flag.
        if (!online) {
            QVERIFY(onlyAlert());
            QVERIFY(!m_screen->playVideoWhenLoadingFinishes());
            return;
        }
        QVERIFY(m_screen->isControlsHidden());
        QVERIFY(m_screen->playVideoWhenLoadingFinishes());
        QVERIFY(advanceUntil([&] { return !engine()->loading(); }, 10));
        QCOMPARE(engine()->playbackState(), ZRPPlaybackStatePlaying);
        QVERIFY(!m_screen->playVideoWhenLoadingFinishes());
    }

    void learnMoreDuringAMidroll()
    {
        makeScreen();
        // A break at 60 s with content starting at 50 s gives about 10 s of content before the ad.
        play({ad(60)}, 50);
        QVERIFY(advanceUntil([&] { return engine()->isPlayingAd(); }, 60));
        const double breakAt = engine()->currentPlaybackTime();
        // The break may trigger up to 1.5 s after its position.
        QVERIFY2(breakAt >= 60 && breakAt <= 61.5, qPrintable(QString::number(breakAt)));
        QVERIFY(m_screen->adsOverlay()->learnMoreButton()->isVisible());

        // Learn more ends the ad and opens the page at the ad's click URL over the player.
        m_screen->adsOverlay()->learnMoreButton()->click();
        QVERIFY(!engine()->isPlayingAd());
        QVERIFY(m_screen->adWeb());
        QVERIFY(m_screen->adWeb()->isVisible());
        QCOMPARE(m_screen->adWeb()->url(), QUrl(kClick));
        // Nobody answers there: the page says so in its own words.
        QTRY_VERIFY_WITH_TIMEOUT(
            pageText(m_screen->adWeb()->webView()).contains(QStringLiteral("An error occurred:")), 20000);
        QVERIFY(!m_screen->adWeb()->activityIndicator()->isAnimating());
        // Behind the page the content waits at the break.
        m_clock.advance(5000);
        // Five seconds of clock with the page open must leave the content paused at the break.
        QVERIFY(!engine()->isPlaying());

        m_screen->adWeb()->closeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->adWeb(), 5000);
        QVERIFY(advanceUntil([&] { return engine()->isPlayingVideo(); }, 20));
        // Content resumes within 1.5 s of the break, and the ad's playedCount of 1 keeps the break
        // from playing again.
        QVERIFY(std::abs(engine()->currentPlaybackTime() - breakAt) < 1.5);
        QCOMPARE(engine()->videoPlayerItem()->ads.at(0).playedCount, 1);
        m_clock.advance(3000);
        QVERIFY(engine()->isPlayingVideo()); // the ad does not come back
        QVERIFY(!m_screen->currentAd());
    }

    void errorPageEscapesTheDescription()
    {
        // The description is HTML-escaped (<, > and &) and placed inside the fixed red, centred
        // template.
        QCOMPARE(ZRPPlayerAdWebView::errorPage(QStringLiteral("<script>x</script> & y")),
                 QStringLiteral("<html><center><font size=+5 color='red'>An error occurred:<br>"
                                "&lt;script&gt;x&lt;/script&gt; &amp; y</font></center></html>"));
    }

    void audioOnlyPicture()
    {
        SimMedia radio;
        radio.duration = 600;
        radio.mediaType = MediaTrackAudio;
        SimPlayer::setMedia(kContent, radio);
        makeScreen();
        play();
        // Audio-only media shows the picture named "audio-only-screen" in place of video.
        QVERIFY(advanceUntil([&] { return engine()->mediaType() == MediaTrackAudio; }, 10));
        QVERIFY(m_screen->audioStreamView()->isVisible());
        QCOMPARE(m_screen->audioStreamView()->image(), QStringLiteral("audio-only-screen"));
    }

    void playbackErrorAlert_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("message");
        QTest::newRow("online") << true << "Video player failed to play video";
        QTest::newRow("offline") << false << "The Internet connection appears to be offline.";
    }
    // Online and offline failures differ only in the message; either way the alert has a single
    // button and the screen stops watching the network.
    void playbackErrorAlert()
    {
        QFETCH(bool, online);
        QFETCH(QString, message);
        SimMedia broken;
        broken.failToLoad = true;
        SimPlayer::setMedia(kContent, broken);
        makeScreen();
        if (!online)
            m_network.setStatus(Reachability::NotReachable);
        play();
        QVERIFY(advanceUntil([&] { return onlyAlert() != nullptr; }, 10));
        QCOMPARE(onlyAlert()->title(), QStringLiteral("Playback Error"));
        QCOMPARE(onlyAlert()->message(), message);
        QCOMPARE(onlyAlert()->numberOfButtons(), 1);
        QVERIFY(!m_screen->isWatchingNetwork());
    }

    void keys()
    {
        makeScreen();
        QSignalSpy captions(m_screen.get(), &ZRPVideoPlayerViewController::captionChoiceChanged);
        // Starting at 100 s keeps the net step of minus 10 s well above zero.
        play({}, 100);
        QVERIFY(advanceUntil([&] { return engine()->isPlayingVideo() && !engine()->loading(); }, 10));
        QWidget* v = m_screen->view();

        QTest::keyClick(v, Qt::Key_Space);
        QCOMPARE(engine()->playbackState(), ZRPPlaybackStatePaused);
        QTest::keyClick(v, Qt::Key_Space);
        QVERIFY(advanceUntil([&] { return engine()->playbackState() == ZRPPlaybackStatePlaying; }, 5));

        const double before = engine()->currentPlaybackTime();
        QTest::keyClick(v, Qt::Key_Right);
        // advance(0) does not move the virtual clock, so the position is compared exactly, with no
        // playback time in between.
        m_clock.advance(0);
        // Right adds 10 s; two Lefts then take 20 s off that, ending at before - 10.
        QCOMPARE(engine()->currentPlaybackTime(), before + 10);
        QTest::keyClick(v, Qt::Key_Left);
        QTest::keyClick(v, Qt::Key_Left);
        m_clock.advance(0);
        QCOMPARE(engine()->currentPlaybackTime(), before - 10);

        engine()->setVolume(0.5);
        QTest::keyClick(v, Qt::Key_Up);
        // Each Up or Down key changes the volume by 0.1, so 0.5 goes to 0.6 and then to 0.4; the
        // comparison uses a tolerance because of floating-point sums.
        QVERIFY(std::abs(engine()->volume() - 0.6) < 1e-9);
        QTest::keyClick(v, Qt::Key_Down);
        QTest::keyClick(v, Qt::Key_Down);
        QVERIFY(std::abs(engine()->volume() - 0.4) < 1e-9);

        QTest::keyClick(v, Qt::Key_C);
        QVERIFY(engine()->isCCEnabled());
        QTest::keyClick(v, Qt::Key_C);
        QVERIFY(!engine()->isCCEnabled());
        // Each caption toggle emits the signal once.
        QCOMPARE(captions.size(), 2);

        // F, then Escape twice: out of full screen first, then out of the player as Done.
        QTest::keyClick(v, Qt::Key_F);
        QVERIFY(engine()->isFullScreen());
        QCOMPARE(rack()->fullScreenButton()->image(), QStringLiteral("fullscreen_exit"));
        QTest::keyClick(v, Qt::Key_Escape);
        QVERIFY(!engine()->isFullScreen());
        QVERIFY(m_listener.calls.isEmpty());
        QTest::keyClick(v, Qt::Key_Escape);
        // Only the second Escape ends playback, with reason 1 and the content URL; the first only
        // left full screen.
        QCOMPARE(m_listener.calls, QStringList{QStringLiteral("ended %1 1").arg(kContent.toString())});
        QCOMPARE(engine()->playbackState(), ZRPPlaybackStateStopped);
    }

    void doubleClickTogglesFullScreen()
    {
        makeScreen();
        // A double click toggles full screen even before any item is set.
        QTest::mouseDClick(m_screen->view(), Qt::LeftButton, {}, m_screen->view()->rect().center());
        QVERIFY(engine()->isFullScreen());
    }

    // Every control: a name for assistive technology, a target a finger can hit, a visible
    // focus, and a place inside the window at the smallest and a large size.
    void controlsReachableAndLaidOut_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1024x768") << QSize(1024, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void controlsReachableAndLaidOut()
    {
        QFETCH(QSize, size);
        makeScreen(size);
        play();
        QVERIFY(advanceUntil([&] { return engine()->isPlayingVideo() && !engine()->loading(); }, 10));
        m_screen->setControlsHidden(false, false);
        rack()->ccView()->openMenu();
        shot(QStringLiteral("captions-menu-%1x%2").arg(size.width()).arg(size.height()));
        rack()->ccView()->closeMenu();
        const QRect window = m_screen->view()->rect();
        QList<QWidget*> controls;
        // The controls are every visible descendant of the rack that accepts Tab focus.
        for (QWidget* w : rack()->findChildren<QWidget*>())
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
                controls << w;
        QVERIFY(controls.size() >= 6);
        for (QWidget* w : controls) {
            const QString name = w->objectName();
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(name));
            // Each control must be at least 44 by 44 pixels.
            QVERIFY2(w->height() >= 44 && w->width() >= 44, qPrintable(name));
            const QRect r(w->mapTo(m_screen->view(), QPoint(0, 0)), w->size());
            QVERIFY2(window.contains(r), qPrintable(name));
            // No two controls may overlap unless one contains the other.
            for (QWidget* other : controls)
                if (other != w && !other->isAncestorOf(w) && !w->isAncestorOf(other))
                    QVERIFY2(
                        !r.intersects(QRect(other->mapTo(m_screen->view(), QPoint(0, 0)), other->size())),
                        qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
        }
        int checked = 0;
        // The helper counts the widgets whose focus look it checked; at least six must have been
        // checked.
        test::checkFocusLooks(rack(), &checked);
        QVERIFY(checked >= 6);
    }

    void loadingOverlay()
    {
        // Counts cancel requests from both the button and the Escape key.
        struct Cancel : PlayerLoadingViewDelegate
        {
            int touched = 0;
            void cancelButtonTouched() override { ++touched; }
        } delegate;
        makeScreen();
        // Created directly on the overlay and deleted at the end of the case, before cleanup tears
        // the screen down.
        auto* loading = new PlayerLoadingView(m_screen->overlayView());
        loading->setDelegate(&delegate);
        loading->setGeometry(m_screen->overlayView()->rect());
        loading->show();
        loading->startLoadingState();
        QCOMPARE(loading->label()->text(), QStringLiteral("Loading Video..."));
        QVERIFY(loading->label()->isVisible());
        QVERIFY(loading->activityIndicator()->isAnimating());
        loading->stopLoadingState();
        QVERIFY(loading->label()->isHidden());
        QVERIFY(!loading->activityIndicator()->isAnimating());
        QTest::mouseClick(loading->cancelButton(), Qt::LeftButton);
        QCOMPARE(delegate.touched, 1);
        // Escape while it is up cancels the loading rather than stopping the player.
        QTest::keyClick(m_screen->view(), Qt::Key_Escape);
        QCOMPARE(delegate.touched, 2);
        QVERIFY(m_listener.calls.isEmpty());
        QVERIFY(loading->cancelButton()->width() >= 44);
        delete loading;
    }

    void bundleTexts()
    {
        QCOMPARE(ZRPPlayerResources::localizedString(QStringLiteral("VP_BUFFERING")),
                 QStringLiteral("Buffering..."));
        // A found text must not start with the "VP_" prefix of its key.
        QVERIFY(!ZRPPlayerResources::localizedString(QStringLiteral("VP_AIRPLAY_ACTIVE_MESSAGE"))
                     .startsWith("VP_"));
        // Each named image must load from the bundle at the requested 32 by 18 size.
        for (const char* image : {"airplay-screen", "tv-out-screen", "audio-only-screen", "play", "pause",
                                  "ad_spot_lines", "Close-Modal", "cancel_video_loading_button"})
            QVERIFY2(!ZRPPlayerResources::pixmap(QString::fromLatin1(image), QSize(32, 18)).isNull(), image);
    }
};

// A hand-written main, so prepareWebEngine runs before the QApplication is created.
int main(int argc, char** argv)
{
    ui::prepareWebEngine();
    QApplication app(argc, argv);
    TestPlayerScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_player_screen.moc"
