#pragma once

#include "PlayerLoadingView.h"
#include "ZRPPlayerVideo.h"
#include "ZRPVideoItem.h"
#include "ZRPVideoPlayerDelegate.h"
#include "ZRPVideoPlayerTracker.h"
#include "core/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace zrp {

class HttpTask;
class KeyValueStore;
class ZRPVideoPlayerViewController;
namespace ui {
class AlertView;
}

// The host of the player. Every operation is optional.
class ZRPVideoPlayerControllerDelegate
{
public:
    virtual ~ZRPVideoPlayerControllerDelegate() = default;
    // The player went away (the video ended, failed, was cancelled or refused). May be called
    // twice for one launch (an availability alert's OK dismisses again): be idempotent.
    virtual void videoPlayerDismissed() {}
};

enum ZRPPlayerTask
{
    ZRPPlayerTaskIdle = 0,
    ZRPPlayerTaskRetrieveVideo = 1,
    ZRPPlayerTaskCheckGeoBlock = 2,
    ZRPPlayerTaskRetrieveChapterBreaks = 3,
    ZRPPlayerTaskRetrieveAds = 4,
    ZRPPlayerTaskPlay = 5,
};

// The entry point of the player library: makes the player screen, fetches the video's record,
// checks that the stream may be played here, fetches the chapter breaks and the ads, hands the
// stream to playback, relays playback to the tracker, fires the ads' tracking URLs, shows the
// loading alerts and follows the application to and from the background.
//
// Main thread only. Outcomes of the data requests arrive on a worker thread; each is moved to the
// main thread and dropped there unless it belongs to the launch still under way.
class ZRPVideoPlayerController : public QObject,
                                 public ZRPVideoPlayerDelegate,
                                 public ZRPAdsProtocol,
                                 public PlayerLoadingViewDelegate
{
    Q_OBJECT
public:
    // The error a launch fails with while another video is under way.
    static inline const QString kBusyErrorName = QStringLiteral("Video Player Busy");
    static inline const QString kBusyErrorReason =
        QStringLiteral("launchVideoPlayerWithMediaId called while video player is playing another video");

    // The availability check's time-out.
    static constexpr int kGeoblockTimeoutMs = 15000;

    explicit ZRPVideoPlayerController(QObject* parent = nullptr);
    ~ZRPVideoPlayerController() override;

    // Launches the video with that media id (decimal text), content starting at startingTime
    // seconds. Returns false with the "Video Player Busy" error (and changes nothing) unless the
    // controller is idle.
    bool launchVideoPlayerWithMediaId(const QString& mediaId, quint32 startingTime, Error* error = nullptr);
    // Stops the video and cleans up without telling the delegate.
    void dismissVideoPlayer();
    // Moves the content's starting point while the application is not active (AirPlay aside).
    void setPlaybackTime(double seconds);
    // The tracker; while a player screen exists its tracking item first gets the current
    // playback time as durationWatched.
    ZRPVideoPlayerTracker* tracker();

    ZRPVideoPlayerControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(ZRPVideoPlayerControllerDelegate* delegate) { m_delegate = delegate; }
    QString stationCallLetters() const { return m_stationCallLetters; }
    void setStationCallLetters(const QString& callLetters) { m_stationCallLetters = callLetters; }
    double videoAdsThreshold() const { return m_videoAdsThreshold; }
    void setVideoAdsThreshold(double seconds) { m_videoAdsThreshold = seconds; }
    bool analyticsTrackerSetupNeeded() const { return m_analyticsTrackerSetupNeeded; }
    void setAnalyticsTrackerSetupNeeded(bool needed) { m_analyticsTrackerSetupNeeded = needed; }
    bool firstTimeLaunching() const { return m_firstTimeLaunching; }

    // ---- state, for the host and tests ---------------------------------------------------------
    ZRPPlayerTask currentTask() const { return m_currentTask; }
    ZRPVideoPlayerViewController* videoPlayer() const;
    PlayerLoadingView* loadingView() const;
    QString mediaId() const { return m_mediaId; }
    qint32 startingTime() const { return m_startingTime; }
    std::optional<ZRPPlayerVideo> video() const { return m_video; }
    QUrl currentURL() const { return m_currentURL; }
    bool videoLoadingAlertViewDisplayed() const { return m_videoLoadingAlertViewDisplayed; }
    // The controller's alert on screen, if any.
    ui::AlertView* alertView() const;
    bool isGeoblockCheckRunning() const;

    // Content (not an ad) is playing, and where it is: for the host's periodic position saving.
    bool isPlayingContent() const;
    double contentPosition() const; // seconds; -1 without a content position

    // The ad times from the chapter-break times (seconds) of a video of that duration: a
    // pre-roll at 0, the first break inside (480, 900) of a video over 20 minutes, and breaks
    // inside (1200, 1619] of a video over 40 minutes, three times at most.
    static QList<double> adTimesForChapterBreaks(QList<int> breakTimes, double duration);

    // The remembered caption choice of a program: true on, false off, none when never chosen.
    static std::optional<bool> captionChoiceForProgram(const QString& programId,
                                                       KeyValueStore* store = nullptr);
    static void rememberCaptionChoice(const QString& programId, bool enabled, KeyValueStore* store = nullptr);
    static QString captionChoiceKey(const QString& programId);

    // ---- the player screen's and the engine's reports ---------------------------------------------
    void videoReadyToPlay(const QString& videoUrl) override;
    void videoStartedToPlay(const QString& videoUrl) override;
    void videoEndedToPlay(const QString& videoUrl, int finishReason) override;
    void failedToPlay(const QString& videoUrl, const Error& error) override;
    void videoStartedToPlayOnAirplay(const QString& videoUrl) override;
    void adIsPreparingToPlay(const ZRPAdItem& ad) override;
    void adStartedToPlay(const ZRPAdItem& ad) override;
    void adFirstQuartileReached(const ZRPAdItem& ad) override;
    void adMidpointReached(const ZRPAdItem& ad) override;
    void adThirdQuartileReached(const ZRPAdItem& ad) override;
    void adEndedToPlay(const ZRPAdItem& ad) override;
    void adFailedToPlay(const ZRPAdItem& ad, const Error& error) override;
    void cancelButtonTouched() override;

    // The alert buttons (index 0 is "Close" or "OK").
    void alertViewClickedButtonAtIndex(int index);

signals:
    // While content plays: every change of the content's accepted position (seconds).
    void contentPositionChanged(double seconds);
    // Content started or stopped playing (ads, pauses, stalls and the end stop it).
    void contentPlayingChanged(bool playing);

private:
    void setUpVideoPlayer();
    void presentVideoPlayer();
    void retrieveVideo();
    void didRetrieveVideos(const QList<ZRPPlayerVideo>& videos);
    void rebuildTrackingItem();
    void checkGeoBlock();
    void cancelGeoBlockCheck();
    void geoBlockRedirected(const QUrl& target);
    void geoBlockFinished(const QByteArray& body);
    void geoBlockFailed(const Error& error);
    void retrieveChapterBreaks();
    void retrieveAds(const QList<int>& breakTimes);
    void handStreamToPlayback(const std::optional<QList<ZRPAdItem>>& ads);
    void showLoadingErrorAlert(const QString& message);
    void showAlert(const QString& title, const QString& message, const QString& cancel,
                   const QStringList& others, bool controllerIsDelegate = true);
    void dismissVideoPlayerWithDelegateCallback();
    void cleanVideoPlayer();
    void removeLoadingView();
    void setContentPlaying(bool playing);
    void trackEvent(int event);
    void fireTrackingURLs(const QList<QUrl>& urls);
    void fireAdEvent(const ZRPAdItem& ad, const QString& event);
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void airPlayActiveChanged(bool active);
    void playbackStateOrTimeChanged();
    void captionChoiceChanged(bool enabled);
    QString programId() const;
    // Runs fn on the main thread if launch `token` is still the current one.
    void onMain(quint64 token, std::function<void()> fn);

    ZRPVideoPlayerControllerDelegate* m_delegate = nullptr;
    std::unique_ptr<ZRPVideoPlayerTracker> m_tracker;
    QString m_stationCallLetters;
    double m_videoAdsThreshold = 0.0;
    bool m_analyticsTrackerSetupNeeded = true;
    bool m_firstTimeLaunching = true;

    QPointer<ZRPVideoPlayerViewController> m_videoPlayer;
    QPointer<PlayerLoadingView> m_loadingView;
    QString m_mediaId;
    qint32 m_startingTime = 0;
    std::optional<ZRPPlayerVideo> m_video;
    QUrl m_currentURL;
    QPointer<HttpTask> m_geoblockConnection;
    QByteArray m_geoblockData;
    ZRPPlayerTask m_currentTask = ZRPPlayerTaskIdle;
    bool m_videoLoadingAlertViewDisplayed = false;
    QPointer<ui::AlertView> m_alert;

    // One more at every launch, clean-up, cancel and restart: outcomes carrying an older one
    // are dropped on the main thread.
    quint64 m_launchToken = 0;
    int m_launchCount = 0; // one more at every launch: tells an alert of an earlier launch
    std::shared_ptr<bool> m_alive;
    bool m_adCurrent = false; // from an ad's preparation to its end or failure
    bool m_contentPlaying = false;
    double m_lastContentPosition = -1;
    QList<QMetaObject::Connection> m_screenConnections;
};

} // namespace zrp
