// The playback engine on libmpv, headless, with the embedded network's fixtures: a pre-roll ad
// clip plays to its end with its quartiles, then the HLS content plays from its starting time
// with its subtitles, to its end. Real time: every wait is bounded.
#include "SandboxServer.h"
#include "ZRPVideoPlayer.h"
#include "media/MpvPlayer.h"

#include <QTest>

using namespace zrp;

namespace {

class Listener : public ZRPVideoPlayerDelegate, public ZRPAdsProtocol
{
public:
    QStringList events;
    ZRPVideoPlayer* engine = nullptr;
    double startedAt = -1; // the accepted position when the content started to play

    void videoReadyToPlay(const QString&) override { log(QStringLiteral("videoReadyToPlay")); }
    void videoStartedToPlay(const QString&) override
    {
        if (startedAt < 0)
            startedAt = engine->currentPlaybackTime();
        log(QStringLiteral("videoStartedToPlay"));
    }
    void videoEndedToPlay(const QString&, int reason) override
    {
        log(QStringLiteral("videoEndedToPlay %1").arg(reason));
    }
    void failedToPlay(const QString&, const Error& e) override
    {
        log(QStringLiteral("failedToPlay ") + e.message());
    }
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
    void log(const QString& what) { events << what; }
};

} // namespace

class TestPlayerEngineMpv : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxServer> m_sandbox;

    QString url(const QString& path) const { return m_sandbox->baseUrl().toString() + path; }

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<SandboxServer>();
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        MpvPlayer probe;
        QVERIFY2(probe.isAvailable(), "libmpv did not start");
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void playsThePrerollThenTheContentWithSubtitles()
    {
        ZRPVideoPlayer engine; // no view: libmpv decodes without video output
        QVERIFY(qobject_cast<MpvPlayer*>(engine.player()));
        engine.setEnableAutoPlay(true);
        Listener listener;
        listener.engine = &engine;
        engine.addVideoPlayerListener(&listener);
        engine.addAdsListener(&listener);

        auto item =
            ZRPVideoItem::videoPlayerItemWithVideoURL(url(QStringLiteral("/media/hls/engine/master.m3u8")));
        ZRPAdItem ad = ZRPAdItem::adItemWithUrl(url(QStringLiteral("/media/ads/ad-10s.mp4")), 0);
        ad.duration = 15; // what an ad server might say; the clip itself lasts 10 s
        item->ads = {ad};
        item->setStartingTime(17);
        engine.setCCEnabled(true);
        engine.setVideoPlayerItem(item);

        QCOMPARE(listener.events, QStringList{QStringLiteral("adIsPreparingToPlay")});
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("adStartedToPlay")), 15000);
        QVERIFY(engine.isPlayingAd());
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("adEndedToPlay")), 30000);
        QCOMPARE(listener.events.mid(0, 6),
                 (QStringList{"adIsPreparingToPlay", "adStartedToPlay", "firstQuartile", "midpoint",
                              "thirdQuartile", "adEndedToPlay"}));
        QVERIFY2(std::abs(item->ads.at(0).duration - 10.0f) < 0.5f,
                 qPrintable(QString::number(item->ads.at(0).duration)));
        QCOMPARE(item->ads.at(0).playedCount, 1);

        // The content, from its starting time, with the subtitles selected.
        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("videoStartedToPlay")), 15000);
        QVERIFY(!engine.currentAd());
        QVERIFY2(engine.player()->currentTime() >= 16.9,
                 qPrintable(QString::number(engine.player()->currentTime())));
        QCOMPARE(listener.startedAt, 17.0);
        QTRY_VERIFY_WITH_TIMEOUT(engine.hasSubtitlesInVTTFormat(), 15000);
        QVERIFY(engine.isCCEnabled());
        QCOMPARE(engine.player()->legibleOptions().at(engine.player()->selectedLegibleOption()).mediaType,
                 QStringLiteral("sbtl"));
        auto* mpv = static_cast<MpvPlayer*>(engine.player());
        // Whichever cue is on when the subtitles are in: the fixture's cues from 17 s on.
        const QStringList cues = {QStringLiteral("Slanted and classed text, <not a tag>"),
                                  QStringLiteral("Almost done\u2026"),
                                  QStringLiteral("The end. \u00dcn\u00efc\u00f6d\u00e9 \u2713")};
        QTRY_VERIFY_WITH_TIMEOUT(!mpv->currentSubtitleText().isEmpty(), 15000);
        QVERIFY2(cues.contains(mpv->currentSubtitleText()), qPrintable(mpv->currentSubtitleText()));
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentPlaybackTime() >= 19.0, 10000);

        engine.setCCEnabled(false);
        QCOMPARE(engine.player()->selectedLegibleOption(), -1);

        QTRY_VERIFY_WITH_TIMEOUT(listener.events.contains(QStringLiteral("videoEndedToPlay 0")), 30000);
        QCOMPARE(engine.playbackState(), ZRPPlaybackStateStopped);
        QVERIFY(listener.events.filter(QStringLiteral("ailed")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlayerEngineMpv)
#include "test_player_engine_mpv.moc"
