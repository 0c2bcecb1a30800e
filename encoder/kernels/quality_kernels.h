// The kernels of the video encoder's quality tools (rate-distortion quantisation and mode
// decision). They live in a small table of their own, filled like the main kernel table: the
// reference kernels first, then the SSE2 kernels, then the AVX2 kernels on processors with AVX2;
// every replacement gives the reference result bit for bit. Each owner keeps its own copy.
#pragma once

#include <cstdint>

#include "encoder/kernels/processor.h"

namespace quillset {

// The trellis quantiser's view of one block of 64 coefficients (any order; the caller's
// transposed order), at reconstruction multipliers m (quantiser scale x weight, 0 .. 32767; 0
// where a position is not quantised here, as the intra DC) and a level limit (1 .. 2047): for
// every position with a = |coefficient|
//   the nearest level L: intra trunc((32 a + m) / (2 m)), non-intra trunc(16 a / m), at most the
//     limit, 0 where m is 0; its reconstruction r(L) = (L m) >> 4 (intra) or ((2 L + 1) m) >> 5
//     (non-intra), r(0) = 0 (ISO/IEC 13818-2, 7.4.2.3, before saturation and mismatch control);
//   levels[i] = L, nearDelta[i] = (a - r(L))^2 - a^2, belowDelta[i] = (a - r(L - 1))^2 - a^2 when
//     L >= 2, else 0;
// and returns the sum of a^2 over all 64 positions. Coefficients within -4096 .. 4095. Outputs
// are written in full and must not overlap the input.
using TTrellisPrepareKernel = int32_t (*)(const int16_t* coefficients, const int32_t* multipliers, int32_t intra,
                                          int32_t levelLimit, int16_t* levels, int32_t* nearDelta,
                                          int32_t* belowDelta);

// Bit i set when element i of the 64 values is not zero.
using TNonZeroMaskKernel = uint64_t (*)(const int16_t* block);

// The squared error of quantised levels against their coefficients: the sum over the 64
// positions of (|coefficient| - r(|level|))^2 with r as for TrellisPrepare (the sign of a level
// is its coefficient's). Coefficients within -4096 .. 4095, multipliers 0 .. 32767 (0
// reconstructs every level as 0), levels whose reconstructions lie within 0 .. 4095 (as the
// quantisation of such coefficients gives), so that the sum fits 31 bits.
using TQuantisationErrorKernel = int32_t (*)(const int16_t* coefficients, const int16_t* levels,
                                             const int32_t* multipliers, int32_t intra);

struct TQualityKernels {
    TTrellisPrepareKernel TrellisPrepare = nullptr;
    TNonZeroMaskKernel NonZeroMask = nullptr;
    TQuantisationErrorKernel QuantisationError = nullptr;
};

// The reference kernels into every slot.
void FillReferenceQualityKernels(TQualityKernels& table);

// The reference kernels, then the processor's kernels for `features` (SSE2, then AVX2).
void FillQualityKernels(TQualityKernels& table, TProcessorFeatures features);

namespace x86 {
void FillSse2QualityKernels(TQualityKernels& table);
void FillAvx2QualityKernels(TQualityKernels& table);
} // namespace x86

} // namespace quillset
