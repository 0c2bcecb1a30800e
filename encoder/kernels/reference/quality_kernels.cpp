// Reference kernels of the quality tools and the filling of their table.
#include "encoder/kernels/quality_kernels.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace quillset {

namespace {

// Level 0 reconstructs as 0 in both modes; without this, the non-intra formula would give m >> 5
// for it.
int32_t Reconstruction(int32_t level, int32_t m, bool intra) {
    if (level == 0)
        return 0;
    return intra ? (level * m) >> 4 : ((2 * level + 1) * m) >> 5;
}

int32_t SquaredError(int32_t a, int32_t r) { return (a - r) * (a - r); }

int32_t TrellisPrepare(const int16_t* coefficients, const int32_t* multipliers, int32_t intra, int32_t levelLimit,
                       int16_t* levels, int32_t* nearDelta, int32_t* belowDelta) {
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) {
        assert(coefficients[i] >= -4096 && coefficients[i] <= 4095);
        const int32_t a = std::abs(static_cast<int32_t>(coefficients[i]));
        const int32_t m = multipliers[i];
        // Intra rounds to nearest and non-intra truncates. With m = 32 and a = 100, intra gives
        // 3232 / 64 = 50 and r(50) = 100, while non-intra gives 1600 / 32 = 50 and r(50) = 101. A
        // zero multiplier forces level 0 before any division.
        int32_t level = m == 0 ? 0 : (intra ? (32 * a + m) / (2 * m) : 16 * a / m);
        level = std::min(level, levelLimit);
        // This is the error of quantising to zero, so each delta is the change against level 0,
        // and a negative delta means the level beats zero.
        const int32_t zero = a * a;
        levels[i] = static_cast<int16_t>(level);
        nearDelta[i] = SquaredError(a, Reconstruction(level, m, intra != 0)) - zero;
        // Below level 2 the lower level is 0, whose delta against zero is 0 by definition. With
        // intra m = 32 and a = 100, r(49) = 98, so belowDelta = 4 - 10000 = -9996.
        belowDelta[i] = level >= 2 ? SquaredError(a, Reconstruction(level - 1, m, intra != 0)) - zero : 0;
        sum += zero;
    }
    return sum;
}

int32_t QuantisationError(const int16_t* coefficients, const int16_t* levels, const int32_t* multipliers,
                          int32_t intra) {
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t a = std::abs(static_cast<int32_t>(coefficients[i]));
        // The level's sign is ignored; only its magnitude is reconstructed.
        sum += SquaredError(a, Reconstruction(std::abs(static_cast<int32_t>(levels[i])), multipliers[i], intra != 0));
    }
    return sum;
}

uint64_t NonZeroMask(const int16_t* block) {
    uint64_t mask = 0;
    // The 64-bit one keeps shifts up to 63 defined.
    for (int i = 0; i < 64; ++i)
        if (block[i] != 0)
            mask |= uint64_t{1} << i;
    return mask;
}

} // namespace

void FillReferenceQualityKernels(TQualityKernels& table) {
    table.TrellisPrepare = TrellisPrepare;
    table.NonZeroMask = NonZeroMask;
    table.QuantisationError = QuantisationError;
}

void FillQualityKernels(TQualityKernels& table, TProcessorFeatures features) {
    FillReferenceQualityKernels(table);
#if QS_KERNELS_X86
    // The AVX2 step runs only after the SSE2 step, so a feature set with AVX2 but no SSE2 keeps
    // the reference kernels.
    if (!(features & ProcessorFeature_SSE2))
        return;
    x86::FillSse2QualityKernels(table);
    if (!(features & ProcessorFeature_AVX2))
        return;
    x86::FillAvx2QualityKernels(table);
#else
    (void)features;
#endif
}

} // namespace quillset
