// Caption segments on arbitrary bytes: the WebVTT reader, the merged track and its written form,
// and the transport stream probe. Nothing may crash or hang; every cue kept is shown at a sane
// time, and the written track reads back as the same cues.
#include "FuzzSupport.h"
#include "media/MpegTs.h"
#include "media/WebVtt.h"

#include <cmath>

using namespace zrp::media;

namespace {

void requireSane(const CaptionTrack& track)
{
    double previous = 0;
    for (const Cue& c : track.cues()) {
        FUZZ_REQUIRE(std::isfinite(c.start) && std::isfinite(c.end));
        FUZZ_REQUIRE(c.start >= 0 && c.end > c.start && c.start <= WebVtt::kMaxTime);
        FUZZ_REQUIRE(c.start >= previous); // sorted
        FUZZ_REQUIRE(!c.text.isEmpty() && !c.text.contains(QLatin1String("\n\n")));
        previous = c.start;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    if (const auto pts = MpegTs::firstVideoPts(bytes))
        FUZZ_REQUIRE(*pts >= 0 && *pts < (qint64(1) << 33));

    const auto doc = WebVtt::read(bytes);
    if (!doc)
        return 0;
    for (const auto& c : doc->cues)
        FUZZ_REQUIRE(c.start >= 0 && c.end > c.start);
    // Once as the only segment, once against a first PTS that puts it far off, then twice over
    // (a segment repeated must add nothing).
    CaptionTrack track;
    track.add(*doc, qint64(8589934000));
    requireSane(track);
    CaptionTrack plain;
    plain.add(*doc, std::nullopt);
    requireSane(plain);
    const QList<Cue> once = plain.cues();
    plain.add(*doc, std::nullopt);
    FUZZ_REQUIRE(plain.cues() == once);

    // The written track reads back as the very same cues, and is written the same again.
    const QByteArray written = plain.toWebVtt();
    const auto again = WebVtt::read(written);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(again->rejectedCues == 0);
    CaptionTrack copy;
    copy.add(*again, std::nullopt);
    requireSane(copy);
    FUZZ_REQUIRE(copy.cues() == plain.cues());
    FUZZ_REQUIRE(copy.toWebVtt() == written);
    (void)plain.toSubRip();
    return 0;
}
