/*
 * Keeps the playback position as an integer from 0 to kSteps and exposes it as a fraction. The
 * track, fill, ad marks, thumb and focus ring are all painted here, and trackRect maps clicks back
 * to fractions. A left press starts a drag: startScrubbing, then scrubbing on the press and on
 * each move, then stopScrubbing on release. Keys are ignored so they reach the parent.
 */
#include "ZRPCustomUISlider.h"

#include "ZRPPlayerResources.h"
#include "ui/Kit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace zrp {

namespace {
// Resolution of the position: a fraction of 0.5 is stored as value 5000.
constexpr int kSteps = 10000;
// Thumb diameter. The track is inset by half of it at each end so the thumb at 0 or 1 stays inside
// the widget.
constexpr int kThumb = 20;
} // namespace

ZRPCustomUISlider::ZRPCustomUISlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("ZRPCustomUISlider"));
    setAccessibleName(tr("Playback position"));
    setRange(0, kSteps);
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(ui::Theme::minimumTouchTarget);
    setCursor(Qt::PointingHandCursor);
}

double ZRPCustomUISlider::fraction() const
{
    return double(value()) / kSteps;
}

void ZRPCustomUISlider::setFraction(double f)
{
    // NaN or infinity becomes 0, and anything else is clamped to [0, 1] before scaling.
    if (!std::isfinite(f))
        f = 0;
    setValue(int(std::lround(std::clamp(f, 0.0, 1.0) * kSteps)));
}

void ZRPCustomUISlider::setAdMarks(const QList<double>& fractions)
{
    m_adMarks = fractions;
    update();
}

QRect ZRPCustomUISlider::trackRect() const
{
    // For a widget 220 pixels wide, the track runs from x 10 to 210 (200 pixels) and is 6 pixels
    // high around the vertical centre.
    return QRect(kThumb / 2, height() / 2 - 3, width() - kThumb, 6);
}

int ZRPCustomUISlider::thumbCentreX(double f) const
{
    const QRect t = trackRect();
    return t.left() + int(std::lround(f * t.width()));
}

double ZRPCustomUISlider::fractionAt(int x) const
{
    const QRect t = trackRect();
    if (t.width() <= 0)
        return 0;
    // With that track, x = 110 gives (110 - 10) / 200 = 0.5, and points beyond either end clamp to
    // 0 or 1.
    return std::clamp(double(x - t.left()) / t.width(), 0.0, 1.0);
}

void ZRPCustomUISlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect t = trackRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(t, 3, 3);
    const int x = thumbCentreX(fraction());
    p.setBrush(ui::Theme::accent);
    p.drawRoundedRect(QRect(t.left(), t.top(), x - t.left(), t.height()), 3, 3);

    const QSize markSize(4, 16);
    const QPixmap mark = ZRPPlayerResources::pixmap(QStringLiteral("ad_spot_lines"), markSize, devicePixelRatioF());
    // Marks are drawn before the thumb, so the thumb covers any mark it sits on.
    for (double m : m_adMarks) {
        const int mx = thumbCentreX(m);
        p.drawPixmap(mx - markSize.width() / 2, height() / 2 - markSize.height() / 2, mark);
    }

    const QRectF thumb(x - kThumb / 2.0, height() / 2.0 - kThumb / 2.0, kThumb, kThumb);
    p.setBrush(ui::Theme::text);
    p.drawEllipse(thumb);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ui::Theme::accent, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ui::Theme::cornerRadius, ui::Theme::cornerRadius);
    }
}

void ZRPCustomUISlider::keyPressEvent(QKeyEvent* e)
{
    // Ignored keys travel on to the parent.
    e->ignore();
}

void ZRPCustomUISlider::keyReleaseEvent(QKeyEvent* e)
{
    e->ignore();
}

void ZRPCustomUISlider::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !isEnabled()) {
        e->ignore();
        return;
    }
    e->accept();
    m_dragging = true;
    // startScrubbing goes out before the thumb jumps to the pressed point, so the receiver is
    // already scrubbing when the first scrubbing value arrives.
    emit startScrubbing();
    setFraction(fractionAt(e->position().toPoint().x()));
    emit scrubbing(fraction());
}

void ZRPCustomUISlider::mouseMoveEvent(QMouseEvent* e)
{
    // Moves without a left press in this widget do nothing.
    if (!m_dragging) {
        e->ignore();
        return;
    }
    setFraction(fractionAt(e->position().toPoint().x()));
    emit scrubbing(fraction());
}

void ZRPCustomUISlider::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_dragging) {
        e->ignore();
        return;
    }
    m_dragging = false;
    emit stopScrubbing();
}

} // namespace zrp
