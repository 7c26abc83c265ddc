/*
 * Tests the analytics tracker against a loopback HTTP collector, a virtual clock and an SQLite
 * key-value store in a temporary directory. init builds fresh collaborators for each test slot,
 * and cleanup tears them down and clears the shared clock, store, configuration and tracker, so
 * that no test sees another's state. Tests record page views and events, then check the hits
 * queued in the store, the JSON bodies the server received and what the delegate was told.
 * relaunch replaces the store and tracker on the same file to stand for a process restart.
 * Dispatch timing is driven by advancing the virtual clock, and asynchronous results are awaited
 * with QTRY_COMPARE.
 */
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/WorkQueue.h"
#include "net/HttpClient.h"
#include "store/KeyValueStore.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Times on one fixed UTC day, so that hit timestamps compare exactly with the virtual clock's
// start. For example, utc(12, 0, 0) is the "2026-01-05T12:00:00.000Z" written in the expected
// body.
QDateTime utc(int h, int m, int s)
{
    return QDateTime(QDate(2026, 1, 5), QTime(h, m, s), Qt::UTC);
}

// A body that is not a JSON object gives an empty object, and seqsOf of that object is an empty
// list.
QJsonObject bodyOf(const LoopbackServer::Request& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// Sequence numbers of the body's "hits" array, in the order sent. A missing array gives an empty
// list.
QList<qint64> seqsOf(const QJsonObject& body)
{
    QList<qint64> out;
    for (const QJsonValue& h : body.value(QStringLiteral("hits")).toArray())
        out << h.toObject().value(QStringLiteral("seq")).toInteger();
    return out;
}

// Sequence numbers of queued hits, in queue order, for comparison with the lists built from
// request bodies.
QList<qint64> seqsOf(const QList<AnalyticsHit>& hits)
{
    QList<qint64> out;
    for (const AnalyticsHit& h : hits)
        out << h.seq;
    return out;
}

// Inclusive at both ends: range(4, 8) is {4, 5, 6, 7, 8}, and from > to gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i <= to; ++i)
        out << i;
    return out;
}

// Adds up the counts over every completion rather than keeping the last one. After two dispatches,
// dispatched is the total, and completions tells how many dispatches finished. hitSeqs collects
// each hit reported as delivered, in the order reported.
struct RecordingDelegate : AnalyticsTrackerDelegate
{
    int dispatched = 0;
    int failed = 0;
    int completions = 0;
    QList<qint64> hitSeqs;
    void trackerDispatchDidComplete(AnalyticsTracker*, int hitsDispatched, int hitsFailed) override
    {
        dispatched += hitsDispatched;
        failed += hitsFailed;
        ++completions;
    }
    void hitDispatched(AnalyticsTracker*, const AnalyticsHit& hit) override { hitSeqs << hit.seq; }
};

} // namespace

// Each slot runs between init and cleanup, so every test starts from an empty store file, a clock
// at 12:00:00 and a server answering 200.
class TestAnalytics : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Installed as the shared clock in init. cleanup clears that pointer before destroying the
    // clock.
    std::unique_ptr<VirtualClock> m_clock;
    // Opened on storePath(). relaunch swaps in a new store object on the same file.
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<HttpClient> m_http;
    // Built on raw pointers to m_store and m_http, so it is reset before either of them in cleanup
    // and in relaunch.
    std::unique_ptr<AnalyticsTracker> m_tracker;

    // Fixed for the whole test, so any KeyValueStore opened on it, including the reader
    // connections below, sees the same data.
    QString storePath() const { return m_dir->filePath(QStringLiteral("settings.sqlite")); }
    // Points at the loopback server's /collect path. Tests that use the sandbox or a stopped
    // server change it with setCollectorURL.
    std::unique_ptr<AnalyticsTracker> newTracker()
    {
        return std::make_unique<AnalyticsTracker>(m_store.get(), m_http.get(),
                                                  m_server->url(QStringLiteral("/collect")));
    }
    // The process ends and starts again on the same file.
    void relaunch()
    {
        // The old tracker goes first, because it still points at the store that the next
        // assignment destroys.
        m_tracker.reset();
        m_store = std::make_unique<KeyValueStore>(storePath());
        m_tracker = newTracker();
    }

private slots:
    // Runs before each test slot.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_clock = std::make_unique<VirtualClock>(utc(12, 0, 0));
        Clock::setShared(m_clock.get());
        m_store = std::make_unique<KeyValueStore>(storePath());
        m_server = std::make_unique<LoopbackServer>();
        // Every request to /collect gets this answer unless a test has enqueued another one.
        m_server->on("/collect", LoopbackServer::Answer(200, "{}"));
        m_http = std::make_unique<HttpClient>();
        m_tracker = newTracker();
    }

    // Tears down in reverse order of dependency. The shared tracker and the configuration are
    // reset because sharedInstanceUsesTheProcessCollaborators creates the one and sets a collector
    // URL in the other.
    void cleanup()
    {
        m_tracker.reset();
        AnalyticsTracker::resetSharedInstance();
        m_http.reset();
        m_server.reset();
        m_store.reset();
        KeyValueStore::setShared(nullptr);
        Config::shared().resetToDefaults();
        Clock::setShared(nullptr);
        m_clock.reset();
        m_dir.reset();
    }

    // Each row gives a call, coded as space-separated words that refusals decodes, whether the
    // tracker is started first, and the expected AnalyticsError code.
    void refusals_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("code");
        QTest::newRow("page view before start")
            << "pageview /spotlight" << false << int(AnalyticsError::NotStarted);
        QTest::newRow("event before start") << "event" << false << int(AnalyticsError::NotStarted);
        QTest::newRow("path without slash")
            << "pageview spotlight" << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("empty path") << "pageview " << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("event without category")
            << "event no-category" << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("event without action")
            << "event no-action" << true << int(AnalyticsError::InvalidArgument);
        // A value of -1 stands for no value (it is sent as null in
        // periodicDispatchSendsTheCollectorsForm), so only values below it are refused.
        QTest::newRow("event value below -1")
            << "event value -2" << true << int(AnalyticsError::InvalidArgument);
        // Indexes 0 and 6 are refused, while other tests use indexes 1 to 4. Scopes 0 and 4 are
        // refused, while scopes 1 to 3 are used.
        QTest::newRow("variable index 0") << "variable 0 2" << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("variable index 6") << "variable 6 2" << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("variable scope 0") << "variable 1 0" << true << int(AnalyticsError::InvalidArgument);
        QTest::newRow("variable scope 4") << "variable 1 4" << true << int(AnalyticsError::InvalidArgument);
        // An account made only of blanks is refused as empty.
        QTest::newRow("empty account") << "start" << false << int(AnalyticsError::InvalidArgument);
    }

    // Refused calls return false with a reason and leave nothing behind.
    void refusals()
    {
        QFETCH(QString, call);
        QFETCH(bool, started);
        QFETCH(int, code);
        // Rows that start first make sure the refusal comes from the argument and not from
        // NotStarted.
        if (started)
            QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        Error error;
        bool ok = true;
        // Splitting "pageview " gives {"pageview", ""}, so the path is empty. "variable 1 4" gives
        // index 1 and scope 4.
        const QStringList parts = call.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("pageview"))
            ok = m_tracker->trackPageview(parts.value(1), &error);
        else if (call == QLatin1String("event"))
            ok =
                m_tracker->trackEvent(QStringLiteral("info"), QStringLiteral("reset"), QString(), -1, &error);
        else if (call == QLatin1String("event no-category"))
            ok = m_tracker->trackEvent(QString(), QStringLiteral("reset"), QString(), -1, &error);
        else if (call == QLatin1String("event no-action"))
            ok = m_tracker->trackEvent(QStringLiteral("info"), QString(), QString(), -1, &error);
        else if (call == QLatin1String("event value -2"))
            ok =
                m_tracker->trackEvent(QStringLiteral("info"), QStringLiteral("reset"), QString(), -2, &error);
        else if (parts[0] == QLatin1String("variable"))
            ok = m_tracker->setCustomVariableAtIndex(parts[1].toInt(), QStringLiteral("Platform"),
                                                     QStringLiteral("x"), parts[2].toInt(), &error);
        else if (call == QLatin1String("start"))
            ok = m_tracker->startTrackerWithAccountID(QStringLiteral("  "), 0, nullptr, &error);
        // Besides the error, the refusal must leave no queued hit and no custom variable behind.
        QVERIFY(!ok);
        QCOMPARE(error.domain, AnalyticsError::domain);
        QCOMPARE(error.code, code);
        QVERIFY(!error.message().isEmpty());
        QCOMPARE(m_tracker->queuedHitCount(), 0);
        QCOMPARE(m_tracker->customVariables().size(), 0);
    }

    // Every field of a hit is in the store before the call returns, and a relaunch finds it.
    void hitsAreQueuedDurably()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(1, QStringLiteral("Platform"), QStringLiteral("x86_64"), 2));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(3, QStringLiteral("AppVersion"), QStringLiteral("1.0.0"), 2));
        QVERIFY(m_tracker->setReferrer(QStringLiteral("utm_campaign=a&utm_source=b&utm_medium=c")));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        // The second hit is stamped 1500 ms later, which is checked after the relaunch as
        // 12:00:01.500.
        m_clock->advance(1500);
        QVERIFY(m_tracker->trackEvent(QStringLiteral("favorites"), QStringLiteral("add_favorite_program"),
                                      QStringLiteral("Night Sky"), -1));

        // Another connection to the file sees both hits already.
        KeyValueStore reader(storePath());
        // Keys are zero-padded to twelve digits, so their text order follows sequence order.
        QCOMPARE(reader.keys(AnalyticsTracker::hitKeyPrefix()),
                 (QStringList{AnalyticsTracker::hitKey(1), AnalyticsTracker::hitKey(2)}));
        QCOMPARE(AnalyticsTracker::hitKey(2), QStringLiteral("zrp.analytics.hit.000000000002"));

        // The hits are read back from the file by a new tracker, not from memory.
        relaunch();
        const QList<AnalyticsHit> hits = m_tracker->queuedHits();
        QCOMPARE(hits.size(), 2);
        const QList<AnalyticsCustomVariable> vars{
            {1, QStringLiteral("Platform"), QStringLiteral("x86_64"), 2},
            {3, QStringLiteral("AppVersion"), QStringLiteral("1.0.0"), 2}};
        QCOMPARE(hits[0].seq, 1);
        QCOMPARE(hits[0].type, QStringLiteral("pageview"));
        QCOMPARE(hits[0].account, QStringLiteral("ZA-20481-7"));
        QCOMPARE(hits[0].path, QStringLiteral("/spotlight"));
        QCOMPARE(hits[0].customVariables, vars);
        QCOMPARE(hits[0].referrer, QStringLiteral("utm_campaign=a&utm_source=b&utm_medium=c"));
        QCOMPARE(hits[0].time, utc(12, 0, 0));
        QCOMPARE(hits[1].seq, 2);
        QCOMPARE(hits[1].type, QStringLiteral("event"));
        QCOMPARE(hits[1].category, QStringLiteral("favorites"));
        QCOMPARE(hits[1].action, QStringLiteral("add_favorite_program"));
        QCOMPARE(hits[1].label, QStringLiteral("Night Sky"));
        QCOMPARE(hits[1].value, -1);
        QCOMPARE(hits[1].time, utc(12, 0, 0).addMSecs(1500));

        // Numbering goes on after a relaunch, even once the queue has emptied.
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 0));
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        relaunch();
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/info")));
        QCOMPARE(seqsOf(m_tracker->queuedHits()), QList<qint64>{3});
    }

    // Scope 1 is kept across sessions and launches, scope 2 lasts a session, and scope 3 applies
    // until the next page view, as the checks below show.
    void customVariableScopes()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        QVERIFY(m_tracker->setCustomVariableAtIndex(1, QStringLiteral("Member"), QStringLiteral("yes"), 1));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(2, QStringLiteral("iOSVersion"), QStringLiteral("12"), 2));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(4, QStringLiteral("Section"), QStringLiteral("schedule"), 3));
        QVERIFY(m_tracker->trackEvent(QStringLiteral("schedule"), QStringLiteral("open"), QString(), -1));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/schedule/ask_location")));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/program_list")));
        // A later setting at the same index replaces the earlier one, whatever its scope.
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(2, QStringLiteral("iOSVersion"), QStringLiteral("13"), 2));

        auto indexes = [](const AnalyticsHit& h) {
            QList<int> out;
            for (const AnalyticsCustomVariable& v : h.customVariables)
                out << v.index;
            return out;
        };
        QList<AnalyticsHit> hits = m_tracker->queuedHits();
        // The event and the first page view carry the scope-3 variable at index 4. The second page
        // view no longer does, so the page view that follows it uses it up.
        QCOMPARE(indexes(hits[0]), (QList<int>{1, 2, 4})); // page variable in force until its page view
        QCOMPARE(indexes(hits[1]), (QList<int>{1, 2, 4}));
        QCOMPARE(indexes(hits[2]), (QList<int>{1, 2}));
        // The second entry is index 2. The live value is "13", while hits already queued keep the
        // value they were recorded with.
        QCOMPARE(m_tracker->customVariables().at(1).value, QStringLiteral("13"));

        // A new session keeps only the visitor's variable; so does a relaunch.
        m_tracker->stopTracker();
        // stopTracker drops the session variable at index 2 and keeps the scope-1 one.
        QCOMPARE(m_tracker->customVariables(),
                 (QList<AnalyticsCustomVariable>{{1, QStringLiteral("Member"), QStringLiteral("yes"), 1}}));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(2, QStringLiteral("iOSVersion"), QStringLiteral("14"), 2));
        // The session variable set after the stop is not reloaded, and only the scope-1 variable
        // comes back from the store.
        relaunch();
        QCOMPARE(m_tracker->customVariables(),
                 (QList<AnalyticsCustomVariable>{{1, QStringLiteral("Member"), QStringLiteral("yes"), 1}}));
        // Replacing the visitor variable by a session one forgets it for later launches.
        QVERIFY(m_tracker->setCustomVariableAtIndex(1, QStringLiteral("Platform"), QStringLiteral("x"), 2));
        // With index 1 now session-scoped, nothing is left to persist.
        relaunch();
        QCOMPARE(m_tracker->customVariables().size(), 0);
    }

    // Periodic dispatch on the shared clock: nothing leaves before the period, then one POST
    // carries every queued hit in the collector's form and the queue empties.
    void periodicDispatchSendsTheCollectorsForm()
    {
        // Each hit gets a different time and referrer, so the expected body below can tell them
        // apart.
        RecordingDelegate delegate;
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60, &delegate));
        QVERIFY(
            m_tracker->setCustomVariableAtIndex(1, QStringLiteral("Platform"), QStringLiteral("x86_64"), 2));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        m_clock->advance(2000);
        QVERIFY(m_tracker->setReferrer(QStringLiteral("utm_campaign=x")));
        QVERIFY(m_tracker->trackEvent(QStringLiteral("video_playback"), QStringLiteral("playback_complete"),
                                      QStringLiteral("Night Sky | User Ended Playback"), 312));

        // 2000 + 57999 = 59999 ms since start, one short of the 60 s period. processEvents shows
        // no request, and the next millisecond reaches the period.
        m_clock->advance(57999);
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requestCount(), 0);
        m_clock->advance(1);
        QTRY_COMPARE(m_server->requestCount(), 1);
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        QCOMPARE(delegate.dispatched, 2);
        // hitDispatched fires once per delivered hit, in sequence order.
        QCOMPARE(delegate.hitSeqs, (QList<qint64>{1, 2}));

        const LoopbackServer::Request r = m_server->lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/collect"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // A page view carries no category, action, label or value fields. The referrer is null
        // before setReferrer and is then copied into later hits, and times are ISO UTC with
        // milliseconds.
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "account": "ZA-20481-7",
            "hits": [
              {"seq": 1, "type": "pageview", "path": "/spotlight",
               "custom_variables": [{"index": 1, "name": "Platform", "value": "x86_64", "scope": 2}],
               "referrer": null, "time": "2026-01-05T12:00:00.000Z"},
              {"seq": 2, "type": "event", "category": "video_playback", "action": "playback_complete",
               "label": "Night Sky | User Ended Playback", "value": 312,
               "custom_variables": [{"index": 1, "name": "Platform", "value": "x86_64", "scope": 2}],
               "referrer": "utm_campaign=x", "time": "2026-01-05T12:00:02.000Z"}
            ]})")
                                         .object();
        QCOMPARE(bodyOf(r), expected);

        // The period repeats.
        QVERIFY(m_tracker->trackEvent(QStringLiteral("info"), QStringLiteral("reset"), QString(), -1));
        m_clock->advance(60000);
        QTRY_COMPARE(m_server->requestCount(), 2);
        const QJsonObject hit =
            bodyOf(m_server->lastRequest())[QStringLiteral("hits")].toArray()[0].toObject();
        // An empty label and a value of -1 both go out as JSON null.
        QCOMPARE(hit[QStringLiteral("label")], QJsonValue(QJsonValue::Null));
        QCOMPARE(hit[QStringLiteral("value")], QJsonValue(QJsonValue::Null));
    }

    void periodZeroSendsAtOnce()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 0));
        QVERIFY(m_tracker->trackEvent(QStringLiteral("video_playback"), QStringLiteral("playback_playing"),
                                      QStringLiteral("x | Start Playback"), -1));
        // Sending does not wait for the clock.
        QTRY_COMPARE(m_server->requestCount(), 1); // no clock advance needed
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        // A period of 0 sends without ever arming a timer.
        QCOMPARE(m_clock->pendingTimerCount(), 0);

        // Recorded on background threads (the info panel's reset does that): queued there, sent
        // from the main loop.
        WorkQueue a(QStringLiteral("reset-a"));
        WorkQueue b(QStringLiteral("reset-b"));
        std::atomic<int> refused{0};
        // Two queues record ten events each at the same time. Counting refusals in an atomic lets
        // the lambdas on both threads add to it.
        for (WorkQueue* q : {&a, &b})
            q->async([&] {
                for (int i = 0; i < 10; ++i)
                    if (!m_tracker->trackEvent(QStringLiteral("info"), QStringLiteral("reset_all"), QString(),
                                               i))
                        ++refused;
            });
        a.waitForIdle();
        b.waitForIdle();
        QCOMPARE(refused.load(), 0);
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        QList<qint64> sent;
        for (const LoopbackServer::Request& r : m_server->requests())
            sent << seqsOf(bodyOf(r));
        // With the first event as 1, the 20 background hits must fill 2 to 21 with no gap or
        // repeat across all requests, in order.
        QCOMPARE(sent, range(1, 21));
    }

    void failedDispatchKeepsHits_data()
    {
        QTest::addColumn<int>("status"); // 0: the collector is gone
        QTest::newRow("server error") << 500;
        QTest::newRow("unavailable") << 503;
        QTest::newRow("request time-out") << 408;
        QTest::newRow("too many requests") << 429;
        QTest::newRow("redirect") << 302;
        QTest::newRow("connection refused") << 0;
    }

    void failedDispatchKeepsHits()
    {
        QFETCH(int, status);
        RecordingDelegate delegate;
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60, &delegate));
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_tracker->trackPageview(QStringLiteral("/page/%1").arg(i)));
        // Destroying the server closes the port. Setting the same URL again makes the tracker try
        // a collector that is no longer there.
        if (status == 0) {
            const QUrl gone = m_server->url(QStringLiteral("/collect"));
            m_server.reset();
            m_tracker->setCollectorURL(gone);
        } else {
            // Enqueued answers are used for one request each. The second dispatch below then gets
            // the 200 from init.
            m_server->enqueue("/collect",
                              LoopbackServer::Answer(status, "nope").header("Location", "/elsewhere"));
            // A redirect is followed; where it leads is down for now.
            m_server->enqueue("/elsewhere", LoopbackServer::Answer(503, "later"));
        }
        // The ignored warning must also appear, or QTest fails the test.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("3 hits kept for the next dispatch")));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(delegate.completions, 1);
        // Every hit of the failed batch counts as failed and stays queued under its original
        // number.
        QCOMPARE(delegate.failed, 3);
        QCOMPARE(delegate.dispatched, 0);
        // The finished attempt must clear the in-flight state, or the next dispatch could not
        // start.
        QVERIFY(!m_tracker->isDispatching());
        QCOMPARE(seqsOf(m_tracker->queuedHits()), (QList<qint64>{1, 2, 3}));
        // With no server, there is nothing to deliver to.
        if (status == 0)
            return;

        // The next dispatch delivers them.
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(delegate.completions, 2);
        QCOMPARE(delegate.dispatched, 3);
        QCOMPARE(m_tracker->queuedHitCount(), 0);
        QCOMPARE(seqsOf(bodyOf(m_server->lastRequest())), (QList<qint64>{1, 2, 3}));
    }

    // A batch the collector refuses for good would come back with every dispatch and hold back
    // every hit recorded after it: it is dropped and counted, and the queue goes on.
    void refusedBatchIsDropped_data()
    {
        // Unlike 408 and 429 in failedDispatchKeepsHits, these 4xx answers mean the batch is never
        // taken.
        QTest::addColumn<int>("status");
        QTest::newRow("bad request") << 400;
        QTest::newRow("forbidden") << 403;
        QTest::newRow("not found") << 404;
        QTest::newRow("too large") << 413;
        QTest::newRow("unprocessable") << 422;
    }

    void refusedBatchIsDropped()
    {
        QFETCH(int, status);
        RecordingDelegate delegate;
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60, &delegate));
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_tracker->trackPageview(QStringLiteral("/page/%1").arg(i)));
        m_server->enqueue("/collect", LoopbackServer::Answer(status, R"({"description": "no"})"));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("refused a batch of 3 hits \\(status %1\\)").arg(status)));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(delegate.completions, 1);
        QCOMPARE(delegate.dispatched, 0);
        // failed counts only the hits kept for later, and here nothing is kept.
        QCOMPARE(delegate.failed, 0); // nothing kept for later
        QCOMPARE(m_tracker->queuedHitCount(), 0);
        QCOMPARE(m_tracker->droppedHitCount(), 3);
        // The store entries are deleted too, not only left out of the count.
        QVERIFY(m_store->keys(AnalyticsTracker::hitKeyPrefix()).isEmpty());

        // Later hits go out, and the count of dropped hits survives a relaunch.
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/after")));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(delegate.completions, 2);
        QCOMPARE(delegate.dispatched, 1);
        // Numbering goes on past the dropped hits.
        QCOMPARE(seqsOf(bodyOf(m_server->lastRequest())), (QList<qint64>{4}));
        relaunch();
        // The dropped count is stored, not only held in memory.
        QCOMPARE(m_tracker->droppedHitCount(), 3);
    }

    // The embedded collector refuses a bad hit alone: the others of its batch are taken, the bad
    // one is dropped instead of being sent with every later batch.
    void collectorRefusesOneHitOfABatch()
    {
        // Unlike the loopback server, this collector checks each hit and reports which hits it
        // took.
        SandboxServer sandbox;
        QString error;
        QVERIFY2(sandbox.start(&error), qPrintable(error));
        m_tracker->setCollectorURL(QUrl(sandbox.baseUrl().toString() + QStringLiteral("/collect")));
        RecordingDelegate delegate;
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60, &delegate));
        QVERIFY(
            m_tracker->trackEvent(QStringLiteral("video"), QStringLiteral("play"), QStringLiteral("a"), 1));
        QVERIFY(
            m_tracker->trackEvent(QStringLiteral("video"), QStringLiteral("stop"), QStringLiteral("b"), 2));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        // The second hit as an older build could have queued it: an event without an action.
        AnalyticsHit bad = m_tracker->queuedHits().at(1);
        bad.action.clear();
        QVERIFY(m_store->setValue(AnalyticsTracker::hitKey(2), bad.toCbor()));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused 1 of 3 hits")));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(delegate.completions, 1);
        QCOMPARE(delegate.dispatched, 2);
        // Only the hits the collector took are reported as delivered. The refused one goes to
        // droppedHitCount.
        QCOMPARE(delegate.hitSeqs, (QList<qint64>{1, 3}));
        QCOMPARE(m_tracker->queuedHitCount(), 0);
        QCOMPARE(m_tracker->droppedHitCount(), 1);
        // The sandbox's control endpoint lists the hits the collector kept, which confirms what
        // was stored, not only what was sent.
        const QJsonArray kept = test::sandboxControl(sandbox.baseUrl(), QStringLiteral("/_sandbox/analytics"))
                                    .value("hits")
                                    .toArray();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(0).toObject().value("seq").toInteger(), 1);
        QCOMPARE(kept.at(1).toObject().value("seq").toInteger(), 3);
    }

    // One batch at a time; a success removes exactly what it carried.
    void oneBatchInFlightAndOnlySentHitsRemoved()
    {
        // A 10-second period makes the advance below cross a period while the request is held.
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 10));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/program_list")));
        // The server keeps this request open until releaseHeld, which keeps the batch in flight.
        LoopbackServer::Answer held(204);
        held.hold = true;
        m_server->enqueue("/collect", held);
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(m_server->activeCount(), 1);

        // Recorded while the batch is out, and asked to send again: it waits its turn.
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/info")));
        // Returns true, but nothing is sent while the first batch is out.
        QVERIFY(m_tracker->dispatch());
        m_clock->advance(10000); // a period passes (well inside the request's time-out)
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requestCount(), 1);

        m_server->releaseHeld();
        QTRY_COMPARE(m_server->requestCount(), 2);
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        // The server never saw two requests open at once.
        QCOMPARE(m_server->peakActive(), 1);
        const QList<LoopbackServer::Request> requests = m_server->requests();
        // The first batch held only what was queued when it left, so its success removed hits 1
        // and 2, and hit 3 went in the next request.
        QCOMPARE(seqsOf(bodyOf(requests[0])), (QList<qint64>{1, 2}));
        QCOMPARE(seqsOf(bodyOf(requests[1])), (QList<qint64>{3}));
    }

    // One dispatch call drains 120 hits as 50, 50 and 20, one request after another.
    void batchesHoldAtMostFifty()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        for (int i = 0; i < 120; ++i)
            QVERIFY(m_tracker->trackEvent(QStringLiteral("bulk"), QStringLiteral("n"), QString(), i));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(m_server->requestCount(), 3);
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        const QList<LoopbackServer::Request> requests = m_server->requests();
        QCOMPARE(seqsOf(bodyOf(requests[0])), range(1, 50));
        QCOMPARE(seqsOf(bodyOf(requests[1])), range(51, 100));
        QCOMPARE(seqsOf(bodyOf(requests[2])), range(101, 120));
        QCOMPARE(m_server->peakActive(), 1);
    }

    // Hits keep the account they were recorded under; one request never mixes accounts.
    void restartWithAnotherAccount()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-99999-1"), 60));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/episode")));
        // A second start replaces the first start's timer instead of adding one.
        QCOMPARE(m_clock->pendingTimerCount(), 1); // the first period's timer is gone
        m_clock->advance(60000);
        // Two requests for one period, because hits are grouped by account in queue order.
        QTRY_COMPARE(m_server->requestCount(), 2);
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        const QList<LoopbackServer::Request> requests = m_server->requests();
        QCOMPARE(bodyOf(requests[0])[QStringLiteral("account")].toString(), QStringLiteral("ZA-20481-7"));
        QCOMPARE(seqsOf(bodyOf(requests[0])), QList<qint64>{1});
        QCOMPARE(bodyOf(requests[1])[QStringLiteral("account")].toString(), QStringLiteral("ZA-99999-1"));
        QCOMPARE(seqsOf(bodyOf(requests[1])), QList<qint64>{2});
    }

    // Stopping drops an answer still to come; the hits stay for a later session.
    void stopWhileSending()
    {
        RecordingDelegate delegate;
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60, &delegate));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        LoopbackServer::Answer held(200);
        held.hold = true;
        m_server->enqueue("/collect", held);
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(m_server->activeCount(), 1);
        // Stops while the request is open. Later dispatch and tracking calls are refused.
        m_tracker->stopTracker();
        QVERIFY(!m_tracker->dispatch());
        QVERIFY(!m_tracker->trackPageview(QStringLiteral("/info")));
        m_server->releaseHeld();
        QTRY_COMPARE(m_server->activeCount(), 0);
        QCoreApplication::processEvents();
        // The late answer is ignored: no completion is reported, the hit is not removed and no
        // timer is left.
        QCOMPARE(delegate.completions, 0);
        QCOMPARE(m_tracker->queuedHitCount(), 1);
        QCOMPARE(m_clock->pendingTimerCount(), 0);

        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 0));
        // The hit left by the stopped session goes out under the new start.
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0); // period 0 sends what was left at once
    }

    void fullQueueDropsOldest()
    {
        // Set before tracking. Eight hits over a limit of five drop seqs 1 to 3.
        m_tracker->setMaxQueuedHits(5);
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(m_tracker->trackPageview(QStringLiteral("/page/%1").arg(i)));
        QCOMPARE(seqsOf(m_tracker->queuedHits()), range(4, 8));
        QCOMPARE(m_tracker->droppedHitCount(), 3);

        relaunch();
        // The limit belongs to the tracker object, so the new one needs it again. The dropped
        // count comes from the store.
        m_tracker->setMaxQueuedHits(5);
        QCOMPARE(m_tracker->droppedHitCount(), 3);
        QCOMPARE(seqsOf(m_tracker->queuedHits()), range(4, 8));
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        // The ninth hit pushes out seq 4, so 5 to 9 stay and the dropped count becomes 4.
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/page/9")));
        QCOMPARE(seqsOf(m_tracker->queuedHits()), range(5, 9));
        QCOMPARE(m_tracker->droppedHitCount(), 4);
        KeyValueStore reader(storePath());
        // The old entries are deleted from the file, not just hidden.
        QCOMPARE(reader.keys(AnalyticsTracker::hitKeyPrefix()).size(), 5);
    }

    // A queued entry that no longer reads as a hit must not hold the queue back forever.
    void unreadableHitIsDroppedNotSent()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(m_tracker->trackPageview(QStringLiteral("/page/%1").arg(i)));
        // Seq 2's entry is overwritten with a plain string that does not read as a hit.
        QVERIFY(m_store->setValue(AnalyticsTracker::hitKey(2), QStringLiteral("not a hit")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("1 unreadable queued hits dropped")));
        QVERIFY(m_tracker->dispatch());
        QTRY_COMPARE(m_tracker->queuedHitCount(), 0);
        // The unreadable entry is neither sent nor kept: hits 1 and 3 go out and its key is
        // removed.
        QCOMPARE(seqsOf(bodyOf(m_server->lastRequest())), (QList<qint64>{1, 3}));
        QCOMPARE(m_tracker->droppedHitCount(), 1);
        QVERIFY(!m_store->contains(AnalyticsTracker::hitKey(2)));
    }

    // A hit that cannot be stored is refused, not reported as recorded.
    void storeFailureRefusesTheHit()
    {
        QVERIFY(m_tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 60));
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/spotlight")));
        // With the file capped at one page, the 300 KiB path cannot be written. Setting 0
        // afterwards lets the next write succeed.
        m_store->setMaxPageCount(1);
        Error error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("hit not recorded")));
        QVERIFY(
            !m_tracker->trackPageview(QStringLiteral("/") + QString(300 * 1024, QLatin1Char('x')), &error));
        QCOMPARE(error.code, int(AnalyticsError::StoreFailed));
        m_store->setMaxPageCount(0);
        QVERIFY(m_tracker->trackPageview(QStringLiteral("/info")));
        // The refused hit used up no number, so /info gets 2.
        QCOMPARE(seqsOf(m_tracker->queuedHits()), (QList<qint64>{1, 2}));
    }

    // The shared tracker takes the process's store and the configured collector.
    void sharedInstanceUsesTheProcessCollaborators()
    {
        // The shared tracker must find this store and this collector URL when it is first created.
        KeyValueStore::setShared(m_store.get());
        Config::shared().setValue(QStringLiteral("analytics.collector_url"),
                                  m_server->url(QStringLiteral("/collect")).toString());
        AnalyticsTracker* shared = AnalyticsTracker::sharedInstance();
        // Every call returns the same instance until resetSharedInstance.
        QCOMPARE(AnalyticsTracker::sharedInstance(), shared);
        QCOMPARE(shared->store(), m_store.get());
        QCOMPARE(shared->httpClient(), &HttpClient::shared());
        // The process client keeps its connection alive past the server's end; a private one does not.
        shared->setHttpClient(m_http.get());
        // The configured default account is used, which the body check below expects to be
        // "ZA-20481-7".
        QVERIFY(shared->startTrackerWithAccountID(
            Config::shared().value(QStringLiteral("analytics.account_id")), 0));
        QVERIFY(shared->trackPageview(QStringLiteral("/spotlight")));
        QTRY_COMPARE(shared->queuedHitCount(), 0);
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(bodyOf(m_server->lastRequest())[QStringLiteral("account")].toString(),
                 QStringLiteral("ZA-20481-7"));

        // The next call builds a new tracker that has not started and has nothing queued, since
        // the earlier hit was already sent.
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker* fresh = AnalyticsTracker::sharedInstance();
        QVERIFY(!fresh->isStarted());
        QCOMPARE(fresh->queuedHitCount(), 0);
    }
};

// Runs with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "test_analytics.moc"
