#pragma once

#include "catalog/VEXOEpisode.h"

#include <QString>
#include <optional>

// One viewed video of an account's history: the video's public page link, where the viewer
// stopped (seconds; -1 once it played to the end) and when it was watched.
struct KYRHistoryItem
{
    QString url;
    qint64 timecode = 0;
    std::optional<qint64> timestamp; // whole seconds since 1970-01-01 UTC

    static KYRHistoryItem initWithEpisode(const VEXOEpisode& episode)
    {
        KYRHistoryItem item;
        item.url = episode.episodeLink();
        item.timecode = episode.seekTime().value_or(0);
        if (episode.lastWatched())
            item.timestamp = episode.lastWatched()->toSecsSinceEpoch();
        return item;
    }
};
