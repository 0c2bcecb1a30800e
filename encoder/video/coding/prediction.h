// Motion-compensated prediction of one macroblock (ISO/IEC 13818-2, 7.6): the half-sample
// kernel of a vector, chrominance vectors, and whole macroblock predictions.
//
// Vectors are in half samples. A prediction at (dx, dy) reads the reference at
// (x + (dx >> 1), y + (dy >> 1)) and interpolates where dx or dy is odd. Chrominance vectors are
// the luminance vector / 2 (toward zero) horizontally, and vertically for 4:2:0 only.
#pragma once

#include <cstdint>

#include "encoder/framework/yuv_image.h"
#include "encoder/framework/kernel_table.h"
#include "encoder/video/macroblock_info.h"

namespace quillset {

// The member of a four-kernel group (full, V, H, HV) by the vector's odd components.
template <typename T>
T KernelGroupMember(T full, T v, T h, T hv, int32_t dx, int32_t dy) {
    switch (2 * (dx & 1) + (dy & 1)) {
    case 0:
        return full;
    case 1:
        return v;
    case 2:
        return h;
    default:
        return hv;
    }
}

// Kernels of a half-sample group by the vector's odd components (inline: chosen once for every
// prediction the rate-distortion trials measure).
inline TFetchKernel FetchPacked16x16Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.FetchPacked16x16, k.FetchPacked16x16V, k.FetchPacked16x16H, k.FetchPacked16x16HV, dx, dy);
}
inline TFetchKernel FetchField16x8Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.FetchField16x8, k.FetchField16x8V, k.FetchField16x8H, k.FetchField16x8HV, dx, dy);
}
inline TPredictKernel Predict16Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.Predict16, k.Predict16V, k.Predict16H, k.Predict16HV, dx, dy);
}
inline TPredictKernel Predict8Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.Predict8, k.Predict8V, k.Predict8H, k.Predict8HV, dx, dy);
}
inline TPredictKernel PredictAvg16Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.PredictAvg16, k.PredictAvg16V, k.PredictAvg16H, k.PredictAvg16HV, dx, dy);
}
inline TPredictKernel PredictAvg8Kernel(const TKernelTable& k, int32_t dx, int32_t dy) {
    return KernelGroupMember(k.PredictAvg8, k.PredictAvg8V, k.PredictAvg8H, k.PredictAvg8HV, dx, dy);
}

// Division by 2 toward zero, the chrominance vector rule.
inline int32_t HalveTowardZero(int32_t v) { return v / 2; }

// The luminance prediction of the macroblock at (x, y) from `reference` into a packed 16x16
// buffer (analysis: predictions from source pictures). Frame prediction uses vectors[0]; field
// prediction predicts each field of the macroblock from its vector's reference field.
void FetchLumaPrediction(const TKernelTable& k, uint8_t* packed, const TMPEGVideo_YUVImage& reference, int32_t x,
                         int32_t y, bool field, const TMBVectorPair& vectors);

// The whole prediction (luminance and chrominance) of the macroblock at (mbX, mbY) written into
// `target` at the macroblock's place: forward, backward or both averaged, frame or field, from
// the references' pictures. Intra macroblocks are not predicted.
void PredictMacroblock(const TKernelTable& k, TMPEGVideo_YUVImage& target, const TMPEGVideo_YUVImage* forward,
                       const TMPEGVideo_YUVImage* backward, int32_t mbX, int32_t mbY, const TMBInfo& mb,
                       int32_t chromaFormat);

} // namespace quillset
