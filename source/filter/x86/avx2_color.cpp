// The colour correction's steps with AVX2, sixteen values at a time; the table step gathers.
// Internal linkage only: built for AVX2.
#include <immintrin.h>

#include <cstring>

#include "source/filter/x86/filter_x86.h"

namespace quillset::x86 {
namespace {

// These are unaligned loads and stores, so plane and row pointers need no 32-byte alignment.
inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Eight pixels at p (reads 32 bytes) as 32-bit lanes B | G << 8 | R << 16.
inline __m256i LoadPixels(const uint8_t* p) {
    // Bytes 0 to 11 go to the low 128-bit lane and bytes 12 to 23 to the high lane, as four 32-bit
    // words each; the shuffle then spreads each 3-byte pixel into one lane with a zero top byte.
    const __m256i halves = _mm256_permutevar8x32_epi32(Load(p), _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
    return _mm256_shuffle_epi8(halves, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                                        3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

// The reverse: eight 32-bit pixels to 24 bytes at p (writes exactly 24).
inline void StorePixels(uint8_t* p, __m256i v) {
    // Each 128-bit lane drops the zero top byte of its four pixels, leaving 12 bytes at its start.
    const __m256i packed = _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    // Joins the two 12-byte runs into 24 contiguous bytes; the 16-byte and 8-byte stores below
    // write only those.
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(joined, 1));
}

// Maps 0..255 onto 0..16383 as v * 64 + (v * 63 + 127) / 255, with the division done by the
// multiply-high and shift; 0 gives 0, and 255 gives 16320 + 63 = 16383.
inline __m256i ToEngineValue(__m256i v) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(63)), _mm256_set1_epi16(127));
    return _mm256_add_epi16(_mm256_slli_epi16(v, 6), _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(-32639)), 7));
}

void ToEngine_Avx2(int16_t* const planes[3], const uint8_t* in, int32_t width) {
    int32_t x = 0;
    const __m256i byte = _mm256_set1_epi32(0xFF);
    // Each load reads 8 bytes past its 24 pixels, so a block runs only while the second load ends
    // inside the row: width 19 does one block (56 <= 57), and width 16 leaves everything to the
    // reference kernel.
    for (; (x + 16) * 3 + 8 <= width * 3; x += 16) {
        const __m256i first = LoadPixels(in + 3 * x), second = LoadPixels(in + 3 * x + 24);
        for (int32_t c = 0; c < 3; ++c) {
            const __m256i a = _mm256_and_si256(_mm256_srli_epi32(first, 8 * c), byte);
            const __m256i b = _mm256_and_si256(_mm256_srli_epi32(second, 8 * c), byte);
            // Packing works per 128-bit lane and leaves the order a0-3, b0-3, a4-7, b4-7; the
            // permute restores a0-7 followed by b0-7.
            const __m256i values = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
            Store(planes[c] + x, ToEngineValue(values));
        }
    }
    // The leftover pixels go through the reference kernels at the same offsets.
    int16_t* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    VideoFilterKernels_Reference().ToEngine(rest, in + 3 * x, width - x);
}

// Each 32-bit lane holds the pair (x, 1), so t = 255 * x + 8191, and (t + (t >> 14) + 1) >> 14
// rounds x * 255 / 16383: 16383 gives 255 and 0 gives 0.
inline __m256i FromEngineValues(__m256i x16) {
    const __m256i t = _mm256_madd_epi16(x16, _mm256_set1_epi32(255 | 8191 << 16));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 14)), _mm256_set1_epi32(1)), 14);
}

void FromEngine_Avx2(uint8_t* out, const int16_t* const planes[3], int32_t width) {
    int32_t x = 0;
    const __m256i one = _mm256_set1_epi16(1);
    for (; x + 16 <= width; x += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int32_t c = 0; c < 3; ++c) {
            // Clamping to 0..16383 keeps every result in one byte, so the shifted ORs below never
            // spill into a neighbouring channel.
            const __m256i clamped =
                _mm256_min_epi16(_mm256_max_epi16(Load(planes[c] + x), _mm256_setzero_si256()), _mm256_set1_epi16(16383));
            // Values 0..7 to the low unpack, 8..15 to the high one.
            const __m256i v = _mm256_permute4x64_epi64(clamped, _MM_SHUFFLE(3, 1, 2, 0));
            // Channel c lands in byte c of each pixel lane, the layout StorePixels expects.
            lo = _mm256_or_si256(lo, _mm256_slli_epi32(FromEngineValues(_mm256_unpacklo_epi16(v, one)), 8 * c));
            hi = _mm256_or_si256(hi, _mm256_slli_epi32(FromEngineValues(_mm256_unpackhi_epi16(v, one)), 8 * c));
        }
        StorePixels(out + 3 * x, lo);
        StorePixels(out + 3 * x + 24, hi);
    }
    const int16_t* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    VideoFilterKernels_Reference().FromEngine(out + 3 * x, rest, width - x);
}

void Offset_Avx2(int16_t* plane, int32_t offset, int32_t count) {
    // The saturating 16-bit add needs the offset to fit in 16 bits; a larger offset sends the
    // whole plane to the reference kernel.
    if (offset < -32768 || offset > 32767) {
        VideoFilterKernels_Reference().Offset(plane, offset, count);
        return;
    }
    const __m256i o = _mm256_set1_epi16(static_cast<int16_t>(offset));
    int32_t i = 0;
    // Sums clamp to -32768..32767 instead of wrapping.
    for (; i + 16 <= count; i += 16)
        Store(plane + i, _mm256_adds_epi16(Load(plane + i), o));
    VideoFilterKernels_Reference().Offset(plane + i, offset, count - i);
}

void Scale_Avx2(int16_t* plane, int32_t factor, int32_t count) {
    const __m256i f = _mm256_set1_epi32(factor);
    // The pairs (v, 0) meet factor's two 16-bit halves, so only its low half, taken as signed,
    // multiplies v. Subtracting k gives ((v - 8192) * factor + 2048) >> 12, plus 8192: a scale
    // about 8192 in steps of 1/4096, e.g. factor 8192 turns 10000 into 11808.
    const __m256i k = _mm256_set1_epi32(8192 * factor - 2048);
    const __m256i centre = _mm256_set1_epi32(8192);
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = Load(plane + i);
        const __m256i lo = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_sub_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v, zero), f), k), 12), centre);
        const __m256i hi = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_sub_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v, zero), f), k), 12), centre);
        // Results outside the 16-bit range saturate when packed.
        Store(plane + i, _mm256_packs_epi32(lo, hi));
    }
    VideoFilterKernels_Reference().Scale(plane + i, factor, count - i);
}

// Eight table entries for eight 32-bit indexes: the 16-bit entries are read as 32-bit words (the
// table's extra entry covers the last one) and cut to their low half, sign-extended.
inline __m256i Gather(const int16_t* table, __m256i index) {
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
    return _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16);
}

void Table_Avx2(int16_t* plane, const int16_t* table, int32_t shift, int32_t count) {
    const __m256i bias = _mm256_set1_epi32(32768);
    const __m128i by = _mm_cvtsi32_si128(shift);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = Load(plane + i);
        // Unpacking a value with itself and shifting right by 16 sign-extends it to 32 bits.
        const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16);
        const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16);
        // Adding 32768 makes the index 0..65535 before the shift, so with shift 8 the values
        // -32768 and 32767 read entries 0 and 255.
        const __m256i a = Gather(table, _mm256_srl_epi32(_mm256_add_epi32(lo, bias), by));
        const __m256i b = Gather(table, _mm256_srl_epi32(_mm256_add_epi32(hi, bias), by));
        Store(plane + i, _mm256_packs_epi32(a, b));
    }
    VideoFilterKernels_Reference().Table(plane + i, table, shift, count - i);
}

inline __m256i Widen(__m256i lanes) { return _mm256_srai_epi32(lanes, 16); }

inline void ColorDifference8(__m256i rg, __m256i b1, __m256i b, __m256i r, __m256i blue, __m256i red, __m256i out[3]) {
    // The weights pair r with g and b with the constant 1, so the 8192 term rounds the >> 14. The
    // three weights sum to 16384, so a grey pixel with r = g = b gets y equal to that value.
    const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(4899 | 9617 << 16)),
                                                         _mm256_madd_epi16(b1, _mm256_set1_epi32(1868 | 8192 << 16))),
                                        14);
    const __m256i round = _mm256_set1_epi32(2048);
    // blue and red scale the differences in steps of 1/4096, rounded.
    const __m256i cb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(b, y), blue), round), 12);
    const __m256i cr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(r, y), red), round), 12);
    // With blue and red at 4096, cb and cr are exactly b - y and r - y, so blue and red come back
    // unchanged. A grey pixel also keeps its green, since cb, cr and mix are then 0.
    const __m256i mix = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(2087)),
                                                                            _mm256_mullo_epi32(cb, _mm256_set1_epi32(796))),
                                                           round),
                                          12);
    out[0] = _mm256_add_epi32(y, cb);
    out[1] = _mm256_sub_epi32(y, mix);
    out[2] = _mm256_add_epi32(y, cr);
}

void ColorDifference_Avx2(int16_t* const planes[3], int32_t blue, int32_t red, int32_t count) {
    const __m256i vb = _mm256_set1_epi32(blue), vr = _mm256_set1_epi32(red), one = _mm256_set1_epi16(1);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Plane 0 holds blue, 1 green and 2 red.
        const __m256i b = Load(planes[0] + i), g = Load(planes[1] + i), r = Load(planes[2] + i);
        __m256i lo[3], hi[3];
        ColorDifference8(_mm256_unpacklo_epi16(r, g), _mm256_unpacklo_epi16(b, one), Widen(_mm256_unpacklo_epi16(b, b)),
                         Widen(_mm256_unpacklo_epi16(r, r)), vb, vr, lo);
        ColorDifference8(_mm256_unpackhi_epi16(r, g), _mm256_unpackhi_epi16(b, one), Widen(_mm256_unpackhi_epi16(b, b)),
                         Widen(_mm256_unpackhi_epi16(r, r)), vb, vr, hi);
        // Packing saturates results outside the 16-bit range.
        for (int32_t c = 0; c < 3; ++c)
            Store(planes[c] + i, _mm256_packs_epi32(lo[c], hi[c]));
    }
    int16_t* const rest[3] = {planes[0] + i, planes[1] + i, planes[2] + i};
    VideoFilterKernels_Reference().ColorDifference(rest, blue, red, count - i);
}

} // namespace

// Sets only the six colour step pointers; any other member of k keeps whatever it held.
void FillAvx2ColorKernels(TVideoFilterKernels& k) {
    k.ToEngine = &ToEngine_Avx2;
    k.FromEngine = &FromEngine_Avx2;
    k.Offset = &Offset_Avx2;
    k.Scale = &Scale_Avx2;
    k.Table = &Table_Avx2;
    k.ColorDifference = &ColorDifference_Avx2;
}

} // namespace quillset::x86
