#pragma once

#include "core/Clock.h"
#include "media/PlatformPlayer.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace zrp {

// What a simulated stream does, scripted per URL. Times on the item's timeline are in seconds,
// delays on the clock in milliseconds.
struct SimMedia
{
    struct Stall
    {
        double at = 0;       // playback reaches this time, then the buffer runs dry...
        qint64 lengthMs = 0; // ...for this long
    };

    double duration = 60;
    qint64 loadDelayMs = 0;  // open() to ready (or to the failure to load)
    qint64 seekDelayMs = 0;  // seek() to its completion
    QList<Stall> stalls;     // each happens once, the first time playback reaches it
    double failAt = -1;      // playback fails here: a failure to play to the end
    double endAt = -1;       // playback ends here, before the duration: played to the end
    bool failToLoad = false; // the item fails instead of becoming ready
    Error error;             // the error of either failure; a default one when empty
    int mediaType = MediaTrackVideo | MediaTrackAudio;
    QList<LegibleOption> legibleOptions;
};

// The platform player on the shared Clock, for tests of what sits on it: every report fires from
// a timer of the clock at its exact time (a test advances a VirtualClock; advance(0) delivers
// what is due now). A URL without a script fails to load with "not found".
//
// After open: duration, media type, legible options, status ready, loaded ranges, buffer not
// empty, likely to keep up, ready for display (with video) - all at the load delay. While the
// rate is not 0 the time moves with the clock, times the rate.
class SimPlayer final : public PlatformPlayer
{
    Q_OBJECT

public:
    explicit SimPlayer(QObject* parent = nullptr);
    ~SimPlayer() override;

    // The scripts every simulated player reads (shared by all, main thread only).
    static void setMedia(const QUrl& url, const SimMedia& media);
    static void clearMedia();
    // Makes PlatformPlayer::create() build simulated players, and remembers each one made;
    // uninstall() restores the real player and forgets them.
    static void install();
    static void uninstall();
    static QList<SimPlayer*> instances(); // the live ones, oldest first

    // What was asked of this player, in order: "open URL", "rate R", "seek T", "close",
    // "volume V", "muted B", "cc B", "legible I".
    QStringList calls() const { return m_calls; }

    void open(const QUrl& url) override;
    void close() override;
    void setRate(double rate) override;
    double currentTime() const override;
    void seek(double seconds, SeekCompletion completion = {}) override;
    void setVolume(double volume) override;
    void setMuted(bool muted) override;
    void setClosedCaptionDisplayEnabled(bool enabled) override;
    void selectLegibleOption(int index) override;

protected:
    void timeObserversChanged() override;

private:
    bool advancing() const;
    double endTime() const; // where playback ends: the early end or the duration
    void anchor();          // folds the time moved so far into m_position
    void reschedule();      // the next moment something happens while the time moves
    void onTick(double target);
    void becomeReady();
    void endStall();
    void completeSeek(bool finished);
    void cancelAll();
    void reportRanges();
    Error scriptedError(const QString& fallback) const;

    SimMedia m_media;
    bool m_hasMedia = false;
    quint64 m_generation = 0; // one more at every open() and close()
    bool m_ready = false;
    bool m_stalled = false;
    bool m_ended = false;
    bool m_failed = false;
    double m_position = 0;
    qint64 m_anchorMs = 0;
    QList<bool> m_stallDone;
    std::shared_ptr<Timer> m_loadTimer;
    std::shared_ptr<Timer> m_tickTimer;
    std::shared_ptr<Timer> m_stallTimer;
    std::shared_ptr<Timer> m_seekTimer;
    SeekCompletion m_seekCompletion;
    double m_seekTarget = -1;
    QStringList m_calls;
};

} // namespace zrp
