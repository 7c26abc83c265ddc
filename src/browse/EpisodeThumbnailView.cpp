/*
 * Paints one fixed-size thumbnail cell: a rounded image with a shadow, a teal ring when selected,
 * and up to two elided text lines below it. The image is the loaded picture if there is one,
 * otherwise the placeholder. The painted copy is rescaled only when its source, pixel size or
 * device pixel ratio changes. Mouse handling keeps a pressed flag for the left button, which dims
 * the image. touched() is emitted only when a press that began here is released inside the view.
 */
#include "EpisodeThumbnailView.h"

#include "ui/Kit.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

using namespace zrp::ui;

namespace {
// Top space above the image inside the cell.
constexpr int kTopMargin = 10;
constexpr int kTextGap = 8;
constexpr int kLineHeight = 18;

// A soft shadow without a blur pass: stacked rounded rectangles, faint at the edge.
void paintShadow(QPainter& p, const QRectF& r, const QColor& colour, int radius, qreal strength)
{
    p.save();
    p.setPen(Qt::NoPen);
    // Outer rings are drawn first and faintest, so each smaller ring adds to the darkness near the
    // edge. Every ring is shifted one point down, so the shadow falls below the image.
    for (int i = radius; i >= 1; --i) {
        QColor c = colour;
        // For radius 2 and strength 0.8, ring 2 gets alpha 0.8 × (1 − 2/3) = 0.27 and ring 1 gets
        // 0.8 × (1 − 1/3) = 0.53.
        c.setAlphaF(strength * (1.0 - qreal(i) / qreal(radius + 1)) / qreal(radius) * 2.0);
        p.setBrush(c);
        p.drawRoundedRect(r.adjusted(-i, -i + 1, i, i + 1), Theme::cornerRadius + i, Theme::cornerRadius + i);
    }
    p.restore();
}
} // namespace

EpisodeThumbnailView::EpisodeThumbnailView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EpisodeThumbnailView"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFixedSize(kCellWidth, kCellHeight);
    setCursor(Qt::PointingHandCursor);
    m_placeholder = defaultPlaceholder();
    updateAccessibleName();
}

QImage EpisodeThumbnailView::defaultPlaceholder()
{
    // Loaded once for the process; each view then shares the same image data.
    static const QImage placeholder(QStringLiteral(":/ZRP240x135.png"));
    return placeholder;
}

void EpisodeThumbnailView::setEpisodeImage(const QImage& image)
{
    // A null image is ignored, so a failed load leaves the placeholder or the previous picture on
    // show.
    if (image.isNull())
        return;
    m_image = image;
    m_loaded = true;
    update();
}

void EpisodeThumbnailView::resetEpisodeImage()
{
    // Already showing the placeholder, so there is no need to repaint.
    if (!m_loaded)
        return;
    m_image = QImage();
    m_loaded = false;
    update();
}

void EpisodeThumbnailView::setPlaceholderImage(const QImage& image)
{
    m_placeholder = image;
    // A new placeholder only needs a repaint while no loaded image covers it.
    if (!m_loaded)
        update();
}

void EpisodeThumbnailView::setProgramTitle(const QString& text)
{
    m_programTitle = text;
    updateAccessibleName();
    update();
}

void EpisodeThumbnailView::setEpisodeTitle(const QString& text)
{
    m_episodeTitle = text;
    updateAccessibleName();
    update();
}

void EpisodeThumbnailView::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void EpisodeThumbnailView::updateAccessibleName()
{
    QStringList parts;
    if (!m_programTitle.isEmpty())
        parts << m_programTitle;
    if (!m_episodeTitle.isEmpty())
        parts << m_episodeTitle;
    // For example "Program, Episode". A view with neither title is announced as "Video".
    setAccessibleName(parts.isEmpty() ? QStringLiteral("Video") : parts.join(QStringLiteral(", ")));
}

QRect EpisodeThumbnailView::imageRect() const
{
    // Centred horizontally: (256 − 240) / 2 gives x = 8, with the image 10 points from the top.
    return QRect((width() - kImageWidth) / 2, kTopMargin, kImageWidth, kImageHeight);
}

QString EpisodeThumbnailView::displayedProgramTitle() const
{
    return elided(m_programTitle, Theme::font(13, true), kImageWidth);
}

QString EpisodeThumbnailView::displayedEpisodeTitle() const
{
    return elided(m_episodeTitle, Theme::font(13, false), kImageWidth);
}

void EpisodeThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect ir = imageRect();

    if (m_selected)
        paintShadow(p, ir, Theme::accent, 10, 0.9);
    else
        paintShadow(p, ir, QColor(0, 0, 0), 2, 0.8);

    p.save();
    QPainterPath clip;
    clip.addRoundedRect(ir, Theme::cornerRadius, Theme::cornerRadius);
    p.setClipPath(clip);
    p.fillRect(ir, Theme::surfaceRaised);
    if (m_pressed)
        p.setOpacity(0.7);
    // Points to the loaded image or the placeholder, whichever is on show. The cache below is
    // keyed on this image's cacheKey.
    const QImage& img = m_loaded ? m_image : m_placeholder;
    if (!img.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // The cache works in device pixels: at a ratio of 2 the 240 × 135 frame becomes 480 × 270.
        const QSize target = (QSizeF(ir.size()) * dpr).toSize();
        if (m_scaledFrom != img.cacheKey() || m_scaled.size() != target ||
            !qFuzzyCompare(m_scaled.devicePixelRatio(), dpr)) {
            m_scaled = img.size() == target
                           ? img
                           : img.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Tagging the ratio makes drawImage place the copy at the frame's logical size.
            m_scaled.setDevicePixelRatio(dpr);
            m_scaledFrom = img.cacheKey();
        }
        p.drawImage(ir.topLeft(), m_scaled);
    }
    // Drops the clip and opacity, so the selection ring and the text are drawn at full strength.
    p.restore();

    if (m_selected) {
        p.setPen(QPen(Theme::accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(ir).adjusted(1, 1, -1, -1), Theme::cornerRadius, Theme::cornerRadius);
    }

    // ir.bottom() is the last image row (144), so the text starts at 153. The program line takes
    // 153 to 170 and the episode line follows at 171, within the 198-point cell.
    int y = ir.bottom() + 1 + kTextGap;
    const QString program = displayedProgramTitle();
    if (!program.isEmpty()) {
        p.setFont(Theme::font(13, true));
        p.setPen(Theme::text);
        p.drawText(QRect(ir.left(), y, kImageWidth, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter, program);
        y += kLineHeight;
    }
    const QString episode = displayedEpisodeTitle();
    if (!episode.isEmpty()) {
        p.setFont(Theme::font(13, false));
        p.setPen(Theme::secondaryText);
        p.drawText(QRect(ir.left(), y, kImageWidth, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter, episode);
    }
}

void EpisodeThumbnailView::mousePressEvent(QMouseEvent* e)
{
    // Other buttons are ignored and go to the parent.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_pressed = true;
    update();
}

void EpisodeThumbnailView::mouseMoveEvent(QMouseEvent* e)
{
    const bool inside = rect().contains(e->position().toPoint());
    // While the left button is held, dragging out of the view releases the dimming and dragging
    // back in restores it.
    if (m_pressed != inside && (e->buttons() & Qt::LeftButton)) {
        m_pressed = inside;
        update();
    }
}

void EpisodeThumbnailView::mouseReleaseEvent(QMouseEvent* e)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // Emits only for a left-button release inside the view after a press that started here and did
    // not stray outside.
    if (e->button() == Qt::LeftButton && wasPressed && rect().contains(e->position().toPoint()))
        emit touched(this);
}
