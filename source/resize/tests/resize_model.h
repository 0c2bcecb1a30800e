// A straightforward statement of the resizer's arithmetic in double precision, for comparing the
// resizer with: every output's weights over the whole input line (no lists, no dropped taps, no
// offsets), sums in 64 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "source/resize/resize_filters.h"

namespace quillset::testing {

// Packed pixels, rows of Width * Bpp bytes.
struct TModelPicture {
    int32_t Width = 0, Height = 0, Bpp = 0;
    std::vector<uint8_t> Bytes;
    TModelPicture() = default;
    TModelPicture(int32_t w, int32_t h, int32_t bpp)
        : Width(w), Height(h), Bpp(bpp), Bytes(static_cast<size_t>(w) * h * bpp) {}
    // Row-major byte offset (y * Width + x) * Bpp + c; for example, Width 4, Bpp 3 and pixel (1,
    // 2) channel 0 give (8 + 1) * 3 = 27.
    uint8_t& At(int32_t x, int32_t y, int32_t c) { return Bytes[(static_cast<size_t>(y) * Width + x) * Bpp + c]; }
    uint8_t At(int32_t x, int32_t y, int32_t c) const {
        return Bytes[(static_cast<size_t>(y) * Width + x) * Bpp + c];
    }
};

// The weights of output i over all `inputs` inputs.
inline std::vector<int64_t> ModelWeights(int32_t outputs, int32_t inputs, const TResizeFilterInfo& filter, int32_t i) {
    std::vector<int64_t> w(static_cast<size_t>(inputs), 0);
    // Only shrinking stretches the kernel: s is outputs / inputs below 1, otherwise 1, so
    // enlarging keeps the kernel at its own width. For example, 100 to 50 gives s = 0.5 and a
    // reach f of twice the filter's Support.
    const double s = outputs < inputs ? static_cast<double>(outputs) / inputs : 1.0;
    const double f = filter.Support / s;
    // The output's centre in input pixels, with no half-pixel offset; output 3 of 100 to 50 sits
    // at m = 6.
    const double m = static_cast<double>(inputs) * i / outputs;
    // The window [m - f, m + f], widened to whole pixels and clipped to 0 .. inputs - 1.
    const int32_t first = static_cast<int32_t>(std::max(std::floor(m - f), 0.0));
    const int32_t last = static_cast<int32_t>(std::min(std::ceil(m + f), inputs - 1.0));
    double sum = 0.0;
    for (int32_t j = first; j <= last; ++j) {
        const double v = s * filter.Kernel(s * (m - j));
        if (v != 0.0) {
            // Fixed point with 16384 as 1.0, truncated toward zero.
            w[static_cast<size_t>(j)] += static_cast<int64_t>(std::trunc(v * 16384.0));
            sum += v;
        }
    }
    // Truncation leaves total a little off 16384. The remainder goes to tap trunc(m), which lies
    // in 0 .. inputs - 1 because i < outputs, so each weight list sums to exactly 16384.
    int64_t total = 0;
    for (int32_t j = first; j <= last; ++j) {
        int64_t& weight = w[static_cast<size_t>(j)];
        // The normalization divides each truncated weight by the double sum of the raw weights,
        // then truncates again. With a zero sum, every weight is still 0.
        if (sum != 0.0)
            weight = static_cast<int64_t>(std::trunc(static_cast<double>(weight) * (1.0 / sum)));
        total += weight;
    }
    // Also when no tap weighed anything (an enlarging Box at the last pixel): the nearest pixel
    // then takes all, rather than leaving the output black.
    w[static_cast<size_t>(std::trunc(m))] += 16384 - total;
    return w;
}

// Integer division truncates toward zero, so a sum of 200 * 16384 + 9000 gives 200. Results below
// 0 or above 255 are clamped.
inline uint8_t ModelClamp(int64_t sum) { return static_cast<uint8_t>(std::clamp<int64_t>(sum / 16384, 0, 255)); }

inline TModelPicture ModelHorizontal(const TModelPicture& in, int32_t width, const TResizeFilterInfo& filter) {
    TModelPicture out(width, in.Height, in.Bpp);
    for (int32_t x = 0; x < width; ++x) {
        // One weight list per output column, reused for every row and channel.
        const std::vector<int64_t> w = ModelWeights(width, in.Width, filter, x);
        for (int32_t y = 0; y < in.Height; ++y)
            for (int32_t c = 0; c < in.Bpp; ++c) {
                int64_t sum = 0;
                // Every input pixel takes part; weights outside the window are simply 0.
                for (int32_t j = 0; j < in.Width; ++j)
                    sum += w[static_cast<size_t>(j)] * in.At(j, y, c);
                out.At(x, y, c) = ModelClamp(sum);
            }
    }
    return out;
}

inline TModelPicture ModelVertical(const TModelPicture& in, int32_t height, const TResizeFilterInfo& filter) {
    TModelPicture out(in.Width, height, in.Bpp);
    for (int32_t y = 0; y < height; ++y) {
        const std::vector<int64_t> w = ModelWeights(height, in.Height, filter, y);
        for (int32_t x = 0; x < in.Width; ++x)
            for (int32_t c = 0; c < in.Bpp; ++c) {
                int64_t sum = 0;
                for (int32_t j = 0; j < in.Height; ++j)
                    sum += w[static_cast<size_t>(j)] * in.At(x, j, c);
                out.At(x, y, c) = ModelClamp(sum);
            }
    }
    return out;
}

// Source positions in 1/16384 pixel: step (source * 16384) div destination.
inline TModelPicture ModelNearest(const TModelPicture& in, int32_t width, int32_t height) {
    TModelPicture out(width, height, in.Bpp);
    // The step is truncated, and output x reads pixel x * step / 16384. For example, 10 to 4 gives
    // step 40960, and x = 3 gives 122880 / 16384 = 7. Width and height must be nonzero.
    const int64_t stepX = int64_t{in.Width} * 16384 / width, stepY = int64_t{in.Height} * 16384 / height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < in.Bpp; ++c)
                out.At(x, y, c) = in.At(static_cast<int32_t>(x * stepX / 16384), static_cast<int32_t>(y * stepY / 16384), c);
    return out;
}

inline TModelPicture ModelBilinear(const TModelPicture& in, int32_t width, int32_t height) {
    TModelPicture out(width, height, in.Bpp);
    const int64_t stepX = int64_t{in.Width} * 16384 / width, stepY = int64_t{in.Height} * 16384 / height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int64_t px = x * stepX, py = y * stepY;
            const auto x0 = static_cast<int32_t>(px / 16384), y0 = static_cast<int32_t>(py / 16384);
            // At the last column or row, both taps read the same pixel.
            const int32_t x1 = std::min(x0 + 1, in.Width - 1), y1 = std::min(y0 + 1, in.Height - 1);
            // The top 8 bits of the 14-bit fraction. px = 40960 gives 640 % 256 = 128, halfway
            // between x0 = 2 and x1 = 3.
            const int64_t u = (px / 64) % 256, t = (py / 64) % 256;
            for (int32_t c = 0; c < in.Bpp; ++c) {
                const int64_t top = in.At(x0, y0, c) * (256 - u) + in.At(x1, y0, c) * u;
                const int64_t bottom = in.At(x0, y1, c) * (256 - u) + in.At(x1, y1, c) * u;
                // The weights sum to 256 * 256 = 65536, so the truncated result stays within 0 ..
                // 255 without a clamp.
                out.At(x, y, c) = static_cast<uint8_t>((top * (256 - t) + bottom * t) / 65536);
            }
        }
    return out;
}

// The whole resize: equal sizes copy, a 1 x 1 source fills, direct scalers, else the kernel
// passes (horizontal first, each only when its size changes).
inline TModelPicture ModelResize(const TModelPicture& in, int32_t width, int32_t height,
                                 const TResizeFilterInfo& filter) {
    // Equal sizes return a copy of the input, whatever the filter.
    if (width == in.Width && height == in.Height)
        return in;
    if (in.Width == 1 && in.Height == 1)
        return ModelNearest(in, width, height);
    // A filter with no Kernel uses a direct scaler, chosen by SplitRows.
    if (filter.Kernel == nullptr)
        return filter.SplitRows != 0 ? ModelBilinear(in, width, height) : ModelNearest(in, width, height);
    // The vertical pass reads the horizontal result, so its weights use the new width's rows.
    const TModelPicture h = width != in.Width ? ModelHorizontal(in, width, filter) : in;
    return height != in.Height ? ModelVertical(h, height, filter) : h;
}

} // namespace quillset::testing
