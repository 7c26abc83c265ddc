#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>
#include <optional>

namespace zrp::media {

// One EXT-X-MEDIA rendition of a master playlist.
struct HlsRendition
{
    QString type; // "SUBTITLES", "CLOSED-CAPTIONS", "AUDIO" or "VIDEO"
    QString groupId, name, language;
    QString instreamId; // closed captions: "CC1".."CC4", "SERVICE1".."SERVICE63"
    bool isDefault = false;
    bool autoSelect = false;
    bool forced = false;
    QUrl uri; // resolved against the master's URL; empty when the rendition has none
};

// One EXT-X-STREAM-INF variant of a master playlist.
struct HlsVariant
{
    qint64 bandwidth = 0;
    qint64 averageBandwidth = 0; // 0 when absent
    QSize resolution;            // invalid when absent
    double frameRate = 0;
    QString codecs;         // as written, e.g. "avc1.4d401f,mp4a.40.2"
    QString audioGroup;     // AUDIO="..."
    QString subtitlesGroup; // SUBTITLES="..."
    QString closedCaptions; // CLOSED-CAPTIONS: a group id, "NONE" (written unquoted), or empty
    QUrl uri;               // resolved against the master's URL

    // No video: the codecs name audio only, or (without codecs) no resolution is given and
    // another variant has one.
    bool audioOnly = false;
};

struct HlsMasterPlaylist
{
    QList<HlsVariant> variants; // in the playlist's order
    QList<HlsRendition> renditions;

    // The WebVTT subtitle rendition to show with this variant: the SUBTITLES rendition of the
    // variant's group with a URI (the default one first); without a variant, of any group.
    std::optional<HlsRendition> subtitleRendition(const HlsVariant* variant = nullptr) const;
    // Some variant declares in-band closed captions (a CLOSED-CAPTIONS group, not NONE).
    bool hasClosedCaptions() const;
    // The variant with video whose height is nearest to, and not above, maxHeight (the lowest
    // one when all are above); the audio-only variant only when there is nothing else.
    std::optional<HlsVariant> chooseVariant(int maxHeight) const;
    std::optional<HlsVariant> audioOnlyVariant() const;
};

// One media segment of a media playlist.
struct HlsSegment
{
    QUrl uri;               // resolved against the playlist's URL
    double duration = 0;    // EXTINF, seconds
    double start = 0;       // sum of the durations before it
    qint64 rangeLength = -1; // EXT-X-BYTERANGE, -1 when the whole resource is the segment
    qint64 rangeOffset = 0;
    bool discontinuity = false;
};

struct HlsMediaPlaylist
{
    double targetDuration = 0;
    qint64 mediaSequence = 0;
    bool endList = false; // EXT-X-ENDLIST: the playlist is complete (on demand)
    QString playlistType; // "VOD", "EVENT" or empty
    QList<HlsSegment> segments;

    double duration() const; // sum of the segment durations
};

// Readers of HLS playlists (text, UTF-8, lines ending in LF or CRLF). They never fail on odd
// attributes or unknown tags, which are skipped; they fail only when the text is not a playlist
// of the kind asked for.
namespace HlsPlaylist {

enum class Kind
{
    NotAPlaylist,
    Master,
    Media
};

Kind kindOf(const QByteArray& text);

std::optional<HlsMasterPlaylist> readMaster(const QByteArray& text, const QUrl& base, QString* error = nullptr);
std::optional<HlsMediaPlaylist> readMedia(const QByteArray& text, const QUrl& base, QString* error = nullptr);

} // namespace HlsPlaylist

} // namespace zrp::media
