#pragma once

#include <QDateTime>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QString>
#include <functional>
#include <memory>

class QFile;

namespace zrp {

// A recorded NMEA file replayed as if it were a receiver on this machine (simulation mode): the
// recording starts at the moment updates start, so each fix is stamped with the product
// clock's time when the recording reaches it, and keeps the pace at which it was recorded.
// The horizontal accuracy of each fix is its HDOP times the receiver's user-equivalent range
// error, so every fix carries one.
class NmeaFileSource : public QNmeaPositionInfoSource
{
    Q_OBJECT
public:
    static constexpr double kDefaultUere = 5.1; // metres: a typical consumer receiver

    // The file is opened when updates start; one that cannot be opened reports AccessError.
    explicit NmeaFileSource(const QString& path, QObject* parent = nullptr);
    // Any device (tests, the fuzz target); not owned.
    explicit NmeaFileSource(QIODevice* device, QObject* parent = nullptr);
    ~NmeaFileSource() override;

    QString path() const { return m_path; }
    // One sentence read as the replay reads it (time stamps moved to the replay's time).
    bool parseSentence(const QByteArray& sentence, QGeoPositionInfo* info, bool* hasFix);

protected:
    bool parsePosInfoFromNmeaData(const char* data, int size, QGeoPositionInfo* posInfo,
                                  bool* hasFix) override;

private:
    QString m_path;
    std::unique_ptr<QFile> m_file;
    qint64 m_shiftMs = 0;
    bool m_shiftKnown = false;
};

// The position source of the product: the NMEA file named by the configuration key
// "location.nmea_file" when there is one, else the platform's default source (GeoClue2 where
// the desktop has it). nullptr, with the reason, when there is none.
QGeoPositionInfoSource* createPositionSource(QObject* parent, QString* whyNone = nullptr);

// Tests put a source of their own behind the same interface; an empty function restores the
// product's choice.
void setPositionSourceFactoryForTesting(std::function<QGeoPositionInfoSource*(QObject*)> factory);

} // namespace zrp
