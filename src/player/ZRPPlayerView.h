#pragma once

#include <QPointer>
#include <QWidget>

namespace zrp {

class PlatformPlayer;
class VideoSurface;

// The surface of the player: black, the picture kept at its aspect ratio (letterboxed). It shows
// the engine's platform player when that player draws video; a player that draws nothing (a
// simulated one) leaves it black.
class ZRPPlayerView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRPPlayerView(QWidget* parent = nullptr);
    ~ZRPPlayerView() override;

    // The surface that draws `player`'s video, made on first need; none when the player draws
    // no video of its own.
    VideoSurface* surfaceForPlayer(PlatformPlayer* player);
    VideoSurface* surface() const;

    // Fill the view, cropping the picture's edges, instead of keeping all of it letterboxed
    // (the external screen's choice).
    void setFillsFrame(bool fill);
    bool fillsFrame() const { return m_fill; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QPointer<QWidget> m_surface; // the VideoSurface
    bool m_fill = false;
};

} // namespace zrp
