#pragma once

#include "core/Error.h"
#include "media/PlatformPlayer.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

namespace zrp {

// What the engine hears of the item it loaded. Only changes reach it, and a report whose value
// is absent is not passed on.
class ZRPPlayerItemDelegate
{
public:
    virtual ~ZRPPlayerItemDelegate() = default;

    virtual void playerItemStatusChanged(int status) = 0; // 0 undetermined, 1 ready, 2 failed
    virtual void playerItemBufferEmptyChanged(bool empty) = 0;
    virtual void playerItemLoadedTimesChanged(const QList<MediaTimeRange>& ranges) = 0;
    virtual void playerItemDurationChanged(double seconds) = 0;
    virtual void playerItemPlaybackLikelyToKeepUpChanged(bool likely) = 0;
    virtual void playerItemMediaTypeChanged(int mediaType) = 0;
    virtual void playerItemDidReachEnd() = 0;
    // Playback stopped before the end (the network dropped mid-stream, segments broke).
    virtual void playerItemFailedToPlayToEnd(const Error& error) = 0;
    // The captions and subtitles of the item became known or changed.
    virtual void playerItemLegibleOptionsChanged(const QList<LegibleOption>& options) = 0;
};

// One item loaded on the platform player: the content or an ad. It turns the player's reports
// for this item into calls on its delegate (the engine), until it is detached or destroyed.
// The engine keeps one platform player and opens each item on it in turn; the player reports
// nothing of an item once another is opened.
class ZRPPlayerItem : public QObject
{
    Q_OBJECT

public:
    // None for an empty URL. Does not open it: the engine does, once the item listens.
    static std::unique_ptr<ZRPPlayerItem> itemWithURL(const QUrl& url, PlatformPlayer* player,
                                                      ZRPPlayerItemDelegate* delegate);
    ~ZRPPlayerItem() override;

    QUrl url() const { return m_url; }
    PlatformPlayer* avPlayerItem() const { return m_player; }
    int mediaType() const { return m_mediaType; }

    // Seconds when known and finite; 0 otherwise.
    double duration() const;
    int status() const;
    Error error() const;
    bool isReady() const { return status() == int(PlatformPlayer::ItemStatus::ReadyToPlay); }

    // Stops passing reports on (the item is being replaced).
    void detach();

private:
    ZRPPlayerItem(const QUrl& url, PlatformPlayer* player, ZRPPlayerItemDelegate* delegate);

    QUrl m_url;
    QPointer<PlatformPlayer> m_player;
    ZRPPlayerItemDelegate* m_delegate;
    int m_mediaType = 0;
};

} // namespace zrp
