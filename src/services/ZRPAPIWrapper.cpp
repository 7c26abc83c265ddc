/*
 * Provides the base HTTP API wrapper and its per-service adapters. A factory picks the adapter by
 * type and refuses signed services whose signing info lacks required keys. Requests are built with
 * percent-escaped query and form parameters, signed when the adapter signs, and stored with their
 * callbacks under a caller-chosen id in a mutex-guarded map. They are then handed to the shared
 * ZRPCommunication dispatcher with a weak reference back. The dispatcher's finish and failure
 * calls find the entry by request identity, let the adapter turn the body into results or a
 * service-specific error, run one callback, then drop the entry.
 */
#include "ZRPAPIWrapper.h"

#include "ZRPAPIJSON.h"
#include "ZRPLiveRailWrapper.h"
#include "core/Text.h"

#include <QStringList>

namespace zrp {

namespace {

const QString kMessage = QStringLiteral("message");

// Only the presence of each key is checked, not its value; an empty key list yields true.
bool hasAll(const ZRPSigningInfo& info, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        if (!info.contains(QString::fromLatin1(k)))
            return false;
    }
    return true;
}

// "message" arrives as the raw body of an HTTP status failure, or as text from elsewhere.
QByteArray messageBytes(const QVariant& v)
{
    // Raw bytes are passed through unchanged; any other value is converted to text and encoded as
    // UTF-8.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toUtf8();
}

QString textOf(const QVariant& v)
{
    // Invalid and null values both become empty text, so the message formatting never shows a
    // placeholder.
    if (!v.isValid() || v.isNull())
        return QString();
    return v.toString();
}

// A wrapper of type W, or none when the signing information it needs is missing.
template <typename W> std::shared_ptr<ZRPAPIWrapper> signedWrapper(const ZRPSigningInfo& signingInfo)
{
    // Returns null instead of an unsigned wrapper, so callers must check the result.
    if (!W::requiredSigningInfoAvailable(signingInfo))
        return nullptr;
    return std::make_shared<W>(signingInfo);
}
} // namespace

std::shared_ptr<ZRPAPIWrapper> ZRPAPIWrapper::wrapperOfType(int type, const ZRPSigningInfo& signingInfo)
{
    switch (unsigned(type)) {
    case ZRPAPITypeVexo:
        return signedWrapper<ZRPVexoWrapper>(signingInfo);
    case ZRPAPITypeTarvo:
        return signedWrapper<ZRPTarvoWrapper>(signingInfo);
    case ZRPAPITypeKYR:
        return signedWrapper<ZRPKYRWrapper>(signingInfo);
    case ZRPAPITypeDTV:
        return signedWrapper<ZRPDTVWrapper>(signingInfo);
    case ZRPAPITypeLiveRail:
        return signedWrapper<ZRPLiveRailWrapper>(signingInfo);
    case ZRPAPITypeSearch:
        // Search and push wrappers need no signing and are built with empty signing info; unknown
        // types fall to the default case and give null.
        return std::make_shared<ZRPSearchWrapper>(ZRPSigningInfo());
    case ZRPAPITypePushNotifications:
        return std::make_shared<ZRPPushNotificationsWrapper>(ZRPSigningInfo());
    default:
        return nullptr;
    }
}

ZRPAPIWrapper::ZRPAPIWrapper(ZRPSigningInfo signingInfo) : m_signingInfo(std::move(signingInfo)) {}

ZRPAPIWrapper::~ZRPAPIWrapper() = default;

// ---- text operations

QString ZRPAPIWrapper::escapedStringWithLegalURLCharactersToBeEscaped(const QString& text,
                                                                      const char* toEscape)
{
    return Text::percentEscape(text, QByteArray(toEscape));
}

QString ZRPAPIWrapper::escapedParamsString(const QString& params)
{
    QStringList out;
    for (const QString& piece : params.split(QLatin1Char('&'))) {
        // Empty pieces (an empty text, "&&", a trailing "&") carry nothing and are dropped; a
        // piece without "=" is a bare name and is escaped as one.
        if (piece.isEmpty())
            continue;
        // Only the first "=" splits the piece: "q=x=y" gives name "q" and value "x=y", and the
        // value is escaped as a whole.
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0) {
            out << escapedStringWithLegalURLCharactersToBeEscaped(piece, ZRPLegalURLCharacters);
            continue;
        }
        out << escapedStringWithLegalURLCharactersToBeEscaped(piece.left(eq), ZRPLegalURLCharacters) +
                   QLatin1Char('=') +
                   escapedStringWithLegalURLCharactersToBeEscaped(piece.mid(eq + 1), ZRPLegalURLCharacters);
    }
    // The pieces are rejoined with single "&", so "a=1&&b=2&" comes back as two pairs.
    return out.join(QLatin1Char('&'));
}

QString ZRPAPIWrapper::urlWithEncodedParams(const QString& url)
{
    const QStringList pieces = url.split(QLatin1Char('?'));
    // A URL with no "?", or with more than one, is returned as is and unescaped.
    if (pieces.size() != 2)
        return url;
    QString escaped = escapedParamsString(pieces[1]);
    // "%20" from escaping becomes "+", giving form-style spaces in the query.
    escaped.replace(QStringLiteral("%20"), QStringLiteral("+"));
    // Rebuilt around the one "?" rather than by replacing the query's text wherever it occurs,
    // which would also rewrite a host or path containing the same characters.
    return pieces[0] + QLatin1Char('?') + escaped;
}

// ---- building requests

void ZRPAPIWrapper::getDataFromUrl(const QString& url, CompletionBlock completion, ErrorBlock error,
                                   const QString& requestId)
{
    // GET requests bypass the cache and time out after 30 seconds.
    auto request = std::make_shared<ZRPURLRequest>(urlWithEncodedParams(url));
    request->httpMethod = "GET";
    request->reloadIgnoringCache = true;
    request->timeoutSeconds = 30;
    performRequest(request, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::sendForm(const QByteArray& method, const QString& params, const QString& url,
                             CompletionBlock completion, ErrorBlock error, const QString& requestId)
{
    auto request = std::make_shared<ZRPURLRequest>(urlWithEncodedParams(url));
    request->httpMethod = method;
    request->timeoutSeconds = 30;
    // A null params string sends no body at all, while an empty but non-null one sends an empty
    // body.
    if (!params.isNull()) {
        QString body = escapedParamsString(params);
        body.replace(QStringLiteral("%20"), QStringLiteral("+"));
        request->httpBody = body.toUtf8();
    }
    performRequest(request, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::sendJSON(const QByteArray& method, const QByteArray& json, const QString& url,
                             CompletionBlock completion, ErrorBlock error, const QString& requestId)
{
    auto request = std::make_shared<ZRPURLRequest>(urlWithEncodedParams(url));
    request->httpMethod = method;
    request->timeoutSeconds = 30;
    // The JSON body is sent exactly as given; only the URL's query is escaped.
    request->setValueForHTTPHeaderField("application/json", "Content-Type");
    request->httpBody = json;
    performRequest(request, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::postData(const QString& params, const QString& url, CompletionBlock completion,
                             ErrorBlock error, const QString& requestId)
{
    sendForm("POST", params, url, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::putData(const QString& params, const QString& url, CompletionBlock completion,
                            ErrorBlock error, const QString& requestId)
{
    sendForm("PUT", params, url, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::postJSONData(const QByteArray& json, const QString& url, CompletionBlock completion,
                                 ErrorBlock error, const QString& requestId)
{
    sendJSON("POST", json, url, std::move(completion), std::move(error), requestId);
}

void ZRPAPIWrapper::putJSONData(const QByteArray& json, const QString& url, CompletionBlock completion,
                                ErrorBlock error, const QString& requestId)
{
    sendJSON("PUT", json, url, std::move(completion), std::move(error), requestId);
}

// ---- sending and outcomes

void ZRPAPIWrapper::performRequest(const ZRPRequestPtr& request, CompletionBlock completion, ErrorBlock error,
                                   const QString& requestId)
{
    // The request is signed before it is stored, so the stored object is the one the dispatcher
    // sends.
    if (signsRequests())
        signRequest(*request);
    {
        std::lock_guard lock(m_mutex);
        // Inserting under an id already in use replaces the older entry; that older request's
        // answer then finds nothing and is dropped.
        m_requests.insert(requestId, Entry{request, std::move(completion), std::move(error)});
    }
    // The dispatcher gets only a weak reference, so it does not keep the wrapper alive;
    // weak_from_this is empty unless the wrapper is owned by a shared_ptr, as the factory makes
    // it.
    ZRPCommunication::sharedInstance().performRequest(request, weak_from_this());
}

bool ZRPAPIWrapper::findEntry(const ZRPRequestPtr& request, Entry* out) const
{
    std::lock_guard lock(m_mutex);
    // The map is keyed by id but searched by request object, so this is a linear scan under the
    // lock.
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        if (it->request == request) { // identity: the very request object
            // A null out pointer only tests whether the entry is still present.
            if (out)
                *out = it.value();
            return true;
        }
    }
    return false;
}

void ZRPAPIWrapper::removeEntry(const ZRPRequestPtr& request)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (it->request == request) {
            m_requests.erase(it);
            return;
        }
    }
}

// The entry stays stored while its callback runs: a cancel then still finds the request and waits
// at the dispatcher until the callback has returned, instead of returning while it runs.
void ZRPAPIWrapper::didFinishWithData(const ZRPRequestPtr& request, const QByteArray& data)
{
    Entry entry;
    if (!findEntry(request, &entry))
        return; // cancelled, or its id was reused by a newer request
    Error error;
    // The body is parsed outside the lock, and the entry copy keeps the callbacks alive meanwhile.
    const QVariant results = resultsFromData(data, &error);
    // Reading the answer takes a while; a cancel meanwhile means no callback at all.
    if (findEntry(request, nullptr)) {
        if (error) {
            if (entry.errorBlock)
                entry.errorBlock(specificErrorWithError(error));
        } else if (entry.completionBlock) {
            entry.completionBlock(results);
        }
    }
    // Removing the entry finds nothing if a cancel already took it.
    removeEntry(request);
}

void ZRPAPIWrapper::didFailWithError(const ZRPRequestPtr& request, const Error& error)
{
    Entry entry;
    if (!findEntry(request, &entry))
        return;
    // A failure reaches only the error callback, after the adapter has reshaped it.
    if (entry.errorBlock)
        entry.errorBlock(specificErrorWithError(error));
    removeEntry(request);
}

void ZRPAPIWrapper::cancelRequestWithId(const QString& requestId)
{
    ZRPRequestPtr request;
    {
        // The request is taken out under the lock, but the dispatcher is called after the lock is
        // released. If the dispatcher waits for a running callback while the lock is held, that
        // callback's removeEntry could never take it.
        std::lock_guard lock(m_mutex);
        auto it = m_requests.find(requestId);
        if (it == m_requests.end())
            return;
        request = it->request;
        m_requests.erase(it);
    }
    ZRPCommunication::sharedInstance().cancelRequest(request);
}

int ZRPAPIWrapper::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

// ---- adapters

bool ZRPVexoWrapper::requiredSigningInfoAvailable(const ZRPSigningInfo& info)
{
    return hasAll(info, {"consumerKey", "secretKey"});
}

void ZRPVexoWrapper::signRequest(ZRPURLRequest& request)
{
    ZRPRequestSigner::signRequest(request, signingInfo());
}

QVariant ZRPVexoWrapper::resultsFromData(const QByteArray& data, Error* error)
{
    const QVariant parsed = ZRPAPIJSON::dictionaryFromJSONData(data, error);
    // Anything but a JSON object yields an invalid result; a parse error is left in error by the
    // parser.
    if (parsed.typeId() != QMetaType::QVariantMap)
        return QVariant();
    return parsed.toMap().value(QStringLiteral("results"));
}

Error ZRPVexoWrapper::specificErrorWithError(const Error& error)
{
    // An error without a message body is returned unchanged.
    if (!error.userInfo.contains(kMessage))
        return error;
    Error jsonError;
    const QVariant parsed =
        ZRPAPIJSON::dictionaryFromJSONData(messageBytes(error.userInfo.value(kMessage)), &jsonError);
    // A message that is not valid JSON makes the parse error replace the HTTP error.
    if (jsonError)
        return jsonError;
    const QVariantMap body = parsed.toMap();
    // An absent part reads as empty text; the space between the two stays.
    const QString message =
        QStringLiteral("%1 %2").arg(textOf(body.value(QStringLiteral("description"))),
                                    textOf(body.value(QStringLiteral("detailed_description"))));
    // The original error code is kept under the adapter's own domain.
    return Error(ZRPVexoErrorDomain, error.code, {{kMessage, message}});
}

bool ZRPKYRWrapper::requiredSigningInfoAvailable(const ZRPSigningInfo& info)
{
    return hasAll(info, {"consumerKey", "consumerSecret", "tokenKey", "tokenSecret"});
}

void ZRPKYRWrapper::signRequest(ZRPURLRequest& request)
{
    ZRPRequestSigner::oAuthSignRequest(request, signingInfo());
}

QVariant ZRPKYRWrapper::resultsFromData(const QByteArray& data, Error* error)
{
    const QVariant parsed = ZRPAPIJSON::dictionaryFromJSONData(data, error);
    if (error && *error)
        return QVariant();
    // The whole parsed document is wrapped in a one-element list.
    return QVariantList{parsed};
}

Error ZRPKYRWrapper::specificErrorWithError(const Error& error)
{
    if (!error.userInfo.contains(kMessage))
        return error;
    Error jsonError;
    const QVariant parsed =
        ZRPAPIJSON::dictionaryFromJSONData(messageBytes(error.userInfo.value(kMessage)), &jsonError);
    if (jsonError)
        return jsonError;
    // The user info becomes the form_errors map, or an empty map when that key is absent.
    return Error(ZRPKYRErrorDomain, error.code, parsed.toMap().value(QStringLiteral("form_errors")).toMap());
}

bool ZRPDTVWrapper::requiredSigningInfoAvailable(const ZRPSigningInfo& info)
{
    return hasAll(info, {"consumerKey"});
}

void ZRPDTVWrapper::signRequest(ZRPURLRequest& request)
{
    ZRPRequestSigner::signApiRequest(request, signingInfo());
}

QVariant ZRPDTVWrapper::resultsFromData(const QByteArray& data, Error* error)
{
    Error jsonError;
    const QVariant parsed = ZRPAPIJSON::dictionaryFromJSONData(data, &jsonError);
    // Unparsable bodies become code 1000 with the raw body as the message; the parser's own error
    // is discarded.
    if (jsonError) {
        if (error)
            *error = Error::withMessage(ZRPDTVErrorDomain, 1000, QString::fromUtf8(data));
        return QVariant();
    }
    if (error)
        *error = Error();
    return parsed;
}

QVariant ZRPSearchWrapper::resultsFromData(const QByteArray& data, Error* error)
{
    const QVariant parsed = ZRPAPIJSON::dictionaryFromJSONData(data, error);
    if (error && *error)
        return QVariant();
    return QVariantList{parsed};
}

QVariant ZRPPushNotificationsWrapper::resultsFromData(const QByteArray& data, Error* error)
{
    const QVariant parsed = ZRPAPIJSON::dictionaryFromJSONData(data, error);
    if (parsed.typeId() != QMetaType::QVariantMap)
        return QVariant();
    const QVariant notifications = parsed.toMap().value(QStringLiteral("notifications"));
    // Only notifications.results is returned; any other shape gives an invalid result.
    if (notifications.typeId() != QMetaType::QVariantMap)
        return QVariant();
    return notifications.toMap().value(QStringLiteral("results"));
}

Error ZRPPushNotificationsWrapper::specificErrorWithError(const Error& error)
{
    if (!error.userInfo.contains(kMessage))
        return error;
    // The raw message body becomes the text of a push-domain error with the same code.
    return Error::withMessage(ZRPPushErrorDomain, error.code,
                              QString::fromUtf8(messageBytes(error.userInfo.value(kMessage))));
}

} // namespace zrp
