/*
 * Picks the player's awkward cases from a SampleCatalog once, in the constructor, and keeps them
 * as sets of media ids, two video ids and a ready-made JSON listing. Candidates are whole videos
 * that are available, ungated, have an HLS file and belong to no editorial group. They are split
 * into episodes with catalog segments (chapter breaks) and the rest, and each list is sorted by
 * id, so the same catalog always yields the same picks. After construction the methods only read
 * that state: streamOf and hasMissingAdClips answer per media id, catalogAnswer replaces the
 * segment query for the two bad-break episodes, and route serves the listing.
 */
#include "PlayerFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace zrp::sandbox {

namespace {

// Compared with each file's mimeType; the text must match the catalog's HLS type exactly, or no
// video counts as having a stream here.
const QString kHlsType = QStringLiteral("application/x-mpegURL");

// The stream a player opens: one of the named HLS files (the same length for each).
std::optional<qint64> hlsLengthMs(const SampleCatalog::Video& v)
{
    // Returns the first HLS file's length; nullopt means the video has no stream and is left out
    // of every case.
    for (const SampleCatalog::MediaFile& f : v.files) {
        if (f.mimeType == kHlsType)
            return f.lengthMs;
    }
    return std::nullopt;
}

// Each entry carries the ids and title of one video and its duration in seconds, taken from the
// HLS length: 1,534,200 ms gives 1534.2. The dereference relies on every video having passed the
// HLS check in the constructor.
QJsonArray idsOf(const QList<const SampleCatalog::Video*>& videos)
{
    QJsonArray out;
    for (const SampleCatalog::Video* v : videos)
        out.append(QJsonObject{{QStringLiteral("mediaId"), v->mediaId},
                               {QStringLiteral("videoId"), v->id},
                               {QStringLiteral("title"), v->title},
                               {QStringLiteral("duration"), double(*hlsLengthMs(*v)) / 1000.0}});
    return out;
}

} // namespace

PlayerFixtures::PlayerFixtures(const SampleCatalog& catalog)
{
    // Availability is judged at the catalog's generation time, not the current clock.
    const qint64 now = catalog.generatedAt();
    // Ids of every video in an editorial group; the loop below skips these.
    QSet<int> grouped;
    for (const SampleCatalog::Group& g : catalog.groups()) {
        for (int index : g.videos)
            grouped.insert(catalog.videos().at(index).id);
    }
    // Segment start times by episode, in catalog order.
    QHash<int, QList<qint64>> segmentStarts;
    for (const SampleCatalog::Video& v : catalog.videos()) {
        if (v.segment)
            segmentStarts[v.parentId].append(v.segmentStartMs);
    }

    // What a viewer can open and play: available, open to everyone, with a stream, not featured.
    QList<const SampleCatalog::Video*> plain, withBreaks;
    for (const SampleCatalog::Video& v : catalog.videos()) {
        // Segments themselves are skipped. An episode goes to withBreaks when any segment names it
        // as parent, even if those segments have no files of their own.
        if (v.segment || !v.available(now) || v.gated != 0 || !hlsLengthMs(v) || grouped.contains(v.id))
            continue;
        (segmentStarts.contains(v.id) ? withBreaks : plain).append(&v);
    }
    // Sorting by id makes the picks independent of catalog order.
    auto byId = [](const SampleCatalog::Video* a, const SampleCatalog::Video* b) { return a->id < b->id; };
    std::sort(plain.begin(), plain.end(), byId);
    std::sort(withBreaks.begin(), withBreaks.end(), byId);

    // A few of each, from the middle of the list: the first videos of the first programs, which
    // tests and tours tend to pick, stay ordinary.
    QList<const SampleCatalog::Video*> geo, notPlayable, missingClips;
    const qsizetype n = plain.size();
    // With 30 plain videos, geo takes indexes 10 to 12 and notPlayable takes 20 to 22. std::min
    // keeps a short list in range.
    for (qsizetype i = n / 3; i < std::min(n, n / 3 + 3); ++i)
        geo.append(plain.at(i));
    for (qsizetype i = 2 * n / 3; i < std::min(n, 2 * n / 3 + 3); ++i)
        notPlayable.append(plain.at(i));
    // Ads only come with videos over three minutes.
    for (qsizetype i = n / 2; i < n && missingClips.size() < 2; ++i) {
        if (*hlsLengthMs(*plain.at(i)) > 200000)
            missingClips.append(plain.at(i));
    }
    for (const auto* v : geo)
        m_geoBlocked.insert(v->mediaId);
    for (const auto* v : notPlayable)
        m_notPlayable.insert(v->mediaId);
    for (const auto* v : missingClips)
        m_missingAdClips.insert(v->mediaId);

    // The last two episodes with breaks answer badly; the others are listed with their breaks.
    QJsonArray breaks;
    // Both are set only when at least two episodes have breaks. With fewer, both ids stay 0 and
    // catalogAnswer never replaces an answer.
    const SampleCatalog::Video* wrongShape =
        withBreaks.size() >= 2 ? withBreaks.at(withBreaks.size() - 1) : nullptr;
    const SampleCatalog::Video* failing =
        withBreaks.size() >= 2 ? withBreaks.at(withBreaks.size() - 2) : nullptr;
    if (wrongShape && failing) {
        m_wrongShapeVideoId = wrongShape->id;
        m_failingBreaksVideoId = failing->id;
        // Dropping the two keeps them out of the good chapterBreaks list.
        withBreaks.resize(withBreaks.size() - 2);
    }
    for (qsizetype i = 0; i < withBreaks.size(); ++i) {
        const SampleCatalog::Video* v = withBreaks.at(i);
        QList<qint64> starts = segmentStarts.value(v->id);
        // Start times become whole seconds, truncated: 1,234,567 ms becomes 1234.
        std::sort(starts.begin(), starts.end());
        QJsonArray seconds;
        for (qint64 ms : starts)
            seconds.append(ms / 1000);
        QJsonObject o = idsOf({v}).first().toObject();
        o.insert(QStringLiteral("breaks"), seconds);
        breaks.append(o);
    }

    m_listing = QJsonObject{
        {QStringLiteral("geoBlocked"), idsOf(geo)},
        {QStringLiteral("notPlayable"), idsOf(notPlayable)},
        {QStringLiteral("chapterBreaks"), breaks},
        {QStringLiteral("wrongShapeBreaks"), wrongShape ? idsOf({wrongShape}) : QJsonArray()},
        {QStringLiteral("failingBreaks"), failing ? idsOf({failing}) : QJsonArray()},
        {QStringLiteral("missingAdClips"), idsOf(missingClips)},
    };
}

PlayerFixtures::Stream PlayerFixtures::streamOf(qint64 mediaId) const
{
    // Geo-blocking is checked first. In a catalog small enough for the two windows to overlap, the
    // shared video answers GeoBlocked: with six plain videos, geo holds 2 to 4 and notPlayable
    // holds 4 and 5.
    if (m_geoBlocked.contains(mediaId))
        return Stream::GeoBlocked;
    if (m_notPlayable.contains(mediaId))
        return Stream::NotPlayable;
    return Stream::Normal;
}

bool PlayerFixtures::hasMissingAdClips(qint64 mediaId) const
{
    return m_missingAdClips.contains(mediaId);
}

QSet<QString> PlayerFixtures::missingAdClipVideoIds() const
{
    // The media ids, written as decimal text.
    QSet<QString> ids;
    for (qint64 id : m_missingAdClips)
        ids.insert(QString::number(id));
    return ids;
}

std::optional<HttpReply> PlayerFixtures::catalogAnswer(const QString& resource,
                                                       const QList<QueryItem>& query) const
{
    if (resource != QLatin1String("videos"))
        return std::nullopt;
    // A replacement is made only for a filter_segment_parent item whose value is one of the two
    // chosen ids in decimal. Any other item or value falls through to nullopt.
    for (const QueryItem& item : query) {
        if (item.name != QLatin1String("filter_segment_parent"))
            continue;
        if (m_wrongShapeVideoId && item.value == QString::number(m_wrongShapeVideoId)) {
            // An object where the list belongs, with a start time that is no number.
            HttpReply reply;
            reply.contentType = "application/json";
            reply.body =
                QJsonDocument(
                    QJsonObject{{QStringLiteral("results"),
                                 QJsonObject{{QStringLiteral("segment_start_time"), QStringLiteral("soon")},
                                             {QStringLiteral("count"), 3}}}})
                    .toJson(QJsonDocument::Compact);
            return reply;
        }
        if (m_failingBreaksVideoId && item.value == QString::number(m_failingBreaksVideoId))
            return HttpReply::error(503, QStringLiteral("Service unavailable."),
                                    QStringLiteral("Segments cannot be listed at the moment."));
    }
    return std::nullopt;
}

std::optional<HttpReply> PlayerFixtures::route(const HttpRequest& r) const
{
    if (r.path != QLatin1String("/_sandbox/player"))
        return std::nullopt;
    // HEAD is accepted along with GET; any other method gets 405 with an Allow header naming both.
    if (r.method != "GET" && r.method != "HEAD") {
        HttpReply reply = HttpReply::error(405, QStringLiteral("Method not allowed."),
                                           QStringLiteral("The player cases are read with GET."));
        reply.setHeader("Allow", "GET, HEAD");
        return reply;
    }
    // The listing is built once in the constructor, so every request gets the same body.
    return HttpReply::json(200, m_listing);
}

QJsonObject PlayerFixtures::listing() const
{
    return m_listing;
}

} // namespace zrp::sandbox
