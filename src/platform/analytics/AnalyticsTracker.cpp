/*
 * Keeps page views and events in a durable queue in the key-value store and sends them to the
 * collector in batches. record() writes each hit, the next sequence number and any overflow drops
 * in one setValues call, and only then mirrors the sequence number in m_queue. ensureLoaded()
 * rebuilds that mirror, the counters and the visitor variables whenever the store in use differs
 * from the one last loaded. Sends start from the period timer, from a posted call after record()
 * when the period is 0, or from dispatch(). sendNextBatch() posts one batch; batchFinished()
 * removes the answered hits and starts the next batch, while m_batchId makes answers arriving
 * after a stop or restart be ignored.
 */
#include "AnalyticsTracker.h"

#include "core/Clock.h"
#include "core/Config.h"
#include "core/RunLoop.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace zrp {

namespace {
// Store keys kept beside the per-hit keys: the next sequence number, the lifetime dropped count
// and the CBOR list of visitor-scope variables.
const QString kNextSeqKey = QStringLiteral("zrp.analytics.next_seq");
const QString kDroppedKey = QStringLiteral("zrp.analytics.dropped_hits");
const QString kVisitorVariablesKey = QStringLiteral("zrp.analytics.visitor_variables");
// With this padding the text order of hit keys matches their numeric order up to twelve digits.
constexpr int kSeqDigits = 12;
// Custom variable slots run 1..5; setCustomVariableAtIndex refuses an index outside that range,
// and variablesFromCbor skips one.
constexpr int kMaxCustomVariableIndex = 5;
// A collector that does not answer must not hold the queue back for long.
constexpr int kSendTimeoutMs = 30000;

// Fills *error, when given, in the analytics domain and returns false, so each validation failure
// is one return statement.
bool fail(Error* error, int code, const QString& message)
{
    if (error)
        *error = Error::withMessage(AnalyticsError::domain, code, message);
    return false;
}

// toJson() sends an absent label or referrer as JSON null rather than as "".
QJsonValue textOrNull(const QString& s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// The same CBOR array of maps is used inside each stored hit and for the stored visitor variables
// under kVisitorVariablesKey.
QCborValue variablesToCbor(const QList<AnalyticsCustomVariable>& vars)
{
    QCborArray a;
    for (const AnalyticsCustomVariable& v : vars)
        a.append(QCborMap{{QStringLiteral("index"), v.index},
                          {QStringLiteral("name"), v.name},
                          {QStringLiteral("value"), v.value},
                          {QStringLiteral("scope"), v.scope}});
    return a;
}

// A value that is not an array gives an empty list. A missing index reads as 0 and is skipped,
// like any index outside 1..5; scope is not checked here.
QList<AnalyticsCustomVariable> variablesFromCbor(const QCborValue& v)
{
    QList<AnalyticsCustomVariable> out;
    for (const QCborValue& e : v.toArray()) {
        const QCborMap m = e.toMap();
        AnalyticsCustomVariable var;
        var.index = int(m.value(QStringLiteral("index")).toInteger());
        var.name = m.value(QStringLiteral("name")).toString();
        var.value = m.value(QStringLiteral("value")).toString();
        var.scope = int(m.value(QStringLiteral("scope")).toInteger());
        if (var.index >= 1 && var.index <= kMaxCustomVariableIndex)
            out.append(var);
    }
    return out;
}

// Guards lazy creation and reset of the process-wide tracker held in g_shared.
std::mutex g_sharedMutex;
AnalyticsTracker* g_shared = nullptr;
} // namespace

// ---- hits ----

QCborValue AnalyticsHit::toCbor() const
{
    // Common fields are always written, then either path (page view) or the four event fields (any
    // other type). Referrer is written only when non-empty. Time is a CBOR date-time in UTC, which
    // fromCbor requires.
    QCborMap m{{QStringLiteral("seq"), seq},
               {QStringLiteral("type"), type},
               {QStringLiteral("account"), account},
               {QStringLiteral("custom_variables"), variablesToCbor(customVariables)},
               {QStringLiteral("time"), QCborValue(time.toUTC())}};
    if (type == QLatin1String("pageview")) {
        m.insert(QStringLiteral("path"), path);
    } else {
        m.insert(QStringLiteral("category"), category);
        m.insert(QStringLiteral("action"), action);
        m.insert(QStringLiteral("label"), label);
        m.insert(QStringLiteral("value"), value);
    }
    if (!referrer.isEmpty())
        m.insert(QStringLiteral("referrer"), referrer);
    return m;
}

// Rejects anything that could not be sent: a non-map, a missing seq (read as -1) or one below 1,
// an empty account, a time that is not a date-time, or a type other than pageview or event. A
// missing event value reads as -1, meaning none.
std::optional<AnalyticsHit> AnalyticsHit::fromCbor(const QCborValue& v)
{
    if (!v.isMap())
        return std::nullopt;
    const QCborMap m = v.toMap();
    AnalyticsHit h;
    h.type = m.value(QStringLiteral("type")).toString();
    h.seq = m.value(QStringLiteral("seq")).toInteger(-1);
    h.account = m.value(QStringLiteral("account")).toString();
    if (h.seq < 1 || h.account.isEmpty() || !m.value(QStringLiteral("time")).isDateTime())
        return std::nullopt;
    h.time = m.value(QStringLiteral("time")).toDateTime().toUTC();
    if (h.type == QLatin1String("pageview")) {
        h.path = m.value(QStringLiteral("path")).toString();
    } else if (h.type == QLatin1String("event")) {
        h.category = m.value(QStringLiteral("category")).toString();
        h.action = m.value(QStringLiteral("action")).toString();
        h.label = m.value(QStringLiteral("label")).toString();
        h.value = m.value(QStringLiteral("value")).toInteger(-1);
    } else {
        return std::nullopt;
    }
    h.customVariables = variablesFromCbor(m.value(QStringLiteral("custom_variables")));
    h.referrer = m.value(QStringLiteral("referrer")).toString();
    return h;
}

// Unlike toCbor, this always includes custom_variables (possibly an empty array) and referrer.
// Time goes as ISO 8601 text with milliseconds.
QJsonObject AnalyticsHit::toJson() const
{
    QJsonObject o{{QStringLiteral("seq"), seq}, {QStringLiteral("type"), type}};
    if (type == QLatin1String("pageview")) {
        o.insert(QStringLiteral("path"), path);
    } else {
        o.insert(QStringLiteral("category"), category);
        o.insert(QStringLiteral("action"), action);
        o.insert(QStringLiteral("label"), textOrNull(label));
        o.insert(QStringLiteral("value"), value == -1 ? QJsonValue(QJsonValue::Null) : QJsonValue(value));
    }
    QJsonArray vars;
    for (const AnalyticsCustomVariable& v : customVariables)
        vars.append(QJsonObject{{QStringLiteral("index"), v.index},
                                {QStringLiteral("name"), v.name},
                                {QStringLiteral("value"), v.value},
                                {QStringLiteral("scope"), v.scope}});
    o.insert(QStringLiteral("custom_variables"), vars);
    o.insert(QStringLiteral("referrer"), textOrNull(referrer));
    o.insert(QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs));
    return o;
}

// ---- tracker ----

QString AnalyticsTracker::hitKeyPrefix()
{
    return QStringLiteral("zrp.analytics.hit.");
}

QString AnalyticsTracker::hitKey(qint64 seq)
{
    // Example: hitKey(42) gives "zrp.analytics.hit.000000000042".
    return hitKeyPrefix() + QStringLiteral("%1").arg(seq, kSeqDigits, 10, QLatin1Char('0'));
}

AnalyticsTracker::AnalyticsTracker(KeyValueStore* store, HttpClient* http, const QUrl& collectorURL,
                                   QObject* parent)
    : QObject(parent), m_store(store), m_http(http), m_collectorURL(collectorURL)
{}

// Stops under the lock: the timer is invalidated and any request is cancelled before the object
// goes away.
AnalyticsTracker::~AnalyticsTracker()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
}

// Created on first use from whichever thread asks; the mutex keeps two threads from each creating
// a tracker.
AnalyticsTracker* AnalyticsTracker::sharedInstance()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        g_shared = new AnalyticsTracker();
        // Events may be recorded first from a background thread; timers and posted sends still
        // belong to the main loop.
        if (QCoreApplication* app = QCoreApplication::instance())
            g_shared->moveToThread(app->thread());
    }
    return g_shared;
}

// The mutex is held across the delete, so a concurrent sharedInstance() waits and then builds a
// new tracker.
void AnalyticsTracker::resetSharedInstance()
{
    std::lock_guard lock(g_sharedMutex);
    delete g_shared;
    g_shared = nullptr;
}

// Swapping the store makes the next ensureLoaded() reload the queue and counters from the new
// store, because m_loadedFrom no longer matches.
void AnalyticsTracker::setStore(KeyValueStore* store)
{
    std::lock_guard lock(m_mutex);
    m_store = store;
}

void AnalyticsTracker::setHttpClient(HttpClient* http)
{
    std::lock_guard lock(m_mutex);
    m_http = http;
}

void AnalyticsTracker::setCollectorURL(const QUrl& url)
{
    std::lock_guard lock(m_mutex);
    m_collectorURL = url;
}

// Each getter falls back to a shared default when nothing was set; the recursive mutex lets
// methods that already hold the lock call them.
KeyValueStore* AnalyticsTracker::store() const
{
    std::lock_guard lock(m_mutex);
    return m_store ? m_store : KeyValueStore::shared();
}

HttpClient* AnalyticsTracker::httpClient() const
{
    std::lock_guard lock(m_mutex);
    return m_http ? m_http : &HttpClient::shared();
}

QUrl AnalyticsTracker::collectorURL() const
{
    std::lock_guard lock(m_mutex);
    // The configured URL is read anew on each call while no URL is set.
    return m_collectorURL.isEmpty() ? Config::shared().url(QStringLiteral("analytics.collector_url"))
                                    : m_collectorURL;
}

// The queue, the sequence counter, the dropped count and the visitor variables come from the
// store the first time it is used (and again if the store was swapped).
void AnalyticsTracker::ensureLoaded()
{
    // store() locks m_mutex again, which the caller already holds; the recursive mutex allows
    // that.
    KeyValueStore* kv = store();
    if (m_loadedFrom == kv)
        return;
    m_loadedFrom = kv;
    // Rebuilds the queue from every key under the hit prefix; a key whose suffix is not a positive
    // integer is ignored.
    m_queue.clear();
    const QString prefix = hitKeyPrefix();
    for (const QString& key : kv->keys(prefix)) {
        bool ok = false;
        const qint64 seq = QStringView(key).mid(prefix.size()).toLongLong(&ok);
        if (ok && seq > 0)
            m_queue.push_back(seq);
    }
    // A missing counter reads as 1. The counter is raised past the last queued seq when that is
    // higher: counter 5 with queue [3, 9] gives 10.
    m_nextSeq = std::max<qint64>(1, kv->value(kNextSeqKey).value_or(QCborValue(1)).toInteger(1));
    if (!m_queue.empty())
        m_nextSeq = std::max(m_nextSeq, m_queue.back() + 1);
    // A missing dropped count reads as 0.
    m_dropped = kv->value(kDroppedKey).value_or(QCborValue(0)).toInteger(0);

    // The old store's visitor variables are discarded and the new store's are loaded. Session and
    // page variables in memory are kept, and win over a stored visitor variable at the same index.
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        if (it->second.scope == ScopeVisitor)
            it = m_variables.erase(it);
        else
            ++it;
    }
    for (const AnalyticsCustomVariable& v :
         variablesFromCbor(kv->value(kVisitorVariablesKey).value_or(QCborValue())))
        if (v.scope == ScopeVisitor && !m_variables.count(v.index))
            m_variables[v.index] = v;
}

// Rewrites the whole visitor-scope list each time. A failed write is only logged: the variable
// stays in force for this run but may be missing after a relaunch.
void AnalyticsTracker::saveVisitorVariables()
{
    QList<AnalyticsCustomVariable> visitor;
    for (const auto& [index, v] : m_variables)
        if (v.scope == ScopeVisitor)
            visitor.append(v);
    Error error;
    if (!store()->setValue(kVisitorVariablesKey, variablesToCbor(visitor), &error))
        qWarning("Analytics: visitor variables not saved: %s", qPrintable(error.description()));
}

// Validation happens before the lock, so a bad argument leaves a running tracker as it was.
bool AnalyticsTracker::startTrackerWithAccountID(const QString& accountId, int dispatchPeriodSeconds,
                                                 AnalyticsTrackerDelegate* delegate, Error* error)
{
    if (accountId.trimmed().isEmpty())
        return fail(error, AnalyticsError::InvalidArgument, QStringLiteral("An account id is needed."));
    if (dispatchPeriodSeconds < 0)
        return fail(
            error, AnalyticsError::InvalidArgument,
            QStringLiteral("The dispatch period may not be negative (%1).").arg(dispatchPeriodSeconds));
    bool sendNow = false;
    {
        std::lock_guard lock(m_mutex);
        // A restart ends the session first: session and page variables, the referrer and any batch
        // in flight are cleared, while visitor variables and queued hits remain.
        if (m_started)
            stopLocked();
        ensureLoaded();
        m_started = true;
        m_account = accountId;
        m_period = dispatchPeriodSeconds;
        m_delegate = delegate;
        // With a period, the repeating timer drives sends. With 0, record() drives them, and here
        // only hits left over from an earlier run trigger one.
        if (m_period > 0)
            m_timer = Clock::shared()->schedule(
                qint64(m_period) * 1000, true, [this] { dispatch(); }, this);
        else
            sendNow = !m_queue.empty(); // what an earlier run left behind
    }
    if (sendNow)
        scheduleDispatchSoon();
    return true;
}

void AnalyticsTracker::stopTracker()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
}

// Bumping m_batchId makes batchFinished() ignore the answer to the batch that was in flight, so
// those hits stay queued and are sent again later.
void AnalyticsTracker::stopLocked()
{
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    // A cancelled task never calls back; its hits simply stay queued.
    if (m_task)
        m_task->cancel();
    m_task = nullptr;
    m_inFlight = false;
    m_batch.clear();
    ++m_batchId;
    m_started = false;
    m_account.clear();
    m_delegate = nullptr;
    m_referrer.clear();
    // Only visitor-scope variables outlive a stop.
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        if (it->second.scope != ScopeVisitor)
            it = m_variables.erase(it);
        else
            ++it;
    }
}

bool AnalyticsTracker::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

QString AnalyticsTracker::accountID() const
{
    std::lock_guard lock(m_mutex);
    return m_account;
}

int AnalyticsTracker::dispatchPeriod() const
{
    std::lock_guard lock(m_mutex);
    return m_period;
}

bool AnalyticsTracker::setCustomVariableAtIndex(int index, const QString& name, const QString& value,
                                                int scope, Error* error)
{
    if (index < 1 || index > kMaxCustomVariableIndex)
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("Custom variable index %1 is outside 1-%2.")
                        .arg(index)
                        .arg(kMaxCustomVariableIndex));
    // Scope must be 1..3: visitor, session or page.
    if (scope < ScopeVisitor || scope > ScopePage)
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("Unknown custom variable scope %1.").arg(scope));
    if (name.isEmpty())
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("A custom variable needs a name."));
    std::lock_guard lock(m_mutex);
    ensureLoaded();
    const auto old = m_variables.find(index);
    // Also true when a visitor variable is replaced by one of another scope. Example: index 2
    // saved as visitor, then set with scope 3, rewrites the stored list without index 2.
    const bool visitorTouched =
        scope == ScopeVisitor || (old != m_variables.end() && old->second.scope == ScopeVisitor);
    m_variables[index] = AnalyticsCustomVariable{index, name, value, scope};
    if (visitorTouched)
        saveVisitorVariables();
    return true;
}

QList<AnalyticsCustomVariable> AnalyticsTracker::customVariables() const
{
    std::lock_guard lock(m_mutex);
    const_cast<AnalyticsTracker*>(this)->ensureLoaded(); // the visitor's variables of earlier launches
    QList<AnalyticsCustomVariable> out;
    // Ordered by index, because m_variables is a std::map.
    for (const auto& [index, v] : m_variables)
        out.append(v);
    return out;
}

// Only the leading "/" is checked; "/" alone is accepted.
bool AnalyticsTracker::trackPageview(const QString& path, Error* error)
{
    if (!path.startsWith(QLatin1Char('/')))
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("A page view path must begin with \"/\": \"%1\".").arg(path));
    AnalyticsHit hit;
    hit.type = QStringLiteral("pageview");
    hit.path = path;
    return record(std::move(hit), error);
}

bool AnalyticsTracker::trackEvent(const QString& category, const QString& action, const QString& label,
                                  qint64 value, Error* error)
{
    if (category.isEmpty() || action.isEmpty())
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("An event needs a category and an action."));
    // -1 is the "no value" marker, sent as JSON null.
    if (value < -1)
        return fail(error, AnalyticsError::InvalidArgument,
                    QStringLiteral("An event value is -1 (none) or more, not %1.").arg(value));
    AnalyticsHit hit;
    hit.type = QStringLiteral("event");
    hit.category = category;
    hit.action = action;
    hit.label = label;
    hit.value = value;
    return record(std::move(hit), error);
}

// Never fails. The referrer is copied into each hit when the hit is recorded, so a later change
// leaves queued hits as they are.
bool AnalyticsTracker::setReferrer(const QString& referrer, Error* error)
{
    Q_UNUSED(error);
    std::lock_guard lock(m_mutex);
    m_referrer = referrer;
    return true;
}

QString AnalyticsTracker::referrer() const
{
    std::lock_guard lock(m_mutex);
    return m_referrer;
}

// The hit is in the store, with the counters that go with it, in one transaction before
// anything else happens to it.
bool AnalyticsTracker::record(AnalyticsHit hit, Error* error)
{
    // Sequence number, account, referrer, clock time and every variable in force are stamped onto
    // the hit under the lock.
    bool sendNow = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            return fail(error, AnalyticsError::NotStarted,
                        QStringLiteral("The analytics tracker is not started."));
        ensureLoaded();
        hit.seq = m_nextSeq;
        hit.account = m_account;
        hit.referrer = m_referrer;
        hit.time = Clock::shared()->now().toUTC();
        for (const auto& [index, v] : m_variables)
            hit.customVariables.append(v);

        QList<std::pair<QString, QCborValue>> writes{{hitKey(hit.seq), hit.toCbor()},
                                                     {kNextSeqKey, hit.seq + 1}};
        // Room for the new hit: the oldest go first.
        const qint64 overflow = qint64(m_queue.size()) + 1 - m_maxQueued;
        for (qint64 i = 0; i < overflow; ++i)
            writes.append({hitKey(m_queue[size_t(i)]), QCborValue()});
        if (overflow > 0)
            writes.append({kDroppedKey, m_dropped + overflow});

        Error storeError;
        // Memory changes only after the store write succeeds, so a failure leaves the queue, the
        // counters and the page variables untouched.
        if (!store()->setValues(writes, &storeError)) {
            qWarning("Analytics: hit not recorded: %s", qPrintable(storeError.description()));
            return fail(error, AnalyticsError::StoreFailed,
                        QStringLiteral("The hit could not be queued: %1").arg(storeError.message()));
        }
        for (qint64 i = 0; i < overflow; ++i)
            m_queue.pop_front();
        if (overflow > 0)
            m_dropped += overflow;
        m_queue.push_back(hit.seq);
        m_nextSeq = hit.seq + 1;
        // Page-scope variables end with the page view they were attached to; events keep them.
        if (hit.type == QLatin1String("pageview")) {
            for (auto it = m_variables.begin(); it != m_variables.end();) {
                if (it->second.scope == ScopePage)
                    it = m_variables.erase(it);
                else
                    ++it;
            }
        }
        // With period 0 every recorded hit asks for a send; scheduleDispatchSoon() folds these
        // requests together.
        sendNow = m_period == 0;
    }
    if (sendNow)
        scheduleDispatchSoon();
    return true;
}

// Hits recorded in one turn of the main loop leave together.
void AnalyticsTracker::scheduleDispatchSoon()
{
    // At most one posted dispatch is pending. The flag is cleared at the start of the posted call,
    // so hits recorded during that dispatch post another.
    std::lock_guard lock(m_mutex);
    if (m_dispatchPosted)
        return;
    m_dispatchPosted = true;
    RunLoop::post(
        [this] {
            {
                std::lock_guard lock(m_mutex);
                m_dispatchPosted = false;
            }
            dispatch();
        },
        this);
}

// True when a batch is in flight, started or posted. False when the tracker is not started,
// nothing is queued or no usable collector URL is set.
bool AnalyticsTracker::dispatch()
{
    std::unique_lock lock(m_mutex);
    if (!m_started)
        return false;
    if (m_inFlight)
        return true; // the batch under way goes on with the rest when it succeeds
    ensureLoaded();
    if (m_queue.empty() || !collectorURL().isValid() || collectorURL().isEmpty())
        return false;
    // The lock is released before posting or sending. Off the main thread the call is re-posted,
    // so sending always begins on the main thread.
    lock.unlock();
    if (!RunLoop::isMainThread()) {
        RunLoop::post([this] { dispatch(); }, this);
        return true;
    }
    sendNextBatch();
    return true;
}

void AnalyticsTracker::sendNextBatch()
{
    std::unique_lock lock(m_mutex);
    if (!m_started || m_inFlight)
        return;
    ensureLoaded();
    KeyValueStore* kv = store();

    // Hits that no longer decode cannot be sent; they leave the queue as dropped.
    QList<AnalyticsHit> batch;
    QStringList unreadable;
    // Scans from the oldest hit and stops at 50 readable hits or at the first hit of another
    // account. Unreadable entries met on the way are collected for removal.
    for (size_t i = 0; i < m_queue.size() && batch.size() < kMaxHitsPerBatch; ++i) {
        const qint64 seq = m_queue[i];
        std::optional<AnalyticsHit> hit =
            AnalyticsHit::fromCbor(kv->value(hitKey(seq)).value_or(QCborValue()));
        if (!hit) {
            unreadable << hitKey(seq);
            continue;
        }
        // One account per request: a later account's hits wait for the next batch.
        if (!batch.isEmpty() && hit->account != batch.first().account)
            break;
        // The sequence number taken from the key wins over the one stored in the value.
        hit->seq = seq;
        batch.append(*hit);
    }
    if (!unreadable.isEmpty()) {
        QList<std::pair<QString, QCborValue>> writes;
        for (const QString& key : unreadable)
            writes.append({key, QCborValue()});
        writes.append({kDroppedKey, m_dropped + unreadable.size()});
        // Unreadable hits leave memory only if their deletion succeeded; otherwise they are met
        // again in the next batch. The warning is logged either way.
        if (kv->setValues(writes)) {
            m_dropped += unreadable.size();
            std::erase_if(m_queue, [&](qint64 seq) { return unreadable.contains(hitKey(seq)); });
        }
        qWarning("Analytics: %lld unreadable queued hits dropped", qint64(unreadable.size()));
    }
    // An empty queue, or one holding nothing readable, sends no request.
    if (batch.isEmpty())
        return;

    QJsonArray hits;
    for (const AnalyticsHit& h : batch)
        hits.append(h.toJson());
    HttpRequest request(collectorURL());
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("account"), batch.first().account},
                                             {QStringLiteral("hits"), hits}})
                       .toJson(QJsonDocument::Compact);
    request.timeoutMs = kSendTimeoutMs;

    // In-flight state and a fresh batch id are set before the lock is released for the send, so a
    // concurrent dispatch() sees the batch as under way.
    m_inFlight = true;
    m_batch = batch;
    const quint64 batchId = ++m_batchId;
    HttpClient* http = httpClient();
    lock.unlock();

    // A transport error is passed on as status 0, along with its description.
    HttpTask* task = http->send(request, [this, batchId](const HttpResponse& response, const Error& error) {
        batchFinished(batchId, error.isNull() ? response.status : 0, response.body,
                      error ? error.description() : QString());
    });
    // The task is kept only if this batch is still current. A stop during the send, or a callback
    // that already ran, leaves m_task unset.
    lock.lock();
    if (m_inFlight && m_batchId == batchId)
        m_task = task;
}

// 2xx: the batch was taken, except the hits the answer lists as refused. Another 4xx than
// 408 and 429: the collector will never take this batch, so sending it again would block every
// later hit; it is dropped. Anything else (5xx, 408, 429, redirects, transport failures) may pass:
// the hits stay queued for the next dispatch.
void AnalyticsTracker::batchFinished(quint64 batchId, int status, const QByteArray& body, const QString& why)
{
    // Status 0 (no answer) is neither taken nor refused, so the whole batch stays queued.
    const bool taken = status >= 200 && status < 300;
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    QList<AnalyticsHit> batch;
    QList<AnalyticsHit> sent; // taken by the collector
    qint64 dropped = 0;
    AnalyticsTrackerDelegate* delegate = nullptr;
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        // A stale id means stopLocked() or a newer batch replaced this one; the answer is ignored
        // and the store is not touched.
        if (batchId != m_batchId || !m_inFlight)
            return; // stopped or restarted meanwhile
        m_inFlight = false;
        m_task = nullptr;
        batch = std::move(m_batch);
        m_batch.clear();
        delegate = m_delegate;
        if (taken || refused) {
            QSet<int> refusedIndexes;
            if (refused) {
                for (int i = 0; i < batch.size(); ++i)
                    refusedIndexes.insert(i);
                qWarning(
                    "Analytics: the collector refused a batch of %lld hits (status %d); they are dropped",
                    qint64(batch.size()), status);
            } else {
                // For a 2xx answer, only the entries the body lists are refused; a body that is
                // not JSON lists none.
                refusedIndexes = refusedHitIndexes(body, batch);
                if (!refusedIndexes.isEmpty())
                    qWarning("Analytics: the collector refused %lld of %lld hits; they are dropped",
                             qint64(refusedIndexes.size()), qint64(batch.size()));
            }
            for (int i = 0; i < batch.size(); ++i)
                if (!refusedIndexes.contains(i))
                    sent.append(batch.at(i));
            dropped = refusedIndexes.size();

            // Exactly the hits that were sent; any recorded meanwhile stay.
            QList<std::pair<QString, QCborValue>> writes;
            QSet<qint64> seqs;
            // Every hit of the batch is deleted, whether taken or refused. Refused hits add to the
            // dropped count in the same write.
            for (const AnalyticsHit& h : batch) {
                writes.append({hitKey(h.seq), QCborValue()});
                seqs.insert(h.seq);
            }
            if (dropped > 0)
                writes.append({kDroppedKey, m_dropped + dropped});
            Error error;
            // After a failed write nothing is reported as sent, and the hits stay queued in memory
            // and in the store to be sent again.
            if (!store()->setValues(writes, &error)) {
                qWarning("Analytics: answered hits could not be removed and will be sent again: %s",
                         qPrintable(error.description()));
                sent.clear();
                dropped = 0;
            } else {
                std::erase_if(m_queue, [&](qint64 seq) { return seqs.contains(seq); });
                m_dropped += dropped;
                // more is set only after a successful removal, so a failed write does not trigger
                // an immediate resend.
                more = !m_queue.empty();
            }
        } else {
            qWarning("Analytics: %lld hits kept for the next dispatch (status %d%s%s)", qint64(batch.size()),
                     status, why.isEmpty() ? "" : ", ", qPrintable(why));
        }
    }
    // Delegate calls run outside the lock. hitsFailed counts the whole batch only when it was
    // kept, and refused hits appear in neither count. Example: 50 hits and a 2xx answer listing 3
    // refused give 47 hitDispatched calls, then (47, 0).
    if (delegate) {
        for (const AnalyticsHit& h : sent)
            delegate->hitDispatched(this, h);
        const bool kept = !taken && !refused;
        delegate->trackerDispatchDidComplete(this, int(sent.size()), kept ? int(batch.size()) : 0);
    }
    // Starts the next batch at once, so a backlog drains batch after batch until the queue is
    // empty or a batch is kept.
    if (more)
        sendNextBatch();
}

// The answer to a batch the collector took may name hits it refused:
// {"refused": [{"index": position in the batch, "seq": ..., "reason": ...}, ...]}.
QSet<int> AnalyticsTracker::refusedHitIndexes(const QByteArray& body, const QList<AnalyticsHit>& batch)
{
    // A body that is not a JSON object, or has no "refused" array, yields no indexes.
    QSet<int> out;
    const QJsonValue list = QJsonDocument::fromJson(body).object().value(QStringLiteral("refused"));
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue index = o.value(QStringLiteral("index"));
        // A numeric index wins: in range it is refused, out of range the entry is ignored with no
        // fallback to seq. Without an index, every batch position whose seq matches is refused.
        if (index.isDouble()) {
            const int i = index.toInt(-1);
            if (i >= 0 && i < batch.size())
                out.insert(i);
            continue;
        }
        const qint64 seq = o.value(QStringLiteral("seq")).toInteger(-1);
        for (int i = 0; i < batch.size(); ++i)
            if (batch.at(i).seq == seq)
                out.insert(i);
    }
    return out;
}

bool AnalyticsTracker::isDispatching() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

// Values below 1 become 1. Lowering the limit trims nothing now: the excess goes at the next
// record, e.g. 10 queued with a limit of 3 drops 8, leaving 3.
void AnalyticsTracker::setMaxQueuedHits(int max)
{
    std::lock_guard lock(m_mutex);
    m_maxQueued = std::max(1, max);
}

int AnalyticsTracker::maxQueuedHits() const
{
    std::lock_guard lock(m_mutex);
    return m_maxQueued;
}

// Hits that no longer decode are skipped here but stay queued until sendNextBatch() removes them.
QList<AnalyticsHit> AnalyticsTracker::queuedHits() const
{
    std::lock_guard lock(m_mutex);
    // The const_cast lets const getters load from the store on first use.
    const_cast<AnalyticsTracker*>(this)->ensureLoaded();
    QList<AnalyticsHit> out;
    KeyValueStore* kv = store();
    for (qint64 seq : m_queue) {
        if (std::optional<AnalyticsHit> h =
                AnalyticsHit::fromCbor(kv->value(hitKey(seq)).value_or(QCborValue()))) {
            h->seq = seq;
            out.append(*h);
        }
    }
    return out;
}

int AnalyticsTracker::queuedHitCount() const
{
    std::lock_guard lock(m_mutex);
    const_cast<AnalyticsTracker*>(this)->ensureLoaded();
    return int(m_queue.size());
}

qint64 AnalyticsTracker::droppedHitCount() const
{
    std::lock_guard lock(m_mutex);
    const_cast<AnalyticsTracker*>(this)->ensureLoaded();
    return m_dropped;
}

} // namespace zrp
