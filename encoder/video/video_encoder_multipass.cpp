// Multipass variable bit rate in the video encoder: the segment of each batch in the analysis
// and final passes, the measures of the analysis pass, the statistics records and the pass
// finishers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "encoder/video/rate_control/multipass_finisher.h"
#include "encoder/video/rate_control/quality_model.h"
#include "encoder/video/syntax/scan_tables.h"
#include "encoder/video/video_encoder.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// How the quality tools' bits follow the scale (bits ~ scale^-k) until the final pass measured it.
constexpr double kHeldScaleExponent = 1.4;

} // namespace

// Multipass is only the two-pass VBR rate control mode, and the multipass steps below return early
// or do nothing outside it.
bool TMPEGVideoEncoder::IsMultipass() const {
    return Settings.Config.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS;
}

// This tests only the configured algorithm, not the rate control mode, so callers pair it with
// IsMultipass.
bool TMPEGVideoEncoder::IsMultipassCQ() const {
    return Settings.Config.MultipassVBRAlgorithm == MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ;
}

// An analysis pass is wanted until AnalysisConsumed is set, which FinishAnalysis does once it has
// statistics and SetAnalysisStatistics does after importing records; after that, only final passes
// run.
bool TMPEGVideoEncoder::NeedsAnalysisPass() { return IsMultipass() && !AnalysisConsumed; }

// An existing statistics file is rewound and reused rather than replaced, so a repeated analysis
// writes into the same file; only the first call creates one in the temporary directory.
void TMPEGVideoEncoder::OpenStatistics() {
    if (StatsFile)
        StatsFile->Rewind();
    else
        StatsFile = std::make_unique<TMPEGVideoEncoder_MultipassStatsFile>(GetTempDirectory());
}

// Sets the batch's segment rate for the current pass: fixed settings in the analysis pass, and in
// a final pass settings taken from the batch's own record. Outside multipass the segment is left
// untouched, and the minimum and maximum rates start from the configuration before either pass
// overrides them.
void TMPEGVideoEncoder::ApplyPassSegment(TMPEGVideoFrameInfoList& batch) {
    if (!IsMultipass())
        return;
    const TMPEGVideoEncoder_EncodeConfig& c = Settings.Config;
    TMPEGVideoEncoder_SegmentRate& segment = batch.SegmentRate;
    segment.MaxBitRate = c.MaxBitRate;
    segment.MinBitRate = c.MinBitRate;
    if (AnalysisPass) {
        if (IsMultipassCQ()) {
            // The whole pass at the initial quality estimate, with room for any picture.
            segment.Mode = SegmentMode_ConstantQuality;
            // The product is formed in 64 bits and capped, so a MaxBitRate of 1,000,000,000 gives
            // 2,147,483,647 rather than an overflowed 3,000,000,000.
            segment.MaxBitRate = static_cast<int32_t>(std::min<int64_t>(3LL * c.MaxBitRate, std::numeric_limits<int32_t>::max()));
            segment.MinBitRate = 0;
            segment.ActivityAdjust = 1;
            segment.RecordQualityStats = 1;
        } else {
            segment.Mode = SegmentMode_TargetBitRate;
            // The non-CQ analysis codes at 80% of the average, e.g. AvgBitRate 5,000,000 gives a
            // target of 4,000,000.
            segment.TargetBitRate = static_cast<int32_t>(0.8 * c.AvgBitRate);
        }
        return;
    }
    if (!StatsFile || batch.Sequence >= StatsFile->Count())
        return; // no analysis made: the configured average
    const TMPEGVideoEncoder_MultipassStats record = StatsFile->Read(batch.Sequence);
    // With 20 records, only sequence 19 is the last batch.
    const bool last = batch.Sequence + 1 == StatsFile->Count();
    // A clip of fewer than 16 analysed batches counts as short.
    const bool shortClip = StatsFile->Count() < 16;
    // The near-maximum test uses the plan's rate: with MaxBitRate 10,000,000, a batch planned at
    // 8,500,000 or more is coded to its rate.
    if (IsMultipassCQ() && c.QualityTools && (shortClip || last || record.TargetRate >= 0.85 * c.MaxBitRate)) {
        // Coded to their rates: the batches of a short clip, where the quality correction has
        // no room to settle; the last batch, which no later batch may make up for; and a batch
        // planned near the maximum rate, which the picture limits keep below its rate at
        // constant quality.
        segment.Mode = SegmentMode_TargetBitRate;
        // The planned rate is bounded to 0 through MaxBitRate before the cast, so a negative or
        // over-maximum plan cannot reach the segment.
        segment.TargetBitRate = static_cast<int32_t>(std::clamp(record.TargetRate, 0.0, static_cast<double>(c.MaxBitRate)));
        return;
    }
    if (IsMultipassCQ()) {
        segment.Mode = SegmentMode_ConstantQuality;
        segment.Quality = record.FinalQuality;
        // Capping at the largest int32 before the cast keeps a huge planned rate from overflowing
        // the integer field.
        segment.RequiredBitRate = static_cast<int32_t>(std::min(record.TargetRate, 2147483647.0));
        segment.LogQuality = 1;
        segment.ActivityAdjust = 1;
        // The quality tools take far fewer bits at a quality than the quality model expects: the
        // correction follows the bits measured so far instead of creeping toward them.
        segment.CorrectQuality = c.QualityTools ? QualityCorrection_Measured : QualityCorrection_Plain;
    } else {
        segment.Mode = SegmentMode_TargetBitRate;
        segment.TargetBitRate = static_cast<int32_t>(std::min(record.TargetRate, 2147483647.0));
    }
}

// Compares the bits written since batch 0 with the plan and, when the remaining window cannot
// absorb the difference, overrides this batch's target. Batch 0 must pass through here before it
// is written, because it records the start position that every later debt is measured from.
void TMPEGVideoEncoder::SettleRateDebt(TMPEGVideoFrameInfoList& batch) {
    if (AnalysisPass || PlannedBatchBits.empty() || batch.Sequence < 0)
        return;
    const auto sequence = static_cast<size_t>(batch.Sequence);
    if (sequence == 0)
        FinalPassStartBits = Writer->GetBitPosition();
    const size_t count = PlannedBatchBits.size();
    if (sequence >= count)
        return;
    // Prefix and suffix sums of the plan are recomputed for each batch, which costs linear time in
    // the batch count.
    double plannedBefore = 0.0;
    for (size_t i = 0; i < sequence; ++i)
        plannedBefore += PlannedBatchBits[i];
    double plannedLeft = 0.0;
    for (size_t i = sequence; i < count; ++i)
        plannedLeft += PlannedBatchBits[i];
    // With nothing planned from here on, the factor below would divide by zero.
    if (plannedLeft <= 0.0)
        return;
    // A positive debt means more bits were written than planned so far; a negative one means
    // fewer.
    const double debt = static_cast<double>(Writer->GetBitPosition() - FinalPassStartBits) - plannedBefore;
    const auto window = static_cast<size_t>(SettleBatches);
    // Within the last SettleBatches batches the debt is always settled; before them, only when the
    // window's room cannot cover it.
    if (count - sequence > window) {
        // Before the last batches: settle already when they could not pay the debt, coded
        // between half their plan and the maximum rate.
        const double maxRate = std::max(Settings.Config.MaxBitRate, 1024);
        double room = 0.0;
        // When underspent, the room is what the window could add up to the maximum rate; when
        // overspent, it is half of what the window plans. For a one-second batch planned at
        // 4,000,000 bits with a 10,000,000 maximum, that is 6,000,000 or 2,000,000.
        for (size_t i = count - window; i < count; ++i)
            room += debt < 0.0 ? std::max(0.0, maxRate * PlannedBatchSeconds[i] - PlannedBatchBits[i])
                               : PlannedBatchBits[i] / 2;
        if (std::abs(debt) <= room)
            return;
    }
    // The share of the debt this batch pays, as a factor of its planned rate: within half and
    // one and a half times the plan, never above the maximum rate.
    const double factor = std::clamp((plannedLeft - debt) / plannedLeft, 0.5, 1.5);
    const double duration = static_cast<double>(batch.FrameTotal()) / static_cast<double>(Settings.FrameTimeRate);
    // A batch with no frames gets a planned rate of 0, which the clamp below then raises to 1024.
    const double planned = duration > 0.0 ? PlannedBatchBits[sequence] / duration : 0.0;
    TMPEGVideoEncoder_SegmentRate& segment = batch.SegmentRate;
    segment.Mode = SegmentMode_TargetBitRate;
    // Quality correction is switched off so that it does not pull the batch away from the settled
    // target.
    segment.CorrectQuality = QualityCorrection_None;
    // The lower bound of 1024 also applies when MaxBitRate is configured below 1024.
    segment.TargetBitRate =
        static_cast<int32_t>(std::clamp(planned * factor, 1024.0, static_cast<double>(std::max(Settings.Config.MaxBitRate, 1024))));
}

// Returns a reserve, in bytes, for the picture at index. It is zero until less than one second of
// display is left in the whole plan, and then grows linearly toward the full level. For example,
// with SegmentVbvEndBits 1,600,000, MaxBitRate 8,000,000 and NominalRate 25, the level is 200,000
// - 40,000 = 160,000 bytes, and with 0.25 s left the reserve is 120,000.
double TMPEGVideoEncoder::SegmentEndReserve(const TMPEGVideoFrameInfoList& batch, int32_t index) const {
    if (AnalysisPass || SegmentVbvEndBits <= 0 || PlannedBatchSeconds.empty() || batch.Sequence < 0)
        return 0.0;
    // Display time left after this picture: the batch's later pictures, then the batches after it.
    int64_t fields = 0;
    // Each picture shows two fields plus one if it repeats its first field, so three pictures with
    // one repeat are 7 fields, which at FrameTimeRate 30 is 7/60 s.
    for (int32_t i = index + 1; i < batch.Count(); ++i)
        fields += 2 + batch[i]->RepeatFirstField;
    double seconds = static_cast<double>(fields) / (2.0 * static_cast<double>(Settings.FrameTimeRate));
    for (auto i = static_cast<size_t>(batch.Sequence) + 1; i < PlannedBatchSeconds.size(); ++i)
        seconds += PlannedBatchSeconds[i];
    constexpr double kRampSeconds = 1.0;
    if (seconds >= kRampSeconds)
        return 0.0;
    // The picture after the last arrives for one picture's time at the most at the maximum rate.
    const double arrival = std::max(Settings.Config.MaxBitRate, 400) / 8.0 / static_cast<double>(Settings.NominalRate);
    const double level = std::max(0.0, static_cast<double>(SegmentVbvEndBits) / 8 - arrival);
    return level * (1.0 - seconds / kRampSeconds);
}

// Only the CQ analysis pass measures this. It finds the picture with BatchIndex 0 and stores the
// mean, per padded luma pixel, of the kernel's row-by-row energy against the picture displayed
// before it; RecordBatchStatistics later copies this into the record.
void TMPEGVideoEncoder::MeasureStartChange(TMPEGVideoFrameInfoList& batch) {
    if (!AnalysisPass || !IsMultipass() || !IsMultipassCQ())
        return;
    TMPEGVideoFrameInfo* first = nullptr;
    for (int32_t i = 0; i < batch.Count(); ++i)
        if (batch[i]->BatchIndex == 0)
            first = batch[i];
    if (!first)
        return;
    // -1 marks the picture as unmeasured, and it stays so when there is no earlier picture, no
    // source or no kernel.
    first->StartChange = -1.0;
    const TMPEGVideoFrameInfo* before = first->PrevInDisplay;
    if (!before || !before->Source || !Kernels.ExcessDiffEnergy)
        return;
    const TMPEGVideo_YUVImage& a = *first->Source;
    const TMPEGVideo_YUVImage& b = *before->Source;
    double sum = 0.0;
    for (int32_t y = 0; y < Settings.PaddedHeight; ++y)
        sum += Kernels.ExcessDiffEnergy(a.Y + static_cast<ptrdiff_t>(y) * a.LumaStride,
                                        b.Y + static_cast<ptrdiff_t>(y) * b.LumaStride, Settings.PaddedWidth, 8);
    Kernels.ClearKernelState();
    first->StartChange = sum / (static_cast<double>(Settings.PaddedWidth) * Settings.PaddedHeight);
}

// The result is bits times the mean quantiser scale over the macroblocks: 100,000 bits over two
// macroblocks with scales 4 and 8 give 600,000. A picture without macroblocks yields 0.
double TMPEGVideoEncoder::CodingComplexity(const TMPEGVideoFrameInfo& picture, int64_t bits) const {
    if (picture.Macroblocks.empty())
        return 0.0;
    double scales = 0.0;
    for (const TMBInfo& mb : picture.Macroblocks)
        scales += QuantiserScale(mb.QuantiserCode, Settings.MPEG2);
    return static_cast<double>(bits) * scales / static_cast<double>(picture.Macroblocks.size());
}

// Accumulates per-picture figures into the batch totals that RecordBatchStatistics turns into a
// record. Activity adds sqrt(mean variance)/10 + 1, so a mean variance of 400 adds 3.
void TMPEGVideoEncoder::MeasurePicture(const TMPEGVideoFrameInfo& picture, const TPictureCodingResult& result) {
    MeasuredBits.push_back(result.TotalBits);
    MeasuredTypes.push_back(picture.PictureType);
    MeasuredActivity += std::sqrt(picture.SumMeanVar1 / Settings.MacroblockCount) / 10.0 + 1.0;
    if (Settings.Config.QualityTools)
        MeasuredCodingComplexity += CodingComplexity(picture, result.TotalBits);
    // Distortion is measured only outside CQ, and only when a reconstruction and the kernel are
    // both present.
    if (IsMultipassCQ() || !picture.Reconstructed || !Kernels.PictureChangeMeasure)
        return;
    const double change = Kernels.PictureChangeMeasure(Settings.PaddedWidth, Settings.PaddedHeight, picture.Source->Y,
                                                       picture.Reconstructed->Y);
    Kernels.ClearKernelState();
    // The change is clamped at zero and its fourth root taken, so 16 becomes 2.
    const double figure = std::sqrt(std::sqrt(std::max(0.0, change)));
    MeasuredDistortionSum += figure;
    MeasuredDistortionMax = std::max(MeasuredDistortionMax, figure);
}

// Builds one record from the totals gathered by MeasurePicture and appends it to StatsFile, which
// must already be open because it is used without a check. Quality and BaseQuality both start as
// the batch quality.
void TMPEGVideoEncoder::RecordBatchStatistics(const TMPEGVideoFrameInfoList& batch, int64_t bits) {
    TMPEGVideoEncoder_MultipassStats record;
    const double frames = static_cast<double>(batch.FrameTotal());
    const double duration = frames / static_cast<double>(Settings.FrameTimeRate);
    const double quality = State.Allocation.GetBatchQuality();
    record.Duration = static_cast<float>(duration);
    record.Frames = static_cast<float>(frames);
    // A batch with zero duration records a bit rate of 0 instead of dividing by zero.
    record.BitRate = duration > 0.0 ? static_cast<double>(bits) / duration : 0.0;
    record.Quality = quality;
    record.BaseQuality = quality;
    record.Distortion = 1.0 + MeasuredDistortionSum;
    // Complexity is the largest distortion figure, floored at 1, times the frame count: a maximum
    // of 0.5 over 25 frames gives 25.
    record.Complexity = std::max(1.0, MeasuredDistortionMax) * frames;
    record.Activity = frames > 0.0 ? MeasuredActivity / frames : 0.0;
    record.CodingComplexity = MeasuredCodingComplexity;
    // The first picture is the one with the smallest DisplayNumber, which need not be the first
    // picture in coding order.
    int64_t firstDisplayed = std::numeric_limits<int64_t>::max();
    const TMPEGVideoFrameInfo* first = nullptr;
    for (int32_t i = 0; i < batch.Count(); ++i)
        if (batch[i]->DisplayNumber < firstDisplayed) {
            firstDisplayed = batch[i]->DisplayNumber;
            first = batch[i];
        }
    if (IsMultipassCQ()) {
        record.StartChange = first ? first->StartChange : -1.0;
        record.Motion = BatchMotionMeasure(MeasuredBits, MeasuredTypes, static_cast<double>(Settings.PictureRate),
                                           Settings.Config.Width, Settings.Config.Height, quality);
    }
    StatsFile->Append(record);
    Log(FormatText("frame=%8d (%5.1f)  Bitrate:%5.0f kbps  Motion:%6.2f  MotionScale:%6.2f  CQ: %3.2f",
                   static_cast<int>(first ? firstDisplayed : 0), frames, record.BitRate / 1000.0, record.Motion, 0.0,
                   quality));
}

// Reads every record, hands them to one of three finishers, and writes them back. CQ rewrites
// after finishing; the two other finishers receive the rewrite step to call themselves. Without a
// statistics file AnalysisConsumed stays false, so NeedsAnalysisPass keeps asking for an analysis
// pass.
void TMPEGVideoEncoder::FinishAnalysis() {
    if (!StatsFile)
        return;
    std::vector<TMPEGVideoEncoder_MultipassStats> records;
    for (int64_t i = 0; i < StatsFile->Count(); ++i)
        records.push_back(StatsFile->Read(i));
    const auto rewrite = [&] {
        for (size_t i = 0; i < records.size(); ++i)
            StatsFile->Write(static_cast<int64_t>(i), records[i]);
    };
    // With quality tools, the fourth rate field is 1.4, the same figure as kHeldScaleExponent.
    const TMultipassRates rates{static_cast<double>(Settings.Config.AvgBitRate),
                                static_cast<double>(Settings.Config.MaxBitRate),
                                static_cast<double>(Settings.Config.MinBitRate),
                                Settings.Config.QualityTools ? 1.4 : 1.0};
    if (IsMultipassCQ()) {
        FinishMultipassCQ(records, rates, [this](const std::string& line) { Log(line); });
        rewrite();
    } else if (Settings.Config.QualityTools) {
        FinishTwoPassAtEqualScale(records, rates, rewrite);
    } else {
        FinishTwoPass(records, rates, rewrite);
    }
    AnalysisConsumed = true;
}

// This is the analysis-pass counterpart of ReplansBatchRates, which also needs an open statistics
// file.
bool TMPEGVideoEncoder::HoldsAnalysisScale() const {
    return AnalysisPass && IsMultipass() && !IsMultipassCQ() && Settings.Config.QualityTools;
}

bool TMPEGVideoEncoder::ReplansBatchRates() const {
    return !AnalysisPass && IsMultipass() && !IsMultipassCQ() && Settings.Config.QualityTools && StatsFile;
}

// Loads the plan on first use. Until the scale exponent has been observed, the planned target
// stays; after that, each target-rate batch is replanned from the plan, the exponent and the bits
// carried over from earlier batches.
void TMPEGVideoEncoder::ReplanBatchRate(TMPEGVideoFrameInfoList& batch) {
    if (!ReplansBatchRates() || batch.SegmentRate.Mode != SegmentMode_TargetBitRate)
        return;
    if (FinalPlan.empty()) {
        // The plan is read only once, so later writes to StatsFile are not seen here.
        FinalPlan.reserve(static_cast<size_t>(StatsFile->Count()));
        for (int64_t i = 0; i < StatsFile->Count(); ++i)
            FinalPlan.push_back(StatsFile->Read(i));
    }
    if (!ScaleExponent.Known() || batch.Sequence < 0 || static_cast<size_t>(batch.Sequence) >= FinalPlan.size())
        return; // the plan as it stands
    const TMultipassRates rates{static_cast<double>(Settings.Config.AvgBitRate),
                                static_cast<double>(Settings.Config.MaxBitRate),
                                static_cast<double>(Settings.Config.MinBitRate), 1.0};
    const TMPEGVideoEncoder_MultipassStats& planned = FinalPlan[static_cast<size_t>(batch.Sequence)];
    const double rate = std::clamp(ReplannedBatchRate(FinalPlan, static_cast<size_t>(batch.Sequence), rates,
                                                      ScaleExponent.Exponent(), CarriedPlanBits),
                                   0.0, 2147483647.0);
    batch.SegmentRate.TargetBitRate = static_cast<int32_t>(rate);
    // The carry grows by planned minus given bits: a plan of 6,000,000 bit/s over 2 s given
    // 5,000,000 bit/s carries 2,000,000 bits.
    CarriedPlanBits += (planned.TargetRate - rate) * planned.Duration;
}

// Chooses the quantiser scale to hold for this batch in the final pass and records the final
// pass's start position at batch 0. The scale stays 0.0 for batch 0, for batches past the plan,
// when no analysis scale was held, when SettleRateDebt's plan exists, for non-target segments, and
// for batches near the maximum rate, which get a budgeted target instead.
void TMPEGVideoEncoder::HoldFinalBatchScale(TMPEGVideoFrameInfoList& batch) {
    if (!ReplansBatchRates() || batch.Sequence < 0)
        return;
    const auto sequence = static_cast<size_t>(batch.Sequence);
    if (sequence == 0)
        FinalStartBits = Writer->GetBitPosition();
    double scale = 0.0;
    // The first batch was analysed before the scale was held; a batch paying a segment's debt
    // keeps to its rate.
    if (sequence >= 1 && sequence < FinalPlan.size() && AnalysisHeldScale > 0.0 && PlannedBatchBits.empty() &&
        batch.SegmentRate.Mode == SegmentMode_TargetBitRate) {
        double plannedBefore = 0.0;
        for (size_t i = 0; i < sequence; ++i)
            plannedBefore += FinalPlan[i].TargetRate * FinalPlan[i].Duration;
        const TMPEGVideoEncoder_MultipassStats& r = FinalPlan[sequence];
        // The debt is measured as in SettleRateDebt, but against the rates and durations of
        // FinalPlan.
        const double debt = static_cast<double>(Writer->GetBitPosition() - FinalStartBits) - plannedBefore;
        const auto left = static_cast<int64_t>(FinalPlan.size() - sequence);
        const double maximum = static_cast<double>(Settings.Config.MaxBitRate);
        // A batch planned near the maximum rate, whose bits the buffer limits rather than the
        // scale, is coded to its budget.
        if (r.TargetRate < 0.85 * maximum) {
            // The measured exponent is used once known; until then it is 1.4.
            scale = FinalBatchScale(AnalysisHeldScale, r.BitRate * r.Duration, r.TargetRate * r.Duration, debt, left,
                                    ScaleExponent.Known() ? ScaleExponent.Exponent() : kHeldScaleExponent);
        } else if (r.Duration > 0.0) {
            // The budget is turned back into a rate and bounded to 1024 through at least 1024.
            const double rate = FinalBatchBudget(r.TargetRate * r.Duration, debt, left) / r.Duration;
            batch.SegmentRate.TargetBitRate = static_cast<int32_t>(std::clamp(rate, 1024.0, std::max(maximum, 1024.0)));
        }
    }
    Controller->HoldScaleAt(scale);
}

// Feeds ScaleExponent the analysis and final bits of a batch with their complexity per bit,
// together with the batch's frame count. Batches with no final bits are skipped.
void TMPEGVideoEncoder::ObserveFinalBatch(const TMPEGVideoFrameInfoList& batch, int64_t bits, double codingComplexity) {
    if (!ReplansBatchRates() || batch.Sequence < 0 || static_cast<size_t>(batch.Sequence) >= FinalPlan.size() ||
        bits <= 0)
        return;
    const TMPEGVideoEncoder_MultipassStats& r = FinalPlan[static_cast<size_t>(batch.Sequence)];
    const double analysisBits = r.BitRate * r.Duration;
    // The negated test also rejects a NaN bit count from the analysis.
    if (!(analysisBits > 0.0))
        return;
    ScaleExponent.Observe(analysisBits, r.CodingComplexity / analysisBits, static_cast<double>(bits),
                          codingComplexity / static_cast<double>(bits), r.Frames);
}

} // namespace quillset
