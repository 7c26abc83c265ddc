// The version comparator on versions from outside (the remote configuration's minimum version):
// it must end, and order versions consistently: a version equals itself, swapping the two turns
// the answer round, and the order is transitive.
#include "FuzzSupport.h"
#include "core/VersionComparator.h"

static int sign(int v)
{
    return (v > 0) - (v < 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Up to three versions, separated by newlines.
    const QStringList parts = QString::fromUtf8(fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    const QString a = parts.value(0), b = parts.value(1), c = parts.value(2);
    using zrp::VersionComparator::compare;
    FUZZ_REQUIRE(compare(a, a) == 0);
    const int ab = sign(compare(a, b)), bc = sign(compare(b, c)), ac = sign(compare(a, c));
    FUZZ_REQUIRE(ab == -sign(compare(b, a)));
    if (ab <= 0 && bc <= 0)
        FUZZ_REQUIRE(ac <= 0);
    if (ab >= 0 && bc >= 0)
        FUZZ_REQUIRE(ac >= 0);
    if (ab == 0)
        FUZZ_REQUIRE(ac == bc);
    return 0;
}
