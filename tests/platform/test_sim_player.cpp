// The simulated player on the virtual clock: each report at its exact time and in order, as the
// playback engine's tests rely on.
#include "core/Clock.h"
#include "media/SimPlayer.h"

#include <QTest>

using namespace zrp;

// Registers SimMedia with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(zrp::SimMedia)

namespace {

// Only the media registered for this URL through setMedia decides how it plays.
const QUrl kStream(QStringLiteral("http://media.test/stream.m3u8"));

// Every report of a player, stamped with the virtual time it arrived at.
class Recorder
{
public:
    // Each connection has the player as context, so it ends when the player is destroyed.
    Recorder(PlatformPlayer* p, VirtualClock* clock) : m_clock(clock)
    {
        QObject::connect(p, &PlatformPlayer::statusChanged, p,
                         [this](PlatformPlayer::ItemStatus s, const Error& e) {
                             // The status is logged as its integer value, followed by the error
                             // message after a space when there is an error.
                             log(QStringLiteral("status %1%2")
                                     .arg(int(s))
                                     .arg(e ? QStringLiteral(" ") + e.message() : QString()));
                         });
        QObject::connect(p, &PlatformPlayer::durationChanged, p,
                         [this](double d) { log(QStringLiteral("duration %1").arg(d)); });
        QObject::connect(p, &PlatformPlayer::loadedTimeRangesChanged, p,
                         [this](const QList<MediaTimeRange>& r) {
                             QStringList parts;
                             for (const auto& range : r)
                                 parts << QStringLiteral("%1+%2").arg(range.start).arg(range.duration);
                             log(QStringLiteral("ranges ") + parts.join(QLatin1Char(',')));
                         });
        QObject::connect(p, &PlatformPlayer::playbackBufferEmptyChanged, p,
                         [this](bool b) { log(QStringLiteral("empty %1").arg(int(b))); });
        QObject::connect(p, &PlatformPlayer::playbackLikelyToKeepUpChanged, p,
                         [this](bool b) { log(QStringLiteral("likely %1").arg(int(b))); });
        QObject::connect(p, &PlatformPlayer::mediaTypeChanged, p,
                         [this](int t) { log(QStringLiteral("tracks %1").arg(t)); });
        QObject::connect(p, &PlatformPlayer::legibleOptionsChanged, p, [this](const QList<LegibleOption>& o) {
            QStringList names;
            for (const auto& option : o)
                names << option.name + QLatin1Char('/') + option.mediaType;
            log(QStringLiteral("legible ") + names.join(QLatin1Char(',')));
        });
        QObject::connect(p, &PlatformPlayer::rateChanged, p,
                         [this](double r) { log(QStringLiteral("rate %1").arg(r)); });
        QObject::connect(p, &PlatformPlayer::readyForDisplayChanged, p,
                         [this](bool b) { log(QStringLiteral("display %1").arg(int(b))); });
        QObject::connect(p, &PlatformPlayer::didPlayToEnd, p, [this] { log(QStringLiteral("end")); });
        QObject::connect(p, &PlatformPlayer::failedToPlayToEnd, p,
                         [this](const Error& e) { log(QStringLiteral("failed ") + e.message()); });
        // Reports are due every 1000 ms of item time; the logged number is the item's time, while
        // the prefix is the clock's time.
        p->addPeriodicTimeObserver(1000, [this](double t) { log(QStringLiteral("time %1").arg(t)); });
    }

    void log(const QString& what)
    {
        // Each entry is prefixed with the virtual monotonic time in ms at which the report
        // arrived.
        events << QStringLiteral("%1: %2").arg(m_clock->monotonicMs()).arg(what);
    }
    // Hands back the reports so far and empties the list, so each check sees only what happened
    // since the last take.
    QStringList take() { return std::exchange(events, {}); }

    QStringList events;

private:
    VirtualClock* m_clock;
};

} // namespace

class TestSimPlayer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VirtualClock> m_clock;
    // Makes m_clock current while the scope lives; cleanup resets it before the clock itself is
    // destroyed.
    std::unique_ptr<VirtualClock::Scope> m_scope;

private slots:
    void init()
    {
        m_clock = std::make_unique<VirtualClock>();
        m_scope = std::make_unique<VirtualClock::Scope>(*m_clock);
        // Clears media registered by an earlier test, so an unregistered URL fails to load.
        SimPlayer::clearMedia();
    }

    void cleanup()
    {
        m_scope.reset();
        m_clock.reset();
        // Undoes SimPlayer::install in case a test called it.
        SimPlayer::uninstall();
    }

    void loadsAtTheDelayAndReportsInOrder()
    {
        SimMedia media;
        media.duration = 30;
        media.loadDelayMs = 1500;
        media.legibleOptions = {{QStringLiteral("English"), QStringLiteral("en"), QStringLiteral("sbtl")}};
        SimPlayer::setMedia(kStream, media);
        SimPlayer player;
        Recorder rec(&player, m_clock.get());
        player.open(kStream);
        // Before the load delay the status is Unknown and the buffer counts as empty.
        QCOMPARE(player.status(), PlatformPlayer::ItemStatus::Unknown);
        QVERIFY(player.isPlaybackBufferEmpty());
        // At 1499 ms nothing is reported; at exactly 1500 ms every load report arrives in one go,
        // duration first and display last.
        m_clock->advance(1499);
        QCOMPARE(rec.take(), QStringList());
        m_clock->advance(1);
        QCOMPARE(rec.take(), (QStringList{
                                 "1500: duration 30",
                                 "1500: tracks 3",
                                 "1500: legible English/sbtl",
                                 "1500: status 1",
                                 "1500: ranges 0+30",
                                 "1500: empty 0",
                                 "1500: likely 1",
                                 "1500: display 1",
                             }));
        // Nothing moves while the rate is 0.
        m_clock->advance(5000);
        QCOMPARE(rec.take(), QStringList());
        // play was never called, so the rate stays 0 and the time does not move.
        QCOMPARE(player.currentTime(), 0.0);
    }

    void loadFailures_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::addColumn<QString>("expected");
        // With a script the failure comes at its load delay with its message; without registered
        // media it fails at 0 ms with not found and the URL.
        QTest::newRow("scripted failure") << true << QStringLiteral("700: status 2 the item failed to load");
        QTest::newRow("no script") << false
                                   << QStringLiteral("0: status 2 not found: http://media.test/stream.m3u8");
    }

    void loadFailures()
    {
        QFETCH(bool, scripted);
        QFETCH(QString, expected);
        if (scripted) {
            SimMedia media;
            media.failToLoad = true;
            media.loadDelayMs = 700;
            SimPlayer::setMedia(kStream, media);
        }
        SimPlayer player;
        Recorder rec(&player, m_clock.get());
        // play comes before open; the rate report it causes is discarded by the take below.
        player.play();
        player.open(kStream);
        rec.take();
        m_clock->advance(2000);
        // The failure is the only report in the 2000 ms after open.
        QCOMPARE(rec.take(), QStringList{expected});
        QCOMPARE(player.error().domain, MediaError::domain);
        bool finished = true;
        // A seek on a failed item completes with finished false; advance(0) runs what is due
        // without moving time.
        player.seek(3, [&](bool f) { finished = f; });
        m_clock->advance(0);
        QVERIFY(!finished);
    }

    void periodicTimeFollowsPlayPauseAndRate()
    {
        SimMedia media;
        media.duration = 10;
        SimPlayer::setMedia(kStream, media);
        SimPlayer player;
        Recorder rec(&player, m_clock.get());
        player.open(kStream);
        // advance(0) delivers the load reports, which the take then discards.
        m_clock->advance(0);
        rec.take();
        player.play();
        m_clock->advance(2500);
        // At rate 1, 2500 ms of clock is 2.5 s of item time.
        QCOMPARE(player.currentTime(), 2.5);
        player.pause();
        m_clock->advance(4000); // paused: nothing
        // From 2.5 at rate 2, whole second 3 is reached 250 ms later (6750) and 4 another 500 ms
        // later (7250).
        player.setRate(2);
        m_clock->advance(1000); // 2.5 -> 4.5 on the item's timeline
        // Reports come only at whole seconds of item time, so the pause at 2.5 adds no time
        // report.
        QCOMPARE(rec.take(), (QStringList{"0: rate 1", "1000: time 1", "2000: time 2", "2500: rate 0",
                                          "6500: rate 2", "6750: time 3", "7250: time 4"}));
        // To the end: the last report at the duration, then the end, and the time stands there.
        m_clock->advance(10000);
        // From 4.5 at rate 2 each second takes 500 ms, so 10 comes at 7250 + 3000 = 10250, with
        // end in the same ms.
        QCOMPARE(rec.take(), (QStringList{"7750: time 5", "8250: time 6", "8750: time 7", "9250: time 8",
                                          "9750: time 9", "10250: time 10", "10250: end"}));
        QCOMPARE(player.currentTime(), 10.0);
        // The rate stays 2 after the end; only the time stops.
        QCOMPARE(player.rate(), 2.0);
    }

    void stallsFailuresAndEarlyEnds_data()
    {
        QTest::addColumn<SimMedia>("media");
        QTest::addColumn<QStringList>("expected");
        SimMedia stall;
        stall.duration = 8;
        // At item time 3 playback waits 2500 ms: empty and likely flip at 3000 and return at 5500.
        stall.stalls = {{3, 2500}};
        // Time 3 is reported before the stall; after resuming at 5500, time 4 comes 1000 ms later.
        QTest::newRow("stall") << stall << QStringList{"1000: time 1",  "2000: time 2",   "3000: time 3",
                                                       "3000: empty 1", "3000: likely 0", "5500: ranges 0+8",
                                                       "5500: empty 0", "5500: likely 1", "6500: time 4",
                                                       "7500: time 5"};
        SimMedia failure;
        failure.duration = 8;
        failure.failAt = 2.5;
        // The failure at 2.5 arrives at 2500 ms, and no time report follows it.
        QTest::newRow("failure at a time")
            << failure
            << QStringList{"1000: time 1", "2000: time 2", "2500: failed playback stopped before the end"};
        SimMedia early;
        early.duration = 8;
        // The end comes at 1500 ms, well before the duration of 8.
        early.endAt = 1.5;
        QTest::newRow("early end") << early << QStringList{"1000: time 1", "1500: end"};
    }

    void stallsFailuresAndEarlyEnds()
    {
        QFETCH(SimMedia, media);
        QFETCH(QStringList, expected);
        SimPlayer::setMedia(kStream, media);
        SimPlayer player;
        Recorder rec(&player, m_clock.get());
        player.open(kStream);
        // The load completes before play, so every row's times start at item time 0.
        m_clock->advance(0);
        player.play();
        rec.take();
        m_clock->advance(8000);
        // Only the expected prefix is compared, so later reports within the 8000 ms do not matter.
        QCOMPARE(rec.take().mid(0, expected.size()), expected);
        // Past a failure or an end, the time stands still.
        const double at = player.currentTime();
        m_clock->advance(1000);
        // A negative failAt or endAt counts as unset here; the stall row, which keeps playing,
        // skips this check.
        if (media.failAt >= 0 || media.endAt >= 0)
            QCOMPARE(player.currentTime(), at);
    }

    void seeksCompleteOnceAndLaterOnesCancel()
    {
        SimMedia media;
        // The long duration puts the seek to 1400.25 inside the item.
        media.duration = 1500;
        media.seekDelayMs = 300;
        SimPlayer::setMedia(kStream, media);
        SimPlayer player;
        Recorder rec(&player, m_clock.get());
        player.open(kStream);
        m_clock->advance(0);
        player.play();
        m_clock->advance(1000);
        rec.take();
        QStringList done;
        // 200 ms into its 300 ms delay, this seek is still pending when the next one arrives.
        player.seek(100, [&](bool f) { done << QStringLiteral("100 %1").arg(f); });
        m_clock->advance(200);
        // The new seek cancels the pending one at once with finished false, and its own 300 ms
        // delay starts now.
        player.seek(1400.25, [&](bool f) { done << QStringLiteral("1400 %1").arg(f); });
        QCOMPARE(done, QStringList{"100 0"}); // cancelled at once
        m_clock->advance(299);
        // During a seek the time holds at 1.0, where it stood when the first seek began.
        QCOMPARE(player.currentTime(), 1.0); // the time stands during a seek
        m_clock->advance(1);
        QCOMPARE(done, (QStringList{"100 0", "1400 1"}));
        // At 1200 + 300 = 1500 ms the seek completes with finished true.
        QCOMPARE(player.currentTime(), 1400.25);
        // Reports go on from the new time, at the next whole second; none for the jump itself.
        m_clock->advance(1750);
        // From 1400.25 the next whole second, 1401, is 750 ms later at 2250, then one a second.
        QCOMPARE(rec.take(), (QStringList{"2250: time 1401", "3250: time 1402"}));
        // A seek past the end ends there.
        player.seek(99999, [&](bool f) { done << QStringLiteral("end %1").arg(f); });
        m_clock->advance(300);
        QCOMPARE(done.last(), QStringLiteral("end 1"));
        QCOMPARE(rec.take(), (QStringList{"3550: end"}));
    }

    void aNewItemSilencesTheOldOne()
    {
        SimMedia slow;
        slow.duration = 100;
        slow.seekDelayMs = 1000;
        // The stream would stall at 2 s and its seeks take 1 s, so any report it made after the
        // switch would show up below.
        slow.stalls = {{2, 1000}};
        SimPlayer::setMedia(kStream, slow);
        const QUrl ad(QStringLiteral("http://media.test/ad.mp4"));
        SimMedia adMedia;
        adMedia.duration = 10;
        adMedia.loadDelayMs = 500;
        adMedia.mediaType = MediaTrackAudio;
        SimPlayer::setMedia(ad, adMedia);
        // After install, PlatformPlayer::create gives a SimPlayer, listed in instances().
        SimPlayer::install();
        PlatformPlayer* player = PlatformPlayer::create(this);
        QCOMPARE(SimPlayer::instances().size(), 1);
        Recorder rec(player, m_clock.get());
        // The rate set before open is kept for the items opened later.
        player->play();
        player->open(kStream);
        // By 1500 ms the stream has loaded and is playing; the seek then started stays pending
        // when the ad is opened.
        m_clock->advance(1500);
        bool finished = true;
        player->seek(50, [&](bool f) { finished = f; });
        rec.take();
        player->open(ad);
        // Opening a new item completes the pending seek at once with finished false and resets the
        // duration to 0.
        QVERIFY(!finished);
        QCOMPARE(player->duration(), 0.0);
        m_clock->advance(3000);
        // Only the ad: no stall, seek or time of the stream; it plays at the kept rate.
        QCOMPARE(rec.take(),
                 (QStringList{"2000: duration 10", "2000: tracks 2", "2000: status 1", "2000: ranges 0+10",
                              "2000: empty 0", "2000: likely 1", "3000: time 1", "4000: time 2"}));
        player->close();
        m_clock->advance(3000);
        // close reports rate 0 at 4500 and nothing after it.
        QCOMPARE(rec.take(), QStringList{"4500: rate 0"});
        // calls() lists the commands the player received, in order.
        QCOMPARE(SimPlayer::instances().first()->calls(),
                 (QStringList{"rate 1", "open " + kStream.toString(), "seek 50", "open " + ad.toString(),
                              "close"}));
        // Deleted before the Recorder goes out of scope, which also ends its connections.
        delete player;
    }
};

// A QCoreApplication suffices, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestSimPlayer)
#include "test_sim_player.moc"
