#pragma once

#include "calendar/CalendarStore.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace zrp {

class Timer;

// A desktop notification: org.freedesktop.Notifications over the session bus, or the tray's
// message where no notification service answers. Never waits for an answer.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;
    void notify(const QString& summary, const QString& body);

private:
    void trayMessage(const QString& summary, const QString& body);
    class TrayIcon;
    std::unique_ptr<TrayIcon> m_tray;
};

// While the client runs, raises each alarm of the store's entries at its time (on the shared
// clock). Alarms already past when it starts are not raised; one is raised once.
class CalendarAlarms : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QString& summary, const QString& body)>;

    explicit CalendarAlarms(CalendarStore* store, QObject* parent = nullptr);
    ~CalendarAlarms() override;

    // Where alarms go; a DesktopNotifier unless set.
    void setSink(Sink sink) { m_sink = std::move(sink); }
    // Reads the store again and arms the next alarm (after any change of the store).
    void rearm();

    // The body of an alarm's notification: the entry's start time.
    static QString bodyFor(const CalendarItem& item);

private:
    void fireDue();

    CalendarStore* m_store;
    Sink m_sink;
    DesktopNotifier* m_notifier = nullptr;
    std::shared_ptr<Timer> m_timer;
    QDateTime m_startedAt;
    QSet<QString> m_fired; // uid|offset|start of alarms raised
};

} // namespace zrp
