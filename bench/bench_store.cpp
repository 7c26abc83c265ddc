// Durable writes and reads of the key-value store: median and 90th percentile of one write of a
// 100 KB value (committed, fsynced) and of one read of it, with 10,000 keys already stored.
// Small values for comparison with the settings the application mostly writes, and the cost
// of opening such a store. Then the settings lists: one history add and one favorites
// remove-and-add, at 10 and at 3,000 stored entries of catalog-sized records.
#include "catalog/VEXOClientAPI.h"
#include "core/Device.h"
#include "profile/UserDefaultsUtil.h"
#include "store/KeyValueStore.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using zrp::KeyValueStore;

namespace {

struct Figures
{
    double median = -1;
    double p90 = -1;
};

// Milliseconds per call; a failed call is reported and left out.
Figures measure(int runs, const std::function<bool(int)>& call)
{
    std::vector<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const bool ok = call(i);
        const double elapsed = t.nsecsElapsed() / 1e6;
        if (!ok) {
            std::printf("  call %d failed\n", i);
            continue;
        }
        ms.push_back(elapsed);
    }
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
    return f;
}

void print(const char* what, int runs, Figures f)
{
    std::printf("%-44s median %8.3f ms   p90 %8.3f ms   (%d runs)\n", what, f.median, f.p90, runs);
}

// Bytes this process has handed to write calls so far (Linux); -1 elsewhere.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A catalog video about the size of the real ones (about 2.3 KB archived).
QJsonObject videoJson(int id)
{
    QJsonArray files;
    for (int f = 0; f < 6; ++f)
        files.append(
            QJsonObject{{"video_encoding", QJsonObject{{"mime_type", "application/x-mpegURL"},
                                                       {"name", QStringLiteral("iPad-16x9-%1").arg(f)}}},
                        {"video_data_url",
                         QStringLiteral("https://media.example/videos/%1/rendition-%2.m3u8").arg(id).arg(f)},
                        {"length_mseconds", 1800000}});
    QJsonArray images;
    for (int i = 0; i < 4; ++i)
        images.append(
            QJsonObject{{"url", QStringLiteral("https://img.example/videos/%1/%2.png").arg(id).arg(i)},
                        {"type", QJsonObject{{"usage_type", QStringLiteral("iPad-%1").arg(i)}}}});
    return QJsonObject{
        {"resource_uri", QStringLiteral("/vexo/v1/videos/%1/").arg(id)},
        {"title", QStringLiteral("Video number %1 of a long-running program").arg(id)},
        {"long_description", QString(600, QLatin1Char('d'))},
        {"tp_media_object_id", 2365000000LL + id},
        {"availability", "Available"},
        {"airdate", "2025-11-02 19:00:00"},
        {"mediafiles", files},
        {"associated_images", images},
        {"is_segment", false},
        {"program", QJsonObject{{"resource_uri", "/vexo/v1/programs/1/"}, {"title", "Harbor Lights"}}},
    };
}

QJsonObject programJson(int id)
{
    return QJsonObject{{"resource_uri", QStringLiteral("/vexo/v1/programs/%1/").arg(id)},
                       {"title", QStringLiteral("Program number %1").arg(id)},
                       {"long_description", QString(400, QLatin1Char('p'))},
                       {"producer", QJsonObject{{"name", "KXZR"}}}};
}

// The two growing lists of the settings, each holding `entries` records as an older version
// left them; the first change (which brings them to the current form) is not measured.
void measureLists(const QString& folder, int entries)
{
    KeyValueStore store(folder + QStringLiteral("/lists-%1.sqlite").arg(entries));
    KeyValueStore::setShared(&store);
    QCborArray history, favorites;
    for (int i = 0; i < entries; ++i) {
        QCborMap entry = QCborMap::fromJsonObject(videoJson(i));
        VEXOEpisode::addSeekTimeToDictionary(i, entry);
        history.append(UserDefaultsUtil::archive(entry));
        favorites.append(UserDefaultsUtil::archive(QCborMap::fromJsonObject(programJson(i))));
    }
    store.setValue(UserDefaultsUtil::kEpisodeHistory, history);
    store.setValue(UserDefaultsUtil::kFavoritePrograms, favorites);
    UserDefaultsUtil::addEpisode(*VEXOEpisode::episodeWithDictionary(videoJson(entries)), 1);
    UserDefaultsUtil::removeProgramFromFavorites(VEXOProgram::programWithDictionary(programJson(0)));
    UserDefaultsUtil::addProgramToFavorites(VEXOProgram::programWithDictionary(programJson(0)));

    constexpr int runs = 41;
    const qint64 writtenBefore = bytesWritten();
    char label[80];
    // Half new videos, half videos already somewhere in the list (moved to the front).
    std::snprintf(label, sizeof label, "history add, %d entries", entries);
    print(label, runs, measure(runs, [&](int i) {
              const int id = i % 2 ? entries + 1 + i : (i * 7919) % entries;
              UserDefaultsUtil::addEpisode(*VEXOEpisode::episodeWithDictionary(videoJson(id)), i);
              return true;
          }));
    std::snprintf(label, sizeof label, "favorites remove + add, %d entries", entries);
    print(label, runs, measure(runs, [&](int i) {
              const VEXOProgram p = VEXOProgram::programWithDictionary(programJson((i * 7919) % entries));
              UserDefaultsUtil::removeProgramFromFavorites(p);
              UserDefaultsUtil::addProgramToFavorites(p);
              return true;
          }));
    std::printf("  written to files by those %d changes: %.2f MB\n", 3 * runs,
                (bytesWritten() - writtenBefore) / 1e6);
    const int stored = int(UserDefaultsUtil::getHistory().size());
    std::printf("  history reads back %d entries (expected %d)\n", stored, entries + 1 + runs / 2);
    KeyValueStore::setShared(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    KeyValueStore store(dir.filePath(QStringLiteral("settings.sqlite")));
    if (!store.isOpen()) {
        std::printf("cannot open the store: %s\n", qPrintable(store.openError().description()));
        return 0;
    }

    // 10,000 keys of settings-sized values, in batches.
    constexpr int existing = 10000;
    for (int batch = 0; batch < existing / 500; ++batch) {
        QList<std::pair<QString, QCborValue>> rows;
        for (int i = batch * 500; i < (batch + 1) * 500; ++i)
            rows.append(
                {QStringLiteral("fill.%1").arg(i, 5, 10, QLatin1Char('0')),
                 QCborMap{{QStringLiteral("resource_uri"), QStringLiteral("/vexo/v1/program/%1/").arg(i)},
                          {QStringLiteral("title"), QStringLiteral("Program number %1").arg(i)},
                          {QStringLiteral("seek_time"), i}}});
        if (!store.setValues(rows)) {
            std::printf("cannot fill the store\n");
            return 0;
        }
    }
    std::printf("store holds %lld keys\n", qint64(store.keys().size()));

    QByteArray big(100 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) ^ (i >> 7));

    // Ten keys in turn, so each write replaces a value of the same size as in real use.
    constexpr int writes = 101;
    print("durable write, 100 KB value", writes, measure(writes, [&](int i) {
              big[0] = char(i);
              return store.setValue(QStringLiteral("big.%1").arg(i % 10), big);
          }));

    constexpr int reads = 301;
    print("read, 100 KB value", reads, measure(reads, [&](int i) {
              const auto v = store.value(QStringLiteral("big.%1").arg(i % 10));
              return v && v->toByteArray().size() == big.size();
          }));

    print("durable write, small value", writes, measure(writes, [&](int i) {
              return store.setValue(QStringLiteral("SelectedZip"),
                                    QStringLiteral("9%1").arg(i, 4, 10, QLatin1Char('0')));
          }));
    print("read, small value", reads, measure(reads, [&](int i) {
              return store.value(QStringLiteral("fill.%1").arg((i * 37) % existing, 5, 10, QLatin1Char('0')))
                  .has_value();
          }));

    // Opening runs the integrity check; this is what a launch pays with a store this size.
    const QString path = store.path();
    constexpr int opens = 9;
    print("open with integrity check (10,000 keys)", opens, measure(opens, [&](int) {
              KeyValueStore again(path);
              return again.isOpen() && again.movedAsidePath().isEmpty();
          }));

    VEXOClientAPI::setDeviceForTesting(zrp::Device::IdiomPad, false);
    for (int entries : {10, 3000})
        measureLists(dir.path(), entries);
    return 0;
}
