/*
 * Checks the two signing schemes the catalog accepts: an HMAC-SHA1 over request parts carried
 * either in X-ZRPAuth- headers or in query parameters, each scheme with its own key list. verify
 * picks the scheme from what the request carries; each path then looks up the consumer key, checks
 * the timestamp, rebuilds the signed text and compares hex digests without an early exit. The
 * header scheme also demands that the query be in the client's canonical escaped and sorted form,
 * while the query scheme sorts the raw pieces itself. Every failure returns a SignatureCheck with
 * the scheme, a short description and a detailed one.
 */
#include "SignatureVerifier.h"

#include <QMessageAuthenticationCode>
#include <algorithm>

namespace zrp::sandbox {

namespace {

// verify recognises the header scheme by the lower-cased prefix "x-zrpauth-", which the schedule
// service's plain X-ZRPAuth header lacks.
const QByteArray kTimestamp = "X-ZRPAuth-Timestamp";
const QByteArray kNonce = "X-ZRPAuth-Nonce";
const QByteArray kConsumerKey = "X-ZRPAuth-Consumer-Key";
const QByteArray kSignature = "X-ZRPAuth-Signature";

// Builds a refusal with only the scheme and the two messages set; every other field keeps its
// default.
SignatureCheck refuse(const QString& scheme, const QString& description, const QString& detailed)
{
    SignatureCheck c;
    c.scheme = scheme;
    c.description = description;
    c.detailedDescription = detailed;
    return c;
}

// Returns a pointer into keys, valid only while that list lives; if a consumer key repeats, the
// first entry wins.
const KeyPair* findKey(const QList<KeyPair>& keys, const QString& consumerKey)
{
    for (const KeyPair& k : keys) {
        if (k.consumerKey == consumerKey)
            return &k;
    }
    return nullptr;
}

// Compares without an early exit so the time taken says nothing about the expected signature.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Different lengths return at once; only equal-length inputs run the full comparison.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

bool isHexUpper(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

// The service reads the query only in the one form the catalog client signs: every byte but
// letters, digits and "-_.~=+" escaped as "%" and two upper-case hex digits, a blank as "+"
// (never "%20"), and the "&"-separated pieces in ascending byte order.
QString SignatureVerifier::canonicalQueryProblem(const QByteArray& rawQuery)
{
    // An empty query splits into one empty piece, which passes both checks.
    const QList<QByteArray> pieces = rawQuery.split('&');
    for (const QByteArray& piece : pieces) {
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const char c = piece.at(i);
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_' || c == '.' || c == '~' || c == '=' || c == '+';
            if (plain)
                continue;
            // A '%' needs two upper-case hex digits after it, so "%2f" or a trailing "%4" is
            // refused. Example: "q=a%2Bb" passes, while "q=a b" fails on the blank.
            if (c != '%' || i + 2 >= piece.size() || !isHexUpper(piece.at(i + 1)) ||
                !isHexUpper(piece.at(i + 2)))
                return QStringLiteral("\"%1\" is not escaped as the catalog client escapes it")
                    .arg(QString::fromUtf8(piece.left(200)));
            if (piece.mid(i, 3) == "%20")
                return QStringLiteral("\"%1\" has a blank as \"%20\"; the catalog form is \"+\"")
                    .arg(QString::fromUtf8(piece.left(200)));
            // Skips the two hex digits so they aren't checked again as plain characters.
            i += 2;
        }
    }
    // Ascending in QByteArray's byte order, the same order verifyQuery's std::sort produces;
    // example: "b=1&a=2" is refused.
    if (!std::is_sorted(pieces.begin(), pieces.end()))
        return QStringLiteral("the pieces of \"%1\" are not in ascending order")
            .arg(QString::fromUtf8(rawQuery.left(400)));
    return QString();
}

SignatureVerifier::SignatureVerifier(QList<KeyPair> headerKeys, QList<KeyPair> queryKeys)
    : m_headerKeys(std::move(headerKeys)), m_queryKeys(std::move(queryKeys))
{}

QByteArray SignatureVerifier::hmacSha1Hex(const QByteArray& secret, const QByteArray& text)
{
    return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha1).toHex();
}

SignatureCheck SignatureVerifier::verify(const HttpRequest& request, qint64 nowSeconds) const
{
    // Headers take precedence: a single header starting with x-zrpauth- in any case sends the
    // request down the header path, even when the query also carries a signature.
    for (const auto& h : request.headers) {
        if (h.first.toLower().startsWith("x-zrpauth-"))
            return verifyHeaders(request, nowSeconds);
    }
    for (const QueryItem& item : parseQuery(request.rawQuery)) {
        if (item.name == QLatin1String("signature") || item.name == QLatin1String("consumer_key"))
            return verifyQuery(request, nowSeconds);
    }
    return refuse(QString(), QStringLiteral("Authentication credentials were not provided."),
                  QStringLiteral("The request carries neither the X-ZRPAuth- headers nor a signature "
                                 "parameter."));
}

bool SignatureVerifier::checkTimestamp(const QByteArray& text, qint64 nowSeconds, SignatureCheck* check)
{
    // At most 12 digits keeps toLongLong and the subtraction below far from overflow; signs,
    // blanks and empty text are refused.
    bool ok = !text.isEmpty() && text.size() <= 12 &&
              std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!ok) {
        *check = refuse(check->scheme, QStringLiteral("Invalid timestamp."),
                        QStringLiteral("The timestamp \"%1\" is not a whole number of seconds since 1970.")
                            .arg(QString::fromLatin1(text.left(40))));
        return false;
    }
    const qint64 t = text.toLongLong();
    // The window is symmetric: a timestamp kMaxSkewSeconds ahead of the server is accepted as
    // readily as one that far behind.
    if (std::llabs(t - nowSeconds) > kMaxSkewSeconds) {
        *check = refuse(check->scheme, QStringLiteral("Request expired."),
                        QStringLiteral("The timestamp %1 is %2 seconds away from the server time %3; at "
                                       "most %4 seconds are allowed.")
                            .arg(t)
                            .arg(std::llabs(t - nowSeconds))
                            .arg(nowSeconds)
                            .arg(kMaxSkewSeconds));
        return false;
    }
    return true;
}

SignatureCheck SignatureVerifier::verifyHeaders(const HttpRequest& request, qint64 nowSeconds) const
{
    const QString scheme = QStringLiteral("headers");
    // A header that is present but empty counts as missing.
    for (const QByteArray& name : {kTimestamp, kNonce, kConsumerKey, kSignature}) {
        if (request.header(name).isEmpty()) {
            return refuse(scheme, QStringLiteral("Authentication credentials were not provided."),
                          QStringLiteral("The request has no %1 header.").arg(QString::fromLatin1(name)));
        }
    }
    const QByteArray timestamp = request.header(kTimestamp);
    const QByteArray nonce = request.header(kNonce);
    const QByteArray key = request.header(kConsumerKey);
    const QByteArray signature = request.header(kSignature);

    // Only the header key list is searched, so a key known only to the query scheme is refused
    // here as unknown.
    const KeyPair* pair = findKey(m_headerKeys, QString::fromUtf8(key));
    if (!pair) {
        return refuse(
            scheme, QStringLiteral("Invalid consumer key."),
            QStringLiteral("The consumer key \"%1\" is not known.").arg(QString::fromUtf8(key.left(80))));
    }
    SignatureCheck check;
    check.scheme = scheme;
    if (!checkTimestamp(timestamp, nowSeconds, &check))
        return check;

    // target includes the query exactly as sent, so the query's bytes are signed with their
    // escaping intact.
    const QByteArray url = "http://" + request.host() + request.target;
    // This scheme always signs the word "GET", whatever the method (the catalog only takes GET).
    const QByteArray text = "GET" + url + timestamp + key + nonce;
    // toHex yields lower-case hex, so a signature sent in upper case doesn't match.
    if (!sameBytes(hmacSha1Hex(pair->secretKey.toUtf8(), text), signature)) {
        return refuse(scheme, QStringLiteral("Invalid signature."),
                      QStringLiteral("The X-ZRPAuth-Signature does not match the request %1 %2.")
                          .arg(QString::fromLatin1(request.method), QString::fromUtf8(url)));
    }
    // Checked only after the signature matches, so a correctly signed but non-canonical query gets
    // this message instead of a signature mismatch.
    if (const QString problem = canonicalQueryProblem(request.rawQuery); !problem.isEmpty())
        return refuse(scheme, QStringLiteral("Query not in canonical form."),
                      QStringLiteral("The signed query is not in the canonical form: %1.").arg(problem));
    check.ok = true;
    check.consumerKey = pair->consumerKey;
    return check;
}

SignatureCheck SignatureVerifier::verifyQuery(const HttpRequest& request, qint64 nowSeconds) const
{
    const QString scheme = QStringLiteral("query");
    QList<QByteArray> signedPieces;
    QList<QByteArray> signatures, timestamps, nonces, keys;
    // Names and values are decoded only to sort them into buckets; signedPieces keeps each piece
    // as sent. Every piece but signature is signed, timestamp, nonce and consumer_key included.
    // Example: "a=1&signature=s&timestamp=9" signs "a=1" and "timestamp=9".
    for (const QByteArray& piece : request.rawQuery.split('&')) {
        const qsizetype eq = piece.indexOf('=');
        const QString name = percentDecode(eq < 0 ? piece : piece.left(eq), true);
        const QByteArray value = eq < 0 ? QByteArray() : percentDecode(piece.mid(eq + 1), true).toUtf8();
        if (name == QLatin1String("signature")) {
            signatures << value;
            continue;
        }
        if (name == QLatin1String("timestamp"))
            timestamps << value;
        else if (name == QLatin1String("nonce"))
            nonces << value;
        else if (name == QLatin1String("consumer_key"))
            keys << value;
        signedPieces << piece;
    }
    const std::pair<const char*, const QList<QByteArray>*> required[] = {
        {"timestamp", &timestamps}, {"nonce", &nonces}, {"consumer_key", &keys}, {"signature", &signatures}};
    // A missing or empty value is reported as not provided, and a repeated parameter is refused,
    // so each of the four has exactly one value below.
    for (const auto& [name, values] : required) {
        if (values->isEmpty() || values->first().isEmpty()) {
            return refuse(scheme, QStringLiteral("Authentication credentials were not provided."),
                          QStringLiteral("The query has no %1 parameter.").arg(QLatin1String(name)));
        }
        if (values->size() > 1) {
            return refuse(scheme, QStringLiteral("Invalid signature."),
                          QStringLiteral("The query has %1 %2 parameters.")
                              .arg(values->size())
                              .arg(QLatin1String(name)));
        }
    }
    const QByteArray key = keys.first();
    const KeyPair* pair = findKey(m_queryKeys, QString::fromUtf8(key));
    if (!pair) {
        return refuse(
            scheme, QStringLiteral("Invalid consumer key."),
            QStringLiteral("The consumer key \"%1\" is not known.").arg(QString::fromUtf8(key.left(80))));
    }
    SignatureCheck check;
    check.scheme = scheme;
    if (!checkTimestamp(timestamps.first(), nowSeconds, &check))
        return check;

    // A form body takes part in the signature, but only when it says it is a form.
    const QByteArray contentType = request.header("Content-Type").trimmed();
    // Form bodies on requests other than GET join the signed pieces; Content-Type must match
    // exactly after trimming, so a charset parameter leaves the body out of the signature.
    if (request.method != "GET" && !request.body.isEmpty() &&
        contentType == "application/x-www-form-urlencoded") {
        signedPieces.append(request.body.split('&'));
    }
    // Sorted here, so unlike the header scheme the order the client sent doesn't matter.
    std::sort(signedPieces.begin(), signedPieces.end());
    const QByteArray baseUrl = "http://" + request.host() + request.rawPath;
    // Unlike the header scheme, the real method is signed; rawPath excludes the query, and the
    // sorted pieces follow "?", then timestamp, key and nonce.
    const QByteArray text =
        request.method + baseUrl + "?" + signedPieces.join('&') + timestamps.first() + key + nonces.first();
    if (!sameBytes(hmacSha1Hex(pair->secretKey.toUtf8(), text), signatures.first())) {
        return refuse(scheme, QStringLiteral("Invalid signature."),
                      QStringLiteral("The signature parameter does not match the request %1 %2.")
                          .arg(QString::fromLatin1(request.method), QString::fromUtf8(baseUrl)));
    }
    check.ok = true;
    check.consumerKey = pair->consumerKey;
    return check;
}

} // namespace zrp::sandbox
