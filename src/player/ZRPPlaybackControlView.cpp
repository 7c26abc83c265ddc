/*
 * Builds the control rack as two styled bars over the picture and keeps them placed. The
 * constructor fills a narrow top bar with Done, and a bottom bar with play, pause, the scrubber,
 * the remaining time, captions, volume and full screen. Every resize lays the bars out again and
 * then moves the position bubble over the scrubber's thumb. Presses and double clicks on the view
 * itself are ignored, so they fall through to the widget beneath, and isOnRack tells a caller
 * whether a point lies on a visible bar, menu or panel.
 */
#include "ZRPPlaybackControlView.h"

#include "ZRPCCView.h"
#include "ZRPCustomUISlider.h"
#include "ZRPPlayerButton.h"
#include "ZRPVideoPositionView.h"
#include "ZRPVolumeExpanderView.h"
#include "ui/Kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace zrp {

namespace {
constexpr int kTopBarHeight = 64;
constexpr int kBottomBarHeight = 72;
// Gap between the view's edges and each bar, so the bottom bar spans the width less 2 * kMargin.
constexpr int kMargin = 16;

// The stylesheet is scoped by object name, so the translucent fill and rounded corners apply to
// the bar alone and not to the buttons inside it; WA_StyledBackground makes the plain QWidget
// paint that background.
QWidget* makeBar(const QString& name, QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("#%1 { background-color: rgba(16, 18, 20, 200); border-radius: %2px; }")
                           .arg(name)
                           .arg(ui::Theme::cornerRadius * 2));
    return bar;
}
} // namespace

ZRPPlaybackControlView::ZRPPlaybackControlView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPPlaybackControlView"));
    setAccessibleName(tr("Player controls"));

    m_topBar = makeBar(QStringLiteral("PlayerTopBar"), this);
    auto* top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(8, 8, 8, 8);
    m_done = new ZRPPlayerButton(QStringLiteral("DoneButton"), tr("Done"), m_topBar);
    m_done->setImage(QStringLiteral("done"));
    m_done->setToolTip(tr("Done (Esc)"));
    top->addWidget(m_done);
    top->addStretch(1);

    m_bottomBar = makeBar(QStringLiteral("PlayerBottomBar"), this);
    auto* bottom = new QHBoxLayout(m_bottomBar);
    bottom->setContentsMargins(10, 8, 10, 8);
    bottom->setSpacing(8);
    m_play = new ZRPPlayerButton(QStringLiteral("PlayButton"), tr("Play"), m_bottomBar);
    m_play->setImage(QStringLiteral("play"));
    m_play->setToolTip(tr("Play (Space)"));
    m_pause = new ZRPPlayerButton(QStringLiteral("PauseButton"), tr("Pause"), m_bottomBar);
    m_pause->setImage(QStringLiteral("pause"));
    m_pause->setToolTip(tr("Pause (Space)"));
    // Only play shows at first; a hidden widget takes no room in the layout, so whichever of the
    // two is visible takes the same slot.
    m_pause->hide();
    bottom->addWidget(m_play);
    bottom->addWidget(m_pause);

    m_scrubber = new ZRPCustomUISlider(m_bottomBar);
    // Stretch 1 gives the scrubber all the bar's spare width.
    bottom->addWidget(m_scrubber, 1);

    m_remaining = new QLabel(m_bottomBar);
    m_remaining->setObjectName(QStringLiteral("RemainingTimeLabel"));
    m_remaining->setFont(ui::Theme::font(15, true));
    m_remaining->setStyleSheet(QStringLiteral("color: %1;").arg(ui::Theme::text.name()));
    m_remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum width taken from the widest text, "-00:00:00", keeps the label, and so the
    // scrubber's length, from shifting as the remaining time changes length.
    m_remaining->setMinimumWidth(m_remaining->fontMetrics().horizontalAdvance(QStringLiteral("-00:00:00")) + 6);
    m_remaining->setText(QStringLiteral("- 0:00"));
    bottom->addWidget(m_remaining);

    m_cc = new ZRPCCView(m_bottomBar, this);
    bottom->addWidget(m_cc);
    m_volume = new ZRPVolumeExpanderView(m_bottomBar, this);
    bottom->addWidget(m_volume);
    m_fullScreen = new ZRPPlayerButton(QStringLiteral("FullScreenButton"), tr("Full screen"), m_bottomBar);
    m_fullScreen->setImage(QStringLiteral("fullscreen_enter"));
    m_fullScreen->setToolTip(tr("Full screen (F)"));
    bottom->addWidget(m_fullScreen);

    // The bubble is a child of the whole view, not of a bar, so it can float above the bottom bar.
    m_position = new ZRPVideoPositionView(this);
}

void ZRPPlaybackControlView::layoutBars()
{
    // The top bar is at most 96 px wide: for a width of 400, min(368, 96) gives 96. The bottom bar
    // sits kMargin above the bottom: for a height of 600, y = 600 - 72 - 16 = 512.
    m_topBar->setGeometry(kMargin, kMargin, std::min(width() - 2 * kMargin, 96), kTopBarHeight);
    m_bottomBar->setGeometry(kMargin, height() - kBottomBarHeight - kMargin, width() - 2 * kMargin,
                             kBottomBarHeight);
    // The bubble's position depends on the bottom bar's new geometry, so it is placed after the
    // bars.
    placePositionView();
}

void ZRPPlaybackControlView::placePositionView()
{
    // The thumb's centre, in the scrubber's coordinates, is mapped into this view's coordinates;
    // only x is used.
    const QPoint thumb = m_scrubber->mapTo(this, QPoint(m_scrubber->thumbCentreX(m_scrubber->fraction()), 0));
    m_position->resize(m_position->sizeHint());
    // Keeps the bubble inside the view. With width 400 and a 60 px bubble, a thumb at x 20 gives
    // -10, which is clamped to 0, and a thumb at 390 gives 360, clamped to 340. max(0, ...) keeps
    // the upper bound from falling below the lower one when the view is narrower than the bubble.
    const int x = std::clamp(thumb.x() - m_position->width() / 2, 0, std::max(0, width() - m_position->width()));
    // Two pixels above the bottom bar.
    m_position->move(x, m_bottomBar->y() - m_position->height() - 2);
    // Keeps the bubble above the bars, which are its siblings.
    m_position->raise();
}

void ZRPPlaybackControlView::resizeEvent(QResizeEvent*)
{
    layoutBars();
}

bool ZRPPlaybackControlView::isOnRack(const QPoint& p) const
{
    // p is compared with each widget's geometry(), which is in that widget's parent's coordinates;
    // a null menu or panel and any hidden widget are skipped.
    for (QWidget* w : {m_topBar, m_bottomBar, m_cc->menu(), m_volume->panel()})
        if (w && w->isVisible() && w->geometry().contains(p))
            return true;
    return false;
}

void ZRPPlaybackControlView::mousePressEvent(QMouseEvent* e)
{
    // Between the bars the touch belongs to the picture: the player below decides.
    e->ignore();
}

// Double clicks between the bars go the same way as presses.
void ZRPPlaybackControlView::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->ignore();
}

} // namespace zrp
