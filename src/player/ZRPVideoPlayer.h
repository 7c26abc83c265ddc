#pragma once

#include "ZRPAdItem.h"
#include "ZRPPlayerItem.h"
#include "ZRPVideoItem.h"
#include "ZRPVideoPlayerDelegate.h"
#include "core/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace zrp {

class PlatformPlayer;
class Timer;
class VideoSurface;

enum ZRPPlaybackState
{
    ZRPPlaybackStateNone = 0,
    ZRPPlaybackStateStopped = 1,
    ZRPPlaybackStatePreparing = 2,
    ZRPPlaybackStateReady = 3,
    ZRPPlaybackStatePlaying = 4,
    ZRPPlaybackStatePaused = 5,
    ZRPPlaybackStateSeeking = 7,
};

// The playback engine: plays one ZRPVideoItem on the platform player, with its pre-roll, the
// mid-roll ads at the breaks playback crosses (or a seek passes), each ad's quartiles, the
// captions, and the state the controls show. Only one item is loaded at a time: an ad replaces
// the content, and the content is loaded again at the break after it.
//
// Main thread only. Listeners are called in the order they were added; a listener may remove
// itself or others, or destroy the engine, from inside a call.
//
// There is no casting target here, so airPlayActive stays false; its paths are kept for one.
class ZRPVideoPlayer : public QObject, private ZRPPlayerItemDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int mediaType READ mediaType NOTIFY mediaTypeChanged)
    Q_PROPERTY(bool airPlayActive READ isAirPlayActive NOTIFY airPlayActiveChanged)
    Q_PROPERTY(zrp::ZRPPlaybackState playbackState READ playbackState NOTIFY playbackStateChanged)
    Q_PROPERTY(double currentPlaybackTime READ currentPlaybackTime NOTIFY currentPlaybackTimeChanged)
    Q_PROPERTY(double videoDuration READ videoDuration NOTIFY videoDurationChanged)
    Q_PROPERTY(bool fullScreen READ isFullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)

public:
    // initWithPlayerView: playerView shows the video (not owned; may be null, e.g. headless).
    // The platform player comes from PlatformPlayer::create().
    explicit ZRPVideoPlayer(VideoSurface* playerView = nullptr, QObject* parent = nullptr);
    ~ZRPVideoPlayer() override;

    VideoSurface* playerView() const;
    void setPlayerView(VideoSurface* view);
    // The platform player (owned by the engine; one for the engine's life).
    PlatformPlayer* player() const { return m_player; }

    // ---- the item ---------------------------------------------------------------------------
    // Starts a new session with this item; an item without a URL is ignored.
    void setVideoPlayerItem(const ZRPVideoItemPtr& item);
    ZRPVideoItemPtr videoPlayerItem() const { return m_item; }
    ZRPPlayerItem* playerItem() const { return m_playerItem.get(); }

    // ---- requests of the controls and the controller -----------------------------------------
    void playVideo();
    void playVideoAndNotifyVideoStartedToPlay();
    // Pausing during an ad abandons it: the content comes back, paused, at the break.
    void pauseVideo();
    void stopVideo();
    void startToSeek();
    void seekToTime(double seconds);
    void endSeekToTime(double seconds);

    void setCCEnabled(bool on);
    // True when captions show: the embedded ones, or a selected subtitle option.
    bool isCCEnabled() const;
    bool hasSubtitlesInVTTFormat() const;
    // The captions and subtitles of the content (kept while an ad plays).
    QList<LegibleOption> legibleOptions() const { return m_contentLegibleOptions; }

    bool isPlaying() const;      // seeking, or the player's rate is not 0
    bool isPlayingVideo() const; // ...and no ad is current
    bool isPlayingAd() const;    // ...and an ad is current

    // ---- settings ------------------------------------------------------------------------------
    bool enableAutoPlay() const { return m_enableAutoPlay; }
    void setEnableAutoPlay(bool on) { m_enableAutoPlay = on; }
    bool enableAirPlay() const { return m_enableAirPlay; }
    void setEnableAirPlay(bool on) { m_enableAirPlay = on; }
    bool isFullScreen() const { return m_fullScreen; }
    void setFullScreen(bool on);
    double volume() const;
    void setVolume(double volume); // 0..1

    // ---- observable state ----------------------------------------------------------------------
    bool loading() const { return m_loading; }
    int mediaType() const { return m_mediaType; } // MediaTrackBits of the loaded item
    bool isAirPlayActive() const { return m_airPlayActive; }
    ZRPPlaybackState playbackState() const { return m_playbackState; }
    // The content position as the engine last accepted it, seconds.
    double currentPlaybackTime() const { return m_currentPlaybackTime; }
    double videoDuration() const { return m_videoDuration; } // of the loaded item
    // The ad being prepared or played (a copy of the item's entry); none during the content.
    std::optional<ZRPAdItem> currentAd() const;
    bool adIsGoingToBePlayed() const { return m_adIsGoingToBePlayed; }

    // ---- listeners (not owned) -----------------------------------------------------------------
    void addVideoPlayerListener(ZRPVideoPlayerDelegate* listener);
    void removeVideoPlayerListener(ZRPVideoPlayerDelegate* listener);
    void addAdsListener(ZRPAdsProtocol* listener);
    void removeAdsListener(ZRPAdsProtocol* listener);

signals:
    void loadingChanged(bool loading);
    void mediaTypeChanged(int mediaType);
    void airPlayActiveChanged(bool active);
    void playbackStateChanged(zrp::ZRPPlaybackState state);
    void currentPlaybackTimeChanged(double seconds);
    void videoDurationChanged(double seconds);
    void fullScreenChanged(bool fullScreen);
    void volumeChanged(double volume);
    // The captions and subtitles of the content became known or changed.
    void legibleOptionsChanged();

private:
    // ZRPPlayerItemDelegate
    void playerItemStatusChanged(int status) override;
    void playerItemBufferEmptyChanged(bool empty) override;
    void playerItemLoadedTimesChanged(const QList<MediaTimeRange>& ranges) override;
    void playerItemDurationChanged(double seconds) override;
    void playerItemPlaybackLikelyToKeepUpChanged(bool likely) override;
    void playerItemMediaTypeChanged(int mediaType) override;
    void playerItemDidReachEnd() override;
    void playerItemFailedToPlayToEnd(const Error& error) override;
    void playerItemLegibleOptionsChanged(const QList<LegibleOption>& options) override;

    void resetPlaybackSession();
    void loadURL(const QString& url);
    void unloadItem();
    void prepareAd(int adIndex, double restoreTime);
    int prerollIndex() const;
    int adToPlayForStartTime(double from, double to) const;
    bool playbackTrendRecognized(double t);
    void playbackTimeReported(double t);
    void addPeriodicTimeObserver();
    void removePeriodicTimeObserver();
    void notifyAdStarted();
    void quartileStep();
    void stopQuartileTimer();
    void armAdWatchdog();
    void disarmAdWatchdog();
    void adStalled();
    void cleanUpAd(bool rewind);
    void restoreVideoPlayback();
    void failLoadedItem(const Error& error);
    void evaluateLikelyToKeepUp(bool likely);
    void seekPlayer(double seconds);
    void seekCompleted(quint64 session, bool finished);
    void startingTimeChanged(qint32 seconds);
    void rateChanged(double rate);
    void airPlayVideoActiveChanged(bool active);
    void applyCaptions();
    bool selectSubtitles(bool on);

    void setLoading(bool on);
    void setMediaTypeValue(int type);
    void setPlaybackState(ZRPPlaybackState state);
    void setCurrentPlaybackTime(double seconds);
    void setVideoDuration(double seconds);
    bool hasCurrentAd() const { return m_currentAdIndex >= 0; }
    ZRPAdItem* currentAdEntry();

    // Calls every listener still registered, in order, over a copy of the list. False when the
    // engine was destroyed during a call: the caller must return at once.
    template <class F> bool notifyVideoListeners(F&& call);
    template <class F> bool notifyAdsListeners(F&& call);

    QPointer<VideoSurface> m_playerView;
    PlatformPlayer* m_player = nullptr;
    ZRPVideoItemPtr m_item;
    QMetaObject::Connection m_startingTimeConnection;
    std::unique_ptr<ZRPPlayerItem> m_playerItem;
    quint64 m_session = 0; // one more for every item loaded on the player

    bool m_enableAutoPlay = false;
    bool m_enableAirPlay = true;
    bool m_airPlayActive = false;
    bool m_loading = false;
    int m_mediaType = 0;
    ZRPPlaybackState m_playbackState = ZRPPlaybackStateNone;
    double m_currentPlaybackTime = 0;
    double m_videoDuration = 0;
    bool m_fullScreen = false;

    int m_currentAdIndex = -1; // entry of m_item->ads
    bool m_adIsGoingToBePlayed = false;
    bool m_adAnnounced = false;
    double m_videoRestoreTime = -1;
    double m_seekTime = -1;
    double m_seekStartTime = 0;
    bool m_seeking = false;
    bool m_seekPending = false; // a seek of the viewer's has not completed yet
    bool m_pausedByUser = false;
    int m_playbackTimeObserver = 0; // 0: none
    std::shared_ptr<Timer> m_quartileTimer;
    int m_quarterNumber = -1;
    std::shared_ptr<Timer> m_adWatchdog;
    double m_candidatePlaybackTime = -1;
    int m_ascendingTimeSequenceCount = 0;
    bool m_airplayTransitionDone = true;
    double m_timeToRestoreOnAirPlayChange = -1;
    bool m_preparedToPlayOnAirPlay = true;
    bool m_deviceAirplayTransitionNotificationNeeded = true;
    bool m_captionsWanted = false;
    QList<LegibleOption> m_contentLegibleOptions;

    QList<ZRPVideoPlayerDelegate*> m_videoListeners;
    QList<ZRPAdsProtocol*> m_adsListeners;
    // How deep we are in calls from the platform player: the engine destroyed inside one hands
    // the player to the event loop instead of deleting it under its own feet.
    std::shared_ptr<int> m_callDepth = std::make_shared<int>(0);
};

} // namespace zrp
