#pragma once

#include "app/SectionViewController.h"
#include "schedule/DTVClientAPI.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

class DateView;
class ScheduleTableViewController;

// The TV Schedule section: a strip of 21 days (a week back, today, and 13 days ahead), the
// feed buttons of the selected station, and the list of the selected feed's airdates for the
// chosen day. Without a station it says so and offers the station settings.
class ScheduleViewController : public SectionViewController, public DTVClientAPIDelegate
{
    Q_OBJECT
public:
    static constexpr int kDays = 21;
    static constexpr int kDaysBack = 7;

    explicit ScheduleViewController(QObject* parent = nullptr);
    ~ScheduleViewController() override;

    Kind kind() const override { return Kind::Schedule; }

    void loadScheduleData() { loadScheduleDataAnimated(true); }
    void loadScheduleDataAnimated(bool animated);
    // Rebuilds the feed buttons from the selected station.
    void loadStations();
    void stationButtonTouched(QPushButton* button);
    // A day of the strip chosen: its schedule is fetched.
    void handleTapFrom(DateView* day);

    void didFindResults(const DTVResults& results) override;
    void didFail(const zrp::Error& error) override;

    DTVClientAPI* dtvAPI() const { return m_dtvAPI; }
    const QList<DateView*>& dateViews() const { return m_dateViews; }
    int selectedIndex() const { return m_selectedIndex; }
    int selectedFeedIndex() const { return m_selectedFeedIndex; }
    int totalButtonsWidth() const { return m_totalButtonsWidth; }
    bool scrollToCurrentTime() const { return m_scrollToCurrentTime; }
    QScrollArea* stationView() const { return m_stationView; }
    QScrollArea* dateScrollView() const { return m_dateScrollView; }
    ScheduleTableViewController* airdatesTableView() const { return m_airdatesTableView; }
    QList<QPushButton*> feedButtons() const { return m_feedButtons; }
    // The notice shown in place of an empty list, and its button to the station settings.
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QPushButton* chooseStationButton() const { return m_chooseStationButton; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadAirDates();
    void requestDay(int index);
    bool showsSelectedDay() const;
    void layoutViews();
    void updateEmptyState();

    DTVClientAPI* m_dtvAPI = nullptr;
    QList<DateView*> m_dateViews;
    int m_selectedIndex = kDaysBack;
    int m_shownIndex = kDaysBack; // the day whose listings the list holds
    int m_selectedFeedIndex = -1;
    int m_totalButtonsWidth = 0;
    bool m_scrollToCurrentTime = true;
    bool m_stripScrolled = false;
    bool m_loadFailed = false; // the last day asked for did not arrive
    QPointer<QWidget> m_root;
    QPointer<QScrollArea> m_dateScrollView;
    QPointer<QScrollArea> m_stationView;
    QPointer<QWidget> m_stationContent;
    QList<QPushButton*> m_feedButtons;
    ScheduleTableViewController* m_airdatesTableView = nullptr;
    QPointer<QWidget> m_emptyPanel;
    QPointer<QLabel> m_emptyLabel;
    QPointer<QPushButton> m_chooseStationButton;
};
