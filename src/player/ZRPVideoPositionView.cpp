/*
 * Draws a small label that ignores the mouse: a rounded box with a downward point, holding the
 * current text. It starts hidden, and each setText resizes it to fit the text before repainting.
 */
#include "ZRPVideoPositionView.h"

#include "ui/Kit.h"

#include <QPainter>
#include <QPainterPath>

namespace zrp {

ZRPVideoPositionView::ZRPVideoPositionView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPVideoPositionView"));
    // Mouse events pass through to whatever lies beneath, so the bubble never blocks a drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(ui::Theme::font(13, true));
    resize(sizeHint());
    hide();
}

void ZRPVideoPositionView::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text.trimmed());
    resize(sizeHint());
    update();
}

QSize ZRPVideoPositionView::sizeHint() const
{
    // An empty text is measured as a placeholder so the bubble keeps a usable width. The width is
    // the text plus 20 px, at least 64: a 50 px text gives 70.
    const int w = fontMetrics().horizontalAdvance(m_text.isEmpty() ? QStringLiteral("00:00:00") : m_text);
    return QSize(std::max(64, w + 20), 38);
}

void ZRPVideoPositionView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A rounded box with a small point down to the thumb.
    const QRectF box(0.5, 0.5, width() - 1, height() - 9);
    QPainterPath path;
    path.addRoundedRect(box, ui::Theme::cornerRadius, ui::Theme::cornerRadius);
    const qreal mid = width() / 2.0;
    QPainterPath arrow;
    arrow.moveTo(mid - 7, box.bottom() - 1);
    arrow.lineTo(mid, height() - 1);
    arrow.lineTo(mid + 7, box.bottom() - 1);
    arrow.closeSubpath();
    // The box and the point are united into one outline, so no line is drawn across the point's
    // base.
    path = path.united(arrow);
    p.setPen(QPen(ui::Theme::hoverBorder, 1));
    p.setBrush(ui::Theme::surfaceRaised);
    p.drawPath(path);
    p.setPen(ui::Theme::text);
    p.drawText(box, Qt::AlignCenter, m_text.trimmed());
}

} // namespace zrp
