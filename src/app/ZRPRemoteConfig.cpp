/*
 * Keeps three background timing values and offers an update when the running version is below a
 * minimum, both read from a downloaded key=value text file. Values start from stored user
 * defaults. loadSettings fetches the file, and its callback passes the body to readData. readData
 * parses each line, updates the fields, saves them back and emits settingsApplied. One shared
 * instance is created lazily under a mutex and can be deleted with resetSharedInstance.
 */
#include "ZRPRemoteConfig.h"

#include "core/Config.h"
#include "core/Device.h"
#include "core/VersionComparator.h"
#include "net/HttpClient.h"
#include "profile/UserDefaultsUtil.h"
#include "ui/AlertView.h"
#include "ui/Kit.h"

#include <mutex>

using namespace zrp;

namespace {
std::mutex g_mutex;
ZRPRemoteConfig* g_instance = nullptr;

// A missing key and a stored zero both give the fallback, so a file value of 0 lasts only until
// the next launch. Stored values outside the 32-bit range are clamped.
qint32 storedOrDefault(const QString& key, qint32 fallback)
{
    const std::optional<qint64> v = UserDefaultsUtil::integerForKey(key);
    if (!v || *v == 0)
        return fallback;
    return qint32(std::clamp<qint64>(*v, INT32_MIN, INT32_MAX));
}
} // namespace

ZRPRemoteConfig* ZRPRemoteConfig::sharedInstance()
{
    // Creation here and deletion in resetSharedInstance take the same mutex.
    std::lock_guard lock(g_mutex);
    if (!g_instance)
        g_instance = new ZRPRemoteConfig();
    return g_instance;
}

void ZRPRemoteConfig::resetSharedInstance()
{
    std::lock_guard lock(g_mutex);
    delete g_instance;
    g_instance = nullptr;
}

// Defaults used when nothing usable is stored: 60, 180 and 108000.
ZRPRemoteConfig::ZRPRemoteConfig()
{
    m_backgroundFastTime = storedOrDefault(UserDefaultsUtil::kBackgroundFastTime, 60);
    m_backgroundSplashTime = storedOrDefault(UserDefaultsUtil::kBackgroundSplashTime, 180);
    m_backgroundRefreshTime = storedOrDefault(UserDefaultsUtil::kBackgroundRefreshTime, 108000);
}

void ZRPRemoteConfig::loadSettings()
{
    m_receivedData.clear();
    // Cancelling the running request means only the latest fetch is parsed.
    if (m_task)
        m_task->cancel();
    HttpRequest req(Config::shared().url(QStringLiteral("remote_config.url")));
    req.timeoutMs = 60000;
    // If the object is deleted before the response arrives, for example by resetSharedInstance,
    // the callback returns without touching it.
    QPointer<ZRPRemoteConfig> self(this);
    m_task = HttpClient::shared().send(req, [self](const HttpResponse& r, const Error& e) {
        if (!self)
            return;
        self->m_task = nullptr;
        // A failed download, an error page included, changes and saves nothing.
        if (e || r.status >= 400)
            return;
        self->m_receivedData = r.body;
        self->readData(self->m_receivedData);
    });
}

// Skips leading spaces and tabs, takes one optional sign, then reads ASCII digits up to the first
// other character. For example, " -42s" gives -42, "abc" gives 0, and "99999999999" gives
// 2147483647.
qint32 ZRPRemoteConfig::leadingInteger(const QString& text)
{
    int i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Stopping only above INT32_MAX + 1 keeps "-2147483648" exact after negation.
        if (value > qint64(INT32_MAX) + 1)
            break; // clamped below; no overflow on a long run of digits
    }
    if (negative)
        value = -value;
    return qint32(std::clamp<qint64>(value, INT32_MIN, INT32_MAX));
}

void ZRPRemoteConfig::readData(const QByteArray& data)
{
    // Null data returns early, so nothing is saved and no signal is emitted.
    if (data.isNull())
        return;
    // The file is plain ASCII; any other byte is taken as Latin-1 and so never matches a key.
    QString text = QString::fromLatin1(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Lines with no '=' or more than one are skipped. Keys must match exactly, so a space
        // beside '=' defeats the match.
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        const QString& key = parts[0];
        const QString& value = parts[1];
        if (key == QLatin1String("background_fast_time"))
            m_backgroundFastTime = leadingInteger(value);
        else if (key == QLatin1String("background_splash_time"))
            m_backgroundSplashTime = leadingInteger(value);
        else if (key == QLatin1String("background_refresh_time"))
            m_backgroundRefreshTime = leadingInteger(value);
        else if (key == QLatin1String("minimum_version"))
            checkMinimumVersion(value);
    }
    // Runs even when no key matched, writing the current values back unchanged.
    saveValuesToUserDefaults();
    emit settingsApplied();
}

void ZRPRemoteConfig::saveValuesToUserDefaults()
{
    UserDefaultsUtil::setInteger(UserDefaultsUtil::kBackgroundFastTime, m_backgroundFastTime);
    UserDefaultsUtil::setInteger(UserDefaultsUtil::kBackgroundSplashTime, m_backgroundSplashTime);
    UserDefaultsUtil::setInteger(UserDefaultsUtil::kBackgroundRefreshTime, m_backgroundRefreshTime);
}

void ZRPRemoteConfig::checkMinimumVersion(const QString& minimum)
{
    // An alert appears only when the minimum compares greater than the running version. Each
    // minimum_version line creates its own alert.
    if (VersionComparator::compare(minimum, Bundle::version()) <= 0)
        return;
    auto* alert = new ui::AlertView(
        QStringLiteral("New Version Available"),
        QStringLiteral("Please update to the new ZRP app.  We've made improvements to make your experience "
                       "better than ever before. Enjoy!"),
        QString(), {QStringLiteral("Update Now")});
    // Only the viewer's own press opens the store: the splash closes this alert too when the
    // app leaves the screen, and the next fetch asks again.
    connect(alert, &ui::AlertView::clickedButtonAtIndex, this, [this](int) { openStorePage(); });
    alert->show();
    emit updateOffered();
}

void ZRPRemoteConfig::openStorePage()
{
    zrp::ui::openExternalUrlOrTell(Config::shared().url(QStringLiteral("store.app_url")));
}
