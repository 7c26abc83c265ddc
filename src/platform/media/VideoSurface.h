#pragma once

#include <QOpenGLWidget>
#include <QPointer>
#include <atomic>

struct mpv_render_context;

namespace zrp {

class MpvPlayer;

// Shows the video of an MpvPlayer through libmpv's render API, into this widget's GL
// framebuffer at the device pixel ratio. libmpv keeps the picture's aspect and fills the rest
// with black, so a resize letterboxes. Works on software GL (llvmpipe) as well.
class VideoSurface : public QOpenGLWidget
{
    Q_OBJECT

public:
    explicit VideoSurface(QWidget* parent = nullptr);
    ~VideoSurface() override;

    // Whether this platform can make the GL context a surface draws with. Without one (the
    // offscreen platform) a GL widget in a window brings the window's painting down, so the
    // player then plays without a picture instead.
    static bool isSupported();

    // Shows this player's video (not owned); the same as MpvPlayer::setVideoSurface(this).
    void setPlayer(MpvPlayer* player);
    MpvPlayer* player() const { return m_player; }

    // The render context exists: the player may load an item with video output.
    bool isRenderReady() const { return m_render != nullptr; }
    // Frames drawn so far (a bench and a test read it).
    qint64 framesDrawn() const { return m_framesDrawn; }

signals:
    void renderReady();
    void frameDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    friend class MpvPlayer;
    void attach(MpvPlayer* player);
    void releaseRenderContext(); // before the player's core goes away
    void repaintRequested();
    void createRenderContext();

    QPointer<MpvPlayer> m_player;
    mpv_render_context* m_render = nullptr;
    std::atomic<bool> m_updatePending{false};
    qint64 m_framesDrawn = 0;
};

} // namespace zrp
