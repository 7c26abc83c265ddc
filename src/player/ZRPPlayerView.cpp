/*
 * Keeps a black, mouse-transparent widget that creates one VideoSurface child on first need for
 * mpv-backed players, and sizes it to fill the view on every resize. The fill choice is kept in
 * m_fill and pushed to the player when a surface is handed out and when it changes later.
 */
#include "ZRPPlayerView.h"

#include "media/MpvPlayer.h"
#include "media/VideoSurface.h"

#include <QPalette>

namespace zrp {

ZRPPlayerView::ZRPPlayerView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPPlayerView"));
    setAccessibleName(tr("Video"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Touches belong to the player screen, which decides what a tap on the picture does.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ZRPPlayerView::~ZRPPlayerView() = default;

VideoSurface* ZRPPlayerView::surfaceForPlayer(PlatformPlayer* player)
{
    // Only an MpvPlayer draws into a VideoSurface; for any other player, or where surfaces are
    // unsupported, null is returned and the view stays black.
    if (!qobject_cast<MpvPlayer*>(player) || !VideoSurface::isSupported())
        return nullptr;
    if (!m_surface) {
        auto* surface = new VideoSurface(this);
        m_surface = surface;
        m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_surface->setGeometry(rect());
        m_surface->show();
    }
    if (auto* mpv = qobject_cast<MpvPlayer*>(player))
        mpv->setFillsSurface(m_fill);
    return surface();
}

void ZRPPlayerView::setFillsFrame(bool fill)
{
    m_fill = fill;
    if (VideoSurface* s = surface(); s && s->player())
        s->player()->setFillsSurface(fill);
}

VideoSurface* ZRPPlayerView::surface() const
{
    // The QPointer turns null if the child is destroyed; this class assigns it only a
    // VideoSurface, which makes the downcast hold.
    return static_cast<VideoSurface*>(m_surface.data());
}

void ZRPPlayerView::resizeEvent(QResizeEvent*)
{
    if (m_surface)
        m_surface->setGeometry(rect());
}

} // namespace zrp
