// The answers of the push registration service (waiting notifications) and of the survey
// service (an invitation or not). Neither may crash or hang on any body; push texts read back
// from their own JSON form equal; an invitation is offered only with a web address.
#include "FuzzSupport.h"
#include "notify/PushClient.h"
#include "outside/SurveyInvitations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);

    const QList<PushNotification> notifications = PushClient::notificationsFromBody(body);
    FUZZ_REQUIRE(notifications.size() <= qsizetype(size / 2)); // each came from at least "{}"
    QJsonArray results;
    for (const PushNotification& n : notifications) {
        QJsonObject o;
        if (n.shortText)
            o.insert(QStringLiteral("short"), *n.shortText);
        if (n.longText)
            o.insert(QStringLiteral("long"), *n.longText);
        results.append(o);
    }
    const QByteArray again = QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson();
    FUZZ_REQUIRE(PushClient::notificationsFromBody(again) == notifications);

    if (const std::optional<zrp::SurveyInvitations::Offer> offer = zrp::SurveyInvitations::offerFromAnswer(body)) {
        FUZZ_REQUIRE(offer->url.isValid());
        FUZZ_REQUIRE(offer->url.scheme() == QLatin1String("https") || offer->url.scheme() == QLatin1String("http"));
    }
    return 0;
}
