/*
 * Finds the device's zip code. start() opens a position source and arms a 10 s timer.
 * didUpdateToLocation keeps the most accurate recent fix; once a fix is within a kilometre, it
 * stops updates and passes the coordinate to the shared reverse geocoder, whose postal code goes
 * to the delegate. Source errors, the timeout and geocoder failures all reach the delegate through
 * fail(). A generation counter, raised by start() and stop(), is captured by every deferred
 * callback, so answers from an earlier search are dropped.
 */
#include "LocationService.h"

#include "core/RunLoop.h"
#include "location/PositionSource.h"
#include "location/ReverseGeocoder.h"

#include <QGeoPositionInfoSource>
#include <cmath>

using namespace zrp;

const QString LocationService::kManagerError = QStringLiteral("Location Manager Error");
const QString LocationService::kManagerTimeout = QStringLiteral("Location Manager Timeout");
const QString LocationService::kGeocoderError = QStringLiteral("Reverse Geocoder Error");

LocationService::LocationService(QObject* parent) : QObject(parent) {}

LocationService::~LocationService()
{
    stop();
}

void LocationService::start()
{
    // Any earlier search is torn down first, so start() may be called again. Raising the
    // generation makes that search's pending callbacks do nothing.
    stopUpdatingLocation();
    ++m_generation;
    m_geocoding = false;
    m_best.reset();
    QString why;
    m_locationManager = createPositionSource(this, &why);
    if (!m_locationManager) {
        qWarning("zrp: no position: %s", qPrintable(why));
        // Answered later, like any failure of the location manager, never inside start().
        const quint64 generation = m_generation;
        // If stop() or another start() runs before this is delivered, the generation differs and
        // no failure is reported.
        RunLoop::post(
            [this, generation] {
                if (generation == m_generation)
                    fail(kManagerError);
            },
            this);
        return;
    }
    m_locationManager->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    connect(m_locationManager, &QGeoPositionInfoSource::positionUpdated, this,
            &LocationService::didUpdateToLocation);
    connect(m_locationManager, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error error) {
                // A source that merely has nothing new keeps going; the 10 s timer decides.
                if (error == QGeoPositionInfoSource::UpdateTimeoutError ||
                    error == QGeoPositionInfoSource::NoError)
                    return;
                qWarning("zrp: the position source failed (error %d)", int(error));
                // The failure is skipped if a new search has begun, or if the timer or a good fix
                // has already ended the updates.
                const quint64 generation = m_generation;
                RunLoop::post(
                    [this, generation] {
                        if (generation == m_generation && m_locationManager) {
                            stopUpdatingLocation();
                            fail(kManagerError);
                        }
                    },
                    this);
            });
    m_timerInvalidated = false;
    // The callback drops its own handle and marks it invalidated before stopping, so the later
    // invalidateTimer call finds no timer left.
    m_timer = Timer::scheduled(
        kTimeoutMs, false,
        [this] {
            m_timer.reset();
            m_timerInvalidated = true;
            stopUpdatingLocation();
            fail(kManagerTimeout);
        },
        this);
    // Updates start only after the signals and the timer are wired, so no early fix or error goes
    // unheard.
    m_locationManager->startUpdates();
}

void LocationService::didUpdateToLocation(const QGeoPositionInfo& fix)
{
    // Fixes that arrive after a good fix, the timeout or stop() are ignored.
    if (!m_locationManager)
        return;
    const QDateTime now = Clock::shared()->now();
    // A cached fix from before the search is no answer to it.
    if (!fix.isValid() || !fix.timestamp().isValid() || fix.timestamp().msecsTo(now) > kMaximumAgeMs)
        return;
    // No accuracy, or an invalid one, tells nothing about where the device is.
    const double accuracy = fix.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                ? fix.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                : -1.0;
    if (!std::isfinite(accuracy) || accuracy < 0)
        return;
    // Only a strictly better accuracy replaces the best fix: with a best of 1500 m, another 1500 m
    // is ignored and 800 m is taken. Every stored fix has an accuracy, so the comparison is always
    // meaningful.
    if (m_best && !(accuracy < m_best->attribute(QGeoPositionInfo::HorizontalAccuracy)))
        return;
    m_best = fix;
    // A fix worse than the target is kept as the best effort while updates continue until the
    // timer fires.
    if (accuracy <= kDesiredAccuracyMeters) {
        stopUpdatingLocation();
        geocode(fix.coordinate());
    }
}

void LocationService::geocode(const QGeoCoordinate& coordinate)
{
    m_geocoding = true;
    const quint64 generation = m_generation;
    ReverseGeocoder::shared().reverseGeocodeAsync(
        coordinate.latitude(), coordinate.longitude(), this,
        [this, generation](const std::optional<Placemark>& place, const Error& error) {
            if (generation != m_generation)
                return;
            m_geocoding = false;
            if (!place) {
                qWarning("zrp: reverse geocoding failed: %s", qPrintable(error.message()));
                fail(kGeocoderError);
                return;
            }
            // The postal code is passed on as it is, even when empty. Without a delegate the
            // outcome is dropped.
            if (m_delegate)
                m_delegate->locatedZip(place->postalCode);
        });
}

void LocationService::fail(const QString& reason)
{
    // Without a delegate a failure is dropped silently.
    if (m_delegate)
        m_delegate->failedLocatingZip(reason);
}

void LocationService::invalidateTimer()
{
    if (m_timer)
        m_timer->invalidate();
    m_timer.reset();
    m_timerInvalidated = true;
}

void LocationService::stopUpdatingLocation()
{
    invalidateTimer();
    if (m_locationManager) {
        m_locationManager->stopUpdates();
        disconnect(m_locationManager, nullptr, this, nullptr);
        m_locationManager->deleteLater();
        m_locationManager = nullptr;
    }
}

void LocationService::stop()
{
    stopUpdatingLocation();
    ++m_generation; // a geocoder answer still on its way is dropped
    m_geocoding = false;
    // The delegate is forgotten, so a new delegate must be set before the next start().
    m_delegate = nullptr;
}
