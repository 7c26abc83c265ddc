// The stream readers: HLS playlists, WebVTT cues and their re-timing, the first video PTS of a
// transport stream, and the caption fetcher against the embedded network's fixture stream.

#include "SandboxServer.h"
#include "media/CaptionFetcher.h"
#include "media/HlsPlaylist.h"
#include "media/MpegTs.h"
#include "media/WebVtt.h"

#include <QFile>
#include <QTest>
#include <memory>

using namespace zrp;
using namespace zrp::media;

namespace {

// Reads a fixture from ZRP_TEST_SOURCE_DIR plus "/sandbox/media/"; a missing file aborts the whole
// run through qFatal, because data functions call this while building rows, outside any single
// test.
QByteArray fixture(const QString& path)
{
    QFile f(qEnvironmentVariable("ZRP_TEST_SOURCE_DIR") + QStringLiteral("/sandbox/media/") + path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(path));
    return f.readAll();
}

// The tolerance is half a millisecond, matching the three decimals describe() prints, so a
// computed -1.39999 still passes for an expected -1.4.
bool near(double a, double b)
{
    return std::abs(a - b) < 0.0005;
}

// "start end text" per cue, for readable comparisons.
QStringList describe(const QList<Cue>& cues)
{
    // A cue's text may hold "\n", which stays inside its single entry, so a two-line cue is still
    // one list element.
    QStringList out;
    for (const Cue& c : cues)
        out << QStringLiteral("%1 %2 %3").arg(c.start, 0, 'f', 3).arg(c.end, 0, 'f', 3).arg(c.text);
    return out;
}

// The cues of the fixture stream on the content's timeline, as tools/media/make_fixtures.sh
// writes them, shown as a viewer sees them.
const QStringList kFixtureCues = {
    QStringLiteral("0.500 2.800 Welcome to the ZRP test pattern."),
    QStringLiteral("3.000 4.800 Colour bars & a steady tone"),
    QStringLiteral("5.000 7.500 Bold words across the boundary"),
    QStringLiteral("8.000 10.000 Line one of two\nLine two: café, naïve, Zoë"),
    QStringLiteral("12.500 14.000 Twenty-one °C — “quoted” ☀"),
    QStringLiteral("17.000 19.000 Slanted and classed text, <not a tag>"),
    QStringLiteral("23.500 25.000 Almost done…"),
    QStringLiteral("27.000 29.500 The end. Ünïcödé ✓"),
};

} // namespace

// Slots run in declaration order; initTestCase starts the one SandboxServer every fetcher test
// talks to, and each fetcher row uses its own /media/hls/N/ prefix, so a fault registered for one
// row only matches that row's paths.
class TestMedia : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase and stopped in cleanupTestCase; url() and fault() dereference it, so
    // they are only usable between the two.
    std::unique_ptr<SandboxServer> m_server;

    // Appends the path as text to the base URL string rather than resolving it, so
    // "/media/hls/1/master.m3u8" lands under the server's base exactly as written.
    QUrl url(const QString& path) const { return QUrl(m_server->baseUrl().toString() + path); }

    // Turns the asynchronous fetch into a blocking call by spinning the event loop; the callback
    // keeps the last result and counts calls, and problems are reported as warnings so the
    // caller's comparisons do the failing.
    CaptionResult captions(const QUrl& master, int timeoutMs = 15000)
    {
        CaptionFetcher fetcher;
        fetcher.setTimeoutMs(timeoutMs);
        // The optional tells "not reported yet" apart from a reported but empty result.
        std::optional<CaptionResult> result;
        int calls = 0;
        fetcher.fetch(master, [&](const CaptionResult& r) {
            result = r;
            ++calls;
        });
        // The 30 s cap is longer than the fetcher's default 15 s timeout, so the fetcher's own
        // timeout decides when a slow fetch ends.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 30000))
            qWarning("no caption result for %s", qPrintable(master.toString()));
        // Processing queued events once more lets a second, queued report reach the callback and
        // raise calls before the count is checked.
        QTest::qWait(0); // a second report would have been queued by now
        if (calls > 1)
            qWarning("the fetcher reported %d times", calls);
        // With no report, a default CaptionResult comes back, so field comparisons fail instead of
        // value() throwing.
        return result.value_or(CaptionResult());
    }

    // A QVERIFY2 failure here marks the test failed but only returns from this helper, so the
    // caller goes on without the fault.
    void fault(const QByteArray& json)
    {
        QString error;
        QVERIFY2(m_server->addFault(QString::fromUtf8(json), &error), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<SandboxServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_server->stop(); }

    // ---- HLS ----
    void fixtureMaster()
    {
        // Never fetched; it only serves to resolve relative URIs, as the expected variant URI
        // below shows.
        const QUrl base(QStringLiteral("http://h.example/media/hls/7/master.m3u8"));
        QString error;
        const auto m = HlsPlaylist::readMaster(fixture(QStringLiteral("hls/master.m3u8")), base, &error);
        QVERIFY2(m, qPrintable(error));
        QCOMPARE(m->variants.size(), 3);
        const HlsVariant& low = m->variants[0];
        QCOMPARE(low.resolution, QSize(640, 360));
        QCOMPARE(low.codecs, QStringLiteral("avc1.4d401f,mp4a.40.2"));
        // Checks both bandwidth attributes were read separately: the peak BANDWIDTH must exceed
        // AVERAGE-BANDWIDTH.
        QVERIFY(low.bandwidth > low.averageBandwidth && low.averageBandwidth > 100000);
        QCOMPARE(low.frameRate, 25.0);
        QCOMPARE(low.uri, QUrl(QStringLiteral("http://h.example/media/hls/7/v360/index.m3u8")));
        QCOMPARE(low.closedCaptions, QStringLiteral("NONE"));
        QVERIFY(!low.audioOnly);
        QCOMPARE(m->variants[1].resolution, QSize(960, 540));
        QVERIFY(m->variants[2].audioOnly);
        // Here the audio-only choice is variants[2], the one flagged audioOnly above.
        QCOMPARE(m->audioOnlyVariant()->uri.path(), QStringLiteral("/media/hls/7/audio/index.m3u8"));
        QVERIFY(!m->hasClosedCaptions());

        // The rendition is looked up for one given variant, so different variants can yield
        // different subtitle renditions.
        const auto subs = m->subtitleRendition(&low);
        QVERIFY(subs);
        QCOMPARE(subs->language, QStringLiteral("en"));
        QCOMPARE(subs->name, QStringLiteral("English"));
        QVERIFY(subs->isDefault && subs->autoSelect && !subs->forced);
        QCOMPARE(subs->uri, QUrl(QStringLiteral("http://h.example/media/hls/7/subs/index.m3u8")));

        // Takes the tallest variant not above the requested height: for 720, both 360 and 540 fit
        // and 540 wins.
        QCOMPARE(m->chooseVariant(360)->resolution.height(), 360);
        QCOMPARE(m->chooseVariant(720)->resolution.height(), 540);
        QCOMPARE(m->chooseVariant(100)->resolution.height(), 360); // nothing fits: the lowest
    }

    void masterCases_data()
    {
        QTest::addColumn<QByteArray>("text");
        // A negative count means readMaster must return nothing and fill the error.
        QTest::addColumn<int>("variants"); // -1: refused
        QTest::addColumn<QString>("audioOnlyUri");
        QTest::addColumn<QString>("subtitlesUri"); // of the first variant
        QTest::addColumn<bool>("closedCaptions");

        // Refused inputs: HTML, empty bytes, a media playlist with EXTINF but no STREAM-INF, and a
        // STREAM-INF whose URI line never comes.
        QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html>Moved</html>") << -1 << QString()
                                  << QString() << false;
        QTest::newRow("empty") << QByteArray() << -1 << QString() << QString() << false;
        QTest::newRow("media playlist") << QByteArray("#EXTM3U\n#EXTINF:6,\na.ts\n#EXT-X-ENDLIST\n") << -1
                                        << QString() << QString() << false;
        QTest::newRow("no URI after the last variant")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n") << -1 << QString() << QString()
            << false;
        // The BOM and CRLF line ends must be accepted, the comma inside the quoted NAME must not
        // split the attribute list, the CLOSED-CAPTIONS group makes hasClosedCaptions true, and
        // the absolute URI of the second variant is kept unchanged.
        QTest::newRow("CRLF, BOM, commas in quotes, in-band captions")
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n"
                          "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC, "
                          "English\",INSTREAM-ID=\"CC1\"\r\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.42e01e,mp4a.40.2\",CLOSED-"
                          "CAPTIONS=\"cc\"\r\n"
                          "low/index.m3u8\r\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\r\n"
                          "http://other.example/a.m3u8\r\n")
            << 2 << QStringLiteral("http://other.example/a.m3u8") << QString() << true;
        QTest::newRow("audio only told by the missing resolution")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nv.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=60000\na.m3u8\n")
            << 2 << QStringLiteral("http://h.example/x/a.m3u8") << QString() << false;
        // The variant names group s1, so s2 is ignored; within s1 the DEFAULT=YES entry with a URI
        // (B) is picked over A and over the URI-less "Empty"; the malformed BANDWIDTH, RESOLUTION,
        // FRAME-RATE, BROKEN and "=" attributes leave the variant in place, and no audio-only
        // variant is reported.
        QTest::newRow("subtitles of another group, odd attributes kept out")
            << QByteArray(
                   "#EXTM3U\n"
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s2\",NAME=\"Other\",URI=\"s2.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s1\",NAME=\"A\",URI=\"a.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s1\",NAME=\"B\",DEFAULT=YES,URI=\"b.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s1\",NAME=\"Empty\",DEFAULT=YES\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=x,RESOLUTION=0x0,FRAME-RATE=nan,BROKEN,SUBTITLES=\"s1\",=\n"
                   "v.m3u8\n")
            << 1 << QString() << QStringLiteral("http://h.example/x/b.m3u8") << false;
    }

    void masterCases()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, variants);
        QFETCH(QString, audioOnlyUri);
        QFETCH(QString, subtitlesUri);
        QFETCH(bool, closedCaptions);
        QString error;
        const auto m =
            HlsPlaylist::readMaster(text, QUrl(QStringLiteral("http://h.example/x/master.m3u8")), &error);
        if (variants < 0) {
            QVERIFY(!m);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(m, qPrintable(error));
        QCOMPARE(m->variants.size(), variants);
        QCOMPARE(m->audioOnlyVariant() ? m->audioOnlyVariant()->uri.toString() : QString(), audioOnlyUri);
        // Every accepted row has at least one variant, so first() always has an element here.
        const auto subs = m->subtitleRendition(&m->variants.first());
        QCOMPARE(subs ? subs->uri.toString() : QString(), subtitlesUri);
        QCOMPARE(m->hasClosedCaptions(), closedCaptions);
        // Classification must also see past the BOM and CRLF of the in-band captions row.
        QCOMPARE(HlsPlaylist::kindOf(text), HlsPlaylist::Kind::Master);
    }

    void mediaPlaylist_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>(
            "segments"); // "uri duration start [offset+length]"; empty + ok=false: refused
        QTest::addColumn<bool>("ok");

        // Five 6 s segments; each start is the sum of earlier durations: 0, 6, 12, 18, 24.
        QTest::newRow("fixture") << fixture(QStringLiteral("hls/subs/index.m3u8"))
                                 << QStringList{"http://h.example/p/seg0.vtt 6 0",
                                                "http://h.example/p/seg1.vtt 6 6",
                                                "http://h.example/p/seg2.vtt 6 12",
                                                "http://h.example/p/seg3.vtt 6 18",
                                                "http://h.example/p/seg4.vtt 6 24"}
                                 << true;
        // Trace: "9.5,Title, with comma" keeps 9.5; "1000@0" gives 0+1000; "x" reads as 0 and
        // starts at 9.5; "500" without "@" continues after the previous range, 1000+500; "-3"
        // becomes 0; DISCONTINUITY does not reset start; "/abs/b.ts" resolves from the host root;
        // "stray.ts" without its own EXTINF is left out; "1e300" becomes 0.
        QTest::newRow("byte ranges, titles, odd durations")
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,Title, with comma\n"
                          "#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:x,\n#EXT-X-BYTERANGE:500\nall.ts\n"
                          "#EXTINF:-3,\n#EXT-X-DISCONTINUITY\n/abs/b.ts\nstray.ts\n#EXTINF:1e300,\nc.ts\n")
            << QStringList{"http://h.example/p/all.ts 9.5 0 0+1000",
                           "http://h.example/p/all.ts 0 9.5 1000+500", "http://h.example/abs/b.ts 0 9.5",
                           "http://h.example/p/c.ts 0 9.5"}
            << true;
        // readMedia refuses a master playlist and a WebVTT file alike, returning nothing.
        QTest::newRow("a master") << fixture(QStringLiteral("hls/master.m3u8")) << QStringList() << false;
        QTest::newRow("not a playlist") << QByteArray("WEBVTT\n") << QStringList() << false;
    }

    void mediaPlaylist()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, segments);
        QFETCH(bool, ok);
        const auto p = HlsPlaylist::readMedia(text, QUrl(QStringLiteral("http://h.example/p/index.m3u8")));
        QCOMPARE(bool(p), ok);
        if (!p)
            return;
        QStringList got;
        for (const HlsSegment& s : p->segments) {
            // QString::arg on a double uses 'g' formatting, so 6.0 prints as "6" and 9.5 as "9.5",
            // matching the expected strings.
            QString line = QStringLiteral("%1 %2 %3").arg(s.uri.toString()).arg(s.duration).arg(s.start);
            // A zero rangeLength marks a whole-file segment, which gets no range suffix.
            if (s.rangeLength > 0)
                line += QStringLiteral(" %1+%2").arg(s.rangeOffset).arg(s.rangeLength);
            got << line;
        }
        QCOMPARE(got, segments);
    }

    // ---- WebVTT ----
    void displayText_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << QStringLiteral("Hello") << QStringLiteral("Hello");
        // Tags are removed whole, including class suffixes such as ".yellow.bg_blue", leaving only
        // their text.
        QTest::newRow("markup") << QStringLiteral("<b>Bold</b> <i>it</i> <u>u</u> <c.yellow.bg_blue>c</c>")
                                << QStringLiteral("Bold it u c");
        // The voice tag's annotation "Anne Marie" and the language tag vanish; only the enclosed
        // text remains.
        QTest::newRow("voice and lang")
            << QStringLiteral("<v.loud Anne Marie>Hi</v> <lang fr>oui</lang>") << QStringLiteral("Hi oui");
        // The ruby annotation stays inline after its base text, and the timestamp tag is removed.
        QTest::newRow("ruby and timestamp")
            << QStringLiteral("<ruby>漢<rt>kan</rt></ruby> <00:00:01.000>later")
            << QStringLiteral("漢kan later");
        // &nbsp; becomes U+00A0, not a plain space.
        QTest::newRow("entities") << QStringLiteral("Fish &amp; chips &lt;b&gt; &quot;x&quot; a&nbsp;b")
                                  << QStringLiteral("Fish & chips <b> \"x\" a\u00A0b");
        // Decimal and hex references both decode, including beyond the BMP; zero, a lone surrogate
        // and a value past U+10FFFF each become U+FFFD.
        QTest::newRow("numeric references") << QStringLiteral("&#233;&#xE9;&#x1F600;&#0;&#xD800;&#99999999;")
                                            << QStringLiteral("éé😀\uFFFD\uFFFD\uFFFD");
        // Without a known name and a closing ";" the ampersand is kept literally, so "&amp" stays
        // as written.
        QTest::newRow("not references")
            << QStringLiteral("AT&T & &unknown; &amp") << QStringLiteral("AT&T & &unknown; &amp");
        // Each line is trimmed, and a line empty after removing tags, like "<b></b>", is dropped.
        QTest::newRow("two lines, blanks dropped")
            << QStringLiteral("  first  \n\n<b></b>\nsecond\n") << QStringLiteral("first\nsecond");
        // A tag with no ">" on its line runs to the line's end; the remaining "a " is trimmed to
        // "a".
        QTest::newRow("unclosed tag ends at the line")
            << QStringLiteral("a <b\nnext") << QStringLiteral("a\nnext");
    }

    void displayText()
    {
        QFETCH(QString, payload);
        QFETCH(QString, shown);
        QCOMPARE(WebVtt::displayText(payload), shown);
    }

    void readDocument_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("cues"); // "start end payload"
        QTest::addColumn<int>("rejected");

        // An SRT file has the wrong signature, so the whole document is refused.
        QTest::newRow("not WebVTT") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nSRT\n") << false
                                    << QStringList() << 0;
        // Text glued to "WEBVTT" makes the signature invalid.
        QTest::newRow("signature glued to text") << QByteArray("WEBVTTX\n") << false << QStringList() << 0;
        QTest::newRow("binary") << QByteArray("\x47\x40\x00\x10\x00\x00\xB0", 7) << false << QStringList()
                                << 0;
        // An unparseable MPEGTS value in X-TIMESTAMP-MAP refuses the whole document, not only the
        // map.
        QTest::newRow("unreadable map")
            << QByteArray(
                   "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:abc,LOCAL:00:00:00.000\n\n00:01.000 --> 00:02.000\nx\n")
            << false << QStringList() << 0;
        // CR-only line ends, the header title, NOTE and STYLE blocks, the cue identifier and the
        // cue settings are all accepted without counting as rejected; "-->" without spaces still
        // splits the timing, and 01:00:00.000 reads as 3600 s.
        QTest::newRow("BOM, CR, identifiers, settings, notes")
            << QByteArray("\xEF\xBB\xBFWEBVTT - title\r\rNOTE a --> b\r\rSTYLE\r::cue{}\r\r"
                          "id 1\r00:00:01.250 --> 00:00:02.000 align:start line:0\rone\rtwo\r\r"
                          "01:00:00.000-->01:00:01.500\rhour\r")
            << true << QStringList{"1.250 2.000 one\ntwo", "3600.000 3601.500 hour"} << 0;
        // Six rejections: end before start, zero length, 61 minutes, the 99999-hour cues, a
        // one-digit seconds field, and a text block with no timing line; the last cue still reads.
        QTest::newRow("absurd times rejected, the rest kept")
            << QByteArray(
                   "WEBVTT\n\n00:00:05.000 --> 00:00:04.000\nbackwards\n\n"
                   "00:00:05.000 --> 00:00:05.000\nzero\n\n00:61:00.000 --> 00:62:00.000\nminutes\n\n"
                   "99999:00:00.000 --> 99999:00:01.000\nfar\n\n00:00:1.000 --> 00:00:02.000\nshort\n\n"
                   "just text\n\n00:00:07.000 --> 00:00:08.000\nfine\n")
            << true << QStringList{"7.000 8.000 fine"} << 6;
    }

    void readDocument()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QStringList, cues);
        QFETCH(int, rejected);
        QString error;
        const auto doc = WebVtt::read(text, &error);
        QCOMPARE(bool(doc), ok);
        if (!doc) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QStringList got;
        for (const auto& c : doc->cues)
            got << QStringLiteral("%1 %2 %3").arg(c.start, 0, 'f', 3).arg(c.end, 0, 'f', 3).arg(c.payload);
        QCOMPARE(got, cues);
        QCOMPARE(doc->rejectedCues, rejected);
    }

    void timestampOffset_data()
    {
        // mpegts is in 90 kHz ticks and local in seconds, as in X-TIMESTAMP-MAP.
        QTest::addColumn<qint64>("mpegts");
        QTest::addColumn<double>("local");
        QTest::addColumn<qint64>("firstPts"); // -1: unknown
        QTest::addColumn<double>("offset");

        // The rows fit offset = (mpegts - firstPts) / 90000 - local; here 0 - 0 = 0.
        QTest::newRow("map at the first PTS") << qint64(900000) << 0.0 << qint64(900000) << 0.0;
        // 540000 ticks after the first PTS is 6 s, so a cue at local 0 lands at 6.0.
        QTest::newRow("segment-relative cue times")
            << qint64(900000 + 6 * 90000) << 0.0 << qint64(900000) << 6.0;
        QTest::newRow("local shifted") << qint64(900000) << 60.0 << qint64(900000) << -60.0;
        // (0 - 126000) / 90000 = -1.4: the map lies before the content starts.
        QTest::newRow("map before the first PTS") << qint64(0) << 0.0 << qint64(126000) << -1.4;
        // The 33-bit PTS clock wrapped: 45000 counts as 2^33 + 45000, which is 90000 ticks, or 1.0
        // s, after the first PTS, not a huge negative.
        QTest::newRow("clock wrapped after the first PTS")
            << qint64(45000) << 0.0 << ((qint64(1) << 33) - 45000) << 1.0;
        // Without a first PTS only local counts, so the offset is -2.0 and 123456 is ignored.
        QTest::newRow("unknown first PTS: the map is the start")
            << qint64(123456) << 2.0 << qint64(-1) << -2.0;
    }

    void timestampOffset()
    {
        QFETCH(qint64, mpegts);
        QFETCH(double, local);
        QFETCH(qint64, firstPts);
        QFETCH(double, offset);
        const double got = WebVtt::offsetSeconds(
            TimestampMap{mpegts, local}, firstPts < 0 ? std::nullopt : std::optional<qint64>(firstPts));
        QVERIFY2(near(got, offset), qPrintable(QString::number(got)));
        // With no map the offset is 0 whatever firstPts is.
        QCOMPARE(WebVtt::offsetSeconds(std::nullopt, firstPts), 0.0); // no map: cue times are content times
    }

    // The fixture's segments, each with its own form of map, merged into one track.
    void fixtureSegmentsMerge()
    {
        // The v360 segment's first video PTS defines where content time 0 lies for every caption
        // segment.
        const auto firstPts = MpegTs::firstVideoPts(fixture(QStringLiteral("hls/v360/seg0.ts")));
        QVERIFY(firstPts);
        // 90000 ticks is 1 s, so the content start sits past the first second of the clock.
        QVERIFY(*firstPts > 90000); // the fixture starts late on purpose
        CaptionTrack track;
        // Adding newest first must give the same sorted, merged cues as adding in order.
        for (int k = 4; k >= 0; --k) { // the order segments arrive in must not matter
            const auto doc = WebVtt::read(fixture(QStringLiteral("hls/subs/seg%1.vtt").arg(k)));
            // read() with no error pointer; each fixture segment must carry a map.
            QVERIFY(doc && doc->timestampMap);
            track.add(*doc, firstPts);
        }
        QCOMPARE(describe(track.cues()), kFixtureCues);
        QCOMPARE(track.droppedCues(), 0);
    }

    void trackEdges()
    {
        // MPEGTS 180000 against a start of 360000 gives (180000 - 360000) / 90000 = -2 s: 0–1
        // becomes -2..-1 and is dropped; 1–3 becomes -1..1, clipped to 0..1; the repeats land at
        // 4–5 and 6–7; the empty italic cue appears nowhere, yet is not counted as dropped.
        const auto doc = WebVtt::read("WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:180000\n\n"
                                      "00:00:00.000 --> 00:00:01.000\nbefore the start\n\n"
                                      "00:00:01.000 --> 00:00:03.000\nstraddles the start\n\n"
                                      "00:00:04.000 --> 00:00:05.000\n<b>cut</b>\n\n"
                                      "00:00:06.000 --> 00:00:07.000\nrepeat\n\n"
                                      "00:00:08.000 --> 00:00:09.000\nrepeat\n\n"
                                      "00:00:10.000 --> 00:00:11.000\n<i></i>\n");
        // MPEGTS 540000 gives +2 s, so 1.0–2.5 becomes 3.0–4.5, touching the earlier "cut" at 2–3;
        // the two join as 2.0–4.5, while repeats a 1 s gap apart stay separate.
        const auto next = WebVtt::read("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:540000,LOCAL:00:00:00.000\n\n"
                                       "00:00:01.000 --> 00:00:02.500\ncut\n");
        QVERIFY(doc && next);
        CaptionTrack track;
        // 360000 ticks is the content's start at 4 s on the clock.
        track.add(*doc, 360000); // the map lies 2 s before the content's start
        track.add(*next, 360000);
        // Wholly before the start: dropped; straddling: shown from 0; a cue cut in two at a
        // segment boundary is one; the same text again later stays a cue of its own.
        QCOMPARE(describe(track.cues()), (QStringList{"0.000 1.000 straddles the start", "2.000 4.500 cut",
                                                      "4.000 5.000 repeat", "6.000 7.000 repeat"}));
        QCOMPARE(track.droppedCues(), 1);
    }

    // The merged track written as one file reads back as the same cues.
    void writtenTrackReadsBack()
    {
        CaptionTrack track;
        const auto doc =
            WebVtt::read("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA &amp; B &lt;c&gt; --&gt; x\n\n"
                         "01:02:03.004 --> 01:02:04.000\nline 1\nline 2\n");
        QVERIFY(doc);
        // No map and no first PTS: cue times are taken as written.
        track.add(*doc, std::nullopt);
        // The stored text is decoded, so toWebVtt must escape "&", "<" and ">" again for "<c>" and
        // "-->" to read back as text.
        QCOMPARE(track.cues().first().text, QStringLiteral("A & B <c> --> x"));
        const auto again = WebVtt::read(track.toWebVtt());
        QVERIFY(again);
        CaptionTrack copy;
        copy.add(*again, std::nullopt);
        QCOMPARE(copy.cues(), track.cues());
        // SubRip numbers cues from 1, uses a comma before the milliseconds, keeps the millisecond
        // .004, writes plain text without escaping and ends each cue with a blank line.
        QCOMPARE(QString::fromUtf8(track.toSubRip()),
                 QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nA & B <c> --> x\n\n"
                                "2\n01:02:03,004 --> 01:02:04,000\nline 1\nline 2\n\n"));
    }

    // A cue that grows by merging with its repeat must not end up out of order: the track (and
    // the file written from it) stays sorted, so it reads back as the same cues.
    void mergedTrackStaysSorted()
    {
        // "a" 0–1 and "a" 1–5 touch and merge into 0–5, which must then move behind "b" 0–2: with
        // equal starts the earlier end comes first.
        const auto doc = WebVtt::read("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\na\n\n"
                                      "00:00:00.000 --> 00:00:02.000\nb\n\n"
                                      "00:00:01.000 --> 00:00:05.000\na\n");
        QVERIFY(doc);
        CaptionTrack track;
        track.add(*doc, std::nullopt);
        QCOMPARE(describe(track.cues()), (QStringList{"0.000 2.000 b", "0.000 5.000 a"}));
        const auto again = WebVtt::read(track.toWebVtt());
        QVERIFY(again);
        CaptionTrack copy;
        copy.add(*again, std::nullopt);
        QCOMPARE(copy.cues(), track.cues());
    }

    // ---- MPEG-TS ----
    void firstVideoPts()
    {
        // The v540 segment shares its clock with the caption segments, as the next check shows.
        const QByteArray seg = fixture(QStringLiteral("hls/v540/seg0.ts"));
        const auto pts = MpegTs::firstVideoPts(seg);
        QVERIFY(pts);
        // The segmenter's map in the first caption segment was written against this very PTS.
        const auto doc = WebVtt::read(fixture(QStringLiteral("hls/subs/seg0.vtt")));
        QCOMPARE(*pts, doc->timestampMap->mpegts);
        // 64 KiB is enough; the reader need not see the whole segment.
        QCOMPARE(MpegTs::firstVideoPts(seg.left(64 * 1024)), pts); // the probe's first bytes suffice
        // Segment 3 starts 18 s later, 18 * 90000 ticks; value_or(0) turns a missing PTS into a
        // plain mismatch.
        QCOMPARE(MpegTs::firstVideoPts(fixture(QStringLiteral("hls/v540/seg3.ts"))).value_or(0),
                 *pts + 18 * 90000);                                                   // 18 s later
        QVERIFY(!MpegTs::firstVideoPts(fixture(QStringLiteral("hls/audio/seg0.ts")))); // no video
        // Two 188-byte packets carry only tables, so no video PTS is found yet.
        QVERIFY(!MpegTs::firstVideoPts(seg.left(188 * 2)));                            // tables only
        QVERIFY(!MpegTs::firstVideoPts(QByteArray("WEBVTT\n"))); // not a transport stream
        QByteArray shifted = seg.left(4000);
        // Removing 7 bytes at 190 moves every later packet off the 188-byte grid, and the reader
        // then yields nothing rather than a PTS.
        shifted.remove(190, 7); // the packet rhythm breaks before any video
        QVERIFY(!MpegTs::firstVideoPts(shifted));
    }

    // ---- the fetcher, over HTTP from the embedded network ----
    void fetchesFixtureCaptions()
    {
        const CaptionResult r = captions(url(QStringLiteral("/media/hls/1/master.m3u8")));
        // The error converts to bool: false means success, and its message explains a failure.
        QVERIFY2(!r.error, qPrintable(r.error.message()));
        QVERIFY(r.rendition);
        QVERIFY(r.firstVideoPts);
        QCOMPARE(r.failedSegments, 0);
        QCOMPARE(describe(r.track.cues()), kFixtureCues);
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QString>("path");
        // A JSON fault spec handed to the server before the fetch; empty means no fault.
        QTest::addColumn<QByteArray>("faultOrder");
        // Codes compare as int against the CaptionError values.
        QTest::addColumn<int>("errorCode"); // 0: no error
        QTest::addColumn<int>("cues");
        QTest::addColumn<int>("failedSegments");

        // A property list is not a playlist, so the master step reports NotAPlaylist.
        QTest::newRow("master not a playlist") << QStringLiteral("/config/ipad-conf.plist") << QByteArray()
                                               << int(CaptionError::NotAPlaylist) << 0 << 0;
        QTest::newRow("master 404") << QStringLiteral("/media/hls/2/nothing.m3u8") << QByteArray()
                                    << int(CaptionError::MasterUnreadable) << 0 << 0;
        // Given a media playlist instead of a master, the fetcher ends with no error and no cues.
        QTest::newRow("a media playlist: no captions")
            << QStringLiteral("/media/hls/2/v360/index.m3u8") << QByteArray() << 0 << 0 << 0;
        // A 500 on the subtitle playlist fails the whole fetch, unlike a failing segment below.
        QTest::newRow("subtitle playlist 500")
            << QStringLiteral("/media/hls/3/master.m3u8")
            << QByteArray(R"({"prefix": "/media/hls/3/subs/index", "status": 500})")
            << int(CaptionError::SubtitlesUnreadable) << 0 << 0;
        // Each of these segments holds one cue of its own and one repeated from a neighbour.
        QTest::newRow("one caption segment 404")
            << QStringLiteral("/media/hls/4/master.m3u8")
            << QByteArray(R"({"prefix": "/media/hls/4/subs/seg1.vtt", "status": 404})") << 0 << 7 << 1;
        // A failed segment loses only its own cue, since its repeated one also comes from a
        // neighbour: 7 of 8 cues remain and one segment counts as failed.
        QTest::newRow("one caption segment not WebVTT")
            << QStringLiteral("/media/hls/5/master.m3u8")
            << QByteArray(R"({"prefix": "/media/hls/5/subs/seg2.vtt", "corrupt": true})") << 0 << 7 << 1;
        // Dropping to 20 bytes counts as a failed segment just like a 404.
        QTest::newRow("one caption segment cut short")
            << QStringLiteral("/media/hls/6/master.m3u8")
            << QByteArray(R"({"prefix": "/media/hls/6/subs/seg4.vtt", "truncate": 20})") << 0 << 7 << 1;
        // Without the first PTS, the first caption segment's map stands for the start.
        QTest::newRow("variant 404") << QStringLiteral("/media/hls/7/master.m3u8")
                                     << QByteArray(R"({"prefix": "/media/hls/7/v540/", "status": 404})") << 0
                                     << 8 << 0;
        // A 60 s delay against the 1500 ms timeout makes the master unreadable.
        QTest::newRow("stalled master") << QStringLiteral("/media/hls/8/master.m3u8")
                                        << QByteArray(R"({"prefix": "/media/hls/8/", "delay_ms": 60000})")
                                        << int(CaptionError::MasterUnreadable) << 0 << 0;
    }

    void fetchFailures()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, faultOrder);
        QFETCH(int, errorCode);
        QFETCH(int, cues);
        QFETCH(int, failedSegments);
        if (!faultOrder.isEmpty())
            fault(faultOrder);
        // The short timeout ends the stalled row quickly; the helper still waits up to 30 s for
        // the report.
        const CaptionResult r = captions(url(path), 1500);
        QCOMPARE(r.error.code, errorCode);
        if (errorCode) {
            QCOMPARE(r.error.domain, CaptionError::domain);
            QVERIFY(!r.error.message().isEmpty());
        }
        QCOMPARE(r.track.cues().size(), qsizetype(cues));
        QCOMPARE(r.failedSegments, failedSegments);
        // Whatever a partial fetch keeps must match a fixture cue exactly, timing included.
        for (const QString& c : describe(r.track.cues()))
            QVERIFY2(kFixtureCues.contains(c), qPrintable(c)); // whatever remains is at its right time
    }

    // A fetcher destroyed, or cancelled, mid-way never reports.
    void cancelledFetchIsSilent()
    {
        // Delaying the subtitle paths of stream 10 keeps its fetch running long enough to cancel.
        fault(R"({"prefix": "/media/hls/10/subs/", "delay_ms": 60000})");
        bool reported = false;
        {
            CaptionFetcher fetcher;
            fetcher.fetch(url(QStringLiteral("/media/hls/10/master.m3u8")),
                          [&](const CaptionResult&) { reported = true; });
            // Waits until the master has been read and the fetch is under way.
            QTRY_VERIFY(fetcher.isRunning());
            fetcher.cancel();
            // cancel() takes effect at once, not after pending replies arrive.
            QVERIFY(!fetcher.isRunning());
            // Destroyed right after starting; its callback must never run, even with replies in
            // flight.
            auto* dying = new CaptionFetcher;
            dying->fetch(url(QStringLiteral("/media/hls/10/master.m3u8")),
                         [&](const CaptionResult&) { reported = true; });
            delete dying;
        }
        // A later fetch from the same server completes, so the earlier answers had their chance.
        const CaptionResult r = captions(url(QStringLiteral("/media/hls/11/master.m3u8")));
        QCOMPARE(r.track.cues().size(), kFixtureCues.size());
        QVERIFY(!reported);
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because TestMedia is declared in this .cpp.
QTEST_MAIN(TestMedia)
#include "test_media.moc"
