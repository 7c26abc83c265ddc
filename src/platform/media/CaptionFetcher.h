#pragma once

#include "core/Error.h"
#include "media/HlsPlaylist.h"
#include "media/WebVtt.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace zrp {
class HttpClient;
class HttpTask;
}

namespace zrp::media {

// Failures of the caption fetcher, in domain "ZRPCaptionErrorDomain".
namespace CaptionError {
inline const QString domain = QStringLiteral("ZRPCaptionErrorDomain");
enum Code
{
    MasterUnreadable = 1, // the master could not be fetched (transport failure or HTTP status)
    NotAPlaylist = 2,     // the master's body is not an HLS playlist
    SubtitlesUnreadable = 3, // the subtitle playlist could not be fetched or read
};
} // namespace CaptionError

struct CaptionResult
{
    Error error;                 // a failure to read the master or the subtitle playlist
    std::optional<HlsMasterPlaylist> master;
    std::optional<HlsRendition> rendition; // none: the stream has no WebVTT rendition
    std::optional<qint64> firstVideoPts;   // of the variant's first segment, when it was found
    CaptionTrack track;
    int failedSegments = 0; // segments that could not be fetched or were not WebVTT
};

// Given a master playlist URL, fetches the master, the WebVTT subtitle rendition's playlist and
// its segments, and the first bytes of the chosen variant's first segment (for the first video
// PTS), and builds the merged caption track. Everything runs on the main thread through the
// HTTP client; the result is delivered there once, unless the fetch was cancelled or the
// fetcher destroyed. A segment that fails or is not WebVTT is left out; the rest still count.
class CaptionFetcher : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const CaptionResult&)>;

    explicit CaptionFetcher(HttpClient* client = nullptr, QObject* parent = nullptr); // default: shared
    ~CaptionFetcher() override;

    // maxHeight picks the variant whose first PTS sets the content's start.
    void fetch(const QUrl& masterUrl, Callback done, int maxHeight = 540);
    void cancel();
    bool isRunning() const;

    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    void get(const QUrl& url, qint64 rangeBytes, std::function<void(const QByteArray&, const Error&)> then);
    void masterArrived(const QByteArray& body);
    void finish();

    HttpClient* m_client;
    QList<QPointer<HttpTask>> m_tasks;
    Callback m_done;
    CaptionResult m_result;
    QUrl m_masterUrl;
    int m_maxHeight = 540;
    int m_timeoutMs = 15000;
    int m_pending = 0;
    QList<std::optional<WebVttDocument>> m_segments;
    std::shared_ptr<std::function<void()>> m_segmentRunner; // fetches the next subtitle segment
    quint64 m_generation = 0;
};

} // namespace zrp::media
