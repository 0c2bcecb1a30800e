// The colour correction's steps with SSE2, eight values at a time (the table step has no SSE2
// form: without gathers the reference is as fast). Internal linkage only: built for SSE2.
#include <emmintrin.h>

#include <cstring>

#include "source/filter/x86/filter_x86.h"

namespace quillset::x86 {
namespace {

// Unaligned forms, so plane and row offsets need no 16-byte alignment.
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Four pixels at p (reads 16 bytes) as 32-bit lanes B | G << 8 | R << 16.
inline __m128i LoadPixels(const uint8_t* p) {
    const __m128i a = Load(p);
    const __m128i lane0 = _mm_and_si128(a, _mm_setr_epi32(0x00FFFFFF, 0, 0, 0));
    // Shifting left one byte moves pixel 1 from bytes 3..5 to bytes 4..6, which is dword 1. The
    // mask clears each lane's top byte.
    const __m128i lane1 = _mm_and_si128(_mm_slli_si128(a, 1), _mm_setr_epi32(0, 0x00FFFFFF, 0, 0));
    const __m128i lane2 = _mm_and_si128(_mm_slli_si128(a, 2), _mm_setr_epi32(0, 0, 0x00FFFFFF, 0));
    const __m128i lane3 = _mm_and_si128(_mm_slli_si128(a, 3), _mm_setr_epi32(0, 0, 0, 0x00FFFFFF));
    return _mm_or_si128(_mm_or_si128(lane0, lane1), _mm_or_si128(lane2, lane3));
}

// The reverse: four 32-bit pixels to 12 bytes at p (writes exactly 12).
inline void StorePixels(uint8_t* p, __m128i v) {
    const __m128i lane0 = _mm_and_si128(v, _mm_setr_epi32(0x00FFFFFF, 0, 0, 0));
    // Right shifts by 1, 2 and 3 bytes undo LoadPixels' left shifts, closing the gaps between
    // pixels.
    const __m128i lane1 = _mm_srli_si128(_mm_and_si128(v, _mm_setr_epi32(0, 0x00FFFFFF, 0, 0)), 1);
    const __m128i lane2 = _mm_srli_si128(_mm_and_si128(v, _mm_setr_epi32(0, 0, 0x00FFFFFF, 0)), 2);
    const __m128i lane3 = _mm_srli_si128(_mm_and_si128(v, _mm_setr_epi32(0, 0, 0, 0x00FFFFFF)), 3);
    const __m128i packed = _mm_or_si128(_mm_or_si128(lane0, lane1), _mm_or_si128(lane2, lane3));
    // Eight bytes here and four below give exactly 12, so the pixel after these four is never
    // overwritten.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
    std::memcpy(p + 8, &last, 4);
}

// x = (v * 16383 + 127) div 255 = 64 v + ((63 v + 127) * 0x8081) >> 23, exact for v in 0..255.
inline __m128i ToEngineValue(__m128i v) {
    // 63 * 255 + 127 = 16192 fits in 16 bits, so the low-half multiply is exact.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(63)), _mm_set1_epi16(127));
    // As an unsigned 16-bit value, -32639 is 0x8081. mulhi supplies >> 16 and the shift by 7 the
    // rest of >> 23. For v = 255, 64 * 255 + 63 = 16383.
    return _mm_add_epi16(_mm_slli_epi16(v, 6), _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(-32639)), 7));
}

void ToEngine_Sse2(int16_t* const planes[3], const uint8_t* in, int32_t width) {
    int32_t x = 0;
    // The second load reads 16 bytes from 3 x + 12, ending at 3 (x + 8) + 4, so both loads stay in
    // the row. Width 9 goes entirely to the reference; width 10 runs one vector step.
    for (; (x + 8) * 3 + 4 <= width * 3; x += 8) {
        const __m128i first = LoadPixels(in + 3 * x), second = LoadPixels(in + 3 * x + 12);
        const __m128i byte = _mm_set1_epi32(0xFF);
        for (int32_t c = 0; c < 3; ++c) {
            // Channel c is byte c of each lane, so planes 0, 1 and 2 receive bytes 0, 1 and 2 of
            // each pixel.
            const __m128i a = _mm_and_si128(_mm_srli_epi32(first, 8 * c), byte);
            const __m128i b = _mm_and_si128(_mm_srli_epi32(second, 8 * c), byte);
            // Values are 0..255, so the signed pack never saturates.
            Store(planes[c] + x, ToEngineValue(_mm_packs_epi32(a, b)));
        }
    }
    // The reference converts the pixels left after the last whole step, possibly none.
    int16_t* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    VideoFilterKernels_Reference().ToEngine(rest, in + 3 * x, width - x);
}

// v = (min(max(x, 0), 16383) * 255 + 8191) div 16383 for four values, as 32-bit lanes; the
// division by 2^14 - 1 is (t + (t >> 14) + 1) >> 14, exact for these t.
inline __m128i FromEngineValues(__m128i x16) {
    const __m128i t = _mm_madd_epi16(x16, _mm_set1_epi32(255 | 8191 << 16));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 14)), _mm_set1_epi32(1)), 14);
}

void FromEngine_Sse2(uint8_t* out, const int16_t* const planes[3], int32_t width) {
    int32_t x = 0;
    // The 1 beside each value makes the multiply-add also add the 8191 rounding term.
    const __m128i one = _mm_set1_epi16(1);
    for (; x + 8 <= width; x += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int32_t c = 0; c < 3; ++c) {
            // Clamping first keeps each value in 0..16383. For example, 16383 gives t = 4185856
            // and then 255, and 0 gives 0.
            const __m128i v = _mm_min_epi16(_mm_max_epi16(Load(planes[c] + x), _mm_setzero_si128()), _mm_set1_epi16(16383));
            // The low unpack handles pixels x..x+3 and the high one x+4..x+7. Each channel is
            // shifted to byte c, matching LoadPixels' layout.
            lo = _mm_or_si128(lo, _mm_slli_epi32(FromEngineValues(_mm_unpacklo_epi16(v, one)), 8 * c));
            hi = _mm_or_si128(hi, _mm_slli_epi32(FromEngineValues(_mm_unpackhi_epi16(v, one)), 8 * c));
        }
        StorePixels(out + 3 * x, lo);
        StorePixels(out + 3 * x + 12, hi);
    }
    const int16_t* const rest[3] = {planes[0] + x, planes[1] + x, planes[2] + x};
    VideoFilterKernels_Reference().FromEngine(out + 3 * x, rest, width - x);
}

void Offset_Sse2(int16_t* plane, int32_t offset, int32_t count) {
    // An offset outside the 16-bit range cannot be broadcast to 16-bit lanes, so the reference
    // handles the whole plane.
    if (offset < -32768 || offset > 32767) {
        VideoFilterKernels_Reference().Offset(plane, offset, count);
        return;
    }
    const __m128i o = _mm_set1_epi16(static_cast<int16_t>(offset));
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        Store(plane + i, _mm_adds_epi16(Load(plane + i), o));
    VideoFilterKernels_Reference().Offset(plane + i, offset, count - i);
}

// 8192 + ((x - 8192) * factor + 2048) >> 12 = (x * factor - (8192 * factor - 2048)) >> 12 + 8192.
void Scale_Sse2(int16_t* plane, int32_t factor, int32_t count) {
    const __m128i f = _mm_set1_epi32(factor); // 16-bit pairs (factor, 0)
    // Folds the centre and the rounding into one constant. With factor 4096, 8192 maps to (8192 *
    // 4096 - 8192 * 4096 + 2048) >> 12 + 8192 = 8192.
    const __m128i k = _mm_set1_epi32(8192 * factor - 2048);
    const __m128i centre = _mm_set1_epi32(8192);
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = Load(plane + i);
        // Each value is paired with zero, so the multiply-add gives x * factor per lane. The
        // arithmetic shift rounds down, and the final pack saturates to 16 bits.
        const __m128i lo = _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, zero), f), k), 12), centre);
        const __m128i hi = _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, zero), f), k), 12), centre);
        Store(plane + i, _mm_packs_epi32(lo, hi));
    }
    VideoFilterKernels_Reference().Scale(plane + i, factor, count - i);
}

// The low 32 bits of the products of signed 32-bit lanes.
inline __m128i Mul32(__m128i a, __m128i b) {
    // _mm_mul_epu32 multiplies lanes 0 and 2 into 64-bit products. Their low 32 bits are the same
    // for signed and unsigned inputs.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Each shuffle moves the low halves (dwords 0 and 2) to dwords 0 and 1. The interleave then
    // puts the lanes back in order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Unpacking a value with itself puts it in both 16-bit halves. The arithmetic shift keeps its
// sign.
inline __m128i Widen(__m128i lanes) { return _mm_srai_epi32(lanes, 16); } // the high 16 bits, sign-extended

// Four pixels of the colour-difference step from 16-bit pairs (r, g) and (b, 1) and the 32-bit b
// and r; returns b, g, r as 32-bit lanes in out.
inline void ColorDifference4(__m128i rg, __m128i b1, __m128i b, __m128i r, __m128i blue, __m128i red, __m128i out[3]) {
    // Computes (4899 r + 9617 g + 1868 b + 8192) >> 14, with the pair (b, 1) supplying the
    // rounding term. The weights sum to 16384, so r = g = b = 1000 gives y = 1000.
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, _mm_set1_epi32(4899 | 9617 << 16)),
                                                   _mm_madd_epi16(b1, _mm_set1_epi32(1868 | 8192 << 16))),
                                     14);
    const __m128i round = _mm_set1_epi32(2048);
    // blue and red scale with 12 fractional bits. With blue = 4096, cb = b - y, so out[0] = b.
    const __m128i cb = _mm_srai_epi32(_mm_add_epi32(Mul32(_mm_sub_epi32(b, y), blue), round), 12);
    const __m128i cr = _mm_srai_epi32(_mm_add_epi32(Mul32(_mm_sub_epi32(r, y), red), round), 12);
    // The green output is y minus a weighted mix of the two scaled differences, rounded the same
    // way.
    const __m128i mix = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(Mul32(cr, _mm_set1_epi32(2087)), Mul32(cb, _mm_set1_epi32(796))), round), 12);
    out[0] = _mm_add_epi32(y, cb);
    out[1] = _mm_sub_epi32(y, mix);
    out[2] = _mm_add_epi32(y, cr);
}

void ColorDifference_Sse2(int16_t* const planes[3], int32_t blue, int32_t red, int32_t count) {
    // The 1 completes the (b, 1) pairs.
    const __m128i vb = _mm_set1_epi32(blue), vr = _mm_set1_epi32(red), one = _mm_set1_epi16(1);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i b = Load(planes[0] + i), g = Load(planes[1] + i), r = Load(planes[2] + i);
        __m128i lo[3], hi[3];
        // lo covers values i..i+3 and hi covers i+4..i+7.
        ColorDifference4(_mm_unpacklo_epi16(r, g), _mm_unpacklo_epi16(b, one), Widen(_mm_unpacklo_epi16(b, b)),
                         Widen(_mm_unpacklo_epi16(r, r)), vb, vr, lo);
        ColorDifference4(_mm_unpackhi_epi16(r, g), _mm_unpackhi_epi16(b, one), Widen(_mm_unpackhi_epi16(b, b)),
                         Widen(_mm_unpackhi_epi16(r, r)), vb, vr, hi);
        // Outputs outside -32768..32767 saturate when packed.
        for (int32_t c = 0; c < 3; ++c)
            Store(planes[c] + i, _mm_packs_epi32(lo[c], hi[c]));
    }
    // The reference handles the count - i remaining values.
    int16_t* const rest[3] = {planes[0] + i, planes[1] + i, planes[2] + i};
    VideoFilterKernels_Reference().ColorDifference(rest, blue, red, count - i);
}

} // namespace

// Sets five pointers. All other fields keep whatever value they already had.
void FillSse2ColorKernels(TVideoFilterKernels& k) {
    k.ToEngine = &ToEngine_Sse2;
    k.FromEngine = &FromEngine_Sse2;
    k.Offset = &Offset_Sse2;
    k.Scale = &Scale_Sse2;
    k.ColorDifference = &ColorDifference_Sse2;
}

} // namespace quillset::x86
