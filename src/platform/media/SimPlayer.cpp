/*
 * Implements a simulated PlatformPlayer that runs entirely on timers of the shared Clock,
 * following scripts kept per URL in a process-wide table. After loading, the position is
 * m_position plus the clock time since m_anchorMs, times the rate. anchor() folds the elapsed time
 * in before any change of rate, seek or observers. reschedule() arms a single tick timer for the
 * next observer boundary, stall, failure or end. onTick reports the time advanced, then applies
 * what is scripted at that moment and re-arms. m_generation, bumped by cancelAll(), lets open or
 * close called from an observer end a tick part-way through.
 */
#include "SimPlayer.h"

#include <cmath>

namespace zrp {

namespace {

constexpr double kEpsilon = 1e-9;

QHash<QUrl, SimMedia>& scripts()
{
    static QHash<QUrl, SimMedia> s;
    return s;
}

// QPointers, so a destroyed player reads as null and instances() skips it.
QList<QPointer<SimPlayer>>& made()
{
    static QList<QPointer<SimPlayer>> m;
    return m;
}

bool g_installed = false;

} // namespace

SimPlayer::SimPlayer(QObject* parent) : PlatformPlayer(parent)
{
    // Only players built while installed are recorded, including ones constructed directly rather
    // than through the factory.
    if (g_installed)
        made().append(this);
}

SimPlayer::~SimPlayer()
{
    // Invalidates every timer, so none fires into a destroyed player, and calls a pending seek
    // completion with false.
    cancelAll();
}

void SimPlayer::setMedia(const QUrl& url, const SimMedia& media)
{
    scripts().insert(url, media);
}

void SimPlayer::clearMedia()
{
    scripts().clear();
}

void SimPlayer::install()
{
    g_installed = true;
    PlatformPlayer::setFactory([](QObject* parent) { return new SimPlayer(parent); });
}

void SimPlayer::uninstall()
{
    g_installed = false;
    // Forgets the players without destroying them.
    made().clear();
    PlatformPlayer::setFactory({});
}

QList<SimPlayer*> SimPlayer::instances()
{
    QList<SimPlayer*> live;
    for (const auto& p : made())
        if (p)
            live.append(p.data());
    return live;
}

// ---- operations ------------------------------------------------------------------------------

void SimPlayer::open(const QUrl& url)
{
    m_calls.append(QStringLiteral("open ") + url.toString());
    // Runs before the reset: the old timers die, a pending seek completes with false, and the
    // generation bump stops a tick that is part-way through.
    cancelAll();
    resetItemState(url);
    // An invalid or unscripted URL leaves m_hasMedia false; the load timer then fires with delay 0
    // and reports "not found".
    m_hasMedia = url.isValid() && !url.isEmpty() && scripts().contains(url);
    m_media = m_hasMedia ? scripts().value(url) : SimMedia();
    m_ready = m_stalled = m_ended = m_failed = false;
    m_position = 0;
    m_stallDone = QList<bool>(m_media.stalls.size(), false);
    // A negative delay is clamped to 0. Even an immediate result arrives on a later turn of the
    // clock, never inside open().
    m_loadTimer = Clock::shared()->schedule(
        m_hasMedia ? std::max<qint64>(0, m_media.loadDelayMs) : 0, false,
        [this] {
            m_loadTimer.reset();
            if (!m_hasMedia) {
                reportStatus(ItemStatus::Failed,
                             Error::withMessage(MediaError::domain, MediaError::CannotOpen,
                                                QStringLiteral("not found: ") + this->url().toString()));
            } else if (m_media.failToLoad) {
                reportStatus(ItemStatus::Failed, scriptedError(QStringLiteral("the item failed to load")));
            } else {
                becomeReady();
            }
        },
        this);
}

void SimPlayer::close()
{
    m_calls.append(QStringLiteral("close"));
    cancelAll();
    m_hasMedia = false;
    m_ready = m_stalled = m_ended = m_failed = false;
    m_position = 0;
    // Reports rate 0 only when the rate was not already 0.
    if (rate() != 0)
        reportRate(0);
    resetItemState(QUrl());
}

void SimPlayer::setRate(double r)
{
    // NaN, infinities and negative rates are ignored without being logged in calls().
    if (!std::isfinite(r) || r < 0)
        return; // no reverse play here
    m_calls.append(QStringLiteral("rate ") + QString::number(r));
    // Folds the time played at the old rate into m_position first; for example, after 2000 ms at
    // rate 1 the position gains 2 s, and rate 2 counts from there.
    anchor();
    reportRate(r);
    reschedule();
}

double SimPlayer::currentTime() const
{
    if (!advancing())
        return m_position;
    // Example: m_position 10, anchor at 1000 ms, now 2500 ms, rate 2 gives 10 + 1.5 × 2 = 13,
    // capped at endTime().
    const double moved = double(Clock::shared()->monotonicMs() - m_anchorMs) / 1000.0 * rate();
    return std::min(m_position + moved, endTime());
}

void SimPlayer::seek(double seconds, SeekCompletion completion)
{
    m_calls.append(QStringLiteral("seek ") + QString::number(seconds));
    completeSeek(false); // a later seek cancels the pending one
    // Before ready, after a failure, or for a non-finite target, the completion is called with
    // false on a clock turn with delay 0.
    if (!m_ready || m_failed || !std::isfinite(seconds)) {
        // Nothing to seek in: cancelled, on a later turn like any other completion.
        auto keep = std::make_shared<SeekCompletion>(std::move(completion));
        Clock::shared()->schedule(
            0, false,
            [keep] {
                if (*keep)
                    (*keep)(false);
            },
            this);
        return;
    }
    // Must run before m_seekTimer is set: once a seek is in flight advancing() is false and
    // currentTime() freezes at m_position.
    anchor();
    m_seekCompletion = std::move(completion);
    // Example: on a 60 s item, seek(-5) goes to 0 and seek(999) goes to 60.
    m_seekTarget = std::clamp(seconds, 0.0, duration());
    if (m_tickTimer)
        m_tickTimer->invalidate();
    m_seekTimer = Clock::shared()->schedule(
        std::max<qint64>(0, m_media.seekDelayMs), false,
        [this] {
            m_seekTimer.reset();
            // The jump happens only when the seek delay ends; clearing m_ended lets a seek from
            // the end play again.
            m_position = m_seekTarget;
            m_anchorMs = Clock::shared()->monotonicMs();
            m_ended = false;
            completeSeek(true);
            reschedule();
        },
        this);
    // Advancing is false while the seek timer exists, so this only drops the tick timer.
    reschedule();
}

void SimPlayer::setVolume(double v)
{
    m_calls.append(QStringLiteral("volume ") + QString::number(v));
    m_volume = std::clamp(v, 0.0, 1.0);
}

void SimPlayer::setMuted(bool muted)
{
    m_calls.append(QStringLiteral("muted ") + QString::number(int(muted)));
    m_muted = muted;
}

void SimPlayer::setClosedCaptionDisplayEnabled(bool enabled)
{
    m_calls.append(QStringLiteral("cc ") + QString::number(int(enabled)));
    m_ccDisplay = enabled;
}

void SimPlayer::selectLegibleOption(int index)
{
    m_calls.append(QStringLiteral("legible ") + QString::number(index));
    // -1 selects no option; any other out-of-range index is logged but leaves the selection
    // unchanged.
    if (index >= -1 && index < legibleOptions().size())
        m_selectedLegible = index;
}

void SimPlayer::timeObserversChanged()
{
    // The next tick must follow the new set of intervals, counted from the time reached so far.
    anchor();
    reschedule();
}

// ---- the simulation --------------------------------------------------------------------------

bool SimPlayer::advancing() const
{
    // A seek still in flight freezes the time just as a stall does.
    return m_ready && rate() > 0 && !m_stalled && !m_ended && !m_failed && !m_seekTimer;
}

double SimPlayer::endTime() const
{
    // The early end counts only inside [0, duration); an endAt of -1, or 70 on a 60 s item, ends
    // at the duration.
    if (m_media.endAt >= 0 && m_media.endAt < duration())
        return m_media.endAt;
    return duration();
}

void SimPlayer::anchor()
{
    m_position = currentTime();
    m_anchorMs = Clock::shared()->monotonicMs();
}

void SimPlayer::reschedule()
{
    if (m_tickTimer) {
        m_tickTimer->invalidate();
        m_tickTimer.reset();
    }
    if (!advancing())
        return;
    // Every caller has just anchored or reset m_anchorMs, so m_position is the current time here.
    const double now = m_position;
    double target = endTime();
    for (qint64 ms : timeObserverIntervals()) {
        const double interval = double(ms) / 1000.0;
        // The next multiple of the interval strictly after now. With 0.5 s: now 1.2 gives 1.5; now
        // 1.5 gives floor(3 + ε) + 1 = 4, so 2.0, and a tick at a boundary does not fire again at
        // the same time.
        target = std::min(target, (std::floor(now / interval + kEpsilon) + 1) * interval);
    }
    for (int i = 0; i < m_media.stalls.size(); ++i)
        if (!m_stallDone[i] && m_media.stalls[i].at >= now - kEpsilon)
            target = std::min(target, m_media.stalls[i].at);
    if (m_media.failAt >= now - kEpsilon)
        target = std::min(target, m_media.failAt);
    target = std::max(target, now);
    // Item seconds become clock milliseconds divided by the rate, rounded up so the tick never
    // comes early; for example 0.5 s at rate 2 gives 250 ms, and ε keeps 250.0000001 from becoming
    // 251.
    const qint64 delayMs = qint64(std::ceil((target - now) / rate() * 1000.0 - kEpsilon));
    m_tickTimer = Clock::shared()->schedule(
        std::max<qint64>(0, delayMs), false, [this, target] { onTick(target); }, this);
}

void SimPlayer::onTick(double target)
{
    m_tickTimer.reset();
    const double from = m_position;
    m_position = target;
    m_anchorMs = Clock::shared()->monotonicMs();

    // Reports first, then what happens at that time. An observer may seek, open or close: then
    // this tick is over.
    const quint64 generation = m_generation;
    reportTimeAdvanced(from, target);
    // A seek, open or close from an observer changed the player; whatever was scripted at this
    // time is then skipped.
    if (generation != m_generation || m_seekTimer || !m_ready)
        return;
    if (m_tickTimer) {
        // The observer changed the rate: what happens here still happens.
        m_tickTimer->invalidate();
        m_tickTimer.reset();
    }

    for (int i = 0; i < m_media.stalls.size(); ++i) {
        // A stall or failure exactly at the end does not happen: reaching the end wins.
        if (!m_stallDone[i] && std::abs(m_media.stalls[i].at - target) < kEpsilon && target < endTime()) {
            m_stallDone[i] = true;
            m_stalled = true;
            reportBufferEmpty(true);
            reportLikelyToKeepUp(false);
            reportRanges();
            m_stallTimer = Clock::shared()->schedule(
                std::max<qint64>(0, m_media.stalls[i].lengthMs), false, [this] { endStall(); }, this);
            // The tick timer is not re-armed here; endStall() re-arms it when the stall is over.
            return;
        }
    }
    if (m_media.failAt >= 0 && std::abs(m_media.failAt - target) < kEpsilon && target < endTime()) {
        // m_failed stays set until the next open or close, which stops the time.
        m_failed = true;
        emit failedToPlayToEnd(scriptedError(QStringLiteral("playback stopped before the end")));
        return;
    }
    if (target >= endTime() - kEpsilon) {
        m_ended = true;
        emit didPlayToEnd();
        return;
    }
    reschedule();
}

void SimPlayer::endStall()
{
    // The anchor restarts here, so the stalled time does not count as playback.
    m_stallTimer.reset();
    m_stalled = false;
    m_anchorMs = Clock::shared()->monotonicMs();
    reportRanges();
    reportBufferEmpty(false);
    reportLikelyToKeepUp(true);
    reschedule();
}

void SimPlayer::becomeReady()
{
    reportDuration(m_media.duration);
    reportMediaType(m_media.mediaType);
    reportLegibleOptions(m_media.legibleOptions);
    // Set before ReadyToPlay is reported, so an observer reacting to that status can already seek.
    m_ready = true;
    reportStatus(ItemStatus::ReadyToPlay);
    reportRanges();
    reportBufferEmpty(false);
    reportLikelyToKeepUp(true);
    if (m_media.mediaType & MediaTrackVideo)
        reportReadyForDisplay(true);
    m_anchorMs = Clock::shared()->monotonicMs();
    reschedule();
}

void SimPlayer::reportRanges()
{
    // Buffered up to the next stall still to come, or to the end.
    double end = duration();
    // Example: duration 60, a stall at 10 already done and one at 30 still to come give the range
    // [0, 30].
    for (int i = 0; i < m_media.stalls.size(); ++i)
        if (!m_stallDone[i] && m_media.stalls[i].at >= m_position - kEpsilon)
            end = std::min(end, m_media.stalls[i].at);
    if (m_stalled)
        end = m_position;
    reportLoadedTimeRanges({MediaTimeRange{0, end}});
}

void SimPlayer::completeSeek(bool finished)
{
    // Only a seek in flight restarts the anchor; a plain completion leaves the time alone.
    if (m_seekTimer) {
        m_seekTimer->invalidate();
        m_seekTimer.reset();
        m_anchorMs = Clock::shared()->monotonicMs(); // the time stood still during the seek
    }
    // Taken out before the call, so a seek made from inside the completion installs its own
    // completion and that one is not overwritten.
    SeekCompletion done = std::move(m_seekCompletion);
    m_seekCompletion = nullptr;
    if (done)
        done(finished);
}

void SimPlayer::cancelAll()
{
    ++m_generation;
    for (auto* t : {&m_loadTimer, &m_tickTimer, &m_stallTimer})
        if (*t) {
            (*t)->invalidate();
            t->reset();
        }
    completeSeek(false);
}

Error SimPlayer::scriptedError(const QString& fallback) const
{
    // A scripted error wins; otherwise the code depends on which failure happened.
    if (!m_media.error.isNull())
        return m_media.error;
    return Error::withMessage(
        MediaError::domain, m_media.failToLoad ? MediaError::NotPlayable : MediaError::EndedEarly, fallback);
}

} // namespace zrp
