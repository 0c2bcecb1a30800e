// The resizer's passes with AVX2: four taps per step in the horizontal pass (two per 128-bit
// lane), 32 bytes per step in the vertical pass. Internal linkage only: this file is built for
// AVX2 and nothing of it may be shared.
#include <immintrin.h>

#include <cstring>

#include "source/resize/resize_kernels.h"

namespace quillset::x86 {
namespace {

// Taps 4g .. 4g + 3 of one output from the 16 bytes at p: the low lane holds taps 4g, 4g + 1 and
// the high lane taps 4g + 2, 4g + 3, each as 16-bit values channel by channel (c0(k), c0(k+1),
// c1(k), c1(k+1), ...; zeros where a 3-byte pixel has no fourth channel).
template <int Bpp>
inline __m256i TapQuad(const uint8_t* p) {
    const __m256i shuffle = Bpp == 3 ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,
                                                        6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1)
                                     : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                                        8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_shuffle_epi8(bytes, shuffle);
}

// The weighted tap sums of one output: its taps in quads, each lane holding half of the quad.
template <int Bpp>
inline __m256i OutputSums(const uint8_t* p, const __m256i* w, int32_t quads) {
    __m256i sums = _mm256_setzero_si256();
    for (int32_t g = 0; g < quads; ++g)
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(TapQuad<Bpp>(p + 4 * g * Bpp), _mm256_loadu_si256(w + g)));
    return sums;
}

// Clamped bytes of channel sums (32-bit lanes 0..3 of each 128-bit lane), shifted by 14.
inline __m256i ClampedBytes(__m256i sums) {
    const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(sums, 14), _mm256_setzero_si256());
    return _mm256_packus_epi16(v, v);
}

// Outputs from .. to - 1, two at a time (their lane halves are added in one step and stored from
// one vector); `base` holds the source from pixel `firstPixel` on.
template <int Bpp>
void HorizontalOutputs(uint8_t* dst, const uint8_t* base, int32_t firstPixel, const THorizontalTaps& taps,
                       int32_t from, int32_t to) {
    const int32_t quads = taps.VectorTaps / 4;
    auto weights = [&](int32_t i) {
        return reinterpret_cast<const __m256i*>(taps.VectorWeights) + static_cast<ptrdiff_t>(i) * quads;
    };
    auto source = [&](int32_t i) { return base + static_cast<ptrdiff_t>(taps.VectorFirst[i] - firstPixel) * Bpp; };
    int32_t i = from;
    for (; i + 2 <= to; i += 2) {
        const __m256i first = OutputSums<Bpp>(source(i), weights(i), quads);
        const __m256i second = OutputSums<Bpp>(source(i + 1), weights(i + 1), quads);
        const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(first, second, 0x20),
                                              _mm256_permute2x128_si256(first, second, 0x31));
        const __m256i bytes = ClampedBytes(sums);
        const int32_t a = _mm256_extract_epi32(bytes, 0), b = _mm256_extract_epi32(bytes, 4);
        std::memcpy(dst + static_cast<ptrdiff_t>(i) * Bpp, &a, Bpp);
        std::memcpy(dst + static_cast<ptrdiff_t>(i + 1) * Bpp, &b, Bpp);
    }
    if (i < to) {
        const __m256i sums = OutputSums<Bpp>(source(i), weights(i), quads);
        const __m256i bytes = ClampedBytes(_mm256_add_epi32(sums, _mm256_permute2x128_si256(sums, sums, 0x11)));
        const int32_t a = _mm256_extract_epi32(bytes, 0);
        std::memcpy(dst + static_cast<ptrdiff_t>(i) * Bpp, &a, Bpp);
    }
}

// The vector outputs: those that read the row itself, then those that read a padded copy of its
// end. Returns the outputs done.
template <int Bpp>
int32_t VectorOutputs(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    HorizontalOutputs<Bpp>(dst, src, 0, taps, 0, taps.VectorOutputs);
    if (taps.VectorCount == taps.VectorOutputs)
        return taps.VectorCount;
    alignas(32) uint8_t end[1024];
    const int32_t first = PadRowEnd(src, taps, end, sizeof(end));
    if (first < 0)
        return taps.VectorOutputs;
    HorizontalOutputs<Bpp>(dst, end, first, taps, taps.VectorOutputs, taps.VectorCount);
    return taps.VectorCount;
}

void HorizontalRow_Avx2(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    int32_t done = 0;
    if (taps.VectorTaps > 0 && taps.BytesPerPixel == 3)
        done = VectorOutputs<3>(dst, src, taps);
    else if (taps.VectorTaps > 0 && taps.BytesPerPixel == 4)
        done = VectorOutputs<4>(dst, src, taps);
    HorizontalOutputs_Reference(dst, src, taps, done, taps.Outputs);
}

inline int32_t PairWord(const int32_t* weights, int32_t count, int32_t k) {
    const auto low = static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k]));
    const auto high = 2 * k + 1 < count ? static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k + 1])) : 0u;
    return static_cast<int32_t>(low | high << 16);
}

inline __m256i Shifted(__m256i sums) { return _mm256_srai_epi32(sums, 14); }

void VerticalRow_Avx2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                      int32_t bytes) {
    if (!WeightsFitPairs(weights, count)) {
        VerticalBytes_Reference(dst, src, pitch, weights, count, 0, bytes);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const int32_t pairs = (count + 1) / 2;
    int32_t x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int32_t k = 0; k < pairs; ++k) {
            const uint8_t* upper = src + 2 * k * pitch + x;
            const uint8_t* lower = 2 * k + 1 < count ? upper + pitch : upper;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
            const __m256i w = _mm256_set1_epi32(PairWord(weights, count, k));
            // All in-lane: the packs below restore the byte order of each lane.
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        const __m256i low = _mm256_packs_epi32(Shifted(s0), Shifted(s1));
        const __m256i high = _mm256_packs_epi32(Shifted(s2), Shifted(s3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(low, high));
    }
    VerticalBytes_Reference(dst, src, pitch, weights, count, x, bytes);
}

} // namespace

void FillAvx2ResizeKernels(TResizeKernels& kernels) {
    kernels.HorizontalRow = &HorizontalRow_Avx2;
    kernels.VerticalRow = &VerticalRow_Avx2;
}

} // namespace quillset::x86
