/*
 * One day cell of the schedule's date strip. The constructor fixes its texts and its today flag,
 * paintEvent draws them, and a left-button release inside the widget or Enter or Space emits
 * tapped. Highlighting switches its focus policy and accessible name. Left and Right find the
 * sibling whose object name carries the neighbouring tag, and gaining focus scrolls the nearest
 * enclosing QScrollArea to show it.
 */
#include "DateView.h"

#include "schedule/TimeUtil.h"
#include "ui/Kit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

using namespace zrp::ui;

DateView::DateView(const QDateTime& date, const QDateTime& today, int tag, QWidget* parent)
    : QWidget(parent), m_date(date), m_tag(tag)
{
    // keyPressEvent finds neighbours by this name, so tags must be unique among the strip's
    // siblings.
    setObjectName(QStringLiteral("DateView%1").arg(tag));
    m_dayOfWeek = TimeUtil::formatLocal(date, QStringLiteral("ddd")).toLower();
    m_dateLabel = TimeUtil::formatLocal(date, QStringLiteral("MMM d")).toLower();
    // Compares local calendar dates, so any time within the same day counts as today.
    m_isToday = date.toLocalTime().date() == today.toLocalTime().date();
    setFixedSize(kWidth, kHeight);
    // Only the chosen day is a stop of the Tab key; Left and Right walk the strip.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    updateAccessibleName();
}

void DateView::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    // StrongFocus makes Tab stop here; with ClickFocus only a click gives focus.
    setFocusPolicy(highlighted ? Qt::StrongFocus : Qt::ClickFocus);
    updateAccessibleName();
    update();
}

void DateView::updateAccessibleName()
{
    QString name = TimeUtil::formatLocal(m_date, QStringLiteral("dddd, MMMM d"));
    if (m_isToday)
        name += QStringLiteral(", today");
    if (m_highlighted)
        name += QStringLiteral(", selected");
    setAccessibleName(name);
}

void DateView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The face is inset by 3 horizontally and 4 vertically, which leaves room for the focus ring
    // drawn at insets 1 and 2 with a radius one larger.
    const QRectF box = QRectF(rect()).adjusted(3, 4, -3, -4);
    QColor fill = m_highlighted ? Theme::accent : Theme::surface;
    // The hover tint applies only to a day that is not chosen.
    if (!m_highlighted && underMouse())
        fill = Theme::hover;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, Theme::cornerRadius, Theme::cornerRadius);
    if (hasFocus()) {
        // The keyboard's focus: a ring outside the face, in white on the chosen day.
        p.setPen(QPen(m_highlighted ? Theme::text : Theme::accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), Theme::cornerRadius + 1,
                          Theme::cornerRadius + 1);
    }
    const QColor dark(0x0b, 0x0d, 0x0e);
    // Leaves 8 pixels of padding on each side; the weekday is not elided, but the date label is.
    const int w = width() - 16;
    QFont small = Theme::font(12, true);
    p.setFont(small);
    p.setPen(m_highlighted ? dark : Theme::secondaryText);
    p.drawText(QRect(8, 9, w, 16), Qt::AlignLeft | Qt::AlignVCenter, m_dayOfWeek);
    if (m_isToday) {
        p.setPen(m_highlighted ? dark : Theme::accent);
        p.drawText(QRect(8, 9, w, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("TODAY"));
    }
    const QFont big = Theme::font(19, m_highlighted);
    p.setFont(big);
    p.setPen(m_highlighted ? QColor(Qt::white) : Theme::secondaryText);
    p.drawText(QRect(8, 28, w, 26), Qt::AlignLeft | Qt::AlignVCenter, elided(m_dateLabel, big, w));
}

void DateView::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // Walks up the ancestors to the first QScrollArea; zero margins bring the view just inside the
    // edge.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(this, 0, 0);
            break;
        }
    update();
}

void DateView::mousePressEvent(QMouseEvent* e)
{
    // A press with any other button clears the flag; the event is accepted so it does not go on to
    // the parent.
    m_pressed = e->button() == Qt::LeftButton;
    e->accept();
}

void DateView::mouseReleaseEvent(QMouseEvent* e)
{
    // A tap needs a left press and a left release inside the widget; a release after dragging out
    // does nothing.
    const bool tap = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (tap)
        emit tapped(this);
}

void DateView::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit tapped(this);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // The strip's days are siblings in tag order.
        const QString next = QStringLiteral("DateView%1").arg(m_tag + (e->key() == Qt::Key_Left ? -1 : 1));
        if (parentWidget())
            if (auto* day = parentWidget()->findChild<DateView*>(next, Qt::FindDirectChildrenOnly))
                day->setFocus(Qt::TabFocusReason);
        return;
    }
    default:
        QWidget::keyPressEvent(e);
    }
}
