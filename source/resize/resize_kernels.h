// The inner loops of the image resizer's two passes, one set per instruction set (reference,
// SSE2, AVX2), all giving the same bytes.
//
// A pass output is clamp(trunc(sum of weight * input / 16384)) to 0..255 for each channel byte
// (the weights of an output sum to 16384). The sums are formed exactly; a negative sum gives 0
// whether it is truncated or floored, so the vector kernels shift instead of dividing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/kernels/processor.h"

namespace quillset {

// The taps of one output pixel (horizontal) or row (vertical): `Count` source pixels or rows
// from `First` on, their weights at `Weights` in the list's weight array.
struct TResizeTap {
    int32_t First = 0;
    int32_t Count = 0;
    int32_t Weights = 0;
};

// The horizontal taps of a whole row.
//
// The vector form, when present (VectorTaps > 0), gives each of the first VectorCount outputs
// VectorTaps taps (a multiple of 4; of 8 for 1-byte pixels) from VectorFirst[i] on, the missing
// ones weighing 0. Its weights come in pairs: one 32-bit word holds the 16-bit weights of taps 2k
// (low half) and 2k + 1 (high half), stored four times in a row (16 bytes per pair); for 1-byte
// pixels the pair words of an output follow one another instead (16 bytes per four pairs). Every weight fits 16 bits
// and every output's sum of |weight| * 255 fits 31 bits. For the first VectorOutputs outputs a
// kernel may read the source row (InputPixels pixels) from byte VectorFirst[i] * BytesPerPixel up
// to 16 bytes past its last tap pixel; the others reach beyond the row and read a padded copy of
// its end. Outputs beyond VectorCount use the plain taps.
struct THorizontalTaps {
    int32_t Outputs = 0;
    int32_t BytesPerPixel = 0; // 1, 3 or 4
    const TResizeTap* Taps = nullptr;
    const int32_t* Weights = nullptr;
    int32_t InputPixels = 0;
    int32_t VectorTaps = 0;
    int32_t VectorOutputs = 0;
    int32_t VectorCount = 0;
    int32_t TailFirst = 0;  // the lowest first tap pixel of outputs VectorOutputs .. VectorCount - 1
    int32_t TailBytes = 0;  // the bytes their padded copy of the row end must hold
    const int32_t* VectorFirst = nullptr;
    const int32_t* VectorWeights = nullptr;
    // The shuffle form of 1-byte pixels, when present (ShuffleTaps 4 or 8): the first
    // ShuffleOutputs outputs (a multiple of 8) in vectors of 16 / ShuffleTaps outputs, whose taps
    // all lie in the 16 source bytes from ShuffleFirst[v] on (inside the row). Vector v has 64 bytes
    // at ShuffleVectors + 64 * v: 32 bytes of byte shuffle (each 16-byte half picks from the
    // 16 source bytes: 16-bit words, ShuffleTaps per output, the first half's outputs before the
    // second's; 0x80 gives 0) and the 16 16-bit weights of those words (0 for missing taps).
    int32_t ShuffleTaps = 0;
    int32_t ShuffleOutputs = 0;
    const int32_t* ShuffleFirst = nullptr;
    const uint8_t* ShuffleVectors = nullptr;
};

// One output row of the horizontal pass: `dst` receives Outputs pixels, `src` is the source row.
// dst and src do not overlap.
using THorizontalRowKernel = void (*)(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps);

// One output row of the vertical pass: dst[x] for x in 0..bytes-1 from the `count` rows
// src + k * pitch (k = 0 .. count-1) with weights[k]. Any 32-bit weights whose sum of |weight|
// * 255 fits 63 bits; dst overlaps no source row. Reads exactly the `bytes` bytes of each row.
using TVerticalRowKernel = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights,
                                    int32_t count, int32_t bytes);

struct TResizeKernels {
    THorizontalRowKernel HorizontalRow = nullptr;
    // The horizontal pass of 1-byte pixels (grey pictures, the planes of YUV pictures).
    THorizontalRowKernel HorizontalGrayRow = nullptr;
    TVerticalRowKernel VerticalRow = nullptr;
};

// Parts of the reference kernels for the instruction-set kernels' remainders: outputs
// first .. end - 1 of a horizontal row, bytes first .. end - 1 of a vertical row.
void HorizontalOutputs_Reference(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps, int32_t first,
                                 int32_t end);
void VerticalBytes_Reference(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                             int32_t first, int32_t end);

// For the vector kernels' outputs VectorOutputs .. VectorCount - 1, whose reads reach beyond the
// source row: copies the row's end from pixel TailFirst on into `buffer`, followed by zeros up to
// TailBytes, and returns TailFirst; -1 when `size` bytes cannot hold TailBytes.
int32_t PadRowEnd(const uint8_t* src, const THorizontalTaps& taps, uint8_t* buffer, size_t size);

// True when every weight fits 16 bits and the sum of |weight| * 255 fits 31 bits: the vector
// kernels' condition for multiplying 16-bit pairs into 32-bit sums.
bool WeightsFitPairs(const int32_t* weights, int32_t count);

// The plain C++ kernels, valid for every input.
TResizeKernels ResizeKernels_Reference();

// The reference kernels replaced by the richest instruction-set kernels `features` allow (SSE2,
// then AVX2 on top).
TResizeKernels ResizeKernelsFor(TProcessorFeatures features);

namespace x86 {
void FillSse2ResizeKernels(TResizeKernels& kernels);
void FillAvx2ResizeKernels(TResizeKernels& kernels);
} // namespace x86

} // namespace quillset
