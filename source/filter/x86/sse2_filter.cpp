// The video filter's kernels with SSE2: the deinterlacers' line kernels (16 bytes at a time, four
// pixels at a time for the motion masks) and the colour correction's steps (eight values at a
// time). Internal linkage only: this file is built for SSE2.
#include <emmintrin.h>

#include "source/filter/x86/filter_x86.h"
#include "source/filter/x86/line_kernels_impl.h"

namespace quillset::x86 {
namespace {

struct TSse2Bytes {
    using T = __m128i;
    static constexpr int32_t Bytes = 16;
    static T Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static T Avg(T a, T b) { return _mm_avg_epu8(a, b); }
    static T Min(T a, T b) { return _mm_min_epu8(a, b); }
    static T Max(T a, T b) { return _mm_max_epu8(a, b); }
    static T Select(T mask, T a, T b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Or(T a, T b) { return _mm_or_si128(a, b); }
    static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    static T Sub(T a, T b) { return _mm_sub_epi8(a, b); }
    static T Ones() { return _mm_set1_epi8(1); }
    static uint32_t MoveMask(T v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

// Four pixels: their weighted channels as 16-bit pairs (2 B, 4 G) and (3 R, 0), one pair per
// 32-bit lane, so that the multiply-add of a difference with itself gives each pixel's part of the
// distance in its own lane.
struct TSse2Pixels {
    using T = __m128i;
    struct W {
        __m128i blueGreen, red;
    };
    static constexpr int32_t Pixels = 4;
    static constexpr int32_t LoadBytes = 16;

    // Pixel k's three bytes move from 3k to 4k (byte shifts by k and a mask per lane), then to
    // their 16-bit halves, weighted.
    static W Load(const uint8_t* p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lane0 = _mm_and_si128(a, _mm_setr_epi32(0x00FFFFFF, 0, 0, 0));
        const __m128i lane1 = _mm_and_si128(_mm_slli_si128(a, 1), _mm_setr_epi32(0, 0x00FFFFFF, 0, 0));
        const __m128i lane2 = _mm_and_si128(_mm_slli_si128(a, 2), _mm_setr_epi32(0, 0, 0x00FFFFFF, 0));
        const __m128i lane3 = _mm_and_si128(_mm_slli_si128(a, 3), _mm_setr_epi32(0, 0, 0, 0x00FFFFFF));
        const __m128i pixels = _mm_or_si128(_mm_or_si128(lane0, lane1), _mm_or_si128(lane2, lane3));
        const __m128i byte = _mm_set1_epi32(0xFF);
        const __m128i blueGreen =
            _mm_or_si128(_mm_and_si128(pixels, byte), _mm_slli_epi32(_mm_and_si128(pixels, _mm_set1_epi32(0xFF00)), 8));
        const __m128i red = _mm_srli_epi32(pixels, 16);
        return {_mm_mullo_epi16(blueGreen, _mm_set1_epi32(2 | 4 << 16)), _mm_mullo_epi16(red, _mm_set1_epi32(3))};
    }

    // (2 dB)^2 + (4 dG)^2 + (3 dR)^2 per pixel.
    static T Distance(const W& p, const W& q) {
        const __m128i bg = _mm_sub_epi16(p.blueGreen, q.blueGreen), r = _mm_sub_epi16(p.red, q.red);
        return _mm_add_epi32(_mm_madd_epi16(bg, bg), _mm_madd_epi16(r, r));
    }
    static T Greater(T a, T b) { return _mm_cmpgt_epi32(a, b); }
    static T Max(T a, T b) {
        const __m128i m = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    static T Min(T a, T b) {
        const __m128i m = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a));
    }
    static T Add(T a, T b) { return _mm_add_epi32(a, b); }
    static T Shl1(T a) { return _mm_slli_epi32(a, 1); }
    static T Shl2(T a) { return _mm_slli_epi32(a, 2); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Or(T a, T b) { return _mm_or_si128(a, b); }
    static T Set(int32_t v) { return _mm_set1_epi32(v); }
    static T LoadDistances(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreDistances(int32_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void StoreMask(uint8_t* out, T m) {
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(m, m), m);
        const int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out, &word, 4);
    }
};

void AverageLine_Sse2(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n) { AverageLineImpl<TSse2Bytes>(d, a, b, n); }
void SmoothLine_Sse2(uint8_t* d, const uint8_t* u, const uint8_t* l, const uint8_t* b, int32_t n) {
    SmoothLineImpl<TSse2Bytes>(d, u, l, b, n);
}
void MedianLine_Sse2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l, int32_t n) {
    MedianLineImpl<TSse2Bytes>(d, a, b, e, l, n);
}
void MaskedMedianLine_Sse2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l,
                           const uint8_t* const m[3], int32_t w) {
    MaskedMedianLineImpl<TSse2Bytes>(d, a, b, e, l, m, w);
}
void MaskedSmoothLine_Sse2(uint8_t* d, const uint8_t* u, const uint8_t* l, const uint8_t* b, const uint8_t* const m[5],
                           int32_t w) {
    MaskedSmoothLineImpl<TSse2Bytes>(d, u, l, b, m, w);
}
void AnimeMask_Sse2(uint8_t* mask, const TMotionLines& m, int32_t w) { AnimeMaskImpl<TSse2Pixels>(mask, m, w); }
void Anime2Mask_Sse2(uint8_t* mask, const TMotionLines& m, int32_t w, TMaskCarry& c) {
    Anime2MaskImpl<TSse2Pixels>(mask, m, w, c);
}
void DoubleExMask_Sse2(uint8_t* mask, const TMotionLines& m, int32_t w) { DoubleExMaskImpl<TSse2Pixels>(mask, m, w); }

} // namespace

void FillSse2VideoFilterKernels(TVideoFilterKernels& k) {
    k.AverageLine = &AverageLine_Sse2;
    k.SmoothLine = &SmoothLine_Sse2;
    k.MedianLine = &MedianLine_Sse2;
    k.MaskedMedianLine = &MaskedMedianLine_Sse2;
    k.AnimeMask = &AnimeMask_Sse2;
    k.Anime2Mask = &Anime2Mask_Sse2;
    k.DoubleExMask = &DoubleExMask_Sse2;
    k.MaskedSmoothLine = &MaskedSmoothLine_Sse2;
    FillSse2ColorKernels(k);
}

} // namespace quillset::x86
