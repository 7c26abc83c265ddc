/*
 * Keeps a launch count and an answer per survey in a key-value store, and turns launches into
 * survey invitations. Each checkEligibility() call adds one launch to every measure. When a survey
 * is still unanswered and its count has reached the threshold, the code sends an HTTP eligibility
 * query. offerFromAnswer() parses the reply, and an eligible offer becomes an alert whose button
 * click stores Accepted or Declined, which ends further queries for that survey. Pending tasks are
 * kept as QPointers so the destructor can cancel them, and initWithCustomerId() must succeed
 * before any check does anything.
 */
#include "SurveyInvitations.h"

#include "core/Config.h"
#include "core/Device.h"
#include "core/Text.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <memory>

namespace zrp {

namespace {

// The survey id is inserted verbatim, so an id "a" gives the key "zrp.survey.a.launches"; the
// value is a CBOR integer.
QString launchesKey(const QString& surveyId)
{
    return QStringLiteral("zrp.survey.%1.launches").arg(surveyId);
}

// Holds the text "accepted" or "declined"; a missing key means the viewer has not answered yet.
QString answerKey(const QString& surveyId)
{
    return QStringLiteral("zrp.survey.%1.answer").arg(surveyId);
}

// The holder is function-local, so it is built on first use, and sharedInstance() and
// resetSharedInstance() always work on the same pointer.
std::unique_ptr<SurveyInvitations>& sharedInvitations()
{
    static std::unique_ptr<SurveyInvitations> invitations;
    return invitations;
}

} // namespace

// offer() uses this when the service's title is empty or only whitespace.
QString SurveyInvitations::fallbackTitle()
{
    return QStringLiteral("We'd welcome your feedback");
}

QString SurveyInvitations::fallbackMessage()
{
    return QStringLiteral("Would you take a short survey about the ZRP app?");
}

SurveyInvitations::SurveyInvitations(KeyValueStore* store, HttpClient* http, QObject* parent)
    : QObject(parent), m_store(store)
{
    // A null client sets m_ownClient, so http() looks up HttpClient::shared() at each use instead
    // of keeping a pointer.
    setHttpClient(http);
}

SurveyInvitations::~SurveyInvitations()
{
    // A cancelled task never runs its callback, so no reply reaches this object after it is gone;
    // entries that are null are tasks the client already deleted after their callback.
    for (const QPointer<HttpTask>& t : std::as_const(m_tasks))
        if (t)
            t->cancel();
    // offer() creates the alert without a parent argument, so it is deleted here; the QPointer is
    // null if the view was already destroyed.
    if (m_alert)
        delete m_alert.data();
}

SurveyInvitations* SurveyInvitations::sharedInstance()
{
    // Built lazily with the default collaborators, the shared store and the shared client.
    if (!sharedInvitations())
        sharedInvitations() = std::make_unique<SurveyInvitations>();
    return sharedInvitations().get();
}

void SurveyInvitations::resetSharedInstance()
{
    sharedInvitations().reset();
}

void SurveyInvitations::setStore(KeyValueStore* store)
{
    m_store = store;
}

KeyValueStore* SurveyInvitations::store() const
{
    // The process-wide store is looked up on each call, so a later KeyValueStore::setShared()
    // takes effect without resetting this object.
    return m_store ? m_store : KeyValueStore::shared();
}

void SurveyInvitations::setHttpClient(HttpClient* http)
{
    m_http = http;
    // The flag is kept apart from m_http because the QPointer turns null when a given client is
    // destroyed; http() then returns null and ask() gives up rather than switching to the shared
    // client.
    m_ownClient = !http;
}

HttpClient* SurveyInvitations::http() const
{
    return m_ownClient ? &HttpClient::shared() : m_http.data();
}

bool SurveyInvitations::isValidCustomerId(const QString& id)
{
    // The pattern needs exactly 24 characters: 22 from the Base64 alphabet, then 2 that may also
    // be '=' padding. It is static, so it is compiled only once.
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]{22}[A-Za-z0-9+/=]{2}$"));
    return base64.match(id).hasMatch();
}

bool SurveyInvitations::initWithCustomerId(const QString& customerId)
{
    if (!isValidCustomerId(customerId)) {
        qWarning("SurveyInvitations: the customer id must be 24 characters of Base64; no survey is offered");
        // A refused id also drops any earlier valid one, so checkEligibility() stays silent until
        // a valid id is set again.
        m_customerId.clear();
        return false;
    }
    m_customerId = customerId;
    return true;
}

void SurveyInvitations::addMeasure(const QString& surveyId, int launchCount)
{
    if (surveyId.isEmpty())
        return;
    // A repeated id updates its threshold in place, so surveyIds() keeps the order of first
    // addition.
    for (Measure& m : m_measures) {
        if (m.surveyId == surveyId) {
            m.launchCount = launchCount;
            return;
        }
    }
    m_measures.append({surveyId, launchCount});
}

QStringList SurveyInvitations::surveyIds() const
{
    QStringList out;
    for (const Measure& m : m_measures)
        out << m.surveyId;
    return out;
}

bool SurveyInvitations::isEnabled() const
{
    // A missing key reads as enabled.
    return Config::shared().boolValue(QStringLiteral("survey.enabled"), true);
}

int SurveyInvitations::launches(const QString& surveyId) const
{
    const std::optional<QCborValue> v = store()->value(launchesKey(surveyId));
    // A missing or non-integer stored value counts as zero launches.
    return v && v->isInteger() ? int(v->toInteger()) : 0;
}

SurveyInvitations::Answer SurveyInvitations::answer(const QString& surveyId) const
{
    const std::optional<QCborValue> v = store()->value(answerKey(surveyId));
    if (!v)
        return Answer::None;
    // A non-string value gives an empty string here, so it reads as None, like any other unknown
    // text.
    if (v->toString() == QLatin1String("accepted"))
        return Answer::Accepted;
    if (v->toString() == QLatin1String("declined"))
        return Answer::Declined;
    return Answer::None;
}

int SurveyInvitations::requestsInFlight() const
{
    int n = 0;
    // The client's deletion of a task nulls its entry; a task that has finished but still exists
    // is skipped through isFinished().
    for (const QPointer<HttpTask>& t : m_tasks)
        if (t && !t->isFinished())
            ++n;
    return n;
}

ui::AlertView* SurveyInvitations::alert() const
{
    // An alert that still exists but is hidden reports null, so it does not block a later offer().
    return m_alert && m_alert->isVisible() ? m_alert.data() : nullptr;
}

void SurveyInvitations::checkEligibility()
{
    // With the feature off or no valid id, launches are not even counted.
    if (!isEnabled() || m_customerId.isEmpty())
        return;
    for (const Measure& m : std::as_const(m_measures)) {
        // Every call counts one launch per measure. With a threshold of 3, calls 1 and 2 store 1
        // and 2, and call 3 stores 3 and asks. Later calls keep asking while no answer is stored.
        const int count = launches(m.surveyId) + 1;
        Error error;
        // A failed write is only logged; the query still uses this count, so the next check may
        // send the same number again.
        if (!store()->setValue(launchesKey(m.surveyId), qint64(count), &error))
            qWarning("SurveyInvitations: the launch could not be counted: %s",
                     qPrintable(error.description()));
        // A viewer who answered once is not asked again, not even by the service.
        if (answer(m.surveyId) == Answer::None && count >= m.launchCount)
            ask(m.surveyId, count);
    }
}

void SurveyInvitations::ask(const QString& surveyId, int launches)
{
    // The base is joined as plain text, so a base ending in ".../api/" gives
    // ".../api/eligibility?customer=...".
    const QString base = Config::shared().value(QStringLiteral("survey.base_url"));
    const QList<std::pair<const char*, QString>> params = {
        {"customer", m_customerId},
        {"survey", surveyId},
        {"launches", QString::number(launches)},
        {"device", Device::uniqueDeviceIdentifier()},
    };
    // Builds "customer=..&survey=..&launches=..&device=.." in this fixed order; percent-escaping
    // keeps '+', '/' and '=' of the Base64 id from breaking the query.
    QString query;
    for (const auto& [name, value] : params) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += QLatin1String(name) + QLatin1Char('=') + Text::percentEscapeUnreserved(value);
    }
    // An empty or malformed base yields a relative or invalid URL in strict mode, and the check
    // below then skips the request with a warning.
    const QUrl url(base + QStringLiteral("eligibility?") + query, QUrl::StrictMode);
    HttpClient* client = http();
    if (!url.isValid() || url.isRelative() || !client) {
        qWarning("SurveyInvitations: no survey service is configured");
        return;
    }
    HttpRequest request(url);
    request.cachePolicy = CachePolicy::NeverStore;
    request.timeoutMs = 30000;
    // Drops entries of tasks the client has already deleted, so the list does not grow with
    // finished requests.
    m_tasks.removeAll(QPointer<HttpTask>());
    // The callback holds a guarded pointer rather than this, so a reply arriving after destruction
    // does nothing.
    QPointer<SurveyInvitations> self(this);
    m_tasks.append(client->send(request, [self, surveyId](const HttpResponse& response, const Error& error) {
        if (!self)
            return;
        // A transport error or any status other than 200 shows nothing and stores no answer, so
        // the next qualifying check asks again.
        if (error || response.status != 200) {
            qWarning(
                "SurveyInvitations: the survey service did not answer (%s)",
                qPrintable(error ? error.description() : QStringLiteral("HTTP %1").arg(response.status)));
            return;
        }
        const std::optional<Offer> offer = offerFromAnswer(response.body);
        if (offer)
            self->offer(surveyId, offer->url, offer->title, offer->message);
    }));
}

std::optional<SurveyInvitations::Offer> SurveyInvitations::offerFromAnswer(const QByteArray& body)
{
    const QJsonValue answer = Json::parseLenient(body);
    if (!answer.isObject()) {
        qWarning("SurveyInvitations: the survey service's answer was not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = answer.toObject();
    // A missing or non-boolean "eligible" reads as false, which means no offer.
    if (!o.value(QStringLiteral("eligible")).toBool())
        return std::nullopt;
    // Only http and https addresses pass. A missing title or message becomes an empty string,
    // which offer() replaces with a fallback text.
    const QUrl surveyURL(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!surveyURL.isValid() ||
        (surveyURL.scheme() != QLatin1String("https") && surveyURL.scheme() != QLatin1String("http"))) {
        qWarning("SurveyInvitations: an eligible answer without a web address was ignored");
        return std::nullopt;
    }
    return Offer{surveyURL, o.value(QStringLiteral("title")).toString(), o.value(QStringLiteral("message")).toString()};
}

void SurveyInvitations::offer(const QString& surveyId, const QUrl& url, const QString& title,
                              const QString& message)
{
    // Looked at again: the viewer may have answered another check's invitation meanwhile.
    if (!isEnabled() || alert() || answer(surveyId) != Answer::None)
        return;
    // The button mapping below relies on the view numbering the cancel button 0 and the others
    // from 1, as the Button enum records.
    auto* a = new ui::AlertView(title.trimmed().isEmpty() ? fallbackTitle() : title,
                                message.trimmed().isEmpty() ? fallbackMessage() : message,
                                QStringLiteral("No, Thanks"), {QStringLiteral("Take Survey")});
    // With this as the context object, Qt drops the connection when this object is destroyed; any
    // index other than the two buttons stores nothing.
    connect(a, &ui::AlertView::clickedButtonAtIndex, this, [this, surveyId, url](int index) {
        if (index == ButtonTakeSurvey) {
            // The answer is stored before the page opens, so it is kept even when the browser
            // cannot be started.
            keepAnswer(surveyId, Answer::Accepted);
            if (!ui::openExternalUrlOrTell(url))
                qWarning("SurveyInvitations: the survey page could not be opened");
        } else if (index == ButtonNoThanks) {
            keepAnswer(surveyId, Answer::Declined);
        }
    });
    a->show();
    if (!a->isVisible()) {
        delete a; // no window to show it in; asked again at the next check
        return;
    }
    // Kept only once visible, so alert() and the repeat check in offer() see it.
    m_alert = a;
}

void SurveyInvitations::keepAnswer(const QString& surveyId, Answer answer)
{
    Error error;
    // Only Accepted maps to "accepted"; every other value, None included, is stored as "declined".
    const QString text = answer == Answer::Accepted ? QStringLiteral("accepted") : QStringLiteral("declined");
    if (!store()->setValue(answerKey(surveyId), text, &error))
        qWarning("SurveyInvitations: the answer could not be kept: %s", qPrintable(error.description()));
}

} // namespace zrp
