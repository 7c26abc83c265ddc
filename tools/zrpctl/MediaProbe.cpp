/*
 * Plays one URL on an MpvPlayer inside a local event loop and reports what happened as a JSON
 * object. Signal handlers record timings and stalls into local variables that they capture by
 * reference. A single-shot timer quits the loop. It first bounds loading at the larger of the play
 * time and 20 s. When the item becomes ready, the same timer is restarted with the play time.
 * After the loop returns, the result is built from the player's final state together with those
 * locals.
 */
#include "MediaProbe.h"

#include "media/MpvPlayer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <algorithm>

namespace zrp {

QJsonObject probeMedia(const QUrl& url, double seconds)
{
    MpvPlayer player;
    QElapsedTimer sinceOpen;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    // A value of -1 means "never happened", and such values are written as JSON null below.
    qint64 readyMs = -1;
    qint64 firstFrameMs = -1;
    int stalls = 0;
    QString ended;
    // Negative or huge inputs are clamped to 0..3600 s, so 2.5 gives 2500 ms and -1 gives 0 ms.
    const int playMs = int(std::clamp(seconds, 0.0, 3600.0) * 1000.0);

    QObject::connect(&player, &PlatformPlayer::statusChanged, &loop, [&](PlatformPlayer::ItemStatus status) {
        if (status == PlatformPlayer::ItemStatus::ReadyToPlay) {
            readyMs = sinceOpen.elapsed();
            // Restarting the single-shot timer replaces the loading deadline. A second ReadyToPlay
            // would restart the play time.
            deadline.start(playMs); // N seconds of playing from here
        } else if (status == PlatformPlayer::ItemStatus::Failed) {
            loop.quit();
        }
    });
    QObject::connect(&player, &PlatformPlayer::readyForDisplayChanged, &loop, [&](bool ready) {
        if (ready && firstFrameMs < 0)
            firstFrameMs = sinceOpen.elapsed();
    });
    QObject::connect(&player, &PlatformPlayer::playbackBufferEmptyChanged, &loop, [&](bool empty) {
        // Empty-buffer reports from before the item became ready belong to loading and are not
        // counted as stalls.
        if (empty && readyMs >= 0)
            ++stalls;
    });
    QObject::connect(&player, &PlatformPlayer::didPlayToEnd, &loop, [&] {
        ended = QStringLiteral("end");
        loop.quit();
    });
    QObject::connect(&player, &PlatformPlayer::failedToPlayToEnd, &loop, [&] {
        ended = QStringLiteral("failed_to_play_to_end");
        loop.quit();
    });

    player.play();
    // The clock starts just before open(), so ready_ms and first_frame_ms are measured from the
    // open call.
    sinceOpen.start();
    player.open(url);
    // Loading is bounded too: a stream that is neither ready nor failed by then counts as failed.
    deadline.start(std::max(playMs, 20000));
    loop.exec();

    QJsonObject o;
    // If the deadline fired while loading, the status is neither ready nor failed, and the error
    // reports whole elapsed seconds; 20500 ms gives "not ready after 20 s".
    const PlatformPlayer::ItemStatus status = player.status();
    if (status == PlatformPlayer::ItemStatus::ReadyToPlay) {
        o.insert(QStringLiteral("status"), QStringLiteral("ready"));
    } else {
        o.insert(QStringLiteral("status"), QStringLiteral("failed"));
        o.insert(QStringLiteral("error"),
                 status == PlatformPlayer::ItemStatus::Failed
                     ? player.error().message()
                     : QStringLiteral("not ready after %1 s").arg(sinceOpen.elapsed() / 1000));
    }
    o.insert(QStringLiteral("duration"), player.duration());
    o.insert(QStringLiteral("mediaType"), player.mediaType());
    QJsonArray legible;
    for (const LegibleOption& option : player.legibleOptions())
        legible.append(option.name);
    o.insert(QStringLiteral("legible"), legible);
    o.insert(QStringLiteral("ready_ms"), readyMs >= 0 ? QJsonValue(readyMs) : QJsonValue());
    o.insert(QStringLiteral("first_frame_ms"), firstFrameMs >= 0 ? QJsonValue(firstFrameMs) : QJsonValue());
    // The position is rounded to milliseconds, so 12.34567 becomes 12.346.
    o.insert(QStringLiteral("position"), std::round(player.currentTime() * 1000.0) / 1000.0);
    o.insert(QStringLiteral("stalls"), stalls);
    // This stays null when the loop was left by the deadline or by a load failure.
    o.insert(QStringLiteral("ended"), ended.isEmpty() ? QJsonValue() : QJsonValue(ended));
    return o;
}

} // namespace zrp
