/*
 * Drives one caption fetch as a chain of HTTP requests: the master playlist, then the subtitle
 * playlist and its segments with at most four in flight, and alongside them the chosen variant's
 * playlist and a 64 KiB probe of its first segment. Every request goes through get(), which counts
 * those in flight; when an answer leaves none pending while a callback is held, finish() merges
 * the segments into the track and delivers the result. A failure records an error and issues no
 * further request, so the count still falls to zero and the error is delivered the same way.
 * cancel() and fetch() bump m_generation so answers to older requests are ignored.
 */
#include "media/CaptionFetcher.h"

#include "media/MpegTs.h"
#include "net/HttpClient.h"

namespace zrp::media {

namespace {

constexpr qint64 kMaxPlaylistBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxSegmentBytes = 4 * 1024 * 1024;
constexpr qint64 kProbeBytes = 64 * 1024; // enough for the tables and the first video unit
constexpr int kParallel = 4;

Error captionError(int code, const QString& message)
{
    return Error::withMessage(CaptionError::domain, code, message);
}

QString describe(const QUrl& url, const Error& error, int status)
{
    if (error)
        return QStringLiteral("%1 could not be fetched (%2).").arg(url.toString(), error.description());
    return QStringLiteral("%1 answered HTTP %2.").arg(url.toString()).arg(status);
}

} // namespace

CaptionFetcher::CaptionFetcher(HttpClient* client, QObject* parent)
    : QObject(parent), m_client(client ? client : &HttpClient::shared())
{}

CaptionFetcher::~CaptionFetcher()
{
    cancel();
}

bool CaptionFetcher::isRunning() const
{
    // Running from fetch() until finish() or cancel() clears the callback.
    return bool(m_done);
}

void CaptionFetcher::cancel()
{
    // Answers already on their way carry the old generation and are dropped in get()'s handler, so
    // their callbacks never run and m_pending is not touched again.
    ++m_generation;
    for (const QPointer<HttpTask>& t : std::as_const(m_tasks)) {
        if (t)
            t->cancel();
    }
    m_tasks.clear();
    m_done = nullptr;
    m_pending = 0;
}

void CaptionFetcher::get(const QUrl& url, qint64 rangeBytes,
                         std::function<void(const QByteArray&, const Error&)> then)
{
    HttpRequest r(url);
    r.timeoutMs = m_timeoutMs;
    r.cachePolicy = CachePolicy::NeverStore;
    // A ranged probe may take a body of up to 16 MiB; every other request is held to 4 MiB.
    r.maxBodyBytes = rangeBytes > 0 ? 4 * kMaxSegmentBytes : kMaxSegmentBytes;
    if (rangeBytes > 0)
        r.setHeader("Range", "bytes=0-" + QByteArray::number(rangeBytes - 1));
    ++m_pending;
    const quint64 generation = m_generation;
    HttpTask* task = m_client->send(r, [this, generation, url, then](const HttpResponse& response,
                                                                     const Error& error) {
        // An answer to a request issued before the latest cancel() or fetch().
        if (generation != m_generation)
            return;
        // Decremented before then() so that requests then() issues keep the count above zero and
        // finish() waits for them.
        --m_pending;
        if (error || response.status < 200 || response.status >= 300)
            then(QByteArray(), captionError(0, describe(url, error, response.status)));
        else
            then(response.body, Error());
        // Only when then() started nothing new and a fetch is still being served is the result
        // complete.
        if (m_pending == 0 && m_done && generation == m_generation)
            finish();
    });
    // Held through QPointer so cancel() skips tasks that no longer exist.
    m_tasks.append(QPointer<HttpTask>(task));
}

void CaptionFetcher::fetch(const QUrl& masterUrl, Callback done, int maxHeight)
{
    // Drops the earlier fetch, if any, so its answers cannot mix into this result.
    cancel();
    m_done = std::move(done);
    m_result = CaptionResult();
    m_masterUrl = masterUrl;
    m_maxHeight = maxHeight;
    m_segments.clear();
    get(masterUrl, 0, [this](const QByteArray& body, const Error& error) {
        // No finish() here: the master was the only request, so get() sees none pending once this
        // returns and delivers the error.
        if (error) {
            m_result.error = captionError(CaptionError::MasterUnreadable, error.message());
            return;
        }
        masterArrived(body);
    });
}

void CaptionFetcher::masterArrived(const QByteArray& body)
{
    if (body.size() > kMaxPlaylistBytes) {
        m_result.error = captionError(CaptionError::NotAPlaylist, QStringLiteral("The master playlist is too large."));
        return;
    }
    switch (HlsPlaylist::kindOf(body)) {
    case HlsPlaylist::Kind::NotAPlaylist:
        m_result.error = captionError(CaptionError::NotAPlaylist,
                                      QStringLiteral("%1 is not an HLS playlist.").arg(m_masterUrl.toString()));
        return;
    case HlsPlaylist::Kind::Media:
        return; // a single media playlist: no renditions, so no captions
    case HlsPlaylist::Kind::Master:
        break;
    }
    QString why;
    m_result.master = HlsPlaylist::readMaster(body, m_masterUrl, &why);
    if (!m_result.master) {
        m_result.error = captionError(CaptionError::NotAPlaylist, why);
        return;
    }
    const std::optional<HlsVariant> variant = m_result.master->chooseVariant(m_maxHeight);
    // Prefer the rendition in the chosen variant's SUBTITLES group; failing that, any subtitle
    // rendition in the master.
    m_result.rendition = m_result.master->subtitleRendition(variant ? &*variant : nullptr);
    if (!m_result.rendition)
        m_result.rendition = m_result.master->subtitleRendition();
    if (!m_result.rendition)
        return;

    // The content's start: the first video PTS of the variant's first segment.
    if (variant && !variant->audioOnly) {
        const QUrl variantUrl = variant->uri;
        get(variantUrl, 0, [this, variantUrl](const QByteArray& playlist, const Error& error) {
            if (error)
                return; // without it, the first subtitle segment's map stands for the start
            const std::optional<HlsMediaPlaylist> media = HlsPlaylist::readMedia(playlist, variantUrl);
            if (!media || media->segments.isEmpty())
                return;
            const HlsSegment& first = media->segments.first();
            if (first.rangeLength > 0)
                return; // sub-range segments: not worth a second range reader here
            get(first.uri, kProbeBytes, [this](const QByteArray& bytes, const Error& e) {
                // A failed probe, or one without a video PTS, leaves firstVideoPts unset, and
                // finish() falls back to a segment's timestamp map.
                if (!e)
                    m_result.firstVideoPts = MpegTs::firstVideoPts(bytes);
            });
        });
    }

    const QUrl subsUrl = m_result.rendition->uri;
    get(subsUrl, 0, [this, subsUrl](const QByteArray& playlist, const Error& error) {
        if (error) {
            m_result.error = captionError(CaptionError::SubtitlesUnreadable, error.message());
            return;
        }
        QString why;
        const std::optional<HlsMediaPlaylist> media = HlsPlaylist::readMedia(playlist, subsUrl, &why);
        if (!media) {
            m_result.error = captionError(CaptionError::SubtitlesUnreadable, why);
            return;
        }
        // One slot per segment, indexed by playlist position, so the merge order does not depend
        // on the order the answers arrive in.
        m_segments = QList<std::optional<WebVttDocument>>(media->segments.size());
        auto queue = std::make_shared<QList<qsizetype>>();
        for (qsizetype k = 0; k < media->segments.size(); ++k)
            queue->append(k);
        const QList<HlsSegment> segments = media->segments;
        // At most a few at once; each answer starts the next.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, queue, segments, weakNext = std::weak_ptr<std::function<void()>>(next)] {
            if (queue->isEmpty())
                return;
            const qsizetype k = queue->takeFirst();
            get(segments[k].uri, 0, [this, k, weakNext](const QByteArray& bytes, const Error& e) {
                if (e) {
                    ++m_result.failedSegments;
                } else {
                    m_segments[k] = WebVtt::read(bytes);
                    if (!m_segments[k])
                        ++m_result.failedSegments;
                }
                if (auto n = weakNext.lock())
                    (*n)();
            });
        };
        m_segmentRunner = next;
        // With ten segments, four requests start now and each answer starts the next, so no more
        // than four are in flight; with no segments nothing starts and the fetch finishes as soon
        // as this handler returns.
        for (int i = 0; i < kParallel; ++i)
            (*next)();
    });
}

void CaptionFetcher::finish()
{
    if (m_result.rendition && !m_result.error) {
        // The content's start: the probe's first video PTS if found, otherwise the MPEGTS value of
        // the first segment, in playlist order, that carries a timestamp map; it may stay none.
        std::optional<qint64> origin = m_result.firstVideoPts;
        if (!origin) {
            for (const std::optional<WebVttDocument>& s : std::as_const(m_segments)) {
                if (s && s->timestampMap) {
                    origin = s->timestampMap->mpegts;
                    break;
                }
            }
        }
        // Failed segments are empty slots and are skipped; every segment is added with the same
        // origin.
        for (const std::optional<WebVttDocument>& s : std::as_const(m_segments)) {
            if (s)
                m_result.track.add(*s, origin);
        }
    }
    m_segments.clear();
    m_segmentRunner.reset();
    m_tasks.clear();
    // The members are reset before done() runs, so a fetch() started from inside done() begins
    // from a clean state.
    Callback done = std::move(m_done);
    m_done = nullptr;
    const CaptionResult result = std::move(m_result);
    m_result = CaptionResult();
    done(result); // last: the callback may destroy this fetcher
}

} // namespace zrp::media
