#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zrp::media {

// One caption as it is shown: times in seconds on the content's timeline, text with the markup
// removed, the entities decoded and the lines joined by "\n".
struct Cue
{
    double start = 0;
    double end = 0;
    QString text;

    bool operator==(const Cue& o) const = default;
};

// X-TIMESTAMP-MAP=MPEGTS:<90 kHz ticks>,LOCAL:<cue time>: where the segment's cue time LOCAL
// lies on the MPEG-TS clock of the media segments.
struct TimestampMap
{
    qint64 mpegts = 0;
    double local = 0; // seconds
};

// One WebVTT document (a segment of an HLS rendition, or a whole file) as read: cue times as
// written (seconds on the document's own clock), texts as written.
struct WebVttDocument
{
    std::optional<TimestampMap> timestampMap;
    struct RawCue
    {
        double start = 0;
        double end = 0;
        QString payload; // the lines as written, joined by "\n"
    };
    QList<RawCue> cues;
    int rejectedCues = 0; // cues whose timing line or times made no sense
};

namespace WebVtt {

// Reads a WebVTT document; nullopt (with the reason) when the text does not begin with the
// "WEBVTT" signature. Cues with unreadable or absurd times are counted and left out.
std::optional<WebVttDocument> read(const QByteArray& bytes, QString* error = nullptr);

// The cue text as shown: tags (<b>, <i>, <u>, <c.x>, <v Name>, <lang>, <ruby>, <rt>, timestamps)
// removed, character references (&amp; &lt; &gt; &nbsp; &lrm; &rlm; &#N; &#xN;) decoded, lines
// joined by "\n" with blank lines and trailing blanks dropped.
QString displayText(const QString& payload);

// Seconds between the content's start (the first video PTS) and the document's cue time 0.
// Without a map, cue times are taken as content times. The 33-bit MPEG-TS clock may wrap
// between the two values.
double offsetSeconds(const std::optional<TimestampMap>& map, std::optional<qint64> firstVideoPts);

// The longest a caption track may run; cues beyond it are absurd and dropped.
constexpr double kMaxTime = 48.0 * 3600.0;

// Text of a cue time, "HH:MM:SS.mmm" (WebVTT) or "HH:MM:SS,mmm" (SubRip).
QString timeText(double seconds, bool subRip = false);

} // namespace WebVtt

// The cues of every segment of a rendition merged into one track on the content's timeline:
// re-timed by each segment's map, cues repeated across segment boundaries kept once, sorted by
// start time. Cues that end up before the content's start, or with absurd times, are dropped.
class CaptionTrack
{
public:
    void add(const WebVttDocument& segment, std::optional<qint64> firstVideoPts);
    const QList<Cue>& cues() const { return m_cues; }
    bool isEmpty() const { return m_cues.isEmpty(); }
    int droppedCues() const { return m_dropped; }

    // The whole track as one file for the player's external subtitle loading.
    QByteArray toWebVtt() const;
    QByteArray toSubRip() const;

private:
    QList<Cue> m_cues; // sorted by (start, end, text)
    int m_dropped = 0;
};

} // namespace zrp::media
