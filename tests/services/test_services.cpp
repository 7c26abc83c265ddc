/*
 * Exercises the request signers, query escaping, JSON readers, the wrapper factory, the shared
 * ZRPCommunication object and the wrappers, sending requests to a LoopbackServer that runs inside
 * the test process. Each network test registers an answer on m_server under its own path. It then
 * sends through ZRPCommunication::sharedInstance() or an adapter from ZRPAPIWrapper::wrapperOfType
 * and polls with QTRY_* until an Outcome, written from the background queue under its mutex, shows
 * a delivery. Gate freezes a delivery part way through so that a cancel can be issued from a
 * second thread while that delivery is still running. Tests that expect silence first send a later
 * probe request and drain WorkQueue and the event loop, so that any late callback would already
 * have been recorded when the counts are read.
 */
#include "LoopbackServer.h"
#include "ZRPAPIJSON.h"
#include "ZRPAPIWrapper.h"
#include "ZRPCommunication.h"
#include "ZRPLiveRailWrapper.h"
#include "ZRPRequestSigner.h"
#include "core/Clock.h"
#include "core/RunLoop.h"
#include "core/WorkQueue.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace zrp;
using zrp::test::LoopbackServer;

namespace {

// What reached a delegate or a callback, written from the background queue.
struct Outcome
{
    // Guards every field below, because deliveries write from the background queue while the test
    // thread reads.
    std::mutex mutex;
    // Counts successful deliveries; `failed` counts failures, and tests wait on their sum so that
    // a delivery of either kind ends the wait.
    int finished = 0;
    int failed = 0;
    // Written only by RecordingDelegate; the wrapper callbacks store parsed `results` instead.
    QByteArray body;
    QVariant results;
    Error error;
    // Set at each delivery so a test can tell a background delivery from a synchronous one made on
    // the caller's thread.
    bool onMainThread = false;

    // Takes the lock so that QTRY polling on the test thread never reads the two counters
    // mid-update.
    int count()
    {
        std::lock_guard lock(mutex);
        return finished + failed;
    }
};

// Delegate for ZRPCommunication that records every outcome into `out`; tests keep it in a
// shared_ptr and hand that to performRequest.
class RecordingDelegate : public ZRPCommunicationDelegate
{
public:
    Outcome out;
    void didFinishWithData(const ZRPRequestPtr&, const QByteArray& data) override
    {
        std::lock_guard lock(out.mutex);
        ++out.finished;
        out.body = data;
        out.onMainThread = RunLoop::isMainThread();
    }
    void didFailWithError(const ZRPRequestPtr&, const Error& error) override
    {
        std::lock_guard lock(out.mutex);
        ++out.failed;
        out.error = error;
        out.onMainThread = RunLoop::isMainThread();
    }
};

// The block captures the shared_ptr by value, so the Outcome stays alive for as long as any copy
// of the block does, even if a callback runs after the test body has moved on.
ZRPAPIWrapper::CompletionBlock completionInto(const std::shared_ptr<Outcome>& o)
{
    return [o](const QVariant& results) {
        std::lock_guard lock(o->mutex);
        ++o->finished;
        o->results = results;
        o->onMainThread = RunLoop::isMainThread();
    };
}

// Failure counterpart of completionInto, writing into the same Outcome so that count() covers both
// paths.
ZRPAPIWrapper::ErrorBlock errorInto(const std::shared_ptr<Outcome>& o)
{
    return [o](const Error& e) {
        std::lock_guard lock(o->mutex);
        ++o->failed;
        o->error = e;
        o->onMainThread = RunLoop::isMainThread();
    };
}

// Holds a background delivery at a point of the test's choosing until released; a wait that is
// never released ends after `boundMs`, so a wrong implementation cannot hang the test.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    // True from the moment a delivery reaches pass(); the test polls it to know the delivery is
    // now blocked.
    bool entered = false;
    // Once true it stays true, so a pass() that comes after release() returns at once.
    bool released = false;

    // Marks entry and wakes any waiter, then blocks until release() or until boundMs elapse; the
    // predicate guards against spurious wakeups and returns at once if release() has already
    // happened.
    void pass(int boundMs)
    {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return released; });
    }
    // Polled through QTRY_VERIFY from the test thread.
    bool hasEntered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// An adapter whose reading of an answer waits at a gate: the delivery has begun, the callback
// has not run yet.
class GatedSearchWrapper : public ZRPSearchWrapper
{
public:
    // Built with empty signing info; the factory test shows that the search adapter keeps no
    // signing info anyway.
    GatedSearchWrapper() : ZRPSearchWrapper(ZRPSigningInfo()) {}
    Gate gate;
    // Runs on the thread that reads the answer: it blocks at the gate for up to ten seconds, then
    // hands over to the normal search parsing, so the callback can only run after release().
    QVariant resultsFromData(const QByteArray& data, Error* error) override
    {
        gate.pass(10000);
        return ZRPSearchWrapper::resultsFromData(data, error);
    }
};

// A delegate that is still busy with an outcome when the test cancels the request.
class GatedDelegate : public ZRPCommunicationDelegate
{
public:
    Gate gate;
    // Set by the canceller thread once cancelRequest has returned; atomic because the delivery
    // thread reads it.
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> calls{0};
    // Counts deliveries whose wait ended after the cancel had already returned; the test expects
    // zero, meaning the cancel did not return while a delivery was still running.
    std::atomic<int> endedAfterCancelReturned{0};
    void didFinishWithData(const ZRPRequestPtr&, const QByteArray&) override { held(); }
    void didFailWithError(const ZRPRequestPtr&, const Error&) override { held(); }

private:
    // Both outcomes come here. The wait ends on release() or after 1000 ms, and the check after it
    // records whether the cancel had already returned by then.
    void held()
    {
        ++calls;
        gate.pass(1000);
        if (cancelReturned)
            ++endedAfterCancelReturned;
    }
};

// Fixed nonce and timestamp make the signers reuse these values instead of drawing their own, so
// signatures and URLs can be compared exactly.
ZRPSigningInfo catalogInfo()
{
    return {{"consumerKey", "KEY"}, {"secretKey", "SECRET"}, {"nonce", "N1"}, {"timestamp", "1700000000"}};
}

} // namespace

// One slot per test; the data-driven ones have a matching _data slot that supplies rows.
class TestServices : public QObject
{
    Q_OBJECT

private slots:
    // ---- signing
    void signatureForText();
    void catalogSignatureWithoutQuery();
    void catalogSignatureOrdersQueryAroundOwnParameters();
    void catalogSignatureIsStableWithGivenNonceAndTimestamp();
    void oAuthAgainstTheReferenceExample();
    void oAuthSignsFormBodyButKeepsItOutOfTheURL();
    void apiKey_data();
    void apiKey();
    void timeStampFollowsTheClock();
    void missingSigningKeysStayDefined();

    // ---- escaping and JSON
    void urlWithEncodedParams_data();
    void urlWithEncodedParams();
    void jsonReadersNeverFailOnShape_data();
    void jsonReadersNeverFailOnShape();
    void jsonWriting();

    // ---- factory
    void wrapperOfType_data();
    void wrapperOfType();

    // ---- connections
    void statusBoundary_data();
    void statusBoundary();
    void nullRequestFailsAtOnceWith1001();
    void cancelIsSilentAndClearsTheRegistry();
    void cancellingAnUnknownRequestDoesNothing();
    void cancelWaitsForADeliveryUnderWay();
    void redirectKeepsOnlyTheLastBody();
    void nothingIsCached();

    // ---- wrapper
    void wrapperSendsEscapedQueryAndSignature();
    void wrapperFormAndJSONBodies();
    void sameIdKeepsOnlyTheSecondRequest();
    void rebuiltErrors_data();
    void rebuiltErrors();
    void cancelRequestWithIdIsSilent();
    void cancelWhileAnAnswerIsReadSkipsTheCallback();

private:
    // Shared by every test, so each test registers its own paths; tests that hold answers release
    // them and wait for activeCount() to reach zero before they end.
    LoopbackServer m_server;
};

// ---- signing

void TestServices::signatureForText()
{
    // RFC 5849 section 1.2: the photo request's signature base string and key.
    const QString base = QStringLiteral(
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
        "3Ddpx95u4j0o4d8s18"
        "%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202"
        "%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
    // The third argument picks the encoding of the HMAC: true gives base64, false gives lowercase
    // hex; the key is the consumer secret and the token secret joined by '&'.
    QCOMPARE(ZRPRequestSigner::signatureForText(base, "kd24iq12o263ja94&pfsferu6ol9j7j98", true),
             QStringLiteral("MdpQcU8iPSUjWoN/UDMsK2sui9I="));
    const QString hex = ZRPRequestSigner::signatureForText(base, "kd24iq12o263ja94&pfsferu6ol9j7j98", false);
    QCOMPARE(hex, QStringLiteral("31da50714f223d25235a837f50332c2b6b2e8bd2"));
}

void TestServices::catalogSignatureWithoutQuery()
{
    // The catalog text is the method, the URL with the own parameters added and every parameter
    // sorted by name, and then timestamp, consumer key and nonce appended with no separators:
    // "GET" + url + "?consumer_key=KEY&nonce=N1&timestamp=1700000000" + "1700000000" + "KEY" +
    // "N1".
    ZRPURLRequest r(QStringLiteral("http://api.example/vexo/v1/videos/"));
    QCOMPARE(
        ZRPRequestSigner::catalogTextToSign(r, catalogInfo()),
        QStringLiteral("GEThttp://api.example/vexo/v1/videos/?consumer_key=KEY&nonce=N1&timestamp=1700000000"
                       "1700000000KEYN1"));
    // Signing appends timestamp, nonce and consumer_key in that order, then the hex signature.
    ZRPRequestSigner::signRequest(r, catalogInfo());
    QCOMPARE(r.urlString,
             QStringLiteral("http://api.example/vexo/v1/videos/?timestamp=1700000000&nonce=N1"
                            "&consumer_key=KEY&signature=33f8b6a2d7aaf9a770859429b8c9e02ac134a88e"));
    QVERIFY(r.headers.isEmpty()); // all in the query
}

void TestServices::catalogSignatureOrdersQueryAroundOwnParameters()
{
    // The wrapper has already escaped the query: "u=2/3" travels as "u=2%2F3".
    ZRPURLRequest r(QStringLiteral("http://api.example/vexo/v1/videos/?u=2%2F3&a=1"));
    // Sorting takes in the request's own pairs as well, in their escaped form: a, consumer_key,
    // nonce, timestamp, u, with "2%2F3" left as it arrived.
    QCOMPARE(ZRPRequestSigner::catalogTextToSign(r, catalogInfo()),
             QStringLiteral("GEThttp://api.example/vexo/v1/videos/?a=1&consumer_key=KEY&nonce=N1"
                            "&timestamp=1700000000&u=2%2F31700000000KEYN1"));
    ZRPRequestSigner::signRequest(r, catalogInfo());
    // In the URL the query keeps its place before the own parameters.
    QCOMPARE(r.urlString,
             QStringLiteral("http://api.example/vexo/v1/videos/?u=2%2F3&a=1&timestamp=1700000000"
                            "&nonce=N1&consumer_key=KEY&signature=a772ce2e8952ad1761f842afca5dced4eff8778a"));
}

void TestServices::catalogSignatureIsStableWithGivenNonceAndTimestamp()
{
    // Identical URL and fixed nonce and timestamp must give byte-identical results.
    ZRPURLRequest a(QStringLiteral("http://h/p?x=1")), b(QStringLiteral("http://h/p?x=1"));
    ZRPRequestSigner::signRequest(a, catalogInfo());
    ZRPRequestSigner::signRequest(b, catalogInfo());
    QCOMPARE(a.urlString, b.urlString);

    // Without them each signing draws its own nonce, made of letters, digits and hyphens.
    ZRPSigningInfo info{{"consumerKey", "KEY"}, {"secretKey", "SECRET"}};
    ZRPURLRequest c(QStringLiteral("http://h/p")), d(QStringLiteral("http://h/p"));
    ZRPRequestSigner::signRequest(c, info);
    ZRPRequestSigner::signRequest(d, info);
    QVERIFY(c.urlString != d.urlString);
    // The trailing '&' matters: consumer_key always follows nonce in the appended order, so the
    // nonce value ends at that '&'.
    const QRegularExpression nonce(QStringLiteral("[?&]nonce=([A-Za-z0-9-]+)&"));
    QVERIFY(nonce.match(c.urlString).hasMatch());
}

void TestServices::oAuthAgainstTheReferenceExample()
{
    // The photo example of the OAuth 1.0 protocol (with oauth_version), whose signature is
    // tR3+Ty81lMeYAr/Fid0kMTYa/WM=.
    ZRPSigningInfo info{{"consumerKey", "dpx95u4j0o4d8s18"}, {"consumerSecret", "kd24iq12o263ja94"},
                        {"tokenKey", "nnpp935s01sl7vtp"},    {"tokenSecret", "pfsferu6ol9j7j98"},
                        {"nonce", "kllo9940pd9333jh"},       {"timestamp", "1191242096"}};
    // The OAuth base text is the method, the percent-encoded base URL and the percent-encoded
    // sorted parameters, joined with '&'; the oauth_* parameters and oauth_version=1.0 sort in
    // among file and size.
    ZRPURLRequest r(QStringLiteral("http://photos.example.net/photos?file=vacation.jpg&size=original"));
    QCOMPARE(ZRPRequestSigner::oAuthBaseText(r, info),
             QStringLiteral("GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg"
                            "%26oauth_consumer_key%3Ddpx95u4j0o4d8s18%26oauth_nonce%3Dkllo9940pd9333jh"
                            "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096"
                            "%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal"));
    // In the URL the original query comes first and the oauth parameters follow in a fixed order,
    // with the base64 signature percent-encoded so that '+', '/' and '=' survive.
    ZRPRequestSigner::oAuthSignRequest(r, info);
    QCOMPARE(r.urlString, QStringLiteral("http://photos.example.net/photos?file=vacation.jpg&size=original"
                                         "&oauth_consumer_key=dpx95u4j0o4d8s18&oauth_token=nnpp935s01sl7vtp"
                                         "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1191242096"
                                         "&oauth_nonce=kllo9940pd9333jh&oauth_version=1.0"
                                         "&oauth_signature=tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D"));
}

void TestServices::oAuthSignsFormBodyButKeepsItOutOfTheURL()
{
    ZRPSigningInfo info{{"consumerKey", "ck"}, {"consumerSecret", "cs"}, {"tokenKey", "tk"},
                        {"tokenSecret", "ts"}, {"nonce", "n"},           {"timestamp", "1"}};
    ZRPURLRequest r(QStringLiteral("http://h/api/v1.0/users/"));
    r.httpMethod = "POST";
    r.httpBody = "zeta=1&alpha=2";
    // With the form content type the body pairs join the base text: sorted, alpha comes before the
    // oauth_ keys and zeta comes last.
    r.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    const QString base = ZRPRequestSigner::oAuthBaseText(r, info);
    QVERIFY2(
        base.startsWith(QStringLiteral("POST&http%3A%2F%2Fh%2Fapi%2Fv1.0%2Fusers%2F&alpha%3D2%26oauth_")),
        qPrintable(base));
    QVERIFY(base.endsWith(QStringLiteral("%26zeta%3D1")));
    ZRPRequestSigner::oAuthSignRequest(r, info);
    // Body pairs are signed but never copied into the URL.
    QVERIFY(!r.urlString.contains(QStringLiteral("alpha")));

    // Without the form content type the body takes no part.
    ZRPURLRequest plain(QStringLiteral("http://h/api/v1.0/users/"));
    plain.httpMethod = "POST";
    plain.httpBody = "zeta=1&alpha=2";
    // Without the header the same body is left out of the base text altogether.
    QVERIFY(!ZRPRequestSigner::oAuthBaseText(plain, info).contains(QStringLiteral("alpha")));
}

void TestServices::apiKey_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // The key goes after '&' when a '?' query exists and after '?' otherwise, and it is not
    // escaped, so "K+1" keeps its '+'.
    QTest::newRow("with query") << "http://h/tvss/x/?a=1"
                                << "http://h/tvss/x/?a=1&apikey=K+1";
    QTest::newRow("without query") << "http://h/tvss/x/"
                                   << "http://h/tvss/x/?apikey=K+1";
    // The path holds "a=1" too, yet the result matches the with-query row, so the choice follows
    // the '?' query.
    QTest::newRow("query text also in path") << "http://h/a=1/?a=1"
                                             << "http://h/a=1/?a=1&apikey=K+1";
}

void TestServices::apiKey()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    ZRPURLRequest r(url);
    ZRPRequestSigner::signApiRequest(r, {{"consumerKey", "K+1"}}); // inserted as stored
    QCOMPARE(r.urlString, expected);
}

void TestServices::timeStampFollowsTheClock()
{
    // While the Scope lives, the signer reads time from this virtual clock.
    VirtualClock clock(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    VirtualClock::Scope scope(clock);
    QCOMPARE(ZRPRequestSigner::timeStamp(), QStringLiteral("1700000000"));
    // advance works in milliseconds here: 1700000000 s plus 1999 ms is 1700000001.999 s, and
    // timeStamp keeps whole seconds, giving "1700000001".
    clock.advance(1999);
    QCOMPARE(ZRPRequestSigner::timeStamp(), QStringLiteral("1700000001"));
}

void TestServices::missingSigningKeysStayDefined()
{
    // The signer is reachable without the factory's checks (zrpctl, tests): absent keys sign as
    // empty texts rather than failing.
    ZRPURLRequest a(QStringLiteral("http://h/p?x=1")), b(QStringLiteral("http://h/p?x=1")),
        c(QStringLiteral("http://h/p?x=1"));
    // Nonce and timestamp are fixed, so everything before the signature is predictable even with
    // no keys at all.
    const ZRPSigningInfo fixed{{"nonce", "n"}, {"timestamp", "1"}};
    ZRPRequestSigner::signRequest(a, fixed);
    ZRPRequestSigner::oAuthSignRequest(b, fixed);
    ZRPRequestSigner::signApiRequest(c, {});
    // Compares only up to "&signature=", because the signature itself depends on the empty secret.
    QCOMPARE(a.urlString.left(a.urlString.indexOf(QStringLiteral("&signature="))),
             QStringLiteral("http://h/p?x=1&timestamp=1&nonce=n&consumer_key="));
    // Missing OAuth keys appear as empty values, not as missing parameters.
    QVERIFY(b.urlString.contains(QStringLiteral("oauth_consumer_key=&oauth_token=&")));
    QCOMPARE(c.urlString, QStringLiteral("http://h/p?x=1&apikey="));
}

// ---- escaping

void TestServices::urlWithEncodedParams_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Only the query is rewritten: each value is escaped again, with a space becoming '+' and a
    // literal '+' becoming %2B.
    QTest::newRow("space becomes plus") << "http://h/p?q=a b"
                                        << "http://h/p?q=a+b";
    QTest::newRow("plus escaped") << "http://h/p?q=a+b"
                                  << "http://h/p?q=a%2Bb";
    QTest::newRow("slash escaped") << "http://h/p?f=video/mp4"
                                   << "http://h/p?f=video%2Fmp4";
    QTest::newRow("commas and colon") << "http://h/p?t=a,b:c"
                                      << "http://h/p?t=a%2Cb%3Ac";
    // A pair splits at its first '='; any later '=' belongs to the value and is escaped.
    QTest::newRow("equals stays in value") << "http://h/p?x=a=b"
                                           << "http://h/p?x=a%3Db";
    // '&' always separates pairs, so "a&b" becomes the pairs "q=a" and "b" and comes back
    // unchanged.
    QTest::newRow("ampersand splits the value") << "http://h/p?q=a&b"
                                                << "http://h/p?q=a&b";
    QTest::newRow("percent escaped") << "http://h/p?q=100%"
                                     << "http://h/p?q=100%25";
    // Existing escapes are not decoded first: the '%' of "%20" becomes %25, giving %2520.
    QTest::newRow("literal %20 kept") << "http://h/p?q=%20"
                                      << "http://h/p?q=%2520";
    // Non-ASCII text is escaped as its UTF-8 bytes in uppercase hex, with the space still becoming
    // '+'.
    QTest::newRow("non-ASCII") << QString::fromUtf8("http://h/p?q=caf\xc3\xa9 \xe2\x82\xac")
                               << "http://h/p?q=caf%C3%A9+%E2%82%AC";
    QTest::newRow("unreserved untouched") << "http://h/p?q=a-b.c_d~e"
                                          << "http://h/p?q=a-b.c_d~e";
    // Without '?' the whole string is returned as it is, space included.
    QTest::newRow("no query") << "http://h/p q"
                              << "http://h/p q";
    // A second '?' leaves the URL untouched rather than escaping it.
    QTest::newRow("two question marks") << "http://h/p?a=1?b=2"
                                        << "http://h/p?a=1?b=2";
    QTest::newRow("query text also in host") << "http://b/p?b"
                                             << "http://b/p?b";
    // The empty pair after a trailing '&' is dropped; an empty query still keeps its '?'.
    QTest::newRow("trailing ampersand dropped") << "http://h/p?a=1&"
                                                << "http://h/p?a=1";
    QTest::newRow("empty query") << "http://h/p?"
                                 << "http://h/p?";
}

void TestServices::urlWithEncodedParams()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(ZRPAPIWrapper::urlWithEncodedParams(url), expected);
}

void TestServices::jsonReadersNeverFailOnShape_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isError");
    // Results are wrapped in a one-element list before being written, so that scalars and strings
    // serialise and compare byte for byte.
    QTest::addColumn<QString>("resultsJson"); // results written back as JSON; "" for none
    // Type 0 reads the "results" member; a top-level array or a missing key gives no results and
    // no error, and only text that does not parse is an error.
    QTest::newRow("vexo results") << 0 << QByteArray(R"({"results":[1,2]})") << false << "[1,2]";
    QTest::newRow("vexo array top") << 0 << QByteArray("[1]") << false << "";
    QTest::newRow("vexo no results") << 0 << QByteArray(R"({"x":1})") << false << "";
    QTest::newRow("vexo not JSON") << 0 << QByteArray("<html>") << true << "";
    // An invalid UTF-8 byte inside a string becomes the replacement character instead of failing
    // the parse.
    QTest::newRow("vexo invalid UTF-8")
        << 0 << QByteArray("{\"results\":\"\xff\"}") << false << "\"\xef\xbf\xbd\"";
    // Type 2 and type 5 wrap the parsed value in a list, type 3 returns it unchanged, and type 6
    // digs out notifications.results.
    QTest::newRow("kyr wraps") << 2 << QByteArray(R"({"a":1})") << false << R"([{"a":1}])";
    QTest::newRow("dtv itself") << 3 << QByteArray("[3]") << false << "[3]";
    QTest::newRow("dtv not JSON") << 3 << QByteArray("oops") << true << "";
    QTest::newRow("search wraps") << 5 << QByteArray("[]") << false << "[[]]";
    QTest::newRow("push results") << 6 << QByteArray(R"({"notifications":{"results":[7]}})") << false
                                  << "[7]";
    QTest::newRow("push wrong shape") << 6 << QByteArray(R"({"notifications":[1]})") << false << "";
    // An empty body fails for push, whereas a body of the wrong shape does not.
    QTest::newRow("push empty body") << 6 << QByteArray() << true << "";
}

void TestServices::jsonReadersNeverFailOnShape()
{
    QFETCH(int, type);
    QFETCH(QByteArray, body);
    QFETCH(bool, isError);
    QFETCH(QString, resultsJson);
    // Carries every key that any tested type needs, so wrapperOfType returns an adapter for each
    // row.
    ZRPSigningInfo info{{"consumerKey", "k"},
                        {"secretKey", "s"},
                        {"consumerSecret", "c"},
                        {"tokenKey", "t"},
                        {"tokenSecret", "u"}};
    auto w = ZRPAPIWrapper::wrapperOfType(type, info);
    QVERIFY(w);
    Error error;
    const QVariant results = w->resultsFromData(body, &error);
    QCOMPARE(bool(error), isError);
    if (resultsJson.isEmpty()) {
        QVERIFY(!results.isValid() || results.isNull());
    } else {
        QCOMPARE(QJsonDocument::fromVariant(QVariantList{results}).toJson(QJsonDocument::Compact),
                 ("[" + resultsJson + "]").toUtf8());
    }
    // A dtv parse error carries code 1000 and the raw body as its message.
    if (type == ZRPAPITypeDTV && isError) {
        QCOMPARE(error.domain, ZRPDTVErrorDomain);
        QCOMPARE(error.code, 1000);
        QCOMPARE(error.message(), QString::fromUtf8(body));
    }
}

void TestServices::jsonWriting()
{
    // Covers non-ASCII text, '&' and quotes needing escapes, a null inside a list and a nested map
    // with a fractional number.
    const QVariantMap map{{"name", QString::fromUtf8("Caf\xc3\xa9 & \"quotes\"")},
                          {"list", QVariantList{1, true, QVariant()}},
                          {"nested", QVariantMap{{"a", 1.5}}}};
    Error error;
    const QByteArray bytes = ZRPAPIJSON::JSONDataFromDictionary(map, &error);
    QVERIFY(!error);
    const QVariant back = ZRPAPIJSON::dictionaryFromJSONData(bytes, &error);
    QVERIFY(!error);
    QCOMPARE(back.toMap().value("name").toString(), map.value("name").toString());
    QCOMPARE(back.toMap().value("list").toList().size(), 3);
    // A null list element survives the round trip instead of being dropped.
    QVERIFY(back.toMap().value("list").toList().at(2).isNull());
    QCOMPARE(back.toMap().value("nested").toMap().value("a").toDouble(), 1.5);
}

// ---- factory

void TestServices::wrapperOfType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("adapter"); // "" for none
    // Catalog adapters need both keys; OAuth adapters need all four.
    const QStringList catalog{"consumerKey", "secretKey"};
    const QStringList oauth{"consumerKey", "consumerSecret", "tokenKey", "tokenSecret"};
    QTest::newRow("vexo") << 0 << catalog << "vexo";
    // Each type requires its own keys: vexo without secretKey, kyr without tokenSecret and dtv
    // without consumerKey all give no adapter, while liverail, search and push need none.
    QTest::newRow("vexo without secret") << 0 << QStringList{"consumerKey"} << "";
    QTest::newRow("tarvo") << 1 << catalog << "tarvo";
    QTest::newRow("kyr") << 2 << oauth << "kyr";
    QTest::newRow("kyr missing token secret")
        << 2 << QStringList{"consumerKey", "consumerSecret", "tokenKey"} << "";
    QTest::newRow("dtv") << 3 << QStringList{"consumerKey"} << "dtv";
    QTest::newRow("dtv without key") << 3 << QStringList{} << "";
    QTest::newRow("liverail without info") << 4 << QStringList{} << "liverail";
    QTest::newRow("search ignores info") << 5 << QStringList{"consumerKey"} << "search";
    QTest::newRow("push") << 6 << QStringList{} << "push";
    // Types outside 0 to 6 give no adapter.
    QTest::newRow("seven") << 7 << catalog << "";
    QTest::newRow("negative") << -1 << catalog << "";
}

void TestServices::wrapperOfType()
{
    QFETCH(int, type);
    QFETCH(QStringList, keys);
    QFETCH(QString, adapter);
    ZRPSigningInfo info;
    // Every value is "v", so only which keys are present can decide the outcome.
    for (const QString& k : keys)
        info.insert(k, QStringLiteral("v"));
    auto w = ZRPAPIWrapper::wrapperOfType(type, info);
    if (adapter.isEmpty()) {
        QVERIFY(!w);
        return;
    }
    QVERIFY(w);
    // The vexo entry also rules out ZRPTarvoWrapper, so a tarvo adapter cannot pass the vexo row.
    const std::map<QString, bool> is{
        {"vexo", dynamic_cast<ZRPVexoWrapper*>(w.get()) && !dynamic_cast<ZRPTarvoWrapper*>(w.get())},
        {"tarvo", dynamic_cast<ZRPTarvoWrapper*>(w.get()) != nullptr},
        {"kyr", dynamic_cast<ZRPKYRWrapper*>(w.get()) != nullptr},
        {"dtv", dynamic_cast<ZRPDTVWrapper*>(w.get()) != nullptr},
        {"liverail", dynamic_cast<ZRPLiveRailWrapper*>(w.get()) != nullptr},
        {"search", dynamic_cast<ZRPSearchWrapper*>(w.get()) != nullptr},
        {"push", dynamic_cast<ZRPPushNotificationsWrapper*>(w.get()) != nullptr},
    };
    QVERIFY(is.at(adapter));
    // Search and push drop whatever signing info they were given.
    if (type >= 5)
        QVERIFY(w->signingInfo().isEmpty());
}

// ---- connections

void TestServices::statusBoundary_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    // Any status below 400 counts as success, 399 included; 400 and above is a failure.
    QTest::newRow("200") << 200 << QByteArray("hello") << true;
    QTest::newRow("200 empty") << 200 << QByteArray() << true;
    QTest::newRow("399") << 399 << QByteArray("three-nine-nine") << true;
    QTest::newRow("400") << 400 << QByteArray("{\"bad\":true}") << false;
    QTest::newRow("503") << 503 << QByteArray("down") << false;
}

void TestServices::statusBoundary()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    // Putting status and body size in the path gives each row its own route on the shared server.
    const QByteArray path = "/status/" + QByteArray::number(status) + "/" + QByteArray::number(body.size());
    m_server.on(path, LoopbackServer::Answer(status, body));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = std::make_shared<ZRPURLRequest>(m_server.url(QString::fromLatin1(path)).toString());
    ZRPCommunication::sharedInstance().performRequest(request, delegate);
    // The request is registered as soon as performRequest returns.
    QVERIFY(ZRPCommunication::sharedInstance().isRequestRegistered(request));
    QCOMPARE(delegate->out.count(), 0); // the transfer starts on a later turn of the main loop
    QTRY_COMPARE(delegate->out.count(), 1);
    std::lock_guard lock(delegate->out.mutex);
    // Network outcomes reach the delegate on the background queue, not on the main thread.
    QVERIFY(!delegate->out.onMainThread);
    // By the time the outcome is seen, the request has already left the registry.
    QVERIFY(!ZRPCommunication::sharedInstance().isRequestRegistered(request));
    if (success) {
        QCOMPARE(delegate->out.finished, 1);
        QCOMPARE(delegate->out.body, body);
        // A body is never null unless the answer body was empty.
        QVERIFY(!delegate->out.body.isNull() || body.isEmpty());
    } else {
        QCOMPARE(delegate->out.failed, 1);
        // A failing status becomes an error in the wrapper domain, with the status as its code and
        // the raw body under "message".
        QCOMPARE(delegate->out.error.domain, ZRPAPIWrapperErrorDomain);
        QCOMPARE(delegate->out.error.code, status);
        QCOMPARE(delegate->out.error.userInfo.value("message").toByteArray(), body);
    }
}

void TestServices::nullRequestFailsAtOnceWith1001()
{
    auto delegate = std::make_shared<RecordingDelegate>();
    // A null request is refused at once, with no transfer and no registration.
    ZRPCommunication::sharedInstance().performRequest(nullptr, delegate);
    // Synchronous, on the caller's thread.
    QCOMPARE(delegate->out.failed, 1);
    QVERIFY(delegate->out.onMainThread);
    QCOMPARE(delegate->out.error.domain, ZRPAPIWrapperErrorDomain);
    QCOMPARE(delegate->out.error.code, 1001);
    QCOMPARE(delegate->out.error.message(), QStringLiteral("Connection was not created"));
}

void TestServices::cancelIsSilentAndClearsTheRegistry()
{
    LoopbackServer::Answer held(200, "late");
    // The server keeps this answer back until releaseHeld().
    held.hold = true;
    m_server.on("/held", held);
    m_server.on("/after", LoopbackServer::Answer(200, "after"));
    auto& comm = ZRPCommunication::sharedInstance();

    // Cancelled before the transfer even opened, and cancelled while the server holds it.
    auto early = std::make_shared<RecordingDelegate>();
    auto earlyRequest = std::make_shared<ZRPURLRequest>(m_server.url("/held").toString());
    comm.performRequest(earlyRequest, early);
    // Cancelled before the transfer opens, because the transfer only starts on a later turn of the
    // main loop.
    comm.cancelRequest(earlyRequest);
    QVERIFY(!comm.isRequestRegistered(earlyRequest));

    auto late = std::make_shared<RecordingDelegate>();
    auto lateRequest = std::make_shared<ZRPURLRequest>(m_server.url("/held").toString());
    comm.performRequest(lateRequest, late);
    // Waits until the server has seen the request, so this cancel lands mid-transfer.
    QTRY_COMPARE(m_server.requestCount("/held"), 1);
    comm.cancelRequest(lateRequest);
    QVERIFY(!comm.isRequestRegistered(lateRequest));
    // Lets the held answer go out, so a cancelled transfer that still delivered would show up.
    m_server.releaseHeld();

    // A request sent afterwards finishes; by then the cancelled ones would have answered.
    auto after = std::make_shared<RecordingDelegate>();
    comm.performRequest(std::make_shared<ZRPURLRequest>(m_server.url("/after").toString()), after);
    QTRY_COMPARE(after->out.count(), 1);
    // Drains the server, then the background queue, then main-loop events that may queue further
    // work, then the queue again, so any late delivery has been recorded before the counts below
    // are read.
    QTRY_COMPARE(m_server.activeCount(), 0);
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::processEvents();
    WorkQueue::waitForConcurrentIdle();
    QCOMPARE(early->out.count(), 0);
    QCOMPARE(late->out.count(), 0);
    QCOMPARE(m_server.requestCount("/held"), 1); // the early one never left
}

void TestServices::cancellingAnUnknownRequestDoesNothing()
{
    m_server.on("/done", LoopbackServer::Answer(200, "x"));
    auto d = std::make_shared<RecordingDelegate>();
    auto request = std::make_shared<ZRPURLRequest>(m_server.url("/done").toString());
    ZRPCommunication::sharedInstance().performRequest(request, d);
    QTRY_COMPARE(d->out.count(), 1);
    // Cancelling a request that is not registered must leave the count as it was.
    const int before = ZRPCommunication::sharedInstance().registeredCount();
    ZRPCommunication::sharedInstance().cancelRequest(request);                           // finished
    // A default-constructed request that was never performed.
    ZRPCommunication::sharedInstance().cancelRequest(std::make_shared<ZRPURLRequest>()); // never started
    QCOMPARE(ZRPCommunication::sharedInstance().registeredCount(), before);
    QCOMPARE(d->out.count(), 1);
}

void TestServices::cancelWaitsForADeliveryUnderWay()
{
    m_server.on("/gated", LoopbackServer::Answer(200, "body"));
    auto delegate = std::make_shared<GatedDelegate>();
    auto request = std::make_shared<ZRPURLRequest>(m_server.url("/gated").toString());
    auto& comm = ZRPCommunication::sharedInstance();
    comm.performRequest(request, delegate);
    // The delivery thread is now blocked inside the delegate.
    QTRY_VERIFY(delegate->gate.hasEntered()); // the delegate is busy with the answer
    // The cancel comes from another thread so that this one can let the delegate go on. The
    // delegate is let go once the cancel has returned, or after a second, whichever comes first:
    // a cancel that returned while the delegate still ran shows in either order.
    std::atomic<bool> cancelled{false};
    // Cancels from a second thread and then flags that the cancel returned.
    std::unique_ptr<QThread> canceller(QThread::create([&] {
        comm.cancelRequest(request);
        delegate->cancelReturned = true;
        cancelled = true;
    }));
    canceller->start();
    (void)QTest::qWaitFor([&] { return cancelled.load(); }, 1000);
    delegate->gate.release();
    // Once the delegate is let go, the cancel can return.
    QVERIFY(canceller->wait(10000));
    WorkQueue::waitForConcurrentIdle(); // the delegate has ended
    QCOMPARE(delegate->calls.load(), 1);
    // If the cancel had returned while the delegate still waited, the delegate would see
    // cancelReturned at the end of its wait and this count would be 1.
    QCOMPARE(delegate->endedAfterCancelReturned.load(), 0);
    QVERIFY(!comm.isRequestRegistered(request));
}

void TestServices::redirectKeepsOnlyTheLastBody()
{
    // The redirect carries a body of its own, which must not reach the delegate.
    LoopbackServer::Answer moved = LoopbackServer::Answer::redirect(302, m_server.url("/target").toEncoded());
    moved.body = "first body";
    m_server.on("/moved", moved);
    m_server.on("/target", LoopbackServer::Answer(200, "second body"));
    auto d = std::make_shared<RecordingDelegate>();
    ZRPCommunication::sharedInstance().performRequest(
        std::make_shared<ZRPURLRequest>(m_server.url("/moved").toString()), d);
    QTRY_COMPARE(d->out.count(), 1);
    QCOMPARE(d->out.body, QByteArray("second body"));
}

void TestServices::nothingIsCached()
{
    LoopbackServer::Answer a(200, "cacheable");
    // A one-hour max-age would let a cache answer the second request, so two hits at the server
    // show that nothing is cached.
    a.header("Cache-Control", "max-age=3600");
    m_server.on("/cacheable", a);
    for (int i = 0; i < 2; ++i) {
        auto d = std::make_shared<RecordingDelegate>();
        ZRPCommunication::sharedInstance().performRequest(
            std::make_shared<ZRPURLRequest>(m_server.url("/cacheable").toString()), d);
        QTRY_COMPARE(d->out.count(), 1);
    }
    QCOMPARE(m_server.requestCount("/cacheable"), 2);
}

// ---- wrapper

void TestServices::wrapperSendsEscapedQueryAndSignature()
{
    m_server.on("/vexo/v1/videos/", LoopbackServer::Answer(200, R"({"results":[{"title":"A"}]})"));
    auto w = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeVexo, catalogInfo());
    auto o = std::make_shared<Outcome>();
    // The raw query holds a space, a '+' and a '/'; the wrapper escapes them before signing.
    const QString url = m_server.url("/vexo/v1/videos/").toString() + "?q=a b+c/d";
    w->getDataFromUrl(url, completionInto(o), errorInto(o), "r1");
    QTRY_COMPARE(o->count(), 1);
    QCOMPARE(o->finished, 1);
    QVERIFY(!o->onMainThread);
    QCOMPARE(o->results.toList().value(0).toMap().value("title").toString(), QStringLiteral("A"));
    const auto sent = m_server.lastRequest();
    QVERIFY2(
        sent.target.startsWith("/vexo/v1/videos/?q=a+b%2Bc%2Fd&timestamp=1700000000&nonce=N1&consumer_key=KEY"
                               "&signature="),
        sent.target.constData());
    // The signature the server would check: the same text recomputed from what arrived.
    const QString host = m_server.url("/").toString().chopped(1);
    // The same text the signer builds: parameters sorted with q between nonce and timestamp,
    // followed by timestamp, key and nonce.
    const QString text = QStringLiteral("GET") + host +
                         "/vexo/v1/videos/?consumer_key=KEY&nonce=N1&q=a+b%2Bc%2Fd&timestamp=1700000000"
                         "1700000000KEYN1";
    // Hex form keyed by the secretKey value, matching what the wrapper appended last.
    QVERIFY(sent.target.endsWith(ZRPRequestSigner::signatureForText(text, "SECRET", false).toLatin1()));
    // The wrapper's table entry is gone once the callback has run.
    QCOMPARE(w->requestCount(), 0);
}

void TestServices::wrapperFormAndJSONBodies()
{
    // The handler echoes the request method, so the results show which verb arrived.
    m_server.on("/form", [](const LoopbackServer::Request& r) {
        return LoopbackServer::Answer(200, "{\"method\":\"" + r.method + "\"}");
    });
    auto w = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeSearch, {});
    auto o = std::make_shared<Outcome>();
    // The form body is escaped like a query: space becomes '+' and '/' becomes %2F.
    w->postData("name=J Doe&city=a/b", m_server.url("/form").toString(), completionInto(o), errorInto(o),
                "p");
    QTRY_COMPARE(o->count(), 1);
    auto sent = m_server.lastRequest();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.body, QByteArray("name=J+Doe&city=a%2Fb"));
    QVERIFY(!sent.header("Content-Type").contains("json"));

    auto j = std::make_shared<Outcome>();
    // A JSON body is sent unchanged with PUT and an application/json content type.
    w->putJSONData("{\"a\":1}", m_server.url("/form").toString(), completionInto(j), errorInto(j), "j");
    QTRY_COMPARE(j->count(), 1);
    sent = m_server.lastRequest();
    QCOMPARE(sent.method, QByteArray("PUT"));
    QCOMPARE(sent.body, QByteArray("{\"a\":1}"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    // The search adapter wraps the parsed object in a list, hence value(0).
    QCOMPARE(j->results.toList().value(0).toMap().value("method").toString(), QStringLiteral("PUT"));
}

void TestServices::sameIdKeepsOnlyTheSecondRequest()
{
    LoopbackServer::Answer held(200, R"({"results":"first"})");
    held.hold = true;
    // The first answer is held so that it is still in flight when the second request reuses its
    // id.
    m_server.on("/vexo/first", held);
    m_server.on("/vexo/second", LoopbackServer::Answer(200, R"({"results":"second"})"));
    auto w = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeVexo, catalogInfo());
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    w->getDataFromUrl(m_server.url("/vexo/first").toString(), completionInto(first), errorInto(first),
                      "same");
    // Makes sure the first request reached the server before the id is reused.
    QTRY_COMPARE(m_server.requestCount("/vexo/first"), 1);
    w->getDataFromUrl(m_server.url("/vexo/second").toString(), completionInto(second), errorInto(second),
                      "same");
    QTRY_COMPARE(second->count(), 1);
    // Type 0 reads "results", here a plain string.
    QCOMPARE(second->results.toString(), QStringLiteral("second"));
    // Releases the first answer, whose callbacks were replaced by the second request under the
    // same id.
    m_server.releaseHeld();
    QTRY_COMPARE(m_server.activeCount(), 0);
    // The first's outcome finds no entry of its own and is dropped.
    auto probe = std::make_shared<Outcome>();
    w->getDataFromUrl(m_server.url("/vexo/second").toString(), completionInto(probe), errorInto(probe),
                      "probe");
    QTRY_COMPARE(probe->count(), 1);
    WorkQueue::waitForConcurrentIdle();
    QCoreApplication::processEvents();
    WorkQueue::waitForConcurrentIdle();
    QCOMPARE(first->count(), 0);
}

void TestServices::rebuiltErrors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Vexo rebuilds errors from the body: description and detailed_description joined by a space,
    // giving a trailing space when the second is missing.
    QTest::newRow("vexo described")
        << 0 << 401 << QByteArray(R"({"description":"Unauthorized","detailed_description":"Bad signature"})")
        << ZRPVexoErrorDomain << 401 << "Unauthorized Bad signature";
    QTest::newRow("vexo missing parts") << 0 << 403 << QByteArray(R"({"description":"Forbidden"})")
                                        << ZRPVexoErrorDomain << 403 << "Forbidden ";
    // A vexo error body that is not JSON yields a JSON-domain error with code 1; its message is
    // not checked.
    QTest::newRow("vexo not JSON") << 0 << 500 << QByteArray("<h1>oops</h1>") << ZRPJSONErrorDomain << 1
                                   << "";
    // Tarvo and dtv pass the transport error through unchanged, while push moves it into its own
    // domain with the body text as the message.
    QTest::newRow("tarvo unchanged") << 1 << 404 << QByteArray("nope") << ZRPAPIWrapperErrorDomain << 404
                                     << "nope";
    QTest::newRow("dtv unchanged") << 3 << 500 << QByteArray("x") << ZRPAPIWrapperErrorDomain << 500 << "x";
    QTest::newRow("push body text") << 6 << 410 << QByteArray("gone") << ZRPPushErrorDomain << 410 << "gone";
}

void TestServices::rebuiltErrors()
{
    QFETCH(int, type);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The data tag with spaces turned into '-' gives each row a distinct route.
    const QByteArray path = "/err/" + QByteArray(QTest::currentDataTag()).replace(' ', '-');
    m_server.on(path, LoopbackServer::Answer(status, body));
    auto w = ZRPAPIWrapper::wrapperOfType(type, catalogInfo());
    QVERIFY(w);
    auto o = std::make_shared<Outcome>();
    w->getDataFromUrl(m_server.url(QString::fromLatin1(path)).toString(), completionInto(o), errorInto(o),
                      "e");
    QTRY_COMPARE(o->count(), 1);
    QCOMPARE(o->failed, 1);
    QCOMPARE(o->error.domain, domain);
    QCOMPARE(o->error.code, code);
    // An empty expected message means that row does not check it.
    if (!message.isEmpty())
        QCOMPARE(o->error.message(), message);
}

void TestServices::cancelRequestWithIdIsSilent()
{
    LoopbackServer::Answer held(200, "[]");
    held.hold = true;
    m_server.on("/search/held", held);
    auto w = ZRPAPIWrapper::wrapperOfType(ZRPAPITypeSearch, {});
    auto o = std::make_shared<Outcome>();
    w->getDataFromUrl(m_server.url("/search/held").toString(), completionInto(o), errorInto(o), "c");
    QTRY_COMPARE(m_server.requestCount("/search/held"), 1);
    // Cancelling by id removes the entry; an id that was never used changes nothing.
    w->cancelRequestWithId("c");
    w->cancelRequestWithId("never");
    QCOMPARE(w->requestCount(), 0);
    // The held answer still goes out after the cancel, so a missed cancel would reach the
    // callbacks.
    m_server.releaseHeld();
    QTRY_COMPARE(m_server.activeCount(), 0);
    auto probe = std::make_shared<Outcome>();
    m_server.on("/search/ok", LoopbackServer::Answer(200, "[]"));
    // The probe's outcome shows that the queue has moved past the cancelled answer.
    w->getDataFromUrl(m_server.url("/search/ok").toString(), completionInto(probe), errorInto(probe), "p");
    QTRY_COMPARE(probe->count(), 1);
    WorkQueue::waitForConcurrentIdle();
    QCOMPARE(o->count(), 0);
}

void TestServices::cancelWhileAnAnswerIsReadSkipsTheCallback()
{
    m_server.on("/search/gated", LoopbackServer::Answer(200, "[]"));
    auto w = std::make_shared<GatedSearchWrapper>();
    auto o = std::make_shared<Outcome>();
    w->getDataFromUrl(m_server.url("/search/gated").toString(), completionInto(o), errorInto(o), "g");
    // The reading thread is now blocked in resultsFromData, after the delivery began but before
    // any callback.
    QTRY_VERIFY(w->gate.hasEntered()); // the answer is being read on the background queue
    // Cancelled from another thread, which waits for the reading to end; the request leaving the
    // wrapper's table shows the cancel is under way.
    std::unique_ptr<QThread> canceller(QThread::create([w] { w->cancelRequestWithId("g"); }));
    canceller->start();
    // The entry leaves the table while reading is still blocked, so the cancel has started but is
    // still waiting.
    QTRY_COMPARE(w->requestCount(), 0);
    // Letting the reading finish allows the waiting cancel to return.
    w->gate.release();
    QVERIFY(canceller->wait(10000));
    WorkQueue::waitForConcurrentIdle();
    // The answer was read, yet neither callback ran.
    QCOMPARE(o->count(), 0);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServices)
#include "test_services.moc"
