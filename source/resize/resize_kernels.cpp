// The reference kernels of the resizer's passes and the choice of kernels by processor.
#include "source/resize/resize_kernels.h"

#include <algorithm>
#include <cstring>

namespace quillset {

namespace {

// Turns a weighted sum of bytes into an output byte. The weights of an output sum to 16384, so
// dividing by 16384 restores the 0..255 scale: a sum of 16384 * 200 + 8000 gives 200.49, truncated
// to 200. Negative sums clamp to 0, and overshoot from negative lobes clamps to 255.
inline uint8_t ClampPassSum(int64_t sum) {
    const int64_t value = sum / 16384; // toward zero
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// Runs the ranged reference over every output, 0 .. Outputs - 1, to match the row kernel
// signature.
void HorizontalRow_Reference(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    HorizontalOutputs_Reference(dst, src, taps, 0, taps.Outputs);
}

void VerticalRow_Reference(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                           int32_t bytes) {
    VerticalBytes_Reference(dst, src, pitch, weights, count, 0, bytes);
}

} // namespace

// Each channel byte sums Count source bytes spaced bpp apart from pixel tap.First on, so channels
// never mix. Only the plain taps are used; the vector and shuffle forms are ignored.
void HorizontalOutputs_Reference(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps, int32_t first,
                                 int32_t end) {
    const int32_t bpp = taps.BytesPerPixel;
    for (int32_t i = first; i < end; ++i) {
        const TResizeTap& tap = taps.Taps[i];
        const int32_t* w = taps.Weights + tap.Weights;
        const uint8_t* in = src + static_cast<ptrdiff_t>(tap.First) * bpp;
        for (int32_t c = 0; c < bpp; ++c) {
            // A 64-bit sum lets any 32-bit weights be used without the 16-bit pair limits.
            int64_t sum = 0;
            for (int32_t k = 0; k < tap.Count; ++k)
                sum += static_cast<int64_t>(w[k]) * in[static_cast<ptrdiff_t>(k) * bpp + c];
            dst[static_cast<ptrdiff_t>(i) * bpp + c] = ClampPassSum(sum);
        }
    }
}

// Each byte x is a weighted column sum down count rows. k * pitch is computed as ptrdiff_t, so
// negative pitches work too.
void VerticalBytes_Reference(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                             int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        int64_t sum = 0;
        for (int32_t k = 0; k < count; ++k)
            sum += static_cast<int64_t>(weights[k]) * src[k * pitch + x];
        dst[x] = ClampPassSum(sum);
    }
}

int32_t PadRowEnd(const uint8_t* src, const THorizontalTaps& taps, uint8_t* buffer, size_t size) {
    const auto need = static_cast<size_t>(taps.TailBytes);
    // Fails before touching the buffer.
    if (need > size)
        return -1;
    const auto rowEnd = static_cast<size_t>(taps.InputPixels - taps.TailFirst) * static_cast<size_t>(taps.BytesPerPixel);
    std::memcpy(buffer, src + static_cast<ptrdiff_t>(taps.TailFirst) * taps.BytesPerPixel, rowEnd);
    // Zeros fill the rest of TailBytes, so vector reads past the row end see zeros.
    std::memset(buffer + rowEnd, 0, need - rowEnd);
    return taps.TailFirst;
}

bool WeightsFitPairs(const int32_t* weights, int32_t count) {
    int64_t magnitude = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (weights[k] < -32768 || weights[k] > 32767)
            return false;
        magnitude += weights[k] < 0 ? -static_cast<int64_t>(weights[k]) : weights[k];
    }
    // This bounds |sum| for any input bytes. All-positive weights summing to 16384 give 4,177,920.
    return magnitude * 255 < (int64_t{1} << 31);
}

TResizeKernels ResizeKernels_Reference() {
    return {&HorizontalRow_Reference, &HorizontalRow_Reference, &VerticalRow_Reference};
}

TResizeKernels ResizeKernelsFor(TProcessorFeatures features) {
    TResizeKernels kernels = ResizeKernels_Reference();
#if QS_RESIZE_X86
    if (!(features & ProcessorFeature_SSE2))
        return kernels;
    // The SSE2 fill runs before the AVX2 fill. Any slot the AVX2 fill does not set keeps the
    // earlier kernel.
    x86::FillSse2ResizeKernels(kernels);
    if (!(features & ProcessorFeature_AVX2))
        return kernels;
    x86::FillAvx2ResizeKernels(kernels);
#else
    (void)features;
#endif
    return kernels;
}

} // namespace quillset
