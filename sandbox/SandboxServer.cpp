#include "SandboxServer.h"

#include "AnalyticsCollector.h"
#include "Credentials.h"
#include "FaultInjector.h"
#include "FundingService.h"
#include "ImageRenderer.h"
#include "LiveRailService.h"
#include "LogService.h"
#include "MediaService.h"
#include "OutsideServices.h"
#include "PlayerFixtures.h"
#include "PushService.h"
#include "RemoteConfigFile.h"
#include "RequestLog.h"
#include "SampleCatalog.h"
#include "SandboxHttp.h"
#include "ScheduleService.h"
#include "SignatureVerifier.h"

#include <QCache>
#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <functional>

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zrp {

using namespace sandbox;

namespace {

// Gives access to the listening socket, so that its backlog can be raised: the library listens
// with a backlog of 5, and a burst of connections would then wait for SYN retransmissions.
class HttpServer : public httplib::Server
{
public:
    // svr_sock_ is the library's listening descriptor; it is meaningful only after a bind, which
    // is when start() reads it.
    int listeningSocket() const { return int(svr_sock_); }
};

// Worker threads made on demand up to a bound. A kept-alive connection holds its thread while
// it idles, so a fixed small pool stalls as soon as a client opens more connections than that.
class ElasticTaskQueue final : public httplib::TaskQueue
{
public:
    // A bound of zero is raised to one, so at least one worker can always be started.
    explicit ElasticTaskQueue(size_t maxThreads) : m_maxThreads(std::max<size_t>(1, maxThreads)) {}
    ~ElasticTaskQueue() override { shutdown(); }

    // A thread is started only when queued jobs outnumber idle workers and the bound allows
    // another; otherwise one sleeper is woken. Example: after the push, 3 jobs wait, 2 workers
    // idle and 4 of 8 threads exist, so a fifth starts. At the bound, jobs stay in the deque until
    // a busy worker comes back.
    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(fn));
        if (m_idle < m_jobs.size() && m_threads.size() < m_maxThreads)
            m_threads.emplace_back([this] { work(); });
        else
            m_wake.notify_one();
    }

    // The flag is set under the mutex so no waiting worker can miss it, and the joins happen
    // outside the lock because leaving the wait needs that mutex. A second call returns early, so
    // the destructor after an explicit shutdown joins nothing twice.
    void shutdown() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_shutdown)
                return;
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    // m_idle counts workers blocked in the wait, which is what enqueue compares with the queue
    // length. After shutdown, a worker still takes remaining jobs and leaves only once the deque
    // is empty.
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [this] { return m_shutdown || !m_jobs.empty(); });
                --m_idle;
                // Reached only when shutdown is set and nothing is left to run.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // The job runs outside the lock so other workers can take jobs meanwhile; for a
            // kept-alive connection it lasts as long as the connection.
            job();
        }
    }

    const size_t m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    // Threads are never removed before shutdown, so the size counts every thread started so far,
    // busy or idle.
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_shutdown = false;
};

// Gives the port in host byte order, or -1 for any family other than IPv4 and IPv6, which never
// equals a real port.
int inetPort(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// Shuts down the server side of accepted connections on localPort (only the one from remotePort
// when it is given). The library hands no socket to a handler, so the open descriptors are
// searched; this is how a request is dropped without an answer and how stop() ends connections
// that idle in keep-alive.
void shutdownConnections(int localPort, int remotePort)
{
    // Without /proc/self/fd nothing is shut down and the function returns quietly.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        // The full-number check skips "." and ".."; the directory's own descriptor is skipped as
        // well.
        const long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        // getsockname fails on anything that is not a socket, so files and pipes drop out here, as
        // do sockets on other ports.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            inetPort(local) != localPort)
            continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue; // the listening socket
        // remotePort -1 means every connection on the port; serve() passes the requesting client's
        // port, so only that one connection is cut.
        if (remotePort >= 0 && inetPort(peer) != remotePort)
            continue;
        ::shutdown(int(fd), SHUT_RDWR);
    }
    closedir(dir);
}

// The library files the connection's addresses among the request headers under these names; they
// are dropped so the log and the handlers see only what the client sent.
bool isPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Every read-only endpoint accepts HEAD wherever it accepts GET.
bool isGet(const HttpRequest& r)
{
    return r.method == "GET" || r.method == "HEAD";
}

// The Allow header lists the methods this resource takes, which a 405 answer has to name.
HttpReply methodNotAllowed(const QByteArray& allow)
{
    HttpReply r =
        HttpReply::error(405, QStringLiteral("Method not allowed."),
                         QStringLiteral("This resource answers %1 only.").arg(QString::fromLatin1(allow)));
    r.setHeader("Allow", allow);
    return r;
}

// The echoed path is cut to 200 characters, so a very long target cannot swell the error body.
HttpReply notFound(const QString& path)
{
    return HttpReply::error(404, QStringLiteral("Not found."),
                            QStringLiteral("Nothing is served at \"%1\".").arg(path.left(200)));
}

// The tag is the first 32 hex digits of the body's SHA-1, marked weak; equal bytes give an equal
// tag, so a body rebuilt after eviction still matches copies clients already hold.
QByteArray weakTag(const QByteArray& body)
{
    return "W/\"" + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex().left(32) + "\"";
}

// Bytes that are neither valid UTF-8 nor valid JSON, about as long as the real body.
QByteArray corrupted(const QByteArray& body)
{
    // serve() calls this only for non-empty bodies, and only half of the real body is carried over
    // after the fixed prefix.
    QByteArray out = QByteArrayLiteral("\xff\xfe{\"results\": [\xc3\x28\xa0\xa1");
    out += body.mid(0, body.size() / 2);
    out += QByteArrayLiteral("\xed\xa0\x80\xf8\x88\x80\x80\x80");
    return out;
}

// A body kept with its tag, so a cache hit can answer 304 without hashing again.
struct CachedBody
{
    QByteArray body;
    QByteArray etag;
};

} // namespace

// State of one server: options, log, faults, config and the simple services live as long as the
// object, while catalog, schedule, funding, media and player are rebuilt by each start().
struct SandboxServer::Impl
{
    SandboxOptions options;
    // Null until the first start(); route() and the catalog and image replies take it as built.
    std::unique_ptr<SampleCatalog> catalog;
    std::unique_ptr<ScheduleService> schedule; // ScheduleService.cpp: stations and day schedules
    SignatureVerifier verifier{Credentials::catalog(), Credentials::playerCatalog()};
    FaultInjector faults;
    RequestLog log;
    RemoteConfigFile config;
    AnalyticsCollector analytics{Credentials::analyticsAccountIds()};
    LiveRailService liveRail;                // LiveRailService.cpp
    LogService logService;                   // LogService.cpp
    PushService pushService;                 // PushService.cpp
    std::unique_ptr<FundingService> funding; // FundingService.cpp: funders snippets, web pages
    OutsideServices outside;                 // OutsideServices.cpp: audience beacons, survey invitations
    std::unique_ptr<MediaService> media;     // MediaService.cpp: streams and ad clips
    std::unique_ptr<PlayerFixtures> player;  // PlayerFixtures.cpp: the player's awkward videos

    std::unique_ptr<HttpServer> http;
    std::thread listener;
    // Set by the listener thread when listen_after_bind returns; start() and stop() poll it.
    std::atomic<bool> listenerDone{false};
    // port and running are atomics because worker threads read them while start() and stop() write
    // them.
    std::atomic<int> port{0};
    std::atomic<bool> running{false};

    // One mutex guards both caches; QCache::object also moves the entry in its recency order, so
    // even a lookup changes the cache and needs the lock.
    std::mutex cacheMutex;
    // Costs are body sizes in bytes, so the caps are 32 MiB of catalog bodies and 64 MiB of PNGs;
    // inserting past the cap evicts the least recently used entries.
    QCache<QString, CachedBody> catalogCache{32 * 1024 * 1024};
    QCache<QString, CachedBody> imageCache{64 * 1024 * 1024};

    void serve(const httplib::Request& req, const std::string& body, httplib::Response& res);
    void recordRefused(const httplib::Request& req, httplib::Response& res);
    HttpReply route(const HttpRequest& r);
    HttpReply control(const HttpRequest& r);
    HttpReply catalogReply(const HttpRequest& r);
    HttpReply imageReply(const HttpRequest& r);
    HttpReply stationImageReply(const HttpRequest& r);
    // A PNG drawn once per path and kept, answered with validators.
    HttpReply pngReply(const HttpRequest& r, const std::function<QByteArray()>& render);
    HttpReply configReply(const HttpRequest& r);
    // cached() returns a copy, because another thread may evict the entry as soon as the lock is
    // released.
    std::optional<CachedBody> cached(QCache<QString, CachedBody>& cache, const QString& key);
    void store(QCache<QString, CachedBody>& cache, const QString& key, const CachedBody& value);
};

namespace {

// Ping is left out on purpose: it is logged and can be given faults like ordinary traffic, while
// every other /_sandbox path is neither logged nor faulted.
bool isControlPath(const QString& path)
{
    return (path == QLatin1String("/_sandbox") || path.startsWith(QLatin1String("/_sandbox/"))) &&
           path != QLatin1String("/_sandbox/ping");
}

// Adds validators and answers 304 when the client's copy is current.
HttpReply withValidators(const HttpRequest& r, HttpReply reply, const QByteArray& etag, qint64 lastModified)
{
    // The validators go out on 304 answers as well as full ones.
    reply.setHeader("ETag", etag);
    reply.setHeader("Last-Modified", httpDate(lastModified));
    bool current = false;
    // If-None-Match takes precedence: If-Modified-Since is read only when no tag list was sent at
    // all.
    const QByteArray ifNoneMatch = r.header("If-None-Match");
    if (!ifNoneMatch.isEmpty()) {
        // Weak comparison: "W/" is stripped on both sides, so W/"ab" and "ab" count as equal.
        auto bare = [](QByteArray t) {
            t = t.trimmed();
            return t.startsWith("W/") ? t.mid(2) : t;
        };
        // A list such as "x", W/"y" is split at commas; one matching tag or a bare * marks the
        // copy current.
        for (const QByteArray& tag : ifNoneMatch.split(',')) {
            if (tag.trimmed() == "*" || bare(tag) == bare(etag))
                current = true;
        }
    } else if (r.hasHeader("If-Modified-Since")) {
        const qint64 since = parseHttpDate(r.header("If-Modified-Since"));
        // An unreadable date gives a negative value and never matches. Example: generated at 1000,
        // If-Modified-Since 1000 gives 304, and 999 gives 200.
        current = since >= 0 && lastModified <= since;
    }
    if (current) {
        // Body and type are emptied so serve() sets no content for the 304.
        reply.status = 304;
        reply.body.clear();
        reply.contentType.clear();
    }
    return reply;
}

} // namespace

std::optional<CachedBody> SandboxServer::Impl::cached(QCache<QString, CachedBody>& cache, const QString& key)
{
    std::lock_guard lock(cacheMutex);
    if (const CachedBody* b = cache.object(key))
        return *b;
    return std::nullopt;
}

void SandboxServer::Impl::store(QCache<QString, CachedBody>& cache, const QString& key,
                                const CachedBody& value)
{
    std::lock_guard lock(cacheMutex);
    // An empty body still costs 1. A body larger than the cache's whole limit is not kept, because
    // QCache deletes it at insert.
    cache.insert(key, new CachedBody(value), std::max<qsizetype>(1, value.body.size()));
}

// The order is fixed: build the request, log it, take a fault, delay, maybe drop, route, maybe
// corrupt, record the outcome, then write status, headers and body.
void SandboxServer::Impl::serve(const httplib::Request& req, const std::string& body, httplib::Response& res)
{
    HttpRequest r =
        HttpRequest::fromTarget(QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.target));
    for (const auto& [name, value] : req.headers) {
        if (!isPseudoHeader(name))
            r.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    r.body = QByteArray::fromStdString(body);
    // Always reports the loopback address with the bound port, which matches where start() binds.
    r.localAddress = "127.0.0.1:" + QByteArray::number(port.load());

    const bool controlRequest = isControlPath(r.path);
    // Control requests get seq 0 and no fault, so looking at the log or the fault list neither
    // adds entries nor uses up fault orders.
    const qint64 seq = controlRequest ? 0 : log.append(r);
    const std::optional<FaultOrder> fault = controlRequest ? std::nullopt : faults.take(r.path);
    const QJsonObject faultJson = fault ? fault->toJson() : QJsonObject();
    // The seq header is always set here; the error handler relies on it to tell answered requests
    // from ones the library refused.
    res.set_header("X-Sandbox-Seq", std::to_string(seq));
    res.set_header("Date", httpDate(QDateTime::currentSecsSinceEpoch()).toStdString());

    // A delay with no stall point is spent before routing, so the whole answer comes late; with
    // stallAfter set, the same delayMs is spent midway through the body instead.
    if (fault && fault->delayMs > 0 && fault->stallAfter < 0)
        faults.delay(fault->delayMs);
    // The log records outcome 0, and the connection from this client port is shut down under the
    // library, so nothing it writes afterwards reaches the client.
    if (fault && fault->drop) {
        log.setOutcome(seq, 0, faultJson);
        res.status = 200;
        shutdownConnections(port.load(), req.remote_port);
        return;
    }

    HttpReply reply;
    try {
        // An injected status replaces routing entirely: the target's handler never runs, so it has
        // none of its side effects.
        if (fault && fault->status) {
            reply = HttpReply::error(fault->status, QStringLiteral("Injected fault."),
                                     QStringLiteral("The sandbox answers %1 to requests under \"%2\".")
                                         .arg(fault->status)
                                         .arg(fault->prefix));
        } else {
            reply = route(r);
        }
    } catch (const std::exception& e) {
        // Any exception from a handler becomes a 500 JSON error, and that status is what the log
        // records.
        reply = HttpReply::error(500, QStringLiteral("Internal error."), QString::fromLocal8Bit(e.what()));
    }
    // Corruption is applied after routing, to error bodies too; empty bodies such as 204 and 304
    // are left alone.
    if (fault && fault->corrupt && !reply.body.isEmpty())
        reply.body = corrupted(reply.body);
    // Seq is 0 only for control requests, whose outcomes are not logged.
    if (seq)
        log.setOutcome(seq, reply.status, faultJson);

    // The library cuts the body to the requested range, but only says 206 when the status is
    // left to it; a whole 200 answer with a range asked for is a partial answer.
    res.status = reply.status == 200 && !req.ranges.empty() && isGet(r) ? 206 : reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    const std::string contentType = reply.contentType.toStdString();
    const qint64 size = reply.body.size();
    // A truncation or stall point counts only when it falls inside the body. Example: for 1000
    // bytes, truncate 400 sends Content-Length 1000 and then 400 bytes, while truncate 1000 sends
    // everything normally.
    const bool truncated = fault && fault->truncate >= 0 && fault->truncate < size;
    const bool stalled = fault && fault->stallAfter >= 0 && fault->stallAfter < size;
    if (truncated || stalled) {
        // Promise the whole length, then send the first bytes and stall there (the rest follows
        // after the delay), or give up there (the connection closes).
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        // The fault that was not asked for defaults to the full size, so its checks in the
        // provider never trigger.
        const size_t keep = truncated ? size_t(fault->truncate) : body->size();
        const size_t stallAt = stalled ? size_t(fault->stallAfter) : body->size();
        const qint64 stallMs = fault->delayMs;
        // Shared because the library calls the provider once per chunk; it starts true when there
        // is no stall, so the delay happens at most once.
        auto hasStalled = std::make_shared<bool>(!stalled);
        FaultInjector* injector = &faults;
        res.set_content_provider(body->size(), contentType,
                                 [body, keep, stallAt, stallMs, hasStalled,
                                  injector](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Returning false at the cut makes the library abandon the
                                     // answer, leaving the promised length unmet and the
                                     // connection closed.
                                     if (offset >= keep)
                                         return false;
                                     if (!*hasStalled && offset >= stallAt) {
                                         *hasStalled = true;
                                         injector->delay(stallMs);
                                     }
                                     // Example: stallAt 300 and a request for offset 0, length
                                     // 1000 writes bytes 0–300; the next call, at offset 300,
                                     // sleeps and then writes on up to keep.
                                     size_t end = std::min(offset + length, keep);
                                     if (!*hasStalled)
                                         end = std::min(end, stallAt);
                                     sink.write(body->data() + offset, end - offset);
                                     return true;
                                 });
    } else if (!reply.body.isEmpty() || !reply.contentType.isEmpty()) {
        res.set_content(reply.body.toStdString(),
                        contentType.empty() ? "application/octet-stream" : contentType);
    }
}

// Requests the library refuses before any handler runs (too large, malformed): logged too, and
// answered with the same JSON error shape as everything else.
void SandboxServer::Impl::recordRefused(const httplib::Request& req, httplib::Response& res)
{
    // Rebuilt the same way serve() does, so refused requests appear in the same log; no body is
    // read.
    HttpRequest r =
        HttpRequest::fromTarget(QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.target));
    for (const auto& [name, value] : req.headers) {
        if (!isPseudoHeader(name))
            r.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    // No fault order is consulted, so orders stay for the next request that does reach serve().
    const qint64 seq = isControlPath(r.path) ? 0 : log.append(r);
    if (seq)
        log.setOutcome(seq, res.status, QJsonObject());
    QString description, detailed;
    // The status comes from the library; anything other than these three falls to the generic
    // text, which names the number.
    switch (res.status) {
    case 413:
        description = QStringLiteral("Request entity too large.");
        detailed = QStringLiteral("Request bodies are limited to %1 bytes.").arg(options.maxBodyBytes);
        break;
    case 414:
        description = QStringLiteral("Request URI too long.");
        detailed = QStringLiteral("The request target is longer than the server accepts.");
        break;
    case 404:
        description = QStringLiteral("Not found.");
        detailed = QStringLiteral("Nothing is served at this path.");
        break;
    default:
        description = QStringLiteral("Bad request.");
        detailed = QStringLiteral("The request could not be read (status %1).").arg(res.status);
        break;
    }
    const HttpReply reply = HttpReply::error(res.status, description, detailed);
    // Same seq header as serve() sets, 0 for control paths.
    res.set_header("X-Sandbox-Seq", std::to_string(seq));
    res.set_content(reply.body.toStdString(), "application/json");
}

// The first match wins: sub-services claim their own paths, including their /_sandbox listings,
// before control() sees them. player and media are dereferenced without a check, so this assumes
// start() has built them.
HttpReply SandboxServer::Impl::route(const HttpRequest& r)
{
    const QString& path = r.path;
    // Ping is answered before any sub-service, with 204 and no body.
    if (path == QLatin1String("/_sandbox/ping"))
        return isGet(r) ? HttpReply::noContent() : methodNotAllowed("GET, HEAD");
    // The ad server and the diagnostic log service, with their /_sandbox/ listings.
    if (std::optional<HttpReply> reply = liveRail.route(r))
        return *reply;
    if (std::optional<HttpReply> reply = logService.route(r))
        return *reply;
    if (std::optional<HttpReply> reply = pushService.route(r))
        return *reply;
    if (std::optional<HttpReply> reply = outside.route(r))
        return *reply;
    if (std::optional<HttpReply> reply = player->route(r))
        return *reply;
    if (std::optional<HttpReply> reply = media->route(r))
        return *reply;
    if (schedule) {
        if (std::optional<HttpReply> reply = schedule->route(r))
            return *reply;
    }
    if (funding) {
        if (std::optional<HttpReply> reply = funding->route(r))
            return *reply;
    }
    // Only control paths that no sub-service claimed above reach control().
    if (isControlPath(path))
        return control(r);
    if (path.startsWith(QLatin1String("/vexo/v1/")))
        return catalogReply(r);
    if (path.startsWith(QLatin1String("/images/")))
        return imageReply(r);
    if (path.startsWith(QLatin1String("/station-images/")))
        return stationImageReply(r);
    if (path == QLatin1String("/config/ipad-conf.plist"))
        return configReply(r);
    if (path == QLatin1String("/collect"))
        return analytics.collect(r);
    return notFound(path);
}

// The signature is checked before the path is matched, so without valid signing even an unknown
// catalog path answers 401 rather than 404.
HttpReply SandboxServer::Impl::catalogReply(const HttpRequest& r)
{
    if (!isGet(r))
        return methodNotAllowed("GET, HEAD");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const SignatureCheck check = verifier.verify(r, now);
    if (!check.ok)
        return HttpReply::error(401, check.description, check.detailedDescription);

    // Ids are at most nine digits, so toInt() always fits an int.
    static const QRegularExpression listPath(QStringLiteral("^/vexo/v1/(programs|videos|groups)/?$"));
    static const QRegularExpression detailPath(
        QStringLiteral("^/vexo/v1/(programs|videos|groups)/(\\d{1,9})/?$"));
    const QRegularExpressionMatch list = listPath.match(r.path);
    // The detail pattern is tried only when the list pattern fails.
    const QRegularExpressionMatch detail =
        list.hasMatch() ? QRegularExpressionMatch() : detailPath.match(r.path);
    if (!list.hasMatch() && !detail.hasMatch())
        return notFound(r.path);

    // Signing parameters change on every request and say nothing about the answer.
    static const QStringList signing = {QStringLiteral("timestamp"), QStringLiteral("nonce"),
                                        QStringLiteral("consumer_key"), QStringLiteral("signature")};
    QList<QueryItem> query;
    QString canonical;
    for (const QueryItem& item : parseQuery(r.rawQuery)) {
        if (signing.contains(item.name))
            continue;
        query.append(item);
        canonical += item.name + QLatin1Char('=') + item.value + QLatin1Char('\n');
    }
    // base comes from the request's host, so absolute URLs in the answer point back at whatever
    // address the client used, and the key includes it so hosts never share a body.
    const QString base = QStringLiteral("http://") + QString::fromLatin1(r.host());
    const QString key = base + QLatin1Char(' ') + r.path + QLatin1Char('?') + canonical;

    // The player's awkward cases answer before the catalog (and are never cached).
    if (list.hasMatch()) {
        if (std::optional<HttpReply> replaced = player->catalogAnswer(list.captured(1), query))
            return *replaced;
    }
    // Only successful bodies are stored; errors and misses are worked out again on every request.
    std::optional<CachedBody> body = cached(catalogCache, key);
    if (!body) {
        if (list.hasMatch()) {
            const SampleCatalog::Answer answer = catalog->list(list.captured(1), query, base);
            if (answer.status != 200)
                return HttpReply::error(answer.status, answer.description, answer.detailedDescription);
            const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("results"), answer.results}})
                                        .toJson(QJsonDocument::Compact);
            body = CachedBody{json, weakTag(json)};
        } else {
            const std::optional<QJsonObject> object =
                catalog->detail(detail.captured(1), detail.captured(2).toInt(), query, base);
            if (!object)
                return notFound(r.path);
            const QByteArray json = QJsonDocument(*object).toJson(QJsonDocument::Compact);
            body = CachedBody{json, weakTag(json)};
        }
        store(catalogCache, key, *body);
    }
    HttpReply reply;
    reply.contentType = "application/json";
    reply.body = body->body;
    // Last-Modified is the catalog's generation time, the same for every catalog answer until the
    // next start().
    return withValidators(r, reply, body->etag, catalog->generatedAt());
}

HttpReply SandboxServer::Impl::imageReply(const HttpRequest& r)
{
    if (!isGet(r))
        return methodNotAllowed("GET, HEAD");
    static const QRegularExpression htmlPath(
        QStringLiteral("^/images/html/(programs|videos)/\\d{1,9}/[^/]+$"));
    // The HTML form is checked before the PNG pattern; it takes any last segment and is answered
    // without looking the record up.
    if (htmlPath.match(r.path).hasMatch()) {
        // Some catalog image addresses lead to a web page instead of a picture.
        HttpReply reply;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = "<!DOCTYPE html>\n<html><head><title>Image moved</title></head>"
                     "<body><p>This image is no longer available here.</p></body></html>\n";
        return reply;
    }
    static const QRegularExpression imagePath(QStringLiteral(
        "^/images/(programs|videos)/(\\d{1,9})/(iPad-Large|iPad-Small|iPhone-Medium|iPhone-Small)"
        "(-alt)?\\.png$"));
    const QRegularExpressionMatch m = imagePath.match(r.path);
    if (!m.hasMatch())
        return notFound(r.path);
    // A well-formed path whose record does not exist still answers 404.
    const auto label = catalog->imageLabel(m.captured(1), m.captured(2).toInt());
    if (!label)
        return notFound(r.path);
    // The render function captures m and label by reference; pngReply calls it before returning,
    // while both are still alive. "-alt" paths are separate cache entries with their own caption.
    return pngReply(r, [&] {
        const QString caption =
            m.captured(4).isEmpty() ? label->caption : label->caption + QStringLiteral(" (alt)");
        return ImageRenderer::renderPng(ImageRenderer::sizeForUsage(m.captured(3)), label->rgb, label->title,
                                        caption);
    });
}

// The key is the path alone, without the host, since PNGs hold no URLs. Two threads that miss at
// once both render and both store, and the second insert replaces the first.
HttpReply SandboxServer::Impl::pngReply(const HttpRequest& r, const std::function<QByteArray()>& render)
{
    std::optional<CachedBody> png = cached(imageCache, r.path);
    if (!png) {
        const QByteArray bytes = render();
        png = CachedBody{bytes, weakTag(bytes)};
        store(imageCache, r.path, *png);
    }
    HttpReply reply;
    reply.contentType = "image/png";
    reply.body = png->body;
    return withValidators(r, reply, png->etag, catalog->generatedAt());
}

HttpReply SandboxServer::Impl::stationImageReply(const HttpRequest& r)
{
    if (!isGet(r))
        return methodNotAllowed("GET, HEAD");
    static const QRegularExpression logoPath(
        QStringLiteral("^/station-images/ipad/([A-Za-z0-9-]{1,16})\\.png$"));
    const QRegularExpressionMatch m = logoPath.match(r.path);
    if (!m.hasMatch())
        return notFound(r.path);
    const QString callsign = m.captured(1);
    const auto& stations = catalog->stations();
    const auto station = std::find_if(stations.begin(), stations.end(), [&](const SampleCatalog::Station& s) {
        return s.callsign == callsign;
    });
    // Every station of the catalog and of the schedule service has a logo.
    QString name;
    // Catalog stations are searched first, then the schedule service's; a callsign known to
    // neither answers 404.
    if (station != stations.end())
        name = station->name;
    else if (const std::optional<QString> scheduled = schedule ? schedule->stationName(callsign) : std::nullopt)
        name = *scheduled;
    else
        return notFound(r.path);
    return pngReply(r, [&] {
        // The hue comes from the callsign's hash, so one callsign always gets one colour;
        // saturation and value are fixed at 90.
        const quint32 rgb = QColor::fromHsv(int(qHash(callsign) % 360u), 90, 90).rgb();
        return ImageRenderer::renderPng(QSize(256, 96), rgb, callsign, name);
    });
}

// Neither cached nor given validators, so every fetch reflects the most recent config change.
HttpReply SandboxServer::Impl::configReply(const HttpRequest& r)
{
    if (!isGet(r))
        return methodNotAllowed("GET, HEAD");
    HttpReply reply;
    reply.contentType = "text/plain; charset=us-ascii";
    reply.body = config.body();
    return reply;
}

HttpReply SandboxServer::Impl::control(const HttpRequest& r)
{
    const QString& path = r.path;
    const QList<QueryItem> query = parseQuery(r.rawQuery);
    // The first occurrence of a name wins; an absent name gives an empty string.
    auto param = [&](const char* name) {
        for (const QueryItem& item : query) {
            if (item.name == QLatin1String(name))
                return item.value;
        }
        return QString();
    };
    // A parse failure, an empty body included, gives a 400 that names the parser's error; any top
    // level that is not an object is handed on as an array.
    auto bodyJson = [&](QJsonValue* out) -> std::optional<HttpReply> {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &pe);
        if (doc.isNull()) {
            return HttpReply::error(400, QStringLiteral("Malformed body."),
                                    QStringLiteral("The body is not JSON (%1).").arg(pe.errorString()));
        }
        *out = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        return std::nullopt;
    };
    // An absent "since" leaves the caller's default of 0; text that is not a whole number, such as
    // "12x", makes it return false.
    auto sinceParam = [&](qint64* since) -> bool {
        const QString text = param("since");
        if (text.isEmpty())
            return true;
        bool ok = false;
        *since = text.toLongLong(&ok);
        return ok;
    };

    if (path == QLatin1String("/_sandbox") || path == QLatin1String("/_sandbox/")) {
        if (!isGet(r))
            return methodNotAllowed("GET, HEAD");
        // The seed goes out as a string, so a 64-bit value is not rounded by JSON's doubles.
        return HttpReply::json(
            200,
            QJsonObject{
                {QStringLiteral("seed"), QString::number(options.seed)},
                {QStringLiteral("services"),
                 QJsonObject{{QStringLiteral("catalog"), QStringLiteral("/vexo/v1/")},
                             {QStringLiteral("images"), QStringLiteral("/images/")},
                             {QStringLiteral("station_images"), QStringLiteral("/station-images/ipad/")},
                             {QStringLiteral("remote_config"), QStringLiteral("/config/ipad-conf.plist")},
                             {QStringLiteral("analytics"), QStringLiteral("/collect")},
                             {QStringLiteral("funding"), QStringLiteral("/funding/underwriters/")},
                             {QStringLiteral("web"), QStringLiteral("/web/")},
                             {QStringLiteral("push"), QStringLiteral("/push/")},
                             {QStringLiteral("schedule"), QStringLiteral("/schedule/")},
                             {QStringLiteral("audience"), QStringLiteral("/audience/beacon")},
                             {QStringLiteral("survey"), QStringLiteral("/survey/eligibility")},
                             {QStringLiteral("media"), QStringLiteral("/media/")},
                             {QStringLiteral("ping"), QStringLiteral("/_sandbox/ping")}}},
                {QStringLiteral("control"),
                 QJsonArray{QStringLiteral("GET /_sandbox/requests?since=SEQ&prefix=PATH"),
                            QStringLiteral("POST /_sandbox/reset"),
                            QStringLiteral("GET|POST|DELETE /_sandbox/faults"),
                            QStringLiteral("GET|POST /_sandbox/config"),
                            QStringLiteral("GET /_sandbox/analytics?since=INDEX"),
                            QStringLiteral("GET|DELETE /_sandbox/audience"),
                            QStringLiteral("GET|POST /_sandbox/survey"),
                            QStringLiteral("GET /_sandbox/credentials"),
                            QStringLiteral("GET|POST /_sandbox/push/notifications"),
                            QStringLiteral("GET /_sandbox/push/registrations"),
                            QStringLiteral("GET /_sandbox/player")}},
            });
    }
    if (path == QLatin1String("/_sandbox/requests")) {
        if (!isGet(r))
            return methodNotAllowed("GET, HEAD");
        qint64 since = 0;
        if (!sinceParam(&since))
            return HttpReply::error(400, QStringLiteral("Invalid query."),
                                    QStringLiteral("\"since\" must be a number."));
        return HttpReply::json(200,
                               QJsonObject{{QStringLiteral("requests"), log.since(since, param("prefix"))},
                                           {QStringLiteral("last_seq"), log.lastSeq()}});
    }
    // Catalog, caches, schedule and seed are left as start() built them; only the recorded and
    // configured state is cleared.
    if (path == QLatin1String("/_sandbox/reset")) {
        if (r.method != "POST")
            return methodNotAllowed("POST");
        faults.clear();
        log.clear();
        config.reset();
        analytics.clear();
        pushService.clear();
        outside.clear();
        return HttpReply::json(
            200, QJsonObject{{QStringLiteral("reset"), true}, {QStringLiteral("last_seq"), log.lastSeq()}});
    }
    if (path == QLatin1String("/_sandbox/faults")) {
        if (r.method == "DELETE") {
            faults.clear();
            return HttpReply::json(200, QJsonObject{{QStringLiteral("faults"), QJsonArray()}});
        }
        if (r.method == "POST") {
            QJsonValue body;
            if (auto bad = bodyJson(&body))
                return *bad;
            // A single object is taken as a list of one order.
            const QJsonArray orders = body.isArray() ? body.toArray() : QJsonArray{body};
            QList<FaultOrder> parsed;
            // Every order is parsed before any is added, so one bad order rejects the whole batch.
            for (const QJsonValue& o : orders) {
                QString error = QStringLiteral("A fault order must be a JSON object.");
                const std::optional<FaultOrder> f =
                    o.isObject() ? FaultOrder::fromJson(o.toObject(), &error) : std::nullopt;
                if (!f)
                    return HttpReply::error(400, QStringLiteral("Invalid fault order."), error);
                parsed.append(*f);
            }
            faults.add(parsed);
            return HttpReply::json(200, QJsonObject{{QStringLiteral("faults"), faults.toJson()}});
        }
        if (isGet(r))
            return HttpReply::json(200, QJsonObject{{QStringLiteral("faults"), faults.toJson()}});
        return methodNotAllowed("GET, HEAD, POST, DELETE");
    }
    if (path == QLatin1String("/_sandbox/config")) {
        if (r.method == "POST") {
            QJsonValue body;
            if (auto bad = bodyJson(&body))
                return *bad;
            QString error = QStringLiteral("The body must be a JSON object.");
            // The preset message is used when the body is not an object; apply() may replace it
            // with its own.
            if (!body.isObject() || !config.apply(body.toObject(), &error))
                return HttpReply::error(400, QStringLiteral("Invalid configuration."), error);
            return HttpReply::json(200, config.toJson());
        }
        if (isGet(r))
            return HttpReply::json(200, config.toJson());
        return methodNotAllowed("GET, HEAD, POST");
    }
    if (path == QLatin1String("/_sandbox/analytics")) {
        if (!isGet(r))
            return methodNotAllowed("GET, HEAD");
        qint64 since = 0;
        if (!sinceParam(&since))
            return HttpReply::error(400, QStringLiteral("Invalid query."),
                                    QStringLiteral("\"since\" must be a number."));
        return HttpReply::json(200, QJsonObject{{QStringLiteral("hits"), analytics.hits(since)}});
    }
    if (path == QLatin1String("/_sandbox/credentials")) {
        if (!isGet(r))
            return methodNotAllowed("GET, HEAD");
        return HttpReply::json(200, Credentials::toJson());
    }
    return notFound(path);
}

// Only stores the options; nothing is built or listening until start().
SandboxServer::SandboxServer(SandboxOptions options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

SandboxServer::~SandboxServer()
{
    stop();
}

QJsonObject SandboxServer::credentials()
{
    return Credentials::toJson();
}

// Usable before start(); orders live in the server object and survive start() and stop().
bool SandboxServer::addFault(const QString& order, QString* error)
{
    const std::optional<FaultOrder> f = FaultOrder::fromText(order, error);
    if (!f)
        return false;
    d->faults.add({*f});
    return true;
}

// While already running this returns true and changes nothing.
bool SandboxServer::start(QString* error)
{
    if (d->running)
        return true;
    // Dropping the HTTP server means a failed start leaves nothing half-listening; the catalog and
    // services built so far remain.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        d->http.reset();
        return false;
    };
    // A client that goes away mid-answer must not take the whole process down with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    if (!d->options.dataDir.isEmpty()) {
        if (!QDir().mkpath(d->options.dataDir))
            return fail(QStringLiteral("Cannot create the data folder %1.").arg(d->options.dataDir));
        QString journalError;
        if (!d->log.setJournal(QDir(d->options.dataDir).filePath(QStringLiteral("requests.jsonl")),
                               &journalError))
            return fail(journalError);
    }
    // "now" is the moment of starting, so each start shifts every catalog date, and generatedAt()
    // doubles as Last-Modified.
    d->catalog = std::make_unique<SampleCatalog>(d->options.seed, QDateTime::currentSecsSinceEpoch(),
                                                 d->options.programCount);
    // The order matters: player needs the catalog, the ad server takes its missing-clip ids from
    // player, and media's callback holds raw pointers to both, which are replaced together on the
    // next start().
    d->player = std::make_unique<PlayerFixtures>(*d->catalog);
    d->liveRail.setMissingClipVideoIds(d->player->missingAdClipVideoIds());
    d->media = std::make_unique<MediaService>(
        [catalog = d->catalog.get(), player = d->player.get()](qint64 mediaId) {
            // Checks in turn: unknown media id, expired at generation time (not the wall clock),
            // then the player's stream kind.
            const SampleCatalog::Video* v = catalog->videoByMediaId(mediaId);
            if (!v)
                return MediaService::Availability::Unknown;
            if (!v->available(catalog->generatedAt()))
                return MediaService::Availability::Expired;
            switch (player->streamOf(mediaId)) {
            case PlayerFixtures::Stream::GeoBlocked:
                return MediaService::Availability::GeoBlocked;
            case PlayerFixtures::Stream::NotPlayable:
                return MediaService::Availability::NotPlayable;
            case PlayerFixtures::Stream::Normal:
                break;
            }
            return MediaService::Availability::Playable;
        });
    {
        QStringList titles;
        // The schedule gets the first 40 titles, or all of them when the catalog is smaller.
        for (const SampleCatalog::Program& p : d->catalog->programs().mid(0, 40))
            titles.append(p.title);
        d->schedule = std::make_unique<ScheduleService>(d->options.seed, d->catalog->generatedAt(), titles);
    }
    d->funding = std::make_unique<FundingService>(d->catalog.get());
    {
        // Emptied because the new catalog has a new "now", and the same keys may then need
        // different bodies.
        std::lock_guard lock(d->cacheMutex);
        d->catalogCache.clear();
        d->imageCache.clear();
    }

    d->http = std::make_unique<HttpServer>();
    HttpServer& s = *d->http;
    const size_t maxThreads = size_t(std::max(1, d->options.maxThreads));
    // The library asks for a queue each time it listens and owns what it gets.
    s.new_task_queue = [maxThreads] { return new ElasticTaskQueue(maxThreads); };
    // A negative limit is treated as 0.
    s.set_payload_max_length(size_t(std::max<qint64>(0, d->options.maxBodyBytes)));
    // Headers and body go out in separate writes; without this, Nagle's algorithm holds the body
    // back until the client's delayed ACK, about 40 ms per answer.
    s.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, which lets a second server listen on the very same
    // port and have the kernel split the connections between the two. A port taken is taken.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Up to 1000 requests per kept-alive connection, 5 s of idling, and 10 s read and write
    // timeouts.
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    // A raw pointer is enough: handlers run only while the listener thread runs, and stop() joins
    // it before Impl can go away.
    Impl* impl = d.get();
    const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->serve(req, req.body, res);
    };
    // Methods that may carry a body read it here: a request with neither a length nor chunks has
    // an empty body, where the library would wait for the connection to close.
    const auto bodyHandler = [impl](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
        std::string body;
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            const bool read = reader([&body](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            if (!read) {
                // A status below 400 is raised to 400, so the error handler sees the failed read
                // and records it.
                if (res.status < 400)
                    res.status = 400; // answered by the error handler
                return;
            }
        }
        impl->serve(req, body, res);
    };
    // Matches every path, newlines included, so all routing happens in route() rather than in the
    // library.
    const std::string any = "[\\s\\S]*";
    s.Get(any, handler);
    s.Post(any, bodyHandler);
    s.Put(any, bodyHandler);
    s.Patch(any, bodyHandler);
    s.Delete(any, bodyHandler);
    s.Options(any, handler);
    s.set_error_handler(
        httplib::Server::HandlerWithResponse([impl](const httplib::Request& req, httplib::Response& res) {
            // The handler also runs for error statuses serve() already produced; the seq header
            // marks those so they keep their own JSON body.
            if (res.has_header("X-Sandbox-Seq"))
                return httplib::Server::HandlerResponse::Unhandled; // answered by serve() already
            impl->recordRefused(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));

    int port = 0;
    // Port 0 lets the system pick a free port, which bind_to_any_port returns, or -1 on failure.
    if (d->options.port == 0)
        port = s.bind_to_any_port("127.0.0.1");
    else
        port = s.bind_to_port("127.0.0.1", d->options.port) ? d->options.port : -1;
    // On success, listen() is then called again on the bound socket to raise its backlog to 256
    // before the library's own loop starts.
    if (port <= 0)
        return fail(QStringLiteral("Cannot listen on 127.0.0.1:%1.").arg(d->options.port));
    ::listen(s.listeningSocket(), 256);
    d->port = port;

    // Clears the stopped mark a previous stop() set on the fault injector.
    d->faults.setStopped(false);
    d->listenerDone = false;
    d->listener = std::thread([impl] {
        impl->http->listen_after_bind();
        impl->listenerDone = true;
    });
    // stop() only works once the library counts the server as running.
    for (int i = 0; i < 5000 && !s.is_running() && !d->listenerDone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait ends after about 5 s or as soon as the listener returns early; either way a server
    // that never ran is stopped and its thread joined.
    if (!s.is_running()) {
        s.stop();
        d->listener.join();
        return fail(QStringLiteral("The HTTP server did not start."));
    }
    d->running = true;
    return true;
}

void SandboxServer::stop()
{
    if (!d->running)
        return;
    // running is cleared first, so isRunning(), baseUrl() and port() report the server as stopped
    // at once.
    d->running = false;
    d->faults.setStopped(true);
    d->http->stop();
    // Connections idling in keep-alive would hold their threads for seconds; end them now.
    while (!d->listenerDone) {
        shutdownConnections(d->port.load(), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    d->listener.join();
    // Only the HTTP server is dropped; the catalog and services stay until the next start()
    // replaces them.
    d->http.reset();
}

bool SandboxServer::isRunning() const
{
    return d->running;
}

QUrl SandboxServer::baseUrl() const
{
    // Empty while stopped, since the port then means nothing.
    return d->running ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(d->port.load())) : QUrl();
}

quint16 SandboxServer::port() const
{
    return d->running ? quint16(d->port.load()) : 0;
}

} // namespace zrp
