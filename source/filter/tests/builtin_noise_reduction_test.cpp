// The built-in noise reduction against the libraries (loaded from the program folder as the
// program loads them): equal where they agree, different exactly where they are meant to differ.
#include <gtest/gtest.h>

#include <algorithm>

#include "encoder/kernels/kernel_libraries.h"
#include "encoder/kernels/kernel_sets.h"
#include "plugins/nr2d/spatial_filter.h"
#include "plugins/nr3d/temporal_filter.h"
#include "source/filter/tests/filter_test_support.h"
#include "source/filter/video_filter.h"

namespace quillset::testing {
namespace {

using noise_reduction::TFilterArithmetic;
using noise_reduction::TFilterPath;

TKernelTable Table(bool library) {
    TKernelTable table;
    MPEGEncoder_FuncSet_Normal(table);
    if (library)
        BindNoiseReductionPlugins(table);
    return table;
}

struct TSettings {
    int32_t Strength2D = 0, Radius2D = 0, Strength3D = 0;
};

// One picture through a filter with the settings, the library bound or not.
TPic Filter(bool library, TSettings s, const TPic& in, const TPic* previous, const TPic* next, bool interlaced) {
    TVideoFilter filter(Table(library), VideoFilterKernelsFor(ActiveFeatures()));
    filter.SetNoiseReduction2DStrength(s.Strength2D);
    filter.SetNoiseReduction2DRadius(s.Radius2D);
    filter.SetNoiseReduction3DStrength(s.Strength3D);
    filter.SetNoiseReduction3DEnabled(true);
    filter.Interlaced = interlaced;
    TBitmap picture, p, n;
    ToBitmap(in, picture);
    if (previous != nullptr)
        ToBitmap(*previous, p);
    if (next != nullptr)
        ToBitmap(*next, n);
    filter.Apply(picture, {7, VideoFilter_Deinterlace_None, previous != nullptr ? &p : nullptr,
                           next != nullptr ? &n : nullptr});
    return FromBitmap(picture);
}

int32_t LargestDifference(const TPic& a, const TPic& b) {
    int32_t worst = 0;
    for (size_t i = 0; i < a.Bytes.size(); ++i)
        worst = std::max(worst, std::abs(a.Bytes[i] - b.Bytes[i]));
    return worst;
}

class BuiltInNoiseReduction : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(FilterSeed(0x401CEu));
        for (int32_t i = 0; i < 3; ++i)
            pics_[i] = MakeContent(rng, 45, 26, TContent::Smooth, 3 * i);
    }
    TPic pics_[3];
};

// Up to strength 100 and radius 10 each filter computes the same weighted mean as its library;
// the library's single-precision sums and reciprocal estimate may move a byte by one. (Chained,
// such a difference in the spatial results can move the temporal weights further.)
TEST_F(BuiltInNoiseReduction, AgreesWithTheLibrariesWithinTheLastUnit) {
    const TSettings settings[] = {{15, 1, 0}, {30, 2, 0}, {100, 10, 0}, {60, 4, 0}, {0, 1, 30}, {0, 1, 60}, {0, 1, 100}};
    for (const TSettings& s : settings)
        for (bool interlaced : {false, true}) {
            const TPic builtIn = Filter(false, s, pics_[1], &pics_[0], &pics_[2], interlaced);
            const TPic library = Filter(true, s, pics_[1], &pics_[0], &pics_[2], interlaced);
            EXPECT_LE(LargestDifference(builtIn, library), 1) << s.Strength2D << "/" << s.Radius2D << "/" << s.Strength3D;
            EXPECT_GT(LargestDifference(builtIn, pics_[1]), 1) << "the filters filter";
        }
}

// Difference 1: the built-in filter limits the strength to 100 and the radius to 10 (the
// spatial library to 1000 and 100).
TEST_F(BuiltInNoiseReduction, LimitsStrengthAndRadiusLower) {
    for (bool library : {false, true}) {
        const TPic strong = Filter(library, {400, 1, 0}, pics_[1], nullptr, nullptr, false);
        const TPic at100 = Filter(library, {100, 1, 0}, pics_[1], nullptr, nullptr, false);
        const TPic wide = Filter(library, {20, 14, 0}, pics_[1], nullptr, nullptr, false);
        const TPic at10 = Filter(library, {20, 10, 0}, pics_[1], nullptr, nullptr, false);
        EXPECT_EQ(strong == at100, !library);
        EXPECT_EQ(wide == at10, !library);
    }
    // The temporal library limits the strength to 100 too.
    const TPic temporal = Filter(true, {0, 1, 300}, pics_[1], &pics_[0], &pics_[2], false);
    EXPECT_TRUE(temporal == Filter(true, {0, 1, 100}, pics_[1], &pics_[0], &pics_[2], false));
}

// Difference 2: with one neighbour absent the built-in filter averages the current picture
// (weight S) with the other neighbour only; the library puts the current picture in the missing
// one's place (so the current picture weighs 2S).
TEST_F(BuiltInNoiseReduction, LeavesAMissingNeighbourOut) {
    // A neighbour that differs a little everywhere, so that it weighs, but not fully.
    TPic next = pics_[1];
    for (uint8_t& b : next.Bytes)
        b = static_cast<uint8_t>(std::min(255, b + 12));
    const int32_t s = 10 * 60;
    auto model = [&](int32_t currentWeight) {
        TPic out(next.W, next.H);
        for (int32_t y = 0; y < next.H; ++y)
            for (int32_t x = 0; x < next.W; ++x) {
                int32_t motion = 0;
                for (int32_t dy = -2; dy <= 2; ++dy)
                    for (int32_t dx = -2; dx <= 2; ++dx) {
                        const int32_t yy = y + dy, xx = x + dx;
                        if (yy < 0 || yy >= next.H || xx < 0 || xx >= next.W)
                            continue;
                        int32_t d = 0;
                        for (int32_t c = 0; c < 3; ++c)
                            d += (pics_[1].At(xx, yy, c) - next.At(xx, yy, c)) * (pics_[1].At(xx, yy, c) - next.At(xx, yy, c));
                        motion = std::max(motion, d);
                    }
                const int32_t wn = std::max(0, s - motion);
                for (int32_t c = 0; c < 3; ++c)
                    out.At(x, y, c) = static_cast<uint8_t>((currentWeight * pics_[1].At(x, y, c) + wn * next.At(x, y, c)) /
                                                           (currentWeight + wn));
            }
        return out;
    };
    const TPic builtIn = Filter(false, {0, 1, 60}, pics_[1], nullptr, &next, false);
    const TPic library = Filter(true, {0, 1, 60}, pics_[1], nullptr, &next, false);
    EXPECT_TRUE(builtIn == model(s));
    EXPECT_LE(LargestDifference(library, model(2 * s)), 1);
    EXPECT_GT(LargestDifference(builtIn, library), 0);
}

// Difference 3: the built-in quotient is exact. A flat picture comes back unchanged, where the
// library's reciprocal estimate may leave a byte one lower.
TEST_F(BuiltInNoiseReduction, DividesExactly) {
    TPic flat(30, 10);
    for (size_t i = 0; i < flat.Bytes.size(); ++i)
        flat.Bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? 255 : (i % 3 == 1 ? 133 : 7));
    for (const TSettings& s : {TSettings{100, 3, 0}, TSettings{0, 1, 100}}) {
        EXPECT_TRUE(Filter(false, s, flat, &flat, &flat, false) == flat);
        const TPic library = Filter(true, s, flat, &flat, &flat, false);
        for (size_t i = 0; i < flat.Bytes.size(); ++i)
            ASSERT_TRUE(library.Bytes[i] == flat.Bytes[i] || library.Bytes[i] + 1 == flat.Bytes[i]);
    }
}

// Without SSE the built-in spatial filter sums 32-bit integers: the exact weighted mean, which
// the single-precision form (w / 10 weights) meets within the last unit.
TEST_F(BuiltInNoiseReduction, IntegerFormIsTheExactMean) {
    const TPic& in = pics_[1];
    for (const auto& [strength, radius, fieldMode] : {std::tuple{15, 1, false}, {30, 2, true}, {100, 10, false}}) {
        noise_reduction::TSpatialFilter integer(TFilterPath::Portable, TFilterArithmetic::BuiltInInteger);
        noise_reduction::TSpatialFilter single(TFilterPath::Portable, TFilterArithmetic::BuiltIn);
        TPic a = in, b = in;
        integer.Run(a.Bytes.data(), nullptr, strength, radius, in.W, in.H, fieldMode, {});
        single.Run(b.Bytes.data(), nullptr, strength, radius, in.W, in.H, fieldMode, {});
        const int32_t s = 10 * strength, step = fieldMode ? 2 : 1;
        TPic exact(in.W, in.H);
        for (int32_t y = 0; y < in.H; ++y)
            for (int32_t x = 0; x < in.W; ++x) {
                int64_t sums[3] = {}, weights = s; // the centre starts at S and visits itself
                for (int32_t c = 0; c < 3; ++c)
                    sums[c] = int64_t{s} * in.At(x, y, c);
                for (int32_t dy = -radius; dy <= radius; ++dy)
                    for (int32_t dx = -radius; dx <= radius; ++dx) {
                        const int32_t yy = y + step * dy, xx = x + dx;
                        if (yy < 0 || yy >= in.H || xx < 0 || xx >= in.W)
                            continue;
                        int32_t d = 0;
                        for (int32_t c = 0; c < 3; ++c)
                            d += (in.At(x, y, c) - in.At(xx, yy, c)) * (in.At(x, y, c) - in.At(xx, yy, c));
                        const int32_t w = std::max(0, s - d);
                        for (int32_t c = 0; c < 3; ++c)
                            sums[c] += int64_t{w} * in.At(xx, yy, c);
                        weights += w;
                    }
                for (int32_t c = 0; c < 3; ++c)
                    exact.At(x, y, c) = static_cast<uint8_t>(sums[c] / weights);
            }
        EXPECT_TRUE(a == exact) << strength << "/" << radius;
        EXPECT_LE(LargestDifference(b, exact), 1);
    }
}

} // namespace
} // namespace quillset::testing
