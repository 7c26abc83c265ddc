// The libmpv player on the fixture stream of the embedded network, headless: what it reports
// when the stream plays through, and when the network breaks it. The stream is played fast
// (rate 4), so each case takes a few seconds; every wait is bounded.
#include "SandboxServer.h"
#include "media/MpvPlayer.h"

#include <QTest>

using namespace zrp;

namespace {

// Everything one player reports during a case, filled by record and read by the test afterwards.
struct Events
{
    QList<PlatformPlayer::ItemStatus> statuses;
    int ends = 0;
    QList<Error> failures;
    QList<double> times;
    QStringList order; // first occurrence of each kind of report
    // A kind is added only the first time it occurs, so repeated reports do not change the order.
    void note(const QString& what)
    {
        if (!order.contains(what))
            order << what;
    }
};

// Connects each report signal of the player to the Events. The player is the context object, so
// the connections end when the player is destroyed.
void record(PlatformPlayer* p, Events* e)
{
    QObject::connect(p, &PlatformPlayer::statusChanged, p, [e](PlatformPlayer::ItemStatus s, const Error&) {
        e->statuses << s;
        e->note(QStringLiteral("status"));
    });
    QObject::connect(p, &PlatformPlayer::durationChanged, p, [e] { e->note(QStringLiteral("duration")); });
    QObject::connect(p, &PlatformPlayer::mediaTypeChanged, p, [e] { e->note(QStringLiteral("tracks")); });
    QObject::connect(p, &PlatformPlayer::playbackLikelyToKeepUpChanged, p,
                     [e](bool likely) { e->note(QStringLiteral("likely %1").arg(int(likely))); });
    QObject::connect(p, &PlatformPlayer::didPlayToEnd, p, [e] {
        ++e->ends;
        e->note(QStringLiteral("end"));
    });
    QObject::connect(p, &PlatformPlayer::failedToPlayToEnd, p, [e](const Error& error) {
        e->failures << error;
        e->note(QStringLiteral("failed"));
    });
    // The periodic observer is given an interval of 1000, and each time it reports is appended to
    // times.
    p->addPeriodicTimeObserver(1000, [e](double t) { e->times << t; });
}

} // namespace

class TestMpvPlayer : public QObject
{
    Q_OBJECT

private:
    // Embedded server that serves the HLS fixtures and takes fault orders for broken-stream cases.
    std::unique_ptr<SandboxServer> m_sandbox;

    QUrl stream(const QString& name, const QString& file = QStringLiteral("master.m3u8")) const
    {
        return QUrl(m_sandbox->baseUrl().toString() + QStringLiteral("/media/hls/%1/%2").arg(name, file));
    }

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        // A throwaway player built only to check that libmpv starts; if it does not, every case
        // would fail for that reason alone.
        MpvPlayer probe;
        QVERIFY2(probe.isAvailable(), "libmpv did not start");
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void playsTheStreamWithItsCaptionsToTheEnd()
    {
        MpvPlayer player;
        Events events;
        record(&player, &events);
        player.open(stream(QStringLiteral("whole")));
        QTRY_COMPARE_WITH_TIMEOUT(player.status(), PlatformPlayer::ItemStatus::ReadyToPlay, 15000);
        // The variant was opened, not the master: the largest one without a size limit.
        QVERIFY2(player.playedUrl().path().endsWith(QLatin1String("/v540/index.m3u8")),
                 qPrintable(player.playedUrl().toString()));
        // The fixture lasts 30 s; half a second of tolerance is allowed.
        QVERIFY2(std::abs(player.duration() - 30.0) < 0.5, qPrintable(QString::number(player.duration())));
        QCOMPARE(player.mediaType(), MediaTrackVideo | MediaTrackAudio);
        // The caption track may show up after the player is ready, so it is awaited on its own.
        QTRY_COMPARE_WITH_TIMEOUT(player.legibleOptions().size(), 1, 15000);
        QCOMPARE(player.legibleOptions().first(),
                 (LegibleOption{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("sbtl")}));

        // The captions sit at their content times: each segment re-timed by its own map (the
        // second one by 60 s, the last by its MPEG-TS offset), entities decoded, markup gone.
        player.selectLegibleOption(0);
        // Pairs of content time in seconds and the caption text expected to be showing there.
        const QList<QPair<double, QString>> cues = {
            {4.0, QStringLiteral("Colour bars & a steady tone")},
            {9.0, QStringLiteral("Line one of two\nLine two: café, naïve, Zoë")},
            {13.0, QStringLiteral("Twenty-one °C — “quoted” ☀")},
            {18.0, QStringLiteral("Slanted and classed text, <not a tag>")},
            {28.0, QStringLiteral("The end. Ünïcödé ✓")},
        };
        for (const auto& [at, text] : cues) {
            bool finished = false;
            // The callback reports whether the seek completed, and the caption is read only after
            // that.
            player.seek(at, [&](bool f) { finished = f; });
            QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(player.currentSubtitleText(), text, 5000);
        }
        // Index -1 turns captions off, after which no subtitle text may remain.
        player.selectLegibleOption(-1);
        QTRY_COMPARE_WITH_TIMEOUT(player.currentSubtitleText(), QString(), 5000);

        // Played from the start, fast, to the end.
        bool finished = false;
        player.seek(0, [&](bool f) { finished = f; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        // Times reported during the caption seeks are discarded, so that only the full run is
        // checked.
        events.times.clear();
        // At rate 4 the 30 s stream plays in about 7.5 s of real time.
        player.setRate(4);
        QTRY_COMPARE_WITH_TIMEOUT(events.ends, 1, 30000);
        QVERIFY(events.failures.isEmpty());
        QVERIFY2(player.currentTime() > 29.0, qPrintable(QString::number(player.currentTime())));
        // A time report for every second passed, in order.
        QVERIFY2(events.times.size() >= 25, qPrintable(QString::number(events.times.size())));
        QVERIFY(std::is_sorted(events.times.begin(), events.times.end()));
        // Duration and tracks must be known before the status turns ready, and only then is
        // playback reported as likely to keep up.
        QCOMPARE(events.order.mid(0, 4), (QStringList{"duration", "tracks", "status", "likely 1"}));
        // The player became ready exactly once and never failed.
        QCOMPARE(events.statuses, QList<PlatformPlayer::ItemStatus>{PlatformPlayer::ItemStatus::ReadyToPlay});
    }

    void brokenStreamsAreReportedFailures_data()
    {
        QTest::addColumn<QString>("fault"); // fault orders, separated by ";"
        QTest::addColumn<bool>("loads");    // true: ready, then a failure to play to the end
        QTest::addColumn<int>("code");
        QTest::newRow("a segment fails")
            << QStringLiteral("prefix=/media/hls/seg/v540/seg2.ts,count=100000,status=500") << true
            << int(MediaError::EndedEarly);
        QTest::newRow("segments stop halfway")
            << QStringLiteral("prefix=/media/hls/half/v540/seg3,count=100000,drop=true;"
                              "prefix=/media/hls/half/v540/seg4,count=100000,drop=true")
            << true << int(MediaError::EndedEarly);
        QTest::newRow("master is no playlist")
            << QStringLiteral("prefix=/media/hls/junk/master,count=1,corrupt=true") << false
            << int(MediaError::NotPlayable);
        QTest::newRow("variant 404") << QStringLiteral(
                                            "prefix=/media/hls/gone/v540/index,count=100000,status=404")
                                     << false << int(MediaError::CannotOpen);
        // The master playlist is held back for 30 s while the player's network timeout is set to
        // 2, so the load fails as a network failure.
        QTest::newRow("master stalls")
            << QStringLiteral("prefix=/media/hls/slow/master,count=1,delay_ms=30000") << false
            << int(MediaError::NetworkFailure);
    }

    void brokenStreamsAreReportedFailures()
    {
        QFETCH(QString, fault);
        QFETCH(bool, loads);
        QFETCH(int, code);
        // Each order is added on its own; a row may break several paths.
        for (const QString& order : fault.split(QLatin1Char(';'))) {
            QString error;
            QVERIFY2(m_sandbox->addFault(order, &error), qPrintable(error));
        }
        // The stream name is the fourth '/' section of the first fault's prefix. For example,
        // "prefix=/media/hls/seg/v540/seg2.ts" gives "seg".
        const QString name = fault.section(QLatin1Char('/'), 3, 3);

        MpvPlayer player;
        // A short network timeout keeps the stalled case well within its 15 s wait.
        player.setNetworkTimeout(2);
        Events events;
        record(&player, &events);
        player.setRate(4);
        player.open(stream(name));
        // Rows that never load must end in the Failed status with an error in the media domain and
        // the row's code.
        if (!loads) {
            QTRY_COMPARE_WITH_TIMEOUT(player.status(), PlatformPlayer::ItemStatus::Failed, 15000);
            QCOMPARE(player.error().domain, MediaError::domain);
            QCOMPARE(player.error().code, code);
            QVERIFY(!player.error().message().isEmpty());
            return;
        }
        // Waits for whichever comes first, a failure or the end, so that a stream that wrongly
        // plays through does not hang the test.
        QTRY_VERIFY_WITH_TIMEOUT(!events.failures.isEmpty() || events.ends > 0, 30000);
        // Reaching the end means the fault did not cut playback; the message shows where it ended.
        QVERIFY2(
            events.ends == 0,
            qPrintable(QStringLiteral("ended at %1 of %2").arg(player.currentTime()).arg(player.duration())));
        QCOMPARE(events.failures.size(), 1);
        QCOMPARE(events.failures.first().code, code);
        // A failure during playback is reported only by failedToPlayToEnd; the status stays
        // ReadyToPlay.
        QCOMPARE(player.status(), PlatformPlayer::ItemStatus::ReadyToPlay);
    }
};

// Starts only a core application: the player runs headless and needs no GUI.
QTEST_GUILESS_MAIN(TestMpvPlayer)
#include "test_mpv_player.moc"
