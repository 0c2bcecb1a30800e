/*
 * Defines the resizer's kernel functions and the thirteen constant filter records that pair each
 * kernel or direct scaler with its support, name and ID, plus the table and name lookup over them.
 * TContributionList::Build samples a kernel and normalises the weights, so a kernel need not
 * integrate to 1 and constant factors cancel.
 */
#include "source/resize/resize_filters.h"

#include <cmath>
#include <numbers>

namespace quillset {

namespace {

// t = 0 is answered directly because sin(x) / x would divide 0 by 0 there; 1 is its limit.
double Sinc(double t) {
    if (t == 0.0)
        return 1.0;
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

// Equals 1 at 0 and 0 at |x| = 1, with zero slope at both ends since 6t^2 - 6t vanishes there; x =
// 0.5 gives 0.25 - 0.75 + 1 = 0.5.
double FilterKernel(double x) {
    const double t = std::fabs(x);
    return t < 1.0 ? 2.0 * t * t * t - 3.0 * t * t + 1.0 : 0.0;
}

double BoxKernel(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

// Deliberately 0.8 - t while the support stays 1.0: pictures keep the look they always had.
double TriangleKernel(double x) {
    const double t = std::fabs(x);
    return t < 0.8 ? 0.8 - t : 0.0;
}

double BellKernel(double x) {
    const double t = std::fabs(x);
    if (t < 0.5)
        return 0.75 - t * t;
    if (t < 1.5)
        return 0.5 * (t - 1.5) * (t - 1.5);
    return 0.0;
}

// Cubic B-spline: both pieces give 1/6 at t = 1 (0.5 - 1 + 2/3), and the outer piece falls to 0 at
// t = 2.
double BSplineKernel(double x) {
    const double t = std::fabs(x);
    if (t < 1.0)
        return 0.5 * t * t * t - t * t + 2.0 / 3.0;
    if (t < 2.0) {
        const double u = 2.0 - t;
        return u * u * u / 6.0;
    }
    return 0.0;
}

double SineKernel(double x) {
    const double t = std::fabs(x);
    return t < 1.0 ? Sinc(t) : 0.0;
}

// The raised-cosine window falls to 0 at t = 1; its peak of 2 at t = 0 is cancelled by Build's
// normalisation.
double Sine2Kernel(double x) {
    const double t = std::fabs(x);
    return t < 1.0 ? Sinc(t) * (1.0 + std::cos(std::numbers::pi * t)) : 0.0;
}

double Sine3Kernel(double x) {
    const double t = std::fabs(x);
    return t < 1.5 ? Sinc(t) * (1.0 + std::cos(2.0 * std::numbers::pi * t / 3.0)) : 0.0;
}

double Lanczos3Kernel(double x) {
    const double t = std::fabs(x);
    return t < 3.0 ? Sinc(t) * Sinc(t / 3.0) : 0.0;
}

// Mitchell-Netravali cubic with B = C = 1/3: the inner piece gives 16/18 at t = 0, and both pieces
// give 1/18 at t = 1.
double MitchellKernel(double x) {
    const double t = std::fabs(x);
    if (t < 1.0)
        return (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0;
    if (t < 2.0)
        return (-(7.0 / 3.0) * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// The Battle-Lemarie scaling function, sampled at half-pixel steps and interpolated with the
// cubic B-spline.
double BattleLemarieKernel(double x) {
    static constexpr double kCoefficients[12] = {0.76650375,  0.43416356,  -0.04949747, -0.11030866,
                                                 0.03252691,  0.04242641,  -0.01697056, -0.01838478,
                                                 0.00848528,  0.00848528,  -0.00424264, -0.00282843};
    // s counts the table's half-pixel steps; past s = 11 (|x| = 5.5) the kernel is 0.
    const double s = 2.0 * std::fabs(x);
    if (s > 11.0)
        return 0.0;
    double e = 0.0, g = 0.0;
    // Only knots with |s - i| < 2 carry B-spline weight; at x = 0 the knots -2 .. 2 weigh 0, 1/6,
    // 2/3, 1/6 and 0, the zero ends are skipped, and e = (2/3)c[0] + (1/3)c[1] with g = 1.
    for (double i = std::ceil(s - 2.0); i <= std::floor(s + 2.0); i += 1.0) {
        const double b = BSplineKernel(s - i);
        if (b == 0.0)
            continue;
        // The table is mirrored, so negative knots near x = 0 read entry |i|; knots 12 or beyond
        // add to g but not to e.
        const auto n = static_cast<int>(std::fabs(i));
        e += b * (n < 12 ? kCoefficients[n] : 0.0);
        g += b;
    }
    return g != 0.0 ? e / g : 0.0;
}

} // namespace

// Direct-scaler records leave Kernel null and Support 0, so Resize calls the scaler; kernel
// records leave DirectScaler null. Only Bi-linear sets SplitRows, since its scaler hands rows to
// ProcessRows.
const TResizeFilterInfo ResizeFilter_NearestNeighbor{&ResizeNearestScaler, 0, nullptr, 0.0, "Nearest neighbor",
                                                     MakeGUID("{1eb764e2-401e-4a83-ba1f-dc7143a57cd8}")};
const TResizeFilterInfo ResizeFilter_Bilinear{&ResizeBilinearScaler, 1, nullptr, 0.0, "Bi-linear",
                                              MakeGUID("{75e81068-a040-4de7-9727-14359038f57d}")};
const TResizeFilterInfo ResizeFilter_Filter{nullptr, 0, &FilterKernel, 1.0, "Filter",
                                            MakeGUID("{b628fab0-b140-46c9-8516-ba48f4d3be04}")};
const TResizeFilterInfo ResizeFilter_Box{nullptr, 0, &BoxKernel, 0.5, "Box",
                                         MakeGUID("{c867021b-7e83-43fa-88a5-da70127d3377}")};
const TResizeFilterInfo ResizeFilter_Triangle{nullptr, 0, &TriangleKernel, 1.0, "Triangle",
                                              MakeGUID("{b37a613d-c99d-4a6b-b76f-7f903e3b8f85}")};
const TResizeFilterInfo ResizeFilter_Bell{nullptr, 0, &BellKernel, 1.5, "Bell",
                                          MakeGUID("{d3ad6bf0-b338-4805-8d62-af4219e08c5e}")};
const TResizeFilterInfo ResizeFilter_BSpline{nullptr, 0, &BSplineKernel, 2.0, "B-Spline",
                                             MakeGUID("{b130b2c8-b30e-4d4b-85d7-982df533f964}")};
const TResizeFilterInfo ResizeFilter_Sine{nullptr, 0, &SineKernel, 1.0, "Sine",
                                          MakeGUID("{4e7f09e7-8971-4446-a527-cde5344a2914}")};
const TResizeFilterInfo ResizeFilter_Sine2{nullptr, 0, &Sine2Kernel, 1.0, "Sine-2",
                                           MakeGUID("{e0d9c54c-6892-4358-a746-c7d326a1b37c}")};
const TResizeFilterInfo ResizeFilter_Sine3{nullptr, 0, &Sine3Kernel, 1.5, "Sine-3",
                                           MakeGUID("{8dd03131-7894-42b3-aea8-90526051ee7e}")};
const TResizeFilterInfo ResizeFilter_Lanczos3{nullptr, 0, &Lanczos3Kernel, 3.0, "Lanczos-3",
                                              MakeGUID("{1901f0cb-c129-4a57-bd63-0c6dd4c27004}")};
const TResizeFilterInfo ResizeFilter_Mitchell{nullptr, 0, &MitchellKernel, 2.0, "Mitchell",
                                              MakeGUID("{9eaed6d2-b3de-45ce-95fa-fd81ad2ba6f9}")};
const TResizeFilterInfo ResizeFilter_BattleLemarie{nullptr, 0, &BattleLemarieKernel, 12.0, "Battle-Lemarie",
                                                   MakeGUID("{7b73b74c-c15d-4248-8a04-0fa46b09d7d5}")};

std::span<const TResizeFilterInfo* const> ResizeFilters() {
    static const TResizeFilterInfo* const kFilters[] = {
        &ResizeFilter_NearestNeighbor, &ResizeFilter_Bilinear, &ResizeFilter_Filter,   &ResizeFilter_Box,
        &ResizeFilter_Triangle,        &ResizeFilter_Bell,     &ResizeFilter_BSpline,  &ResizeFilter_Sine,
        &ResizeFilter_Sine2,           &ResizeFilter_Sine3,    &ResizeFilter_Lanczos3, &ResizeFilter_Mitchell,
        &ResizeFilter_BattleLemarie};
    return kFilters;
}

// Exact, case-sensitive comparison against each Name in table order, returning the first match.
const TResizeFilterInfo* FindResizeFilter(std::string_view name) {
    for (const TResizeFilterInfo* filter : ResizeFilters())
        if (name == filter->Name)
            return filter;
    return nullptr;
}

} // namespace quillset
