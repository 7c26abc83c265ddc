// The HLS playlist readers on arbitrary bytes, read both as a master and as a media playlist:
// they must end, never crash, and whatever they accept must be usable as it stands.
#include "FuzzSupport.h"
#include "media/HlsPlaylist.h"

#include <cmath>

using namespace zrp::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    const QUrl base(QStringLiteral("http://h.example/a/master.m3u8"));
    const HlsPlaylist::Kind kind = HlsPlaylist::kindOf(text);
    if (const auto m = HlsPlaylist::readMaster(text, base)) {
        FUZZ_REQUIRE(kind != HlsPlaylist::Kind::NotAPlaylist);
        FUZZ_REQUIRE(!m->variants.isEmpty());
        for (const HlsVariant& v : m->variants) {
            FUZZ_REQUIRE(v.uri.isValid() && !v.uri.isEmpty());
            FUZZ_REQUIRE(v.bandwidth >= 0 && v.averageBandwidth >= 0 && std::isfinite(v.frameRate));
            FUZZ_REQUIRE(!v.resolution.isValid() || (v.resolution.width() > 0 && v.resolution.height() > 0));
        }
        const auto chosen = m->chooseVariant(540);
        FUZZ_REQUIRE(chosen.has_value()); // some variant always plays
        if (const auto subs = m->subtitleRendition(&*chosen))
            FUZZ_REQUIRE(subs->type == QLatin1String("SUBTITLES") && !subs->uri.isEmpty());
        (void)m->hasClosedCaptions();
    }
    if (const auto p = HlsPlaylist::readMedia(text, base)) {
        FUZZ_REQUIRE(kind != HlsPlaylist::Kind::NotAPlaylist);
        double start = 0;
        for (const HlsSegment& s : p->segments) {
            FUZZ_REQUIRE(std::isfinite(s.duration) && s.duration >= 0);
            FUZZ_REQUIRE(s.start == start);
            FUZZ_REQUIRE(s.rangeLength == -1 || (s.rangeLength > 0 && s.rangeOffset >= 0));
            FUZZ_REQUIRE(!s.uri.isEmpty());
            start += s.duration;
        }
        FUZZ_REQUIRE(std::isfinite(p->duration()));
    }
    return 0;
}
