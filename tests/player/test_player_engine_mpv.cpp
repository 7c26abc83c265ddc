// The playback engine on libmpv, headless, with the embedded network's fixtures: a pre-roll ad
// clip plays to its end with its quartiles, then the HLS content plays from its starting time
// with its subtitles, to its end. Real time: every wait is bounded.
#include "SandboxServer.h"
#include "ZRPVideoPlayer.h"
#include "media/MpvPlayer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace zrp;

namespace {

// Serves as both the video listener and the ad listener. It logs each callback by name, in arrival
// order, so one list shows the sequence across the ad and the content.
class Listener : public ZRPVideoPlayerDelegate, public ZRPAdsProtocol
{
public:
    QStringList events;
    QElapsedTimer clock;
    // Keys are the logged strings as they stand, so an end carries its reason in the key, for
    // example "videoEndedToPlay 0".
    QHash<QString, qint64> at; // first time of each event, ms since the item was set

    void videoReadyToPlay(const QString&) override { log(QStringLiteral("videoReadyToPlay")); }
    void videoStartedToPlay(const QString&) override { log(QStringLiteral("videoStartedToPlay")); }
    void videoEndedToPlay(const QString&, int reason) override
    {
        // The reason is part of the string, which lets the final wait require a normal end (reason
        // 0) rather than any end.
        log(QStringLiteral("videoEndedToPlay %1").arg(reason));
    }
    void failedToPlay(const QString&, const Error& e) override { log(QStringLiteral("failedToPlay ") + e.message()); }
    void adIsPreparingToPlay(const ZRPAdItem&) override { log(QStringLiteral("adIsPreparingToPlay")); }
    void adStartedToPlay(const ZRPAdItem&) override { log(QStringLiteral("adStartedToPlay")); }
    void adFirstQuartileReached(const ZRPAdItem&) override { log(QStringLiteral("firstQuartile")); }
    void adMidpointReached(const ZRPAdItem&) override { log(QStringLiteral("midpoint")); }
    void adThirdQuartileReached(const ZRPAdItem&) override { log(QStringLiteral("thirdQuartile")); }
    void adEndedToPlay(const ZRPAdItem&) override { log(QStringLiteral("adEndedToPlay")); }
    void adFailedToPlay(const ZRPAdItem&, const Error& e) override
    {
        log(QStringLiteral("adFailedToPlay ") + e.message());
    }

private:
    // Every occurrence is appended, but only the first time of each string is kept. The clock is
    // started just before the item is set, so times count from there.
    void log(const QString& what)
    {
        events << what;
        if (!at.contains(what))
            at.insert(what, clock.elapsed());
    }
};

} // namespace

class TestPlayerEngineMpv : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxServer> m_sandbox;

    // Joins by plain string concatenation, so the path must begin with "/".
    QString url(const QString& path) const { return m_sandbox->baseUrl().toString() + path; }

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        // A throwaway player makes a missing libmpv fail here with a clear message instead of as a
        // timeout in the case.
        MpvPlayer probe;
        QVERIFY2(probe.isAvailable(), "libmpv did not start");
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void playsThePrerollThenTheContentWithSubtitles()
    {
        ZRPVideoPlayer engine; // no view: libmpv decodes without video output
        // The static_cast to MpvPlayer further down relies on this check that the engine chose the
        // mpv backend.
        QVERIFY(qobject_cast<MpvPlayer*>(engine.player()));
        engine.setEnableAutoPlay(true);
        Listener listener;
        engine.addVideoPlayerListener(&listener);
        engine.addAdsListener(&listener);

        auto item = ZRPVideoItem::videoPlayerItemWithVideoURL(url(QStringLiteral("/media/hls/engine/master.m3u8")));
        ZRPAdItem ad = ZRPAdItem::adItemWithUrl(url(QStringLiteral("/media/ads/ad-10s.mp4")), 0);
        ad.duration = 15; // what an ad server might say; the clip itself lasts 10 s
        item->ads = {ad};
        item->setStartingTime(17);
        engine.setCCEnabled(true);
        listener.clock.start();
        engine.setVideoPlayerItem(item);

        // Only adIsPreparingToPlay may be logged synchronously inside setVideoPlayerItem;
        // everything else comes later from playback.
        QCOMPARE(listener.events, QStringList{QStringLiteral("adIsPreparingToPlay")});
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("adStartedToPlay")), 15000);
        QVERIFY(engine.isPlayingAd());
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("adEndedToPlay")), 30000);
        // The first six entries must be the whole ad sequence in order, so no content event may
        // slip in before the ad ends.
        QCOMPARE(listener.events.mid(0, 6),
                 (QStringList{"adIsPreparingToPlay", "adStartedToPlay", "firstQuartile", "midpoint", "thirdQuartile",
                              "adEndedToPlay"}));
        QVERIFY2(std::abs(item->ads.at(0).duration - 10.0f) < 0.5f, qPrintable(QString::number(item->ads.at(0).duration)));
        QCOMPARE(item->ads.at(0).playedCount, 1);
        // The quartiles of a 10 s clip: 2 s, 4.5 s and 7 s into it.
        const qint64 started = listener.at.value(QStringLiteral("adStartedToPlay"));
        const qint64 first = listener.at.value(QStringLiteral("firstQuartile")) - started;
        const qint64 third = listener.at.value(QStringLiteral("thirdQuartile")) - started;
        // Only lower bounds: in real time, callbacks can come late but never before the clip
        // reaches the point.
        QVERIFY2(first >= 2000 && third >= 7000, qPrintable(QStringLiteral("%1 %2").arg(first).arg(third)));

        // The content, from its starting time, with the subtitles selected.
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("videoStartedToPlay")), 15000);
        QVERIFY(!engine.currentAd());
        // Up to 0.1 s below 17 is tolerated from the backend's position. The engine's own playback
        // time is expected to be exactly 17 at this point.
        QVERIFY2(engine.player()->currentTime() >= 16.9,
                 qPrintable(QString::number(engine.player()->currentTime())));
        QCOMPARE(engine.currentPlaybackTime(), 17.0);
        QTRY_VERIFY_WITH_TIMEOUT(engine.hasSubtitlesInVTTFormat(), 15000);
        QVERIFY(engine.isCCEnabled());
        QCOMPARE(engine.player()->legibleOptions().at(engine.player()->selectedLegibleOption()).mediaType,
                 QStringLiteral("sbtl"));
        auto* mpv = static_cast<MpvPlayer*>(engine.player());
        // The cue text is compared verbatim, including its angle-bracket text, which must survive
        // and not be dropped as markup.
        QTRY_COMPARE_WITH_TIMEOUT(mpv->currentSubtitleText(), QStringLiteral("Slanted and classed text, <not a tag>"),
                                  15000);
        // Lets the content play past 19 s before captions are switched off.
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentPlaybackTime() >= 19.0, 10000);

        engine.setCCEnabled(false);
        // Switching captions off leaves no legible option selected, shown as index -1.
        QCOMPARE(engine.player()->selectedLegibleOption(), -1);

        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("videoEndedToPlay 0")), 30000);
        QCOMPARE(engine.playbackState(), ZRPPlaybackStateStopped);
        // Filtering on "ailed" catches both failedToPlay and adFailedToPlay entries with one
        // check.
        QVERIFY(listener.events.filter(QStringLiteral("ailed")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlayerEngineMpv)
#include "test_player_engine_mpv.moc"
