/*
 * Raises desktop reminders for the alarms of calendar entries. CalendarAlarms scans every item of
 * the store and keeps one timer armed for the earliest alarm not yet raised. On each expiry it
 * raises all alarms now due, records their keys in m_fired and arms again. A raised alarm goes to
 * the sink when one is set, else to a DesktopNotifier made on first use. The notifier asks the
 * session bus's notification service and falls back to a tray balloon or a log line.
 */
#include "calendar/CalendarAlarms.h"

#include "core/Clock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcAlarms, "zrp.calendar.alarms")

namespace zrp {

namespace {

// A long wait is cut into hours, so that a changed system clock or a sleep is noticed.
constexpr qint64 kMaxWaitMs = 3600 * 1000;

// Identifies one alarm of one entry. The start is part of the key, so moving an entry to another
// time makes its alarms count as not yet raised.
QString keyOf(const CalendarItem& item, const CalendarAlarm& alarm)
{
    return item.identifier + QLatin1Char('|') + QString::number(alarm.offsetSeconds) + QLatin1Char('|') +
           QString::number(item.start.toSecsSinceEpoch());
}

} // namespace

class DesktopNotifier::TrayIcon : public QSystemTrayIcon
{
public:
    // A plain filled 32-pixel square serves as the icon, so no image file is needed.
    TrayIcon()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor(0, 128, 128));
        setIcon(QIcon(pixmap));
        setToolTip(QStringLiteral("ZRP"));
    }
};

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}
DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        trayMessage(summary, body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify's arguments in the order the freedesktop notification specification fixes:
    // application name, replaces-id 0 (a new notification), no icon, summary, body, no actions, no
    // hints, and -1 to let the server choose how long it stays.
    call << QStringLiteral("ZRP") << uint(0) << QString() << summary << body << QStringList() << QVariantMap()
         << int(-1);
    // Asynchronous: the window never waits for the notification service.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    // An error reply, including the 5000 ms timeout of the call, sends the same text to the tray
    // instead; the watcher is released either way.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* w) {
                if (w->isError()) {
                    qCInfo(lcAlarms) << "no notification service:" << w->error().message();
                    trayMessage(summary, body);
                }
                w->deleteLater();
            });
}

void DesktopNotifier::trayMessage(const QString& summary, const QString& body)
{
    // Tray icons need a GUI application and a system tray; without either, the reminder only
    // reaches the log.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(lcAlarms).noquote() << "Reminder:" << summary << "-" << body;
        return;
    }
    // The icon is made on the first tray message and reused after it; each balloon stays 15000 ms.
    if (!m_tray)
        m_tray = std::make_unique<TrayIcon>();
    m_tray->show();
    m_tray->showMessage(summary, body, QSystemTrayIcon::Information, 15000);
}

CalendarAlarms::CalendarAlarms(CalendarStore* store, QObject* parent)
    : QObject(parent), m_store(store), m_startedAt(Clock::shared()->now())
{
    rearm();
}

// The armed timer's callback captures this, so the timer is invalidated before the object goes.
CalendarAlarms::~CalendarAlarms()
{
    if (m_timer)
        m_timer->invalidate();
}

QString CalendarAlarms::bodyFor(const CalendarItem& item)
{
    // A fixed English locale keeps the text the same whatever the system language: weekday, month
    // name, day and 12-hour time with AM or PM, in the device's local time.
    return QStringLiteral("Starts at %1")
        .arg(QLocale(QLocale::English)
                 .toString(item.start.toLocalTime(), QStringLiteral("dddd MMMM d, h:mm AP")));
}

void CalendarAlarms::rearm()
{
    // At most one timer is armed: the previous one is dropped before the store is scanned again.
    if (m_timer)
        m_timer->invalidate();
    m_timer.reset();
    const QDateTime now = Clock::shared()->now();
    qint64 nextMs = -1;
    for (const CalendarItem& item : m_store->items()) {
        if (!item.start.isValid())
            continue;
        for (const CalendarAlarm& alarm : item.alarms) {
            const QDateTime due = item.start.addSecs(alarm.offsetSeconds);
            // Alarms due before this object was made are never raised, and raised ones are skipped
            // by key.
            if (due < m_startedAt || m_fired.contains(keyOf(item, alarm)))
                continue;
            // An alarm already due but not raised gives 0, so it fires at once; one due 90 s from
            // now gives 90000.
            const qint64 ms = qMax<qint64>(0, now.msecsTo(due));
            if (nextMs < 0 || ms < nextMs)
                nextMs = ms;
        }
    }
    // With no pending alarm, no timer runs until the next rearm.
    if (nextMs < 0)
        return;
    // Waits over an hour are cut to kMaxWaitMs; an early expiry finds nothing due in fireDue and
    // simply arms again.
    m_timer = Clock::shared()->schedule(
        qMin(nextMs, kMaxWaitMs), false, [this] { fireDue(); }, this);
}

void CalendarAlarms::fireDue()
{
    const QDateTime now = Clock::shared()->now();
    for (const CalendarItem& item : m_store->items()) {
        if (!item.start.isValid())
            continue;
        for (const CalendarAlarm& alarm : item.alarms) {
            const QDateTime due = item.start.addSecs(alarm.offsetSeconds);
            const QString key = keyOf(item, alarm);
            // Due means at or before now; later alarms wait for a later expiry.
            if (due < m_startedAt || due > now || m_fired.contains(key))
                continue;
            // Marked before it is sent, so the rearm below never picks it again.
            m_fired.insert(key);
            if (m_sink) {
                m_sink(item.title, bodyFor(item));
            } else {
                if (!m_notifier)
                    m_notifier = new DesktopNotifier(this);
                m_notifier->notify(item.title, bodyFor(item));
            }
        }
    }
    rearm();
}

} // namespace zrp
