/*
 * A popover anchored to a rectangle in some view. Frame paints a rounded panel with an arrow and
 * holds the content controller's view in its layout. presentPopoverFromRect creates the frame in
 * the anchor view's window, inserts the content view, places the frame through layoutFrame, moves
 * the focus inside and installs an application-wide event filter. The filter places the frame
 * again when the window is resized. It dismisses the popover on Escape inside it, and on presses
 * outside the frame, the passthrough views and any overlay. dismiss removes the filter, hides the
 * frame and sends the content its disappear calls, emitting didDismissPopover only for user
 * actions. m_visible gates all of this.
 */
#include "PopoverController.h"

#include "Kit.h"
#include "ViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace zrp::ui {

namespace {
// Also half the width of the arrow's base, in paintEvent.
constexpr int kArrow = 13; // arrow depth
constexpr int kBorder = 6; // frame around the content
constexpr int kMargin = 8; // distance kept from the window's edges
} // namespace

class PopoverController::Frame : public QFrame
{
public:
    explicit Frame(QWidget* parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("Popover"));
        // The stylesheet background stays off; paintEvent draws the whole shape, shadow included.
        setAttribute(Qt::WA_StyledBackground, false);
        // Holds the keys (Escape) for its content but is no stop of its own on the Tab round.
        setFocusPolicy(Qt::ClickFocus);
        auto* l = new QVBoxLayout(this);
        // Margins are set per arrow side in layoutFrame, so the content stays clear of the arrow's
        // band.
        l->setSpacing(0);
    }
    Arrow arrow = ArrowUp;
    // An x position for up and down arrows, a y position for left and right arrows.
    int arrowOffset = 0; // along the edge, from the frame's corner

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel, so the 1-pixel outline falls on pixel centres.
        QRectF body = rect().adjusted(0.5, 0.5, -0.5, -0.5);
        switch (arrow) {
        case ArrowUp:
            // The body gives up kArrow on the arrow's side; the tip is drawn in the band left
            // free.
            body.adjust(0, kArrow, 0, 0);
            break;
        case ArrowDown:
            body.adjust(0, 0, 0, -kArrow);
            break;
        case ArrowLeft:
            body.adjust(kArrow, 0, 0, 0);
            break;
        case ArrowRight:
            body.adjust(0, 0, -kArrow, 0);
            break;
        default:
            break;
        }
        QPainterPath path;
        path.addRoundedRect(body, Theme::cornerRadius * 2, Theme::cornerRadius * 2);
        QPolygonF tip;
        const qreal a = arrowOffset;
        switch (arrow) {
        case ArrowUp:
            // The tip's base reaches one pixel into the body, so no seam opens between the polygon
            // and the rounded rectangle.
            tip << QPointF(a - kArrow, body.top() + 1) << QPointF(a, 0)
                << QPointF(a + kArrow, body.top() + 1);
            break;
        case ArrowDown:
            tip << QPointF(a - kArrow, body.bottom() - 1) << QPointF(a, height())
                << QPointF(a + kArrow, body.bottom() - 1);
            break;
        case ArrowLeft:
            tip << QPointF(body.left() + 1, a - kArrow) << QPointF(0, a)
                << QPointF(body.left() + 1, a + kArrow);
            break;
        case ArrowRight:
            tip << QPointF(body.right() - 1, a - kArrow) << QPointF(width(), a)
                << QPointF(body.right() - 1, a + kArrow);
            break;
        default:
            break;
        }
        path.addPolygon(tip);
        // Winding fill counts the overlap as inside; simplified() then merges both into one
        // outline, so the border does not cross the tip's base.
        path.setFillRule(Qt::WindingFill);
        // Soft shadow first, then the panel.
        p.fillPath(path.translated(0, 3), QColor(0, 0, 0, 90));
        p.fillPath(path.simplified(), Theme::surface);
        p.setPen(QPen(Theme::separator, 1));
        p.drawPath(path.simplified());
    }
};

PopoverController::Frame* PopoverController::panel() const
{
    // m_frame is only ever given a Frame in presentPopoverFromRect, so this cast matches what it
    // holds.
    return static_cast<Frame*>(m_frame.data());
}

PopoverController::PopoverController(ViewController* content, QObject* parent)
    : QObject(parent), m_content(content)
{}

PopoverController::~PopoverController()
{
    qApp->removeEventFilter(this);
    if (m_frame) {
        // The content's view belongs to its controller, not to us.
        if (m_content && m_content->isViewLoaded() && m_content->view()->parent() == m_frame)
            m_content->view()->setParent(nullptr);
        delete m_frame.data();
    }
}

void PopoverController::setContentViewController(ViewController* content)
{
    if (m_content == content)
        return;
    // Appear and disappear calls go out only while the popover is shown; otherwise the new view is
    // inserted on the next present.
    const bool shown = m_visible;
    if (m_content && m_content->isViewLoaded() && m_frame && m_content->view()->parent() == m_frame) {
        if (shown)
            m_content->willDisappear(false);
        m_content->view()->hide();
        // The old view is taken out of the frame, so it leaves the layout and does not die with
        // the frame.
        m_content->view()->setParent(nullptr);
        if (shown)
            m_content->didDisappear(false);
    }
    m_content = content;
    if (shown && m_frame && m_content) {
        m_content->willAppear(false);
        m_frame->layout()->addWidget(m_content->view());
        m_content->view()->show();
        layoutFrame();
        m_content->didAppear(false);
    }
}

QSize PopoverController::popoverContentSize() const
{
    // An explicit size wins, then the content's preferred size, then 320 by 480.
    if (m_size.isValid())
        return m_size;
    if (m_content && m_content->contentSizeForViewInPopover().isValid())
        return m_content->contentSizeForViewInPopover();
    return QSize(320, 480);
}

void PopoverController::setPopoverContentSize(const QSize& size)
{
    m_size = size;
    // While hidden there is nothing to place; presenting lays the frame out anyway.
    if (m_visible)
        layoutFrame();
}

void PopoverController::setPassthroughViews(const QList<QWidget*>& views)
{
    m_passthrough.clear();
    // Weak pointers, so a deleted passthrough view turns null and is skipped by eventFilter.
    for (QWidget* w : views)
        m_passthrough << QPointer<QWidget>(w);
}

bool PopoverController::isPopoverVisible() const
{
    // m_visible alone is not enough, because the frame can be hidden along with its window.
    return m_visible && m_frame && m_frame->isVisible();
}

void PopoverController::presentPopoverFromRect(const QRect& rect, QWidget* inView, int arrows, bool)
{
    if (!inView || !m_content)
        return;
    QWidget* window = inView->window();
    if (m_frame && m_frame->parentWidget() != window) {
        delete m_frame.data();
        m_frame = nullptr;
    }
    if (!m_frame)
        m_frame = new Frame(window);
    m_anchorRect = rect;
    m_anchorView = inView;
    // The anchor is mapped into window coordinates; layoutFrame maps it again on every placement.
    m_anchor = QRect(inView->mapTo(window, rect.topLeft()), rect.size());
    // Zero means any side is allowed.
    m_arrows = arrows ? arrows : ArrowAny;
    const bool wasVisible = m_visible;
    // Presenting a popover that is already visible only moves it, without a second round of appear
    // calls.
    if (!wasVisible)
        m_content->willAppear(false);
    if (m_content->view()->parent() != m_frame)
        m_frame->layout()->addWidget(m_content->view());
    m_content->view()->show();
    layoutFrame();
    m_frame->show();
    m_frame->raise();
    // The keys start on the content's first control, where the focus can be seen.
    QWidget* first = nullptr;
    // The walk follows the focus chain from the frame until it wraps back to it, and takes the
    // first visible, enabled descendant that accepts Tab focus.
    for (QWidget* w = m_frame->nextInFocusChain(); w && w != m_frame; w = w->nextInFocusChain())
        if (m_frame->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_frame) &&
            w->isEnabled()) {
            first = w;
            break;
        }
    if (first)
        first->setFocus(Qt::TabFocusReason);
    else
        m_frame->setFocus(Qt::OtherFocusReason);
    m_visible = true;
    // When the filter is already installed, Qt moves it instead of adding a second copy, so
    // presenting again does not duplicate it.
    qApp->installEventFilter(this);
    if (!wasVisible)
        m_content->didAppear(false);
}

void PopoverController::layoutFrame()
{
    if (!m_frame)
        return;
    QWidget* window = m_frame->parentWidget();
    // Anchored to the view, not to a spot: when the window is resized (or turned) the popover
    // follows its button.
    if (m_anchorView && m_anchorView->window() == window)
        m_anchor = QRect(m_anchorView->mapTo(window, m_anchorRect.topLeft()), m_anchorRect.size());
    const QSize content = popoverContentSize();
    const QRect area = window->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // Content of 320 by 480 gives 332 by 505 with the arrow above or below, and 345 by 492 with
    // the arrow at the side.
    const QSize vertical(content.width() + 2 * kBorder, content.height() + 2 * kBorder + kArrow);
    const QSize horizontal(content.width() + 2 * kBorder + kArrow, content.height() + 2 * kBorder);

    // Prefer the side with room: below, above, right, left.
    Arrow arrow = ArrowUp;
    // If no allowed side fits, the arrow stays ArrowUp and the panel goes below the anchor.
    if ((m_arrows & ArrowUp) && m_anchor.bottom() + vertical.height() <= area.bottom())
        arrow = ArrowUp;
    else if ((m_arrows & ArrowDown) && m_anchor.top() - vertical.height() >= area.top())
        arrow = ArrowDown;
    else if ((m_arrows & ArrowLeft) && m_anchor.right() + horizontal.width() <= area.right())
        arrow = ArrowLeft;
    else if ((m_arrows & ArrowRight) && m_anchor.left() - horizontal.width() >= area.left())
        arrow = ArrowRight;

    QRect r;
    if (arrow == ArrowUp || arrow == ArrowDown) {
        r.setSize(vertical);
        int x = m_anchor.center().x() - vertical.width() / 2;
        // std::max keeps the upper bound from falling below the lower one when the area is
        // narrower than the panel; x is then area.left().
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() - vertical.width()));
        const int y = arrow == ArrowUp ? m_anchor.bottom() : m_anchor.top() - vertical.height();
        // Only the top is clamped; a panel taller than the remaining space runs past the bottom
        // margin.
        r.moveTo(x, std::max(area.top(), y));
        // The anchor's centre at x 100 with the frame at x 8 gives offset 92. The clamp to 19
        // through width minus 19 keeps the tip's base off the rounded corners.
        panel()->arrowOffset =
            std::clamp(m_anchor.center().x() - x, kArrow + 6, vertical.width() - kArrow - 6);
        m_frame->layout()->setContentsMargins(kBorder, kBorder + (arrow == ArrowUp ? kArrow : 0), kBorder,
                                              kBorder + (arrow == ArrowDown ? kArrow : 0));
    } else {
        r.setSize(horizontal);
        int y = m_anchor.center().y() - horizontal.height() / 2;
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - horizontal.height()));
        const int x = arrow == ArrowLeft ? m_anchor.right() : m_anchor.left() - horizontal.width();
        // Here y is clamped but x is not.
        r.moveTo(x, y);
        panel()->arrowOffset =
            std::clamp(m_anchor.center().y() - y, kArrow + 6, horizontal.height() - kArrow - 6);
        m_frame->layout()->setContentsMargins(kBorder + (arrow == ArrowLeft ? kArrow : 0), kBorder,
                                              kBorder + (arrow == ArrowRight ? kArrow : 0), kBorder);
    }
    m_arrow = arrow;
    panel()->arrow = arrow;
    m_frame->setGeometry(r);
    // Lay the content out now, not on a later turn: a touch may come before that turn.
    m_frame->layout()->activate();
    m_frame->update();
}

void PopoverController::dismissPopoverAnimated(bool)
{
    // Dismissal by code: byUser is false, so no signal is emitted.
    dismiss(false);
}

void PopoverController::dismiss(bool byUser)
{
    // A second dismissal does nothing, and callbacks do not repeat.
    if (!m_visible)
        return;
    m_visible = false;
    qApp->removeEventFilter(this);
    if (m_content)
        m_content->willDisappear(false);
    if (m_frame)
        m_frame->hide();
    if (m_content)
        m_content->didDisappear(false);
    if (byUser)
        emit didDismissPopover();
}

bool PopoverController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_visible || !m_frame)
        return false;
    const QEvent::Type t = event->type();
    // A resize of the window the frame lives in.
    if (t == QEvent::Resize && watched == m_frame->parentWidget()) {
        // Seen before the window has laid its children out: placed again once it has, so the
        // arrow finds its button where the layout moved it.
        layoutFrame();
        // The context object drops the timer if the controller is gone. m_visible is checked again
        // because the popover may have been dismissed before the timer fires.
        QTimer::singleShot(0, this, [this] {
            if (m_visible)
                layoutFrame();
        });
        return false;
    }
    // Escape counts only when the focus is inside the popover; elsewhere it goes on to its target.
    if (t == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == m_frame || m_frame->isAncestorOf(w))) {
            dismiss(true);
            return true;
        }
        return false;
    }
    if (t != QEvent::MouseButtonPress && t != QEvent::TouchBegin)
        return false;
    // An ignored press travels up to the parents with the same event; only the widget that
    // first received it tells where the touch was.
    const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
    // The timestamp is compared too, because a later event could reuse the same address.
    if (event == m_lastPress && stamp == m_lastPressTime)
        return false;
    m_lastPress = event;
    m_lastPressTime = stamp;
    auto* w = qobject_cast<QWidget*>(watched);
    // Presses in other windows never dismiss the popover.
    if (!w || w->window() != m_frame->window())
        return false;
    if (w == m_frame || m_frame->isAncestorOf(w))
        return false;
    for (const auto& p : m_passthrough)
        if (p && (p == w || p->isAncestorOf(w)))
            return false;
    // A later popover or alert above us handles its own touches.
    for (QWidget* above = w; above; above = above->parentWidget())
        if (above->property("zrpOverlay").toBool())
            return false;
    dismiss(true);
    // Consumed, so the press that dismisses the popover does not also act on the widget under it.
    return true;
}

} // namespace zrp::ui
