/*
 * Holds the desktop screen saver off through asynchronous Inhibit and UnInhibit calls. It keeps
 * its state in a shared State, which the reply handler also owns, so a reply that arrives after
 * the object is destroyed still has somewhere to go. setInhibited records the wish, then either
 * starts request() or gives back a cookie already held. The reply handler does one of three
 * things: it stores the cookie, it returns the cookie at once if the wish was dropped meanwhile,
 * or on an error it marks the service absent for good.
 */
#include "media/ScreenSaverInhibitor.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>
#include <optional>

Q_LOGGING_CATEGORY(lcScreenSaver, "zrp.media.screensaver")

namespace zrp {

// Shared with the pending call, which may finish after the inhibitor is gone.
struct ScreenSaverInhibitor::State
{
    QDBusConnection bus;
    // What isInhibited() reports; the reply handler reads it to decide whether to keep the granted
    // cookie.
    bool wanted = false;
    // Set before the Inhibit call is sent and cleared in its handler, so only one Inhibit is in
    // flight at a time.
    bool pending = false;
    // Only ever set, never cleared, so after one failed or timed-out Inhibit no later request
    // sends anything.
    bool absent = false; // no screen saver answered: stop asking
    std::optional<uint> cookie;
    QString reason;
    // Cleared by the destructor, so a reply arriving later emits no signal.
    QPointer<ScreenSaverInhibitor> owner;
};

namespace {
void unInhibit(QDBusConnection& bus, uint cookie)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(ScreenSaverInhibitor::kService, ScreenSaverInhibitor::kPath,
                                       ScreenSaverInhibitor::kService, QStringLiteral("UnInhibit"));
    call << cookie;
    // Dropping a hold does not start a screen saver service that is not already running.
    call.setAutoStartService(false);
    bus.send(call); // the answer does not matter
}
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent),
      m_state(std::make_shared<State>(State{bus, false, false, false, std::nullopt, {}, this}))
{}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // With wanted false, an Inhibit still in flight hands its cookie straight back when it is
    // answered.
    m_state->wanted = false;
    m_state->owner = nullptr;
    if (m_state->cookie) {
        unInhibit(m_state->bus, *m_state->cookie);
        m_state->cookie.reset();
    }
}

bool ScreenSaverInhibitor::isInhibited() const
{
    return m_state->wanted;
}

bool ScreenSaverInhibitor::isHeld() const
{
    return m_state->cookie.has_value();
}

bool ScreenSaverInhibitor::isPending() const
{
    return m_state->pending;
}

void ScreenSaverInhibitor::setInhibited(bool inhibited, const QString& reason)
{
    // Asking for the same state again does nothing, so a new reason while already inhibited is
    // ignored.
    if (inhibited == m_state->wanted)
        return;
    m_state->wanted = inhibited;
    if (inhibited) {
        m_state->reason = reason.isEmpty() ? QStringLiteral("Playing a video") : reason;
        request();
    } else if (m_state->cookie) {
        unInhibit(m_state->bus, *m_state->cookie);
        m_state->cookie.reset();
        emit heldChanged(false);
    }
}

void ScreenSaverInhibitor::request()
{
    // The lambda captures this copy, which keeps State alive until the reply even if the inhibitor
    // is gone.
    const std::shared_ptr<State> state = m_state;
    if (state->pending || state->cookie || state->absent || !state->bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << state->reason;
    // A screen saver that is not running is not started for this.
    call.setAutoStartService(false);
    state->pending = true;
    // A 5000 ms timeout: no answer is treated as an error and marks the service absent. The
    // watcher has no parent and deletes itself from its own finished handler.
    auto* watcher = new QDBusPendingCallWatcher(state->bus.asyncCall(call, 5000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            state->pending = false;
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                qCInfo(lcScreenSaver) << "no screen saver to hold off:" << reply.error().message();
                state->absent = true;
                return;
            }
            if (!state->wanted) {
                // Released (or gone) while the hold was being granted: give it back at once.
                unInhibit(state->bus, reply.value());
                return;
            }
            state->cookie = reply.value();
            if (state->owner)
                emit state->owner->heldChanged(true);
        });
}

} // namespace zrp
