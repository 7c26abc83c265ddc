/*
 * Serves "/media/" paths from fixture files held in the program's Qt resources. route() matches
 * the path against four patterns. The redirect path asks the availability function, then either
 * answers an unavailable page or redirects to the HLS master playlist. The HLS, ad and download
 * paths map onto fixture files. fixture() reads each resource once into a cache shared by all
 * calls, and file() wraps the bytes with a content type chosen from the file suffix.
 */
#include "MediaService.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace zrp::sandbox {

namespace {

HttpReply notFound(const QString& path)
{
    // The echoed path is cut to 200 characters, which keeps the error body short.
    return HttpReply::error(404, QStringLiteral("Not found."),
                            QStringLiteral("Nothing is served at \"%1\".").arg(path.left(200)));
}

HttpReply file(const QString& fixturePath)
{
    const std::optional<QByteArray> bytes = MediaService::fixture(fixturePath);
    if (!bytes)
        return notFound(QStringLiteral("/media/") + fixturePath);
    HttpReply r;
    r.contentType = MediaService::contentTypeOf(fixturePath);
    r.body = *bytes;
    r.setHeader("Accept-Ranges", "bytes");
    // Fixture replies may be cached for an hour (3600 seconds).
    r.setHeader("Cache-Control", "max-age=3600");
    return r;
}

} // namespace

std::optional<QByteArray> MediaService::fixture(const QString& path)
{
    // Read once; the resources never change while the server runs.
    static QMutex mutex;
    static QHash<QString, QByteArray> files;
    // Checked before the lock and the cache, so no ".." path is ever looked up or stored.
    if (path.contains(QLatin1String("..")))
        return std::nullopt;
    QMutexLocker lock(&mutex);
    const auto it = files.constFind(path);
    if (it != files.constEnd())
        return *it;
    QFile f(QStringLiteral(":/sandbox-media/") + path);
    // A failed open is not cached, so a missing resource is looked up again on every request.
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    files.insert(path, bytes);
    return bytes;
}

QByteArray MediaService::contentTypeOf(const QString& path)
{
    if (path.endsWith(QLatin1String(".m3u8")))
        return "application/vnd.apple.mpegurl";
    if (path.endsWith(QLatin1String(".ts")))
        return "video/mp2t";
    if (path.endsWith(QLatin1String(".vtt")))
        return "text/vtt";
    if (path.endsWith(QLatin1String(".mp4")))
        return "video/mp4";
    // Any suffix not listed above is sent as opaque bytes.
    return "application/octet-stream";
}

std::optional<HttpReply> MediaService::route(const HttpRequest& r) const
{
    if (!r.path.startsWith(QLatin1String("/media/")))
        return std::nullopt;
    if (r.method != "GET" && r.method != "HEAD") {
        HttpReply reply = HttpReply::error(405, QStringLiteral("Method not allowed."),
                                           QStringLiteral("Media answers GET and HEAD."));
        reply.setHeader("Allow", "GET, HEAD");
        return reply;
    }
    static const QRegularExpression redirect(
        QStringLiteral("^/media/redirect/(\\d{1,15})/([A-Za-z0-9 ._-]{1,64})/?$"));
    static const QRegularExpression hls(
        QStringLiteral("^/media/hls/([A-Za-z0-9-]{1,32})/((?:[a-z0-9]+/)?[a-z0-9-]+\\.(?:m3u8|ts|vtt))$"));
    static const QRegularExpression ad(QStringLiteral("^/media/ads/([A-Za-z0-9_-]{1,64})\\.mp4$"));
    static const QRegularExpression download(
        QStringLiteral("^/media/download/\\d{1,15}/[A-Za-z0-9_-]{1,64}\\.mp4$"));

    if (const QRegularExpressionMatch m = redirect.match(r.path); m.hasMatch()) {
        // The id has 1 to 15 digits, which fits in a qint64.
        const qint64 mediaId = m.captured(1).toLongLong();
        // Without an availability function, every id counts as playable. Expired, geo-blocked and
        // not-playable ids get a text or HTML page with no status set in place of the redirect.
        switch (m_availability ? m_availability(mediaId) : Availability::Playable) {
        case Availability::Unknown:
            return notFound(r.path);
        case Availability::Expired: {
            HttpReply reply;
            reply.contentType = "text/plain; charset=us-ascii";
            reply.body = "Video Unavailable: this video is no longer offered.\n";
            return reply;
        }
        case Availability::GeoBlocked: {
            HttpReply reply;
            reply.contentType = "text/html; charset=us-ascii";
            reply.body = "<html><body><h1>We're sorry</h1><p>This video is UnAvailable in your "
                         "region.</p></body></html>\n";
            return reply;
        }
        case Availability::NotPlayable: {
            HttpReply reply;
            reply.contentType = "text/html; charset=us-ascii";
            reply.body = "<html><body><h1>Stream error</h1><p>The stream could not be "
                         "prepared.</p></body></html>\n";
            return reply;
        }
        case Availability::Playable:
            break;
        }
        HttpReply reply;
        reply.status = 302;
        reply.contentType = "text/plain; charset=us-ascii";
        reply.setHeader("Location",
                        "http://" + r.host() + "/media/hls/" + QByteArray::number(mediaId) + "/master.m3u8");
        reply.body = "Found\n";
        return reply;
    }
    // The id segment only has to match; the file comes from the rest of the path, so
    // "/media/hls/42/720p/seg-3.ts" reads fixture "hls/720p/seg-3.ts" for any id.
    if (const QRegularExpressionMatch m = hls.match(r.path); m.hasMatch())
        return file(QStringLiteral("hls/") + m.captured(2));
    if (const QRegularExpressionMatch m = ad.match(r.path); m.hasMatch()) {
        const QString name = m.captured(1);
        // Names from the ad server's missing-clip choice start with "missing" and get 404. An
        // "ad-10s" name gets the 10 s clip and any other name the 15 s clip, whatever its bitrate
        // suffix: "ad-10s-1200k" reads "ads/ad-10s.mp4".
        if (name.startsWith(QLatin1String("missing")))
            return notFound(r.path);
        return file(name.startsWith(QLatin1String("ad-10s")) ? QStringLiteral("ads/ad-10s.mp4")
                                                             : QStringLiteral("ads/ad-15s.mp4"));
    }
    // Every matching download path serves the 15 s ad clip.
    if (download.match(r.path).hasMatch())
        return file(QStringLiteral("ads/ad-15s.mp4"));
    return notFound(r.path);
}

} // namespace zrp::sandbox
