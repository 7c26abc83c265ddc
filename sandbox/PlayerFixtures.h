#pragma once

#include "SampleCatalog.h"
#include "SandboxHttp.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <optional>

namespace zrp::sandbox {

// The player's awkward cases, picked from the catalog by fixed rules (same seed, same picks), so
// that tests and people can play each of them:
//   - geo-blocked videos: the stream address answers 200 (no redirect) with a text that says
//     "UnAvailable in your region";
//   - not playable videos: the stream address answers 200 with another text;
//   - videos with chapter breaks: the catalog's segments of an episode (listed with their start
//     times as the client reads them, in whole seconds);
//   - one episode whose chapter-break answer has the wrong shape ("results" is no list), and one
//     whose chapter-break request fails (503);
//   - videos whose ads name clips that do not exist (404).
// None of them is in an editorial group, so the featured screen never shows one.
// GET /_sandbox/player lists them.
class PlayerFixtures
{
public:
    enum class Stream
    {
        Normal,
        GeoBlocked,
        NotPlayable
    };

    explicit PlayerFixtures(const SampleCatalog& catalog);

    Stream streamOf(qint64 mediaId) const;
    bool hasMissingAdClips(qint64 mediaId) const;
    QSet<QString> missingAdClipVideoIds() const; // the ad server's LR_VIDEO_ID values
    // The catalog answer for a list query that one of the cases replaces; none otherwise.
    std::optional<HttpReply> catalogAnswer(const QString& resource, const QList<QueryItem>& query) const;

    std::optional<HttpReply> route(const HttpRequest& request) const;
    QJsonObject listing() const;

private:
    QSet<qint64> m_geoBlocked;
    QSet<qint64> m_notPlayable;
    QSet<qint64> m_missingAdClips;
    int m_wrongShapeVideoId = 0;
    int m_failingBreaksVideoId = 0;
    QJsonObject m_listing;
};

} // namespace zrp::sandbox
