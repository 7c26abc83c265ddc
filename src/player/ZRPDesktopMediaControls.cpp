/*
 * Connects one player screen to a desktop MediaSession and a ScreenSaverInhibitor. The session's
 * handlers call back into play, pause, seek and volume, and all of them act through the screen.
 * Engine signals and the ad listener callbacks all end in refresh, which rebuilds the metadata,
 * seekability, status and screen-saver hold from the current state. Media keys are shortcuts on
 * the screen's view that lead to the same actions. The engine is taken once from the screen at
 * construction and held by QPointer.
 */
#include "ZRPDesktopMediaControls.h"

#include "ZRPPlayBackController.h"
#include "ZRPVideoPlayer.h"
#include "ZRPVideoPlayerViewController.h"
#include "media/MediaSession.h"
#include "media/PlatformPlayer.h"
#include "media/ScreenSaverInhibitor.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

namespace zrp {

namespace {
const QString kBusName = QStringLiteral("zrptablet");
} // namespace

ZRPDesktopMediaControls::ZRPDesktopMediaControls(ZRPVideoPlayerViewController* screen,
                                                 const QDBusConnection& bus)
    : QObject(screen), m_screen(screen), m_engine(screen->playbackData())
{
    m_session = new MediaSession(kBusName, bus, this);
    m_screenSaver = new ScreenSaverInhibitor(bus, this);
    m_session->setHandlers({
        .play = [this] { play(); },
        .pause = [this] { pause(); },
        .playPause = [this] { playPause(); },
        .stop = [this] { stop(); },
        .raise =
            [this] {
                // The screen is a QPointer and may already be gone when the desktop asks to raise
                // it.
                if (m_screen && m_screen->view()->window()) {
                    m_screen->view()->window()->raise();
                    m_screen->view()->window()->activateWindow();
                }
            },
        .seekTo = [this](double s) { seekTo(s); },
        .position = [this] { return position(); },
        .setVolume =
            [this](double v) {
                // Going through the playback controller clamps the value and updates the volume
                // view as well as the engine.
                if (m_screen)
                    m_screen->playBackController()->setVolumeFromViewer(v);
            },
    });

    if (ZRPVideoPlayer* e = engine()) {
        e->addAdsListener(this);
        connect(e, &ZRPVideoPlayer::playbackStateChanged, this, [this] { refresh(); });
        connect(e, &ZRPVideoPlayer::loadingChanged, this, [this] { refresh(); });
        connect(e, &ZRPVideoPlayer::videoDurationChanged, this, [this] { refresh(); });
        connect(e, &ZRPVideoPlayer::volumeChanged, this, [this](double v) { m_session->setVolume(v); });
        // The session starts at the engine's current volume, because volumeChanged reports only
        // later changes.
        m_session->setVolume(e->volume());
    }
    connect(screen, &ZRPVideoPlayerViewController::seekDidEnd, this,
            [this](double target) { m_session->notifySeeked(target); });

    // The media keys, whatever control of the player has the focus (as the screen's own keys).
    for (int key : {int(Qt::Key_MediaPlay), int(Qt::Key_MediaPause), int(Qt::Key_MediaTogglePlayPause),
                    int(Qt::Key_MediaStop)}) {
        // WidgetWithChildrenShortcut makes the key work whichever child of the view has the focus.
        // With auto-repeat off, holding Toggle does not flip play and pause over and over.
        auto* shortcut = new QShortcut(QKeySequence(key), screen->view());
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, key] { handleMediaKey(key); });
    }
    refresh();
}

ZRPDesktopMediaControls::~ZRPDesktopMediaControls()
{
    // Unregisters only if the engine still exists.
    if (m_engine)
        m_engine->removeAdsListener(this);
}

ZRPVideoPlayer* ZRPDesktopMediaControls::engine() const
{
    return m_engine;
}

void ZRPDesktopMediaControls::setNowPlaying(const NowPlaying& nowPlaying)
{
    m_nowPlaying = nowPlaying;
    refresh();
}

bool ZRPDesktopMediaControls::adInProgress() const
{
    ZRPVideoPlayer* e = engine();
    // Any of the four signals counts, so the window from announcing an ad to its end is covered
    // even before the engine reports it playing.
    return e && (e->isPlayingAd() || e->adIsGoingToBePlayed() || e->currentAd().has_value() ||
                 (m_screen && m_screen->currentAd().has_value()));
}

bool ZRPDesktopMediaControls::isPlaying() const
{
    ZRPVideoPlayer* e = engine();
    // A pending play-after-loading counts as playing, so Play does nothing more while loading and
    // Pause cancels it.
    return e && (e->isPlaying() || (m_screen && m_screen->playVideoWhenLoadingFinishes()));
}

bool ZRPDesktopMediaControls::handleMediaKey(int key)
{
    switch (key) {
    case Qt::Key_MediaPlay:
        play();
        return true;
    case Qt::Key_MediaPause:
        pause();
        return true;
    case Qt::Key_MediaTogglePlayPause:
        playPause();
        return true;
    case Qt::Key_MediaStop:
        stop();
        return true;
    default:
        return false;
    }
}

// Play and pause go through the screen's own play-pause key, so its rules hold (an ad is not
// paused: pausing would abandon it).
void ZRPDesktopMediaControls::play()
{
    // Space toggles, so it is sent only when the state differs from the one asked for.
    if (m_screen && !isPlaying())
        m_screen->handleKey(Qt::Key_Space);
}

void ZRPDesktopMediaControls::pause()
{
    if (m_screen && isPlaying())
        m_screen->handleKey(Qt::Key_Space);
}

void ZRPDesktopMediaControls::playPause()
{
    if (m_screen)
        m_screen->handleKey(Qt::Key_Space);
}

void ZRPDesktopMediaControls::stop()
{
    if (m_screen)
        m_screen->stopByViewer();
}

void ZRPDesktopMediaControls::seekTo(double seconds)
{
    ZRPVideoPlayer* e = engine();
    // During an ad, or without engine or screen, a seek request is dropped.
    if (!e || !m_screen || adInProgress())
        return;
    const ZRPPlaybackState state = e->playbackState();
    if (state != ZRPPlaybackStatePlaying && state != ZRPPlaybackStatePaused && state != ZRPPlaybackStateReady)
        return;
    // The desktop sends an absolute time, but the screen seeks by an offset. At 30 s, seekTo(90)
    // calls seekByViewer(60).
    m_screen->seekByViewer(seconds - e->currentPlaybackTime());
}

double ZRPDesktopMediaControls::position() const
{
    ZRPVideoPlayer* e = engine();
    if (!e)
        return 0;
    // An ad shows its own progress; the content's position is the one the engine accepted.
    if (adInProgress() && e->player())
        return e->player()->currentTime();
    return e->currentPlaybackTime();
}

void ZRPDesktopMediaControls::refresh()
{
    ZRPVideoPlayer* e = engine();
    const bool ad = adInProgress();
    MediaSession::Metadata md;
    // Without a media id, the session gets empty metadata.
    if (!m_nowPlaying.mediaId.isEmpty()) {
        // Each ad gets its own track id from the ad counter: the third ad of "abc" becomes
        // "ad_abc_3".
        md.trackId = ad ? QStringLiteral("ad_%1_%2").arg(m_nowPlaying.mediaId).arg(m_adsSeen)
                        : QStringLiteral("video_%1").arg(m_nowPlaying.mediaId);
        md.title = ad ? tr("Advertisement") : m_nowPlaying.title;
        md.album = m_nowPlaying.programTitle;
        md.lengthSeconds = e ? e->videoDuration() : 0;
        md.artUrl = m_nowPlaying.artUrl;
    }
    m_session->setMetadata(md);
    // Seeking is offered only outside ads, once loading is done and the duration is known to be
    // above 0.
    m_session->setCanSeek(!ad && e && !e->loading() && e->videoDuration() > 0);

    const ZRPPlaybackState state = e ? e->playbackState() : ZRPPlaybackStateNone;
    MediaSession::Status status = MediaSession::Status::Stopped;
    // Seeking counts as playing. Paused, Ready and Preparing count as paused. Every other state,
    // including no engine, counts as stopped.
    if (state == ZRPPlaybackStatePlaying || state == ZRPPlaybackStateSeeking)
        status = MediaSession::Status::Playing;
    else if (state == ZRPPlaybackStatePaused || state == ZRPPlaybackStateReady ||
             state == ZRPPlaybackStatePreparing)
        status = MediaSession::Status::Paused;
    m_session->setStatus(status);
    // The screen saver stays off while a video plays, and comes back when it pauses or ends.
    m_screenSaver->setInhibited(status == MediaSession::Status::Playing, tr("Playing a video"));
}

void ZRPDesktopMediaControls::adIsPreparingToPlay(const ZRPAdItem&)
{
    // The count goes up before refresh, so the new ad's track id is already the new one.
    ++m_adsSeen;
    refresh();
}

void ZRPDesktopMediaControls::adStartedToPlay(const ZRPAdItem&)
{
    refresh();
}

void ZRPDesktopMediaControls::adEndedToPlay(const ZRPAdItem&)
{
    refresh();
}

void ZRPDesktopMediaControls::adFailedToPlay(const ZRPAdItem&, const Error&)
{
    refresh();
}

} // namespace zrp
