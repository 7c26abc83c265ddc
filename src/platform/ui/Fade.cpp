/*
 * Shows or hides a widget by animating an opacity effect, optionally sliding it into place, and
 * lets a new call take over from a fade already running. All the state lives on the widget itself:
 * the running animation group is a direct child found by a fixed object name, the effect is found
 * by its own object name, and a slide's target position is kept in a dynamic property. Before
 * starting, endFade discards the current group and puts a sliding widget back at its target. When
 * the group finishes, its handler clears these marks and removes the effect.
 */
#include "Fade.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace zrp::ui {

namespace {

// runningFade and isFading find a fade by this name, so clearing it makes a group that only waits
// for deleteLater count as finished.
const char kGroupName[] = "zrp-fade";
const char kEffectName[] = "zrp-fade-effect";
// Where a sliding widget belongs; a fade that is taken over puts it back there first.
const char kHomeProperty[] = "zrpFadeHome";

QParallelAnimationGroup* runningFade(const QWidget* widget)
{
    // Direct children only, so a fade running on a child widget is not taken for one on this
    // widget.
    return widget->findChild<QParallelAnimationGroup*>(QLatin1String(kGroupName), Qt::FindDirectChildrenOnly);
}

void endFade(QWidget* widget)
{
    // Not deleted here: the call may come from inside the group's own update.
    if (QParallelAnimationGroup* group = runningFade(widget)) {
        group->stop();
        group->setObjectName(QString());
        group->deleteLater();
    }
    const QVariant home = widget->property(kHomeProperty);
    if (home.isValid()) {
        // Puts the widget at its target, so a new slide that reads pos() as its target does not
        // record a mid-slide position.
        widget->move(home.toPoint());
        widget->setProperty(kHomeProperty, QVariant());
    }
}

void removeEffect(QWidget* widget)
{
    // Only the effect this code installed is removed; an effect set by other code stays.
    if (widget->graphicsEffect() && widget->graphicsEffect()->objectName() == QLatin1String(kEffectName))
        widget->setGraphicsEffect(nullptr);
}

} // namespace

void fadeWidget(QWidget* widget, bool visible, int ms, QPoint slideFrom)
{
    if (!widget)
        return;
    endFade(widget);
    QGraphicsEffect* other = widget->graphicsEffect();
    const bool ours = other && other->objectName() == QLatin1String(kEffectName);
    // A child counts as on screen when its parent is visible; a top-level window counts as on
    // screen when it is visible itself.
    const bool onScreen = widget->parentWidget() ? widget->parentWidget()->isVisible() : widget->isVisible();
    // These cases switch at once: no duration, nothing on screen, a foreign effect that ours would
    // replace, or hiding a widget that is already hidden.
    if (ms <= 0 || !onScreen || (other && !ours) || (!visible && widget->isHidden())) {
        removeEffect(widget);
        widget->setVisible(visible);
        return;
    }

    // Shown and without our effect means fully opaque. If our effect is still present, a fade-out
    // was interrupted, and the widget fades back in from there.
    if (visible && !widget->isHidden() && !ours)
        return; // already fully shown
    auto* effect = ours ? static_cast<QGraphicsOpacityEffect*>(other) : nullptr;
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setObjectName(QLatin1String(kEffectName));
        effect->setOpacity(widget->isHidden() ? 0.0 : 1.0);
        widget->setGraphicsEffect(effect);
    }
    if (visible && widget->isHidden()) {
        effect->setOpacity(0.0);
        widget->show();
    }

    auto* group = new QParallelAnimationGroup(widget);
    group->setObjectName(QLatin1String(kGroupName));
    auto* opacity = new QPropertyAnimation(effect, "opacity", group);
    opacity->setDuration(ms);
    // Starts from the opacity reached, so a fade taken over at 0.4 goes on from 0.4 instead of
    // jumping.
    opacity->setStartValue(effect->opacity());
    opacity->setEndValue(visible ? 1.0 : 0.0);
    opacity->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(opacity);
    if (visible && !slideFrom.isNull()) {
        const QPoint home = widget->pos();
        widget->setProperty(kHomeProperty, home);
        auto* slide = new QPropertyAnimation(widget, "pos", group);
        slide->setDuration(ms);
        slide->setStartValue(home + slideFrom);
        slide->setEndValue(home);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(slide);
    }
    QPointer<QWidget> guard(widget);
    QObject::connect(group, &QAbstractAnimation::finished, widget, [guard, visible, group] {
        if (!guard)
            return;
        group->deleteLater();
        group->setObjectName(QString()); // no longer the running fade
        guard->setProperty(kHomeProperty, QVariant());
        removeEffect(guard);
        // Hidden only now, so the fade-out stays visible while it runs.
        if (!visible)
            guard->hide();
    });
    group->start();
}

bool isFading(const QWidget* widget)
{
    return widget && runningFade(widget) != nullptr;
}

} // namespace zrp::ui
