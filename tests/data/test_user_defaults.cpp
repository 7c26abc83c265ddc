/*
 * Qt Test suite that checks how UserDefaultsUtil stores and reads settings, favorites, watch
 * history, reminders and program choices. Before each test, init installs a virtual clock, a pad
 * device setting, a new SQLite-backed KeyValueStore in a temporary folder as the shared store, and
 * a restarted analytics tracker; cleanup removes them again. The helpers build program and video
 * dictionaries shaped like catalog responses and wrap them in VEXOProgram and VEXOEpisode. Some
 * helpers open the SQLite file on a second connection to read or truncate stored bytes directly,
 * bypassing the utility. The tests cover absent keys, ordering, tolerance of unreadable data,
 * write volume measured through the WAL file, type round trips across a reopening, and concurrent
 * callers.
 */
#include "analytics/AnalyticsTracker.h"
#include "catalog/VEXOClientAPI.h"
#include "core/Clock.h"
#include "core/Device.h"
#include "core/WorkQueue.h"
#include "profile/UserDefaultsUtil.h"
#include "store/KeyValueStore.h"

#include <QCborArray>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>

using namespace zrp;

namespace {

// Builds one program dictionary whose identity is its resource_uri, so two calls with the same id
// but different titles describe the same program. The values mix null, a nested object, a double,
// a bool and an array of mixed types so that archive round trips can check that each type
// survives.
QJsonObject programJson(const QString& id, const QString& title)
{
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(id)},
        {"title", title},
        {"nola_root", QJsonValue::Null},
        {"producer", QJsonObject{{"name", "KXZR"}, {"liverail_id", 4411}}},
        {"associated_images", QJsonArray{QJsonObject{{"url", "https://img.example/p.png"},
                                                     {"type", QJsonObject{{"usage_type", "iPad-Large"}}}}}},
        {"rating", 4.25},
        {"featured", true},
        {"tags", QJsonArray{"drama", 7, QJsonValue::Null, QJsonObject{{"nested", QJsonArray{1.5, false}}}}},
    };
}

// Builds one video dictionary whose tp_media_object_id is 2365000000 plus the numeric id, so id
// "12" gives 2365000012. The embedded program is always program 1. The availability argument lets
// historyBlob store a video that decodes but reads as "Expired".
QJsonObject videoJson(const QString& id, const QString& availability = QStringLiteral("Available"))
{
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/videos/%1/").arg(id)},
        {"title", QStringLiteral("Video %1").arg(id)},
        {"tp_media_object_id", 2365000000LL + id.toLongLong()},
        {"availability", availability},
        {"airdate", "2025-11-02 19:00:00"},
        {"mediafiles",
         QJsonArray{QJsonObject{
             {"video_encoding", QJsonObject{{"mime_type", "application/x-mpegURL"}, {"name", "iPad-16x9"}}},
             {"video_data_url", QStringLiteral("https://media.example/%1.m3u8?x=1").arg(id)},
             {"length_mseconds", 1800000}}}},
        {"is_segment", false},
        {"program", programJson(QStringLiteral("1"), QStringLiteral("Harbor Lights"))},
    };
}

// The default title lets a lookup by id alone match an entry stored with the default title;
// matching itself goes by resource URI.
VEXOProgram program(const QString& id, const QString& title = QStringLiteral("Harbor Lights"))
{
    return VEXOProgram::programWithDictionary(programJson(id, title));
}

// Dereferences the factory's result directly, so every id passed here must yield an episode from
// the default available video dictionary.
VEXOEpisode episode(const QString& id)
{
    return *VEXOEpisode::episodeWithDictionary(videoJson(id));
}

// Keeps the list order, so one QCOMPARE on the result checks both which episodes are present and
// the order they are in.
QStringList uris(const QList<VEXOEpisode>& list)
{
    QStringList out;
    for (const VEXOEpisode& e : list)
        out << e.resourceURI();
    return out;
}

} // namespace

// Each slot runs against its own store file. The members below are set up in init and torn down in
// cleanup, in that order.
class TestUserDefaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so even without cleanup the store is destroyed, and its database file
    // closed, before the temporary folder is removed.
    std::unique_ptr<KeyValueStore> m_store;
    // A fixed start time that tests move forward with setNow, so lastWatched values can be
    // compared exactly.
    VirtualClock m_clock{QDateTime(QDate(2026, 2, 10), QTime(8, 0), Qt::UTC)};

    // Gives the entries of one list key as stored byte blobs, not decoded. Reading an unreadable
    // list through this call is what moves it aside in unreadableListMovedAside.
    static QCborArray storedArray(const QString& key) { return UserDefaultsUtil::storedBlobs(key); }

    // The stored bytes of one key as they are in the file, readable or not.
    QByteArray rawBytes(const QString& key) const
    {
        // A separate named connection to the same file reads the kv table directly, so the result
        // is whatever bytes are stored, even ones UserDefaultsUtil cannot decode.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(m_store->path());
        QByteArray out;
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
            q.addBindValue(key);
            if (q.exec() && q.next())
                out = q.value(0).toByteArray();
        }
        // The handle has to be released before removeDatabase; otherwise Qt reports the connection
        // as still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        return out;
    }
    // Cuts the stored bytes of a key short, as a torn or damaged write would.
    bool damage(const QString& key) const
    {
        // This uses the same connection name as rawBytes. Each helper removes the connection
        // before returning, so the two never hold it at the same time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(m_store->path());
        bool ok = false;
        if (db.open()) {
            QSqlQuery q(db);
            // substr keeps all but the last three bytes, so a 100-byte value becomes 97 bytes,
            // which is no longer complete CBOR.
            q.prepare(
                QStringLiteral("UPDATE kv SET value = substr(value, 1, length(value) - 3) WHERE key = ?"));
            q.addBindValue(key);
            // Requires exactly one changed row, so damaging a key that is not stored makes the
            // test fail instead of passing without any damage done.
            ok = q.exec() && q.numRowsAffected() == 1;
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        return ok;
    }
    // Produces one history entry in its stored form: the video dictionary with a seek time added,
    // archived into a byte blob.
    static QCborValue historyBlob(const QString& id, int seconds, const QString& availability = "Available")
    {
        QCborMap d = QCborMap::fromJsonObject(videoJson(id, availability));
        VEXOEpisode::addSeekTimeToDictionary(seconds, d);
        return UserDefaultsUtil::archive(d);
    }

    // Collects only favorites events. This works because init starts the tracker with a
    // 3600-second period on the virtual clock, so the hits stay queued and readable.
    QList<AnalyticsHit> favoriteEvents() const
    {
        QList<AnalyticsHit> out;
        for (const AnalyticsHit& hit : AnalyticsTracker::sharedInstance()->queuedHits()) {
            if (hit.type == QLatin1String("event") && hit.category == QLatin1String("favorites"))
                out.append(hit);
        }
        return out;
    }

    // SQLite appends each committed write to the -wal file, so growth of this size measures the
    // bytes written, and an unchanged size means nothing was written. A missing file reads as size
    // 0.
    qint64 walSize() const { return QFileInfo(m_store->path() + QStringLiteral("-wal")).size(); }

private slots:
    void init()
    {
        // The clock and device are installed before the store and tracker, because those may read
        // them while starting.
        Clock::setShared(&m_clock);
        VEXOClientAPI::setDeviceForTesting(Device::IdiomPad, false);
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // A new file per test, so no test sees data written by another.
        m_store = std::make_unique<KeyValueStore>(m_dir->filePath(QStringLiteral("settings.sqlite")));
        QVERIFY(m_store->isOpen());
        KeyValueStore::setShared(m_store.get());
        // Dropping the previous tracker discards hits queued by an earlier test, so favoriteEvents
        // sees only this test's events.
        AnalyticsTracker::resetSharedInstance();
        // A long period on the virtual clock: hits stay queued where the test can read them.
        QVERIFY(
            AnalyticsTracker::sharedInstance()->startTrackerWithAccountID(QStringLiteral("ZA-1-1"), 3600));
    }

    void cleanup()
    {
        // The reverse of init. The shared store pointer is cleared before the store itself is
        // destroyed, so no caller is left holding a dangling pointer.
        AnalyticsTracker::resetSharedInstance();
        KeyValueStore::setShared(nullptr);
        m_store.reset();
        m_dir.reset();
        VEXOClientAPI::setDeviceForTesting(std::nullopt, std::nullopt);
        Clock::setShared(nullptr);
    }

    // On a fresh store, every getter gives an empty list or nullopt, and every lookup finds
    // nothing.
    void absentKeysReadAsEmptyOrNone()
    {
        QVERIFY(UserDefaultsUtil::getAvailableStations().isEmpty());
        QVERIFY(UserDefaultsUtil::getScheduleEvents().isEmpty());
        QVERIFY(UserDefaultsUtil::getFavoritePrograms().isEmpty());
        QVERIFY(UserDefaultsUtil::getHistory().isEmpty());
        QVERIFY(!UserDefaultsUtil::getProgramChoices().has_value());
        QVERIFY(!UserDefaultsUtil::getSelectedZip());
        QVERIFY(!UserDefaultsUtil::getSelectedStationIndex());
        QVERIFY(!UserDefaultsUtil::getSelectedFeedIndex());
        QVERIFY(!UserDefaultsUtil::getLoggedInUserName());
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(episode("1")));
        QVERIFY(!UserDefaultsUtil::programInFavorites(program("1")));
        QVERIFY(!UserDefaultsUtil::boolForKey(UserDefaultsUtil::kFacebookIntegration));

        // A key holding something of another kind reads the same way.
        m_store->setValue(UserDefaultsUtil::kEpisodeHistory, QCborValue(QStringLiteral("not a list")));
        // Program choices holds an integer here, and history above holds a string; the next two
        // reads treat both as absent.
        m_store->setValue(UserDefaultsUtil::kProgramChoices, QCborValue(42));
        QVERIFY(UserDefaultsUtil::getHistory().isEmpty());
        QVERIFY(!UserDefaultsUtil::getProgramChoices().has_value());
    }

    void zipCodeAndStationSelection()
    {
        // These writes also put data into the WAL, which gives the size check below its non-zero
        // baseline.
        UserDefaultsUtil::setSelectedZip(QStringLiteral("94110"));
        UserDefaultsUtil::setAvailableStations(
            {QCborMap{{QStringLiteral("callsign"), QStringLiteral("KXZR")}},
             QCborMap{{QStringLiteral("callsign"), QStringLiteral("KQQD")}}});
        UserDefaultsUtil::setSelectedStationIndex(1);
        UserDefaultsUtil::setSelectedFeedIndex(0);
        QCOMPARE(UserDefaultsUtil::getSelectedZip(), std::optional<QString>(QStringLiteral("94110")));

        // The same zip code again is not written at all; a different one is.
        const qint64 before = walSize();
        // The baseline must be positive for the equality check below to mean anything.
        QVERIFY(before > 0);
        UserDefaultsUtil::setSelectedZip(QStringLiteral("94110"));
        // An unchanged WAL size shows that setSelectedZip compared the value with the stored one
        // and skipped the write.
        QCOMPARE(walSize(), before);
        UserDefaultsUtil::setSelectedZip(QStringLiteral("10001"));
        QVERIFY(walSize() > before);
        QCOMPARE(UserDefaultsUtil::getSelectedZip(), std::optional<QString>(QStringLiteral("10001")));

        // Each station is its own blob.
        const QCborArray stations = storedArray(UserDefaultsUtil::kAvailableStations);
        // Two stations give two byte-array blobs in the stored array, not two CBOR maps.
        QCOMPARE(stations.size(), qsizetype(2));
        QVERIFY(stations.at(0).isByteArray() && stations.at(1).isByteArray());

        // Reset forgets the zip code and nothing else.
        UserDefaultsUtil::resetSettings();
        // resetSettings deletes the zip key itself instead of storing an empty value, while the
        // station list and both indexes stay as they were.
        QVERIFY(!UserDefaultsUtil::getSelectedZip());
        QVERIFY(!m_store->contains(UserDefaultsUtil::kSelectedZip));
        QCOMPARE(UserDefaultsUtil::getAvailableStations().size(), qsizetype(2));
        QCOMPARE(UserDefaultsUtil::getAvailableStations().at(1).value(QStringLiteral("callsign")).toString(),
                 QStringLiteral("KQQD"));
        QCOMPARE(UserDefaultsUtil::getSelectedStationIndex(), std::optional<int>(1));
        QCOMPARE(UserDefaultsUtil::getSelectedFeedIndex(), std::optional<int>(0));

        // A nullopt argument removes the key rather than storing a null.
        UserDefaultsUtil::setSelectedStationIndex(std::nullopt);
        QVERIFY(!m_store->contains(UserDefaultsUtil::kSelectedStationIndex));
        UserDefaultsUtil::saveLoginUserName(QStringLiteral("viewer@example.org"));
        QCOMPARE(UserDefaultsUtil::getLoggedInUserName(),
                 std::optional<QString>(QStringLiteral("viewer@example.org")));
        // The same rule holds for the login name: nullopt deletes the key.
        UserDefaultsUtil::saveLoginUserName(std::nullopt);
        QVERIFY(!m_store->contains(UserDefaultsUtil::kLoginUserName));
    }

    void favorites()
    {
        // Program 1 is stored with the title "Harbor Lights" and program 2 with "Quiet Fields".
        UserDefaultsUtil::addProgramToFavorites(program("1", "Harbor Lights"));
        UserDefaultsUtil::addProgramToFavorites(program("2", "Quiet Fields"));
        // These three snapshots are the blob list, the per-entry keys under the favorites prefix,
        // and the raw bytes of the list key itself. Together they show that the next two calls
        // write nothing anywhere.
        const QCborArray afterTwo = storedArray(UserDefaultsUtil::kFavoritePrograms);
        const QStringList keysAfterTwo = m_store->keys(UserDefaultsUtil::kFavoritePrograms);
        const QByteArray headerAfterTwo = rawBytes(UserDefaultsUtil::kFavoritePrograms);
        // Same resource URI, another title: nothing written, the event still recorded.
        UserDefaultsUtil::addProgramToFavorites(program("1", "Harbor Lights (new title)"));
        // Not in the list: unchanged.
        UserDefaultsUtil::removeProgramFromFavorites(program("3", "Elsewhere"));
        // A repeated resource URI with a new title, and a remove of an unknown program, leave all
        // three snapshots identical.
        QCOMPARE(storedArray(UserDefaultsUtil::kFavoritePrograms), afterTwo);
        QCOMPARE(m_store->keys(UserDefaultsUtil::kFavoritePrograms), keysAfterTwo);
        QCOMPARE(rawBytes(UserDefaultsUtil::kFavoritePrograms), headerAfterTwo);

        // Favorites read back in insertion order and keep the first title stored, not the newer
        // one.
        QList<VEXOProgram> list = UserDefaultsUtil::getFavoritePrograms();
        QCOMPARE(list.size(), qsizetype(2));
        QCOMPARE(list.at(0).title(), QStringLiteral("Harbor Lights"));
        QCOMPARE(list.at(1).title(), QStringLiteral("Quiet Fields"));
        QVERIFY(list.at(0).isLocalProgram());
        QVERIFY(UserDefaultsUtil::programInFavorites(program("2")));
        // findProgram returns the index in the blob array, matched by resource URI: program 2 is
        // at index 1, and an unknown program gives -1.
        QCOMPARE(
            UserDefaultsUtil::findProgram(program("2"), storedArray(UserDefaultsUtil::kFavoritePrograms)),
            qsizetype(1));
        QCOMPARE(
            UserDefaultsUtil::findProgram(program("9"), storedArray(UserDefaultsUtil::kFavoritePrograms)),
            qsizetype(-1));

        // After removing program 1, only program 2 is left.
        UserDefaultsUtil::removeProgramFromFavorites(program("1"));
        list = UserDefaultsUtil::getFavoritePrograms();
        QCOMPARE(list.size(), qsizetype(1));
        QCOMPARE(list.first().resourceURI(), QStringLiteral("/vexo/v1/programs/2/"));

        // A program without identity could never be found or removed again: it is not stored.
        QJsonObject anonymous = programJson(QStringLiteral("4"), QStringLiteral("Nameless"));
        anonymous.remove("resource_uri");
        // The dictionary has no resource_uri. The add is recorded as an event, but the list keeps
        // its single entry.
        UserDefaultsUtil::addProgramToFavorites(VEXOProgram::programWithDictionary(anonymous));
        QCOMPARE(UserDefaultsUtil::getFavoritePrograms().size(), qsizetype(1));

        // Every call logs one event, including the duplicate add, the remove of a program not in
        // the list and the anonymous add: six calls give six hits. Each label is the title passed
        // in, and each value is -1.
        const QList<AnalyticsHit> events = favoriteEvents();
        QStringList seen;
        for (const AnalyticsHit& hit : events) {
            QCOMPARE(hit.value, qint64(-1));
            seen << hit.action + QLatin1Char(':') + hit.label;
        }
        QCOMPARE(seen,
                 (QStringList{"add_favorite_program:Harbor Lights", "add_favorite_program:Quiet Fields",
                              "add_favorite_program:Harbor Lights (new title)",
                              "remove_favorite_program:Elsewhere", "remove_favorite_program:Harbor Lights",
                              "add_favorite_program:Nameless"}));

        // The reset deletes every entry key under the favorites prefix, not only the list key.
        UserDefaultsUtil::resetFavoritePrograms();
        QVERIFY(m_store->keys(UserDefaultsUtil::kFavoritePrograms).isEmpty());
    }

    void history()
    {
        // The clock moves 60 seconds between adds. Re-adding video 1 at t0+120 moves it back to
        // the front with seek time 30 and the new watch time, so the order is 1 then 2.
        const QDateTime t0 = m_clock.now();
        UserDefaultsUtil::addEpisode(episode("1"), 10);
        m_clock.setNow(t0.addSecs(60));
        UserDefaultsUtil::addEpisode(episode("2"), 20);
        m_clock.setNow(t0.addSecs(120));
        UserDefaultsUtil::addEpisode(episode("1"), 30);

        const QList<VEXOEpisode> list = UserDefaultsUtil::getHistory();
        QCOMPARE(uris(list), (QStringList{"/vexo/v1/videos/1/", "/vexo/v1/videos/2/"}));
        QCOMPARE(list.at(0).seekTime(), std::optional<int>(30));
        QCOMPARE(list.at(0).lastWatched(), std::optional<QDateTime>(t0.addSecs(120)));
        QCOMPARE(list.at(1).seekTime(), std::optional<int>(20));
        QCOMPARE(list.at(1).lastWatched(), std::optional<QDateTime>(t0.addSecs(60)));

        // The lookup returns the stored entry, which carries its seek time, while fields such as
        // the video data URL still match a newly built episode.
        const std::optional<VEXOEpisode> found = UserDefaultsUtil::findEpisodeInHistory(episode("2"));
        QVERIFY(found);
        QCOMPARE(found->seekTime(), std::optional<int>(20));
        QCOMPARE(found->videoDataURL(), episode("2").videoDataURL());
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(episode("3")));

        // resetHistory deletes every per-entry key as well as the list.
        UserDefaultsUtil::resetHistory();
        QVERIFY(UserDefaultsUtil::getHistory().isEmpty());
        QVERIFY(m_store->keys(UserDefaultsUtil::kEpisodeHistory).isEmpty());
    }

    // Entries that no longer make a video, and blobs that no longer decode, are left out of what
    // is read but stay stored; the expired one still counts when its video is watched again. The
    // list is as an older version stored it (one array of blobs), so its first change also
    // brings it to the current form, with the same entries in the same order.
    void historyKeepsWhatItCannotRead()
    {
        // Five entries in the single-array form: readable video 1, expired video 2, bytes that are
        // not CBOR, a string instead of a blob, and readable video 3.
        const QCborArray blobs{historyBlob("1", 5), historyBlob("2", 99, "Expired"),
                               QCborValue(QByteArray("\xff\x01 not cbor")),
                               QCborValue(QStringLiteral("not a blob")), historyBlob("3", 7)};
        QVERIFY(m_store->setValue(UserDefaultsUtil::kEpisodeHistory, blobs));

        // Reading skips the expired entry and both unreadable ones, and keeps the order of the
        // rest.
        QCOMPARE(uris(UserDefaultsUtil::getHistory()),
                 (QStringList{"/vexo/v1/videos/1/", "/vexo/v1/videos/3/"}));
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(episode("2")));
        QCOMPARE(UserDefaultsUtil::findEpisodeInHistory(episode("3"))->seekTime(), std::optional<int>(7));
        // Reading does not rewrite the list; the stored blobs are unchanged.
        QCOMPARE(storedArray(UserDefaultsUtil::kEpisodeHistory), blobs);

        // Adding video 2 again is the first change, so the whole list is converted to per-entry
        // storage; the list key no longer holds an array.
        UserDefaultsUtil::addEpisode(episode("2"), 44);
        QVERIFY(!m_store->value(UserDefaultsUtil::kEpisodeHistory)->isArray()); // converted
        const QCborArray after = storedArray(UserDefaultsUtil::kEpisodeHistory);
        // Four old entries, minus the expired video 2, plus the new video 2 make five.
        QCOMPARE(after.size(), qsizetype(5)); // the old expired entry was replaced, not duplicated
        QCOMPARE(uris(UserDefaultsUtil::getHistory()),
                 (QStringList{"/vexo/v1/videos/2/", "/vexo/v1/videos/1/", "/vexo/v1/videos/3/"}));
        QCOMPARE(UserDefaultsUtil::findEpisodeInHistory(episode("2"))->seekTime(), std::optional<int>(44));
        // Everything else as it was, unreadable entries included, in its order.
        QCOMPARE(after.at(1), blobs.at(0));
        QCOMPARE(after.at(2), blobs.at(2));
        QCOMPARE(after.at(3), blobs.at(3));
        QCOMPARE(after.at(4), blobs.at(4));
    }

    // A stored list that cannot be read at all is kept aside, byte for byte, and the next add
    // starts a new list instead of writing over it.
    void unreadableListMovedAside_data()
    {
        // Each row names a list key and whether the stored list is truncated (true) or replaced by
        // a plain string (false).
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("cut"); // else: replaced by something that is no list
        QTest::newRow("favorites cut short") << UserDefaultsUtil::kFavoritePrograms << true;
        QTest::newRow("history cut short") << UserDefaultsUtil::kEpisodeHistory << true;
        QTest::newRow("history not a list") << UserDefaultsUtil::kEpisodeHistory << false;
        QTest::newRow("reminders cut short") << UserDefaultsUtil::kScheduleEvents << true;
    }

    void unreadableListMovedAside()
    {
        QFETCH(QString, key);
        QFETCH(bool, cut);
        // History rows store history blobs; favorites and reminder rows store archived program
        // dictionaries, which is enough for a list that must fail to read.
        QCborArray blobs;
        for (const QString& id : {QStringLiteral("1"), QStringLiteral("2")})
            blobs.append(key == UserDefaultsUtil::kEpisodeHistory
                             ? historyBlob(id, 3)
                             : UserDefaultsUtil::archive(QCborMap::fromJsonObject(programJson(id, "P"))));
        // A truncated row first stores a valid array and then removes its last three bytes.
        QVERIFY(m_store->setValue(key, cut ? QCborValue(blobs) : QCborValue(QStringLiteral("no list"))));
        if (cut)
            QVERIFY(damage(key));
        // The bytes are captured before the read, so the key set aside can be compared with
        // exactly what was stored.
        const QByteArray damaged = rawBytes(key);

        // The read that follows must log this warning; QTest fails the test if the warning never
        // appears.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("the list %1 .* moved aside to %1\\.unreadable-").arg(key)));
        // The read gives an empty list and copies the old value under one key that starts with the
        // list key plus ".unreadable-".
        QVERIFY(storedArray(key).isEmpty());
        const QStringList aside = m_store->keys(key + QStringLiteral(".unreadable-"));
        QCOMPARE(aside.size(), qsizetype(1));
        QCOMPARE(rawBytes(aside.first()), damaged);

        // After the move, the next add starts a new list that holds only the new item.
        if (key == UserDefaultsUtil::kEpisodeHistory) {
            UserDefaultsUtil::addEpisode(episode("5"), 1);
            QCOMPARE(uris(UserDefaultsUtil::getHistory()), QStringList{"/vexo/v1/videos/5/"});
        } else if (key == UserDefaultsUtil::kFavoritePrograms) {
            UserDefaultsUtil::addProgramToFavorites(program("5"));
            QCOMPARE(UserDefaultsUtil::getFavoritePrograms().size(), qsizetype(1));
        } else {
            UserDefaultsUtil::saveScheduleEvents(
                {QCborMap{{QStringLiteral("eventID"), QStringLiteral("E-5")}}});
            QCOMPARE(UserDefaultsUtil::getScheduleEvents().size(), qsizetype(1));
        }
        // The key set aside is neither renamed nor overwritten by the add.
        QCOMPARE(m_store->keys(key + QStringLiteral(".unreadable-")), aside);
        QCOMPARE(rawBytes(aside.first()), damaged);
    }

    // One damaged entry costs that entry alone: the others read, and later changes keep it.
    void unreadableEntrySkipped()
    {
        // Each add goes to the front, so the order is 3, 2, 1. Each entry lives under its own key:
        // the history key, "/uri:", then the resource URI.
        for (const char* id : {"1", "2", "3"})
            UserDefaultsUtil::addEpisode(episode(id), 10);
        const QString entryKey =
            UserDefaultsUtil::kEpisodeHistory + QStringLiteral("/uri:/vexo/v1/videos/2/");
        // Damaging only video 2's entry leaves 3 and 1 readable, in that order.
        QVERIFY(damage(entryKey));
        const QByteArray damaged = rawBytes(entryKey);
        QCOMPARE(uris(UserDefaultsUtil::getHistory()),
                 (QStringList{"/vexo/v1/videos/3/", "/vexo/v1/videos/1/"}));
        QVERIFY(!UserDefaultsUtil::findEpisodeInHistory(episode("2")));

        // Adding 4 and then re-adding 1 gives the order 1, 4, 3. The damaged entry stays stored
        // byte for byte, and the history list is not moved aside.
        UserDefaultsUtil::addEpisode(episode("4"), 10);
        UserDefaultsUtil::addEpisode(episode("1"), 20);
        QCOMPARE(uris(UserDefaultsUtil::getHistory()),
                 (QStringList{"/vexo/v1/videos/1/", "/vexo/v1/videos/4/", "/vexo/v1/videos/3/"}));
        QCOMPARE(rawBytes(entryKey), damaged);
        QVERIFY(m_store->keys(UserDefaultsUtil::kEpisodeHistory + QStringLiteral(".unreadable-")).isEmpty());

        // Watching it again replaces the damaged entry.
        UserDefaultsUtil::addEpisode(episode("2"), 30);
        // Re-adding video 2 overwrites its damaged entry, so all four videos read.
        QCOMPARE(UserDefaultsUtil::findEpisodeInHistory(episode("2"))->seekTime(), std::optional<int>(30));
        QCOMPARE(UserDefaultsUtil::getHistory().size(), qsizetype(4));
    }

    // An add or a remove writes the entry and little else, however long the list (a rewrite of
    // the whole list would write all of it each time).
    void changesWriteOnlyTheEntry()
    {
        // 800 entries per list, stored in the single-array form.
        QCborArray history, favorites;
        for (int i = 0; i < 800; ++i) {
            history.append(historyBlob(QString::number(i), i));
            favorites.append(
                UserDefaultsUtil::archive(QCborMap::fromJsonObject(programJson(QString::number(i), "P"))));
        }
        QVERIFY(m_store->setValue(UserDefaultsUtil::kEpisodeHistory, history));
        QVERIFY(m_store->setValue(UserDefaultsUtil::kFavoritePrograms, favorites));
        // The encoded size of the whole history array is the comparison figure for the writes
        // below.
        const qint64 listBytes = m_store->value(UserDefaultsUtil::kEpisodeHistory)->toCbor().size();
        // The first change of each brings the older form over, once.
        UserDefaultsUtil::addEpisode(episode("800"), 1);
        // These first changes convert both lists. Removing 799 leaves 799 favorites, ids 0 to 798.
        UserDefaultsUtil::removeProgramFromFavorites(program("799"));

        // Measuring starts only after the conversion, so the one-time rewrite is not counted.
        qint64 before = walSize();
        UserDefaultsUtil::addEpisode(episode("200"), 2); // moves to the front
        UserDefaultsUtil::addEpisode(episode("801"), 3); // new
        UserDefaultsUtil::removeProgramFromFavorites(program("100"));
        UserDefaultsUtil::addProgramToFavorites(program("100"));
        const qint64 grown = walSize() - before;
        qDebug("%lld bytes written for four changes to lists of %lld bytes", grown, listBytes);
        // Four changes have to write less than half of one list's encoded size.
        QVERIFY2(grown < listBytes / 2, qPrintable(QStringLiteral("%1 bytes for four changes").arg(grown)));

        // And what reads back is the list as it should be.
        const QList<VEXOEpisode> list = UserDefaultsUtil::getHistory();
        // 800 stored entries plus 800 and 801 make 802. The front is 801, 200 and 800, then the
        // original entries from 0 in order with 200 missing, so the last one is 799.
        QCOMPARE(list.size(), qsizetype(802));
        QCOMPARE(uris(list).mid(0, 4), (QStringList{"/vexo/v1/videos/801/", "/vexo/v1/videos/200/",
                                                    "/vexo/v1/videos/800/", "/vexo/v1/videos/0/"}));
        QCOMPARE(list.at(1).seekTime(), std::optional<int>(2));
        QCOMPARE(list.at(3).seekTime(), std::optional<int>(0));
        QCOMPARE(list.last().resourceURI(), QStringLiteral("/vexo/v1/videos/799/"));
        // Entry 0 still holds the exact dictionary of its original blob, which shows that the
        // conversion changed no content.
        QCOMPARE(list.at(3).episodeDictionary(), *UserDefaultsUtil::unarchive(history.at(0)));
        const QList<VEXOProgram> favs = UserDefaultsUtil::getFavoritePrograms();
        // 799 favorites remain. Program 100 was removed and then added again, so it is now last.
        QCOMPARE(favs.size(), qsizetype(799));
        QCOMPARE(favs.first().resourceURI(), QStringLiteral("/vexo/v1/programs/0/"));
        QCOMPARE(favs.last().resourceURI(), QStringLiteral("/vexo/v1/programs/100/"));
        QVERIFY(!UserDefaultsUtil::programInFavorites(program("799")));
    }

    // What goes in comes back with every key and value type, across a reopening of the store.
    void archivesKeepTypes()
    {
        // This source dictionary is also compared field by field after the reopening.
        const QJsonObject source = programJson(QStringLiteral("7"), QStringLiteral("Types"));
        UserDefaultsUtil::addProgramToFavorites(VEXOProgram::programWithDictionary(source));
        UserDefaultsUtil::addEpisode(episode("5"), 61);
        // A fixed offset of minus five hours, stored in the reminder as a CBOR date-time.
        const QDateTime local(QDate(2026, 3, 1), QTime(20, 0), QTimeZone(3600 * -5));
        UserDefaultsUtil::saveScheduleEvents(
            {QCborMap{{QStringLiteral("eventID"), QStringLiteral("E-1")},
                      {QStringLiteral("eventTitle"), QStringLiteral("Harbor Lights")},
                      {QStringLiteral("eventDate"), QCborValue(local)},
                      {QStringLiteral("eventDetail"), QStringLiteral("On KXZR")}}});

        // Closing and reopening on the same path proves the values come from the file and not from
        // memory. The shared pointer is cleared before the old store is destroyed.
        KeyValueStore::setShared(nullptr);
        const QString path = m_store->path();
        m_store.reset();
        m_store = std::make_unique<KeyValueStore>(path);
        KeyValueStore::setShared(m_store.get());

        const QList<VEXOProgram> favorites = UserDefaultsUtil::getFavoritePrograms();
        QCOMPARE(favorites.size(), qsizetype(1));
        // Equality is checked in both directions, CBOR against the JSON source converted and JSON
        // against the source, so no value changed type.
        QCOMPARE(favorites.first().programDictionary(), QCborMap::fromJsonObject(source));
        QCOMPARE(favorites.first().programDictionary().toJsonObject(), source);
        const QCborMap stored = favorites.first().programDictionary();
        QVERIFY(stored.value(QLatin1String("rating")).isDouble());
        QVERIFY(stored.value(QLatin1String("featured")).isBool());
        QVERIFY(stored.value(QLatin1String("nola_root")).isNull());

        const QList<VEXOEpisode> history = UserDefaultsUtil::getHistory();
        QCOMPARE(history.size(), qsizetype(1));
        const QCborMap entry = history.first().episodeDictionary();
        // seek_time stays an integer and last_watched a date-time. lastWatched equals the current
        // clock, because the clock was not moved in this test.
        QVERIFY(entry.value(QLatin1String("seek_time")).isInteger());
        QVERIFY(entry.value(QLatin1String("last_watched")).isDateTime());
        QCOMPARE(history.first().lastWatched(), std::optional<QDateTime>(m_clock.now()));

        const QList<QCborMap> events = UserDefaultsUtil::getScheduleEvents();
        QCOMPARE(events.size(), qsizetype(1));
        QVERIFY(events.first().value(QLatin1String("eventDate")).isDateTime());
        // QDateTime equality compares instants, so this checks the stored moment.
        QCOMPARE(events.first().value(QLatin1String("eventDate")).toDateTime(), local);
    }

    void programChoices()
    {
        // An empty map is stored and read as present, which is distinct from absent.
        QVERIFY(!UserDefaultsUtil::getProgramChoices().has_value());
        UserDefaultsUtil::saveProgramChoices({});
        QVERIFY(UserDefaultsUtil::getProgramChoices().has_value());
        QVERIFY(UserDefaultsUtil::getProgramChoices()->isEmpty());

        const QMap<QString, QCborMap> choices{
            {QStringLiteral("12"), QCborMap{{QStringLiteral("original_id"), 12},
                                            {QStringLiteral("name"), "Harbor"},
                                            {QStringLiteral("id"), 901},
                                            {QStringLiteral("program_id"), "12"}}},
            {QStringLiteral("40"), QCborMap{{QStringLiteral("original_id"), 40},
                                            {QStringLiteral("name"), "Fields"},
                                            {QStringLiteral("id"), 902},
                                            {QStringLiteral("program_id"), "40"}}}};
        UserDefaultsUtil::saveProgramChoices(choices);
        // The whole map is stored as one byte-array blob, unlike the lists, which keep one blob
        // per entry.
        QVERIFY(m_store->value(UserDefaultsUtil::kProgramChoices)->isByteArray()); // one blob
        using Choices = std::optional<QMap<QString, QCborMap>>;
        QCOMPARE(UserDefaultsUtil::getProgramChoices(), Choices(choices));
        UserDefaultsUtil::resetProgramChoices();
        QVERIFY(!UserDefaultsUtil::getProgramChoices().has_value());
    }

    // The profile synchroniser and the info panel call in from background threads while the
    // main thread adds: no addition may be lost.
    void concurrentCallers()
    {
        // Three queues each add 20 videos with ids 1000*(q+1)+i, so queue 0 uses 1000 to 1019 and
        // queue 2 uses 3000 to 3019. The main thread adds 0 to 19, giving 80 distinct ids in all.
        constexpr int perThread = 20;
        std::vector<std::unique_ptr<WorkQueue>> queues;
        for (int q = 0; q < 3; ++q) {
            queues.push_back(std::make_unique<WorkQueue>(QStringLiteral("settings-%1").arg(q)));
            WorkQueue* queue = queues.back().get();
            queue->async([q] {
                for (int i = 0; i < perThread; ++i) {
                    UserDefaultsUtil::addEpisode(episode(QString::number(1000 * (q + 1) + i)), i);
                    UserDefaultsUtil::saveProgramChoices(
                        {{QString::number(i), QCborMap{{QStringLiteral("id"), i}}}});
                    // The result is ignored; the call makes reads run at the same time as the
                    // other threads' writes.
                    UserDefaultsUtil::getProgramChoices();
                }
            });
        }
        for (int i = 0; i < perThread; ++i) {
            UserDefaultsUtil::addEpisode(episode(QString::number(i)), i);
            UserDefaultsUtil::addProgramToFavorites(program(QString::number(i)));
        }
        // All queues must be idle before the checks, so that every addition has finished.
        for (auto& queue : queues)
            queue->waitForIdle();
        // Any lost history add shows up as fewer than 80 entries.
        QCOMPARE(UserDefaultsUtil::getHistory().size(), qsizetype(4 * perThread));
        // Only the main thread adds favorites, so exactly 20 are expected.
        QCOMPARE(UserDefaultsUtil::getFavoritePrograms().size(), qsizetype(perThread));
        QVERIFY(UserDefaultsUtil::getProgramChoices().has_value());
    }
};

QTEST_MAIN(TestUserDefaults)
#include "test_user_defaults.moc"
