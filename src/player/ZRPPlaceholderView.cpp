/*
 * Paints a named 16:9 picture scaled to fit on black, with an optional elided line of text below
 * it. The widget starts hidden and lets mouse events pass through.
 */
#include "ZRPPlaceholderView.h"

#include "ZRPPlayerResources.h"
#include "ui/Kit.h"

#include <QPainter>

namespace zrp {

ZRPPlaceholderView::ZRPPlaceholderView(const QString& image, const QString& text, QWidget* parent)
    : QWidget(parent), m_image(image), m_text(text)
{
    setObjectName(image);
    // With no text, the image name serves as the accessible name.
    setAccessibleName(text.isEmpty() ? image : text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(ui::Theme::font(18, true));
    hide();
}

void ZRPPlaceholderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const int textHeight = m_text.isEmpty() ? 0 : 48;
    // 48 pixels at the bottom are kept for the text line, and only when there is text.
    const QRect area = rect().adjusted(0, 0, 0, -textHeight);
    // The pictures are 16:9; fit them inside the area, aspect kept.
    QSize s(16, 9);
    s.scale(area.size(), Qt::KeepAspectRatio);
    // For a 640x408 widget with text, the area is 640x360, and the picture fills it exactly.
    const QRect target(area.center() - QPoint(s.width() / 2, s.height() / 2), s);
    const QPixmap pm = ZRPPlayerResources::pixmap(m_image, s, devicePixelRatioF());
    p.drawPixmap(target.topLeft(), pm);
    if (!m_text.isEmpty()) {
        p.setPen(ui::Theme::text);
        // The line starts 20 pixels above the picture's bottom, so the text overlaps it. Eliding
        // to width - 32 leaves 16 pixels on each side.
        const QRect line(0, target.bottom() - 20, width(), textHeight);
        p.drawText(line, Qt::AlignCenter, ui::elided(m_text, font(), width() - 32));
    }
}

} // namespace zrp
