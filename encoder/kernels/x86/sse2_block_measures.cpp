// SSE2 block measures: SAD and SSE with exact half-sample prediction, the sum-picture measures
// and the 4x4 block sums.
#include "encoder/kernels/x86/sse2_common.h"
#include "encoder/kernels/x86/x86_kernels.h"

namespace quillset::x86 {

namespace {

// One 16-byte row of cur per step against the next row from TRowPredictor; psadbw leaves two
// 64-bit partial sums, added row by row.
template <int Rows, THalfMode Mode>
int32_t Sad16_Sse2(const uint8_t* cur, const uint8_t* ref, int32_t pitch) {
    TRowPredictor<Mode, true> pred(ref, pitch);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < Rows; ++r, cur += pitch)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur), pred.Next()));
    return SadSum(acc);
}

// The 32-bit lanes together hold at most 16 * 16 * 255^2, about 16.6 million, well within range.
template <int Rows, THalfMode Mode>
int32_t Sse16_Sse2(const uint8_t* cur, const uint8_t* ref, int32_t pitch) {
    TRowPredictor<Mode, true> pred(ref, pitch);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < Rows; ++r, cur += pitch)
        acc = _mm_add_epi32(acc, SquaredDiffs(Load16(cur), pred.Next()));
    return HorizontalSum32(acc);
}

// 48 bytes per row in three loads; the total is at most 16 * 48 * 255 = 195840.
int32_t SadRgb16x16_Sse2(const uint8_t* cur, const uint8_t* ref, int32_t pitch) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r, cur += pitch, ref += pitch) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur), Load16(ref)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + 16), Load16(ref + 16)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + 32), Load16(ref + 32)));
    }
    return SadSum(acc);
}

// The prediction is packed with rows 16 bytes apart; only cur steps by pitch.
int32_t Sad16x16Packed_Sse2(const uint8_t* cur, const uint8_t* packed, int32_t pitch) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r, cur += pitch, packed += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur), Load16(packed)));
    return SadSum(acc);
}

int32_t Sse16x16Packed_Sse2(const uint8_t* cur, const uint8_t* packed, int32_t pitch) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r, cur += pitch, packed += 16)
        acc = _mm_add_epi32(acc, SquaredDiffs(Load16(cur), Load16(packed)));
    return HorizontalSum32(acc);
}

// Sum pictures hold values below 4096, so differences fit 16 bits and pmaddwd squares them.
inline __m128i SumsRow4(const uint16_t* p, ptrdiff_t offset) {
    // offset is in bytes, as the sum pictures' pitch counts bytes, not values; eight bytes are
    // four values.
    return Load8(reinterpret_cast<const uint8_t*>(p) + offset);
}

// Written out rather than as a loop over the row pairs: the coarse searches call this millions of
// times, and the compiler keeps such a two-pass loop rolled.
int32_t SseSums4x4_Sse2(const uint16_t* cur, const uint16_t* ref, int32_t pitch) {
    const ptrdiff_t p1 = pitch, p2 = 2 * p1, p3 = 3 * p1;
    // Two rows of four values per register.
    const __m128i c01 = _mm_unpacklo_epi64(SumsRow4(cur, 0), SumsRow4(cur, p1));
    const __m128i f01 = _mm_unpacklo_epi64(SumsRow4(ref, 0), SumsRow4(ref, p1));
    const __m128i c23 = _mm_unpacklo_epi64(SumsRow4(cur, p2), SumsRow4(cur, p3));
    const __m128i f23 = _mm_unpacklo_epi64(SumsRow4(ref, p2), SumsRow4(ref, p3));
    const __m128i d01 = _mm_sub_epi16(c01, f01), d23 = _mm_sub_epi16(c23, f23);
    // pmaddwd adds pairs of squares, each at most 4095^2, so all 16 sum to at most about 268
    // million, within int32.
    return HorizontalSum32(_mm_add_epi32(_mm_madd_epi16(d01, d01), _mm_madd_epi16(d23, d23)));
}

// The smaller SSE of cur against the two references; on a tie b is returned, equal in value. refB
// comes after pitch in the arguments.
int32_t SseSums4x4Best_Sse2(const uint16_t* cur, const uint16_t* refA, int32_t pitch, const uint16_t* refB) {
    const int32_t a = SseSums4x4_Sse2(cur, refA, pitch);
    const int32_t b = SseSums4x4_Sse2(cur, refB, pitch);
    return a < b ? a : b;
}

// 12 values per row: 16 bytes and 8 bytes, read exactly.
int32_t SseRgbSums4x4_Sse2(const uint16_t* cur, const uint16_t* ref, int32_t pitch) {
    const auto* c = reinterpret_cast<const uint8_t*>(cur);
    const auto* f = reinterpret_cast<const uint8_t*>(ref);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r, c += pitch, f += pitch) {
        // Values 0 to 7 of the row; the next line takes values 8 to 11.
        const __m128i d0 = _mm_sub_epi16(Load16(c), Load16(f));
        const __m128i d1 = _mm_sub_epi16(Load8(c + 16), Load8(f + 16));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
    }
    return HorizontalSum32(acc);
}

int32_t Sum4x4_Sse2(const uint8_t* src, int32_t pitch) {
    // unpacklo_epi32 puts the two rows' four bytes in the low 8 bytes; unpacklo_epi64 joins both
    // pairs, and psadbw against zero sums each 8-byte half. The total is at most 16 * 255 = 4080.
    const __m128i r01 = _mm_unpacklo_epi32(Load4(src), Load4(src + pitch));
    const __m128i r23 = _mm_unpacklo_epi32(Load4(src + 2 * ptrdiff_t{pitch}), Load4(src + 3 * ptrdiff_t{pitch}));
    return SadSum(_mm_sad_epu8(_mm_unpacklo_epi64(r01, r23), _mm_setzero_si128()));
}

int32_t Sum4x2_Sse2(const uint8_t* src, int32_t pitch) {
    const __m128i rows = _mm_unpacklo_epi32(Load4(src), Load4(src + pitch));
    // Only the low 64-bit lane is read; it holds the sum of the two rows' eight bytes, at most
    // 2040.
    return _mm_cvtsi128_si32(_mm_sad_epu8(rows, _mm_setzero_si128()));
}

// Rows of four B, G, R pixels: the rows are added in 16-bit lanes, then the four pixels of each
// component.
void SumRgb4x4_Sse2(const uint8_t* src, int32_t pitch, uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = zero, hi = zero;
    for (int r = 0; r < 4; ++r, src += pitch) {
        // Rows are 12 bytes: eight widened here, four in the next line; each 16-bit lane sums four
        // bytes, at most 1020.
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(Load8(src), zero));
        hi = _mm_add_epi16(hi, _mm_unpacklo_epi8(Load4(src + 8), zero));
    }
    alignas(16) uint16_t s[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(s + 8), hi);
    // Bytes 2, 5, 8 and 11 are the third component of each pixel, so out holds R, G, B in that
    // order, each at most 16 * 255 = 4080.
    out[0] = static_cast<uint16_t>(s[2] + s[5] + s[8] + s[11]);
    out[1] = static_cast<uint16_t>(s[1] + s[4] + s[7] + s[10]);
    out[2] = static_cast<uint16_t>(s[0] + s[3] + s[6] + s[9]);
}

} // namespace

// Of these slots, FillAvx2BlockMeasures reassigns none of SseSums4x4, SseSums4x4Best,
// SseRgbSums4x4, Sum4x4, Sum4x2 and SumRgb4x4.
void FillSse2BlockMeasures(TKernelTable& t) {
    t.Sad16x16 = Sad16_Sse2<16, THalfMode::Full>;
    t.Sad16x16V = Sad16_Sse2<16, THalfMode::V>;
    t.Sad16x16H = Sad16_Sse2<16, THalfMode::H>;
    t.Sad16x16HV = Sad16_Sse2<16, THalfMode::HV>;
    t.Sad16x8 = Sad16_Sse2<8, THalfMode::Full>;
    t.Sad16x8V = Sad16_Sse2<8, THalfMode::V>;
    t.Sad16x8H = Sad16_Sse2<8, THalfMode::H>;
    t.Sad16x8HV = Sad16_Sse2<8, THalfMode::HV>;
    t.SadRgb16x16 = SadRgb16x16_Sse2;
    t.Sad16x16Packed = Sad16x16Packed_Sse2;
    t.Sse16x16 = Sse16_Sse2<16, THalfMode::Full>;
    t.Sse16x16V = Sse16_Sse2<16, THalfMode::V>;
    t.Sse16x16H = Sse16_Sse2<16, THalfMode::H>;
    t.Sse16x16HV = Sse16_Sse2<16, THalfMode::HV>;
    t.Sse16x8 = Sse16_Sse2<8, THalfMode::Full>;
    t.Sse16x8V = Sse16_Sse2<8, THalfMode::V>;
    t.Sse16x8H = Sse16_Sse2<8, THalfMode::H>;
    t.Sse16x8HV = Sse16_Sse2<8, THalfMode::HV>;
    t.Sse16x16Packed = Sse16x16Packed_Sse2;
    t.SseSums4x4 = SseSums4x4_Sse2;
    t.SseSums4x4Best = SseSums4x4Best_Sse2;
    t.SseRgbSums4x4 = SseRgbSums4x4_Sse2;
    t.Sum4x4 = Sum4x4_Sse2;
    t.Sum4x2 = Sum4x2_Sse2;
    t.SumRgb4x4 = SumRgb4x4_Sse2;
}

} // namespace quillset::x86
