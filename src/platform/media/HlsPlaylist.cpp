/*
 * Parses HLS playlist text into the structures the media code uses. linesOf normalises the text
 * into trimmed lines and attributes splits a tag's attribute list. readMaster turns STREAM-INF and
 * MEDIA tags into variants and renditions and then marks audio-only variants, while readMedia
 * walks EXTINF, BYTERANGE and DISCONTINUITY tags and attaches the state they set to the next URI
 * line. kindOf classifies text by its first variant or segment tag, and the HlsMasterPlaylist
 * methods pick a variant and a subtitle rendition from a parsed master. Unreadable numbers fall
 * back to zero rather than failing the whole playlist.
 */
#include "media/HlsPlaylist.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace zrp::media {

namespace {

// The text split into lines (LF or CRLF), each trimmed; a leading byte-order mark is dropped.
QStringList linesOf(const QByteArray& text)
{
    QString s = QString::fromUtf8(text);
    if (s.startsWith(QChar(0xFEFF)))
        s.remove(0, 1);
    // Splitting on LF and trimming each line also strips the CR of CRLF endings; a trailing
    // newline leaves an empty last line, which the readers skip.
    QStringList lines = s.split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.trimmed();
    return lines;
}

// ATTR=value,ATTR="quoted, with commas",... Unreadable pieces are skipped.
QHash<QString, QString> attributes(QStringView list, QSet<QString>* quoted = nullptr)
{
    QHash<QString, QString> out;
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        // Separators and spaces before a name, including those after a closing quote, are skipped.
        while (i < n && (list[i] == QLatin1Char(',') || list[i].isSpace()))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && list[i] != QLatin1Char('=') && list[i] != QLatin1Char(','))
            ++i;
        // Names are upper-cased, so lookups by upper-case name match any spelling in the text.
        const QString name = list.mid(nameStart, i - nameStart).trimmed().toString().toUpper();
        // A piece without '=', such as the X in "X,B=1", is dropped and parsing resumes at the
        // comma.
        if (i >= n || list[i] != QLatin1Char('=')) {
            continue; // a name without a value
        }
        ++i; // '='
        QString value;
        bool wasQuoted = false;
        if (i < n && list[i] == QLatin1Char('"')) {
            wasQuoted = true;
            // A quoted value runs to the next quote, commas included, so
            // CODECS="avc1.4d401f,mp4a.40.2" yields one value; without a closing quote it runs to
            // the end of the list.
            const qsizetype close = list.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype end = close < 0 ? n : close;
            value = list.mid(i + 1, end - i - 1).toString();
            i = close < 0 ? n : close + 1;
            // Anything between the closing quote and the next comma is ignored.
            while (i < n && list[i] != QLatin1Char(','))
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && list[i] != QLatin1Char(','))
                ++i;
            value = list.mid(valueStart, i - valueStart).trimmed().toString();
        }
        // On a repeated name the first value wins; pieces with an empty name are dropped.
        if (!name.isEmpty() && !out.contains(name)) {
            out.insert(name, value);
            if (quoted && wasQuoted)
                quoted->insert(name);
        }
    }
    return out;
}

QUrl resolve(const QUrl& base, const QString& reference)
{
    // An unparsable reference gives an empty URL, which the readers treat as no URI; with an empty
    // base the reference is used as written, so relative references stay relative.
    const QUrl ref(reference, QUrl::TolerantMode);
    if (!ref.isValid())
        return QUrl();
    return base.isEmpty() ? ref : base.resolved(ref);
}

qint64 toInteger(const QString& s)
{
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    // Negative or unreadable numbers read as 0.
    return ok && v >= 0 ? v : 0;
}

double toDecimal(const QString& s)
{
    bool ok = false;
    const double v = s.toDouble(&ok);
    // NaN, infinities, negatives and unreadable text read as 0.
    return ok && std::isfinite(v) && v >= 0 ? v : 0;
}

bool isYes(const QString& s)
{
    return s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}

// A codec name that carries video.
bool isVideoCodec(QStringView codec)
{
    // Matched as case-insensitive prefixes, so "avc1.64001f" counts as video and "mp4a.40.2" does
    // not.
    static const char* const prefixes[] = {"avc1", "avc3", "hvc1", "hev1", "dvh1", "dvhe", "vp08",
                                           "vp09", "av01", "mp4v", "theora"};
    for (const char* p : prefixes) {
        if (codec.startsWith(QLatin1String(p), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString tagValue(const QString& line)
{
    // The text after the first colon; a tag without one has no value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.mid(colon + 1);
}

bool fail(QString* error, const QString& why)
{
    // The message is stored only when the caller passed a place for it; the result is always
    // false.
    if (error)
        *error = why;
    return false;
}

} // namespace

std::optional<HlsRendition> HlsMasterPlaylist::subtitleRendition(const HlsVariant* variant) const
{
    std::optional<HlsRendition> first;
    // Only SUBTITLES renditions with a URI are candidates.
    for (const HlsRendition& r : renditions) {
        if (r.type != QLatin1String("SUBTITLES") || r.uri.isEmpty())
            continue;
        // Given a variant with a SUBTITLES group, only that group's renditions qualify; given a
        // variant without one, none do and the result is none.
        if (variant && !variant->subtitlesGroup.isEmpty() && r.groupId != variant->subtitlesGroup)
            continue;
        if (variant && variant->subtitlesGroup.isEmpty())
            continue;
        // A DEFAULT=YES candidate wins at once; otherwise the first candidate in playlist order.
        if (r.isDefault)
            return r;
        if (!first)
            first = r;
    }
    return first;
}

bool HlsMasterPlaylist::hasClosedCaptions() const
{
    for (const HlsVariant& v : variants) {
        // The bare keyword NONE means no captions; a quoted group named NONE was stored with its
        // quotes by readMaster and so counts.
        if (!v.closedCaptions.isEmpty() && v.closedCaptions != QLatin1String("NONE"))
            return true;
    }
    return false;
}

// Picks the tallest video variant no taller than maxHeight, breaking ties by BANDWIDTH, with a
// variant lacking RESOLUTION counted as height 0. With heights 360, 540 and 720 and maxHeight 540
// it returns the 540 one; with maxHeight 240 none fits and the lowest, the 360 one, is returned;
// with no video variant it returns the first audio-only one.
std::optional<HlsVariant> HlsMasterPlaylist::chooseVariant(int maxHeight) const
{
    std::optional<HlsVariant> best, lowest;
    for (const HlsVariant& v : variants) {
        if (v.audioOnly)
            continue;
        const int h = v.resolution.isValid() ? v.resolution.height() : 0;
        // The strict comparison keeps the first of several equally low variants.
        if (!lowest || h < (lowest->resolution.isValid() ? lowest->resolution.height() : 0))
            lowest = v;
        if (h > maxHeight)
            continue;
        const int bestH = best && best->resolution.isValid() ? best->resolution.height() : -1;
        if (!best || h > bestH || (h == bestH && v.bandwidth > best->bandwidth))
            best = v;
    }
    if (best)
        return best;
    if (lowest)
        return lowest;
    return audioOnlyVariant();
}

std::optional<HlsVariant> HlsMasterPlaylist::audioOnlyVariant() const
{
    for (const HlsVariant& v : variants) {
        if (v.audioOnly)
            return v;
    }
    return std::nullopt;
}

double HlsMediaPlaylist::duration() const
{
    double total = 0;
    for (const HlsSegment& s : segments)
        total += s.duration;
    return total;
}

HlsPlaylist::Kind HlsPlaylist::kindOf(const QByteArray& text)
{
    // Only the first 4 MiB is examined.
    const QStringList lines = linesOf(text.left(4 * 1024 * 1024));
    if (lines.isEmpty() || lines.first() != QLatin1String("#EXTM3U"))
        return Kind::NotAPlaylist;
    // Whichever of STREAM-INF and EXTINF appears first decides.
    for (const QString& l : lines) {
        if (l.startsWith(QLatin1String("#EXT-X-STREAM-INF:")))
            return Kind::Master;
        if (l.startsWith(QLatin1String("#EXTINF:")))
            return Kind::Media;
    }
    // Neither variants nor segments: a master that only declares renditions reads as a master.
    return Kind::Master;
}

std::optional<HlsMasterPlaylist> HlsPlaylist::readMaster(const QByteArray& text, const QUrl& base, QString* error)
{
    const QStringList lines = linesOf(text);
    if (lines.isEmpty() || lines.first() != QLatin1String("#EXTM3U")) {
        fail(error, QStringLiteral("The master playlist does not begin with #EXTM3U."));
        return std::nullopt;
    }
    HlsMasterPlaylist m;
    // A STREAM-INF tag waits here for the next line that is not a tag, which is its URI; a second
    // STREAM-INF before any URI replaces it.
    std::optional<HlsVariant> pending;
    bool sawSegment = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            QSet<QString> quoted;
            const auto a = attributes(QStringView(tagValue(line)), &quoted);
            HlsVariant v;
            v.bandwidth = toInteger(a.value(QStringLiteral("BANDWIDTH")));
            v.averageBandwidth = toInteger(a.value(QStringLiteral("AVERAGE-BANDWIDTH")));
            // RESOLUTION must be WIDTHxHEIGHT with one to six digits each and both above zero,
            // such as 1280x720; anything else leaves the size invalid.
            static const QRegularExpression size(QStringLiteral("^(\\d{1,6})[xX](\\d{1,6})$"));
            const auto sm = size.match(a.value(QStringLiteral("RESOLUTION")));
            if (sm.hasMatch() && sm.captured(1).toInt() > 0 && sm.captured(2).toInt() > 0)
                v.resolution = QSize(sm.captured(1).toInt(), sm.captured(2).toInt());
            v.frameRate = toDecimal(a.value(QStringLiteral("FRAME-RATE")));
            v.codecs = a.value(QStringLiteral("CODECS"));
            v.audioGroup = a.value(QStringLiteral("AUDIO"));
            v.subtitlesGroup = a.value(QStringLiteral("SUBTITLES"));
            v.closedCaptions = a.value(QStringLiteral("CLOSED-CAPTIONS"));
            if (v.closedCaptions == QLatin1String("NONE") && quoted.contains(QStringLiteral("CLOSED-CAPTIONS")))
                v.closedCaptions = QStringLiteral("\"NONE\""); // a group named NONE, not the keyword
            pending = v;
            continue;
        }
        if (line.startsWith(QLatin1String("#EXT-X-MEDIA:"))) {
            const auto a = attributes(QStringView(tagValue(line)));
            HlsRendition r;
            // TYPE is upper-cased for the comparison in subtitleRendition; a rendition without
            // TYPE is dropped, and one without URI keeps an empty uri.
            r.type = a.value(QStringLiteral("TYPE")).toUpper();
            r.groupId = a.value(QStringLiteral("GROUP-ID"));
            r.name = a.value(QStringLiteral("NAME"));
            r.language = a.value(QStringLiteral("LANGUAGE"));
            r.instreamId = a.value(QStringLiteral("INSTREAM-ID"));
            r.isDefault = isYes(a.value(QStringLiteral("DEFAULT")));
            r.autoSelect = isYes(a.value(QStringLiteral("AUTOSELECT")));
            r.forced = isYes(a.value(QStringLiteral("FORCED")));
            if (a.contains(QStringLiteral("URI")))
                r.uri = resolve(base, a.value(QStringLiteral("URI")));
            if (!r.type.isEmpty())
                m.renditions.append(r);
            continue;
        }
        // Remembered only to word the error when no variant is found.
        if (line.startsWith(QLatin1String("#EXTINF:")))
            sawSegment = true;
        if (line.startsWith(QLatin1Char('#')))
            continue; // comments and tags of no interest here
        if (pending) {
            pending->uri = resolve(base, line);
            // A URI that does not resolve drops the variant; the pending tag is cleared either
            // way.
            if (pending->uri.isValid() && !pending->uri.isEmpty())
                m.variants.append(*pending);
            pending.reset();
        }
    }
    if (m.variants.isEmpty()) {
        fail(error, sawSegment ? QStringLiteral("The playlist is a media playlist, not a master playlist.")
                               : QStringLiteral("The master playlist names no variant."));
        return std::nullopt;
    }
    // Audio only: codecs without a video codec; without codecs, no resolution where others have one.
    bool anyResolution = false;
    for (const HlsVariant& v : m.variants)
        anyResolution = anyResolution || v.resolution.isValid();
    // For example, CODECS="mp4a.40.2" without RESOLUTION is audio-only, while a lone variant with
    // neither CODECS nor RESOLUTION is not, since no other variant declares a resolution.
    for (HlsVariant& v : m.variants) {
        if (!v.codecs.isEmpty()) {
            bool video = false;
            for (const QString& c : v.codecs.split(QLatin1Char(','), Qt::SkipEmptyParts))
                video = video || isVideoCodec(QStringView(c).trimmed());
            v.audioOnly = !video && !v.resolution.isValid();
        } else {
            v.audioOnly = anyResolution && !v.resolution.isValid();
        }
    }
    return m;
}

std::optional<HlsMediaPlaylist> HlsPlaylist::readMedia(const QByteArray& text, const QUrl& base, QString* error)
{
    const QStringList lines = linesOf(text);
    if (lines.isEmpty() || lines.first() != QLatin1String("#EXTM3U")) {
        fail(error, QStringLiteral("The media playlist does not begin with #EXTM3U."));
        return std::nullopt;
    }
    HlsMediaPlaylist p;
    double duration = -1; // of the next segment; -1 before its #EXTINF
    bool discontinuity = false;
    // A pending BYTERANGE's length and offset, -1 when none; nextOffset is where the previous
    // ranged segment ended.
    qint64 rangeLength = -1, rangeOffset = -1;
    qint64 nextOffset = 0;
    // The sum of the durations of the segments kept so far, which becomes each new segment's start
    // time.
    double start = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            fail(error, QStringLiteral("The playlist is a master playlist, not a media playlist."));
            return std::nullopt;
        }
        if (line.startsWith(QLatin1String("#EXTINF:"))) {
            const QString v = tagValue(line);
            const qsizetype comma = v.indexOf(QLatin1Char(','));
            bool ok = false;
            // Only the number before the comma is read, so "#EXTINF:6.006,Intro" gives 6.006.
            const double d = (comma < 0 ? v : v.left(comma)).trimmed().toDouble(&ok);
            // An unreadable or absurd duration counts as none, so the segment still plays.
            duration = ok && std::isfinite(d) && d >= 0 && d < 24 * 3600 ? d : 0;
        } else if (line.startsWith(QLatin1String("#EXT-X-TARGETDURATION:"))) {
            p.targetDuration = toDecimal(tagValue(line));
        } else if (line.startsWith(QLatin1String("#EXT-X-MEDIA-SEQUENCE:"))) {
            p.mediaSequence = toInteger(tagValue(line));
        } else if (line.startsWith(QLatin1String("#EXT-X-PLAYLIST-TYPE:"))) {
            p.playlistType = tagValue(line).trimmed().toUpper();
        } else if (line == QLatin1String("#EXT-X-ENDLIST")) {
            p.endList = true;
        } else if (line == QLatin1String("#EXT-X-DISCONTINUITY")) {
            discontinuity = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-BYTERANGE:"))) {
            // BYTERANGE reads as length[@offset], such as "1000@0"; a non-positive length or a
            // negative or unreadable offset leaves the tag ignored.
            const QString v = tagValue(line).trimmed();
            const qsizetype at = v.indexOf(QLatin1Char('@'));
            bool okLength = false, okOffset = true;
            const qint64 length = (at < 0 ? v : v.left(at)).toLongLong(&okLength);
            // okOffset starts true so a value without '@' passes; its offset stays -1.
            const qint64 offset = at < 0 ? -1 : v.mid(at + 1).toLongLong(&okOffset);
            if (okLength && okOffset && length > 0 && (at < 0 || offset >= 0)) {
                rangeLength = length;
                rangeOffset = offset;
            }
        } else if (!line.startsWith(QLatin1Char('#'))) {
            if (duration < 0)
                continue; // a URI without #EXTINF is no segment
            HlsSegment s;
            s.uri = resolve(base, line);
            s.duration = duration;
            s.start = start;
            s.discontinuity = discontinuity;
            if (rangeLength > 0) {
                s.rangeLength = rangeLength;
                // Without an offset the range continues where the previous ranged segment ended:
                // 1000@0 followed by 500 gives the second an offset of 1000.
                s.rangeOffset = rangeOffset >= 0 ? rangeOffset : nextOffset;
                nextOffset = s.rangeOffset + s.rangeLength;
            }
            // A URI that does not resolve drops the segment without advancing start, though its
            // tags are still consumed below.
            if (s.uri.isValid() && !s.uri.isEmpty()) {
                p.segments.append(s);
                start += s.duration;
            }
            // Duration, discontinuity and byte range apply to one URI only, so they are reset
            // after every URI line.
            duration = -1;
            discontinuity = false;
            rangeLength = rangeOffset = -1;
        }
    }
    return p;
}

} // namespace zrp::media
