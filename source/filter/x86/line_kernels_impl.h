// The video filter's line kernels as templates over the vector types of one instruction set, for
// the SSE2 and AVX2 files. Internal linkage on purpose: each file compiles them with its own
// flags, and no copy built for a newer processor may be shared with older code.
//
// A byte vector type B provides: T, Bytes, Load, Store, Avg (rounding up), Min, Max, Select(mask,
// a, b) (a where the mask is set), And, Xor, Sub, Ones (every byte 1), MoveMask (one bit per
// byte). A pixel vector type V works on Pixels pixels: W holds them as 16-bit channels weighted
// 2 B, 4 G, 3 R (Load reads LoadBytes bytes from the first pixel), so that the colour distance D
// is the sum of the squared differences (Distance, one 32-bit lane per pixel in pixel order); T is such a vector
// of 32-bit lanes with Max, Min, Add, Shl1, Shl2, Greater (signed), And, Or, Set, LoadDistances,
// StoreDistances and StoreMask (one byte per pixel, 0 or 0xFF).
#pragma once

#include <cstdint>
#include <cstring>

#include "source/filter/filter_kernels.h"

namespace quillset::x86 {
namespace {

inline TMotionLines Advance(const TMotionLines& m, int32_t pixels) {
    const ptrdiff_t bytes = static_cast<ptrdiff_t>(pixels) * 3;
    auto at = [bytes](const uint8_t* p) { return p != nullptr ? p + bytes : nullptr; };
    return {at(m.A), at(m.B), at(m.E), at(m.L), at(m.EUp), at(m.EDown), at(m.LUp), at(m.LDown), at(m.PUp), at(m.PDown)};
}

// Pixels from x on whose whole vector load stays inside a row of `width` pixels.
template <class V>
inline bool LoadFits(int32_t x, int32_t width) {
    return static_cast<int64_t>(x) * 3 + V::LoadBytes <= static_cast<int64_t>(width) * 3;
}

template <class V>
inline typename V::W LineAt(const uint8_t* line, int32_t x) {
    return V::Load(line + static_cast<ptrdiff_t>(x) * 3);
}

template <class V>
void AnimeMaskImpl(uint8_t* mask, const TMotionLines& m, int32_t width) {
    using T = typename V::T;
    int32_t x = 0;
    for (; LoadFits<V>(x, width); x += V::Pixels) {
        const typename V::W a = LineAt<V>(m.A, x), b = LineAt<V>(m.B, x), e = LineAt<V>(m.E, x), l = LineAt<V>(m.L, x);
        const T fast = V::Greater(V::Distance(e, l), V::Set(2900));
        const T v = V::Max(V::Max(V::Max(V::Distance(l, LineAt<V>(m.LDown, x)), V::Distance(l, LineAt<V>(m.LUp, x))),
                                  V::Max(V::Distance(e, LineAt<V>(m.EDown, x)), V::Distance(e, LineAt<V>(m.EUp, x)))),
                           V::Distance(a, b));
        const T mm = V::Min(V::Min(V::Distance(l, b), V::Distance(l, a)), V::Min(V::Distance(e, b), V::Distance(e, a)));
        V::StoreMask(mask + x, V::Or(fast, V::Greater(mm, V::Shl2(v))));
    }
    if (x < width)
        VideoFilterKernels_Reference().AnimeMask(mask + x, Advance(m, x), width - x);
}

// Marked where V < M and 4 V < W.
template <class V>
inline typename V::T Marked(typename V::T m, typename V::T v, typename V::T w) {
    return V::And(V::Greater(m, v), V::Greater(w, V::Shl2(v)));
}

template <class V, bool Carried>
int32_t Anime2MaskRun(uint8_t* mask, const TMotionLines& m, int32_t width, TMaskCarry& carry) {
    using T = typename V::T;
    int32_t x = 0;
    for (; LoadFits<V>(x, width); x += V::Pixels) {
        const typename V::W a = LineAt<V>(m.A, x), b = LineAt<V>(m.B, x), e = LineAt<V>(m.E, x), l = LineAt<V>(m.L, x);
        T eUp, lUp, pUp;
        if constexpr (Carried) {
            eUp = V::LoadDistances(carry.E + x);
            lUp = V::LoadDistances(carry.L + x);
            pUp = V::LoadDistances(carry.P + x);
        } else {
            eUp = V::Distance(LineAt<V>(m.EUp, x), e);
            lUp = V::Distance(LineAt<V>(m.LUp, x), l);
            pUp = V::Distance(LineAt<V>(m.PUp, x), a);
        }
        const T eDown = V::Distance(e, LineAt<V>(m.EDown, x)), lDown = V::Distance(l, LineAt<V>(m.LDown, x));
        const T pDown = V::Distance(LineAt<V>(m.PDown, x), b);
        V::StoreDistances(carry.E + x, eDown);
        V::StoreDistances(carry.L + x, lDown);
        V::StoreDistances(carry.P + x, pDown);
        const T mm = V::Min(V::Min(V::Distance(l, b), V::Distance(e, b)), V::Min(V::Distance(a, l), V::Distance(a, e)));
        const T v = V::Max(V::Max(V::Max(lUp, eDown), V::Max(eUp, lDown)), V::Distance(a, b));
        const T w = V::Add(V::Shl1(V::Distance(e, l)), V::Add(pUp, pDown));
        V::StoreMask(mask + x, Marked<V>(mm, v, w));
    }
    return x;
}

template <class V>
void Anime2MaskImpl(uint8_t* mask, const TMotionLines& m, int32_t width, TMaskCarry& carry) {
    const int32_t x = carry.Valid ? Anime2MaskRun<V, true>(mask, m, width, carry) : Anime2MaskRun<V, false>(mask, m, width, carry);
    if (x < width) {
        TMaskCarry rest{carry.E + x, carry.L + x, carry.P + x, carry.Valid};
        VideoFilterKernels_Reference().Anime2Mask(mask + x, Advance(m, x), width - x, rest);
    }
}

template <class V>
void DoubleExMaskImpl(uint8_t* mask, const TMotionLines& m, int32_t width) {
    using T = typename V::T;
    int32_t x = 0;
    for (; LoadFits<V>(x, width); x += V::Pixels) {
        const typename V::W a = LineAt<V>(m.A, x), b = LineAt<V>(m.B, x), e = LineAt<V>(m.E, x), l = LineAt<V>(m.L, x);
        const T mm = V::Min(V::Distance(e, b), V::Distance(a, e));
        const T v = V::Max(V::Max(V::Distance(LineAt<V>(m.EUp, x), e), V::Distance(e, LineAt<V>(m.EDown, x))),
                           V::Distance(a, b));
        const T w = V::Add(V::Shl1(V::Distance(e, l)),
                           V::Add(V::Distance(LineAt<V>(m.PUp, x), a), V::Distance(LineAt<V>(m.PDown, x), b)));
        V::StoreMask(mask + x, Marked<V>(mm, v, w));
    }
    if (x < width)
        VideoFilterKernels_Reference().DoubleExMask(mask + x, Advance(m, x), width - x);
}

template <class B>
void AverageLineImpl(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t bytes) {
    int32_t i = 0;
    for (; i + B::Bytes <= bytes; i += B::Bytes)
        B::Store(dst + i, B::Avg(B::Load(a + i), B::Load(b + i)));
    VideoFilterKernels_Reference().AverageLine(dst + i, a + i, b + i, bytes - i);
}

template <class B>
void SmoothLineImpl(uint8_t* dst, const uint8_t* above, const uint8_t* line, const uint8_t* below, int32_t bytes) {
    int32_t i = 0;
    for (; i + B::Bytes <= bytes; i += B::Bytes)
        B::Store(dst + i, B::Avg(B::Avg(B::Load(above + i), B::Load(below + i)), B::Load(line + i)));
    VideoFilterKernels_Reference().SmoothLine(dst + i, above + i, line + i, below + i, bytes - i);
}

// The median of a, b, c, d, e: the median of e and the two middle values of the pairs' extremes.
template <class B>
inline typename B::T Median5(typename B::T a, typename B::T b, typename B::T c, typename B::T d, typename B::T e) {
    const typename B::T f = B::Max(B::Min(a, b), B::Min(c, d));
    const typename B::T g = B::Min(B::Max(a, b), B::Max(c, d));
    return B::Max(B::Min(e, f), B::Min(B::Max(e, f), g));
}

template <class B>
void MedianLineImpl(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l,
                    int32_t bytes) {
    int32_t i = 0;
    for (; i + B::Bytes <= bytes; i += B::Bytes) {
        const typename B::T va = B::Load(a + i), vb = B::Load(b + i);
        B::Store(dst + i, Median5<B>(va, vb, B::Avg(va, vb), B::Load(e + i), B::Load(l + i)));
    }
    VideoFilterKernels_Reference().MedianLine(dst + i, a + i, b + i, e + i, l + i, bytes - i);
}

// The byte masks of `pixels` (a multiple of 8) pixels from their one-byte masks ORed together.
template <class B, int Pixels>
inline void ExpandMasks(uint8_t* out, const uint8_t* const* masks, int32_t count, int32_t x) {
    static_assert(Pixels == B::Bytes);
    typename B::T any = B::Load(masks[0] + x);
    for (int32_t k = 1; k < count; ++k)
        any = B::Or(any, B::Load(masks[k] + x));
    const uint32_t bits = B::MoveMask(any);
    for (int32_t k = 0; k < Pixels / 8; ++k)
        std::memcpy(out + 24 * k, PixelMaskBytes[(bits >> (8 * k)) & 0xFF].data(), 24);
}

template <class B>
void MaskedMedianLineImpl(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l,
                          const uint8_t* const masks[3], int32_t width) {
    alignas(32) uint8_t moving[3 * B::Bytes];
    int32_t x = 0;
    for (; x + B::Bytes <= width; x += B::Bytes) {
        ExpandMasks<B, B::Bytes>(moving, masks, 3, x);
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t i = 3 * x + k * B::Bytes;
            const typename B::T va = B::Load(a + i), vb = B::Load(b + i), ve = B::Load(e + i), vl = B::Load(l + i);
            const typename B::T centre = B::Select(B::Load(moving + k * B::Bytes), B::Avg(va, vb), B::Avg(ve, vl));
            B::Store(dst + i, Median5<B>(va, vb, centre, ve, vl));
        }
    }
    if (x < width) {
        const int32_t i = 3 * x;
        const uint8_t* const rest[3] = {masks[0] + x, masks[1] + x, masks[2] + x};
        VideoFilterKernels_Reference().MaskedMedianLine(dst + i, a + i, b + i, e + i, l + i, rest, width - x);
    }
}

// (2 line + above + below) >> 2 = the rounded-down average of line and the rounded-down average
// of above and below.
template <class B>
inline typename B::T FloorAvg(typename B::T x, typename B::T y) {
    return B::Sub(B::Avg(x, y), B::And(B::Xor(x, y), B::Ones()));
}

template <class B>
void MaskedSmoothLineImpl(uint8_t* dst, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                          const uint8_t* const masks[5], int32_t width) {
    alignas(32) uint8_t marked[3 * B::Bytes];
    int32_t x = 0;
    for (; x + B::Bytes <= width; x += B::Bytes) {
        ExpandMasks<B, B::Bytes>(marked, masks, 5, x);
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t i = 3 * x + k * B::Bytes;
            const typename B::T l = B::Load(line + i);
            const typename B::T smooth = FloorAvg<B>(l, FloorAvg<B>(B::Load(above + i), B::Load(below + i)));
            B::Store(dst + i, B::Select(B::Load(marked + k * B::Bytes), smooth, l));
        }
    }
    if (x < width) {
        const int32_t i = 3 * x;
        const uint8_t* const rest[5] = {masks[0] + x, masks[1] + x, masks[2] + x, masks[3] + x, masks[4] + x};
        VideoFilterKernels_Reference().MaskedSmoothLine(dst + i, above + i, line + i, below + i, rest, width - x);
    }
}

} // namespace
} // namespace quillset::x86
