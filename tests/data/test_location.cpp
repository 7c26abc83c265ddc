/*
 * Tests the ZIP lookup end to end: the reverse geocoder against the gzip-compressed centroid
 * table, and LocationService's rules for choosing a fix, timing out and reporting to its delegate.
 * init installs a fresh VirtualClock as the shared clock and resets the config before each test,
 * so every time-out moves only when a test advances that clock. Position tests install a factory
 * that builds a FakeSource, push crafted fixes into it and read the outcome from a Recorder
 * delegate. The NMEA helpers write recordings that the service replays through Qt's NMEA source
 * when the config names a file.
 */
#include "core/Clock.h"
#include "core/Config.h"
#include "location/PositionSource.h"
#include "location/ReverseGeocoder.h"
#include "schedule/LocationService.h"

#include <QGeoPositionInfoSource>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace zrp;

// A location manager that hands over the fixes a test gives it.
class FakeSource : public QGeoPositionInfoSource
{
public:
    using QGeoPositionInfoSource::QGeoPositionInfoSource;
    // Each factory call overwrites this with the newest source; QPointer turns null once that
    // source is deleted, so tests check it before pushing.
    static inline QPointer<FakeSource> current;
    bool started = false;
    void push(const QGeoPositionInfo& fix)
    {
        // Fixes pushed before startUpdates or after stopUpdates are dropped, as from a stopped
        // manager, so late pushes cannot reach a finished search.
        if (started)
            emit positionUpdated(fix);
    }
    void fail(Error e) { setError(e); }
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return m_error; }
    void startUpdates() override { started = true; }
    void stopUpdates() override { started = false; }
    void requestUpdate(int) override {}
    // Stores the error before emitting, so a slot reacting to errorOccurred already sees it
    // through error().
    void setError(Error e)
    {
        m_error = e;
        emit errorOccurred(e);
    }

private:
    Error m_error = NoError;
};

// Keeps every delegate callback in arrival order; tests add the two list sizes to check that
// exactly one outcome was reported.
class Recorder : public LocationServiceDelegate
{
public:
    QStringList zips;
    QStringList failures;
    void locatedZip(const QString& zip) override { zips << zip; }
    void failedLocatingZip(const QString& reason) override { failures << reason; }
};

// NMEA sentences with their checksums; times in UTC.
static QByteArray nmea(const QByteArray& body)
{
    // The checksum is the XOR of every byte between '$' and '*', as two uppercase hex digits; a
    // sum of 0x0A gives "A", padded to "0A".
    quint8 sum = 0;
    for (char c : body)
        sum ^= quint8(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

static QByteArray degrees(double value, int degreeDigits, char pos, char neg)
{
    const double a = std::abs(value);
    const int d = int(a);
    const double minutes = (a - d) * 60.0;
    return QByteArray::number(d).rightJustified(degreeDigits, '0') +
           QByteArray::number(minutes, 'f', 4).rightJustified(7, '0') + "," + (value < 0 ? neg : pos);
}

// One fix: a recommended-minimum sentence (date and time) and a fix sentence with its HDOP.
static QByteArray fixSentences(const QDateTime& t, double lat, double lon, double hdop)
{
    // "HHmmss.zzz" yields milliseconds; left(9) keeps hundredths, so 14:30:00.000 becomes
    // "143000.00".
    const QByteArray time = t.toString(QStringLiteral("HHmmss.zzz")).left(9).toLatin1();
    const QByteArray date = t.toString(QStringLiteral("ddMMyy")).toLatin1();
    const QByteArray la = degrees(lat, 2, 'N', 'S'), lo = degrees(lon, 3, 'E', 'W');
    return nmea("GPRMC," + time + ",A," + la + "," + lo + ",0.0,0.0," + date + ",,") +
           nmea("GPGGA," + time + "," + la + "," + lo + ",1,08," + QByteArray::number(hdop, 'f', 1) +
                ",10.0,M,0.0,M,,");
}

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name.
class TestLocation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated in init for every test; cleanup detaches it from Clock before destroying it.
    std::unique_ptr<VirtualClock> m_clock;

    static QString dataFile()
    {
        return qEnvironmentVariable("ZRP_TEST_SOURCE_DIR") +
               QStringLiteral("/resources/us-zips-zcta2021.csv.gz");
    }

    // A NaN accuracy leaves HorizontalAccuracy unset, which the "no accuracy ignored" row relies
    // on.
    static QGeoPositionInfo fix(double lat, double lon, double accuracy, const QDateTime& at)
    {
        QGeoPositionInfo f(QGeoCoordinate(lat, lon), at);
        if (!std::isnan(accuracy))
            f.setAttribute(QGeoPositionInfo::HorizontalAccuracy, accuracy);
        return f;
    }

private slots:
    // Set once for the whole run, before any test builds a LocationService.
    void initTestCase() { ReverseGeocoder::setSharedDataPath(dataFile()); }
    void init()
    {
        // A fixed UTC start makes fix timestamps and time-outs deterministic; only advanceSeconds
        // moves it.
        m_clock = std::make_unique<VirtualClock>(QDateTime(QDate(2026, 3, 5), QTime(18, 0), Qt::UTC));
        Clock::setShared(m_clock.get());
        Config::shared().resetToDefaults();
        // An empty factory clears any fake left by an earlier test, so the default source is used
        // unless a test installs its own.
        setPositionSourceFactoryForTesting({});
    }
    void cleanup()
    {
        setPositionSourceFactoryForTesting({});
        // Detached before the VirtualClock is destroyed so the shared clock never points at freed
        // memory.
        Clock::setShared(nullptr);
        m_clock.reset();
    }

    void geocoderKnownPlaces_data()
    {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("zip");
        // Rows with an empty zip still expect a placemark, only without a postal code.
        QTest::newRow("centroid, leading zero") << 18.180555 << -66.749961 << "00601";
        QTest::newRow("Manhattan") << 40.7507 << -73.9973 << "10001";
        QTest::newRow("near a centroid") << 37.7735 << -122.4120 << "94103";
        QTest::newRow("Aleutians") << 51.85 << -176.67 << "99546";
        QTest::newRow("southern hemisphere") << -14.32 << -170.75 << "96799";
        QTest::newRow("Atlantic, 300 km out") << 39.0 << -70.0 << "";
        QTest::newRow("abroad") << 48.8566 << 2.3522 << "";
        QTest::newRow("north pole") << 90.0 << 0.0 << "";
    }
    void geocoderKnownPlaces()
    {
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(QString, zip);
        ReverseGeocoder geo(dataFile());
        Error error;
        const std::optional<Placemark> place = geo.reverseGeocode(lat, lon, &error);
        QVERIFY2(place, qPrintable(error.message()));
        QCOMPARE(place->postalCode, zip);
        // The distance is non-negative exactly when a zip was found; the upper bound below then
        // also holds for the negative case.
        QCOMPARE(place->distanceMeters >= 0, !zip.isEmpty());
        QVERIFY(place->distanceMeters <= ReverseGeocoder::kDefaultMaxDistanceMeters);
    }

    // The index answers what a scan of every row by great-circle distance answers.
    void geocoderMatchesScan()
    {
        ReverseGeocoder geo(dataFile());
        QVERIFY(geo.load());
        QVERIFY(geo.count() > 33000);
        struct Row
        {
            QString zip;
            double lat, lon;
        };
        // The rows, read independently of the geocoder.
        QVector<Row> rows;
        {
            QProcess gz;
            gz.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), dataFile()});
            QVERIFY(gz.waitForFinished(20000));
            const QList<QByteArray> lines = gz.readAllStandardOutput().split('\n');
            // mid(1) skips the header; lines without three fields, such as the empty one after the
            // final newline, are skipped.
            for (const QByteArray& line : lines.mid(1)) {
                const QList<QByteArray> f = line.split(',');
                if (f.size() == 3)
                    rows.append({QString::fromLatin1(f[0]), f[1].toDouble(), f[2].toDouble()});
            }
        }
        // Both readings must see the same number of rows before their answers are compared.
        QCOMPARE(rows.size(), geo.count());
        QRandomGenerator rng(20261305);
        for (int i = 0; i < 400; ++i) {
            // Mostly over the States and their coasts, some across the whole globe.
            const double lat = i % 4 ? rng.bounded(50.0) + 18.0 : rng.bounded(180.0) - 90.0;
            // When i % 4 is non-zero (three samples in four) lat lies in 18–68 and lon in -170 to
            // -60; for i = 0, 4, 8, … both span the globe.
            const double lon = i % 4 ? rng.bounded(110.0) - 170.0 : rng.bounded(360.0) - 180.0;
            double best = 1e300;
            QString bestZip;
            for (const Row& r : rows) {
                const double d = ReverseGeocoder::distanceMeters(lat, lon, r.lat, r.lon);
                // Strict comparison keeps the first of equally distant rows.
                if (d < best) {
                    best = d;
                    bestZip = r.zip;
                }
            }
            const std::optional<Placemark> place = geo.reverseGeocode(lat, lon);
            QVERIFY(place);
            // A nearest row beyond the maximum distance must yield an empty postal code, not that
            // row's zip.
            const QString expected = best <= ReverseGeocoder::kDefaultMaxDistanceMeters ? bestZip : QString();
            QVERIFY2(place->postalCode == expected, qPrintable(QStringLiteral("%1,%2: %3 against %4")
                                                                   .arg(lat)
                                                                   .arg(lon)
                                                                   .arg(place->postalCode, expected)));
        }
    }

    void geocoderBadData_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("not,a\ncentroid file\n\x01\x02");
        // The explicit size of 12 is needed because the fourth byte is NUL, which would otherwise
        // end the data after three bytes; the twelfth byte is the literal's terminating NUL.
        QTest::newRow("broken gzip") << QByteArray("\x1f\x8b\x08\x00garbage", 12);
        QTest::newRow("header only") << QByteArray("zcta,latitude,longitude\n");
        QTest::newRow("missing") << QByteArray("@");
    }
    void geocoderBadData()
    {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("%1.csv").arg(QTest::currentDataTag()));
        // The "@" row writes no file, so the geocoder is pointed at a path that does not exist.
        if (content != "@") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        ReverseGeocoder geo(path);
        Error error;
        QVERIFY(!geo.reverseGeocode(40.75, -73.99, &error));
        // The Error must test true, meaning it holds a failure.
        QVERIFY(error);
    }

    // Fixes in order, each as (seconds after the search began it arrives, its age in seconds,
    // its accuracy in metres; NaN for none); then what the search ends in by 10 s.
    void positionRules_data()
    {
        QTest::addColumn<QList<QList<double>>>("fixes");
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<double>("bestAccuracy"); // -1: none
        const double nan = std::nan("");
        QTest::newRow("first fix good") << QList<QList<double>>{{1, 0, 65}} << "10001"
                                        << "" << 65.0;
        // With the 1500 m row this shows that a fix of at most 1000 m ends the search, while a
        // coarser one only becomes the best effort.
        QTest::newRow("exactly one kilometre") << QList<QList<double>>{{1, 0, 1000}} << "10001"
                                               << "" << 1000.0;
        QTest::newRow("older than 5 s ignored")
            << QList<QList<double>>{{1, 6, 10}} << "" << LocationService::kManagerTimeout << -1.0;
        QTest::newRow("5 s old still taken") << QList<QList<double>>{{1, 5, 10}} << "10001"
                                             << "" << 10.0;
        QTest::newRow("negative accuracy ignored")
            << QList<QList<double>>{{1, 0, -1}} << "" << LocationService::kManagerTimeout << -1.0;
        QTest::newRow("no accuracy ignored")
            << QList<QList<double>>{{1, 0, nan}} << "" << LocationService::kManagerTimeout << -1.0;
        QTest::newRow("1500 m is best but does not stop")
            << QList<QList<double>>{{1, 0, 1500}} << "" << LocationService::kManagerTimeout << 1500.0;
        QTest::newRow("coarse then fine") << QList<QList<double>>{{1, 0, 1500}, {3, 0, 300}} << "10001"
                                          << "" << 300.0;
        // An equal 1500 m fix and a worse 2000 m one both leave the first 1500 m fix as best.
        QTest::newRow("not strictly better ignored")
            << QList<QList<double>>{{1, 0, 1500}, {2, 0, 1500}, {3, 0, 2000}} << ""
            << LocationService::kManagerTimeout << 1500.0;
        // It arrives at 11 s, after the 10 s time-out has already fired, so it must change
        // nothing.
        QTest::newRow("good fix after the time-out")
            << QList<QList<double>>{{11, 0, 10}} << "" << LocationService::kManagerTimeout << -1.0;
    }
    void positionRules()
    {
        QFETCH(QList<QList<double>>, fixes);
        QFETCH(QString, zip);
        QFETCH(QString, failure);
        QFETCH(double, bestAccuracy);
        // The factory records each source it builds in FakeSource::current so the test can push
        // fixes into it.
        setPositionSourceFactoryForTesting([](QObject* parent) {
            auto* s = new FakeSource(parent);
            FakeSource::current = s;
            return s;
        });
        Recorder rec;
        LocationService service;
        service.setDelegate(&rec);
        service.start();
        // start must create the source and begin updates before returning.
        QVERIFY(FakeSource::current && FakeSource::current->started);
        double elapsed = 0;
        for (const QList<double>& f : fixes) {
            // Moves the clock to each fix's arrival time, then stamps the fix that many seconds
            // earlier; {1, 6, 10} arrives at 1 s stamped 6 s before then, too old to be taken.
            m_clock->advanceSeconds(f[0] - elapsed);
            elapsed = f[0];
            // The search may already have ended and deleted its source.
            if (FakeSource::current)
                FakeSource::current->push(
                    fix(40.7507, -73.9973, f[2], m_clock->now().addMSecs(qint64(-f[1] * 1000))));
        }
        // Carries the clock past the 10 s time-out when the fixes end earlier; a row ending at 11
        // s has crossed it already.
        if (elapsed < 10.5)
            m_clock->advanceSeconds(10.5 - elapsed);
        // The geocoder answers on a later turn of the run loop.
        QTRY_COMPARE_WITH_TIMEOUT(rec.zips.size() + rec.failures.size(), 1, 5000);
        QCOMPARE(rec.zips, zip.isEmpty() ? QStringList() : QStringList{zip});
        QCOMPARE(rec.failures, failure.isEmpty() ? QStringList() : QStringList{failure});
        QCOMPARE(service.bestEffortAtLocation().has_value(), bestAccuracy >= 0);
        if (bestAccuracy >= 0)
            QCOMPARE(service.bestEffortAtLocation()->attribute(QGeoPositionInfo::HorizontalAccuracy),
                     bestAccuracy);
        // Updates have stopped either way, and nothing more arrives later.
        QVERIFY(!service.isUpdating());
        QVERIFY(service.timerInvalidated());
        // Twenty more seconds prove no second callback arrives late.
        m_clock->advanceSeconds(20);
        QCOMPARE(rec.zips.size() + rec.failures.size(), 1);
    }

    void managerErrorAndStop()
    {
        setPositionSourceFactoryForTesting([](QObject* parent) {
            auto* s = new FakeSource(parent);
            FakeSource::current = s;
            return s;
        });
        Recorder rec;
        LocationService service;
        service.setDelegate(&rec);
        service.start();
        // setError emits errorOccurred at once, as a real manager refusing access would.
        FakeSource::current->setError(QGeoPositionInfoSource::AccessError);
        QTRY_COMPARE_WITH_TIMEOUT(rec.failures, QStringList{LocationService::kManagerError}, 5000);
        QVERIFY(!service.isUpdating());
        m_clock->advanceSeconds(11); // the timer went with the updates
        QCOMPARE(rec.failures.size(), 1);

        // stop() while the geocoder works: its answer never arrives.
        Recorder rec2;
        service.setDelegate(&rec2);
        // The factory builds a new FakeSource for this search and current now points at it.
        service.start();
        FakeSource::current->push(fix(40.7507, -73.9973, 10, m_clock->now()));
        // A 10 m fix ends the search and hands it to the geocoder before push returns.
        QVERIFY(service.isGeocoding());
        service.stop();
        // Passing the time-out and draining events gives any pending timer or geocoder answer the
        // chance to arrive.
        m_clock->advanceSeconds(11);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(rec2.zips.isEmpty() && rec2.failures.isEmpty());
    }

    // The configured NMEA file, replayed through Qt's NMEA source.
    void nmeaFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // "@" marks a missing file
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("failure");
        const QDateTime t(QDate(2019, 7, 4), QTime(14, 30, 0), Qt::UTC); // an old recording
        QTest::newRow("one good fix") << fixSentences(t, 40.7507, -73.9973, 1.2) << "10001"
                                      << "";
        // 1500 m (HDOP 300 x 5.1 m), then 51 m one second later.
        QTest::newRow("coarse then fine")
            << fixSentences(t, 37.77, -122.41, 300).append(fixSentences(t.addSecs(1), 37.7735, -122.412, 10))
            << "94103"
            << "";
        // The lone 1500 m fix never stops the search, so it times out.
        QTest::newRow("coarse only") << fixSentences(t, 37.77, -122.41, 300) << ""
                                     << LocationService::kManagerTimeout;
        // A fix far from any centroid is reported as located with an empty zip, not as a failure.
        QTest::newRow("at sea") << fixSentences(t, 39.0, -70.0, 1.0) << ""
                                << "";
        QTest::newRow("garbage") << QByteArrayLiteral("$GPRMC,,,,,\r\n\x00\xff junk \r\n$GPGGA,1*00\r\n")
                                 << "" << LocationService::kManagerTimeout;
        QTest::newRow("empty") << QByteArray() << "" << LocationService::kManagerTimeout;
        // A missing file fails as a manager error rather than a time-out.
        QTest::newRow("missing") << QByteArray("@") << "" << LocationService::kManagerError;
    }
    void nmeaFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, zip);
        QFETCH(QString, failure);
        const QString path = m_dir.filePath(QStringLiteral("%1.nmea").arg(QTest::currentDataTag()));
        if (content != "@") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        // Pointing this key at the file makes the service replay it instead of its default source;
        // init's resetToDefaults clears it again for the next test.
        Config::shared().setValue(QStringLiteral("location.nmea_file"), path);
        Recorder rec;
        LocationService service;
        service.setDelegate(&rec);
        service.start();
        // The recording keeps its own pace (a second between fixes) in real time; the search's
        // time-out runs on the product clock, so it comes only once every fix has arrived.
        QTest::qWait(0);
        // Only this row waits in real time for the fine fix a second later; advancing the clock
        // earlier would time out after the coarse one.
        if (QTest::currentDataTag() == QByteArray("coarse then fine"))
            QTRY_VERIFY_WITH_TIMEOUT(!rec.zips.isEmpty(), 8000);
        QCoreApplication::processEvents();
        // Rows already settled skip the advance, so they cannot be given a second outcome by the
        // time-out.
        if (rec.zips.isEmpty() && rec.failures.isEmpty())
            m_clock->advanceSeconds(10.5);
        QTRY_COMPARE_WITH_TIMEOUT(rec.zips.size() + rec.failures.size(), 1, 5000);
        // This branch also covers "at sea", where the expected zip is the empty string.
        if (failure.isEmpty()) {
            QCOMPARE(rec.zips, QStringList{zip});
            // Its accuracy came from the receiver's range error and the fix's HDOP.
            QVERIFY(service.bestEffortAtLocation());
            QVERIFY(service.bestEffortAtLocation()->attribute(QGeoPositionInfo::HorizontalAccuracy) > 0);
        } else {
            QCOMPARE(rec.failures, QStringList{failure});
        }
    }
};

// QTEST_MAIN creates the application object and runs each private slot, feeding each one its _data
// rows; the moc include is needed because a Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestLocation)
#include "test_location.moc"
