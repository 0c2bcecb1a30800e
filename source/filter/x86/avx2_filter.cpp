// The deinterlacers' line kernels with AVX2: 32 bytes at a time, eight pixels at a time for the
// motion masks. Internal linkage only: this file is built for AVX2.
#include <immintrin.h>

#include "source/filter/x86/filter_x86.h"
#include "source/filter/x86/line_kernels_impl.h"

namespace quillset::x86 {
namespace {

// Byte vector type for the templates in line_kernels_impl.h, 32 unsigned byte lanes per vector.
// Every load and store is unaligned, so row pointers need no 32-byte alignment.
struct TAvx2Bytes {
    using T = __m256i;
    static constexpr int32_t Bytes = 32;
    static T Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Rounds up: (a + b + 1) >> 1 per byte. For example, 3 and 4 give 4.
    static T Avg(T a, T b) { return _mm256_avg_epu8(a, b); }
    static T Min(T a, T b) { return _mm256_min_epu8(a, b); }
    static T Max(T a, T b) { return _mm256_max_epu8(a, b); }
    // blendv takes its second operand wherever a mask byte's top bit is set. The arguments are
    // swapped so that a wins where the mask is set. ExpandMasks only produces 0x00 or 0xFF bytes.
    static T Select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Or(T a, T b) { return _mm256_or_si256(a, b); }
    static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    // Wrapping byte subtraction. FloorAvg only subtracts 1 where the rounded-up average is at
    // least 1, so the result never wraps.
    static T Sub(T a, T b) { return _mm256_sub_epi8(a, b); }
    static T Ones() { return _mm256_set1_epi8(1); }
    // Packs the top bit of each of the 32 bytes into one word. ExpandMasks takes eight bits at a
    // time, one group per eight pixels.
    static uint32_t MoveMask(T v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
};

// Eight pixels: their weighted channels as 16-bit pairs (2 B, 4 G) and (3 R, 0), one pair per
// 32-bit lane in pixel order, so that the multiply-add of a difference with itself gives each
// pixel's part of the distance in its own lane.
struct TAvx2Pixels {
    using T = __m256i;
    // Two vectors because the four weighted channels of eight pixels fill more than one 256-bit
    // register.
    struct W {
        __m256i blueGreen, red;
    };
    static constexpr int32_t Pixels = 8;
    // A load reads 32 bytes but uses only the first 24. LoadFits therefore needs 32 bytes from x
    // within the row. At width 11 (33 bytes), x = 0 runs vectorised and the last three pixels go
    // to the reference.
    static constexpr int32_t LoadBytes = 32;

    // Bytes 0..11 to the low lane and 12..23 to the high lane, then each pixel's channels to its
    // lane's 16-bit halves, weighted.
    static W Load(const uint8_t* p) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // _mm256_shuffle_epi8 cannot move bytes across 128-bit lanes, so each lane must first hold
        // its own four pixels.
        const __m256i halves = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5));
        // A shuffle index with its top bit set writes zero, so each selected channel byte becomes
        // a zero-extended 16-bit value.
        const __m256i blueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1,
                                                   3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
        const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1, 5,
                                             -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
        // Weighted channels reach at most 4 * 255 = 1020, so the differences and their squares fit
        // the 16-bit multiply and the 32-bit multiply-add.
        return {_mm256_mullo_epi16(_mm256_shuffle_epi8(halves, blueGreen), _mm256_set1_epi32(2 | 4 << 16)),
                _mm256_mullo_epi16(_mm256_shuffle_epi8(halves, red), _mm256_set1_epi32(3))};
    }

    // (2 dB)^2 + (4 dG)^2 + (3 dR)^2 per pixel.
    static T Distance(const W& p, const W& q) {
        const __m256i bg = _mm256_sub_epi16(p.blueGreen, q.blueGreen), r = _mm256_sub_epi16(p.red, q.red);
        // The largest possible distance is 255^2 * (4 + 16 + 9) = 1885725. Four times that still
        // fits a signed 32-bit lane, so Greater on Shl2 results stays correct.
        return _mm256_add_epi32(_mm256_madd_epi16(bg, bg), _mm256_madd_epi16(r, r));
    }
    static T Greater(T a, T b) { return _mm256_cmpgt_epi32(a, b); }
    static T Max(T a, T b) { return _mm256_max_epi32(a, b); }
    static T Min(T a, T b) { return _mm256_min_epi32(a, b); }
    static T Add(T a, T b) { return _mm256_add_epi32(a, b); }
    static T Shl1(T a) { return _mm256_slli_epi32(a, 1); }
    static T Shl2(T a) { return _mm256_slli_epi32(a, 2); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Or(T a, T b) { return _mm256_or_si256(a, b); }
    static T Set(int32_t v) { return _mm256_set1_epi32(v); }
    static T LoadDistances(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreDistances(int32_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void StoreMask(uint8_t* out, T m) {
        // Signed saturation keeps 0 and -1 as 0x00 and 0xFF. Because the packs work per 128-bit
        // lane, pixels 0..3 end up in dword 0 and pixels 4..7 in dword 4.
        const __m256i words = _mm256_packs_epi32(m, m);
        const __m256i bytes = _mm256_packs_epi16(words, words);
        const int32_t low = _mm256_extract_epi32(bytes, 0), high = _mm256_extract_epi32(bytes, 4);
        std::memcpy(out, &low, 4);
        std::memcpy(out + 4, &high, 4);
    }
};

// The unmasked kernels count bytes in n. The masked and mask kernels count pixels of 3 bytes in w.
void AverageLine_Avx2(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n) { AverageLineImpl<TAvx2Bytes>(d, a, b, n); }
void SmoothLine_Avx2(uint8_t* d, const uint8_t* u, const uint8_t* l, const uint8_t* b, int32_t n) {
    SmoothLineImpl<TAvx2Bytes>(d, u, l, b, n);
}
void MedianLine_Avx2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l, int32_t n) {
    MedianLineImpl<TAvx2Bytes>(d, a, b, e, l, n);
}
// The three masks are one-byte-per-pixel rows. A pixel counts as moving if any of them is set.
void MaskedMedianLine_Avx2(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l,
                           const uint8_t* const m[3], int32_t w) {
    MaskedMedianLineImpl<TAvx2Bytes>(d, a, b, e, l, m, w);
}
void MaskedSmoothLine_Avx2(uint8_t* d, const uint8_t* u, const uint8_t* l, const uint8_t* b, const uint8_t* const m[5],
                           int32_t w) {
    MaskedSmoothLineImpl<TAvx2Bytes>(d, u, l, b, m, w);
}
void AnimeMask_Avx2(uint8_t* mask, const TMotionLines& m, int32_t w) { AnimeMaskImpl<TAvx2Pixels>(mask, m, w); }
// The carry receives this row's downward distances. When carry.Valid is set, the upward distances
// are read back from it instead of recomputed.
void Anime2Mask_Avx2(uint8_t* mask, const TMotionLines& m, int32_t w, TMaskCarry& c) {
    Anime2MaskImpl<TAvx2Pixels>(mask, m, w, c);
}
void DoubleExMask_Avx2(uint8_t* mask, const TMotionLines& m, int32_t w) { DoubleExMaskImpl<TAvx2Pixels>(mask, m, w); }

} // namespace

// Overwrites eight line-kernel pointers and then the colour ones, leaving other fields unchanged.
// The table may only be used on a processor with AVX2.
void FillAvx2VideoFilterKernels(TVideoFilterKernels& k) {
    k.AverageLine = &AverageLine_Avx2;
    k.SmoothLine = &SmoothLine_Avx2;
    k.MedianLine = &MedianLine_Avx2;
    k.MaskedMedianLine = &MaskedMedianLine_Avx2;
    k.AnimeMask = &AnimeMask_Avx2;
    k.Anime2Mask = &Anime2Mask_Avx2;
    k.DoubleExMask = &DoubleExMask_Avx2;
    k.MaskedSmoothLine = &MaskedSmoothLine_Avx2;
    FillAvx2ColorKernels(k);
}

} // namespace quillset::x86
