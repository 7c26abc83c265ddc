#pragma once

#include <QPoint>

class QWidget;

namespace zrp::ui {

// Shows or hides `widget` with an opacity fade lasting `ms`. A widget being shown is visible at
// once and fades in, sliding by `slideFrom` into its place when given; a widget being hidden
// stays on screen while it fades out and is hidden at the end. A new call takes over from a
// running fade at the opacity reached. With `ms` <= 0, or a widget that is not on screen, the
// change happens at once. The effect is removed when the fade ends, so the widget paints
// directly again.
void fadeWidget(QWidget* widget, bool visible, int ms, QPoint slideFrom = {});

// A fade started by fadeWidget is running on `widget`.
bool isFading(const QWidget* widget);

} // namespace zrp::ui
