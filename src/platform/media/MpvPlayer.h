#pragma once

#include "media/PlatformPlayer.h"

#include <QPointer>
#include <atomic>
#include <memory>

struct mpv_handle;
struct mpv_event;

namespace zrp {

class HttpTask;
struct HttpResponse;
class VideoSurface;
namespace media {
class CaptionFetcher;
struct HlsRendition;
} // namespace media

// The platform player on libmpv. Without a surface it decodes with no video output (vo=null);
// with one, the surface draws through the render API. libmpv wakes us from its own threads; the
// events are drained on the main thread, so every report arrives there, in libmpv's order.
//
// An HLS master playlist (a URL ending in .m3u8) is read here, not by libmpv: we choose the
// variant and open it alone (libmpv would probe every rendition first), and the WebVTT
// rendition is fetched, re-timed and added as one subtitle track.
class MpvPlayer final : public PlatformPlayer
{
    Q_OBJECT

public:
    explicit MpvPlayer(QObject* parent = nullptr);
    ~MpvPlayer() override;

    // libmpv parses numbers with the C library: the numeric locale must be "C". The application
    // object sets the locale from the environment, so call this after it exists (the constructor
    // does it too).
    static void prepareProcess();

    // False when libmpv could not be started: every open() then fails.
    bool isAvailable() const { return m_mpv != nullptr; }

    // The surface that shows the video (not owned); set before open(). Without one, no video
    // output is made. The surface must have been shown for an item to start loading.
    void setVideoSurface(VideoSurface* surface);
    VideoSurface* videoSurface() const;

    // Fill the surface, cropping the picture's edges, instead of letterboxing it.
    void setFillsSurface(bool fill);
    bool fillsSurface() const { return m_fill; }

    // How long the network may stay silent before a request counts as failed (seconds).
    void setNetworkTimeout(double seconds);

    // What libmpv opened: the chosen variant of a master playlist, else the URL itself.
    QUrl playedUrl() const { return m_playedUrl; }
    // The caption shown at this moment, as text (markup removed); empty when none.
    QString currentSubtitleText() const;

    void open(const QUrl& url) override;
    void close() override;
    void setRate(double rate) override;
    double currentTime() const override;
    void seek(double seconds, SeekCompletion completion = {}) override;
    void setVolume(double volume) override;
    void setMuted(bool muted) override;
    void setClosedCaptionDisplayEnabled(bool enabled) override;
    void selectLegibleOption(int index) override;

    mpv_handle* handle() const { return m_mpv; }

private slots:
    void drainEvents();

private:
    friend class VideoSurface;
    void surfaceReady();
    void surfaceGone();

    void playlistArrived(const HttpResponse& response, const Error& error);
    int variantHeightLimit() const;
    void fetchCaptions(const QUrl& master, const media::HlsRendition& rendition, int maxHeight);
    void addSubtitles();
    void startItem(quint64 generation);
    void loadFile(const QUrl& url);
    void handleEvent(const mpv_event& event);
    void onFileLoaded();
    void onEndFile(int reason, int error);
    void onEofReached();
    void updateTracks();
    void updateBuffering();
    void applySubtitleSelection();
    void failItem(const Error& error);
    void completeSeek(bool finished);
    void setProperty(const char* name, const QString& value);
    void command(const QStringList& args, quint64 userdata = 0);

    mpv_handle* m_mpv = nullptr;
    QPointer<VideoSurface> m_surface;
    std::atomic<bool> m_wakeupPending{false};
    double m_networkTimeout = 5;
    bool m_fill = false;

    // The item.
    quint64 m_generation = 0; // one more at every open() and close()
    QUrl m_playedUrl;
    QPointer<HttpTask> m_fetch;
    quint64 m_loadCommand = 0; // userdata of the item's loadfile
    qint64 m_entryId = -1;     // libmpv's playlist entry of the item
    bool m_accepting = false;  // the loadfile was answered: later events are the item's
    bool m_waitingForSurface = false;
    bool m_loading = false; // loadfile sent, FILE_LOADED not yet seen
    bool m_loaded = false;
    bool m_ended = false;
    bool m_skippedSegments = false;
    bool m_pausedForCache = false;
    bool m_underrun = false;
    bool m_started = false; // the first picture (or sound) after loading is out
    bool m_variantHasClosedCaptions = false;
    int m_embeddedCcTrack = -1; // libmpv track id of captions carried in the video
    int m_subtitleTrack = -1;   // libmpv track id of the added WebVTT track
    QUrl m_resolvedUrl;         // what to open once the surface is ready
    QPointer<media::CaptionFetcher> m_captions;
    LegibleOption m_subtitleOption;
    QByteArray m_subtitleData; // the merged track as WebVTT, waiting for the item to load
    bool m_subtitleAdded = false;
    QString m_lastError; // the last error libmpv logged
    double m_time = 0;
    double m_lastReported = 0;

    // The seek under way.
    SeekCompletion m_seekCompletion;
    quint64 m_seekCommand = 0; // userdata of its command; 0 when none
    bool m_seekQueued = false; // its command was taken: the next restart ends it
};

} // namespace zrp
