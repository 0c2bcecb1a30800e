// The resizer's passes with SSE2: 16-bit weights times pairs of taps (PMADDWD) into 32-bit sums.
// Internal linkage only: this file is built for SSE2 and nothing of it may be shared.
#include <emmintrin.h>

#include <cstring>

#include "source/resize/resize_kernels.h"

namespace quillset::x86 {
namespace {

// Taps k and k + 1 of one output as 16-bit values, channel by channel: c0(k), c0(k+1), c1(k),
// c1(k+1), ... (for 3-byte pixels the last two belong to the next pixel and get no use).
template <int Bpp>
inline __m128i TapPair(const uint8_t* p) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = Bpp == 3 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3)) : _mm_srli_epi64(a, 32);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), _mm_setzero_si128());
}

// The first Bpp bytes of the clamped, shifted channel sums.
template <int Bpp>
inline void StorePixel(uint8_t* out, __m128i sums) {
    __m128i v = _mm_srai_epi32(sums, 14);
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const int32_t word = _mm_cvtsi128_si32(v);
    std::memcpy(out, &word, Bpp);
}

// Outputs from .. to - 1; `base` holds the source from pixel `firstPixel` on.
template <int Bpp>
void HorizontalOutputs(uint8_t* dst, const uint8_t* base, int32_t firstPixel, const THorizontalTaps& taps,
                       int32_t from, int32_t to) {
    const int32_t pairs = taps.VectorTaps / 2;
    for (int32_t i = from; i < to; ++i) {
        const uint8_t* p = base + static_cast<ptrdiff_t>(taps.VectorFirst[i] - firstPixel) * Bpp;
        const auto* w = reinterpret_cast<const __m128i*>(taps.VectorWeights) + static_cast<ptrdiff_t>(i) * pairs;
        __m128i sums = _mm_setzero_si128();
        for (int32_t k = 0; k < pairs; ++k)
            sums = _mm_add_epi32(sums, _mm_madd_epi16(TapPair<Bpp>(p + 2 * k * Bpp), _mm_loadu_si128(w + k)));
        StorePixel<Bpp>(dst + static_cast<ptrdiff_t>(i) * Bpp, sums);
    }
}

// The vector outputs: those that read the row itself, then those that read a padded copy of its
// end. Returns the outputs done.
template <int Bpp>
int32_t VectorOutputs(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    HorizontalOutputs<Bpp>(dst, src, 0, taps, 0, taps.VectorOutputs);
    if (taps.VectorCount == taps.VectorOutputs)
        return taps.VectorCount;
    alignas(16) uint8_t end[1024];
    const int32_t first = PadRowEnd(src, taps, end, sizeof(end));
    if (first < 0)
        return taps.VectorOutputs;
    HorizontalOutputs<Bpp>(dst, end, first, taps, taps.VectorOutputs, taps.VectorCount);
    return taps.VectorCount;
}

void HorizontalRow_Sse2(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    int32_t done = 0;
    if (taps.VectorTaps > 0 && taps.BytesPerPixel == 3)
        done = VectorOutputs<3>(dst, src, taps);
    else if (taps.VectorTaps > 0 && taps.BytesPerPixel == 4)
        done = VectorOutputs<4>(dst, src, taps);
    HorizontalOutputs_Reference(dst, src, taps, done, taps.Outputs);
}

// The weighted tap sums of one 1-byte-pixel output, eight taps per step (its pair words follow
// one another), spread over four 32-bit lanes.
inline __m128i GraySums(const uint8_t* p, const __m128i* w, int32_t octets) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (int32_t g = 0; g < octets; ++g) {
        const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)), zero);
        sums = _mm_add_epi32(sums, _mm_madd_epi16(pixels, _mm_loadu_si128(w + g)));
    }
    return sums;
}

// 1-byte-pixel outputs from .. to - 1, four at a time; `base` holds the source from pixel
// `firstPixel` on.
void GrayOutputs(uint8_t* dst, const uint8_t* base, int32_t firstPixel, const THorizontalTaps& taps, int32_t from,
                 int32_t to) {
    const int32_t octets = taps.VectorTaps / 8;
    auto sums = [&](int32_t i) {
        return GraySums(base + (taps.VectorFirst[i] - firstPixel),
                        reinterpret_cast<const __m128i*>(taps.VectorWeights) + static_cast<ptrdiff_t>(i) * octets, octets);
    };
    const __m128i zero = _mm_setzero_si128();
    int32_t i = from;
    for (; i + 4 <= to; i += 4) {
        const __m128i s0 = sums(i), s1 = sums(i + 1), s2 = sums(i + 2), s3 = sums(i + 3);
        // Lane sums by transposition: (s0, s1, s2, s3) summed lane-wise.
        const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
        const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
        const __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(total, 14), zero);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
        std::memcpy(dst + i, &bytes, 4);
    }
    for (; i < to; ++i) {
        __m128i s = sums(i);
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(s, 14), zero);
        dst[i] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
    }
}

// A row of 1-byte pixels: the vector outputs on the row itself, then those on a padded copy of its
// end, then the reference for the rest.
void HorizontalGrayRow_Sse2(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    int32_t done = 0;
    if (taps.VectorTaps > 0 && taps.BytesPerPixel == 1) {
        GrayOutputs(dst, src, 0, taps, 0, taps.VectorOutputs);
        done = taps.VectorOutputs;
        alignas(16) uint8_t end[1024];
        const int32_t first = taps.VectorCount > done ? PadRowEnd(src, taps, end, sizeof(end)) : -1;
        if (first >= 0) {
            GrayOutputs(dst, end, first, taps, done, taps.VectorCount);
            done = taps.VectorCount;
        }
    }
    HorizontalOutputs_Reference(dst, src, taps, done, taps.Outputs);
}

// The pair word of taps 2k and 2k + 1 (a missing odd tap weighs 0).
inline int32_t PairWord(const int32_t* weights, int32_t count, int32_t k) {
    const auto low = static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k]));
    const auto high = 2 * k + 1 < count ? static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k + 1])) : 0u;
    return static_cast<int32_t>(low | high << 16);
}

inline __m128i Shifted(__m128i sums) { return _mm_srai_epi32(sums, 14); }

void VerticalRow_Sse2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                      int32_t bytes) {
    if (!WeightsFitPairs(weights, count)) {
        VerticalBytes_Reference(dst, src, pitch, weights, count, 0, bytes);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const int32_t pairs = (count + 1) / 2;
    int32_t x = 0;
    for (; x + 16 <= bytes; x += 16) {
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const uint8_t* upper = src + 2 * k * pitch + x;
            const uint8_t* lower = 2 * k + 1 < count ? upper + pitch : upper;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
            const __m128i w = _mm_set1_epi32(PairWord(weights, count, k));
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        const __m128i low = _mm_packs_epi32(Shifted(s0), Shifted(s1));
        const __m128i high = _mm_packs_epi32(Shifted(s2), Shifted(s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(low, high));
    }
    VerticalBytes_Reference(dst, src, pitch, weights, count, x, bytes);
}

} // namespace

void FillSse2ResizeKernels(TResizeKernels& kernels) {
    kernels.HorizontalRow = &HorizontalRow_Sse2;
    kernels.HorizontalGrayRow = &HorizontalGrayRow_Sse2;
    kernels.VerticalRow = &VerticalRow_Sse2;
}

} // namespace quillset::x86
