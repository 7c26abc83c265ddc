#pragma once

#include "ZRPVideoPlayerDelegate.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace zrp {

class MediaSession;
class ScreenSaverInhibitor;
class ZRPVideoPlayer;
class ZRPVideoPlayerViewController;

// The player screen as the desktop sees it: the desktop's media controls (MPRIS) show what plays
// and drive it, the media keys work on the player, and the screen saver stays off while a video
// plays. It follows the screen's engine and acts only through the screen, so the same rules hold
// as for the screen's own keys: during an ad nothing seeks and nothing pauses.
//
// One per player screen shown (it is a child of the screen); destroying it gives the desktop's
// entry and the screen saver hold back.
class ZRPDesktopMediaControls : public QObject, public ZRPAdsProtocol
{
    Q_OBJECT
public:
    struct NowPlaying
    {
        QString mediaId;
        QString title;
        QString programTitle;
        QUrl artUrl;
    };

    explicit ZRPDesktopMediaControls(ZRPVideoPlayerViewController* screen,
                                     const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~ZRPDesktopMediaControls() override;

    void setNowPlaying(const NowPlaying& nowPlaying);
    const NowPlaying& nowPlaying() const { return m_nowPlaying; }

    // A media key pressed on the player (Play, Pause, Toggle, Stop); false for any other key.
    bool handleMediaKey(int key);

    MediaSession* session() const { return m_session; }
    ScreenSaverInhibitor* screenSaver() const { return m_screenSaver; }

    // ZRPAdsProtocol: an ad's start and end change what the desktop may do.
    void adIsPreparingToPlay(const ZRPAdItem& ad) override;
    void adStartedToPlay(const ZRPAdItem& ad) override;
    void adEndedToPlay(const ZRPAdItem& ad) override;
    void adFailedToPlay(const ZRPAdItem& ad, const Error& error) override;

private:
    ZRPVideoPlayer* engine() const;
    bool adInProgress() const;
    bool isPlaying() const;
    void play();
    void pause();
    void playPause();
    void stop();
    void seekTo(double seconds);
    double position() const;
    void refresh();

    QPointer<ZRPVideoPlayerViewController> m_screen;
    QPointer<ZRPVideoPlayer> m_engine;
    MediaSession* m_session = nullptr;
    ScreenSaverInhibitor* m_screenSaver = nullptr;
    NowPlaying m_nowPlaying;
    int m_adsSeen = 0;
};

} // namespace zrp
