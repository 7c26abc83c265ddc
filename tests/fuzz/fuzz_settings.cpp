// Settings values as stored: bytes found in the settings file under a key of the application's
// own (the store's CBOR decoding, the favorites and history lists, the queued analytics hits),
// and records that go in through the public writers. What must hold: nothing crashes or hangs;
// a value that reads back writes back equal; a favorite or history entry written is read back
// equal; a queued hit read back makes an equal hit again.
//
// The first byte picks the key (or the writer); the rest is the stored bytes (or the record's
// CBOR).
#include "FuzzSupport.h"
#include "analytics/AnalyticsTracker.h"
#include "catalog/VEXOEpisode.h"
#include "catalog/VEXOProgram.h"
#include "profile/UserDefaultsUtil.h"

#include <QCborArray>
#include <QCborMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using zrp::AnalyticsHit;
using zrp::AnalyticsTracker;
using zrp::KeyValueStore;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    fuzz::sharedStore();
    return 0;
}

// Bytes put in the file behind the store's back, as a damaged or older file would hold them.
static void putRaw(KeyValueStore* store, const QString& key, const QByteArray& bytes)
{
    static const QString name = QStringLiteral("fuzz-raw");
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(store->path());
        FUZZ_REQUIRE(db.open());
    }
    QSqlQuery q(QSqlDatabase::database(name));
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)"));
    q.addBindValue(key);
    q.addBindValue(bytes);
    // The file's layout changed: this target must follow it, or it tests nothing.
    FUZZ_REQUIRE(q.exec());
}

static bool sameHit(const AnalyticsHit& a, const AnalyticsHit& b)
{
    return a.seq == b.seq && a.type == b.type && a.account == b.account && a.path == b.path &&
           a.category == b.category && a.action == b.action && a.label == b.label && a.value == b.value &&
           a.customVariables == b.customVariables && a.referrer == b.referrer && a.time == b.time;
}

static void readHit(const QCborValue& value)
{
    if (const std::optional<AnalyticsHit> hit = AnalyticsHit::fromCbor(value)) {
        FUZZ_REQUIRE(hit->seq >= 1 && !hit->account.isEmpty() && hit->time.isValid());
        const std::optional<AnalyticsHit> again = AnalyticsHit::fromCbor(hit->toCbor());
        FUZZ_REQUIRE(again && sameHit(*hit, *again));
        (void)hit->toJson();
    }
}

// Every reader of the application's keys.
static void readAll(KeyValueStore* store)
{
    const QList<VEXOProgram> favorites = UserDefaultsUtil::getFavoritePrograms();
    for (const VEXOProgram& p : favorites)
        (void)UserDefaultsUtil::programInFavorites(p);
    for (const VEXOEpisode& e : UserDefaultsUtil::getHistory())
        (void)UserDefaultsUtil::findEpisodeInHistory(e);
    (void)UserDefaultsUtil::getProgramChoices();
    (void)UserDefaultsUtil::getAvailableStations();
    (void)UserDefaultsUtil::getScheduleEvents();
    (void)UserDefaultsUtil::getSelectedZip();
    (void)UserDefaultsUtil::getLoggedInUserName();
    (void)UserDefaultsUtil::getSelectedStationIndex();
    (void)UserDefaultsUtil::getSelectedFeedIndex();
    (void)UserDefaultsUtil::boolForKey(UserDefaultsUtil::kFacebookIntegration);
    (void)UserDefaultsUtil::stringArrayForKey(UserDefaultsUtil::kLegacyZipCodes);
    (void)UserDefaultsUtil::integerForKey(UserDefaultsUtil::kBackgroundFastTime);
    AnalyticsTracker tracker(store);
    const QList<AnalyticsHit> hits = tracker.queuedHits();
    FUZZ_REQUIRE(hits.size() <= 1); // the store was cleared, then one key written
    for (const AnalyticsHit& hit : hits)
        readHit(hit.toCbor());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    KeyValueStore* store = fuzz::sharedStore();
    FUZZ_REQUIRE(store->clear());
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);
    static const QStringList keys{
        UserDefaultsUtil::kFavoritePrograms,  UserDefaultsUtil::kEpisodeHistory,
        UserDefaultsUtil::kProgramChoices,    UserDefaultsUtil::kAvailableStations,
        UserDefaultsUtil::kScheduleEvents,    UserDefaultsUtil::kSelectedZip,
        UserDefaultsUtil::kLoginUserName,     UserDefaultsUtil::kSelectedStationIndex,
        UserDefaultsUtil::kSelectedFeedIndex, UserDefaultsUtil::kFacebookIntegration,
        UserDefaultsUtil::kLegacyZipCodes,    UserDefaultsUtil::kBackgroundFastTime,
        AnalyticsTracker::hitKey(1),          AnalyticsTracker::hitKey(7)};
    const int pick = data[0] % (keys.size() + 2);

    if (pick < keys.size()) {
        const QString& key = keys[pick];
        putRaw(store, key, rest);
        const std::optional<QCborValue> value = store->value(key);
        readAll(store);
        if (value) {
            readHit(*value);
            // What reads back writes back and reads back equal.
            FUZZ_REQUIRE(store->setValue(key, *value) || value->isUndefined());
            if (!value->isUndefined())
                // Compared as encoded: a NaN is never equal to itself.
                FUZZ_REQUIRE(store->value(key).value_or(QCborValue()).toCbor() ==
                             KeyValueStore::normalized(*value).toCbor());
            readAll(store);
        }
        return 0;
    }

    // Through the writers: the record's CBOR as a catalog object.
    QCborParserError error{};
    const QCborValue record = QCborValue::fromCbor(rest, &error);
    if (error.error != QCborError::NoError || !record.isMap())
        return 0;
    const QCborMap map = record.toMap();
    if (pick == keys.size()) {
        const VEXOProgram program = VEXOProgram::programWithDictionary(map);
        UserDefaultsUtil::addProgramToFavorites(program);
        const QList<VEXOProgram> favorites = UserDefaultsUtil::getFavoritePrograms();
        if (program.hasResourceURI()) {
            FUZZ_REQUIRE(UserDefaultsUtil::programInFavorites(program));
            FUZZ_REQUIRE(favorites.size() == 1);
            // Compared as encoded: a NaN field is never equal to itself.
            FUZZ_REQUIRE(QCborValue(favorites.first().programDictionary()).toCbor() ==
                         KeyValueStore::normalized(QCborValue(map)).toCbor());
            UserDefaultsUtil::removeProgramFromFavorites(program);
            FUZZ_REQUIRE(!UserDefaultsUtil::programInFavorites(program));
        }
    } else {
        const std::optional<VEXOEpisode> episode = VEXOEpisode::episodeWithDictionary(map);
        if (!episode)
            return 0;
        const int seconds = int(size % 7200);
        UserDefaultsUtil::addEpisode(*episode, seconds);
        UserDefaultsUtil::addEpisode(*episode, seconds); // again: still one entry
        const std::optional<VEXOEpisode> found = UserDefaultsUtil::findEpisodeInHistory(*episode);
        const QList<VEXOEpisode> history = UserDefaultsUtil::getHistory();
        if (episode->hasResourceURI()) {
            FUZZ_REQUIRE(found && found->resourceURI() == episode->resourceURI());
            FUZZ_REQUIRE(found->seekTime() == seconds);
            FUZZ_REQUIRE(history.size() == 1);
        }
    }
    return 0;
}
