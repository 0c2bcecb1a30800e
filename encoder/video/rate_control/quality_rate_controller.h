// The rate controller of the quality tools. It keeps the batch planning of the encoder's own
// controller and replaces the per-picture and per-macroblock model:
// - a complexity per picture type (bits x mean quantiser scale of the last picture of that type)
//   gives each picture its share of the batch budget, so that I, P and B pictures are coded at
//   quantisers in fixed ratios instead of by fixed bit weights;
// - the picture's quantiser scale is its complexity over its target; each macroblock's scale
//   follows the picture's, modulated by its activity (adaptive quantisation: flat areas, where
//   the eye and SSIM see artefacts first, get finer steps, busy areas coarser ones);
// - a gentle feedback on the bits spent against the bits planned so far keeps the picture near
//   its target without swinging the quantiser across the picture, and a firm one near the
//   picture's VBV limit.
#pragma once

#include <array>
#include <cstdint>

#include "encoder/video/rate_control/rate_controller.h"

namespace quillset {

class TMPEGVideoEncoder_RateController_Quality : public TMPEGVideoEncoder_RateController_type1 {
public:
    TMPEGVideoEncoder_RateController_Quality(const TMPEGVideoEncoder_Settings& settings, const TKernelTable& kernels);

    void Reset() override;
    double PictureBudgetWeight(uint8_t pictureType) const override;
    void BeginPicture(const TMPEGVideoFrameInfo& picture, const TRateControlPictureParams& params) override;
    int32_t MacroblockQuantiser(int32_t index, const TMBInfo& mb, int64_t bitsSoFar) override;
    void EndPicture(int64_t bits) override;
    std::unique_ptr<TMPEGVideoEncoder_RateController> BeginPart(int32_t firstIndex, int64_t bitsSoFar) const override;
    void AddPart(const TMPEGVideoEncoder_RateController& part) override;
    void HoldScale() override;
    double HeldScale() const override { return Held; }
    void HoldScaleAt(double scale) override { Held = scale > 0.0 ? scale : 0.0; }

    // The quantiser ratios of the picture types against P pictures.
    static constexpr std::array<double, 3> kTypeScaleRatio = {1.0, 1.0, 1.3};

private:
    const TMPEGVideoEncoder_Settings& Settings;
    std::array<double, 3> TypeComplexity{}; // bits x mean scale per picture type
    // The pictures' mean scales over their type's ratio, summed, and their count; the scale held.
    double BaseScaleSum = 0.0;
    int32_t BaseScaleCount = 0;
    double Held = 0.0; // 0: none
    // Per picture.
    uint8_t Type = 0;
    TRateControlPictureParams Params;
    bool Constant = false;    // constant-quality pictures go to the encoder's own model
    double PictureScale = 1.0;
    double MeanLogActivity = 0.0;
    double WeightSum = 0.0;
    double WeightsUsed = 0.0;
    double ScaleSum = 0.0;
    int32_t Macroblocks = 0;
    const TMPEGVideoFrameInfo* CodedPicture = nullptr;
    double PartOffset = 0.0; // a lower part: the upper part's expected deviation from its plan, in bits
};

} // namespace quillset
