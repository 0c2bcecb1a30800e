/*
 * Turns analysis figures into quantisers in two stages. PlanBatch derives a per-macroblock
 * BitWeight for a whole batch from a gain built from the scale, the segment's bit density and the
 * share of P pictures, and QualityBudget turns the weights into a bit rate. Per picture,
 * BeginPicture derives a base quantiser from the complexity X and the picture's target,
 * MacroblockQuantiser modulates it by weight, flatness and a smoothed bit feedback, and EndPicture
 * recomputes X from the bits spent. Parts copy the controller in BeginPart and fold their counts
 * back in AddPart.
 */
#include "encoder/video/rate_control/rate_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encoder/video/rate_control/quality_model.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

namespace {

// The weight of a macroblock before the picture-weight and batch-level scaling.
double MacroblockWeight(const TMBInfo& mb, uint8_t pictureType, double intraWeight, double meanMaxVar) {
    double w;
    if (mb.IsIntra()) {
        w = pictureType == PictureType_I ? intraWeight : (pictureType == PictureType_P ? 0.875 : 0.8) * intraWeight;
        if (mb.MaxVar1 < 3.0f)
            w *= 0.2;
        if (meanMaxVar > 0.0)
            w *= std::max(1.0, (mb.MaxVar1 / meanMaxVar - 1.0) / 30.0 + 1.0);
    } else {
        // Inter weights ignore the gain: 2.75 outside B pictures, 0.85 in B. Small residuals
        // without large motion take 0.4 of that; residuals above the threshold scale it up to 3x,
        // e.g. 28672 in a P picture gives 2 and w = 5.5.
        const bool isB = pictureType == PictureType_B;
        w = isB ? 0.85 : 2.75;
        if (!(mb.Flags & MBInfoFlag_LargeMotion) && mb.ResidualEnergy < 64)
            w *= 0.4;
        const double residual = mb.ResidualEnergy / (isB ? 16384.0 : 14336.0);
        if (residual > 1.0)
            w *= std::min(3.0, residual);
    }
    return w;
}

// The largest quantiser_scale_code whose scale does not exceed `scale` (1 below the first).
int32_t QuantiserCodeAtMost(double scale, bool nonLinear) {
    // The loop keeps the last code that fits, and any scale below QuantiserScale(2), including 0,
    // yields 1.
    int32_t code = 1;
    for (int32_t c = 2; c <= 31; ++c)
        if (QuantiserScale(c, nonLinear) <= scale)
            code = c;
    return code;
}

} // namespace

TMPEGVideoEncoder_RateController_type1::TMPEGVideoEncoder_RateController_type1(const TMPEGVideoEncoder_Settings& settings,
                                                                           const TKernelTable& kernels)
    : Settings(settings), Kernels(kernels), BatchDurationRate(static_cast<double>(settings.FrameTimeRate)) {}

// Per-picture fields are set again by BeginPicture, so only the carried model state is reset here.
void TMPEGVideoEncoder_RateController_type1::Reset() {
    Complexity = kInitialComplexity;
    Picture = nullptr;
    ErrorAccumulator = 0.0;
}

void TMPEGVideoEncoder_RateController_type1::PlanBatch(TMPEGVideoFrameInfoList& batch, double scale) {
    const int32_t pictures = batch.Count();
    if (pictures == 0)
        return;
    const double frames = static_cast<double>(batch.FrameTotal());
    // Gain of the intra weight. Outside constant quality, h = sqrt(26 / density) clamped to
    // 0.7..2: density 26 leaves g alone, 6.5 doubles it, 104 gives 0.5 raised to 0.7, and density
    // 0 or below gives 2.
    double g = 8.0 * scale;
    if (!batch.SegmentRate.IsConstantQuality()) {
        const double duration = frames / BatchDurationRate;
        const double density =
            batch.SegmentRate.TargetBitRate / duration / Settings.PaddedWidth / Settings.PaddedHeight;
        const double h = density > 0.0 ? std::sqrt(26.0 / density) : 2.0;
        g *= std::clamp(h, 0.7, 2.0);
    }
    int32_t pCount = 0;
    double maxVarSum = 0.0;
    int64_t macroblocks = 0;
    for (int32_t i = 0; i < pictures; ++i) {
        const TMPEGVideoFrameInfo* info = batch[i];
        pCount += info->PictureType == PictureType_P;
        for (const TMBInfo& mb : info->Macroblocks)
            maxVarSum += mb.MaxVar1;
        macroblocks += static_cast<int64_t>(info->Macroblocks.size());
    }
    // Non-P pictures per P picture set the factor: 12 pictures with 3 P give 11/3, sqrt(3.2 /
    // 3.67) ≈ 0.93; with 4 P, 11/4 gives ≈ 1.08; it never exceeds 2.
    if (pCount > 0 && pictures > 1)
        g *= std::min(2.0, std::sqrt(3.2 / (static_cast<double>(pictures - 1) / pCount)));
    // A mean of 0 (no macroblocks) switches off the variance boost in MacroblockWeight.
    const double meanMaxVar = macroblocks > 0 ? maxVarSum / static_cast<double>(macroblocks) : 0.0;

    double total = 0.0;
    for (int32_t i = 0; i < pictures; ++i) {
        TMPEGVideoFrameInfo* info = batch[i];
        double sum = 0.0;
        for (TMBInfo& mb : info->Macroblocks) {
            double w = MacroblockWeight(mb, info->PictureType, g, meanMaxVar);
            // Macroblocks without residual get 1% of their weight and skip PictureWeight, which
            // applies only when positive.
            if (mb.Flags & MBInfoFlag_NoResidual)
                w *= 0.01;
            else if (info->PictureWeight > 0.0)
                w *= info->PictureWeight;
            mb.BitWeight = static_cast<float>(w);
            sum += w;
        }
        info->SumBitWeight = sum;
        total += sum;
    }
    // Keep every picture between a quarter and six times the mean picture weight.
    const double mean = total / pictures;
    for (int32_t i = 0; i < pictures; ++i) {
        TMPEGVideoFrameInfo* info = batch[i];
        const double sum = info->SumBitWeight;
        const double bound = sum < 0.25 * mean ? 0.25 * mean : (sum > 6.0 * mean ? 6.0 * mean : sum);
        if (bound == sum || sum <= 0.0)
            continue;
        const double factor = bound / sum;
        double scaled = 0.0;
        for (TMBInfo& mb : info->Macroblocks) {
            mb.BitWeight = static_cast<float>(mb.BitWeight * factor);
            scaled += mb.BitWeight;
        }
        // Summed again from the stored floats so SumBitWeight matches the weights exactly.
        info->SumBitWeight = scaled;
    }
}

int32_t TMPEGVideoEncoder_RateController_type1::QualityBudget(const TMPEGVideoFrameInfoList& batch, double quality) {
    const double duration = static_cast<double>(batch.FrameTotal()) / BatchDurationRate;
    if (duration <= 0.0)
        return 0;
    double weights = 0.0;
    for (int32_t i = 0; i < batch.Count(); ++i)
        weights += batch[i]->SumBitWeight;
    // Weights 5000 at quality 30 over 0.5 s give 5000 x 30 x 2 / 0.5 = 600000, capped at the int32
    // maximum.
    const double rate = weights * quality * 2.0 / duration;
    return static_cast<int32_t>(std::min(rate, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// MeanActivity is at least 1, so the factor is at least 1: k = 51 gives sqrt(2) ≈ 1.41.
double TMPEGVideoEncoder_RateController_type1::ActivityFactor() const { return std::sqrt((MeanActivity - 1.0) / 50.0 + 1.0); }

void TMPEGVideoEncoder_RateController_type1::BeginPicture(const TMPEGVideoFrameInfo& picture,
                                                          const TRateControlPictureParams& params) {
    Picture = &picture;
    Params = params;
    const double count = std::max(1, Settings.MacroblockCount);
    MeanActivity = std::max(1.0, picture.SumMeanVar1 / count);
    // X = 300 with factor 1 and a target of 90000 bits gives 300 / 300 = 1.0; no target gives 10,
    // the coarsest base, and no minimum leaves Qm at 0.
    const double base = ActivityFactor() * Complexity;
    BaseTarget = params.TargetBits > 0 ? std::clamp(base / std::sqrt(params.TargetBits), 0.1, 10.0) : 10.0;
    BaseMinimum = params.MinimumBits > 0 ? std::clamp(base / std::sqrt(params.MinimumBits), 0.1, 10.0) : 0.0;
    MeanMinVar = picture.SumMinVar1 / count;
    WeightSum = picture.SumBitWeight;
    MeanWeight = WeightSum / count;
    WeightsUsed = 0.0;
    BaseQuantisersUsed = 0.0;
    MacroblocksUsed = 0;
    ErrorAccumulator = 0.0;
    FeedbackTarget = 0.8;
    FeedbackMinimum = 0.8;
}

int32_t TMPEGVideoEncoder_RateController_type1::MacroblockQuantiser(int32_t index, const TMBInfo& mb, int64_t bitsSoFar) {
    const double w = mb.BitWeight;
    const double v = mb.MinVar1;
    // Weight modulation: twice the mean weight gives 0.95, half gives 1.1, floored at 0.01; a zero
    // weight gives 1. Below the picture's mean MinVar1 A the block gets finer, down to 1/t at v =
    // 0 (0.67 for intra) and back to 1 at v = A.
    double d = w > 0.0 ? (MeanWeight / w - 1.0) / 10.0 + 1.0 : 1.0;
    d = std::max(d, 0.01);
    if (v < MeanMinVar) {
        const double t = mb.IsIntra() ? 1.5 : 1.4;
        d *= (MeanMinVar + v * t) / (v + MeanMinVar * t);
    }
    // The first macroblock keeps the 0.8 start. Otherwise the overshoot against the plan so far,
    // over gt = max(5120, 16 Tt / count), enters an average weighted 0.9 old, 0.1 new: 5120 bits
    // over plan makes the sample 2 and Ft 0.92.
    if (index > 0 && WeightSum > 0.0) {
        const double share = WeightsUsed / WeightSum;
        const double count = std::max(1, Settings.MacroblockCount);
        const double tt = Params.TargetBits;
        const double gt = std::max(5120.0, 16.0 * tt / count);
        FeedbackTarget = 0.9 * FeedbackTarget + 0.1 * std::max(0.3, (bitsSoFar - share * tt) / gt + 1.0);
        if (Params.MinimumBits > 0) {
            const double tm = Params.MinimumBits;
            const double gm = std::max(5120.0, 16.0 * tm / count);
            FeedbackMinimum = 0.9 * FeedbackMinimum + 0.1 * std::max(0.3, (bitsSoFar - share * tm) / gm + 1.0);
        }
    }
    // 1.0 x 0.8 x 6.2 x 1 = 4.96, floored to scale 4 below.
    const double target = BaseTarget * FeedbackTarget * 6.2 * d;
    const double limit = Params.MinimumBits >= 1 ? BaseMinimum * FeedbackMinimum * 6.2 * d
                                                 : std::numeric_limits<double>::infinity();
    double scale;
    if (!Params.ConstantQuality) {
        scale = std::floor(target);
    } else {
        double h = mb.IsIntra() ? Params.IntraScale : Params.InterScale;
        // Blocks with m below 20 get a finer scale: m = 10 gives x^2 = 4, the inner compression
        // 1.09 and the outer 1.0135.
        if (Params.ActivityAdjust) {
            const double m = std::max<double>(mb.IsIntra() ? mb.MinVar1 : mb.IntraMinVar1, 1e-6);
            const double x = std::max(1.0, 20.0 / m);
            h /= CompressRatio(0.15, CompressRatio(0.03, x * x));
        }
        // A coarser rate-model scale wins; otherwise h, capped by the minimum's limit, carries its
        // fraction: h = 4.4 yields 4, 4, 5, 4, 5, averaging 4.4.
        if (target > h) {
            scale = std::floor(target);
        } else if (h <= limit) {
            scale = std::floor(h);
            ErrorAccumulator += h - scale;
            if (ErrorAccumulator >= 1.0) {
                scale += 1.0;
                ErrorAccumulator -= 1.0;
            }
        } else {
            scale = std::floor(limit);
        }
    }
    const int32_t code = QuantiserCodeAtMost(scale, Params.NonLinearScale);
    // Counted after the feedback, so the share above covers only earlier macroblocks. The scale
    // over 6.2 d removes the per-macroblock modulation, leaving the picture's base for EndPicture.
    WeightsUsed += w;
    BaseQuantisersUsed += QuantiserScale(code, Params.NonLinearScale) / (6.2 * d);
    ++MacroblocksUsed;
    return code;
}

// Feedback and ErrorAccumulator are kept.
void TMPEGVideoEncoder_RateController_type1::ClearPartCounts() {
    WeightsUsed = 0.0;
    BaseQuantisersUsed = 0.0;
    MacroblocksUsed = 0;
}

std::unique_ptr<TMPEGVideoEncoder_RateController> TMPEGVideoEncoder_RateController_type1::BeginPart(
    int32_t /*firstIndex*/, int64_t /*bitsSoFar*/) const {
    // The part's own weights and bits compare to its own share of the target.
    auto part = std::make_unique<TMPEGVideoEncoder_RateController_type1>(*this);
    part->ClearPartCounts();
    return part;
}

// The part must come from this class's BeginPart; its ErrorAccumulator and feedback are not folded
// in.
void TMPEGVideoEncoder_RateController_type1::AddPart(const TMPEGVideoEncoder_RateController& part) {
    const auto& p = static_cast<const TMPEGVideoEncoder_RateController_type1&>(part);
    WeightsUsed += p.WeightsUsed;
    BaseQuantisersUsed += p.BaseQuantisersUsed;
    MacroblocksUsed += p.MacroblocksUsed;
}

void TMPEGVideoEncoder_RateController_type1::EndPicture(int64_t bits) {
    if (MacroblocksUsed == 0 || bits < 0)
        return;
    const double meanBase = BaseQuantisersUsed / MacroblocksUsed;
    // Inverse of BeginPicture's base: a picture that spent 90000 bits at mean base 1.0 with factor
    // 1 gives X = 300, reproducing base 1.0 for the same target.
    Complexity = std::sqrt(static_cast<double>(bits)) * meanBase / ActivityFactor();
}

} // namespace quillset
