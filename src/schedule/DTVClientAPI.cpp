/*
 * Talks to the schedule service. A zip code's stations come from one request, and a day's feeds
 * come from one request per station and per duplicate, run in a RequestGroup. Each request's
 * handler parses the named list member and retries up to kMaxRetries with a fresh fetch, then
 * reports failure and posts a notification. The feed handlers of a group hand their feeds back to
 * the client, which acts as the group's own delegate and collects the digital ones. When the group
 * completes, the client passes them on, sorted by cable channel, to the delegate captured at the
 * start. A generation counter drops answers from superseded groups.
 */
#include "schedule/DTVClientAPI.h"

#include "core/Clock.h"
#include "core/Config.h"
#include "core/NotificationCenter.h"
#include "core/Text.h"
#include "net/DownloadCache.h"
#include "net/RequestGroup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <algorithm>

using namespace zrp;

Q_LOGGING_CATEGORY(lcSchedule, "zrp.schedule")

namespace {

// Cancelled requests are neither retried nor reported.
bool isCancellation(const Error& error)
{
    return error.domain == HttpError::domain && error.code == HttpError::RequestCancelled;
}

} // namespace

// ---- delegate reference ----

DTVDelegateRef::DTVDelegateRef(DTVClientAPIDelegate* delegate) : m_delegate(delegate)
{
    // Only a delegate that is also a QObject can be watched for destruction; a plain delegate is
    // returned as given for as long as it is held.
    if (auto* object = dynamic_cast<QObject*>(delegate)) {
        m_guard = object;
        m_guarded = true;
    }
}

DTVClientAPIDelegate* DTVDelegateRef::get() const
{
    if (m_guarded && !m_guard)
        return nullptr;
    return m_delegate;
}

// ---- response handlers ----

BaseDTVAPIDelegate::BaseDTVAPIDelegate(DTVDelegateRef delegate, DTVClientAPI* client)
    : m_delegate(delegate), m_client(client)
{}

QJsonValue BaseDTVAPIDelegate::getResultsArray(const QByteArray& body, const QString& member)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Parsing is strict first; only on a parse error does the body go to the lenient parser. A
    // valid document that is not an object yields no top-level value.
    const QJsonValue top = parseError.error == QJsonParseError::NoError
                               ? (document.isObject() ? QJsonValue(document.object()) : QJsonValue())
                               : Json::parseLenient(body);
    if (!top.isObject())
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue result = top.toObject().value(member);
    // A member of another shape than a list is no answer either.
    return result.isArray() ? result : QJsonValue(QJsonValue::Undefined);
}

bool BaseDTVAPIDelegate::validateResponseForRequest(const HttpRequest& request, int status,
                                                    const QJsonValue& result)
{
    // A status of 400 or more, or a missing list, evicts the cached answer and goes through
    // requestFailed with a null error, so it counts toward the retry limit like a transport
    // failure.
    if (status >= 400 || !result.isArray()) {
        if (m_client)
            m_client->removeCachedAnswer(request.url);
        requestFailed(request, Error());
        return false;
    }
    // An empty list is still delivered, but evicted so the next identical request asks the service
    // again.
    if (result.toArray().isEmpty() && m_client) // an empty answer is never reused
        m_client->removeCachedAnswer(request.url);
    return true;
}

void BaseDTVAPIDelegate::requestFinished(const HttpRequest& request, const HttpResponse& response)
{
    const QJsonValue result = getResultsArray(response.body, resultMember());
    if (!validateResponseForRequest(request, response.status, result))
        return;
    deliver(result.toArray());
}

void BaseDTVAPIDelegate::requestFailed(const HttpRequest& request, const Error& error)
{
    if (isCancellation(error))
        return;
    DTVClientAPI* client = m_client;
    if (!client)
        return;
    // The attempt count travels in the request's userInfo, and the first send has none, so it
    // counts as 0. With kMaxRetries 3, attempts 0, 1 and 2 are retried, and the failure of attempt
    // 3 is reported.
    const int attempt = request.userInfo.value(DTVClientAPI::kRetryCountKey, 0).toInt();
    if (attempt < DTVClientAPI::kMaxRetries) {
        // The retry shares this handler; retry finds its owning shared pointer in m_handlers.
        client->retry(request, this);
        return;
    }
    // After the last attempt the delegate hears didFail (the error may be null), and a
    // notification names the api and the encoded URL.
    if (DTVClientAPIDelegate* d = delegate())
        d->didFail(error);
    NotificationCenter::defaultCenter().post(
        DTVClientAPI::kFailedRequestNotification,
        QVariantMap{{QStringLiteral("api"), DTVClientAPI::kApiName},
                    {QStringLiteral("url"), request.url.toString(QUrl::FullyEncoded)}});
}

QList<DTVStation> DTVAPIStationDelegate::stationsFromItems(const QJsonArray& items)
{
    QList<DTVStation> stations;
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            continue;
        std::optional<DTVStation> station = DTVStation::stationWithDictionary(item.toObject());
        if (!station)
            continue;
        // Stations are matched by commonName, not callsign, so two callsigns of one organisation
        // leave one entry in the list.
        const auto same = std::find_if(stations.begin(), stations.end(), [&](const DTVStation& s) {
            return s.commonName == station->commonName;
        });
        if (same == stations.end()) {
            stations.append(std::move(*station));
            continue;
        }
        // A later station of the same organisation travels inside the first, under its own
        // callsign.
        if (!station->originalCallsign.isEmpty())
            station->callsign = station->originalCallsign;
        same->duplicateStations.append(std::move(*station));
    }
    return stations;
}

void DTVAPIStationDelegate::deliver(const QJsonArray& results)
{
    DTVResults out;
    out.kind = DTVResults::Kind::Stations;
    out.stations = stationsFromItems(results);
    if (DTVClientAPIDelegate* d = delegate())
        d->didFindResults(out);
}

DTVAPIFeedDelegate::DTVAPIFeedDelegate(DTVDelegateRef delegate, DTVClientAPI* client,
                                       std::optional<QDateTime> date, quint64 group)
    : BaseDTVAPIDelegate(delegate, client), m_date(std::move(date)), m_group(group)
{}

void DTVAPIFeedDelegate::deliver(const QJsonArray& results)
{
    DTVResults out;
    out.kind = DTVResults::Kind::Feeds;
    // A handler built without a day reads the clock at delivery, not at request time.
    const QDateTime day = m_date ? *m_date : Clock::shared()->now();
    for (const QJsonValue& entry : results) {
        // Non-object entries are skipped; each object becomes a feed read against the day.
        if (entry.isObject())
            out.feeds.append(DTVFeed::feedWithStationDictionary(entry.toObject(), day));
    }
    // The generation counter is incremented before use, so 0 never names a group and marks a
    // standalone handler; a group member returns its feeds to the client instead of the delegate.
    if (m_group != 0) {
        if (DTVClientAPI* c = client())
            c->collectFeeds(m_group, out.feeds);
        return;
    }
    if (DTVClientAPIDelegate* d = delegate())
        d->didFindResults(out);
}

// ---- client ----

DTVClientAPI::DTVClientAPI(QObject* parent) : QObject(parent) {}

DTVClientAPI::~DTVClientAPI()
{
    // Cancelling first drops the handlers and the delegate. The running group is cancelled
    // separately because cancelRequests leaves it alone.
    cancelRequests();
    if (m_networkQueue)
        m_networkQueue->cancel();
}

QString DTVClientAPI::baseURL()
{
    // A missing trailing slash is added, so a base ending in "api" becomes "api/" and the relative
    // paths that callers append form a new segment.
    QString base = Config::shared().value(QStringLiteral("schedule.base_url"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QByteArray DTVClientAPI::token()
{
    return Config::shared().value(QStringLiteral("schedule.token")).toLatin1();
}

QString DTVClientAPI::dayText(const QDateTime& date)
{
    // The instant is converted to local time first, so a late UTC instant can name a neighbouring
    // local date.
    return date.toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
}

HttpRequest DTVClientAPI::makeRequest(const QString& url, bool authorized) const
{
    HttpRequest request{QUrl(url)};
    request.method = "GET";
    // Answers may come from the cache for up to kCacheMaxAgeSeconds (one hour); retries bypass the
    // cached read.
    request.cachePolicy = CachePolicy::UseCache;
    request.maxAgeSeconds = kCacheMaxAgeSeconds;
    if (authorized) {
        request.setHeader(kAuthHeader, token());
        // Kept across a redirect on the same scheme, host and port only.
        request.originBoundHeaders = {kAuthHeader};
    }
    return request;
}

void DTVClientAPI::getStationsForZip(const QString& zip)
{
    // Station lookups are unauthorized and go through send, so cancelRequests can stop them; the
    // handler is kept in m_handlers so that it can be retried.
    auto handler = std::make_shared<DTVAPIStationDelegate>(m_delegate, this);
    m_handlers.append(handler);
    // The zip code "12345" requests the base URL followed by "callsigns/zip/12345.json".
    send(makeRequest(baseURL() + QStringLiteral("callsigns/zip/%1.json").arg(zip), false), handler);
}

void DTVClientAPI::getCompleteFeedsForStation(const DTVStation& station, const std::optional<QDateTime>& date)
{
    // A new group replaces the old one: the feeds collected so far are dropped, and the previous
    // group is cancelled and handed to deleteLater rather than deleted at once.
    m_stationFeeds.clear();
    if (m_networkQueue) {
        m_networkQueue->cancel();
        m_networkQueue->deleteLater();
    }
    // The generation ties this group's handlers and completion to it; collectFeeds and
    // queueFinished ignore anything that carries an older one.
    const quint64 generation = ++m_generation;
    auto* group = new RequestGroup(&HttpClient::shared(), this);
    // At most four station requests run at once.
    group->setMaxConcurrent(4);
    m_networkQueue = group;
    group->setCompletion([this, generation](const Error& error) {
        if (error)
            qCInfo(lcSchedule) << "feeds group ended with a failure:" << error.domain << error.code;
        queueFinished(generation);
    });

    const QDateTime day = date ? *date : Clock::shared()->now();
    // The station itself comes first, then each of its duplicates; each gets its own request for
    // the same day under "tvss/<lower-case callsign>/day/<dayText>/".
    QList<const DTVStation*> all{&station};
    for (const DTVStation& d : station.duplicateStations)
        all.append(&d);
    for (const DTVStation* s : all) {
        const QString url =
            baseURL() + QStringLiteral("tvss/%1/day/%2/").arg(s->callsign.toLower(), dayText(day));
        const HttpRequest request = makeRequest(url, true);
        // Handlers report to this client, guarded as a QObject, and carry the resolved day and
        // this generation.
        auto handler = std::make_shared<DTVAPIFeedDelegate>(DTVDelegateRef(this), this, day, generation);
        m_handlers.append(handler);
        // The group callback holds only a weak reference, so m_handlers decides how long the
        // handler lives.
        std::weak_ptr<BaseDTVAPIDelegate> weak = handler;
        group->add(request, [weak, request](const HttpResponse& response, const Error& error) {
            const std::shared_ptr<BaseDTVAPIDelegate> h = weak.lock();
            if (!h)
                return;
            if (error) {
                qCInfo(lcSchedule) << "feeds request failed:" << request.url.toString();
                h->requestFailed(request, error);
            } else {
                qCDebug(lcSchedule) << "feeds request finished:" << request.url.toString();
                h->requestFinished(request, response);
            }
        });
    }
    // The delegate is captured now, so the merged answer goes to the delegate of the call even if
    // setDelegate or cancelRequests changes it later.
    m_multipleStationsFeedDelegate = m_delegate;
    group->start();
}

void DTVClientAPI::collectFeeds(quint64 generation, const QList<DTVFeed>& feeds)
{
    if (generation != m_generation)
        return;
    DTVResults results;
    results.kind = DTVResults::Kind::Feeds;
    results.feeds = feeds;
    didFindResults(results);
}

void DTVClientAPI::didFindResults(const DTVResults& results)
{
    for (const DTVFeed& feed : results.feeds) {
        // Only digital feeds are collected; the others are dropped here.
        if (feed.isDigital)
            m_stationFeeds.append(feed);
    }
}

void DTVClientAPI::didFail(const Error& error)
{
    // A group request's retries failed for good; the group has already reported.
    qCInfo(lcSchedule) << "feeds retry gave up" << error.domain << error.code;
}

void DTVClientAPI::queueFinished(quint64 generation)
{
    if (generation != m_generation)
        return;
    QList<DTVFeed> sorted = m_stationFeeds;
    // stable_sort keeps the order of arrival among feeds with equal channels, and channelLess
    // decides how the channel text compares.
    std::stable_sort(sorted.begin(), sorted.end(), [](const DTVFeed& a, const DTVFeed& b) {
        return DTVFeed::channelLess(a.cableChannel, b.cableChannel);
    });
    DTVResults results;
    results.kind = DTVResults::Kind::Feeds;
    results.feeds = sorted;
    // The completion runs whether or not the group failed, so whatever was collected is delivered,
    // even an empty list.
    if (DTVClientAPIDelegate* d = m_multipleStationsFeedDelegate.get())
        d->didFindResults(results);
}

void DTVClientAPI::cancelRequests()
{
    // The delegate and the handlers are released before any task is cancelled, so send's callback
    // returns early for these entries.
    m_delegate.clear();
    for (const std::shared_ptr<Entry>& entry : std::as_const(m_requests))
        entry->handler.reset();
    for (const std::shared_ptr<Entry>& entry : std::as_const(m_requests)) {
        // Tasks that no longer exist read as null through QPointer and are skipped.
        if (HttpTask* task = entry->task)
            task->cancel();
    }
}

QList<HttpRequest> DTVClientAPI::requests() const
{
    QList<HttpRequest> out;
    out.reserve(m_requests.size());
    for (const std::shared_ptr<Entry>& entry : m_requests)
        out.append(entry->request);
    return out;
}

void DTVClientAPI::send(const HttpRequest& request, const std::shared_ptr<BaseDTVAPIDelegate>& handler)
{
    auto entry = std::make_shared<Entry>();
    entry->request = request;
    entry->handler = handler;
    m_requests.append(entry);
    std::weak_ptr<Entry> weak = entry;
    entry->task =
        HttpClient::shared().send(request, [weak](const HttpResponse& response, const Error& error) {
            // The callback holds the entry weakly; m_requests owns it.
            const std::shared_ptr<Entry> e = weak.lock();
            if (!e)
                return;
            // A cancelled entry's handler is null, so its answer is dropped here.
            const std::shared_ptr<BaseDTVAPIDelegate> h = e->handler;
            if (!h)
                return;
            if (error)
                h->requestFailed(e->request, error);
            else
                h->requestFinished(e->request, response);
        });
}

void DTVClientAPI::retry(const HttpRequest& failed, BaseDTVAPIDelegate* handler)
{
    // Only a handler still owned by this client is retried; an unknown pointer does nothing.
    std::shared_ptr<BaseDTVAPIDelegate> owned;
    for (const auto& h : std::as_const(m_handlers)) {
        if (h.get() == handler) {
            owned = h;
            break;
        }
    }
    if (!owned)
        return;
    HttpRequest copy = failed;
    // The copy counts one more attempt and bypasses cached reads so the failed answer is not
    // served again.
    copy.userInfo.insert(kRetryCountKey, failed.userInfo.value(kRetryCountKey, 0).toInt() + 1);
    copy.cachePolicy = CachePolicy::BypassReadStore;
    // The retry goes out on its own through send rather than through the group, so it appears in
    // m_requests.
    send(copy, owned);
}

void DTVClientAPI::removeCachedAnswer(const QUrl& url)
{
    // Nothing is evicted when the HTTP client has no cache.
    if (DownloadCache* cache = HttpClient::shared().cache())
        cache->removeURL(url);
}

QJsonValue DTVClientAPI::sanitize(const QJsonValue& value)
{
    return Json::sanitize(value);
}

QJsonValue DTVClientAPI::sanitize(const QJsonValue& value, const QJsonValue& defaultValue)
{
    return Json::sanitize(value, defaultValue);
}
