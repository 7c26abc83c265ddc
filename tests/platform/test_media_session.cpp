// The desktop media controls (MPRIS) and the screen saver hold, driven over a private session
// bus of their own, as a desktop panel and a screen saver would see them.

#include "media/MediaSession.h"
#include "media/ScreenSaverInhibitor.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace zrp;

namespace {

// Interface name of the standard D-Bus properties interface: the helpers below call its Get,
// volumeAndSeekedSignal calls its Set, and describesWhatPlays subscribes to its PropertiesChanged
// signal.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A screen saver as the desktop runs it: hands out cookies and counts what is held.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
public:
    // Every call received, in arrival order, logged as text such as "UnInhibit 8", so
    // screenSaverHold can check both the count and the exact call.
    QStringList calls;
    // Cookies handed out and not yet given back; empty means the screen saver holds nothing for
    // anyone.
    QSet<uint> held;
    // Cookie for the next Inhibit. Starting at 7 gives the first hold 7 and the second 8, the
    // values screenSaverHold compares against.
    uint next = 7;
};

// Publishes FakeScreenSaver's counters as org.freedesktop.ScreenSaver methods. It is parented to
// the screen saver object, so registering that object with ExportAdaptors exports these slots, and
// the adaptor is freed with it.
class FakeScreenSaverAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaverAdaptor(FakeScreenSaver* s) : QDBusAbstractAdaptor(s), m_s(s) {}
public slots:
    // Logs the call, marks the current cookie held and returns it, post-incrementing so each
    // Inhibit gets a new cookie: 7, then 8, then 9.
    uint Inhibit(const QString& app, const QString& reason)
    {
        m_s->calls << QStringLiteral("Inhibit %1 %2").arg(app, reason);
        m_s->held.insert(m_s->next);
        return m_s->next++;
    }
    // An unknown or already returned cookie leaves held unchanged, but the call is still logged
    // and counted.
    void UnInhibit(uint cookie)
    {
        m_s->calls << QStringLiteral("UnInhibit %1").arg(cookie);
        m_s->held.remove(cookie);
    }

private:
    FakeScreenSaver* m_s;
};

} // namespace

class TestMediaSession : public QObject
{
    Q_OBJECT

    QProcess m_daemon;
    // Address printed by the private dbus-daemon started in initTestCase; every connection in
    // these tests goes there and never to the user's own session bus.
    QString m_address;
    // Counter that makes each connection name unique.
    int m_connections = 0;

    // connectToBus hands back an existing connection when the name is already in use, so the
    // counter gives each call a fresh name such as "player-3". Only then do the player and the
    // panel, or two players, act as separate bus clients.
    QDBusConnection connect(const QString& role)
    {
        return QDBusConnection::connectToBus(m_address,
                                             QStringLiteral("%1-%2").arg(role).arg(++m_connections));
    }

    // A panel's call: the event loop runs meanwhile, so the object in this process answers.
    static QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& interface,
                             const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m =
            QDBusMessage::createMethodCall(service, MediaSession::kObjectPath, interface, method);
        m.setArguments(args);
        // BlockWithGui keeps the event loop turning while it waits. The MediaSession that must
        // answer lives in this same process, so a plain blocking wait would sit out the 5000 ms
        // timeout without ever getting the reply.
        return bus.call(m, QDBus::BlockWithGui, 5000);
    }

    static QVariant property(QDBusConnection& bus, const QString& service, const QString& interface,
                             const QString& name)
    {
        // Properties.Get takes the interface name and the property name as its two arguments.
        const QDBusMessage reply = call(bus, service, kProperties, QStringLiteral("Get"), {interface, name});
        // An error reply, such as an unknown property or a timeout, becomes an invalid QVariant,
        // so the comparison in the test fails instead of reading a missing argument.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QVariant();
        // The reply's one argument is a variant wrapper that has to be unwrapped to reach the
        // property's value.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    static QVariantMap metadata(QDBusConnection& bus, const QString& service)
    {
        // Metadata arrives as a D-Bus dictionary still held as a QDBusArgument, so it is
        // demarshalled into a QVariantMap before its keys can be read.
        const QVariant v = property(bus, service, MediaSession::kPlayerInterface, QStringLiteral("Metadata"));
        QVariantMap map;
        v.value<QDBusArgument>() >> map;
        return map;
    }

private slots:
    void initTestCase()
    {
        // --print-address=1 writes the bus address to standard output. --nofork keeps the daemon
        // as this child process, so cleanupTestCase can stop it.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            QSKIP("dbus-daemon cannot run here");
        // The address is printed only once the daemon listens, so the test waits up to 10 s for a
        // complete line before reading it.
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(m_address.startsWith(QLatin1String("unix:")));
    }

    void cleanupTestCase()
    {
        // The daemon is asked to exit first and killed only if it is still running after 5 s.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
        }
    }

    void describesWhatPlays()
    {
        // The player and the panel get separate connections, as two processes would, so each call
        // really crosses the bus.
        QDBusConnection bus = connect(QStringLiteral("player"));
        QDBusConnection panel = connect(QStringLiteral("panel"));
        auto owned = std::make_unique<MediaSession>(QStringLiteral("zrptest"), bus);
        MediaSession& session = *owned;
        QVERIFY(session.isRegistered());
        const QString service = session.serviceName();
        // The service name is the MPRIS prefix followed by the application name passed to the
        // constructor.
        QCOMPARE(service, QStringLiteral("org.mpris.MediaPlayer2.zrptest"));
        QVERIFY(panel.interface()->isServiceRegistered(service));

        QCOMPARE(
            property(panel, service, MediaSession::kRootInterface, QStringLiteral("Identity")).toString(),
            QStringLiteral("ZRP"));
        QCOMPARE(property(panel, service, MediaSession::kPlayerInterface, QStringLiteral("PlaybackStatus")),
                 QVariant(QStringLiteral("Stopped")));
        // Nothing loaded: nothing to play, and the track is the "no track" path.
        QCOMPARE(property(panel, service, MediaSession::kPlayerInterface, QStringLiteral("CanPlay")),
                 QVariant(false));
        // With no track loaded, the trackid is the MPRIS "NoTrack" path and not an empty path.
        QCOMPARE(
            metadata(panel, service).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
            QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));

        // The panel follows changes through PropertiesChanged.
        QSignalSpy changes(this, &TestMediaSession::propertiesChanged);
        // The bus signal is routed to onPropertiesChanged, which re-emits it as this object's Qt
        // signal, because QSignalSpy can only watch Qt signals.
        QVERIFY(panel.connect(service, MediaSession::kObjectPath, kProperties,
                              QStringLiteral("PropertiesChanged"), this,
                              SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
        // The duration is 1500.7 s. Converted to MPRIS microseconds it becomes the 1500700000
        // checked below.
        session.setMetadata({QStringLiteral("2365000001"), QStringLiteral("Night Crew"),
                             QStringLiteral("Harbor Lights"), 1500.7,
                             QUrl(QStringLiteral("http://127.0.0.1:1/img/v1-large.png"))});
        session.setStatus(MediaSession::Status::Playing);
        session.setCanSeek(true);
        // Each of the three setters sends its own PropertiesChanged, and they arrive in call
        // order: Metadata, then PlaybackStatus, then CanSeek.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 5000);
        QCOMPARE(changes.at(0).at(0).toString(), MediaSession::kPlayerInterface);
        QVERIFY(changes.at(0).at(1).toMap().contains(QStringLiteral("Metadata")));
        QCOMPARE(changes.at(1).at(1).toMap().value(QStringLiteral("PlaybackStatus")),
                 QVariant(QStringLiteral("Playing")));
        QCOMPARE(changes.at(2).at(1).toMap().value(QStringLiteral("CanSeek")), QVariant(true));

        const QVariantMap md = metadata(panel, service);
        QCOMPARE(md.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Night Crew"));
        QCOMPARE(md.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Harbor Lights"));
        QCOMPARE(md.value(QStringLiteral("mpris:length")).toLongLong(), 1500700000LL);
        QCOMPARE(md.value(QStringLiteral("mpris:artUrl")).toString(),
                 QStringLiteral("http://127.0.0.1:1/img/v1-large.png"));
        // The trackid is whatever path the session derives from the track id, so it is read back
        // through trackPath() rather than written out.
        QCOMPARE(md.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                 session.trackPath());
        QCOMPARE(property(panel, service, MediaSession::kPlayerInterface, QStringLiteral("PlaybackStatus")),
                 QVariant(QStringLiteral("Playing")));
        QCOMPARE(property(panel, service, MediaSession::kPlayerInterface, QStringLiteral("CanPlay")),
                 QVariant(true));

        // The position is read when asked, in microseconds.
        session.setHandlers({.position = [] { return 300.9; }});
        // Position is not pushed in advance: each Get calls the position handler. Its 300.9 s
        // becomes 300.9 × 1 000 000 = 300900000 µs.
        QCOMPARE(
            property(panel, service, MediaSession::kPlayerInterface, QStringLiteral("Position")).toLongLong(),
            300900000LL);
        // Another instance of the application takes a name of its own.
        {
            // A second client asks for the same application name while the first holds it. The
            // name is taken, so the second session registers under the first name with a
            // ".instance" suffix.
            QDBusConnection other = connect(QStringLiteral("player"));
            MediaSession second(QStringLiteral("zrptest"), other);
            QVERIFY(second.isRegistered());
            QVERIFY(second.serviceName().startsWith(service + QStringLiteral(".instance")));
        }
        // Gone with the video: the panel sees the entry leave.
        owned.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.interface()->isServiceRegistered(service), 5000);
    }

    // Each row sends one Player method from the panel with seeking on or off. The rows rely on
    // what transport sets up: position 30 s and duration 600 s. Seek offsets are in microseconds,
    // so 10000000 is 10 s and 30 + 10 gives "seek 40". -100 s would reach -70 and is clamped to
    // "seek 0", and +1000 s is clamped to the 600 s end. SetPosition is absolute, so 125000000
    // gives "seek 125".
    void transport_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<bool>("canSeek");
        QTest::addColumn<QString>("expected"); // what reaches the player; empty: nothing

        // The path of the loaded track "v42". SetPosition acts only when its path names this
        // track; otherTrack names another one and is ignored.
        const QVariant track = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/zrp/track/v42")));
        const QVariant otherTrack =
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/zrp/track/v43")));
        QTest::newRow("play") << "Play" << QVariantList{} << true << "play";
        QTest::newRow("pause") << "Pause" << QVariantList{} << true << "pause";
        QTest::newRow("play-pause") << "PlayPause" << QVariantList{} << true << "playPause";
        QTest::newRow("stop") << "Stop" << QVariantList{} << true << "stop";
        QTest::newRow("play during an ad") << "PlayPause" << QVariantList{} << false << "playPause";
        QTest::newRow("seek forward") << "Seek" << QVariantList{qlonglong(10000000)} << true << "seek 40";
        QTest::newRow("seek back past the start")
            << "Seek" << QVariantList{qlonglong(-100000000)} << true << "seek 0";
        QTest::newRow("seek past the end")
            << "Seek" << QVariantList{qlonglong(1000000000)} << true << "seek 600";
        QTest::newRow("set position")
            << "SetPosition" << QVariantList{track, qlonglong(125000000)} << true << "seek 125";
        QTest::newRow("set position, other track")
            << "SetPosition" << QVariantList{otherTrack, qlonglong(125000000)} << true << "";
        QTest::newRow("set position past the end")
            << "SetPosition" << QVariantList{track, qlonglong(601000000)} << true << "";
        QTest::newRow("set position before the start")
            << "SetPosition" << QVariantList{track, qlonglong(-1)} << true << "";
        QTest::newRow("seek during an ad") << "Seek" << QVariantList{qlonglong(10000000)} << false << "";
        QTest::newRow("set position during an ad")
            << "SetPosition" << QVariantList{track, qlonglong(125000000)} << false << "";
    }

    // Builds a fresh session and panel for each row, so nothing recorded carries over from one row
    // to the next.
    void transport()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, args);
        QFETCH(bool, canSeek);
        QFETCH(QString, expected);
        QDBusConnection bus = connect(QStringLiteral("player"));
        QDBusConnection panel = connect(QStringLiteral("panel"));
        MediaSession session(QStringLiteral("zrptest"), bus);
        QVERIFY(session.isRegistered());
        QStringList asked;
        // Each transport handler records its request as text. position is fixed at 30 s so that
        // relative seeks start from a known point.
        session.setHandlers({
            .play = [&] { asked << QStringLiteral("play"); },
            .pause = [&] { asked << QStringLiteral("pause"); },
            .playPause = [&] { asked << QStringLiteral("playPause"); },
            .stop = [&] { asked << QStringLiteral("stop"); },
            .seekTo = [&](double s) { asked << QStringLiteral("seek %1").arg(s); },
            .position = [] { return 30.0; },
        });
        // Track id "v42" and duration 600 s give the track path and the upper seek bound that the
        // data rows rely on.
        session.setMetadata({QStringLiteral("v42"), QStringLiteral("Night Crew"), {}, 600, {}});
        session.setCanSeek(canSeek);
        const QDBusMessage reply =
            call(panel, session.serviceName(), MediaSession::kPlayerInterface, method, args);
        // Requests that are ignored still get a normal reply and never an error, whether the cause
        // is another track, an out-of-range position or seeking being off during an ad.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // At most one request may reach the player; a row with an empty expected string demands
        // that none did.
        QCOMPARE(asked, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    void volumeAndSeekedSignal()
    {
        QDBusConnection bus = connect(QStringLiteral("player"));
        QDBusConnection panel = connect(QStringLiteral("panel"));
        MediaSession session(QStringLiteral("zrptest"), bus);
        QList<double> volumes;
        // Only setVolume is given, so the test records just the values that reach the player.
        session.setHandlers({.setVolume = [&](double v) { volumes << v; }});
        session.setMetadata({QStringLiteral("v42"), QStringLiteral("Night Crew"), {}, 600, {}});
        QDBusMessage set = QDBusMessage::createMethodCall(session.serviceName(), MediaSession::kObjectPath,
                                                          kProperties, QStringLiteral("Set"));
        // Properties.Set takes the interface, the property name and the value wrapped as a
        // variant; 1.7 lies above the top of the player's volume range.
        set << MediaSession::kPlayerInterface << QStringLiteral("Volume")
            << QVariant::fromValue(QDBusVariant(1.7));
        QCOMPARE(panel.call(set, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(volumes, QList<double>{1.0}); // clamped to the player's range

        QSignalSpy seeked(this, &TestMediaSession::seeked);
        // Seeked is a Player signal, not a property change; it goes through onSeeked for the same
        // QSignalSpy reason as above.
        QVERIFY(panel.connect(session.serviceName(), MediaSession::kObjectPath,
                              MediaSession::kPlayerInterface, QStringLiteral("Seeked"), this,
                              SLOT(onSeeked(qlonglong))));
        // 125.5 s is reported in microseconds: 125500000.
        session.notifySeeked(125.5);
        QTRY_COMPARE_WITH_TIMEOUT(seeked.size(), 1, 5000);
        QCOMPARE(seeked.at(0).at(0).toLongLong(), 125500000LL);
    }

    void noBusNoHarm()
    {
        // A default QDBusConnection is not connected to any bus, so registration fails. The
        // setters must still work and keep local state, as playbackStatusText shows.
        MediaSession session{QStringLiteral("zrptest"), QDBusConnection(QString())};
        QVERIFY(!session.isRegistered());
        session.setStatus(MediaSession::Status::Playing);
        session.setMetadata({QStringLiteral("v1"), QStringLiteral("t"), {}, 10, {}});
        QCOMPARE(session.playbackStatusText(), QStringLiteral("Playing"));
        // With no bus, a hold request is neither left waiting for an answer nor counted as held.
        ScreenSaverInhibitor inhibitor{QDBusConnection(QString())};
        inhibitor.setInhibited(true);
        QVERIFY(!inhibitor.isPending());
        QVERIFY(!inhibitor.isHeld());
    }

    void screenSaverHold()
    {
        // The fake screen saver gets its own connection and takes the service name and object path
        // the inhibitor calls.
        QDBusConnection saverBus = connect(QStringLiteral("saver"));
        FakeScreenSaver saver;
        new FakeScreenSaverAdaptor(&saver);
        QVERIFY(
            saverBus.registerObject(ScreenSaverInhibitor::kPath, &saver, QDBusConnection::ExportAdaptors));
        QVERIFY(saverBus.registerService(ScreenSaverInhibitor::kService));

        QDBusConnection bus = connect(QStringLiteral("player"));
        auto inhibitor = std::make_unique<ScreenSaverInhibitor>(bus);
        // Held while content plays, given back when it stops.
        inhibitor->setInhibited(true, QStringLiteral("Playing a video"));
        // The hold is granted by an asynchronous reply, so the test waits for it; the first cookie
        // is 7.
        QTRY_VERIFY_WITH_TIMEOUT(inhibitor->isHeld(), 5000);
        QCOMPARE(saver.held, QSet<uint>{7});
        inhibitor->setInhibited(false);
        // The release counts at once on the inhibitor's side, but the UnInhibit reaches the saver
        // later, so only the saver's side is awaited.
        QVERIFY(!inhibitor->isHeld());
        QTRY_VERIFY_WITH_TIMEOUT(saver.held.isEmpty(), 5000);

        // Released while the hold was still being granted: given back once granted.
        inhibitor->setInhibited(true);
        // Released before the Inhibit reply came back. So far the calls are Inhibit, UnInhibit 7
        // and Inhibit; when cookie 8 arrives the inhibitor must return it, which makes UnInhibit 8
        // the fourth call.
        inhibitor->setInhibited(false);
        QTRY_VERIFY_WITH_TIMEOUT(!inhibitor->isPending(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(saver.calls.size(), 4, 5000);
        QCOMPARE(saver.calls.at(3), QStringLiteral("UnInhibit 8"));
        QVERIFY(saver.held.isEmpty());

        // The player going away gives its hold back too, even one not granted yet.
        inhibitor->setInhibited(true);
        // Cookie 9 is granted first. Destroying the inhibitor must then send UnInhibit 9, making
        // calls 5 and 6.
        QTRY_VERIFY_WITH_TIMEOUT(inhibitor->isHeld(), 5000);
        inhibitor.reset();
        QTRY_VERIFY_WITH_TIMEOUT(saver.held.isEmpty(), 5000);
        // Destroyed right after asking and before any grant: Inhibit and UnInhibit 10 make calls 7
        // and 8, and nothing stays held.
        inhibitor = std::make_unique<ScreenSaverInhibitor>(bus);
        inhibitor->setInhibited(true);
        inhibitor.reset();
        QTRY_COMPARE_WITH_TIMEOUT(saver.calls.size(), 8, 5000);
        QVERIFY(saver.held.isEmpty());
        // The name and object are removed so that noScreenSaverRunning, which runs later on the
        // same daemon, finds no screen saver.
        saverBus.unregisterService(ScreenSaverInhibitor::kService);
        saverBus.unregisterObject(ScreenSaverInhibitor::kPath);
    }

    void noScreenSaverRunning()
    {
        // No service holds ScreenSaverInhibitor::kService on this daemon at this point, so the
        // Inhibit call fails.
        QDBusConnection bus = connect(QStringLiteral("player"));
        ScreenSaverInhibitor inhibitor(bus);
        inhibitor.setInhibited(true);
        // The request is waiting right after it is made; the error reply clears that without
        // granting a hold.
        QVERIFY(inhibitor.isPending());
        QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.isPending(), 5000);
        QVERIFY(!inhibitor.isHeld());
        inhibitor.setInhibited(false);
        inhibitor.setInhibited(true); // asks no more
        QVERIFY(!inhibitor.isPending());
    }

signals:
    // Qt mirrors of the two bus signals, so that QSignalSpy can count and read them.
    void propertiesChanged(const QString& interface, const QVariantMap& changed);
    void seeked(qlonglong position);

public slots:
    // The list of invalidated properties is dropped; the tests only check the changed values.
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        emit propertiesChanged(interface, changed);
    }
    void onSeeked(qlonglong position) { emit seeked(position); }
};

// Creates the application object and runs the private slots in declaration order, which the screen
// saver tests depend on.
QTEST_MAIN(TestMediaSession)
#include "test_media_session.moc"
