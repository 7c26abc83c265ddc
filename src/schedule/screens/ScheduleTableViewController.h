#pragma once

#include "schedule/DTVAirdate.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <optional>

// One airdate of the schedule list: start time, titles, description, duration and badges in
// 120 points; expanded, 60 more with the reminder and share buttons.
class ScheduleAirdateCell : public QWidget
{
    Q_OBJECT
public:
    ScheduleAirdateCell(const DTVAirdate& airdate, bool separator, QWidget* parent = nullptr);

    // The row's state: expanded or not, with a reminder or not, and whether its start has
    // passed (then no reminder can be added).
    void configure(bool expanded, bool reminderAdded, bool started);

    const DTVAirdate& airdate() const { return m_airdate; }
    bool isExpanded() const { return m_expanded; }
    bool showsAlarm() const { return m_reminderAdded; }
    // The texts as drawn, in drawing order (tests read them as a viewer would).
    QString timeText() const;
    QString durationText() const;
    QStringList badges() const; // "CC", the rating, as drawn
    // Only in the expanded part; none while collapsed.
    QPushButton* reminderButton() const { return m_reminderButton; }
    QPushButton* shareButton() const { return m_shareButton; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DTVAirdate m_airdate;
    bool m_expanded = false;
    bool m_reminderAdded = false;
    bool m_separator = true;
    QPushButton* m_reminderButton = nullptr;
    QPushButton* m_shareButton = nullptr;
};

// The airdate list of the TV Schedule section: one row per airdate, a touch (or Enter)
// expands a row and a second one collapses it; the expanded row sets or removes a reminder
// and shares the airdate through the hub's sheet.
class ScheduleTableViewController : public zrp::ui::ViewController, public zrp::ui::TableViewDataSource
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 120;
    static constexpr int kExpandedRowHeight = 180;

    explicit ScheduleTableViewController(QObject* parent = nullptr);
    ~ScheduleTableViewController() override;

    const QList<DTVAirdate>& airdates() const { return m_airdates; }
    // A new list forgets the expanded row; reloadData() shows it.
    void setAirdates(const QList<DTVAirdate>& airdates);
    std::optional<int> selectedIndexPath() const { return m_selectedRow; }
    void setShowsSeparators(bool shows) { m_separators = shows; }
    bool showsSeparators() const { return m_separators; }

    // Rebuilds the rows; the expanded row stays expanded and the list keeps its place.
    void reloadData();
    zrp::ui::TableView* tableView() const { return m_table; }
    ScheduleAirdateCell* cellForRow(int row) const;
    // The row drawn at the top of the list, -1 when empty.
    int firstVisibleRow() const;

    // Puts the row at the top of the list, now or as soon as the list is on screen.
    void scrollRowToTop(int row, bool animated);

    // Row touched: expands it, or collapses it when it was the expanded one.
    void didSelectRowAtIndexPath(const zrp::ui::IndexPath& path);
    void addReminderButtonTouched(QPushButton* button);
    void removeReminderButtonTouched(QPushButton* button);
    void shareButtonTouched(QPushButton* button);

    // TableViewDataSource
    int numberOfRowsInSection(zrp::ui::TableView*, int) override { return int(m_airdates.size()); }
    QWidget* cellForRowAtIndexPath(zrp::ui::TableView*, const zrp::ui::IndexPath& path) override;
    int heightForRowAtIndexPath(zrp::ui::TableView*, const zrp::ui::IndexPath& path) override;

protected:
    QWidget* loadView() override;
    void viewDidUnload() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyPendingScroll();
    std::optional<DTVAirdate> expandedAirdate() const;
    void confirmReminder(bool add);

    QList<DTVAirdate> m_airdates;
    std::optional<int> m_selectedRow;
    bool m_separators = true;
    QPointer<zrp::ui::TableView> m_table;
    std::optional<int> m_pendingScrollRow;
};
