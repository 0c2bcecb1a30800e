// The whole movie's analysis shared out to the segments: batches laid end to end as movie frames,
// each segment's slice of them, and the stored records a task refuses when they are not the
// plan's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/farm/segment_analysis.h"
#include "app/farm/sha256.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// One record per entry of `frames`, with a target rate of (i + 1) Mbit/s: 1 Mbit/s for the first
// batch, 2 for the second, and so on; the rate test's budgets rest on this.
TMultipassRecords RecordsOf(const std::vector<float>& frames) {
    TMultipassRecords records;
    for (size_t i = 0; i < frames.size(); ++i) {
        TMPEGVideoEncoder_MultipassStats record;
        record.Frames = frames[i];
        record.TargetRate = 1000000.0 * static_cast<double>(i + 1);
        records.push_back(record);
    }
    return records;
}

// Cuts are the segments' first frames as MakeSegments takes them; when Assigned is false, every
// segment must keep FirstBatch and Batches at 0.
struct BatchCase {
    const char* Name;
    std::vector<float> BatchFrames;
    std::vector<int64_t> Cuts;
    int64_t MovieFrames;
    bool Assigned;
    std::vector<int64_t> FirstBatch; // when assigned
    std::vector<int64_t> Batches;
};

class AssignSegmentBatchesTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(AssignSegmentBatchesTest, GivesEachSegmentItsBatches) {
    const BatchCase& c = GetParam();
    std::vector<TPlannedSegment> segments = MakeSegments(c.Cuts, c.MovieFrames);
    ASSERT_EQ(AssignSegmentBatches(segments, RecordsOf(c.BatchFrames), c.MovieFrames), c.Assigned);
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].FirstBatch, c.Assigned ? c.FirstBatch[i] : 0) << i;
        EXPECT_EQ(segments[i].Batches, c.Assigned ? c.Batches[i] : 0) << i;
    }
}

// Batch ends are the running sums of BatchFrames. In CutsAtBatchStarts they fall at 15, 30, 40, 55
// and 60, so the cuts at 30 and 55 give segments of batches 0–1, 2–3 and 4. In CutInsideABatch the
// ends fall at 15, 30 and 45, so the cut at 20 meets no end. BatchesShortOfTheMovie covers 30 of
// 40 frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignSegmentBatchesTest,
    ::testing::Values(
        BatchCase{"CutsAtBatchStarts", {15, 15, 10, 15, 5}, {0, 30, 55}, 60, true, {0, 2, 4}, {2, 2, 1}},
        BatchCase{"OneSegment", {15, 15}, {0}, 30, true, {0}, {2}},
        // Inverse pulldown: batches of 7.5 frames end on whole frames every second batch.
        BatchCase{"HalfFramesSummed", {7.5f, 7.5f, 7.5f, 7.5f}, {0, 15}, 30, true, {0, 2}, {2, 2}},
        BatchCase{"CutInsideABatch", {15, 15, 15}, {0, 20}, 45, false, {}, {}},
        BatchCase{"BatchesShortOfTheMovie", {15, 15}, {0, 15}, 40, false, {}, {}},
        BatchCase{"NoAnalysis", {}, {0, 15}, 30, false, {}, {}}),
    [](const ::testing::TestParamInfo<BatchCase>& param) { return param.param.Name; });

// Bits are frames / 25 fps times the rate: 10 frames at 1 Mbit/s give 400000; 20 frames at 2
// Mbit/s give 1600000; 10 frames at 3 Mbit/s give 1200000. The spans cover all 40 frames, so the
// 9e9 average would show at once if any frame were counted at it.
TEST(RateSpansOfRecordsTest, BudgetsAreTheBatchesBits) {
    // Batches of 10, 20 and 10 frames at 1, 2 and 3 Mbit/s; a cut at frame 10 at 25 fps.
    const TMultipassRecords records = RecordsOf({10, 20, 10});
    std::vector<TPlannedSegment> segments = MakeSegments({0, 10}, 40);
    AllocateSegmentBits(segments, RateSpansOfRecords(records), 25.0, 9e9);
    EXPECT_EQ(segments[0].TargetBits, 400000);
    EXPECT_EQ(segments[1].TargetBits, 1600000 + 1200000);
}

// A round trip with the file's own digest and count must return every field as saved.
TEST(MultipassRecordsFileTest, ReadsBackOnlyThePlansRecords) {
    testing::TempDir dir;
    const std::string name = dir.File("analysis.stats");
    TMultipassRecords records = RecordsOf({15, 12, 3});
    records[1].Distortion = 7.25;
    SaveMultipassRecords(name, records);
    const std::string sha = Sha256OfFile(name);
    const TMultipassRecords back = LoadMultipassRecords(name, sha, 3);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].Frames, 12.0f);
    EXPECT_EQ(back[1].Distortion, 7.25);
    EXPECT_EQ(back[2].TargetRate, 3000000.0);

    // Each case changes one of the file, the digest or the count. Loading must then raise
    // ESegmentPlanError with a message holding the given words.
    struct Case {
        const char* Name;
        std::string File;
        std::string Sha;
        int64_t Count;
        const char* Message;
    };
    const Case cases[] = {{"Missing", dir.File("none.stats"), sha, 3, "missing"},
                          {"OtherChecksum", name, Sha256Hex("other"), 3, "not those"},
                          {"OtherCount", name, sha, 4, "do not hold 4"}};
    for (const Case& c : cases) {
        try {
            LoadMultipassRecords(c.File, c.Sha, c.Count);
            // Reached only when the load accepts a case it should refuse.
            ADD_FAILURE() << c.Name << ": accepted";
        } catch (const ESegmentPlanError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Name << ": " << error.what();
        }
    }
}

} // namespace
} // namespace quillset
