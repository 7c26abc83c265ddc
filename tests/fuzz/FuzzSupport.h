// What the fuzz targets share: one application object (offscreen), a private data folder on a
// memory file system for the stores, and a check that names the broken property before aborting
// (libFuzzer then keeps the input as a crash).
#pragma once

#include "core/Config.h"
#include "store/KeyValueStore.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

#define FUZZ_REQUIRE(cond)                                                                         \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(#cond);                                                                   \
    } while (0)

// The application object; widgets (alerts) need one. Made once per process.
inline void ensureApplication()
{
    // Never destroyed: the process ends with libFuzzer's exit(), after Qt's own statics are gone.
    static QApplication* app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

// A data folder of this process (on /dev/shm when there is one: the store syncs every write) with
// a settings store installed as the shared one.
inline zrp::KeyValueStore* sharedStore()
{
    static zrp::KeyValueStore* store = nullptr;
    if (store)
        return store;
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/zrp-fuzz-XXXXXX"));
    if (!dir.isValid())
        fail("no temporary folder");
    dir.setAutoRemove(false);
    // Removed at exit with the standard library only (Qt's statics may be gone by then); a run
    // that crashed leaves it behind.
    static std::string path;
    path = dir.path().toStdString();
    std::atexit([] { std::filesystem::remove_all(path); });
    zrp::Config::shared().setDataDir(dir.path());
    // Never destroyed, like the application object.
    store = new zrp::KeyValueStore(dir.filePath(QStringLiteral("settings.sqlite")));
    if (!store->isOpen())
        fail("the settings store does not open");
    zrp::KeyValueStore::setShared(store);
    return store;
}

} // namespace fuzz
