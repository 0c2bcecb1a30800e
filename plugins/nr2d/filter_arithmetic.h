// The arithmetic a noise reduction filter object runs: the libraries' own, or that of the
// program's built-in equivalents, which reuse the libraries' filter code and differ only where
// noted here.
#pragma once

namespace quillset::noise_reduction {

enum class TFilterArithmetic {
    // The libraries: single-precision sums of the integer weights, each channel the sum times
    // the SSE reciprocal estimate of the weight sum. Spatial: strength 0..1000, radius 1..100.
    // Temporal: a missing neighbour is the current picture.
    Library,
    // The program's built-in filters where SSE is active. Spatial: strength 0..100, radius
    // 1..10, every weight w entering as the single-precision value of w / 10, each channel the
    // exact single-precision quotient. Temporal: exact quotients (the sums are integers below
    // 2^24, so this is the integer quotient), and a missing neighbour weighs nothing.
    BuiltIn,
    // The built-in spatial filter without SSE: 32-bit integer sums of the integer weights and
    // the integer quotient (strength and radius as BuiltIn). The temporal filter treats it as
    // BuiltIn, whose single-precision arithmetic is exact there.
    BuiltInInteger,
};

} // namespace quillset::noise_reduction
