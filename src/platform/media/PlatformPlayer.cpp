/*
 * Base half of every platform player: it picks the implementation, keeps the latest reported item
 * state, and runs the periodic time observers. Subclasses push state through the report methods,
 * each of which stores the value and emits its signal only when the value differs from the stored
 * one. reportTimeAdvanced turns each forward step of playback into observer calls at interval
 * boundaries. resetItemState clears the item's values silently, so a new item starts without stale
 * reports.
 */
#include "PlatformPlayer.h"

#include "MpvPlayer.h"

#include <cmath>
#include <mutex>

namespace zrp {

namespace {
std::mutex g_factoryMutex;
PlatformPlayer::Factory g_factory;
} // namespace

PlatformPlayer::PlatformPlayer(QObject* parent) : QObject(parent)
{
    // The static local runs once for the whole process, so the types are registered before any
    // player's signals can be delivered through queued connections.
    static const bool registered = [] {
        qRegisterMetaType<zrp::MediaTimeRange>();
        qRegisterMetaType<zrp::LegibleOption>();
        qRegisterMetaType<zrp::Error>();
        return true;
    }();
    Q_UNUSED(registered);
}

PlatformPlayer::~PlatformPlayer() = default;

PlatformPlayer* PlatformPlayer::create(QObject* parent)
{
    // The factory is copied under the lock and called after it is released, so a factory that
    // calls setFactory does not deadlock on the non-recursive mutex.
    Factory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory)
        return factory(parent);
    return new MpvPlayer(parent);
}

void PlatformPlayer::setFactory(Factory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

int PlatformPlayer::addPeriodicTimeObserver(qint64 intervalMs, TimeObserver fn)
{
    const int handle = m_nextObserver++;
    // Intervals are clamped to at least 1 ms, so reportTimeAdvanced never divides by zero.
    m_observers.emplace(handle, Observer{std::max<qint64>(1, intervalMs), std::move(fn)});
    timeObserversChanged();
    return handle;
}

void PlatformPlayer::removeTimeObserver(int handle)
{
    if (m_observers.erase(handle))
        timeObserversChanged();
}

QList<qint64> PlatformPlayer::timeObserverIntervals() const
{
    QList<qint64> intervals;
    for (const auto& [handle, o] : m_observers)
        intervals.append(o.intervalMs);
    return intervals;
}

void PlatformPlayer::reportTimeAdvanced(double from, double to)
{
    // Equal or backward times, and NaN, are not an advance and call nothing.
    if (!(to > from))
        return;
    // Handles first: an observer may add or remove observers while it runs.
    QList<int> due;
    for (const auto& [handle, o] : m_observers) {
        const double interval = double(o.intervalMs) / 1000.0;
        // A boundary k * interval with from < k * interval <= to; the small slack keeps a report
        // that lands exactly on its boundary from being lost to rounding.
        const double k = std::floor(to / interval + 1e-9);
        if (k * interval > from + 1e-9)
            due.append(handle);
    }
    for (int handle : due) {
        auto it = m_observers.find(handle);
        if (it == m_observers.end())
            continue;
        TimeObserver fn = it->second.fn; // a copy: the observer may remove itself
        // Observers get `to`, not the boundary that was crossed.
        fn(to);
    }
}

void PlatformPlayer::reportStatus(ItemStatus status, const Error& error)
{
    // A new error alone, with the status unchanged, still counts as a change.
    if (status == m_status && error == m_error)
        return;
    m_status = status;
    m_error = error;
    emit statusChanged(status, error);
}

void PlatformPlayer::reportDuration(double seconds)
{
    // Infinite, NaN or negative durations are stored as 0, so a stream with no finite length reads
    // as unknown.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit durationChanged(seconds);
}

void PlatformPlayer::reportLoadedTimeRanges(const QList<MediaTimeRange>& ranges)
{
    if (ranges == m_loadedRanges)
        return;
    m_loadedRanges = ranges;
    emit loadedTimeRangesChanged(ranges);
}

void PlatformPlayer::reportBufferEmpty(bool empty)
{
    if (empty == m_bufferEmpty)
        return;
    m_bufferEmpty = empty;
    emit playbackBufferEmptyChanged(empty);
}

void PlatformPlayer::reportLikelyToKeepUp(bool likely)
{
    if (likely == m_likelyToKeepUp)
        return;
    m_likelyToKeepUp = likely;
    emit playbackLikelyToKeepUpChanged(likely);
}

void PlatformPlayer::reportMediaType(int mediaType)
{
    if (mediaType == m_mediaType)
        return;
    m_mediaType = mediaType;
    emit mediaTypeChanged(mediaType);
}

void PlatformPlayer::reportLegibleOptions(const QList<LegibleOption>& options)
{
    if (options == m_legibleOptions)
        return;
    m_legibleOptions = options;
    emit legibleOptionsChanged(options);
}

void PlatformPlayer::reportRate(double rate)
{
    if (rate == m_rate)
        return;
    m_rate = rate;
    emit rateChanged(rate);
}

void PlatformPlayer::reportReadyForDisplay(bool ready)
{
    if (ready == m_readyForDisplay)
        return;
    m_readyForDisplay = ready;
    emit readyForDisplayChanged(ready);
}

// No signals are emitted here, and the rate, volume, mute and caption settings are left as they
// were.
void PlatformPlayer::resetItemState(const QUrl& url)
{
    m_url = url;
    m_status = ItemStatus::Unknown;
    m_error = Error();
    m_duration = 0;
    m_loadedRanges.clear();
    m_bufferEmpty = true;
    m_likelyToKeepUp = false;
    m_mediaType = 0;
    m_legibleOptions.clear();
    m_selectedLegible = -1;
    m_readyForDisplay = false;
}

} // namespace zrp
