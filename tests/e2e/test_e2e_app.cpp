#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The executable's contract with a newcomer and with scripts: it answers --version and --help,
// refuses bad options with a message, and starts through its real start-up path.
class TestE2EApp : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    static QProcessEnvironment headless()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Every wait here is bounded, and the bounds together stay well inside the test's time-out.
    static constexpr int kRunMs = 40000;

    static Run run(const QStringList& args, int timeoutMs = kRunMs)
    {
        QProcess p;
        p.setProcessEnvironment(headless());
        p.start(QStringLiteral(ZRP_TABLET_BIN), args);
        Run r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            r.err = QStringLiteral("timed out");
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // A client started by a test; it never outlives the test, and ending it is bounded too.
    struct Client
    {
        QProcess process;
        explicit Client(const QString& dataDir, const QStringList& links = {})
        {
            process.setProcessEnvironment(headless());
            process.start(QStringLiteral(ZRP_TABLET_BIN), QStringList{"--data-dir", dataDir} + links);
        }
        ~Client() { stop(); }
        bool running() const { return process.state() == QProcess::Running; }
        void stop()
        {
            if (process.state() == QProcess::NotRunning)
                return;
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    };

    static bool handedOver(const Run& r)
    {
        return r.exitCode == 0 && r.out.contains(QStringLiteral("already running"));
    }

    // One answer of the embedded network at port, or an empty text; bounded by a few seconds.
    static QByteArray fetch(quint16 port, const QByteArray& target)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(2000))
            return {};
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        while (socket.waitForReadyRead(2000))
            reply += socket.readAll();
        return reply;
    }

    // The process that holds the data folder's lock, or 0.
    static qint64 lockHolder(const QTemporaryDir& data)
    {
        QLockFile lock(data.filePath(QStringLiteral("zrp-tablet.lock")));
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
    }

    static quint16 portOf(const QTemporaryDir& data)
    {
        QFile portFile(data.filePath(QStringLiteral("sandbox/port")));
        if (!portFile.open(QIODevice::ReadOnly))
            return 0;
        return quint16(portFile.readAll().trimmed().toUInt());
    }

private slots:
    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "zrp-tablet 1."
                                 << "";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--data-dir"
                              << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                        << "Unknown option --frobnicate";
        QTest::newRow("missing value") << QStringList{"--config"} << 2 << ""
                                       << "--config needs a file name";
        QTest::newRow("bad sandbox url")
            << QStringList{"--sandbox", "ftp://x", "-platform", "offscreen"} << 2 << ""
            << "is not an http URL";
        QTest::newRow("missing config")
            << QStringList{"--config", "/nonexistent/zrp.ini", "-platform", "offscreen"} << 2 << ""
            << "does not exist";
    }

    void answersWithoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(stdoutHas), qPrintable(r.out));
        QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
    }

    void startsAndPaintsItsFirstFrame()
    {
        QTemporaryDir data;
        const Run r = run({"--exit-after-first-frame", "--data-dir", data.path(), "-platform", "offscreen"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("first-frame-ms ")), qPrintable(r.out));
    }

    void tourShowsSpotlightFromTheEmbeddedNetwork()
    {
        QTemporaryDir data;
        QTemporaryDir shots;
        const Run r =
            run({"--tour", shots.path(), "--data-dir", data.path(), "-platform", "offscreen"}, 100000);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("screen spotlight complete in \\d+ ms"))),
                 qPrintable(r.out));
        QImage shot(shots.filePath(QStringLiteral("02-spotlight.png")));
        QCOMPARE(shot.size(), QSize(1024, 768));
        // The page's video played: its pre-roll with the countdown, then the content.
        for (const char* stop : {"player-ad", "player-captions"})
            QVERIFY2(r.out.contains(QStringLiteral("screen %1 complete in").arg(QLatin1String(stop))),
                     qPrintable(r.out + r.err));
        QVERIFY(QFile::exists(shots.filePath(QStringLiteral("20-player-ad.png"))));
    }

    void secondLaunchHandsItsLinkToTheRunningClient()
    {
        QTemporaryDir data;
        Client first(data.path());
        QVERIFY(first.process.waitForStarted(10000));
        // Only until it holds the folder; the second waits for it to be ready by itself.
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(data), first.process.processId(), 20000);
        const Run second = run({"--data-dir", data.path(), "zrptv://video/424242"});
        QVERIFY2(handedOver(second), qPrintable(second.out + second.err));
        QVERIFY(first.running());

        // The running client looked the video up in its own embedded network...
        const quint16 port = portOf(data);
        QVERIFY(port != 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            fetch(port, "/_sandbox/requests?since=0").contains("filter_tp_media_object_id=424242"), 20000);
        // ...which keeps no request journal in the viewer's data folder.
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("sandbox/requests.jsonl"))));
    }

    // Two launches at the same moment: one runs, the other hands over to it.
    void launchesAtTheSameMomentKeepOneClient()
    {
        QTemporaryDir data;
        Client a(data.path());
        Client b(data.path());
        QVERIFY(a.process.waitForStarted(10000));
        QVERIFY(b.process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!a.running() || !b.running(), kRunMs);
        Client& gone = a.running() ? b : a;
        Client& kept = a.running() ? a : b;
        QCOMPARE(gone.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gone.process.exitCode(), 0);
        QVERIFY2(gone.process.readAllStandardOutput().contains("already running"),
                 gone.process.readAllStandardError().constData());
        // The one kept answers later launches.
        QVERIFY(kept.running());
        const Run third = run({"--data-dir", data.path()});
        QVERIFY2(handedOver(third), qPrintable(third.out + third.err));
        QVERIFY(kept.running());
    }

    // A client that died without cleaning up leaves its lock and its socket: the next launch
    // takes both over instead of waiting for an answer that never comes.
    void lockOfAClientThatDiedIsTakenOver()
    {
        QTemporaryDir data;
        {
            Client crashed(data.path());
            QVERIFY(crashed.process.waitForStarted(10000));
            QTRY_COMPARE_WITH_TIMEOUT(lockHolder(data), crashed.process.processId(), 20000);
            QVERIFY(handedOver(run({"--data-dir", data.path()})));
            crashed.process.kill(); // SIGKILL: nothing is cleaned up
            QVERIFY(crashed.process.waitForFinished(10000));
        }
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("zrp-tablet.lock"))));

        Client next(data.path());
        QVERIFY(next.process.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(data), next.process.processId(), 20000);
        const Run later = run({"--data-dir", data.path()});
        QVERIFY2(handedOver(later), qPrintable(later.out + later.err));
        QVERIFY(next.running());
    }

    // The folder is held by a live process that never answers: the launch gives up after a
    // bounded wait and says why, instead of running a second client on the same folder.
    void launchOnAFolderHeldWithoutAnswerSaysWhy()
    {
        QTemporaryDir data;
        QLockFile held(data.filePath(QStringLiteral("zrp-tablet.lock")));
        QVERIFY(held.tryLock(0));
        const Run r = run({"--data-dir", data.path()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is using the data folder")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QString::number(QCoreApplication::applicationPid())), qPrintable(r.err));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("sandbox/port"))));
    }
};

QTEST_GUILESS_MAIN(TestE2EApp)
#include "test_e2e_app.moc"
