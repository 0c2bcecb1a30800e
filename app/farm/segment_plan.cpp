/*
 * Holds the plan's arithmetic and its JSON form. CutSegments picks segment starts near an even
 * spacing, moved to nearby scene changes. MakeSegments turns those starts into frame ranges, and
 * AllocateSegmentBits and PlanVbvLevels fill in each segment's budget and buffer levels.
 * SegmentPlanToJson writes the plan. SegmentPlanFromJson reads it back, checking each field's type
 * and range, then the tiling of frames, budgets and analysis batches, so a loaded plan covers the
 * movie without gaps or overlaps. Segment records and file names complete the set.
 */
#include "app/farm/segment_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace quillset {

namespace {

using nlohmann::json;

// The "format" value every plan carries; the reader refuses any file without it.
const char* const kPlanFormat = "quillset segment plan";

// The nearest scene change to `ideal` within (low, high), or ideal when none lies there.
int64_t NearestSceneChange(int64_t ideal, int64_t low, int64_t high, const std::vector<int64_t>& sceneChanges) {
    int64_t best = ideal;
    // While bestDistance is -1 no candidate has been seen, so with no scene change in range the
    // ideal frame is returned unchanged.
    int64_t bestDistance = -1;
    // Starting at low + 1 and stopping before high makes both bounds exclusive. Of two equally
    // near changes the earlier is kept, because only a strictly smaller distance replaces the
    // best.
    auto it = std::lower_bound(sceneChanges.begin(), sceneChanges.end(), low + 1);
    for (; it != sceneChanges.end() && *it < high; ++it) {
        const int64_t distance = std::llabs(*it - ideal);
        if (bestDistance < 0 || distance < bestDistance) {
            best = *it;
            bestDistance = distance;
        }
    }
    return best;
}

// Reads a required field: a missing or null value raises ESegmentPlanError naming `where`.
// Non-integral types are converted by nlohmann's get, and its type errors are raised again as
// ESegmentPlanError.
template <typename T>
T Field(const json& object, const char* name, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        throw ESegmentPlanError(where + " has no \"" + name + "\"");
    if constexpr (std::is_integral_v<T>) {
        // A whole number within the field's range (a fraction or a number out of range would
        // be converted with undefined behaviour).
        using TLimits = std::numeric_limits<T>;
        const bool fits =
            it->is_number_integer() &&
            (it->is_number_unsigned() ? it->template get<uint64_t>() <= static_cast<uint64_t>(TLimits::max())
                                      : it->template get<int64_t>() >= TLimits::min() && it->template get<int64_t>() <= TLimits::max());
        if (!fits)
            throw ESegmentPlanError(where + ": \"" + name + "\" is not a whole number in range");
        // A value that passed the check lies within T's range, so reading it as int64_t yields the
        // same number for the int32_t and int64_t fields read here.
        return static_cast<T>(it->template get<int64_t>());
    } else {
        try {
            return it->template get<T>();
        } catch (const json::exception&) {
            throw ESegmentPlanError(where + ": \"" + name + "\" is not of the right kind");
        }
    }
}

// Any nlohmann parse error becomes ESegmentPlanError. A valid document that is not an object, such
// as an array or a bare number, is refused as well.
json Parse(const std::string& text, const char* what) {
    try {
        json value = json::parse(text);
        if (!value.is_object())
            throw ESegmentPlanError(std::string(what) + " is not a JSON object");
        return value;
    } catch (const json::exception& error) { // not JSON, or a number beyond any range
        throw ESegmentPlanError(std::string(what) + " is not valid JSON (" + error.what() + ")");
    }
}

// Segments must cover [0, Frames) in index order, with lengths of at least one and budgets of zero
// or more. For Frames 100, segments (0, 40) and (40, 60) pass, while (0, 40) and (41, 59) fail at
// segment 1.
void CheckTiling(const TSegmentPlan& plan) {
    if (plan.Frames < 1 || !(plan.FrameRate > 0 && plan.FrameRate <= 1000) || plan.Segments.empty())
        throw ESegmentPlanError("the plan has no frames, no frame rate or no segments");
    // Budgets beyond 2^62 bits in all are no budgets (their sum must stay countable).
    constexpr int64_t kMostBits = int64_t{1} << 62;
    int64_t next = 0, bits = 0;
    for (size_t i = 0; i < plan.Segments.size(); ++i) {
        const TPlannedSegment& s = plan.Segments[i];
        if (s.Index != static_cast<int32_t>(i) || s.FirstFrame != next || s.Frames < 1 || s.TargetBits < 0)
            throw ESegmentPlanError("segment " + std::to_string(i) + " of the plan does not follow the one before it");
        // The check is written as a subtraction so that next + Frames cannot overflow: with next
        // at 90 of 100, at most 10 frames may follow.
        if (s.Frames > plan.Frames - next)
            throw ESegmentPlanError("segment " + std::to_string(i) + " of the plan runs beyond the movie's end");
        // Also written as a subtraction, so the running sum of bits never exceeds 2^62.
        if (s.TargetBits > kMostBits - bits)
            throw ESegmentPlanError("segment " + std::to_string(i) + " of the plan has a budget beyond any medium");
        next += s.Frames;
        bits += s.TargetBits;
    }
    // Catches plans whose last segment ends before the movie does.
    if (next != plan.Frames)
        throw ESegmentPlanError("the plan's segments hold " + std::to_string(next) + " frames, the movie " +
                                std::to_string(plan.Frames));
}

std::string SegmentBaseName(const TSegmentPlan& plan, int32_t index) {
    // Index 7 gives "/segment-007" and 1234 gives "/segment-1234"; 32 characters hold any int32_t.
    char name[32];
    std::snprintf(name, sizeof name, "/segment-%03d", index);
    return plan.Folder + name;
}

} // namespace

// Returns `count` start frames: the first is 0, they strictly rise, and each leaves at least one
// frame for every later segment. For 100 frames in 4 segments, length is 25 and reach 2; for k = 1
// the ideal is 25, low 22 and high 28, so the nearest scene change in 23..27 is taken, else 25.
std::vector<int64_t> CutSegments(int64_t frames, int32_t count, const std::vector<int64_t>& sceneChanges) {
    if (count < 1 || frames < 1)
        throw ESegmentPlanError("a plan needs at least one segment and one frame");
    // More segments than frames cannot each get a frame, so 3 frames asked for 5 segments give 3
    // segments of one frame each.
    count = static_cast<int32_t>(std::min<int64_t>(count, frames));
    const double length = static_cast<double>(frames) / count;
    const auto reach = static_cast<int64_t>(length / 10);
    std::vector<int64_t> starts{0};
    for (int32_t k = 1; k < count; ++k) {
        const auto ideal = static_cast<int64_t>(std::llround(k * length));
        // Never closer than one frame to the cut before, never so late that a later one is squeezed out.
        const int64_t low = std::max(starts.back(), ideal - reach - 1);
        const int64_t high = std::min(frames - (count - k) + 1, ideal + reach + 1);
        // The clamp holds the rule even when the ideal falls outside it: the cut comes at least
        // one frame after the previous one and leaves count - k frames for the later segments.
        const int64_t cut = std::clamp(NearestSceneChange(ideal, low, high, sceneChanges), starts.back() + 1,
                                       frames - (count - k));
        starts.push_back(cut);
    }
    return starts;
}

// For example, 9000 frames at 25 fps in 60-second segments is 360 s / 60 = 6 segments. The result
// is kept within 1 to 100000.
int32_t SegmentCountForLength(int64_t frames, double frameRate, double seconds) {
    if (seconds <= 0 || frameRate <= 0)
        throw ESegmentPlanError("a segment length must be above 0 seconds");
    const double count = std::round(static_cast<double>(frames) / frameRate / seconds);
    return static_cast<int32_t>(std::clamp(count, 1.0, 100000.0));
}

std::vector<TPlannedSegment> MakeSegments(const std::vector<int64_t>& starts, int64_t frames) {
    std::vector<TPlannedSegment> segments;
    for (size_t i = 0; i < starts.size(); ++i) {
        TPlannedSegment segment;
        segment.Index = static_cast<int32_t>(i);
        segment.FirstFrame = starts[i];
        segment.Frames = (i + 1 < starts.size() ? starts[i + 1] : frames) - starts[i];
        segments.push_back(segment);
    }
    return segments;
}

// For every rate span a segment overlaps, it gets the span's rate times the overlapped seconds.
// Frames that no span covers get the average rate.
void AllocateSegmentBits(std::vector<TPlannedSegment>& segments, const std::vector<TRateSpan>& spans,
                         double frameRate, double averageBitRate) {
    // Bits per segment as exact sums first, then rounded so that the total stays the whole movie's.
    std::vector<double> bits(segments.size(), 0.0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const int64_t begin = segments[i].FirstFrame;
        const int64_t end = begin + segments[i].Frames;
        int64_t covered = 0;
        for (const TRateSpan& span : spans) {
            const int64_t overlap = std::min(end, span.FirstFrame + span.Frames) - std::max(begin, span.FirstFrame);
            if (overlap <= 0)
                continue;
            covered += overlap;
            bits[i] += span.BitRate * static_cast<double>(overlap) / frameRate;
        }
        bits[i] += averageBitRate * static_cast<double>(std::max<int64_t>(0, segments[i].Frames - covered)) / frameRate;
    }
    double exact = 0.0;
    int64_t given = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        exact += bits[i];
        // Rounding the running total rather than each segment keeps the sum at round(total): exact
        // amounts of 1.4, 1.4 and 1.4 bits give 1, 2 and 1, totalling 4 = round(4.2).
        segments[i].TargetBits = std::llround(exact) - given;
        given += segments[i].TargetBits;
    }
}

// Every inner join gets the same level: the buffer size less one average picture. At 6,000,000
// bit/s and 25 fps a picture averages 240,000 bits, so a 1,835,008-bit buffer gives 1,595,008. The
// divisor is never below 1.
void PlanVbvLevels(std::vector<TPlannedSegment>& segments, int64_t vbvBufferBits, double averageBitRate,
                   double frameRate) {
    const auto meanPicture = static_cast<int64_t>(averageBitRate / std::max(1.0, frameRate));
    const int64_t level = std::max<int64_t>(0, vbvBufferBits - meanPicture);
    for (TPlannedSegment& segment : segments) {
        segment.VbvStartBits = level;
        segment.VbvEndBits = level;
    }
    // The stream's own start and end: the encoder's usual start, nothing after the end.
    if (!segments.empty()) {
        segments.front().VbvStartBits = 0;
        segments.back().VbvEndBits = 0;
    }
}

int64_t PlannedVideoBytes(const TSegmentPlan& plan) {
    int64_t bits = 0;
    for (const TPlannedSegment& segment : plan.Segments)
        bits += segment.TargetBits;
    // Rounds up to whole bytes: 9 bits give 2 bytes.
    return (bits + 7) / 8;
}

std::string PlannedSizeReport(const TSegmentPlan& plan, int64_t bytes) {
    const int64_t planned = PlannedVideoBytes(plan);
    // Without budgets there is nothing to compare against, so only the size is reported.
    if (planned <= 0)
        return std::to_string(bytes) + " bytes";
    // For example, 1,015 bytes against 1,000 planned is +1.5 %, which also adds the warning below.
    const double deviation = 100.0 * (static_cast<double>(bytes) / static_cast<double>(planned) - 1.0);
    char text[160];
    std::snprintf(text, sizeof text, "%lld bytes, %+.1f %% against the plan's %lld", static_cast<long long>(bytes),
                  deviation, static_cast<long long>(planned));
    std::string report = text;
    if (std::abs(deviation) > 1.0)
        report += std::string("\nWarning: the joined video is ") + (deviation > 0 ? "larger" : "smaller") +
                  " than planned by more than 1 %";
    return report;
}

std::string SegmentPlanToJson(const TSegmentPlan& plan) {
    json segments = json::array();
    // Batch fields are written only with an analysis, matching the reader, which requires them
    // only then.
    const bool analysis = !plan.Statistics.empty();
    for (const TPlannedSegment& s : plan.Segments) {
        json item = {{"index", s.Index},
                     {"firstFrame", s.FirstFrame},
                     {"frames", s.Frames},
                     {"targetBits", s.TargetBits},
                     {"vbvStartBits", s.VbvStartBits},
                     {"vbvEndBits", s.VbvEndBits}};
        if (analysis) {
            item["firstBatch"] = s.FirstBatch;
            item["batches"] = s.Batches;
        }
        segments.push_back(item);
    }
    json root = {{"format", kPlanFormat},
                       {"version", kSegmentPlanVersion},
                       {"project", plan.Project},
                       {"projectSha256", plan.ProjectSha256},
                       {"frames", plan.Frames},
                       {"frameRate", plan.FrameRate},
                       {"averageBitRate", plan.AverageBitRate},
                       {"maxBitRate", plan.MaxBitRate},
                       {"vbvBufferBits", plan.VbvBufferBits},
                       {"folder", plan.Folder},
                       {"sound", plan.Sound},
                       {"segments", segments}};
    if (analysis)
        root["analysis"] = {{"statistics", plan.Statistics},
                            {"sha256", plan.StatisticsSha256},
                            {"batches", plan.StatisticsBatches}};
    // Written with two-space indentation and a closing newline.
    return root.dump(2) + "\n";
}

TSegmentPlan SegmentPlanFromJson(const std::string& text) {
    const json root = Parse(text, "the plan");
    const std::string where = "the plan";
    // A missing "format" reads as an empty string and is refused.
    if (root.value("format", std::string()) != kPlanFormat)
        throw ESegmentPlanError("this is not a segment plan of quillset");
    const auto version = Field<int32_t>(root, "version", where);
    // Newer versions and version 0 or below are refused. Version 1 plans are read without an
    // analysis.
    if (version > kSegmentPlanVersion || version < 1)
        throw ESegmentPlanError("the plan is of version " + std::to_string(version) + "; this quillset reads version " +
                                std::to_string(kSegmentPlanVersion) + " (make the plan again with this quillset)");
    TSegmentPlan plan;
    plan.Project = Field<std::string>(root, "project", where);
    plan.ProjectSha256 = Field<std::string>(root, "projectSha256", where);
    plan.Frames = Field<int64_t>(root, "frames", where);
    plan.FrameRate = Field<double>(root, "frameRate", where);
    plan.AverageBitRate = Field<int64_t>(root, "averageBitRate", where);
    plan.MaxBitRate = Field<int64_t>(root, "maxBitRate", where);
    plan.VbvBufferBits = Field<int64_t>(root, "vbvBufferBits", where);
    plan.Folder = Field<std::string>(root, "folder", where);
    plan.Sound = Field<std::string>(root, "sound", where);
    // The analysis is read only from version 2 onward; in a version 1 plan it is ignored even if
    // present.
    if (version >= 2 && root.contains("analysis")) {
        const auto analysis = Field<json>(root, "analysis", where);
        const std::string at = "the plan's \"analysis\"";
        if (!analysis.is_object())
            throw ESegmentPlanError(at + " is not a JSON object");
        plan.Statistics = Field<std::string>(analysis, "statistics", at);
        plan.StatisticsSha256 = Field<std::string>(analysis, "sha256", at);
        plan.StatisticsBatches = Field<int64_t>(analysis, "batches", at);
        if (plan.Statistics.empty() || plan.StatisticsBatches < 1)
            throw ESegmentPlanError(at + " names no statistics");
    }
    const auto segments = Field<json>(root, "segments", where);
    if (!segments.is_array())
        throw ESegmentPlanError("the plan's \"segments\" is not a list");
    for (const json& item : segments) {
        const std::string at = "segment " + std::to_string(plan.Segments.size()) + " of the plan";
        if (!item.is_object())
            throw ESegmentPlanError(at + " is not a JSON object");
        TPlannedSegment s;
        s.Index = Field<int32_t>(item, "index", at);
        s.FirstFrame = Field<int64_t>(item, "firstFrame", at);
        s.Frames = Field<int64_t>(item, "frames", at);
        s.TargetBits = Field<int64_t>(item, "targetBits", at);
        s.VbvStartBits = Field<int64_t>(item, "vbvStartBits", at);
        s.VbvEndBits = Field<int64_t>(item, "vbvEndBits", at);
        // Batch fields are required only when the plan has statistics. FirstBatch + Batches is
        // kept within StatisticsBatches by subtraction, so the check cannot overflow.
        if (!plan.Statistics.empty()) {
            s.FirstBatch = Field<int64_t>(item, "firstBatch", at);
            s.Batches = Field<int64_t>(item, "batches", at);
            if (s.FirstBatch < 0 || s.Batches < 1 || s.FirstBatch > plan.StatisticsBatches ||
                s.Batches > plan.StatisticsBatches - s.FirstBatch)
                throw ESegmentPlanError(at + " has batches outside the plan's analysis");
        }
        plan.Segments.push_back(s);
    }
    CheckTiling(plan);
    // With an analysis, the batch ranges must also cover [0, StatisticsBatches) in segment order;
    // 10 batches might be split as 0 + 4 and 4 + 6.
    if (!plan.Statistics.empty()) {
        int64_t next = 0;
        for (const TPlannedSegment& s : plan.Segments) {
            if (s.FirstBatch != next)
                throw ESegmentPlanError("the batches of segment " + std::to_string(s.Index) +
                                        " do not follow those of the segment before it");
            next += s.Batches;
        }
        if (next != plan.StatisticsBatches)
            throw ESegmentPlanError("the plan's segments hold " + std::to_string(next) + " batches of its analysis, not " +
                                    std::to_string(plan.StatisticsBatches));
    }
    return plan;
}

std::string SegmentRecordToJson(const TSegmentRecord& record) {
    const json root = {{"index", record.Index},
                       {"size", record.Size},
                       {"pictures", record.Pictures},
                       {"sha256", record.Sha256}};
    return root.dump(2) + "\n";
}

// Every record field is required. The index is not compared with any segment here.
TSegmentRecord SegmentRecordFromJson(const std::string& text) {
    const json root = Parse(text, "the segment's record");
    const std::string where = "the segment's record";
    TSegmentRecord record;
    record.Index = Field<int32_t>(root, "index", where);
    record.Size = Field<int64_t>(root, "size", where);
    record.Pictures = Field<int64_t>(root, "pictures", where);
    record.Sha256 = Field<std::string>(root, "sha256", where);
    return record;
}

// The finished stream. SegmentRecordName gives its .json record, which shares the same base name.
std::string SegmentStreamName(const TSegmentPlan& plan, int32_t index) {
    return SegmentBaseName(plan, index) + ".m2v";
}

std::string SegmentRecordName(const TSegmentPlan& plan, int32_t index) {
    return SegmentBaseName(plan, index) + ".json";
}

} // namespace quillset
