/*
 * Qt Test suite for the featured screen and its parts: the image request queue with its download
 * cache, the segmented thumbnail slider, the paging promo strip, and the screen that chains three
 * catalog group requests. A loopback HTTP server answers each path with canned bodies, can hold
 * answers until released, and records every request, so tests check what was asked and in which
 * order. Before each test, init installs a fresh virtual clock, analytics store and default
 * config, and cleanup tears down the shared hub, alerts and tracker. Timed behaviour is driven by
 * advancing that clock rather than by sleeping, and the catalog JSON helpers date everything from
 * the clock's now.
 */
#include "FocusLook.h"
#include "LoopbackServer.h"
#include "SandboxServer.h"
#include "analytics/AnalyticsTracker.h"
#include "app/ContainerViewController.h"
#include "app/TabBarViewiPad.h"
#include "browse/EpisodeThumbnailView.h"
#include "browse/FeaturedViewController.h"
#include "browse/ImageRequestQueue.h"
#include "browse/PageControl.h"
#include "browse/PromoScrollView.h"
#include "browse/PromoView.h"
#include "browse/SegmentedEpisodeSliderView.h"
#include "catalog/VEXOClientAPI.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"
#include "net/Reachability.h"
#include "store/KeyValueStore.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"
#include "ui/LoadingOverlay.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Fills an image with one colour and encodes it as PNG in memory; tests read back a pixel of the
// decoded picture to tell which answer reached which view.
QByteArray pngBytes(const QColor& colour, QSize size = QSize(24, 14))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// A 200 answer carrying the given body and content type; callers may set hold on the copy before
// registering it.
LoopbackServer::Answer imageAnswer(const QByteArray& body, const QByteArray& type = "image/png")
{
    LoopbackServer::Answer a(200, body);
    a.contentType = type;
    return a;
}

// Date text used for airdate and expire_datetime in the catalog JSON; converting to UTC first
// makes the text independent of the machine's time zone.
QString gmt(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One associated_images entry, with its usage under a nested "type" object, as the catalog parser
// reads it.
QJsonObject image(const QString& usage, const QString& url)
{
    return QJsonObject{{"url", url}, {"type", QJsonObject{{"usage_type", usage}}}};
}

// A catalog video object as the service sends it. expiresInDays < 0: never expires.
QJsonObject videoJson(int id, const QString& program, const QString& title, const QString& imageBase,
                      double expiresInDays = -1)
{
    // Read from the shared clock, so dates follow the virtual clock installed by init;
    // expiresInDays 5 gives an expiry of now plus 432000 seconds.
    const QDateTime now = Clock::shared()->now();
    // The program's resource_uri comes from the hash of its title taken modulo 100000, so the same
    // title always yields the same URI within a run, while titles that differ only in case get
    // different ones.
    QJsonObject programObject{
        {"resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(qHash(program) % 100000)},
        {"title", program},
        {"short_description", QStringLiteral("About %1.").arg(program)},
        {"associated_images",
         QJsonArray{image("iPhone-Medium", QStringLiteral("%1/img/p%2-thumb.png").arg(imageBase).arg(id))}},
        {"producer", QJsonObject{{"name", "ZRP"}}},
    };
    // For id 7 this gives /vexo/v1/videos/7/ with images imageBase/img/v7-large.png and
    // imageBase/img/v7-thumb.png, the paths the tests serve. An empty imageBase leaves bare paths
    // such as /img/v7-thumb.png. A negative expiresInDays writes a JSON null for expire_datetime.
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/videos/%1/").arg(id)},
        {"title", title},
        {"short_description", QStringLiteral("What happens in %1.").arg(title)},
        {"tp_media_object_id", 2365000000LL + id},
        {"type", "Episode"},
        {"availability", "Available"},
        {"airdate", gmt(now.addDays(-2))},
        {"expire_datetime",
         expiresInDays < 0 ? QJsonValue() : QJsonValue(gmt(now.addSecs(qint64(expiresInDays * 86400))))},
        {"associated_images",
         QJsonArray{image("iPad-Large", QStringLiteral("%1/img/v%2-large.png").arg(imageBase).arg(id)),
                    image("iPhone-Medium", QStringLiteral("%1/img/v%2-thumb.png").arg(imageBase).arg(id))}},
        {"mediafiles",
         QJsonArray{QJsonObject{
             {"video_encoding", QJsonObject{{"mime_type", "application/x-mpegURL"}, {"name", "iPad-16x9"}}},
             {"video_data_url", QStringLiteral("https://media.example/%1.m3u8").arg(id)},
             {"length_mseconds", 1500000}}}},
        {"is_segment", false},
        {"program", programObject},
    };
}

// Parses through the same factory the app uses, so tests hold real episode values; the assertion
// catches a dictionary the parser rejects.
VEXOEpisode episode(int id, const QString& program, const QString& title,
                    const QString& imageBase = QString(), double expiresInDays = -1)
{
    auto e = VEXOEpisode::episodeWithDictionary(videoJson(id, program, title, imageBase, expiresInDays));
    Q_ASSERT(e);
    return *e;
}

// Episode i has id 100 + i, program "Program i" and title "Video i", so index 1 is "Program
// 1"/"Video 1" with thumbnail /img/v101-thumb.png.
QList<VEXOEpisode> episodes(int n, const QString& imageBase = QString())
{
    QList<VEXOEpisode> out;
    for (int i = 0; i < n; ++i)
        out << episode(100 + i, QStringLiteral("Program %1").arg(i), QStringLiteral("Video %1").arg(i),
                       imageBase);
    return out;
}

// Wraps episodes as QVariants, the record form the slider's loadEpisodes takes.
QVariantList records(const QList<VEXOEpisode>& list)
{
    QVariantList out;
    for (const auto& e : list)
        out << QVariant::fromValue(e);
    return out;
}

// Image delegate that records each delivery as an (identifier, data) pair in arrival order, so
// tests can count deliveries and see which identifier came back.
class RecordingDelegate : public ImageRequestDelegate
{
public:
    QList<QPair<QString, QByteArray>> received;
    void downloadDidFinishDownloadingData(const QByteArray& data, const QString& identifier) override
    {
        received.append({identifier, data});
    }
};

} // namespace

// The temp dir, cache and servers live for the whole run; the clock, store and reachability are
// rebuilt per test by init, startHub and cleanup.
class TestFeatured : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lives in the temp dir; installed into the shared HTTP client in initTestCase and cleared in
    // each init.
    std::unique_ptr<DownloadCache> m_cache;
    // Started once in initTestCase and used only by the embedded-network test.
    std::unique_ptr<SandboxServer> m_sandbox;
    // Reset before every test, which drops its routes and its record of requests.
    std::unique_ptr<LoopbackServer> m_server;
    // Owned here but installed as the shared clock; cleanup clears the shared pointer before
    // destroying it.
    std::unique_ptr<VirtualClock> m_clock;
    // One file per test, so no analytics hits carry over between tests.
    std::unique_ptr<KeyValueStore> m_store;
    // Created in startHub and handed to the hub; cleanup resets it after the hub's shared instance
    // is reset.
    std::unique_ptr<FakeReachability> m_reach;

    // Chops the trailing slash so that base() + "/img/a.png" yields a single slash.
    QString base() const { return m_server->url(QStringLiteral("/")).toString().chopped(1); }
    // Registers a PNG of one colour at the path and returns the exact bytes so tests can compare
    // deliveries against them.
    QByteArray servePng(const QByteArray& path, const QColor& colour = Qt::red)
    {
        const QByteArray png = pngBytes(colour);
        m_server->on(path, imageAnswer(png));
        return png;
    }

    // The hub, offline so that it opens no featured screen of its own: the screens under test
    // reach it for the loading overlay, failures and the pages they open.
    ContainerViewController* startHub()
    {
        // Fresh per test; reset only in cleanup, after the hub that holds a pointer to it has been
        // torn down.
        m_reach = std::make_unique<FakeReachability>(Reachability::NotReachable);
        ContainerViewController* hub = ContainerViewController::sharedInstance();
        hub->setReachability(m_reach.get());
        QWidget* window = hub->view();
        ui::setMainWindow(window);
        // Landscape size; showFeatured then sizes the featured view to 1024x660.
        window->resize(1024, 768);
        window->show();
        return hub;
    }

    // Paths of the queued analytics hits whose type is "pageview", in queue order, so last() is
    // the most recent page opened.
    QStringList pageViews() const
    {
        QStringList out;
        for (const AnalyticsHit& h : AnalyticsTracker::sharedInstance()->queuedHits())
            if (h.type == QLatin1String("pageview"))
                out << h.path;
        return out;
    }

    // The catalog's groups from the loopback server: `failing` answers 500, `empty` an empty list.
    void serveGroups(const QMap<QString, QJsonArray>& groups, const QString& failing = QString(),
                     const QString& empty = QString(), const QString& held = QString())
    {
        // Config is reset to defaults in every init, so each test that needs catalog groups must
        // point the base URL at the loopback server again.
        Config::shared().setValue(QStringLiteral("catalog.base_url"), base() + QStringLiteral("/vexo/v1/"));
        // The handler captures all four names by value and chooses an answer by the request's
        // filter_name query value.
        m_server->on("/vexo/v1/groups/", [groups, failing, empty, held](const LoopbackServer::Request& r) {
            const QString name =
                QUrlQuery(QUrl(QString::fromUtf8(r.target)).query()).queryItemValue("filter_name");
            // The group named as failing always answers 500, however many times it is asked.
            if (name == failing)
                return LoopbackServer::Answer(500, "{\"error\": \"busy\"}");
            QJsonArray results;
            // The empty group, or any name not in the map, gets a 200 whose results array is
            // empty.
            if (name != empty && groups.contains(name))
                results.append(QJsonObject{{"name", name}, {"videos", groups.value(name)}});
            LoopbackServer::Answer a(200, QJsonDocument(QJsonObject{{"results", results}}).toJson());
            a.contentType = "application/json";
            // The held group's answer stays back until the test calls releaseHeld.
            a.hold = name == held;
            return a;
        });
    }

    // Filter names of every group request in arrival order, repeats included, so repeated asks for
    // a failing group show up as repeated names.
    QStringList requestedGroups() const
    {
        QStringList out;
        for (const auto& r : m_server->requests())
            if (r.path == "/vexo/v1/groups/")
                out << QUrlQuery(QUrl(QString::fromUtf8(r.target)).query()).queryItemValue("filter_name");
        return out;
    }

    // Three previews, five spotlight videos and six primetime videos of three programs (one of
    // them under two spellings of its case), none expiring.
    QMap<QString, QJsonArray> sampleGroups(double previewExpiresInDays = -1)
    {
        // Preview ids are 1 to 3, spotlight ids 11 to 15 and primetime ids 21 to 26; only preview
        // 1 (id 2) gets the given expiry.
        QJsonArray previews, spotlight, primetime;
        for (int i = 0; i < 3; ++i)
            previews.append(videoJson(1 + i, QStringLiteral("Preview Program %1").arg(i),
                                      QStringLiteral("Preview %1").arg(i), base(),
                                      i == 1 ? previewExpiresInDays : -1));
        for (int i = 0; i < 5; ++i)
            spotlight.append(videoJson(11 + i, QStringLiteral("Pick Program %1").arg(i),
                                       QStringLiteral("Pick %1").arg(i), base()));
        // Six videos under four distinct titles: "Harbor Lights" three times, and "apple Hour" and
        // "Apple Hour" differing only in case.
        const QStringList programs = {"zebra Nights",  "Harbor Lights", "apple Hour",
                                      "Harbor Lights", "Harbor Lights", "Apple Hour"};
        for (int i = 0; i < programs.size(); ++i)
            primetime.append(videoJson(21 + i, programs[i], QStringLiteral("Night %1").arg(i), base()));
        // The keys are the filter names that serveGroups matches against.
        return {{"ipad_previews", previews}, {"ipad_spotlight", spotlight}, {"ipad_primetime", primetime}};
    }

    // Runs the appearance hooks in their on-screen order: willAppear, show, then didAppear.
    // featuredChainsTheGroups expects the hub's loading overlay to be up as soon as this returns.
    std::unique_ptr<FeaturedViewController> showFeatured()
    {
        auto featured = std::make_unique<FeaturedViewController>();
        QWidget* v = featured->view();
        v->resize(1024, 660);
        featured->willAppear(false);
        v->show();
        featured->didAppear(false);
        return featured;
    }

private slots:
    void initTestCase()
    {
        // Every other fixture path lives under this directory.
        QVERIFY(m_dir.isValid());
        // A cache directory inside the temp dir keeps entries from leaking between runs.
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath(QStringLiteral("http-cache")));
        HttpClient::shared().setCache(m_cache.get());
        // Default sandbox options; a start failure stops the whole run with the error text.
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        m_server = std::make_unique<LoopbackServer>();
        // Pins the catalog client to the pad idiom for every test; cleanupTestCase restores it.
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
    }

    void cleanupTestCase()
    {
        // Detaches the shared client from the cache and clears the device override, so no global
        // state keeps pointing into this fixture once it is gone.
        HttpClient::shared().setCache(nullptr);
        VEXOClientAPI::setDeviceForTesting(std::nullopt, std::nullopt);
        m_server.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // The sample catalog dates everything from the real now; so does the virtual clock.
        m_clock = std::make_unique<VirtualClock>(QDateTime::currentDateTimeUtc());
        // From here on, every Clock::shared()->now() read, including the one in videoJson, comes
        // from the virtual clock.
        Clock::setShared(m_clock.get());
        m_cache->clear();
        m_server->reset();
        Config::shared().resetToDefaults();
        // A static counter gives each test its own store file, s1.sqlite, s2.sqlite and so on.
        static int n = 0;
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++n)));
        // The store and collector URL are set before the tracker starts, and the tracker is reset
        // first so hits from the previous test are gone.
        AnalyticsTracker::resetSharedInstance();
        AnalyticsTracker::sharedInstance()->setStore(m_store.get());
        AnalyticsTracker::sharedInstance()->setCollectorURL(
            QUrl(QStringLiteral("http://127.0.0.1:9/collect")));
        AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1"), 3600);
    }

    void cleanup()
    {
        // The hub goes first, then any alert still on screen is dismissed with button index -1 and
        // no animation, so nothing visible survives into the next test.
        ContainerViewController::resetSharedInstance();
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(-1, false);
        AnalyticsTracker::resetSharedInstance();
        m_reach.reset();
        m_store.reset();
        // The shared pointer is cleared before the virtual clock is destroyed, so the shared clock
        // never points at a freed object.
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- image request pattern

    void imageAnswers_data()
    {
        // Each row gives the status, content type and body served, whether the owner should hear
        // of the answer, and whether the cache should keep it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body"); // empty: a real PNG
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<bool>("stored");
        QTest::newRow("png") << 200 << QByteArray("image/png") << QByteArray() << true << true;
        // Passes because the content type is compared without regard to case.
        QTest::newRow("type in capitals") << 200 << QByteArray("Image/PNG") << QByteArray() << true << true;
        QTest::newRow("html page") << 200 << QByteArray("text/html; charset=utf-8") << QByteArray() << false
                                   << false;
        QTest::newRow("no type") << 200 << QByteArray() << QByteArray() << false << false;
        QTest::newRow("not found, image type")
            << 404 << QByteArray("image/png") << QByteArray() << false << false;
        // The type says image, the body is not one: the owner decodes nothing, and the cache
        // must not serve it again for three days.
        QTest::newRow("page under an image type")
            << 200 << QByteArray("image/png") << QByteArray("<html><body>Gateway error</body></html>") << true
            << false;
        // Keeps the 8-byte PNG signature and the 25-byte IHDR chunk, then cuts; it is served as
        // image/jpeg and is still delivered but never stored.
        QTest::newRow("png cut after its header")
            << 200 << QByteArray("image/jpeg") << pngBytes(Qt::green).left(33) << true << false;
    }

    void imageAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, delivered);
        QFETCH(bool, stored);
        // An empty body column means a real green PNG.
        LoopbackServer::Answer a(status, body.isEmpty() ? pngBytes(Qt::green) : body);
        a.contentType = contentType;
        m_server->on("/img/a.png", a);

        RecordingDelegate owner;
        ImageRequestQueue queue(&owner);
        // Nothing is cached yet, so the call returns a null image and starts a request instead.
        const QImage cached =
            queue.enqueueRequestForURLString(base() + "/img/a.png", QStringLiteral("seg|3"));
        QVERIFY(cached.isNull());
        const QList<HttpRequest> pending = queue.requests();
        QCOMPARE(pending.size(), 1);
        // The identifier rides on the request's userInfo unchanged and comes back with the data.
        QCOMPARE(pending.first().userInfo.value(QStringLiteral("identifier")).toString(),
                 QStringLiteral("seg|3"));
        // The request may use the cache, with a maximum age of 259200 seconds, which is three
        // days.
        QCOMPARE(pending.first().cachePolicy, CachePolicy::UseCache);
        QCOMPARE(pending.first().maxAgeSeconds, qint64(259200));

        // Waits until the queue has drained, whether the answer was delivered or dropped.
        QTRY_COMPARE(queue.pendingCount(), 0);
        QCOMPARE(owner.received.size(), delivered ? 1 : 0);
        if (delivered)
            QCOMPARE(owner.received.first().first, QStringLiteral("seg|3"));
        const LoopbackServer::Request sent = m_server->lastRequest();
        QCOMPARE(sent.method, QByteArray("GET"));
        // Image requests ask for an uncompressed body and carry no header starting with x-zrpauth,
        // compared case-insensitively.
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("identity"));
        for (const auto& h : sent.headers)
            QVERIFY2(!h.first.toLower().startsWith("x-zrpauth"), h.first.constData());
        // Only rows that are both delivered and a real image leave an entry in the cache.
        QCOMPARE(m_cache->lookup(QUrl(base() + "/img/a.png")).has_value(), stored);
    }

    void imageMissingURLStartsNothing()
    {
        RecordingDelegate owner;
        ImageRequestQueue queue(&owner);
        // An empty URL returns a null image and queues nothing.
        QVERIFY(queue.enqueueRequestForURLString(QString(), QStringLiteral("0")).isNull());
        QCOMPARE(queue.pendingCount(), 0);
    }

    // The cache answers at once; a fresh entry saves the request, a three-day-old one is asked
    // again.
    void imageFromCacheFirst()
    {
        // The first queue sits in its own block so it is destroyed before the second one is built.
        const QByteArray png = servePng("/img/c.png", Qt::blue);
        const QString url = base() + "/img/c.png";
        {
            RecordingDelegate owner;
            ImageRequestQueue queue(&owner);
            QVERIFY(queue.enqueueRequestForURLString(url, QStringLiteral("first")).isNull());
            QTRY_COMPARE(owner.received.size(), 1);
        }
        QCOMPARE(m_server->requestCount("/img/c.png"), 1);

        RecordingDelegate owner;
        ImageRequestQueue queue(&owner);
        // A fresh cache entry is returned synchronously and is also delivered through the
        // delegate, without asking the server.
        const QImage cached = queue.enqueueRequestForURLString(url, QStringLiteral("again"));
        QVERIFY(!cached.isNull());
        QCOMPARE(cached.pixelColor(1, 1), QColor(Qt::blue));
        QTRY_COMPARE(owner.received.size(), 1);
        QCOMPARE(m_server->requestCount("/img/c.png"), 1); // fresh: not asked

        // 259200000 ms plus 1000 ms is three days and one second, just past the maximum age. The
        // stale picture is still returned at once, but a new request goes out and its answer is
        // delivered as well.
        m_clock->advance(259200LL * 1000 + 1000);
        QVERIFY(!queue.enqueueRequestForURLString(url, QStringLiteral("stale")).isNull());
        QTRY_COMPARE(owner.received.size(), 2);
        QCOMPARE(m_server->requestCount("/img/c.png"), 2);
        QCOMPARE(owner.received.last().second, png);
    }

    // An owner that goes away with answers on the way hears nothing and nothing crashes.
    void imageOwnerGoneBeforeAnswer()
    {
        // One held image answer is served to two requesters: a slider and a plain queue.
        LoopbackServer::Answer held = imageAnswer(pngBytes(Qt::yellow));
        held.hold = true;
        m_server->on("/img/held.png", held);
        auto slider = std::make_unique<SegmentedEpisodeSliderView>();
        slider->enqueueRequestForURLString(base() + "/img/held.png", QStringLiteral("A|0"));
        RecordingDelegate owner;
        auto queue = std::make_unique<ImageRequestQueue>(&owner);
        queue->enqueueRequestForURLString(base() + "/img/held.png", QStringLiteral("x"));
        // Both requests must be in flight before their owners go away.
        QTRY_COMPARE(m_server->activeCount(), 2);
        // The slider is destroyed and the queue cancelled before the held answers are released.
        slider.reset();
        queue->cancelRequests();
        m_server->releaseHeld();
        QTRY_COMPARE(m_server->activeCount(), 0);
        // A later request through the same client comes back after the released answers.
        servePng("/img/sentinel.png");
        // The sentinel's delivery gives the wait an end point, so the test does not have to sleep
        // for the released answers to be handled.
        RecordingDelegate sentinel;
        ImageRequestQueue after(&sentinel);
        after.enqueueRequestForURLString(base() + "/img/sentinel.png", QStringLiteral("s"));
        QTRY_COMPARE(sentinel.received.size(), 1);
        QCOMPARE(owner.received.size(), 0);
    }

    // ---------------------------------------------------------------- slider

    void sliderTexts_data()
    {
        // In layout 1, video records show their own title in the program slot and leave the
        // episode title empty; program records leave the episode title empty in every layout.
        QTest::addColumn<bool>("programs");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("programTitle");
        QTest::addColumn<QString>("episodeTitle");
        QTest::newRow("video, layout 0") << false << 0 << "Program 1"
                                         << "Video 1";
        QTest::newRow("video, layout 1") << false << 1 << "Video 1"
                                         << "";
        QTest::newRow("video, layout 2") << false << 2 << "Program 1"
                                         << "Video 1";
        QTest::newRow("program") << true << 0 << "Program 1"
                                 << "";
    }

    void sliderTexts()
    {
        QFETCH(bool, programs);
        QFETCH(int, layout);
        QFETCH(QString, programTitle);
        QFETCH(QString, episodeTitle);
        QVariantList list;
        // When the programs flag is set, each episode's program is loaded in place of the episode
        // itself.
        for (const VEXOEpisode& e : episodes(3))
            list << (programs ? QVariant::fromValue(*e.program()) : QVariant::fromValue(e));
        SegmentedEpisodeSliderView slider;
        slider.resize(1024, 198);
        slider.loadEpisodes({{QStringLiteral("S"), list}}, QStringLiteral("S"), layout);
        const auto views = slider.episodeThumbnailViews(QStringLiteral("S"));
        QCOMPARE(views.size(), 3);
        QCOMPARE(views[1]->programTitle(), programTitle);
        QCOMPARE(views[1]->episodeTitle(), episodeTitle);
        // Layout 2 gives three landscape columns and layouts 0 and 1 give four; portrait is two
        // columns in every row here.
        QCOMPARE(slider.landscapeColumnCount(), layout == 2 ? 3 : 4);
        QCOMPARE(slider.portraitColumnCount(), 2);
    }

    void sliderSegmentsAndTags()
    {
        const QList<VEXOEpisode> a = episodes(3);
        QVariantList b;
        for (const VEXOEpisode& e : episodes(2))
            b << QVariant::fromValue(*e.program());
        SegmentedEpisodeSliderView slider;
        slider.resize(1024, 198);
        slider.show();
        // Three episodes in A and two programs in B are loaded, with B as the current segment.
        slider.loadEpisodes(
            {{QStringLiteral("A"), records(a)}, {QStringLiteral("B"), b}, {QStringLiteral("Empty"), {}}},
            QStringLiteral("B"));
        // allVideos gathers the records of both segments, and currentEpisodeIndex 5 is one past
        // the last tag handed out (0 to 4).
        QCOMPARE(slider.allVideos().size(), 5);
        QCOMPARE(slider.currentEpisodeIndex(), 5);
        QCOMPARE(slider.currentSegment(), QStringLiteral("B"));
        // A segment with no records gets no thumbnail views.
        QVERIFY(slider.episodeThumbnailViews(QStringLiteral("Empty")).isEmpty());
        QSet<int> tags;
        for (const QString& segment : {QStringLiteral("A"), QStringLiteral("B")}) {
            const auto views = slider.episodeThumbnailViews(segment);
            for (int i = 0; i < views.size(); ++i) {
                // Only the current segment's thumbnails are visible.
                QCOMPARE(views[i]->isVisible(), segment == QLatin1String("B"));
                tags.insert(views[i]->tag());
                // A view's tag indexes allVideos, and the record there matches the one at the
                // view's position in videos() for its segment.
                const QVariant record = slider.allVideos().at(views[i]->tag());
                const QVariant loaded = slider.videos().value(segment).at(i);
                QCOMPARE(record.metaType(), loaded.metaType());
                if (segment == QLatin1String("A"))
                    QCOMPARE(record.value<VEXOEpisode>().title(), loaded.value<VEXOEpisode>().title());
                else
                    QCOMPARE(record.value<VEXOProgram>().title(), loaded.value<VEXOProgram>().title());
            }
        }
        QCOMPARE(tags.size(), 5);

        // Changing segment rebuilds its thumbnails with new tags; the other segment leaves.
        slider.changeSegment(QStringLiteral("A"));
        // Rebuilding A appends its three records again, so allVideos grows from 5 to 8 and A's new
        // tags are 5, 6 and 7.
        QCOMPARE(slider.currentEpisodeIndex(), 8);
        QCOMPARE(slider.allVideos().size(), 8);
        const auto rebuilt = slider.episodeThumbnailViews(QStringLiteral("A"));
        QCOMPARE(rebuilt.size(), 3);
        QCOMPARE(rebuilt[0]->tag(), 5);
        QCOMPARE(slider.allVideos().at(5).value<VEXOEpisode>().title(), a[0].title());
        for (auto* v : slider.episodeThumbnailViews(QStringLiteral("B")))
            QVERIFY(!v->isVisible());
        for (auto* v : rebuilt)
            QVERIFY(v->isVisible());
    }

    void sliderLayout_data()
    {
        // Each row gives the slider size, the layout, whether a grid is expected, and where the
        // second and fifth thumbnails sit.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<QPoint>("secondAt");
        QTest::addColumn<QPoint>("fifthAt");
        // The band cells are 1024 / 4 = 256 wide, so the fifth thumbnail starts at x 1024, beyond
        // the right edge, where the band scrolls.
        QTest::newRow("band, one row") << QSize(1024, 198) << 0 << false << QPoint(256, 0) << QPoint(1024, 0);
        // At height 420 two rows of 198 fit and the band fills column by column: item 1 at
        // (0,198), item 2 at (256,0), item 4 at (512,0).
        QTest::newRow("band, two rows") << QSize(1024, 420) << 0 << false << QPoint(0, 198) << QPoint(512, 0);
        // Portrait gives 2 columns of 384 with a 64 inset; item 4 lands in row 2, column 0, at
        // (64, 2 * 198).
        QTest::newRow("portrait grid, 2 columns")
            << QSize(768, 600) << 0 << true << QPoint(384 + 64, 0) << QPoint(64, 396);
        // Layout 2 gives 3 columns of 341 with a 42 inset; items 3 to 5 make row 1, so item 4 is
        // at (341 + 42, 198).
        QTest::newRow("layout 2, 3 columns")
            << QSize(1024, 600) << 2 << true << QPoint(341 + 42, 0) << QPoint(341 + 42, 198);
    }

    void sliderLayout()
    {
        QFETCH(QSize, size);
        QFETCH(int, layout);
        QFETCH(bool, grid);
        QFETCH(QPoint, secondAt);
        QFETCH(QPoint, fifthAt);
        SegmentedEpisodeSliderView slider;
        slider.resize(size);
        slider.show();
        slider.loadEpisodes({{QStringLiteral("S"), records(episodes(6))}}, QStringLiteral("S"), layout);
        QCOMPARE(slider.isGridLayout(), grid);
        const auto views = slider.episodeThumbnailViews(QStringLiteral("S"));
        // Grid cells split the visible width; allow for a vertical scroll bar taking a little.
        QVERIFY2(std::abs(views[1]->x() - secondAt.x()) <= 8 && views[1]->y() == secondAt.y(),
                 qPrintable(QStringLiteral("%1,%2").arg(views[1]->x()).arg(views[1]->y())));
        QVERIFY2(std::abs(views[4]->x() - fifthAt.x()) <= 8 && views[4]->y() == fifthAt.y(),
                 qPrintable(QStringLiteral("%1,%2").arg(views[4]->x()).arg(views[4]->y())));
    }

    void sliderTouchSelectsAndPosts()
    {
        SegmentedEpisodeSliderView slider;
        slider.resize(1024, 198);
        slider.show();
        // Six thumbnails at 256 pixels each overflow the 1024-pixel band.
        const QList<VEXOEpisode> list = episodes(6); // more than fit: the band scrolls
        slider.loadEpisodes(
            {{QStringLiteral("A"), records(list)}, {QStringLiteral("B"), records(episodes(1))}},
            QStringLiteral("A"));
        QList<Notification> taps;
        NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("SegmentedSliderItemTap"),
                                                        [&](const Notification& n) { taps << n; });
        const auto views = slider.episodeThumbnailViews(QStringLiteral("A"));

        // A click at the centre of the thumbnail's image posts one SegmentedSliderItemTap
        // notification whose payload carries the record as itemData and the view as itemView.
        QTest::mouseClick(views[2], Qt::LeftButton, {}, views[2]->imageRect().center());
        QTRY_COMPARE(taps.size(), 1);
        QVariantMap payload = taps.last().object.toMap();
        QCOMPARE(payload.value("itemData").value<VEXOEpisode>().title(), list[2].title());
        QCOMPARE(payload.value("itemView").value<QObject*>(), static_cast<QObject*>(views[2]));
        QCOMPARE(slider.selectedEpisodeIndex(), 2);
        QCOMPARE(slider.segmentForSelectedEpisode(), QStringLiteral("A"));
        QVERIFY(views[2]->selected());

        // The keyboard does what a finger does: move, then open.
        slider.setFocus();
        // Right moves the selection from index 2 to 3 without posting; Return then posts for the
        // selected item.
        QTest::keyClick(&slider, Qt::Key_Right);
        QVERIFY(!views[2]->selected());
        QVERIFY(views[3]->selected());
        QCOMPARE(taps.size(), 1);
        QTest::keyClick(&slider, Qt::Key_Return);
        QCOMPARE(taps.size(), 2);
        QCOMPARE(taps.last().object.toMap().value("itemData").value<VEXOEpisode>().title(), list[3].title());

        // selectEpisode matches by title; no match leaves nothing selected.
        slider.selectEpisode(list[1]);
        QCOMPARE(slider.selectedEpisodeIndex(), 1);
        QVERIFY(views[1]->selected() && !views[3]->selected());
        // Episode 999's title appears nowhere in the segment, so the selection is cleared to -1.
        slider.selectEpisode(episode(999, QStringLiteral("Other"), QStringLiteral("No such title")));
        QCOMPARE(slider.selectedEpisodeIndex(), -1);
        QVERIFY(!views[1]->selected());
        NotificationCenter::defaultCenter().removeObserver(this);
    }

    // An image that arrives after its segment was rebuilt goes to the thumbnail now at its
    // position; one whose position is gone goes nowhere.
    void sliderLateImageAfterRebuild()
    {
        // Both thumbnail paths of episodes 100 and 101 share one held answer.
        LoopbackServer::Answer held = imageAnswer(pngBytes(Qt::magenta));
        held.hold = true;
        m_server->on("/img/v100-thumb.png", held);
        m_server->on("/img/v101-thumb.png", held);
        SegmentedEpisodeSliderView slider;
        slider.resize(1024, 198);
        slider.loadEpisodes({{QStringLiteral("A"), records(episodes(2, base()))}, {QStringLiteral("B"), {}}},
                            QStringLiteral("A"));
        QTRY_COMPARE(m_server->activeCount(), 2);
        slider.changeSegment(QStringLiteral("B"));
        // Leaving A and coming back rebuilds its views and requests both images again, so four
        // answers are held.
        slider.changeSegment(QStringLiteral("A")); // asks again: two more held requests
        QTRY_COMPARE(m_server->activeCount(), 4);
        const auto views = slider.episodeThumbnailViews(QStringLiteral("A"));
        QVERIFY(!views[0]->hasLoadedImage());
        // All four answers are delivered by their "segment|position" identifiers, so they land on
        // whichever views now hold positions 0 and 1.
        m_server->releaseHeld();
        QTRY_VERIFY(views[0]->hasLoadedImage() && views[1]->hasLoadedImage());
        QCOMPARE(views[0]->episodeImage().pixelColor(1, 1), QColor(Qt::magenta));

        // Positions and segments that no longer exist are ignored.
        slider.downloadDidFinishDownloadingData(pngBytes(Qt::cyan), QStringLiteral("A|2"));
        slider.downloadDidFinishDownloadingData(pngBytes(Qt::cyan), QStringLiteral("Gone|0"));
        slider.downloadDidFinishDownloadingData(pngBytes(Qt::cyan), QStringLiteral("A|x"));
        QCOMPARE(views[0]->episodeImage().pixelColor(1, 1), QColor(Qt::magenta));
    }

    // Reloading the slider with other records drops the answers still due for the old ones.
    void sliderReloadDropsOldAnswers()
    {
        // Only the original record's thumbnail path is served, and its answer is held.
        LoopbackServer::Answer held = imageAnswer(pngBytes(Qt::darkRed));
        held.hold = true;
        m_server->on("/img/v100-thumb.png", held);
        SegmentedEpisodeSliderView slider;
        slider.resize(1024, 198);
        slider.loadEpisodes({{QStringLiteral("A"), records(episodes(1, base()))}}, QStringLiteral("A"));
        QTRY_COMPARE(m_server->activeCount(), 1);
        // The replacement episode has no image base, so its thumbnail URL is the bare path
        // /img/v7-thumb.png.
        slider.loadEpisodes(
            {{QStringLiteral("A"), records({episode(7, QStringLiteral("P"), QStringLiteral("T"))})}},
            QStringLiteral("A"));
        // Reloading leaves the slider's queue with nothing pending.
        QCOMPARE(slider.requests()->pendingCount(), 0);
        m_server->releaseHeld();
        QTRY_COMPARE(m_server->activeCount(), 0);
        servePng("/img/sentinel.png");
        RecordingDelegate sentinel;
        ImageRequestQueue after(&sentinel);
        after.enqueueRequestForURLString(base() + "/img/sentinel.png", QStringLiteral("s"));
        QTRY_COMPARE(sentinel.received.size(), 1);
        // The old answer, released after the reload, never reaches the new thumbnail.
        QVERIFY(!slider.episodeThumbnailViews(QStringLiteral("A")).first()->hasLoadedImage());
    }

    // ---------------------------------------------------------------- promo strip

    void promoPages_data()
    {
        // Each row gives the number of videos, the expected page tags in order, and whether the
        // strip wraps.
        QTest::addColumn<int>("videos");
        QTest::addColumn<QList<int>>("tags");
        QTest::addColumn<bool>("wrap");
        QTest::newRow("4 videos") << 4 << QList<int>{0, 1, 2, 3} << false;
        // From five videos up, two copies of the last videos go before the real pages and two of
        // the first go after: 5 videos give 9 pages, 6 give 10.
        QTest::newRow("5 videos") << 5 << QList<int>{3, 4, 0, 1, 2, 3, 4, 0, 1} << true;
        QTest::newRow("6 videos") << 6 << QList<int>{4, 5, 0, 1, 2, 3, 4, 5, 0, 1} << true;
    }

    void promoPages()
    {
        QFETCH(int, videos);
        QFETCH(QList<int>, tags);
        QFETCH(bool, wrap);
        for (int i = 0; i < videos; ++i)
            servePng(QStringLiteral("/img/v%1-large.png").arg(100 + i).toUtf8(),
                     QColor::fromHsv(i * 50, 200, 200));
        PromoScrollView strip;
        strip.resize(1024, 400);
        strip.show();
        // The page control stays hidden until episodes are loaded.
        QVERIFY(strip.pageControl()->isHidden());
        strip.loadEpisodes(episodes(videos, base()));
        QVERIFY(!strip.pageControl()->isHidden());
        QCOMPARE(strip.pageControl()->numberOfPages(), videos);
        QCOMPARE(strip.infiniteScrollingAvailable(), wrap);
        QList<int> got;
        for (PromoView* v : strip.episodePromoViews())
            got << v->tag();
        QCOMPARE(got, tags);
        const int w = strip.pageWidth();
        // With wrapping, an offset of one page width puts tag 0 (index 2) on show, with the copy
        // at index 1 peeking in on the left.
        QCOMPARE(strip.contentOffset(), wrap ? w : 0);
        QVERIFY(strip.isAutoAdvancing());
        // Auto-advance fires every 7500 ms and keeps repeating.
        QCOMPARE(strip.scrollTimer()->intervalMs(), qint64(7500));
        QVERIFY(strip.scrollTimer()->repeats());

        // Fading by distance from the centre: the page on show, its neighbours, and beyond.
        const int shown = wrap ? 2 : 0;
        // The page on show has opacity 1, its neighbour about 1/3, and a page two away 0.
        QCOMPARE(strip.episodePromoViews()[shown]->fadeOpacity(), 1.0);
        QVERIFY(qAbs(strip.episodePromoViews()[shown + 1]->fadeOpacity() - 1.0 / 3.0) < 0.01);
        QCOMPARE(strip.episodePromoViews()[shown + 2]->fadeOpacity(), 0.0);

        for (PromoView* v : strip.episodePromoViews())
            QVERIFY(v->isVisibleTo(&strip));
        // Each page gets its own video's picture, the copies included.
        for (PromoView* v : strip.episodePromoViews())
            QTRY_VERIFY(v->hasLoadedImage());
        // Each page, copies included, shows the hue of the video its tag names.
        for (PromoView* v : strip.episodePromoViews())
            QCOMPARE(v->episodeImage().pixel(1, 1), QColor::fromHsv(v->tag() * 50, 200, 200).rgb());
    }

    void promoAutoAdvance_data()
    {
        // Only the video count varies: 4 does not wrap, 5 does.
        QTest::addColumn<int>("videos");
        QTest::newRow("4 videos: back to the first") << 4;
        QTest::newRow("5 videos: forward to the first") << 5;
    }

    void promoAutoAdvance()
    {
        QFETCH(int, videos);
        PromoScrollView strip;
        strip.resize(1024, 400);
        strip.show();
        strip.loadEpisodes(episodes(videos));
        const int w = strip.pageWidth();
        const bool wrap = videos >= 5;
        QList<int> offsets;
        // Records every scroll bar value so the direction of the final wrap-around can be checked.
        connect(strip.scrollView()->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [&](int value) { offsets << value; });
        qint64 now = 0;
        // Moves the virtual clock to t ms after the test began, advancing only by the difference
        // from the last call.
        auto advanceTo = [&](qint64 t) {
            m_clock->advance(t - now);
            now = t;
        };

        // The dot changes exactly at 7500·k ms, not 1 ms before. One second later the scroll has
        // settled at page offset k + 1 when wrapping, or k otherwise; for example, with 5 videos
        // and k = 2 the dot is 2 and the offset 3w.
        for (int k = 1; k < videos; ++k) {
            advanceTo(7500 * k - 1);
            QCOMPARE(strip.pageControl()->currentPage(), k - 1);
            advanceTo(7500 * k);
            QCOMPARE(strip.pageControl()->currentPage(), k);
            advanceTo(7500 * k + 1000); // the scroll animation ends well within this
            QVERIFY(!strip.isAnimatingScroll());
            QCOMPARE(strip.contentOffset(), w * (wrap ? k + 1 : k));
        }
        // From the last video to the first.
        offsets.clear();
        // The last tick comes at 7500·videos ms; one more second lets its scroll end.
        advanceTo(7500 * videos + 1000);
        QCOMPARE(strip.pageControl()->currentPage(), 0);
        QCOMPARE(strip.contentOffset(), wrap ? w : 0);
        QVERIFY(offsets.size() > 2);
        if (wrap) {
            // It kept moving forward to the copy of the first video, then jumped to the real one.
            QVERIFY(offsets.contains(w * (videos + 1)));
            QList<int> forward = offsets;
            // Removing the jump back to w leaves only forward, non-decreasing values.
            forward.removeAll(w);
            for (int i = 1; i < forward.size(); ++i)
                QVERIFY(forward[i] >= forward[i - 1]);
        } else {
            // Without copies, the strip scrolls back to the first page with offsets that never
            // increase.
            for (int i = 1; i < offsets.size(); ++i)
                QVERIFY(offsets[i] <= offsets[i - 1]);
        }
        // The pages are faded again once the scroll has ended.
        QCOMPARE(strip.episodePromoViews()[wrap ? 2 : 0]->fadeOpacity(), 1.0);
        // With wrapping, index videos + 2 is the copy of the first video at the far end, two pages
        // away; without wrapping it is the last page.
        QCOMPARE(strip.episodePromoViews()[wrap ? videos + 2 : videos - 1]->fadeOpacity(), 0.0);
    }

    // A drag through the kinetic scroller stops the advance for 10 s; a second drag within
    // them starts the 10 s again.
    void promoDragPausesAutoAdvance()
    {
        // The strip must be exposed before the scroller will track input on its viewport.
        PromoScrollView strip;
        strip.resize(1024, 400);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        strip.loadEpisodes(episodes(5));
        QScroller* scroller = QScroller::scroller(strip.scrollView()->viewport());
        // Six 15-pixel moves 40 ms apart on synthetic timestamps carry the scroller from Pressed
        // into Dragging, and the release lets it run down to Inactive.
        auto drag = [&] {
            const QPointF from(512, 150);
            qint64 t = 1;
            scroller->handleInput(QScroller::InputPress, from, t); // a press is never consumed
            QCOMPARE(scroller->state(), QScroller::Pressed);
            for (int i = 1; i <= 6; ++i)
                scroller->handleInput(QScroller::InputMove, from - QPointF(i * 15, 0), t += 40);
            QCOMPARE(scroller->state(), QScroller::Dragging);
            scroller->handleInput(QScroller::InputRelease, from - QPointF(90, 0), t += 40);
            QTRY_COMPARE(scroller->state(), QScroller::Inactive);
        };
        drag();
        QVERIFY(!strip.isAutoAdvancing());
        // A drag does not count as use of the page control.
        QVERIFY(!strip.pageControlUsed());
        m_clock->advance(9000);
        drag();
        // The second drag may have moved the strip, so the dot is read afterwards.
        const int dot = strip.pageControl()->currentPage();
        m_clock->advance(9000); // 18 s after the first drag, 9 s after the second
        QVERIFY(!strip.isAutoAdvancing());
        QCOMPARE(strip.pageControl()->currentPage(), dot);
        // Ten seconds after the second drag, auto-advance resumes.
        m_clock->advance(1000);
        QVERIFY(strip.isAutoAdvancing());
        // The first tick after resuming lands between these two steps, so the dot moves only on
        // the second.
        m_clock->advance(7499);
        QCOMPARE(strip.pageControl()->currentPage(), dot);
        m_clock->advance(1001);
        // Modulo 5 because the fifth dot wraps back to the first.
        QCOMPARE(strip.pageControl()->currentPage(), (dot + 1) % 5);
    }

    // A user's scroll that comes to rest on a copy lands on the real page, with its dot lit.
    void promoUserScrollOntoCopies_data()
    {
        QTest::addColumn<int>("restPage"); // in pages of the offset
        // The page, counted from the left, that comes on show after the jump.
        QTest::addColumn<int>("landPage");
        QTest::addColumn<int>("dot");
        // Tags run [3,4,0,1,2,3,4,0,1] and offset k shows index k + 1: offset 0 shows the copy of
        // tag 4 at index 1, so the strip jumps to offset 5, which shows the real tag 4 at index 6.
        QTest::newRow("copy of the last video") << 0 << 5 << 4;
        // Offset 6 shows index 7, the copy of tag 0, so the strip jumps to offset 1, which shows
        // index 2.
        QTest::newRow("copy of the first video") << 6 << 1 << 0;
        QTest::newRow("a real page") << 3 << 3 << 2;
    }

    void promoUserScrollOntoCopies()
    {
        QFETCH(int, restPage);
        QFETCH(int, landPage);
        QFETCH(int, dot);
        PromoScrollView strip;
        strip.resize(1024, 400);
        strip.show();
        strip.loadEpisodes(episodes(5));
        const int w = strip.pageWidth();
        // The drag and deceleration hooks are called directly around setting the offset.
        strip.scrollViewWillBeginDragging();
        strip.scrollView()->setContentOffset(restPage * w);
        // The dot follows the offset while the strip is still resting on the copy, before any
        // jump.
        QCOMPARE(strip.pageControl()->currentPage(), dot);
        strip.scrollViewDidEndDecelerating();
        QCOMPARE(strip.contentOffset(), landPage * w);
        QCOMPARE(strip.pageControl()->currentPage(), dot);
    }

    void promoTouchAndKeys()
    {
        PromoScrollView strip;
        strip.resize(1024, 400);
        strip.show();
        strip.loadEpisodes(episodes(5));
        QSignalSpy touched(&strip, &PromoScrollView::episodeTouched);
        // The page peeking in at the left is the copy of the last video.
        QWidget* viewport = strip.scrollView()->viewport();
        PromoView* copy = strip.episodePromoViews().at(1);
        // Viewport point (40,60) falls on index 1, the copy of tag 4, so the signal carries 4.
        QTest::mouseClick(copy, Qt::LeftButton, {}, copy->mapFrom(viewport, QPoint(40, 60)));
        QTRY_COMPARE(touched.size(), 1);
        QCOMPARE(touched.last().at(0).toInt(), 4);

        // Keyboard focus needs an active window.
        QApplication::setActiveWindow(&strip);
        strip.setFocus();
        QTRY_VERIFY(strip.hasFocus());
        // The focus ring sits on index 2, the page on show.
        QVERIFY(strip.episodePromoViews()[2]->hasFocusRing());
        // Right advances one page; after the 1000 ms animation the dot is 1 and the offset 2w, so
        // index 3 is on show.
        QTest::keyClick(&strip, Qt::Key_Right);
        m_clock->advance(1000);
        QCOMPARE(strip.pageControl()->currentPage(), 1);
        QCOMPARE(strip.contentOffset(), 2 * strip.pageWidth());
        // The ring follows the page on show.
        for (int j = 0; j < strip.episodePromoViews().size(); ++j)
            QCOMPARE(strip.episodePromoViews()[j]->hasFocusRing(), j == 3);
        QTest::keyClick(&strip, Qt::Key_Return);
        // Return reports the tag of the page on show.
        QCOMPARE(touched.last().at(0).toInt(), 1);
    }

    // ---------------------------------------------------------------- featured screen

    void featuredChainsTheGroups()
    {
        // An offline hub, so the only featured screen is the one under test.
        ContainerViewController* hub = startHub();
        serveGroups(sampleGroups());
        auto featured = showFeatured();
        QCOMPARE(featured->sectionTitle(), QStringLiteral("Spotlight"));
        QVERIFY(hub->loadingView()->isShowing());
        // The API object is gone once the chain has ended.
        QTRY_VERIFY(!featured->vexoAPI());
        // The three groups are asked once each, strictly in the order previews, spotlight,
        // primetime.
        QCOMPARE(requestedGroups(), (QStringList{"ipad_previews", "ipad_spotlight", "ipad_primetime"}));
        QTRY_VERIFY(!hub->loadingView()->isShowing());
        QVERIFY(!hub->hasPendingFailureAlert());

        QCOMPARE(featured->previewEpisodes()->size(), 3);
        QCOMPARE(featured->zrpPicksEpisodes().size(), 5);
        // Five spotlight videos wrap, giving 5 + 4 = 9 promo pages.
        QCOMPARE(featured->promoScrollView()->episodePromoViews().size(), 9);
        // One program per title, in case-insensitive title order.
        QStringList programs;
        for (const VEXOProgram& p : *featured->primeTimePrograms())
            programs << p.title();
        // "Harbor Lights" appears once, while "apple Hour" and "Apple Hour" stay separate; the
        // order ignores case.
        QCOMPARE(programs, (QStringList{"apple Hour", "Apple Hour", "Harbor Lights", "zebra Nights"}));

        SegmentedEpisodeSliderView* slider = featured->thumbnailSliderView();
        // No video is expiring, so there is no "Expiring Soon" segment and the default tab bar is
        // shown.
        QCOMPARE(slider->videos().keys(), (QStringList{"Previews", "Primetime"}));
        QCOMPARE(slider->currentSegment(), QStringLiteral("Previews"));
        QVERIFY(!featured->defaultTabBarView()->isHidden());
        QVERIFY(featured->extendedTabBarView()->isHidden());
        // The thumbnails on show get their pictures.
        for (EpisodeThumbnailView* v : slider->episodeThumbnailViews(QStringLiteral("Previews")))
            QVERIFY(!v->hasLoadedImage());
        // The thumbnail images are served only now; selecting the segment again requests them
        // anew.
        for (int i = 0; i < 3; ++i)
            servePng(QStringLiteral("/img/v%1-thumb.png").arg(1 + i).toUtf8());
        slider->changeSegment(QStringLiteral("Previews"));
        for (EpisodeThumbnailView* v : slider->episodeThumbnailViews(QStringLiteral("Previews")))
            QTRY_VERIFY(v->hasLoadedImage());
    }

    // Once loaded, every control of the screen the keyboard can reach shows its focus, unlike
    // hover.
    void featuredFocusIsVisible()
    {
        // Same loading as featuredChainsTheGroups, waited out through the hub's overlay.
        startHub();
        serveGroups(sampleGroups());
        auto featured = showFeatured();
        QTRY_VERIFY(!ContainerViewController::sharedInstance()->loadingView()->isShowing());
        QCOMPARE(featured->previewEpisodes()->size(), 3);
        // The offline hub's connection alert would keep the keys to itself.
        for (ui::AlertView* alert : ui::AlertView::visibleAlerts())
            alert->clickButtonAtIndex(0);
        QTRY_VERIFY(ui::AlertView::visibleAlerts().isEmpty());
        QWidget* v = featured->view();
        // The theme style sheet determines how focus looks, so it is applied before the check.
        v->setStyleSheet(ui::Theme::styleSheet()); // as the hub passes it to the screens it hosts
        v->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(v));
        int checked = 0;
        // Walks the reachable controls and counts those checked; on a failure it returns so that
        // the count check adds no second report.
        test::checkFocusLooks(v, &checked);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(checked >= 3); // the promos, their page dots, the slider
    }

    void featuredFailureStopsTheChain_data()
    {
        // Each row gives the group that fails, the group that comes back empty, the expected
        // request log, and the expected preview count.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<int>("previews");
        // A failing group is asked four times in all before the chain stops; -1 means no preview
        // episodes at all.
        QTest::newRow("previews fail") << "ipad_previews"
                                       << "" << QStringList(4, "ipad_previews") << -1;
        QTest::newRow("spotlight fails")
            << "ipad_spotlight"
            << "" << (QStringList{"ipad_previews"} + QStringList(4, "ipad_spotlight")) << 3;
        // An empty group is asked only once.
        QTest::newRow("primetime comes back empty")
            << ""
            << "ipad_primetime" << QStringList{"ipad_previews", "ipad_spotlight", "ipad_primetime"} << 3;
    }

    void featuredFailureStopsTheChain()
    {
        QFETCH(QString, failing);
        QFETCH(QString, empty);
        QFETCH(QStringList, requested);
        QFETCH(int, previews);
        ContainerViewController* hub = startHub();
        serveGroups(sampleGroups(), failing, empty);
        auto featured = showFeatured();
        QTRY_VERIFY(!featured->vexoAPI());
        // An empty primetime group raises the hub's failure alert as well.
        QVERIFY(hub->hasPendingFailureAlert());
        QVERIFY(!hub->loadingView()->isShowing());
        QCOMPARE(requestedGroups(), requested);
        // What arrived stays; nothing further is asked for.
        QCOMPARE(featured->previewEpisodes() ? int(featured->previewEpisodes()->size()) : -1, previews);
        QVERIFY(!featured->primeTimePrograms());
        QVERIFY(featured->thumbnailSliderView()->videos().isEmpty());
        // Three more seconds on the clock bring no further group requests.
        m_clock->advance(3000);
        QCOMPARE(requestedGroups(), requested);
    }

    void featuredExpiringTab_data()
    {
        // Each row gives the expiry of preview 1, whether it is added to spotlight too, and the
        // expected number of expiring entries.
        QTest::addColumn<double>("previewExpiresInDays");
        QTest::addColumn<bool>("alsoInSpotlight");
        QTest::addColumn<int>("expiring");
        QTest::newRow("nothing expiring") << -1.0 << false << 0;
        // An expiry in five days counts as expiring soon; one in seven days does not.
        QTest::newRow("expires in five days") << 5.0 << false << 1;
        QTest::newRow("expires in seven days") << 7.0 << false << 0;
        QTest::newRow("in two groups, counted twice") << 2.0 << true << 2;
    }

    void featuredExpiringTab()
    {
        QFETCH(double, previewExpiresInDays);
        QFETCH(bool, alsoInSpotlight);
        QFETCH(int, expiring);
        startHub();
        QMap<QString, QJsonArray> groups = sampleGroups(previewExpiresInDays);
        if (alsoInSpotlight)
            groups["ipad_spotlight"].append(groups["ipad_previews"].at(1));
        serveGroups(groups);
        auto featured = showFeatured();
        QTRY_VERIFY(!featured->vexoAPI());
        QCOMPARE(featured->expiringSoonPrograms().size(), expiring);
        SegmentedEpisodeSliderView* slider = featured->thumbnailSliderView();
        QCOMPARE(slider->videos().contains(QStringLiteral("Expiring Soon")), expiring > 0);
        // The extended bar, with its third "Expiring Soon" tab, replaces the default bar only when
        // something is expiring.
        QCOMPARE(featured->extendedTabBarView()->isHidden(), expiring == 0);
        QCOMPARE(featured->defaultTabBarView()->isHidden(), expiring > 0);

        // Tabs switch the slider's segment by the names of the bar on show.
        TabBarViewiPad* bar = expiring ? featured->extendedTabBarView() : featured->defaultTabBarView();
        QTest::mouseClick(bar->buttonItems().at(1), Qt::LeftButton);
        QCOMPARE(slider->currentSegment(), QStringLiteral("Primetime"));
        // Page-view paths as the screen records them: /previews/primetime for Primetime,
        // /spotlight/expiringSoon and /spotlight/previews for the others.
        QCOMPARE(pageViews().last(), QStringLiteral("/previews/primetime"));
        if (expiring) {
            QTest::mouseClick(bar->buttonItems().at(2), Qt::LeftButton);
            QCOMPARE(slider->currentSegment(), QStringLiteral("Expiring Soon"));
            QCOMPARE(slider->episodeThumbnailViews(QStringLiteral("Expiring Soon")).size(), expiring);
            QCOMPARE(pageViews().last(), QStringLiteral("/spotlight/expiringSoon"));
        }
        QTest::mouseClick(bar->buttonItems().at(0), Qt::LeftButton);
        QCOMPARE(slider->currentSegment(), QStringLiteral("Previews"));
        QCOMPARE(pageViews().last(), QStringLiteral("/spotlight/previews"));
    }

    void featuredTouchesOpenPages()
    {
        ContainerViewController* hub = startHub();
        serveGroups(sampleGroups());
        auto featured = showFeatured();
        QTRY_VERIFY(!featured->vexoAPI());
        // The screen observes slider taps while it is on show.
        QVERIFY(featured->isObservingSliderTaps());
        SegmentedEpisodeSliderView* slider = featured->thumbnailSliderView();

        EpisodeThumbnailView* preview = slider->episodeThumbnailViews(QStringLiteral("Previews")).at(2);
        QTest::mouseClick(preview, Qt::LeftButton, {}, preview->imageRect().center());
        // Preview index 2 opens "/episode/Preview Program 2/Preview 2".
        QTRY_COMPARE(pageViews().last(), QStringLiteral("/episode/Preview Program 2/Preview 2"));

        QTest::mouseClick(featured->defaultTabBarView()->buttonItems().at(1), Qt::LeftButton);
        // Primetime index 2 is "Harbor Lights" in the order [apple Hour, Apple Hour, Harbor
        // Lights, zebra Nights].
        EpisodeThumbnailView* program = slider->episodeThumbnailViews(QStringLiteral("Primetime")).at(2);
        QTest::mouseClick(program, Qt::LeftButton, {}, program->imageRect().center());
        QTRY_COMPARE(pageViews().last(), QStringLiteral("/program_page/Harbor Lights"));

        // A promo page opens the strip's video with the page's tag (here a copy of the last).
        PromoView* page = featured->promoScrollView()->episodePromoViews().at(1);
        QTest::mouseClick(
            page, Qt::LeftButton, {},
            page->mapFrom(featured->promoScrollView()->scrollView()->viewport(), QPoint(40, 60)));
        // Page index 1 is the copy of tag 4, so "Pick 4" opens.
        QTRY_COMPARE(pageViews().last(), QStringLiteral("/episode/Pick Program 4/Pick 4"));

        // Off screen, taps are not the featured screen's business.
        featured->willDisappear(false);
        // willDisappear stops the observing, so a tap sent straight to the slider adds no page
        // view.
        QVERIFY(!featured->isObservingSliderTaps());
        const int before = int(pageViews().size());
        slider->thumbnailTouched(slider->episodeThumbnailViews(QStringLiteral("Primetime")).at(0));
        QCOMPARE(int(pageViews().size()), before);
        Q_UNUSED(hub);
    }

    // The hub tears a screen down while a group is on its way: the answer reaches nobody and
    // the chain goes no further.
    void featuredGoneMidChain()
    {
        startHub();
        // The spotlight answer is held, so the chain stalls after previews.
        serveGroups(sampleGroups(), QString(), QString(), QStringLiteral("ipad_spotlight"));
        auto featured = showFeatured();
        QTRY_COMPARE(m_server->activeCount(), 1);
        // Previews have arrived and spotlight is in flight when the screen goes away.
        QTRY_VERIFY(featured->previewEpisodes().has_value());
        featured->willDisappear(false);
        featured->unloadView();
        QVERIFY(!featured->isObservingSliderTaps());
        featured.reset();
        m_server->releaseHeld();
        QTRY_COMPARE(m_server->activeCount(), 0);
        servePng("/img/sentinel.png");
        RecordingDelegate sentinel;
        ImageRequestQueue after(&sentinel);
        after.enqueueRequestForURLString(base() + "/img/sentinel.png", QStringLiteral("s"));
        QTRY_COMPARE(sentinel.received.size(), 1);
        // The sentinel proves the released spotlight answer was handled; primetime is never asked
        // for.
        QCOMPARE(requestedGroups(), (QStringList{"ipad_previews", "ipad_spotlight"}));
    }

    // The whole road against the embedded network: its three groups, its pictures.
    void featuredFromTheEmbeddedNetwork()
    {
        startHub();
        // Points the catalog at the sandbox for this test; init resets config afterwards.
        Config::shared().rebindToSandbox(m_sandbox->baseUrl());
        auto featured = showFeatured();
        // Generous 15-second timeouts, since the sandbox serves real content.
        QTRY_VERIFY_WITH_TIMEOUT(!featured->vexoAPI(), 15000);
        QVERIFY(!ContainerViewController::sharedInstance()->hasPendingFailureAlert());
        QVERIFY(featured->zrpPicksEpisodes().size() >= 5);
        QVERIFY(featured->promoScrollView()->infiniteScrollingAvailable());
        QVERIFY(!featured->primeTimePrograms()->isEmpty());
        QSet<QString> titles;
        for (const VEXOProgram& p : *featured->primeTimePrograms())
            titles.insert(p.title());
        // Primetime program titles are all distinct.
        QCOMPARE(titles.size(), featured->primeTimePrograms()->size());
        // Its spotlight holds a video that expires within days.
        QVERIFY(!featured->expiringSoonPrograms().isEmpty());
        QVERIFY(!featured->extendedTabBarView()->isHidden());
        for (EpisodeThumbnailView* v :
             featured->thumbnailSliderView()->episodeThumbnailViews(QStringLiteral("Previews")))
            QTRY_VERIFY_WITH_TIMEOUT(v->hasLoadedImage(), 15000);
        for (PromoView* p : featured->promoScrollView()->episodePromoViews())
            QTRY_VERIFY_WITH_TIMEOUT(p->hasLoadedImage(), 15000);
    }
};

// Creates the application and runs each private slot, calling init and cleanup around every test;
// the moc include below supplies the Q_OBJECT code for a class defined in this file.
QTEST_MAIN(TestFeatured)
#include "test_featured.moc"
