/*
 * Builds the product's position source and implements the NMEA replay behind it.
 * createPositionSource picks, in order, a factory installed by tests, the file named by the
 * "location.nmea_file" key, or Qt's default source. NmeaFileSource hooks Qt's per-sentence parsing
 * to move recorded time stamps onto the product clock, fixing the offset at the first sentence
 * that carries both a date and a time.
 */
#include "PositionSource.h"

#include "core/Clock.h"
#include "core/Config.h"

#include <QFile>
#include <QFileInfo>

namespace zrp {

namespace {
// Empty until setPositionSourceFactoryForTesting installs a function.
std::function<QGeoPositionInfoSource*(QObject*)>& testFactory()
{
    static std::function<QGeoPositionInfoSource*(QObject*)> factory;
    return factory;
}
} // namespace

NmeaFileSource::NmeaFileSource(const QString& path, QObject* parent)
    : QNmeaPositionInfoSource(SimulationMode, parent), m_path(path), m_file(std::make_unique<QFile>(path))
{
    setUserEquivalentRangeError(kDefaultUere);
    // The base class reads from the owned QFile, so m_file must stay alive as long as the source
    // does.
    setDevice(m_file.get());
}

NmeaFileSource::NmeaFileSource(QIODevice* device, QObject* parent)
    : QNmeaPositionInfoSource(SimulationMode, parent)
{
    setUserEquivalentRangeError(kDefaultUere);
    // The caller keeps ownership and must keep device alive while updates run; m_path and m_file
    // stay empty.
    setDevice(device);
}

NmeaFileSource::~NmeaFileSource()
{
    // Runs in the body, before m_file is destroyed with the members, so the replay is stopped
    // while the file still exists.
    stopUpdates();
}

bool NmeaFileSource::parseSentence(const QByteArray& sentence, QGeoPositionInfo* info, bool* hasFix)
{
    return parsePosInfoFromNmeaData(sentence.constData(), int(sentence.size()), info, hasFix);
}

bool NmeaFileSource::parsePosInfoFromNmeaData(const char* data, int size, QGeoPositionInfo* posInfo,
                                              bool* hasFix)
{
    QGeoPositionInfo parsed;
    bool fix = false;
    if (!QNmeaPositionInfoSource::parsePosInfoFromNmeaData(data, size, &parsed, &fix))
        return false;
    QDateTime ts = parsed.timestamp();
    if (ts.date().isValid() && ts.time().isValid()) {
        // The first full date and time of the recording is "now"; the rest keep their distance
        // to it. A time without a date (GGA) moves by the same amount within its day.
        if (!m_shiftKnown) {
            // Example: a first dated fix at 08:00:00, read when the clock says 14:30:00, gives a
            // shift of 6.5 hours, so a fix recorded at 08:00:10 is stamped 14:30:10. The shift is
            // kept for the life of the object, and parseSentence can set it too.
            m_shiftMs = ts.msecsTo(Clock::shared()->now());
            m_shiftKnown = true;
        }
        parsed.setTimestamp(ts.addMSecs(m_shiftMs));
    } else if (ts.time().isValid() && m_shiftKnown) {
        // Only the shift modulo one day (86400000 ms) applies, QTime wraps past midnight and the
        // date stays null. A time-only sentence read before any dated one keeps its recorded time.
        parsed.setTimestamp(QDateTime(QDate(), ts.time().addMSecs(int(m_shiftMs % 86400000)), Qt::UTC));
    }
    *posInfo = parsed;
    *hasFix = fix;
    return true;
}

QGeoPositionInfoSource* createPositionSource(QObject* parent, QString* whyNone)
{
    // A test factory takes precedence over the configuration.
    if (testFactory())
        return testFactory()(parent);
    const QString nmea = Config::shared().value(QStringLiteral("location.nmea_file")).trimmed();
    if (!nmea.isEmpty()) {
        // Checked before construction, so the caller gets a reason rather than a source that fails
        // once updates start.
        if (!QFileInfo(nmea).isReadable()) {
            if (whyNone)
                *whyNone = QStringLiteral("the NMEA file %1 cannot be read").arg(nmea);
            return nullptr;
        }
        return new NmeaFileSource(nmea, parent);
    }
    // Both kinds of source are created with parent as their QObject parent.
    QGeoPositionInfoSource* source = QGeoPositionInfoSource::createDefaultSource(parent);
    if (!source && whyNone)
        *whyNone = QStringLiteral("this machine has no position source");
    return source;
}

void setPositionSourceFactoryForTesting(std::function<QGeoPositionInfoSource*(QObject*)> factory)
{
    testFactory() = std::move(factory);
}

} // namespace zrp
