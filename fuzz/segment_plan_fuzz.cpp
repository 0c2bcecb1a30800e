// Segment plans and segment records come from a shared disk that any machine of a farm writes:
// they must load or be refused with ESegmentPlanError, never crash; what loads must write out and
// load back to the same text, and the join's size line must work on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/farm/segment_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillset;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const TSegmentPlan plan = SegmentPlanFromJson(text);
        const std::string saved = SegmentPlanToJson(plan);
        if (SegmentPlanToJson(SegmentPlanFromJson(saved)) != saved)
            std::abort();
        (void)PlannedSizeReport(plan, static_cast<int64_t>(size) * 1000);
    } catch (const ESegmentPlanError&) {
    }
    try {
        const TSegmentRecord record = SegmentRecordFromJson(text);
        const std::string saved = SegmentRecordToJson(record);
        if (SegmentRecordToJson(SegmentRecordFromJson(saved)) != saved)
            std::abort();
    } catch (const ESegmentPlanError&) {
    }
    return 0;
}
