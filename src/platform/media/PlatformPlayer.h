#pragma once

#include "core/Error.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>

namespace zrp {

// Failures of the media player, in domain "ZRPMediaErrorDomain"; userInfo "message" says what
// happened in words.
namespace MediaError {
inline const QString domain = QStringLiteral("ZRPMediaErrorDomain");
enum Code
{
    CannotOpen = 1,       // the URL is empty, invalid or not found
    NotPlayable = 2,      // what the URL gives is no media the player can play
    NetworkFailure = 3,   // the server failed, dropped or stalled past the time-out
    EndedEarly = 4,       // playback stopped before the end (network drop, skipped segments)
    PlayerUnavailable = 5 // the media engine could not be started
};
} // namespace MediaError

// One range of the item's timeline that is buffered, in seconds.
struct MediaTimeRange
{
    double start = 0;
    double duration = 0;
    double end() const { return start + duration; }
    bool operator==(const MediaTimeRange&) const = default;
};

// Track bits of an item: what the engine keeps as its media type.
enum MediaTrackBits : int
{
    MediaTrackVideo = 1,
    MediaTrackAudio = 2,
    MediaTrackClosedCaptions = 4,
};

// One option of the item's legible (captions and subtitles) group.
struct LegibleOption
{
    QString name;      // the rendition's name, as a viewer would see it
    QString language;  // language tag, may be empty
    QString mediaType; // "sbtl": subtitles in WebVTT form; "clcp": captions carried in the video
    bool operator==(const LegibleOption&) const = default;
};

// The media player the playback engine sits on: one item at a time, opened from a URL.
//
// Every report is a signal emitted on the main thread, in the order the player saw the changes,
// and only when the value really changed. The getters always answer with the latest reported
// value, so a slot may read the whole state. A new open() or close() ends every report of the
// previous item: nothing of it arrives afterwards (pending seeks complete as cancelled first).
//
// Buffering does not change the rate: while the buffer is empty the time stands still and playback
// resumes by itself once the player is likely to keep up again.
class PlatformPlayer : public QObject
{
    Q_OBJECT

public:
    enum class ItemStatus
    {
        Unknown = 0,
        ReadyToPlay = 1,
        Failed = 2
    };
    Q_ENUM(ItemStatus)

    using SeekCompletion = std::function<void(bool finished)>;
    using TimeObserver = std::function<void(double seconds)>;
    using Factory = std::function<PlatformPlayer*(QObject* parent)>;

    explicit PlatformPlayer(QObject* parent = nullptr);
    ~PlatformPlayer() override;

    // A player for the engine: the installed factory's (a test's simulated player), else the real
    // one. The caller owns it through `parent`.
    static PlatformPlayer* create(QObject* parent = nullptr);
    // Installs a factory; an empty one restores the real player.
    static void setFactory(Factory factory);

    // ---- the item ---------------------------------------------------------------------------
    // Loads the item at url in place of any previous one. The status is Unknown until the item is
    // ready or failed; an invalid or empty URL fails (reported on a later turn). The rate is kept:
    // a playing player plays the new item as soon as it can.
    virtual void open(const QUrl& url) = 0;
    // Unloads the item: the rate goes to 0 (reported), pending seeks complete as cancelled, and the
    // state returns to that of a player with no item. Reports nothing of the item afterwards.
    virtual void close() = 0;

    QUrl url() const { return m_url; }
    ItemStatus status() const { return m_status; }
    Error error() const { return m_error; }        // when Failed
    double duration() const { return m_duration; } // seconds; 0 until known, or when not finite
    QList<MediaTimeRange> loadedTimeRanges() const { return m_loadedRanges; }
    bool isPlaybackBufferEmpty() const { return m_bufferEmpty; }
    bool isPlaybackLikelyToKeepUp() const { return m_likelyToKeepUp; }
    int mediaType() const { return m_mediaType; } // MediaTrackBits
    QList<LegibleOption> legibleOptions() const { return m_legibleOptions; }
    bool isReadyForDisplay() const { return m_readyForDisplay; }

    // ---- playback -----------------------------------------------------------------------------
    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    // 0 pauses; any other rate plays (the rate is kept until changed, through stalls too).
    virtual void setRate(double rate) = 0;
    double rate() const { return m_rate; }
    // The item's current time in seconds (0 with no item).
    virtual double currentTime() const = 0;

    // An exact seek (no tolerance either side). The completion runs once on the main thread:
    // finished = true when the player got there, false when a later seek, open() or close()
    // cancelled it, or the item failed first.
    virtual void seek(double seconds, SeekCompletion completion = {}) = 0;

    // Volume 0..1, and mute on top of it.
    virtual void setVolume(double volume) = 0;
    double volume() const { return m_volume; }
    virtual void setMuted(bool muted) = 0;
    bool isMuted() const { return m_muted; }

    // Captions carried in the video ("clcp" options), shown when no legible option is selected.
    virtual void setClosedCaptionDisplayEnabled(bool enabled) = 0;
    bool isClosedCaptionDisplayEnabled() const { return m_ccDisplay; }
    // Selects a legible option by index in legibleOptions(), or none with -1. An index out of
    // range is ignored.
    virtual void selectLegibleOption(int index) = 0;
    int selectedLegibleOption() const { return m_selectedLegible; }
    bool allowsEmptyLegibleSelection() const { return true; }

    // A preference for the variant a multi-variant stream opens with (before open()): the largest
    // variant within this size, in pixels. Empty: no limit.
    void setPreferredMaximumResolution(QSize size) { m_maxResolution = size; }
    QSize preferredMaximumResolution() const { return m_maxResolution; }

    // ---- periodic time ------------------------------------------------------------------------
    // Calls fn with the current time each time playback passes a multiple of intervalMs on the
    // item's timeline (so every interval while playing, nothing while paused or stalled). Returns
    // a handle for removeTimeObserver.
    int addPeriodicTimeObserver(qint64 intervalMs, TimeObserver fn);
    void removeTimeObserver(int handle);
    bool hasTimeObservers() const { return !m_observers.empty(); }

signals:
    void statusChanged(zrp::PlatformPlayer::ItemStatus status, const zrp::Error& error);
    void durationChanged(double seconds);
    void loadedTimeRangesChanged(const QList<zrp::MediaTimeRange>& ranges);
    void playbackBufferEmptyChanged(bool empty);
    void playbackLikelyToKeepUpChanged(bool likely);
    void mediaTypeChanged(int mediaType);
    void legibleOptionsChanged(const QList<zrp::LegibleOption>& options);
    void rateChanged(double rate);
    // The first picture of the item is decoded and can be shown.
    void readyForDisplayChanged(bool ready);
    void didPlayToEnd();
    // Playback stopped before the end: the network dropped, segments were skipped or broke.
    void failedToPlayToEnd(const zrp::Error& error);

protected:
    // Subclasses report through these: each stores the value and emits only on a change.
    void reportStatus(ItemStatus status, const Error& error = {});
    void reportDuration(double seconds);
    void reportLoadedTimeRanges(const QList<MediaTimeRange>& ranges);
    void reportBufferEmpty(bool empty);
    void reportLikelyToKeepUp(bool likely);
    void reportMediaType(int mediaType);
    void reportLegibleOptions(const QList<LegibleOption>& options);
    void reportRate(double rate);
    void reportReadyForDisplay(bool ready);
    // Playback moved from `from` to `to`: calls, once, each observer with a multiple of its
    // interval in (from, to]. A seek is no advance: subclasses do not report across one.
    void reportTimeAdvanced(double from, double to);
    // An observer was added or removed (a simulated player schedules its next report).
    virtual void timeObserversChanged() {}
    QList<qint64> timeObserverIntervals() const;
    // Back to the item state of a player without an item, without reports; the new URL is kept.
    // The rate is the player's, not the item's: it stays.
    void resetItemState(const QUrl& url);

    // Stored settings, for subclasses to apply.
    QUrl m_url;
    double m_volume = 1.0;
    bool m_muted = false;
    bool m_ccDisplay = false;
    int m_selectedLegible = -1;
    QSize m_maxResolution;

private:
    struct Observer
    {
        qint64 intervalMs;
        TimeObserver fn;
    };
    ItemStatus m_status = ItemStatus::Unknown;
    Error m_error;
    double m_duration = 0;
    QList<MediaTimeRange> m_loadedRanges;
    bool m_bufferEmpty = true;
    bool m_likelyToKeepUp = false;
    int m_mediaType = 0;
    QList<LegibleOption> m_legibleOptions;
    double m_rate = 0;
    bool m_readyForDisplay = false;
    std::map<int, Observer> m_observers;
    int m_nextObserver = 1;
};

} // namespace zrp

Q_DECLARE_METATYPE(zrp::MediaTimeRange)
Q_DECLARE_METATYPE(zrp::LegibleOption)
