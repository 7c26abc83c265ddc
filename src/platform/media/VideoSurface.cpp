#include "VideoSurface.h"

#include "MpvPlayer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace zrp {

VideoSurface::VideoSurface(QWidget* parent) : QOpenGLWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 9);
}

bool VideoSurface::isSupported()
{
    static const bool supported = [] {
        QOpenGLContext probe;
        return probe.create();
    }();
    return supported;
}

VideoSurface::~VideoSurface()
{
    releaseRenderContext();
    // The base class destroys the context after this: its signal must not reach a half-gone
    // surface.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    if (m_player)
        m_player->surfaceGone();
}

void VideoSurface::setPlayer(MpvPlayer* player)
{
    if (player)
        player->setVideoSurface(this);
    else if (m_player)
        m_player->setVideoSurface(nullptr);
}

void VideoSurface::attach(MpvPlayer* player)
{
    m_player = player;
    // A surface that was shown before it had a player makes its context now.
    if (context() && !m_render) {
        makeCurrent();
        createRenderContext();
        doneCurrent();
    }
}

void VideoSurface::initializeGL()
{
    // Moving the surface into another window (an external screen's) replaces its GL context:
    // the render context goes with the old one and is made again in the new.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoSurface::releaseRenderContext,
            Qt::UniqueConnection);
    createRenderContext();
}

void VideoSurface::createRenderContext()
{
    if (m_render || !m_player || !m_player->handle())
        return;
    mpv_opengl_init_params gl{[](void*, const char* name) -> void* {
                                  QOpenGLContext* current = QOpenGLContext::currentContext();
                                  return current ? reinterpret_cast<void*>(current->getProcAddress(name))
                                                 : nullptr;
                              },
                              nullptr};
    char api[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, api},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_player->handle(), params) < 0) {
        m_render = nullptr;
        qWarning("video surface: no render context; the video will not show");
        return;
    }
    // Called on libmpv's render thread: ask the main thread for one repaint at a time.
    mpv_render_context_set_update_callback(
        m_render,
        [](void* self) {
            auto* surface = static_cast<VideoSurface*>(self);
            if (!surface->m_updatePending.exchange(true))
                QMetaObject::invokeMethod(surface, &VideoSurface::repaintRequested, Qt::QueuedConnection);
        },
        this);
    emit renderReady();
    if (m_player)
        m_player->surfaceReady();
}

void VideoSurface::repaintRequested()
{
    // Cleared here, not in paintGL: an update that paints nothing (the window not exposed at
    // that moment) must not keep the next frames from asking again.
    m_updatePending = false;
    update();
}

void VideoSurface::paintGL()
{
    if (!m_render) {
        auto* f = context()->functions();
        f->glClearColor(0, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const bool newFrame = mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME;
    const qreal dpr = devicePixelRatioF();
    mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * dpr), int(height() * dpr), 0};
    // The widget's framebuffer has its origin at the bottom left, as GL has: draw top row last.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_render, params);
    if (newFrame) {
        ++m_framesDrawn;
        emit frameDrawn();
    }
}

void VideoSurface::releaseRenderContext()
{
    if (!m_render)
        return;
    // The context's GL objects go with the GL context that made them.
    const bool current = context() != nullptr;
    if (current)
        makeCurrent();
    mpv_render_context_free(m_render);
    m_render = nullptr;
    if (current)
        doneCurrent();
}

} // namespace zrp
