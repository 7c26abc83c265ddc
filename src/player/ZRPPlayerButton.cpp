/*
 * Draws a player icon button entirely by hand: a translucent rounded fill while hovered or
 * pressed, an accent outline while it has focus, and the icon centred at 30×30, dimmed when
 * disabled. Enter and leave events track the hover state, and each one repaints.
 */
#include "ZRPPlayerButton.h"

#include "ZRPPlayerResources.h"
#include "ui/Kit.h"

#include <QPainter>

namespace zrp {

ZRPPlayerButton::ZRPPlayerButton(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QPushButton(parent)
{
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    // Tab reaches the button but a click does not focus it, so the ring shows only for keyboard
    // use.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The 4 extra pixels leave room for the 2 px inset that paintEvent draws within.
    setFixedSize(ui::Theme::minimumTouchTarget + 4, ui::Theme::minimumTouchTarget + 4);
    setIconSize(QSize(30, 30));
}

void ZRPPlayerButton::setImage(const QString& name)
{
    m_image = name;
    setIcon(ZRPPlayerResources::icon(name));
    update();
}

void ZRPPlayerButton::enterEvent(QEnterEvent* e)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(e);
}

void ZRPPlayerButton::leaveEvent(QEvent* e)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(e);
}

void ZRPPlayerButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_hovered || isDown()) {
        p.setPen(Qt::NoPen);
        // Pressed uses alpha 60 against 32 for hover, so a press reads stronger.
        p.setBrush(QColor(255, 255, 255, isDown() ? 60 : 32));
        p.drawRoundedRect(r, ui::Theme::cornerRadius, ui::Theme::cornerRadius);
    }
    if (hasFocus()) {
        p.setPen(QPen(ui::Theme::accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, ui::Theme::cornerRadius, ui::Theme::cornerRadius);
    }
    const QSize s = iconSize();
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    // This paintEvent replaces QPushButton's drawing entirely, so the icon must be painted here,
    // and the text and native frame never appear.
    icon().paint(&p, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace zrp
