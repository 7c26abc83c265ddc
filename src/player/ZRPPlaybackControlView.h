#pragma once

#include <QWidget>

class QLabel;

namespace zrp {

class ZRPCCView;
class ZRPCustomUISlider;
class ZRPPlayerButton;
class ZRPVideoPositionView;
class ZRPVolumeExpanderView;

// The control rack over the picture: a bar at the top with Done, a bar at the bottom with play
// and pause, the scrubber with the remaining time, captions, volume and full screen. The space
// between the bars belongs to the picture: touches there pass through to the player.
class ZRPPlaybackControlView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRPPlaybackControlView(QWidget* parent = nullptr);

    ZRPPlayerButton* playButton() const { return m_play; }
    ZRPPlayerButton* pauseButton() const { return m_pause; }
    ZRPPlayerButton* doneButton() const { return m_done; }
    ZRPPlayerButton* fullScreenButton() const { return m_fullScreen; }
    ZRPCustomUISlider* scrubber() const { return m_scrubber; }
    QLabel* remainingTimeLabel() const { return m_remaining; }
    ZRPVideoPositionView* positionView() const { return m_position; }
    ZRPCCView* ccView() const { return m_cc; }
    ZRPVolumeExpanderView* volumeView() const { return m_volume; }
    QWidget* topBar() const { return m_topBar; }
    QWidget* bottomBar() const { return m_bottomBar; }

    // Whether a point of this view lies on a bar or an open menu: a touch of the rack itself.
    bool isOnRack(const QPoint& p) const;
    // Moves the position bubble over the thumb.
    void placePositionView();

protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void layoutBars();

    QWidget* m_topBar = nullptr;
    QWidget* m_bottomBar = nullptr;
    ZRPPlayerButton* m_done = nullptr;
    ZRPPlayerButton* m_play = nullptr;
    ZRPPlayerButton* m_pause = nullptr;
    ZRPPlayerButton* m_fullScreen = nullptr;
    ZRPCustomUISlider* m_scrubber = nullptr;
    QLabel* m_remaining = nullptr;
    ZRPVideoPositionView* m_position = nullptr;
    ZRPCCView* m_cc = nullptr;
    ZRPVolumeExpanderView* m_volume = nullptr;
};

} // namespace zrp
