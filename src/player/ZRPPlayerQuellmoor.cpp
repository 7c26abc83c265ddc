#include "ZRPPlayerQuellmoor.h"

#include "core/Config.h"
#include "core/Device.h"
#include "core/RunLoop.h"
#include "core/Text.h"
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <atomic>

namespace zrp {

QString ZRPPlayerQuellmoor::severityName(int severity)
{
    switch (severity) {
    case Information:
        return QStringLiteral("Information");
    case Warning:
        return QStringLiteral("Warning");
    case Error:
        return QStringLiteral("Error");
    default:
        return QStringLiteral("Debug");
    }
}

QString ZRPPlayerQuellmoor::escapedValue(const QString& value)
{
    // "&" and "=" would cut a message into parameters of their own, "+" would arrive as a blank
    // and "#" would end the query.
    return Text::percentEscape(value, QByteArray("&=+#"));
}

QUrl ZRPPlayerQuellmoor::URLWithLogSource(const QString& logSource, int severity, const QString& component,
                                          const QString& eventType, const QString& message,
                                          const Parameters& additionalParameters)
{
    Parameters p;
    auto put = [&p](const char* name, const QString& value) {
        if (!value.isNull())
            p.insert(QString::fromLatin1(name), value);
    };
    put("severity", severityName(severity));
    put("component", component);
    put("event_type", eventType);
    put("message", message);
    put("x_app_name", Bundle::name());
    const QString internal = Bundle::internalVersion();
    put("x_app_version",
        internal.isEmpty() ? Bundle::version() : QStringLiteral("%1 (%2)").arg(Bundle::version(), internal));
    put("x_device_id", Device::uniqueDeviceIdentifier());
    put("x_device_info",
        QStringLiteral("%1 iOS %2").arg(Device::platformDescription(), Device::systemVersion()));
    for (auto it = additionalParameters.cbegin(); it != additionalParameters.cend(); ++it) {
        if (it.value().isNull())
            p.remove(it.key());
        else
            p.insert(it.key(), it.value());
    }
    QStringList pairs;
    for (auto it = p.cbegin(); it != p.cend(); ++it)
        pairs << it.key() + QLatin1Char('=') + escapedValue(it.value());
    const QString url = Config::shared().value(QStringLiteral("log.base_url")) +
                        Text::percentEscape(logSource, QByteArray("/?#&")) + QStringLiteral("/?") +
                        pairs.join(QLatin1Char('&'));
    return QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode);
}

namespace {

std::atomic<int> g_pendingSends{0};

// The log's own client, so that records held by a slow log service never take a connection that
// the player's service requests would need. Main thread.
HttpClient& logClient()
{
    static QPointer<HttpClient> client;
    if (!client)
        client = new HttpClient(QCoreApplication::instance());
    return *client;
}

} // namespace

void ZRPPlayerQuellmoor::logSource(const QString& logSource, int severity, const QString& component,
                                   const QString& eventType, const QString& message,
                                   const Parameters& additionalParameters)
{
    const QUrl url =
        URLWithLogSource(logSource, severity, component, eventType, message, additionalParameters);
    // Sent without blocking any thread: a record held by a slow log service must not take a thread
    // of the shared pool, which delivers every service answer of the player.
    ++g_pendingSends;
    RunLoop::post([url]() {
        HttpRequest request(url);
        request.timeoutMs = HttpClient::shared().defaultTimeoutMs();
        logClient().send(request, [](const HttpResponse&, const zrp::Error&) { --g_pendingSends; });
    });
}

int ZRPPlayerQuellmoor::pendingSendCount()
{
    return g_pendingSends.load();
}

} // namespace zrp
