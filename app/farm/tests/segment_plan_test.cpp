// The segment plan: where the cuts fall, how the whole movie's bits are shared out, and the plan
// file as a scheduler's tasks read it back (including the files they must refuse).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "app/farm/segment_plan.h"
#include "app/farm/sha256.h"

namespace quillset {
namespace {

// Each case gives a movie's frame count, the number of segments wanted and its scene changes, and
// expects the first frame of every segment in order.
struct CutCase {
    const char* Name;
    int64_t Frames;
    int32_t Count;
    std::vector<int64_t> SceneChanges;
    std::vector<int64_t> Starts;
};

class CutSegmentsTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutSegmentsTest, CutsNearEqualLengthsAtSceneChanges) {
    const CutCase& c = GetParam();
    // CutSegments returns the segments' start frames, always beginning with 0 in these cases.
    EXPECT_EQ(CutSegments(c.Frames, c.Count, c.SceneChanges), c.Starts);
}

// Worked cases at 300 frames in 3: the equal places are 100 and 200, and a cut may move to a scene
// change at most 10 frames (a tenth of a segment) away. 93 and 104 both lie within reach of 100,
// and 104 wins by being nearer; 89 and 211 are 11 away and are ignored, while 190 at exactly 10 is
// taken. With 10 frames in 3 the places 3.33 and 6.67 round to 3 and 7. A scene change at frame 0
// moves nothing, and more segments than frames gives one frame per segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutSegmentsTest,
    ::testing::Values(CutCase{"EqualWithoutScenes", 300, 3, {}, {0, 100, 200}},
                      CutCase{"UnevenLengthRoundsCuts", 10, 3, {}, {0, 3, 7}},
                      CutCase{"MovedToNearbySceneChanges", 300, 3, {92, 208}, {0, 92, 208}},
                      CutCase{"NearestOfTwoSceneChanges", 300, 3, {93, 104, 260}, {0, 104, 200}},
                      CutCase{"WindowEdgesATenthOfASegment", 300, 3, {89, 190, 211}, {0, 100, 190}},
                      CutCase{"SceneChangeTooFarIsIgnored", 300, 3, {50, 160}, {0, 100, 200}},
                      CutCase{"SceneChangeAtStartIsIgnored", 300, 2, {0}, {0, 150}},
                      CutCase{"ShortSegmentsReachNothing", 12, 3, {5}, {0, 4, 8}},
                      CutCase{"ShortSegmentsReachOneFrame", 60, 3, {21, 39}, {0, 21, 39}},
                      CutCase{"MoreSegmentsThanFrames", 3, 5, {}, {0, 1, 2}},
                      CutCase{"OneSegment", 50, 1, {20}, {0}}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return param.param.Name; });

// A plan of zero frames or zero segments is an error, not an empty list.
TEST(CutSegmentsTest, RefusesEmptyPlans) {
    EXPECT_THROW(CutSegments(0, 2, {}), ESegmentPlanError);
    EXPECT_THROW(CutSegments(100, 0, {}), ESegmentPlanError);
}

TEST(SegmentCountTest, FromSegmentLength) {
    // 1500 frames at 25 per second last 60 seconds, which makes six segments of 10 seconds; a
    // movie shorter than one segment still gets one, and a length of zero throws.
    EXPECT_EQ(SegmentCountForLength(1500, 25, 10), 6);
    EXPECT_EQ(SegmentCountForLength(10, 25, 60), 1); // shorter than one segment
    EXPECT_THROW(SegmentCountForLength(1500, 25, 0), ESegmentPlanError);
}

TEST(AllocateSegmentBitsTest, SharesTheWholeMoviesBitsByFrames) {
    // 100 frames at 25 fps: a hard stretch at 8 Mbit/s straddles the cut at 40, frames 90..99
    // have no analysis figure and count at the 4 Mbit/s average.
    std::vector<TPlannedSegment> segments = MakeSegments({0, 40}, 100);
    // Each span reads as first frame, frame count and bits per second from the analysis, as the
    // worked figures below bear out: 30 frames at 2 Mbit/s over 25 frames/s give 2400000 bits.
    const std::vector<TRateSpan> spans = {{0, 30, 2000000}, {30, 20, 8000000}, {50, 40, 3000000}};
    AllocateSegmentBits(segments, spans, 25.0, 4000000.0);
    // Segment 0: 30 frames at 2 Mbit/s and 10 at 8 Mbit/s; segment 1: 10 at 8, 40 at 3, 10 at 4.
    EXPECT_EQ(segments[0].TargetBits, 2400000 + 3200000);
    EXPECT_EQ(segments[1].TargetBits, 3200000 + 4800000 + 1600000);
}

TEST(AllocateSegmentBitsTest, RoundingKeepsTheTotal) {
    // Seven segments of 100 frames cannot all be equal, so each segment's share is rounded on its
    // own.
    std::vector<TPlannedSegment> segments = MakeSegments(CutSegments(100, 7, {}), 100);
    // The one span covers every frame, so the average of 0 is never used.
    AllocateSegmentBits(segments, {{0, 100, 1000001}}, 29.97, 0);
    const int64_t total = std::accumulate(segments.begin(), segments.end(), int64_t{0},
                                          [](int64_t sum, const TPlannedSegment& s) { return sum + s.TargetBits; });
    // The sum of the rounded budgets must equal the whole movie's bits rounded once (about 3336673
    // here), so no bits are lost or gained by rounding each segment.
    EXPECT_EQ(total, std::llround(1000001.0 * 100 / 29.97));
}

TEST(PlannedSizeReportTest, WarnsBeyondOnePercent) {
    TSegmentPlan plan;
    plan.Segments = MakeSegments({0, 10}, 20);
    // 400000 bits in each of the two segments make 800000 bits, the 100000 bytes every report line
    // compares against.
    plan.Segments[0].TargetBits = 400000;
    plan.Segments[1].TargetBits = 400000; // 100000 bytes in all
    struct Case {
        int64_t Bytes;
        const char* Line;
        bool Warned;
    };
    // The warning threshold is 1 % either way: +0.9 % passes quietly, while +1.2 % and -2.0 % both
    // warn.
    const Case cases[] = {{100000, "100000 bytes, +0.0 % against the plan's 100000", false},
                          {100900, "100900 bytes, +0.9 % against the plan's 100000", false},
                          {101200, "101200 bytes, +1.2 % against the plan's 100000", true},
                          {98000, "98000 bytes, -2.0 % against the plan's 100000", true}};
    for (const Case& c : cases) {
        const std::string report = PlannedSizeReport(plan, c.Bytes);
        // Only the report's first line is compared; the warning, when there is one, follows it.
        EXPECT_EQ(report.substr(0, report.find('\n')), c.Line);
        EXPECT_EQ(report.find("Warning") != std::string::npos, c.Warned) << report;
    }
}

// Three segments of 90, 125 and 85 frames at 5 Mbit/s with no analysis spans, so segment 0's
// budget is 90 / 29.97002997 × 5000000 = 15015000 bits, a figure BadPlanTest edits in the JSON.
TSegmentPlan SamplePlan() {
    TSegmentPlan plan;
    plan.Project = "film.qsp";
    plan.ProjectSha256 = Sha256Hex("project");
    plan.Frames = 300;
    plan.FrameRate = 29.97002997;
    plan.AverageBitRate = 5000000;
    plan.MaxBitRate = 8000000;
    plan.VbvBufferBits = 1835008;
    plan.Folder = "film.segments";
    plan.Sound = "film.segments/sound";
    plan.Segments = MakeSegments({0, 90, 215}, 300);
    AllocateSegmentBits(plan.Segments, {}, plan.FrameRate, 5000000);
    PlanVbvLevels(plan.Segments, plan.VbvBufferBits, 5000000, plan.FrameRate);
    plan.Statistics = "film.segments/analysis.stats";
    plan.StatisticsSha256 = Sha256Hex("statistics");
    plan.StatisticsBatches = 7;
    // The segments take analysis batches 0–1, 2–4 and 5–6, which together cover the 7 batches
    // exactly, with no gap or overlap.
    const int64_t batches[][2] = {{0, 2}, {2, 3}, {5, 2}};
    for (size_t i = 0; i < 3; ++i) {
        plan.Segments[i].FirstBatch = batches[i][0];
        plan.Segments[i].Batches = batches[i][1];
    }
    return plan;
}

TEST(SegmentPlanFileTest, ReadsBackWhatItWrote) {
    const TSegmentPlan plan = SamplePlan();
    // Writing the plan and reading it back must keep every field a task uses, including the
    // per-segment batch ranges.
    const TSegmentPlan back = SegmentPlanFromJson(SegmentPlanToJson(plan));
    EXPECT_EQ(back.Project, plan.Project);
    EXPECT_EQ(back.ProjectSha256, plan.ProjectSha256);
    EXPECT_EQ(back.FrameRate, plan.FrameRate);
    ASSERT_EQ(back.Segments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Segments[i].FirstFrame, plan.Segments[i].FirstFrame);
        EXPECT_EQ(back.Segments[i].TargetBits, plan.Segments[i].TargetBits);
        EXPECT_EQ(back.Segments[i].VbvStartBits, plan.Segments[i].VbvStartBits);
        EXPECT_EQ(back.Segments[i].FirstBatch, plan.Segments[i].FirstBatch);
        EXPECT_EQ(back.Segments[i].Batches, plan.Segments[i].Batches);
    }
    EXPECT_EQ(back.Statistics, plan.Statistics);
    EXPECT_EQ(back.StatisticsSha256, plan.StatisticsSha256);
    EXPECT_EQ(back.StatisticsBatches, 7);
    // Stream and record names are derived from the plan's folder and a three-digit segment index.
    EXPECT_EQ(SegmentStreamName(back, 2), "film.segments/segment-002.m2v");
    EXPECT_EQ(SegmentRecordName(back, 2), "film.segments/segment-002.json");
}

TEST(SegmentPlanFileTest, ReadsVersionOneWithoutAnalysis) {
    // A plan of the first version: no "analysis", no batches (each segment analyses itself).
    TSegmentPlan plan = SamplePlan();
    // Clearing the statistics path writes a plan without the analysis, and therefore without any
    // per-segment batches.
    plan.Statistics.clear();
    std::string text = SegmentPlanToJson(plan);
    const size_t at = text.find("\"version\": 2");
    ASSERT_NE(at, std::string::npos);
    // The 12 characters replaced are exactly the text "version": 2.
    text.replace(at, 12, "\"version\": 1");
    ASSERT_EQ(text.find("firstBatch"), std::string::npos);
    const TSegmentPlan back = SegmentPlanFromJson(text);
    EXPECT_TRUE(back.Statistics.empty());
    ASSERT_EQ(back.Segments.size(), 3u);
    // A version-1 segment reads back with zero batches, meaning it analyses itself.
    EXPECT_EQ(back.Segments[1].Batches, 0);
}

struct BadPlanCase {
    const char* Name;
    std::string From; // replaced in the sample plan's JSON...
    std::string To;   // ...by this
    const char* Message;
};

class BadPlanTest : public ::testing::TestWithParam<BadPlanCase> {};

TEST_P(BadPlanTest, IsRefusedWithAReason) {
    const BadPlanCase& c = GetParam();
    std::string text = SegmentPlanToJson(SamplePlan());
    // Only the first match is replaced, so each From string must pick out the one field the case
    // means to damage.
    const size_t at = text.find(c.From);
    ASSERT_NE(at, std::string::npos) << c.From;
    text.replace(at, c.From.size(), c.To);
    try {
        SegmentPlanFromJson(text);
        FAIL() << "accepted";
    } catch (const ESegmentPlanError& error) {
        EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
    }
}

// 1 overlaps segment 0's batches 0–1; 6 batches leave segment 2's 5–6 outside; 91 leaves frame 90
// in no segment; 85 is segment 2's frame count; 4294967298 is 2^32 + 2, and 9223372036854775807 is
// the largest int64.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPlanTest,
    ::testing::Values(BadPlanCase{"NotJson", "{", "[{", "not valid JSON"},
                      BadPlanCase{"OtherFormat", "quillset segment plan", "something else", "not a segment plan"},
                      BadPlanCase{"NewerVersion", "\"version\": 2", "\"version\": 3", "version 3"},
                      BadPlanCase{"BatchesOverlap", "\"firstBatch\": 2", "\"firstBatch\": 1", "segment 1"},
                      BadPlanCase{"BatchesPastTheAnalysis", "\"batches\": 7", "\"batches\": 6", "outside"},
                      BadPlanCase{"SegmentWithoutBatches", "\"firstBatch\": 5", "\"firstBatchX\": 5", "no \"firstBatch\""},
                      BadPlanCase{"MissingField", "\"frameRate\"", "\"frameRateX\"", "no \"frameRate\""},
                      BadPlanCase{"WrongKind", "\"frames\": 300", "\"frames\": \"300\"", "\"frames\" is not"},
                      BadPlanCase{"GapBetweenSegments", "\"firstFrame\": 90", "\"firstFrame\": 91", "segment 1"},
                      BadPlanCase{"SegmentsShortOfTheMovie", "\"frames\": 300", "\"frames\": 301", "hold 300 frames"},
                      // Numbers a damaged or hand-made plan may hold: none may wrap or overflow.
                      BadPlanCase{"NumberBeyondAnyRange", "\"frames\": 300", "\"frames\": 1e400", "not valid JSON"},
                      BadPlanCase{"FractionForACount", "\"frames\": 300", "\"frames\": 300.5", "not a whole number"},
                      BadPlanCase{"VersionBeyondItsRange", "\"version\": 2", "\"version\": 4294967298", "not a whole number"},
                      BadPlanCase{"SegmentPastTheMovie", "\"frames\": 85", "\"frames\": 9223372036854775807", "beyond the movie"},
                      BadPlanCase{"BatchesFarPastTheAnalysis", "\"firstBatch\": 5", "\"firstBatch\": 9223372036854775807", "outside"},
                      BadPlanCase{"BudgetBeyondAnyMedium", "\"targetBits\": 15015000", "\"targetBits\": 4611686018427387905", "beyond any medium"}),
    [](const ::testing::TestParamInfo<BadPlanCase>& param) { return param.param.Name; });

TEST(SegmentRecordTest, ReadsBackAndRefusesDamage) {
    // The record holds the segment index, stream size in bytes, picture count and stream digest;
    // the size is chosen above 32 bits so it must survive as a 64-bit number.
    const TSegmentRecord record{4, 123456789012, 250, Sha256Hex("x")};
    const TSegmentRecord back = SegmentRecordFromJson(SegmentRecordToJson(record));
    EXPECT_EQ(back.Index, 4);
    EXPECT_EQ(back.Size, record.Size);
    EXPECT_EQ(back.Pictures, 250);
    EXPECT_EQ(back.Sha256, record.Sha256);
    const std::string text = SegmentRecordToJson(record);
    // Half a record is not valid JSON and must throw rather than yield a partial record.
    EXPECT_THROW(SegmentRecordFromJson(text.substr(0, text.size() / 2)), ESegmentPlanError);
}

TEST(Sha256Test, KnownDigests) {
    // FIPS 180-4 examples, and a message that fills a whole block with its padding.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    TSha256 pieces;
    // One million 'a' characters is the standard long test message.
    const std::string million(1000000, 'a');
    // The 777-byte pieces are not a multiple of the 64-byte block size, so Update must carry
    // partial blocks between calls; 1287 whole pieces leave a last piece of one byte.
    for (size_t at = 0; at < million.size(); at += 777)
        pieces.Update(std::string_view(million).substr(at, 777));
    EXPECT_EQ(pieces.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
} // namespace quillset
