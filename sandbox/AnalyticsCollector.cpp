/*
 * Validates batches of analytics hits sent by POST and keeps the accepted ones for later reading.
 * collect() checks the method, the content type, the JSON shape and the account, then checks each
 * hit with checkHit(); hits that fail are refused one by one, and the rest are kept. Under the
 * mutex, accepted hits are deduplicated per account by a SHA-1 of their compact JSON, then stamped
 * with a running index, their account and the time of receipt. hits() returns the stored hits
 * whose index is above a given cursor, and clear() empties both the stored hits and the sets of
 * hashes already seen.
 */
#include "AnalyticsCollector.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace zrp::sandbox {

namespace {

bool isWholeNumber(const QJsonValue& v)
{
    // A value counts as whole when it survives truncation to an integer unchanged: 3.0 passes, and
    // 2.5, which becomes 2, fails.
    return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
}

// Empty when the hit is well formed, else what is wrong with it.
QString checkHit(const QJsonValue& value)
{
    if (!value.isObject())
        return QStringLiteral("is not an object");
    const QJsonObject h = value.toObject();
    // seq must be a whole number no smaller than 0; a missing seq is undefined, not a double, and
    // fails here.
    if (!isWholeNumber(h.value(QStringLiteral("seq"))) || h.value(QStringLiteral("seq")).toDouble() < 0)
        return QStringLiteral("has no whole-number \"seq\"");
    const QString type = h.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("pageview")) {
        if (!h.value(QStringLiteral("path")).toString().startsWith(QLatin1Char('/')))
            return QStringLiteral("is a page view whose \"path\" does not begin with \"/\"");
    } else if (type == QLatin1String("event")) {
        if (h.value(QStringLiteral("category")).toString().isEmpty() ||
            h.value(QStringLiteral("action")).toString().isEmpty())
            return QStringLiteral("is an event without \"category\" and \"action\"");
        // null is "no value", as the tracker sends an event without one.
        const QJsonValue value = h.value(QStringLiteral("value"));
        // An absent or null value is accepted; any other value must be a whole number.
        if (!value.isUndefined() && !value.isNull() && !isWholeNumber(value))
            return QStringLiteral("has a \"value\" that is not a whole number");
    } else {
        // Any type other than pageview or event is refused, including an empty type.
        return QStringLiteral("has the type \"%1\"; \"pageview\" or \"event\" expected").arg(type);
    }
    // These fields are optional, but any one that is present and not null must be a string.
    for (const char* key : {"label", "referrer", "path", "category", "action"}) {
        const QJsonValue v = h.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return QStringLiteral("has a \"%1\" that is not a text").arg(QLatin1String(key));
    }
    const QJsonValue vars = h.value(QStringLiteral("custom_variables"));
    if (!vars.isUndefined()) {
        if (!vars.isArray())
            return QStringLiteral("has \"custom_variables\" that are not a list");
        for (const QJsonValue& cv : vars.toArray()) {
            const QJsonObject c = cv.toObject();
            // A non-object entry is refused by the isObject test even though toObject() has
            // already given it an empty object.
            if (!cv.isObject() || !isWholeNumber(c.value(QStringLiteral("index"))) ||
                !c.value(QStringLiteral("name")).isString() || !c.value(QStringLiteral("value")).isString())
                return QStringLiteral("has a custom variable without \"index\", \"name\" and \"value\"");
        }
    }
    // The time must parse as ISO 8601, with or without milliseconds, or the hit is refused.
    const QDateTime time =
        QDateTime::fromString(h.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return QStringLiteral("has no ISO-8601 \"time\"");
    return QString();
}

} // namespace

AnalyticsCollector::AnalyticsCollector(QStringList accountIds) : m_accountIds(std::move(accountIds)) {}

HttpReply AnalyticsCollector::collect(const HttpRequest& request)
{
    if (request.method != "POST") {
        HttpReply r = HttpReply::error(405, QStringLiteral("Method not allowed."),
                                       QStringLiteral("The collector takes POST requests."));
        r.setHeader("Allow", "POST");
        return r;
    }
    // The type is compared trimmed and lower-cased as a prefix, so a charset parameter after
    // application/json is accepted.
    if (!request.header("Content-Type").trimmed().toLower().startsWith("application/json")) {
        return HttpReply::error(415, QStringLiteral("Unsupported media type."),
                                QStringLiteral("The collector takes \"application/json\" bodies."));
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &pe);
    if (!doc.isObject()) {
        return HttpReply::error(400, QStringLiteral("Malformed batch."),
                                QStringLiteral("The body is not a JSON object (%1).").arg(pe.errorString()));
    }
    const QJsonObject batch = doc.object();
    const QString account = batch.value(QStringLiteral("account")).toString();
    if (account.isEmpty() || !batch.value(QStringLiteral("hits")).isArray()) {
        return HttpReply::error(400, QStringLiteral("Malformed batch."),
                                QStringLiteral("A batch needs \"account\" (text) and \"hits\" (list)."));
    }
    // Only accounts given at construction are collected; any other account gets 403.
    if (!m_accountIds.contains(account)) {
        return HttpReply::error(403, QStringLiteral("Unknown account."),
                                QStringLiteral("The account \"%1\" is not collected here.").arg(account));
    }
    // A bad hit is refused on its own: the rest of its batch is kept, and the answer says which
    // hits were refused so that the tracker drops them instead of sending them forever.
    const QJsonArray hits = batch.value(QStringLiteral("hits")).toArray();
    QJsonArray refused;
    QSet<int> refusedIndexes;
    for (int i = 0; i < hits.size(); ++i) {
        const QString problem = checkHit(hits.at(i));
        if (problem.isEmpty())
            continue;
        // The refusal echoes seq only when it is a whole number, and null otherwise.
        const QJsonValue seq = hits.at(i).toObject().value(QStringLiteral("seq"));
        refused.append(
            QJsonObject{{QStringLiteral("index"), i},
                        {QStringLiteral("seq"), isWholeNumber(seq) ? seq : QJsonValue()},
                        {QStringLiteral("reason"), QStringLiteral("Hit %1 %2.").arg(i).arg(problem)}});
        refusedIndexes.insert(i);
    }
    int duplicates = 0;
    {
        std::lock_guard lock(m_mutex);
        // Looking up the map creates an empty seen-set the first time an account is used, so
        // duplicates are tracked per account.
        QSet<QByteArray>& seen = m_seen[account];
        // One receipt time is taken for the whole batch, so all its stored hits share it.
        const QString received = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        for (int i = 0; i < hits.size(); ++i) {
            if (refusedIndexes.contains(i))
                continue;
            QJsonObject h = hits.at(i).toObject();
            // The whole hit, not only its "seq": a new install starts counting again at 1.
            const QByteArray key = QCryptographicHash::hash(QJsonDocument(h).toJson(QJsonDocument::Compact),
                                                            QCryptographicHash::Sha1);
            if (seen.contains(key)) {
                ++duplicates;
                continue;
            }
            seen.insert(key);
            // clear() does not reset m_nextIndex, so indexes keep rising after a clear and an
            // earlier cursor passed to hits() stays usable.
            h.insert(QStringLiteral("index"), m_nextIndex++);
            h.insert(QStringLiteral("account"), account);
            h.insert(QStringLiteral("received_at"), received);
            m_hits.append(h);
        }
    }
    // accepted is every hit that passed the checks, so duplicates are counted both in accepted and
    // in duplicates.
    return HttpReply::json(200, QJsonObject{{QStringLiteral("accepted"), hits.size() - refused.size()},
                                            {QStringLiteral("duplicates"), duplicates},
                                            {QStringLiteral("refused"), refused}});
}

QJsonArray AnalyticsCollector::hits(qint64 sinceIndex) const
{
    std::lock_guard lock(m_mutex);
    QJsonArray out;
    for (const QJsonValue& v : m_hits) {
        // The index is stored as a JSON number and compared strictly, so passing the last index
        // already read returns only newer hits.
        if (qint64(v.toObject().value(QStringLiteral("index")).toDouble()) > sinceIndex)
            out.append(v);
    }
    return out;
}

void AnalyticsCollector::clear()
{
    std::lock_guard lock(m_mutex);
    m_hits = QJsonArray();
    m_seen.clear();
}

} // namespace zrp::sandbox
