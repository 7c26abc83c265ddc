/*
 * Answers questions about the machine the client runs on: its identifier, a description and a
 * numeric type derived from it, screen scale and width, and a hardware address hashed into device
 * identifiers. It also returns the bundle facts stamped in at build time. Real values are computed
 * once and cached in function-local statics. The Overrides struct, guarded by its mutex, lets
 * tests pin the machine name, screen width and hardware address, and each getter with an override
 * checks it before falling back to the real value. platformDescription, platformType and
 * supportsSystemMirroring all start from platformName, so an override there changes all three.
 */
#include "Device.h"

#include "BuildInfo.h"
#include "Text.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QNetworkInterface>
#include <QScreen>
#include <QSysInfo>
#include <mutex>
#include <sys/utsname.h>

namespace zrp {
namespace Device {

namespace {

// Test overrides read by the getters below; every read and write takes the mutex, and a getter
// releases it before it computes a real value.
struct Overrides
{
    std::mutex mutex;
    QString platformName;
    // Negative means no override; zero or more is returned as the width as it stands.
    int screenWidth = -1;
    // A separate flag because an overridden address may itself be nullopt, so tests can pin "no
    // address" as well as a specific one.
    bool macOverridden = false;
    std::optional<QString> mac;
};

Overrides& overrides()
{
    static Overrides o;
    return o;
}

QString realMachine()
{
    struct utsname u
    {};
    // The machine field of uname, e.g. "x86_64" on a desktop host; QSysInfo's architecture is used
    // only when uname fails.
    if (uname(&u) == 0)
        return QString::fromLatin1(u.machine);
    return QSysInfo::currentCpuArchitecture();
}

// The interface that carries the default route, so the identifier follows the machine's
// primary connection rather than whichever interface enumerates first.
QString defaultRouteInterface()
{
    QFile f(QStringLiteral("/proc/net/route"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    f.readLine(); // header
    while (!f.atEnd()) {
        // Each row is whitespace-separated, with the interface in column 0 and the destination in
        // hex in column 1; a destination of 00000000 is the default route, and the first such row
        // wins. Without the file the result is empty and realMacAddress falls back to the first
        // interface that is up.
        const QList<QByteArray> cols = f.readLine().simplified().split(' ');
        if (cols.size() > 2 && cols[1] == "00000000")
            return QString::fromLatin1(cols[0]);
    }
    return QString();
}

// Normalises Qt's colon-separated form to six upper-case two-digit groups, e.g. "0:1a:2b:3c:4d:5e"
// becomes "00:1A:2B:3C:4D:5E". Addresses without exactly six groups, with a group that is not hex
// or is above 255, or with every group zero are refused.
std::optional<QString> formatHardwareAddress(const QString& qtForm)
{
    const QStringList parts = qtForm.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return std::nullopt;
    QString out;
    bool anyNonZero = false;
    for (const QString& p : parts) {
        bool ok = false;
        const uint b = p.toUInt(&ok, 16);
        if (!ok || b > 255)
            return std::nullopt;
        anyNonZero = anyNonZero || b != 0;
        if (!out.isEmpty())
            out += QLatin1Char(':');
        out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    if (!anyNonZero)
        return std::nullopt;
    return out;
}

std::optional<QString> realMacAddress()
{
    const QString preferred = defaultRouteInterface();
    std::optional<QString> fallback;
    // Loopback and address-less interfaces are skipped. The default-route interface wins as soon
    // as it is met; otherwise the first interface that is up with a valid address is kept, and
    // nullopt is returned when neither exists.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        auto mac = formatHardwareAddress(i.hardwareAddress());
        if (!mac)
            continue;
        if (i.name() == preferred)
            return mac;
        if (!fallback && i.flags().testFlag(QNetworkInterface::IsUp))
            fallback = mac;
    }
    return fallback;
}

const QHash<QString, QString>& descriptionTable()
{
    static const QHash<QString, QString> table = {
        {"iFPGA", "iFPGA"},
        {"iPhone1,1", "iPhone 1G"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4 (GSM)"},
        {"iPhone3,3", "iPhone 4 (CDMA)"},
        {"iPhone4,1", "iPhone 4S (GSM)"},
        {"iPhone4,3", "iPhone 4S (CDMA)"},
        {"iPod1,1", "iPod touch 1G"},
        {"iPod2,1", "iPod touch 2G"},
        {"iPod3,1", "iPod touch 3G"},
        {"iPod4,1", "iPod touch 4G"},
        {"iPad1,1", "iPad 1G"},
        {"iPad2,1", "iPad 2G (WiFi)"},
        {"iPad2,2", "iPad 2G (3G GSM)"},
        {"iPad2,3", "iPad 2G (3G CDMA)"},
        {"iPad3,1", "iPad 3G (WiFi)"},
        {"iPad3,2", "iPad 3G (4G GSM)"},
        {"iPad3,3", "iPad 3G (4G CDMA)"},
        {"AppleTV2,1", "Apple TV 2G"},
    };
    return table;
}

// Device models read "<family><major>,<minor>"; a name without the comma is the CPU architecture
// of the desktop host ("x86_64", "aarch64", "i686"). The client is a tablet application on every
// host and in a window of any width, so a host always stands in for a tablet: anything else would
// pick the phone key, stream and images.
bool isHostMachine(const QString& name)
{
    return !name.contains(QLatin1Char(','));
}

} // namespace

int userInterfaceIdiom()
{
    return IdiomPad;
}

double screenScale()
{
    // qobject_cast fails for a console-only QCoreApplication or when there is no application, and
    // both cases yield 1.0.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            return s->devicePixelRatio();
    return 1.0;
}

int mainScreenWidthPoints()
{
    {
        // The inner braces drop the lock before Qt is queried.
        std::lock_guard lock(overrides().mutex);
        if (overrides().screenWidth >= 0)
            return overrides().screenWidth;
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            return s->geometry().width();
    return 1024; // the window's own width when no screen is known
}

QString systemVersion()
{
    return QSysInfo::productVersion();
}

QString platformName()
{
    {
        std::lock_guard lock(overrides().mutex);
        if (!overrides().platformName.isEmpty())
            return overrides().platformName;
    }
    // Computed on the first call that finds no override and reused afterwards, so clearing the
    // override returns to this value.
    static const QString machine = realMachine();
    return machine;
}

QString platformDescription()
{
    // Exact table entries come first, then family prefixes, then the host check. E.g. "iPad3,4"
    // gives "Unknown iPad", "x86_64" gives "iPad Simulator", and "AppleTV3,1", which has a comma
    // but no known prefix, gives "Unknown iOS device".
    const QString name = platformName();
    const auto& table = descriptionTable();
    auto it = table.find(name);
    if (it != table.end())
        return it.value();
    if (name.startsWith(QLatin1String("iPhone")))
        return QStringLiteral("Unknown iPhone");
    if (name.startsWith(QLatin1String("iPod")))
        return QStringLiteral("Unknown iPod");
    if (name.startsWith(QLatin1String("iPad")))
        return QStringLiteral("Unknown iPad");
    if (isHostMachine(name))
        return QStringLiteral("iPad Simulator");
    return QStringLiteral("Unknown iOS device");
}

int platformType()
{
    // Order matters: exact names and the narrower prefixes "iPhone2" and "iPhone4" are tested
    // before the bare family prefixes. E.g. "iPhone4,2" gives 9, "iPhone5,1" gives 19, "iPad3,1"
    // (not matched exactly here) gives 21, "x86_64" gives 3 and "AppleTV3,1" gives 0.
    const QString n = platformName();
    auto is = [&](const char* s) { return n == QLatin1String(s); };
    auto starts = [&](const char* s) { return n.startsWith(QLatin1String(s)); };
    if (is("iFPGA"))
        return 22;
    if (is("iPhone1,1"))
        return 4;
    if (is("iPhone1,2"))
        return 5;
    if (starts("iPhone2"))
        return 6;
    if (is("iPhone3,1"))
        return 7;
    if (is("iPhone3,3"))
        return 8;
    if (starts("iPhone4"))
        return 9;
    if (is("iPod1,1"))
        return 10;
    if (is("iPod2,1"))
        return 11;
    if (is("iPod3,1"))
        return 12;
    if (is("iPod4,1"))
        return 13;
    if (is("iPad1,1"))
        return 14;
    if (is("iPad2,1"))
        return 15;
    if (is("iPad2,2"))
        return 16;
    if (is("iPad2,3"))
        return 17;
    if (is("AppleTV2,1"))
        return 18;
    if (starts("iPhone"))
        return 19;
    if (starts("iPod"))
        return 20;
    if (starts("iPad"))
        return 21;
    if (isHostMachine(n))
        return 3;
    return 0;
}

bool supportsSystemMirroring()
{
    // Types 9, 15, 16 and 17 are any "iPhone4" name and "iPad2,1" to "iPad2,3"; a desktop host,
    // type 3, is not among them.
    const int t = platformType();
    return t == 9 || t == 15 || t == 16 || t == 17;
}

std::optional<QString> macaddress()
{
    {
        // An overridden nullopt is returned as it is rather than falling through to the real
        // address.
        std::lock_guard lock(overrides().mutex);
        if (overrides().macOverridden)
            return overrides().mac;
    }
    static const std::optional<QString> mac = realMacAddress();
    return mac;
}

QString uniqueDeviceIdentifier()
{
    // value_or turns a missing address into an empty prefix, so every machine without one gets the
    // same identifier for a given bundle identifier.
    return Text::stringFromMD5(macaddress().value_or(QString()) + Bundle::identifier());
}

QString uniqueGlobalDeviceIdentifier()
{
    // Hashes the address alone, so the result does not change with the bundle identifier.
    return Text::stringFromMD5(macaddress().value_or(QString()));
}

void setPlatformNameForTesting(const QString& name)
{
    std::lock_guard lock(overrides().mutex);
    overrides().platformName = name;
}

void setMainScreenWidthForTesting(int points)
{
    std::lock_guard lock(overrides().mutex);
    overrides().screenWidth = points;
}

// With override false, macaddress ignores address and uses the real, cached one again.
void setMacAddressForTesting(const std::optional<QString>& address, bool override)
{
    std::lock_guard lock(overrides().mutex);
    overrides().macOverridden = override;
    overrides().mac = address;
}

} // namespace Device

namespace Bundle {
// These values come from macros in BuildInfo.h and are fixed when the application is built.
QString version()
{
    return QStringLiteral(ZRP_BUNDLE_VERSION);
}
QString shortVersion()
{
    return QStringLiteral(ZRP_SHORT_VERSION);
}
QString internalVersion()
{
    return QStringLiteral(ZRP_INTERNAL_VERSION);
}
QString identifier()
{
    return QStringLiteral(ZRP_BUNDLE_IDENTIFIER);
}
QString displayName()
{
    return QStringLiteral(ZRP_DISPLAY_NAME);
}
QString name()
{
    // A fixed name, matching the folder name Config appends under the XDG homes.
    return QStringLiteral("zrp-tablet");
}
} // namespace Bundle

} // namespace zrp
