#pragma once

#include "core/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct icalcomponent_impl;

namespace zrp {

// One alarm of an entry: offsetSeconds before (negative) or after its start.
struct CalendarAlarm
{
    int offsetSeconds = 0;
    QString action = QStringLiteral("DISPLAY");
    QString description;
    bool operator==(const CalendarAlarm&) const = default;
};

// An entry of the store: an event of a calendar or a to-do of a reminder list.
struct CalendarItem
{
    enum class Kind
    {
        Event,
        Reminder,
    };
    Kind kind = Kind::Event;
    QString identifier; // the entry's UID; given by save() when empty
    QString calendarIdentifier;
    QString title;
    QString notes;
    QDateTime start;
    QDateTime end; // the end of an event, the due time of a reminder
    QDateTime stamp;
    QList<CalendarAlarm> alarms;
};

// The calendar store of the desktop: one iCalendar file (calendar.ics in the data folder),
// written and read with libical. It holds a default calendar for events and a default list
// for reminders; every change rewrites the file atomically (temporary file, fsync, rename).
// Entries made elsewhere in the file are kept as they are. A file that cannot be read is moved
// aside with a warning, never overwritten. Main thread only.
class CalendarStore
{
public:
    enum class AuthorizationStatus
    {
        NotDetermined,
        Restricted,
        Denied,
        Authorized,
    };

    explicit CalendarStore(QString path);
    ~CalendarStore();
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    QString path() const { return m_path; }
    // Where an unreadable file was moved (or a damaged one copied) at the last read; empty when none.
    QString movedAsidePath() const { return m_movedAsidePath; }

    static inline const QString kDefaultCalendarId = QStringLiteral("zrp-calendar");
    static inline const QString kDefaultReminderListId = QStringLiteral("zrp-reminders");
    QString defaultCalendarForNewEvents() const { return kDefaultCalendarId; }
    QString defaultCalendarForNewReminders() const { return kDefaultReminderListId; }

    // Access to reminders is asked once; the answer is kept in the settings store. The question
    // itself is the prompt's (an alert of the kit unless a test installs another).
    AuthorizationStatus authorizationStatusForReminders() const;
    // Called back on the main thread: at once when the answer is known, else once the viewer
    // has answered.
    void requestAccessToReminders(std::function<void(bool granted)> completion);
    using AccessPrompt = std::function<void(std::function<void(bool granted)> answer)>;
    void setAccessPrompt(AccessPrompt prompt);
    static inline const QString kAccessKey = QStringLiteral("zrp.calendar.reminders_access");

    // Adds or replaces (same identifier) the entry and rewrites the file.
    bool saveItem(CalendarItem& item, Error* error = nullptr);
    bool removeItem(const QString& identifier, Error* error = nullptr);
    std::optional<CalendarItem> itemWithIdentifier(const QString& identifier);
    // Every event and to-do of the file, ours and others', in file order.
    QList<CalendarItem> items();

    // Called after each change this store writes (the alarm scheduler listens).
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

    // The file's text for a list of entries (the benchmark and the fuzz target use it).
    static QByteArray serialize(const QList<CalendarItem>& items);
    // Entries of an iCalendar text; none when libical cannot read it as a calendar.
    static std::optional<QList<CalendarItem>> parse(const QByteArray& text);

private:
    void reloadIfChanged();
    bool write(Error* error);
    icalcomponent_impl* root();

    QString m_path;
    QString m_movedAsidePath;
    icalcomponent_impl* m_root = nullptr;
    QDateTime m_loadedModified;
    qint64 m_loadedSize = -1;
    bool m_loaded = false;
    AccessPrompt m_prompt;
    std::function<void()> m_changed;
};

} // namespace zrp
