/*
 * Runs the built zrpctl command-line tool as a child process and checks its exit codes and output
 * for each command: signing URLs, refusing bad arguments, reading VAST files, fetching through the
 * adapters and listing HLS captions. The zrpctl() helper launches the binary, waits for it and
 * gathers its exit code and both output streams into a Run, which every test compares against
 * expectations. The fetching tests start a SandboxServer first and pass its base URL, so the tool
 * only talks to a local server. Across these tests, exit code 0 means success, 1 a failure at run
 * time and 2 a usage error.
 */
#include "SampleCatalog.h"
#include "SandboxServer.h"

#include <QDateTime>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zrp;

namespace {

// Outcome of one tool run; exitCode stays -1 when the tool timed out or crashed, so such a run
// never matches 0, 1 or 2.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run zrpctl(const QStringList& args)
{
    QProcess p;
    // ZRPCTL_BIN is a macro holding the tool's path, supplied by the build.
    p.start(QStringLiteral(ZRPCTL_BIN), args);
    Run r;
    // A run longer than 30 seconds is killed and reported with exit code -1 and empty output.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000); // bounded even if the kill is not answered
        return r;
    }
    // After a crash exitCode() carries no meaning, so the abnormal case is mapped to -1 instead.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Standard output is trimmed so a trailing newline does not break the byte-for-byte
    // comparisons; standard error is kept whole because the tests only search it.
    r.out = p.readAllStandardOutput().trimmed();
    r.err = p.readAllStandardError();
    return r;
}

QString samples()
{
    // The shared VAST samples sit beside the test sources; with ZRP_TEST_SOURCE_DIR unset the path
    // is resolved from the working directory.
    return QDir(qEnvironmentVariable("ZRP_TEST_SOURCE_DIR", ".")).absoluteFilePath("../shared/vast-samples");
}

} // namespace

class TestZrpctl : public QObject
{
    Q_OBJECT

private slots:
    void sign_data();
    void sign();
    void badArguments_data();
    void badArguments();
    void vast();
    void getThroughTheAdapters();
    void mediaCaptions_data();
    void mediaCaptions();
};

// Each row is the tool's arguments and the exact URL it must print; nonce and timestamp are fixed
// so the signature is the same on every run.
void TestZrpctl::sign_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expected");
    // The vexo scheme appends timestamp, nonce, consumer_key and then signature to the query, in
    // that order.
    QTest::newRow("vexo")
        << QStringList{"sign",           "vexo",      "http://api.example/vexo/v1/videos/",
                       "--consumer-key", "KEY",       "--secret-key",
                       "SECRET",         "--nonce",   "N1",
                       "--timestamp",    "1700000000"}
        << QByteArray("http://api.example/vexo/v1/videos/?timestamp=1700000000&nonce=N1&consumer_key=KEY"
                      "&signature=33f8b6a2d7aaf9a770859429b8c9e02ac134a88e");
    // The oauth scheme keeps the original query and appends its oauth_ parameters after it; the
    // signature's '+', '/' and '=' characters come out percent-encoded as %2B, %2F and %3D.
    QTest::newRow("oauth reference example")
        << QStringList{"sign",
                       "oauth",
                       "http://photos.example.net/photos?file=vacation.jpg&size=original",
                       "--consumer-key",
                       "dpf43f3p2l4k3l03",
                       "--consumer-secret",
                       "kd94hf93k423kf44",
                       "--token-key",
                       "nnpp935s01sl7vtp",
                       "--token-secret",
                       "pfkkdhi9sl3r4s00",
                       "--nonce",
                       "kllo9940pd9333jh",
                       "--timestamp",
                       "1191242096"}
        << QByteArray(
               "http://photos.example.net/photos?file=vacation.jpg&size=original"
               "&oauth_consumer_key=dpf43f3p2l4k3l03&oauth_token=nnpp935s01sl7vtp"
               "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1191242096&oauth_nonce=kllo9940pd9333jh"
               "&oauth_version=1.0&oauth_signature=tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D");
    // The existing query is re-encoded before the key is added: "day=a b" becomes "day=a+b", then
    // "&apikey=K" follows.
    QTest::newRow("apikey escapes the query first")
        << QStringList{"sign", "apikey", "http://h/tvss/x/?day=a b", "--consumer-key", "K"}
        << QByteArray("http://h/tvss/x/?day=a+b&apikey=K");
}

void TestZrpctl::sign()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);
    const Run r = zrpctl(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expected);
}

// Every row here must be refused as a usage error.
void TestZrpctl::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    // vexo needs --secret-key as well as the consumer key.
    QTest::newRow("missing secret") << QStringList{"sign", "vexo", "http://h/", "--consumer-key", "K"};
    // A nonce given alone is refused even though everything else vexo needs is present.
    QTest::newRow("nonce without timestamp") << QStringList{
        "sign", "vexo", "http://h/", "--consumer-key", "K", "--secret-key", "S", "--nonce", "N"};
    QTest::newRow("dangling option") << QStringList{"sign", "apikey", "http://h/", "--consumer-key"};
    QTest::newRow("unknown scheme") << QStringList{"sign", "rot13", "http://h/"};
    // get checks its type argument: "7" is refused, while getThroughTheAdapters shows "4"
    // accepted.
    QTest::newRow("unknown type") << QStringList{"get", "7", "http://h/"};
    QTest::newRow("signing info not JSON") << QStringList{"get", "vexo", "http://h/", "--signing-info", "{"};
    QTest::newRow("media alone") << QStringList{"media"};
    QTest::newRow("unknown media command") << QStringList{"media", "frob", "http://h/"};
    QTest::newRow("captions without URL") << QStringList{"media", "captions"};
    QTest::newRow("captions of no address") << QStringList{"media", "captions", "not a url"};
}

// A usage error prints nothing on standard output and a message on standard error that contains
// either the usage text or the "zrpctl:" prefix.
void TestZrpctl::badArguments()
{
    QFETCH(QStringList, args);
    const Run r = zrpctl(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.contains("usage") || r.err.contains("zrpctl:"));
}

// Writes a small VAST 2.0 inline ad to a temporary file and checks the JSON array the tool prints
// for it.
void TestZrpctl::vast()
{
    QTemporaryDir dir;
    const QString mine = dir.filePath("ad.xml");
    QFile f(mine);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Two media files at bitrates 400 and 800; the impression URL is padded with spaces inside its
    // CDATA.
    f.write("<VAST version=\"2.0\"><Ad><InLine><Impression><![CDATA[ http://i/1 "
            "]]></Impression><Creatives><Creative>"
            "<Linear><Duration>00:01:05.250</Duration><TrackingEvents><Tracking "
            "event=\"midpoint\"><![CDATA[http://t/m]]>"
            "</Tracking></TrackingEvents><VideoClicks><ClickThrough><![CDATA[http://c/]]></ClickThrough></"
            "VideoClicks>"
            "<MediaFiles><MediaFile bitrate=\"400\"><![CDATA[http://m/400]]></MediaFile><MediaFile "
            "bitrate=\"800\">"
            "<![CDATA[http://m/800]]></MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></"
            "Ad></VAST>");
    f.close();
    Run r = zrpctl({"vast", mine});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray ads = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(ads.size(), 1);
    const QJsonObject ad = ads[0].toObject();
    // The higher-bitrate file, 800, is chosen as the ad URL.
    QCOMPARE(ad.value("adUrl").toString(), QStringLiteral("http://m/800"));
    QCOMPARE(ad.value("adClickUrl").toString(), QStringLiteral("http://c/"));
    // 00:01:05.250 is reported as 65.0: the milliseconds are dropped.
    QCOMPARE(ad.value("duration").toDouble(), 65.0);
    // The spaces around the impression URL are trimmed.
    QCOMPARE(ad.value("impressions").toArray(), QJsonArray{"http://i/1"});
    QCOMPARE(ad.value("trackingEvents").toObject().value("midpoint").toArray(), QJsonArray{"http://t/m"});

    // No ad, not XML, and a document of others: an empty array; only an unreadable file fails.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("this is not XML");
    f.close();
    r = zrpctl({"vast", mine});
    QCOMPARE(r.exitCode, 0);
    // Text that is not XML still exits 0, with an empty array.
    QCOMPARE(r.out, QByteArray("[]"));
    // The shared samples are checked only where they exist: a wrapper ad yields no inline ad, so
    // "[]", and the inline linear sample yields one.
    if (QFile::exists(samples())) {
        r = zrpctl({"vast", samples() + "/iab-vast2.0/wrapper/tremor_vast_wrapper_linear_1.xml"});
        QCOMPARE(r.out, QByteArray("[]"));
        r = zrpctl({"vast", samples() + "/iab-vast2.0/inline-linear/Inline_LinearRegular_VAST2.0.xml"});
        QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 1);
    }
    // A file that cannot be read is the failing case: exit 1 and nothing on standard output.
    r = zrpctl({"vast", dir.filePath("missing.xml")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
}

void TestZrpctl::getThroughTheAdapters()
{
    // start() fills error when the sandbox cannot start, and QVERIFY2 shows it.
    SandboxServer sandbox;
    QString error;
    QVERIFY2(sandbox.start(&error), qPrintable(error));
    const QString base = sandbox.baseUrl().toString();

    Run r = zrpctl(
        {"get", "liverail", base + "/liverail/?LR_PUBLISHER_ID=7314&LR_SCHEMA=vast2&LR_VIDEO_POSITION=0"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray ads = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(ads.size(), 1);
    // This adapter's ads carry the key "adURL"; the rendition chosen is the 1200k file.
    QVERIFY(ads[0].toObject().value("adURL").toString().contains("-1200k.mp4"));

    // Type "4" with publisher 9999: the failure comes back as a JSON object on standard output
    // with exit code 1, not as a usage error.
    r = zrpctl({"get", "4", base + "/liverail/?LR_PUBLISHER_ID=9999&LR_SCHEMA=vast2&LR_VIDEO_POSITION=0"});
    QCOMPARE(r.exitCode, 1);
    const QJsonObject e = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(e.value("code").toInt(), 503);
    QVERIFY(e.value("domain").toString().endsWith("apiwrapper"));
    QVERIFY(e.contains("message"));

    // The catalog refuses a wrong signature with its own error shape, rebuilt by the catalog adapter.
    r = zrpctl({"get", "vexo", base + "/vexo/v1/programs/", "--signing-info",
                R"({"consumerKey": "ZRPVPAD-4348D2E8-CC98-4569-90F5-EEC5ACC6279C", "secretKey": "wrong"})"});
    // A wrong secret is refused with 401 and a domain ending in "vexo".
    QCOMPARE(r.exitCode, 1);
    const QJsonObject refused = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(refused.value("code").toInt(), 401);
    QVERIFY(refused.value("domain").toString().endsWith("vexo"));
}

// path is a server path, or the marker "stream address", which mediaCaptions replaces with a
// redirect path found in the catalog.
void TestZrpctl::mediaCaptions_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stdoutOrError"); // the JSON printed, or a piece of the error

    // Through the catalog's stream address, which redirects to the stream, as the player goes.
    QTest::newRow("the fixture stream")
        << QStringLiteral("stream address") << 0
        << QByteArray(R"([{"end":2.8,"start":0.5,"text":"Welcome to the ZRP test pattern."},)"
                      R"({"end":4.8,"start":3,"text":"Colour bars & a steady tone"},)"
                      R"({"end":7.5,"start":5,"text":"Bold words across the boundary"},)"
                      R"({"end":10,"start":8,"text":"Line one of two\nLine two: café, naïve, Zoë"},)"
                      R"({"end":14,"start":12.5,"text":"Twenty-one °C — “quoted” ☀"},)"
                      R"({"end":19,"start":17,"text":"Slanted and classed text, <not a tag>"},)"
                      R"({"end":25,"start":23.5,"text":"Almost done…"},)"
                      R"({"end":29.5,"start":27,"text":"The end. Ünïcödé ✓"}])");
    // A rendition playlist without captions is not an error: exit 0 and "[]".
    QTest::newRow("no rendition") << QStringLiteral("/media/hls/1/v360/index.m3u8") << 0 << QByteArray("[]");
    // A file that is not a playlist fails with exit 1 and this text on standard error.
    QTest::newRow("not a playlist") << QStringLiteral("/config/ipad-conf.plist") << 1
                                    << QByteArray("is not an HLS playlist");
    // A stream the server does not have fails with the HTTP status in the message.
    QTest::newRow("no such stream") << QStringLiteral("/media/hls/1/none.m3u8") << 1
                                    << QByteArray("HTTP 404");
}

void TestZrpctl::mediaCaptions()
{
    QFETCH(QString, path);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stdoutOrError);
    SandboxServer sandbox;
    QString error;
    QVERIFY2(sandbox.start(&error), qPrintable(error));
    if (path == QLatin1String("stream address")) {
        // The catalog is generated from the default SandboxOptions seed at the current second, to
        // find a redirect path the sandbox serves.
        const sandbox::SampleCatalog data(SandboxOptions().seed, QDateTime::currentSecsSinceEpoch());
        // The loop keeps overwriting path, so the last available video whose last file is a
        // redirect wins; the check after the loop fails the test if none matched.
        for (const sandbox::SampleCatalog::Video& v : data.videos()) {
            if (v.available(data.generatedAt()) && !v.files.isEmpty() &&
                v.files.last().path.startsWith(QLatin1String("/media/redirect/")))
                path = v.files.last().path;
        }
        QVERIFY(path.startsWith(QLatin1String("/media/redirect/")));
    }
    const Run r = zrpctl({"media", "captions", sandbox.baseUrl().toString() + path});
    // Prints the tool's standard error before the comparison fails, to show why.
    if (r.exitCode != exitCode)
        qWarning("zrpctl said: %s", r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 0) {
        // Both sides are decoded as UTF-8, so the accented and symbol characters compare, and
        // print on failure, as text.
        QCOMPARE(QString::fromUtf8(r.out), QString::fromUtf8(stdoutOrError));
    } else {
        QVERIFY(r.out.isEmpty());
        // On failure the expected value is only a fragment to be found in standard error.
        QVERIFY2(r.err.contains(stdoutOrError), r.err.constData());
    }
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestZrpctl)
#include "test_zrpctl.moc"
