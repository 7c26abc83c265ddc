/*
 * Tests the VEXO catalog client in three layers: reading program and video records from JSON,
 * building and signing requests, and the full request path. That path runs against an embedded
 * sandbox service or a scripted loopback server, covering retries, caching, malformed answers and
 * cancelling. The anonymous-namespace helpers build complete JSON records with known values, and
 * tests alter one field at a time; Recorder is the delegate that collects every callback with its
 * request id. init empties the HTTP cache, resets the sandbox, the loopback routes and Config, and
 * points catalog.base_url at the sandbox. A test that wants the loopback server must switch with
 * useLoopback itself. A notification observer installed once collects failed-request notifications
 * into m_failures for tests to count.
 */
#include "LoopbackServer.h"
#include "SandboxControl.h"
#include "SandboxServer.h"
#include "catalog/VEXOClientAPI.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/NotificationCenter.h"
#include "core/Text.h"
#include "net/DownloadCache.h"
#include "net/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// Mime type of HLS streams; mediaFile uses it unless told otherwise, and files of any other type
// are passed over when a stream is chosen.
const QString kHLS = QStringLiteral("application/x-mpegURL");

// Image entries carry their usage inside a nested "type" object; records pick images by that
// usage.
QJsonObject image(const QString& usage, const QString& url)
{
    return QJsonObject{{"url", url}, {"type", QJsonObject{{"usage_type", usage}}}};
}

// Length is in milliseconds; records report whole seconds, so 1619999 gives 1619.
QJsonObject mediaFile(const QString& name, const QString& url, qint64 lengthMs, const QString& mime = kHLS)
{
    return QJsonObject{{"video_encoding", QJsonObject{{"mime_type", mime}, {"name", name}}},
                       {"video_data_url", url},
                       {"length_mseconds", lengthMs}};
}

// The id becomes part 4 of resource_uri split on '/': "", "vexo", "v1", "programs", "123", "".
// long_description is null to check it reads as "", and the ';' in the large image URL checks that
// programs drop it.
QJsonObject programJson(const QString& id = QStringLiteral("123"),
                        const QString& producer = QStringLiteral("ZRP"))
{
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(id)},
        {"title", QStringLiteral("Harbor Lights")},
        {"short_description", QStringLiteral("Boats at night.")},
        {"long_description", QJsonValue::Null},
        {"nola_root", QStringLiteral("HBLT")},
        {"website", QStringLiteral("https://harbor.example/")},
        {"shop_url", QStringLiteral("https://shop.example/harbor")},
        {"associated_images", QJsonArray{image("iPad-Large", "https://img.example/p;large.png"),
                                         image("iPhone-Medium", "https://img.example/p-medium.png")}},
        {"producer", QJsonObject{{"name", producer}}},
    };
}

// A complete, playable, available video that tests change one field at a time. tp_media_object_id
// 2365001234 is above 2147483647, so it must survive beyond 32-bit int range; episodeFields
// expects the text "2365001234".
QJsonObject videoJson(const QString& id = QStringLiteral("501"))
{
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/videos/%1/").arg(id)},
        {"title", QStringLiteral("The Night Ferry")},
        {"short_description", QStringLiteral("Crossing.")},
        {"long_description", QStringLiteral("A long crossing.")},
        {"tp_media_object_id", 2365001234LL},
        {"nola_episode", 104},
        {"nola_root", QStringLiteral("HBLT")},
        {"type", QStringLiteral("Episode")},
        {"gated_content", 1},
        {"availability", QStringLiteral("Available")},
        {"airdate", QStringLiteral("2025-12-30 20:00:00")},
        {"expire_datetime", QStringLiteral("2026-02-01 06:30:00")},
        {"itunes_link", QStringLiteral("https://store.example/v501")},
        {"buy_dvd_link", QString()},
        {"associated_images", QJsonArray{image("iPad-Small", "https://img.example/v-small.png"),
                                         image("iPhone-Medium", "https://img.example/v;medium.png")}},
        {"mediafiles", QJsonArray{mediaFile("iPad-16x9", "https://media.example/501.m3u8?a=1", 1619999)}},
        {"is_segment", false},
        {"program", programJson()},
        {"producer", QJsonObject{{"name", QStringLiteral("ZRP")}}},
    };
}

// Wraps records as {"results":[...]}, the envelope the client reads, in compact form.
QByteArray resultsBody(const QJsonArray& results)
{
    return QJsonDocument(QJsonObject{{"results", results}}).toJson(QJsonDocument::Compact);
}

// Delegate that keeps every callback with its request id, in arrival order.
class Recorder : public QObject, public VEXOClientAPIDelegate
{
public:
    QList<QPair<QString, VEXOResults>> found;
    QList<QPair<QString, Error>> failed;
    // Runs after the callback is recorded, so it may delete the client that called it.
    std::function<void()> onCallback;

    void didFindResults(const QString& requestId, const VEXOResults& results) override
    {
        found.append({requestId, results});
        if (onCallback)
            onCallback();
    }
    void didFail(const QString& requestId, const Error& error) override
    {
        failed.append({requestId, error});
        if (onCallback)
            onCallback();
    }
    // Successes plus failures; tests poll this for the number of callbacks.
    int calls() const { return int(found.size() + failed.size()); }
};

using test::fetch;

} // namespace

class TestCatalog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // HTTP cache in the temporary directory, installed in HttpClient for the whole run and emptied
    // in every init.
    std::unique_ptr<DownloadCache> m_cache;
    std::unique_ptr<SandboxServer> m_sandbox;
    // One scripted server for the whole run: stopping one waits out its keep-alive connections.
    std::unique_ptr<LoopbackServer> m_loop;
    // Sandbox base URL plus /vexo/v1/, restored as catalog.base_url in every init.
    QString m_sandboxCatalog;
    // Every failed-request notification posted since the last init.
    QList<Notification> m_failures;

    void useSandbox() { Config::shared().setValue(QStringLiteral("catalog.base_url"), m_sandboxCatalog); }
    // The client reads catalog.base_url from Config, so this sends every following request to the
    // loopback server's /vexo/v1/ path.
    void useLoopback(const LoopbackServer& server)
    {
        Config::shared().setValue(QStringLiteral("catalog.base_url"),
                                  server.url(QStringLiteral("/vexo/v1/")).toString());
    }
    // Joins strings, so path may carry its own query, as sandboxCatalogLog's does.
    QUrl sandboxURL(const QString& path) const { return QUrl(m_sandbox->baseUrl().toString() + path); }

    // The sandbox's record of the catalog requests it received, each with the status it answered;
    // the reset in init makes its size this test's request count.
    QJsonArray sandboxCatalogLog()
    {
        const HttpResponse r = fetch(sandboxURL(QStringLiteral("/_sandbox/requests?prefix=/vexo/v1/")));
        return QJsonDocument::fromJson(r.body).object().value(QLatin1String("requests")).toArray();
    }
    // The order goes to the sandbox as compact JSON; a refusal fails the test with the sandbox's
    // message.
    void addFault(const QJsonObject& order)
    {
        QString error;
        QVERIFY2(m_sandbox->addFault(QString::fromUtf8(QJsonDocument(order).toJson(QJsonDocument::Compact)),
                                     &error),
                 qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The cache is installed before any request, so every answer passes through it.
        m_cache = std::make_unique<DownloadCache>(m_dir.filePath(QStringLiteral("http-cache")));
        HttpClient::shared().setCache(m_cache.get());
        m_sandbox = std::make_unique<SandboxServer>(SandboxOptions{});
        QString error;
        QVERIFY2(m_sandbox->start(&error), qPrintable(error));
        m_sandboxCatalog = m_sandbox->baseUrl().toString() + QStringLiteral("/vexo/v1/");
        m_loop = std::make_unique<LoopbackServer>();
        // Registered once for the run; the lambda appends to m_failures, which init clears.
        NotificationCenter::defaultCenter().addObserver(
            this, VEXOClientAPI::kFailedRequestNotification,
            [this](const Notification& n) { m_failures.append(n); });
    }

    void cleanupTestCase()
    {
        // Removes every observer registered under this object.
        NotificationCenter::defaultCenter().removeObserver(this);
        // The client lets go of the cache before m_cache is destroyed along with the test object.
        HttpClient::shared().setCache(nullptr);
        m_loop.reset();
        m_sandbox.reset();
    }

    void init()
    {
        // An empty cache keeps one test's answers from serving another.
        m_cache->clear();
        m_failures.clear();
        // Resets the sandbox's state, its request log included, so each test counts only its own
        // requests.
        fetch(sandboxURL(QStringLiteral("/_sandbox/reset")), "POST");
        // Answers still held from an earlier test are let go before the routes are cleared.
        m_loop->releaseHeld();
        m_loop->reset();
        // Defaults first, then the sandbox base URL, which the reset would otherwise leave at its
        // default.
        Config::shared().resetToDefaults();
        useSandbox();
        // Tablet without a scale-2 screen and without QA keys, unless a test chooses otherwise.
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
        VEXOClientAPI::setUseQAKeys(false);
    }

    void cleanup()
    {
        // Clears any shared clock and the device override, so the next test runs on real time and
        // the real device.
        Clock::setShared(nullptr);
        VEXOClientAPI::setDeviceForTesting(std::nullopt, std::nullopt);
    }

    // ---------------------------------------------------------------- records

    void renditionChoice_data()
    {
        // tablet picks the tablet or phone ranking; segment sets is_segment.
        QTest::addColumn<bool>("tablet");
        QTest::addColumn<bool>("segment");
        QTest::addColumn<QString>("files"); // "!" marks a file that is not HLS
        QTest::addColumn<int>("chosen");    // index; -1 no record; -2 a record without a stream

        // Trace: iPhone-16x9 at 0 beats the first file, iPad-4x3 at 1 beats it, and the later
        // iPhone-16x9 never replaces a 4x3, so index 1.
        QTest::newRow("4x3 beats both 16x9 phone files")
            << true << false << "iPhone-16x9,iPad-4x3,iPhone-16x9" << 1;
        // iPad-16x9 stops the search, so the iPad-4x3 after it is never looked at.
        QTest::newRow("iPad-16x9 ends the walk") << true << false << "iPhone-16x9,iPad-16x9,iPad-4x3" << 1;
        QTest::newRow("later 4x3 wins") << true << false << "iPad-4x3,iPad-4x3" << 1;
        QTest::newRow("phone 16x9 over first file") << true << false << "iPhone-4x3,iPhone-16x9" << 1;
        QTest::newRow("phone 16x9 never over 4x3") << true << false << "iPad-4x3,iPhone-16x9" << 0;
        QTest::newRow("first file when nothing ranks") << true << false << "iPhone-4x3,iPhone-4x3" << 0;
        // The mp4 file is skipped though its name ranks highest, leaving the first HLS file.
        QTest::newRow("non-HLS skipped") << true << false << "!iPad-16x9,iPhone-4x3" << 1;
        QTest::newRow("only non-HLS: dropped") << true << false << "!iPad-16x9" << -1;
        QTest::newRow("no files: dropped") << true << false << "" << -1;
        // A segment is kept without a stream, whereas a full video without one is dropped.
        QTest::newRow("segment without stream kept") << true << true << "!iPad-16x9" << -2;
        QTest::newRow("phone: iPhone-16x9 first rank")
            << false << false << "iPad-16x9,iPhone-16x9,iPad-4x3" << 1;
        // On a phone iPad-4x3 ranks above iPad-16x9.
        QTest::newRow("phone: iPad-16x9 is third") << false << false << "iPad-4x3,iPad-16x9" << 0;
        QTest::newRow("phone: iPad-16x9 over first") << false << false << "iPhone-4x3,iPad-16x9" << 1;
    }

    // Each file gets URL f<i>.m3u8?s=1 and a length of (i+1)*1000+999 ms, so the chosen index
    // shows in both the URL and the duration.
    void renditionChoice()
    {
        QFETCH(bool, tablet);
        QFETCH(bool, segment);
        QFETCH(QString, files);
        QFETCH(int, chosen);
        VEXOClientAPI::setDeviceForTesting(tablet ? Device::IdiomPad : Device::IdiomPhone, false);

        QJsonArray list;
        // split() of an empty string would give one empty name, so "" means no files at all.
        const QStringList names = files.isEmpty() ? QStringList() : files.split(QLatin1Char(','));
        for (int i = 0; i < names.size(); ++i) {
            QString name = names.at(i);
            const bool hls = !name.startsWith(QLatin1Char('!'));
            name.remove(QLatin1Char('!'));
            // For example index 1 gets f1.m3u8?s=1 and 2999 ms, which reads back as 2 seconds.
            list.append(mediaFile(name, QStringLiteral("https://media.example/f%1.m3u8?s=1").arg(i),
                                  (i + 1) * 1000 + 999, hls ? kHLS : QStringLiteral("video/mp4")));
        }
        QJsonObject v = videoJson();
        v["mediafiles"] = list;
        v["is_segment"] = segment;
        const std::optional<VEXOEpisode> e = VEXOEpisode::episodeWithDictionary(v);
        if (chosen == -1) {
            QVERIFY(!e);
            return;
        }
        QVERIFY(e);
        if (chosen == -2) {
            QVERIFY(!e->videoDataURL());
            QVERIFY(!e->program()); // segments carry no program
            return;
        }
        const QString device = tablet ? QStringLiteral("iPad") : QStringLiteral("iPhone");
        // The chosen URL keeps its query and gains &player=<device>-<version>, e.g.
        // f1.m3u8?s=1&player=iPad-<version>.
        QCOMPARE(e->videoDataURL().value_or(QString()),
                 QStringLiteral("https://media.example/f%1.m3u8?s=1&player=%2-%3")
                     .arg(chosen)
                     .arg(device, Bundle::version()));
        QCOMPARE(e->duration(), chosen + 1); // milliseconds / 1000, toward zero
    }

    void imageChoice_data()
    {
        // idiom is a Device idiom as int and retina a scale-2 screen; image and thumbnail name the
        // usages expected for each role.
        QTest::addColumn<int>("idiom");
        QTest::addColumn<bool>("retina");
        QTest::addColumn<QString>("usages");
        QTest::addColumn<QString>("image"); // usage whose URL is chosen; "" none
        QTest::addColumn<QString>("thumbnail");

        const QString all = QStringLiteral("iPad-Small,iPhone-Small,iPad-Large,iPhone-Medium");
        // Tablet: iPad-Large for the image, iPhone-Medium for the thumbnail.
        QTest::newRow("tablet") << int(Device::IdiomPad) << false << all << "iPad-Large"
                                << "iPhone-Medium";
        // Scale-2 phone: the two usages swap roles compared with the tablet.
        QTest::newRow("scale-2 phone") << int(Device::IdiomPhone) << true << all << "iPhone-Medium"
                                       << "iPad-Large";
        QTest::newRow("other phone") << int(Device::IdiomPhone) << false << all << "iPhone-Small"
                                     << "iPhone-Medium";
        // With only small images the tablet uses iPad-Small for both roles.
        QTest::newRow("tablet, fallbacks") << int(Device::IdiomPad) << false << "iPad-Small,iPhone-Small"
                                           << "iPad-Small"
                                           << "iPad-Small";
        // iPhone-Small serves as a tablet thumbnail but never as its image.
        QTest::newRow("tablet, only small phone") << int(Device::IdiomPad) << false << "iPhone-Small"
                                                  << ""
                                                  << "iPhone-Small";
        // An unknown usage fills neither role.
        QTest::newRow("nothing usable") << int(Device::IdiomPad) << false << "Banner"
                                        << ""
                                        << "";
    }

    void imageChoice()
    {
        QFETCH(int, idiom);
        QFETCH(bool, retina);
        QFETCH(QString, usages);
        QFETCH(QString, image);
        QFETCH(QString, thumbnail);
        VEXOClientAPI::setDeviceForTesting(idiom, retina);

        // The same list goes to the program and the video, so both choose from identical usages.
        QJsonArray images;
        for (const QString& usage : usages.split(QLatin1Char(',')))
            images.append(::image(usage, QStringLiteral("https://img.example/%1;x.png").arg(usage)));
        QJsonObject p = programJson();
        p["associated_images"] = images;
        QJsonObject v = videoJson();
        v["associated_images"] = images;

        const VEXOProgram program = VEXOProgram::programWithDictionary(p);
        const std::optional<VEXOEpisode> episode = VEXOEpisode::episodeWithDictionary(v);
        QVERIFY(episode);
        // Programs drop ";" from their image addresses and use "" for none; videos keep the
        // address and use none.
        const auto programURL = [](const QString& usage) {
            return usage.isEmpty() ? QString() : QStringLiteral("https://img.example/%1x.png").arg(usage);
        };
        const auto videoURL = [](const QString& usage) -> std::optional<QString> {
            if (usage.isEmpty())
                return std::nullopt;
            return QStringLiteral("https://img.example/%1;x.png").arg(usage);
        };
        QCOMPARE(program.imageURL(), programURL(image));
        QCOMPARE(program.thumbnailURL(), programURL(thumbnail));
        QCOMPARE(episode->imageURL(), videoURL(image));
        QCOMPARE(episode->thumbnailURL(), videoURL(thumbnail));
    }

    // Same usage twice with a non-object between: the non-object is skipped and the later URL
    // replaces the earlier one.
    void laterImageOfSameUsageWins()
    {
        QJsonObject p = programJson();
        p["associated_images"] =
            QJsonArray{image("iPad-Large", "https://img.example/first.png"), QJsonValue(7),
                       image("iPad-Large", "https://img.example/second.png")};
        QCOMPARE(VEXOProgram::programWithDictionary(p).imageURL(),
                 QStringLiteral("https://img.example/second.png"));
    }

    void programFields_data()
    {
        // An Undefined resourceURI means the key is left out; programId "-" means none; local is
        // the expected isLocalProgram().
        QTest::addColumn<QJsonValue>("resourceURI");
        QTest::addColumn<QJsonValue>("producer");
        QTest::addColumn<QString>("programId"); // "-" none
        QTest::addColumn<bool>("local");

        const QJsonValue zrp = QJsonObject{{"name", "ZRP"}};
        QTest::newRow("id at index 4") << QJsonValue("/vexo/v1/programs/123/") << zrp << "123" << false;
        // Without the trailing slash no id is read, though "123" still sits at part 4.
        QTest::newRow("no trailing slash") << QJsonValue("/vexo/v1/programs/123") << zrp << "-" << false;
        QTest::newRow("missing uri") << QJsonValue(QJsonValue::Undefined) << zrp << "-" << false;
        QTest::newRow("uri of wrong type") << QJsonValue(QJsonArray{1}) << zrp << "-" << false;
        QTest::newRow("producer null")
            << QJsonValue("/vexo/v1/programs/9/") << QJsonValue(QJsonValue::Null) << "9" << false;
        // A producer name other than the one programJson uses makes the program local.
        QTest::newRow("station producer")
            << QJsonValue("/vexo/v1/programs/9/") << QJsonValue(QJsonObject{{"name", "KXZR"}}) << "9" << true;
        // A null name, a null producer and a producer list all count as not local.
        QTest::newRow("producer name null")
            << QJsonValue("/vexo/v1/programs/9/") << QJsonValue(QJsonObject{{"name", QJsonValue::Null}})
            << "9" << false;
        QTest::newRow("producer is a list")
            << QJsonValue("/vexo/v1/programs/9/") << QJsonValue(QJsonArray{QJsonObject{{"name", "KXZR"}}})
            << "9" << false;
    }

    void programFields()
    {
        QFETCH(QJsonValue, resourceURI);
        QFETCH(QJsonValue, producer);
        QFETCH(QString, programId);
        QFETCH(bool, local);
        QJsonObject p = programJson();
        // resource_uri is removed first, so Undefined rows really lack it.
        p.remove("resource_uri");
        if (!resourceURI.isUndefined())
            p["resource_uri"] = resourceURI;
        p["producer"] = producer;
        const VEXOProgram program = VEXOProgram::programWithDictionary(p);
        QCOMPARE(program.programId().value_or(QStringLiteral("-")), programId);
        QCOMPARE(program.isLocalProgram(), local);
        // The record keeps the input as given, converted to CBOR, whatever fields it could not
        // read.
        QCOMPARE(program.programDictionary(), QCborMap::fromJsonObject(p));
    }

    void programTextsAndLinks()
    {
        QJsonObject p = programJson();
        VEXOProgram program = VEXOProgram::programWithDictionary(p);
        QCOMPARE(program.title(), QStringLiteral("Harbor Lights"));
        QCOMPARE(program.longDescription(), QString()); // null becomes ""
        QCOMPARE(program.website(), std::optional<QString>(QStringLiteral("https://harbor.example/")));
        // shop_url becomes the single buy link under a fixed label.
        QCOMPARE(program.buyLinks(),
                 (QMap<QString, QString>{{"Visit the program shop", "https://shop.example/harbor"}}));

        // An empty shop_url gives no link, a null website none, a list title "", and a numeric
        // nola_root its text "42".
        p["shop_url"] = QString();
        p["website"] = QJsonValue::Null;
        p["title"] = QJsonArray{"not", "a", "title"};
        p["nola_root"] = 42;
        program = VEXOProgram::programWithDictionary(p);
        QVERIFY(program.buyLinks().isEmpty());
        QVERIFY(!program.website());
        QCOMPARE(program.title(), QString());
        QCOMPARE(program.nolaRoot(), std::optional<QString>(QStringLiteral("42")));
    }

    void episodeFields()
    {
        // Tablet without scale 2, so the iPad-16x9 file is the stream.
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
        const std::optional<VEXOEpisode> e = VEXOEpisode::episodeWithDictionary(videoJson());
        QVERIFY(e);
        QCOMPARE(e->title(), std::optional<QString>(QStringLiteral("The Night Ferry")));
        QCOMPARE(e->resourceURI(), QStringLiteral("/vexo/v1/videos/501/"));
        // Numbers come back as text; 104 gives "104".
        QCOMPARE(e->mediaID(), QStringLiteral("2365001234"));
        QCOMPARE(e->nolaEpisode(), QStringLiteral("104"));
        QCOMPARE(e->videoType(), QStringLiteral("Episode"));
        QCOMPARE(e->gatedContent(), 1);
        // The "yyyy-MM-dd HH:mm:ss" dates are read as UTC.
        QCOMPARE(e->airdate(),
                 std::optional<QDateTime>(QDateTime(QDate(2025, 12, 30), QTime(20, 0), Qt::UTC)));
        QCOMPARE(e->expires(), std::optional<QDateTime>(QDateTime(QDate(2026, 2, 1), QTime(6, 30), Qt::UTC)));
        // The empty buy_dvd_link adds nothing, so only the store link is listed.
        QCOMPARE(e->buyLinks(),
                 (QMap<QString, QString>{{"Buy this video on iTunes", "https://store.example/v501"}}));
        QCOMPARE(e->duration(), 1619);
        QVERIFY(!e->isSegment());
        QVERIFY(e->program());
        QCOMPARE(e->program()->title(), QStringLiteral("Harbor Lights"));
        QVERIFY(!e->program()->isLocalProgram());
        // Watch position and time exist only on entries that went through the history, as
        // historyEntryRebuilds shows.
        QVERIFY(!e->seekTime());
        QVERIFY(!e->lastWatched());
        QCOMPARE(e->episodeDictionary(), QCborMap::fromJsonObject(videoJson()));

        // A station's video makes its program local, whatever the program's own producer says.
        QJsonObject v = videoJson();
        v["producer"] = QJsonObject{{"name", "KXZR"}};
        QVERIFY(VEXOEpisode::episodeWithDictionary(v)->program()->isLocalProgram());

        // Missing optional fields read as their defaults.
        for (const char* key :
             {"type", "gated_content", "nola_episode", "tp_media_object_id", "title", "airdate"})
            v.remove(QLatin1String(key));
        const std::optional<VEXOEpisode> bare = VEXOEpisode::episodeWithDictionary(v);
        QVERIFY(bare);
        // Defaults: type "Clip", gated 0, episode "0", media id "", no title and no airdate; the
        // record still builds.
        QCOMPARE(bare->videoType(), QStringLiteral("Clip"));
        QCOMPARE(bare->gatedContent(), 0);
        QCOMPARE(bare->nolaEpisode(), QStringLiteral("0"));
        QCOMPARE(bare->mediaID(), QString());
        QVERIFY(!bare->title());
        QVERIFY(!bare->airdate());
        // The episode link is a fixed base with the media id appended; without one it ends at the
        // slash.
        QCOMPARE(bare->episodeLink(), QStringLiteral("https://video.zrp.example/video/"));
        QCOMPARE(e->episodeLink(), QStringLiteral("https://video.zrp.example/video/2365001234"));
    }

    // Fields of the wrong JSON type never reach a record: they read as missing.
    void episodeFieldsOfWrongType_data()
    {
        // builds says whether a record is still made; the fields themselves are checked per key
        // below.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("builds");

        // Only "yyyy-MM-dd HH:mm:ss" is read; an impossible date, ISO text and a number all give
        // no airdate.
        QTest::newRow("airdate not a date") << "airdate" << QJsonValue("2025-13-40 25:61:00") << true;
        QTest::newRow("airdate ISO form") << "airdate" << QJsonValue("2025-12-30T20:00:00Z") << true;
        QTest::newRow("airdate a number") << "airdate" << QJsonValue(1767124800) << true;
        QTest::newRow("title an object") << "title" << QJsonValue(QJsonObject{{"a", 1}}) << true;
        // A media id given as text is used as it stands.
        QTest::newRow("media id as text") << "tp_media_object_id" << QJsonValue("2365001234") << true;
        // gated_content as the text "1" still reads 1, whereas a list reads 0.
        QTest::newRow("gated as text") << "gated_content" << QJsonValue("1") << true;
        QTest::newRow("gated a list") << "gated_content" << QJsonValue(QJsonArray{1}) << true;
        QTest::newRow("program a list") << "program" << QJsonValue(QJsonArray{}) << true;
        QTest::newRow("images an object") << "associated_images" << QJsonValue(QJsonObject{}) << true;
        // mediafiles that are not a list of objects leave no stream, so this full video is
        // dropped.
        QTest::newRow("mediafiles an object") << "mediafiles" << QJsonValue(QJsonObject{}) << false;
        QTest::newRow("mediafiles of numbers") << "mediafiles" << QJsonValue(QJsonArray{1, 2}) << false;
        // "Expired" drops the record even though it has a stream.
        QTest::newRow("expired") << "availability" << QJsonValue("Expired") << false;
    }

    void episodeFieldsOfWrongType()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, builds);
        QJsonObject v = videoJson();
        v[key] = value;
        const std::optional<VEXOEpisode> e = VEXOEpisode::episodeWithDictionary(v);
        QCOMPARE(e.has_value(), builds);
        if (!e)
            return;
        if (key == QLatin1String("airdate"))
            QVERIFY(!e->airdate());
        if (key == QLatin1String("title"))
            QVERIFY(!e->title());
        if (key == QLatin1String("tp_media_object_id"))
            QCOMPARE(e->mediaID(), QStringLiteral("2365001234"));
        if (key == QLatin1String("gated_content"))
            QCOMPARE(e->gatedContent(), value.isString() ? 1 : 0);
        if (key == QLatin1String("program"))
            QVERIFY(!e->program());
        if (key == QLatin1String("associated_images"))
            QVERIFY(!e->imageURL() && !e->thumbnailURL());
    }

    void expiry_data()
    {
        // Days from the clock's now to expire_datetime; window is the argument passed to
        // expiresInNumberOfDays.
        QTest::addColumn<double>("daysLeft"); // NaN: no expiry date
        QTest::addColumn<int>("window");
        QTest::addColumn<bool>("expiring");

        QTest::newRow("10 days of 7") << 10.0 << 7 << true;
        QTest::newRow("11 days of 7") << 11.0 << 7 << false;
        // Half-day steps around the boundary: with a 7-day window 10.4 days still counts and 10.6
        // does not.
        QTest::newRow("10.4 days of 7") << 10.4 << 7 << true;
        QTest::newRow("10.6 days of 7") << 10.6 << 7 << false;
        // A date already past counts, with window 0 as well.
        QTest::newRow("already expired") << -3.0 << 7 << true;
        QTest::newRow("1.4 days of 1") << 1.4 << 1 << true;
        QTest::newRow("1.6 days of 1") << 1.6 << 1 << false;
        // A record without an expiry date never counts.
        QTest::newRow("no expiry") << qQNaN() << 7 << false;
        QTest::newRow("window 0, future") << 2.0 << 0 << false;
        QTest::newRow("window 0, past") << -0.5 << 0 << true;
    }

    void expiry()
    {
        QFETCH(double, daysLeft);
        QFETCH(int, window);
        QFETCH(bool, expiring);
        // Fixed clock, installed by the scope for this function only, so the written dates are
        // exact.
        VirtualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
        VirtualClock::Scope scope(clock);
        QJsonObject v = videoJson();
        // The date is written in the record's own format; 10.4 days is 898560 seconds, and the
        // qint64 cast drops any fraction of a second.
        if (qIsNaN(daysLeft))
            v.remove("expire_datetime");
        else
            v["expire_datetime"] =
                clock.now().addSecs(qint64(daysLeft * 86400)).toString("yyyy-MM-dd HH:mm:ss");
        QCOMPARE(VEXOEpisode::episodeWithDictionary(v)->expiresInNumberOfDays(window), expiring);
    }

    void comparisons()
    {
        // Builds a record with a given id, airdate and program title; the stream from videoJson
        // keeps the optional filled for the dereference.
        auto episode = [](const QString& id, const QJsonValue& airdate, const QString& programTitle) {
            QJsonObject v = videoJson(id);
            v["airdate"] = airdate;
            QJsonObject p = programJson();
            p["title"] = programTitle;
            v["program"] = p;
            return *VEXOEpisode::episodeWithDictionary(v);
        };
        QList<VEXOEpisode> list{
            episode("1", "2025-01-01 00:00:00", "beta"), episode("2", QJsonValue::Null, "Alpha"),
            episode("3", "2026-01-01 00:00:00", "alpha"), episode("4", "garbage", "Gamma"),
            episode("5", "2025-06-01 00:00:00", "BETA")};
        // Newest first; undated videos last. A consistent ordering, so std::sort is safe with it.
        std::sort(list.begin(), list.end(),
                  [](const VEXOEpisode& a, const VEXOEpisode& b) { return a.compareAirdateDesc(b) < 0; });
        // A resource URI split on '/' has the id at part 4, so order lists ids.
        QStringList order;
        for (const VEXOEpisode& e : list)
            order << e.resourceURI().section(QLatin1Char('/'), 4, 4);
        // Dated records newest first: 2026 (3), 2025-06 (5), 2025-01 (1); the null and the
        // "garbage" airdates are both undated and come last in either order.
        QCOMPARE(order.mid(0, 3), (QStringList{"3", "5", "1"}));
        QCOMPARE(list.at(3).compareAirdateDesc(list.at(4)), 0);

        // Program-title comparison ignores case: "beta" and "BETA" are equal, and "alpha" sorts
        // before "Beta".
        QCOMPARE(episode("1", QJsonValue::Null, "beta")
                     .compareProgramTitle(episode("2", QJsonValue::Null, "BETA")),
                 0);
        QVERIFY(episode("1", QJsonValue::Null, "alpha")
                    .compareProgramTitle(episode("2", QJsonValue::Null, "Beta")) < 0);

        QJsonObject a = programJson("1"), b = programJson("1"), c = programJson("2");
        a["title"] = "beta";
        b["title"] = "Beta";
        const VEXOProgram pa = VEXOProgram::programWithDictionary(a),
                          pb = VEXOProgram::programWithDictionary(b),
                          pc = VEXOProgram::programWithDictionary(c);
        // Equality and hash follow resource_uri alone, so the differing titles do not matter.
        QVERIFY(pa == pb); // same resource URI
        QCOMPARE(qHash(pa), qHash(pb));
        QVERIFY(pa != pc);
        // "Beta" sorts before "beta" because 'B' (0x42) comes before 'b' (0x62).
        QVERIFY(pb.compare(pa) < 0); // case-sensitive: upper case first
        QJsonObject noURI = programJson();
        noURI.remove("resource_uri");
        // A program without resource_uri is not equal even to one built from the same dictionary.
        QVERIFY(VEXOProgram::programWithDictionary(noURI) != VEXOProgram::programWithDictionary(noURI));
    }

    void historyEntryRebuilds()
    {
        VirtualClock clock(QDateTime(QDate(2026, 1, 7), QTime(18, 45, 10), Qt::UTC));
        VirtualClock::Scope scope(clock);
        const VEXOEpisode original = *VEXOEpisode::episodeWithDictionary(videoJson());
        QCborMap entry = original.episodeDictionary();
        // Adds seek_time 734 and last_watched, taken from the clock, to the map.
        VEXOEpisode::addSeekTimeToDictionary(734, entry);
        QVERIFY(entry.value(QLatin1String("last_watched")).isDateTime());

        // Through its archive form and back, as the history store keeps it.
        const QCborMap stored = QCborValue::fromCbor(QCborValue(entry).toCbor()).toMap();
        // The same factory accepts a CBOR map as well as JSON.
        const std::optional<VEXOEpisode> rebuilt = VEXOEpisode::episodeWithDictionary(stored);
        QVERIFY(rebuilt);
        QCOMPARE(rebuilt->seekTime(), std::optional<int>(734));
        // Exactly the fixed clock time, so the date survives the CBOR round trip.
        QCOMPARE(rebuilt->lastWatched(), std::optional<QDateTime>(clock.now()));
        QCOMPARE(rebuilt->resourceURI(), original.resourceURI());
        QCOMPARE(rebuilt->videoDataURL(), original.videoDataURL());
        QCOMPARE(rebuilt->airdate(), original.airdate());
        QCOMPARE(rebuilt->program()->title(), original.program()->title());
        // Removing the two added keys must give the original back, so nothing else was added or
        // lost.
        QCborMap withoutExtras = rebuilt->episodeDictionary();
        withoutExtras.remove(QLatin1String("seek_time"));
        withoutExtras.remove(QLatin1String("last_watched"));
        QCOMPARE(withoutExtras, original.episodeDictionary());
    }

    // ---------------------------------------------------------------- signing

    void canonicalQuery_data()
    {
        // query is the input; canonical is the text that is signed and sent.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("canonical");

        // fields already sorts before filter_slug ('e' before 'l'), so the order stays; the comma
        // becomes %2C.
        QTest::newRow("comma escaped, order kept")
            << "fields=associated_images,producer&filter_slug=sample"
            << "fields=associated_images%2Cproducer&filter_slug=sample";
        QTest::newRow("%20 becomes +") << "filter_name=Prime%20Time"
                                       << "filter_name=Prime+Time";
        // Keys sort by code point, upper case first: A, B, a, b.
        QTest::newRow("upper case sorts first") << "b=1&a=2&B=3&A=4"
                                                << "A=4&B=3&a=2&b=1";
        // A % already in the input is escaped again to %25, unlike the %20 row.
        QTest::newRow("existing escape escaped again") << "filter_id__in=1%2C2"
                                                       << "filter_id__in=1%252C2";
        // Every reserved character is escaped with upper-case hex.
        QTest::newRow("reserved characters") << "q=!*'();:@$,/?#[]"
                                             << "q=%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%23%5B%5D";
        // The é goes out as its two UTF-8 bytes C3 A9, and the blank as +.
        QTest::newRow("UTF-8 bytes, raw blank as +")
            << QStringLiteral("filter_slug=caf\u00e9 bar") << "filter_slug=caf%C3%A9+bar";
        // Letters, digits and '-', '_', '.', '~', '+' pass through.
        QTest::newRow("kept marks") << "x=a-b_c.d~e+f"
                                    << "x=a-b_c.d~e+f";
    }

    void canonicalQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, canonical);
        QCOMPARE(VEXOClientAPI::canonicalQuery(query), canonical);
    }

    void signedRequest()
    {
        // Fixed at 1767225600 seconds, which the timestamp header must repeat.
        VirtualClock clock(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
        VirtualClock::Scope scope(clock);
        const QString base = QStringLiteral("https://catalog.example/vexo/v1/");
        const HttpRequest r = VEXOClientAPI::requestSignedWithURL(
            base + QStringLiteral("programs/?fields=associated_images,producer&filter_slug=sample"),
            QStringLiteral("KEY-1"), QStringLiteral("secret"));
        const QString expectedURL =
            base + QStringLiteral("programs/?fields=associated_images%2Cproducer&filter_slug=sample");
        // The URL goes out in canonical form, comma escaped.
        QCOMPARE(r.url.toString(QUrl::FullyEncoded), expectedURL);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("X-ZRPAuth-Timestamp"), QByteArray("1767225600"));
        QCOMPARE(r.header("X-ZRPAuth-Consumer-Key"), QByteArray("KEY-1"));
        const QByteArray nonce = r.header("X-ZRPAuth-Nonce");
        // 36 characters of upper-case hex and hyphens, the layout of a UUID.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$"))
                    .match(QString::fromLatin1(nonce))
                    .hasMatch());
        const QByteArray signature = r.header("X-ZRPAuth-Signature");
        // 40 lower-case hex digits, the length of a SHA-1 digest.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$"))
                    .match(QString::fromLatin1(signature))
                    .hasMatch());
        // Recomputed here: HMAC-SHA1 keyed by the secret over "GET", the sent URL, the timestamp,
        // the consumer key and the nonce, joined without separators.
        QCOMPARE(QString::fromLatin1(signature),
                 Text::hmacSha1Hex(QStringLiteral("secret"), QStringLiteral("GET") + expectedURL +
                                                                 QStringLiteral("1767225600KEY-1") +
                                                                 QString::fromLatin1(nonce)));

        const HttpRequest again =
            VEXOClientAPI::requestSignedWithURL(expectedURL, QStringLiteral("KEY-1"), QStringLiteral("s"));
        // Each request draws a new nonce, even for the same URL.
        QVERIFY(again.header("X-ZRPAuth-Nonce") != nonce);
    }

    void requestTemplates_data()
    {
        // operation is the case number in requestTemplates' switch; target is path and query after
        // canonical escaping.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("target"); // as the server receives it

        const QString programs = QStringLiteral("/vexo/v1/programs/?");
        const QString videoTail =
            QStringLiteral("&fields=mediafiles%2Cassociated_images%2Cprogram__associated_images%2Cproducer"
                           "&filter_availability_status=Available&filter_mediafile_set__video_encoding__mime_"
                           "type=application%2Fx-mpegURL");
        QTest::newRow("by producer") << 0 << QStringList{"ZRP"}
                                     << programs +
                                            "fields=associated_images%2Cproducer&filter_producer__name=ZRP";
        QTest::newRow("producer in list")
            << 1 << QStringList{"KXZR,KQQD"}
            << programs + "fields=associated_images%2Cproducer&filter_producer__name__in=KXZR%2CKQQD";
        // A list of one name uses the plain equality filter instead of __in.
        QTest::newRow("in, one name")
            << 2 << QStringList{"KXZR"}
            << programs + "fields=associated_images%2Cproducer&filter_producer__name=KXZR";
        QTest::newRow("in, two names")
            << 2 << QStringList{"KQQD", "KXZR"}
            << programs + "fields=associated_images%2Cproducer&filter_producer__name__in=KQQD%2CKXZR";
        // exclude_ sorts before fields, so it leads the query.
        QTest::newRow("without producer")
            << 3 << QStringList{"ZRP"}
            << programs + "exclude_producer__name=ZRP&fields=associated_images%2Cproducer";
        QTest::newRow("without list")
            << 4 << QStringList{"ZRP,KXZR"}
            << programs + "exclude_producer__name__in=ZRP%2CKXZR&fields=associated_images%2Cproducer";
        QTest::newRow("by ids") << 5 << QStringList{"12,13"}
                                << programs + "fields=associated_images%2Cproducer&filter_id__in=12%2C13";
        QTest::newRow("by slug") << 6 << QStringList{"night ferry"}
                                 << programs + "fields=associated_images%2Cproducer&filter_slug=night+ferry";
        // videoTail.mid(1) drops its leading '&' so it can follow the '?'; filter_program and
        // order_by=-airdate fall in after it in key order.
        QTest::newRow("episodes by program")
            << 7 << QStringList{"123"}
            << "/vexo/v1/videos/?" + videoTail.mid(1) + "&filter_program=123&order_by=-airdate";
        QTest::newRow("episodes by media id")
            << 8 << QStringList{"2365001234"}
            << "/vexo/v1/videos/?" + videoTail.mid(1) +
                   "&filter_tp_media_object_id=2365001234&order_by=-airdate";
        QTest::newRow("episodes by media ids")
            << 9 << QStringList{"1,2"}
            << "/vexo/v1/videos/?" + videoTail.mid(1) +
                   "&filter_tp_media_object_id__in=1%2C2&order_by=-airdate";
        // Group names go out with blanks as +, and a fixed gated-content filter is added.
        QTest::newRow("group, blanks as +")
            << 10 << QStringList{"ipad prime time"}
            << QStringLiteral("/vexo/v1/groups/?fields=videos__associated_images%2Cvideos__mediafiles%2C"
                              "videos__program__associated_images&filter_name=ipad+prime+time"
                              "&filter_videos__gated_content__in=Not+Gated%2CRegistration+Required");
    }

    void requestTemplates()
    {
        QFETCH(int, operation);
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        // Every path answers with empty results, so each operation finishes with one request.
        LoopbackServer::Answer empty(200, resultsBody(QJsonArray{}));
        empty.contentType = "application/json";
        for (const QByteArray path : {"/vexo/v1/programs/", "/vexo/v1/videos/", "/vexo/v1/groups/"})
            server.on(path, empty);
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        const QString a = arguments.first();
        const QString id = QStringLiteral("req");
        switch (operation) {
        case 0:
            client.getProgramsByProducerName(a, id);
            break;
        case 1:
            client.getProgramsWithProducerNameInList(a, id);
            break;
        case 2:
            client.getProgramsWithProducerNameIn(arguments, id);
            break;
        case 3:
            client.getProgramsWithoutProducerName(a, id);
            break;
        case 4:
            client.getProgramsWithoutProducerNameInList(a, id);
            break;
        case 5:
            client.getProgramByIdList(a, id);
            break;
        case 6:
            client.getProgramBySlug(a, id);
            break;
        case 7:
            client.getEpisodesByProgramId(a, id);
            break;
        case 8:
            client.getEpisodesByTPMediaId(a, id);
            break;
        case 9:
            client.getEpisodesByMediaIdList(a, id);
            break;
        case 10:
            client.getEpisodesByGroup(a, id);
            break;
        }
        QTRY_VERIFY(server.requestCount() >= 1);
        // Only the first request the server received is compared.
        QCOMPARE(QString::fromLatin1(server.requests().first().target), target);
        // The client records each request it sent; one means no retry was made.
        QCOMPARE(client.requests().size(), qsizetype(1));
        // A copy: requests() hands back a temporary list.
        const HttpRequest sent = client.requests().first();
        // First attempts use the cache, keep answers for 3600 seconds and allow three retries on
        // timeout.
        QCOMPARE(sent.cachePolicy, CachePolicy::UseCache);
        QCOMPARE(sent.maxAgeSeconds, qint64(3600));
        QCOMPARE(sent.retryOnTimeoutCount, 3);
    }

    // ---------------------------------------------------------------- against the embedded network

    void sandboxAcceptsAndAnswers()
    {
        // The three requests run at once and may finish in any order, so results are matched by
        // request id.
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getProgramsByProducerName(QStringLiteral("ZRP"), QStringLiteral("own"));
        client.getProgramsWithoutProducerName(QStringLiteral("ZRP"), QStringLiteral("others"));
        client.getEpisodesByGroup(QStringLiteral("ipad_spotlight"), QStringLiteral("spotlight"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 3, 20000);
        QVERIFY(recorder.failed.isEmpty());

        QMap<QString, VEXOResults> byId;
        for (const auto& [id, results] : recorder.found)
            byId.insert(id, results);
        const QList<VEXOProgram> own = byId.value("own").programs;
        QVERIFY(!own.isEmpty());
        // Programs of the producer asked for are not local and all have ids; programs excluding it
        // are all local.
        QVERIFY(
            std::none_of(own.begin(), own.end(), [](const VEXOProgram& p) { return p.isLocalProgram(); }));
        QVERIFY(std::all_of(own.begin(), own.end(),
                            [](const VEXOProgram& p) { return p.programId().has_value(); }));
        const QList<VEXOProgram> others = byId.value("others").programs;
        QVERIFY(!others.isEmpty());
        QVERIFY(std::all_of(others.begin(), others.end(),
                            [](const VEXOProgram& p) { return p.isLocalProgram(); }));
        // The spotlight group holds at least five videos and no programs.
        QVERIFY(byId.value("spotlight").episodes.size() >= 5);
        QVERIFY(byId.value("spotlight").programs.isEmpty());

        // The videos of one program, by its id.
        client.getEpisodesByProgramId(*own.first().programId(), QStringLiteral("episodes"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 4, 20000);
        QVERIFY(recorder.failed.isEmpty());
        const QList<VEXOEpisode> episodes = recorder.found.last().second.episodes;
        QVERIFY(!episodes.isEmpty());
        for (const VEXOEpisode& e : episodes) {
            // Every record is playable unless it is a segment, and none is past its expiry.
            QVERIFY(e.videoDataURL().has_value() || e.isSegment());
            QVERIFY(!e.expires() || *e.expires() > QDateTime::currentDateTimeUtc());
        }

        // Every request was signed well enough for the service's own check.
        const QJsonArray log = sandboxCatalogLog();
        // Exactly four: none of the requests needed a retry.
        QCOMPARE(log.size(), 4);
        for (const QJsonValue& entry : log)
            QCOMPARE(entry.toObject().value("status").toInt(), 200);
    }

    // The signed text is the URL that goes out: a host written in capitals goes out in small
    // letters, and arguments passed unescaped (deep-link ids) are escaped once into the one
    // form the service reads. The service checks both.
    void signedTextIsTheSentURL_data()
    {
        // host is written into the base URL as given; slug is passed unescaped.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("slug");
        QTest::newRow("plain") << "127.0.0.1"
                               << "harbor-lights";
        QTest::newRow("host in capitals") << "LOCALHOST"
                                          << "harbor-lights";
        // A slug with blanks, a comma, brackets, '/', a non-ASCII letter, '?' and a literal %41,
        // each to be escaped once.
        QTest::newRow("blanks and reserved characters")
            << "127.0.0.1" << QStringLiteral("night ferry, [2]/caf\u00e9?%41");
        QTest::newRow("both") << "LocalHost"
                              << "night ferry";
    }

    void signedTextIsTheSentURL()
    {
        QFETCH(QString, host);
        QFETCH(QString, slug);
        const QString base = QStringLiteral("http://%1:%2/vexo/v1/").arg(host).arg(m_sandbox->port());
        Config::shared().setValue(QStringLiteral("catalog.base_url"), base);
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getProgramBySlug(slug, QStringLiteral("program"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);
        const QJsonArray log = sandboxCatalogLog();
        // One request answered 200: no retry was needed and the sandbox accepted the signature.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().toObject().value("status").toInt(), 200);
        QVERIFY(recorder.failed.isEmpty());

        // The signature is over exactly the URL requested.
        // A copy: requests() hands back a temporary list.
        const HttpRequest sent = client.requests().first();
        const QString url = sent.url.toString(QUrl::FullyEncoded);
        // The sent URL has the host in lower case whatever case the row used.
        QVERIFY(url.startsWith(QStringLiteral("http://%1:").arg(host.toLower())));
        // signatureFor is given the fully encoded sent URL, so a match shows the client signed the
        // same text it sent.
        QCOMPARE(QString::fromLatin1(sent.header("X-ZRPAuth-Signature")),
                 VEXOClientAPI::signatureFor(url, QString::fromLatin1(sent.header("X-ZRPAuth-Timestamp")),
                                             VEXOClientAPI::consumerKey(),
                                             QString::fromLatin1(sent.header("X-ZRPAuth-Nonce")),
                                             VEXOClientAPI::secretKey()));
    }

    void keyChoice_data()
    {
        // keyName is the Config key whose value must appear as the consumer key.
        QTest::addColumn<int>("idiom");
        QTest::addColumn<bool>("qaKeys");
        QTest::addColumn<QString>("keyName");

        QTest::newRow("tablet") << int(Device::IdiomPad) << false << "catalog.tablet_consumer_key";
        QTest::newRow("phone") << int(Device::IdiomPhone) << false << "catalog.phone_consumer_key";
        // The QA flag makes a phone use the tablet key.
        QTest::newRow("phone, development flag")
            << int(Device::IdiomPhone) << true << "catalog.tablet_consumer_key";
    }

    void keyChoice()
    {
        QFETCH(int, idiom);
        QFETCH(bool, qaKeys);
        QFETCH(QString, keyName);
        VEXOClientAPI::setDeviceForTesting(idiom, false);
        VEXOClientAPI::setUseQAKeys(qaKeys);
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        // The slug need not exist: only the request's header and the sandbox's status are checked.
        client.getProgramBySlug(QStringLiteral("no-such-slug"), QStringLiteral("slug"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);
        QCOMPARE(QString::fromLatin1(client.requests().first().header("X-ZRPAuth-Consumer-Key")),
                 Config::shared().value(keyName));
        const QJsonArray log = sandboxCatalogLog();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().toObject().value("status").toInt(), 200); // the service knows both pairs
    }

    void retries_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // failures counts the failing attempts before a good one; 4 stands for all of them.
        QTest::addColumn<int>("failures"); // attempts that fail; 4 or more: every attempt

        const QJsonObject unavailable{{"status", 503}};
        QTest::newRow("no failure") << unavailable << 0;
        QTest::newRow("503 twice, then good") << unavailable << 2;
        QTest::newRow("503 three times, then good") << unavailable << 3;
        QTest::newRow("503 every time") << unavailable << 4;
        QTest::newRow("dropped every time") << QJsonObject{{"drop", true}} << 4;
        QTest::newRow("cut half-way every time") << QJsonObject{{"truncate", 40}} << 4;
        QTest::newRow("corrupt body every time") << QJsonObject{{"corrupt", true}} << 4;
    }

    void retries()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, failures);
        if (failures > 0) {
            // The fault applies only to the groups path.
            fault["prefix"] = "/vexo/v1/groups/";
            // 20 is more than the client's four attempts, so the fault never runs out during the
            // test.
            fault["count"] = failures >= 4 ? 20 : failures;
            addFault(fault);
        }
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getEpisodesByGroup(QStringLiteral("ipad_spotlight"), QStringLiteral("spot"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 30000);
        // One attempt plus one per failure, capped at four: 2 failures give 3 attempts, 4 give 4.
        const int attempts = std::min(failures + 1, 4);
        if (fault.value("drop").toBool()) {
            // The HTTP stack itself may send a GET again once when a reused connection closes
            // without an answer; the client's own attempts are what is counted.
            QTRY_VERIFY_WITH_TIMEOUT(sandboxCatalogLog().size() >= attempts, 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(sandboxCatalogLog().size(), attempts, 20000);
        }

        if (failures >= 4) {
            // After the last attempt fails there is one didFail for "spot" and one notification
            // naming the API and the first request's URL.
            QCOMPARE(recorder.failed.size(), qsizetype(1));
            QCOMPARE(recorder.failed.first().first, QStringLiteral("spot"));
            QCOMPARE(m_failures.size(), qsizetype(1));
            const QVariantMap payload = m_failures.first().object.toMap();
            QCOMPARE(payload.value("api").toString(), QStringLiteral("vexo_api"));
            QCOMPARE(payload.value("url").toString(),
                     client.requests().first().url.toString(QUrl::FullyEncoded));
        } else {
            // Otherwise a single success with videos and no notification.
            QCOMPARE(recorder.found.size(), qsizetype(1));
            QVERIFY(!recorder.found.first().second.episodes.isEmpty());
            QVERIFY(m_failures.isEmpty());
        }

        // Copies reuse the first attempt's signature, count up and go past the cache.
        const QList<HttpRequest> sent = client.requests();
        QCOMPARE(sent.size(), qsizetype(attempts));
        for (int i = 0; i < sent.size(); ++i) {
            // The retry count in userInfo is 0 on the first attempt and rises by one per copy.
            QCOMPARE(sent.at(i).userInfo.value(VEXOClientAPI::kRetryCountKey, 0).toInt(), i);
            QCOMPARE(sent.at(i).cachePolicy, i == 0 ? CachePolicy::UseCache : CachePolicy::BypassReadStore);
            // The first attempt's nonce is reused, not drawn again as in signedRequest.
            QCOMPARE(sent.at(i).header("X-ZRPAuth-Nonce"), sent.first().header("X-ZRPAuth-Nonce"));
            QCOMPARE(sent.at(i).header("X-ZRPAuth-Signature"), sent.first().header("X-ZRPAuth-Signature"));
        }
    }

    // Two clients asking for the same group within the hour share one server request through the
    // cache.
    void answersCachedForAnHour()
    {
        Recorder recorder;
        VEXOClientAPI first;
        first.setDelegate(&recorder);
        first.getEpisodesByGroup(QStringLiteral("ipad_previews"), QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 1, 20000);

        // Another client (another screen) within the hour: no request at all.
        VEXOClientAPI second;
        second.setDelegate(&recorder);
        second.getEpisodesByGroup(QStringLiteral("ipad_previews"), QStringLiteral("b"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls(), 2, 20000);
        QCOMPARE(recorder.found.size(), qsizetype(2));
        QCOMPARE(recorder.found.at(1).second.episodes.size(), recorder.found.at(0).second.episodes.size());
        QCOMPARE(sandboxCatalogLog().size(), 1);
    }

    void staleAnswerRevalidated()
    {
        // A default virtual clock; advancing it moves past the one-hour freshness without waiting.
        VirtualClock clock;
        VirtualClock::Scope scope(clock);
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        const QByteArray body = resultsBody(QJsonArray{programJson("1"), programJson("2")});
        // Answers 304 to a request carrying the ETag "v1", otherwise the full body with that ETag.
        server.on("/vexo/v1/programs/", [body](const LoopbackServer::Request& r) {
            if (r.header("If-None-Match") == "\"v1\"")
                return LoopbackServer::Answer(304).header("ETag", "\"v1\"");
            LoopbackServer::Answer a(200, body);
            a.contentType = "application/json";
            return a.header("ETag", "\"v1\"");
        });
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getProgramBySlug(QStringLiteral("harbor"), QStringLiteral("1"));
        QTRY_COMPARE(recorder.calls(), 1);

        // 3601 seconds is one past the 3600-second maximum age, so the stored answer is stale.
        clock.advanceSeconds(3601);
        client.getProgramBySlug(QStringLiteral("harbor"), QStringLiteral("2"));
        QTRY_COMPARE(recorder.calls(), 2);
        QCOMPARE(server.requestCount(), 2);
        // The stale answer was sent back with its ETag, and the 304 let the stored two programs
        // serve the call.
        QCOMPARE(server.lastRequest().header("If-None-Match"), QByteArray("\"v1\""));
        QCOMPARE(recorder.found.at(1).second.programs.size(), qsizetype(2));

        // The 304 made the answer fresh again for another hour.
        clock.advanceSeconds(600);
        client.getProgramBySlug(QStringLiteral("harbor"), QStringLiteral("3"));
        QTRY_COMPARE(recorder.calls(), 3);
        // Still two requests after a further 600 seconds.
        QCOMPARE(server.requestCount(), 2);
    }

    void emptyAndFailedAnswersNotKept()
    {
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        // An empty results list counts as found, not failed.
        LoopbackServer::Answer empty(200, resultsBody(QJsonArray{}));
        empty.contentType = "application/json";
        server.on("/vexo/v1/programs/", empty);
        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getProgramBySlug(QStringLiteral("none"), QStringLiteral("1"));
        QTRY_COMPARE(recorder.calls(), 1);
        QCOMPARE(recorder.found.size(), qsizetype(1));
        QVERIFY(recorder.found.first().second.isEmpty());
        client.getProgramBySlug(QStringLiteral("none"), QStringLiteral("2"));
        QTRY_COMPARE(recorder.calls(), 2);
        QCOMPARE(server.requestCount(), 2); // asked again: an empty answer is never kept

        LoopbackServer::Answer garbage(200, "<html>maintenance</html>");
        garbage.contentType = "text/html";
        // HTML under a 200 cannot be read as results.
        server.on("/vexo/v1/videos/", garbage);
        client.getEpisodesByProgramId(QStringLiteral("7"), QStringLiteral("3"));
        QTRY_COMPARE(recorder.calls(), 3);
        QCOMPARE(recorder.failed.size(), qsizetype(1));
        // Four requests for one call: the first attempt and three copies.
        QCOMPARE(server.requestCount("/vexo/v1/videos/"), 4);
        client.getEpisodesByProgramId(QStringLiteral("7"), QStringLiteral("4"));
        QTRY_COMPARE(recorder.calls(), 4);
        QCOMPARE(server.requestCount("/vexo/v1/videos/"), 8); // not replayed from the cache
    }

    void badAnswers_data()
    {
        QTest::addColumn<QString>("kind"); // programs, videos or group
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("records"); // -1: failed after every attempt; -2: failed at once, empty group
        QTest::addColumn<int>("extra");   // 1: truncated body, 2: larger than the client takes

        // A full video record as compact JSON, for bodies spliced together by hand.
        const QByteArray video = QJsonDocument(videoJson()).toJson(QJsonDocument::Compact);
        QTest::newRow("not JSON") << "programs" << QByteArray("results: yes") << 200 << -1 << 0;
        QTest::newRow("top-level array") << "programs" << QByteArray("[{\"results\": []}]") << 200 << -1 << 0;
        QTest::newRow("results an object") << "programs" << QByteArray("{\"results\": {}}") << 200 << -1 << 0;
        QTest::newRow("results a text")
            << "videos" << QByteArray("{\"results\": \"none\"}") << 200 << -1 << 0;
        QTest::newRow("results null") << "videos" << QByteArray("{\"results\": null}") << 200 << -1 << 0;
        QTest::newRow("no results") << "videos" << QByteArray("{\"count\": 0}") << 200 << -1 << 0;
        // A 500 is a failure even with a usable body.
        QTest::newRow("server error with results")
            << "programs" << resultsBody(QJsonArray{programJson()}) << 500 << -1 << 0;
        // The byte 0xE9 is not valid UTF-8; the JSON is still read and the byte becomes U+FFFD.
        QTest::newRow("not UTF-8, still JSON")
            << "programs"
            << QByteArray(
                   "{\"results\": [{\"title\": \"Caf\xe9\", \"resource_uri\": \"/vexo/v1/programs/5/\"}]}")
            << 200 << 1 << 0;
        QTest::newRow("elements of other types skipped")
            << "programs" << resultsBody(QJsonArray{1, "x", QJsonValue::Null, QJsonArray{}, programJson()})
            << 200 << 1 << 0;
        // Of the four elements only the full video builds a record: the number, the expired entry
        // and the one with a numeric mediafiles are skipped.
        QTest::newRow("videos that make no record skipped")
            << "videos"
            << "{\"results\": [3, " + video + ", {\"availability\": \"Expired\"}, {\"mediafiles\": 5}]}"
            << 200 << 1 << 0;
        // truncateAt cuts the body in half, leaving JSON that does not parse.
        QTest::newRow("stops half-way")
            << "videos" << resultsBody(QJsonArray{videoJson(), videoJson("2")}) << 200 << -1 << 1;
        // The client's limit is set one byte under the body size.
        QTest::newRow("huge") << "videos" << resultsBody(QJsonArray{videoJson(), videoJson("2")}) << 200 << -1
                              << 2;
        // An empty group fails at once, unlike empty program or video lists.
        QTest::newRow("empty group") << "group" << resultsBody(QJsonArray{}) << 200 << -2 << 0;
        QTest::newRow("group without videos list")
            << "group" << resultsBody(QJsonArray{QJsonObject{{"videos", "none"}}}) << 200 << -1 << 0;
        // Only the first group's videos are read: two records, and the third video is ignored.
        QTest::newRow("group: first group only")
            << "group"
            << resultsBody(QJsonArray{QJsonObject{{"videos", QJsonArray{videoJson("1"), videoJson("2")}}},
                                      QJsonObject{{"videos", QJsonArray{videoJson("3")}}}})
            << 200 << 2 << 0;
    }

    void badAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, records);
        QFETCH(int, extra);
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        LoopbackServer::Answer answer(status, body);
        answer.contentType = "application/json";
        // A 600-byte body, for instance, stops after 300 bytes.
        if (extra == 1)
            answer.truncateAt = body.size() / 2;
        const QByteArray path = kind == QLatin1String("group") ? QByteArray("/vexo/v1/groups/")
                                                               : "/vexo/v1/" + kind.toLatin1() + "/";
        server.on(path, answer);

        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        // body.size() - 1 makes the answer exactly one byte too large.
        if (extra == 2)
            client.setMaxResponseBytes(body.size() - 1);
        if (kind == QLatin1String("programs"))
            client.getProgramBySlug(QStringLiteral("x"), QStringLiteral("id"));
        else if (kind == QLatin1String("videos"))
            client.getEpisodesByProgramId(QStringLiteral("1"), QStringLiteral("id"));
        else
            client.getEpisodesByGroup(QStringLiteral("g"), QStringLiteral("id"));
        QTRY_COMPARE(recorder.calls(), 1);

        if (records >= 0) {
            QCOMPARE(recorder.found.size(), qsizetype(1));
            QCOMPARE(recorder.found.first().second.size(), qsizetype(records));
            QCOMPARE(server.requestCount(), 1);
            // The row with the 0xE9 byte checks for the replacement character in the title.
            if (kind == QLatin1String("programs") && status == 200 && body.contains("Caf"))
                QCOMPARE(recorder.found.first().second.programs.first().title(), QStringLiteral("Caf\ufffd"));
        } else if (records == -1) {
            QCOMPARE(recorder.failed.size(), qsizetype(1));
            // Every attempt reached the server. Qt's HTTP layer may itself send an attempt once
            // more when the connection closes before it began reading the answer, so the server
            // can see more than the client's four.
            QVERIFY2(server.requestCount() >= 4, qPrintable(QString::number(server.requestCount())));
            QCOMPARE(m_failures.size(), qsizetype(1));
        } else {
            // The empty-group failure carries domain "VEXO results empty" and code 0.
            QCOMPARE(recorder.failed.size(), qsizetype(1));
            QCOMPARE(recorder.failed.first().second.domain, QStringLiteral("VEXO results empty"));
            QCOMPARE(recorder.failed.first().second.code, 0);
            QCOMPARE(server.requestCount(), 1); // no retry
            QVERIFY(m_failures.isEmpty());      // and no notification
        }
    }

    // ---------------------------------------------------------------- cancelling

    void cancelSilence_data()
    {
        // Whether the cancel lands on the first attempt or on a retry copy.
        QTest::addColumn<bool>("duringRetry");
        QTest::newRow("first attempt") << false;
        QTest::newRow("retry copy") << true;
    }

    void cancelSilence()
    {
        QFETCH(bool, duringRetry);
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        // One 503 is served before the route applies, so the first attempt fails and the retry
        // copy is the one held.
        if (duringRetry)
            server.enqueue("/vexo/v1/programs/", LoopbackServer::Answer(503));
        LoopbackServer::Answer held(200, resultsBody(QJsonArray{programJson()}));
        held.contentType = "application/json";
        // hold keeps the request open, unanswered, until releaseHeld.
        held.hold = true;
        server.on("/vexo/v1/programs/", held);
        // The videos path answers at once, for the second client below.
        LoopbackServer::Answer sentinel(200, resultsBody(QJsonArray{videoJson()}));
        sentinel.contentType = "application/json";
        server.on("/vexo/v1/videos/", sentinel);

        Recorder recorder;
        VEXOClientAPI client;
        client.setDelegate(&recorder);
        client.getProgramBySlug(QStringLiteral("held"), QStringLiteral("held"));
        // The failed first attempt and the held copy both reach the server when cancelling during
        // a retry.
        const int expectedAtServer = duringRetry ? 2 : 1;
        QTRY_COMPARE(server.requestCount("/vexo/v1/programs/"), expectedAtServer);
        // One connection is still waiting on the held answer.
        QTRY_COMPARE(server.activeCount(), 1);

        client.cancelRequests();
        // Cancelling also detaches the delegate.
        QVERIFY(client.delegate() == nullptr);
        server.releaseHeld();

        // A later request on another client is answered; by then the cancelled one has had every
        // chance to call back.
        Recorder witness;
        VEXOClientAPI other;
        other.setDelegate(&witness);
        other.getEpisodesByProgramId(QStringLiteral("1"), QStringLiteral("sentinel"));
        QTRY_COMPARE(witness.calls(), 1);
        QTRY_COMPARE(server.activeCount(), 0);
        // The cancelled client made no callback, sent no further copy and posted no failure
        // notification.
        QCOMPARE(recorder.calls(), 0);
        QCOMPARE(server.requestCount("/vexo/v1/programs/"), expectedAtServer);
        QVERIFY(m_failures.isEmpty());
    }

    void delegateGoneOrClientDestroyedInCallback()
    {
        LoopbackServer& server = *m_loop;
        useLoopback(server);
        LoopbackServer::Answer answer(200, resultsBody(QJsonArray{programJson()}));
        answer.contentType = "application/json";
        server.on("/vexo/v1/programs/", answer);

        // A screen destroyed without cancelling: its late answer goes nowhere.
        auto* gone = new Recorder;
        VEXOClientAPI client;
        client.setDelegate(gone);
        client.getProgramBySlug(QStringLiteral("a"), QStringLiteral("gone"));
        delete gone;
        QVERIFY(client.delegate() == nullptr);

        // A screen that drops its client from the callback of its last answer.
        Recorder owner;
        auto* owned = new VEXOClientAPI;
        owned->setDelegate(&owner);
        // Deletes the client from inside its own callback; clearing the pointer lets the check
        // below see that the callback ran.
        owner.onCallback = [&] {
            delete owned;
            owned = nullptr;
        };
        owned->getProgramBySlug(QStringLiteral("b"), QStringLiteral("last"));
        QTRY_COMPARE(owner.calls(), 1);
        QVERIFY(!owned);
        // Both requests reached the server, the abandoned one included.
        QTRY_COMPARE(server.requestCount(), 2);
        // No connection is left open once the client is gone.
        QTRY_COMPARE(server.activeCount(), 0);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestCatalog)
#include "test_catalog.moc"
