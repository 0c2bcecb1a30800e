// The track's arithmetic: frame counts, the mapping of track frames onto source frames, frame
// and sample ranges from a range and its sub-ranges, channel choice with volume, fades and the
// field shift.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/track_builder.h"

namespace quillset {
namespace {

// Both NTSC rates are exact quotients in long double and neither is a whole number, so the mapping
// cases below use rates that are multiples of each other without being exact.
constexpr long double kNtsc = 30000.0L / 1001;
constexpr long double kNtscDouble = 60000.0L / 1001;

// Each case is rate × seconds plus 0.25, truncated, and never below 1. For 25 × 0.989 = 24.725 the
// sum is 24.975, which gives 24, while 25 × 0.991 = 24.775 reaches 25.025 and gives 25. 29.97 × 10
// = 299.7 stays at 299, and zero seconds still yields one frame.
TEST(TrackArithmeticTest, FrameCountRoundsUpFromThreeQuartersAndIsNeverZero) {
    struct {
        long double Rate, Seconds;
        int64_t Frames;
    } const cases[] = {
        {kNtsc, 0.01L, 1}, {25, 0, 1},      {25, 2.0L, 50},   {kNtsc, 1.0L, 30},
        {25, 0.989L, 24},  {25, 0.991L, 25}, {kNtsc, 10.0L, 299},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackFrameCount(c.Rate, c.Seconds), c.Frames) << c.Rate << " x " << c.Seconds;
}

// Rates at least one frame per second apart whose quotient is nearly whole truncate; the others
// round half away from zero. 25 in 29.97 maps frame 6 to 5.005 → 5 and frame 3 to 2.5025 → 3. 30
// and 29.97 are less than one apart, so 1000 × 1.001 rounds to 1001. Results are clamped to [0,
// Count − 1]: frame 80 of a 50-frame source gives 49 and −3 gives 0.
TEST(TrackArithmeticTest, TrackFramesMapOntoSourceFrames) {
    struct {
        const char* Name;
        long double Source, Track;
        int64_t TrackFrame, Count, SourceFrame;
    } const cases[] = {
        {"same rate", kNtsc, kNtsc, 123, 1000, 123},
        {"twice the rate", kNtscDouble, kNtsc, 123, 1000, 246},
        {"half the rate", 25, 50, 7, 1000, 3},
        {"25 in 29.97 rounds", 25, kNtsc, 6, 1000, 5},   // 5.005
        {"25 in 29.97 rounds up", 25, kNtsc, 3, 1000, 3}, // 2.5025
        {"close rates round", 30, kNtsc, 1000, 5000, 1001},
        {"past the source", 25, 25, 80, 50, 49},
        {"before the source", 25, 25, -3, 50, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapTrackFrame(c.TrackFrame, c.Source, c.Track, c.Count), c.SourceFrame) << c.Name;
    // Exact multiples stay exact although neither rate is.
    for (int64_t t = 0; t < 20000; ++t) {
        // At twice the rate, truncating t × 2 must not fall to 2t − 1 when the inexact quotient
        // lands just below 2. Every t up to 20000 is checked.
        ASSERT_EQ(MapTrackFrame(t, kNtscDouble, kNtsc, 100000), 2 * t) << "frame " << t;
        // Half the rate takes the truncating branch as well, so odd frames map down: t = 7 gives
        // 3.
        ASSERT_EQ(MapTrackFrame(t, kNtsc, kNtscDouble, 100000), t / 2) << "frame " << t;
        // Whole-number rates are exact, and they must give the same result as the inexact pair
        // above.
        ASSERT_EQ(MapTrackFrame(t, 50, 25, 100000), 2 * t) << "frame " << t;
    }
}

// A range in seconds with its sub-ranges (start, length).
struct TTestRange {
    // Seconds. A negative End marks an open end, which the builders extend to the source's last
    // frame or sample.
    double Start, End;
    std::vector<std::pair<double, double>> SubRanges;
};

TTestRange Range(double start, double end, std::vector<std::pair<double, double>> subRanges) {
    return {start, end, std::move(subRanges)};
}

// Clears the sub-ranges first, so a range object reused across cases keeps none of an earlier
// case's.
void Fill(TMPEGEncodeJob_Source_Range& range, const TTestRange& wanted) {
    range.StartTime = wanted.Start;
    range.EndTime = wanted.End;
    range.SubRangeList.Clear();
    for (const auto& [subStart, length] : wanted.SubRanges) {
        TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList.Add();
        sub.StartTime = subStart;
        sub.Length = length;
    }
}

// At 25 frames per second with last frame 99, 1–2 s rounds to frames 25–50 with both ends
// included. Sub-range (0.6, 0.4) becomes 15–24. A sub-range reaching past the range is cut to it:
// (1.8, 0.8) spans 45–64 and ends as 45–50.
TEST(TrackArithmeticTest, FrameRangesComeFromTheRangeAndItsSubRanges) {
    using TList = TVideoReader_SourceRangeList;
    struct {
        const char* Name;
        TTestRange Range;
        bool Whole;
        TList Frames;
    } const cases[] = {
        {"range", Range(1.0, 2.0, {}), false, {{25, 50}}},
        {"open end", Range(1.0, -1, {}), false, {{25, 99}}},
        {"whole source", Range(1.0, 2.0, {}), true, {{0, 99}}},
        {"sub-ranges", Range(0, 4.0, {{0.0, 0.2}, {0.6, 0.4}}), false, {{0, 4}, {15, 24}}},
        {"past the source", Range(0, -1, {{3.8, 1.0}}), false, {{95, 99}}},
        {"outside the range dropped", Range(1.0, 2.0, {{0.2, 0.4}, {1.2, 0.2}}), false, {{30, 34}}},
        {"cut at the range", Range(1.0, 2.0, {{0.8, 0.4}, {1.8, 0.8}}), false, {{25, 29}, {45, 50}}},
    };
    for (const auto& c : cases) {
        TMPEGEncodeJob_Source_Range range;
        Fill(range, c.Range);
        EXPECT_EQ(BuildSourceFrameRanges(range, 25, c.Whole, 99), c.Frames) << c.Name;
    }
}

// Samples run at 48000 Hz with last sample 479999. An offset of 14400, a sound starting 0.3 s
// after the pictures, lowers every result by that much: 1–2 s becomes 33600–81600. A range may
// then begin at a negative position, before the sound starts.
TEST(TrackArithmeticTest, SampleRangesCutOnFrameBoundariesAndFollowTheSoundsStart) {
    using TList = TAudioReader_SourceRangeList;
    struct {
        const char* Name;
        TTestRange Range;
        long double VideoRate;
        int64_t Offset;
        TList Samples;
    } const cases[] = {
        {"range", Range(1.0, 2.0, {}), 25, 0, {{48000, 96000}}},
        {"open end", Range(1.0, -1, {}), 25, 0, {{48000, 479999}}},
        // 0.4 s at 29.97 are 12 frames: 12 / 29.97 s of samples.
        {"sub-range of whole frames", Range(0, 10, {{2.0, 0.4}}), kNtsc, 0, {{96000, 96000 + 19219 - 1}}},
        {"two sub-ranges", Range(0, 10, {{0.0, 0.2}, {0.6, 0.4}}), 25, 0, {{0, 9599}, {28800, 47999}}},
        {"no video rate", Range(0, 10, {{1.0, 0.5}}), 0, 0, {{48000, 71999}}},
        {"sound 0.3 s late", Range(1.0, 2.0, {}), 25, 14400, {{33600, 81600}}},
        {"late sound, sub-range", Range(0, 10, {{0.0, 0.2}}), 25, 14400, {{-14400, -4801}}},
        {"late sound, open end", Range(0, -1, {}), 25, 14400, {{-14400, 479999}}},
    };
    // One range object serves every case because Fill resets it. The whole-source check after the
    // loop reuses the last case's contents, which that mode ignores.
    TMPEGEncodeJob_Source_Range range;
    for (const auto& c : cases) {
        Fill(range, c.Range);
        EXPECT_EQ(BuildSourceSampleRanges(range, 48000, c.VideoRate, false, 479999, c.Offset), c.Samples) << c.Name;
    }
    EXPECT_EQ(BuildSourceSampleRanges(range, 48000, 25, true, 479999, 0), (TList{{0, 479999}}));
}

// Gain is in units of 1/4096: 4096 keeps the level and 2048 halves it. Single channels round half
// away from zero, so −999 at half becomes −500. Mixes take (L + R) / 2 toward zero, so (1000 +
// 3001) / 2 = 2000.5 gives 2000. Mono sources truncate toward zero, so 3 at half gives 1.
TEST(TrackArithmeticTest, ChannelChoiceAndVolumeRoundAsTheMixerDoes) {
    constexpr auto All = MPEGEncodeJob_Source_ActiveAudioChannel_All;
    constexpr auto Mono = MPEGEncodeJob_Source_ActiveAudioChannel_Mono;
    constexpr auto Left = MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel;
    constexpr auto Right = MPEGEncodeJob_Source_ActiveAudioChannel_RightChannel;
    struct {
        const char* Name;
        std::vector<int16_t> In;
        int32_t InChannels, OutChannels, Gain;
        TMPEGEncodeJob_Source_ActiveAudioChannel Channel;
        std::vector<int16_t> Out;
    } const cases[] = {
        {"unit gain keeps stereo", {1000, -1000, 32767, -32768}, 2, 2, 4096, All, {1000, -1000, 32767, -32768}},
        {"stereo to mono, left, half volume", {1000, -3000, -999, 5}, 2, 1, 2048, Left, {500, -500}},
        {"stereo to stereo, right", {1000, -3001}, 2, 2, 4096, Right, {-3001, -3001}},
        {"mix halves the sum", {1000, 3001, -1000, -3001}, 2, 2, 4096, Mono, {2000, 2000, -2000, -2000}},
        {"stereo to mono, all, mixes", {1000, 3001}, 2, 1, 4096, All, {2000}},
        {"saturates", {30000, -30000, 32767, 32767}, 2, 2, 8192, All, {32767, -32768, 32767, 32767}},
        {"mix saturates", {30000, 30000, -30000, -30000}, 2, 1, 8192, Mono, {32767, -32768}},
        {"mono to stereo toward zero", {3, -3}, 1, 2, 2048, All, {1, 1, -1, -1}},
        {"mono to mono", {1001, -1001}, 1, 1, 4096, All, {1001, -1001}},
    };
    for (const auto& c : cases) {
        const int64_t count = static_cast<int64_t>(c.In.size()) / c.InChannels;
        // Pre-filled with 12345 so that any output slot left unwritten differs from the expected
        // values.
        std::vector<int16_t> out(static_cast<size_t>(count * c.OutChannels), 12345);
        ConvertTrackSamples(c.In.data(), c.InChannels, out.data(), c.OutChannels, count, c.Gain, c.Channel);
        EXPECT_EQ(out, c.Out) << c.Name;
    }
}

// Fade-in weights are k × 4096 / 4, which gives 0, 1024, 2048 and 3072 for samples 0–3. Fade-out
// starts at 6 with weight 4096 − (k − 6) × 1024, which gives 4096, 3072, 2048 and 1024 for samples
// 6–9.
TEST(TrackArithmeticTest, FadesScaleTheEndsOfTheTrack) {
    // Ten mono samples of 1000 and -1000: fade-in over 4, fade-out over the last 4.
    const std::vector<int16_t> faded = {0, 250, 500, 750, 1000, 1000, 1000, 750, 500, 250};
    for (const int16_t sign : {1, -1}) {
        std::vector<int16_t> whole(10, static_cast<int16_t>(1000 * sign));
        ApplyTrackFades(whole.data(), 1, 10, 0, 4, 6, 4);
        for (size_t k = 0; k < whole.size(); ++k)
            EXPECT_EQ(whole[k], faded[k] * sign) << "sample " << k << " sign " << sign;
        // The same in blocks of three, stereo.
        std::vector<int16_t> blocks(20, static_cast<int16_t>(1000 * sign));
        // Blocks start at 0, 3, 6 and 9, and the last holds a single sample. Because each call
        // gets its block's absolute position, the weights match the whole-buffer run.
        for (int64_t first = 0; first < 10; first += 3)
            ApplyTrackFades(blocks.data() + first * 2, 2, std::min<int64_t>(3, 10 - first), first, 4, 6, 4);
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(blocks[2 * k], faded[k] * sign) << "block sample " << k;
    }
    // Toward zero: 3 at a quarter is 0, -3 is 0 as well.
    std::vector<int16_t> small = {3, -3, 3, -3};
    // Position 1 makes the two stereo frames k = 1 and k = 2, with weights 1024 and 2048. A
    // fade-out length of 0 skips the fade-out. At half weight, 3 gives 1 and −3 gives −1.
    ApplyTrackFades(small.data(), 2, 2, 1, 4, 100, 0);
    EXPECT_EQ(small, (std::vector<int16_t>{0, 0, 1, -1}));
}

// Row y of the 2 × 3 picture holds 10 + y in every byte. After the shift, rows 0 and 1 hold the
// old rows 1 and 2, and the last row is zero.
TEST(TrackArithmeticTest, FieldShiftMovesLinesUpAndBlackensTheLast) {
    TBitmap picture;
    picture.SetSize(2, 3);
    for (int32_t y = 0; y < 3; ++y)
        std::fill(picture.Row(y), picture.Row(y) + picture.Pitch(), static_cast<uint8_t>(10 + y));
    ShiftPictureUp(picture);
    EXPECT_EQ(picture.Row(0)[5], 11);
    EXPECT_EQ(picture.Row(1)[0], 12);
    EXPECT_EQ(picture.Row(2)[3], 0);
}

} // namespace
} // namespace quillset
