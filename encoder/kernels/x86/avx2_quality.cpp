// AVX2 kernels of the quality tools: eight positions per step, the same exact arithmetic as the
// SSE2 kernels (single-precision quotients of small integers, 32-bit products).
#include "encoder/kernels/quality_kernels.h"
#include "encoder/kernels/x86/avx2_common.h"

namespace quillset::x86 {

namespace {

// Sum of the eight 32-bit lanes.
inline int32_t HorizontalSum(__m256i v) {
    // Adds the two 128-bit halves, then swaps 64-bit pairs and 32-bit pairs so each lane holds the
    // total of all eight, modulo 2^32.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

inline __m256i Square(__m256i v) {
    const __m256i a = _mm256_abs_epi32(v);
    return _mm256_mullo_epi32(a, a);
}

// Level per position: truncated n / d with n = 16|c|, d = m (non-intra) or n = 32|c| + m, d = 2m
// (intra), which rounds 16|c| / m to nearest, capped at levelLimit. nearDelta is (|c| -
// rec(level))^2 - |c|^2, belowDelta the same for level - 1 where level is at least 2, else 0; the
// return is the sum of |c|^2.
template <bool Intra>
int32_t TrellisPrepare_Avx2(const int16_t* coefficients, const int32_t* multipliers, int32_t levelLimit,
                            int16_t* levels, int32_t* nearDelta, int32_t* belowDelta) {
    const __m256i limit = _mm256_set1_epi32(levelLimit);
    const __m256i one = _mm256_set1_epi32(1);
    // Quotients 0 <= n < d < 2^24 are exact and below 1 in single precision: their level is 0.
    const __m256i exactBound = _mm256_set1_epi32(1 << 24);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 8) {
        const __m256i a = _mm256_abs_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i))));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliers + i));
        // For |c| = 9, m = 64: non-intra 144 / 64 gives level 2, intra 352 / 128 = 2.75 also gives
        // 2.
        const __m256i n = Intra ? _mm256_add_epi32(_mm256_slli_epi32(a, 5), m) : _mm256_slli_epi32(a, 4);
        const __m256i d = Intra ? _mm256_add_epi32(m, m) : m;
        // Squared error of coding level 0; added to the return value and subtracted from both
        // deltas.
        const __m256i zero = _mm256_mullo_epi32(a, a);
        sum = _mm256_add_epi32(sum, zero);
        // Most positions of a block quantise to 0 (whole rows of high frequencies): eight such
        // take no division, their deltas being 0 (a level limit below 0 leaves none at 0).
        const __m256i levelZero =
            _mm256_or_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()),
                            _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(d, n), _mm256_cmpgt_epi32(exactBound, d)),
                                             _mm256_cmpgt_epi32(n, _mm256_set1_epi32(-1))));
        // movemask is -1 only when all eight lanes are set; the zero stores equal what the full
        // path below would produce for level 0.
        if (levelLimit >= 0 && _mm256_movemask_epi8(levelZero) == -1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_setzero_si128());
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(nearDelta + i), _mm256_setzero_si256());
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(belowDelta + i), _mm256_setzero_si256());
            continue;
        }
        // A multiplier of 0 divides by 0 to a useless quotient: its level is 0.
        const __m256i level = _mm256_andnot_si256(
            _mm256_cmpeq_epi32(m, _mm256_setzero_si256()),
            _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d))), limit));
        // Reconstruction is factor * m >> shift: intra L * m / 16, non-intra (2L + 1) * m / 32.
        // For L = 2, m = 64 non-intra: 5 * 64 >> 5 = 10.
        const __m256i factor = Intra ? level : _mm256_add_epi32(_mm256_add_epi32(level, level), one);
        const __m256i product = _mm256_mullo_epi32(factor, m);
        // Level L - 1 has a factor smaller by 1 (intra) or 2 (non-intra), hence product - m or
        // product - 2m: 320 - 128 = 192, >> 5 gives 6.
        const __m256i below = Intra ? _mm256_sub_epi32(product, m) : _mm256_sub_epi32(product, _mm256_add_epi32(m, m));
        constexpr int shift = Intra ? 4 : 5;
        // Without this mask a non-intra level 0 would reconstruct to m >> 5 instead of 0.
        const __m256i coded = _mm256_cmpgt_epi32(level, _mm256_setzero_si256());
        const __m256i twoOrMore = _mm256_cmpgt_epi32(level, one);
        const __m256i nearRec = _mm256_and_si256(coded, _mm256_srai_epi32(product, shift));
        const __m256i belowRec = _mm256_srai_epi32(below, shift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(nearDelta + i),
                            _mm256_sub_epi32(Square(_mm256_sub_epi32(a, nearRec)), zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(belowDelta + i),
                            _mm256_and_si256(twoOrMore, _mm256_sub_epi32(Square(_mm256_sub_epi32(a, belowRec)), zero)));
        // packs works on the two 128-bit halves passed in, so levels i..i+7 land in order,
        // saturated to 16 bits.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(level), _mm256_extracti128_si256(level, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), packed);
    }
    return HorizontalSum(sum);
}

// The intra flag picks a template instance, so the per-lane Intra choices are fixed at compile
// time.
int32_t TrellisPrepareAny_Avx2(const int16_t* coefficients, const int32_t* multipliers, int32_t intra,
                               int32_t levelLimit, int16_t* levels, int32_t* nearDelta, int32_t* belowDelta) {
    return intra ? TrellisPrepare_Avx2<true>(coefficients, multipliers, levelLimit, levels, nearDelta, belowDelta)
                 : TrellisPrepare_Avx2<false>(coefficients, multipliers, levelLimit, levels, nearDelta, belowDelta);
}

// Sum over the 64 positions of (|c| - rec(|level|))^2, reconstructing as TrellisPrepare's nearest
// level does; the signs of levels are ignored.
template <bool Intra>
int32_t QuantisationError_Avx2(const int16_t* coefficients, const int16_t* levels, const int32_t* multipliers) {
    const __m256i one = _mm256_set1_epi32(1);
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 8) {
        const __m256i a = _mm256_abs_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + i))));
        const __m256i level =
            _mm256_abs_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i))));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliers + i));
        const __m256i factor = Intra ? level : _mm256_add_epi32(_mm256_add_epi32(level, level), one);
        // Level 0 reconstructs to 0, not to m >> 5.
        const __m256i coded = _mm256_cmpgt_epi32(level, _mm256_setzero_si256());
        const __m256i r = _mm256_and_si256(coded, _mm256_srai_epi32(_mm256_mullo_epi32(factor, m), Intra ? 4 : 5));
        sum = _mm256_add_epi32(sum, Square(_mm256_sub_epi32(a, r)));
    }
    return HorizontalSum(sum);
}

int32_t QuantisationErrorAny_Avx2(const int16_t* coefficients, const int16_t* levels, const int32_t* multipliers,
                                  int32_t intra) {
    return intra ? QuantisationError_Avx2<true>(coefficients, levels, multipliers)
                 : QuantisationError_Avx2<false>(coefficients, levels, multipliers);
}

// Bit i of the result is set where block[i] is nonzero. cmpeq gives -1 for zeros, and packs_epi16
// turns -1 and 0 into bytes -1 and 0, one movemask bit per element.
uint64_t NonZeroMask_Avx2(const int16_t* block) {
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 32) {
        const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i)),
                                             _mm256_setzero_si256());
        const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i + 16)),
                                             _mm256_setzero_si256());
        // packs works within each 128-bit half: restore the element order across the halves.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        // Casting to uint32_t first keeps the sign of the int movemask from filling the upper 32
        // bits; i is 0 or 32.
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(packed))) << i;
    }
    return ~zeros;
}

} // namespace

void FillAvx2QualityKernels(TQualityKernels& table) {
    table.TrellisPrepare = TrellisPrepareAny_Avx2;
    table.NonZeroMask = NonZeroMask_Avx2;
    table.QuantisationError = QuantisationErrorAny_Avx2;
}

} // namespace quillset::x86
