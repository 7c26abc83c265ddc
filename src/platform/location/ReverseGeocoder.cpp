/*
 * Turns a latitude and longitude into the nearest postal code centroid, read from a CSV file,
 * gzip-compressed or plain, whose rows give a code, a latitude and a longitude. load reads and
 * parses the file once, converts each centroid to a point on the unit sphere and arranges the
 * array in place as an implicit k-d tree. reverseGeocode then searches that tree and reports the
 * code only within a distance limit. shared holds one process-wide instance, which
 * setSharedDataPath replaces.
 */
#include "ReverseGeocoder.h"

#include "core/RunLoop.h"

#include <QFile>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <zlib.h>

namespace zrp {

namespace {

constexpr double kPi = 3.14159265358979323846;

Error geocoderError(int code, const QString& message)
{
    return Error::withMessage(QStringLiteral("ZRPGeocoderErrorDomain"), code, message);
}

// gzip (or zlib) data inflated; plain data returned as it is.
std::optional<QByteArray> inflateIfCompressed(const QByteArray& data)
{
    // Only the gzip magic bytes 1f 8b trigger inflation, and 16 + MAX_WBITS asks zlib to parse a
    // gzip header.
    if (data.size() < 2 || uchar(data[0]) != 0x1f || uchar(data[1]) != 0x8b)
        return data;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    // Output is drained through a 64 KiB stack buffer on each inflate call.
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof(buffer) - zs.avail_out));
        if (out.size() > (64 << 20)) { // no centroid file is this large
            rc = Z_MEM_ERROR;
            break;
        }
    }
    inflateEnd(&zs);
    // Truncated input stops with Z_BUF_ERROR rather than Z_STREAM_END and is refused like damaged
    // data.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Points close on the sphere are close in straight-line distance as unit vectors, which lets the
// k-d tree search in three dimensions.
void toUnit(double latitude, double longitude, double out[3])
{
    const double la = latitude * kPi / 180.0;
    const double lo = longitude * kPi / 180.0;
    out[0] = std::cos(la) * std::cos(lo);
    out[1] = std::cos(la) * std::sin(lo);
    out[2] = std::sin(la);
}

} // namespace

namespace {
std::unique_ptr<ReverseGeocoder>& sharedGeocoder()
{
    static std::unique_ptr<ReverseGeocoder> geocoder;
    return geocoder;
}
} // namespace

ReverseGeocoder& ReverseGeocoder::shared()
{
    // Created on first use from the bundled resource path.
    if (!sharedGeocoder())
        sharedGeocoder() = std::make_unique<ReverseGeocoder>(defaultDataPath());
    return *sharedGeocoder();
}

void ReverseGeocoder::setSharedDataPath(const QString& path)
{
    // Replaces the instance; the new one reads path lazily on its next query.
    sharedGeocoder() = std::make_unique<ReverseGeocoder>(path);
}

QString ReverseGeocoder::defaultDataPath()
{
    return QStringLiteral(":/us-zips-zcta2021.csv.gz");
}

ReverseGeocoder::ReverseGeocoder(const QString& dataPath) : m_path(dataPath) {}

ReverseGeocoder::~ReverseGeocoder() = default;

bool ReverseGeocoder::load(Error* error)
{
    std::lock_guard lock(m_mutex);
    // m_tried makes the read happen once per instance: a failure is kept in m_loadError and
    // returned on every later call without retrying.
    if (!m_tried) {
        m_tried = true;
        QFile file(m_path);
        std::optional<QByteArray> text;
        if (!file.open(QIODevice::ReadOnly))
            m_loadError =
                geocoderError(1, QStringLiteral("The postal code data %1 cannot be read.").arg(m_path));
        else if (!(text = inflateIfCompressed(file.readAll())))
            m_loadError = geocoderError(2, QStringLiteral("The postal code data %1 is damaged.").arg(m_path));
        if (text) {
            std::vector<Point> points;
            points.reserve(34000);
            qsizetype start = 0;
            while (start < text->size()) {
                qsizetype end = text->indexOf('\n', start);
                if (end < 0)
                    end = text->size();
                const QByteArrayView line = QByteArrayView(*text).sliced(start, end - start).trimmed();
                start = end + 1;
                const qsizetype c1 = line.indexOf(',');
                // c2 is counted from just after the first comma, so the latitude is sliced(c1 + 1,
                // c2) and the longitude starts at c1 + 2 + c2. E.g. "02134,42.35,-71.13" gives c1
                // = 5 and c2 = 5, hence "42.35" and "-71.13".
                const qsizetype c2 = c1 < 0 ? -1 : line.sliced(c1 + 1).indexOf(',');
                if (c1 <= 0 || c2 < 0)
                    continue;
                const QByteArrayView code = line.first(c1);
                // The code must be at most nine characters, all digits.
                bool okZip = code.size() <= 9, okLat = false, okLon = false;
                for (char ch : code)
                    okZip = okZip && ch >= '0' && ch <= '9';
                const double lat = line.sliced(c1 + 1, c2).toDouble(&okLat);
                const double lon = line.sliced(c1 + 2 + c2).toDouble(&okLon);
                // The header line and anything unreadable are skipped.
                if (!okZip || !okLat || !okLon || std::abs(lat) > 90 || std::abs(lon) > 180)
                    continue;
                Point p{};
                // toUnit writes x, y and z one after another starting at p.x.
                toUnit(lat, lon, &p.x);
                p.latitude = lat;
                p.longitude = lon;
                // The code is kept as a number with its digit count so leading zeros can be
                // restored: "02134" is stored as 2134 and 5.
                p.zip = code.toUInt();
                p.digits = quint8(code.size());
                points.push_back(p);
            }
            // An empty result is an error, and m_points is then empty, so reverseGeocode stops at
            // load and never searches it.
            if (points.empty())
                m_loadError = geocoderError(
                    3, QStringLiteral("The postal code data %1 holds no centroid.").arg(m_path));
            m_points = std::move(points);
            build(0, int(m_points.size()), 0);
        }
    }
    if (error)
        *error = m_loadError;
    return !m_loadError;
}

int ReverseGeocoder::count()
{
    load();
    return int(m_points.size());
}

void ReverseGeocoder::build(int lo, int hi, int depth)
{
    if (hi - lo <= 1)
        return;
    // The middle element of each range is its node: nth_element puts the median along x, y or z
    // (chosen by depth) there, smaller coordinates before it and larger after, and both halves are
    // then built one level deeper. nearest relies on the same midpoint and axis rule.
    const int mid = lo + (hi - lo) / 2;
    const int axis = depth % 3;
    std::nth_element(m_points.begin() + lo, m_points.begin() + mid, m_points.begin() + hi,
                     [axis](const Point& a, const Point& b) { return (&a.x)[axis] < (&b.x)[axis]; });
    build(lo, mid, depth + 1);
    build(mid + 1, hi, depth + 1);
}

void ReverseGeocoder::nearest(int lo, int hi, int depth, const double q[3], int& best, double& bestD2) const
{
    if (lo >= hi)
        return;
    const int mid = lo + (hi - lo) / 2;
    const Point& p = m_points[size_t(mid)];
    const double dx = p.x - q[0], dy = p.y - q[1], dz = p.z - q[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // Squared chord length between unit vectors grows with great-circle distance, so the smallest
    // d2 is also the nearest centroid on Earth.
    if (d2 < bestD2) {
        bestD2 = d2;
        best = mid;
    }
    const int axis = depth % 3;
    const double diff = q[axis] - (&p.x)[axis];
    // The side the query lies on first; the other only when the splitting plane is nearer
    // than the best point so far.
    if (diff < 0) {
        nearest(lo, mid, depth + 1, q, best, bestD2);
        if (diff * diff < bestD2)
            nearest(mid + 1, hi, depth + 1, q, best, bestD2);
    } else {
        nearest(mid + 1, hi, depth + 1, q, best, bestD2);
        if (diff * diff < bestD2)
            nearest(lo, mid, depth + 1, q, best, bestD2);
    }
}

std::optional<Placemark> ReverseGeocoder::reverseGeocode(double latitude, double longitude, Error* error,
                                                         double maxDistanceMeters)
{
    if (!load(error))
        return std::nullopt;
    // NaN and infinities fail isfinite; code 4 tells these apart from the load failures, codes 1
    // to 3.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 ||
        std::abs(longitude) > 180) {
        if (error)
            *error = geocoderError(
                4, QStringLiteral("The position %1, %2 is not on Earth.").arg(latitude).arg(longitude));
        return std::nullopt;
    }
    double q[3];
    toUnit(latitude, longitude, q);
    int best = -1;
    double bestD2 = std::numeric_limits<double>::infinity();
    nearest(0, int(m_points.size()), 0, q, best, bestD2);
    Placemark place;
    place.latitude = latitude;
    place.longitude = longitude;
    // A centroid farther than maxDistanceMeters yields a placemark holding only the query
    // position, with no postal code.
    if (best >= 0) {
        const Point& p = m_points[size_t(best)];
        const double d = distanceMeters(latitude, longitude, p.latitude, p.longitude);
        if (d <= maxDistanceMeters) {
            // Zero-padded to the stored digit count: zip 2134 with 5 digits gives "02134".
            place.postalCode = QStringLiteral("%1").arg(p.zip, int(p.digits), 10, QLatin1Char('0'));
            place.distanceMeters = d;
        }
    }
    // On success, any error the caller passed in is cleared.
    if (error)
        *error = Error();
    return place;
}

double ReverseGeocoder::distanceMeters(double lat1, double lon1, double lat2, double lon2)
{
    // Haversine formula; the min clamps rounding that could push sqrt(a) above 1, where asin is
    // undefined. One degree of longitude on the equator gives 2·R·asin(sin 0.5°) = R·π/180.
    const double p1 = lat1 * kPi / 180.0, p2 = lat2 * kPi / 180.0;
    const double dp = p2 - p1, dl = (lon2 - lon1) * kPi / 180.0;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * kEarthRadiusMeters * std::asin(std::min(1.0, std::sqrt(a)));
}

void ReverseGeocoder::reverseGeocodeAsync(
    double latitude, double longitude, QObject* context,
    std::function<void(const std::optional<Placemark>&, const Error&)> done)
{
    Error error;
    // The lookup, including a first load of the file, runs on the calling thread; only the
    // callback goes through RunLoop::post, together with context.
    std::optional<Placemark> place = reverseGeocode(latitude, longitude, &error);
    RunLoop::post([done = std::move(done), place, error] { done(place, error); }, context);
}

} // namespace zrp
