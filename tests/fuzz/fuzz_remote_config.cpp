// The remote configuration file, line by line, as a download hands it over: it must end, never
// crash, keep every timing it read equal to what the file said, and keep what it saved equal to
// what it holds.
#include "FuzzSupport.h"
#include "ZRPRemoteConfig.h"
#include "profile/UserDefaultsUtil.h"

#include <QRegularExpression>
#include <QWidget>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    fuzz::sharedStore();
    return 0;
}

// What a value means, worked out independently of the reader: blanks, a sign, digits (ASCII
// only), clamped to 32 bits.
static qint32 expectedInteger(const QString& text)
{
    static const QRegularExpression leading(QStringLiteral("^[ \\t]*([+-]?)0*([0-9]*)"));
    const QRegularExpressionMatch m = leading.match(text);
    const bool negative = m.captured(1) == QLatin1String("-");
    const QString digits = m.captured(2);
    if (digits.size() > 10)
        return negative ? INT32_MIN : INT32_MAX;
    const qint64 v = digits.isEmpty() ? 0 : (negative ? -digits.toLongLong() : digits.toLongLong());
    return qint32(std::clamp<qint64>(v, INT32_MIN, INT32_MAX));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file = fuzz::bytes(data, size);
    ZRPRemoteConfig* config = ZRPRemoteConfig::sharedInstance();
    qint32 fast = config->backgroundFastTime();
    qint32 splash = config->backgroundSplashTime();
    qint32 refresh = config->backgroundRefreshTime();
    // The last line of each key wins.
    for (QString line :
         QString::fromLatin1(file).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split('\n')) {
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        if (parts[0] == QLatin1String("background_fast_time"))
            fast = expectedInteger(parts[1]);
        else if (parts[0] == QLatin1String("background_splash_time"))
            splash = expectedInteger(parts[1]);
        else if (parts[0] == QLatin1String("background_refresh_time"))
            refresh = expectedInteger(parts[1]);
    }
    config->readData(file);
    FUZZ_REQUIRE(config->backgroundFastTime() == fast);
    FUZZ_REQUIRE(config->backgroundSplashTime() == splash);
    FUZZ_REQUIRE(config->backgroundRefreshTime() == refresh);
    FUZZ_REQUIRE(UserDefaultsUtil::integerForKey(UserDefaultsUtil::kBackgroundFastTime) == qint64(fast));
    FUZZ_REQUIRE(UserDefaultsUtil::integerForKey(UserDefaultsUtil::kBackgroundSplashTime) == qint64(splash));
    FUZZ_REQUIRE(UserDefaultsUtil::integerForKey(UserDefaultsUtil::kBackgroundRefreshTime) ==
                 qint64(refresh));
    // An update offer puts an alert up; none may pile up across inputs (bounded memory).
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
    // An alert with no window to show in deletes itself on a later turn of the event loop, which
    // a fuzzer never runs: those deletions run here, or every offer stays in memory.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
