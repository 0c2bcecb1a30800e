// The inner loops of the video filter: the deinterlacers' line operations and the colour
// correction's steps, one set per instruction set (reference, SSE2, AVX2), all giving the same
// bytes.
//
// Pictures are rows of packed 24-bit pixels in the byte order B, G, R. Line operations work per
// byte with avg(x, y) = (x + y + 1) >> 1; motion decisions per pixel use the colour distance
// D(p, q) = 9 (Rp - Rq)^2 + 16 (Gp - Gq)^2 + 4 (Bp - Bq)^2. Masks hold one byte per pixel, 0 or
// 0xFF. No kernel needs aligned pointers or reads beyond the bytes it is given; outputs may be
// one of the inputs only where a kernel says so.
#pragma once

#include <array>
#include <cstdint>

#include "encoder/kernels/processor.h"

namespace quillset {

// The lines around a rebuilt line L: A and B the current picture's lines L - 1 and L + 1; E and
// L the earlier and later candidates' line L, EUp/EDown and LUp/LDown their lines L - 2 and
// L + 2; PUp and PDown the previous picture's lines L - 1 and L + 1. Lines outside the picture
// are replaced by the caller (see deinterlace.h).
struct TMotionLines {
    const uint8_t* A = nullptr;
    const uint8_t* B = nullptr;
    const uint8_t* E = nullptr;
    const uint8_t* L = nullptr;
    const uint8_t* EUp = nullptr;
    const uint8_t* EDown = nullptr;
    const uint8_t* LUp = nullptr;
    const uint8_t* LDown = nullptr;
    const uint8_t* PUp = nullptr;
    const uint8_t* PDown = nullptr;
};

// Distances the type 4 mask of a rebuilt line shares with the rebuilt line two lines below, one
// per pixel: D(e, e2 below), D(l, l2 below) and D(P below, b), which are that line's D(e2 above,
// e), D(l2 above, l) and D(P above, a). A mask kernel writes its line's values; with Valid set it
// takes the three "above" distances from the rows instead of computing them.
struct TMaskCarry {
    int32_t* E = nullptr;
    int32_t* L = nullptr;
    int32_t* P = nullptr;
    bool Valid = false;
};

// dst = avg(a, b) over `bytes` bytes; dst may be a or b.
using TAverageLineKernel = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t bytes);
// dst = avg(avg(above, below), line); dst may be any input.
using TSmoothLineKernel = void (*)(uint8_t* dst, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                                   int32_t bytes);
// dst = median of a, b, avg(a, b), e, l; dst may be any input.
using TMedianLineKernel = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e,
                                   const uint8_t* l, int32_t bytes);
// Per pixel, moving = masks[0] | masks[1] | masks[2]; each byte the median of a, b, centre, e, l
// with centre = avg(a, b) for a moving pixel and avg(e, l) for a still one. dst may be any
// picture input.
using TMaskedMedianLineKernel = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e,
                                         const uint8_t* l, const uint8_t* const masks[3], int32_t width);
// The motion masks of one line (width pixels), see deinterlace.h for each rule: AnimeMask (types
// 3, 7: moving pixels), Anime2Mask (types 4, 8, with the carry above; EUp, LUp and PUp are read
// only without a valid carry) and DoubleExMask (type 10: marked pixels).
using TMotionMaskKernel = void (*)(uint8_t* mask, const TMotionLines& lines, int32_t width);
using TCarriedMotionMaskKernel = void (*)(uint8_t* mask, const TMotionLines& lines, int32_t width, TMaskCarry& carry);
// For every pixel marked in any of the five masks: each byte (2 line + above + below) >> 2; other
// pixels keep line's bytes. dst may be line.
using TMaskedSmoothLineKernel = void (*)(uint8_t* dst, const uint8_t* above, const uint8_t* line,
                                         const uint8_t* below, const uint8_t* const masks[5], int32_t width);

// The colour correction's working form: per pixel three signed 16-bit channels B, G, R in planes
// of `width` values, 16383 standing for full intensity.
//   ToEngine:   x = (v * 16383 + 127) div 255;
//   FromEngine: v = (min(max(x, 0), 16383) * 255 + 8191) div 16383;
//   Offset:     x = sat(x + offset);
//   Scale:      x = sat(8192 + ((x - 8192) * factor + 2048) >> 12), factor 0 .. 8192;
//   Table:      x = table[(x + 32768) >> shift], shift 0 or 6; the table holds one entry more
//               than the last index (a vector kernel may read it);
//   ColorDifference: Y = (4899 R + 9617 G + 1868 B + 8192) >> 14, Cb = B - Y, Cr = R - Y,
//               Cb' = (Cb * blue + 2048) >> 12, Cr' = (Cr * red + 2048) >> 12 (factors 0 .. 8192),
//               B = sat(Y + Cb'), R = sat(Y + Cr'), G = sat(Y - ((2087 Cr' + 796 Cb' + 2048) >> 12)),
// with sat limiting to -32768 .. 32767 and >> an arithmetic shift.
using TToEngineKernel = void (*)(int16_t* const planes[3], const uint8_t* in, int32_t width);
using TFromEngineKernel = void (*)(uint8_t* out, const int16_t* const planes[3], int32_t width);
using TOffsetKernel = void (*)(int16_t* plane, int32_t offset, int32_t count);
using TScaleKernel = void (*)(int16_t* plane, int32_t factor, int32_t count);
using TTableKernel = void (*)(int16_t* plane, const int16_t* table, int32_t shift, int32_t count);
using TColorDifferenceKernel = void (*)(int16_t* const planes[3], int32_t blue, int32_t red, int32_t count);

struct TVideoFilterKernels {
    TAverageLineKernel AverageLine = nullptr;
    TSmoothLineKernel SmoothLine = nullptr;
    TMedianLineKernel MedianLine = nullptr;
    TMaskedMedianLineKernel MaskedMedianLine = nullptr;
    TMotionMaskKernel AnimeMask = nullptr;
    TCarriedMotionMaskKernel Anime2Mask = nullptr;
    TMotionMaskKernel DoubleExMask = nullptr;
    TMaskedSmoothLineKernel MaskedSmoothLine = nullptr;
    TToEngineKernel ToEngine = nullptr;
    TFromEngineKernel FromEngine = nullptr;
    TOffsetKernel Offset = nullptr;
    TScaleKernel Scale = nullptr;
    TTableKernel Table = nullptr;
    TColorDifferenceKernel ColorDifference = nullptr;
};

// Names of the kernels in member order, for checks and benchmarks.
inline constexpr int kVideoFilterKernelCount = 14;
const char* VideoFilterKernelName(int index);

TVideoFilterKernels VideoFilterKernels_Reference();
// The reference kernels replaced by the richest instruction-set kernels `features` allow (SSE2,
// then AVX2 on top).
TVideoFilterKernels VideoFilterKernelsFor(TProcessorFeatures features);

// The colour distance D of two pixels (B, G, R bytes) by the shared table of squares.
int32_t ColorDistance(const uint8_t* p, const uint8_t* q);

// For the instruction-set kernels: entry b holds the three-byte-per-pixel form of eight pixel
// masks given as the bits of b (bit k for pixel k): 24 bytes, 0xFF where the bit is set.
extern const std::array<std::array<uint8_t, 24>, 256> PixelMaskBytes;

namespace x86 {
void FillSse2VideoFilterKernels(TVideoFilterKernels& kernels);
void FillAvx2VideoFilterKernels(TVideoFilterKernels& kernels);
} // namespace x86

} // namespace quillset
