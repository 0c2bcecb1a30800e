// The resizer against the double-precision model of its arithmetic (resize_model.h), with every
// filter, every kernel set this processor runs, random sizes up and down, odd sizes, all pixel
// formats and pitches (negative ones included); and the behaviour around it (equal sizes, 1 x 1
// sources, edges, clamping, rectangles and fields).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "source/resize/resize_image.h"
#include "source/resize/tests/resize_model.h"

namespace quillset::testing {
namespace {

// A picture in a buffer with guard bytes around and between its rows; the descriptor may store
// the rows bottom-up (negative pitch).
class TGuardedPicture {
public:
    static constexpr uint8_t kGuard = 0xA7;

    TGuardedPicture(uint8_t format, int32_t width, int32_t height, int32_t padding, bool bottomUp)
        : bpp_(ResizeBytesPerPixel(format)), pitch_(width * bpp_ + padding),
          storage_(static_cast<size_t>(pitch_) * height + 2 * kMargin, kGuard) {
        desc_.Format = format;
        desc_.Width = width;
        desc_.Height = height;
        desc_.Pitch = bottomUp ? -pitch_ : pitch_;
        desc_.Bits = storage_.data() + kMargin + (bottomUp ? static_cast<size_t>(pitch_) * (height - 1) : 0);
    }

    const TResizeImageDesc& Desc() const { return desc_; }

    void Fill(const TModelPicture& picture) {
        for (int32_t y = 0; y < desc_.Height; ++y)
            std::memcpy(desc_.Row(y), &picture.Bytes[static_cast<size_t>(y) * desc_.Width * bpp_],
                        static_cast<size_t>(desc_.Width) * bpp_);
    }

    TModelPicture Picture() const {
        TModelPicture out(desc_.Width, desc_.Height, bpp_);
        for (int32_t y = 0; y < desc_.Height; ++y)
            std::memcpy(&out.Bytes[static_cast<size_t>(y) * desc_.Width * bpp_], desc_.Row(y),
                        static_cast<size_t>(desc_.Width) * bpp_);
        return out;
    }

    // Guard bytes outside the picture's rows that changed.
    int32_t DamagedGuards() const {
        std::vector<bool> inside(storage_.size(), false);
        for (int32_t y = 0; y < desc_.Height; ++y) {
            const size_t start = static_cast<size_t>(desc_.Row(y) - storage_.data());
            for (size_t i = 0; i < static_cast<size_t>(desc_.Width) * bpp_; ++i)
                inside[start + i] = true;
        }
        int32_t damaged = 0;
        for (size_t i = 0; i < storage_.size(); ++i)
            damaged += !inside[i] && storage_[i] != kGuard;
        return damaged;
    }

private:
    static constexpr size_t kMargin = 64;
    int32_t bpp_, pitch_;
    std::vector<uint8_t> storage_;
    TResizeImageDesc desc_;
};

// kind: 0 random bytes, 1 a 0/255 checkerboard, 2 random 0 or 255, 3 ramps; -1 picks one.
TModelPicture RandomPicture(std::mt19937& rng, int32_t width, int32_t height, int32_t bpp, int kind = -1) {
    TModelPicture p(width, height, bpp);
    if (kind < 0)
        kind = static_cast<int>(rng() % 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < bpp; ++c) {
                uint8_t v;
                switch (kind) {
                case 0: v = static_cast<uint8_t>(rng()); break;
                case 1: v = ((x + y) & 1) != 0 ? 255 : 0; break; // the worst case for ringing
                case 2: v = static_cast<uint8_t>(rng() % 2 != 0 ? 255 : 0); break;
                default: v = static_cast<uint8_t>((x * 7 + y * 3 + c * 50) & 255); break;
                }
                p.At(x, y, c) = v;
            }
    return p;
}

struct TKernelSetCase {
    const char* Name;
    TProcessorFeatures Features;
};

std::vector<TKernelSetCase> KernelSets() {
    std::vector<TKernelSetCase> sets = {{"Reference", 0}};
    if ((ActiveFeatures() & ProcessorFeature_SSE2) != 0)
        sets.push_back({"SSE2", ProcessorFeature_SSE2});
    if ((ActiveFeatures() & ProcessorFeature_AVX2) != 0)
        sets.push_back({"AVX2", static_cast<TProcessorFeatures>(ProcessorFeature_SSE2 | ProcessorFeature_AVX2)});
    return sets;
}

uint32_t Seed() {
    const char* text = std::getenv("QUILLSET_RESIZE_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0x2E512Eu;
}

class ResizeModelTest : public ::testing::TestWithParam<const TResizeFilterInfo*> {};

// Each filter on random pictures and sizes, once per kernel set, through one resizer per set so
// that the cached lists see geometries come and go.
TEST_P(ResizeModelTest, EqualsTheModelByteForByte) {
    const TResizeFilterInfo& filter = *GetParam();
    const uint32_t seed = Seed() ^ static_cast<uint32_t>(std::hash<std::string>{}(filter.Name));
    for (const TKernelSetCase& set : KernelSets()) {
        TResizeImage resizer(ResizeKernelsFor(set.Features));
        std::mt19937 rng(seed);
        for (int trial = 0; trial < 40; ++trial) {
            const uint8_t formats[] = {ResizeImageFormat_RGB24, ResizeImageFormat_RGB24, ResizeImageFormat_RGB32,
                                       ResizeImageFormat_RGBA32, ResizeImageFormat_Gray8};
            const uint8_t format = formats[rng() % 5];
            auto size = [&] { return rng() % 8 == 0 ? static_cast<int32_t>(1 + rng() % 3) : static_cast<int32_t>(1 + rng() % 70); };
            const int32_t sw = size(), sh = size();
            int32_t dw = size(), dh = size();
            if (trial % 10 == 3)
                dw = sw; // only the height changes
            if (trial % 10 == 7)
                dh = sh; // only the width changes
            const int32_t bpp = ResizeBytesPerPixel(format);
            const TModelPicture input = RandomPicture(rng, sw, sh, bpp);
            TGuardedPicture source(format, sw, sh, static_cast<int32_t>(rng() % 9), rng() % 4 == 0);
            TGuardedPicture destination(format, dw, dh, static_cast<int32_t>(rng() % 9), rng() % 4 == 0);
            source.Fill(input);
            resizer.Resize(destination.Desc(), source.Desc(), filter);
            std::ostringstream what;
            what << filter.Name << ", set " << set.Name << ", seed 0x" << std::hex << seed << std::dec << ", trial "
                 << trial << ": format " << int{format} << ", " << sw << "x" << sh << " to " << dw << "x" << dh;
            const TModelPicture expected = ModelResize(input, dw, dh, filter);
            ASSERT_EQ(destination.Picture().Bytes, expected.Bytes) << what.str();
            ASSERT_EQ(destination.DamagedGuards(), 0) << what.str();
            ASSERT_EQ(source.Picture().Bytes, input.Bytes) << what.str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ResizeModelTest, ::testing::ValuesIn(ResizeFilters().begin(), ResizeFilters().end()),
                         [](const ::testing::TestParamInfo<const TResizeFilterInfo*>& param) {
                             std::string name;
                             for (const char* p = param.param->Name; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// Wide pictures reach the vector kernels' main loops (the model above is too slow for them): the
// kernel sets against the reference, at the DVD widths (few rows keep the test quick).
TEST(ResizeKernelSets, LargePicturesEqualTheReference) {
    struct TCase {
        int32_t Sw, Sh, Dw, Dh;
        const TResizeFilterInfo* Filter;
        uint8_t Format;
        double Phase = 0.0; // ResizePhased with this phase both ways, rows first when they shrink
    };
    const TCase cases[] = {
        {1920, 54, 720, 24, &ResizeFilter_Lanczos3, ResizeImageFormat_RGB24},
        {720, 72, 720, 60, &ResizeFilter_Triangle, ResizeImageFormat_RGB24},
        {352, 30, 720, 60, &ResizeFilter_Mitchell, ResizeImageFormat_RGB32},
        {1280, 36, 481, 17, &ResizeFilter_BattleLemarie, ResizeImageFormat_RGBA32},
        {640, 40, 720, 49, &ResizeFilter_Sine2, ResizeImageFormat_RGB24},
        {1920, 54, 720, 24, &ResizeFilter_Triangle, ResizeImageFormat_Gray8},
        {961, 27, 360, 13, &ResizeFilter_Lanczos3, ResizeImageFormat_Gray8},
        {1440, 20, 703, 20, &ResizeFilter_BattleLemarie, ResizeImageFormat_Gray8},
        {1920, 54, 720, 24, &ResizeFilter_Triangle, ResizeImageFormat_Gray8, 0.5},
        {962, 28, 360, 13, &ResizeFilter_Triangle, ResizeImageFormat_Gray8, 0.25},
        {1280, 36, 720, 21, &ResizeFilter_Mitchell, ResizeImageFormat_RGB24, 0.5},
        // Eight taps an output in the 1-byte kernels' shuffled vectors; with Lanczos-3 negative
        // weights too, and shuffled vectors reaching past the last output of the row's own vector
        // outputs.
        {1920, 20, 384, 9, &ResizeFilter_Triangle, ResizeImageFormat_Gray8, 0.5},
        {1000, 12, 997, 12, &ResizeFilter_Lanczos3, ResizeImageFormat_Gray8},
    };
    std::mt19937 rng(Seed());
    TResizeImage reference(ResizeKernels_Reference());
    for (const TKernelSetCase& set : KernelSets()) {
        TResizeImage tested(ResizeKernelsFor(set.Features));
        for (const TCase& c : cases) {
            for (int kind = 0; kind < 4; ++kind) { // random and extreme bytes alike
                const TModelPicture input = RandomPicture(rng, c.Sw, c.Sh, ResizeBytesPerPixel(c.Format), kind);
                TGuardedPicture source(c.Format, c.Sw, c.Sh, 0, false);
                TGuardedPicture expected(c.Format, c.Dw, c.Dh, 3, false), got(c.Format, c.Dw, c.Dh, 3, false);
                source.Fill(input);
                if (c.Phase > 0) {
                    reference.ResizePhased(expected.Desc(), source.Desc(), *c.Filter, c.Phase, c.Phase);
                    tested.ResizePhased(got.Desc(), source.Desc(), *c.Filter, c.Phase, c.Phase);
                } else {
                    reference.Resize(expected.Desc(), source.Desc(), *c.Filter);
                    tested.Resize(got.Desc(), source.Desc(), *c.Filter);
                }
                EXPECT_EQ(got.Picture().Bytes, expected.Picture().Bytes)
                    << set.Name << " " << c.Filter->Name << " " << c.Sw << "x" << c.Sh << " to " << c.Dw << "x" << c.Dh
                    << ", phase " << c.Phase << ", picture kind " << kind;
                EXPECT_EQ(got.DamagedGuards(), 0);
            }
        }
    }
}

// The vertical pass takes any weights from its caller: beyond 16 bits and with sums far outside
// 0..255 the vector kernels must still give the reference bytes.
TEST(ResizeKernelSets, VerticalRowTakesAnyWeights) {
    std::mt19937 rng(Seed());
    const TResizeKernels reference = ResizeKernels_Reference();
    for (const TKernelSetCase& set : KernelSets()) {
        const TResizeKernels tested = ResizeKernelsFor(set.Features);
        for (int trial = 0; trial < 200; ++trial) {
            const int32_t count = 1 + static_cast<int32_t>(rng() % 9), bytes = 1 + static_cast<int32_t>(rng() % 100);
            const int32_t pitch = bytes + static_cast<int32_t>(rng() % 5);
            std::vector<int32_t> weights(static_cast<size_t>(count));
            const int32_t limit = trial % 3 == 0 ? 100000 : (trial % 3 == 1 ? 32767 : 16384);
            for (int32_t& w : weights)
                w = static_cast<int32_t>(rng() % (2 * limit + 1)) - limit;
            std::vector<uint8_t> rows(static_cast<size_t>(pitch) * count);
            for (uint8_t& b : rows)
                b = trial % 4 == 0 ? (rng() % 2 != 0 ? 255 : 0) : static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected(static_cast<size_t>(bytes) + 8, 0x5A), got(expected);
            reference.VerticalRow(expected.data(), rows.data(), pitch, weights.data(), count, bytes);
            tested.VerticalRow(got.data(), rows.data(), pitch, weights.data(), count, bytes);
            ASSERT_EQ(got, expected) << set.Name << ", trial " << trial << ": " << count << " taps, " << bytes << " bytes";
        }
    }
}

// Every list's weights sum to exactly 16384, also where the taps are cut at the picture edges.
TEST(ContributionList, WeightsSumTo16384EverywhereAndStayInside) {
    for (const TResizeFilterInfo* filter : ResizeFilters()) {
        if (filter->Kernel == nullptr)
            continue;
        for (const auto& [outputs, inputs] : {std::pair{7, 3}, {3, 7}, {720, 1920}, {480, 1080}, {100, 99}, {5, 1}})
        for (const double phase : {0.0, 0.25, 0.5}) {
            TContributionList list;
            list.Build(outputs, inputs, *filter, phase);
            for (int32_t i = 0; i < outputs; ++i) {
                const TResizeTap& tap = list.Tap(i);
                int64_t sum = 0;
                for (int32_t k = 0; k < tap.Count; ++k)
                    sum += list.Weights(i)[k];
                ASSERT_EQ(sum, 16384) << filter->Name << " " << inputs << " to " << outputs << ", phase " << phase
                                      << ", output " << i;
                ASSERT_GE(tap.First, 0);
                ASSERT_LE(tap.First + tap.Count, inputs);
                ASSERT_NE(list.Weights(i)[0], 0);
                ASSERT_NE(list.Weights(i)[tap.Count - 1], 0);
            }
        }
    }
}

// The kernel functions against their formulas, written out independently.
TEST(ResizeFilterKernels, FollowTheirFormulas) {
    const double pi = std::numbers::pi;
    auto sinc = [pi](double t) { return t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t); };
    struct TPoint {
        const TResizeFilterInfo* Filter;
        double X, Expected;
    };
    const TPoint points[] = {
        {&ResizeFilter_Filter, 0.5, 0.5},
        {&ResizeFilter_Box, 0.5, 1.0},
        {&ResizeFilter_Box, -0.5, 0.0},
        {&ResizeFilter_Triangle, 0.3, 0.5},
        {&ResizeFilter_Triangle, 0.9, 0.0},
        {&ResizeFilter_Bell, 1.0, 0.125},
        {&ResizeFilter_BSpline, 1.0, 1.0 / 6.0},
        {&ResizeFilter_BSpline, 0.0, 2.0 / 3.0},
        {&ResizeFilter_Sine, 0.5, 2.0 / pi},
        {&ResizeFilter_Sine2, 0.0, 2.0},
        {&ResizeFilter_Sine2, 0.5, 2.0 / pi},
        {&ResizeFilter_Sine3, 0.0, 2.0},
        {&ResizeFilter_Sine3, 0.75, sinc(0.75) * (1.0 + std::cos(0.5 * pi))},
        {&ResizeFilter_Lanczos3, 1.5, sinc(1.5) * sinc(0.5)},
        {&ResizeFilter_Lanczos3, -2.5, sinc(2.5) * sinc(2.5 / 3.0)},
        {&ResizeFilter_Lanczos3, 3.0, 0.0},
        {&ResizeFilter_Mitchell, 0.0, 16.0 / 18.0},
        {&ResizeFilter_Mitchell, 1.0, 1.0 / 18.0},
        // At integer half-steps s = 2t the B-spline weights are 1/6, 2/3, 1/6 over c(|i|).
        {&ResizeFilter_BattleLemarie, 0.0, (2.0 / 3.0) * 0.76650375 + (1.0 / 3.0) * 0.43416356},
        {&ResizeFilter_BattleLemarie, 1.0, (0.43416356 - 0.11030866) / 6.0 - (2.0 / 3.0) * 0.04949747},
        {&ResizeFilter_BattleLemarie, 6.0, 0.0},
    };
    for (const TPoint& p : points)
        EXPECT_NEAR(p.Filter->Kernel(p.X), p.Expected, 1e-12) << p.Filter->Name << " at " << p.X;
    EXPECT_EQ(FindResizeFilter("Lanczos-3"), &ResizeFilter_Lanczos3);
    EXPECT_EQ(FindResizeFilter("lanczos"), nullptr);
    EXPECT_EQ(ResizeFilter_Lanczos3.ID.ToString(), "{1901F0CB-C129-4A57-BD63-0C6DD4C27004}");
}

TModelPicture Solid(int32_t w, int32_t h, int32_t bpp, uint8_t value) {
    TModelPicture p(w, h, bpp);
    std::fill(p.Bytes.begin(), p.Bytes.end(), value);
    return p;
}

TEST(ResizeImage, SpecialSizes) {
    TResizeImage resizer;
    std::mt19937 rng(7);
    // A 1 x 1 source fills the destination whatever the filter.
    TModelPicture dot(1, 1, 3);
    dot.Bytes = {10, 20, 30};
    TGuardedPicture one(ResizeImageFormat_RGB24, 1, 1, 0, false), wide(ResizeImageFormat_RGB24, 9, 5, 2, true);
    one.Fill(dot);
    resizer.Resize(wide.Desc(), one.Desc(), ResizeFilter_Lanczos3);
    TModelPicture filled(9, 5, 3);
    for (size_t i = 0; i < filled.Bytes.size(); ++i)
        filled.Bytes[i] = dot.Bytes[i % 3];
    EXPECT_EQ(wide.Picture().Bytes, filled.Bytes);

    // Enlarging 2x with Box takes exactly one source pixel per output.
    const TModelPicture input = RandomPicture(rng, 6, 4, 3);
    TGuardedPicture source(ResizeImageFormat_RGB24, 6, 4, 0, false), doubled(ResizeImageFormat_RGB24, 12, 8, 0, false);
    source.Fill(input);
    resizer.Resize(doubled.Desc(), source.Desc(), ResizeFilter_Box);
    const TModelPicture out = doubled.Picture();
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x)
            for (int32_t c = 0; c < 3; ++c)
                ASSERT_EQ(out.At(x, y, c), input.At(x / 2, y / 2, c));

    // Enlarging with Box repeats the last pixel where its window holds no pixel (3 to 7: the
    // last output's centre 2.57 is more than half a pixel from pixel 2) instead of going black.
    TGuardedPicture three(ResizeImageFormat_Gray8, 3, 1, 0, false), seven(ResizeImageFormat_Gray8, 7, 1, 0, false);
    TModelPicture row(3, 1, 1);
    row.Bytes = {50, 100, 150};
    three.Fill(row);
    resizer.Resize(seven.Desc(), three.Desc(), ResizeFilter_Box);
    EXPECT_EQ(seven.Picture().Bytes, (std::vector<uint8_t>{50, 50, 100, 100, 150, 150, 150}));

    // Nothing happens for mixed formats or empty sizes.
    TGuardedPicture other(ResizeImageFormat_RGB32, 12, 8, 0, false);
    resizer.Resize(other.Desc(), source.Desc(), ResizeFilter_Box);
    TResizeImageDesc empty = doubled.Desc();
    empty.Height = 0;
    resizer.Resize(empty, source.Desc(), ResizeFilter_Box);
    EXPECT_EQ(other.Picture().Bytes, Solid(12, 8, 4, TGuardedPicture::kGuard).Bytes);
    EXPECT_EQ(doubled.Picture().Bytes, out.Bytes);
}

// A resizer whose rows come in ranges, as a threaded one would run them.
class TSplitResizeImage : public TResizeImage {
public:
    int32_t Calls = 0;
    void ProcessRows(TRowRoutine routine, void* context, int32_t first, int32_t count) override {
        for (int32_t row = first; row < first + count; row += 3, ++Calls)
            routine(context, row, std::min(3, first + count - row));
    }
};

TEST(ResizeImage, BilinearRunsThroughProcessRows) {
    std::mt19937 rng(11);
    const TModelPicture input = RandomPicture(rng, 13, 7, 4);
    TGuardedPicture source(ResizeImageFormat_RGBA32, 13, 7, 0, false), out(ResizeImageFormat_RGBA32, 31, 20, 1, false);
    source.Fill(input);
    TSplitResizeImage split;
    split.ResizeBilinear(out.Desc(), source.Desc());
    EXPECT_EQ(split.Calls, 7);
    EXPECT_EQ(out.Picture().Bytes, ModelBilinear(input, 31, 20).Bytes);
}

// Every even row of the source holds 40, every odd row 200: a field-mode resize keeps them apart
// and a frame resize mixes them.
TEST(ResizeImage, FieldModeNeverMixesTheFields) {
    TModelPicture fields(64, 37, 3);
    for (int32_t y = 0; y < fields.Height; ++y)
        for (int32_t x = 0; x < fields.Width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                fields.At(x, y, c) = y % 2 == 0 ? 40 : 200;
    TGuardedPicture source(ResizeImageFormat_RGB24, 64, 37, 0, false);
    source.Fill(fields);
    for (bool smooth : {true, false}) {
        TGuardedPicture out(ResizeImageFormat_RGB24, 50, 30, 0, false);
        ProcessResizeImage().ResizeRect(source.Desc(), out.Desc(), {3, 5, 60, 36}, true, smooth, {0, 2, 50, 29});
        const TModelPicture got = out.Picture();
        for (int32_t y = 2; y < 29; ++y)
            for (int32_t x = 0; x < 50; ++x)
                ASSERT_EQ(got.At(x, y, 1), y % 2 == 0 ? 200 : 40) << "row " << y << (smooth ? " smooth" : "");
        EXPECT_EQ(got.At(7, 0, 0), TGuardedPicture::kGuard) << "rows outside the rectangle stay";
        ProcessResizeImage().ResizeRect(source.Desc(), out.Desc(), {3, 5, 60, 36}, false, true, {0, 2, 50, 29});
        EXPECT_NE(out.Picture().At(10, 10, 1), 40);
    }
}

TEST(ResizeImage, RectanglesOutsideOrInvertedAreRefused) {
    std::mt19937 rng(3);
    TGuardedPicture source(ResizeImageFormat_RGB24, 20, 10, 0, false), out(ResizeImageFormat_RGB24, 8, 8, 0, false);
    source.Fill(RandomPicture(rng, 20, 10, 3));
    const TModelPicture before = out.Picture();
    const TResizeRect good{0, 0, 8, 8};
    for (const TResizeRect& bad : {TResizeRect{-1, 0, 5, 5}, TResizeRect{0, 0, 21, 5}, TResizeRect{5, 0, 4, 5},
                                   TResizeRect{0, 6, 5, 5}, TResizeRect{0, 0, 5, 11}}) {
        ProcessResizeImage().ResizeRect(source.Desc(), out.Desc(), bad, false, true, good);
        ProcessResizeImage().ResizeRect(out.Desc(), source.Desc(), good, false, true, bad);
        EXPECT_EQ(out.Picture().Bytes, before.Bytes);
    }
    // Equal sizes copy the rows exactly.
    ProcessResizeImage().ResizeRect(source.Desc(), out.Desc(), {4, 1, 12, 9}, true, false, good);
    const TModelPicture in = source.Picture(), got = out.Picture();
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(got.At(x, y, 2), in.At(x + 4, y + 1, 2));
}

} // namespace
} // namespace quillset::testing
