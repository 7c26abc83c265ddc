#pragma once

#include "core/Clock.h"

#include <QGeoPositionInfo>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;

// Who hears the outcome of a location search.
class LocationServiceDelegate
{
public:
    virtual ~LocationServiceDelegate() = default;
    // The postal code of the position; empty when the position has none (at sea, abroad).
    virtual void locatedZip(const QString& zip) = 0;
    // "Location Manager Error", "Location Manager Timeout" or "Reverse Geocoder Error".
    virtual void failedLocatingZip(const QString& reason) = 0;
};

// Turns the device's position into a zip code: position updates until a fix of one kilometre
// or better (at most 10 seconds), then the offline reverse geocoder.
class LocationService : public QObject
{
    Q_OBJECT
public:
    static constexpr double kDesiredAccuracyMeters = 1000.0;
    static constexpr qint64 kTimeoutMs = 10000;
    static constexpr qint64 kMaximumAgeMs = 5000;

    static const QString kManagerError;
    static const QString kManagerTimeout;
    static const QString kGeocoderError;

    explicit LocationService(QObject* parent = nullptr);
    ~LocationService() override;

    void setDelegate(LocationServiceDelegate* delegate) { m_delegate = delegate; }
    LocationServiceDelegate* delegate() const { return m_delegate; }

    void start();
    // Stops the timer and the updates, cancels the geocoder and forgets the delegate.
    void stop();
    void stopUpdatingLocation();
    void invalidateTimer();

    std::optional<QGeoPositionInfo> bestEffortAtLocation() const { return m_best; }
    bool isUpdating() const { return m_locationManager != nullptr; }
    bool timerInvalidated() const { return m_timerInvalidated; }
    bool isGeocoding() const { return m_geocoding; }

    // One position update, as the location manager delivers it.
    void didUpdateToLocation(const QGeoPositionInfo& fix);

private:
    void fail(const QString& reason);
    void geocode(const QGeoCoordinate& coordinate);

    LocationServiceDelegate* m_delegate = nullptr;
    QGeoPositionInfoSource* m_locationManager = nullptr; // owned (child)
    std::optional<QGeoPositionInfo> m_best;
    std::shared_ptr<zrp::Timer> m_timer;
    bool m_timerInvalidated = false;
    bool m_geocoding = false;
    quint64 m_generation = 0; // drops a geocoder answer after stop()
};
