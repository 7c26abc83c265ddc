/*
 * Pairs a volume button with a vertical slider panel that belongs to a separate menuParent, so the
 * panel can be placed above the button; clicking the button toggles the panel with a fade. The
 * slider holds the volume as 0–100 steps. setVolume moves it without signals, while the viewer's
 * moves emit volumeChosen. Each change refreshes the button's icon and accessible name. The
 * destructor deletes the panel through a QPointer, which is null if menuParent has already
 * destroyed it.
 */
#include "ZRPVolumeExpanderView.h"

#include "ZRPPlayerButton.h"
#include "ui/Fade.h"
#include "ui/Kit.h"

#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace zrp {

namespace {
// Slider resolution: a volume of 0.5 maps to the value 50.
constexpr int kSteps = 100;
constexpr int kSlideMs = 200;
} // namespace

ZRPVolumeExpanderView::ZRPVolumeExpanderView(QWidget* parent, QWidget* menuParent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPVolumeExpanderView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new ZRPPlayerButton(QStringLiteral("VolumeButton"), tr("Volume"), this);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ZRPVolumeExpanderView::toggle);

    // Parented to menuParent, not this, so its lifetime is handled by hand in the destructor.
    m_panel = new QWidget(menuParent);
    m_panel->setObjectName(QStringLiteral("VolumePanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    m_panel->setStyleSheet(
        QStringLiteral(
            "#VolumePanel { background-color: %1; border: 1px solid %2; border-radius: %3px; }"
            "QSlider::groove:vertical { background: rgba(255,255,255,70); width: 6px; border-radius: 3px; }"
            "QSlider::sub-page:vertical { background: rgba(255,255,255,70); border-radius: 3px; }"
            "QSlider::add-page:vertical { background: %4; border-radius: 3px; }"
            "QSlider::handle:vertical { background: %5; height: 20px; width: 20px; margin: 0 -7px;"
            " border-radius: 10px; }"
            "QSlider:focus { border: 2px solid %4; border-radius: %3px; }")
            .arg(ui::Theme::surfaceRaised.name(), ui::Theme::hoverBorder.name())
            .arg(ui::Theme::cornerRadius)
            .arg(ui::Theme::accent.name(), ui::Theme::text.name()));
    auto* panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(6, 10, 6, 10);
    m_slider = new QSlider(Qt::Vertical, m_panel);
    m_slider->setObjectName(QStringLiteral("VolumeSlider"));
    m_slider->setAccessibleName(tr("Volume level"));
    m_slider->setRange(0, kSteps);
    m_slider->setFocusPolicy(Qt::TabFocus);
    m_slider->setFixedSize(ui::Theme::minimumTouchTarget, 130);
    panelLayout->addWidget(m_slider);
    m_panel->adjustSize();
    m_panel->hide();

    connect(m_slider, &QSlider::valueChanged, this, [this](int) {
        updateIcon();
        // Only the viewer's moves set the volume; a change from elsewhere is already applied.
        if (m_slider->isSliderDown() || m_slider->hasFocus())
            emit volumeChosen(volume());
    });
    connect(m_slider, &QSlider::sliderPressed, this, [this] { emit draggingChanged(true); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { emit draggingChanged(false); });
    // Starts at full volume. Signals are blocked here, so no volumeChosen is emitted.
    setVolume(1.0);
}

ZRPVolumeExpanderView::~ZRPVolumeExpanderView()
{
    delete m_panel.data();
}

QString ZRPVolumeExpanderView::imageForVolume(double volume)
{
    if (volume <= 0)
        return QStringLiteral("volume_zero");
    return volume < 0.5 ? QStringLiteral("volume_one") : QStringLiteral("volume_two");
}

void ZRPVolumeExpanderView::setVolume(double volume)
{
    // Blocking valueChanged keeps a change from elsewhere from echoing back as volumeChosen, so
    // updateIcon is called by hand below.
    const QSignalBlocker quiet(m_slider);
    // The volume is clamped, then rounded: 0.456 gives 46, and 1.7 gives 100.
    m_slider->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * kSteps)));
    updateIcon();
}

double ZRPVolumeExpanderView::volume() const
{
    return double(m_slider->value()) / kSteps;
}

void ZRPVolumeExpanderView::updateIcon()
{
    m_button->setImage(imageForVolume(volume()));
    m_button->setAccessibleName(tr("Volume %1%").arg(m_slider->value()));
}

void ZRPVolumeExpanderView::setExpanded(bool expanded, bool animated)
{
    // A request for the state already held does nothing, so a running fade is not restarted.
    if (!m_panel || expanded == m_expanded)
        return;
    m_expanded = expanded;
    const int ms = animated ? kSlideMs : 0;
    if (expanded) {
        QWidget* parent = m_panel->parentWidget();
        // This is the button's top centre in the panel parent's coordinates. The panel is centred
        // on it, 6 px above, and is never placed higher than y = 4.
        const QPoint top = m_button->mapTo(parent, QPoint(m_button->width() / 2, 0));
        if (ui::isFading(m_panel))
            ui::fadeWidget(m_panel, true, 0); // back in its place before it is placed again
        m_panel->move(top.x() - m_panel->width() / 2, std::max(4, top.y() - m_panel->height() - 6));
        // Rises out of the button.
        ui::fadeWidget(m_panel, true, ms, QPoint(0, 12));
        m_panel->raise();
        // A keyboard user opening the panel moves straight into the slider.
        if (m_button->hasFocus())
            m_slider->setFocus(Qt::TabFocusReason);
    } else {
        // Focus goes back to the button before the fade, so it is not left on a panel that is
        // being hidden.
        const bool hadFocus = m_slider->hasFocus();
        if (hadFocus)
            m_button->setFocus(Qt::TabFocusReason);
        ui::fadeWidget(m_panel, false, ms);
    }
}

} // namespace zrp
