// Contribution lists: for every output pixel (or row) of a resize, the source pixels (or rows)
// it is made of and their weights in units of 1/16384, summing to exactly 16384.
#pragma once

#include <cstdint>
#include <vector>

#include "source/resize/resize_filters.h"
#include "source/resize/resize_kernels.h"

namespace quillset {

class TContributionList {
public:
    // The list for `outputs` outputs from `inputs` inputs (both at least 1) with a kernel filter:
    //   scale s = outputs / inputs when shrinking, else 1; half-width f = Support / s;
    //   output i is centred on m = inputs * i / outputs (pixel 0 on pixel 0);
    //   its taps run from max(floor(m - f), 0) to min(ceil(m + f), inputs - 1), each weighing
    //   trunc(16384 * v) with v = s * k(s * (m - j)) (taps with v = 0 add nothing);
    //   when the v sum to a non-zero total, every weight w becomes trunc(w * (1 / total)); the tap
    //   trunc(m) then takes what the weights lack of 16384 (all of it when no tap weighed
    //   anything);
    //   zero weights at both ends are dropped.
    // With a phase p, output i is centred on m = (i + p) * inputs / outputs - p instead (not below
    // 0): 0.5 lines up the pixel centres of both sizes, 0.25 the chroma samples of 4:2:0 pictures
    // sited with the left one of their two luma samples.
    void Build(int32_t outputs, int32_t inputs, const TResizeFilterInfo& filter, double phase = 0.0);

    // Adds the vector form of THorizontalTaps for rows of `inputs` pixels of `bytesPerPixel`
    // bytes (1, 3 or 4; other sizes get none), and for 1-byte pixels its shuffle form.
    void BuildVectorForm(int32_t inputs, int32_t bytesPerPixel);

    int32_t Outputs() const { return static_cast<int32_t>(taps_.size()); }
    const TResizeTap& Tap(int32_t output) const { return taps_[static_cast<size_t>(output)]; }
    const int32_t* Weights(int32_t output) const { return weights_.data() + Tap(output).Weights; }

    // The horizontal view of the list (with its vector form when built).
    THorizontalTaps Horizontal(int32_t bytesPerPixel) const;

private:
    std::vector<TResizeTap> taps_;
    std::vector<int32_t> weights_;
    int32_t inputs_ = 0;
    int32_t vectorTaps_ = 0;
    int32_t vectorOutputs_ = 0;
    int32_t vectorCount_ = 0;
    int32_t tailFirst_ = 0;
    int32_t tailBytes_ = 0;
    std::vector<int32_t> vectorFirst_;
    std::vector<int32_t> vectorWeights_;
    int32_t shuffleTaps_ = 0;
    int32_t shuffleOutputs_ = 0;
    std::vector<int32_t> shuffleFirst_;
    std::vector<uint8_t> shuffleVectors_;

    void BuildShuffleForm(int32_t inputs, int32_t longest);
};

} // namespace quillset
