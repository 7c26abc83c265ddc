#pragma once

#include "core/Error.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

namespace zrp {

// What the reverse geocoder knows of a position: the postal code of the nearest ZIP Code
// Tabulation Area centroid, or none when no centroid lies within the search radius (at sea,
// abroad).
struct Placemark
{
    QString postalCode; // empty when none
    double latitude = 0;
    double longitude = 0;
    double distanceMeters = -1; // to the centroid; -1 when there is no postal code
};

// Offline reverse geocoder: the Census centroids of the US ZIP Code Tabulation Areas
// (resources/us-zips-zcta2021.csv.gz, "zcta,latitude,longitude"), loaded once, lazily, into a
// k-d tree of points on the unit sphere. The straight-line distance between two such points
// grows with their great-circle distance, so the tree's nearest point is the nearest by
// great-circle distance, found in logarithmic time instead of a scan of every row.
class ReverseGeocoder
{
public:
    static constexpr double kEarthRadiusMeters = 6371008.8;
    static constexpr double kDefaultMaxDistanceMeters = 50000.0;

    // The bundled centroids.
    static ReverseGeocoder& shared();
    static QString defaultDataPath();
    // Programs without the bundled resources (data-layer tests) name the file; the next
    // shared() loads it.
    static void setSharedDataPath(const QString& path);

    // A gzip-compressed or plain CSV file (a Qt resource path works too).
    explicit ReverseGeocoder(const QString& dataPath);
    ~ReverseGeocoder();
    ReverseGeocoder(const ReverseGeocoder&) = delete;
    ReverseGeocoder& operator=(const ReverseGeocoder&) = delete;

    // Loads the file on first use; false (with the reason) when it cannot be read.
    bool load(Error* error = nullptr);
    int count();

    // The nearest centroid within maxDistance. An unreadable data file or an invalid
    // coordinate is an error; a position far from every centroid is a placemark without a code.
    std::optional<Placemark> reverseGeocode(double latitude, double longitude, Error* error = nullptr,
                                            double maxDistanceMeters = kDefaultMaxDistanceMeters);

    // Great-circle distance (haversine) in metres.
    static double distanceMeters(double lat1, double lon1, double lat2, double lon2);

    // The same answer, on the next turn of the main run loop (the platform's geocoders answer
    // later, never inside the caller). Dropped when context is gone by then.
    void reverseGeocodeAsync(double latitude, double longitude, QObject* context,
                             std::function<void(const std::optional<Placemark>&, const Error&)> done);

private:
    struct Point
    {
        double x, y, z;
        double latitude, longitude;
        quint32 zip;
        quint8 digits;
    };
    void build(int lo, int hi, int depth);
    void nearest(int lo, int hi, int depth, const double q[3], int& best, double& bestD2) const;

    QString m_path;
    std::mutex m_mutex;
    bool m_tried = false;
    Error m_loadError;
    std::vector<Point> m_points; // in k-d tree order: the median of each range is its node
};

} // namespace zrp
