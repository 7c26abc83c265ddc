#pragma once

#include "ui/Kit.h"

#include <QPainter>
#include <QWidget>

namespace zrp::ui {

// The keyboard's focus, drawn in a child laid over the control's own children (buttons,
// thumbnails), which would cover anything the control painted below them.
class FocusRing : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), Theme::cornerRadius, Theme::cornerRadius);
    }
};

} // namespace zrp::ui
