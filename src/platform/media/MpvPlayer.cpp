/*
 * Plays one item through an embedded libmpv core and turns its asynchronous events into
 * PlatformPlayer reports. open resolves HLS first: a .m3u8 address is fetched and read, and a
 * master playlist is reduced to one chosen variant. When that variant has a WebVTT rendition, it
 * is fetched separately and added as an in-memory subtitle track. Commands and property writes are
 * all asynchronous; libmpv's wakeup callback queues drainEvents on the main thread, which hands
 * each event to handleEvent. A generation counter bumped by open and close, together with the
 * loadfile reply's playlist entry id, keeps callbacks and events of an earlier item away from the
 * current one.
 */
#include "MpvPlayer.h"

#include "VideoSurface.h"
#include "core/RunLoop.h"
#include "media/CaptionFetcher.h"
#include "media/HlsPlaylist.h"
#include "net/HttpClient.h"

#include <QThreadPool>
#include <clocale>
#include <cmath>
#include <mpv/client.h>

namespace zrp {

namespace {

// Observed properties, by reply id.
enum Property : quint64
{
    // These ids come back as reply_userdata in property events. They start at 1, leaving 0 to
    // replies nobody waits for, such as setProperty's.
    PropDuration = 1,
    PropTimePos,
    PropPausedForCache,
    PropCacheState,
    PropTrackList,
    PropEofReached,
};

// Command replies above the property ids.
std::atomic<quint64> g_nextCommand{1000};

// A linear search by key. It returns nullptr when the node is not a map or lacks the key, and the
// node readers below treat nullptr as absent.
const mpv_node* mapValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    return nullptr;
}

QString nodeString(const mpv_node* n)
{
    return n && n->format == MPV_FORMAT_STRING ? QString::fromUtf8(n->u.string) : QString();
}

// Takes either numeric format, so a value arriving as an integer still reads as seconds.
double nodeDouble(const mpv_node* n, double fallback = 0)
{
    if (!n)
        return fallback;
    if (n->format == MPV_FORMAT_DOUBLE)
        return n->u.double_;
    if (n->format == MPV_FORMAT_INT64)
        return double(n->u.int64);
    return fallback;
}

bool nodeFlag(const mpv_node* n)
{
    return n && n->format == MPV_FORMAT_FLAG && n->u.flag;
}

// The default of -1 stands for "no id", matching m_entryId's unset value.
qint64 nodeInt(const mpv_node* n, qint64 fallback = -1)
{
    if (n && n->format == MPV_FORMAT_INT64)
        return n->u.int64;
    return fallback;
}

} // namespace

void MpvPlayer::prepareProcess()
{
    // libmpv expects the C numeric locale; the numbers this class writes with QString::number also
    // use '.'.
    std::setlocale(LC_NUMERIC, "C");
}

MpvPlayer::MpvPlayer(QObject* parent) : PlatformPlayer(parent)
{
    prepareProcess();
    m_mpv = mpv_create();
    if (!m_mpv)
        return;
    // The core starts idle and paused, with no video output until a surface attaches; scripts,
    // config files and default key bindings are all off.
    const std::pair<const char*, const char*> options[] = {
        {"vo", "null"},
        {"ao", "pulse,alsa,null"},
        {"hr-seek", "yes"},
        {"ytdl", "no"},
        {"load-scripts", "no"},
        {"config", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        {"idle", "yes"},
        {"pause", "yes"},
        // The item stays loaded at its end (as a platform item does), so it can be sought again.
        {"keep-open", "yes"},
        {"sub-auto", "no"},
        {"audio-display", "no"},
        {"network-timeout", "5"},
    };
    for (const auto& [name, value] : options)
        mpv_set_option_string(m_mpv, name, value);
    // On failure m_mpv stays null. Every method checks it, and open then reports
    // PlayerUnavailable.
    if (mpv_initialize(m_mpv) < 0) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    // Warning and error messages feed m_lastError and the skipped-segment check in handleEvent.
    mpv_request_log_messages(m_mpv, "warn");
    mpv_observe_property(m_mpv, PropDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, PropTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, PropPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, PropCacheState, "demuxer-cache-state", MPV_FORMAT_NODE);
    mpv_observe_property(m_mpv, PropTrackList, "track-list", MPV_FORMAT_NODE);
    mpv_observe_property(m_mpv, PropEofReached, "eof-reached", MPV_FORMAT_FLAG);
    // Called on libmpv's threads: only ask the main thread for one drain at a time.
    mpv_set_wakeup_callback(
        m_mpv,
        [](void* self) {
            auto* player = static_cast<MpvPlayer*>(self);
            // exchange returns the old flag, so only the first wakeup posts a drain. drainEvents
            // clears the flag before reading, so a wakeup during a drain posts another call and no
            // event is left waiting.
            if (!player->m_wakeupPending.exchange(true))
                QMetaObject::invokeMethod(player, "drainEvents", Qt::QueuedConnection);
        },
        this);
}

MpvPlayer::~MpvPlayer()
{
    // A pending seek completion is answered with false before teardown.
    completeSeek(false);
    if (m_fetch)
        m_fetch->cancel();
    delete m_captions;
    if (!m_mpv)
        return;
    // No wakeup runs after this returns (libmpv calls it under the same lock).
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    // The render context goes before the core does.
    if (m_surface)
        m_surface->releaseRenderContext();
    // Ending the core waits for its threads (a stream may be mid-read): not on the main thread.
    mpv_handle* mpv = m_mpv;
    m_mpv = nullptr;
    // The handle is copied into the task and m_mpv is nulled first, so nothing in this object can
    // use the dying core.
    QThreadPool::globalInstance()->start([mpv] { mpv_terminate_destroy(mpv); });
}

void MpvPlayer::setVideoSurface(VideoSurface* surface)
{
    if (m_surface == surface)
        return;
    // The old surface loses its render context before the switch.
    if (m_surface)
        m_surface->releaseRenderContext();
    m_surface = surface;
    if (!m_mpv)
        return;
    // "libmpv" renders through the render API into the surface; "null" discards the video while
    // audio plays on.
    setProperty("vo", surface ? QStringLiteral("libmpv") : QStringLiteral("null"));
    if (surface)
        surface->attach(this);
}

VideoSurface* MpvPlayer::videoSurface() const
{
    return m_surface;
}

void MpvPlayer::setFillsSurface(bool fill)
{
    // Kept even without a core. A panscan of 1.0 crops the picture to fill the surface; 0.0 shows
    // it whole.
    m_fill = fill;
    if (m_mpv)
        setProperty("panscan", fill ? QStringLiteral("1.0") : QStringLiteral("0.0"));
}

void MpvPlayer::setNetworkTimeout(double seconds)
{
    // Kept for later playlist and caption fetches, which use it in milliseconds.
    m_networkTimeout = seconds;
    if (m_mpv)
        setProperty("network-timeout", QString::number(seconds));
}

QString MpvPlayer::currentSubtitleText() const
{
    if (!m_mpv)
        return {};
    // On error the pointer is null, which becomes an empty QString.
    char* text = mpv_get_property_string(m_mpv, "sub-text");
    const QString s = QString::fromUtf8(text);
    mpv_free(text);
    return s;
}

// ---- the item --------------------------------------------------------------------------------

void MpvPlayer::open(const QUrl& url)
{
    // Taken before the reset, so "stop" is sent only when libmpv holds something.
    const bool hadItem = m_loading || m_loaded;
    // Bumping the generation first makes every pending fetch, caption or posted failure of the
    // previous item drop itself.
    ++m_generation;
    completeSeek(false);
    if (m_fetch)
        m_fetch->cancel();
    resetItemState(url);
    m_playedUrl = QUrl();
    m_waitingForSurface = m_loading = m_loaded = m_ended = m_skippedSegments = false;
    m_pausedForCache = m_underrun = m_started = m_variantHasClosedCaptions = false;
    // -1 means no track; applySubtitleSelection only uses ids above 0.
    m_embeddedCcTrack = m_subtitleTrack = -1;
    m_subtitleData.clear();
    m_subtitleAdded = false;
    m_resolvedUrl = QUrl();
    delete m_captions;
    m_lastError.clear();
    m_time = m_lastReported = 0;
    m_loadCommand = 0;
    m_entryId = -1;
    // Until the new loadfile's reply arrives, handleEvent ignores file events.
    m_accepting = false;
    if (hadItem && m_mpv)
        command({QStringLiteral("stop")});

    const quint64 generation = m_generation;
    if (!m_mpv || !url.isValid() || url.isEmpty()) {
        const Error error = !m_mpv
                                ? Error::withMessage(MediaError::domain, MediaError::PlayerUnavailable,
                                                     QStringLiteral("the media engine could not be started"))
                                : Error::withMessage(MediaError::domain, MediaError::CannotOpen,
                                                     QStringLiteral("no valid address to play"));
        // The failure is posted rather than reported inside open, so the caller sees Failed after
        // open returns; a later open or close cancels it through the generation check.
        RunLoop::post(
            [this, generation, error] {
                if (generation == m_generation)
                    failItem(error);
            },
            this);
        return;
    }
    // Decided by the path alone, case-insensitively: "/live/index.M3U8?token=x" counts as a
    // playlist, because the query is not part of the path.
    if (!url.path().endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
        m_resolvedUrl = url;
        startItem(generation);
        return;
    }
    // A playlist: read it here, so that a master opens the one variant we choose.
    HttpRequest request(url);
    // Seconds to milliseconds: the default of 5 gives 5000.
    request.timeoutMs = int(m_networkTimeout * 1000);
    request.maxBodyBytes = 4 * 1024 * 1024;
    m_fetch = HttpClient::shared().send(request,
                                        [this, generation](const HttpResponse& response, const Error& error) {
                                            if (generation == m_generation)
                                                playlistArrived(response, error);
                                        });
}

void MpvPlayer::playlistArrived(const HttpResponse& response, const Error& error)
{
    // A transport failure gives NetworkFailure; an HTTP status of 400 or more gives CannotOpen.
    if (error) {
        failItem(Error::withMessage(MediaError::domain, MediaError::NetworkFailure,
                                    QStringLiteral("the playlist could not be fetched: ") + error.message()));
        return;
    }
    if (response.status >= 400) {
        failItem(Error::withMessage(MediaError::domain, MediaError::CannotOpen,
                                    QStringLiteral("the playlist answered HTTP %1").arg(response.status)));
        return;
    }
    // Relative URIs in the playlist resolve against the response's URL when it has one.
    const QUrl base = response.url.isEmpty() ? url() : response.url;
    switch (media::HlsPlaylist::kindOf(response.body)) {
    case media::HlsPlaylist::Kind::NotAPlaylist:
        failItem(Error::withMessage(MediaError::domain, MediaError::NotPlayable,
                                    QStringLiteral("the address does not give an HLS playlist")));
        return;
    case media::HlsPlaylist::Kind::Media:
        // A media playlist is handed to libmpv by address, and libmpv fetches it again itself.
        m_resolvedUrl = base;
        startItem(m_generation);
        return;
    case media::HlsPlaylist::Kind::Master:
        break;
    }
    QString why;
    const auto master = media::HlsPlaylist::readMaster(response.body, base, &why);
    const int maxHeight = variantHeightLimit();
    const auto variant = master ? master->chooseVariant(maxHeight) : std::nullopt;
    // A variant whose URI is invalid counts as no variant.
    if (!variant || !variant->uri.isValid()) {
        failItem(Error::withMessage(MediaError::domain, MediaError::NotPlayable,
                                    master ? QStringLiteral("the master playlist has no variant to play")
                                           : QStringLiteral("the master playlist is unreadable: ") + why));
        return;
    }
    // An empty value or "NONE" means the variant declares no in-band captions.
    m_variantHasClosedCaptions =
        !variant->closedCaptions.isEmpty() && variant->closedCaptions != QLatin1String("NONE");
    m_resolvedUrl = variant->uri;
    startItem(m_generation);
    // Loading starts first; the captions arrive later and are added once the item has loaded.
    if (const auto rendition = master->subtitleRendition(&*variant))
        fetchCaptions(base, *rendition, maxHeight);
}

int MpvPlayer::variantHeightLimit() const
{
    // An explicit maximum resolution wins. Otherwise a visible surface gives its height in device
    // pixels: 540 at a ratio of 2 is 1080. Otherwise there is no limit.
    if (m_maxResolution.isValid() && m_maxResolution.height() > 0)
        return m_maxResolution.height();
    if (m_surface && m_surface->isVisible())
        return int(m_surface->height() * m_surface->devicePixelRatioF());
    return std::numeric_limits<int>::max();
}

void MpvPlayer::fetchCaptions(const QUrl& master, const media::HlsRendition& rendition, int maxHeight)
{
    // The WebVTT rendition comes as one re-timed track; until it is here the stream plays
    // without captions, and if it never comes it plays without them.
    delete m_captions;
    m_captions = new media::CaptionFetcher(&HttpClient::shared(), this);
    m_captions->setTimeoutMs(int(m_networkTimeout * 1000));
    const quint64 generation = m_generation;
    // The option's name falls back to the language when the rendition has no name.
    const LegibleOption option{rendition.name.isEmpty() ? rendition.language : rendition.name,
                               rendition.language, QStringLiteral("sbtl")};
    m_captions->fetch(
        master,
        [this, generation, option](const media::CaptionResult& result) {
            // A stale generation or an empty track adds nothing; playback simply goes on without
            // captions.
            if (generation != m_generation || result.track.isEmpty())
                return;
            m_subtitleOption = option;
            m_subtitleData = result.track.toWebVtt();
            addSubtitles();
        },
        maxHeight);
}

void MpvPlayer::addSubtitles()
{
    // Called both by the caption fetch and by onFileLoaded; whichever comes second adds the track,
    // once per item.
    if (!m_loaded || m_subtitleData.isEmpty() || m_subtitleAdded)
        return;
    m_subtitleAdded = true;
    command({QStringLiteral("sub-add"), QStringLiteral("memory://") + QString::fromUtf8(m_subtitleData),
             QStringLiteral("auto"), m_subtitleOption.name, m_subtitleOption.language});
}

void MpvPlayer::startItem(quint64 generation)
{
    if (generation != m_generation || m_resolvedUrl.isEmpty())
        return;
    // The item is parked; surfaceReady, or surfaceGone, calls startItem again.
    if (m_surface && !m_surface->isRenderReady()) {
        // The render API needs the surface's GL context; the item starts once it exists.
        m_waitingForSurface = true;
        return;
    }
    m_waitingForSurface = false;
    loadFile(m_resolvedUrl);
}

void MpvPlayer::loadFile(const QUrl& url)
{
    m_playedUrl = url;
    m_loading = true;
    // Set before loadfile, so the item starts playing, or stays paused at rate 0, from its first
    // frame.
    setProperty("pause", rate() > 0 ? QStringLiteral("no") : QStringLiteral("yes"));
    // A fresh reply id per load, so a reply to an earlier loadfile cannot be taken for this one.
    m_loadCommand = g_nextCommand++;
    command({QStringLiteral("loadfile"), url.toString(QUrl::FullyEncoded), QStringLiteral("replace")},
            m_loadCommand);
}

void MpvPlayer::close()
{
    const bool hadItem = m_loading || m_loaded;
    ++m_generation;
    completeSeek(false);
    if (m_fetch)
        m_fetch->cancel();
    if (hadItem && m_mpv)
        command({QStringLiteral("stop")});
    m_waitingForSurface = m_loading = m_loaded = m_ended = false;
    m_loadCommand = 0;
    m_entryId = -1;
    m_accepting = false;
    m_playedUrl = QUrl();
    m_resolvedUrl = QUrl();
    m_subtitleData.clear();
    m_subtitleAdded = false;
    delete m_captions;
    // Rate 0 is reported only when it changes, so a repeated close sends no second rate report.
    if (rate() != 0) {
        if (m_mpv)
            setProperty("pause", QStringLiteral("yes"));
        reportRate(0);
    }
    resetItemState(QUrl());
}

void MpvPlayer::surfaceReady()
{
    if (m_waitingForSurface) {
        startItem(m_generation);
        return;
    }
    // A surface whose GL context was replaced (moved into another window): freeing the old
    // render context took the item's video away. Selecting it again makes libmpv seek to refresh
    // the picture, and on HLS that seek can land at the end; the seek that follows puts playback
    // back where it was.
    if (m_loaded && m_seekCommand == 0) {
        // Taken before the track is toggled, because the refresh seek may move m_time.
        const double at = m_time;
        setProperty("vid", QStringLiteral("no"));
        setProperty("vid", QStringLiteral("auto"));
        command({QStringLiteral("seek"), QString::number(at, 'f', 3), QStringLiteral("absolute+exact")});
    }
}

void MpvPlayer::surfaceGone()
{
    // The surface is already gone, so its render context is not released here.
    m_surface = nullptr;
    if (m_mpv)
        setProperty("vo", QStringLiteral("null"));
    // An item waiting for the surface now starts without video.
    if (m_waitingForSurface)
        startItem(m_generation);
}

// ---- playback --------------------------------------------------------------------------------

void MpvPlayer::setRate(double r)
{
    if (!std::isfinite(r) || r < 0)
        return;
    if (m_mpv) {
        // Speed is left alone at rate 0, so resuming keeps the previous speed; 0 only pauses.
        if (r > 0)
            setProperty("speed", QString::number(r));
        setProperty("pause", r > 0 ? QStringLiteral("no") : QStringLiteral("yes"));
    }
    // Reported even without a core, so rate() always holds the last accepted value.
    reportRate(r);
}

double MpvPlayer::currentTime() const
{
    return m_loaded ? m_time : 0;
}

void MpvPlayer::seek(double seconds, SeekCompletion completion)
{
    // Any earlier seek completes with false first, so only one completion is ever outstanding.
    completeSeek(false);
    if (!m_loaded || !std::isfinite(seconds)) {
        // Posted so the completion never runs inside seek itself.
        RunLoop::post(
            [completion] {
                if (completion)
                    completion(false);
            },
            this);
        return;
    }
    // Clamps to [0, duration], or only raises negatives when the duration is unknown: -3 gives 0,
    // and 125 on a 120 s item gives 120.
    const double target = std::clamp(seconds, 0.0, duration() > 0 ? duration() : seconds);
    m_seekCompletion = std::move(completion);
    m_seekCommand = g_nextCommand++;
    // The reply sets this; the completion then waits for PLAYBACK_RESTART.
    m_seekQueued = false;
    command({QStringLiteral("seek"), QString::number(target, 'f', 6), QStringLiteral("absolute+exact")},
            m_seekCommand);
}

void MpvPlayer::completeSeek(bool finished)
{
    m_seekCommand = 0;
    m_seekQueued = false;
    // Moved out and cleared before the call, so a completion that starts a new seek does not lose
    // the new one.
    SeekCompletion done = std::move(m_seekCompletion);
    m_seekCompletion = nullptr;
    if (done)
        done(finished);
}

void MpvPlayer::setVolume(double v)
{
    m_volume = std::clamp(v, 0.0, 1.0);
    // Maps 0..1 onto libmpv's 0..100: 0.35 becomes 35.
    if (m_mpv)
        setProperty("volume", QString::number(m_volume * 100.0));
}

void MpvPlayer::setMuted(bool muted)
{
    m_muted = muted;
    if (m_mpv)
        setProperty("mute", muted ? QStringLiteral("yes") : QStringLiteral("no"));
}

void MpvPlayer::setClosedCaptionDisplayEnabled(bool enabled)
{
    m_ccDisplay = enabled;
    applySubtitleSelection();
}

void MpvPlayer::selectLegibleOption(int index)
{
    // -1 turns the subtitle option off; other indexes must name an existing option.
    if (index < -1 || index >= legibleOptions().size())
        return;
    m_selectedLegible = index;
    applySubtitleSelection();
}

void MpvPlayer::applySubtitleSelection()
{
    if (!m_mpv || !m_loaded)
        return;
    // Priority: the selected external subtitle, then the embedded captions when their display is
    // on, else no subtitles.
    QString sid = QStringLiteral("no");
    if (m_selectedLegible >= 0 && m_subtitleTrack > 0)
        sid = QString::number(m_subtitleTrack);
    else if (m_ccDisplay && m_embeddedCcTrack > 0)
        sid = QString::number(m_embeddedCcTrack);
    setProperty("sid", sid);
}

// ---- libmpv's events -------------------------------------------------------------------------

void MpvPlayer::drainEvents()
{
    // Cleared before reading, so a wakeup arriving mid-drain queues another call.
    m_wakeupPending = false;
    // The loop stops if handling an event destroys the player.
    QPointer<MpvPlayer> self(this);
    while (self && m_mpv) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty.
        mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvPlayer::handleEvent(const mpv_event& event)
{
    if (event.event_id == MPV_EVENT_LOG_MESSAGE) {
        const auto* msg = static_cast<mpv_event_log_message*>(event.data);
        const QString text = QString::fromUtf8(msg->text).trimmed();
        // The HLS reader skips a segment it cannot get and goes on: the stream is then incomplete.
        // (libav's messages reach only the first libmpv of a process; the time jump and the early
        // end below catch a skip in the others.)
        if (m_loading && text.contains(QLatin1String("Failed to open segment")))
            m_skippedSegments = true;
        // The last error-level message becomes the failure text in onEndFile.
        if (msg->log_level <= MPV_LOG_LEVEL_ERROR && !text.isEmpty())
            m_lastError = text;
        return;
    }
    if (event.event_id == MPV_EVENT_COMMAND_REPLY) {
        if (event.reply_userdata == m_loadCommand && m_loadCommand != 0) {
            const auto* reply = static_cast<mpv_event_command*>(event.data);
            // Records the entry id the reply names; from now on file events count.
            m_entryId = nodeInt(mapValue(reply->result, "playlist_entry_id"));
            m_accepting = true;
            if (event.error < 0)
                failItem(Error::withMessage(MediaError::domain, MediaError::CannotOpen,
                                            QString::fromUtf8(mpv_error_string(event.error))));
        } else if (event.reply_userdata == m_seekCommand && m_seekCommand != 0) {
            // A rejected seek completes with false. An accepted one is only marked queued, and the
            // completion waits for the restart that follows.
            if (event.error < 0)
                completeSeek(false);
            else
                m_seekQueued = true;
        }
        return;
    }
    // Everything of an earlier item comes before the reply to our loadfile: not ours.
    if (!m_loading || !m_accepting)
        return;
    switch (event.event_id) {
    case MPV_EVENT_START_FILE:
        // Used when the loadfile reply named no entry.
        if (m_entryId < 0)
            m_entryId = static_cast<mpv_event_start_file*>(event.data)->playlist_entry_id;
        break;
    case MPV_EVENT_FILE_LOADED:
        onFileLoaded();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<mpv_event_end_file*>(event.data);
        // END_FILE for another entry, such as the item just replaced, is ignored.
        if (end->playlist_entry_id == m_entryId)
            onEndFile(end->reason, end->error);
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART: {
        if (!m_loaded)
            break;
        if (m_seekQueued) {
            // libmpv pauses at the end of an item; a seek away from it plays on at the rate.
            setProperty("pause", rate() > 0 ? QStringLiteral("no") : QStringLiteral("yes"));
            // The position after the seek becomes the baseline, so the seek's jump counts neither
            // as playback nor as a skip.
            m_lastReported = m_time;
            completeSeek(true);
        }
        // Only on the first restart: buffering reports begin, and ready-for-display is reported
        // only when there is video.
        if (!m_started) {
            m_started = true;
            updateBuffering();
            if (mediaType() & MediaTrackVideo)
                reportReadyForDisplay(true);
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* p = static_cast<mpv_event_property*>(event.data);
        // Property changes before the item loads are dropped; onFileLoaded reads what it needs
        // directly.
        if (!m_loaded)
            break;
        switch (event.reply_userdata) {
        case PropDuration:
            if (p->format == MPV_FORMAT_DOUBLE)
                reportDuration(*static_cast<double*>(p->data));
            break;
        case PropTimePos: {
            if (p->format != MPV_FORMAT_DOUBLE)
                break;
            const double t = *static_cast<double*>(p->data);
            m_time = t;
            const double from = m_lastReported;
            m_lastReported = t;
            // Playback moves forwards in small steps; a jump is a seek and reports nothing. A
            // jump forwards that nobody asked for is the stream skipping what it could not read.
            if (m_seekCommand == 0 && rate() > 0 && t > from && t - from < 2.0)
                reportTimeAdvanced(from, t);
            else if (m_seekCommand == 0 && m_started && t - from >= 2.0)
                m_skippedSegments = true;
            break;
        }
        case PropPausedForCache:
            // libmpv delivers a flag as an int.
            m_pausedForCache = p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data);
            updateBuffering();
            break;
        case PropCacheState: {
            if (p->format != MPV_FORMAT_NODE)
                break;
            const auto* node = static_cast<mpv_node*>(p->data);
            m_underrun = nodeFlag(mapValue(*node, "underrun"));
            QList<MediaTimeRange> ranges;
            if (const mpv_node* list = mapValue(*node, "seekable-ranges");
                list && list->format == MPV_FORMAT_NODE_ARRAY)
                for (int i = 0; i < list->u.list->num; ++i) {
                    const mpv_node& r = list->u.list->values[i];
                    const double start = nodeDouble(mapValue(r, "start"));
                    const double end = nodeDouble(mapValue(r, "end"));
                    // Stored as start and length: 5 to 35 s becomes {5, 30}. Empty or reversed
                    // ranges are dropped.
                    if (end > start)
                        ranges.append({start, end - start});
                }
            reportLoadedTimeRanges(ranges);
            updateBuffering();
            break;
        }
        case PropTrackList:
            updateTracks();
            break;
        case PropEofReached:
            // True runs the end handling. False, as after seeking back from the end, re-arms it so
            // the next end is reported again.
            if (p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data))
                onEofReached();
            else
                m_ended = false;
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void MpvPlayer::onFileLoaded()
{
    m_loaded = true;
    double d = 0;
    // Read here because property changes that came before loading were dropped.
    if (mpv_get_property(m_mpv, "duration", MPV_FORMAT_DOUBLE, &d) >= 0)
        reportDuration(d);
    updateTracks();
    reportStatus(ItemStatus::ReadyToPlay);
    // Checked again because the ReadyToPlay report may lead to a close or a new open.
    if (m_loaded)
        addSubtitles();
}

void MpvPlayer::onEndFile(int reason, int error)
{
    if (reason != MPV_END_FILE_REASON_ERROR && reason != MPV_END_FILE_REASON_EOF)
        return; // stopped or replaced by us
    const bool wasLoaded = m_loaded;
    m_loading = m_loaded = false;
    completeSeek(false);
    // libmpv's last logged error is preferred over the bare error code.
    QString message = m_lastError.isEmpty() ? QString::fromUtf8(mpv_error_string(error)) : m_lastError;
    if (!wasLoaded) {
        // An unknown format or nothing to play gives NotPlayable; any other failure to load gives
        // CannotOpen.
        const int code = error == MPV_ERROR_UNKNOWN_FORMAT || error == MPV_ERROR_NOTHING_TO_PLAY
                             ? MediaError::NotPlayable
                             : MediaError::CannotOpen;
        failItem(Error::withMessage(MediaError::domain, code, message));
        return;
    }
    if (reason == MPV_END_FILE_REASON_EOF) {
        // Without keep-open this is the end; it still counts only when it is the whole item.
        onEofReached();
        return;
    }
    // An error after loading is reported as EndedEarly rather than a failed status.
    emit failedToPlayToEnd(Error::withMessage(MediaError::domain, MediaError::EndedEarly, message));
}

void MpvPlayer::onEofReached()
{
    // The end is handled once until eof-reached goes false again.
    if (m_ended)
        return;
    m_ended = true;
    completeSeek(false);
    const double d = duration();
    // libmpv also calls a dropped network the end of the file: an end well before the duration,
    // or one reached over skipped segments, is a failure.
    if (m_skippedSegments || (d > 0 && m_time < d - 1.0)) {
        const QString message =
            m_skippedSegments
                ? QStringLiteral("segments of the stream could not be read")
                : QStringLiteral("playback stopped at %1 s of %2 s").arg(m_time, 0, 'f', 1).arg(d, 0, 'f', 1);
        emit failedToPlayToEnd(Error::withMessage(MediaError::domain, MediaError::EndedEarly, message));
        return;
    }
    emit didPlayToEnd();
}

void MpvPlayer::updateTracks()
{
    mpv_node node;
    if (mpv_get_property(m_mpv, "track-list", MPV_FORMAT_NODE, &node) < 0)
        return;
    int bits = 0;
    m_embeddedCcTrack = -1;
    m_subtitleTrack = -1;
    if (node.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < node.u.list->num; ++i) {
            const mpv_node& t = node.u.list->values[i];
            const QString type = nodeString(mapValue(t, "type"));
            const QString codec = nodeString(mapValue(t, "codec"));
            const int id = int(nodeInt(mapValue(t, "id")));
            // Album art does not count as video.
            if (type == QLatin1String("video") && !nodeFlag(mapValue(t, "albumart")))
                bits |= MediaTrackVideo;
            else if (type == QLatin1String("audio"))
                bits |= MediaTrackAudio;
            else if (type == QLatin1String("sub") && codec.startsWith(QLatin1String("eia_")))
                m_embeddedCcTrack = id;
            else if (type == QLatin1String("sub") && nodeFlag(mapValue(t, "external")))
                m_subtitleTrack = id;
        }
    }
    mpv_free_node_contents(&node);
    // The master's declaration sets the captions bit even before libmpv lists the track.
    if (m_variantHasClosedCaptions || m_embeddedCcTrack > 0)
        bits |= MediaTrackClosedCaptions;
    reportMediaType(bits);
    // The captions are an option once libmpv has the track.
    const bool hadOptions = !legibleOptions().isEmpty();
    // At most one option exists: the fetched rendition, once libmpv lists its track.
    reportLegibleOptions(m_subtitleTrack > 0 ? QList<LegibleOption>{m_subtitleOption}
                                             : QList<LegibleOption>{});
    // Selection is re-applied only when the option appears or disappears.
    if (hadOptions != !legibleOptions().isEmpty())
        applySubtitleSelection();
}

void MpvPlayer::updateBuffering()
{
    if (!m_started)
        return; // empty until the first picture is out
    // Either libmpv's cache pause or a demuxer underrun counts as an empty buffer.
    const bool empty = m_pausedForCache || m_underrun;
    reportBufferEmpty(empty);
    reportLikelyToKeepUp(!empty);
}

void MpvPlayer::failItem(const Error& error)
{
    m_loading = m_loaded = false;
    completeSeek(false);
    reportStatus(ItemStatus::Failed, error);
}

void MpvPlayer::setProperty(const char* name, const QString& value)
{
    const QByteArray v = value.toUtf8();
    const char* data = v.constData();
    // The async call copies the string, so the local buffer can go out of scope; reply id 0 marks
    // an answer nobody waits for.
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_STRING, static_cast<void*>(&data));
}

void MpvPlayer::command(const QStringList& args, quint64 userdata)
{
    // The UTF-8 copies must outlive argv until mpv_command_async copies them.
    QList<QByteArray> bytes;
    for (const QString& a : args)
        bytes.append(a.toUtf8());
    QList<const char*> argv;
    for (const QByteArray& b : bytes)
        argv.append(b.constData());
    // libmpv reads argv up to a null entry.
    argv.append(nullptr);
    mpv_command_async(m_mpv, userdata, argv.data());
}

} // namespace zrp
