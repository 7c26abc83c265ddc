/*
 * Drives one platform player through a shared video item. It plays any pre-roll first, watches the
 * content's reported time to start mid-roll ads as playback crosses their start, and reloads the
 * content at the break after an ad ends, fails, stalls or is paused. Every load increments
 * m_session, so seek completions from an earlier item are dropped. Reports from the player run
 * inside a PlayerCall, and the destructor defers deleting the player while that depth is above
 * zero. Listeners are notified from copies of their lists, and each notifier returns false when a
 * listener destroyed the engine, so callers stop touching members.
 */
#include "ZRPVideoPlayer.h"

#include "core/Clock.h"
#include "media/MpvPlayer.h"
#include "media/PlatformPlayer.h"
#include "media/VideoSurface.h"

#include <QDebug>
#include <cmath>

namespace zrp {

namespace {

// Interval of the periodic observer; playbackTimeReported uses each report for ad progress and for
// finding mid-roll ads.
constexpr qint64 kTimeReportIntervalMs = 1000;
// An ad that shows no progress for this long (loading, or stalled while playing) is given up.
constexpr qint64 kAdStallLimitMs = 10000;
// A backward jump of the reported time is believed after this many ascending reports.
constexpr int kAscendingReportsToAccept = 4;

// Marks a call that came from the platform player, so that the engine destroyed inside one
// does not delete the player under its own feet. Holds the counter, not the engine.
struct PlayerCall
{
    // Each callback lambda holds a copy of this pointer, so the counter outlives the engine and a
    // guard that finishes after destruction still decrements valid memory.
    std::shared_ptr<int> depth;
    explicit PlayerCall(std::shared_ptr<int> d) : depth(std::move(d)) { ++*depth; }
    ~PlayerCall() { --*depth; }
};

bool isNone(double t)
{
    // -1 is the sentinel for no time throughout the engine and is compared exactly.
    return t == -1.0;
}

} // namespace

ZRPVideoPlayer::ZRPVideoPlayer(VideoSurface* playerView, QObject* parent) : QObject(parent)
{
    // No parent: the engine decides when the player goes (see the destructor).
    m_player = PlatformPlayer::create(nullptr);
    // Captured by copy, so the guard in the rate callback keeps its own reference to the counter.
    auto depth = m_callDepth;
    connect(m_player, &PlatformPlayer::rateChanged, this, [this, depth](double rate) {
        PlayerCall call(depth);
        rateChanged(rate);
    });
    setPlayerView(playerView);
}

ZRPVideoPlayer::~ZRPVideoPlayer()
{
    // Everything that could call back into the engine stops first (the starting-time connection,
    // both timers, the time observer, the item's reports), and only then is the player paused.
    disconnect(m_startingTimeConnection);
    stopQuartileTimer();
    disarmAdWatchdog();
    removePeriodicTimeObserver();
    if (m_playerItem)
        m_playerItem->detach();
    m_player->disconnect(this);
    m_player->pause();
    if (*m_callDepth > 0) {
        // Destroyed from inside one of the player's reports: it still runs below us.
        if (m_playerItem)
            m_playerItem.release()->deleteLater();
        m_player->deleteLater();
    } else {
        // With no report on the stack, the item is freed before the player it was created with.
        m_playerItem.reset();
        delete m_player;
    }
}

VideoSurface* ZRPVideoPlayer::playerView() const
{
    return m_playerView.data();
}

void ZRPVideoPlayer::setPlayerView(VideoSurface* view)
{
    m_playerView = view;
    // Only an mpv player draws into a surface; other players never receive the view.
    if (auto* mpv = qobject_cast<MpvPlayer*>(m_player))
        mpv->setVideoSurface(view);
}

// ---- the item ---------------------------------------------------------------------------------

void ZRPVideoPlayer::setVideoPlayerItem(const ZRPVideoItemPtr& item)
{
    // An item without a URL is ignored, and the current session goes on.
    if (!item || item->videoUrl.isEmpty())
        return;
    resetPlaybackSession();

    // The previous item's connection goes first, so its starting-time changes no longer reach this
    // engine.
    disconnect(m_startingTimeConnection);
    m_item = item;
    m_startingTimeConnection =
        connect(item.get(), &ZRPVideoItem::startingTimeChanged, this, &ZRPVideoPlayer::startingTimeChanged);

    // With a pre-roll, the starting time becomes the restore time after the ad. Otherwise 0 and -1
    // both mean no jump (-1), and 30 makes the content jump to 30 s once playback keeps up.
    const int preroll = prerollIndex();
    if (preroll >= 0) {
        prepareAd(preroll, item->startingTime());
    } else {
        m_videoRestoreTime = item->startingTime() != 0 ? double(item->startingTime()) : -1.0;
        loadURL(item->videoUrl);
    }
}

void ZRPVideoPlayer::resetPlaybackSession()
{
    removePeriodicTimeObserver();
    // Only a loaded item needs stopping and unloading; unloadItem increments the session.
    if (m_playerItem) {
        m_player->pause();
        setPlaybackState(ZRPPlaybackStateStopped);
        setCurrentPlaybackTime(0);
        unloadItem();
    }
    // The ad of the item before is no longer going to be played: without this, the new item's
    // pre-roll would be refused and nothing would load.
    stopQuartileTimer();
    disarmAdWatchdog();
    m_currentAdIndex = -1;
    m_adIsGoingToBePlayed = false;
    m_adAnnounced = false;
    m_seeking = false;
    m_seekPending = false;
    m_contentLegibleOptions.clear();

    // Every flag goes back to its fresh-item value; listeners see loading and the Preparing state
    // until the new item reports ready.
    m_deviceAirplayTransitionNotificationNeeded = true;
    setVideoDuration(0);
    setPlaybackState(ZRPPlaybackStatePreparing);
    setMediaTypeValue(0);
    m_pausedByUser = false;
    setLoading(true);
    setCurrentPlaybackTime(0);
    m_videoRestoreTime = -1;
    m_candidatePlaybackTime = -1;
    m_ascendingTimeSequenceCount = 0;
    m_seekTime = -1;
    m_quarterNumber = -1;
    m_airplayTransitionDone = true;
    m_timeToRestoreOnAirPlayChange = -1;
    m_preparedToPlayOnAirPlay = true;
}

void ZRPVideoPlayer::unloadItem()
{
    if (m_playerItem) {
        // Later: we may be inside one of its own reports.
        m_playerItem->detach();
        m_playerItem.release()->deleteLater();
    }
    // The new session makes any seek completion still in flight for the old item a no-op.
    m_player->close();
    ++m_session;
}

void ZRPVideoPlayer::loadURL(const QString& url)
{
    if (m_playerItem) {
        m_playerItem->detach();
        m_playerItem.release()->deleteLater();
    }
    // Each item starts paused, as it would on a player of its own: the content reloaded after an
    // ad must not play from 0 before it jumps to the break.
    if (m_player->rate() != 0)
        m_player->pause();
    // A new session for every load, including the reload of the content after an ad.
    ++m_session;
    const QUrl u(url);
    m_playerItem = ZRPPlayerItem::itemWithURL(u, m_player, this);
    // When no item wrapper is made, nothing is opened and the engine waits with no item.
    if (!m_playerItem)
        return;
    m_player->open(u); // a malformed URL fails through the status, like any other bad item
}

int ZRPVideoPlayer::prerollIndex() const
{
    if (!m_item)
        return -1;
    for (int i = 0; i < m_item->ads.size(); ++i) {
        const ZRPAdItem& ad = m_item->ads.at(i);
        // A pre-roll is an unplayed ad with a URL at start time 0; the first in list order wins.
        if (ad.startTime == 0 && !ad.adUrl.isEmpty() && ad.playedCount == 0)
            return i;
    }
    return -1;
}

ZRPAdItem* ZRPVideoPlayer::currentAdEntry()
{
    if (!m_item || m_currentAdIndex < 0 || m_currentAdIndex >= m_item->ads.size())
        return nullptr;
    return &m_item->ads[m_currentAdIndex];
}

std::optional<ZRPAdItem> ZRPVideoPlayer::currentAd() const
{
    if (!m_item || m_currentAdIndex < 0 || m_currentAdIndex >= m_item->ads.size())
        return std::nullopt;
    return m_item->ads.at(m_currentAdIndex);
}

// ---- ads ----------------------------------------------------------------------------------------

void ZRPVideoPlayer::prepareAd(int adIndex, double restoreTime)
{
    // One ad at a time: a request while one is pending is dropped, as is an index out of range or
    // an ad with no URL.
    if (m_adIsGoingToBePlayed || !m_item || adIndex < 0 || adIndex >= m_item->ads.size())
        return;
    if (m_item->ads.at(adIndex).adUrl.isEmpty())
        return;
    m_adIsGoingToBePlayed = true;
    m_currentAdIndex = adIndex;
    m_adAnnounced = false;
    // Rounded: an ad prepared at 12.6 s restores the content at 13 s.
    m_videoRestoreTime = std::round(restoreTime);
    // With an item loaded, the content's time reports stop, so they cannot pick another ad during
    // this one.
    if (m_playerItem) {
        if (!m_airPlayActive)
            m_player->pause();
        removePeriodicTimeObserver();
    }
    // Copied before the load, so the listeners get a value that does not depend on the list.
    const ZRPAdItem ad = m_item->ads.at(adIndex);
    loadURL(ad.adUrl);
    // The watchdog fails the ad if it neither loads nor plays within 10 s.
    armAdWatchdog();
    notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adIsPreparingToPlay(ad); });
}

int ZRPVideoPlayer::adToPlayForStartTime(double from, double to) const
{
    // from is exclusive and to inclusive; an interval that goes backward finds nothing.
    if (!m_item || to < from)
        return -1;
    int best = -1;
    for (int i = 0; i < m_item->ads.size(); ++i) {
        const ZRPAdItem& ad = m_item->ads.at(i);
        if (ad.playedCount != 0 || ad.adUrl.isEmpty())
            continue;
        // Of several ads crossed in one step, the latest starts and the earlier ones stay
        // unplayed: from 58 to 61 with ads at 59 and 60 picks 60.
        if (from < ad.startTime && ad.startTime <= to &&
            (best < 0 || ad.startTime > m_item->ads.at(best).startTime))
            best = i;
    }
    return best;
}

void ZRPVideoPlayer::notifyAdStarted()
{
    // Announced once per ad: a second play request must not fire its impressions again.
    if (m_adAnnounced)
        return;
    const ZRPAdItem* entry = currentAdEntry();
    if (!entry)
        return;
    m_adAnnounced = true;
    stopQuartileTimer();
    m_quarterNumber = -1;
    // The first tick uses the duration truncated to whole seconds and divided by four in integers,
    // so 30.5 s gives 7000 ms; later ticks use the exact quarter, 7625 ms. A duration of 0 or less
    // sends no quartile events.
    if (entry->duration > 0) {
        const qint64 firstMs = qint64(int(entry->duration) / 4) * 1000;
        m_quartileTimer = Clock::shared()->schedule(
            firstMs, false, [this] { quartileStep(); }, this);
    }
    armAdWatchdog();
    const ZRPAdItem ad = *entry;
    notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adStartedToPlay(ad); });
}

void ZRPVideoPlayer::quartileStep()
{
    // From -1 the ticks count 0 (first quartile), 1 (midpoint) and 2 (third quartile), each
    // scheduling the next; the fourth tick reaches 3 and neither schedules nor notifies.
    ++m_quarterNumber;
    stopQuartileTimer();
    const ZRPAdItem* entry = currentAdEntry();
    if (!entry)
        return;
    // The next tick is scheduled before listeners run, so a listener that ends the ad cancels it
    // through cleanUpAd.
    if (m_quarterNumber <= 2) {
        const qint64 quarterMs = std::llround(double(entry->duration) * 0.25 * 1000.0);
        m_quartileTimer = Clock::shared()->schedule(
            quarterMs, false, [this] { quartileStep(); }, this);
    }
    const ZRPAdItem ad = *entry;
    switch (m_quarterNumber) {
    case 0:
        notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adFirstQuartileReached(ad); });
        break;
    case 1:
        notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adMidpointReached(ad); });
        break;
    case 2:
        notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adThirdQuartileReached(ad); });
        break;
    default:
        break; // the end of the ad is its "complete"
    }
}

void ZRPVideoPlayer::stopQuartileTimer()
{
    if (m_quartileTimer) {
        m_quartileTimer->invalidate();
        m_quartileTimer.reset();
    }
}

void ZRPVideoPlayer::armAdWatchdog()
{
    // Each call restarts the full 10 s, so every progress report pushes the deadline out.
    disarmAdWatchdog();
    if (!hasCurrentAd())
        return;
    m_adWatchdog = Clock::shared()->schedule(
        kAdStallLimitMs, false, [this] { adStalled(); }, this);
}

void ZRPVideoPlayer::disarmAdWatchdog()
{
    if (m_adWatchdog) {
        m_adWatchdog->invalidate();
        m_adWatchdog.reset();
    }
}

void ZRPVideoPlayer::adStalled()
{
    // The timer has fired, so only the handle is dropped.
    m_adWatchdog.reset();
    if (!hasCurrentAd())
        return;
    // A stall takes the failure path, which for an ad goes back to the content.
    failLoadedItem(
        Error::withMessage(MediaError::domain, MediaError::NetworkFailure,
                           QStringLiteral("the ad made no progress for %1 s").arg(kAdStallLimitMs / 1000)));
}

void ZRPVideoPlayer::cleanUpAd(bool rewind)
{
    // rewind, used by stopVideo, seeks the player back to 0.
    if (rewind && m_playerItem)
        m_player->seek(0);
    if (ZRPAdItem* entry = currentAdEntry())
        entry->playedCount += 1; // the item's own entry: the ad never plays again in this item
    m_adIsGoingToBePlayed = false;
    m_currentAdIndex = -1;
    m_adAnnounced = false;
    stopQuartileTimer();
    disarmAdWatchdog();
}

void ZRPVideoPlayer::restoreVideoPlayback()
{
    // The ad counts as played before the content reloads, so its start time cannot pick it again.
    cleanUpAd(false);
    setLoading(true);
    removePeriodicTimeObserver();
    stopQuartileTimer();
    // The reload keeps m_videoRestoreTime, set when the ad was prepared, so evaluateLikelyToKeepUp
    // jumps to the break once it can.
    if (m_item)
        loadURL(m_item->videoUrl);
}

void ZRPVideoPlayer::failLoadedItem(const Error& error)
{
    if (const ZRPAdItem* entry = currentAdEntry()) {
        // A broken ad is a third party's fault: skip it and go on with the content at the break.
        const ZRPAdItem ad = *entry;
        restoreVideoPlayback();
        // Listeners hear of the failure after the reload of the content has begun.
        notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adFailedToPlay(ad, error); });
        return;
    }
    // A content failure ends loading; listeners get the item's URL, or an empty one without an
    // item.
    removePeriodicTimeObserver();
    setLoading(false);
    const QString url = m_item ? m_item->videoUrl : QString();
    notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->failedToPlay(url, error); });
}

// ---- requests ---------------------------------------------------------------------------------

void ZRPVideoPlayer::playVideo()
{
    m_pausedByUser = false;
    // Without a ready item the request only clears the paused-by-viewer flag, which lets a later
    // ready or keep-up report start playback.
    if (!m_playerItem || !m_playerItem->isReady())
        return;
    addPeriodicTimeObserver();
    setPlaybackState(ZRPPlaybackStatePlaying);
    m_player->play();
    // Starting an ad announces it once, which also starts the quartile ticks.
    if (hasCurrentAd())
        notifyAdStarted();
}

void ZRPVideoPlayer::playVideoAndNotifyVideoStartedToPlay()
{
    // playVideo can reach listeners that destroy the engine; the guard returns before any member
    // is read.
    QPointer<ZRPVideoPlayer> self(this);
    playVideo();
    if (!self)
        return;
    const QString url = m_item ? m_item->videoUrl : QString();
    notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoStartedToPlay(url); });
}

void ZRPVideoPlayer::pauseVideo()
{
    if (hasCurrentAd())
        restoreVideoPlayback(); // the ad is abandoned and counts as played
    m_player->pause();
    m_pausedByUser = true;
    removePeriodicTimeObserver();
    setPlaybackState(ZRPPlaybackStatePaused);
}

void ZRPVideoPlayer::stopVideo()
{
    m_player->pause();
    removePeriodicTimeObserver();
    setPlaybackState(ZRPPlaybackStateStopped);
    // Unlike pause, stop does not reload the content: the ad is marked played, the player is
    // rewound, and nothing plays until a new load.
    if (hasCurrentAd())
        cleanUpAd(true);
}

void ZRPVideoPlayer::startToSeek()
{
    // The content only: an ad cannot be scrubbed.
    if (hasCurrentAd() || !m_playerItem)
        return;
    // The start of the scrub is kept so endSeekToTime can find an ad crossed by it.
    m_seekStartTime = m_currentPlaybackTime;
    if (m_playbackState != ZRPPlaybackStatePreparing)
        m_timeToRestoreOnAirPlayChange = -1;
    removePeriodicTimeObserver();
    m_seeking = true;
    setPlaybackState(ZRPPlaybackStateSeeking);
}

void ZRPVideoPlayer::seekToTime(double seconds)
{
    if (hasCurrentAd() || !m_playerItem || !std::isfinite(seconds))
        return;
    // m_seekTime is what the AirPlay path in playerItemLoadedTimesChanged waits for in the loaded
    // ranges.
    m_seekTime = seconds;
    seekPlayer(seconds);
}

void ZRPVideoPlayer::endSeekToTime(double seconds)
{
    if (hasCurrentAd() || !m_playerItem || !std::isfinite(seconds))
        return;
    // Only a scrub begun with startToSeek can start an ad; a bare endSeekToTime only moves the
    // position.
    const bool wasSeeking = m_seeking;
    m_seeking = false;
    setCurrentPlaybackTime(seconds);
    // Where the viewer put it is the accepted position: no backward jump left to confirm.
    m_candidatePlaybackTime = -1;
    m_ascendingTimeSequenceCount = 0;
    // Scrubbing forward past ad starts plays the latest one and then restores to the target: 100
    // to 400 with ads at 120 and 300 plays the one at 300.
    const int ad = wasSeeking ? adToPlayForStartTime(m_seekStartTime, seconds) : -1;
    if (ad >= 0) {
        m_preparedToPlayOnAirPlay = true;
        prepareAd(ad, seconds);
        return;
    }
    // With no seek in flight and the player already keeping up, the keep-up handling runs now;
    // otherwise seekCompleted runs it.
    if (!m_seekPending && m_player->isPlaybackLikelyToKeepUp())
        evaluateLikelyToKeepUp(true);
}

void ZRPVideoPlayer::seekPlayer(double seconds)
{
    m_seekPending = true;
    // The session and a QPointer travel with the callback, so a completion for an earlier item or
    // a destroyed engine is dropped.
    const quint64 session = m_session;
    auto depth = m_callDepth;
    QPointer<ZRPVideoPlayer> self(this);
    m_player->seek(seconds, [self, session, depth](bool finished) {
        if (!self)
            return;
        PlayerCall call(depth);
        self->seekCompleted(session, finished);
    });
}

// The platform player does not report "likely to keep up" anew after a seek, as the item did
// where this engine comes from; what would have happened then happens when the seek completes.
void ZRPVideoPlayer::seekCompleted(quint64 session, bool finished)
{
    if (session != m_session)
        return;
    m_seekPending = false;
    // An unfinished seek, a new scrub, an ad or AirPlay leaves playback to their own paths.
    if (!finished || m_seeking || hasCurrentAd() || m_airPlayActive)
        return;
    if (m_player->isPlaybackLikelyToKeepUp())
        evaluateLikelyToKeepUp(true);
}

void ZRPVideoPlayer::startingTimeChanged(qint32 seconds)
{
    // -1, or the whole second already playing, changes nothing: at 42.7 s a new starting time of
    // 42 is ignored.
    if (seconds == -1 || seconds == qint32(std::trunc(m_currentPlaybackTime)))
        return;
    if (hasCurrentAd() || !m_playerItem || !m_playerItem->isReady() || !isNone(m_videoRestoreTime)) {
        // The content is not on the player yet: it goes there when it is.
        m_videoRestoreTime = seconds;
        return;
    }
    seekPlayer(seconds);
    setCurrentPlaybackTime(seconds);
}

// ---- captions ---------------------------------------------------------------------------------

void ZRPVideoPlayer::setCCEnabled(bool on)
{
    // The choice is stored even during an ad; applyCaptions applies it again when the content's
    // options arrive.
    m_captionsWanted = on;
    m_player->setClosedCaptionDisplayEnabled(on);
    if (!hasCurrentAd())
        selectSubtitles(on);
}

bool ZRPVideoPlayer::selectSubtitles(bool on)
{
    const QList<LegibleOption> options = m_player->legibleOptions();
    if (on) {
        for (int i = 0; i < options.size(); ++i) {
            // Only the first "sbtl" option is taken; without one the result is false and the
            // embedded captions stay on.
            if (options.at(i).mediaType == QLatin1String("sbtl")) {
                // The subtitles show instead of the captions carried in the video.
                m_player->selectLegibleOption(i);
                m_player->setClosedCaptionDisplayEnabled(false);
                return true;
            }
        }
        return false;
    }
    // Turning off clears the selection only where the player allows an empty one; the result is
    // true either way.
    if (m_player->allowsEmptyLegibleSelection())
        m_player->selectLegibleOption(-1);
    else
        qInfo("cannot remove subtitle");
    return true;
}

// The content's options arrive after it is ready, and again after every ad: the viewer's choice
// is applied each time, so captions do not vanish at a break.
void ZRPVideoPlayer::applyCaptions()
{
    if (hasCurrentAd() || !m_captionsWanted)
        return;
    m_player->setClosedCaptionDisplayEnabled(true);
    selectSubtitles(true);
}

bool ZRPVideoPlayer::isCCEnabled() const
{
    return m_captionsWanted;
}

bool ZRPVideoPlayer::hasSubtitlesInVTTFormat() const
{
    // Reads the content's options saved by playerItemLegibleOptionsChanged, which skips ads, so
    // the answer holds during a break.
    for (const LegibleOption& o : m_contentLegibleOptions)
        if (o.mediaType == QLatin1String("sbtl"))
            return true;
    return false;
}

// ---- state ------------------------------------------------------------------------------------

bool ZRPVideoPlayer::isPlaying() const
{
    // A scrub counts as playing even when the rate is 0.
    return m_seeking || m_player->rate() != 0;
}

bool ZRPVideoPlayer::isPlayingVideo() const
{
    return isPlaying() && !hasCurrentAd();
}

bool ZRPVideoPlayer::isPlayingAd() const
{
    return isPlaying() && hasCurrentAd();
}

void ZRPVideoPlayer::setFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    emit fullScreenChanged(on);
}

double ZRPVideoPlayer::volume() const
{
    return m_player->volume();
}

void ZRPVideoPlayer::setVolume(double v)
{
    if (!std::isfinite(v))
        return;
    // Non-finite values are dropped and the rest clamped to 0..1; volumeChanged carries the value
    // the player reports back.
    v = std::clamp(v, 0.0, 1.0);
    if (v == m_player->volume())
        return;
    m_player->setVolume(v);
    emit volumeChanged(m_player->volume());
}

void ZRPVideoPlayer::setLoading(bool on)
{
    if (on == m_loading)
        return;
    m_loading = on;
    emit loadingChanged(on);
}

void ZRPVideoPlayer::setMediaTypeValue(int type)
{
    if (type == m_mediaType)
        return;
    m_mediaType = type;
    emit mediaTypeChanged(type);
}

// Like the other setters here, it emits only on an actual change, so listeners never get the same
// state twice.
void ZRPVideoPlayer::setPlaybackState(ZRPPlaybackState state)
{
    if (state == m_playbackState)
        return;
    m_playbackState = state;
    emit playbackStateChanged(state);
}

void ZRPVideoPlayer::setCurrentPlaybackTime(double seconds)
{
    if (seconds == m_currentPlaybackTime)
        return;
    m_currentPlaybackTime = seconds;
    emit currentPlaybackTimeChanged(seconds);
}

void ZRPVideoPlayer::setVideoDuration(double seconds)
{
    if (seconds == m_videoDuration)
        return;
    m_videoDuration = seconds;
    emit videoDurationChanged(seconds);
}

// ---- periodic time ----------------------------------------------------------------------------

void ZRPVideoPlayer::addPeriodicTimeObserver()
{
    // At most one observer: a second add is ignored, and the handle 0 means none.
    if (m_playbackTimeObserver)
        return;
    auto depth = m_callDepth;
    m_playbackTimeObserver =
        m_player->addPeriodicTimeObserver(kTimeReportIntervalMs, [this, depth](double t) {
            PlayerCall call(depth);
            playbackTimeReported(t);
        });
}

void ZRPVideoPlayer::removePeriodicTimeObserver()
{
    if (!m_playbackTimeObserver)
        return;
    m_player->removeTimeObserver(m_playbackTimeObserver);
    m_playbackTimeObserver = 0;
}

void ZRPVideoPlayer::playbackTimeReported(double t)
{
    // Reports are ignored during an AirPlay transition, during a scrub, or while the rate is 0.
    if (!m_airplayTransitionDone || !m_preparedToPlayOnAirPlay || m_seeking || m_player->rate() == 0)
        return;
    if (hasCurrentAd()) {
        armAdWatchdog(); // it moves
        notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adPlaybackTimeChanged(t); });
        return;
    }
    // The content time moves forward, or back only once the jump is confirmed; then the latest
    // unplayed ad in between is chosen. From 59.0 to 60.0 with an ad at 60 prepares it, with 60 as
    // the restore time.
    if (!playbackTrendRecognized(t))
        return;
    const int ad = adToPlayForStartTime(m_currentPlaybackTime, t);
    setCurrentPlaybackTime(t);
    if (ad >= 0)
        prepareAd(ad, t);
}

bool ZRPVideoPlayer::playbackTrendRecognized(double t)
{
    if (t > m_currentPlaybackTime) {
        m_ascendingTimeSequenceCount = 0;
        m_candidatePlaybackTime = -1;
        return true;
    }
    // The time went back: believe it only once it keeps going forward from there.
    if (t > m_candidatePlaybackTime)
        ++m_ascendingTimeSequenceCount;
    else
        m_ascendingTimeSequenceCount = 0;
    if (m_ascendingTimeSequenceCount < kAscendingReportsToAccept) {
        m_candidatePlaybackTime = t;
        return false;
    }
    m_ascendingTimeSequenceCount = 0;
    m_candidatePlaybackTime = -1;
    return true;
}

// ---- the loaded item's reports ----------------------------------------------------------------

void ZRPVideoPlayer::playerItemStatusChanged(int status)
{
    // The report marks itself on the call depth, so a listener that destroys the engine defers the
    // player's deletion.
    PlayerCall call(m_callDepth);
    if (status == int(PlatformPlayer::ItemStatus::Unknown)) {
        setLoading(true);
        return;
    }
    if (status == int(PlatformPlayer::ItemStatus::Failed)) {
        // Without an item, the failure path runs with an empty error.
        failLoadedItem(m_playerItem ? m_playerItem->error() : Error());
        return;
    }
    if (!m_airPlayActive)
        m_airplayTransitionDone = true;
    const QString url = m_item ? m_item->videoUrl : QString();

    if (hasCurrentAd()) {
        if (m_pausedByUser) {
            restoreVideoPlayback(); // the viewer paused: the ad is skipped
            return;
        }
        // An ad whose restore time is 0, as with the pre-roll of an item starting at 0, waits for
        // the viewer when autoplay is off: loading ends and listeners hear that the item is ready,
        // unless one of them destroyed the engine.
        if (m_videoRestoreTime == 0 && !m_enableAutoPlay) {
            disarmAdWatchdog(); // waiting for the viewer, not for the network
            if (!notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoReadyToPlay(url); }))
                return;
            setLoading(false);
            return;
        }
        // Otherwise the ad plays at once; during an AirPlay transition not yet prepared, the
        // player alone is started, without the Playing state or the ad's announcement.
        if (!m_airPlayActive || m_preparedToPlayOnAirPlay) {
            setLoading(false);
            playVideo();
        } else {
            m_player->play();
        }
        return;
    }

    if (!m_airPlayActive && !isNone(m_videoRestoreTime))
        return; // the jump happens when playback is likely to keep up
    // Under AirPlay the state stays Preparing until the loaded-ranges report completes the
    // transition.
    setPlaybackState(m_airPlayActive ? ZRPPlaybackStatePreparing : ZRPPlaybackStateReady);
    setLoading(false);
    applyCaptions();
    notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoReadyToPlay(url); });
}

void ZRPVideoPlayer::playerItemBufferEmptyChanged(bool empty)
{
    PlayerCall call(m_callDepth);
    // Done, unless an AirPlay transition is still waiting on an empty buffer.
    if (!(m_airPlayActive && empty))
        m_airplayTransitionDone = true;
}

void ZRPVideoPlayer::playerItemLoadedTimesChanged(const QList<MediaTimeRange>& ranges)
{
    PlayerCall call(m_callDepth);
    if (!m_airPlayActive)
        return;

    // 1. A jump target.
    double target = -1;
    bool haveTarget = false;
    // A restore time for the content wins and is consumed here; otherwise the AirPlay resume point
    // resumes an ad, or becomes the target for the content.
    if (!isNone(m_videoRestoreTime) && !hasCurrentAd()) {
        target = m_videoRestoreTime;
        haveTarget = true;
        m_videoRestoreTime = -1;
    } else if (!isNone(m_timeToRestoreOnAirPlayChange)) {
        if (hasCurrentAd()) {
            m_preparedToPlayOnAirPlay = true;
            QPointer<ZRPVideoPlayer> self(this);
            playVideo();
            if (!self)
                return;
            setLoading(false);
        } else {
            target = m_timeToRestoreOnAirPlayChange;
            haveTarget = true;
        }
    }
    // 2.
    if (haveTarget || !isNone(m_timeToRestoreOnAirPlayChange)) {
        m_timeToRestoreOnAirPlayChange = -1;
        if (haveTarget) {
            seekPlayer(target);
            setCurrentPlaybackTime(target);
            m_preparedToPlayOnAirPlay = false;
            m_airplayTransitionDone = true;
            return;
        }
    }
    // 3.
    if (ranges.isEmpty() || ranges.first().duration <= 0 || isNone(m_seekTime))
        return;
    const double start = std::trunc(ranges.first().start);
    if (m_seekTime >= start && m_seekTime < start + ranges.first().duration) {
        m_seekTime = -1;
        m_preparedToPlayOnAirPlay = true;
        QPointer<ZRPVideoPlayer> self(this);
        playVideo();
        if (!self)
            return;
        setLoading(false);
        if (!hasCurrentAd()) {
            const QString url = m_item ? m_item->videoUrl : QString();
            notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoStartedToPlay(url); });
        }
    }
}

void ZRPVideoPlayer::playerItemDurationChanged(double seconds)
{
    PlayerCall call(m_callDepth);
    setVideoDuration(seconds);
    // Known from the media itself; the ad's stated duration stays when the media says nothing.
    if (ZRPAdItem* entry = currentAdEntry(); entry && seconds > 0)
        entry->duration = float(seconds);
}

void ZRPVideoPlayer::playerItemPlaybackLikelyToKeepUpChanged(bool likely)
{
    PlayerCall call(m_callDepth);
    // During an ad or AirPlay the signal is ignored; those paths start playback themselves.
    if (hasCurrentAd() || m_airPlayActive)
        return;
    evaluateLikelyToKeepUp(likely);
}

void ZRPVideoPlayer::evaluateLikelyToKeepUp(bool likely)
{
    if (!likely) {
        setLoading(true);
        return;
    }
    // The state follows the rate unless a scrub is under way.
    if (!m_seeking)
        setPlaybackState(m_player->rate() == 0 ? ZRPPlaybackStatePaused : ZRPPlaybackStatePlaying);
    // A restore time already reached to the whole second is dropped: restore 30.0 with the player
    // at 30.4 does not seek again.
    if (!isNone(m_videoRestoreTime) && std::trunc(m_videoRestoreTime) == std::trunc(m_player->currentTime()))
        m_videoRestoreTime = -1;
    if (!isNone(m_videoRestoreTime) || m_seeking) {
        // While the viewer seeks with nothing to restore there is nowhere to jump.
        if (isNone(m_videoRestoreTime))
            return;
        // The target is consumed before the seek, so the pass made by seekCompleted goes on to
        // resume instead of seeking again.
        const double target = m_videoRestoreTime;
        m_videoRestoreTime = -1;
        setCurrentPlaybackTime(target);
        seekPlayer(target);
        return;
    }
    setLoading(false);
    if (m_playbackState == ZRPPlaybackStatePlaying) {
        addPeriodicTimeObserver();
        return;
    }
    // Autoplay starts only when the viewer has not paused.
    if (m_enableAutoPlay && !m_pausedByUser) {
        QPointer<ZRPVideoPlayer> self(this);
        playVideo();
        if (!self)
            return;
        const QString url = m_item ? m_item->videoUrl : QString();
        notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoStartedToPlay(url); });
    }
}

void ZRPVideoPlayer::playerItemMediaTypeChanged(int mediaType)
{
    PlayerCall call(m_callDepth);
    setMediaTypeValue(mediaType);
}

void ZRPVideoPlayer::playerItemLegibleOptionsChanged(const QList<LegibleOption>& options)
{
    PlayerCall call(m_callDepth);
    // An ad's options are ignored, so the saved content options are the ones applied again after
    // the break.
    if (hasCurrentAd())
        return;
    m_contentLegibleOptions = options;
    applyCaptions();
    emit legibleOptionsChanged();
}

void ZRPVideoPlayer::playerItemDidReachEnd()
{
    PlayerCall call(m_callDepth);
    if (const ZRPAdItem* entry = currentAdEntry()) {
        stopQuartileTimer();
        m_quarterNumber = -1;
        disarmAdWatchdog();
        const ZRPAdItem ad = *entry;
        const quint64 session = m_session;
        // False means a listener destroyed the engine, and nothing more is touched.
        if (!notifyAdsListeners([&](ZRPAdsProtocol* l) { l->adEndedToPlay(ad); }))
            return;
        // A listener may have stopped the engine or loaded another item meanwhile.
        if (session == m_session && hasCurrentAd())
            restoreVideoPlayback();
        return;
    }
    // Content end: time reports stop and listeners get the reason that playback ended.
    removePeriodicTimeObserver();
    m_player->pause();
    setPlaybackState(ZRPPlaybackStateStopped);
    setLoading(false);
    const QString url = m_item ? m_item->videoUrl : QString();
    notifyVideoListeners(
        [&](ZRPVideoPlayerDelegate* l) { l->videoEndedToPlay(url, ZRPVideoFinishReasonPlaybackEnded); });
}

void ZRPVideoPlayer::playerItemFailedToPlayToEnd(const Error& error)
{
    PlayerCall call(m_callDepth);
    failLoadedItem(error);
}

void ZRPVideoPlayer::rateChanged(double rate)
{
    // During a scrub the Seeking state stays, whatever the rate.
    if (m_seeking)
        return;
    if (rate == 0) {
        // A pause before the item is ready keeps the Preparing state.
        if (m_playbackState != ZRPPlaybackStatePreparing)
            setPlaybackState(ZRPPlaybackStatePaused);
    } else {
        setPlaybackState(ZRPPlaybackStatePlaying);
    }
}

// No casting target reports here yet; a future one calls this with its state.
void ZRPVideoPlayer::airPlayVideoActiveChanged(bool active)
{
    if (active == m_airPlayActive)
        return;
    m_airPlayActive = active;
    // Entering AirPlay keeps the current time as the resume point and holds time reports until the
    // transition completes; leaving clears the point.
    m_airplayTransitionDone = false;
    emit airPlayActiveChanged(active);
    if (!active) {
        m_timeToRestoreOnAirPlayChange = -1;
        m_preparedToPlayOnAirPlay = true;
        return;
    }
    m_preparedToPlayOnAirPlay = false;
    m_timeToRestoreOnAirPlayChange = m_player->currentTime();
    // Listeners hear of AirPlay at most once per item; resetPlaybackSession enables it again.
    if (m_deviceAirplayTransitionNotificationNeeded) {
        m_deviceAirplayTransitionNotificationNeeded = false;
        const QString url = m_item ? m_item->videoUrl : QString();
        notifyVideoListeners([&](ZRPVideoPlayerDelegate* l) { l->videoStartedToPlayOnAirplay(url); });
    }
}

// ---- listeners --------------------------------------------------------------------------------

void ZRPVideoPlayer::addVideoPlayerListener(ZRPVideoPlayerDelegate* listener)
{
    // Null and duplicate listeners are ignored; the engine never deletes them.
    if (listener && !m_videoListeners.contains(listener))
        m_videoListeners.append(listener);
}

void ZRPVideoPlayer::removeVideoPlayerListener(ZRPVideoPlayerDelegate* listener)
{
    m_videoListeners.removeAll(listener);
}

void ZRPVideoPlayer::addAdsListener(ZRPAdsProtocol* listener)
{
    if (listener && !m_adsListeners.contains(listener))
        m_adsListeners.append(listener);
}

void ZRPVideoPlayer::removeAdsListener(ZRPAdsProtocol* listener)
{
    m_adsListeners.removeAll(listener);
}

template <class F> bool ZRPVideoPlayer::notifyVideoListeners(F&& call)
{
    QPointer<ZRPVideoPlayer> self(this);
    // Iterating a copy lets listeners add or remove listeners during the loop; the QPointer stops
    // it when one destroys the engine, and false tells the caller to touch nothing more.
    const auto listeners = m_videoListeners;
    for (ZRPVideoPlayerDelegate* l : listeners) {
        if (!self)
            return false;
        if (m_videoListeners.contains(l)) // removed by an earlier one: it may be gone
            call(l);
    }
    return !self.isNull();
}

template <class F> bool ZRPVideoPlayer::notifyAdsListeners(F&& call)
{
    QPointer<ZRPVideoPlayer> self(this);
    const auto listeners = m_adsListeners;
    for (ZRPAdsProtocol* l : listeners) {
        if (!self)
            return false;
        // Ad listeners follow the same rule: one removed by an earlier listener is skipped.
        if (m_adsListeners.contains(l))
            call(l);
    }
    return !self.isNull();
}

} // namespace zrp
