#pragma once

#include "ZRPVideoPlayerDelegate.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace zrp {

// Over an ad: "<message> <n> sec" with the bundle's "VP_AD_MESSAGE" and the whole seconds left,
// and the learn-more button that opens the ad's page. An ads listener of the engine.
class ZRPAdsOverlay : public QWidget, public ZRPAdsProtocol
{
    Q_OBJECT
public:
    explicit ZRPAdsOverlay(QWidget* parent = nullptr);

    // The text shown for `secondsLeft` (what the countdown reads).
    static QString countdownText(int secondsLeft);

    QString message() const;
    QPushButton* learnMoreButton() const { return m_learnMore; }
    void setLearnMoreHidden(bool hidden);
    double adDuration() const { return m_duration; }

    // ZRPAdsProtocol
    void adStartedToPlay(const ZRPAdItem& ad) override;
    void adEndedToPlay(const ZRPAdItem& ad) override;
    void adPlaybackTimeChanged(double seconds) override;

signals:
    void learnMorePressed();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void showSecondsPlayed(double seconds);
    void layoutChildren();

    QLabel* m_message = nullptr;
    QPushButton* m_learnMore = nullptr;
    double m_duration = 0;
    bool m_learnMoreHidden = false;
};

} // namespace zrp
