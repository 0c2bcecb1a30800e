// Multipass variable bit rate: the statistics record layout and file, the two finishers, the
// quality model and the batch measures, and the quality correction of the final pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <numeric>
#include <vector>

#include "encoder/video/rate_control/bit_allocation.h"
#include "encoder/video/rate_control/multipass_finisher.h"
#include "encoder/video/rate_control/multipass_stats.h"
#include "encoder/video/rate_control/quality_model.h"
#include "encoder/video/rate_control/quality_rate_controller.h"
#include "encoder/video/syntax/scan_tables.h"
#include "stream/exceptions.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

TMPEGVideoEncoder_MultipassStats DistinctRecord() {
    TMPEGVideoEncoder_MultipassStats r;
    r.Duration = 0.5f;
    r.Frames = 15.0f;
    r.BitRate = 3.25e6;
    r.Quality = 61.5;
    r.Distortion = 7.0;
    r.Complexity = 120.0;
    r.StartChange = -1.0;
    r.Motion = 0.75;
    r.Activity = 2.5;
    r.CodingComplexity = 9.0e7;
    r.TargetRate = 4.0e6;
    r.FinalQuality = 70.25;
    r.BaseQuality = 66.0;
    r.MotionScale = 1.5;
    return r;
}

template <typename T>
T At(const TMultipassStatsBytes& bytes, size_t offset) {
    // The host is little-endian like the file (x86-64, the build's target).
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(MultipassStatsRecord, FieldsSitAtTheirOffsetsAndTheRestIsZero) {
    const TMultipassStatsBytes bytes = EncodeMultipassStats(DistinctRecord());
    static_assert(std::tuple_size_v<TMultipassStatsBytes> == 232);
    EXPECT_EQ(At<float>(bytes, 0), 0.5f);
    EXPECT_EQ(At<float>(bytes, 4), 15.0f);
    const struct {
        size_t Offset;
        double Value;
    } fields[] = {{8, 3.25e6}, {16, 61.5}, {24, 7.0},  {32, 120.0}, {40, -1.0}, {48, 0.75},
                  {56, 2.5},   {64, 9.0e7}, {72, 4.0e6}, {80, 70.25}, {88, 66.0}, {216, 1.5}};
    for (const auto& f : fields)
        EXPECT_EQ(At<double>(bytes, f.Offset), f.Value) << "offset " << f.Offset;
    for (size_t i = 96; i < 216; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    for (size_t i = 224; i < 232; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    const TMPEGVideoEncoder_MultipassStats back = DecodeMultipassStats(bytes);
    EXPECT_EQ(back.Motion, 0.75);
    EXPECT_EQ(back.CodingComplexity, 9.0e7);
    EXPECT_EQ(back.MotionScale, 1.5);
    EXPECT_EQ(back.Frames, 15.0f);
}

TEST(MultipassStatsFile, AppendsRewritesInPlaceAndRemovesItsFile) {
    testing::TempDir dir;
    std::string name;
    {
        TMPEGVideoEncoder_MultipassStatsFile file(dir.Path());
        name = file.GetFileName();
        EXPECT_EQ(std::filesystem::path(name).parent_path(), std::filesystem::path(dir.Path()));
        EXPECT_TRUE(testing::FileExists(name));
        TMPEGVideoEncoder_MultipassStats r = DistinctRecord();
        for (int i = 0; i < 400; ++i) { // more than one 64 KiB cache block
            r.BitRate = i;
            file.Append(r);
        }
        r.TargetRate = 123.0;
        file.Write(300, r);
        EXPECT_EQ(file.Count(), 400);
        EXPECT_EQ(file.Read(299).BitRate, 299.0);
        EXPECT_EQ(file.Read(300).TargetRate, 123.0);
        EXPECT_EQ(file.Read(301).TargetRate, 4.0e6);
        EXPECT_THROW(file.Read(400), EReadError);
        file.Rewind();
        EXPECT_EQ(file.Count(), 0);
        EXPECT_THROW(file.Read(0), EReadError);
        file.Append(DistinctRecord());
        EXPECT_EQ(file.Read(0).BitRate, 3.25e6);
    }
    EXPECT_FALSE(testing::FileExists(name));
}

std::vector<TMPEGVideoEncoder_MultipassStats> Batches(const std::vector<double>& complexityPerFrame,
                                                      float frames = 15.0f) {
    std::vector<TMPEGVideoEncoder_MultipassStats> records;
    for (double c : complexityPerFrame) {
        TMPEGVideoEncoder_MultipassStats r;
        r.Frames = frames;
        r.Duration = frames / 30.0f;
        r.Complexity = c * frames;
        records.push_back(r);
    }
    return records;
}

double FrameWeightedTarget(const std::vector<TMPEGVideoEncoder_MultipassStats>& records) {
    double sum = 0, frames = 0;
    for (const auto& r : records) {
        sum += r.TargetRate * r.Frames;
        frames += r.Frames;
    }
    return sum / frames;
}

TEST(TwoPassFinisher, EqualBatchesAllGetTheAverage) {
    auto records = Batches({5, 5, 5, 5});
    int rewrites = 0;
    FinishTwoPass(records, {4e6, 8e6, 1e6}, [&] { ++rewrites; });
    for (const auto& r : records)
        EXPECT_DOUBLE_EQ(r.TargetRate, 4e6);
    EXPECT_EQ(rewrites, 4);
}

TEST(TwoPassFinisher, ComplexBatchesGetMoreWithinTheLimitsAndTheMeanMeetsTheAverage) {
    auto records = Batches({1, 1, 1, 1, 4, 4});
    FinishTwoPass(records, {4e6, 9e6, 1e6});
    EXPECT_LT(records[0].TargetRate, records[4].TargetRate);
    EXPECT_NEAR(FrameWeightedTarget(records), 4e6, 4e6 * 1e-3);
    for (const auto& r : records) {
        EXPECT_GE(r.TargetRate, 1e6);
        EXPECT_LE(r.TargetRate, 9e6);
    }
    // A tight maximum binds the complex batches; the first rescaling lowers every batch to meet
    // the average and the later ones find it met.
    auto capped = Batches({1, 1, 1, 1, 4, 4});
    FinishTwoPass(capped, {4e6, 4.4e6, 1e6});
    const double s = 4e6 / ((4 * 4e6 + 2 * 4.4e6) / 6);
    EXPECT_NEAR(capped[4].TargetRate, 4.4e6 * s, 1.0);
    EXPECT_NEAR(capped[0].TargetRate, 4e6 * s, 1.0);
    EXPECT_NEAR(FrameWeightedTarget(capped), 4e6, 1.0);
}

// The quality tools' two-pass allocation: one quantiser scale for all, so each batch's rate
// follows its coding complexity, within the limits, and the mean meets the average.
TEST(TwoPassFinisher, AtEqualScaleRatesFollowTheCodingComplexity) {
    auto records = Batches({1, 1, 1, 1, 4, 4});
    const double complexities[] = {1e7, 1e7, 2e7, 2e7, 4e7, 8e7};
    for (size_t i = 0; i < records.size(); ++i)
        records[i].CodingComplexity = complexities[i];
    int rewrites = 0;
    FinishTwoPassAtEqualScale(records, {4e6, 9e6, 1e6}, [&] { ++rewrites; });
    EXPECT_EQ(rewrites, 1);
    EXPECT_NEAR(FrameWeightedTarget(records), 4e6, 4e3);
    EXPECT_NEAR(records[2].TargetRate, 2 * records[0].TargetRate, 1.0);
    EXPECT_NEAR(records[4].TargetRate, 4 * records[0].TargetRate, 1.0);
    EXPECT_DOUBLE_EQ(records[5].TargetRate, 9e6); // 8 x the first would pass the maximum
    // A record without a coding complexity (analysis pass without the tools) keeps the plain
    // two-pass allocation.
    auto plain = Batches({1, 1, 1, 1, 4, 4});
    auto expected = plain;
    FinishTwoPass(expected, {4e6, 9e6, 1e6});
    FinishTwoPassAtEqualScale(plain, {4e6, 9e6, 1e6});
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_DOUBLE_EQ(plain[i].TargetRate, expected[i].TargetRate);
}

// The exponent of bits ~ scale^-k, fitted on batches coded at another scale than in the analysis.
TEST(ScaleExponentFit, RecoversTheExponentOfTheBatchesAndStaysInItsRange) {
    struct Case {
        const char* name;
        double exponent;             // of the batches' bits
        std::vector<double> scaleRatios; // analysis scale / final scale, one per batch of 18 frames
        bool known;
        double expected;
    };
    const Case cases[] = {
        {"grain: steep", 2.6, {1.25, 1.1, 0.9, 1.3}, true, 2.6},
        {"clean: gentle", 0.8, {1.2, 0.85}, true, 0.8},
        {"one batch moved 2 %", 3.0, {1.021}, true, 3.0},
        {"scales barely moved", 3.0, {1.01, 0.995}, false, 1.0},
        {"nothing coded yet", 3.0, {}, false, 1.0},
        {"steeper than the limit", 9.0, {1.2}, true, 4.0},
        {"bits fell with the scale", -1.0, {1.2}, true, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScaleExponentFit fit;
        for (double ratio : c.scaleRatios) {
            const double analysisScale = 6.0, finalScale = analysisScale / ratio, analysisBits = 2e6;
            fit.Observe(analysisBits, analysisScale, analysisBits * std::pow(ratio, c.exponent), finalScale, 18.0);
        }
        EXPECT_EQ(fit.Known(), c.known);
        EXPECT_NEAR(fit.Exponent(), c.expected, 1e-9);
    }
    // Batches without bits or scales say nothing; Reset forgets what was seen.
    TScaleExponentFit fit;
    fit.Observe(0.0, 6.0, 2e6, 5.0, 18.0);
    fit.Observe(2e6, 6.0, 3e6, 0.0, 18.0);
    fit.Observe(2e6, 6.0, 3e6, 5.0, 0.0);
    EXPECT_FALSE(fit.Known());
    fit.Observe(2e6, 6.0, 3e6, 5.0, 18.0);
    EXPECT_TRUE(fit.Known());
    fit.Reset();
    EXPECT_FALSE(fit.Known());
}

// The final pass plans each batch again with the fitted exponent, as the encoder does: batch by
// batch, the bits a batch is given less than its plan carried to the ones after it.
TEST(ReplannedBatchRate, KeepsThePlansBitsAndSharesThemAtOneScale) {
    auto records = Batches({1, 1, 1, 1, 1, 1});
    const double analysisRates[] = {3.2e6, 3.2e6, 3.1e6, 3.3e6, 3.2e6, 3.2e6};
    const double analysisScales[] = {4.0, 4.2, 6.5, 6.0, 5.0, 9.0};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].BitRate = analysisRates[i];
        records[i].CodingComplexity = analysisRates[i] * records[i].Duration * analysisScales[i];
    }
    const TMultipassRates rates{4e6, 8e6, 0.0};
    FinishTwoPassAtEqualScale(records, rates);
    double planned = 0.0;
    for (const auto& r : records)
        planned += r.TargetRate * r.Duration;

    // With the plan's own exponent every batch keeps its planned rate.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_NEAR(ReplannedBatchRate(records, i, rates, 1.0, 0.0), records[i].TargetRate, records[i].TargetRate * 1e-9);

    const double exponent = 2.5;
    std::vector<double> replanned;
    double carried = 0.0, bits = 0.0;
    for (size_t i = 0; i < records.size(); ++i) {
        replanned.push_back(ReplannedBatchRate(records, i, rates, exponent, carried));
        carried += (records[i].TargetRate - replanned.back()) * records[i].Duration;
        bits += replanned.back() * records[i].Duration;
    }
    EXPECT_NEAR(bits, planned, planned * 1e-6);
    // Below the maximum, rate ratios are those of equal final scales: analysis rate x scale^k.
    const auto expectedRatio = [&](size_t a, size_t b) {
        return analysisRates[a] / analysisRates[b] * std::pow(analysisScales[a] / analysisScales[b], exponent);
    };
    EXPECT_NEAR(replanned[2] / replanned[1], expectedRatio(2, 1), 1e-6);
    EXPECT_NEAR(replanned[4] / replanned[3], expectedRatio(4, 3), 1e-6);
    EXPECT_GT(replanned[2] / replanned[0], records[2].TargetRate / records[0].TargetRate);
    // The busiest batch would pass the maximum.
    EXPECT_DOUBLE_EQ(replanned[5], 8e6);

    // A batch without the analysis figures (an analysis without the tools) keeps its plan.
    auto plain = records;
    plain[3].CodingComplexity = 0.0;
    EXPECT_DOUBLE_EQ(ReplannedBatchRate(plain, 1, rates, exponent, 0.0), plain[1].TargetRate);
    EXPECT_DOUBLE_EQ(ReplannedBatchRate(plain, 6, rates, exponent, 0.0), 0.0);
}

std::vector<TMPEGVideoEncoder_MultipassStats> SurveyedBatches() {
    // Bit rates and activities of a clip that is quiet, then busy, then quiet again.
    const double rates[] = {1.0e6, 1.2e6, 9.0e6, 12.0e6, 8.0e6, 1.1e6, 0.9e6, 1.0e6};
    const double changes[] = {-1, 0.5, 30, 2, 1, 25, 0.2, 0.1};
    const double motion[] = {0.2, 0.2, 6, 8, 7, 0.3, -1, 0.2};
    std::vector<TMPEGVideoEncoder_MultipassStats> records;
    for (size_t i = 0; i < std::size(rates); ++i) {
        TMPEGVideoEncoder_MultipassStats r;
        r.Frames = i == 3 ? 30.0f : 15.0f;
        r.Duration = r.Frames / 30.0f;
        r.BitRate = rates[i];
        r.Quality = r.BaseQuality = 55.0;
        r.Activity = rates[i] > 5e6 ? 4.0 : 1.5;
        r.StartChange = changes[i];
        r.Motion = motion[i];
        records.push_back(r);
    }
    return records;
}

TEST(MultipassCQFinisher, RatesAverageExactlyToTheTargetAndScalesStayInRange) {
    for (const TMultipassRates rates : {TMultipassRates{4e6, 8e6, 2e6}, TMultipassRates{3e6, 3.2e6, 2.9e6}}) {
        auto records = SurveyedBatches();
        std::vector<std::string> log;
        FinishMultipassCQ(records, rates, [&](const std::string& line) { log.push_back(line); });
        EXPECT_NEAR(FrameWeightedTarget(records), rates.Average, rates.Average * 1e-9);
        for (const auto& r : records) {
            EXPECT_GE(r.MotionScale, 1.0);
            EXPECT_LE(r.MotionScale, 2.0);
            EXPECT_GE(r.FinalQuality, 1.0);
            EXPECT_LE(r.FinalQuality, 100.0);
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind("Surveyed bitrate : ", 0), 0u) << log[0];
    }
}

TEST(MultipassCQFinisher, BusyBatchesKeepMoreBitsAndAChangeAboveTheMeanInheritsTheCarry) {
    auto records = SurveyedBatches();
    FinishMultipassCQ(records, {4e6, 10e6, 1e6});
    EXPECT_GT(records[3].TargetRate, records[0].TargetRate);
    // Batch 2 starts with a change far above the mean: its scale is the carry of batch 1.
    const double carried = CompressRatio(std::max(0.1, 0.8 - records[1].Duration), records[1].MotionScale);
    EXPECT_GE(records[2].MotionScale, carried - 1e-12);
    EXPECT_GE(records[2].MotionScale, 1.0);
}

TEST(QualityModel, PassesThroughTheMeasuredRows) {
    const struct {
        int32_t N;
        double A, B;
    } rows[] = {{1, 8.7662725, 9.464696},     {2, 9.594953, 10.4186743},   {5, 9.5122819, 10.3433128},
                {10, 10.5436645, 11.5695027}, {20, 11.9966465, 13.3152156}, {30, 14.1699757, 15.8967764},
                {40, 17.8308551, 20.1408906}, {50, 22.8338567, 25.991912},  {60, 33.1665963, 37.4794784},
                {70, 42.8407546, 47.2001516}, {80, 58.0578629, 58.1068827}, {85, 63.5753835, 57.6224048},
                {90, 62.1739116, 45.3360493}, {95, 56.6909651, 22.6125425}, {100, 65.7712464, 29.1830026}};
    for (const auto& r : rows) {
        EXPECT_NEAR(QualityModelRow(r.N).Slope, r.A, 1e-9) << r.N;
        EXPECT_NEAR(QualityModelRow(r.N).Intercept, r.B, 1e-9) << r.N;
    }
    // The shape between them: the slope peaks near 85 and dips before 95; the intercept peaks
    // in the low eighties and bottoms out in the mid nineties.
    double peakB = 0, lowA = 1e9, lowB = 1e9;
    int32_t peakBAt = 0, lowAAt = 0, lowBAt = 0;
    for (int32_t n = 1; n <= 100; ++n) {
        const TQualityModelRow row = QualityModelRow(n);
        EXPECT_GT(row.Slope, 8.0) << n;
        if (row.Intercept > peakB)
            peakB = row.Intercept, peakBAt = n;
        if (n > 85 && row.Slope < lowA)
            lowA = row.Slope, lowAAt = n;
        if (n > 85 && row.Intercept < lowB)
            lowB = row.Intercept, lowBAt = n;
    }
    EXPECT_NEAR(peakB, 59.4, 0.5);
    EXPECT_NEAR(peakBAt, 84, 1);
    EXPECT_NEAR(lowA, 56.6, 0.3);
    EXPECT_NEAR(lowAAt, 94, 1);
    EXPECT_NEAR(lowB, 22.5, 0.3);
    EXPECT_NEAR(lowBAt, 96, 1);
}

TEST(QualityModel, EstimateInterpolatesRowsAndHasAFloor) {
    const TQualityModelRow r50 = QualityModelRow(50), r51 = QualityModelRow(51);
    const double a = 3.0;
    EXPECT_DOUBLE_EQ(QualityBitsEstimate(a, 50.0), r50.Slope * a - r50.Intercept);
    EXPECT_NEAR(QualityBitsEstimate(a, 50.25),
                0.75 * (r50.Slope * a - r50.Intercept) + 0.25 * (r51.Slope * a - r51.Intercept), 1e-9);
    // Quality 100 uses row 100 on both sides; a low activity hits the floor 0.2 x bpp(q).
    const TQualityModelRow r100 = QualityModelRow(100);
    EXPECT_DOUBLE_EQ(QualityBitsEstimate(a, 130.0), r100.Slope * a - r100.Intercept);
    EXPECT_DOUBLE_EQ(QualityBitsEstimate(0.5, 60.0), 0.2 * BitsPerPixelOfQuality(60.0));
}

TEST(BatchMotionMeasure, CheapestRunOfPredictedPictures) {
    // 10 fps: runs of 3 pictures. Coded order I P B B P B B.
    const std::vector<uint8_t> types = {PictureType_I, PictureType_P, PictureType_B, PictureType_B,
                                        PictureType_P, PictureType_B, PictureType_B};
    const std::vector<int64_t> bits = {90000, 30000, 9000, 6000, 24000, 3000, 6000};
    const double q = 50.0;
    // Cheapest run: pictures 4..6 (mean 11000); one I in seven pictures.
    const double b = 11000.0 * (1.0 + 1.0 / 7.0);
    const double expected = 8.0 * std::pow(b / (64.0 * 32.0) / BitsPerPixelOfQuality(q), 2.0);
    EXPECT_NEAR(BatchMotionMeasure(bits, types, 10.0, 64, 32, q), expected, expected * 1e-12);
    EXPECT_EQ(BatchMotionMeasure({50000, 40000}, {PictureType_I, PictureType_I}, 10.0, 64, 32, q), -1.0);
}

struct NullController : TMPEGVideoEncoder_RateController {
    bool WantsActivityWeights() override { return false; }
    void Reset() override {}
    void PlanBatch(TMPEGVideoFrameInfoList&, double) override {}
    int32_t QualityBudget(const TMPEGVideoFrameInfoList&, double) override { return 0; }
    void MatricesChanged() override {}
    void BeginPicture(const TMPEGVideoFrameInfo&, const TRateControlPictureParams&) override {}
    int32_t MacroblockQuantiser(int32_t, const TMBInfo&, int64_t) override { return 1; }
    void EndPicture(int64_t) override {}
};

TEST(QualityCorrection, OverrunLowersTheQualityOfTheNextBatch) {
    TMPEGVideoEncoder_Settings settings;
    settings.Config.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    settings.FrameTimeRate = 30.0L;
    TMPEGVideoEncoder_BitAllocation allocation(settings);
    TMPEGVideoFrameInfo picture(1);
    picture.SumBitWeight = 1.0;
    TMPEGVideoFrameInfoList batch;
    batch.Add(&picture);
    for (int i = 0; i < 29; ++i) // one second
        batch.Add(&picture);
    batch.SegmentRate.Mode = SegmentMode_ConstantQuality;
    batch.SegmentRate.MaxBitRate = 8000000;
    batch.SegmentRate.Quality = 60.0;
    batch.SegmentRate.RequiredBitRate = 1000000;
    batch.SegmentRate.CorrectQuality = 1;
    batch.SegmentRate.LogQuality = 1;
    NullController controller;

    // No overrun yet: v = r, Kc stays 1 and the quality is unchanged.
    allocation.BeginBatch(batch, controller);
    EXPECT_DOUBLE_EQ(allocation.GetBatchQuality(), 60.0);
    EXPECT_EQ(allocation.GetQualityLogLine(),
              "Req bitrate=1000.00 kbps  Org Req CQ = 60.00  Req CQ = 60.00  CQ correct =  1.00 (org  1.00)");
    allocation.EndBatch(1400000); // 400000 bits over
    EXPECT_EQ(allocation.GetQualityOverrun(), 400000);

    // v = max(1e6 - 1e5, 256, 5e5) = 9e5: Kc = 0.7 + 0.3 x 0.9 = 0.97.
    allocation.BeginBatch(batch, controller);
    EXPECT_DOUBLE_EQ(allocation.GetQualityCorrection(), 0.97);
    EXPECT_NEAR(allocation.GetBatchQuality(), 110.0 - std::sqrt(50.0 * 50.0 / std::pow(0.97, 1.5)), 1e-9);
    EXPECT_LT(allocation.GetBatchQuality(), 60.0);
    while (batch.Count() > 0)
        batch.TakeOut(0);
}

// With the quality tools the correction follows the measured bits: a batch that took b times its
// requirement at no correction sets the next one's correction to sqrt(wanted ratio / b), half the
// overrun paid back; within a batch, pictures over their share coarsen the ones after them.
TEST(QualityCorrection, MeasuredBitsSetTheCorrectionAndSteerThePictures) {
    TMPEGVideoEncoder_Settings settings;
    settings.Config.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    settings.FrameTimeRate = 30.0L;
    std::deque<TMPEGVideoFrameInfo> pictures;
    TMPEGVideoFrameInfoList batch;
    for (int i = 0; i < 30; ++i) { // one second
        TMPEGVideoFrameInfo& p = pictures.emplace_back(1);
        p.SumBitWeight = 1.0;
        p.PictureType = PictureType_P;
        batch.Add(&p);
    }
    batch.SegmentRate.Mode = SegmentMode_ConstantQuality;
    batch.SegmentRate.MaxBitRate = 8000000;
    batch.SegmentRate.Quality = 60.0;
    batch.SegmentRate.RequiredBitRate = 1000000;
    batch.SegmentRate.CorrectQuality = QualityCorrection_Measured;
    NullController controller;
    const struct {
        int64_t FirstBatchBits;
        double Correction; // of the second batch
    } cases[] = {
        {1440000, std::sqrt((1.0 - 0.5 * 0.44) / 1.44)}, // over: lower quality
        {640000, std::sqrt((1.0 + 0.5 * 0.36) / 0.64)},  // under: higher quality
        {8000000, 0.25},                                 // far over: the correction's floor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FirstBatchBits);
        TMPEGVideoEncoder_BitAllocation allocation(settings);
        allocation.Reset();
        allocation.BeginBatch(batch, controller);
        EXPECT_DOUBLE_EQ(allocation.GetBatchQuality(), 60.0);
        allocation.EndBatch(c.FirstBatchBits);
        allocation.BeginBatch(batch, controller);
        EXPECT_NEAR(allocation.GetQualityCorrection(), c.Correction, 1e-12);
        EXPECT_NEAR(allocation.GetBatchQuality(), std::max(0.0, 110.0 - 50.0 / std::pow(c.Correction, 0.75)), 1e-9);
        EXPECT_EQ(allocation.GetBatchQuality() < 60.0, c.FirstBatchBits > 1000000);
    }

    // Within a batch: a picture at twice its share makes the next one's quantiser coarser, one
    // at half its share finer.
    TMPEGVideoEncoder_BitAllocation allocation(settings);
    allocation.Reset();
    allocation.BeginBatch(batch, controller);
    const TPictureBudget first = allocation.PictureBudget(pictures[0]);
    allocation.EndPicture(first, 2 * 1000000 / 30, PictureType_P);
    const TPictureBudget second = allocation.PictureBudget(pictures[1]);
    EXPECT_GT(second.InterScale, first.InterScale);
    allocation.EndPicture(second, 1000000 / 30 / 4, PictureType_P);
    allocation.EndPicture(allocation.PictureBudget(pictures[2]), 1000000 / 30 / 4, PictureType_P);
    EXPECT_LT(allocation.PictureBudget(pictures[3]).InterScale, first.InterScale);
    while (batch.Count() > 0)
        batch.TakeOut(0);
}

// Pictures of uniform macroblocks coded through a quality controller.
struct QualityControllerBench {
    static constexpr int32_t kMacroblocks = 40;
    TMPEGVideoEncoder_Settings Settings = [] {
        TMPEGVideoEncoder_Settings s;
        s.Config.AvgBitRate = s.Config.MaxBitRate = 4000000;
        s.PictureRate = 30;
        return s;
    }();
    const TKernelTable Kernels;
    std::deque<TMPEGVideoFrameInfo> Pictures;

    TMPEGVideoFrameInfo& Picture(uint8_t type) {
        TMPEGVideoFrameInfo& p = Pictures.emplace_back(1);
        p.PictureType = type;
        p.Macroblocks.resize(kMacroblocks);
        for (TMBInfo& mb : p.Macroblocks) {
            mb.IntraMeanVar1 = 50.0f;
            mb.BitWeight = 1.0f;
        }
        p.SumBitWeight = kMacroblocks;
        return p;
    }
    // Codes a picture and returns its mean scale; `overrun` bits written beyond the plan;
    // `limit` the most the decoder's buffer lets the picture take (0: no limit).
    double Code(TMPEGVideoEncoder_RateController_Quality& c, uint8_t type, int32_t target, int64_t overrun,
                std::vector<int32_t>* codes = nullptr, int32_t limit = 0) {
        TRateControlPictureParams params;
        params.TargetBits = target;
        params.LimitBits = limit;
        TMPEGVideoFrameInfo& p = Picture(type);
        c.BeginPicture(p, params);
        double sum = 0.0;
        for (int32_t i = 0; i < kMacroblocks; ++i) {
            const int32_t q = c.MacroblockQuantiser(i, p.Macroblocks[static_cast<size_t>(i)],
                                                    static_cast<int64_t>(target) * i / kMacroblocks + overrun);
            if (codes)
                codes->push_back(q);
            sum += QuantiserScale(q, true);
        }
        c.EndPicture(target);
        return sum / kMacroblocks;
    }
};

// The analysis pass of two-pass VBR with the quality tools holds one scale after its first batch:
// once held, each picture takes the mean scale of the pictures coded before (over their types'
// ratios) times its type's ratio, whatever its budget and the bits written so far; before any
// picture was coded there is nothing to hold and the budget still decides.
TEST(QualityControllerHeldScale, PicturesTakeTheMeanScaleOfThePicturesBeforeWhateverTheirBudget) {
    QualityControllerBench bench;
    const auto code = [&](TMPEGVideoEncoder_RateController_Quality& c, uint8_t type, int32_t target, int64_t overrun,
                          std::vector<int32_t>* codes = nullptr) { return bench.Code(c, type, target, overrun, codes); };
    const TMPEGVideoEncoder_Settings& settings = bench.Settings;
    const TKernelTable& kernels = bench.Kernels;
    const auto& ratio = TMPEGVideoEncoder_RateController_Quality::kTypeScaleRatio;

    // Nothing coded yet: holding changes nothing, budgets still set the scale.
    TMPEGVideoEncoder_RateController_Quality fresh(settings, kernels);
    fresh.Reset();
    fresh.HoldScale();
    EXPECT_GT(code(fresh, PictureType_P, 20000, 0), code(fresh, PictureType_P, 200000, 0));

    TMPEGVideoEncoder_RateController_Quality c(settings, kernels);
    c.Reset();
    double base = 0.0;
    const uint8_t first[] = {PictureType_I, PictureType_B, PictureType_P, PictureType_B};
    for (const uint8_t type : first)
        base += code(c, type, type == PictureType_I ? 400000 : 90000, 0) / ratio[type];
    base /= std::size(first);
    c.HoldScale();
    const struct {
        uint8_t Type;
        int32_t Target;
        int64_t Overrun;
    } cases[] = {
        {PictureType_I, 1000, 0},     {PictureType_I, 2000000, 0},     {PictureType_P, 5000, 500000},
        {PictureType_P, 1000000, -50000}, {PictureType_B, 3000, 0},    {PictureType_B, 800000, 300000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << int{k.Type} << " " << k.Target << " " << k.Overrun);
        std::vector<int32_t> codes;
        const double scale = code(c, k.Type, k.Target, k.Overrun, &codes);
        // The nearest code of the held scale: within half a step of the scale table (about 7 %).
        EXPECT_NEAR(std::log(scale / (base * ratio[k.Type])), 0.0, 0.08);
        for (const int32_t q : codes)
            EXPECT_EQ(q, codes.front());
    }
}

// The final pass holds a scale per batch: every picture at it (times its type's ratio) whatever its
// budget and the bits written so far, unless the picture runs toward the limit of the decoder's
// buffer: then the scale rises, and it never falls below the held one.
// Holding 0 returns to coding each picture to its budget.
TEST(QualityControllerHeldScale, ABatchScaleYieldsOnlyToTheDecodersBuffer) {
    QualityControllerBench bench;
    TMPEGVideoEncoder_RateController_Quality c(bench.Settings, bench.Kernels);
    c.Reset();
    const auto& ratio = TMPEGVideoEncoder_RateController_Quality::kTypeScaleRatio;
    c.HoldScaleAt(8.0);
    EXPECT_DOUBLE_EQ(c.HeldScale(), 8.0);
    const struct {
        uint8_t Type;
        int32_t Target;
        int32_t Limit; // 0: no limit of the buffer
        int64_t Overrun;
        bool Rises;
    } cases[] = {
        {PictureType_I, 2000, 0, 0, false},            {PictureType_P, 1000000, 0, 400000, false},
        {PictureType_B, 3000, 0, -2000, false},        {PictureType_P, 60000, 200000, 0, false},
        {PictureType_P, 140000, 200000, 0, false},  {PictureType_P, 60000, 200000, -40000, false},
        {PictureType_P, 60000, 200000, 150000, true},  {PictureType_B, 30000, 90000, 70000, true},
        {PictureType_I, 400000, 300000, 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << int{k.Type} << " " << k.Target << " " << k.Limit << " " << k.Overrun);
        std::vector<int32_t> codes;
        const double scale = bench.Code(c, k.Type, k.Target, k.Overrun, &codes, k.Limit);
        const double held = 8.0 * ratio[k.Type];
        if (k.Rises) {
            EXPECT_GT(scale, held * 1.3);
        } else {
            EXPECT_NEAR(std::log(scale / held), 0.0, 0.08);
            for (const int32_t q : codes)
                EXPECT_EQ(q, codes.front());
        }
        for (const int32_t q : codes)
            EXPECT_GE(QuantiserScale(q, true), held / 1.08);
    }
    // Released: the budget decides again.
    c.HoldScaleAt(0.0);
    EXPECT_EQ(c.HeldScale(), 0.0);
    EXPECT_GT(bench.Code(c, PictureType_P, 20000, 0), bench.Code(c, PictureType_P, 400000, 0));
}

// A final-pass batch's scale: the analysis scale moved by the ratio of the analysis bits to the
// batch's budget (its plan less its share of the debt) under bits ~ scale^-k.
TEST(FinalBatchScale, FollowsThePlanAndTheDebtAlongTheExponent) {
    const struct {
        double Scale, AnalysisBits, Planned, Debt;
        int64_t Left;
        double Exponent, Expected;
    } cases[] = {
        {8.0, 1e6, 1e6, 0.0, 5, 1.4, 8.0},                        // the plan is the analysis
        {8.0, 1e6, 2e6, 0.0, 5, 1.0, 4.0},                        // twice the bits, plain coder
        {8.0, 1e6, 2e6, 0.0, 5, 2.0, 8.0 / std::sqrt(2.0)},       // steeper bits: a smaller step
        {8.0, 1e6, 1e6, 4e5, 2, 1.0, 8.0 / 0.8},                  // half the debt: 0.8 of the plan
        {8.0, 1e6, 1e6, 4e5, 10, 1.0, 8.0 / 0.9},                 // a quarter at most
        {8.0, 1e6, 1e6, -2e5, 1, 1.0, 8.0 / 1.2},                 // bits saved: a finer scale
        {8.0, 1e6, 1e6, 5e6, 1, 1.0, 16.0},                       // at least half the plan
        {8.0, 1e6, 1e6, -5e6, 1, 1.0, 8.0 / 1.5},                 // at most one and a half
        {8.0, 1e6, 1e4, 0.0, 3, 1.0, 112.0},                      // the scale's range
        {2.0, 1e5, 1e7, 0.0, 3, 1.0, 1.0},
        {0.0, 1e6, 1e6, 0.0, 3, 1.0, 0.0},                        // missing figures: no scale
        {8.0, 0.0, 1e6, 0.0, 3, 1.0, 0.0},
        {8.0, 1e6, 0.0, 0.0, 3, 1.0, 0.0},
        {8.0, 1e6, 1e6, std::numeric_limits<double>::quiet_NaN(), 3, 1.0, 0.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.Scale << " " << k.AnalysisBits << " " << k.Planned << " " << k.Debt
                                          << " " << k.Left << " " << k.Exponent);
        EXPECT_NEAR(FinalBatchScale(k.Scale, k.AnalysisBits, k.Planned, k.Debt, k.Left, k.Exponent), k.Expected,
                    1e-9 * std::max(1.0, k.Expected));
    }
}

} // namespace
} // namespace quillset
