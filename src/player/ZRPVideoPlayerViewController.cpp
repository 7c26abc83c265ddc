/*
 * Builds and runs the player screen. The root widget holds the picture, the AirPlay, TV-out and
 * audio-only placeholders, the loading indicator, the ad overlay, the control rack and the
 * playback engine. The rack's actions and the keyboard shortcuts go to the engine. The engine's
 * loading, media-type, AirPlay and ad reports decide which controls and overlays show. The screen
 * also watches reachability, shows the offline and failure alerts and moves the picture to an
 * external screen. The state shared across these paths is the current ad (m_curentAd), the two
 * pending-play flags (m_playVideoWhenLoadingFinishes, m_resumeAfterAd) and the hide and
 * reachability timers; the controller reaches playback only through the forwarding operations
 * here.
 */
#include "ZRPVideoPlayerViewController.h"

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
#include "ZRPPlayerView.h"
#include "ZRPSecondScreening.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVolumeExpanderView.h"
#include "core/Clock.h"
#include "net/Reachability.h"
#include "ui/AlertView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>

namespace zrp {

namespace {
// Controls hide this long after restartHideTimer, and only if they are still shown and the engine
// is still playing.
constexpr qint64 kHideControlsMs = 5000;
// After the network is lost, reachability is checked again every this many milliseconds until it
// comes back or the engine stalls loading.
constexpr qint64 kReachabilityCheckMs = 3000;
// Arrow keys move the content this many seconds; Up and Down add this much to the engine's volume.
constexpr double kSeekStep = 10.0;
constexpr double kVolumeStep = 0.1;
const char* const kPlaybackErrorTitle = "Playback Error";
const char* const kOfflineMessage = "The Internet connection appears to be offline.";
const char* const kFailedMessage = "Video player failed to play video";
} // namespace

// The rack's actions, kept apart from the controller's operations of the same names: a rack
// that forwards its caption choice must not come back to itself.
class ZRPVideoPlayerViewController::RackDelegate final : public ZRPPlayBackControllerDelegate
{
public:
    // The screen owns this object through m_rackDelegate, and the constructor's body builds the
    // view after every initializer, so the rack gets an existing delegate.
    explicit RackDelegate(ZRPVideoPlayerViewController* s) : screen(s) {}
    void startToSeek() override { screen->startToSeek(); }
    void seekToTime(double seconds) override { screen->seekToTime(seconds); }
    void endSeekToTime(double seconds) override { screen->endSeekToTime(seconds); }
    // Goes to applyCaptions, which changes only the engine; the screen's own setCCEnabled sets the
    // rack, so routing there would bounce the choice back to the rack.
    void setCCEnabled(bool enabled) override { screen->applyCaptions(enabled); }
    void pauseVideo() override { screen->pauseVideo(); }
    void playVideo() override { screen->playVideo(); }
    void userDidStopPlayer() override { screen->userDidStopPlayer(); }
    void changeFullScreenDisplay(bool fullScreen, bool animated) override
    {
        screen->changeFullScreenDisplay(fullScreen, animated);
    }
    void userIsDraggingVolumeSlider(bool dragging) override { screen->userIsDraggingVolumeSlider(dragging); }
    ZRPVideoPlayerViewController* screen;
};

// The screen's view: it takes the taps that no control took, the double click, and fills
// whatever it is shown in.
class ZRPVideoPlayerViewController::RootView final : public QWidget
{
public:
    // The screen is held through a QPointer, so events that arrive after the screen is gone do
    // nothing.
    explicit RootView(ZRPVideoPlayerViewController* s) : screen(s)
    {
        setObjectName(QStringLiteral("ZRPVideoPlayerView"));
        setAccessibleName(tr("Video player"));
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::black);
        setPalette(pal);
    }

protected:
    // The point is in root coordinates; viewTapped maps it into the rack. Accepting stops the
    // press from reaching the widget the player is shown in.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && screen)
            screen->viewTapped(e->position().toPoint());
        e->accept();
    }
    // Only hovering counts; a move with a button held is a drag and is ignored.
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() == Qt::NoButton && screen)
            screen->pointerMoved(e->position().toPoint());
        e->accept();
    }
    // A double click acts as the F key, so it toggles full screen through the rack.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && screen)
            screen->handleKey(Qt::Key_F);
        e->accept();
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (screen)
            screen->layoutViews();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ParentChange)
            followParent();
        return QWidget::event(e);
    }
    // Always returns false, so the parent still handles its own resize after the root copies its
    // size.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == parentWidget() && e->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    // Moves the resize filter from the old parent to the new one and fills the new parent at once;
    // with no parent, nothing is followed.
    void followParent()
    {
        if (m_followed)
            m_followed->removeEventFilter(this);
        m_followed = parentWidget();
        if (m_followed) {
            m_followed->installEventFilter(this);
            setGeometry(m_followed->rect());
        }
    }
    QPointer<ZRPVideoPlayerViewController> screen;
    QPointer<QWidget> m_followed;
};

ZRPVideoPlayerViewController::ZRPVideoPlayerViewController(const QRect& frame, QObject* parent)
    : ViewController(parent), m_rackDelegate(std::make_unique<RackDelegate>(this)), m_frame(frame)
{
    view(); // the engine is made with the surface
}

// Timers go first, so no hide or reachability callback runs during teardown.
ZRPVideoPlayerViewController::~ZRPVideoPlayerViewController()
{
    cancelHideTimer();
    cancelReachabilityCheck();
    stopWatchingNetwork();
    if (m_connectivityAlert)
        m_connectivityAlert->dismissWithClickedButtonIndex(0, false);
    // The window state is restored only when this screen made the window full screen and the root
    // sits inside another window, not when the root is the window itself.
    if (m_madeWindowFullScreen && m_root && m_root->window() != m_root)
        m_root->window()->setWindowState(m_windowStateBefore);
    // Listeners are removed and the rack's data source is cleared before the engine is deleted, so
    // neither calls back into it.
    if (m_videoPlayer) {
        m_videoPlayer->removeVideoPlayerListener(this);
        m_videoPlayer->removeAdsListener(this);
        m_videoPlayer->removeAdsListener(m_adsOverlay);
        m_videoPlayer->disconnect(this);
        if (m_playBackController)
            m_playBackController->setDataSource(nullptr);
        delete m_videoPlayer;
        m_videoPlayer = nullptr;
    }
    // The external screen returns the picture before the root, which owns the picture view and the
    // other children, is deleted.
    if (m_secondScreen)
        m_secondScreen->returnVideo();
    delete m_root.data();
}

// Children are created bottom to top, since a later sibling stacks above an earlier one: picture,
// placeholders, loading indicator, ad overlay, then the rack on top.
QWidget* ZRPVideoPlayerViewController::loadView()
{
    auto* root = new RootView(this);
    m_root = root;
    // With no valid frame, the root starts at 1024×768 until its parent's size replaces it.
    root->setGeometry(m_frame.isValid() ? m_frame : QRect(0, 0, 1024, 768));

    m_playerView = new ZRPPlayerView(root);

    const QString airPlayText =
        ZRPPlayerResources::localizedString(QStringLiteral("VP_AIRPLAY_ACTIVE_MESSAGE"));
    m_airPlayActiveView = new ZRPPlaceholderView(QStringLiteral("airplay-screen"), airPlayText, root);
    m_tvOutDeviceView = new ZRPPlaceholderView(QStringLiteral("tv-out-screen"), airPlayText, root);
    m_audioStreamView = new ZRPPlaceholderView(QStringLiteral("audio-only-screen"), QString(), root);

    m_loadingView = new ZRPLoadingView(root);

    m_adsOverlay = new ZRPAdsOverlay(root);
    connect(m_adsOverlay, &ZRPAdsOverlay::learnMorePressed, this,
            &ZRPVideoPlayerViewController::learnMorePressed);

    m_playBackController = new ZRPPlayBackController(root->rect(), root, this);
    m_playBackController->setDelegate(m_rackDelegate.get());
    // The rack's caption choice is passed on as this screen's captionChoiceChanged signal, for
    // whoever remembers it.
    connect(m_playBackController, &ZRPPlayBackController::captionsChosenByViewer, this,
            &ZRPVideoPlayerViewController::captionChoiceChanged);

    // The engine, on the surface of its player (a player that draws nothing needs none).
    m_videoPlayer = new ZRPVideoPlayer(nullptr, this);
    if (VideoSurface* surface = m_playerView->surfaceForPlayer(m_videoPlayer->player()))
        m_videoPlayer->setPlayerView(surface);
    // The screen and the ad overlay listen from the start; the controller joins later through
    // setVideoPlayerListener and setAdsListener.
    m_videoPlayer->addVideoPlayerListener(this);
    m_videoPlayer->addAdsListener(this);
    m_videoPlayer->addAdsListener(m_adsOverlay);
    m_playBackController->setDataSource(m_videoPlayer);
    connect(m_videoPlayer, &ZRPVideoPlayer::loadingChanged, this,
            &ZRPVideoPlayerViewController::loadingChanged);
    connect(m_videoPlayer, &ZRPVideoPlayer::mediaTypeChanged, this,
            &ZRPVideoPlayerViewController::mediaTypeChanged);
    connect(m_videoPlayer, &ZRPVideoPlayer::airPlayActiveChanged, this,
            &ZRPVideoPlayerViewController::airPlayActiveChanged);

    m_secondScreen = new ZRPSecondScreening(this);
    connect(m_secondScreen, &ZRPSecondScreening::screenDisconnected, this,
            &ZRPVideoPlayerViewController::externalScreenDisconnected);

    // The keyboard habits, whatever control of the player has the focus.
    for (int key : {int(Qt::Key_Space), int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Up),
                    int(Qt::Key_Down), int(Qt::Key_C), int(Qt::Key_F), int(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), root);
        // Each shortcut fires while the focus is on the root or any of its descendants, such as a
        // rack button.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Holding Space or an arrow repeats; Escape, C and F fire once per press.
        shortcut->setAutoRepeat(key != Qt::Key_Escape && key != Qt::Key_C && key != Qt::Key_F);
        connect(shortcut, &QShortcut::activated, this, [this, key] { handleKey(key); });
    }

    // Watching starts with the view and stops when the content ends or fails.
    startWatchingNetwork();
    layoutViews();
    return root;
}

// Every overlay fills the root; the loading indicator keeps its size and is centred. For a
// 1024×768 root and a 100×100 indicator, QRect::center gives (511,383), so the indicator goes to
// (461,333).
void ZRPVideoPlayerViewController::layoutViews()
{
    if (!m_root)
        return;
    const QRect r = m_root->rect();
    // While the picture view is on the external screen it has another parent and keeps that
    // screen's geometry.
    if (m_playerView && m_playerView->parentWidget() == m_root)
        m_playerView->setGeometry(r);
    for (QWidget* w : {static_cast<QWidget*>(m_airPlayActiveView), static_cast<QWidget*>(m_tvOutDeviceView),
                       static_cast<QWidget*>(m_audioStreamView), static_cast<QWidget*>(m_adsOverlay)})
        if (w)
            w->setGeometry(r);
    if (m_loadingView)
        m_loadingView->move(r.center() - QPoint(m_loadingView->width() / 2, m_loadingView->height() / 2));
    if (m_playBackController)
        m_playBackController->view()->setGeometry(r);
    if (m_adWeb)
        m_adWeb->setGeometry(r);
}

// ---- operations for the controller ---------------------------------------------------------------

void ZRPVideoPlayerViewController::setVideoPlayerListener(ZRPVideoPlayerDelegate* listener)
{
    // Only one listener is remembered, and userDidStopPlayer tells it about a user exit. A second
    // call replaces the remembered one but leaves the first added to the engine.
    m_listener = listener;
    m_videoPlayer->addVideoPlayerListener(listener);
}

void ZRPVideoPlayerViewController::removeVideoPlayerListener(ZRPVideoPlayerDelegate* listener)
{
    // m_listener is cleared only when it is the listener being removed.
    if (m_listener == listener)
        m_listener = nullptr;
    m_videoPlayer->removeVideoPlayerListener(listener);
}

void ZRPVideoPlayerViewController::setAdsListener(ZRPAdsProtocol* listener)
{
    m_videoPlayer->addAdsListener(listener);
}

void ZRPVideoPlayerViewController::removeAdsListener(ZRPAdsProtocol* listener)
{
    m_videoPlayer->removeAdsListener(listener);
}

void ZRPVideoPlayerViewController::setEnableAutoPlay(bool on)
{
    m_videoPlayer->setEnableAutoPlay(on);
}

void ZRPVideoPlayerViewController::setEnableAirPlay(bool on)
{
    m_videoPlayer->setEnableAirPlay(on);
}

QWidget* ZRPVideoPlayerViewController::overlayView()
{
    return view();
}

void ZRPVideoPlayerViewController::setVideoPlayerItem(const ZRPVideoItemPtr& item)
{
    // The rack's ad markers come from the ads' start times before the engine takes the item; a
    // null item clears the markers.
    QList<double> markers;
    if (item)
        for (const ZRPAdItem& ad : item->ads)
            markers << ad.startTime;
    m_playBackController->setAdMarkers(markers);
    m_videoPlayer->setVideoPlayerItem(item);
}

ZRPVideoItemPtr ZRPVideoPlayerViewController::videoPlayerItem() const
{
    return m_videoPlayer->videoPlayerItem();
}

// The animated flag is ignored.
void ZRPVideoPlayerViewController::changeFullScreenDisplay(bool fullScreen, bool)
{
    // With the picture on an external screen, the button chooses how it covers that screen.
    if (m_secondScreen->isShowingVideo()) {
        m_playerView->setFillsFrame(fullScreen);
        m_playBackController->fullScreenChanged(fullScreen);
        return;
    }
    emit playerWillChangeFullScreenDisplay(fullScreen);
    m_videoPlayer->setFullScreen(fullScreen);
    // The rack follows the engine's flag; set it here too when the engine had it already.
    m_playBackController->fullScreenChanged(fullScreen);
    // A window that is not visible keeps its state; only the engine's flag and the rack change.
    QWidget* window = m_root ? m_root->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    // The earlier state is saved only when this call makes the window full screen. A window that
    // was already full screen is therefore not restored later, because m_madeWindowFullScreen
    // stays false.
    if (fullScreen && !window->isFullScreen()) {
        m_windowStateBefore = window->windowState();
        m_madeWindowFullScreen = true;
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    } else if (!fullScreen && m_madeWindowFullScreen) {
        m_madeWindowFullScreen = false;
        window->setWindowState(m_windowStateBefore & ~Qt::WindowFullScreen);
    }
}

void ZRPVideoPlayerViewController::playVideo()
{
    // When the engine is not loading, an offline network makes the call do nothing. When it is
    // loading, an offline network brings up the alert instead, and a reachable one defers the play
    // until loading ends.
    const bool reachable = Reachability::shared()->isReachable();
    if (!m_videoPlayer->loading()) {
        if (!reachable)
            return;
        // Both pending-play flags clear once playback really starts, so loadingChanged and
        // videoReadyToPlay do not start it again.
        m_playVideoWhenLoadingFinishes = false;
        m_resumeAfterAd = false;
        m_videoPlayer->playVideoAndNotifyVideoStartedToPlay();
        restartHideTimer();
        moveVideoToExternalScreenIfAttached();
        return;
    }
    if (!reachable) {
        showConnectivityAlert();
        return;
    }
    setControlsHidden(true, false);
    // loadingChanged(false) sees this flag and calls playVideo again.
    m_playVideoWhenLoadingFinishes = true;
}

void ZRPVideoPlayerViewController::pauseVideo()
{
    m_adsOverlay->hide();
    // Cancelling the timer keeps the controls up while paused.
    cancelHideTimer();
    if (m_loadingView->isShowing())
        setControlsHidden(false, false);
    m_videoPlayer->pauseVideo();
}

void ZRPVideoPlayerViewController::stopVideo()
{
    // Leaving full screen first restores the window state this screen changed.
    if (m_videoPlayer->isFullScreen())
        changeFullScreenDisplay(false, false);
    m_adsOverlay->hide();
    m_videoPlayer->stopVideo();
}

void ZRPVideoPlayerViewController::setCCEnabled(bool enabled)
{
    m_playBackController->setCCEnabled(enabled);
}

void ZRPVideoPlayerViewController::resignFirstResponder()
{
    // With no focus widget, isAncestorOf gets null and returns false, so nothing is cleared.
    if (m_root && m_root->isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
}

// ---- the rack's actions ----------------------------------------------------------------------------

void ZRPVideoPlayerViewController::startToSeek()
{
    // Opening the seek closes the caption menu and the volume panel and keeps the controls up
    // during the drag. seekDidStart carries the position from before the seek.
    m_videoPlayer->startToSeek();
    m_playBackController->view()->ccView()->closeMenu();
    m_playBackController->view()->volumeView()->setExpanded(false);
    cancelHideTimer();
    emit seekDidStart(m_videoPlayer->currentPlaybackTime());
}

void ZRPVideoPlayerViewController::seekToTime(double seconds)
{
    m_videoPlayer->seekToTime(seconds);
}

void ZRPVideoPlayerViewController::endSeekToTime(double seconds)
{
    m_videoPlayer->endSeekToTime(seconds);
    emit seekDidEnd(seconds);
    restartHideTimer();
}

void ZRPVideoPlayerViewController::applyCaptions(bool enabled)
{
    m_videoPlayer->setCCEnabled(enabled);
}

void ZRPVideoPlayerViewController::userDidStopPlayer()
{
    // With no item the listener gets an empty URL; the URL is read before stopVideo runs.
    const ZRPVideoItemPtr item = m_videoPlayer->videoPlayerItem();
    const QString url = item ? item->videoUrl : QString();
    stopVideo();
    if (m_listener)
        m_listener->videoEndedToPlay(url, ZRPVideoFinishReasonUserExited);
}

// The controls stay while the slider is held, and the hide countdown restarts when it is released.
void ZRPVideoPlayerViewController::userIsDraggingVolumeSlider(bool dragging)
{
    if (dragging) {
        m_playBackController->view()->ccView()->closeMenu();
        cancelHideTimer();
    } else {
        restartHideTimer();
    }
}

// ---- controls on screen ----------------------------------------------------------------------------

bool ZRPVideoPlayerViewController::isControlsHidden() const
{
    return m_playBackController->controlsHidden();
}

void ZRPVideoPlayerViewController::setControlsHidden(bool hidden, bool startTimer, bool animated)
{
    // There is no status bar here, so only the pointer follows the controls: it is blanked only
    // when the controls hide in full screen, and any other call restores it.
    m_playBackController->setControlsHidden(hidden, animated);
    // No status bar here; in full screen the pointer goes with the controls instead.
    if (m_root) {
        if (hidden && m_videoPlayer->isFullScreen())
            m_root->setCursor(Qt::BlankCursor);
        else
            m_root->unsetCursor();
    }
    // restartHideTimer returns at once when the controls are hidden, so setControlsHidden(true,
    // true) ends with no timer.
    if (startTimer)
        restartHideTimer();
}

void ZRPVideoPlayerViewController::cancelHideTimer()
{
    if (m_viewTimer) {
        m_viewTimer->invalidate();
        m_viewTimer.reset();
    }
}

bool ZRPVideoPlayerViewController::isHideTimerRunning() const
{
    return m_viewTimer && m_viewTimer->isValid();
}

// The timer is one-shot. The callback clears its own handle before hiding the controls, so
// isHideTimerRunning reads false afterwards.
void ZRPVideoPlayerViewController::restartHideTimer()
{
    cancelHideTimer();
    if (isControlsHidden() || !m_videoPlayer->isPlaying())
        return;
    QPointer<ZRPVideoPlayerViewController> self(this);
    m_viewTimer = Timer::scheduled(
        kHideControlsMs, false,
        [self] {
            if (!self)
                return;
            self->m_viewTimer.reset();
            self->setControlsHidden(true, false, true);
        },
        this);
}

bool ZRPVideoPlayerViewController::adInProgress() const
{
    // An ad counts from three sources: the screen's record from the ad reports, and the engine's
    // two flags for an ad about to play or playing.
    return m_curentAd.has_value() || m_videoPlayer->adIsGoingToBePlayed() || m_videoPlayer->isPlayingAd();
}

void ZRPVideoPlayerViewController::viewTapped(const QPoint& point)
{
    // Taps do nothing during ads and loading, because the rack is hidden then.
    if (adInProgress() || m_videoPlayer->loading())
        return;
    ZRPPlaybackControlView* rack = m_playBackController->view();
    const QPoint inRack = rack->mapFrom(m_root, point);
    // A tap on the visible rack keeps the controls up, since the timer is cancelled and not
    // restarted. It also closes the caption menu or the volume panel when the tap falls outside
    // them.
    if (!isControlsHidden() && rack->isOnRack(inRack)) {
        cancelHideTimer();
        ZRPCCView* cc = rack->ccView();
        if (cc->isMenuOpen() && !cc->menu()->geometry().contains(inRack))
            cc->closeMenu();
        ZRPVolumeExpanderView* volume = rack->volumeView();
        if (volume->isExpanded() && !volume->panel()->geometry().contains(inRack))
            volume->setExpanded(false);
        return;
    }
    // A tap anywhere else toggles the controls; when it shows them, the 5-second countdown starts.
    setControlsHidden(!isControlsHidden(), true, true);
}

void ZRPVideoPlayerViewController::pointerMoved(const QPoint& point)
{
    if (adInProgress() || m_videoPlayer->loading())
        return;
    ZRPPlaybackControlView* rack = m_playBackController->view();
    // Hovering over the rack holds the controls up. Moving anywhere else shows hidden controls, or
    // restarts the countdown for visible ones.
    if (!isControlsHidden() && rack->isOnRack(rack->mapFrom(m_root, point))) {
        cancelHideTimer(); // kept while the pointer rests on them
        return;
    }
    if (isControlsHidden())
        setControlsHidden(false, true, true);
    else
        restartHideTimer();
}

// ---- engine observations ---------------------------------------------------------------------------

void ZRPVideoPlayerViewController::loadingChanged(bool loading)
{
    if (loading) {
        m_loadingView->showIndicator();
        return;
    }
    // When loading ends, the controls come back unless an ad is on, any deferred play is carried
    // out, and the picture moves to an attached external screen.
    m_loadingView->hideIndicator();
    if (!adInProgress())
        setControlsHidden(false, true);
    if (m_playVideoWhenLoadingFinishes)
        playVideo();
    if (!m_secondScreen->isShowingVideo())
        moveVideoToExternalScreenIfAttached();
}

void ZRPVideoPlayerViewController::mediaTypeChanged(int mediaType)
{
    // mediaType is a bitmask. Audio without video shows the audio placeholder, and any video track
    // hides it; Audio|Video hides it, and a mask with neither leaves it unchanged.
    if ((mediaType & MediaTrackAudio) && !(mediaType & MediaTrackVideo))
        m_audioStreamView->show();
    else if (mediaType & MediaTrackVideo)
        m_audioStreamView->hide();
}

void ZRPVideoPlayerViewController::airPlayActiveChanged(bool active)
{
    m_airPlayActiveView->setVisible(active);
    // The Learn More button is hidden while AirPlay is active.
    m_adsOverlay->setLearnMoreHidden(active);
}

// ---- the engine's reports --------------------------------------------------------------------------

void ZRPVideoPlayerViewController::videoReadyToPlay(const QString&)
{
    // This flag is still set when the playVideo in adWebViewClosed did not start playback, because
    // the engine was loading or the network was offline. The ready report then resumes the
    // content.
    if (m_resumeAfterAd) {
        m_resumeAfterAd = false;
        playVideo();
    }
    setControlsHidden(false, true);
}

void ZRPVideoPlayerViewController::videoStartedToPlay(const QString&)
{
    // The controls stay hidden while an ad plays; otherwise they show and the hide countdown
    // starts.
    if (adInProgress())
        setControlsHidden(true, false);
    else
        setControlsHidden(false, true);
}

void ZRPVideoPlayerViewController::videoEndedToPlay(const QString&, int)
{
    // stopVideo also leaves full screen. Reachability watching ends, since an offline network no
    // longer matters.
    stopVideo();
    cancelReachabilityCheck();
    stopWatchingNetwork();
}

void ZRPVideoPlayerViewController::failedToPlay(const QString&, const Error&)
{
    m_adsOverlay->hide();
    // The alert's message depends on reachability at this moment: offline text when the network is
    // down, otherwise the generic failure.
    showPlaybackErrorAlert();
    stopWatchingNetwork();
    cancelReachabilityCheck();
}

void ZRPVideoPlayerViewController::videoStartedToPlayOnAirplay(const QString&) {}

void ZRPVideoPlayerViewController::adIsPreparingToPlay(const ZRPAdItem& ad)
{
    m_curentAd = ad;
    setControlsHidden(true, false);
    m_audioStreamView->hide();
}

void ZRPVideoPlayerViewController::adStartedToPlay(const ZRPAdItem& ad)
{
    // The overlay is raised first and the rack after it, so the rack stays above the overlay
    // during the ad.
    m_curentAd = ad;
    setControlsHidden(true, false);
    m_adsOverlay->show();
    m_adsOverlay->raise();
    m_playBackController->view()->raise();
}

void ZRPVideoPlayerViewController::adEndedToPlay(const ZRPAdItem&)
{
    m_adsOverlay->hide();
    m_curentAd.reset();
}

void ZRPVideoPlayerViewController::adFailedToPlay(const ZRPAdItem& ad, const Error&)
{
    // A broken ad is skipped: the content goes on at the break, as after an ended ad.
    adEndedToPlay(ad);
}

// ---- the ad's page -----------------------------------------------------------------------------------

void ZRPVideoPlayerViewController::learnMorePressed()
{
    // Needs a current ad and no page already open. fromUserInput accepts a bare host name, and an
    // invalid or empty result does nothing.
    if (!m_curentAd || m_adWeb)
        return;
    const QUrl url = QUrl::fromUserInput(m_curentAd->adClickUrl);
    if (!url.isValid() || url.isEmpty())
        return;
    // Pausing abandons the ad; the content comes back at the break, paused, behind the page.
    m_videoPlayer->pauseVideo();
    m_adsOverlay->hide();
    // The page fills the root above everything, and the close button takes the focus, so Escape
    // and Tab reach the page.
    m_adWeb = new ZRPPlayerAdWebView(url, m_root);
    m_adWeb->setGeometry(m_root->rect());
    connect(m_adWeb, &ZRPPlayerAdWebView::closed, this, &ZRPVideoPlayerViewController::adWebViewClosed);
    m_adWeb->show();
    m_adWeb->raise();
    m_adWeb->closeButton()->setFocus(Qt::TabFocusReason);
}

void ZRPVideoPlayerViewController::adWebViewClosed()
{
    // Ending the recorded ad hides the overlay and clears m_curentAd, so adInProgress no longer
    // blocks taps and keys.
    if (m_curentAd)
        adEndedToPlay(*m_curentAd);
    if (m_adWeb) {
        m_adWeb->hide();
        // deleteLater is used because this runs inside the page's own closed signal.
        m_adWeb->deleteLater();
        m_adWeb = nullptr;
    }
    // Focus returns to the root, so the shortcuts, which need focus inside it, work again.
    if (m_root)
        m_root->setFocus(Qt::OtherFocusReason);
    m_resumeAfterAd = true;
    playVideo();
}

// ---- connectivity ------------------------------------------------------------------------------------

void ZRPVideoPlayerViewController::startWatchingNetwork()
{
    // The stored connection makes a second start do nothing; stopWatchingNetwork resets it, so
    // watching can start again.
    if (m_reachabilityConnection)
        return;
    m_reachabilityConnection = connect(Reachability::shared(), &Reachability::statusChanged, this,
                                       &ZRPVideoPlayerViewController::reachabilityChanged);
}

void ZRPVideoPlayerViewController::stopWatchingNetwork()
{
    if (m_reachabilityConnection)
        disconnect(m_reachabilityConnection);
    m_reachabilityConnection = {};
}

void ZRPVideoPlayerViewController::reachabilityChanged()
{
    if (Reachability::shared()->isReachable())
        return;
    // While the engine is preparing, a network loss is ignored and no check is scheduled.
    if (m_videoPlayer->playbackState() == ZRPPlaybackStatePreparing)
        return;
    scheduleReachabilityCheck();
}

void ZRPVideoPlayerViewController::scheduleReachabilityCheck()
{
    // At most one check is pending at a time.
    if (isReachabilityCheckPending())
        return;
    QPointer<ZRPVideoPlayerViewController> self(this);
    m_reachabilityCheckTimer = Timer::scheduled(
        kReachabilityCheckMs, false,
        [self] {
            if (!self)
                return;
            // The handle is cleared before the check, so a reschedule from checkReachability is
            // not seen as already pending.
            self->m_reachabilityCheckTimer.reset();
            self->checkReachability();
        },
        this);
}

void ZRPVideoPlayerViewController::cancelReachabilityCheck()
{
    if (m_reachabilityCheckTimer) {
        m_reachabilityCheckTimer->invalidate();
        m_reachabilityCheckTimer.reset();
    }
}

bool ZRPVideoPlayerViewController::isReachabilityCheckPending() const
{
    return m_reachabilityCheckTimer && m_reachabilityCheckTimer->isValid();
}

void ZRPVideoPlayerViewController::checkReachability()
{
    if (Reachability::shared()->isReachable())
        return;
    // The network is still down. If the engine is loading, it is stalled for data, so the alert
    // shows and playback pauses. If it is not loading, it plays from what it has and the check
    // repeats: lost at 0 s, checked at 3, 6, 9… until the network returns or loading starts.
    if (m_videoPlayer->loading()) {
        showConnectivityAlert();
        pauseVideo();
        return;
    }
    scheduleReachabilityCheck();
}

void ZRPVideoPlayerViewController::showConnectivityAlert()
{
    // Only one connectivity alert shows at a time. While it is up, the indicator and the controls
    // are hidden.
    if (m_connectivityAlert)
        return;
    m_loadingView->hideIndicator();
    setControlsHidden(true, false);
    auto* alert =
        new ui::AlertView(QString::fromLatin1(kPlaybackErrorTitle), QString::fromLatin1(kOfflineMessage),
                          QStringLiteral("OK"), {QStringLiteral("Retry")});
    m_connectivityAlert = alert;
    QPointer<ZRPVideoPlayerViewController> self(this);
    connect(alert, &ui::AlertView::clickedButtonAtIndex, this, [self, alert](int index) {
        if (!self)
            return;
        // The click handler clears m_connectivityAlert before calling playVideo. A Retry while
        // still offline and loading can then open a fresh alert. OK (the cancel button) brings the
        // controls back instead.
        if (self->m_videoPlayer->loading())
            self->m_loadingView->showIndicator();
        if (self->m_connectivityAlert == alert)
            self->m_connectivityAlert = nullptr;
        if (index == alert->cancelButtonIndex())
            self->setControlsHidden(false, true);
        else
            self->playVideo();
    });
    alert->show();
}

void ZRPVideoPlayerViewController::showPlaybackErrorAlert()
{
    const bool reachable = Reachability::shared()->isReachable();
    // This alert is not tracked and has no click handler; OK only closes it.
    auto* alert = new ui::AlertView(QString::fromLatin1(kPlaybackErrorTitle),
                                    QString::fromLatin1(reachable ? kFailedMessage : kOfflineMessage),
                                    QStringLiteral("OK"), {});
    alert->show();
}

// ---- external screen ---------------------------------------------------------------------------------

void ZRPVideoPlayerViewController::moveVideoToExternalScreenIfAttached()
{
    // The picture moves only when an external screen is attached and does not already show it.
    if (!ZRPSecondScreening::isExternalScreenAttached() || m_secondScreen->isShowingVideo())
        return;
    if (m_secondScreen->showVideoOnExternalScreen(m_playerView)) {
        // On success, the TV-out placeholder fills the player in place of the picture. It sits at
        // the bottom, then just under the loading indicator.
        m_tvOutDeviceView->show();
        m_tvOutDeviceView->lower();
        m_tvOutDeviceView->stackUnder(m_loadingView);
    }
}

void ZRPVideoPlayerViewController::externalScreenDisconnected()
{
    // Nothing changes while the second screen still shows the video.
    if (m_secondScreen->isShowingVideo())
        return;
    m_tvOutDeviceView->hide();
    // Back in the player: the picture whole again, and the button about the window once more.
    m_playerView->setFillsFrame(false);
    m_playBackController->fullScreenChanged(m_videoPlayer->isFullScreen());
    // Only a picture view that came back into the root is put back at the bottom and laid out
    // again.
    if (m_playerView->parentWidget() == m_root) {
        m_playerView->lower();
        layoutViews();
    }
}

// ---- keys ----------------------------------------------------------------------------------------------

void ZRPVideoPlayerViewController::seekBy(double seconds)
{
    const ZRPPlaybackState state = m_videoPlayer->playbackState();
    // Seeking by key works only in the playing, paused, ready and seeking states, and never during
    // an ad or with the ad page open.
    if (adInProgress() || m_adWeb ||
        (state != ZRPPlaybackStatePlaying && state != ZRPPlaybackStatePaused &&
         state != ZRPPlaybackStateReady && state != ZRPPlaybackStateSeeking))
        return;
    double target = m_videoPlayer->currentPlaybackTime() + seconds;
    const double duration = m_videoPlayer->videoDuration();
    // The target is clamped to [0, duration−1] when the duration is known. At 95 s of 100 s, +10
    // gives min(105, 99) = 99; at 4 s, −10 gives max(−6, 0) = 0. A duration of 0 or less clamps
    // only at 0.
    target = std::max(0.0, duration > 0 ? std::min(target, duration - 1) : target);
    // The key runs the same start, move and end sequence as a drag, so the signals and the hide
    // countdown behave alike. The rack then gets the engine's new position.
    startToSeek();
    seekToTime(target);
    endSeekToTime(target);
    m_playBackController->currentPlaybackTimeChanged(m_videoPlayer->currentPlaybackTime());
}

void ZRPVideoPlayerViewController::escapePressed()
{
    // Escape undoes the top layer first: the ad page, then full screen, then the loading overlay,
    // and only then stops the video.
    if (m_adWeb) {
        m_adWeb->closeButton()->click();
        return;
    }
    if (m_videoPlayer->isFullScreen()) {
        changeFullScreenDisplay(false, true);
        return;
    }
    // While the controller's "Loading Video..." overlay is up, leaving is its cancel (the viewer
    // gave up waiting), not a stop of a video that never started.
    for (PlayerLoadingView* loading : overlayView()->findChildren<PlayerLoadingView*>())
        if (loading->isVisible()) {
            loading->cancelButton()->click();
            return;
        }
    userDidStopPlayer();
}

bool ZRPVideoPlayerViewController::handleKey(int key)
{
    // Every listed key returns true even when it did nothing, so the key is consumed; other keys
    // return false.
    switch (key) {
    case Qt::Key_Space:
        // Pausing would abandon the ad: the key does no more than the hidden rack could.
        if (adInProgress() || m_adWeb)
            return true;
        // A pending play counts as playing, so Space during loading cancels it and pauses.
        if (m_videoPlayer->isPlaying() || m_playVideoWhenLoadingFinishes) {
            m_playVideoWhenLoadingFinishes = false;
            pauseVideo();
        } else {
            playVideo();
        }
        return true;
    case Qt::Key_Left:
        seekBy(-kSeekStep);
        return true;
    case Qt::Key_Right:
        seekBy(kSeekStep);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const double step = key == Qt::Key_Up ? kVolumeStep : -kVolumeStep;
        // The rack receives the engine's volume plus or minus 0.1; no bound is applied here.
        m_playBackController->setVolumeFromViewer(m_videoPlayer->volume() + step);
        return true;
    }
    case Qt::Key_C: {
        // When captions are not offered, C does nothing. Otherwise the rack flips and the screen
        // emits captionChoiceChanged as for a choice made on the rack.
        if (!m_playBackController->view()->ccView()->isOffered())
            return true;
        const bool enabled = !m_playBackController->isCCEnabled();
        m_playBackController->setCCEnabled(enabled);
        emit captionChoiceChanged(enabled);
        return true;
    }
    case Qt::Key_F:
        m_playBackController->fullScreenPressed();
        return true;
    case Qt::Key_Escape:
        escapePressed();
        return true;
    default:
        return false;
    }
}

} // namespace zrp
