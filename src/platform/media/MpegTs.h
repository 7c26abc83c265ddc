#pragma once

#include <QByteArray>
#include <optional>

namespace zrp::media::MpegTs {

// The presentation time stamp (90 kHz, 33 bits) of the first video PES packet in the first
// bytes of an MPEG transport stream segment: the program tables are read to find the video
// stream. nullopt when the bytes are not a transport stream or hold no video PTS.
std::optional<qint64> firstVideoPts(const QByteArray& bytes);

} // namespace zrp::media::MpegTs
