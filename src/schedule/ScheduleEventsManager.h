#pragma once

#include "schedule/DTVAirdate.h"

#include <QCborMap>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace zrp {
class CalendarStore;
class CalendarAlarms;
} // namespace zrp

// Reminders for airdates: an entry with two alarms in the calendar store per airdate, and the
// memory of which airdates have one, kept in the settings store (written with every change).
// Main thread only.
class ScheduleEventsManager
{
public:
    // The one instance, on the calendar file of the data folder, raising alarms while it lives.
    static ScheduleEventsManager* sharedInstance();
    static void resetSharedInstance();

    // reminderForm: entries are to-dos of the default reminder list (and access is asked for);
    // otherwise events of the default calendar. The store is not owned.
    ScheduleEventsManager(zrp::CalendarStore* store, bool reminderForm);
    ~ScheduleEventsManager();

    zrp::CalendarStore* eventStore() const { return m_store; }
    bool isNew_iOS() const { return m_reminderForm; }
    const QList<QCborMap>& savedEvents() const { return m_savedEvents; }

    bool checkPermissions();
    bool isEventAdded(const DTVAirdate& airdate) const;
    // None: an entry from now for an hour.
    void addEventWithAirdate(const std::optional<DTVAirdate>& airdate);
    void removeEventWithAirdate(const DTVAirdate& airdate);
    // Keeps the remembered reminders that are still ahead and still in the calendar.
    void loadSavedEvents();
    void saveEvents();

    static QString titleForEvent(const DTVAirdate& airdate);
    static QString identifierForEvent(const DTVAirdate& airdate);

    static inline const QString kNote =
        QStringLiteral("You added this reminder to your Calendar using the ZRP app.");

private:
    zrp::CalendarStore* m_store;
    bool m_reminderForm;
    QList<QCborMap> m_savedEvents;
    std::unique_ptr<zrp::CalendarStore> m_ownedStore;
    std::unique_ptr<zrp::CalendarAlarms> m_alarms;
};
