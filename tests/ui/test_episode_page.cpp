/*
 * Drives the episode page and the hub that hosts it through whole scenarios: loading a program's
 * videos into category tabs, reusing or replacing pages, favorites, watch history, playback on the
 * simulated player, the funders face, and share and buy. A LoopbackServer answers the catalog,
 * image and funding requests with JSON that videoJson builds from small Video records, while the
 * playback and funders-service tests start an embedded SandboxServer and rebind the configuration
 * to it. init() gives each test a fresh virtual clock, an emptied cache, a new store file and new
 * analytics and profile singletons, and cleanup() releases them, clearing each shared pointer
 * before its object goes. Timed behaviour moves only when a test advances m_clock; network answers
 * are awaited with the QTRY macros or waitFor.
 */
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "browse/EpisodeThumbnailView.h"
#include "browse/EpisodeView.h"
#include "browse/EpisodeViewController.h"
#include "browse/SegmentedEpisodeSliderView.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "media/SimPlayer.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "player/ZRPVideoPlayer.h"
#include "player/ZRPVideoPlayerController.h"
#include "player/ZRPVideoPlayerViewController.h"
#include "profile/UserDefaultsUtil.h"
#include "profile/UserProfileManager.h"
#include "social/ShareKit.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"
#include "ui/PopoverController.h"
#include "web/WebPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Encodes a solid-colour image as PNG; the tests tell images apart by the colour of pixel (0, 0).
QByteArray pngBytes(const QColor& colour, QSize size = QSize(48, 27))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Catalog dates in these records are UTC in the form yyyy-MM-dd HH:mm:ss, with no zone marker.
QString gmt(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One associated_images entry; its usage_type names the size slot, such as iPad-Large or
// iPhone-Medium.
QJsonObject image(const QString& usage, const QString& url)
{
    return QJsonObject{{"url", url}, {"type", QJsonObject{{"usage_type", usage}}}};
}

// One scripted video of the program "Harbor Lights" (id 77, NOLA root HARB).
struct Video
{
    int id;
    QString type;
    double expiresInDays = -1; // < 0: never
    int ageDays = 10;          // airdate this many days ago
    // 0 is an open video, 1 asks a signed-out viewer to sign in, 2 is left for the player to
    // refuse, as touchingTheImage shows.
    int gated = 0;
    bool expired = false; // the catalog says so: the client drops it
};

// An empty id leaves out resource_uri; that is how the tests build a program without an id.
QJsonObject programJson(const QString& base, const QString& id = QStringLiteral("77"))
{
    QJsonObject o{
        {"title", "Harbor Lights"},
        {"short_description", "Boats at night."},
        {"long_description", "Harbor Lights follows the night crews of the old port."},
        {"nola_root", "HARB"},
        {"website", base + "/web/harbor/"},
        {"associated_images", QJsonArray{image("iPad-Large", base + "/img/program-large.png"),
                                         image("iPhone-Medium", base + "/img/program-thumb.png")}},
        {"producer", QJsonObject{{"name", "ZRP"}}},
    };
    if (!id.isEmpty())
        o.insert("resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(id));
    return o;
}

QJsonObject videoJson(const Video& v, const QString& base)
{
    // Dates come from the shared clock, which init() sets to the virtual clock: an ageDays of 10
    // puts the airdate ten virtual days back, and expiresInDays 3 puts the expiry 3 × 86400 =
    // 259200 seconds ahead.
    const QDateTime now = Clock::shared()->now();
    // The title is "<type> <id>", e.g. "Clip 4", which the tests match against slider titles and
    // page views.
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/videos/%1/").arg(v.id)},
        {"title", QStringLiteral("%1 %2").arg(v.type).arg(v.id)},
        {"short_description", "A night on the water."},
        {"long_description", QStringLiteral("The long story of video %1.").arg(v.id)},
        {"tp_media_object_id", 2365000000LL + v.id},
        {"type", v.type},
        {"nola_root", "HARB"},
        {"nola_episode", QStringLiteral("1%1").arg(v.id)},
        {"gated_content", v.gated},
        {"availability", v.expired ? "Expired" : "Available"},
        {"airdate", gmt(now.addDays(-v.ageDays))},
        {"expire_datetime",
         v.expiresInDays < 0 ? QJsonValue() : QJsonValue(gmt(now.addSecs(qint64(v.expiresInDays * 86400))))},
        {"itunes_link", QStringLiteral("https://itunes.store.example/video/id%1").arg(v.id)},
        {"associated_images",
         QJsonArray{image("iPad-Large", QStringLiteral("%1/img/v%2-large.png").arg(base).arg(v.id)),
                    image("iPhone-Medium", QStringLiteral("%1/img/v%2-thumb.png").arg(base).arg(v.id))}},
        {"mediafiles",
         QJsonArray{QJsonObject{
             {"video_encoding", QJsonObject{{"mime_type", "application/x-mpegURL"}, {"name", "iPad-16x9"}}},
             {"video_data_url", QStringLiteral("https://media.example/%1.m3u8").arg(v.id)},
             {"length_mseconds", 1500000}}}},
        {"is_segment", v.type == "Segment"},
        {"program", programJson(base)},
    };
}

// 3 episodes, 5 clips, 1 segment, 2 promotions (one expiring in 3 days).
QList<Video> fullProgram()
{
    // Episodes aged 3, 10 and 17 days list newest first as Episode 1, 2, 3; the five clips and the
    // segment make the six Shorts, and promotion 10, the one with an expiry, gives Expiring Soon
    // (1).
    return {{1, "Episode", -1, 3}, {2, "Episode", -1, 10},  {3, "Episode", -1, 17},  {4, "Clip", -1, 4},
            {5, "Clip", -1, 5},    {6, "Clip", -1, 6},      {7, "Clip", -1, 7},      {8, "Clip", -1, 8},
            {9, "Segment", -1, 9}, {10, "Promotion", 3, 1}, {11, "Promotion", -1, 2}};
}

// Animations move in frames of 16 ms: the last one may come that much after the duration.
constexpr qint64 kFrame = 16;

} // namespace

// Lets QList<Video> serve as a column type in the data functions.
Q_DECLARE_METATYPE(QList<Video>)

class TestEpisodePage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Attached to the shared HTTP client for the whole run and emptied in init(), so no test sees
    // another's cached answers.
    std::unique_ptr<DownloadCache> m_cache;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<SandboxServer> m_sandbox;
    // Installed as the application clock in init(); the tests move time only through it.
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<KeyValueStore> m_store;
    // The hub's network state, created unreachable by startHub().
    std::unique_ptr<FakeReachability> m_reach;

    // The server URL for "/" with its trailing slash removed, so appending "/img/..." gives a
    // single slash.
    QString base() const { return m_server->url(QStringLiteral("/")).toString().chopped(1); }

    // The hub, offline so that it opens no featured screen of its own; its connection alert is
    // closed so that the page gets the keys.
    ContainerViewController* startHub()
    {
        m_reach = std::make_unique<FakeReachability>(Reachability::NotReachable);
        ContainerViewController* hub = ContainerViewController::sharedInstance();
        hub->setReachability(m_reach.get());
        QWidget* window = hub->view();
        ui::setMainWindow(window);
        window->resize(1024, 768);
        window->show();
        window->activateWindow();
        // QVERIFY returns from the enclosing function on failure, so it is wrapped in a void
        // lambda to compile inside a function that returns a pointer.
        [&] { QVERIFY(QTest::qWaitForWindowActive(window)); }();
        // Waits until the hub has shown its no-connection alert, so the click below has an alert
        // to close.
        [&] { QTRY_VERIFY(hub->reachabilityAlert() && hub->reachabilityAlert()->isVisible()); }();
        if (hub->reachabilityAlert())
            hub->reachabilityAlert()->clickButtonAtIndex(0);
        return hub;
    }

    // The catalog and images of the loopback server; `videos` answer the "episodes" request.
    void serveVideos(const QList<Video>& videos, int status = 200)
    {
        // The page reads these addresses when it builds its requests, so they must be set before
        // the page or hub loads anything.
        Config::shared().setValue(QStringLiteral("catalog.base_url"), base() + QStringLiteral("/vexo/v1/"));
        Config::shared().setValue(QStringLiteral("funding.base_url"), base() + QStringLiteral("/funding/"));
        const QString b = base();
        // The list and status are captured by value, fixing the answer at registration; a test
        // that changes the answer calls serveVideos again.
        m_server->on("/vexo/v1/videos/", [videos, status, b](const LoopbackServer::Request&) {
            // A non-200 status answers with a JSON error body, which
            // failedPageRetriesWithANewRequest uses to make the first load fail.
            if (status != 200)
                return LoopbackServer::Answer(status, "{\"error\": \"busy\"}");
            QJsonArray results;
            for (const Video& v : videos)
                results.append(videoJson(v, b));
            LoopbackServer::Answer a(200, QJsonDocument(QJsonObject{{"results", results}}).toJson());
            a.contentType = "application/json";
            return a;
        });
    }

    void serveImage(const QByteArray& path, const QColor& colour)
    {
        LoopbackServer::Answer a(200, pngBytes(colour));
        a.contentType = "image/png";
        m_server->on(path, a);
    }

    // The single-root and the double-root paths get the same answer; fundingAnswers shows that a
    // video page asks the double-root one.
    void serveFunding(const QByteArray& body, const QByteArray& type = "text/javascript", int status = 200)
    {
        LoopbackServer::Answer a(status, body);
        a.contentType = type;
        m_server->on("/funding/underwriters/HARB/", a);
        m_server->on("/funding/underwriters/HARB/HARB/", a);
    }

    VEXOProgram program(const QString& id = QStringLiteral("77"))
    {
        return VEXOProgram::programWithDictionary(programJson(base(), id));
    }

    // Parses the scripted record as the catalog client would; the record must parse.
    VEXOEpisode video(const Video& v)
    {
        auto e = VEXOEpisode::episodeWithDictionary(videoJson(v, base()));
        Q_ASSERT(e);
        return *e;
    }

    // A page shown in a plain window, as the hub hosts it.
    static void show(EpisodeViewController* page)
    {
        QWidget* v = page->view();
        v->resize(1024, 656);
        // willAppear runs before the widget is shown and didAppear after, so the page's appearance
        // handlers run in the order a host gives them.
        page->willAppear(false);
        v->show();
        page->didAppear(false);
    }

    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        // Each exact path match adds 1; the query string is not part of path, which is why
        // fundingAnswers reads it from target.
        for (const auto& r : m_server->requests())
            n += r.path == path;
        return n;
    }

    QStringList pageViews() const
    {
        QStringList out;
        // Only hits of type "pageview" are kept, in queue order, so last() is the most recent page
        // view.
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("pageview"))
                out << h.path;
        return out;
    }

    static ui::AlertView* alertTitled(const QString& title)
    {
        // The first visible alert whose title matches exactly; an empty title finds a title-less
        // alert, and nullptr means none is showing.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            if (a->title() == title)
                return a;
        return nullptr;
    }

    // The embedded network for the player (catalog records, availability, breaks, ads), a
    // reachable network for the player screen, and the simulated platform player with the
    // network's ad clips.
    std::unique_ptr<FakeReachability> m_playerReach;
    static SimMedia media(double duration)
    {
        SimMedia m;
        m.duration = duration;
        return m;
    }
    void startPlayerNetwork()
    {
        // The sandbox answers the catalog, availability, break and ad requests the player makes;
        // rebinding points the configuration at it.
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        // The player's network is reachable and installed as the shared reachability, apart from
        // the hub's unreachable one.
        m_playerReach = std::make_unique<FakeReachability>(Reachability::ReachableViaWiFi);
        Reachability::setShared(m_playerReach.get());
        SimPlayer::install();
        const QString b = m_sandbox->baseUrl().toString();
        // Registers six ad clips with the simulated player, ad-15s and ad-10s at 400, 800 and 1200
        // kbps; for example ".../media/ads/ad-10s-800k.mp4" lasts 10 seconds.
        for (const auto& [clip, seconds] : {std::pair{"ad-15s", 15.0}, std::pair{"ad-10s", 10.0}})
            for (int kbps : {400, 800, 1200})
                SimPlayer::setMedia(QUrl(QStringLiteral("%1/media/ads/%2-%3k.mp4").arg(b, clip).arg(kbps)),
                                    media(seconds));
    }

    // One case of the embedded network's player list; its stream is scripted on the player.
    QJsonObject playerCase(const QString& kind)
    {
        // The sandbox's control endpoint lists player cases by kind; the first case of the
        // requested kind is used, and its master playlist is registered with the case's duration.
        const QJsonObject all =
            test::sandboxControl(m_sandbox->baseUrl(), QStringLiteral("/_sandbox/player"));
        const QJsonObject c = all.value(kind).toArray().first().toObject();
        SimPlayer::setMedia(QUrl(QStringLiteral("%1/media/hls/%2/master.m3u8")
                                     .arg(m_sandbox->baseUrl().toString())
                                     .arg(c.value("mediaId").toInteger())),
                            media(c.value("duration").toDouble()));
        return c;
    }

    // A video of "Harbor Lights" that is the embedded network's video mediaId.
    VEXOEpisode sandboxVideo(qint64 mediaId, const QString& type, int gated = 0)
    {
        // Video 1, an Episode aged 3 days, whose media object id is then replaced so the player
        // asks the sandbox for that media.
        QJsonObject o = videoJson({1, type, -1, 3, gated}, m_sandbox->baseUrl().toString());
        o.insert("tp_media_object_id", mediaId);
        // The title becomes part of the video page-view path that touchingTheImage checks.
        o.insert("title", QStringLiteral("Sandbox %1").arg(mediaId));
        auto e = VEXOEpisode::episodeWithDictionary(o);
        Q_ASSERT(e);
        return *e;
    }

    // Plays on: the virtual clock moves a second at a time until done, at most maxMs.
    bool playUntil(const std::function<bool()>& done, qint64 maxMs)
    {
        // Each step processes events, checks done, then moves the clock one second; for maxMs 8000
        // that is nine steps at 0 to 8000 ms plus a last check after the ninth second.
        for (qint64 t = 0; t <= maxMs; t += 1000) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            m_clock->advance(1000);
        }
        return done();
    }

    static ZRPVideoPlayer* engine(ZRPVideoPlayerController* player)
    {
        // Null until the controller has created its video player.
        return player->videoPlayer() ? player->videoPlayer()->playbackData() : nullptr;
    }

    // Waits for the network's answers while the simulated player delivers what is due now.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        // advance(0) fires whatever is already due at the current virtual time without moving it,
        // while qWaitFor spins the real event loop so network replies can arrive; timeoutMs is
        // real time.
        return QTest::qWaitFor(
            [&] {
                m_clock->advance(0);
                return done();
            },
            timeoutMs);
    }

    static EpisodeViewController* shownPage(ContainerViewController* hub)
    {
        // Null when the hub's active controller is not an episode page.
        return qobject_cast<EpisodeViewController*>(hub->activeController());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One cache for the whole run, attached to the shared HTTP client and emptied in init().
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath(QStringLiteral("http-cache")));
        HttpClient::shared().setCache(m_cache.get());
        m_server = std::make_unique<LoopbackServer>();
        // The catalog client behaves as on a tablet for every test; cleanupTestCase resets this.
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
    }

    void cleanupTestCase()
    {
        // Detaches the cache before m_cache is destroyed at the end of the run.
        HttpClient::shared().setCache(nullptr);
        VEXOClientAPI::setDeviceForTesting(std::nullopt, std::nullopt);
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // Virtual time starts at the real current time, so catalog dates built from it look
        // current.
        m_clock = std::make_unique<VirtualClock>(QDateTime::currentDateTimeUtc());
        Clock::setShared(m_clock.get());
        m_cache->clear();
        m_server->reset();
        Config::shared().resetToDefaults();
        // The counter gives each test its own store file, so favorites and history never carry
        // over from an earlier test.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        KeyValueStore::setShared(m_store.get());
        UserProfileManager::resetSharedInstance();
        AnalyticsTracker::resetSharedInstance();
        // Hits queue into this test's store, where pageViews() and queuedHits() read them.
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
        // Images for video ids 1 to 12 cover fullProgram and the extra video 12 of
        // categories_data; thumbnails are green and large images red, so a later yellow image is
        // easy to tell apart.
        serveImage("/img/program-large.png", Qt::darkBlue);
        for (int i = 1; i <= 12; ++i) {
            serveImage(QStringLiteral("/img/v%1-thumb.png").arg(i).toLatin1(), Qt::darkGreen);
            serveImage(QStringLiteral("/img/v%1-large.png").arg(i).toLatin1(), Qt::darkRed);
        }
    }

    void cleanup()
    {
        // The hub goes first, so its pages stop using the player, reachability and store that the
        // following lines remove.
        ContainerViewController::resetSharedInstance();
        SimPlayer::uninstall();
        SimPlayer::clearMedia();
        // The shared reachability, store and clock pointers are cleared before the objects they
        // point at are destroyed.
        Reachability::setShared(nullptr);
        m_playerReach.reset();
        m_sandbox.reset();
        // Open alerts are dismissed without a button, so the next test's alertTitled cannot find
        // them.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        AnalyticsTracker::resetSharedInstance();
        UserProfileManager::resetSharedInstance();
        m_reach.reset();
        KeyValueStore::setShared(nullptr);
        m_store.reset();
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- categories

    void categories_data()
    {
        QTest::addColumn<QList<Video>>("videos");
        QTest::addColumn<int>("pageVideo"); // 0: program mode; else the id of the page's video
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QStringList>("shown"); // titles in the slider, in order

        // The four tabs fullProgram produces, with the counts traced at fullProgram.
        const QStringList all{"Full Length (3)", "Shorts (6)", "Previews (2)", "Expiring Soon (1)"};
        const QStringList newestEpisodes{"Episode 1", "Episode 2", "Episode 3"};
        QTest::newRow("program: every kind")
            << fullProgram() << 0 << all << 0 << "Full Length" << newestEpisodes;
        // Clip 6's page opens on Shorts, index 1; its six videos list clips 4 to 8 by age, then
        // Segment 9 at 9 days.
        QTest::newRow("a clip's page opens on Shorts")
            << fullProgram() << 6 << all << 1 << "Shorts"
            << QStringList{"Clip 4", "Clip 5", "Clip 6", "Clip 7", "Clip 8", "Segment 9"};
        // Promotion 11's page opens on Previews, index 2.
        QTest::newRow("a promotion's page opens on Previews")
            << fullProgram() << 11 << all << 2 << "Previews" << QStringList{"Promotion 10", "Promotion 11"};
        // A video of no category opens on the last tab, whose videos are on show with it.
        QTest::newRow("unlisted type opens on the last tab")
            << (fullProgram() << Video{12, "Extra"}) << 12 << all << 3 << "Expiring Soon"
            << QStringList{"Promotion 10"};
        // Clip 5 is 2 days old and clip 4 the default 10, so Clip 5 comes first; a single tab
        // appears.
        QTest::newRow("only clips") << QList<Video>{{4, "Clip"}, {5, "Clip", -1, 2}} << 0
                                    << QStringList{"Shorts (2)"} << 0 << "Shorts"
                                    << QStringList{"Clip 5", "Clip 4"};
        // A type of "PROMO reel" still files the video under Previews.
        QTest::newRow("type in capitals") << QList<Video>{{1, "Episode"}, {10, "PROMO reel"}} << 10
                                          << QStringList{"Full Length (1)", "Previews (1)"} << 1 << "Previews"
                                          << QStringList{"PROMO reel 10"};
        // Expiries 0.2, 5.5 and 7 days ahead: the first two count as Expiring Soon, the 7-day one
        // does not, and all three stay in Full Length.
        QTest::newRow("expired and past-date videos count as expiring")
            << QList<Video>{{1, "Episode", 0.2}, {2, "Episode", 5.5}, {3, "Episode", 7}} << 0
            << QStringList{"Full Length (3)", "Expiring Soon (2)"} << 0 << "Full Length"
            << QStringList{"Episode 1", "Episode 2", "Episode 3"};
    }

    void categories()
    {
        QFETCH(QList<Video>, videos);
        QFETCH(int, pageVideo);
        QFETCH(QStringList, tabs);
        QFETCH(int, selected);
        QFETCH(QString, segment);
        QFETCH(QStringList, shown);
        serveVideos(videos);
        std::unique_ptr<EpisodeViewController> page;
        // 0 builds a program page; any other value builds the page of that video, which must be in
        // the row's list.
        if (pageVideo == 0) {
            page = std::make_unique<EpisodeViewController>(program());
        } else {
            const auto it =
                std::find_if(videos.begin(), videos.end(), [&](const Video& v) { return v.id == pageVideo; });
            page = std::make_unique<EpisodeViewController>(video(*it));
        }
        show(page.get());
        QTRY_VERIFY(page->videosLoaded());
        // One catalog request per page load.
        QCOMPARE(requestsTo("/vexo/v1/videos/"), 1);
        // No catalog client is held once the videos are loaded.
        QVERIFY(!page->vexoAPI());
        EpisodeView* view = page->episodeView();
        QCOMPARE(page->buttonNames(), tabs);
        QCOMPARE(view->tabBarView()->buttonTitles(), tabs);
        QCOMPARE(view->tabBarView()->selectedItem(), selected);
        SegmentedEpisodeSliderView* slider = view->episodeSliderView();
        QCOMPARE(slider->currentSegment(), segment);
        QStringList titles;
        for (EpisodeThumbnailView* t : slider->episodeThumbnailViews(segment))
            titles << t->programTitle();
        QCOMPARE(titles, shown);
        if (pageVideo != 0) {
            // The page's video is highlighted where it is listed.
            const int at = int(shown.indexOf(page->episode()->title().value_or(QString())));
            QCOMPARE(slider->segmentForSelectedEpisode() == segment ? slider->selectedEpisodeIndex() : -1,
                     at);
        }
    }

    void changingTabShowsItsVideosAndRecordsIt()
    {
        serveVideos(fullProgram());
        EpisodeViewController page(program());
        show(&page);
        QTRY_VERIFY(page.videosLoaded());
        // Spies on tab changes to prove that a click on the already selected tab emits nothing.
        QSignalSpy spy(page.episodeView()->tabBarView(), &TabBarViewiPad::selectedItemChanged);
        // Tag 2 is the Shorts tab, the second of the four.
        page.episodeView()->tabBarView()->buttonWithTag(2)->click();
        QCOMPARE(page.episodeView()->episodeSliderView()->currentSegment(), QStringLiteral("Shorts"));
        // A tab change records a page view of the program page followed by the tab's name.
        QCOMPARE(pageViews().last(), QStringLiteral("/program_page/Harbor Lights/Shorts"));
        // The selected tab again: nothing.
        page.episodeView()->tabBarView()->buttonWithTag(2)->click();
        QCOMPARE(spy.count(), 1);
    }

    void pagesWithoutVideos_data()
    {
        QTest::addColumn<QString>("programId");
        QTest::addColumn<QList<Video>>("videos");
        QTest::addColumn<int>("requests");
        // Without an id no catalog request is made at all.
        QTest::newRow("program without an id") << QString() << fullProgram() << 0;
        // Both videos are marked Expired, so the one request leaves nothing to list.
        QTest::newRow("every video unusable")
            << QStringLiteral("77")
            << QList<Video>{{1, "Episode", -1, 10, 0, true}, {2, "Clip", -1, 3, 0, true}} << 1;
    }

    void pagesWithoutVideos()
    {
        QFETCH(QString, programId);
        QFETCH(QList<Video>, videos);
        QFETCH(int, requests);
        ContainerViewController* hub = startHub();
        serveVideos(videos);
        hub->loadProgram(program(programId));
        QTRY_VERIFY(shownPage(hub));
        EpisodeViewController* page = shownPage(hub);
        // The page shows a non-empty message instead of tabs.
        QTRY_VERIFY(page->episodeView()->emptyMessage()->isVisible());
        QVERIFY(!page->episodeView()->emptyMessage()->text().isEmpty());
        QVERIFY(page->buttonNames().isEmpty());
        QVERIFY(page->episodeView()->tabBarView()->isHidden() ||
                !page->episodeView()->tabBarView()->isVisible());
        QTRY_VERIFY(!hub->loadingView()->isVisible());
        QCOMPARE(requestsTo("/vexo/v1/videos/"), requests);
        // An empty page is not a failure: the hub queues no failure alert.
        QVERIFY(!hub->hasPendingFailureAlert());
    }

    // ---------------------------------------------------------------- the hub

    void failedPageRetriesWithANewRequest()
    {
        ContainerViewController* hub = startHub();
        // The catalog answers 500, so the first page fails to load.
        serveVideos(fullProgram(), 500);
        hub->loadProgram(program());
        QTRY_VERIFY(shownPage(hub));
        EpisodeViewController* failed = shownPage(hub);
        QTRY_VERIFY(hub->hasPendingFailureAlert());
        const int asked = requestsTo("/vexo/v1/videos/");
        // The failure alert is looked for after three virtual seconds.
        m_clock->advance(3000);
        ui::AlertView* alert = alertTitled(
            QStringLiteral("There is a problem connecting to ZRP. \nPlease try again after a bit."));
        QVERIFY(alert);
        // The catalog is switched to success before the retry button, index 1, is pressed, so the
        // retry's request succeeds.
        serveVideos(fullProgram());
        alert->clickButtonAtIndex(1);
        // The retry builds a new page rather than reloading the failed one.
        QTRY_VERIFY(shownPage(hub) && shownPage(hub) != failed);
        QTRY_VERIFY(shownPage(hub)->videosLoaded());
        QCOMPARE(requestsTo("/vexo/v1/videos/"), asked + 1);
        QCOMPARE(shownPage(hub)->buttonNames().size(), 4);
        QVERIFY(shownPage(hub)->program().has_value());
    }

    void alreadyDisplayedPageTakesTheItem_data()
    {
        QTest::addColumn<int>("videoId"); // 0: the program itself
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("segment");
        QTest::newRow("clip") << 4 << 1 << "Shorts";
        QTest::newRow("promotion") << 10 << 2 << "Previews";
        QTest::newRow("episode") << 2 << 0 << "Full Length";
        QTest::newRow("the program") << 0 << 0 << "Full Length";
    }

    void alreadyDisplayedPageTakesTheItem()
    {
        QFETCH(int, videoId);
        QFETCH(int, tab);
        QFETCH(QString, segment);
        ContainerViewController* hub = startHub();
        serveVideos(fullProgram());
        // The page first shows Clip 6, on the Shorts tab.
        hub->loadEpisode(video({6, "Clip"}));
        QTRY_VERIFY(shownPage(hub) && shownPage(hub)->videosLoaded());
        EpisodeViewController* page = shownPage(hub);
        QCOMPARE(page->episodeView()->tabBarView()->selectedItem(), 1);
        // Loading another item of the same program must add exactly one page view.
        const int views = int(pageViews().size());
        if (videoId == 0) {
            hub->loadProgram(program());
            // Program views are "/program_page/<program>" and video views
            // "/episode/<program>/<title>".
            QCOMPARE(pageViews().last(), QStringLiteral("/program_page/Harbor Lights"));
        } else {
            const QList<Video> all = fullProgram();
            const VEXOEpisode e =
                video(*std::find_if(all.begin(), all.end(), [&](const Video& v) { return v.id == videoId; }));
            hub->loadEpisode(e);
            QCOMPARE(pageViews().last(), QStringLiteral("/episode/Harbor Lights/%1").arg(*e.title()));
        }
        QCOMPARE(pageViews().size(), views + 1);
        // Same page, no teardown, no new request; the page shows the new item.
        QCoreApplication::processEvents();
        QCOMPARE(shownPage(hub), page);
        QCOMPARE(requestsTo("/vexo/v1/videos/"), 1);
        if (videoId == 0) {
            QVERIFY(!page->episode());
            QVERIFY(page->program());
        } else {
            QCOMPARE(page->episode()->resourceURI(), QStringLiteral("/vexo/v1/videos/%1/").arg(videoId));
            QCOMPARE(page->episodeView()->tabBarView()->selectedItem(), tab);
            // The videos shown belong to the selected tab, and the page's video is marked.
            SegmentedEpisodeSliderView* slider = page->episodeView()->episodeSliderView();
            QCOMPARE(slider->currentSegment(), segment);
            QCOMPARE(slider->segmentForSelectedEpisode(), segment);
            QVERIFY(slider->selectedEpisodeIndex() >= 0);
        }
    }

    void anotherProgramGetsANewPage()
    {
        ContainerViewController* hub = startHub();
        serveVideos(fullProgram());
        hub->loadProgram(program());
        QTRY_VERIFY(shownPage(hub) && shownPage(hub)->videosLoaded());
        QPointer<EpisodeViewController> first = shownPage(hub);
        // Program 78 is a different program, so a new page replaces the first.
        hub->loadProgram(program(QStringLiteral("78")));
        QTRY_VERIFY(shownPage(hub) && shownPage(hub) != first);
        // The QPointer becomes null once the old page is deleted.
        QTRY_VERIFY(!first); // the old page is gone
        // Two programs without an id are never taken for the same one.
        QTRY_VERIFY(!hub->loadingView()->isVisible());
        QPointer<EpisodeViewController> second = shownPage(hub);
        hub->loadProgram(program(QString()));
        QTRY_VERIFY(shownPage(hub) && shownPage(hub) != second);
    }

    void favoritesButtonAnswers()
    {
        ContainerViewController* hub = startHub();
        // The highlight is timed on the virtual clock: down for 250 ms, up once they pass.
        hub->highlightFavoritesButton(250);
        QVERIFY(hub->favoritesButton()->isDown());
        m_clock->advance(250);
        QVERIFY(!hub->favoritesButton()->isDown());

        QImage img(64, 36, QImage::Format_RGB32);
        img.fill(Qt::red);
        // As the checks read it, a 1000 ms pause and a 6000 ms flight: unchanged at 1000 ms, moved
        // by 4000 ms, gone by 7100 ms.
        hub->flyToFavoritesButton(img, QRect(20, 20, 320, 180), 1000, 6000);
        QWidget* flight = hub->favoritesFlight();
        QVERIFY(flight && flight->isVisible());
        const QRect start = flight->geometry();
        m_clock->advance(1000);
        QCOMPARE(flight->geometry(), start); // nothing moves during the pause
        m_clock->advance(3000);
        QVERIFY(flight->geometry() != start);
        m_clock->advance(3100);
        QVERIFY(!hub->favoritesFlight()); // landed and gone
    }

    // ---------------------------------------------------------------- favorites and history

    void favoritesSignedOutAskToSignIn()
    {
        ContainerViewController* hub = startHub();
        serveVideos(fullProgram());
        hub->loadProgram(program());
        QTRY_VERIFY(shownPage(hub) && shownPage(hub)->videosLoaded());
        EpisodeView* view = shownPage(hub)->episodeView();
        // Signed out, a favorites touch asks to sign in instead of saving.
        QVERIFY(!UserProfileManager::sharedInstance()->loggedIn());
        QVERIFY(view->addToFavoritesButton()->isVisible());
        QVERIFY(!view->removeFromFavoritesButton()->isVisible());
        view->addToFavoritesButton()->click();
        // The sign-in alert has no title.
        ui::AlertView* alert = alertTitled(QString());
        QVERIFY(alert);
        QCOMPARE(alert->message(), QStringLiteral("See your favorite shows and video watching history."));
        QCOMPARE(alert->buttonTitleAtIndex(0), QStringLiteral("Cancel"));
        QCOMPARE(alert->buttonTitleAtIndex(1), QStringLiteral("Sign in now"));
        // Nothing changed.
        QVERIFY(!UserDefaultsUtil::programInFavorites(program()));
        QVERIFY(view->addToFavoritesButton()->isVisible());
        QVERIFY(!shownPage(hub)->episodeInFavorites());
        // Button 1, "Sign in now", opens the profile popover.
        alert->clickButtonAtIndex(1);
        QVERIFY(hub->profilePopoverController() && hub->profilePopoverController()->isPopoverVisible());
    }

    void favoritesShownFromTheDeviceList()
    {
        // A program kept in this device's favorites shows the remove button, and a clearing of
        // the favorites brings the add button back.
        UserDefaultsUtil::addProgramToFavorites(program());
        serveVideos(fullProgram());
        EpisodeViewController page(program());
        show(&page);
        QVERIFY(page.episodeInFavorites());
        QVERIFY(page.episodeView()->removeFromFavoritesButton()->isVisible());
        UserDefaultsUtil::resetFavoritePrograms();
        // The page listens for this notification name to refresh its favorites buttons.
        NotificationCenter::defaultCenter().post(QStringLiteral("ZRPiPadFavoritesCleared"), QVariant());
        QTRY_VERIFY(page.episodeView()->addToFavoritesButton()->isVisible());
        QVERIFY(!page.episodeInFavorites());
    }

    void historyPositions()
    {
        serveVideos(fullProgram());
        const VEXOEpisode clip = video({4, "Clip"});
        auto manager = UserProfileManager::sharedInstance();
        QVERIFY(!manager->historyForVideo(clip)); // signed out: no account history
        {
            EpisodeViewController page(clip);
            QVERIFY(!page.episode()->seekTime());
            // Saves to this device's history; the page is destroyed at the end of the block.
            page.saveVideoPlaybackTime(125);
        }
        {
            // Opened again: starts where the viewer stopped.
            EpisodeViewController page(clip);
            // A new page for the same clip starts from the saved position.
            QCOMPARE(page.episode()->seekTime(), std::optional<int>(125));
            QVERIFY(page.episode()->lastWatched());
            // A stop reported at 0 keeps the last position; an end stores -1.
            page.saveVideoPlaybackTime(0);
            QCOMPARE(UserDefaultsUtil::findEpisodeInHistory(clip)->seekTime(), std::optional<int>(125));
            page.updateVideoTimeHistory(-1);
        }
        EpisodeViewController again(clip);
        QCOMPARE(again.episode()->seekTime(), std::optional<int>(-1));

        // Previews are never recorded.
        const VEXOEpisode promo = video({10, "Promotion"});
        EpisodeViewController preview(promo);
        preview.saveVideoPlaybackTime(30);
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(promo));
        // The clip is the one entry in the history.
        QCOMPARE(UserDefaultsUtil::getHistory().size(), 1);
    }

    void touchingTheImage_data()
    {
        QTest::addColumn<int>("gated");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("plays");
        // A gated video asks a signed-out viewer to sign in instead of playing.
        QTest::newRow("gated, signed out: sign in first") << 1 << false << false;
        QTest::newRow("gated, signed in") << 1 << true << true;
        QTest::newRow("open video") << 0 << false << true;
        QTest::newRow("members only is the player's to refuse") << 2 << false << true;
    }

    void touchingTheImage()
    {
        QFETCH(int, gated);
        QFETCH(bool, signedIn);
        QFETCH(bool, plays);
        startPlayerNetwork();
        const QJsonObject listed = playerCase(QStringLiteral("chapterBreaks"));
        const qint64 mediaId = listed.value("mediaId").toInteger();
        ContainerViewController* hub = startHub();
        if (signedIn)
            UserProfileManager::sharedInstance()->setUserNameForTesting(QStringLiteral("viewer"));
        hub->loadEpisode(sandboxVideo(mediaId, QStringLiteral("Episode"), gated));
        QTRY_VERIFY(shownPage(hub));
        EpisodeViewController* page = shownPage(hub);
        EpisodeView* view = page->episodeView();
        QVERIFY(view->playOverlay()->isVisible());
        // A Return key on the focused image acts as a touch.
        view->itemImage()->setFocus();
        QTest::keyClick(view->itemImage(), Qt::Key_Return);
        const bool profile =
            hub->profilePopoverController() && hub->profilePopoverController()->isPopoverVisible();
        QCOMPARE(profile, !plays);
        QCOMPARE(page->player() != nullptr, plays);
        QCOMPARE(hub->videoPlayerPresented(), plays);
        // A play records a page view of "/video/<program>/<title>".
        const QString videoView = QStringLiteral("/video/Harbor Lights/Sandbox %1").arg(mediaId);
        QCOMPARE(pageViews().contains(videoView), plays);
        // When the play is refused, only the popover and the absence of a player are checked.
        if (!plays)
            return;
        ZRPVideoPlayerController* player = page->player();
        QCOMPARE(player->mediaId(), QString::number(mediaId));
        QCOMPARE(player->startingTime(), 0);
        QCOMPARE(player->videoAdsThreshold(), 180.0); // no application delegate here
        QVERIFY(!player->analyticsTrackerSetupNeeded());
        QCOMPARE(player->tracker()->analyticsCategory(), QStringLiteral("video_playback"));
        QCOMPARE(player->tracker()->quellmoorLogSource(), QStringLiteral("vexo-mobile-ga-ipad"));
        // The page registers tracking blocks for video end, user exit and playback error under its
        // own tracking system name.
        for (int event : {int(VideoEnd), int(UserExit), int(PlaybackError)})
            QVERIFY(player->tracker()->hasBlock(event, EpisodeViewController::kTrackingSystem));
        // Position saving starts together with the player.
        QVERIFY(page->isPositionSaving());

        // The viewer cancels on the loading overlay; an availability alert's OK would tell the
        // page a second time, which changes nothing more.
        player->cancelButtonTouched();
        QVERIFY(!hub->videoPlayerPresented());
        QVERIFY(!page->isPositionSaving());
        // A second dismissal leaves the state as it was.
        page->videoPlayerDismissed();
        QVERIFY(!hub->videoPlayerPresented());
        // The player is kept for the next play.
        view->itemImage()->setFocus();
        QTest::keyClick(view->itemImage(), Qt::Key_Return);
        // The same player instance is reused, and a second page view is recorded.
        QCOMPARE(page->player(), player);
        QVERIFY(hub->videoPlayerPresented());
        QCOMPARE(pageViews().count(videoView), 2);
        player->cancelButtonTouched();
    }

    // A video with a pre-roll, played on the simulated player: the position goes to the history
    // every 10 seconds of content (never during the ad), at the viewer's stop, and -1 at the end;
    // the next play starts where the history says.
    void positionsKeptWhilePlaying()
    {
        startPlayerNetwork();
        const QJsonObject listed = playerCase(QStringLiteral("chapterBreaks"));
        const qint64 mediaId = listed.value("mediaId").toInteger();
        const double duration = listed.value("duration").toDouble();
        // The case must have more than 180 seconds of content.
        QVERIFY(duration > 180);
        const VEXOEpisode video = sandboxVideo(mediaId, QStringLiteral("Episode"));
        EpisodeViewController page(video);
        // The seek time kept in history for this video, or nothing when it has no entry.
        auto stored = [&]() -> std::optional<int> {
            const std::optional<VEXOEpisode> e = UserDefaultsUtil::findEpisodeInHistory(video);
            return e ? e->seekTime() : std::nullopt;
        };

        page.didTouchItemImage();
        ZRPVideoPlayerController* player = page.player();
        QVERIFY(player);
        // Real waiting until the pre-roll starts on the simulated player.
        QVERIFY(waitFor([&] { return engine(player) && engine(player)->isPlayingAd(); }));
        // Ten seconds into the pre-roll: ad time is no position.
        m_clock->advance(10000);
        QVERIFY(!player->isPlayingContent());
        QVERIFY(!stored());
        // Up to eight more virtual seconds to reach the content.
        QVERIFY(playUntil([&] { return player->isPlayingContent(); }, 8000));
        // The next tick falls in the content.
        m_clock->advance(10000);
        QVERIFY(stored().value_or(0) > 0);
        const int first = *stored();
        // The saved position is never past the current content position.
        QVERIFY(first <= player->contentPosition());
        m_clock->advance(10000);
        // Ten more seconds of content add exactly 10 to the saved position.
        QCOMPARE(stored(), std::optional<int>(first + 10));

        // The viewer stops a few seconds later: that position is kept.
        m_clock->advance(3000);
        const int at = int(player->contentPosition());
        // Three more seconds put the position at least 12 past the first save.
        QVERIFY(at >= first + 12);
        // Stopping saves the exact position and ends saving.
        player->videoPlayer()->stopByViewer();
        QCOMPARE(stored(), std::optional<int>(at));
        QVERIFY(!page.isVideoPlayerPresented());
        QVERIFY(!page.isPositionSaving());
        m_clock->advance(20000); // nothing is saved any more
        QCOMPARE(stored(), std::optional<int>(at));

        // Played again: from there, to the end; the history then says -1.
        page.didTouchItemImage();
        // The next play starts from the saved position.
        QCOMPARE(player->startingTime(), at);
        QVERIFY(waitFor(
            [&] { return engine(player) && (engine(player)->isPlayingAd() || player->isPlayingContent()); }));
        // The budget is the content's duration plus 120 virtual seconds.
        QVERIFY(playUntil([&] { return !page.isVideoPlayerPresented(); }, qint64(duration * 1000) + 120000));
        // Reaching the end stores -1.
        QCOMPARE(stored(), std::optional<int>(-1));
        // And again: from the start.
        page.didTouchItemImage();
        // After -1 the next play starts from 0, and cancelling keeps -1.
        QCOMPARE(player->startingTime(), 0);
        player->cancelButtonTouched();
        QCOMPARE(stored(), std::optional<int>(-1));
    }

    // Previews are watched but never recorded, not even at their end.
    void previewsAreNotRecorded()
    {
        startPlayerNetwork();
        const qint64 mediaId = playerCase(QStringLiteral("chapterBreaks")).value("mediaId").toInteger();
        const VEXOEpisode promo = sandboxVideo(mediaId, QStringLiteral("Promotion"));
        EpisodeViewController page(promo);
        page.didTouchItemImage();
        ZRPVideoPlayerController* player = page.player();
        QVERIFY(waitFor([&] { return engine(player) && engine(player)->isPlayingAd(); }));
        QVERIFY(playUntil([&] { return player->isPlayingContent(); }, 20000));
        m_clock->advance(20000);
        player->videoPlayer()->stopByViewer();
        // An end event sent by hand still writes nothing for a promotion.
        player->tracker()->trackEvent(VideoEnd);
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(promo));
        QVERIFY(UserDefaultsUtil::getHistory().isEmpty());
    }

    void programTitleSwitchesToProgramMode()
    {
        serveVideos(fullProgram());
        EpisodeViewController page(video({4, "Clip"}));
        show(&page);
        QTRY_VERIFY(page.videosLoaded());
        EpisodeView* view = page.episodeView();
        QVERIFY(view->episodeTitle()->isVisible());
        // Clicking the program title switches the page to the program.
        view->programTitle()->click();
        QVERIFY(!page.episode());
        QCOMPARE(page.program()->title(), QStringLiteral("Harbor Lights"));
        QVERIFY(!view->episodeTitle()->isVisible());
        QVERIFY(!view->playOverlay()->isVisible());
        QVERIFY(view->programDescription()->isVisible());
        // No video is selected in program mode.
        QCOMPARE(view->episodeSliderView()->selectedEpisodeIndex(), -1);
        QCOMPARE(requestsTo("/vexo/v1/videos/"), 1); // the list is reused
    }

    // ---------------------------------------------------------------- slider and image

    void sliderTouchFliesTheThumbnail()
    {
        serveVideos(fullProgram());
        EpisodeViewController page(program());
        show(&page);
        QTRY_VERIFY(page.videosLoaded());
        SegmentedEpisodeSliderView* slider = page.episodeView()->episodeSliderView();
        const auto thumbs = slider->episodeThumbnailViews(QStringLiteral("Full Length"));
        // Waits for the thumbnail's image so the touch is not delayed by loading.
        QTRY_VERIFY(thumbs.at(1)->hasLoadedImage());
        // The large image is held back so that it arrives during the flight.
        LoopbackServer::Answer held(200, pngBytes(Qt::yellow));
        held.contentType = "image/png";
        // The held answer is sent only when releaseHeld() is called.
        held.hold = true;
        m_server->on("/img/v2-large.png", held);

        // Touching the second thumbnail selects Episode 2 and starts the flight.
        slider->thumbnailTouched(thumbs.at(1));
        QCOMPARE(page.episode()->title(), std::optional<QString>("Episode 2"));
        QVERIFY(page.sliderAnimationPlaying());
        QVERIFY(page.flyingImage());
        QTRY_COMPARE(requestsTo("/img/v2-large.png"), 1);
        m_server->releaseHeld();
        // Once its requests are done the page holds the yellow image, but its view shows it only
        // after the flight lands.
        QTRY_COMPARE(page.requests()->pendingCount(), 0);
        QCOMPARE(page.itemImageData().pixelColor(0, 0), QColor(Qt::yellow));
        // Not shown before it lands.
        QVERIFY(page.episodeView()->itemImageData().pixelColor(0, 0) != QColor(Qt::yellow));
        // The pause, the flight and one frame of virtual time.
        m_clock->advance(EpisodeViewController::kFlightDelayMs + EpisodeViewController::kFlightMs + kFrame);
        QVERIFY(!page.sliderAnimationPlaying());
        QVERIFY(!page.flyingImage());
        QCOMPARE(page.episodeView()->itemImageData().pixelColor(0, 0), QColor(Qt::yellow));

        // The video on show touched again: nothing happens.
        const int before = int(m_server->requests().size());
        slider->thumbnailTouched(thumbs.at(1));
        QVERIFY(!page.sliderAnimationPlaying());
        QCOMPARE(int(m_server->requests().size()), before);
    }

    // ---------------------------------------------------------------- funders

    void fundingAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("button");
        const QByteArray funders =
            "document.write('<p>Funded by <a href=\"/web/funders/alder\">Alder</a></p>');";
        // A script naming funders is the row that shows the button.
        QTest::newRow("funders") << 200 << QByteArray("text/javascript") << funders << true;
        // A snippet that is only an image counts as no funders.
        QTest::newRow("no funders image")
            << 200 << QByteArray("text/javascript")
            << QByteArray("document.write('<img src=\"/i/817-grey.gif\">');") << false;
        QTest::newRow("not found") << 404 << QByteArray("text/html") << QByteArray("<p>gone</p>") << false;
        QTest::newRow("an image, not text") << 200 << QByteArray("image/png") << pngBytes(Qt::red) << false;
        // Five bytes with a NUL in them and no content type.
        QTest::newRow("binary without a type") << 200 << QByteArray() << QByteArray("ab\0cd", 5) << false;
        // A Latin-1 byte that is not valid UTF-8.
        QTest::newRow("not UTF-8") << 200 << QByteArray("text/plain") << QByteArray("caf\xe9") << false;
        // A 204800-byte body shows no button.
        QTest::newRow("huge") << 200 << QByteArray("text/javascript") << QByteArray(200 * 1024, 'x') << false;
    }

    void fundingAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(bool, button);
        serveVideos(fullProgram());
        serveFunding(body, type, status);
        EpisodeViewController page(video({2, "Episode"}));
        show(&page);
        // Waits for the funding answer as well as the videos before checking the button.
        QTRY_VERIFY(!page.fundingRequestPending());
        QTRY_VERIFY(page.videosLoaded());
        QCOMPARE(page.episodeView()->fundingButton()->isVisible(), button);
        // Video mode asks with both NOLA roots and a random number.
        const auto reqs = m_server->requests();
        const auto it = std::find_if(reqs.begin(), reqs.end(),
                                     [](const auto& r) { return r.path.startsWith("/funding/"); });
        QVERIFY(it != reqs.end());
        // A video page asks with the program's NOLA root twice.
        QCOMPARE(it->path, QByteArray("/funding/underwriters/HARB/HARB/"));
        // The r value must parse as a positive number or be exactly "0", since toULongLong gives 0
        // for text that does not parse.
        QVERIFY(QUrlQuery(QUrl(QString::fromUtf8(it->target)).query()).queryItemValue("r").toULongLong() >
                    0 ||
                QUrlQuery(QUrl(QString::fromUtf8(it->target)).query()).queryItemValue("r") == "0");
        // The browser engine is not started until the viewer asks for the funders.
        QVERIFY(!page.episodeView()->fundingView()->isEngineCreated());
    }

    void fundingPageKeepsTheSnippetInItsScript()
    {
        // A snippet that tries to close the script element early and add markup after it.
        const QString page = EpisodeViewController::fundingPage(
            QStringLiteral("document.write('x');</SCRIPT><img src=x onerror=alert(1)><script>"));
        QCOMPARE(page.count(QStringLiteral("</script>"), Qt::CaseInsensitive),
                 2); // the head's and the body's
        // The snippet's own closing tag is escaped, so it cannot end the script.
        QVERIFY(page.contains(QStringLiteral("<\\/SCRIPT>")));
        QVERIFY(page.contains(QStringLiteral("color: #cccccc")));
        QVERIFY(page.contains(QStringLiteral("color: #24afc4")));
    }

    void fundersFaceOpensLinksInTheWebPanel()
    {
        ContainerViewController* hub = startHub();
        serveVideos(fullProgram());
        // The link carries id "f" so the script below can click it.
        serveFunding("document.write('<p style=\"margin:0\">Funded by <a id=\"f\" href=\"" + base().toUtf8() +
                     "/web/funders/alder\">Alder Trust</a></p>');");
        m_server->on("/web/funders/alder", [](const LoopbackServer::Request&) {
            LoopbackServer::Answer a(200, "<html><body><h1>Alder Trust</h1></body></html>");
            a.contentType = "text/html";
            return a;
        });
        hub->loadProgram(program());
        QTRY_VERIFY(shownPage(hub) && shownPage(hub)->videosLoaded());
        EpisodeViewController* page = shownPage(hub);
        EpisodeView* view = page->episodeView();
        QTRY_VERIFY(view->fundingButton()->isVisible());
        view->fundingButton()->click();
        QVERIFY(view->isFundingViewVisible());
        QVERIFY(!view->fundingButton()->isVisible());
        // Opening the funders face records a browse event labelled with the NOLA root.
        const auto hits = AnalyticsTracker::sharedInstance()->queuedHits();
        QCOMPARE(hits.last().category, QStringLiteral("browse"));
        QCOMPARE(hits.last().action, QStringLiteral("view_program_funders"));
        QCOMPARE(hits.last().label, QStringLiteral("HARB"));
        // The face flips after the flip time plus one frame; only then is the browser engine
        // created.
        m_clock->advance(EpisodeView::kFlipMs + kFrame);
        QVERIFY(view->infoViewFlipSide()->isVisible());
        QVERIFY(view->fundingView()->isEngineCreated());
        // The page's height is measured, and the done button placed under it.
        QTRY_VERIFY_WITH_TIMEOUT(view->fundingDoneButton()->y() < view->infoViewFlipSide()->height() / 2,
                                 20000);
        QString text;
        // toPlainText answers through a callback, so each retry asks again inside a comma
        // expression and tests the text the last callback stored.
        QTRY_VERIFY_WITH_TIMEOUT((view->fundingView()->toPlainText([&](const QString& t) { text = t; }),
                                  text.contains("Alder Trust")),
                                 20000);
        // A funder's link opens over the page instead of inside the funders face.
        view->fundingView()->runJavaScript(QStringLiteral("document.getElementById('f').click();"),
                                           [](const QVariant&) {});
        QTRY_VERIFY_WITH_TIMEOUT(page->modalWebView(), 20000);
        // The modal panel opens the funder's absolute address.
        QCOMPARE(page->modalWebView()->url(), QUrl(base() + "/web/funders/alder"));
        page->modalWebView()->closeButton()->click();
        QTRY_VERIFY(!page->modalWebView());
        // Done flips back and shows the button again.
        view->fundingDoneButton()->click();
        m_clock->advance(EpisodeView::kFlipMs + kFrame);
        QVERIFY(!view->isFundingViewVisible());
        QVERIFY(view->infoView()->isVisible());
        QVERIFY(view->fundingButton()->isVisible());
    }

    void sandboxFundersService()
    {
        // The sandbox generates its own programs; rebinding makes the pages ask it.
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        // Every network program's page: some have funders, some the grey image; each program's
        // videos fill every category.
        VEXOClientAPI client;
        // Collects the search results; done is set on failure as well, so the wait ends either
        // way.
        struct Found : VEXOClientAPIDelegate
        {
            QList<VEXOProgram> programs;
            bool done = false;
            void didFindResults(const QString&, const VEXOResults& r) override
            {
                programs = r.programs;
                done = true;
            }
            void didFail(const QString&, const Error&) override { done = true; }
        } found;
        client.setDelegate(&found);
        client.getProgramsByProducerName(QStringLiteral("ZRP"), QStringLiteral("p"));
        QTRY_VERIFY_WITH_TIMEOUT(found.done, 20000);
        // At least ten programs are needed; the first eight are checked.
        QVERIFY(found.programs.size() >= 10);
        // Counts the pages shown with and without the funders button.
        int withButton = 0, without = 0;
        for (int i = 0; i < 8; ++i) {
            EpisodeViewController page(found.programs.at(i));
            show(&page);
            QTRY_VERIFY_WITH_TIMEOUT(page.videosLoaded() && !page.fundingRequestPending(), 20000);
            QCOMPARE(page.buttonNames().size(), 4);
            QVERIFY(page.buttonNames().last().startsWith(QStringLiteral("Expiring Soon (")));
            (page.episodeView()->fundingButton()->isVisible() ? withButton : without)++;
            // The funding page is built even when there is no button to show it.
            QVERIFY(!page.fundingHTML().isEmpty());
        }
        QVERIFY(withButton > 0);
        QVERIFY(without > 0);
        // Bad requests get the service's errors.
        const QString b = m_sandbox->baseUrl().toString();
        // An unknown root gets 404.
        QCOMPARE(test::fetch(QUrl(b + "/funding/underwriters/ZZZZ/?r=1")).status, 404);
        // A known root without the r parameter gets 400.
        QCOMPARE(
            test::fetch(QUrl(b + "/funding/underwriters/" + *found.programs.at(0).nolaRoot() + "/")).status,
            400);
        // The sandbox also serves the shop page a buy link leads to.
        const HttpResponse shop = test::fetch(QUrl(b + "/web/shop/dvd/harbor-lights-101"));
        QCOMPARE(shop.status, 200);
        QVERIFY(shop.body.contains("DVD"));
        m_sandbox.reset();
    }

    // ---------------------------------------------------------------- share and buy

    void shareAndBuyFromThePage()
    {
        ContainerViewController* hub = startHub();
        serveVideos(fullProgram());
        hub->loadEpisode(video({1, "Episode"}));
        QTRY_VERIFY(shownPage(hub) && shownPage(hub)->videosLoaded());
        EpisodeView* view = shownPage(hub)->episodeView();
        view->shareButton()->click();
        QVERIFY(hub->shareActionSheet());
        // Dismissed without a button, so nothing is shared.
        hub->shareActionSheet()->dismissWithClickedButtonIndex(-1, false);
        QVERIFY(view->buyButton()->isVisible());
        view->buyButton()->click();
        QVERIFY(hub->buyActionSheet());
        const auto hits = AnalyticsTracker::sharedInstance()->queuedHits();
        QCOMPARE(hits.last().action, QStringLiteral("episode_buy"));
        // The label is "<program>|<title>".
        QCOMPARE(hits.last().label, QStringLiteral("Harbor Lights|Episode 1"));
        // A program without buy links has no buy button.
        view->programTitle()->click();
        // The program has no buy links, so program mode hides the buy button.
        QVERIFY(!view->buyButton()->isVisible());
    }

    void titlesAreShownAsText()
    {
        // An empty list: the page has only its own video.
        serveVideos({});
        QJsonObject o = videoJson({3, "Episode"}, base());
        // A title with markup and escaped Unicode characters.
        o["title"] = "<b>Bold</b> \u05e9\u05dc\u05d5\u05dd";
        EpisodeViewController page(*VEXOEpisode::episodeWithDictionary(o));
        show(&page);
        // The label uses plain text, so the tags appear literally.
        QCOMPARE(page.episodeView()->episodeTitle()->textFormat(), Qt::PlainText);
        QVERIFY(page.episodeView()->episodeTitle()->text().startsWith(QStringLiteral("<b>Bold</b>")));
    }
};

int main(int argc, char** argv)
{
    // Called before the QApplication is built.
    ui::prepareWebEngine();
    // A full QApplication, since the pages are widgets.
    QApplication app(argc, argv);
    TestEpisodePage test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_episode_page.moc"
