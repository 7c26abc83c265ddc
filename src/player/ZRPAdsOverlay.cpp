/*
 * Ad countdown overlay: a label with the localized ad message and the whole seconds left, and a
 * learn-more button whose click is passed on as learnMorePressed. The engine's ad callbacks drive
 * it. A start stores the ad's duration and resets the count, time reports update it, and an end
 * clears the duration. Each text change lays both children out again against the bottom corners.
 */
#include "ZRPAdsOverlay.h"

#include "ZRPPlayerResources.h"
#include "ui/Kit.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <cmath>

namespace zrp {

ZRPAdsOverlay::ZRPAdsOverlay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRPAdsOverlay"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("AdCountdownLabel"));
    m_message->setFont(ui::Theme::font(15, true));
    // The styled background lets the rounded translucent panel from the style sheet paint on a
    // QLabel.
    m_message->setAttribute(Qt::WA_StyledBackground, true);
    m_message->setStyleSheet(QStringLiteral("#AdCountdownLabel { color: %1; background-color: rgba(16, 18, 20, 190);"
                                            " border-radius: %2px; padding: 8px 14px; }")
                                 .arg(ui::Theme::text.name())
                                 .arg(ui::Theme::cornerRadius));
    m_learnMore = new QPushButton(tr("Learn More"), this);
    m_learnMore->setObjectName(QStringLiteral("LearnMoreButton"));
    m_learnMore->setAccessibleName(tr("Learn more about this ad"));
    m_learnMore->setFont(ui::Theme::font(15, true));
    m_learnMore->setCursor(Qt::PointingHandCursor);
    // Tab focus only, so a pointer click does not pull keyboard focus off the player.
    m_learnMore->setFocusPolicy(Qt::TabFocus);
    m_learnMore->setMinimumSize(120, ui::Theme::minimumTouchTarget);
    m_learnMore->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: rgba(16, 18, 20, 190); border: 1px solid %2;"
                       " border-radius: %3px; padding: 0 16px; }"
                       "QPushButton:hover { background-color: %4; border-color: %5; }"
                       "QPushButton:focus { border: 2px solid %6; }")
            .arg(ui::Theme::text.name(), ui::Theme::hoverBorder.name())
            .arg(ui::Theme::cornerRadius)
            .arg(ui::Theme::hover.name(), ui::Theme::hoverBorder.name(), ui::Theme::accent.name()));
    // This is a signal-to-signal connection: the overlay opens no page itself.
    connect(m_learnMore, &QPushButton::clicked, this, &ZRPAdsOverlay::learnMorePressed);
    // The duration is still 0 here, so the text reads 0 seconds until an ad starts. The overlay
    // stays hidden until its owner shows it.
    showSecondsPlayed(0);
    hide();
}

QString ZRPAdsOverlay::countdownText(int secondsLeft)
{
    return QStringLiteral("%1 %2 sec").arg(ZRPPlayerResources::localizedString(QStringLiteral("VP_AD_MESSAGE"))).arg(secondsLeft);
}

QString ZRPAdsOverlay::message() const
{
    return m_message->text();
}

void ZRPAdsOverlay::setLearnMoreHidden(bool hidden)
{
    m_learnMoreHidden = hidden;
    m_learnMore->setVisible(!hidden);
}

void ZRPAdsOverlay::adStartedToPlay(const ZRPAdItem& ad)
{
    m_duration = ad.duration;
    showSecondsPlayed(0);
}

void ZRPAdsOverlay::adEndedToPlay(const ZRPAdItem&)
{
    // Only the stored duration is cleared; the shown text keeps its last value until the next
    // report.
    m_duration = 0;
}

void ZRPAdsOverlay::adPlaybackTimeChanged(double seconds)
{
    showSecondsPlayed(seconds);
}

void ZRPAdsOverlay::showSecondsPlayed(double seconds)
{
    // Whole seconds left, cut towards zero; never below zero on a late report.
    const int left = std::max(0, int(std::trunc(m_duration - seconds)));
    m_message->setText(countdownText(left));
    // The accessible name follows the text, so assistive tools read the live countdown.
    m_message->setAccessibleName(m_message->text());
    layoutChildren();
}

void ZRPAdsOverlay::layoutChildren()
{
    // Sizes follow the current text first. Then each child is pinned 16 px from its bottom corner,
    // the message at the left and the button at the right.
    m_message->adjustSize();
    m_message->move(16, height() - m_message->height() - 16);
    m_learnMore->adjustSize();
    m_learnMore->move(width() - m_learnMore->width() - 16, height() - m_learnMore->height() - 16);
}

void ZRPAdsOverlay::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

} // namespace zrp
