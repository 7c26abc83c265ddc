/*
 * Stores CBOR values in one SQLite table kv(key, value). Each thread gets its own connection per
 * store: connection() builds it lazily and records it in a leaked registry, so either the thread
 * ending or the store being destroyed can close it. The constructor creates the folder, checks the
 * file header and runs quick_check; a damaged or foreign file is moved aside, with its -wal, -shm
 * and -journal files, and opening retries once on a fresh file. Reads use the calling thread's
 * connection directly. Every write goes through write(), which encodes the values first, then
 * takes a per-path mutex and groups several changes into one transaction.
 */
#include "KeyValueStore.h"

#include "core/Clock.h"
#include "core/Config.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <map>
#include <set>

namespace zrp {

// SQLite's primary result codes that the store tells apart.
namespace {
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;
// SQLite's default page limit: what "no cap" means for setMaxPageCount(0).
constexpr qint64 kDefaultMaxPageCount = 1073741823;
// Each connection waits up to this long for another connection's lock before a statement fails
// with a busy code.
constexpr int kBusyTimeoutMs = 10000;

// Qt reports the driver's code as text; an empty or non-numeric code gives -1, which matches no
// constant. For example, 267 & 255 gives 11, the corrupt code.
int sqliteCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1; // extended codes carry the primary one in the low byte
}

// Only these two codes count as damage that opening may move aside; busy, read-only and full do
// not.
bool isDamage(const QSqlError& e)
{
    const int code = sqliteCode(e);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

// A negative sqlite code leaves "sqliteCode" out of the userInfo.
Error makeError(int code, const QString& message, const QString& path, int sqlite = -1)
{
    QVariantMap info{{QStringLiteral("message"), message}, {QStringLiteral("path"), path}};
    if (sqlite >= 0)
        info.insert(QStringLiteral("sqliteCode"), sqlite);
    return Error(KeyValueStoreError::domain, code, info);
}

Error errorFromSql(const QSqlError& e, const QString& what, const QString& path)
{
    const int sqlite = sqliteCode(e);
    // Any code not listed below, including -1, stays WriteFailed, even for a read such as the
    // integrity check. The message joins the operation, the path and the driver's text.
    int code = KeyValueStoreError::WriteFailed;
    if (sqlite == kSqliteFull)
        code = KeyValueStoreError::StoreFull;
    else if (sqlite == kSqliteReadOnly)
        code = KeyValueStoreError::ReadOnly;
    else if (sqlite == kSqliteBusy || sqlite == kSqliteLocked)
        code = KeyValueStoreError::Busy;
    return makeError(code, QStringLiteral("%1 in %2: %3").arg(what, path, e.text()), path, sqlite);
}

void setError(Error* out, Error e)
{
    // A null out-pointer simply discards the error.
    if (out)
        *out = std::move(e);
}

// Writers of one file within this process share a mutex, whichever store object they use.
std::shared_ptr<std::mutex> writeMutexFor(const QString& path)
{
    // Guard and table live on the heap and are never freed, so calls made during static
    // destruction still find them. The table holds weak pointers: a mutex lives while some store
    // for that path holds it, and a later store for the same path reuses the slot with a fresh
    // mutex.
    static std::mutex* guard = new std::mutex;
    static auto* table = new std::map<QString, std::weak_ptr<std::mutex>>;
    std::lock_guard lock(*guard);
    std::weak_ptr<std::mutex>& slot = (*table)[path];
    std::shared_ptr<std::mutex> m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

// Ids are never reused, so a registry entry left under an old id cannot match a new store.
// Connection ids keep every Qt connection name unique, since those names are shared across the
// whole process.
std::atomic<quint64> g_nextStoreId{1};
std::atomic<quint64> g_nextConnectionId{1};
} // namespace

// One thread's connection to one store.
class KeyValueStore::Connection
{
public:
    QString name;
    QSqlDatabase db;
    qint64 appliedMaxPageCount = 0;

    // QSqlDatabase wants every handle on a connection gone before it is removed.
    void close()
    {
        db.close();
        db = QSqlDatabase();
        // Without an application object Qt refuses (and warns); the process is ending anyway.
        if (QCoreApplication::instance())
            QSqlDatabase::removeDatabase(name);
    }
};

namespace {
struct ThreadConnections;

// Both ends of a connection's life meet here: the thread that owns it ending, and the store
// being destroyed. Leaked on purpose so that threads ending during exit still find it.
std::mutex& registryMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
// Maps a store id to the per-thread tables that hold a connection for it, so the store's
// destructor can reach them.
std::map<quint64, std::set<ThreadConnections*>>& registry()
{
    static auto* r = new std::map<quint64, std::set<ThreadConnections*>>;
    return *r;
}

// thread_local per-thread table, keyed by store id; its destructor runs when the thread ends.
struct ThreadConnections
{
    std::map<quint64, std::unique_ptr<KeyValueStore::Connection>> byStore;

    ~ThreadConnections()
    {
        // The registry lock keeps a store's destructor from closing these same connections at the
        // same time. Removing this table from each set keeps a store from reaching it after it is
        // destroyed.
        std::lock_guard lock(registryMutex());
        for (auto& [storeId, conn] : byStore) {
            auto it = registry().find(storeId);
            if (it != registry().end())
                it->second.erase(this);
            conn->close();
        }
        byStore.clear();
    }
};

thread_local ThreadConnections t_connections;
} // namespace

KeyValueStore::KeyValueStore(const QString& path)
    : m_id(g_nextStoreId++), m_path(QFileInfo(path).absoluteFilePath()), m_writeMutex(writeMutexFor(m_path))
{
    // A failure leaves m_open false and m_openError set; reads then return nothing, and writes
    // return that error.
    m_open = openFile();
}

KeyValueStore::~KeyValueStore()
{
    // Held across the whole loop, so no thread can end and destroy its table while it is being
    // edited here.
    std::lock_guard lock(registryMutex());
    auto it = registry().find(m_id);
    if (it == registry().end())
        return;
    // Nobody may use a store while it is destroyed, so closing other threads' connections from
    // here cannot race with their use.
    for (ThreadConnections* tc : it->second) {
        auto c = tc->byStore.find(m_id);
        if (c == tc->byStore.end())
            continue;
        c->second->close();
        // Erasing destroys the Connection after close() has removed its Qt connection.
        tc->byStore.erase(c);
    }
    registry().erase(it);
}

KeyValueStore::Connection* KeyValueStore::connection(Error* error) const
{
    // Held while this thread's table is read or changed, because another thread's store destructor
    // may edit it.
    std::lock_guard lock(registryMutex());
    auto found = t_connections.byStore.find(m_id);
    Connection* conn = nullptr;
    if (found != t_connections.byStore.end()) {
        conn = found->second.get();
    } else {
        auto fresh = std::make_unique<Connection>();
        // For example, store 3 and the seventh connection made overall gives "zrp.kv.3.7".
        fresh->name = QStringLiteral("zrp.kv.%1.%2").arg(m_id).arg(g_nextConnectionId++);
        fresh->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fresh->name);
        fresh->db.setDatabaseName(m_path);
        fresh->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        // On failure the half-made connection is removed and not recorded, so the next call starts
        // again from scratch.
        if (!fresh->db.open()) {
            const QSqlError e = fresh->db.lastError();
            setError(error, makeError(KeyValueStoreError::OpenFailed,
                                      QStringLiteral("Cannot open the store %1: %2").arg(m_path, e.text()),
                                      m_path, sqliteCode(e)));
            fresh->close();
            return nullptr;
        }
        // Per connection: a commit is on disk (WAL fsynced) before it returns.
        QSqlQuery(QStringLiteral("PRAGMA synchronous=FULL"), fresh->db);
        conn = fresh.get();
        t_connections.byStore.emplace(m_id, std::move(fresh));
        // Registering the thread lets the store's destructor find and close this connection.
        registry()[m_id].insert(&t_connections);
    }
    // Read on every call, so setMaxPageCount() from any thread reaches each connection at its next
    // use; 0 or less restores SQLite's default limit.
    const qint64 wanted = m_maxPageCount.load();
    if (conn->appliedMaxPageCount != wanted) {
        QSqlQuery q(conn->db);
        q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(wanted > 0 ? wanted : kDefaultMaxPageCount));
        conn->appliedMaxPageCount = wanted;
    }
    return conn;
}

bool KeyValueStore::openFile()
{
    const QFileInfo info(m_path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        m_openError =
            makeError(KeyValueStoreError::OpenFailed,
                      QStringLiteral("Cannot create the folder %1").arg(info.absolutePath()), m_path);
        return false;
    }

    // SQLite only notices a foreign file at the first read; look at the header at once.
    if (info.exists() && info.size() > 0) {
        QFile f(m_path);
        // A file that cannot be opened for reading is left for SQLite to report when the
        // connection opens.
        if (f.open(QIODevice::ReadOnly)) {
            static const QByteArray magic("SQLite format 3\0", 16);
            // A file shorter than 16 bytes reads fewer bytes and also fails the comparison, so it
            // is moved aside.
            if (f.read(16) != magic) {
                f.close();
                if (!moveAside(QStringLiteral("not a database")))
                    return false;
            }
        }
    }

    // Two rounds: the first may find damage, move the file aside and start a fresh file; damage
    // found again in the second round ends with the OpenFailed error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error error;
        Connection* conn = connection(&error);
        if (!conn) {
            m_openError = error;
            return false;
        }
        // Empty means no damage found so far; otherwise the text becomes the reason named in the
        // move-aside warning.
        QString damage;
        QSqlQuery q(conn->db);
        q.setForwardOnly(true);
        // WAL is a property of the file; a read-only file may refuse it and still be readable.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && isDamage(q.lastError()))
            damage = q.lastError().text();
        if (damage.isEmpty()) {
            if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
                if (isDamage(q.lastError()))
                    damage = q.lastError().text();
                else {
                    m_openError =
                        errorFromSql(q.lastError(), QStringLiteral("Cannot check the store"), m_path);
                    return false;
                }
            } else {
                QStringList problems;
                while (q.next())
                    problems << q.value(0).toString();
                // A healthy file gives the single row "ok". Otherwise the first three problem rows
                // are joined with "; " and collapsed to single spaces.
                if (problems != QStringList{QStringLiteral("ok")})
                    damage = problems.mid(0, 3).join(QStringLiteral("; ")).simplified();
            }
        }
        if (damage.isEmpty()) {
            // Releases the check's result set before the same query runs the next statement.
            q.finish();
            if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, "
                                       "value BLOB NOT NULL)"))) {
                // Damage in the first round goes to a move-aside; in the second round, or for any
                // other failure, the error stands.
                if (isDamage(q.lastError()) && attempt == 0) {
                    damage = q.lastError().text();
                } else {
                    m_openError =
                        errorFromSql(q.lastError(), QStringLiteral("Cannot create the table"), m_path);
                    return false;
                }
            } else {
                return true;
            }
        }
        // The query must be released before the connection is closed, since close() needs every
        // handle gone.
        q = QSqlQuery();
        // Only this thread has a connection while the store opens.
        {
            std::lock_guard lock(registryMutex());
            auto it = t_connections.byStore.find(m_id);
            if (it != t_connections.byStore.end()) {
                it->second->close();
                t_connections.byStore.erase(it);
            }
            // Removes this thread from the registry as well, so the next connection() builds a
            // fresh connection on the new file.
            registry()[m_id].erase(&t_connections);
        }
        // When the rename fails, moveAside() has already set m_openError and the damaged file
        // stays in place.
        if (!moveAside(damage))
            return false;
    }
    m_openError =
        makeError(KeyValueStoreError::OpenFailed,
                  QStringLiteral("The store %1 is still damaged after starting afresh").arg(m_path), m_path);
    return false;
}

bool KeyValueStore::moveAside(const QString& reason)
{
    const QString stamp = Clock::shared()->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The target is the path plus ".corrupt-" and a UTC stamp to the second; if that name is
    // taken, "-2", "-3" and so on are appended until a free name is found.
    QString target = QStringLiteral("%1.corrupt-%2").arg(m_path, stamp);
    for (int n = 2; QFile::exists(target); ++n)
        target = QStringLiteral("%1.corrupt-%2-%3").arg(m_path, stamp).arg(n);

    // If the rename fails, nothing is deleted or overwritten, and opening stops.
    if (!QFile::rename(m_path, target)) {
        m_openError =
            makeError(KeyValueStoreError::OpenFailed,
                      QStringLiteral("The store %1 is damaged (%2) and could not be moved aside to %3")
                          .arg(m_path, reason, target),
                      m_path);
        qWarning("%s", qPrintable(m_openError.message()));
        return false;
    }
    // The log and index of the damaged file belong to it; a fresh file must never replay them.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString side = m_path + QLatin1String(suffix);
        // Failures to move a side file are ignored.
        if (QFile::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    // Records where the damaged file went.
    m_movedAsidePath = target;
    qWarning(
        "The settings store %s could not be read (%s); it was moved aside to %s and a fresh store started.",
        qPrintable(m_path), qPrintable(reason), qPrintable(target));
    return true;
}

// Date-times are turned into UTC, down through nested arrays and maps, so one instant is encoded
// the same way whatever its time zone. Elements of any other type are left unchanged.
QCborValue KeyValueStore::normalized(const QCborValue& value)
{
    if (value.isDateTime())
        return QCborValue(value.toDateTime().toUTC());
    if (value.isArray()) {
        QCborArray a = value.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a.at(i).isDateTime() || a.at(i).isArray() || a.at(i).isMap())
                a[i] = normalized(a.at(i));
        }
        return a;
    }
    if (value.isMap()) {
        QCborMap m = value.toMap();
        // Edits the copied map in place through its iterator, then returns the copy.
        for (auto it = m.begin(); it != m.end(); ++it) {
            const QCborValue v = it.value();
            if (v.isDateTime() || v.isArray() || v.isMap())
                it.value() = normalized(v);
        }
        return m;
    }
    return value;
}

namespace {
std::optional<QCborValue> decodeStored(const QByteArray& bytes)
{
    // Any decoding failure gives no value, which callers treat like a missing key.
    QCborStreamReader reader(bytes);
    QCborValue v = QCborValue::fromCbor(reader);
    // Trailing bytes mean the value was cut or overwritten: not ours to trust.
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size() || v.isInvalid())
        return std::nullopt;
    return v;
}
} // namespace

std::optional<QCborValue> KeyValueStore::value(const QString& key) const
{
    // A store that failed to open, or a connection that cannot be made, reads as empty; reads
    // report no error.
    Connection* conn = m_open ? connection(nullptr) : nullptr;
    if (!conn)
        return std::nullopt;
    QSqlQuery q(conn->db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
    q.addBindValue(key);
    // A missing key and a failed query both give no value.
    if (!q.exec() || !q.next())
        return std::nullopt;
    // Stored bytes that no longer decode also read as absent.
    return decodeStored(q.value(0).toByteArray());
}

bool KeyValueStore::exists(const QString& key) const
{
    Connection* conn = m_open ? connection(nullptr) : nullptr;
    if (!conn)
        return false;
    QSqlQuery q(conn->db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT 1 FROM kv WHERE key = ?"));
    q.addBindValue(key);
    return q.exec() && q.next();
}

QList<std::pair<QString, std::optional<QCborValue>>> KeyValueStore::values(const QString& prefix) const
{
    QList<std::pair<QString, std::optional<QCborValue>>> out;
    Connection* conn = m_open ? connection(nullptr) : nullptr;
    if (!conn)
        return out;
    QSqlQuery q(conn->db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT key, value FROM kv WHERE key >= ? ORDER BY key"));
    // A null prefix is bound as an empty string, because a comparison with SQL NULL would match no
    // row.
    q.addBindValue(prefix.isNull() ? QString(QLatin1String("")) : prefix);
    if (!q.exec())
        return out;
    while (q.next()) {
        QString k = q.value(0).toString();
        // An empty prefix matches every key. Otherwise the walk stops at the first key past the
        // run: after "a.z", prefix "a." reaches "a/" and stops.
        if (!k.startsWith(prefix))
            break;
        // The key stays in the list even when its value fails to decode; the value is then empty.
        out.append({std::move(k), decodeStored(q.value(1).toByteArray())});
    }
    return out;
}

QStringList KeyValueStore::keys(const QString& prefix) const
{
    QStringList out;
    Connection* conn = m_open ? connection(nullptr) : nullptr;
    if (!conn)
        return out;
    QSqlQuery q(conn->db);
    q.setForwardOnly(true);
    // Keys sharing a prefix are one contiguous run in SQLite's byte order: walk from the prefix.
    q.prepare(QStringLiteral("SELECT key FROM kv WHERE key >= ? ORDER BY key"));
    q.addBindValue(prefix.isNull() ? QString(QLatin1String("")) : prefix);
    if (!q.exec())
        return out;
    while (q.next()) {
        QString k = q.value(0).toString();
        if (!k.startsWith(prefix))
            break;
        out << std::move(k);
    }
    return out;
}

bool KeyValueStore::setValue(const QString& key, const QCborValue& value, Error* error)
{
    // A single pair is written without an explicit transaction.
    return write({{key, value}}, false, error);
}

bool KeyValueStore::setValues(const QList<std::pair<QString, QCborValue>>& values, Error* error)
{
    return write(values, false, error);
}

bool KeyValueStore::remove(const QString& key, Error* error)
{
    // A default QCborValue is undefined, which write() turns into a delete; so an undefined value
    // given to setValue() also removes its key.
    return write({{key, QCborValue()}}, false, error);
}

bool KeyValueStore::remove(const QStringList& keys, Error* error)
{
    QList<std::pair<QString, QCborValue>> values;
    values.reserve(keys.size());
    for (const QString& k : keys)
        values.append({k, QCborValue()});
    return write(values, false, error);
}

bool KeyValueStore::clear(Error* error)
{
    // An empty list with clearAll deletes every row inside one transaction.
    return write({}, true, error);
}

bool KeyValueStore::rename(const QString& key, const QString& newKey, Error* error)
{
    if (!m_open) {
        setError(error, m_openError
                            ? m_openError
                            : makeError(KeyValueStoreError::OpenFailed,
                                        QStringLiteral("The store %1 is not open").arg(m_path), m_path));
        return false;
    }
    if (key.isEmpty() || newKey.isEmpty()) {
        setError(error,
                 makeError(KeyValueStoreError::InvalidKey,
                           QStringLiteral("A key of the store %1 may not be empty").arg(m_path), m_path));
        return false;
    }
    Connection* conn = connection(error);
    if (!conn)
        return false;
    // Serialises with every other writer of this file in the process.
    std::lock_guard lock(*m_writeMutex);
    QSqlQuery q(conn->db);
    // A taken new key fails the primary key, and the statement changes nothing.
    q.prepare(QStringLiteral("UPDATE kv SET key = ? WHERE key = ?"));
    q.addBindValue(newKey);
    q.addBindValue(key);
    if (!q.exec()) {
        setError(error,
                 errorFromSql(q.lastError(), QStringLiteral("Cannot move \"%1\" to \"%2\"").arg(key, newKey),
                              m_path));
        return false;
    }
    // Zero rows affected means nothing was stored under the old key.
    if (q.numRowsAffected() != 1) {
        setError(error,
                 makeError(KeyValueStoreError::WriteFailed,
                           QStringLiteral("Nothing is stored under \"%1\" in %2").arg(key, m_path), m_path));
        return false;
    }
    return true;
}

void KeyValueStore::setMaxPageCount(qint64 pages)
{
    // Each thread's connection applies the new limit at its next connection() call.
    m_maxPageCount = pages;
}

bool KeyValueStore::write(const QList<std::pair<QString, QCborValue>>& values, bool clearAll, Error* error)
{
    if (!m_open) {
        setError(error, m_openError
                            ? m_openError
                            : makeError(KeyValueStoreError::OpenFailed,
                                        QStringLiteral("The store %1 is not open").arg(m_path), m_path));
        return false;
    }
    // Encode before taking the write lock: other writers need not wait for it.
    QList<QByteArray> encoded;
    encoded.reserve(values.size());
    for (const auto& [key, v] : values) {
        if (key.isEmpty()) {
            setError(error,
                     makeError(KeyValueStoreError::InvalidKey,
                               QStringLiteral("A key of the store %1 may not be empty").arg(m_path), m_path));
            return false;
        }
        // Encoding a present value always yields at least one byte, so a null array only ever
        // marks a deletion.
        encoded.append(v.isUndefined() || v.isInvalid() ? QByteArray() : normalized(v).toCbor());
    }
    // An empty list without clear succeeds without a connection, but the key checks above still
    // run first.
    if (values.isEmpty() && !clearAll)
        return true;

    Connection* conn = connection(error);
    if (!conn)
        return false;

    std::lock_guard lock(*m_writeMutex);
    QSqlDatabase& db = conn->db;
    // One statement commits on its own; several go in one IMMEDIATE transaction, which takes the
    // write lock up front so that a concurrent writer waits instead of failing mid-way.
    const bool transaction = clearAll || values.size() > 1;
    QSqlQuery q(db);
    if (transaction && !q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        setError(error, errorFromSql(q.lastError(), QStringLiteral("Cannot start a write"), m_path));
        return false;
    }
    auto fail = [&](const QSqlError& e, const QString& what) {
        setError(error, errorFromSql(e, what, m_path));
        // A fresh query runs the ROLLBACK. The lambda returns false, so each failing step can end
        // with return fail(...).
        q = QSqlQuery(db);
        if (transaction)
            q.exec(QStringLiteral("ROLLBACK")); // may have rolled back already on a full disk
        return false;
    };

    if (clearAll && !q.exec(QStringLiteral("DELETE FROM kv")))
        return fail(q.lastError(), QStringLiteral("Cannot clear the store"));

    QSqlQuery put(db);
    QSqlQuery del(db);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString& key = values[i].first;
        if (encoded[i].isNull()) {
            // Each statement is prepared on its first use and then rebound for every later key of
            // that kind.
            if (del.lastQuery().isEmpty())
                del.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
            del.bindValue(0, key);
            if (!del.exec())
                return fail(del.lastError(), QStringLiteral("Cannot remove \"%1\"").arg(key));
        } else {
            if (put.lastQuery().isEmpty())
                put.prepare(QStringLiteral("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)"));
            put.bindValue(0, key);
            put.bindValue(1, encoded[i]);
            if (!put.exec())
                return fail(put.lastError(), QStringLiteral("Cannot write \"%1\"").arg(key));
        }
    }
    // Released before COMMIT, so no prepared statement of this write is still open on the
    // connection.
    put = QSqlQuery();
    del = QSqlQuery();
    if (transaction && !q.exec(QStringLiteral("COMMIT")))
        return fail(q.lastError(), QStringLiteral("Cannot commit a write"));
    return true;
}

namespace {
// Guards both pointers below.
std::mutex g_sharedMutex;
KeyValueStore* g_installed = nullptr;
KeyValueStore* g_default = nullptr;

// Registered as a Qt post routine by shared().
void deleteDefaultStore()
{
    std::lock_guard lock(g_sharedMutex);
    delete g_default;
    g_default = nullptr;
}
} // namespace

KeyValueStore* KeyValueStore::shared()
{
    std::lock_guard lock(g_sharedMutex);
    // An installed store always wins, and the default is built only when no store is installed.
    if (g_installed)
        return g_installed;
    if (!g_default) {
        g_default = new KeyValueStore(Config::shared().settingsPath());
        // Close its connections while Qt SQL still works, at application exit.
        qAddPostRoutine(deleteDefaultStore);
    }
    return g_default;
}

void KeyValueStore::setShared(KeyValueStore* store)
{
    std::lock_guard lock(g_sharedMutex);
    // Only the pointer is kept, and nothing here deletes an installed store; null returns shared()
    // to the default store.
    g_installed = store;
}

} // namespace zrp
