// The resizer's passes with AVX2: four taps per step in the horizontal pass (two per 128-bit
// lane), two outputs of eight taps per step for 1-byte pixels, 32 bytes per step in the vertical
// pass. Internal linkage only: this file is built for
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

// The weighted tap sums of two 1-byte-pixel outputs at once, eight taps per step: the low lane
// holds the four partial sums of the output at p (weights wp), the high lane those of the output
// at q (weights wq).
inline __m256i GrayPairSums(const uint8_t* p, const uint8_t* q, const __m128i* wp, const __m128i* wq,
                            int32_t octets) {
    __m256i sums = _mm256_setzero_si256();
    for (int32_t g = 0; g < octets; ++g) {
        const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 8 * g)));
        const __m256i weights = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(wp + g)),
                                                        _mm_loadu_si128(wq + g), 1);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), weights));
    }
    return sums;
}

// 1-byte-pixel outputs from .. to - 1, eight at a time (outputs i + k and i + 4 + k share a
// vector, so that three horizontal additions leave i .. i + 3 in the low lane and i + 4 .. i + 7
// in the high one); `base` holds the source from pixel `firstPixel` on.
void GrayOutputs(uint8_t* dst, const uint8_t* base, int32_t firstPixel, const THorizontalTaps& taps, int32_t from,
                 int32_t to) {
    const int32_t octets = taps.VectorTaps / 8;
    const auto* weights = reinterpret_cast<const __m128i*>(taps.VectorWeights);
    auto source = [&](int32_t i) { return base + (taps.VectorFirst[i] - firstPixel); };
    auto sums = [&](int32_t i, int32_t j) {
        return GrayPairSums(source(i), source(j), weights + static_cast<ptrdiff_t>(i) * octets,
                            weights + static_cast<ptrdiff_t>(j) * octets, octets);
    };
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    int32_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m256i ab = _mm256_hadd_epi32(sums(i, i + 4), sums(i + 1, i + 5));
        const __m256i cd = _mm256_hadd_epi32(sums(i + 2, i + 6), sums(i + 3, i + 7));
        const __m256i total = _mm256_srai_epi32(_mm256_hadd_epi32(ab, cd), 14);
        const __m256i words = _mm256_packs_epi32(total, total);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
    }
    for (; i < to; ++i) {
        const __m256i pair = sums(i, i); // both lanes alike: the low one is used
        __m128i s = _mm256_castsi256_si128(pair);
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(s, 14), s);
        dst[i] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    }
}

// The tap words of shuffle-form vector v (16 source bytes picked into 16-bit words) times their
// weights: pair sums, the outputs of the low half in the low lane.
inline __m256i ShuffledSums(const uint8_t* src, const THorizontalTaps& taps, int32_t v) {
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + taps.ShuffleFirst[v])));
    const auto* record = reinterpret_cast<const __m256i*>(taps.ShuffleVectors + static_cast<ptrdiff_t>(v) * 64);
    return _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, _mm256_loadu_si256(record)), _mm256_loadu_si256(record + 1));
}

// Stores the clamped bytes of eight output sums in order.
inline void StoreEightOutputs(uint8_t* dst, __m256i sums) {
    const __m256i shifted = _mm256_srai_epi32(sums, 14);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

// The outputs of the shuffle form, eight at a time. Returns the outputs done.
int32_t ShuffledGrayOutputs(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    if (taps.ShuffleTaps == 4) {
        // Vectors of four outputs: 0, 1 | 2, 3 and 4, 5 | 6, 7 add up to 0, 1, 4, 5 | 2, 3, 6, 7.
        const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        for (int32_t i = 0, v = 0; i < taps.ShuffleOutputs; i += 8, v += 2) {
            const __m256i sums = _mm256_hadd_epi32(ShuffledSums(src, taps, v), ShuffledSums(src, taps, v + 1));
            StoreEightOutputs(dst + i, _mm256_permutevar8x32_epi32(sums, order));
        }
        return taps.ShuffleOutputs;
    }
    if (taps.ShuffleTaps == 8) {
        // Vectors of two outputs (0 | 1, 2 | 3, ...) add up to 0, 2, 4, 6 | 1, 3, 5, 7.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (int32_t i = 0, v = 0; i < taps.ShuffleOutputs; i += 8, v += 4) {
            const __m256i low = _mm256_hadd_epi32(ShuffledSums(src, taps, v), ShuffledSums(src, taps, v + 1));
            const __m256i high = _mm256_hadd_epi32(ShuffledSums(src, taps, v + 2), ShuffledSums(src, taps, v + 3));
            StoreEightOutputs(dst + i, _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(low, high), order));
        }
        return taps.ShuffleOutputs;
    }
    return 0;
}

// A row of 1-byte pixels: the shuffle form's outputs, the other vector outputs on the row itself,
// then those on a padded copy of its end, then the reference for the rest.
void HorizontalGrayRow_Avx2(uint8_t* dst, const uint8_t* src, const THorizontalTaps& taps) {
    int32_t done = 0;
    if (taps.BytesPerPixel == 1)
        done = ShuffledGrayOutputs(dst, src, taps);
    if (taps.VectorTaps > 0 && taps.BytesPerPixel == 1) {
        if (done < taps.VectorOutputs) {
            GrayOutputs(dst, src, 0, taps, done, taps.VectorOutputs);
            done = taps.VectorOutputs;
        }
        alignas(32) uint8_t end[1024];
        const int32_t first = taps.VectorCount > done ? PadRowEnd(src, taps, end, sizeof(end)) : -1;
        if (first >= 0) {
            GrayOutputs(dst, end, first, taps, done, taps.VectorCount);
            done = taps.VectorCount;
        }
    }
    HorizontalOutputs_Reference(dst, src, taps, done, taps.Outputs);
}

inline int32_t PairWord(const int32_t* weights, int32_t count, int32_t k) {
    const auto low = static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k]));
    const auto high = 2 * k + 1 < count ? static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k + 1])) : 0u;
    return static_cast<int32_t>(low | high << 16);
}

inline __m256i Shifted(__m256i sums) { return _mm256_srai_epi32(sums, 14); }

// The four 32-bit sums of 32 bytes from rows a and b with the pair word w, added to s0 .. s3.
inline void AddRowPair(const uint8_t* a, const uint8_t* b, __m256i w, __m256i& s0, __m256i& s1, __m256i& s2,
                       __m256i& s3) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    // All in-lane: the packs of StoreVerticalBytes restore the byte order of each lane.
    const __m256i lo = _mm256_unpacklo_epi8(upper, lower), hi = _mm256_unpackhi_epi8(upper, lower);
    s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
    s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
    s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
    s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
}

inline void StoreVerticalBytes(uint8_t* dst, __m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i low = _mm256_packs_epi32(Shifted(s0), Shifted(s1));
    const __m256i high = _mm256_packs_epi32(Shifted(s2), Shifted(s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(low, high));
}

// Rows of up to 2 * Pairs taps with their pair words held in registers; returns the bytes done.
template <int Pairs>
int32_t VerticalFewTaps(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                        int32_t bytes) {
    __m256i w[Pairs];
    const uint8_t* rows[2 * Pairs];
#pragma GCC unroll 4
    for (int32_t k = 0; k < Pairs; ++k) {
        w[k] = _mm256_set1_epi32(PairWord(weights, count, k));
        rows[2 * k] = src + 2 * k * pitch;
        rows[2 * k + 1] = 2 * k + 1 < count ? rows[2 * k] + pitch : rows[2 * k]; // a lone last tap weighs 0 twice
    }
    int32_t x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
#pragma GCC unroll 4
        for (int32_t k = 0; k < Pairs; ++k)
            AddRowPair(rows[2 * k] + x, rows[2 * k + 1] + x, w[k], s0, s1, s2, s3);
        StoreVerticalBytes(dst + x, s0, s1, s2, s3);
    }
    return x;
}

void VerticalRow_Avx2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, const int32_t* weights, int32_t count,
                      int32_t bytes) {
    if (!WeightsFitPairs(weights, count)) {
        VerticalBytes_Reference(dst, src, pitch, weights, count, 0, bytes);
        return;
    }
    int32_t x = 0;
    switch ((count + 1) / 2) {
    case 1: x = VerticalFewTaps<1>(dst, src, pitch, weights, count, bytes); break;
    case 2: x = VerticalFewTaps<2>(dst, src, pitch, weights, count, bytes); break;
    case 3: x = VerticalFewTaps<3>(dst, src, pitch, weights, count, bytes); break;
    default:
        for (const int32_t pairs = (count + 1) / 2; x + 32 <= bytes; x += 32) {
            __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
            for (int32_t k = 0; k < pairs; ++k) {
                const uint8_t* upper = src + 2 * k * pitch + x;
                const uint8_t* lower = 2 * k + 1 < count ? upper + pitch : upper;
                AddRowPair(upper, lower, _mm256_set1_epi32(PairWord(weights, count, k)), s0, s1, s2, s3);
            }
            StoreVerticalBytes(dst + x, s0, s1, s2, s3);
        }
    }
    VerticalBytes_Reference(dst, src, pitch, weights, count, x, bytes);
}

} // namespace

void FillAvx2ResizeKernels(TResizeKernels& kernels) {
    kernels.HorizontalRow = &HorizontalRow_Avx2;
    kernels.HorizontalGrayRow = &HorizontalGrayRow_Avx2;
    kernels.VerticalRow = &VerticalRow_Avx2;
}

} // namespace quillset::x86
