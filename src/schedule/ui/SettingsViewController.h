#pragma once

#include "schedule/LocationService.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <memory>

class QLabel;
class QPushButton;

namespace zrp {
class Timer;
namespace ui {
class ActivityIndicatorView;
}
} // namespace zrp

class StationsTableViewController;

// The "Set Location" page of the settings popover: a number pad for a five-digit zip code and
// a search by the device's position; either opens the station list for the zip code.
class SettingsViewController : public zrp::ui::ViewController, public LocationServiceDelegate
{
    Q_OBJECT
public:
    // Pad keys by tag: 0-9 the digits, 10 search, anything higher delete.
    static constexpr int kSearchKey = 10;
    static constexpr int kDeleteKey = 11;
    static constexpr int kShakeSwings = 6;
    static constexpr qint64 kShakeSwingMs = 30;

    explicit SettingsViewController(QObject* parent = nullptr);
    ~SettingsViewController() override;

    void searchByZip();
    void searchByCurrentLocation();
    void numpadPress(int tag);
    void closeNumpad();
    // Opens the station list; a zip that is not the remembered one itself replaces it and
    // forgets the stations found for the old one.
    void searchStationsByZip(const QString& zip, bool remembered = false);
    // Called by the hub when it builds the popover.
    void restoreLastUsedSettings();

    void locatedZip(const QString& zip) override;
    void failedLocatingZip(const QString& reason) override;

    // What tests and the tour look at.
    QWidget* numpadView() const { return m_numpad; }
    QLabel* numpadZip() const { return m_zipLabel; }
    QPushButton* numpadKey(int tag) const;
    QPushButton* zipButton() const { return m_zipButton; }
    QPushButton* locationButton() const { return m_locationButton; }
    zrp::ui::ActivityIndicatorView* activityIndicator() const { return m_indicator; }
    LocationService* locationService() const { return m_locationService.get(); }
    bool isNumpadShown() const { return m_numpadShown; }
    bool isAnimating() const { return m_isAnimating; }
    int shakeOffset() const { return m_shakeOffset; }

protected:
    QWidget* loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    QSize preferredViewSize() const override { return QSize(320, 400); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Pad;
    void shakeStep(int step);
    void shakeEnded();
    void placeNumpad();
    void stopLocating();

    QWidget* m_numpad = nullptr;
    QLabel* m_zipLabel = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_zipButton = nullptr;
    QPushButton* m_locationButton = nullptr;
    zrp::ui::ActivityIndicatorView* m_indicator = nullptr;
    QList<QPushButton*> m_keys;
    std::unique_ptr<LocationService> m_locationService;
    std::shared_ptr<zrp::Timer> m_shakeTimer;
    bool m_numpadShown = false;
    bool m_isAnimating = false;
    int m_shakeOffset = 0;
};
