#pragma once

#include "ZRPPlayerAdWebView.h"
#include "ZRPVideoItem.h"
#include "ZRPVideoPlayerDelegate.h"
#include "ui/AlertView.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <QRect>
#include <memory>
#include <optional>

class QWidget;

namespace zrp {

class Timer;
class ZRPAdsOverlay;
class ZRPLoadingView;
class ZRPPlaceholderView;
class ZRPPlayBackController;
class ZRPPlayerAdWebView;
class ZRPPlayerView;
class ZRPSecondScreening;
class ZRPVideoPlayer;
namespace ui {
class AlertView;
}

// The player screen: the video surface with the engine that plays on it, the control rack, the
// buffering indicator, the ad overlay with its countdown and learn-more page, the placeholder
// pictures, the external screen, the connectivity watch and the playback alerts. The player
// controller makes it, listens to it and lays its loading overlay on overlayView().
//
// Keys: Space plays and pauses, Left and Right seek 10 seconds, Up and Down change the volume,
// C turns captions on and off, F (or a double click) switches full screen, Escape leaves full
// screen and then the player. During an ad the seek keys and Space do nothing, as the rack is
// not there to do it either.
class ZRPVideoPlayerViewController : public ui::ViewController,
                                     public ZRPVideoPlayerDelegate,
                                     public ZRPAdsProtocol
{
    Q_OBJECT
public:
    // The screen with its view laid out in `frame` (the main screen's bounds); the engine is
    // made with it.
    explicit ZRPVideoPlayerViewController(const QRect& frame, QObject* parent = nullptr);
    ~ZRPVideoPlayerViewController() override;

    // ---- operations for the controller ----------------------------------------------------
    // The listener is told the viewer's own stop (videoEndedToPlay with reason 1) and is added
    // to the engine's listeners (not owned).
    void setVideoPlayerListener(ZRPVideoPlayerDelegate* listener);
    void removeVideoPlayerListener(ZRPVideoPlayerDelegate* listener);
    void setAdsListener(ZRPAdsProtocol* listener);
    void removeAdsListener(ZRPAdsProtocol* listener);
    void setEnableAutoPlay(bool on);
    void setEnableAirPlay(bool on);
    // The tablet's orientation mask; a desktop window has none to lock, so it is only kept.
    void setSupportedOrientation(int orientation) { m_supportedOrientation = orientation; }
    int supportedOrientation() const { return m_supportedOrientation; }
    // Full screen: the engine's flag, the rack's icon, and the window filling the display.
    void changeFullScreenDisplay(bool fullScreen, bool animated);
    // Where the controller lays its loading overlay: above everything of the player.
    QWidget* overlayView();
    // Also marks the ads' start times on the scrubber.
    void setVideoPlayerItem(const ZRPVideoItemPtr& item);
    ZRPVideoItemPtr videoPlayerItem() const;
    void playVideo();
    void pauseVideo();
    void stopVideo();
    // Applies a caption choice (the one remembered for the program): the rack shows it and
    // keeps it when the stream's captions become known.
    void setCCEnabled(bool enabled);
    // The engine, for reading (its properties notify).
    ZRPVideoPlayer* playbackData() const { return m_videoPlayer; }
    // The keyboard leaves the player (it is going away).
    void resignFirstResponder();

    // ---- what a viewer does ------------------------------------------------------------------
    void learnMorePressed();
    void adWebViewClosed();
    // A tap at a point of the screen's view (not on a button).
    // The pointer moved over the picture: controls come back as after a tap (a mouse user has no
    // reason to click the picture to find them).
    void pointerMoved(const QPoint& point);
    void viewTapped(const QPoint& point);
    // A key of the player's keyboard habits; false when it is not one.
    bool handleKey(int key);
    // Animated: the rack fades over 0.3 s (the viewer's taps and the hide timer).
    void setControlsHidden(bool hidden, bool startTimer, bool animated = false);
    // The desktop's media controls: the viewer's stop, and a seek by that many seconds under the
    // arrow keys' rules.
    void stopByViewer() { userDidStopPlayer(); }
    void seekByViewer(double seconds) { seekBy(seconds); }

    // ---- state, for the controller and tests -----------------------------------------------------
    ZRPPlayBackController* playBackController() const { return m_playBackController; }
    ZRPPlayerView* playerView() const { return m_playerView; }
    ZRPLoadingView* loadingView() const { return m_loadingView; }
    ZRPAdsOverlay* adsOverlay() const { return m_adsOverlay; }
    ZRPPlayerAdWebView* adWeb() const { return m_adWeb; }
    ZRPPlaceholderView* airPlayActiveView() const { return m_airPlayActiveView; }
    ZRPPlaceholderView* audioStreamView() const { return m_audioStreamView; }
    ZRPPlaceholderView* tvOutDeviceView() const { return m_tvOutDeviceView; }
    ZRPSecondScreening* secondScreen() const { return m_secondScreen; }
    ui::AlertView* connectivityAlert() const { return m_connectivityAlert; }
    std::optional<ZRPAdItem> currentAd() const { return m_curentAd; }
    bool isControlsHidden() const;
    bool isHideTimerRunning() const;
    bool isReachabilityCheckPending() const;
    bool isWatchingNetwork() const { return bool(m_reachabilityConnection); }
    bool playVideoWhenLoadingFinishes() const { return m_playVideoWhenLoadingFinishes; }
    bool resumeAfterAd() const { return m_resumeAfterAd; }

    // ---- the engine's reports ------------------------------------------------------------------
    void videoReadyToPlay(const QString& videoUrl) override;
    void videoStartedToPlay(const QString& videoUrl) override;
    void videoEndedToPlay(const QString& videoUrl, int finishReason) override;
    void failedToPlay(const QString& videoUrl, const Error& error) override;
    void videoStartedToPlayOnAirplay(const QString& videoUrl) override;
    void adIsPreparingToPlay(const ZRPAdItem& ad) override;
    void adStartedToPlay(const ZRPAdItem& ad) override;
    void adEndedToPlay(const ZRPAdItem& ad) override;
    void adFailedToPlay(const ZRPAdItem& ad, const Error& error) override;

signals:
    // The viewer turned captions on or off (the menu or the C key).
    void captionChoiceChanged(bool enabled);
    // Optional reports for the listener: a seek began at a position, ended at a target; the
    // screen is about to go in or out of full screen.
    void seekDidStart(double position);
    void seekDidEnd(double target);
    void playerWillChangeFullScreenDisplay(bool fullScreen);

protected:
    QWidget* loadView() override;

private:
    class RackDelegate;
    friend class RackDelegate;
    class RootView;
    friend class RootView;

    // The rack's actions.
    void startToSeek();
    void seekToTime(double seconds);
    void endSeekToTime(double seconds);
    void applyCaptions(bool enabled);
    void userDidStopPlayer();
    void userIsDraggingVolumeSlider(bool dragging);

    void restartHideTimer();
    void cancelHideTimer();
    bool adInProgress() const;
    void loadingChanged(bool loading);
    void mediaTypeChanged(int mediaType);
    void airPlayActiveChanged(bool active);
    void startWatchingNetwork();
    void stopWatchingNetwork();
    void reachabilityChanged();
    void scheduleReachabilityCheck();
    void cancelReachabilityCheck();
    void checkReachability();
    void showConnectivityAlert();
    void showPlaybackErrorAlert();
    void moveVideoToExternalScreenIfAttached();
    void externalScreenDisconnected();
    void seekBy(double seconds);
    void escapePressed();
    void layoutViews();

    std::unique_ptr<RackDelegate> m_rackDelegate;
    QRect m_frame;
    QPointer<QWidget> m_root;
    ZRPVideoPlayer* m_videoPlayer = nullptr;
    ZRPPlayerView* m_playerView = nullptr;
    ZRPPlayBackController* m_playBackController = nullptr;
    ZRPLoadingView* m_loadingView = nullptr;
    ZRPAdsOverlay* m_adsOverlay = nullptr;
    QPointer<ZRPPlayerAdWebView> m_adWeb;
    std::optional<ZRPAdItem> m_curentAd;
    ZRPPlaceholderView* m_airPlayActiveView = nullptr;
    ZRPPlaceholderView* m_audioStreamView = nullptr;
    ZRPPlaceholderView* m_tvOutDeviceView = nullptr;
    ZRPSecondScreening* m_secondScreen = nullptr;
    QMetaObject::Connection m_reachabilityConnection;
    std::shared_ptr<Timer> m_reachabilityCheckTimer;
    QPointer<ui::AlertView> m_connectivityAlert;
    std::shared_ptr<Timer> m_viewTimer;
    bool m_playVideoWhenLoadingFinishes = false;
    bool m_resumeAfterAd = false;
    ZRPVideoPlayerDelegate* m_listener = nullptr;
    int m_supportedOrientation = 0;
    // The window's state before the player made it full screen, to go back to.
    Qt::WindowStates m_windowStateBefore = Qt::WindowNoState;
    bool m_madeWindowFullScreen = false;
};

} // namespace zrp
