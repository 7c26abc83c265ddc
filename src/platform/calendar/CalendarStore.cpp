/*
 * Keeps an iCalendar file and a libical component tree of it in step, and converts between that
 * tree and CalendarItem values. Every public read or change first goes through root(), which
 * parses the file again when its modification time or size differs from what was last read or
 * written; a file it cannot parse is moved aside. saveItem and removeItem change the tree, then
 * write() serialises the whole tree to a temporary file and renames it over the calendar. If the
 * write fails, the tree is put back as it was. Reminder access is a boolean kept in the shared
 * settings store.
 */
#include "calendar/CalendarStore.h"

#include "core/Clock.h"
#include "core/RunLoop.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <cstdio>
#include <fcntl.h>
#include <libical/ical.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCalendar, "zrp.calendar")

namespace zrp {

namespace {

// Name of the extension property that carries an entry's calendarIdentifier in the file.
const char* const kListProperty = "X-ZRP-LIST";

void useLenientErrors()
{
    // A malformed file must come back as errors in the parse, never end the process.
    static const bool once = [] {
        // Runs a single time per process through the static initialiser; parseCalendar and
        // serialize call it before using libical.
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    Q_UNUSED(once);
}

icaltimetype toIcal(const QDateTime& t)
{
    // Always written as a UTC time of whole seconds, so milliseconds and the original zone are
    // lost; fromIcal reads such a time back as UTC.
    return icaltime_from_timet_with_zone(time_t(t.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
}

QDateTime fromIcal(icaltimetype t)
{
    // A null or invalid time gives an invalid QDateTime, which componentOf treats as absent and
    // leaves out.
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t))
        return QDateTime();
    // Floating times (no zone) are the device's local time, as a calendar application reads them.
    if (icaltime_is_utc(t) || t.zone)
        return QDateTime::fromSecsSinceEpoch(
            qint64(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone())), Qt::UTC);
    // A date-only value becomes local midnight of that day.
    const QDate date(t.year, t.month, t.day);
    return QDateTime(date, t.is_date ? QTime(0, 0) : QTime(t.hour, t.minute, t.second));
}

// Control characters never reach the file: a bare carriage return in a value would end its line
// there and let the rest (a title from the network, say) pass for properties of its own. Line
// feeds are kept where the value is free text (libical escapes them); identifiers lose them too.
// Blanks at the end go as well: libical drops them from every line it reads, so a value that
// ended in one (an escape read as a space, say) would come back shorter from the file.
QString cleaned(const QString& s, bool keepLineFeeds)
{
    // For example "Lunch\r\n " gives "Lunch\n" when line feeds are kept (the carriage return goes,
    // the final blank is chopped) and "Lunch" when they are not.
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Tabs go with line feeds: kept in free text, dropped from identifiers; DEL is dropped in
        // both cases.
        if ((u < 0x20 && !(keepLineFeeds && (u == '\n' || u == '\t'))) || u == 0x7f)
            continue;
        out.append(c);
    }
    // Only spaces and tabs are trimmed, and only at the end; a final line feed stays.
    while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\t')))
        out.chop(1);
    return out;
}

QString text(const char* s, bool keepLineFeeds = true)
{
    // A missing libical string gives an empty QString.
    return s ? cleaned(QString::fromUtf8(s), keepLineFeeds) : QString();
}

QString listOf(icalcomponent* c)
{
    // The first X-ZRP-LIST property wins; an entry without one gets an empty list identifier.
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
        if (qstrcmp(icalproperty_get_x_name(p), kListProperty) == 0)
            return text(icalproperty_get_x(p));
    }
    return QString();
}

CalendarItem itemOf(icalcomponent* c)
{
    CalendarItem item;
    const bool todo = icalcomponent_isa(c) == ICAL_VTODO_COMPONENT;
    item.kind = todo ? CalendarItem::Kind::Reminder : CalendarItem::Kind::Event;
    item.identifier = text(icalcomponent_get_uid(c), false);
    // listOf keeps line feeds, so they are stripped here, as for the UID.
    item.calendarIdentifier = cleaned(listOf(c), false);
    item.title = text(icalcomponent_get_summary(c));
    item.notes = text(icalcomponent_get_description(c));
    item.start = fromIcal(icalcomponent_get_dtstart(c));
    // A to-do's DUE and an event's DTEND share the end field, as in componentOf.
    item.end = fromIcal(todo ? icalcomponent_get_due(c) : icalcomponent_get_dtend(c));
    item.stamp = fromIcal(icalcomponent_get_dtstamp(c));
    for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
        CalendarAlarm alarm;
        // An alarm without TRIGGER keeps offset 0, at the start. An absolute trigger becomes its
        // distance from the start (15 minutes before gives -900); a relative one gives its
        // duration in seconds. Either way it is written back as a relative trigger.
        if (icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY)) {
            const icaltriggertype t = icalproperty_get_trigger(trigger);
            if (!icaltime_is_null_time(t.time) && item.start.isValid())
                alarm.offsetSeconds = int(item.start.secsTo(fromIcal(t.time)));
            else
                alarm.offsetSeconds = icaldurationtype_as_int(t.duration);
        }
        if (icalproperty* action = icalcomponent_get_first_property(a, ICAL_ACTION_PROPERTY)) {
            // The action's name as libical spells it, such as DISPLAY; with no ACTION,
            // CalendarAlarm's default stays.
            alarm.action = text(icalproperty_enum_to_string(int(icalproperty_get_action(action))));
        }
        if (icalproperty* d = icalcomponent_get_first_property(a, ICAL_DESCRIPTION_PROPERTY))
            alarm.description = text(icalproperty_get_description(d));
        item.alarms.append(alarm);
    }
    return item;
}

// Returns a new component the caller owns. It is either added to a tree, which then frees it with
// the tree, or freed by the caller.
icalcomponent* componentOf(const CalendarItem& item)
{
    const bool todo = item.kind == CalendarItem::Kind::Reminder;
    icalcomponent* c = todo ? icalcomponent_new_vtodo() : icalcomponent_new_vevent();
    // The identifier, title, notes and list are cleaned as on reading, so a saved item reads back
    // with the same values.
    icalcomponent_add_property(c, icalproperty_new_uid(cleaned(item.identifier, false).toUtf8().constData()));
    icalcomponent_add_property(c, icalproperty_new_dtstamp(toIcal(item.stamp)));
    icalcomponent_add_property(c, icalproperty_new_summary(cleaned(item.title, true).toUtf8().constData()));
    // Empty notes and invalid start or end times are left out, and read back as empty or invalid.
    if (!item.notes.isEmpty())
        icalcomponent_add_property(
            c, icalproperty_new_description(cleaned(item.notes, true).toUtf8().constData()));
    if (item.start.isValid())
        icalcomponent_add_property(c, icalproperty_new_dtstart(toIcal(item.start)));
    if (item.end.isValid())
        icalcomponent_add_property(c, todo ? icalproperty_new_due(toIcal(item.end))
                                           : icalproperty_new_dtend(toIcal(item.end)));
    if (!item.calendarIdentifier.isEmpty()) {
        icalproperty* list = icalproperty_new_x(cleaned(item.calendarIdentifier, false).toUtf8().constData());
        icalproperty_set_x_name(list, kListProperty);
        icalcomponent_add_property(c, list);
    }
    for (const CalendarAlarm& a : item.alarms) {
        icalcomponent* alarm = icalcomponent_new_valarm();
        const QString action = a.action.toUpper();
        // The action is matched without regard to case; anything but AUDIO or EMAIL, empty
        // included, is written as DISPLAY.
        const icalproperty_action kind = action == QLatin1String("AUDIO")   ? ICAL_ACTION_AUDIO
                                         : action == QLatin1String("EMAIL") ? ICAL_ACTION_EMAIL
                                                                            : ICAL_ACTION_DISPLAY;
        icalcomponent_add_property(alarm, icalproperty_new_action(kind));
        // The offset is always written as a relative trigger; -900 becomes 15 minutes before the
        // start.
        icalcomponent_add_property(alarm,
                                   icalproperty_new_trigger(icaltriggertype_from_int(a.offsetSeconds)));
        // An alarm without its own description takes the entry's title.
        icalcomponent_add_property(
            alarm, icalproperty_new_description(
                       (a.description.isEmpty() ? item.title : a.description).toUtf8().constData()));
        icalcomponent_add_component(c, alarm);
    }
    return c;
}

icalcomponent* newCalendar()
{
    // A fresh calendar carries PRODID and VERSION 2.0, the two properties iCalendar requires, plus
    // a display name in X-WR-CALNAME.
    icalcomponent* root = icalcomponent_new_vcalendar();
    icalcomponent_add_property(root, icalproperty_new_prodid("-//ZRP//Tablet Client//EN"));
    icalcomponent_add_property(root, icalproperty_new_version("2.0"));
    icalproperty* name = icalproperty_new_x("ZRP");
    icalproperty_set_x_name(name, "X-WR-CALNAME");
    icalcomponent_add_property(root, name);
    return root;
}

bool isEntry(icalcomponent* c)
{
    // Only events and to-dos are entries. Other components, such as time zones, stay in the tree
    // untouched and never become items.
    const icalcomponent_kind k = icalcomponent_isa(c);
    return k == ICAL_VEVENT_COMPONENT || k == ICAL_VTODO_COMPONENT;
}

icalcomponent* findEntry(icalcomponent* root, const QString& identifier)
{
    // Compared as items carry them (cleaned), so that an item read from a file whose identifier
    // held a control character or a final blank is found again.
    const QString wanted = cleaned(identifier, false);
    // The first match in file order is returned, so a second entry with the same UID is never
    // reached here.
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
        if (isEntry(c) && text(icalcomponent_get_uid(c), false) == wanted)
            return c;
    }
    return nullptr;
}

// The calendar of a text, or null when libical cannot read it as one.
icalcomponent* parseCalendar(const QByteArray& bytes, int* errors)
{
    useLenientErrors();
    *errors = 0;
    // libical reads a C string, so a NUL byte would silently cut the text short; such a text is
    // refused as a whole.
    if (bytes.contains('\0'))
        return nullptr;
    icalcomponent* c = icalparser_parse_string(bytes.constData());
    if (!c)
        return nullptr;
    // A text whose top component is not VCALENDAR is refused and its tree freed; the caller owns
    // any tree returned.
    if (icalcomponent_isa(c) != ICAL_VCALENDAR_COMPONENT) {
        icalcomponent_free(c);
        return nullptr;
    }
    *errors = icalcomponent_count_errors(c);
    return c;
}

QString asideName(const QString& path)
{
    // A timestamp down to milliseconds keeps the names of successive copies apart.
    return path + QStringLiteral(".unreadable-") +
           Clock::shared()->now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

} // namespace

CalendarStore::CalendarStore(QString path) : m_path(std::move(path)) {}

CalendarStore::~CalendarStore()
{
    if (m_root)
        icalcomponent_free(m_root);
}

void CalendarStore::reloadIfChanged()
{
    const QFileInfo info(m_path);
    const bool exists = info.exists();
    // The file counts as unchanged while its modification time and size equal what was last read
    // or written.
    if (m_loaded && exists && info.lastModified() == m_loadedModified && info.size() == m_loadedSize)
        return;
    // When the last read found no file, or moved an unreadable one away, m_loadedSize is -1. A
    // file that is still missing then keeps the calendar in memory instead of replacing it with an
    // empty one on each call.
    if (m_loaded && !exists && m_loadedSize < 0)
        return;
    if (m_root)
        icalcomponent_free(m_root);
    m_root = nullptr;
    m_loaded = true;
    // Stays -1 until a successful read sets it, marking a tree that does not come from the file.
    m_loadedSize = -1;
    m_movedAsidePath.clear();
    if (exists) {
        QFile file(m_path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        int errors = 0;
        // A failed read is handled like a text libical cannot parse.
        m_root = file.error() == QFile::NoError ? parseCalendar(bytes, &errors) : nullptr;
        if (!m_root) {
            // Kept as it is, out of the way, for the viewer to look at; a fresh calendar starts.
            const QString aside = asideName(m_path);
            // Once the file is renamed, its absence and the size of -1 stop further reloads. If
            // the rename fails, the file still exists and its size differs from -1, so the next
            // call tries again.
            if (QFile::rename(m_path, aside)) {
                m_movedAsidePath = aside;
                qCWarning(lcCalendar) << "The calendar file could not be read and was moved to" << aside;
            } else {
                qCWarning(lcCalendar) << "The calendar file could not be read nor moved aside:" << m_path;
            }
        } else if (errors > 0) {
            // What libical could read goes on; the file as it was is kept beside it.
            const QString aside = asideName(m_path);
            if (QFile::copy(m_path, aside))
                m_movedAsidePath = aside;
            // Damaged properties are removed from memory only; the file loses them at the next
            // write.
            icalcomponent_strip_errors(m_root);
            qCWarning(lcCalendar) << "The calendar file has" << errors << "damaged lines; a copy is kept at"
                                  << aside;
            // Recording the time and size keeps the damaged file from being parsed and copied
            // again on every call.
            m_loadedModified = info.lastModified();
            m_loadedSize = info.size();
        } else {
            m_loadedModified = info.lastModified();
            m_loadedSize = info.size();
        }
    }
    // After any failure, or with no file, a new empty calendar is used; it reaches the disk only
    // with the first write.
    if (!m_root)
        m_root = newCalendar();
}

icalcomponent* CalendarStore::root()
{
    // Every access through root() first picks up edits made to the file by other programs.
    reloadIfChanged();
    return m_root;
}

bool CalendarStore::write(Error* error)
{
    // The whole tree is written each time, including components this class never turns into items.
    char* ical = icalcomponent_as_ical_string_r(m_root);
    const QByteArray bytes(ical ? ical : "");
    icalmemory_free_buffer(ical);

    const auto fail = [&](const QString& what) {
        if (error)
            *error =
                Error(QStringLiteral("ZRPCalendarErrorDomain"), 1, {{QStringLiteral("description"), what}});
        qCWarning(lcCalendar) << what;
        return false;
    };
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("Cannot create the folder of %1.").arg(m_path));
    // The process id in the name keeps two running processes from writing into the same temporary
    // file.
    const QString temp =
        m_path + QStringLiteral(".tmp-") + QString::number(QCoreApplication::applicationPid());
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Cannot write %1: %2").arg(temp, out.errorString()));
    // fsync puts the bytes on disk before the rename makes them the calendar, so a crash leaves
    // either the old file or the whole new one.
    const bool written = out.write(bytes) == bytes.size() && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (!written) {
        QFile::remove(temp);
        return fail(QStringLiteral("Cannot write %1 in full.").arg(temp));
    }
    // On POSIX, rename replaces the file in one step, so readers never see a half-written
    // calendar.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(temp);
        return fail(QStringLiteral("Cannot replace %1.").arg(m_path));
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Recording the written file's time and size keeps the next root() from parsing this very
    // write again.
    const QFileInfo after(m_path);
    m_loadedModified = after.lastModified();
    m_loadedSize = after.size();
    // Runs only once the file is in place, so a listener that reads the store sees the change.
    if (m_changed)
        m_changed();
    return true;
}

bool CalendarStore::saveItem(CalendarItem& item, Error* error)
{
    icalcomponent* r = root();
    // The generated identifier, stamp and list are written into the caller's item, so the caller
    // learns the UID given to a new entry.
    if (item.identifier.isEmpty())
        item.identifier =
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("@zrp");
    if (!item.stamp.isValid())
        item.stamp = Clock::shared()->now();
    if (item.calendarIdentifier.isEmpty())
        item.calendarIdentifier =
            item.kind == CalendarItem::Kind::Reminder ? kDefaultReminderListId : kDefaultCalendarId;
    // The old entry is detached but kept until the write succeeds. The replacement is appended, so
    // an edited entry moves to the end of the file order.
    icalcomponent* old = findEntry(r, item.identifier);
    icalcomponent* fresh = componentOf(item);
    if (old)
        icalcomponent_remove_component(r, old);
    icalcomponent_add_component(r, fresh);
    if (!write(error)) {
        // Memory goes back to what the file holds.
        icalcomponent_remove_component(r, fresh);
        icalcomponent_free(fresh);
        if (old)
            icalcomponent_add_component(r, old);
        return false;
    }
    if (old)
        icalcomponent_free(old);
    return true;
}

bool CalendarStore::removeItem(const QString& identifier, Error* error)
{
    icalcomponent* r = root();
    icalcomponent* c = findEntry(r, identifier);
    if (!c) {
        // An unknown identifier fails with code 2 and leaves the file untouched.
        if (error)
            *error = Error(QStringLiteral("ZRPCalendarErrorDomain"), 2,
                           {{QStringLiteral("description"), QStringLiteral("No such entry.")}});
        return false;
    }
    icalcomponent_remove_component(r, c);
    // On a failed write the entry goes back into the tree; it is freed only after a successful
    // write.
    if (!write(error)) {
        icalcomponent_add_component(r, c);
        return false;
    }
    icalcomponent_free(c);
    return true;
}

std::optional<CalendarItem> CalendarStore::itemWithIdentifier(const QString& identifier)
{
    // Each call converts the component anew, so the item returned is detached from the tree.
    if (icalcomponent* c = findEntry(root(), identifier))
        return itemOf(c);
    return std::nullopt;
}

QList<CalendarItem> CalendarStore::items()
{
    QList<CalendarItem> out;
    icalcomponent* r = root();
    for (icalcomponent* c = icalcomponent_get_first_component(r, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(r, ICAL_ANY_COMPONENT)) {
        if (isEntry(c))
            out.append(itemOf(c));
    }
    return out;
}

QByteArray CalendarStore::serialize(const QList<CalendarItem>& items)
{
    // Builds a tree of its own, so the result does not depend on any store or file.
    useLenientErrors();
    icalcomponent* r = newCalendar();
    for (const CalendarItem& item : items)
        icalcomponent_add_component(r, componentOf(item));
    char* ical = icalcomponent_as_ical_string_r(r);
    const QByteArray bytes(ical ? ical : "");
    icalmemory_free_buffer(ical);
    icalcomponent_free(r);
    return bytes;
}

std::optional<QList<CalendarItem>> CalendarStore::parse(const QByteArray& bytes)
{
    int errors = 0;
    icalcomponent* r = parseCalendar(bytes, &errors);
    if (!r)
        return std::nullopt;
    // Damaged lines are dropped and what remains is returned; only a text that is not a calendar,
    // or holds a NUL byte, gives none.
    icalcomponent_strip_errors(r);
    QList<CalendarItem> out;
    for (icalcomponent* c = icalcomponent_get_first_component(r, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(r, ICAL_ANY_COMPONENT)) {
        if (isEntry(c))
            out.append(itemOf(c));
    }
    icalcomponent_free(r);
    return out;
}

// ---- access ----

CalendarStore::AuthorizationStatus CalendarStore::authorizationStatusForReminders() const
{
    // Only a stored boolean counts; a missing or non-boolean value means the question was never
    // answered. Restricted is never returned here.
    const std::optional<QCborValue> v = KeyValueStore::shared()->value(kAccessKey);
    if (!v || !v->isBool())
        return AuthorizationStatus::NotDetermined;
    return v->toBool() ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
}

void CalendarStore::setAccessPrompt(AccessPrompt prompt)
{
    m_prompt = std::move(prompt);
}

void CalendarStore::requestAccessToReminders(std::function<void(bool granted)> completion)
{
    const AuthorizationStatus status = authorizationStatusForReminders();
    if (status != AuthorizationStatus::NotDetermined) {
        const bool granted = status == AuthorizationStatus::Authorized;
        // Posted to the run loop, so even a known answer arrives after this call returns.
        RunLoop::post([completion, granted] {
            if (completion)
                completion(granted);
        });
        return;
    }
    const auto answer = [completion](bool granted) {
        // The first answer is the one kept; a question asked twice at once is answered alike.
        KeyValueStore* store = KeyValueStore::shared();
        if (!store->value(kAccessKey))
            store->setValue(kAccessKey, QCborValue(granted));
        // Reads back the stored value, so two questions that are pending together both get the
        // first answer.
        const bool kept = store->value(kAccessKey).value_or(QCborValue(granted)).toBool();
        if (completion)
            completion(kept);
    };
    // An installed prompt replaces the alert entirely and must call answer itself.
    if (m_prompt) {
        m_prompt(answer);
        return;
    }
    auto* alert = new ui::AlertView(QStringLiteral("\u201CZRP\u201D Would Like to Access Your Reminders"),
                                    QStringLiteral("Reminders for the programs you choose are added to the "
                                                   "calendar file of this app."),
                                    QStringLiteral("Don't Allow"), {QStringLiteral("OK")});
    // Access is granted only for button index 1; any other index stores a denial.
    QObject::connect(alert, &ui::AlertView::clickedButtonAtIndex, alert,
                     [answer](int index) { answer(index == 1); });
    alert->show();
}

} // namespace zrp
