// The calendar file reader: whatever a file holds (edited by hand, written by another program),
// reading it never crashes, and what it read survives being written and read again.
#include "FuzzSupport.h"
#include "calendar/CalendarStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QList<zrp::CalendarItem>> items = zrp::CalendarStore::parse(fuzz::bytes(data, size));
    if (!items)
        return 0;
    const QByteArray written = zrp::CalendarStore::serialize(*items);
    const std::optional<QList<zrp::CalendarItem>> again = zrp::CalendarStore::parse(written);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(again->size() == items->size());
    for (qsizetype i = 0; i < items->size(); ++i) {
        FUZZ_REQUIRE(again->at(i).identifier == items->at(i).identifier);
        FUZZ_REQUIRE(again->at(i).kind == items->at(i).kind);
        FUZZ_REQUIRE(again->at(i).alarms.size() == items->at(i).alarms.size());
    }
    return 0;
}
