// NMEA input: a recorded receiver file, line by line, as the location service takes it. The
// sentences themselves are read by Qt Positioning's NMEA source; what is ours, and checked here,
// is the replay around it (each fix moved onto the product clock) and the location service that
// takes the fixes (freshness, accuracy, the reverse geocoder on the coordinate). Nothing may crash
// or hang; the replay keeps what Qt read and moves every time stamp by the same amount; the
// service answers at most once, with a postal code it knows or none.
#include "FuzzSupport.h"
#include "core/Clock.h"
#include "location/PositionSource.h"
#include "location/ReverseGeocoder.h"
#include "schedule/LocationService.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <cmath>

namespace {

// The replay with Qt's own reading beside it, to compare the two.
class Replay : public zrp::NmeaFileSource
{
public:
    using zrp::NmeaFileSource::NmeaFileSource;
    bool qtRead(const QByteArray& line, QGeoPositionInfo* info, bool* hasFix)
    {
        return QNmeaPositionInfoSource::parsePosInfoFromNmeaData(line.constData(), int(line.size()), info,
                                                                 hasFix);
    }
};

struct Answers : LocationServiceDelegate
{
    QStringList zips;
    QStringList failures;
    void locatedZip(const QString& zip) override { zips << zip; }
    void failedLocatingZip(const QString& reason) override { failures << reason; }
};

zrp::VirtualClock* clock_ = nullptr;
QBuffer* recording = nullptr; // what the service's position source replays: this input

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    fuzz::sharedStore();
    clock_ = new zrp::VirtualClock(QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC));
    zrp::Clock::setShared(clock_);
    // A few invented centroids in place of the bundled table (not compiled into the fuzzers).
    const QString table = zrp::Config::shared().dataDir() + QStringLiteral("/centroids.csv");
    QFile f(table);
    if (!f.open(QIODevice::WriteOnly))
        fuzz::fail("the centroid table cannot be written");
    f.write("zcta,latitude,longitude\n"
            "10001,40.7506,-73.9972\n"
            "60601,41.8858,-87.6229\n"
            "94103,37.7725,-122.4091\n"
            "99501,61.2166,-149.8765\n"
            "96813,21.3119,-157.8583\n");
    f.close();
    zrp::ReverseGeocoder::setSharedDataPath(table);
    zrp::setPositionSourceFactoryForTesting([](QObject* parent) -> QGeoPositionInfoSource* {
        return new zrp::NmeaFileSource(recording, parent);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input = fuzz::bytes(data, size);

    // The service on the recording, as the product runs it: the replay delivers the fixes of the
    // recording's first moment at once (later ones keep the recorded pace, and are not waited
    // for), the reverse geocoder's answer comes through the run loop.
    {
        QBuffer device(&input);
        device.open(QIODevice::ReadOnly);
        recording = &device;
        Answers answers;
        LocationService service;
        service.setDelegate(&answers);
        service.start();
        for (int k = 0; k < 4; ++k)
            QCoreApplication::processEvents();
        if (const auto best = service.bestEffortAtLocation()) {
            FUZZ_REQUIRE(best->coordinate().isValid());
            const double accuracy = best->attribute(QGeoPositionInfo::HorizontalAccuracy);
            FUZZ_REQUIRE(std::isfinite(accuracy) && accuracy >= 0);
        }
        FUZZ_REQUIRE(answers.zips.size() + answers.failures.size() <= 1);
        for (const QString& zip : std::as_const(answers.zips))
            FUZZ_REQUIRE(zip.isEmpty() ||
                         QStringList({"10001", "60601", "94103", "99501", "96813"}).contains(zip));
        service.stop();
        recording = nullptr;
    }

    // Line by line, the replay's reading beside Qt's own.
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    Replay replay(&device);
    const QDateTime now = clock_->now();
    std::optional<qint64> shift; // set by the first fix with a full date and time
    while (!device.atEnd()) {
        const QByteArray line = device.readLine();
        QGeoPositionInfo qt, ours;
        bool qtFix = false, ourFix = false;
        const bool qtOk = replay.qtRead(line, &qt, &qtFix);
        const bool ourOk = replay.parseSentence(line, &ours, &ourFix);
        FUZZ_REQUIRE(qtOk == ourOk);
        if (!ourOk)
            continue;
        FUZZ_REQUIRE(qtFix == ourFix);
        FUZZ_REQUIRE(qt.coordinate() == ours.coordinate());
        for (int a = 0; a <= int(QGeoPositionInfo::VerticalSpeed); ++a) {
            const auto attribute = QGeoPositionInfo::Attribute(a);
            FUZZ_REQUIRE(qt.hasAttribute(attribute) == ours.hasAttribute(attribute));
        }
        const QDateTime ts = qt.timestamp();
        if (ts.date().isValid() && ts.time().isValid()) {
            if (!shift) {
                // The first full time stamp of the recording is now.
                FUZZ_REQUIRE(ours.timestamp() == now);
                shift = ts.msecsTo(now);
            }
            FUZZ_REQUIRE(ts.msecsTo(ours.timestamp()) == *shift);
        } else if (ts.time().isValid() && shift) {
            // A time of day alone moves by the same amount within its day.
            FUZZ_REQUIRE(ours.timestamp().time() == ts.time().addMSecs(int(*shift % 86400000)));
        }
    }
    return 0;
}
