/*
 * Tests PushClient against two local HTTP servers: a sandbox service that records registrations
 * and holds queued notifications, and a loopback server whose answers each test scripts by path.
 * initTestCase installs a fixed hardware address, a key-value store in a temporary directory, an
 * analytics tracker and both servers. init then resets the sandbox, releases and clears the
 * loopback server, restores config defaults, points push.base_url at the sandbox and removes the
 * stored device id, so each test starts as a fresh install. Recorder counts delegate callbacks,
 * and tests wait on those counts with QTRY macros because requests finish asynchronously; tests
 * that need a scripted answer repoint the base URL at the loopback server first.
 */
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "core/Config.h"
#include "core/Device.h"
#include "net/HttpClient.h"
#include "notify/PushClient.h"
#include "store/KeyValueStore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

// Registers PushNotification with Qt's meta-type system so lists of it can be carried as a data
// column in fetchedBodies_data.
Q_DECLARE_METATYPE(PushNotification)

namespace {

// Installed as the device's hardware address in initTestCase and again in every init;
// expectedDeviceId is derived from it.
const QString kMac = QStringLiteral("0A:1B:2C:3D:4E:5F");

// MD5 of the text's UTF-8 bytes as hex text; QByteArray::toHex gives lowercase, so the result is
// always 32 lowercase hex characters.
QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Not a QObject on purpose: nothing but the client's own cancelling keeps a late answer away.
class Recorder : public PushClientDelegate
{
public:
    int registered = 0;
    QList<Error> registerFailures;
    QList<QList<PushNotification>> fetched;
    QList<Error> fetchFailures;

    void registerDeviceSucceeded() override { ++registered; }
    void registerDeviceFailed(const Error& error) override { registerFailures << error; }
    void getNewNotificationsSucceeded(const QList<PushNotification>& list) override { fetched << list; }
    void getNewNotificationsFailed(const Error& error) override { fetchFailures << error; }
    // Sums all four callback kinds, so a test can wait for exactly one callback of any kind and
    // then check that no second one arrived.
    int calls() const
    {
        return registered + int(registerFailures.size() + fetched.size() + fetchFailures.size());
    }
};

using test::fetch;

// Builds the expected notification; pass std::nullopt where the service's entry has no long text
// or a null one.
PushNotification note(const char* shortText, std::optional<QString> longText)
{
    return PushNotification{QString::fromUtf8(shortText), std::move(longText)};
}

} // namespace

class TestPushClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The members below are owned here and torn down in cleanupTestCase, with the shared pointers
    // to them cleared first.
    std::unique_ptr<KeyValueStore> m_store;
    std::unique_ptr<SandboxServer> m_sandbox;
    std::unique_ptr<LoopbackServer> m_loop;

    // Appends path to the base URL's text as it stands, so path must supply its own leading slash.
    QUrl sandboxURL(const QString& path) const { return QUrl(m_sandbox->baseUrl().toString() + path); }
    // Tests repoint the client by changing this value before they construct a PushClient.
    void useBase(const QString& base) { Config::shared().setValue(QStringLiteral("push.base_url"), base); }
    // The MAC text directly followed by the bundle identifier, with no separator, hashed: the id a
    // fresh install is expected to derive.
    QString expectedDeviceId() const { return md5Hex(kMac + Bundle::identifier()); }
    QJsonArray registrations()
    {
        const HttpResponse r = fetch(sandboxURL(QStringLiteral("/_sandbox/push/registrations")));
        // If the body is not an object holding a registrations array, toArray yields an empty
        // array, so a broken sandbox shows up as a size mismatch.
        return QJsonDocument::fromJson(r.body).object().value(QLatin1String("registrations")).toArray();
    }
    void queue(const QJsonObject& order)
    {
        const HttpResponse r = fetch(sandboxURL(QStringLiteral("/_sandbox/push/notifications")), "POST",
                                     QJsonDocument(order).toJson(QJsonDocument::Compact));
        // A failed QCOMPARE here returns only from queue; the calling test keeps running and fails
        // later on its own checks.
        QCOMPARE(r.status, 200);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Device::setMacAddressForTesting(kMac, true);
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("settings.sqlite")));
        // The store is made shared before the tracker is handed it and before any PushClient can
        // read the device id from it.
        KeyValueStore::setShared(m_store.get());
        AnalyticsTracker* tracker = AnalyticsTracker::sharedInstance();
        tracker->setStore(m_store.get());
        // A long period: hits stay queued where the test can read them.
        QVERIFY(tracker->startTrackerWithAccountID(QStringLiteral("ZA-20481-7"), 3600));
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        // On failure the sandbox's own error text is printed with the test result.
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        m_loop = std::make_unique<LoopbackServer>();
    }

    void cleanupTestCase()
    {
        // Reversed setup order: the tracker holds a pointer to m_store, and the shared store
        // pointer is cleared before the store itself is destroyed.
        AnalyticsTracker::resetSharedInstance();
        m_loop.reset();
        m_sandbox.reset();
        KeyValueStore::setShared(nullptr);
        m_store.reset();
        Device::setMacAddressForTesting(std::nullopt, false);
    }

    void init()
    {
        fetch(sandboxURL(QStringLiteral("/_sandbox/reset")), "POST");
        // Held answers from an earlier test are released before the loopback server's routes and
        // counters are cleared.
        m_loop->releaseHeld();
        m_loop->reset();
        Config::shared().resetToDefaults();
        // Every test starts against the sandbox; only tests that script answers switch to the
        // loopback server.
        useBase(m_sandbox->baseUrl().toString() + QStringLiteral("/push/"));
        // Tests change the address, so it is put back before each one.
        Device::setMacAddressForTesting(kMac, true);
        QVERIFY(m_store->remove(PushClient::kDeviceIdKey)); // a fresh install
    }

    void identifiers()
    {
        QCOMPARE(PushClient::appId(), Bundle::identifier());
        QCOMPARE(PushClient::deviceId(), expectedDeviceId());
        // Bytes become lowercase hex with leading zero bytes kept: 0x00 gives "00" and 0xff gives
        // "ff".
        QCOMPARE(PushClient::tokenText(QByteArray::fromHex("00ff10ab3c5d6e7f99")),
                 QStringLiteral("00ff10ab3c5d6e7f99"));

        // Without a hardware address every such device would share one id; the machine's own
        // id stands in for the address.
        Device::setMacAddressForTesting(std::nullopt, true);
        // The id stored by the calls above is removed so the next call derives it again from the
        // machine id.
        QVERIFY(m_store->remove(PushClient::kDeviceIdKey));
        const QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            QSKIP("this machine has no machine id");
        QCOMPARE(PushClient::deviceId(), md5Hex(QString::fromLatin1(machine) + Bundle::identifier()));
        // Confirms the machine id really contributes, so the result is not just the hash of the
        // bundle identifier.
        QVERIFY(PushClient::deviceId() != md5Hex(Bundle::identifier()));
    }

    // The address is that of the interface in use, so it changes with the network; the id is
    // derived once, kept, and is the same at every launch after.
    void deviceIdStaysAcrossNetworksAndLaunches()
    {
        const QString first = PushClient::deviceId();
        QCOMPARE(first, expectedDeviceId());
        // The first call has already stored the derived id under kDeviceIdKey as a CBOR string.
        QCOMPARE(m_store->value(PushClient::kDeviceIdKey), std::optional<QCborValue>(first));

        Device::setMacAddressForTesting(QStringLiteral("F0:E1:D2:C3:B4:A5"), true);
        // The stored id wins over the new address and over having no address at all.
        QCOMPARE(PushClient::deviceId(), first);
        Device::setMacAddressForTesting(std::nullopt, true);
        QCOMPARE(PushClient::deviceId(), first);

        // The next launch reads the same file.
        KeyValueStore again(m_store->path());
        KeyValueStore::setShared(&again);
        const QString relaunched = PushClient::deviceId();
        // The shared store is restored before comparing, so a failing QCOMPARE cannot leave the
        // stack-local store installed as shared after it is destroyed.
        KeyValueStore::setShared(m_store.get());
        QCOMPARE(relaunched, first);

        // A damaged value is derived anew (from the address in use now) and kept.
        QVERIFY(m_store->setValue(PushClient::kDeviceIdKey, QStringLiteral("not an id")));
        Device::setMacAddressForTesting(QStringLiteral("F0:E1:D2:C3:B4:A5"), true);
        const QString derived = md5Hex(QStringLiteral("F0:E1:D2:C3:B4:A5") + Bundle::identifier());
        QCOMPARE(PushClient::deviceId(), derived);
        Device::setMacAddressForTesting(kMac, true);
        // Switching back to kMac changes nothing: the re-derived id was stored and is read from
        // then on.
        QCOMPARE(PushClient::deviceId(), derived);

        // The registration carries the kept id.
        Recorder recorder;
        PushClient client;
        client.setDelegate(&recorder);
        // An empty token is still a valid registration.
        client.registerDevice(QByteArray());
        QTRY_COMPARE(recorder.calls(), 1);
        QCOMPARE(registrations().size(), 1);
        QCOMPARE(registrations().at(0).toObject().value(QLatin1String("device")).toString(), derived);
    }

    void registerDevice_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("faultStatus"); // the service's answer status; 0 a normal answer

        const QByteArray token =
            QByteArray::fromHex("7c1f0a9e5b3d2c4e8f6a1b0d9c7e5f3a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e");
        QTest::newRow("token in its text form") << token << 0;
        QTest::newRow("no token") << QByteArray() << 0;
        // A 500 answer from the service is still reported to the delegate as a successful
        // registration.
        QTest::newRow("error status still counts") << token << 500;
    }

    void registerDevice()
    {
        QFETCH(QByteArray, token);
        QFETCH(int, faultStatus);
        if (faultStatus) {
            QString error;
            // The fault applies to paths under /push/register/, once, with the row's status.
            QVERIFY2(m_sandbox->addFault(
                         QStringLiteral("prefix=/push/register/,count=1,status=%1").arg(faultStatus), &error),
                     qPrintable(error));
        }
        AnalyticsTracker* tracker = AnalyticsTracker::sharedInstance();
        // The tracker is shared across tests and keeps hits queued for the whole run, so only the
        // difference is checked.
        const int hitsBefore = tracker->queuedHitCount();

        Recorder delegate;
        PushClient client;
        client.setDelegate(&delegate);
        client.registerDevice(token);

        // The event is recorded before the request goes out.
        QCOMPARE(tracker->queuedHitCount(), hitsBefore + 1);
        const AnalyticsHit hit = tracker->queuedHits().last();
        QCOMPARE(hit.type, QStringLiteral("event"));
        QCOMPARE(hit.category, QStringLiteral("system"));
        QCOMPARE(hit.action, QStringLiteral("push_notification_register"));
        QCOMPARE(hit.label, Bundle::identifier());
        QCOMPARE(hit.value, qint64(-1));

        // Waits for the success callback even in the fault row; the check below then rules out any
        // extra failure callback.
        QTRY_COMPARE(delegate.registered, 1);
        QCOMPARE(delegate.calls(), 1);
        // By the time the callback has arrived the client reports no outstanding requests.
        QCOMPARE(client.requestsInFlight(), 0);
        if (faultStatus)
            return; // the service refused it: nothing kept there
        const QJsonArray kept = registrations();
        QCOMPARE(kept.size(), 1);
        const QJsonObject r = kept.first().toObject();
        QCOMPARE(r.value(QStringLiteral("device")).toString(), expectedDeviceId());
        QCOMPARE(r.value(QStringLiteral("app")).toString(), Bundle::identifier());
        // The token is recorded as hex text; an empty token is expected as JSON null, not as an
        // empty string.
        QCOMPARE(r.value(QStringLiteral("token")),
                 token.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(token.toHex())));
    }

    void fetchedBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<PushNotification>>("expected");

        using List = QList<PushNotification>;
        // An error status with an HTML body still counts as a successful fetch of an empty list.
        QTest::newRow("500 with an HTML page")
            << 500 << QByteArray("<html><body><h1>Internal Server Error</h1></body></html>") << List();
        QTest::newRow("in order, one without long")
            << 200 << QByteArray(R"({"results": [{"short": "Pledge week", "long": "Give today."},
                                                 {"short": "Tonight: Harbor Lights"}]})")
            << List{note("Pledge week", QStringLiteral("Give today.")),
                    note("Tonight: Harbor Lights", std::nullopt)};
        // The lone byte 0xE9 is not valid UTF-8 and is expected to come out as U+FFFD, whose UTF-8
        // bytes are EF BF BD.
        QTest::newRow("invalid UTF-8 in a text")
            << 200 << QByteArray("{\"results\": [{\"short\": \"Caf\xe9\", \"long\": \"ok\"}]}")
            << List{note("Caf\xef\xbf\xbd", QStringLiteral("ok"))};
        // The string element is skipped without failing the whole list, and a null long text
        // becomes std::nullopt.
        QTest::newRow("null long, element not an object skipped")
            << 200 << QByteArray(R"({"results": ["stray", {"short": "Quiz night", "long": null}]})")
            << List{note("Quiz night", std::nullopt)};
        // These last rows have no results array in the expected place, and each gives an empty
        // list rather than a failure.
        QTest::newRow("no results") << 200 << QByteArray(R"({"count": 0})") << List();
        QTest::newRow("results not a list") << 200 << QByteArray(R"({"results": {"short": "x"}})") << List();
        QTest::newRow("a bare list") << 200 << QByteArray(R"([{"short": "x"}])") << List();
        QTest::newRow("empty body") << 200 << QByteArray() << List();
    }

    void fetchedBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QList<PushNotification>, expected);
        LoopbackServer::Answer answer(status, body);
        // The content type matches the body, so the HTML row is not labelled as JSON.
        answer.contentType = status == 500 ? "text/html" : "application/json";
        // The client fetches from /push/new/<device id>/<app id>, so the route is built from the
        // same values.
        m_loop->on(("/push/new/" + expectedDeviceId() + "/" + Bundle::identifier()).toLatin1(), answer);
        useBase(m_loop->url(QStringLiteral("/push/")).toString());

        Recorder delegate;
        PushClient client;
        client.setDelegate(&delegate);
        client.getNewNotifications();
        QTRY_COMPARE(delegate.fetched.size(), 1);
        QCOMPARE(delegate.calls(), 1);
        QCOMPARE(delegate.fetched.first(), expected);
        // Exactly one request reached the loopback server, so no retry is made for any of these
        // bodies.
        QCOMPARE(m_loop->requestCount(), 1);
    }

    void transportFailureReported_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::newRow("register") << true;
        QTest::newRow("fetch") << false;
    }

    void transportFailureReported()
    {
        QFETCH(bool, registration);
        // A port that was just given back: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        useBase(QStringLiteral("http://127.0.0.1:%1/push/").arg(port));

        Recorder delegate;
        PushClient client;
        client.setDelegate(&delegate);
        if (registration)
            client.registerDevice(QByteArray::fromHex("0102"));
        else
            client.getNewNotifications();
        QTRY_COMPARE(delegate.calls(), 1);
        const QList<Error>& failures = registration ? delegate.registerFailures : delegate.fetchFailures;
        QCOMPARE(failures.size(), 1);
        // A refused connection arrives through the failure callback as an HttpError with code
        // ConnectionFailure.
        QCOMPARE(failures.first().domain, HttpError::domain);
        QCOMPARE(failures.first().code, int(HttpError::ConnectionFailure));
    }

    void notificationsComeOnce()
    {
        const QString device = PushClient::deviceId();
        queue({{"device", device}, {"short", "Quilting Bee returns"}, {"long", "New season Friday at 8."}});
        queue({{"device", device}, {"short", "Schedule change"}});
        // Queued for a different device id, so it must not appear in this device's list.
        queue({{"device", md5Hex(QStringLiteral("someone else"))}, {"short", "Not for this device"}});

        Recorder delegate;
        PushClient client;
        client.setDelegate(&delegate);
        client.getNewNotifications();
        QTRY_COMPARE(delegate.fetched.size(), 1);
        QCOMPARE(
            delegate.fetched.first(),
            (QList<PushNotification>{note("Quilting Bee returns", QStringLiteral("New season Friday at 8.")),
                                     note("Schedule change", std::nullopt)}));

        // A second fetch returns an empty list: the service hands out each queued notification
        // only once.
        client.getNewNotifications();
        QTRY_COMPARE(delegate.fetched.size(), 2);
        QCOMPARE(delegate.fetched.last(), QList<PushNotification>());
        QVERIFY(delegate.fetchFailures.isEmpty());
    }

    void destroyedClientNeverCallsBack()
    {
        const QByteArray path = ("/push/new/" + expectedDeviceId() + "/" + Bundle::identifier()).toLatin1();
        LoopbackServer::Answer held(200, R"({"results": [{"short": "late"}]})");
        held.hold = true;
        // The held answer is queued for the path ahead of its standing answer, so the first
        // request waits while a later one is answered at once.
        m_loop->enqueue(path, held);
        m_loop->on(path, LoopbackServer::Answer(200, R"({"results": []})"));
        useBase(m_loop->url(QStringLiteral("/push/")).toString());

        Recorder gone;
        auto client = std::make_unique<PushClient>();
        client->setDelegate(&gone);
        client->getNewNotifications();
        // The client is destroyed only after its request has reached the server, so the answer is
        // truly still pending.
        QTRY_COMPARE(m_loop->requestCount(), 1);
        client.reset();
        m_loop->releaseHeld();
        QTRY_COMPARE(m_loop->activeCount(), 0); // the held answer is on its way

        // An exchange begun after it: by the time this one is answered, the held one has been too.
        Recorder witness;
        PushClient other;
        other.setDelegate(&witness);
        other.getNewNotifications();
        QTRY_COMPARE(witness.fetched.size(), 1);
        // The destroyed client's delegate is still alive here and has received no callback, not
        // even after the later exchange was answered.
        QCOMPARE(gone.calls(), 0);
    }
};

QTEST_MAIN(TestPushClient)
#include "test_push_client.moc"
