// SSE2 kernels of the quality tools. Integer divisions go through an exact single-precision
// quotient (see sse2_quantization.cpp) and 32-bit products through pmuludq, so every result
// equals the reference's.
#include "encoder/kernels/quality_kernels.h"
#include "encoder/kernels/x86/sse2_common.h"

namespace quillset::x86 {

namespace {

// All three use unaligned moves, so the coefficient, multiplier and output arrays need no 16-byte
// alignment.
inline __m128i LoadI16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadI32(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreI32(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// trunc(n / d) for 0 <= n <= 2^23 and 1 <= d <= 2^30: exact from one single-precision division.
inline __m128i DivideU(__m128i n, __m128i d) {
    // Both conversions treat the lanes as signed 32-bit values, and cvttps truncates toward zero,
    // which matches integer division for these non-negative operands. For example, n = 100 and d =
    // 7 give 14.28..., which is stored as 14.
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
}

// The low 32 bits of the products of non-negative lanes whose products stay below 2^31.
inline __m128i Mul32(__m128i a, __m128i b) {
    // pmuludq multiplies only lanes 0 and 2, into 64-bit products, and the 64-bit shift moves
    // lanes 1 and 3 into those places. Each shuffle gathers the low halves of its two products,
    // and the unpack interleaves them back into lane order 0, 1, 2, 3.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Min32(__m128i a, __m128i b) {
    // SSE2 has no 32-bit minimum, so a signed compare mask picks b where a > b and a everywhere
    // else.
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

inline __m128i Abs32(__m128i v) {
    // s is all ones in negative lanes, where (v ^ s) - s equals ~v + 1 = -v. For v = -5, s = -1, v
    // ^ s = 4 and 4 - (-1) = 5. Non-negative lanes pass through unchanged.
    const __m128i s = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}

inline __m128i Square(__m128i v) {
    // Taking the absolute value first keeps Mul32's unsigned multiply on non-negative lanes, but
    // the square itself must still stay below 2^31.
    const __m128i a = Abs32(v);
    return Mul32(a, a);
}

// Four positions: levels (as int32), the two deltas, and the lanes' a^2.
inline __m128i PrepareFour(__m128i a, __m128i m, bool intra, __m128i limit, int32_t* nearDelta, int32_t* belowDelta,
                           __m128i& levels) {
    // Intra: level = trunc((32a + m) / 2m), which is 16a / m rounded half up. Non-intra: trunc(16a
    // / m). With a = 11 and m = 20, intra gives 372 / 40 = 9 and non-intra gives 176 / 20 = 8.
    const __m128i n = intra ? _mm_add_epi32(_mm_slli_epi32(a, 5), m) : _mm_slli_epi32(a, 4);
    const __m128i d = intra ? _mm_add_epi32(m, m) : m;
    // A multiplier of 0 divides by 0 to a useless quotient: its level is 0.
    const __m128i level = _mm_andnot_si128(_mm_cmpeq_epi32(m, _mm_setzero_si128()), Min32(DivideU(n, d), limit));
    // intra: L m and (L - 1) m, shifted by 4; non-intra: (2L + 1) m and (2L - 1) m, shifted by 5.
    const __m128i factor = intra ? level : _mm_add_epi32(_mm_add_epi32(level, level), _mm_set1_epi32(1));
    const __m128i product = Mul32(factor, m);
    const __m128i below = intra ? _mm_sub_epi32(product, m) : _mm_sub_epi32(product, _mm_add_epi32(m, m));
    const int shift = intra ? 4 : 5;
    // nearDelta is the squared error of coding the level minus that of coding zero (a^2). A level
    // of 0 reconstructs to 0, so its delta is 0. belowDelta is the same for one level lower, kept
    // only where the level is at least 2 and 0 elsewhere.
    const __m128i coded = _mm_cmpgt_epi32(level, _mm_setzero_si128());
    const __m128i twoOrMore = _mm_cmpgt_epi32(level, _mm_set1_epi32(1));
    const __m128i nearRec = _mm_and_si128(coded, _mm_srai_epi32(product, shift));
    const __m128i belowRec = _mm_srai_epi32(below, shift);
    const __m128i zero = Mul32(a, a);
    StoreI32(nearDelta, _mm_sub_epi32(Square(_mm_sub_epi32(a, nearRec)), zero));
    StoreI32(belowDelta, _mm_and_si128(twoOrMore, _mm_sub_epi32(Square(_mm_sub_epi32(a, belowRec)), zero)));
    levels = level;
    // The returned a^2 is the error of zeroing these four coefficients, which the caller sums.
    return zero;
}

// Works through the 64 coefficients eight at a time, each eight as two four-lane halves, filling
// the 64-entry output arrays. It returns the summed a^2, the error of a block whose levels are all
// zero. levels receives magnitudes only, without the coefficients' signs.
int32_t TrellisPrepare_Sse2(const int16_t* coefficients, const int32_t* multipliers, int32_t intra, int32_t levelLimit,
                            int16_t* levels, int32_t* nearDelta, int32_t* belowDelta) {
    const __m128i limit = _mm_set1_epi32(levelLimit);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i x = LoadI16(coefficients + i);
        // Absolute value by max(x, -x): -32768 negates to itself, but its bit pattern 0x8000
        // zero-extends below to 32768, the right magnitude.
        const __m128i a16 = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
        const __m128i aLo = _mm_unpacklo_epi16(a16, _mm_setzero_si128());
        const __m128i aHi = _mm_unpackhi_epi16(a16, _mm_setzero_si128());
        __m128i lLo, lHi;
        // Each branch passes PrepareFour a literal mode flag, so every selection inside it is made
        // on a constant.
        if (intra) {
            sum = _mm_add_epi32(sum, PrepareFour(aLo, LoadI32(multipliers + i), true, limit, nearDelta + i,
                                                 belowDelta + i, lLo));
            sum = _mm_add_epi32(sum, PrepareFour(aHi, LoadI32(multipliers + i + 4), true, limit, nearDelta + i + 4,
                                                 belowDelta + i + 4, lHi));
        } else {
            sum = _mm_add_epi32(sum, PrepareFour(aLo, LoadI32(multipliers + i), false, limit, nearDelta + i,
                                                 belowDelta + i, lLo));
            sum = _mm_add_epi32(sum, PrepareFour(aHi, LoadI32(multipliers + i + 4), false, limit, nearDelta + i + 4,
                                                 belowDelta + i + 4, lHi));
        }
        // packs_epi32 saturates to int16. Levels already lie in [0, levelLimit], so saturation
        // acts only when levelLimit exceeds 32767.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_packs_epi32(lLo, lHi));
    }
    // Adds the four lane totals; every sum here is 32-bit.
    return HorizontalSum32(sum);
}

// Four positions of the quantisation error: (a - r(level))^2.
template <bool Intra>
inline __m128i ErrorFour(__m128i a, __m128i level, __m128i m) {
    // The same reconstruction as PrepareFour's nearRec: level m >> 4 for intra, (2 level + 1) m >>
    // 5 otherwise, and 0 for a level of 0.
    const __m128i factor = Intra ? level : _mm_add_epi32(_mm_add_epi32(level, level), _mm_set1_epi32(1));
    const __m128i coded = _mm_cmpgt_epi32(level, _mm_setzero_si128());
    const __m128i r = _mm_and_si128(coded, _mm_srai_epi32(Mul32(factor, m), Intra ? 4 : 5));
    return Square(_mm_sub_epi32(a, r));
}

// Sums (|x| - r(|l|))^2 over the 64 positions. Both signs are dropped, so levels may be stored
// signed.
template <bool Intra>
int32_t QuantisationError_Sse2(const int16_t* coefficients, const int16_t* levels, const int32_t* multipliers) {
    __m128i sum = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i x = LoadI16(coefficients + i);
        const __m128i l = LoadI16(levels + i);
        const __m128i a16 = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
        const __m128i l16 = _mm_max_epi16(l, _mm_sub_epi16(zero, l));
        sum = _mm_add_epi32(sum, ErrorFour<Intra>(_mm_unpacklo_epi16(a16, zero), _mm_unpacklo_epi16(l16, zero),
                                                  LoadI32(multipliers + i)));
        sum = _mm_add_epi32(sum, ErrorFour<Intra>(_mm_unpackhi_epi16(a16, zero), _mm_unpackhi_epi16(l16, zero),
                                                  LoadI32(multipliers + i + 4)));
    }
    return HorizontalSum32(sum);
}

// Turns the run-time intra flag into the matching compile-time instantiation.
int32_t QuantisationErrorAny_Sse2(const int16_t* coefficients, const int16_t* levels, const int32_t* multipliers,
                                  int32_t intra) {
    return intra ? QuantisationError_Sse2<true>(coefficients, levels, multipliers)
                 : QuantisationError_Sse2<false>(coefficients, levels, multipliers);
}

// Bit i of the result is set when block[i] is non-zero. cmpeq yields 0xFFFF for each zero
// coefficient, packs_epi16 turns those -1 and 0 words into -1 and 0 bytes, and movemask gathers 16
// bits per pass, shifted up to bit i. If only block[3] is non-zero, zeros holds every bit but 3
// and the result is 1 << 3.
uint64_t NonZeroMask_Sse2(const int16_t* block) {
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(LoadI16(block + i), _mm_setzero_si128());
        const __m128i b = _mm_cmpeq_epi16(LoadI16(block + i + 8), _mm_setzero_si128());
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
    return ~zeros;
}

} // namespace

// Points the three quality slots at these kernels, replacing whatever the table held before.
void FillSse2QualityKernels(TQualityKernels& table) {
    table.TrellisPrepare = TrellisPrepare_Sse2;
    table.NonZeroMask = NonZeroMask_Sse2;
    table.QuantisationError = QuantisationErrorAny_Sse2;
}

} // namespace quillset::x86
