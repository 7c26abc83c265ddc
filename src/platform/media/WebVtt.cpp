/*
 * Reads WebVTT subtitle segments into raw cues and joins any number of them into one CaptionTrack,
 * which can be written out as WebVTT or SubRip. WebVtt::read normalises line ends, checks the
 * signature, reads an optional X-TIMESTAMP-MAP from the header, then splits the rest into blocks
 * separated by blank lines, keeping cues whose timing is valid and counting the others.
 * CaptionTrack::add shifts each segment by offsetSeconds, which relates the segment's MPEG-TS time
 * to the first video PTS. It then turns payloads into plain text with displayText, rounds times to
 * the millisecond, and sorts and merges cues that repeat across segments. The writers number the
 * cues and format times with timeText.
 */
#include "media/WebVtt.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace zrp::media {

namespace {

constexpr qint64 kClockWrap = qint64(1) << 33; // the MPEG-TS clock counts 33 bits
// The tolerance under which CaptionTrack::add treats a cue as touching the earlier cue with the
// same text.
constexpr double kSameTime = 0.0015;           // seconds; times written to the millisecond

// "hh:mm:ss.ttt" or "mm:ss.ttt" (hours of any number of digits); nullopt when malformed.
std::optional<double> readTime(QStringView s)
{
    // Hours are optional, with up to nine digits; minutes and seconds take exactly two digits and
    // the fraction exactly three. "1:02:03.456" reads as 3723.456, while "02:03.4" fails.
    static const QRegularExpression time(QStringLiteral("^(?:(\\d{1,9}):)?(\\d{2}):(\\d{2})\\.(\\d{3})$"));
    const QRegularExpressionMatch m = time.match(s.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int minutes = m.capturedView(2).toInt();
    const int seconds = m.capturedView(3).toInt();
    // Two-digit fields can hold up to 99, so values from 60 to 99 are rejected.
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    // Read as a double, since nine digits of hours can exceed an int.
    const double hours = m.capturedView(1).isEmpty() ? 0.0 : m.capturedView(1).toDouble();
    return hours * 3600.0 + minutes * 60.0 + seconds + m.capturedView(4).toInt() / 1000.0;
}

// "MPEGTS:900000,LOCAL:00:00:00.000", the two in any order.
std::optional<TimestampMap> readMap(QStringView value)
{
    TimestampMap map;
    bool haveTs = false, haveLocal = false;
    for (QStringView piece : value.split(QLatin1Char(','))) {
        piece = piece.trimmed();
        if (piece.startsWith(QLatin1String("MPEGTS:"))) {
            bool ok = false;
            const qint64 ts = piece.mid(7).toLongLong(&ok);
            if (!ok || ts < 0)
                return std::nullopt;
            // Reduced into the 33-bit range; for example 2^33 + 5 reads as 5.
            map.mpegts = ts % kClockWrap;
            haveTs = true;
        } else if (piece.startsWith(QLatin1String("LOCAL:"))) {
            const std::optional<double> local = readTime(piece.mid(6));
            if (!local)
                return std::nullopt;
            map.local = *local;
            // Pieces with any other prefix are ignored.
            haveLocal = true;
        }
    }
    if (!haveTs)
        return std::nullopt;
    Q_UNUSED(haveLocal); // LOCAL absent reads as 0
    return map;
}

// The character a reference names; none when it is not one we know.
std::optional<QString> characterReference(QStringView name)
{
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
        // An empty or non-numeric number fails, so a reference such as "&#;" stays literal text.
        const qulonglong code = hex ? name.mid(2).toULongLong(&ok, 16) : name.mid(1).toULongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        // Zero, values past the Unicode range and surrogate code points become U+FFFD instead of
        // failing.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar(QChar::ReplacementCharacter));
        const char32_t c = char32_t(code);
        return QString::fromUcs4(&c, 1);
    }
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},    {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},     {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},   {QStringLiteral("nbsp"), QString(QChar(0x00A0))},
        {QStringLiteral("lrm"), QString(QChar(0x200E))}, {QStringLiteral("rlm"), QString(QChar(0x200F))},
    };
    const auto it = named.find(name.toString());
    if (it == named.end())
        return std::nullopt;
    return *it;
}

QString decodeReferences(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == QLatin1Char('&')) {
            const qsizetype semi = text.indexOf(QLatin1Char(';'), i + 1);
            // The name must be non-empty and the ';' must lie at most 12 characters after '&'
            // (e.g. "&amp;" is 4); otherwise the '&' is kept as text.
            if (semi > i + 1 && semi - i <= 12) {
                if (const std::optional<QString> c = characterReference(text.mid(i + 1, semi - i - 1))) {
                    out += *c;
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Unknown or unterminated references, such as "&foo;", are copied through unchanged.
        out += text[i];
        ++i;
    }
    return out;
}

bool validCue(double start, double end)
{
    // The end may run up to a day past kMaxTime, which lets a cue that starts near the limit still
    // be kept.
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && end > start &&
           start <= WebVtt::kMaxTime && end <= WebVtt::kMaxTime + 24 * 3600.0;
}

} // namespace

std::optional<WebVttDocument> WebVtt::read(const QByteArray& bytes, QString* error)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // CRLF is replaced before a lone CR, so each CRLF becomes one line break rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    // "WEBVTT" alone or followed by a space, tab or newline; "WEBVTTX" is rejected.
    const bool signed_ = text.startsWith(QLatin1String("WEBVTT")) &&
                         (text.size() == 6 || text[6] == QLatin1Char(' ') || text[6] == QLatin1Char('\t') ||
                          text[6] == QLatin1Char('\n'));
    if (!signed_) {
        if (error)
            *error = QStringLiteral("The text does not begin with the WEBVTT signature.");
        return std::nullopt;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    WebVttDocument doc;
    // Starts after the signature line.
    qsizetype i = 1;
    // The header: up to the first blank line.
    for (; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
        const QString line = lines[i].trimmed();
        // Stops with i on the cue line, so the block loop below reads it as a cue.
        if (line.contains(QLatin1String("-->")))
            break; // a cue right after the signature, without the blank line
        if (line.startsWith(QLatin1String("X-TIMESTAMP-MAP="))) {
            // A later map line replaces an earlier one; rejectedCues serves here as the flag that
            // a map failed.
            doc.timestampMap = readMap(QStringView(line).mid(16));
            if (!doc.timestampMap)
                ++doc.rejectedCues; // an unreadable map makes the segment's times unknown
        }
    }
    // An unreadable map rejects the whole segment rather than placing its cues at unknown times.
    if (doc.rejectedCues > 0) {
        if (error)
            *error = QStringLiteral("The X-TIMESTAMP-MAP header cannot be read.");
        return std::nullopt;
    }
    while (i < lines.size()) {
        while (i < lines.size() && lines[i].trimmed().isEmpty())
            ++i;
        if (i >= lines.size())
            break;
        const qsizetype blockStart = i;
        qsizetype blockEnd = i;
        while (blockEnd < lines.size() && !lines[blockEnd].trimmed().isEmpty())
            ++blockEnd;
        i = blockEnd;
        const QString& first = lines[blockStart];
        // Comment, style and region blocks are skipped whole, and they are not counted as
        // rejected.
        if (first.startsWith(QLatin1String("NOTE")) || first.startsWith(QLatin1String("STYLE")) ||
            first.startsWith(QLatin1String("REGION")))
            continue;
        qsizetype timing = blockStart;
        // At most one identifier line is allowed; if the second line has no arrow either, the
        // block is rejected.
        if (!lines[timing].contains(QLatin1String("-->")))
            ++timing; // an identifier line
        if (timing >= blockEnd || !lines[timing].contains(QLatin1String("-->"))) {
            ++doc.rejectedCues;
            continue;
        }
        const QString& t = lines[timing];
        const qsizetype arrow = t.indexOf(QLatin1String("-->"));
        const QStringView left = QStringView(t).left(arrow).trimmed();
        QStringView right = QStringView(t).mid(arrow + 3).trimmed();
        for (qsizetype k = 0; k < right.size(); ++k) {
            if (right[k] == QLatin1Char(' ') || right[k] == QLatin1Char('\t')) {
                right = right.left(k); // cue settings follow
                break;
            }
        }
        const std::optional<double> start = readTime(left);
        const std::optional<double> end = readTime(right);
        // Example: "00:05.000 --> 00:04.000" reads but fails validCue because the end is not after
        // the start, and is counted as rejected.
        if (!start || !end || !validCue(*start, *end)) {
            ++doc.rejectedCues;
            continue;
        }
        QStringList payload;
        // Every line after the timing line up to the blank line forms the payload, joined with
        // newlines.
        for (qsizetype k = timing + 1; k < blockEnd; ++k)
            payload << lines[k];
        doc.cues.append({*start, *end, payload.join(QLatin1Char('\n'))});
    }
    return doc;
}

QString WebVtt::displayText(const QString& payload)
{
    // Tags first: "&lt;b&gt;" is text, not a tag.
    QString plain;
    plain.reserve(payload.size());
    bool inTag = false;
    for (const QChar c : payload) {
        if (inTag) {
            if (c == QLatin1Char('>'))
                inTag = false;
            else if (c == QLatin1Char('\n')) {
                inTag = false; // a tag does not run over a line
                plain += c;
            }
            continue;
        }
        // An unclosed '<' drops the rest of its line, but not the lines after it.
        if (c == QLatin1Char('<'))
            inTag = true;
        else
            plain += c;
    }
    QString decoded = decodeReferences(plain);
    decoded.replace(QLatin1Char('\r'), QLatin1Char('\n')); // "&#13;" breaks a line like "&#10;"
    QStringList lines;
    // Lines are trimmed and empty ones dropped; "<i> </i>\nHi" yields "Hi".
    for (const QString& line : decoded.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}

double WebVtt::offsetSeconds(const std::optional<TimestampMap>& map, std::optional<qint64> firstVideoPts)
{
    if (!map)
        return 0;
    // Without a first PTS the ticks stay 0, so only LOCAL is subtracted.
    qint64 ticks = 0;
    if (firstVideoPts) {
        // The gap in 90 kHz ticks, modulo 2^33; for example MPEGTS 900000 against a first PTS of
        // 180000 gives 720000 ticks, which is 8 s.
        ticks = (map->mpegts - (*firstVideoPts % kClockWrap)) % kClockWrap;
        if (ticks < 0)
            ticks += kClockWrap;
        // Gaps of half the range or more are read as negative, the map being before the PTS.
        if (ticks >= kClockWrap / 2)
            ticks -= kClockWrap; // the map lies before the first PTS, or the clock wrapped
    }
    return double(ticks) / 90000.0 - map->local;
}

QString WebVtt::timeText(double seconds, bool subRip)
{
    // Rounded to the millisecond, with negatives clamped to 0: 3723.4567 gives "01:02:03.457", or
    // "01:02:03,457" for SubRip. Hours take more digits past 99.
    const qint64 ms = std::max<qint64>(0, std::llround(seconds * 1000.0));
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(subRip ? QLatin1Char(',') : QLatin1Char('.'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void CaptionTrack::add(const WebVttDocument& segment, std::optional<qint64> firstVideoPts)
{
    const double offset = WebVtt::offsetSeconds(segment.timestampMap, firstVideoPts);
    // Starts from the cues already held, so the sort and merge cover every earlier segment too.
    QList<Cue> all = m_cues;
    for (const WebVttDocument::RawCue& raw : segment.cues) {
        // To the millisecond, the precision of the files the track is written to.
        Cue c{std::round((raw.start + offset) * 1000.0) / 1000.0,
              std::round((raw.end + offset) * 1000.0) / 1000.0, WebVtt::displayText(raw.payload)};
        // Cues whose text ends up empty are skipped without counting as dropped.
        if (c.text.isEmpty())
            continue;
        if (!std::isfinite(c.start) || !std::isfinite(c.end) || c.end <= 0 || c.end <= c.start ||
            c.start > WebVtt::kMaxTime) {
            ++m_dropped;
            continue;
        }
        c.start = std::max(0.0, c.start); // begins before the content: shown from its start
        all.append(c);
    }
    // Orders by start, then end, then text, so equal inputs always sort the same way.
    const auto before = [](const Cue& a, const Cue& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end < b.end;
        return a.text < b.text;
    };
    std::sort(all.begin(), all.end(), before);
    // A cue repeated in the next segment, or cut in two at the boundary, is one cue: the same
    // text over overlapping or touching times.
    QList<Cue> merged;
    // Each text maps to the index in merged of its latest cue.
    QHash<QString, qsizetype> lastWithText;
    for (const Cue& c : std::as_const(all)) {
        const auto it = lastWithText.constFind(c.text);
        if (it != lastWithText.constEnd()) {
            Cue& earlier = merged[*it];
            // Example: "Hi" at 1.000–2.000 and "Hi" at 2.001–3.000 become one cue, 1.000–3.000.
            if (c.start <= earlier.end + kSameTime) {
                earlier.end = std::max(earlier.end, c.end);
                continue;
            }
        }
        lastWithText.insert(c.text, merged.size());
        merged.append(c);
    }
    // A cue that grew by merging may now end after one that follows it at the same start: sorted
    // again, or the written track would read back in another order.
    std::sort(merged.begin(), merged.end(), before);
    m_cues = merged;
}

QByteArray CaptionTrack::toWebVtt() const
{
    QString out = QStringLiteral("WEBVTT\n\n");
    int n = 0;
    for (const Cue& c : m_cues) {
        QString text = c.text;
        // The '&' is escaped first, so the ampersands that the next two replacements add are not
        // escaped again.
        text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
        text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
        // Cues are numbered from 1, in track order.
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                   .arg(++n)
                   .arg(WebVtt::timeText(c.start), WebVtt::timeText(c.end), text);
    }
    return out.toUtf8();
}

QByteArray CaptionTrack::toSubRip() const
{
    QString out;
    int n = 0;
    // SubRip has no header, and the text is written without escaping.
    for (const Cue& c : m_cues) {
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                   .arg(++n)
                   .arg(WebVtt::timeText(c.start, true), WebVtt::timeText(c.end, true), c.text);
    }
    return out.toUtf8();
}

} // namespace zrp::media
