/*
 * Runs frame-by-frame animations on the product clock and moves widgets with them. animateProgress
 * returns a ChainedTimer handle and schedules a one-shot delay timer on the context. When that
 * fires it records the start time, steps at 0 and starts a repeating frame timer, which becomes
 * the handle's current timer. Each frame computes the elapsed fraction and stops at 1, then runs
 * done. Both callbacks hold only a weak reference to the handle, so dropping or invalidating it
 * makes any later tick return at once. animateGeometry builds on animateProgress and applies an
 * in-out ease to a rectangle.
 */
#include "ClockAnimation.h"

#include <QEasingCurve>
#include <algorithm>

using namespace zrp;

namespace {
// 16 ms between frames, about 62 frames a second.
constexpr qint64 kFrameMs = 16;

// One handle for the whole run: the delay timer first, then the frame timer.
class ChainedTimer final : public Timer
{
public:
    // The handle is never scheduled itself; the base values are only needed to construct it.
    ChainedTimer() : Timer(kFrameMs, true) {}
    // Stops whichever timer is current, the delay or the frame timer, and marks the whole run as
    // finished.
    void invalidate() override
    {
        m_valid = false;
        if (m_current)
            m_current->invalidate();
        m_current.reset();
    }
    bool isValid() const override { return m_valid; }
    void setCurrent(std::shared_ptr<Timer> t) { m_current = std::move(t); }
    // Public so the callbacks can end a run without touching the timer that is firing at that
    // moment.
    bool m_valid = true;

private:
    std::shared_ptr<Timer> m_current;
};
} // namespace

std::shared_ptr<Timer> animateProgress(QObject* context, qint64 delayMs, qint64 durationMs,
                                       std::function<void(qreal)> step, std::function<void()> done)
{
    auto handle = std::make_shared<ChainedTimer>();
    std::weak_ptr<ChainedTimer> weak = handle;
    QPointer<QObject> guard(context);
    // The delay callback: it re-checks the handle and the context because either may have gone
    // while it waited.
    auto run = [weak, guard, durationMs, step, done] {
        QObject* context = guard.data();
        auto h = weak.lock();
        if (!h || !h->m_valid || !guard)
            return;
        const qint64 start = Clock::shared()->monotonicMs();
        step(0.0);
        // A zero or negative duration gives a single jump from 0 to 1 with no frames, and done
        // runs in the same turn.
        if (durationMs <= 0) {
            h->m_valid = false;
            step(1.0);
            if (done)
                done();
            return;
        }
        h->setCurrent(Timer::scheduled(
            kFrameMs, true,
            [weak, start, durationMs, step, done] {
                auto h2 = weak.lock();
                if (!h2 || !h2->m_valid)
                    return;
                // Elapsed time over duration, clamped so a late frame lands exactly on 1: with 300
                // ms, a tick at 150 ms gives 0.5 and one at 320 ms gives 1.0, which ends the run.
                const qreal t =
                    std::clamp(qreal(Clock::shared()->monotonicMs() - start) / qreal(durationMs), 0.0, 1.0);
                step(t);
                if (t >= 1.0) {
                    h2->invalidate();
                    if (done)
                        done();
                }
            },
            context));
    };
    // Even without a delay the first frame comes on a later turn, once the caller has set up.
    handle->setCurrent(Timer::scheduled(std::max<qint64>(0, delayMs), false, run, context));
    return handle;
}

std::shared_ptr<Timer> animateGeometry(QWidget* widget, const QRect& from, const QRect& to, qint64 delayMs,
                                       qint64 durationMs, std::function<void()> done)
{
    QPointer<QWidget> w(widget);
    // Set at once so the widget sits at the start position during the delay.
    widget->setGeometry(from);
    return animateProgress(
        widget, delayMs, durationMs,
        [w, from, to](qreal t) {
            if (!w)
                return;
            // With InOutQuad, 0.25 becomes 0.125. A width going from 200 to 280 is then 200 +
            // qRound(80 × 0.125) = 210.
            const qreal e = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
            auto lerp = [e](int a, int b) { return a + qRound((b - a) * e); };
            w->setGeometry(QRect(lerp(from.x(), to.x()), lerp(from.y(), to.y()),
                                 lerp(from.width(), to.width()), lerp(from.height(), to.height())));
        },
        std::move(done));
}
