#pragma once

#include "ZRPAdItem.h"
#include "core/Error.h"

#include <QString>

namespace zrp {

// Why the content stopped: the engine only ever sends PlaybackEnded; the screen sends
// UserExited when the viewer stops.
enum ZRPVideoFinishReason
{
    ZRPVideoFinishReasonPlaybackEnded = 0,
    ZRPVideoFinishReasonUserExited = 1,
};

// Listener of the content's playback. Every operation is optional: the defaults do nothing.
// Listeners are not owned; one removes itself (removeVideoPlayerListener) before it goes away.
// A listener may remove itself, add or remove others, or destroy the engine from inside a call.
class ZRPVideoPlayerDelegate
{
public:
    virtual ~ZRPVideoPlayerDelegate() = default;

    virtual void videoReadyToPlay(const QString& videoUrl) { Q_UNUSED(videoUrl); }
    virtual void videoStartedToPlay(const QString& videoUrl) { Q_UNUSED(videoUrl); }
    virtual void videoEndedToPlay(const QString& videoUrl, int finishReason)
    {
        Q_UNUSED(videoUrl);
        Q_UNUSED(finishReason);
    }
    // The content could not be played (it failed to load, or stopped before its end).
    virtual void failedToPlay(const QString& videoUrl, const Error& error)
    {
        Q_UNUSED(videoUrl);
        Q_UNUSED(error);
    }
    virtual void videoStartedToPlayOnAirplay(const QString& videoUrl) { Q_UNUSED(videoUrl); }
};

// Listener of the ads. Every operation is optional. The ad passed is a copy of the entry in the
// item's list, as it was when the call was made.
class ZRPAdsProtocol
{
public:
    virtual ~ZRPAdsProtocol() = default;

    virtual void adIsPreparingToPlay(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    virtual void adStartedToPlay(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    virtual void adFirstQuartileReached(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    virtual void adMidpointReached(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    virtual void adThirdQuartileReached(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    virtual void adEndedToPlay(const ZRPAdItem& ad) { Q_UNUSED(ad); }
    // Seconds into the ad, about once a second while it plays.
    virtual void adPlaybackTimeChanged(double seconds) { Q_UNUSED(seconds); }
    // The ad could not be played (bad media, not found, stalled): it is skipped, counts as
    // played, and the content goes on at the break. adEndedToPlay is not sent for it.
    virtual void adFailedToPlay(const ZRPAdItem& ad, const Error& error)
    {
        Q_UNUSED(ad);
        Q_UNUSED(error);
    }
};

} // namespace zrp
