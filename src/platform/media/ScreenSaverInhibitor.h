#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

namespace zrp {

// Holds the desktop's screen saver off (org.freedesktop.ScreenSaver Inhibit / UnInhibit on the
// session bus) while asked to. Never waits for the bus; where no screen saver service runs, or
// there is no bus, it does nothing. A hold still being granted when released or destroyed is
// given back as soon as it is granted, so no hold outlives the wish for it.
class ScreenSaverInhibitor : public QObject
{
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

    explicit ScreenSaverInhibitor(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~ScreenSaverInhibitor() override;

    // reason: what the desktop may show, e.g. "Playing a video".
    void setInhibited(bool inhibited, const QString& reason = QString());
    bool isInhibited() const; // asked for
    bool isHeld() const;      // granted by the screen saver and not yet given back
    bool isPending() const;   // a hold asked for and not yet answered

signals:
    void heldChanged(bool held);

private:
    struct State;
    void request();
    std::shared_ptr<State> m_state;
};

} // namespace zrp
