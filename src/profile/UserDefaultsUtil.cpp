#include "profile/UserDefaultsUtil.h"

#include "analytics/AnalyticsTracker.h"
#include "core/Clock.h"
#include "store/KeyValueStore.h"

#include <QDebug>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

using zrp::KeyValueStore;

namespace {

// One lock for every list operation of the process: a read-modify-write must not interleave
// with another thread's reset or add.
std::recursive_mutex& storeLock()
{
    static std::recursive_mutex m;
    return m;
}

void trackFavoriteEvent(const QString& action, const QString& title)
{
    // The tracker refuses while it is not started; favorites work the same either way.
    zrp::AnalyticsTracker::sharedInstance()->trackEvent(QStringLiteral("favorites"), action, title, -1);
}

} // namespace

KeyValueStore* UserDefaultsUtil::store()
{
    return KeyValueStore::shared();
}

void UserDefaultsUtil::write(const QString& key, const QCborValue& value)
{
    zrp::Error error;
    if (!store()->setValue(key, value, &error))
        qWarning().noquote() << "Settings: could not write" << key << ":" << error.description();
}

QCborValue UserDefaultsUtil::archive(const QCborMap& record)
{
    // Dates in UTC, so that a record reads back equal to what was written.
    return QCborValue(KeyValueStore::normalized(QCborValue(record)).toCbor());
}

std::optional<QCborMap> UserDefaultsUtil::unarchive(const QCborValue& blob)
{
    if (!blob.isByteArray())
        return std::nullopt;
    QCborParserError error{};
    const QCborValue value = QCborValue::fromCbor(blob.toByteArray(), &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    return value.toMap();
}

// ---- lists ----
//
// A list is kept as one small header under its own key and one entry per element under
// "<key>/<identity>", so that adding or removing an element writes that element and the header,
// however long the list is. An element's identity is its "resource_uri" ("uri:..."), or its
// position ("at:...") when it has none; its value is {"pos": position, "blob": archive}, and the
// list's order is the order of the positions. Older versions kept the whole list as one array
// of blobs under the key: such a list is read as it is and brought to this form by its first
// change. A stored list that no longer reads as either form is moved aside, never overwritten.

namespace {

const QString kListFormatKey = QStringLiteral("zrp.list");
constexpr qint64 kListFormat = 2;
const QString kFirst = QStringLiteral("first");
const QString kLast = QStringLiteral("last");
const QString kPos = QStringLiteral("pos");
const QString kBlob = QStringLiteral("blob");

struct ListHeader
{
    qint64 first = 0;
    qint64 last = -1; // empty while last < first
    bool empty() const { return last < first; }
};

enum class ListForm
{
    Absent,
    Array,    // written by an older version: one array of blobs
    Elements, // header and one entry per element
};

struct StoredList
{
    bool usable = true; // false: something unreadable is in the way and could not be moved
    ListForm form = ListForm::Absent;
    QCborArray array; // ListForm::Array
    ListHeader header;
};

struct ListEntry
{
    qint64 pos = 0;
    QCborValue blob;
};

QString elementPrefix(const QString& key)
{
    return key + QLatin1Char('/');
}

QString uriElementKey(const QString& key, const QString& uri)
{
    return elementPrefix(key) + QStringLiteral("uri:") + uri;
}

QString positionElementKey(const QString& key, qint64 pos)
{
    return elementPrefix(key) + QStringLiteral("at:") + QString::number(pos);
}

QCborValue headerValue(const ListHeader& h)
{
    return QCborMap{{kListFormatKey, kListFormat}, {kFirst, h.first}, {kLast, h.last}};
}

QCborValue elementValue(qint64 pos, const QCborValue& blob)
{
    return QCborMap{{kPos, pos}, {kBlob, blob}};
}

std::optional<ListEntry> entryOf(const std::optional<QCborValue>& stored)
{
    if (!stored || !stored->isMap())
        return std::nullopt;
    const QCborMap m = stored->toMap();
    if (!m.value(kPos).isInteger() || !m.contains(kBlob))
        return std::nullopt;
    return ListEntry{m.value(kPos).toInteger(), m.value(kBlob)};
}

std::optional<QString> identityOf(const QCborValue& blob)
{
    const std::optional<QCborMap> d = UserDefaultsUtil::unarchive(blob);
    return d ? VEXOProgram::programURIFromDictionary(*d) : std::nullopt;
}

// Keeps the bytes under a name of their own, next to the list, for whoever can still read them.
bool moveListAside(KeyValueStore* kv, const QString& key, const char* why)
{
    const QString stamp =
        zrp::Clock::shared()->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = QStringLiteral("%1.unreadable-%2").arg(key, stamp);
    for (int n = 2; kv->exists(target); ++n)
        target = QStringLiteral("%1.unreadable-%2-%3").arg(key, stamp).arg(n);
    zrp::Error error;
    if (!kv->rename(key, target, &error)) {
        qWarning("Settings: the list %s %s and could not be moved aside; it is left as it is: %s",
                 qPrintable(key), why, qPrintable(error.description()));
        return false;
    }
    qWarning("Settings: the list %s %s; it was moved aside to %s and the list starts empty", qPrintable(key),
             why, qPrintable(target));
    return true;
}

// What is under the key, without reading the elements.
StoredList loadList(KeyValueStore* kv, const QString& key)
{
    StoredList out;
    const std::optional<QCborValue> v = kv->value(key);
    if (v && v->isArray()) {
        out.form = ListForm::Array;
        out.array = v->toArray();
        return out;
    }
    if (v && v->isMap() && v->toMap().value(kListFormatKey).toInteger(0) == kListFormat) {
        const QCborMap m = v->toMap();
        out.form = ListForm::Elements;
        out.header.first = m.value(kFirst).toInteger(0);
        out.header.last = m.value(kLast).toInteger(-1);
        return out;
    }
    if (v || kv->exists(key)) {
        if (!moveListAside(kv, key, v ? "holds no list" : "cannot be decoded")) {
            out.usable = false;
            return out;
        }
    }
    // No header (none yet, or it was moved aside): whatever elements there are still count.
    const auto rows = kv->values(elementPrefix(key));
    for (const auto& [k, stored] : rows) {
        if (const std::optional<ListEntry> e = entryOf(stored)) {
            if (out.form == ListForm::Absent) {
                out.form = ListForm::Elements;
                out.header = ListHeader{e->pos, e->pos};
            }
            out.header.first = std::min(out.header.first, e->pos);
            out.header.last = std::max(out.header.last, e->pos);
        }
    }
    return out;
}

// The blobs in list order. Entries whose bytes no longer decode are skipped and stay stored.
QList<ListEntry> loadEntries(KeyValueStore* kv, const QString& key, const StoredList& list)
{
    QList<ListEntry> out;
    if (list.form == ListForm::Array) {
        for (qsizetype i = 0; i < list.array.size(); ++i)
            out.append(ListEntry{i, list.array.at(i)});
        return out;
    }
    if (list.form == ListForm::Absent)
        return out;
    for (const auto& [k, stored] : kv->values(elementPrefix(key))) {
        if (std::optional<ListEntry> e = entryOf(stored))
            out.append(std::move(*e));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.pos < b.pos; });
    return out;
}

// The writes that bring an older array to the element form, every blob kept (even one that no
// longer reads) and in the same order; header left to the caller.
void convertArray(KeyValueStore* kv, const QString& key, StoredList& list,
                  QList<std::pair<QString, QCborValue>>& writes)
{
    if (list.form != ListForm::Array)
        return;
    // The array is the list: entries of another form left beside it do not belong to it.
    for (const QString& stray : kv->keys(elementPrefix(key)))
        writes.append({stray, QCborValue()});
    QSet<QString> seen;
    for (qsizetype i = 0; i < list.array.size(); ++i) {
        const QCborValue blob = list.array.at(i);
        const std::optional<QString> uri = identityOf(blob);
        // Only the first of two entries with one identity was ever found; the other keeps its place.
        const bool keyed = uri && !seen.contains(*uri);
        if (keyed)
            seen.insert(*uri);
        writes.append({keyed ? uriElementKey(key, *uri) : positionElementKey(key, i), elementValue(i, blob)});
    }
    list.form = ListForm::Elements;
    list.header = ListHeader{0, list.array.size() - 1};
    list.array = QCborArray();
}

bool writeList(KeyValueStore* kv, const QString& key, const QList<std::pair<QString, QCborValue>>& writes)
{
    zrp::Error error;
    if (kv->setValues(writes, &error))
        return true;
    qWarning().noquote() << "Settings: could not write" << key << ":" << error.description();
    return false;
}

// The element stored under an identity, as a record; none when absent or unreadable.
std::optional<QCborMap> storedElement(KeyValueStore* kv, const QString& key, const StoredList& list,
                                      const QString& uri)
{
    if (list.form == ListForm::Array) {
        for (const QCborValue& blob : list.array) {
            const std::optional<QCborMap> d = UserDefaultsUtil::unarchive(blob);
            if (d && VEXOProgram::programURIFromDictionary(*d) == uri)
                return d;
        }
        return std::nullopt;
    }
    if (list.form == ListForm::Absent)
        return std::nullopt;
    const std::optional<ListEntry> e = entryOf(kv->value(uriElementKey(key, uri)));
    return e ? UserDefaultsUtil::unarchive(e->blob) : std::nullopt;
}

} // namespace

QCborArray UserDefaultsUtil::storedBlobs(const QString& key)
{
    std::lock_guard lock(storeLock());
    KeyValueStore* kv = store();
    const StoredList list = loadList(kv, key);
    QCborArray out;
    for (const ListEntry& e : loadEntries(kv, key, list))
        out.append(e.blob);
    return out;
}

QList<QCborMap> UserDefaultsUtil::unarchiveAll(const QString& key)
{
    QList<QCborMap> out;
    for (const QCborValue& blob : storedBlobs(key)) {
        if (std::optional<QCborMap> record = unarchive(blob))
            out.append(std::move(*record));
    }
    return out;
}

void UserDefaultsUtil::archiveAll(const QString& key, const QList<QCborMap>& records)
{
    std::lock_guard lock(storeLock());
    KeyValueStore* kv = store();
    if (!loadList(kv, key).usable)
        return;
    QList<std::pair<QString, QCborValue>> writes;
    for (const QString& old : kv->keys(elementPrefix(key)))
        writes.append({old, QCborValue()});
    for (qsizetype i = 0; i < records.size(); ++i)
        writes.append({positionElementKey(key, i), elementValue(i, archive(records.at(i)))});
    writes.append({key, headerValue(ListHeader{0, records.size() - 1})});
    writeList(kv, key, writes);
}

void UserDefaultsUtil::removeList(const QString& key)
{
    std::lock_guard lock(storeLock());
    KeyValueStore* kv = store();
    QStringList keys = kv->keys(elementPrefix(key));
    keys.append(key);
    zrp::Error error;
    if (!kv->remove(keys, &error))
        qWarning().noquote() << "Settings: could not remove" << key << ":" << error.description();
}

// An element added at the front (history) or the back (favorites), replacing the element with
// the same identity wherever it was.
void UserDefaultsUtil::putElement(const QString& key, const QString& uri, const QCborMap& record,
                                  bool atFront)
{
    KeyValueStore* kv = store();
    StoredList list = loadList(kv, key);
    if (!list.usable)
        return;
    QList<std::pair<QString, QCborValue>> writes;
    convertArray(kv, key, list, writes);
    ListHeader& h = list.header;
    const bool wasEmpty = h.empty() || list.form == ListForm::Absent;
    const qint64 pos = wasEmpty ? 0 : (atFront ? h.first - 1 : h.last + 1);
    writes.append({uriElementKey(key, uri), elementValue(pos, archive(record))});
    if (wasEmpty)
        h = ListHeader{pos, pos};
    else if (atFront)
        h.first = pos;
    else
        h.last = pos;
    writes.append({key, headerValue(h)});
    writeList(kv, key, writes);
}

qsizetype UserDefaultsUtil::findByResourceURI(const QString& resourceURI, const QCborArray& blobs)
{
    for (qsizetype i = 0; i < blobs.size(); ++i) {
        // Read the way the records read it, so that whatever identity a record has is found.
        const std::optional<QCborMap> d = unarchive(blobs.at(i));
        if (d && VEXOProgram::programURIFromDictionary(*d) == resourceURI)
            return i;
    }
    return -1;
}

// ---- location and station selection ----

std::optional<QString> UserDefaultsUtil::getSelectedZip()
{
    return stringForKey(kSelectedZip);
}

void UserDefaultsUtil::setSelectedZip(const std::optional<QString>& zip)
{
    std::lock_guard lock(storeLock());
    if (zip && getSelectedZip() == zip)
        return;
    setString(kSelectedZip, zip);
}

QList<QCborMap> UserDefaultsUtil::getAvailableStations()
{
    return unarchiveAll(kAvailableStations);
}

void UserDefaultsUtil::setAvailableStations(const QList<QCborMap>& archivedStations)
{
    archiveAll(kAvailableStations, archivedStations);
}

std::optional<int> UserDefaultsUtil::getSelectedStationIndex()
{
    const std::optional<qint64> v = integerForKey(kSelectedStationIndex);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

void UserDefaultsUtil::setSelectedStationIndex(std::optional<int> index)
{
    if (index)
        setInteger(kSelectedStationIndex, *index);
    else
        removeObjectForKey(kSelectedStationIndex);
}

std::optional<int> UserDefaultsUtil::getSelectedFeedIndex()
{
    const std::optional<qint64> v = integerForKey(kSelectedFeedIndex);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

void UserDefaultsUtil::setSelectedFeedIndex(int index)
{
    setInteger(kSelectedFeedIndex, index);
}

void UserDefaultsUtil::resetSettings()
{
    setSelectedZip(std::nullopt);
}

// ---- account name ----

void UserDefaultsUtil::saveLoginUserName(const std::optional<QString>& userName)
{
    setString(kLoginUserName, userName);
}

std::optional<QString> UserDefaultsUtil::getLoggedInUserName()
{
    return stringForKey(kLoginUserName);
}

// ---- calendar reminders ----

QList<QCborMap> UserDefaultsUtil::getScheduleEvents()
{
    return unarchiveAll(kScheduleEvents);
}

void UserDefaultsUtil::saveScheduleEvents(const QList<QCborMap>& events)
{
    archiveAll(kScheduleEvents, events);
}

// ---- favorite programs ----

void UserDefaultsUtil::addProgramToFavorites(const VEXOProgram& program)
{
    trackFavoriteEvent(QStringLiteral("add_favorite_program"), program.title());
    // Without a resource URI a favorite could never be found again, nor removed.
    if (!program.hasResourceURI())
        return;
    std::lock_guard lock(storeLock());
    const StoredList list = loadList(store(), kFavoritePrograms);
    if (!list.usable || storedElement(store(), kFavoritePrograms, list, program.resourceURI()))
        return;
    putElement(kFavoritePrograms, program.resourceURI(), program.programDictionary(), false);
}

void UserDefaultsUtil::removeProgramFromFavorites(const VEXOProgram& program)
{
    trackFavoriteEvent(QStringLiteral("remove_favorite_program"), program.title());
    if (!program.hasResourceURI())
        return;
    std::lock_guard lock(storeLock());
    KeyValueStore* kv = store();
    StoredList list = loadList(kv, kFavoritePrograms);
    if (!list.usable || !storedElement(kv, kFavoritePrograms, list, program.resourceURI()))
        return;
    QList<std::pair<QString, QCborValue>> writes;
    if (list.form == ListForm::Array) {
        convertArray(kv, kFavoritePrograms, list, writes);
        writes.append({kFavoritePrograms, headerValue(list.header)});
    }
    writes.append({uriElementKey(kFavoritePrograms, program.resourceURI()), QCborValue()});
    writeList(kv, kFavoritePrograms, writes);
}

QList<VEXOProgram> UserDefaultsUtil::getFavoritePrograms()
{
    QList<VEXOProgram> out;
    for (const QCborMap& d : unarchiveAll(kFavoritePrograms))
        out.append(VEXOProgram::programWithDictionary(d));
    return out;
}

bool UserDefaultsUtil::programInFavorites(const VEXOProgram& program)
{
    if (!program.hasResourceURI())
        return false;
    std::lock_guard lock(storeLock());
    const StoredList list = loadList(store(), kFavoritePrograms);
    return storedElement(store(), kFavoritePrograms, list, program.resourceURI()).has_value();
}

qsizetype UserDefaultsUtil::findProgram(const VEXOProgram& program, const QCborArray& blobs)
{
    if (!program.hasResourceURI())
        return -1;
    return findByResourceURI(program.resourceURI(), blobs);
}

void UserDefaultsUtil::resetFavoritePrograms()
{
    removeList(kFavoritePrograms);
}

// ---- viewing history ----

void UserDefaultsUtil::addEpisode(const VEXOEpisode& episode, int seconds)
{
    if (!episode.hasResourceURI())
        return;
    QCborMap entry = episode.episodeDictionary();
    VEXOEpisode::addSeekTimeToDictionary(seconds, entry);
    std::lock_guard lock(storeLock());
    putElement(kEpisodeHistory, episode.resourceURI(), entry, true);
}

std::optional<VEXOEpisode> UserDefaultsUtil::findEpisodeInHistory(const VEXOEpisode& episode)
{
    if (!episode.hasResourceURI())
        return std::nullopt;
    std::lock_guard lock(storeLock());
    const StoredList list = loadList(store(), kEpisodeHistory);
    const std::optional<QCborMap> d = storedElement(store(), kEpisodeHistory, list, episode.resourceURI());
    if (!d)
        return std::nullopt;
    return VEXOEpisode::episodeWithDictionary(*d);
}

QList<VEXOEpisode> UserDefaultsUtil::getHistory()
{
    QList<VEXOEpisode> out;
    for (const QCborMap& d : unarchiveAll(kEpisodeHistory)) {
        if (std::optional<VEXOEpisode> e = VEXOEpisode::episodeWithDictionary(d))
            out.append(std::move(*e));
    }
    return out;
}

qsizetype UserDefaultsUtil::findEpisode(const VEXOEpisode& episode, const QCborArray& blobs)
{
    if (!episode.hasResourceURI())
        return -1;
    return findByResourceURI(episode.resourceURI(), blobs);
}

void UserDefaultsUtil::resetHistory()
{
    removeList(kEpisodeHistory);
}

// ---- program choices ----

void UserDefaultsUtil::saveProgramChoices(const QMap<QString, QCborMap>& choices)
{
    QCborMap all;
    for (auto it = choices.constBegin(); it != choices.constEnd(); ++it)
        all.insert(it.key(), it.value());
    std::lock_guard lock(storeLock());
    write(kProgramChoices, archive(all));
}

std::optional<QMap<QString, QCborMap>> UserDefaultsUtil::getProgramChoices()
{
    const std::optional<QCborValue> stored = store()->value(kProgramChoices);
    if (!stored)
        return std::nullopt;
    const std::optional<QCborMap> all = unarchive(*stored);
    if (!all)
        return std::nullopt;
    QMap<QString, QCborMap> out;
    for (auto it = all->constBegin(); it != all->constEnd(); ++it) {
        if (it.key().isString() && it.value().isMap())
            out.insert(it.key().toString(), it.value().toMap());
    }
    return out;
}

void UserDefaultsUtil::resetProgramChoices()
{
    std::lock_guard lock(storeLock());
    removeObjectForKey(kProgramChoices);
}

// ---- plain values ----

std::optional<QString> UserDefaultsUtil::stringForKey(const QString& key)
{
    const std::optional<QCborValue> v = store()->value(key);
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

std::optional<qint64> UserDefaultsUtil::integerForKey(const QString& key)
{
    const std::optional<QCborValue> v = store()->value(key);
    if (!v)
        return std::nullopt;
    if (v->isInteger())
        return v->toInteger();
    if (v->isDouble()) {
        // A damaged or foreign file may hold any double: NaN is no number, and the rest is
        // clamped (converting an out-of-range double is undefined).
        const double d = v->toDouble();
        if (std::isnan(d))
            return std::nullopt;
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    return std::nullopt;
}

bool UserDefaultsUtil::boolForKey(const QString& key)
{
    const std::optional<QCborValue> v = store()->value(key);
    if (!v)
        return false;
    if (v->isBool())
        return v->toBool();
    if (v->isInteger())
        return v->toInteger() != 0;
    return false;
}

QStringList UserDefaultsUtil::stringArrayForKey(const QString& key)
{
    QStringList out;
    const std::optional<QCborValue> v = store()->value(key);
    if (!v || !v->isArray())
        return out;
    for (const QCborValue& item : v->toArray()) {
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

void UserDefaultsUtil::setString(const QString& key, const std::optional<QString>& value)
{
    if (value)
        write(key, QCborValue(*value));
    else
        removeObjectForKey(key);
}

void UserDefaultsUtil::setInteger(const QString& key, qint64 value)
{
    write(key, QCborValue(value));
}

void UserDefaultsUtil::setBool(const QString& key, bool value)
{
    write(key, QCborValue(value));
}

void UserDefaultsUtil::removeObjectForKey(const QString& key)
{
    zrp::Error error;
    if (!store()->remove(key, &error))
        qWarning().noquote() << "Settings: could not remove" << key << ":" << error.description();
}
