// The spatial filter's loops as templates over the vector types of simd_vec.h and the filter
// arithmetic; each code path instantiates them in a file compiled with its own instruction-set
// flags.
#pragma once

#include <cstdint>
#include <type_traits>

#include "plugins/nr2d/simd_vec.h"
#include "plugins/nr2d/spatial_kernels.h"

namespace quillset::noise_reduction {
namespace {

template <class V>
void StartRow(const uint8_t* in, float* const pixels[3], float* const sums[4], int32_t width, float centre) {
    using T = typename V::T;
    const T c = V::Set(centre);
    for (int32_t x = 0; x < width; ++x, in += 3) {
        for (int32_t ch = 0; ch < 3; ++ch) {
            const T value = static_cast<T>(in[ch]);
            V::Store(pixels[ch] + x, value);
            V::Store(sums[ch] + x, V::Mul(c, value));
        }
        V::Store(sums[3] + x, c);
    }
}

template <class V, TFilterArithmetic A>
inline void AccumulatePairStep(const TPairRun& run, int32_t i, typename V::T strength) {
    using T = typename V::T;
    const T lb = V::Load(run.Lower[0] + i), lg = V::Load(run.Lower[1] + i), lr = V::Load(run.Lower[2] + i);
    const T ub = V::Load(run.Upper[0] + i), ug = V::Load(run.Upper[1] + i), ur = V::Load(run.Upper[2] + i);
    const T db = V::Sub(lb, ub), dg = V::Sub(lg, ug), dr = V::Sub(lr, ur);
    // Integers below 2^24 throughout: exact in single precision.
    const T distance = V::Add(V::Add(V::Mul(db, db), V::Mul(dg, dg)), V::Mul(dr, dr));
    T w = V::Max(V::Sub(strength, distance), V::Set(0.0f));
    if constexpr (A == TFilterArithmetic::BuiltIn)
        w = V::Div(w, V::Set(10.0f)); // the single-precision value of w / 10
    // Partner sums first: within one row they are the sums of pixel i + distance, which then
    // receive their left partner's pair before their right partner's (see TPairRun).
    float* const* us = run.UpperSums;
    V::Store(us[0] + i, V::Add(V::Load(us[0] + i), V::Mul(w, lb)));
    V::Store(us[1] + i, V::Add(V::Load(us[1] + i), V::Mul(w, lg)));
    V::Store(us[2] + i, V::Add(V::Load(us[2] + i), V::Mul(w, lr)));
    V::Store(us[3] + i, V::Add(V::Load(us[3] + i), w));
    float* const* ls = run.LowerSums;
    V::Store(ls[0] + i, V::Add(V::Load(ls[0] + i), V::Mul(w, ub)));
    V::Store(ls[1] + i, V::Add(V::Load(ls[1] + i), V::Mul(w, ug)));
    V::Store(ls[2] + i, V::Add(V::Load(ls[2] + i), V::Mul(w, ur)));
    V::Store(ls[3] + i, V::Add(V::Load(ls[3] + i), w));
}

// The remainder of a vector loop: one lane of the same arithmetic.
template <class V>
using TScalarOf = std::conditional_t<V::Integer, TVecScalarInt, TVecScalar>;

template <class V, TFilterArithmetic A>
void AccumulatePairs(const TPairRun& run, int32_t count, float strength) {
    int32_t i = 0;
    if constexpr (V::Lanes > 1) {
        const typename V::T s = V::Set(strength);
        for (; i + V::Lanes <= count; i += V::Lanes)
            AccumulatePairStep<V, A>(run, i, s);
    }
    using S = TScalarOf<V>;
    for (; i < count; ++i)
        AccumulatePairStep<S, A>(run, i, S::Set(strength));
}

// A stored quotient as an integer: the sums are never negative, so truncation toward zero is the
// integer conversion.
template <class V>
inline int32_t StoredInteger(const float* p) {
    if constexpr (V::Integer)
        return V::Load(p);
    else
        return static_cast<int32_t>(*p);
}

template <class V, TFilterArithmetic A>
inline void ResolveStep(const float* const sums[4], uint8_t* out, int32_t i) {
    using T = typename V::T;
    const T weight = V::Load(sums[3] + i);
    const T limit = V::Set(255.0f);
    T q[3];
    if constexpr (A == TFilterArithmetic::Library) {
        const T r = V::Reciprocal(weight);
        for (int32_t c = 0; c < 3; ++c)
            q[c] = V::Min(V::Mul(V::Load(sums[c] + i), r), limit);
    } else {
        for (int32_t c = 0; c < 3; ++c)
            q[c] = V::Min(V::Div(V::Load(sums[c] + i), weight), limit);
    }
    float stored[3][V::Lanes]; // integer words for TVecScalarInt
    for (int32_t c = 0; c < 3; ++c)
        V::Store(stored[c], q[c]);
    uint8_t* p = out + static_cast<size_t>(i) * 3;
    for (int32_t lane = 0; lane < V::Lanes; ++lane, p += 3)
        for (int32_t c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(StoredInteger<V>(&stored[c][lane]));
}

template <class V, TFilterArithmetic A>
void ResolveRow(const float* const sums[4], uint8_t* out, int32_t width) {
    int32_t i = 0;
    if constexpr (V::Lanes > 1) {
        for (; i + V::Lanes <= width; i += V::Lanes)
            ResolveStep<V, A>(sums, out, i);
    }
    for (; i < width; ++i)
        ResolveStep<TScalarOf<V>, A>(sums, out, i);
}

template <class V>
TSpatialKernels MakeSpatialKernels(TFilterArithmetic arithmetic) {
    if (arithmetic == TFilterArithmetic::BuiltInInteger)
        return TSpatialKernels{&StartRow<TVecScalarInt>, &AccumulatePairs<TVecScalarInt, TFilterArithmetic::BuiltInInteger>,
                               &ResolveRow<TVecScalarInt, TFilterArithmetic::BuiltInInteger>};
    if (arithmetic == TFilterArithmetic::BuiltIn)
        return TSpatialKernels{&StartRow<TVecScalar>, &AccumulatePairs<V, TFilterArithmetic::BuiltIn>,
                               &ResolveRow<V, TFilterArithmetic::BuiltIn>};
    return TSpatialKernels{&StartRow<TVecScalar>, &AccumulatePairs<V, TFilterArithmetic::Library>,
                           &ResolveRow<V, TFilterArithmetic::Library>};
}

} // namespace
} // namespace quillset::noise_reduction
