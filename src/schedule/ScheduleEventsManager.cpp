/*
 * Keeps calendar reminders for TV airdates and remembers which airdates have one. sharedInstance
 * lazily builds one manager in reminder form that owns its own CalendarStore and CalendarAlarms,
 * and the store's change handler re-arms the alarms. addEventWithAirdate saves a store item with
 * two alarms, then appends a CBOR record (store identifier, title, date, airdate key) to
 * m_savedEvents and writes the whole list to the settings store at once. removeEventWithAirdate
 * finds the record by airdate key and removes both the item and the record. loadSavedEvents
 * rebuilds the list from settings and drops past entries and entries gone from the store.
 */
#include "schedule/ScheduleEventsManager.h"

#include "calendar/CalendarAlarms.h"
#include "calendar/CalendarStore.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "profile/UserDefaultsUtil.h"
#include "ui/AlertView.h"

#include <QCborValue>

using namespace zrp;

namespace {

// A function-local static holds the singleton so resetSharedInstance can destroy it; it is created
// on the first sharedInstance call.
std::unique_ptr<ScheduleEventsManager>& instance()
{
    static std::unique_ptr<ScheduleEventsManager> shared;
    return shared;
}

// Keys of each saved record; kEventDetail holds the identifierForEvent string that isEventAdded
// and removeEventWithAirdate match on.
const QString kEventID = QStringLiteral("eventID");
const QString kEventTitle = QStringLiteral("eventTitle");
const QString kEventDate = QStringLiteral("eventDate");
const QString kEventDetail = QStringLiteral("eventDetail");

// Whole minutes in local time with the seconds dropped: a local 19:30:45 gives hour 19 and minute
// 30, which dateOf turns back into 19:30:00.
QCborMap components(const QDateTime& t)
{
    const QDateTime local = t.toLocalTime();
    return QCborMap{{QStringLiteral("year"), local.date().year()},
                    {QStringLiteral("month"), local.date().month()},
                    {QStringLiteral("day"), local.date().day()},
                    {QStringLiteral("hour"), local.time().hour()},
                    {QStringLiteral("minute"), local.time().minute()}};
}

// The date that stored date components denote (local time), or the stored date itself.
QDateTime dateOf(const QCborValue& v)
{
    // A key missing from the map reads as 0, so a missing year, month or day gives an invalid date
    // that loadSavedEvents drops, while a missing hour or minute reads as 0 and stays valid.
    if (v.isDateTime())
        return v.toDateTime();
    if (!v.isMap())
        return QDateTime();
    const QCborMap m = v.toMap();
    const QDate date(int(m.value(QStringLiteral("year")).toInteger()),
                     int(m.value(QStringLiteral("month")).toInteger()),
                     int(m.value(QStringLiteral("day")).toInteger()));
    const QTime time(int(m.value(QStringLiteral("hour")).toInteger()),
                     int(m.value(QStringLiteral("minute")).toInteger()));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

void showAlert(const QString& title, const QString& message)
{
    (new ui::AlertView(title, message, QString(), {QStringLiteral("Ok")}))->show();
}

} // namespace

ScheduleEventsManager* ScheduleEventsManager::sharedInstance()
{
    std::unique_ptr<ScheduleEventsManager>& shared = instance();
    // The store is built first and handed to the constructor as a raw pointer, so the
    // constructor's access request runs before ownership moves into m_ownedStore.
    if (!shared) {
        auto store = std::make_unique<CalendarStore>(Config::shared().calendarPath());
        shared = std::make_unique<ScheduleEventsManager>(store.get(), true);
        shared->m_ownedStore = std::move(store);
        CalendarStore* s = shared->m_store;
        shared->m_alarms = std::make_unique<CalendarAlarms>(s);
        CalendarAlarms* alarms = shared->m_alarms.get();
        // The lambda keeps a raw pointer to the alarms, which is why the destructor clears the
        // handler before it frees them.
        s->setChangeHandler([alarms] { alarms->rearm(); });
    }
    return shared.get();
}

void ScheduleEventsManager::resetSharedInstance()
{
    // Destroys the manager, its store and its alarms; the next sharedInstance builds fresh ones
    // with an empty list until loadSavedEvents runs.
    instance().reset();
}

ScheduleEventsManager::ScheduleEventsManager(CalendarStore* store, bool reminderForm)
    : m_store(store), m_reminderForm(reminderForm)
{
    // The access question comes up at the first start, whatever the answer.
    if (m_reminderForm)
        m_store->requestAccessToReminders([](bool) {});
}

ScheduleEventsManager::~ScheduleEventsManager()
{
    // The handler is cleared before the alarms are freed, so no store change during teardown can
    // reach them.
    if (m_ownedStore)
        m_ownedStore->setChangeHandler({});
    m_alarms.reset();
}

QString ScheduleEventsManager::titleForEvent(const DTVAirdate& a)
{
    // Title "News", episode "Late", feed "east" and channel "5" give "ZRP: News - Late on east-5".
    const QString show =
        a.episodeTitle.isEmpty() ? a.title : QStringLiteral("%1 - %2").arg(a.title, a.episodeTitle);
    const QString where = QStringLiteral("%1-%2").arg(a.feedCommonName, a.channel);
    return QStringLiteral("ZRP: %1 on %2").arg(show, where);
}

QString ScheduleEventsManager::identifierForEvent(const DTVAirdate& a)
{
    // The key joins feed, title, episode and the UTC start to the second; an invalid start leaves
    // the last part empty.
    const QString start =
        a.startTime.isValid()
            ? a.startTime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000")
            : QString();
    return QStringLiteral("%1-%2-%3-%4").arg(a.feedCommonName, a.title, a.episodeTitle, start);
}

bool ScheduleEventsManager::checkPermissions()
{
    if (!m_reminderForm)
        return true;
    // Only Authorized returns true. NotDetermined and Denied ask again and return false at once;
    // the answer arrives later in the callback, and the alert appears only on refusal.
    switch (m_store->authorizationStatusForReminders()) {
    case CalendarStore::AuthorizationStatus::Authorized:
        return true;
    case CalendarStore::AuthorizationStatus::Restricted:
        showAlert(QStringLiteral("Parental controll"),
                  QStringLiteral("You don't have enough acces to add reminders."));
        return false;
    case CalendarStore::AuthorizationStatus::NotDetermined:
    case CalendarStore::AuthorizationStatus::Denied:
        m_store->requestAccessToReminders([](bool granted) {
            if (!granted)
                showAlert(
                    QStringLiteral("Error"),
                    QStringLiteral(
                        "Please enable access to reminders for ZRP app from Setings > Privacy > Reminders"));
        });
        return false;
    }
    return false;
}

bool ScheduleEventsManager::isEventAdded(const DTVAirdate& airdate) const
{
    const QString id = identifierForEvent(airdate);
    // A linear scan over all records; the table calls this for every row it builds.
    for (const QCborMap& m : m_savedEvents) {
        if (m.value(kEventDetail).toString() == id)
            return true;
    }
    return false;
}

void ScheduleEventsManager::addEventWithAirdate(const std::optional<DTVAirdate>& airdate)
{
    // Duplicates are skipped only when an airdate is given; with none, every call makes a new
    // entry.
    if (airdate && isEventAdded(*airdate))
        return;
    if (m_reminderForm)
        checkPermissions(); // asks when needed; the entry is made either way, as on the device
    const QDateTime now = Clock::shared()->now();
    CalendarItem item;
    item.kind = m_reminderForm ? CalendarItem::Kind::Reminder : CalendarItem::Kind::Event;
    item.title = airdate ? titleForEvent(*airdate) : titleForEvent(DTVAirdate());
    item.notes = kNote;
    // With no airdate the item runs from now for 3600 seconds, and its title and key come from a
    // default DTVAirdate.
    item.start = airdate ? airdate->startTime : now;
    item.end = airdate ? airdate->endTime : now.addSecs(3600);
    if (m_reminderForm) { // whole minutes, as date components hold them
        item.start = dateOf(components(item.start));
        item.end = dateOf(components(item.end));
    }
    item.calendarIdentifier =
        m_reminderForm ? m_store->defaultCalendarForNewReminders() : m_store->defaultCalendarForNewEvents();
    // Two display alarms, each carrying the title, at offsets -300 and -900.
    item.alarms = {CalendarAlarm{-300, QStringLiteral("DISPLAY"), item.title},
                   CalendarAlarm{-900, QStringLiteral("DISPLAY"), item.title}};
    // On failure nothing is recorded, so the airdate still counts as not added and can be tried
    // again.
    if (!m_store->saveItem(item))
        return;
    QCborMap saved{
        {kEventID, item.identifier},
        {kEventTitle, item.title},
        {kEventDate, m_reminderForm ? QCborValue(components(item.start)) : QCborValue(item.start.toUTC())},
        {kEventDetail, airdate ? identifierForEvent(*airdate) : identifierForEvent(DTVAirdate())}};
    m_savedEvents.append(saved);
    // Kept at once: a crash must not leave a calendar entry that the rows no longer know.
    saveEvents();
}

void ScheduleEventsManager::removeEventWithAirdate(const DTVAirdate& airdate)
{
    const QString id = identifierForEvent(airdate);
    // Only the first matching record is acted on; the loop returns after it.
    for (qsizetype i = 0; i < m_savedEvents.size(); ++i) {
        if (m_savedEvents.at(i).value(kEventDetail).toString() != id)
            continue;
        const QString eventId = m_savedEvents.at(i).value(kEventID).toString();
        const bool removed = m_store->removeItem(eventId);
        // In reminder form a failed store removal keeps the record, so the row still shows the
        // reminder; in event form the record goes either way.
        if (removed || !m_reminderForm) {
            m_savedEvents.removeAt(i);
            saveEvents();
        }
        return;
    }
}

void ScheduleEventsManager::loadSavedEvents()
{
    // Cleared first so that a repeated call does not duplicate records.
    m_savedEvents.clear();
    const QDateTime now = Clock::shared()->now();
    for (const QCborMap& m : UserDefaultsUtil::getScheduleEvents()) {
        const QDateTime date = dateOf(m.value(kEventDate));
        // Entries at or before now are dropped, as are dates that cannot be read.
        if (!date.isValid() || date <= now)
            continue;
        // Filtered entries leave settings only at the next saveEvents, because this method does
        // not write the list back.
        if (!m_store->itemWithIdentifier(m.value(kEventID).toString()))
            continue;
        m_savedEvents.append(m);
    }
}

void ScheduleEventsManager::saveEvents()
{
    // Writes the whole list, which replaces what settings held.
    UserDefaultsUtil::saveScheduleEvents(m_savedEvents);
}
