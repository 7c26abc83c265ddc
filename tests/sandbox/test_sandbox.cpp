// The embedded network over real loopback HTTP: signatures, faults, request log, bad input, load,
// and the services of the browsing screens.

#include "SampleCatalog.h"
#include "SandboxServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>

using namespace zrp;
using sandbox::SampleCatalog;

namespace {

// Exercises a running SandboxServer end to end over loopback, through QNetworkAccessManager and,
// where the wire itself matters, through raw QTcpSocket exchanges. The Signer namespace rebuilds
// both signing schemes on its own: header signing for the catalog key pairs and query signing for
// the player pair. Tests feed its output into exchange or rawExchange, and read the results
// through Answer. One shared server is started in initTestCase and reset through POST
// /_sandbox/reset before every test function and data row, so faults, the request log,
// configuration, analytics and push state start empty each time. A few tests start their own
// server or the sandbox executable instead. The three key and secret pairs below are the
// credentials the tests sign with.
const QByteArray kTabletKey = "ZRPIPAD-6B1F0C52-3E4A-4D8B-9F27-1C5E8A0D7B34";
const QByteArray kTabletSecret = "A9C3E1F7-52B8-4D06-8E4F-3B7D2A6C9E10";
// The phone pair signs in the header form like the tablet pair; signedRequestAnswered expects the
// same 30 programs for either.
const QByteArray kPhoneKey = "ZRPIPHONE-0E8D4C2A-7B61-4F95-A3D0-5C9E1B7F2A48";
const QByteArray kPhoneSecret = "4F2A8C6E-1D3B-4A97-B5E0-9C7F3D1A8B62";
// The player pair is for the query form only: badSignatureRefused expects it refused when sent in
// headers, and expects the tablet pair refused when sent in the query.
const QByteArray kPlayerKey = "ZRPVPAD-4348D2E8-CC98-4569-90F5-EEC5ACC6279C";
const QByteArray kPlayerSecret = "9d915b99-a5a6-446d-818d-4bed536e4e17";

// A signer written from the protocol text, independent of the server's verifier.
namespace Signer {

// Lower-case hex of HMAC-SHA1 over text keyed with secret, always 40 characters for the 20-byte
// digest. The server compares it as written, so an upper-cased copy counts as a different
// signature (the "uppercase" fault).
QByteArray hmacHex(const QByteArray& secret, const QByteArray& text)
{
    return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha1).toHex();
}

// Escapes every byte that is not an ASCII letter, a digit or one of keep as "%" plus two
// upper-case hex digits, byte by byte, so a multi-byte UTF-8 character becomes several escapes.
// Example: with keep "-_.~&=+", "a,b" becomes "a%2Cb" and "x/y" becomes "x%2Fy".
QByteArray escape(const QByteArray& utf8, const QByteArray& keep)
{
    QByteArray out;
    for (char c : utf8) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || keep.contains(c);
        out += plain ? QByteArray(1, c) : "%" + QByteArray(1, c).toHex().toUpper();
    }
    return out;
}

// The catalog client's query: "%20" and a blank become "+", everything but letters, digits and "-_.~&=+"
// is escaped, then the pieces are sorted.
QByteArray clientQuery(QByteArray query)
{
    // "%20" has to go first: the escape step below turns every remaining "%" into "%25", so a
    // "%20" still present would leave as "%2520".
    query.replace("%20", "+");
    query.replace(' ', '+');
    // Keeping "&", "=" and "+" leaves the pieces splittable and the blanks as "+", while a comma
    // is escaped. Example: "filter_slug=night ferry&fields=a,b" becomes
    // "filter_slug=night+ferry&fields=a%2Cb".
    QList<QByteArray> pieces = escape(query, "-_.~&=+").split('&');
    // A plain byte-wise sort of whole name=value pieces: the example above ends up
    // "fields=a%2Cb&filter_slug=night+ferry", because "e" sorts before "i".
    std::sort(pieces.begin(), pieces.end());
    return pieces.join('&');
}

// The four header values together with the exact URL they were computed for. Tests edit single
// fields between sign and headerSigned to build each refused case.
struct Headers
{
    QByteArray url, timestamp, nonce, key, signature;
};

Headers sign(const QByteArray& base, const QByteArray& path, const QByteArray& rawQuery,
             const QByteArray& key, const QByteArray& secret, qint64 timestamp)
{
    Headers h;
    // With no query there is no "?" at all. The URL stored here is the one both signed and sent,
    // so the request's target matches the signed text unless a test changes it afterwards.
    h.url = base + path + (rawQuery.isEmpty() ? QByteArray() : "?" + clientQuery(rawQuery));
    h.timestamp = QByteArray::number(timestamp);
    // A fresh upper-case UUID on each call. A retry reuses the nonce only by sending the same
    // QNetworkRequest again.
    h.nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    h.key = key;
    // The signed text is a plain concatenation with no separators: verb, full URL including base
    // and query, timestamp, key, nonce.
    h.signature = hmacHex(secret, "GET" + h.url + h.timestamp + h.key + h.nonce);
    return h;
}

// The player library's query signature: names and values escaped, own parameters appended,
// the sorted parameters signed, the signature last.
QByteArray signQuery(const QByteArray& base, const QByteArray& path, const QByteArray& rawQuery,
                     const QByteArray& key, const QByteArray& secret, qint64 timestamp)
{
    // Splits the text at "&" and each piece at its first "=", then escapes name and value
    // separately with the narrower keep "-._~". A comma, a slash and a "+" are therefore escaped
    // here, unlike in clientQuery. Afterwards each escaped blank "%20" becomes "+". Example:
    // "order_by=-airdate&mime=application/x-mpegURL" becomes
    // "order_by=-airdate&mime=application%2Fx-mpegURL".
    auto params = [](const QByteArray& text) {
        QList<QByteArray> out;
        for (const QByteArray& piece : text.split('&')) {
            const qsizetype eq = piece.indexOf('=');
            out << escape(piece.left(eq), "-._~") + "=" + escape(piece.mid(eq + 1), "-._~");
        }
        return out.join('&').replace("%20", "+");
    };
    const QByteArray ts = QByteArray::number(timestamp);
    // Unlike sign, the nonce keeps the UUID's lower-case form.
    const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The client's own parameters go through the same escaping. A decimal timestamp, a UUID and
    // the key use only kept characters, so they come out as they went in.
    const QByteArray own = params("timestamp=" + ts + "&nonce=" + nonce + "&consumer_key=" + key);
    // The caller's parameters come first in the URL and the own ones follow; with no query, the
    // own ones stand alone.
    const QByteArray urlParams = rawQuery.isEmpty() ? own : params(rawQuery) + "&" + own;
    QList<QByteArray> sorted = urlParams.split('&');
    std::sort(sorted.begin(), sorted.end());
    // The signature covers the sorted pieces, but the URL sent below keeps the unsorted order. A
    // server that verifies this has to drop the signature parameter and sort what is left before
    // recomputing.
    const QByteArray signature =
        hmacHex(secret, "GET" + base + path + "?" + sorted.join('&') + ts + key + nonce);
    // The signature is always the last parameter; the queryMissing fault relies on this when it
    // cuts the URL at "&signature=".
    return base + path + "?" + urlParams + "&signature=" + signature;
}

} // namespace Signer

// A snapshot of one reply, taken by exchange after the reply finished or the wait gave up, so it
// stays readable after the QNetworkReply is gone.
struct Answer
{
    // Stays 0 when no HTTP status line arrived, for example on a dropped connection or a timed-out
    // wait.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Matches the header name case-insensitively and returns the first match, or an empty array
    // when the header is absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return QByteArray();
    }
    // Yields an empty object when the body is not valid JSON or is not a JSON object, so checks on
    // its members simply fail.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Empty when "results" is missing or not an array. For that reason playerCasesAnswerAsListed
    // reads the wrong-shaped answer through json() instead.
    QJsonArray results() const { return json().value(QStringLiteral("results")).toArray(); }
};

// Decodes the whole buffer and reports whether the decoder flagged an error; corruptFault uses it
// to show that the corrupted body is no longer UTF-8.
bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

} // namespace

// Test cases are private slots: QtTest runs them in declaration order, feeds each one the rows of
// its _data slot, and calls init before every row.
class TestSandbox : public QObject
{
    Q_OBJECT

private:
    // Created and started in initTestCase and stopped in cleanupTestCase. Tests that need a server
    // of their own build one locally and leave this one running.
    std::unique_ptr<SandboxServer> m_server;
    // One manager serves every exchange; replies are handed back through deleteLater, except the
    // two that tests keep and delete themselves.
    QNetworkAccessManager m_nam;
    QByteArray m_base;

    // Sends any verb, with an optional body, and blocks for at most 20 seconds. The isFinished
    // check covers a reply that finished before the spy could see its signal. On a timeout the
    // Answer holds whatever arrived, with status 0.
    Answer exchange(QNetworkRequest request, const QByteArray& verb = "GET", const QByteArray& body = {})
    {
        QNetworkReply* reply = m_nam.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(20000);
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.error = reply->error();
        a.body = reply->readAll();
        a.headers = reply->rawHeaderPairs();
        // The reply is freed only once the event loop runs again, after everything needed has been
        // copied into the Answer.
        reply->deleteLater();
        return a;
    }

    // Unsigned GET of the base URL plus path and query, for the services that take no signature.
    Answer get(const QByteArray& pathAndQuery)
    {
        return exchange(QNetworkRequest(QUrl(m_base + pathAndQuery)));
    }

    // The content type defaults to JSON; analyticsBatch passes a form type to check the 415
    // refusal.
    Answer post(const QByteArray& path, const QByteArray& body,
                const QByteArray& contentType = "application/json")
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        return exchange(request, "POST", body);
    }

    // Sets the four X-ZRPAuth headers on a request for h.url. A URL edited after signing therefore
    // goes out with a signature that was computed for the old one.
    QNetworkRequest headerSigned(const Signer::Headers& h)
    {
        QNetworkRequest request{QUrl(QString::fromLatin1(h.url))};
        request.setRawHeader("X-ZRPAuth-Timestamp", h.timestamp);
        request.setRawHeader("X-ZRPAuth-Nonce", h.nonce);
        request.setRawHeader("X-ZRPAuth-Consumer-Key", h.key);
        request.setRawHeader("X-ZRPAuth-Signature", h.signature);
        return request;
    }

    // A catalog request signed as the tablet client signs it, now.
    Answer catalog(const QByteArray& path, const QByteArray& rawQuery)
    {
        // Signed with the current time, so the timestamp always lies inside the window the server
        // accepts.
        return exchange(headerSigned(Signer::sign(m_base, path, rawQuery, kTabletKey, kTabletSecret,
                                                  QDateTime::currentSecsSinceEpoch())));
    }

    // Writes bytes on a fresh connection and returns everything read until the server closes it
    // (or, with untilHeaders, until the answer's header block is complete).
    QByteArray rawExchange(const QByteArray& request, bool untilHeaders = false)
    {
        // Blocking socket calls with timeouts. rawExchange runs on the test thread while the
        // server answers on its own threads.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        // A readable sentinel: status-line checks on it fail and show this text instead of an
        // empty buffer.
        if (!socket.waitForConnected(10000))
            return QByteArray("not connected");
        socket.write(request);
        QByteArray received;
        // Reads until the server closes the connection or 15 seconds pass without data. A request
        // without "Connection: close" that the server keeps open therefore costs the full timeout,
        // unless untilHeaders ends the loop early.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000)) {
            received += socket.readAll();
            if (untilHeaders && received.contains("\r\n\r\n"))
                return received;
        }
        // Picks up bytes that arrived together with the close, after the last wait returned.
        received += socket.readAll();
        return received;
    }

private slots:
    void initTestCase()
    {
        // Seed 42 is also the seed chapterBreaksOfEpisode and streamAddressRedirects use for their
        // own SampleCatalog, so ids agree with the server's. The empty string is the field
        // dataDirKeepsRequestJournal fills with a directory. Port 0 means the real port is read
        // back from port() and baseUrl().
        m_server = std::make_unique<SandboxServer>(SandboxOptions{42, QString(), 0});
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_base = m_server->baseUrl().toString().toLatin1();
        // The server listens on the IPv4 loopback address only, a point
        // stopEndsKeptAliveConnections checks from another interface.
        QVERIFY(m_base.startsWith("http://127.0.0.1:"));
    }

    // Runs before every test function and every data row, so no fault, log entry, configuration
    // change or registration carries over between them.
    void init() { QCOMPARE(post("/_sandbox/reset", QByteArray()).status, 200); }

    // Stops the shared server once, after the last test.
    void cleanupTestCase() { m_server->stop(); }

    // ---- signatures ----

    void signedRequestAnswered_data()
    {
        // key and secret pick the credential pair. querySigned chooses the query form over
        // headers. results is the expected count of "results", or -1 to check only that the member
        // exists.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<bool>("querySigned");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("results");

        // The comma is written plainly. clientQuery escapes it to "%2C" in the header form, and
        // signQuery's parameter escaping does the same in the query form.
        const QByteArray programs = "fields=associated_images,producer&filter_producer__name=ZRP";
        // 30 is the number of programs produced by ZRP, the same figure that programQueries and
        // sampleDataDeterministicAndComplete expect.
        QTest::newRow("headers, tablet key")
            << kTabletKey << kTabletSecret << false << QByteArray("/vexo/v1/programs/") << programs << 30;
        QTest::newRow("headers, phone key")
            << kPhoneKey << kPhoneSecret << false << QByteArray("/vexo/v1/programs/") << programs << 30;
        // The "%20" blanks become "+" inside clientQuery, so the signed and sent query carries
        // "Not+Gated,Registration+Required" with its comma escaped.
        QTest::newRow("headers, blank in a value")
            << kTabletKey << kTabletSecret << false << QByteArray("/vexo/v1/groups/")
            << QByteArray("fields=videos__associated_images&filter_name=ipad_spotlight&"
                          "filter_videos__gated_content__in=Not%20Gated,Registration%20Required")
            << 1;
        // The query form with no query of its own carries only timestamp, nonce and consumer_key,
        // and it lists all three groups.
        QTest::newRow("query signature, no query")
            << kPlayerKey << kPlayerSecret << true << QByteArray("/vexo/v1/groups/") << QByteArray() << 3;
        // -1: the number of matching videos is not pinned down, only that the answer is a list.
        QTest::newRow("query signature, player video query")
            << kPlayerKey << kPlayerSecret << true << QByteArray("/vexo/v1/videos/")
            << QByteArray(
                   "fields=mediafiles,associated_images,producer,program__associated_images&"
                   "filter_tp_media_object_id=1100260104&filter_availability_status=Available&"
                   "order_by=-airdate&filter_mediafile_set__video_encoding__mime_type=application/x-mpegURL")
            << -1;
    }

    void signedRequestAnswered()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, secret);
        QFETCH(bool, querySigned);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        QFETCH(int, results);

        // One timestamp serves both forms, whichever the row chooses.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The query form needs no headers, so the signed URL goes out as a plain request; the
        // header form goes through headerSigned.
        const Answer a =
            querySigned ? exchange(QNetworkRequest(QUrl(
                              QString::fromLatin1(Signer::signQuery(m_base, path, query, key, secret, now)))))
                        : exchange(headerSigned(Signer::sign(m_base, path, query, key, secret, now)));
        // On a refusal the server's body becomes the failure message, which names the reason.
        QVERIFY2(a.status == 200, a.body.constData());
        QVERIFY(a.header("Content-Type").startsWith("application/json"));
        if (results >= 0)
            QCOMPARE(a.results().size(), results);
        else
            QVERIFY(a.json().contains(QStringLiteral("results")));
    }

    // A query signed well but not in the catalog client's canonical form is refused: the service
    // reads only that form, so a client that escapes twice or not at all is caught here.
    void nonCanonicalQueryRefused_data()
    {
        QTest::addColumn<QByteArray>("query"); // sent byte for byte, and signed as sent
        QTest::addColumn<int>("status");
        // The canonical row is exactly what clientQuery would produce: sorted pieces, a "%2C"
        // comma and a "+" blank. Each later row breaks one of these, or has a cut or lower-case
        // escape, or a slash left plain.
        QTest::newRow("canonical") << QByteArray(
                                          "fields=associated_images%2Cproducer&filter_slug=night+ferry")
                                   << 200;
        QTest::newRow("pieces out of order")
            << QByteArray("filter_slug=night+ferry&fields=associated_images%2Cproducer") << 401;
        QTest::newRow("comma not escaped")
            << QByteArray("fields=associated_images,producer&filter_slug=x") << 401;
        QTest::newRow("blank as %20")
            << QByteArray("fields=associated_images%2Cproducer&filter_slug=night%20ferry") << 401;
        QTest::newRow("lower-case escape")
            << QByteArray("fields=associated_images%2cproducer&filter_slug=x") << 401;
        QTest::newRow("cut escape") << QByteArray("fields=associated_images&filter_slug=x%2") << 401;
        QTest::newRow("slash not escaped") << QByteArray("fields=a/b&filter_slug=x") << 401;
    }

    void nonCanonicalQueryRefused()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        // The query is sent as the row wrote it, without passing through clientQuery.
        const QByteArray target = "/vexo/v1/programs/?" + query;
        const QByteArray hostPort = m_base.mid(int(qstrlen("http://")));
        const QByteArray ts = QByteArray::number(QDateTime::currentSecsSinceEpoch());
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
        // Signed over the base and the target exactly as sent. The signature is therefore always
        // right, and only the query's form can get the request refused.
        const QByteArray signature =
            Signer::hmacHex(kTabletSecret, "GET" + m_base + target + ts + kTabletKey + nonce);
        // A raw socket keeps the query byte for byte, where a URL class might re-encode it.
        // "Connection: close" makes rawExchange return as soon as the server ends the connection.
        const QByteArray received = rawExchange(
            "GET " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\nX-ZRPAuth-Timestamp: " + ts +
            "\r\nX-ZRPAuth-Nonce: " + nonce + "\r\nX-ZRPAuth-Consumer-Key: " + kTabletKey +
            "\r\nX-ZRPAuth-Signature: " + signature + "\r\nConnection: close\r\n\r\n");
        QVERIFY2(received.startsWith("HTTP/1.1 " + QByteArray::number(status)),
                 received.left(600).constData());
        // The canonical row is only checked for its 200 status line.
        if (status == 401)
            QVERIFY(received.contains("Query not in canonical form."));
    }

    void badSignatureRefused_data()
    {
        // fault picks one manipulation inside badSignatureRefused; description is the exact
        // "description" member the 401 answer must carry.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("description");

        QTest::newRow("missing header") << "missing"
                                        << "Authentication credentials were not provided.";
        QTest::newRow("no signing at all") << "none"
                                           << "Authentication credentials were not provided.";
        QTest::newRow("wrong signature") << "wrong"
                                         << "Invalid signature.";
        QTest::newRow("upper-case hex signature") << "uppercase"
                                                  << "Invalid signature.";
        QTest::newRow("signed for another URL") << "otherUrl"
                                                << "Invalid signature.";
        QTest::newRow("unknown key") << "unknownKey"
                                     << "Invalid consumer key.";
        QTest::newRow("player key in headers") << "playerKey"
                                               << "Invalid consumer key.";
        // 16 minutes is 960 seconds; the late and early rows show that this lies outside the
        // accepted window on either side of the server's clock.
        QTest::newRow("16 minutes late") << "late"
                                         << "Request expired.";
        QTest::newRow("16 minutes early") << "early"
                                          << "Request expired.";
        QTest::newRow("timestamp with a fraction") << "fraction"
                                                   << "Invalid timestamp.";
        QTest::newRow("query: wrong signature") << "queryWrong"
                                                << "Invalid signature.";
        QTest::newRow("query: no signature") << "queryMissing"
                                             << "Authentication credentials were not provided.";
        QTest::newRow("query: tablet catalog key") << "queryCatalogKey"
                                                   << "Invalid consumer key.";
        QTest::newRow("query: 16 minutes late") << "queryLate"
                                                << "Request expired.";
    }

    void badSignatureRefused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, description);

        const QByteArray path = "/vexo/v1/programs/";
        // Every row signs the same programs query; only the manipulation named by the row differs.
        const QByteArray query = "fields=producer&filter_slug=anything";
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QNetworkRequest request;
        // Faults whose names begin with "query" use the player's query form; all the others use
        // the tablet's header form.
        if (fault.startsWith(QLatin1String("query"))) {
            QByteArray url = Signer::signQuery(m_base, path, query, kPlayerKey, kPlayerSecret,
                                               fault == QLatin1String("queryLate") ? now - 16 * 60 : now);
            if (fault == QLatin1String("queryWrong"))
                url.replace("filter_slug=anything", "filter_slug=anythinG");
            if (fault == QLatin1String("queryMissing"))
                url.truncate(url.indexOf("&signature="));
            if (fault == QLatin1String("queryCatalogKey")) {
                // The tablet pair signs correctly in the query form, so the refusal can only be
                // about which form that key may use.
                url = Signer::signQuery(m_base, path, query, kTabletKey, kTabletSecret, now);
            }
            request.setUrl(QUrl(QString::fromLatin1(url)));
        } else {
            // Moves the timestamp 960 seconds back for "late" or forward for "early"; every other
            // header fault keeps the current time.
            const qint64 t = fault == QLatin1String("late")    ? now - 16 * 60
                             : fault == QLatin1String("early") ? now + 16 * 60
                                                               : now;
            QByteArray key = kTabletKey, secret = kTabletSecret;
            // Only the key changes; the request is still signed properly, with the tablet secret.
            if (fault == QLatin1String("unknownKey"))
                key = "ZRPIPAD-00000000-0000-0000-0000-000000000000";
            if (fault == QLatin1String("playerKey")) {
                // A correct signature with the player pair, but sent in headers.
                key = kPlayerKey;
                secret = kPlayerSecret;
            }
            Signer::Headers h = Signer::sign(m_base, path, query, key, secret, t);
            if (fault == QLatin1String("wrong"))
                h.signature[0] = h.signature[0] == 'a' ? 'b' : 'a';
            if (fault == QLatin1String("uppercase"))
                h.signature = h.signature.toUpper();
            if (fault == QLatin1String("otherUrl"))
                h.url.replace("anything", "something");
            if (fault == QLatin1String("fraction")) {
                // The timestamp gets a fraction and the signature is recomputed over it, so only
                // the timestamp's format is wrong.
                h.timestamp += ".5";
                h.signature = Signer::hmacHex(secret, "GET" + h.url + h.timestamp + h.key + h.nonce);
            }
            request = headerSigned(h);
            if (fault == QLatin1String("missing"))
                request.setRawHeader("X-ZRPAuth-Nonce", QByteArray());
            if (fault == QLatin1String("none"))
                request = QNetworkRequest(QUrl(QString::fromLatin1(h.url)));
        }
        const Answer a = exchange(request);
        QCOMPARE(a.status, 401);
        QVERIFY(a.header("Content-Type").startsWith("application/json"));
        const QJsonObject o = a.json();
        QCOMPARE(o.value(QStringLiteral("description")).toString(), description);
        // Every refusal also explains itself in a non-empty "detailed_description".
        QVERIFY(!o.value(QStringLiteral("detailed_description")).toString().isEmpty());
    }

    // A retry re-sends the first attempt's headers unchanged: same timestamp, nonce, signature.
    void retryReusingNonceAccepted()
    {
        // A status fault without a count affects one request only, as the 503 followed by 200
        // below shows.
        QCOMPARE(post("/_sandbox/faults", R"({"prefix": "/vexo/v1/programs/", "status": 503})").status, 200);
        const QNetworkRequest request =
            headerSigned(Signer::sign(m_base, "/vexo/v1/programs/", "filter_slug=x", kTabletKey,
                                      kTabletSecret, QDateTime::currentSecsSinceEpoch()));
        // The same request object goes out three times, with identical timestamp, nonce and
        // signature. The server accepts the repeated nonce on each retry.
        QCOMPARE(exchange(request).status, 503);
        QCOMPARE(exchange(request).status, 200);
        QCOMPARE(exchange(request).status, 200);
    }

    // ---- fault injection ----

    void statusFaultSpentAfterCount()
    {
        // Count 2 makes the fault hit two matching requests before it is used up.
        const Answer order =
            post("/_sandbox/faults", R"({"prefix": "/vexo/v1/groups/", "count": 2, "status": 503})");
        QCOMPARE(order.status, 200);
        // The order's answer lists the active faults: this one and no other.
        QCOMPARE(order.json().value(QStringLiteral("faults")).toArray().size(), 1);

        // A request outside the prefix is neither affected by the fault nor counts against it.
        QCOMPARE(catalog("/vexo/v1/programs/", "filter_slug=x").status, 200); // another prefix
        const Answer first = catalog("/vexo/v1/groups/", "filter_name=ipad_previews");
        QCOMPARE(first.status, 503);
        QVERIFY(first.json().contains(QStringLiteral("detailed_description")));
        QCOMPARE(catalog("/vexo/v1/groups/", "filter_name=ipad_previews").status, 503);
        QCOMPARE(catalog("/vexo/v1/groups/", "filter_name=ipad_previews").status, 200);
        // After its two hits the fault is gone from the list.
        QCOMPARE(get("/_sandbox/faults").json().value(QStringLiteral("faults")).toArray().size(), 0);

        // The log says which requests got the fault.
        const QJsonArray log = get("/_sandbox/requests?prefix=/vexo/v1/groups/")
                                   .json()
                                   .value(QStringLiteral("requests"))
                                   .toArray();
        // The prefix filter keeps the three group requests and leaves out the programs request and
        // the control requests.
        QCOMPARE(log.size(), 3);
        // A faulted entry carries a "fault" object that describes what was applied.
        QCOMPARE(log.at(0)
                     .toObject()
                     .value(QStringLiteral("fault"))
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toInt(),
                 503);
        // The second faulted entry logs the injected 503 as its status.
        QCOMPARE(log.at(1).toObject().value(QStringLiteral("status")).toInt(), 503);
        // The request after the fault is used up has no "fault" member and shows the real 200.
        QVERIFY(!log.at(2).toObject().contains(QStringLiteral("fault")));
        QCOMPARE(log.at(2).toObject().value(QStringLiteral("status")).toInt(), 200);
    }

    void corruptFault()
    {
        // "/vexo/v1/" covers every catalog path; with no count, only the next matching request is
        // corrupted.
        QCOMPARE(post("/_sandbox/faults", R"({"prefix": "/vexo/v1/", "corrupt": true})").status, 200);
        const Answer bad = catalog("/vexo/v1/programs/", "filter_producer__name=ZRP");
        QCOMPARE(bad.status, 200);
        QVERIFY(!bad.body.isEmpty());
        // The status stays 200; only the body is damaged, into bytes that are neither valid UTF-8
        // nor parseable JSON.
        QVERIFY(!isValidUtf8(bad.body));
        QJsonParseError pe;
        QVERIFY(QJsonDocument::fromJson(bad.body, &pe).isNull());
        // The next request gets the intact list of 30 ZRP programs.
        QCOMPARE(catalog("/vexo/v1/programs/", "filter_producer__name=ZRP").results().size(), 30);
    }

    // Raw sockets, because an HTTP client hides exactly what these faults do to the wire.
    void dropAndTruncateFaults_data()
    {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<int>("bodyBytes"); // -1: nothing at all was sent

        QTest::newRow("drop") << QByteArray(R"({"prefix": "/config/", "drop": true})") << -1;
        // A truncation of 10 keeps the header block and 10 body bytes; a truncation of 0 sends the
        // headers alone.
        QTest::newRow("truncate to 10") << QByteArray(R"({"prefix": "/config/", "truncate": 10})") << 10;
        QTest::newRow("truncate to 0") << QByteArray(R"({"prefix": "/config/", "truncate": 0})") << 0;
    }

    void dropAndTruncateFaults()
    {
        QFETCH(QByteArray, order);
        QFETCH(int, bodyBytes);

        // The request carries no "Connection: close". For drop and truncate, rawExchange returns
        // only when the server ends the connection itself.
        const QByteArray request = "GET /config/ipad-conf.plist HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // The full body is fetched before the fault is set, as a reference for the cut.
        const QByteArray fullBody = get("/config/ipad-conf.plist").body;
        QVERIFY(fullBody.size() > 20);

        QCOMPARE(post("/_sandbox/faults", order).status, 200);
        const QByteArray received = rawExchange(request);
        if (bodyBytes < 0) {
            // A dropped request gets no status line and no bytes at all, only a closed connection.
            QCOMPARE(received, QByteArray());
        } else {
            QVERIFY(received.startsWith("HTTP/1.1 200"));
            const qsizetype split = received.indexOf("\r\n\r\n");
            QVERIFY(split > 0);
            // The whole length is promised, then the connection ends early.
            QVERIFY(received.left(split).toLower().contains("content-length: " +
                                                            QByteArray::number(fullBody.size())));
            // Example: with "truncate": 10, exactly the first 10 bytes of the reference body
            // follow the blank line.
            QCOMPARE(received.mid(split + 4), fullBody.left(bodyBytes));
        }
        // Spent: the next request gets the whole answer.
        QVERIFY(rawExchange("GET /config/ipad-conf.plist HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    .endsWith("minimum_version=1.0\r\n"));
    }

    // The delayed answer is still pending when a later request has been answered; clearing the
    // faults releases it. (Ordering only, no timing.)
    void delayFaultHoldsAnswerUntilCleared()
    {
        // 120 seconds is longer than every wait in the test, so only clearing the faults can
        // release the answer in time.
        QCOMPARE(post("/_sandbox/faults", R"({"prefix": "/config/", "delay_ms": 120000})").status, 200);
        // Sent without waiting, so the test can go on while this reply is held back.
        QNetworkReply* delayed = m_nam.get(QNetworkRequest(QUrl(m_base + "/config/ipad-conf.plist")));
        // Polls the log until the delayed request shows up. Its entry appears while its answer is
        // still pending, which proves the server already holds the request.
        QTRY_COMPARE(get("/_sandbox/requests?prefix=/config/")
                         .json()
                         .value(QStringLiteral("requests"))
                         .toArray()
                         .size(),
                     1);
        // A later request is answered while the delayed one is still pending, so the delay holds
        // back only the matching request.
        QCOMPARE(get("/_sandbox/ping").status, 204);
        QVERIFY(!delayed->isFinished());

        QNetworkRequest clear(QUrl(m_base + "/_sandbox/faults"));
        // DELETE on /_sandbox/faults removes every active fault, and the held answer is then sent.
        QCOMPARE(exchange(clear, "DELETE").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(delayed->isFinished(), 20000);
        QCOMPARE(delayed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(delayed->readAll().contains("minimum_version="));
        // This reply came from m_nam.get, not exchange, so the test frees it itself.
        delete delayed;
    }

    void faultOrderRefused_data()
    {
        // Every row must be refused with 400, and none may leave a fault behind.
        QTest::addColumn<QByteArray>("order");
        QTest::newRow("not JSON") << QByteArray("prefix=/vexo/");
        QTest::newRow("no prefix") << QByteArray(R"({"status": 500})");
        // A prefix without any effect (status, drop, truncate, corrupt, delay) is not a valid
        // order.
        QTest::newRow("no effect") << QByteArray(R"({"prefix": "/vexo/"})");
        // A count must be positive; 0 is refused rather than read as "never".
        QTest::newRow("count 0") << QByteArray(R"({"prefix": "/vexo/", "count": 0, "status": 500})");
        // A misspelled member is refused instead of silently ignored.
        QTest::newRow("unknown member") << QByteArray(R"({"prefix": "/vexo/", "stauts": 500})");
        // A JSON array carries several orders at once. The first order here is valid, yet the
        // whole list is refused and none of it is kept.
        QTest::newRow("one bad order in a list")
            << QByteArray(R"([{"prefix": "/a", "drop": true}, {"prefix": "/b"}])");
    }

    void faultOrderRefused()
    {
        QFETCH(QByteArray, order);
        const Answer a = post("/_sandbox/faults", order);
        QCOMPARE(a.status, 400);
        QVERIFY(!a.json().value(QStringLiteral("detailed_description")).toString().isEmpty());
        // The fault list stays empty after every refused order.
        QCOMPARE(get("/_sandbox/faults").json().value(QStringLiteral("faults")).toArray().size(), 0);
    }

    // ---- request log ----

    void requestLogReadableAndReset()
    {
        // The starting number; every number below is counted from it.
        const qint64 before = get("/_sandbox/requests").json().value(QStringLiteral("last_seq")).toInteger();
        const Answer signedAnswer =
            catalog("/vexo/v1/programs/", "fields=associated_images,producer&filter_slug=x");
        QCOMPARE(signedAnswer.status, 200);
        // A malformed body is still logged, together with its 400 status.
        QCOMPARE(post("/collect", "not json").status, 400);

        // since returns the entries numbered after the given one.
        const QJsonObject read = get("/_sandbox/requests?since=" + QByteArray::number(before)).json();
        const QJsonArray requests = read.value(QStringLiteral("requests")).toArray();
        QCOMPARE(requests.size(), 2); // control requests are not logged
        const QJsonObject first = requests.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("seq")).toInteger(), before + 1);
        // The answer's X-Sandbox-Seq header carries the same number as the request's log entry.
        QCOMPARE(signedAnswer.header("X-Sandbox-Seq").toLongLong(), before + 1);
        QCOMPARE(first.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(first.value(QStringLiteral("path")).toString(), QStringLiteral("/vexo/v1/programs/"));
        // The raw query, as the client escaped and sorted it.
        QCOMPARE(first.value(QStringLiteral("query")).toString(),
                 QStringLiteral("fields=associated_images%2Cproducer&filter_slug=x"));
        const QJsonObject headers = first.value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("X-ZRPAuth-Consumer-Key")).toString(),
                 QString::fromLatin1(kTabletKey));
        // 40 characters, the hex form of a 20-byte SHA-1 digest.
        QCOMPARE(headers.value(QStringLiteral("X-ZRPAuth-Signature")).toString().size(), 40);
        QCOMPARE(first.value(QStringLiteral("status")).toInt(), 200);
        // The entry's time is an ISO date with milliseconds.
        QVERIFY(QDateTime::fromString(first.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                    .isValid());
        const QJsonObject second = requests.at(1).toObject();
        QCOMPARE(second.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(second.value(QStringLiteral("body")).toString(), QStringLiteral("not json"));
        QCOMPARE(second.value(QStringLiteral("status")).toInt(), 400);

        // A body that is not UTF-8 comes back in Base64.
        QCOMPARE(post("/collect", QByteArray("\xff\x00\xfe", 3)).status, 400);
        // since=before+2 skips the two earlier entries and returns only this POST, number
        // before+3.
        const QJsonArray binary = get("/_sandbox/requests?since=" + QByteArray::number(before + 2))
                                      .json()
                                      .value(QStringLiteral("requests"))
                                      .toArray();
        QCOMPARE(binary.size(), 1);
        // Decoding the Base64 gives back the three bytes unchanged.
        QCOMPARE(QByteArray::fromBase64(
                     binary.at(0).toObject().value(QStringLiteral("body_base64")).toString().toLatin1()),
                 QByteArray("\xff\x00\xfe", 3));

        // A reset empties the log but keeps the numbering.
        QCOMPARE(post("/_sandbox/reset", QByteArray()).status, 200);
        const QJsonObject after = get("/_sandbox/requests").json();
        QCOMPARE(after.value(QStringLiteral("requests")).toArray().size(), 0);
        // Traced: the catalog request is before+1, the text POST before+2 and the binary POST
        // before+3. The reset leaves last_seq at before+3, and the ping that follows carries
        // before+4.
        QCOMPARE(after.value(QStringLiteral("last_seq")).toInteger(), before + 3); // numbering goes on
        QCOMPARE(get("/_sandbox/ping").header("X-Sandbox-Seq").toLongLong(), before + 4);
    }

    // ---- bad input ----

    void unknownPathIs404Json_data()
    {
        // Signed rows go through catalog(), so a missing resource is not hidden behind a 401.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("signedRequest");
        QTest::newRow("unknown service") << QByteArray("/nothing/here") << false;
        QTest::newRow("unknown catalog resource") << QByteArray("/vexo/v1/stations/") << true;
        QTest::newRow("unknown program id") << QByteArray("/vexo/v1/programs/999999/") << true;
        QTest::newRow("image of an unknown video")
            << QByteArray("/images/videos/999999/iPad-Large.png") << false;
        // A path with a trailing ";" does not name the image.
        QTest::newRow("image with a stray semicolon")
            << QByteArray("/images/programs/1001/iPad-Large.png;") << false;
        QTest::newRow("unknown usage type") << QByteArray("/images/programs/1001/Poster.png") << false;
        QTest::newRow("unknown station logo") << QByteArray("/station-images/ipad/KXXX.png") << false;
        QTest::newRow("unknown control path") << QByteArray("/_sandbox/nothing") << false;
    }

    void unknownPathIs404Json()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, signedRequest);
        // Signed rows send no query.
        const Answer a = signedRequest ? catalog(path, QByteArray()) : get(path);
        QCOMPARE(a.status, 404);
        QVERIFY(a.header("Content-Type").startsWith("application/json"));
        QVERIFY(a.json().contains(QStringLiteral("description")));
        // Even a 404 is JSON and carries both description members.
        QVERIFY(a.json().contains(QStringLiteral("detailed_description")));
    }

    void oversizedBodyRefused()
    {
        // 2 MiB of "x" is refused with 413. The refused request is still logged, and the server
        // goes on answering.
        const Answer a = post("/collect", QByteArray(2 * 1024 * 1024, 'x'));
        QCOMPARE(a.status, 413);
        QVERIFY(a.json().contains(QStringLiteral("description")));
        const QJsonArray log =
            get("/_sandbox/requests?prefix=/collect").json().value(QStringLiteral("requests")).toArray();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).toObject().value(QStringLiteral("status")).toInt(), 413);
        QCOMPARE(get("/_sandbox/ping").status, 204);
    }

    void malformedInputSurvives_data()
    {
        // Each row holds the request line and any extra header; malformedInputSurvives appends
        // Host and "Connection: close". An empty statusLine means the client leaves without
        // reading, and only the server's survival is checked.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        // An unsigned catalog request with broken escapes gets 401 rather than a parse failure or
        // a crash.
        QTest::newRow("broken escapes")
            << QByteArray("GET /vexo/v1/programs/?%zz=%&&=&fields=%%%2&filter_slug=%E2%82 HTTP/1.1\r\n")
            << QByteArray("HTTP/1.1 401");
        // A control query made only of separators is still answered with 200.
        QTest::newRow("query of separators")
            << QByteArray("GET /_sandbox/requests?&&&=&=since=&since HTTP/1.1\r\n")
            << QByteArray("HTTP/1.1 200");
        // A since value that is not a number is refused with 400.
        QTest::newRow("since that is not a number")
            << QByteArray("GET /_sandbox/requests?since=%FF%FE HTTP/1.1\r\n") << QByteArray("HTTP/1.1 400");
        // Path and query bytes that are not UTF-8 give a plain 404.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("GET /images/\xff\xfe/\xc3\x28.png?\xff=\xfe HTTP/1.1\r\n")
            << QByteArray("HTTP/1.1 404");
        // An escaped newline in the path gives a 404 rather than a split request.
        QTest::newRow("encoded newline in the path")
            << QByteArray("GET /a%0Ab HTTP/1.1\r\n") << QByteArray("HTTP/1.1 404");
        // Bytes that form no HTTP request line get 400.
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n")
                                  << QByteArray("HTTP/1.1 400");
        // A length nobody could hold: no allocation of it, and the client may just go away.
        QTest::newRow("huge Content-Length, client leaves")
            << QByteArray("POST /collect HTTP/1.1\r\nContent-Length: 99999999999999\r\n") << QByteArray();
    }

    void malformedInputSurvives()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        // The appended headers make each request complete, so the server answers and then closes
        // the connection.
        const QByteArray whole = request + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (statusLine.isEmpty()) {
            // Writes the whole request, waits for it to leave, then aborts the connection without
            // reading anything.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_server->port());
            QVERIFY(socket.waitForConnected(10000));
            socket.write(whole);
            QVERIFY(socket.waitForBytesWritten(10000));
            socket.abort();
        } else {
            // untilHeaders returns as soon as the header block is complete; the status line is all
            // that is checked.
            const QByteArray received = rawExchange(whole, true);
            QVERIFY2(received.startsWith(statusLine), received.left(200).constData());
        }
        // The server still answers the next request, whatever the row did.
        QCOMPARE(get("/_sandbox/ping").status, 204);
    }

    // A control order needs no body: a POST with neither a length nor chunks has an empty one,
    // and the answer must not wait for the client to close its side.
    void controlPostWithoutBody_data()
    {
        // No row has a "Connection: close", and none carries a body.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("reset") << QByteArray("POST /_sandbox/reset HTTP/1.1\r\n")
                               << QByteArray("HTTP/1.1 200");
        QTest::newRow("reset, length 0")
            << QByteArray("POST /_sandbox/reset HTTP/1.1\r\nContent-Length: 0\r\n")
            << QByteArray("HTTP/1.1 200");
        // A fault order needs a body, so an empty one is refused with 400 without waiting for more
        // bytes.
        QTest::newRow("fault order needs one")
            << QByteArray("POST /_sandbox/faults HTTP/1.1\r\n") << QByteArray("HTTP/1.1 400");
        // DELETE needs no body and answers at once.
        QTest::newRow("clearing faults")
            << QByteArray("DELETE /_sandbox/faults HTTP/1.1\r\n") << QByteArray("HTTP/1.1 200");
    }

    void controlPostWithoutBody()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        // The connection stays open: only the request's own framing tells where it ends.
        const QByteArray received = rawExchange(request + "Host: 127.0.0.1\r\n\r\n", true);
        QVERIFY2(received.startsWith(statusLine), received.left(200).constData());
        // The ping shows the server is still serving after the open connection.
        QCOMPARE(get("/_sandbox/ping").status, 204);
    }

    // A port another server listens on is refused, never shared with it.
    void portInUseIsNotShared()
    {
        // Seed 1, no data directory, and the port already held by the shared server.
        SandboxServer second(SandboxOptions{1, {}, m_server->port()});
        QString error;
        QVERIFY(!second.start(&error));
        // The error message names the busy port.
        QVERIFY2(error.contains(QString::number(m_server->port())), qPrintable(error));
        QCOMPARE(get("/_sandbox/ping").status, 204);
    }

    // Signed queries the client may build wrongly: refused with 400 and a reason, never a crash.
    void invalidCatalogQuery_data()
    {
        // Every row is signed correctly, so the 400 is about the query itself.
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("unknown filter field") << QByteArray("filter_colour=red");
        QTest::newRow("empty filter name") << QByteArray("filter_=1");
        QTest::newRow("unknown order field") << QByteArray("order_by=-popularity");
        QTest::newRow("negative limit") << QByteArray("limit=-1");
    }

    void invalidCatalogQuery()
    {
        QFETCH(QByteArray, query);
        // Sent to videos, whose filter and order fields the rows misname or misuse.
        const Answer a = catalog("/vexo/v1/videos/", query);
        QCOMPARE(a.status, 400);
        QCOMPARE(a.json().value(QStringLiteral("description")).toString(), QStringLiteral("Invalid query."));
    }

    // 100 connections open at once, each kept alive after its answer: all are served.
    void hundredConcurrentConnections()
    {
        // Each socket sends one request and keeps its connection, so all 100 stay open together.
        constexpr int kConnections = 100;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // One buffer per connection, indexed by i, filled by that socket's readyRead.
        QList<QByteArray> received(kConnections);
        for (int i = 0; i < kConnections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* s = socket.get();
            connect(s, &QTcpSocket::connected, s, [s, i, this] {
                const QByteArray target =
                    i % 4 == 0 ? "/images/programs/1001/iPad-Small.png" : "/_sandbox/ping";
                s->write("GET " + target + " HTTP/1.1\r\nHost: " + m_base.mid(7) + "\r\n\r\n");
            });
            // The lambda holds received by reference, and the sockets live in the vector until the
            // function returns.
            connect(s, &QTcpSocket::readyRead, s, [s, i, &received] { received[i] += s->readAll(); });
            s->connectToHost(QHostAddress::LocalHost, m_server->port());
            sockets.push_back(std::move(socket));
        }
        // Counts connections whose bytes look answered: a 204 for a ping, or a 200 whose bytes
        // contain "image/png" for an image.
        auto answered = [&] {
            return std::count_if(received.begin(), received.end(), [](const QByteArray& r) {
                return r.startsWith("HTTP/1.1 204") ||
                       (r.startsWith("HTTP/1.1 200") && r.contains("image/png"));
            });
        };
        // Waits up to 30 seconds, processing events, until all 100 are answered.
        QTRY_COMPARE_WITH_TIMEOUT(answered(), kConnections, 30000);
        // Every connection is still open after its answer.
        for (const auto& s : sockets)
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState); // still open, kept alive
    }

    // ---- catalog ----

    void programQueries_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("producer"); // every result's producer, or "!NAME" for none of them
        const QByteArray f = "fields=associated_images,producer&";
        // 30 programs are ZRP's own.
        QTest::newRow("network's own") << f + "filter_producer__name=ZRP" << 30 << "ZRP";
        // 4 belong to KZRA.
        QTest::newRow("one station") << f + "filter_producer__name=KZRA" << 4 << "KZRA";
        // 8 for KZRA and WZRB together; with KZRA's 4, that leaves 4 for WZRB.
        QTest::newRow("in list") << f + "filter_producer__name__in=KZRA,WZRB" << 8 << "";
        // 80 programs in all minus ZRP's 30 gives 50.
        QTest::newRow("without network") << f + "exclude_producer__name=ZRP" << 50 << "!ZRP";
        // 50 minus KZRA's 4 gives 46.
        QTest::newRow("without network and a station")
            << f + "exclude_producer__name__in=ZRP,KZRA" << 46 << "!KZRA";
        // Three of the four ids name programs; one matches none.
        QTest::newRow("id list") << f + "filter_id__in=1001,1005,1080,5" << 3 << "";
        // An unknown slug gives an empty list, not a 404.
        QTest::newRow("unknown slug") << f + "filter_slug=no-such-program" << 0 << "";
    }

    void programQueries()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, count);
        QFETCH(QString, producer);
        const Answer a = catalog("/vexo/v1/programs/", query);
        QCOMPARE(a.status, 200);
        const QJsonArray results = a.results();
        QCOMPARE(results.size(), count);
        for (const QJsonValue& v : results) {
            const QJsonObject p = v.toObject();
            const QString name =
                p.value(QStringLiteral("producer")).toObject().value(QStringLiteral("name")).toString();
            // The "!" rows also rule out ZRP, which both of them exclude.
            if (producer.startsWith(QLatin1Char('!')))
                QVERIFY(name != producer.mid(1) && name != QLatin1String("ZRP"));
            else if (!producer.isEmpty())
                QCOMPARE(name, producer);
            // The ^ and $ make the whole resource_uri match: the path, a numeric id and the
            // trailing slash.
            QVERIFY(p.value(QStringLiteral("resource_uri"))
                        .toString()
                        .contains(QRegularExpression("^/vexo/v1/programs/\\d+/$")));
            QVERIFY(p.value(QStringLiteral("associated_images")).isArray());
            // Every program fills these five text fields.
            for (const char* key : {"slug", "nola_root", "title", "short_description", "long_description"})
                QVERIFY2(!p.value(QLatin1String(key)).toString().isEmpty(), key);
        }
    }

    void programBySlugAndFields()
    {
        // Only producer is asked for; there are 80 programs in all.
        const QJsonArray all = catalog("/vexo/v1/programs/", "fields=producer").results();
        QCOMPARE(all.size(), 80);
        // Members that were not asked for are left out, not sent empty.
        QVERIFY(!all.at(0).toObject().contains(QStringLiteral("associated_images"))); // not asked for
        // Any program would do; index 17 picks one.
        const QString slug = all.at(17).toObject().value(QStringLiteral("slug")).toString();
        const QJsonArray one =
            catalog("/vexo/v1/programs/", "fields=associated_images,producer&filter_slug=" + slug.toLatin1())
                .results();
        QCOMPARE(one.size(), 1);
        // The slug finds that same program again.
        QCOMPARE(one.at(0).toObject().value(QStringLiteral("title")),
                 all.at(17).toObject().value(QStringLiteral("title")));
        // Image URLs are absolute and point at this server's /images/ path.
        for (const QJsonValue& img :
             one.at(0).toObject().value(QStringLiteral("associated_images")).toArray())
            QVERIFY(img.toObject()
                        .value(QStringLiteral("url"))
                        .toString()
                        .startsWith(QString::fromLatin1(m_base) + "/images/"));
    }

    void episodesOfProgram()
    {
        // The player's episode query for program 1001: only available videos, newest first, with
        // an HLS file.
        const QByteArray query =
            "fields=mediafiles,associated_images,program__associated_images,producer&filter_program=1001&"
            "filter_availability_status=Available&order_by=-airdate&"
            "filter_mediafile_set__video_encoding__mime_type=application/x-mpegURL";
        const QJsonArray videos = catalog("/vexo/v1/videos/", query).results();
        QVERIFY(videos.size() > 3);
        // "9999" sorts after every airdate, so the first video passes. Strings in "yyyy-MM-dd
        // HH:mm:ss" form compare in time order.
        QString previous = QStringLiteral("9999");
        for (const QJsonValue& v : videos) {
            const QJsonObject o = v.toObject();
            QCOMPARE(o.value(QStringLiteral("availability")).toString(), QStringLiteral("Available"));
            QCOMPARE(o.value(QStringLiteral("program"))
                         .toObject()
                         .value(QStringLiteral("resource_uri"))
                         .toString(),
                     QStringLiteral("/vexo/v1/programs/1001/"));
            QVERIFY(
                o.value(QStringLiteral("program")).toObject().contains(QStringLiteral("associated_images")));
            QVERIFY(o.value(QStringLiteral("producer")).toObject().contains(QStringLiteral("name")));
            const QString airdate = o.value(QStringLiteral("airdate")).toString();
            QVERIFY(QDateTime::fromString(airdate, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
            // Newest first; equal airdates are allowed.
            QVERIFY(airdate <= previous);
            previous = airdate;
            const QJsonArray files = o.value(QStringLiteral("mediafiles")).toArray();
            // Each video has at least one HLS file; every listed file is checked below.
            QVERIFY(std::any_of(files.begin(), files.end(), [](const QJsonValue& f) {
                return f.toObject()
                           .value(QStringLiteral("video_encoding"))
                           .toObject()
                           .value(QStringLiteral("mime_type")) == QLatin1String("application/x-mpegURL");
            }));
            // Each file has a positive length and is served from this server.
            for (const QJsonValue& f : files) {
                QVERIFY(f.toObject().value(QStringLiteral("length_mseconds")).toInteger() > 0);
                QVERIFY(f.toObject()
                            .value(QStringLiteral("video_data_url"))
                            .toString()
                            .startsWith(QString::fromLatin1(m_base)));
            }
        }
        // The same video found again by its media id, alone and in a list.
        const QByteArray mediaId = QByteArray::number(
            videos.at(0).toObject().value(QStringLiteral("tp_media_object_id")).toInteger());
        const QByteArray second = QByteArray::number(
            videos.at(1).toObject().value(QStringLiteral("tp_media_object_id")).toInteger());
        QCOMPARE(catalog("/vexo/v1/videos/", "fields=mediafiles&filter_tp_media_object_id=" + mediaId)
                     .results()
                     .size(),
                 1);
        // Three ids give two videos: the first two match, and the third adds none.
        QCOMPARE(catalog("/vexo/v1/videos/", "filter_tp_media_object_id__in=" + mediaId + "," + second + ",1")
                     .results()
                     .size(),
                 2);
    }

    void chapterBreaksOfEpisode()
    {
        // Find an episode that has segments through the data, then ask as the player does.
        SampleCatalog data(42, QDateTime::currentSecsSinceEpoch());
        int parent = 0;
        for (const SampleCatalog::Video& v : data.videos()) {
            // The first segment found gives the parent episode to ask about.
            if (v.segment) {
                parent = v.parentId;
                break;
            }
        }
        QVERIFY(parent > 0);
        // Asked in the player's query form, as the player asks.
        const QByteArray url = Signer::signQuery(
            m_base, "/vexo/v1/videos/", "filter_segment_parent=" + QByteArray::number(parent), kPlayerKey,
            kPlayerSecret, QDateTime::currentSecsSinceEpoch());
        const QJsonArray segments = exchange(QNetworkRequest(QUrl(QString::fromLatin1(url)))).results();
        QVERIFY(segments.size() >= 1);
        for (const QJsonValue& s : segments) {
            QCOMPARE(s.toObject().value(QStringLiteral("is_segment")).toBool(), true);
            // Every returned segment starts after 0 milliseconds.
            QVERIFY(s.toObject().value(QStringLiteral("segment_start_time")).toInteger() > 0);
        }
    }

    void editorialGroups_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The least number of videos each group must list.
        QTest::addColumn<int>("minimum");
        QTest::newRow("spotlight") << QByteArray("ipad_spotlight") << 5;
        QTest::newRow("previews") << QByteArray("ipad_previews") << 5;
        QTest::newRow("primetime") << QByteArray("ipad_primetime") << 8;
    }

    void editorialGroups()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, minimum);
        // The client's group query: blanks travel as "+", the list comma as %2C.
        const QByteArray query =
            "fields=videos__associated_images,videos__mediafiles,videos__program__associated_images&"
            "filter_name=" +
            name + "&filter_videos__gated_content__in=Not+Gated,Registration+Required";
        const QJsonArray results = catalog("/vexo/v1/groups/", query).results();
        // Each name matches exactly one group.
        QCOMPARE(results.size(), 1);
        const QJsonArray videos = results.at(0).toObject().value(QStringLiteral("videos")).toArray();
        QVERIFY(videos.size() >= minimum);
        QMap<QString, int> perProgram;
        for (const QJsonValue& v : videos) {
            const QJsonObject o = v.toObject();
            // No video with gated_content above 1 gets through this filter.
            QVERIFY(o.value(QStringLiteral("gated_content")).toInt() <= 1);
            QVERIFY(!o.value(QStringLiteral("mediafiles")).toArray().isEmpty());
            QVERIFY(
                o.value(QStringLiteral("program")).toObject().contains(QStringLiteral("associated_images")));
            // Counts videos per program title.
            ++perProgram
                [o.value(QStringLiteral("program")).toObject().value(QStringLiteral("title")).toString()];
        }
        if (name == "ipad_primetime")
            QVERIFY(*std::max_element(perProgram.begin(), perProgram.end()) >= 2);
        if (name == "ipad_previews") {
            // One members-only video is in the group but not for this client.
            const QJsonArray unfiltered = catalog("/vexo/v1/groups/", "filter_name=ipad_previews").results();
            QCOMPARE(unfiltered.at(0).toObject().value(QStringLiteral("videos")).toArray().size(),
                     videos.size() + 1);
        }
    }

    void revalidation()
    {
        // The first answer carries an ETag and a Last-Modified date in HTTP form, ending in "
        // GMT".
        const Answer first = catalog("/vexo/v1/programs/", "fields=producer&filter_producer__name=KZRA");
        QCOMPARE(first.status, 200);
        const QByteArray etag = first.header("ETag");
        const QByteArray lastModified = first.header("Last-Modified");
        QVERIFY(!etag.isEmpty());
        QVERIFY(lastModified.endsWith(" GMT"));

        // The same query, freshly signed; the one request is then reused three times, as
        // retryReusingNonceAccepted allows.
        QNetworkRequest again = headerSigned(
            Signer::sign(m_base, "/vexo/v1/programs/", "fields=producer&filter_producer__name=KZRA",
                         kTabletKey, kTabletSecret, QDateTime::currentSecsSinceEpoch()));
        // AlwaysNetwork keeps any cache out, so each status comes from the server.
        again.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        again.setRawHeader("If-None-Match", etag);
        // A matching ETag gives 304.
        QCOMPARE(exchange(again).status, 304);
        again.setRawHeader("If-None-Match", "\"something-else\"");
        // Any other ETag gives the full 200.
        QCOMPARE(exchange(again).status, 200);
        QNetworkRequest byDate = again;
        // The copy drops If-None-Match, so only the date decides, and it gives 304.
        byDate.setRawHeader("If-None-Match", QByteArray());
        byDate.setRawHeader("If-Modified-Since", lastModified);
        QCOMPARE(exchange(byDate).status, 304);
    }

    // ---- images, configuration, analytics ----

    void images_data()
    {
        QTest::addColumn<QByteArray>("path");
        // An invalid QSize marks the row whose path answers HTML, not an image.
        QTest::addColumn<QSize>("size");
        // Tablet and phone images are all 16:9: 768x432, 480x270, 240x135 and 160x90.
        QTest::newRow("iPad-Large") << QByteArray("/images/programs/1001/iPad-Large.png") << QSize(768, 432);
        QTest::newRow("iPhone-Medium")
            << QByteArray("/images/videos/20003/iPhone-Medium.png") << QSize(480, 270);
        QTest::newRow("iPad-Small") << QByteArray("/images/videos/20003/iPad-Small.png") << QSize(240, 135);
        QTest::newRow("iPhone-Small")
            << QByteArray("/images/programs/1002/iPhone-Small.png") << QSize(160, 90);
        // A second large image of a program, under its "-alt" name, has the same size.
        QTest::newRow("second large image")
            << QByteArray("/images/programs/1010/iPad-Large-alt.png") << QSize(768, 432);
        // Station logos are 256x96.
        QTest::newRow("station logo") << QByteArray("/station-images/ipad/KZRA.png") << QSize(256, 96);
        // An "/images/html/" path answers with 200 and an HTML page.
        QTest::newRow("not an image") << QByteArray("/images/html/videos/20034/iPhone-Medium.png") << QSize();
    }

    // Rendered on server threads in a process that has no GUI application at all.
    void images()
    {
        QFETCH(QByteArray, path);
        QFETCH(QSize, size);
        const Answer a = get(path);
        QCOMPARE(a.status, 200);
        // For the HTML row only the content type is checked.
        if (!size.isValid()) {
            QVERIFY(a.header("Content-Type").startsWith("text/html"));
            return;
        }
        QCOMPARE(a.header("Content-Type"), QByteArray("image/png"));
        QImage image;
        // The body must decode as PNG.
        QVERIFY(image.loadFromData(a.body, "PNG"));
        QCOMPARE(image.size(), size);
        // Column 2 at a third of the height and two rows above the bottom must differ, so the
        // picture is not one flat colour.
        QVERIFY(image.pixel(2, size.height() / 3) != image.pixel(2, size.height() - 2)); // field and band
        // A second fetch returns identical bytes.
        QCOMPARE(get(path).body, a.body); // the same picture every time
    }

    void remoteConfigurationFile()
    {
        Answer a = get("/config/ipad-conf.plist");
        QCOMPARE(a.status, 200);
        // In its default form the file lists key=value lines ending in CRLF, the last being
        // minimum_version.
        QVERIFY(a.body.contains("background_refresh_time=108000\r\n"));
        QVERIFY(a.body.endsWith("minimum_version=1.0\r\n"));
        // Equal counts mean every "\n" in the file comes after a "\r".
        QCOMPARE(a.body.count("\r\n"), a.body.count("\n"));

        // One order changes two keys: the version is given as a string, the refresh time as a
        // number.
        QCOMPARE(post("/_sandbox/config", R"({"minimum_version": "99.0", "background_refresh_time": 7200})")
                     .status,
                 200);
        a = get("/config/ipad-conf.plist");
        QVERIFY(a.body.contains("background_refresh_time=7200\r\n"));
        QVERIFY(a.body.contains("minimum_version=99.0\r\n"));

        // Refused changes leave the file alone.
        QCOMPARE(post("/_sandbox/config", R"({"minimum_version": "1=2"})").status, 400);
        // A value containing "=", or a fraction where a whole number belongs, is refused.
        QCOMPARE(post("/_sandbox/config", R"({"background_fast_time": 1.5})").status, 400);
        // The refusals leave the file as it was after the accepted change.
        QCOMPARE(get("/config/ipad-conf.plist").body, a.body);

        // "raw" replaces the whole file with the given text, exactly as sent, odd lines included.
        QCOMPARE(post("/_sandbox/config", R"({"raw": "background_fast_time = 5\r\na=b=c\r\n"})").status, 200);
        QCOMPARE(get("/config/ipad-conf.plist").body, QByteArray("background_fast_time = 5\r\na=b=c\r\n"));
        // A reset brings back the default file.
        QCOMPARE(post("/_sandbox/reset", QByteArray()).status, 200);
        QVERIFY(get("/config/ipad-conf.plist").body.endsWith("minimum_version=1.0\r\n"));
    }

    void analyticsBatch_data()
    {
        // An empty body means the good batch built inside analyticsBatch. status is the status of
        // the whole batch.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("badHit"); // put between two good hits; refused alone
        // The one valid hit used by the rows that build a batch of their own.
        const QByteArray hit =
            R"({"seq": 1, "type": "pageview", "path": "/spotlight", "time": "2026-01-02T03:04:05Z"})";
        const QByteArray json("application/json");
        // Only the test's two good hits.
        QTest::newRow("good") << QByteArray("") << json << 200 << QByteArray();
        // JSON cut short is refused with 400.
        QTest::newRow("not JSON") << QByteArray("{\"account\":") << json << 400 << QByteArray();
        // "hits" must be a list.
        QTest::newRow("hits not a list")
            << QByteArray(R"({"account": "ZA-20481-7", "hits": {}})") << json << 400 << QByteArray();
        // An unknown account is refused with 403.
        QTest::newRow("unknown account")
            << QByteArray(R"({"account": "ZA-1-1", "hits": [)" + hit + "]}") << json << 403 << QByteArray();
        // A valid body under a form content type is refused with 415.
        QTest::newRow("form body") << QByteArray(R"({"account": "ZA-20481-7", "hits": [)" + hit + "]}")
                                   << QByteArray("application/x-www-form-urlencoded") << 415 << QByteArray();
        // From here each bad hit sits between the good ones: the batch still answers 200, and only
        // the bad hit is refused.
        QTest::newRow("unknown hit type")
            << QByteArray() << json << 200
            << QByteArray(R"({"seq": 21, "type": "click", "time": "2026-01-02T03:04:05Z"})");
        QTest::newRow("path without slash")
            << QByteArray() << json << 200
            << QByteArray(R"({"seq": 21, "type": "pageview", "path": "x", "time": "2026-01-02T03:04:05Z"})");
        QTest::newRow("event without action")
            << QByteArray() << json << 200
            << QByteArray(R"({"seq": 21, "type": "event", "category": "c", "time": "2026-01-02T03:04:05Z"})");
        // A hit without a time is refused by itself.
        QTest::newRow("no time") << QByteArray() << json << 200
                                 << QByteArray(R"({"seq": 21, "type": "pageview", "path": "/"})");
        // A bare number is not a hit object.
        QTest::newRow("not an object") << QByteArray() << json << 200 << QByteArray("17");
    }

    void analyticsBatch()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QByteArray, badHit);
        // The first good hit carries an empty referrer, a time with milliseconds and one custom
        // variable.
        const QByteArray first =
            R"({"seq": 7, "type": "pageview", "path": "/spotlight", "referrer": "", "time": "2026-01-02T03:04:05.120Z",
             "custom_variables": [{"index": 1, "name": "Station", "value": "KZRA", "scope": 1}]})";
        // The second good hit is an event whose value is null.
        const QByteArray second =
            R"({"seq": 8, "type": "event", "category": "Video", "action": "Play", "label": "Salt Road", "value": null,
             "time": "2026-01-02T03:04:06Z"})";
        const QByteArray good = R"({"account": "ZA-20481-7", "hits": [)" + first + "," + second + "]}";
        // The bad hit goes between the two good ones, at index 1 of the batch.
        if (!badHit.isEmpty())
            body = R"({"account": "ZA-20481-7", "hits": [)" + first + "," + badHit + "," + second + "]}";
        // The row's own body, or the good batch when the row gives none.
        const Answer a = post("/collect", body.isEmpty() ? good : body, contentType);
        QCOMPARE(a.status, status);
        // The kept hits, as the control endpoint lists them.
        const QJsonArray hits = get("/_sandbox/analytics").json().value(QStringLiteral("hits")).toArray();
        if (status != 200) {
            QVERIFY(!a.json().value(QStringLiteral("detailed_description")).toString().isEmpty());
            QCOMPARE(hits.size(), 0); // nothing of a refused batch is kept
            return;
        }
        // The good hits are kept either way; a bad one is named, by its place in the batch.
        QCOMPARE(a.json().value(QStringLiteral("accepted")).toInt(), 2);
        const QJsonArray refused = a.json().value(QStringLiteral("refused")).toArray();
        if (badHit.isEmpty()) {
            QCOMPARE(refused.size(), 0);
        } else {
            QCOMPARE(refused.size(), 1);
            // A refused hit is reported by its place in the batch, 1 here, together with a reason.
            QCOMPARE(refused.at(0).toObject().value(QStringLiteral("index")).toInt(), 1);
            QVERIFY(!refused.at(0).toObject().value(QStringLiteral("reason")).toString().isEmpty());
        }
        QCOMPARE(hits.size(), 2);
        // Kept hits keep the batch's order.
        QCOMPARE(hits.at(0).toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/spotlight"));
        QCOMPARE(hits.at(1).toObject().value(QStringLiteral("action")).toString(), QStringLiteral("Play"));
        // The same batch again (its answer was lost): acknowledged, kept once.
        const Answer resent = post("/collect", body.isEmpty() ? good : body);
        QCOMPARE(resent.json().value(QStringLiteral("accepted")).toInt(), 2);
        QCOMPARE(resent.json().value(QStringLiteral("duplicates")).toInt(), 2);
        QCOMPARE(get("/_sandbox/analytics").json().value(QStringLiteral("hits")).toArray().size(), 2);
    }

    // ---- push service ----

    void pushRequestValidated_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("token"); // of the kept registration

        // A device is 32 lower-case hex digits.
        const QByteArray device = "0123456789abcdef0123456789abcdef";
        // Registering without a token keeps the registration with a null token.
        QTest::newRow("no token") << "/push/register/" + device + "/org.zrp.tablet" << 200 << QJsonValue();
        // A hex token with mixed case is accepted and kept as sent.
        QTest::newRow("hex token") << "/push/register/" + device + "/org.zrp.tablet/00ff1Ab2" << 200
                                   << QJsonValue("00ff1Ab2");
        // Upper-case hex is refused for the device.
        QTest::newRow("upper-case device")
            << "/push/register/" + device.toUpper() + "/org.zrp.tablet" << 400 << QJsonValue();
        // 31 digits is one too few.
        QTest::newRow("short device")
            << "/push/register/" + device.left(31) + "/org.zrp.tablet" << 400 << QJsonValue();
        // "g" is not a hex digit.
        QTest::newRow("device not hex")
            << "/push/register/g" + device.mid(1) + "/org.zrp.tablet" << 400 << QJsonValue();
        // An escaped "<" and ">" around the token are refused.
        QTest::newRow("token in brackets")
            << "/push/register/" + device + "/org.zrp.tablet/%3C00ff1ab2%3E" << 400 << QJsonValue();
        // An escaped blank inside the token is refused.
        QTest::newRow("token with blank")
            << "/push/register/" + device + "/org.zrp.tablet/00ff%201ab2" << 400 << QJsonValue();
        // "%2F" is decoded only after the path is split, so the token is one bad segment: 400, not
        // 404.
        QTest::newRow("escaped slash stays one segment")
            << "/push/register/" + device + "/org.zrp.tablet/00%2Fff" << 400 << QJsonValue();
        // A segment too many is an unknown path.
        QTest::newRow("extra segment")
            << "/push/register/" + device + "/org.zrp.tablet/00ff/x" << 404 << QJsonValue();
        // Without an app id the path is unknown.
        QTest::newRow("no app id") << "/push/register/" + device << 404 << QJsonValue();
        // The fetch path checks the device the same way.
        QTest::newRow("fetch, bad device")
            << "/push/new/" + device.toUpper() + "/org.zrp.tablet" << 400 << QJsonValue();
        // Only known operations have paths.
        QTest::newRow("unknown operation")
            << "/push/remove/" + device + "/org.zrp.tablet" << 404 << QJsonValue();
    }

    void pushRequestValidated()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QJsonValue, token);
        const Answer a = get(path);
        QCOMPARE(a.status, status);
        // The registrations the server kept.
        const QJsonArray kept =
            get("/_sandbox/push/registrations").json().value(QStringLiteral("registrations")).toArray();
        if (status != 200) {
            QVERIFY(!a.json().value(QStringLiteral("detailed_description")).toString().isEmpty());
            // A refused request keeps no registration.
            QCOMPARE(kept.size(), 0);
            return;
        }
        QCOMPARE(a.json().value(QStringLiteral("registered")), QJsonValue(true));
        QCOMPARE(kept.size(), 1);
        const QJsonObject r = kept.first().toObject();
        QCOMPARE(r.value(QStringLiteral("device")).toString(),
                 QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(r.value(QStringLiteral("app")).toString(), QStringLiteral("org.zrp.tablet"));
        // QJsonValue() is Null, and a member that is absent reads back Undefined, so the no-token
        // row requires the member to be present and null.
        QCOMPARE(r.value(QStringLiteral("token")), token);
    }

    void pushNotificationsDeliveredOnce()
    {
        // Device a registers with token "01", device b without one.
        const QByteArray a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
        QCOMPARE(get("/push/register/" + a + "/org.zrp.tablet/01").status, 200);
        QCOMPARE(get("/push/register/" + b + "/org.zrp.tablet").status, 200);
        // The /_sandbox index advertises where the push service lives.
        QCOMPARE(get("/_sandbox")
                     .json()
                     .value(QStringLiteral("services"))
                     .toObject()
                     .value(QStringLiteral("push")),
                 QJsonValue(QStringLiteral("/push/")));

        // Orders the service cannot take.
        for (const QByteArray& bad :
             {QByteArray(R"({"device": "A", "short": "x"})"), QByteArray(R"({"device": "*"})"),
              QByteArray(R"({"device": "*", "short": "x", "long": 5})"), QByteArray("[]")})
            QVERIFY2(post("/_sandbox/push/notifications", bad).status == 400, bad.constData());

        // Queued for device a alone.
        QCOMPARE(post("/_sandbox/push/notifications",
                      R"({"device": ")" + a +
                          R"(", "short": "Quilting Bee returns", "long": "New season Friday at 8."})")
                     .status,
                 200);
        // "*" queues the text for every registered device, here 2.
        const Answer everyone =
            post("/_sandbox/push/notifications", R"({"device": "*", "short": "Pledge week"})");
        QCOMPARE(everyone.json().value(QStringLiteral("queued_for")).toArray().size(), 2);

        // Fetching returns a's notifications in the order they were queued.
        const QJsonArray forA = get("/push/new/" + a + "/org.zrp.tablet").results();
        QCOMPARE(forA.size(), 2);
        QCOMPARE(forA.at(0).toObject(),
                 (QJsonObject{{"short", "Quilting Bee returns"}, {"long", "New season Friday at 8."}}));
        QCOMPARE(forA.at(1).toObject(), (QJsonObject{{"short", "Pledge week"}})); // no "long" at all
        QCOMPARE(get("/push/new/" + a + "/org.zrp.tablet").results().size(), 0);  // handed out once

        // b gets only the message sent to everyone.
        QCOMPARE(get("/push/new/" + b + "/org.zrp.tablet").results().size(), 1);

        // A reset forgets registrations and what is still queued.
        QCOMPARE(post("/_sandbox/push/notifications", R"({"device": ")" + a + R"(", "short": "x"})").status,
                 200);
        QCOMPARE(post("/_sandbox/reset", QByteArray()).status, 200);
        QCOMPARE(get("/push/new/" + a + "/org.zrp.tablet").results().size(), 0);
        QCOMPARE(get("/_sandbox/push/registrations")
                     .json()
                     .value(QStringLiteral("registrations"))
                     .toArray()
                     .size(),
                 0);
    }

    // ---- sample data ----

    // ---- media ----
    void mediaServedWithItsType_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        // startsWith is the expected start of the body, where "." stands for any byte.
        QTest::addColumn<QByteArray>("startsWith");

        QTest::newRow("master") << QByteArray("/media/hls/77/master.m3u8") << 200
                                << QByteArray("application/vnd.apple.mpegurl") << QByteArray("#EXTM3U");
        QTest::newRow("variant") << QByteArray("/media/hls/77/v540/index.m3u8") << 200
                                 << QByteArray("application/vnd.apple.mpegurl") << QByteArray("#EXTM3U");
        QTest::newRow("segment") << QByteArray("/media/hls/77/v360/seg4.ts") << 200
                                 << QByteArray("video/mp2t") << QByteArray("\x47");
        // Any name works in the video place of the audio path.
        QTest::newRow("audio only") << QByteArray("/media/hls/any-name/audio/seg0.ts") << 200
                                    << QByteArray("video/mp2t") << QByteArray("\x47");
        // Captions begin with the WEBVTT line followed by a timestamp map.
        QTest::newRow("captions") << QByteArray("/media/hls/77/subs/seg2.vtt") << 200
                                  << QByteArray("text/vtt") << QByteArray("WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:");
        // Ad clips are MP4: four bytes of any value, then "ftyp".
        QTest::newRow("ad 10 s") << QByteArray("/media/ads/ad-10s.mp4") << 200 << QByteArray("video/mp4")
                                 << QByteArray("....ftyp");
        QTest::newRow("ad of the ad server") << QByteArray("/media/ads/0a1b2c3d4e5f-800k.mp4") << 200
                                             << QByteArray("video/mp4") << QByteArray("....ftyp");
        // A segment number beyond the variant's list gives a JSON 404.
        QTest::newRow("no such segment") << QByteArray("/media/hls/77/v360/seg9.ts") << 404
                                         << QByteArray("application/json") << QByteArray("{");
        // A path that climbs out with ".." is refused, even though it leads back to a real file.
        QTest::newRow("out of the folder") << QByteArray("/media/hls/77/../../media/hls/77/master.m3u8")
                                           << 404 << QByteArray("application/json") << QByteArray("{");
    }

    void mediaServedWithItsType()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, startsWith);
        // Sent as written: QUrl would fold the dots away before the server sees them.
        const QByteArray raw =
            rawExchange("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(raw.startsWith("HTTP/1.1 " + QByteArray::number(status)), raw.left(60).constData());
        const qsizetype split = raw.indexOf("\r\n\r\n");
        // Header names are compared in lower case.
        QVERIFY(raw.left(split).toLower().contains("content-type: " + contentType));
        const QByteArray body = raw.mid(split + 4);
        QVERIFY(body.size() >= startsWith.size());
        // The body is compared byte by byte against the expected start.
        for (qsizetype i = 0; i < startsWith.size(); ++i)
            QVERIFY(startsWith[i] == '.' || body[i] == startsWith[i]); // "." stands for any byte
    }

    // Players fetch media in ranges: the server must answer the bytes asked for with 206.
    void mediaByteRanges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("from"); // expected first byte and length of the answer
        QTest::addColumn<int>("length");

        // Both ends are inclusive: 0-187 is 188 bytes.
        QTest::newRow("first packet") << QByteArray("bytes=0-187") << 206 << 0 << 188;
        // 1000-1999 is 1000 bytes.
        QTest::newRow("middle") << QByteArray("bytes=1000-1999") << 206 << 1000 << 1000;
        // An open end reaches to the last byte; the segment has to be longer than 244000 bytes for
        // the answer to be non-empty.
        QTest::newRow("open end") << QByteArray("bytes=244000-") << 206 << 244000 << -1;
        // A suffix range asks for the last 100 bytes.
        QTest::newRow("suffix") << QByteArray("bytes=-100") << 206 << -100 << 100;
        // A start past the end gives 416.
        QTest::newRow("beyond the end") << QByteArray("bytes=99999999-") << 416 << 0 << 0;
    }

    void mediaByteRanges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(int, from);
        QFETCH(int, length);
        const QByteArray path = "/media/hls/5/v360/seg0.ts";
        // The whole segment serves as the reference, and its answer offers byte ranges.
        const Answer whole = get(path);
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("Accept-Ranges"), QByteArray("bytes"));
        QNetworkRequest request(QUrl(m_base + path));
        request.setRawHeader("Range", range);
        const Answer part = exchange(request);
        QCOMPARE(part.status, status);
        if (status != 206)
            return;
        // A suffix counts back from the size. Example: for a 250000-byte segment, "-100" starts at
        // 249900.
        const qsizetype start = from < 0 ? whole.body.size() + from : from;
        const QByteArray expected = length < 0 ? whole.body.mid(start) : whole.body.mid(start, length);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(part.body, expected);
        // Content-Range names the inclusive last byte, start plus length minus 1, and the total
        // size. Example: "bytes=1000-1999" gives "bytes 1000-1999/<size>".
        QCOMPARE(part.header("Content-Range"), QByteArray("bytes " + QByteArray::number(start) + "-" +
                                                          QByteArray::number(start + expected.size() - 1) +
                                                          "/" + QByteArray::number(whole.body.size())));
    }

    // The catalog's stream address of a playable video leads to the stream; an expired one says
    // it is unavailable; an unknown one is not found.
    void streamAddressRedirects()
    {
        // Seed 42, as in the shared server, so the stream paths found here exist there too.
        SampleCatalog data(42, QDateTime::currentSecsSinceEpoch());
        QString playable, expired;
        for (const SampleCatalog::Video& v : data.videos()) {
            for (const SampleCatalog::MediaFile& f : v.files) {
                if (!f.path.startsWith(QLatin1String("/media/redirect/")))
                    continue;
                // slot refers to the playable or the expired string, chosen by availability at the
                // time the catalog was generated; each string keeps the first path found.
                QString& slot = v.available(data.generatedAt()) ? playable : expired;
                if (slot.isEmpty())
                    slot = f.path;
            }
        }
        QVERIFY(!playable.isEmpty() && !expired.isEmpty());
        auto ask = [&](const QString& path) {
            QNetworkRequest request(QUrl(QString::fromLatin1(m_base) + path));
            // A manual redirect policy keeps the 302 visible instead of following it.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            return exchange(request);
        };
        const Answer found = ask(playable);
        QCOMPARE(found.status, 302);
        // Location is absolute and points back at this server's host and port.
        const QUrl target(QString::fromLatin1(found.header("Location")));
        QCOMPARE(target.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(target.port(), int(m_server->port()));
        QVERIFY(target.path().startsWith(QLatin1String("/media/hls/")));
        // Following it by hand reaches a master playlist.
        const Answer master = exchange(QNetworkRequest(target));
        QCOMPARE(master.status, 200);
        QVERIFY(master.body.startsWith("#EXTM3U"));

        const Answer gone = ask(expired);
        QCOMPARE(gone.status, 200);
        // An expired video answers 200 with a page saying it is unavailable, not a redirect.
        QVERIFY(gone.body.toLower().contains("unavailable"));
        // An unknown media id gives 404.
        QCOMPARE(ask(QStringLiteral("/media/redirect/999/iPad-16x9/?format=hls")).status, 404);
    }

    // The player's awkward videos answer as listed: a geo-blocked or unplayable stream address
    // is not redirected, chapter breaks come as listed (or badly, for two episodes), and the ads
    // name the network's clips (or clips that are missing).
    void playerCasesAnswerAsListed()
    {
        // /_sandbox/player lists the awkward cases, naming each by mediaId or videoId.
        const QJsonObject cases = QJsonDocument::fromJson(get("/_sandbox/player").body).object();
        // Builds the stream address for a case's mediaId and asks it without following redirects.
        auto redirectOf = [&](const QJsonValue& v) {
            QNetworkRequest request(
                QUrl(QString::fromLatin1(m_base) + QStringLiteral("/media/redirect/%1/iPad-16x9/?format=hls")
                                                       .arg(v.toObject().value("mediaId").toInteger())));
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            return exchange(request);
        };
        QCOMPARE(cases.value("geoBlocked").toArray().size(), 3);
        for (const QJsonValue& v : cases.value("geoBlocked").toArray()) {
            const Answer a = redirectOf(v);
            QCOMPARE(a.status, 200);
            QVERIFY(a.header("Location").isEmpty());
            QVERIFY(a.body.contains("UnAvailable")); // mixed case: readers must fold it
        }
        QCOMPARE(cases.value("notPlayable").toArray().size(), 3);
        for (const QJsonValue& v : cases.value("notPlayable").toArray()) {
            const Answer a = redirectOf(v);
            QCOMPARE(a.status, 200);
            // An unplayable stream also answers 200 but does not say "unavailable" in any letter
            // case.
            QVERIFY(!a.body.toLower().contains("unavailable"));
        }

        // Asks for a case's chapter breaks as the player does, signed in the query form.
        auto breaksOf = [&](const QJsonValue& v) {
            const QByteArray url = Signer::signQuery(
                m_base, "/vexo/v1/videos/",
                "filter_segment_parent=" + QByteArray::number(v.toObject().value("videoId").toInt()),
                kPlayerKey, kPlayerSecret, QDateTime::currentSecsSinceEpoch());
            return exchange(QNetworkRequest(QUrl(QString::fromLatin1(url))));
        };
        const QJsonArray withBreaks = cases.value("chapterBreaks").toArray();
        QVERIFY(withBreaks.size() >= 5);
        const QJsonObject first = withBreaks.first().toObject();
        QList<qint64> served;
        for (const QJsonValue& s : breaksOf(first).results())
            served << s.toObject().value("segment_start_time").toInteger() / 1000;
        std::sort(served.begin(), served.end());
        QList<qint64> listed;
        for (const QJsonValue& t : first.value("breaks").toArray())
            listed << t.toInteger();
        QCOMPARE(served, listed);
        const Answer wrongShape = breaksOf(cases.value("wrongShapeBreaks").toArray().first());
        QCOMPARE(wrongShape.status, 200);
        // The wrong-shaped case answers 200 with "results" as an object instead of a list.
        QVERIFY(QJsonDocument::fromJson(wrongShape.body).object().value("results").isObject());
        // The failing case answers 503.
        QCOMPARE(breaksOf(cases.value("failingBreaks").toArray().first()).status, 503);

        // Asks the ad endpoint for one video at one position, then collects the trimmed text of
        // every MediaFile element and the last Duration.
        auto clipsOf = [&](const QByteArray& videoId, int position) {
            const Answer vast = get("/liverail/?LR_PUBLISHER_ID=1&LR_SCHEMA=vast2&LR_VIDEO_ID=" + videoId +
                                    "&LR_VIDEO_POSITION=" + QByteArray::number(position));
            QXmlStreamReader xml(vast.body);
            QStringList clips;
            QString duration;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("MediaFile"))
                    clips << xml.readElementText().trimmed();
                else if (xml.isStartElement() && xml.name() == QLatin1String("Duration"))
                    duration = xml.readElementText();
            }
            return std::make_pair(clips, duration);
        };
        // Position 0 gets a 15-second preroll with three clips; position 600 gets a 10-second
        // midroll.
        const auto [preroll, prerollDuration] = clipsOf("77", 0);
        const auto [midroll, midrollDuration] = clipsOf("77", 600);
        QCOMPARE(prerollDuration, QStringLiteral("00:00:15"));
        QCOMPARE(midrollDuration, QStringLiteral("00:00:10"));
        QCOMPARE(preroll.size(), 3);
        // Every clip named is served as MP4.
        for (const QString& clip : preroll + midroll) {
            const Answer a = exchange(QNetworkRequest(QUrl(clip)));
            QCOMPARE(a.status, 200);
            QCOMPARE(a.header("Content-Type"), QByteArray("video/mp4"));
        }
        // The 10- and 15-second clip files differ.
        QVERIFY(get("/media/ads/ad-10s-800k.mp4").body != get("/media/ads/ad-15s-800k.mp4").body);
        const QByteArray missing = QByteArray::number(
            cases.value("missingAdClips").toArray().first().toObject().value("mediaId").toInteger());
        const auto [gone, goneDuration] = clipsOf(missing, 0);
        // The missing-clips case still lists three clips, and each of them is a 404.
        QCOMPARE(gone.size(), 3);
        for (const QString& clip : gone)
            QCOMPARE(exchange(QNetworkRequest(QUrl(clip))).status, 404);
    }

    // Any one segment can be made to fail, arrive cut short, or stall partway and then go on.
    void mediaSegmentFaults()
    {
        const QByteArray seg = "/media/hls/9/v360/seg2.ts";
        const QByteArray whole = get(seg).body;
        // More than 100000 bytes, so every cut below falls inside the body.
        QVERIFY(whole.size() > 100000);
        // The prefix is the whole path of one segment.
        QCOMPARE(post("/_sandbox/faults", R"({"prefix": "/media/hls/9/v360/seg2.ts", "status": 404})").status,
                 200);
        // A neighbouring segment is not affected.
        QCOMPARE(get("/media/hls/9/v360/seg1.ts").status, 200); // the others are untouched
        QCOMPARE(get(seg).status, 404);
        // Used up after one request, so the full body comes back.
        QCOMPARE(get(seg).body, whole); // spent

        // A prefix without ".ts" still matches seg2.ts.
        QCOMPARE(post("/_sandbox/faults", R"({"prefix": "/media/hls/9/v360/seg2", "truncate": 5000})").status,
                 200);
        // No "Connection: close": the server itself ends the connection after the cut.
        const QByteArray cut = rawExchange("GET " + seg + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // Exactly the first 5000 bytes follow the headers.
        QCOMPARE(cut.mid(cut.indexOf("\r\n\r\n") + 4), whole.left(5000));

        // A stall after the first bytes: the answer has begun and waits until the faults are cleared.
        QCOMPARE(post("/_sandbox/faults",
                      R"({"prefix": "/media/hls/9/v360/seg2", "stall_after": 1880, "delay_ms": 120000})")
                     .status,
                 200);
        // Sent without waiting, so the test can read the partial body while the answer stalls.
        QNetworkReply* stalled = m_nam.get(QNetworkRequest(QUrl(m_base + seg)));
        QByteArray received;
        // The condition itself collects what has arrived, until at least 1880 bytes are in.
        QTRY_VERIFY_WITH_TIMEOUT((received += stalled->readAll()).size() >= 1880, 20000);
        QCOMPARE(get("/_sandbox/ping").status, 204);
        received += stalled->readAll();
        // Even after another request is answered, the stalled answer is still open.
        QVERIFY(!stalled->isFinished());
        // Exactly the first 1880 bytes, no more.
        QCOMPARE(received, whole.left(1880));
        // Clearing the faults lets the rest of the body flow.
        QCOMPARE(exchange(QNetworkRequest(QUrl(m_base + "/_sandbox/faults")), "DELETE").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(stalled->isFinished(), 20000);
        received += stalled->readAll();
        // The parts put together equal the whole segment.
        QCOMPARE(received, whole);
        delete stalled;

        // stall_after without delay_ms is not accepted: the answer carries no faults list.
        QVERIFY(!post("/_sandbox/faults", R"({"prefix": "/media/", "stall_after": 10})")
                     .json()
                     .contains(QStringLiteral("faults")));
    }

    void sampleDataDeterministicAndComplete()
    {
        // A fixed time, so the comparison doesn't depend on the clock.
        const qint64 now = 1800000000;
        // a and b share seed 7; c uses seed 8.
        const SampleCatalog a(7, now), b(7, now), c(8, now);
        // Lists all programs and all videos with their nested members and renders them as compact
        // JSON, so two catalogs compare as strings.
        auto all = [](const SampleCatalog& cat) {
            const SampleCatalog::Answer p = cat.list(
                QStringLiteral("programs"),
                {{QByteArray(), QStringLiteral("fields"), QStringLiteral("associated_images,producer")}},
                QString());
            const SampleCatalog::Answer v =
                cat.list(QStringLiteral("videos"),
                         {{QByteArray(), QStringLiteral("fields"),
                           QStringLiteral("mediafiles,associated_images,producer")}},
                         QString());
            return QJsonDocument(QJsonArray{p.results, v.results}).toJson(QJsonDocument::Compact);
        };
        QCOMPARE(all(a), all(b));
        QVERIFY(all(a) != all(c));
        // Dates follow "now"; everything else stays.
        const SampleCatalog later(7, now + 86400);
        // A catalog made one day later has every airdate 86400 seconds later and the same titles.
        QCOMPARE(later.videos().at(100).airdate, a.videos().at(100).airdate + 86400);
        QCOMPARE(later.videos().at(100).title, a.videos().at(100).title);

        // 80 programs, 30 of them ZRP's.
        QCOMPARE(a.programs().size(), 80);
        QMap<QString, int> byProducer;
        for (const SampleCatalog::Program& p : a.programs())
            ++byProducer[a.producers().at(p.producer).name];
        QCOMPARE(byProducer.value(QStringLiteral("ZRP")), 30);
        int localStations = 0;
        // Each local station produces at least one program, matched by its callsign as the
        // producer's name.
        for (const SampleCatalog::Station& s : a.stations()) {
            if (s.local) {
                ++localStations;
                QVERIFY(byProducer.value(s.callsign) > 0);
            }
        }
        QCOMPARE(localStations, 3);

        // The video count falls within this range.
        QVERIFY(a.videos().size() >= 1300 && a.videos().size() <= 1700);
        QSet<QString> types, hlsNames;
        // Maps a window in days to the number of videos expiring within it.
        QMap<int, int> expiringWithin; // days -> count
        int expired = 0, gated = 0, segments = 0, liverail = 0;
        for (const SampleCatalog::Video& v : a.videos()) {
            types.insert(v.type);
            QVERIFY(v.airdate <= now);
            // A negative expiry means the video never expires, so it counts as neither expired nor
            // expiring.
            if (v.expires >= 0 && v.expires < now)
                ++expired;
            // The windows nest, so their counts can never fall; the data must put videos into each
            // widening.
            for (int days : {1, 3, 5, 9}) {
                if (v.expires > now && v.expires <= now + days * 86400)
                    ++expiringWithin[days];
            }
            // Only videos whose gated value is exactly 1 are counted.
            gated += v.gated == 1;
            if (v.segment) {
                ++segments;
                QVERIFY(v.segmentStartMs > 0);
                QVERIFY(v.parentId > 0);
            }
            for (const SampleCatalog::MediaFile& f : v.files) {
                if (f.mimeType == QLatin1String("application/x-mpegURL"))
                    hlsNames.insert(f.name);
            }
        }
        for (const SampleCatalog::Producer& p : a.producers())
            liverail += p.liverailId != 0;

        // The odd cases the client must cope with are all in the data.
        int htmlImages = 0, strayColons = 0, twiceLarge = 0, noWebsite = 0, shops = 0, buyLinks = 0,
            notHls = 0;
        // Counts images under /images/html/, paths ending in ";", and image lists holding more
        // than one large tablet image.
        auto images = [&](const QList<SampleCatalog::Image>& list) {
            int large = 0;
            for (const SampleCatalog::Image& img : list) {
                htmlImages += img.path.startsWith(QLatin1String("/images/html/"));
                strayColons += img.path.endsWith(QLatin1Char(';'));
                large += img.usage == QLatin1String("iPad-Large");
            }
            twiceLarge += large > 1;
        };
        for (const SampleCatalog::Program& p : a.programs()) {
            images(p.images);
            // A website may be absent or empty.
            noWebsite += !p.website || p.website->isEmpty();
            shops += !p.shopUrl.isEmpty();
        }
        for (const SampleCatalog::Video& v : a.videos()) {
            images(v.images);
            buyLinks += !v.itunesLink.isEmpty() || !v.buyDvdLink.isEmpty();
            notHls += std::any_of(v.files.begin(), v.files.end(), [](const SampleCatalog::MediaFile& f) {
                return f.mimeType != QLatin1String("application/x-mpegURL");
            });
        }
        QVERIFY(htmlImages > 0);
        QVERIFY(strayColons > 0);
        QVERIFY(twiceLarge > 0);
        // Some but not all of the 80 programs lack a website; the same holds for shops.
        QVERIFY(noWebsite > 0 && noWebsite < 80);
        QVERIFY(shops > 0 && shops < 80);
        QVERIFY(buyLinks > 0);
        QVERIFY(notHls > 0);
        for (const char* t : {"Episode", "Clip", "Segment", "Promotion"})
            QVERIFY2(types.contains(QLatin1String(t)), t);
        QVERIFY(types.size() >= 6);
        // HLS files come in exactly these four names.
        QCOMPARE(hlsNames, (QSet<QString>{QStringLiteral("iPad-16x9"), QStringLiteral("iPad-4x3"),
                                          QStringLiteral("iPhone-16x9"), QStringLiteral("iPhone-4x3")}));
        QVERIFY(expiringWithin.value(1) > 0);
        QVERIFY(expiringWithin.value(3) > expiringWithin.value(1));
        QVERIFY(expiringWithin.value(5) > expiringWithin.value(3));
        QVERIFY(expiringWithin.value(9) > expiringWithin.value(5));
        QVERIFY(expired > 0);
        QVERIFY(gated > 0);
        QVERIFY(segments > 0);
        QVERIFY(liverail > 0 && liverail < a.producers().size());
        // Three groups, the ones editorialGroups asks for.
        QCOMPARE(a.groups().size(), 3);
    }

    // ---- life cycle ----

    void stopEndsKeptAliveConnections()
    {
        // A server of its own, seed 3, so the shared one is not stopped.
        SandboxServer server(SandboxOptions{3, QString(), 0});
        QVERIFY(server.start());
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(idle.waitForConnected(10000));
        // No "Connection: close", so this connection stays open after its answer.
        idle.write("GET /_sandbox/ping HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waits until the answer has arrived.
        QTRY_VERIFY(idle.bytesAvailable() > 0);

        // Only the loopback interface listens.
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            // Tries the first IPv4 address that is not loopback, then stops; without such an
            // address the check is skipped.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
                continue;
            QTcpSocket outside;
            outside.connectToHost(address, server.port());
            QVERIFY(!outside.waitForConnected(5000));
            break;
        }

        const quint16 port = server.port();
        server.stop();
        QVERIFY(!server.isRunning());
        // Stopping closes the kept-alive connection.
        QTRY_COMPARE(idle.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket after;
        after.connectToHost(QHostAddress::LocalHost, port);
        // Nothing listens on the old port after the stop.
        QVERIFY(!after.waitForConnected(5000));
        // And it can start again.
        QVERIFY(server.start());
        QCOMPARE(exchange(QNetworkRequest(QUrl(server.baseUrl().toString() + "/_sandbox/ping"))).status, 204);
    }

    void dataDirKeepsRequestJournal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The test never creates "sandbox"; the server writes requests.jsonl into it.
            SandboxServer server(SandboxOptions{1, dir.filePath(QStringLiteral("sandbox")), 0});
            QVERIFY(server.start());
            // The inner scope ends with the server, before the journal is read.
            QCOMPARE(exchange(QNetworkRequest(QUrl(server.baseUrl().toString() + "/config/ipad-conf.plist")))
                         .status,
                     200);
        }
        QFile journal(dir.filePath(QStringLiteral("sandbox/requests.jsonl")));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = journal.readAll().split('\n');
        // One JSON line per request; the final newline leaves an empty second piece.
        QCOMPARE(lines.size(), 2); // one entry and the final newline
        const QJsonObject entry = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(entry.value(QStringLiteral("path")).toString(), QStringLiteral("/config/ipad-conf.plist"));
        QCOMPARE(entry.value(QStringLiteral("status")).toInt(), 200);
    }

    void executableRunsAndStopsOnSigterm()
    {
        QProcess credentials;
        // ZRP_SANDBOX_EXE is the executable's path, given to the build as a macro.
        credentials.start(QStringLiteral(ZRP_SANDBOX_EXE), {QStringLiteral("--print-credentials")});
        QVERIFY(credentials.waitForFinished(20000));
        QCOMPARE(credentials.exitCode(), 0);
        const QJsonObject printed = QJsonDocument::fromJson(credentials.readAllStandardOutput()).object();
        // What the executable prints equals SandboxServer::credentials().
        QCOMPARE(printed, SandboxServer::credentials());
        const QJsonArray pairs = printed.value(QStringLiteral("catalog")).toArray();
        // Two catalog pairs, the tablet pair first.
        QCOMPARE(pairs.size(), 2);
        QCOMPARE(pairs.at(0).toObject().value(QStringLiteral("consumerKey")).toString(),
                 QString::fromLatin1(kTabletKey));
        QCOMPARE(printed.value(QStringLiteral("player_catalog")).toArray().size(), 2);
        QVERIFY(printed.value(QStringLiteral("analytics"))
                    .toObject()
                    .value(QStringLiteral("account_ids"))
                    .toArray()
                    .contains(QStringLiteral("ZP-40960512-1")));

        QProcess process;
        // The seed and one fault come from the command line; the fault is written as
        // comma-separated key=value pairs.
        process.start(QStringLiteral(ZRP_SANDBOX_EXE),
                      {QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--fault"),
                       QStringLiteral("prefix=/config/,status=503")});
        QVERIFY(process.waitForStarted(20000));
        QVERIFY(process.waitForReadyRead(20000));
        // The first output line is the base URL.
        const QByteArray url = process.readLine().trimmed();
        QVERIFY2(url.startsWith("http://127.0.0.1:"), url.constData());
        // The command-line fault takes one request, like a fault sent through the control
        // endpoint.
        QCOMPARE(exchange(QNetworkRequest(QUrl(url + "/config/ipad-conf.plist"))).status, 503);
        QCOMPARE(exchange(QNetworkRequest(QUrl(url + "/config/ipad-conf.plist"))).status, 200);
        // terminate() sends SIGTERM on Unix.
        process.terminate(); // SIGTERM
        QVERIFY(process.waitForFinished(20000));
        // The process ends normally with exit code 0.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        QProcess refused;
        // A fault with a prefix but no effect makes the executable exit with code 2.
        refused.start(QStringLiteral(ZRP_SANDBOX_EXE),
                      {QStringLiteral("--fault"), QStringLiteral("prefix=/x")});
        QVERIFY(refused.waitForFinished(20000));
        QCOMPARE(refused.exitCode(), 2);
    }
};

// QCoreApplication only, no GUI application; images are still rendered on the server's threads.
QTEST_GUILESS_MAIN(TestSandbox)
#include "test_sandbox.moc"
