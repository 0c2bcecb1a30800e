#include "encoder/video/rate_control/quality_rate_controller.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

namespace {

// Adaptive quantisation: a macroblock's scale follows (activity / typical activity)^strength,
// the typical activity being the geometric mean over the picture. Stronger settings buy more SSIM
// with more PSNR; this one gains SSIM at a small PSNR cost that the other tools pay for.
constexpr double kActivityStrength = 0.05;
// The feedback: a deviation of the picture's target from the bits planned so far doubles the
// scale (or lets it fall toward half).
constexpr double kReaction = 1.0;

// The quantiser_scale_code whose scale is nearest to `scale` on a logarithmic scale: the
// largest code whose scale is below the geometric mean of its scale and the next one's.
int32_t NearestQuantiserCode(double scale, bool mpeg2) {
    static const auto bounds = [] {
        std::array<std::array<double, 32>, 2> b{};
        for (int32_t m = 0; m < 2; ++m)
            for (int32_t code = 1; code < 31; ++code)
                b[static_cast<size_t>(m)][static_cast<size_t>(code)] =
                    std::sqrt(static_cast<double>(QuantiserScale(code, m != 0)) * QuantiserScale(code + 1, m != 0));
        return b;
    }();
    const std::array<double, 32>& b = bounds[mpeg2 ? 1 : 0];
    int32_t code = 1;
    while (code < 31 && scale >= b[static_cast<size_t>(code)])
        ++code;
    return code;
}

// A macroblock's activity: the mean variance of its source luminance blocks (+ 1).
double Activity(const TMBInfo& mb) { return std::max(1.0f, mb.IntraMeanVar1); }

} // namespace

TMPEGVideoEncoder_RateController_Quality::TMPEGVideoEncoder_RateController_Quality(
    const TMPEGVideoEncoder_Settings& settings, const TKernelTable& kernels)
    : TMPEGVideoEncoder_RateController_type1(settings, kernels), Settings(settings) {}

void TMPEGVideoEncoder_RateController_Quality::Reset() {
    TMPEGVideoEncoder_RateController_type1::Reset();
    // A start before any picture was coded: I pictures four, P pictures two times the bits of a
    // B picture at the same scale; the first pictures of each type correct it.
    const double rate = Settings.Config.AvgBitRate > 0 ? Settings.Config.AvgBitRate : Settings.Config.MaxBitRate;
    const double pictureBits = std::max(1.0, rate / static_cast<double>(Settings.PictureRate));
    TypeComplexity = {4.0 * pictureBits * 8.0, 2.0 * pictureBits * 8.0, pictureBits * 8.0};
    BaseScaleSum = 0.0;
    BaseScaleCount = 0;
    Held = 0.0;
}

void TMPEGVideoEncoder_RateController_Quality::HoldScale() {
    if (Held == 0.0 && BaseScaleCount > 0)
        Held = BaseScaleSum / BaseScaleCount;
}

double TMPEGVideoEncoder_RateController_Quality::PictureBudgetWeight(uint8_t pictureType) const {
    const size_t t = std::min<size_t>(pictureType, 2);
    return TypeComplexity[t] / kTypeScaleRatio[t];
}

void TMPEGVideoEncoder_RateController_Quality::BeginPicture(const TMPEGVideoFrameInfo& picture,
                                                            const TRateControlPictureParams& params) {
    Constant = params.ConstantQuality;
    CodedPicture = &picture;
    PartOffset = 0.0;
    if (Constant) {
        TMPEGVideoEncoder_RateController_type1::BeginPicture(picture, params);
        return;
    }
    Type = std::min<uint8_t>(picture.PictureType, 2);
    Params = params;
    const double target = std::max(100, params.TargetBits);
    PictureScale = std::clamp(Held > 0.0 ? Held * kTypeScaleRatio[Type] : TypeComplexity[Type] / target, 1.0, 112.0);
    double logSum = 0.0;
    for (const TMBInfo& mb : picture.Macroblocks)
        logSum += std::log(Activity(mb));
    MeanLogActivity = picture.Macroblocks.empty() ? 0.0 : logSum / static_cast<double>(picture.Macroblocks.size());
    WeightSum = picture.SumBitWeight;
    WeightsUsed = 0.0;
    ScaleSum = 0.0;
    Macroblocks = 0;
}

int32_t TMPEGVideoEncoder_RateController_Quality::MacroblockQuantiser(int32_t index, const TMBInfo& mb,
                                                                      int64_t bitsSoFar) {
    if (Constant)
        return TMPEGVideoEncoder_RateController_type1::MacroblockQuantiser(index, mb, bitsSoFar);
    const double target = std::max(100, Params.TargetBits);
    const double planned = WeightSum > 0.0 ? target * WeightsUsed / WeightSum : 0.0;
    double feedback = 1.0;
    if (Held == 0.0) {
        feedback =
            std::clamp(1.0 + (static_cast<double>(bitsSoFar) + PartOffset - planned) / (kReaction * target), 0.5, 4.0);
    } else if (Params.LimitBits > 0) {
        // A held scale yields only to the decoder's buffer: once the picture runs ahead of a
        // pace that would fill three quarters of what the buffer lets it take.
        const double limit = Params.LimitBits;
        const double pace = WeightSum > 0.0 ? 0.75 * limit * WeightsUsed / WeightSum : 0.0;
        feedback = std::clamp(1.0 + (static_cast<double>(bitsSoFar) + PartOffset - pace) / (0.25 * limit), 1.0, 8.0);
    }
    const double activity = std::exp(kActivityStrength * (std::log(Activity(mb)) - MeanLogActivity));
    const int32_t code = NearestQuantiserCode(PictureScale * feedback * activity, Params.NonLinearScale);
    WeightsUsed += mb.BitWeight;
    ScaleSum += QuantiserScale(code, Params.NonLinearScale);
    ++Macroblocks;
    return code;
}

std::unique_ptr<TMPEGVideoEncoder_RateController> TMPEGVideoEncoder_RateController_Quality::BeginPart(
    int32_t firstIndex, int64_t bitsSoFar) const {
    auto part = std::make_unique<TMPEGVideoEncoder_RateController_Quality>(*this);
    part->ClearPartCounts();
    part->WeightsUsed = 0.0;
    part->ScaleSum = 0.0;
    part->Macroblocks = 0;
    if (Constant || !(WeightSum > 0.0) || !(WeightsUsed > 0.0))
        return part;
    // The part starts from the deviation the upper part is expected to reach: the first rows'
    // deviation from their plan, carried on in proportion over the upper part's plan.
    const double target = std::max(100, Params.TargetBits);
    const std::vector<TMBInfo>& macroblocks = CodedPicture->Macroblocks;
    double upperWeights = 0.0;
    for (size_t i = 0; i < std::min(macroblocks.size(), static_cast<size_t>(std::max(0, firstIndex))); ++i)
        upperWeights += macroblocks[i].BitWeight;
    const double firstPlanned = target * WeightsUsed / WeightSum;
    const double deviation = (static_cast<double>(bitsSoFar) - firstPlanned) * upperWeights / WeightsUsed;
    part->PartOffset = std::clamp(deviation, -target, target);
    return part;
}

void TMPEGVideoEncoder_RateController_Quality::AddPart(const TMPEGVideoEncoder_RateController& part) {
    TMPEGVideoEncoder_RateController_type1::AddPart(part);
    const auto& p = static_cast<const TMPEGVideoEncoder_RateController_Quality&>(part);
    WeightsUsed += p.WeightsUsed;
    ScaleSum += p.ScaleSum;
    Macroblocks += p.Macroblocks;
}

void TMPEGVideoEncoder_RateController_Quality::EndPicture(int64_t bits) {
    if (Constant) {
        TMPEGVideoEncoder_RateController_type1::EndPicture(bits);
        return;
    }
    if (Macroblocks == 0 || bits <= 0)
        return;
    TypeComplexity[Type] = static_cast<double>(bits) * ScaleSum / Macroblocks;
    BaseScaleSum += ScaleSum / Macroblocks / kTypeScaleRatio[Type];
    ++BaseScaleCount;
}

} // namespace quillset
