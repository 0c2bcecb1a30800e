// The temporal filter's loops as templates over the vector types of simd_vec.h; each code path
// instantiates them in a file compiled with its own instruction-set flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/nr2d/simd_vec.h"
#include "plugins/nr3d/temporal_kernels.h"

namespace quillset::noise_reduction {
namespace {

// Runs step<V>(i) over whole vectors, then step<TVecScalar>(i) over the rest.
template <class V, class Step>
inline void ForEachColumn(int32_t width, Step&& step) {
    // Whole vectors first, then the leftover columns one at a time: with width 19 and 8 lanes, the
    // vector step runs at 0 and 8 and TVecScalar at 16, 17 and 18.
    int32_t i = 0;
    if constexpr (V::Lanes > 1) {
        for (; i + V::Lanes <= width; i += V::Lanes)
            step.template operator()<V>(i);
    }
    for (; i < width; ++i)
        step.template operator()<TVecScalar>(i);
}

template <class V>
void DifferenceRow(const float* const a[3], const float* const b[3], float* out, int32_t width) {
    ForEachColumn<V>(width, [&]<class W>(int32_t i) {
        typename W::T sum = W::Set(0.0f);
        for (int32_t c = 0; c < 3; ++c) {
            const typename W::T d = W::Sub(W::Load(a[c] + i), W::Load(b[c] + i));
            sum = c == 0 ? W::Mul(d, d) : W::Add(sum, W::Mul(d, d));
        }
        W::Store(out + i, sum);
    });
}

template <class V>
void RowMaximum(const float* in, float* out, int32_t width) {
    ForEachColumn<V>(width, [&]<class W>(int32_t i) {
        // Reads in[i - 2] through in[i + 2]; at the last column that is two values past the row,
        // hence the zero margins the caller keeps on both sides.
        typename W::T m = W::Load(in + i - 2);
        for (int32_t k = -1; k <= 2; ++k)
            m = W::Max(m, W::Load(in + i + k));
        W::Store(out + i, m);
    });
}

template <class V, bool Exact>
void BlendRow(const TTemporalRow& row, int32_t width, float strength) {
    ForEachColumn<V>(width, [&]<class W>(int32_t i) {
        using T = typename W::T;
        const T s = W::Set(strength);
        const T zero = W::Set(0.0f);
        // Rows outside the picture are zeros and differences are never negative, so they cannot
        // raise the maximum.
        T mp = W::Load(row.PreviousMotion[0] + i);
        T mn = W::Load(row.NextMotion[0] + i);
        for (int32_t k = 1; k < 5; ++k) {
            mp = W::Max(mp, W::Load(row.PreviousMotion[k] + i));
            mn = W::Max(mn, W::Load(row.NextMotion[k] + i));
        }
        // With S = 500 and Mp = 120, wp = 380; any Mp of 500 or more gives 0 and drops that
        // neighbour.
        const T wp = W::Max(W::Sub(s, mp), zero);
        const T wn = W::Max(W::Sub(s, mn), zero);
        const T total = W::Add(W::Add(s, wp), wn);
        // Exact keeps the total and divides by it below; otherwise the sum is multiplied by its
        // reciprocal estimate.
        const T r = Exact ? total : W::Reciprocal(total);
        const T limit = W::Set(255.0f);
        float q[3][W::Lanes];
        for (int32_t c = 0; c < 3; ++c) {
            // Integers below 2^24: the sum is exact in any order.
            const T own = W::Mul(s, W::Load(row.Current[c] + i));
            const T before = W::Mul(wp, W::Load(row.Previous[c] + i));
            const T after = W::Mul(wn, W::Load(row.Next[c] + i));
            const T sum = W::Add(W::Add(own, before), after);
            // S = 500, wp = 380, wn = 0, current 100, previous 110: sum 91800, total 880, quotient
            // 104.3, stored as 104.
            W::Store(q[c], W::Min(Exact ? W::Div(sum, r) : W::Mul(sum, r), limit));
        }
        uint8_t* p = row.Out + static_cast<size_t>(i) * 3;
        for (int32_t lane = 0; lane < W::Lanes; ++lane, p += 3) {
            p[0] = static_cast<uint8_t>(static_cast<int32_t>(q[0][lane]));
            p[1] = static_cast<uint8_t>(static_cast<int32_t>(q[1][lane]));
            p[2] = static_cast<uint8_t>(static_cast<int32_t>(q[2][lane]));
        }
    });
}

template <class V>
TTemporalKernels MakeTemporalKernels(TFilterArithmetic arithmetic) {
    // Library arithmetic uses the reciprocal estimate; every other arithmetic gets the exact
    // division.
    if (arithmetic == TFilterArithmetic::Library)
        return TTemporalKernels{&DifferenceRow<V>, &RowMaximum<V>, &BlendRow<V, false>};
    return TTemporalKernels{&DifferenceRow<V>, &RowMaximum<V>, &BlendRow<V, true>};
}

} // namespace
} // namespace quillset::noise_reduction
