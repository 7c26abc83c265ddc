/*
 * Wraps one item on the platform player. The factory refuses an empty URL or a missing player, and
 * the constructor connects each of the player's item signals to a lambda that forwards it while a
 * delegate is set. duration, status and error read the player through a QPointer and fall back to
 * 0, Unknown or an empty Error once the player is gone. detach() clears the delegate and drops the
 * player's connections to this object, so a replaced item stops reporting.
 */
#include "ZRPPlayerItem.h"

#include <cmath>

namespace zrp {

std::unique_ptr<ZRPPlayerItem> ZRPPlayerItem::itemWithURL(const QUrl& url, PlatformPlayer* player,
                                                          ZRPPlayerItemDelegate* delegate)
{
    // A null result, not an item, for an empty URL or a missing player.
    if (url.isEmpty() || !player)
        return nullptr;
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    return std::unique_ptr<ZRPPlayerItem>(new ZRPPlayerItem(url, player, delegate));
}

// Each forwarding slot ends with the delegate's call: the delegate may replace this item, or
// destroy the engine, from inside it.
ZRPPlayerItem::ZRPPlayerItem(const QUrl& url, PlatformPlayer* player, ZRPPlayerItemDelegate* delegate)
    : m_url(url), m_player(player), m_delegate(delegate)
{
    connect(player, &PlatformPlayer::statusChanged, this, [this](PlatformPlayer::ItemStatus status) {
        if (m_delegate)
            m_delegate->playerItemStatusChanged(int(status));
    });
    connect(player, &PlatformPlayer::playbackBufferEmptyChanged, this, [this](bool empty) {
        if (m_delegate)
            m_delegate->playerItemBufferEmptyChanged(empty);
    });
    connect(player, &PlatformPlayer::loadedTimeRangesChanged, this,
            [this](const QList<MediaTimeRange>& ranges) {
                if (m_delegate)
                    m_delegate->playerItemLoadedTimesChanged(ranges);
            });
    connect(player, &PlatformPlayer::durationChanged, this, [this](double seconds) {
        // The delegate gets duration(), not the signal's raw value, so an infinite, NaN or
        // non-positive duration reaches it as 0.
        if (m_delegate)
            m_delegate->playerItemDurationChanged(duration());
        Q_UNUSED(seconds);
    });
    connect(player, &PlatformPlayer::playbackLikelyToKeepUpChanged, this, [this](bool likely) {
        if (m_delegate)
            m_delegate->playerItemPlaybackLikelyToKeepUpChanged(likely);
    });
    connect(player, &PlatformPlayer::mediaTypeChanged, this, [this](int type) {
        // Keeps only the video, audio and caption track bits. It is stored before the call, so
        // mediaType() already holds the new value inside the delegate.
        m_mediaType = type & (MediaTrackVideo | MediaTrackAudio | MediaTrackClosedCaptions);
        if (m_delegate)
            m_delegate->playerItemMediaTypeChanged(m_mediaType);
    });
    connect(player, &PlatformPlayer::didPlayToEnd, this, [this] {
        if (m_delegate)
            m_delegate->playerItemDidReachEnd();
    });
    connect(player, &PlatformPlayer::failedToPlayToEnd, this, [this](const Error& error) {
        if (m_delegate)
            m_delegate->playerItemFailedToPlayToEnd(error);
    });
    connect(player, &PlatformPlayer::legibleOptionsChanged, this,
            [this](const QList<LegibleOption>& options) {
                if (m_delegate)
                    m_delegate->playerItemLegibleOptionsChanged(options);
            });
}

// Destroying the QObject drops its connections, so no lambda runs on a destroyed item.
ZRPPlayerItem::~ZRPPlayerItem() = default;

double ZRPPlayerItem::duration() const
{
    if (!m_player)
        return 0;
    const double d = m_player->duration();
    // NaN and infinity fail isfinite, and 0 or a negative value fails d > 0; each of these returns
    // 0.
    return std::isfinite(d) && d > 0 ? d : 0;
}

int ZRPPlayerItem::status() const
{
    // Without a player, the item reports Unknown.
    return m_player ? int(m_player->status()) : int(PlatformPlayer::ItemStatus::Unknown);
}

Error ZRPPlayerItem::error() const
{
    return m_player ? m_player->error() : Error();
}

void ZRPPlayerItem::detach()
{
    // Cleared first, so a lambda that still runs finds no delegate.
    m_delegate = nullptr;
    // Removes only the connections from the player to this item; other listeners of the player
    // keep theirs.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
}

} // namespace zrp
