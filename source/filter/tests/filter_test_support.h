// Pictures for the video filter tests: packed 24-bit BGR with value access, the kernel sets this
// processor runs, and picture content like the filters meet (noise, smooth gradients with grain,
// a moving block on a still background).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "config/job/bitmap.h"
#include "source/filter/deinterlace.h"
#include "source/filter/filter_kernels.h"

namespace quillset::testing {

struct TPic {
    int32_t W = 0, H = 0;
    std::vector<uint8_t> Bytes;
    TPic() = default;
    TPic(int32_t w, int32_t h, uint8_t fill = 0) : W(w), H(h), Bytes(static_cast<size_t>(w) * h * 3, fill) {}
    uint8_t* Row(int32_t y) { return Bytes.data() + static_cast<size_t>(y) * W * 3; }
    const uint8_t* Row(int32_t y) const { return Bytes.data() + static_cast<size_t>(y) * W * 3; }
    uint8_t& At(int32_t x, int32_t y, int32_t c) { return Bytes[(static_cast<size_t>(y) * W + x) * 3 + c]; }
    uint8_t At(int32_t x, int32_t y, int32_t c) const { return Bytes[(static_cast<size_t>(y) * W + x) * 3 + c]; }
    TFilterPicture View() { return {Bytes.data(), W, H}; }
    bool operator==(const TPic&) const = default;
};

inline void ToBitmap(const TPic& p, TBitmap& b) {
    b.SetSize(p.W, p.H);
    for (int32_t y = 0; y < p.H; ++y)
        std::copy(p.Row(y), p.Row(y) + p.W * 3, b.Row(y));
}

inline TPic FromBitmap(const TBitmap& b) {
    TPic p(b.Width(), b.Height());
    for (int32_t y = 0; y < p.H; ++y)
        std::copy(b.Row(y), b.Row(y) + p.W * 3, p.Row(y));
    return p;
}

enum class TContent { Noise, Smooth, Extremes };

// A picture of the content; `shift` moves a block and the gradient, so that pictures of
// successive shifts look like moments of one scene.
inline TPic MakeContent(std::mt19937& rng, int32_t w, int32_t h, TContent content, int32_t shift) {
    TPic p(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                int32_t v = 0;
                switch (content) {
                case TContent::Noise: v = static_cast<int32_t>(rng() & 255); break;
                case TContent::Extremes: v = (rng() & 1) != 0 ? 255 : 0; break;
                case TContent::Smooth: {
                    const bool block = x >= shift % w && x < shift % w + w / 3 && y >= h / 4 && y < h / 2;
                    v = block ? 200 - 30 * c : 40 + (x * 2 + y * 3) % 120 + 20 * c;
                    v += static_cast<int32_t>(rng() % 5) - 2; // grain
                    break;
                }
                }
                p.At(x, y, c) = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    return p;
}

struct TKernelSetCase {
    const char* Name;
    TProcessorFeatures Features;
};

inline std::vector<TKernelSetCase> FilterKernelSets() {
    std::vector<TKernelSetCase> sets = {{"Reference", 0}};
    if ((ActiveFeatures() & ProcessorFeature_SSE2) != 0)
        sets.push_back({"SSE2", ProcessorFeature_SSE2});
    if ((ActiveFeatures() & ProcessorFeature_AVX2) != 0)
        sets.push_back({"AVX2", static_cast<TProcessorFeatures>(ProcessorFeature_SSE2 | ProcessorFeature_AVX2)});
    return sets;
}

// QUILLSET_FILTER_SEED replays a failure (decimal or 0x hex).
inline uint32_t FilterSeed(uint32_t fallback) {
    const char* text = std::getenv("QUILLSET_FILTER_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

} // namespace quillset::testing
