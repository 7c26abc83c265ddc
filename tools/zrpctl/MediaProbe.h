#pragma once

#include <QJsonObject>
#include <QUrl>

namespace zrp {

// `zrpctl media probe URL [--seconds N]`: plays the stream headless on the platform player for N
// seconds from the moment it is ready (or until it fails or ends) and describes what happened:
// {"status", "error", "duration", "mediaType", "legible", "ready_ms", "first_frame_ms",
//  "position", "stalls", "ended"}. Runs the main loop while it plays.
QJsonObject probeMedia(const QUrl& url, double seconds);

} // namespace zrp
