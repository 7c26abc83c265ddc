/*
 * Talks to a push service over HTTP: it registers the device, with an optional token, and fetches
 * new notifications, in both cases through URLs built from the configured base, a kept device id
 * and the escaped app id. Each request is kept as a guarded task in m_tasks until its callback
 * runs finished(), which removes it and reports to the delegate. cancelRequests() is run by the
 * destructor, and the delegate is held through a QPointer whenever it is a QObject.
 */
#include "notify/PushClient.h"

#include "analytics/AnalyticsTracker.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/Text.h"
#include "net/HttpClient.h"
#include "push/PushRegistrar.h"
#include "store/KeyValueStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <mutex>

using namespace zrp;

namespace {

std::optional<QString> textOf(const QJsonValue& v)
{
    // Numbers are taken as their text; anything else that is not text is no text at all.
    if (v.isString() || v.isDouble())
        return Json::string(v);
    return std::nullopt;
}

// What deviceId() keeps: 32 lower-case hexadecimal digits.
bool isDeviceIdText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(text).hasMatch();
}

} // namespace

PushClient::PushClient(QObject* parent) : QObject(parent) {}

PushClient::~PushClient()
{
    cancelRequests();
}

// When the delegate is a QObject, the QPointer clears itself when that object is destroyed, and
// delegate() then returns nullptr. Any other delegate is returned as given.
void PushClient::setDelegate(PushClientDelegate* delegate)
{
    m_delegate = delegate;
    m_delegateGuard = dynamic_cast<QObject*>(delegate);
    m_delegateGuarded = !m_delegateGuard.isNull();
}

PushClientDelegate* PushClient::delegate() const
{
    if (m_delegateGuarded && !m_delegateGuard)
        return nullptr;
    return m_delegate;
}

QString PushClient::appId()
{
    return Bundle::identifier();
}

QString PushClient::deviceId()
{
    // Two first calls at once must not derive and keep two different ids.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    KeyValueStore* store = KeyValueStore::shared();
    // A kept value is used only if it has the deviceId form. Otherwise a new id is derived and
    // written over it.
    const std::optional<QCborValue> kept = store->value(kDeviceIdKey);
    if (kept && kept->isString() && isDeviceIdText(kept->toString()))
        return kept->toString();

    // Falls back to the machine's unique id when no MAC address is available. The MD5 of hardware
    // text plus app id gives the 32 hex digits.
    QString hardware = Device::macaddress().value_or(QString());
    if (hardware.isEmpty())
        hardware = QString::fromLatin1(QSysInfo::machineUniqueId());
    const QString id = Text::stringFromMD5(hardware + appId());
    Error error;
    // A failed write still returns the derived id, so this call and later ones can go on.
    if (!store->setValue(kDeviceIdKey, id, &error))
        qWarning("Push: the device id could not be kept and will be derived again: %s",
                 qPrintable(error.description()));
    return id;
}

// Strips brackets and spaces from the token description, so "<ab12 cd34>" becomes "ab12cd34".
QString PushClient::tokenText(const QByteArray& token)
{
    QString text = PushRegistrar::tokenDescription(token);
    text.remove(QLatin1Char('<'));
    text.remove(QLatin1Char('>'));
    text.remove(QLatin1Char(' '));
    return text;
}

// Makes sure there is a trailing slash, so the relative paths appended by the request methods
// become path segments of the base.
QString PushClient::pushBase()
{
    QString base = Config::shared().value(QStringLiteral("push.base_url"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

void PushClient::registerDevice(const QByteArray& token)
{
    // The result is base + "register/<device id>/<escaped app id>". An empty token leaves out the
    // final segment.
    QString url =
        pushBase() + QStringLiteral("register/%1/%2").arg(deviceId(), Text::percentEscapeUnreserved(appId()));
    if (!token.isEmpty())
        url += QLatin1Char('/') + tokenText(token);
    // The tracker may not be running; registration goes ahead regardless.
    AnalyticsTracker::sharedInstance()->trackEvent(QStringLiteral("system"),
                                                   QStringLiteral("push_notification_register"), appId(), -1);
    send(QUrl(url, QUrl::StrictMode), true);
}

void PushClient::getNewNotifications()
{
    send(
        QUrl(pushBase() + QStringLiteral("new/%1/%2").arg(deviceId(), Text::percentEscapeUnreserved(appId())),
             QUrl::StrictMode),
        false);
}

void PushClient::send(const QUrl& url, bool isRegistration)
{
    HttpRequest request(url);
    request.cachePolicy = CachePolicy::NeverStore;
    // The task is known only once send() returns; the callback finds it through this holder.
    auto holder = std::make_shared<QPointer<HttpTask>>();
    HttpTask* task = HttpClient::shared().send(
        request, [this, holder, isRegistration](const HttpResponse& response, const Error& error) {
            // holder is filled right after send() returns, and the QPointer turns null if the task
            // is destroyed. finished() therefore may receive nullptr.
            finished(holder->data(), isRegistration, response.body, error);
        });
    *holder = task;
    m_tasks.append(task);
}

void PushClient::finished(HttpTask* task, bool isRegistration, const QByteArray& body, const Error& error)
{
    // Removes this task, and also any entries whose tasks have already been destroyed, so the list
    // cannot fill up with null pointers.
    m_tasks.removeAll(QPointer<HttpTask>(task));
    m_tasks.removeAll(QPointer<HttpTask>());
    PushClientDelegate* d = delegate();
    if (!d)
        return;
    if (isRegistration) {
        if (error)
            d->registerDeviceFailed(error);
        else
            d->registerDeviceSucceeded();
        return;
    }
    if (error)
        d->getNewNotificationsFailed(error);
    else
        d->getNewNotificationsSucceeded(notificationsFromBody(body));
}

void PushClient::cancelRequests()
{
    // Empties m_tasks before cancelling, so a callback that runs finished() during the loop does
    // not change the list being walked.
    const QList<QPointer<HttpTask>> tasks = std::exchange(m_tasks, {});
    for (const QPointer<HttpTask>& task : tasks) {
        if (task)
            task->cancel();
    }
}

int PushClient::requestsInFlight() const
{
    int n = 0;
    for (const QPointer<HttpTask>& task : m_tasks)
        n += task && !task->isFinished() ? 1 : 0;
    return n;
}

QList<PushNotification> PushClient::notificationsFromBody(const QByteArray& body)
{
    QList<PushNotification> out;
    // A body that fails to parse, lacks "results", or has a "results" that is not an array yields
    // an empty list, so success can deliver zero notifications.
    const QJsonValue document = Json::parseLenient(body);
    const QJsonValue results = document.toObject().value(QStringLiteral("results"));
    for (const QJsonValue& element : results.toArray()) {
        // An element that is not an object carries no texts to show.
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        // A missing or non-text "short" or "long" becomes nullopt, and the notification is still
        // added.
        out.append(PushNotification{textOf(o.value(QStringLiteral("short"))),
                                    textOf(o.value(QStringLiteral("long")))});
    }
    return out;
}
