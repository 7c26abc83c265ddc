// The playback engine on the simulated player and the virtual clock: pre-roll, mid-roll choice
// from playback and from seeks, the backward-jump filter, restoring at the break, quartiles,
// failing ads, captions, and listeners that tear things down from inside a call.
#include "ZRPVideoPlayer.h"
#include "core/Clock.h"
#include "media/SimPlayer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace zrp;

namespace {

const QString kContent = QStringLiteral("http://media.test/content/master.m3u8");

QString adUrl(int start)
{
    return QStringLiteral("http://media.test/ads/ad-%1.mp4").arg(start);
}

ZRPAdItem ad(int start, float vastDuration = 15)
{
    ZRPAdItem a = ZRPAdItem::adItemWithUrl(adUrl(start), float(start));
    a.duration = vastDuration;
    return a;
}

SimMedia media(double duration)
{
    SimMedia m;
    m.duration = duration;
    return m;
}

// Both listener interfaces, logging every call with the virtual time; `hook` runs after each
// call is logged, for listeners that act from inside a call.
class Listener : public ZRPVideoPlayerDelegate, public ZRPAdsProtocol
{
public:
    explicit Listener(VirtualClock* clock) : m_clock(clock) {}

    QStringList events;
    bool logTimes = false; // adPlaybackTimeChanged is frequent: logged only when asked
    std::function<void(const QString&)> hook;

    void videoReadyToPlay(const QString&) override { log(QStringLiteral("videoReadyToPlay")); }
    void videoStartedToPlay(const QString&) override { log(QStringLiteral("videoStartedToPlay")); }
    void videoEndedToPlay(const QString&, int reason) override
    {
        log(QStringLiteral("videoEndedToPlay %1").arg(reason));
    }
    void failedToPlay(const QString&, const Error& error) override
    {
        log(QStringLiteral("failedToPlay %1").arg(error.code));
    }
    void adIsPreparingToPlay(const ZRPAdItem& a) override
    {
        log(QStringLiteral("adIsPreparingToPlay ") + name(a));
    }
    void adStartedToPlay(const ZRPAdItem& a) override { log(QStringLiteral("adStartedToPlay ") + name(a)); }
    void adFirstQuartileReached(const ZRPAdItem& a) override
    {
        log(QStringLiteral("firstQuartile ") + name(a));
    }
    void adMidpointReached(const ZRPAdItem& a) override { log(QStringLiteral("midpoint ") + name(a)); }
    void adThirdQuartileReached(const ZRPAdItem& a) override
    {
        log(QStringLiteral("thirdQuartile ") + name(a));
    }
    void adEndedToPlay(const ZRPAdItem& a) override { log(QStringLiteral("adEndedToPlay ") + name(a)); }
    void adPlaybackTimeChanged(double t) override
    {
        if (logTimes)
            log(QStringLiteral("adTime %1").arg(t));
    }
    void adFailedToPlay(const ZRPAdItem& a, const Error& error) override
    {
        log(QStringLiteral("adFailedToPlay %1 %2").arg(name(a)).arg(error.code));
    }

    // The events without their times.
    QStringList names() const
    {
        QStringList out;
        for (const QString& e : events)
            out << e.section(QLatin1Char(' '), 1);
        return out;
    }
    // Virtual time of the first event starting with `what`; -1 when none.
    qint64 timeOf(const QString& what) const
    {
        for (const QString& e : events)
            if (e.section(QLatin1Char(' '), 1).startsWith(what))
                return e.section(QLatin1Char(' '), 0, 0).toLongLong();
        return -1;
    }

private:
    static QString name(const ZRPAdItem& a) { return QString::number(int(a.startTime)); }
    void log(const QString& what)
    {
        events << QStringLiteral("%1 %2").arg(m_clock->monotonicMs()).arg(what);
        if (hook)
            hook(what);
    }
    VirtualClock* m_clock;
};

} // namespace

class TestPlayerEngine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<VirtualClock::Scope> m_scope;
    std::unique_ptr<ZRPVideoPlayer> m_engine;
    std::unique_ptr<Listener> m_listener;

    SimPlayer* sim() const { return static_cast<SimPlayer*>(m_engine->player()); }

    // The calls made on the simulated player that move it: open, seek, rate.
    QStringList moves() const
    {
        QStringList out;
        for (const QString& c : sim()->calls())
            if (c.startsWith(QLatin1String("open")) || c.startsWith(QLatin1String("seek")) ||
                c.startsWith(QLatin1String("rate")))
                out << c;
        return out;
    }

    ZRPVideoItemPtr item(const QList<ZRPAdItem>& ads, qint32 startingTime)
    {
        auto it = ZRPVideoItem::videoPlayerItemWithVideoURL(kContent);
        it->ads = ads;
        it->setStartingTime(startingTime);
        return it;
    }

    // The content plays, no ad current, at about `at` seconds.
    bool contentPlaysAt(double at) const
    {
        return !m_engine->currentAd() && m_engine->isPlayingVideo() &&
               m_engine->playbackState() == ZRPPlaybackStatePlaying &&
               std::abs(sim()->currentTime() - at) < 1.01;
    }

    // Plays the current ad to its end.
    void finishAd(double seconds) { m_clock->advance(qint64(seconds * 1000)); }

private slots:
    void init()
    {
        m_clock = std::make_unique<VirtualClock>();
        m_scope = std::make_unique<VirtualClock::Scope>(*m_clock);
        SimPlayer::clearMedia();
        SimPlayer::install();
        SimPlayer::setMedia(QUrl(kContent), media(1500));
        for (int start : {0, 300, 600, 1300})
            SimPlayer::setMedia(QUrl(adUrl(start)), media(15));
        m_engine = std::make_unique<ZRPVideoPlayer>();
        m_engine->setEnableAutoPlay(true);
        m_listener = std::make_unique<Listener>(m_clock.get());
        m_engine->addVideoPlayerListener(m_listener.get());
        m_engine->addAdsListener(m_listener.get());
    }

    void cleanup()
    {
        m_engine.reset();
        m_listener.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_scope.reset();
        m_clock.reset();
        SimPlayer::uninstall();
        SimPlayer::clearMedia();
    }

    // The pre-roll plays first, then the content from its starting time; without one, a start
    // at 0 plays at once with no jump, and a later start jumps there once playback keeps up.
    void startsWithThePrerollThenTheContent_data()
    {
        QTest::addColumn<bool>("preroll");
        QTest::addColumn<int>("startingTime");
        QTest::addColumn<QStringList>("contentMoves"); // the player's moves once the content opens
        QTest::newRow("pre-roll, start 0") << true << 0 << QStringList{"open " + kContent, "rate 1"};
        QTest::newRow("pre-roll, start 120")
            << true << 120 << QStringList{"open " + kContent, "seek 120", "rate 1"};
        QTest::newRow("no pre-roll, start 0") << false << 0 << QStringList{"open " + kContent, "rate 1"};
        QTest::newRow("no pre-roll, start 120")
            << false << 120 << QStringList{"open " + kContent, "seek 120", "rate 1"};
    }

    void startsWithThePrerollThenTheContent()
    {
        QFETCH(bool, preroll);
        QFETCH(int, startingTime);
        QFETCH(QStringList, contentMoves);

        QList<ZRPAdItem> ads = {ad(600), ad(1300)};
        if (preroll)
            ads.prepend(ad(0));
        const auto it = item(ads, startingTime);
        QSignalSpy loading(m_engine.get(), &ZRPVideoPlayer::loadingChanged);
        QSignalSpy mediaType(m_engine.get(), &ZRPVideoPlayer::mediaTypeChanged);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);

        if (preroll) {
            QCOMPARE(m_listener->names(), (QStringList{"adIsPreparingToPlay 0", "adStartedToPlay 0"}));
            QVERIFY(m_engine->isPlayingAd());
            QCOMPARE(moves(), (QStringList{"open " + adUrl(0), "rate 1"}));
            finishAd(15);
            QCOMPARE(m_listener->names().mid(2),
                     (QStringList{"firstQuartile 0", "midpoint 0", "thirdQuartile 0", "adEndedToPlay 0",
                                  "videoStartedToPlay"}));
            // Marked in the item's own list: it never plays again in this item.
            QCOMPARE(it->ads.at(0).playedCount, 1);
            // The content opens paused, as on a player of its own, and plays once it is in place.
            QCOMPARE(moves().mid(2), QStringList{"rate 0"} + contentMoves);
        } else {
            const QStringList expected = startingTime == 0
                                             ? QStringList{"videoReadyToPlay", "videoStartedToPlay"}
                                             : QStringList{"videoStartedToPlay"};
            QCOMPARE(m_listener->names(), expected);
            QCOMPARE(moves(), contentMoves);
        }
        QCOMPARE(m_engine->currentPlaybackTime(), double(startingTime));
        QVERIFY(contentPlaysAt(startingTime));
        QVERIFY(!m_engine->loading());
        m_clock->advance(3000);
        QCOMPARE(m_engine->currentPlaybackTime(), double(startingTime + 3));
        for (const ZRPAdItem& a : it->ads)
            QCOMPARE(a.playedCount, a.startTime == 0 ? 1 : 0);

        // Observers hear of real changes only.
        for (const QSignalSpy* spy : {&loading, &mediaType})
            for (int i = 1; i < spy->size(); ++i)
                QVERIFY(spy->at(i) != spy->at(i - 1));
        QCOMPARE(loading.last().first().toBool(), false);
        QCOMPARE(mediaType.last().first().toInt(), MediaTrackVideo | MediaTrackAudio);
    }

    // Playback crossing a break plays its ad, then the content at the reported time; that ad never
    // plays again, even when playback crosses the break once more after a backward seek.
    void playbackCrossingABreakPlaysItsAdOnce()
    {
        const auto it = item({ad(600), ad(1300)}, 590);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        QVERIFY(contentPlaysAt(590));
        m_clock->advance(9000);
        QCOMPARE(m_engine->currentPlaybackTime(), 599.0);
        QVERIFY(!m_engine->currentAd());
        m_clock->advance(1000); // the report at 600
        QCOMPARE(m_engine->currentAd()->startTime, 600.0f);
        QCOMPARE(m_listener->names().mid(1, 2),
                 (QStringList{"adIsPreparingToPlay 600", "adStartedToPlay 600"}));
        finishAd(15);
        QCOMPARE(it->ads.at(0).playedCount, 1);
        QVERIFY(contentPlaysAt(600));
        QVERIFY(moves().contains(QStringLiteral("seek 600")));

        // Back before the break and across it again: no ad.
        m_engine->startToSeek();
        m_engine->seekToTime(595);
        m_engine->endSeekToTime(595);
        m_clock->advance(0);
        QVERIFY(contentPlaysAt(595));
        m_listener->events.clear();
        m_clock->advance(10000);
        QVERIFY(contentPlaysAt(605));
        QCOMPARE(m_engine->currentPlaybackTime(), 605.0);
        QCOMPARE(m_listener->names(), QStringList());
        QCOMPARE(it->ads.at(0).playedCount, 1);
    }

    // A seek passing breaks plays the latest one passed, then goes on where the viewer let go.
    void seekingChoosesTheLatestBreakPassed_data()
    {
        QTest::addColumn<QList<int>>("starts"); // ad start times, in list order
        QTest::addColumn<QList<int>>("played"); // their played counts before
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("chosen"); // index in the list; -1: none
        const QList<int> three = {0, 600, 1300};
        QTest::newRow("100 to 1400: the latest") << three << QList<int>{1, 0, 0} << 100 << 1400 << 2;
        QTest::newRow("100 to 700") << three << QList<int>{1, 0, 0} << 100 << 700 << 1;
        QTest::newRow("onto a break counts") << three << QList<int>{1, 0, 0} << 100 << 600 << 1;
        QTest::newRow("just short of one") << three << QList<int>{1, 0, 0} << 100 << 598 << -1;
        QTest::newRow("from a break, not that one") << three << QList<int>{1, 0, 0} << 600 << 1400 << 2;
        QTest::newRow("latest already played") << three << QList<int>{1, 0, 1} << 100 << 1400 << 1;
        QTest::newRow("backwards never") << three << QList<int>{1, 0, 0} << 1400 << 100 << -1;
        QTest::newRow("ties keep the first") << QList<int>{600, 600} << QList<int>{0, 0} << 100 << 700 << 0;
    }

    void seekingChoosesTheLatestBreakPassed()
    {
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, played);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, chosen);
        QList<ZRPAdItem> ads;
        for (int i = 0; i < starts.size(); ++i) {
            ads << ad(starts[i]);
            ads.last().playedCount = played[i];
        }
        const auto it = item(ads, from);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        QVERIFY(contentPlaysAt(from));

        m_engine->startToSeek();
        QCOMPARE(m_engine->playbackState(), ZRPPlaybackStateSeeking);
        m_engine->seekToTime(to);
        m_clock->advance(0);
        m_engine->endSeekToTime(to);
        m_clock->advance(0);
        if (chosen < 0) {
            QVERIFY(!m_engine->currentAd());
            QVERIFY(contentPlaysAt(to));
            m_clock->advance(1000);
            QCOMPARE(m_engine->currentPlaybackTime(), double(to + 1));
            QCOMPARE(it->ads.at(0).playedCount, played[0]);
            return;
        }
        QCOMPARE(m_engine->currentAd()->startTime, float(starts[chosen]));
        finishAd(15);
        QVERIFY(contentPlaysAt(to));
        QCOMPARE(m_engine->currentPlaybackTime(), double(to));
        for (int i = 0; i < ads.size(); ++i)
            QCOMPARE(it->ads.at(i).playedCount, played[i] + (i == chosen ? 1 : 0));
    }

    // The time going back on its own is believed only after four ascending reports: a stray
    // backward report must not make playback "cross" an earlier break, while a real jump back
    // does cross it once accepted.
    void backwardJumpsNeedFourAscendingReports()
    {
        const auto it = item({ad(300)}, 700);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        QVERIFY(contentPlaysAt(700));

        // One stray report at 11, then the stream is back at 700.
        sim()->seek(10);
        m_clock->advance(1000);
        QCOMPARE(m_engine->currentPlaybackTime(), 700.0);
        sim()->seek(700);
        m_clock->advance(1000);
        QCOMPARE(m_engine->currentPlaybackTime(), 701.0);
        QVERIFY(!m_engine->currentAd());

        // A real jump back to 290: 291, 292 and 293 are doubted, 294 accepted, 300 crosses.
        sim()->seek(290);
        QList<double> accepted;
        for (int i = 0; i < 4; ++i) {
            m_clock->advance(1000);
            accepted << m_engine->currentPlaybackTime();
        }
        QCOMPARE(accepted, (QList<double>{701, 701, 701, 294}));
        QVERIFY(!m_engine->currentAd());
        m_clock->advance(5000);
        QCOMPARE(m_engine->currentPlaybackTime(), 299.0);
        QVERIFY(!m_engine->currentAd());
        m_clock->advance(1000);
        QVERIFY(m_engine->currentAd());
        QCOMPARE(m_engine->currentAd()->startTime, 300.0f);
    }

    // Quartiles come from the media's own duration, whole seconds / 4 first, then every quarter.
    void quartilesFollowTheAdsDuration_data()
    {
        QTest::addColumn<double>("mediaDuration");
        QTest::addColumn<float>("vastDuration");
        QTest::addColumn<QList<qint64>>("quartilesMs"); // after the ad started
        QTest::newRow("30 s") << 30.0 << 30.0f << QList<qint64>{7000, 14500, 22000};
        QTest::newRow("10 s") << 10.0 << 10.0f << QList<qint64>{2000, 4500, 7000};
        QTest::newRow("the media's duration wins") << 10.0 << 30.0f << QList<qint64>{2000, 4500, 7000};
    }

    void quartilesFollowTheAdsDuration()
    {
        QFETCH(double, mediaDuration);
        QFETCH(float, vastDuration);
        QFETCH(QList<qint64>, quartilesMs);
        SimPlayer::setMedia(QUrl(adUrl(0)), media(mediaDuration));
        m_listener->logTimes = true;
        m_clock->advance(5000); // the session does not start at 0
        const auto it = item({ad(0, vastDuration)}, 0);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        const qint64 started = m_listener->timeOf(QStringLiteral("adStartedToPlay"));
        QCOMPARE(started, 5000);
        m_clock->advance(qint64(mediaDuration * 1000));
        const QList<qint64> got = {m_listener->timeOf(QStringLiteral("firstQuartile")) - started,
                                   m_listener->timeOf(QStringLiteral("midpoint")) - started,
                                   m_listener->timeOf(QStringLiteral("thirdQuartile")) - started};
        QCOMPARE(got, quartilesMs);
        QCOMPARE(m_listener->timeOf(QStringLiteral("adEndedToPlay")) - started, qint64(mediaDuration * 1000));
        QCOMPARE(m_listener->events.filter(QStringLiteral("adTime")).size(), int(mediaDuration));
        QCOMPARE(it->ads.at(0).duration, float(mediaDuration));
        // Nothing of the ad after its end.
        m_listener->events.clear();
        m_clock->advance(30000);
        QVERIFY(m_listener->events.filter(QStringLiteral("Quartile")).isEmpty());
        QVERIFY(m_listener->events.filter(QStringLiteral("midpoint")).isEmpty());
    }

    // Pausing during an ad abandons it: the content comes back paused at the break, and the ad
    // counts as played.
    void pausingDuringAnAdAbandonsIt()
    {
        const auto it = item({ad(0), ad(600)}, 120);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(5000);
        QVERIFY(m_engine->isPlayingAd());
        m_engine->pauseVideo();
        m_clock->advance(0);
        QVERIFY(!m_engine->currentAd());
        QCOMPARE(it->ads.at(0).playedCount, 1);
        QCOMPARE(m_engine->playbackState(), ZRPPlaybackStatePaused);
        QCOMPARE(sim()->url(), QUrl(kContent));
        QCOMPARE(sim()->currentTime(), 120.0);
        QCOMPARE(sim()->rate(), 0.0);
        QVERIFY(!m_engine->loading());
        m_clock->advance(10000); // stays paused
        QCOMPARE(sim()->currentTime(), 120.0);
        QVERIFY(!m_listener->names().contains(QStringLiteral("adEndedToPlay 0")));

        m_engine->playVideo();
        m_clock->advance(2000);
        QVERIFY(contentPlaysAt(122));
        QCOMPARE(m_engine->currentPlaybackTime(), 122.0);
    }

    // A broken ad is skipped: its listeners hear why, and the content goes on at the break
    // instead of the viewing ending.
    void aFailingAdIsSkipped_data()
    {
        QTest::addColumn<int>("adStart");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        for (int start : {0, 600}) {
            const QByteArray at = start == 0 ? "pre-roll" : "mid-roll";
            QTest::newRow(at + ", bad media") << start << "bad media" << int(MediaError::NotPlayable);
            QTest::newRow(at + ", not found") << start << "not found" << int(MediaError::CannotOpen);
            QTest::newRow(at + ", never loads") << start << "never loads" << int(MediaError::NetworkFailure);
            QTest::newRow(at + ", stalls") << start << "stalls" << int(MediaError::NetworkFailure);
            QTest::newRow(at + ", breaks") << start << "breaks" << int(MediaError::EndedEarly);
        }
    }

    void aFailingAdIsSkipped()
    {
        QFETCH(int, adStart);
        QFETCH(QString, fault);
        QFETCH(int, code);
        SimMedia m = media(15);
        if (fault == QLatin1String("bad media"))
            m.failToLoad = true;
        else if (fault == QLatin1String("never loads"))
            m.loadDelayMs = 3600 * 1000;
        else if (fault == QLatin1String("stalls"))
            m.stalls = {{4, 3600 * 1000}};
        else if (fault == QLatin1String("breaks"))
            m.failAt = 4;
        if (fault == QLatin1String("not found")) {
            SimPlayer::clearMedia();
            SimPlayer::setMedia(QUrl(kContent), media(1500));
        } else {
            SimPlayer::setMedia(QUrl(adUrl(adStart)), m);
        }

        const int start = adStart == 0 ? 120 : 595;
        const auto it = item({ad(adStart)}, start);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        if (adStart != 0)
            m_clock->advance(5000); // crosses the break
        QVERIFY(m_listener->names().contains(QStringLiteral("adIsPreparingToPlay %1").arg(adStart)));
        m_clock->advance(20000);
        const int restoredAt = adStart == 0 ? 120 : 600;
        QVERIFY(!m_engine->currentAd());
        QVERIFY(m_listener->names().contains(QStringLiteral("adFailedToPlay %1 %2").arg(adStart).arg(code)));
        QVERIFY(m_listener->names().filter(QRegularExpression(QStringLiteral("^failedToPlay"))).isEmpty());
        QVERIFY(!m_listener->names().contains(QStringLiteral("adEndedToPlay %1").arg(adStart)));
        QCOMPARE(it->ads.at(0).playedCount, 1);
        QVERIFY(moves().contains(QStringLiteral("seek %1").arg(restoredAt)));
        QVERIFY(m_engine->isPlayingVideo());
        QVERIFY(m_engine->currentPlaybackTime() > restoredAt);
        QVERIFY(!m_engine->loading());
    }

    // The content itself failing is the viewing's end: the video listeners hear it.
    void aFailingContentIsReported_data()
    {
        QTest::addColumn<bool>("failToLoad");
        QTest::newRow("does not load") << true;
        QTest::newRow("breaks halfway") << false;
    }

    void aFailingContentIsReported()
    {
        QFETCH(bool, failToLoad);
        SimMedia m = media(1500);
        m.failToLoad = failToLoad;
        m.failAt = failToLoad ? -1 : 30;
        SimPlayer::setMedia(QUrl(kContent), m);
        m_engine->setVideoPlayerItem(item({}, 0));
        m_clock->advance(60000);
        QCOMPARE(m_listener->names().filter(QStringLiteral("failedToPlay")),
                 QStringList{QStringLiteral("failedToPlay %1")
                                 .arg(failToLoad ? MediaError::NotPlayable : MediaError::EndedEarly)});
        QVERIFY(!m_engine->loading());
    }

    void theContentsEndIsReported()
    {
        SimPlayer::setMedia(QUrl(kContent), media(30));
        m_engine->setVideoPlayerItem(item({}, 20));
        m_clock->advance(20000);
        QCOMPARE(m_listener->names().last(), QStringLiteral("videoEndedToPlay 0"));
        QCOMPARE(m_engine->playbackState(), ZRPPlaybackStateStopped);
        QVERIFY(!m_engine->isPlaying());
    }

    // Captions on pick the WebVTT subtitles where the stream has them, and stay on across a
    // break; off selects nothing.
    void captionsPreferTheSubtitles_data()
    {
        QTest::addColumn<QStringList>("types"); // media types of the legible options, in order
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("ccDisplay"); // captions carried in the video shown
        QTest::newRow("subtitles only") << QStringList{"sbtl"} << 0 << false;
        QTest::newRow("captions, then subtitles") << QStringList{"clcp", "sbtl"} << 1 << false;
        QTest::newRow("embedded captions only") << QStringList{"clcp"} << -1 << true;
    }

    void captionsPreferTheSubtitles()
    {
        QFETCH(QStringList, types);
        QFETCH(int, selected);
        QFETCH(bool, ccDisplay);
        SimMedia m = media(1500);
        for (const QString& t : types)
            m.legibleOptions << LegibleOption{t == QLatin1String("sbtl") ? QStringLiteral("English")
                                                                         : QStringLiteral("CC1"),
                                              QStringLiteral("en"), t};
        SimPlayer::setMedia(QUrl(kContent), m);
        const auto it = item({ad(600)}, 590);
        // Asked for before the stream is known: applied when its options arrive.
        m_engine->setCCEnabled(true);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(0);
        QCOMPARE(m_engine->hasSubtitlesInVTTFormat(), types.contains(QStringLiteral("sbtl")));
        QCOMPARE(sim()->selectedLegibleOption(), selected);
        QCOMPARE(sim()->isClosedCaptionDisplayEnabled(), ccDisplay);
        QVERIFY(m_engine->isCCEnabled());

        // Across a mid-roll.
        m_clock->advance(10000);
        QVERIFY(m_engine->currentAd());
        finishAd(15);
        QVERIFY(contentPlaysAt(600));
        QCOMPARE(sim()->selectedLegibleOption(), selected);
        QCOMPARE(sim()->isClosedCaptionDisplayEnabled(), ccDisplay);

        m_engine->setCCEnabled(false);
        QCOMPARE(sim()->selectedLegibleOption(), -1);
        QVERIFY(!sim()->isClosedCaptionDisplayEnabled());
        QVERIFY(!m_engine->isCCEnabled());
    }

    // A new item while an ad of the previous one plays starts its own session with its own
    // pre-roll; the old item's ad is not marked.
    void aNewItemDuringAnAdStartsAfresh()
    {
        const auto first = item({ad(0)}, 0);
        m_engine->setVideoPlayerItem(first);
        m_clock->advance(3000);
        QVERIFY(m_engine->isPlayingAd());
        SimPlayer::setMedia(QUrl(adUrl(5)), media(10));
        const auto second = item({ad(5), ad(0)}, 0);
        m_listener->events.clear();
        m_engine->setVideoPlayerItem(second);
        m_clock->advance(0);
        QCOMPARE(m_listener->names(), (QStringList{"adIsPreparingToPlay 0", "adStartedToPlay 0"}));
        QCOMPARE(m_engine->currentAd()->startTime, 0.0f);
        QCOMPARE(first->ads.at(0).playedCount, 0);
        finishAd(15);
        QCOMPARE(second->ads.at(1).playedCount, 1);
        QCOMPARE(second->ads.at(0).playedCount, 0); // the 5 s ad is a mid-roll, not yet crossed
        QVERIFY(contentPlaysAt(0));
        m_clock->advance(5000);
        QCOMPARE(m_engine->currentAd()->startTime, 5.0f);
    }

    // A new starting time from the controller moves the content there; during an ad it becomes
    // where the content comes back, instead of seeking the ad.
    void aNewStartingTimeMovesTheContent()
    {
        const auto it = item({ad(0)}, 100);
        m_engine->setVideoPlayerItem(it);
        m_clock->advance(2000);
        QVERIFY(m_engine->isPlayingAd());
        it->setStartingTime(300);
        QVERIFY(!moves().contains(QStringLiteral("seek 300")));
        finishAd(13);
        QVERIFY(contentPlaysAt(300));

        it->setStartingTime(800);
        m_clock->advance(0);
        QVERIFY(contentPlaysAt(800));
        QCOMPARE(m_engine->currentPlaybackTime(), 800.0);
        m_clock->advance(1000);
        QCOMPARE(m_engine->currentPlaybackTime(), 801.0);
    }

    // A listener may remove itself, or destroy the engine, from inside any call.
    void listenersMayTearDownInsideACall_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("destroy"); // else: the listener removes itself
        for (const char* at : {"adIsPreparingToPlay", "adStartedToPlay", "firstQuartile", "adEndedToPlay",
                               "videoStartedToPlay", "videoEndedToPlay", "adFailedToPlay"}) {
            QTest::newRow(QByteArray(at) + ", destroys") << QString::fromLatin1(at) << true;
            QTest::newRow(QByteArray(at) + ", leaves") << QString::fromLatin1(at) << false;
        }
    }

    void listenersMayTearDownInsideACall()
    {
        QFETCH(QString, at);
        QFETCH(bool, destroy);
        SimPlayer::setMedia(QUrl(kContent), media(40));
        if (at == QLatin1String("adFailedToPlay")) {
            SimMedia broken = media(15);
            broken.failToLoad = true;
            SimPlayer::setMedia(QUrl(adUrl(0)), broken);
        }
        Listener second(m_clock.get());
        m_engine->addVideoPlayerListener(&second);
        m_engine->addAdsListener(&second);
        int fired = 0;
        m_listener->hook = [&](const QString& what) {
            if (!what.startsWith(at) || fired++)
                return;
            if (destroy) {
                m_engine.reset();
            } else {
                m_engine->removeVideoPlayerListener(m_listener.get());
                m_engine->removeAdsListener(m_listener.get());
            }
        };
        m_engine->setVideoPlayerItem(item({ad(0)}, 0));
        m_clock->advance(60000);
        QCOMPARE(fired, 1);
        const QStringList heard = m_listener->names();
        QVERIFY(heard.last().startsWith(at)); // nothing after it
        if (destroy) {
            // The other listener was not called after the engine went away.
            QCOMPARE(second.names(), heard.mid(0, heard.size() - 1));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m_clock->advance(10000);
        } else {
            // The engine went on for the other listener.
            QCOMPARE(second.names().last(), QStringLiteral("videoEndedToPlay 0"));
            QCOMPARE(second.names().mid(0, heard.size()), heard);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlayerEngine)
#include "test_player_engine.moc"
