// What a launch is given: the command line, and the INI file `--config` names. The command line
// must always end in a decision (a failure with a message, or none); a configuration file is
// taken whole or not at all, and only with keys the product knows.
#include "FuzzSupport.h"
#include "StartupOptions.h"
#include "core/Config.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    return 0;
}

static void commandLine(const QByteArray& text)
{
    // Arguments separated by NUL, as the kernel hands them over.
    QStringList arguments{QStringLiteral("zrp-tablet")};
    for (const QByteArray& a : text.split('\0'))
        arguments << QString::fromLocal8Bit(a);
    const StartupOptions o = StartupOptions::parse(arguments);
    FUZZ_REQUIRE((o.action == StartupOptions::Action::Fail) == !o.error.isEmpty());
    for (const QString& link : o.links) {
        FUZZ_REQUIRE(arguments.contains(link));
        FUZZ_REQUIRE(link.contains(QLatin1String("://")));
    }
    if (o.action == StartupOptions::Action::Run)
        FUZZ_REQUIRE(o.configFile.isEmpty() || o.sandboxURL.isEmpty());
}

static void iniFile(const QByteArray& text)
{
    static QTemporaryDir dir;
    static quint64 serial = 0;
    FUZZ_REQUIRE(dir.isValid());
    // A new name each time: the INI reader caches files by name and modification time.
    const QString path = dir.filePath(QStringLiteral("zrp-%1.ini").arg(++serial));
    {
        QFile f(path);
        FUZZ_REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_REQUIRE(f.write(text) == text.size());
    }
    zrp::Config config;
    const QStringList keys = config.keys();
    QStringList before;
    for (const QString& k : keys)
        before << config.value(k);
    zrp::Error error;
    const bool ok = config.loadIni(path, &error);
    FUZZ_REQUIRE(config.keys() == keys); // never a key the product does not know
    if (!ok) {
        FUZZ_REQUIRE(!error.isNull());
        for (qsizetype i = 0; i < keys.size(); ++i)
            FUZZ_REQUIRE(config.value(keys[i]) == before[i]); // nothing half-applied
    }
    // The same text read again gives the same answer and the same values (under another name:
    // the INI reader reports a format error only when it first parses a file).
    const QString copy = path + QStringLiteral("-again");
    FUZZ_REQUIRE(QFile::copy(path, copy));
    zrp::Config second;
    FUZZ_REQUIRE(second.loadIni(copy) == ok);
    QFile::remove(copy);
    for (const QString& k : keys)
        FUZZ_REQUIRE(second.value(k) == config.value(k));
    (void)config.boolValue(keys.value(int(text.size() % std::max<qsizetype>(1, keys.size()))), false);
    QFile::remove(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1)
        iniFile(rest);
    else
        commandLine(rest);
    return 0;
}
