#pragma once

#include "core/Clock.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>

// Moves a widget from one rectangle to another on the product clock (so tests advance time
// instead of waiting): nothing moves during the delay, then the frames ease in and out over the
// duration, and done runs once it lands. The animation runs while its caller keeps the returned
// handle; invalidating or dropping it stops it, and done then never runs. A widget destroyed on
// the way stops it too.
std::shared_ptr<zrp::Timer> animateGeometry(QWidget* widget, const QRect& from, const QRect& to,
                                            qint64 delayMs, qint64 durationMs,
                                            std::function<void()> done = {});

// Calls step with the progress (0 to 1) on every frame over the duration, then done. The
// context's destruction stops it.
std::shared_ptr<zrp::Timer> animateProgress(QObject* context, qint64 delayMs, qint64 durationMs,
                                            std::function<void(qreal)> step, std::function<void()> done = {});
