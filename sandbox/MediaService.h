#pragma once

#include "SandboxHttp.h"

#include <QSet>
#include <functional>
#include <optional>

namespace zrp::sandbox {

// The network's media, from the fixtures compiled into the server (sandbox/media, made by
// tools/media/make_fixtures.sh):
//   /media/redirect/<mediaId>/<name>/   the catalog's stream address: 302 to the stream of a
//                                       playable video; 200 with an "Unavailable" text for an
//                                       expired or geo-blocked one, 200 with another text for
//                                       one that cannot be played; 404 for an unknown media id
//   /media/hls/<stream>/...             the HLS fixture (master.m3u8, v360/, v540/, audio/, subs/)
//                                       under any stream name of letters, digits and "-"
//   /media/ads/<name>.mp4               an ad clip: a name beginning "ad-10s" is the 10 s clip,
//                                       one beginning "missing" is not found (404), any other is
//                                       the 15 s clip
//   /media/download/<mediaId>/<f>.mp4   the catalog's progressive file (the 15 s clip)
// Every answer carries the media type of its file; byte ranges are answered by the server.
class MediaService
{
public:
    enum class Availability
    {
        Unknown,
        Playable,
        Expired,
        GeoBlocked, // not redirected: a text saying it is unavailable here
        NotPlayable // not redirected: a text that says something else
    };
    using AvailabilityOf = std::function<Availability(qint64 mediaId)>;

    explicit MediaService(AvailabilityOf availability) : m_availability(std::move(availability)) {}

    std::optional<HttpReply> route(const HttpRequest& request) const;

    // The fixture file at a path under the fixture folder ("hls/master.m3u8"); nullopt when none.
    static std::optional<QByteArray> fixture(const QString& path);
    static QByteArray contentTypeOf(const QString& path);

private:
    AvailabilityOf m_availability;
};

} // namespace zrp::sandbox
