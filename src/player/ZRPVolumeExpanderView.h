#pragma once

#include <QPointer>
#include <QWidget>

class QSlider;

namespace zrp {

class ZRPPlayerButton;

// The volume button and the slider it opens above itself, inside `menuParent`.
class ZRPVolumeExpanderView : public QWidget
{
    Q_OBJECT
public:
    ZRPVolumeExpanderView(QWidget* parent, QWidget* menuParent);
    ~ZRPVolumeExpanderView() override;

    // The icon for a volume: "volume_zero" at 0, "volume_one" below 0.5, "volume_two" above.
    static QString imageForVolume(double volume);

    // A change from elsewhere (the system, the keys): moves the slider, tells nobody.
    void setVolume(double volume);
    double volume() const;

    // Opens or closes the slider, sliding and fading over 0.2 s when animated. isExpanded() is
    // the state asked for, already while it moves.
    void setExpanded(bool expanded, bool animated = true);
    bool isExpanded() const { return m_expanded; }
    void toggle() { setExpanded(!isExpanded()); }

    ZRPPlayerButton* button() const { return m_button; }
    QSlider* slider() const { return m_slider; }
    QWidget* panel() const { return m_panel; }

signals:
    // The viewer moved the slider.
    void volumeChosen(double volume);
    // The viewer began or ended dragging the slider.
    void draggingChanged(bool dragging);

private:
    void updateIcon();

    ZRPPlayerButton* m_button = nullptr;
    QPointer<QWidget> m_panel;
    QSlider* m_slider = nullptr;
    bool m_expanded = false;
};

} // namespace zrp
