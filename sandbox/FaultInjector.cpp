/*
 * Parses fault orders from JSON or from a short comma-separated text, and keeps a list of them
 * that requests use up by path prefix. take() matches each path against the orders in the order
 * they were added, spends the first match once and removes it when its count is used up. delay()
 * waits on a condition variable that clear(), interrupt() and setStopped() wake. One mutex guards
 * the order list, the id counter, the generation counter and the stopped flag.
 */
#include "FaultInjector.h"

#include <QJsonDocument>
#include <chrono>

namespace zrp::sandbox {

QJsonObject FaultOrder::toJson() const
{
    // Effects are written only when they differ from their defaults (0, false, or -1 for the byte
    // counts), so the listing shows just what the order does.
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("prefix"), prefix},
                  {QStringLiteral("count"), count},
                  {QStringLiteral("used"), used}};
    if (status)
        o.insert(QStringLiteral("status"), status);
    if (delayMs)
        o.insert(QStringLiteral("delay_ms"), delayMs);
    if (drop)
        o.insert(QStringLiteral("drop"), true);
    if (truncate >= 0)
        o.insert(QStringLiteral("truncate"), truncate);
    if (stallAfter >= 0)
        o.insert(QStringLiteral("stall_after"), stallAfter);
    if (corrupt)
        o.insert(QStringLiteral("corrupt"), true);
    return o;
}

std::optional<FaultOrder> FaultOrder::fromJson(const QJsonObject& o, QString* error)
{
    auto fail = [&](const QString& text) -> std::optional<FaultOrder> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // Any member outside this list refuses the whole order, so a misspelt key fails instead of
    // being ignored.
    static const QStringList known = {QStringLiteral("prefix"), QStringLiteral("count"),
                                      QStringLiteral("status"), QStringLiteral("delay_ms"),
                                      QStringLiteral("drop"),   QStringLiteral("truncate"),
                                      QStringLiteral("corrupt"), QStringLiteral("stall_after")};
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key()))
            return fail(QStringLiteral("Unknown member \"%1\" in a fault order.").arg(it.key()));
    }
    // An absent key leaves *out at its default and passes; a present one must be a JSON number
    // with no fraction, inside [lo, hi]. For example 2.5 fails the whole-number test, and a count
    // of 0 fails the lower bound of 1.
    auto integer = [&](const char* key, qint64 lo, qint64 hi, qint64* out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        const double d = v.toDouble(-1);
        if (!v.isDouble() || d != double(qint64(d)) || d < double(lo) || d > double(hi))
            return false;
        *out = qint64(d);
        return true;
    };
    auto boolean = [&](const char* key, bool* out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isBool())
            return false;
        *out = v.toBool();
        return true;
    };

    FaultOrder f;
    const QJsonValue prefix = o.value(QStringLiteral("prefix"));
    if (!prefix.isString() || !prefix.toString().startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("A fault order needs a \"prefix\" path that begins with \"/\"."));
    f.prefix = prefix.toString();
    qint64 count = 1, status = 0;
    if (!integer("count", 1, 1000000, &count))
        return fail(QStringLiteral("\"count\" must be a whole number of at least 1."));
    if (!integer("status", 100, 599, &status))
        return fail(QStringLiteral("\"status\" must be an HTTP status between 100 and 599."));
    if (!integer("delay_ms", 0, 600000, &f.delayMs))
        return fail(QStringLiteral("\"delay_ms\" must be between 0 and 600000."));
    if (!integer("truncate", 0, qint64(1) << 40, &f.truncate))
        return fail(QStringLiteral("\"truncate\" must be a byte count of 0 or more."));
    if (!integer("stall_after", 0, qint64(1) << 40, &f.stallAfter))
        return fail(QStringLiteral("\"stall_after\" must be a byte count of 0 or more."));
    // Checked after delay_ms has been read: "stall_after=100" alone is refused, while
    // "stall_after=100,delay_ms=2000" passes.
    if (f.stallAfter >= 0 && f.delayMs <= 0)
        return fail(QStringLiteral("\"stall_after\" needs \"delay_ms\", the length of the stall."));
    if (!boolean("drop", &f.drop) || !boolean("corrupt", &f.corrupt))
        return fail(QStringLiteral("\"drop\" and \"corrupt\" must be true or false."));
    f.count = int(count);
    f.status = int(status);
    // stall_after is left out of this test because it already requires delay_ms.
    if (!f.status && !f.delayMs && !f.drop && f.truncate < 0 && !f.corrupt)
        return fail(
            QStringLiteral("A fault order needs one of \"status\", \"delay_ms\", \"drop\", \"truncate\" "
                           "or \"corrupt\"."));
    return f;
}

std::optional<FaultOrder> FaultOrder::fromText(const QString& text, QString* error)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('{'))) {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(t.toUtf8(), &pe);
        if (!doc.isObject()) {
            if (error)
                *error = QStringLiteral("The fault order is not a JSON object: %1").arg(pe.errorString());
            return std::nullopt;
        }
        return fromJson(doc.object(), error);
    }
    QJsonObject o;
    // Each comma-separated part becomes one member, and a part without '=' becomes a true flag, so
    // "prefix=/a/,drop" gives {"prefix":"/a/","drop":true}. "prefix" stays a string even if it
    // looks like a number, and fromJson then judges the types. A repeated key keeps its last
    // value.
    for (const QString& part : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = part.left(eq).trimmed();
        const QString value = eq < 0 ? QStringLiteral("true") : part.mid(eq + 1).trimmed();
        bool isNumber = false;
        const qint64 n = value.toLongLong(&isNumber);
        if (key == QLatin1String("prefix"))
            o.insert(key, value);
        else if (value == QLatin1String("true") || value == QLatin1String("false"))
            o.insert(key, value == QLatin1String("true"));
        else if (isNumber)
            o.insert(key, n);
        else
            o.insert(key, value);
    }
    return fromJson(o, error);
}

void FaultInjector::add(const QList<FaultOrder>& orders)
{
    std::lock_guard lock(m_mutex);
    // Ids come from a counter that only grows, and used restarts at zero whatever the input said.
    for (FaultOrder f : orders) {
        f.id = m_nextId++;
        f.used = 0;
        m_orders.append(f);
    }
}

std::optional<FaultOrder> FaultInjector::take(const QString& path)
{
    std::lock_guard lock(m_mutex);
    // Orders are tried oldest first. An order for "/vexo/" added before one for "/vexo/v1/" takes
    // every "/vexo/v1/..." request until it is spent.
    for (int i = 0; i < m_orders.size(); ++i) {
        FaultOrder& f = m_orders[i];
        if (!path.startsWith(f.prefix))
            continue;
        ++f.used;
        // The copy is taken before removal, so on its last use the caller still gets the order,
        // with used equal to count.
        FaultOrder applied = f;
        if (f.used >= f.count)
            m_orders.removeAt(i);
        return applied;
    }
    return std::nullopt;
}

void FaultInjector::clear()
{
    {
        // The lock is released before interrupt(), which takes the same non-recursive mutex;
        // holding it there would deadlock.
        std::lock_guard lock(m_mutex);
        m_orders.clear();
    }
    interrupt();
}

QJsonArray FaultInjector::toJson() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray out;
    for (const FaultOrder& f : m_orders)
        out.append(f.toJson());
    return out;
}

bool FaultInjector::delay(qint64 ms)
{
    std::unique_lock lock(m_mutex);
    // The generation is read under the lock, so only an interrupt() made after this point ends the
    // wait.
    const quint64 generation = m_generation;
    // With a predicate, wait_for returns the predicate's value: true when a stop or a new
    // generation woke it, false when the time ran out. Negating it gives true for a full wait. If
    // the injector is already stopped, the wait ends at once with false.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return m_stopped || m_generation != generation; });
}

void FaultInjector::setStopped(bool stopped)
{
    {
        // The flag stays set, so until setStopped(false) every new delay also ends at once.
        std::lock_guard lock(m_mutex);
        m_stopped = stopped;
    }
    m_wake.notify_all();
}

void FaultInjector::interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_all();
}

} // namespace zrp::sandbox
