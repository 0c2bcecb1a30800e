// The video filter's chain: what it asks for, when it works at all, the order of its steps, the
// colour correction, and clipping and scaling.
#include <gtest/gtest.h>

#include <cmath>

#include "encoder/kernels/kernel_sets.h"
#include "source/filter/tests/filter_test_support.h"
#include "source/filter/video_filter.h"
#include "source/resize/resize_image.h"

namespace quillset::testing {
namespace {

// A filter on the plain kernel table (no library bound: the built-in noise reduction).
class TPlainFilter : public TVideoFilter {
public:
    TPlainFilter() : TVideoFilter(PlainTable(), VideoFilterKernelsFor(ActiveFeatures())) {}
    static TKernelTable PlainTable() {
        TKernelTable table;
        MPEGEncoder_FuncSet_Normal(table);
        return table;
    }
};

TEST(VideoFilter, NeedsNeighboursForTheTemporalTypesAndTemporalNoiseReduction) {
    TPlainFilter filter;
    const int temporal[] = {2, 3, 4, 6, 7, 8, 10, 12, 14, 15, 16};
    for (int type = 0; type <= 16; ++type) {
        const bool expected = std::find(std::begin(temporal), std::end(temporal), type) != std::end(temporal);
        const auto t = static_cast<TVideoFilter_DeinterlaceType>(type);
        EXPECT_EQ(filter.NeedsPrevious(t), expected) << type;
        EXPECT_EQ(filter.NeedsNext(t), expected) << type;
    }
    filter.SetNoiseReduction3DStrength(30);
    EXPECT_TRUE(filter.NeedsPrevious(VideoFilter_Deinterlace_None));
    EXPECT_TRUE(filter.NeedsNext(VideoFilter_Deinterlace_TopField));
}

TEST(VideoFilter, WithNothingToDoThePictureIsUsedUntouched) {
    TPlainFilter filter;
    EXPECT_TRUE(filter.Rebuild());
    TVideoFilter_Request request;
    EXPECT_FALSE(filter.NeedsProcessing(request));
    EXPECT_FALSE(filter.Rebuild());
    request.DeinterlaceType = VideoFilter_Deinterlace_Double;
    EXPECT_TRUE(filter.NeedsProcessing(request));

    // Setters mark a rebuild only when the value changes.
    filter.SetNoiseReduction2DStrength(0);
    filter.SetColorCorrectionList({});
    EXPECT_FALSE(filter.Rebuild());
    filter.SetColorCorrectionEnabled(true);
    EXPECT_TRUE(filter.Rebuild());
    EXPECT_FALSE(filter.NeedsProcessing({})) << "no entries: nothing to do";
    filter.SetColorCorrectionList({MakeBasicColorCorrection(0, 0, 0, 0, 0)});
    EXPECT_TRUE(filter.Rebuild());
    EXPECT_TRUE(filter.NeedsProcessing({}));
    filter.SetColorCorrectionList({MakeBasicColorCorrection(0, 0, 0, 0, 0)});
    EXPECT_FALSE(filter.Rebuild());

    // A neutral correction leaves every byte as it was.
    std::mt19937 rng(1);
    const TPic in = MakeContent(rng, 33, 7, TContent::Noise, 0);
    TBitmap picture;
    ToBitmap(in, picture);
    filter.Apply(picture, {});
    EXPECT_TRUE(FromBitmap(picture) == in);
}

TEST(VideoFilter, BottomFieldFirstSourcesSwapTopAndBottomTypes) {
    const uint8_t expected[17] = {0, 5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int type = 0; type <= 16; ++type) {
        const auto t = static_cast<TVideoFilter_DeinterlaceType>(type);
        EXPECT_EQ(TVideoFilter::MapFieldOrder(t, false), expected[type]);
        EXPECT_EQ(TVideoFilter::MapFieldOrder(t, true), type);
    }
    // A TopField source recorded bottom field first keeps its bottom field.
    std::mt19937 rng(2);
    const TPic in = MakeContent(rng, 12, 6, TContent::Noise, 0);
    TPlainFilter filter;
    filter.DeinterlaceType = VideoFilter_Deinterlace_TopField;
    filter.TopFieldFirst = false;
    TBitmap picture;
    ToBitmap(in, picture);
    filter.Apply(picture, {});
    const TPic out = FromBitmap(picture);
    for (int32_t y = 1; y < 6; y += 2)
        EXPECT_TRUE(std::equal(out.Row(y), out.Row(y) + 36, in.Row(y))) << "odd (bottom) lines kept";
    EXPECT_TRUE(std::equal(out.Row(0), out.Row(0) + 36, in.Row(1)));
    // The request's type overrides the filter's; field types (11 to 16) do nothing here.
    ToBitmap(in, picture);
    TVideoFilter_Request request;
    request.DeinterlaceType = VideoFilter_Deinterlace_Field_TopBottomField;
    filter.Apply(picture, request);
    EXPECT_TRUE(FromBitmap(picture) == in);
}

// The colour correction against a floating-point statement of its four steps, within 2 levels.
TEST(VideoFilter, ColorCorrectionFollowsItsSteps) {
    struct TCase {
        int32_t Brightness, Contrast, Gamma, Red, Blue;
        bool Fast;
    };
    const TCase cases[] = {{40, 0, 0, 0, 0, false},   {-60, 0, 0, 0, 0, false}, {0, 80, 0, 0, 0, false},
                           {0, -120, 0, 0, 0, false}, {0, 0, 128, 0, 0, false}, {0, 0, -100, 0, 0, true},
                           {0, 0, 0, 90, -70, false}, {20, 30, 60, -40, 50, true}};
    std::mt19937 rng(3);
    TPic in(256, 4);
    for (int32_t x = 0; x < 256; ++x)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t c = 0; c < 3; ++c)
                in.At(x, y, c) = static_cast<uint8_t>(y == 0 ? x : rng() & 255);
    for (const TCase& k : cases) {
        TPlainFilter filter;
        filter.SetFastMode(k.Fast);
        filter.SetColorCorrectionEnabled(true);
        filter.SetColorCorrectionList({MakeBasicColorCorrection(k.Brightness, k.Contrast, k.Gamma, k.Red, k.Blue)});
        TBitmap picture;
        ToBitmap(in, picture);
        filter.Apply(picture, {});
        const TPic out = FromBitmap(picture);
        const double g = std::max(0.0001, k.Gamma / 255.0 + 1.0);
        int32_t worst = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 256; ++x) {
                double v[3];
                for (int32_t c = 0; c < 3; ++c) {
                    double s = in.At(x, y, c) / 255.0 + k.Brightness / 255.0;
                    s = 0.5 + (s - 0.5) * (k.Contrast / 255.0 + 1.0);
                    v[c] = std::copysign(std::pow(std::fabs(s), 1.0 / g), s);
                }
                const double luma = 0.299 * v[2] + 0.587 * v[1] + 0.114 * v[0];
                const double b = luma + (v[0] - luma) * (k.Blue / 255.0 + 1.0);
                const double r = luma + (v[2] - luma) * (k.Red / 255.0 + 1.0);
                const double gr = luma - (0.299 * (r - luma) + 0.114 * (b - luma)) / 0.587;
                const double expected[3] = {b, gr, r};
                for (int32_t c = 0; c < 3; ++c) {
                    const auto e = static_cast<int32_t>(std::lround(std::clamp(expected[c], 0.0, 1.0) * 255.0));
                    worst = std::max(worst, std::abs(e - out.At(x, y, c)));
                }
            }
        // The fast gamma table steps every 64th value (about a quarter level).
        EXPECT_LE(worst, 2) << k.Brightness << " " << k.Contrast << " " << k.Gamma << " " << k.Red << " " << k.Blue;
    }
}

// Clipping and scaling, the design's cases: masks paint and keep the size, plain clipping cuts and
// stretches, field mode keeps the crop's top even (only for 480 lines and more).
TEST(VideoFilter, ClipAndScale) {
    std::mt19937 rng(4);
    const TPic in = MakeContent(rng, 64, 48, TContent::Smooth, 0);
    TBitmap source, work, out;
    ToBitmap(in, source);
    TPlainFilter filter;
    TMPEGEncodeJob_Source_Video_Clipping clipping;

    // No clipping, same size: a copy.
    filter.ClipAndScale(out, 64, 48, work, true, clipping, false, source);
    EXPECT_TRUE(FromBitmap(out) == in);

    // TopMask with Top 8 keeps the height and paints the first 8 rows black.
    clipping.Top = 8;
    clipping.TopMask = true;
    filter.ClipAndScale(out, 64, 48, work, true, clipping, false, source);
    TPic masked = in;
    std::fill(masked.Bytes.begin(), masked.Bytes.begin() + 8 * 64 * 3, 0);
    EXPECT_TRUE(FromBitmap(out) == masked);

    // Without the mask the same setting cuts 8 rows and stretches the rest.
    clipping.TopMask = false;
    filter.ClipAndScale(out, 64, 48, work, false, clipping, false, source);
    TPic expected(64, 48);
    TResizeImage resizer;
    TPic cut(64, 40);
    std::copy(in.Row(8), in.Row(48), cut.Bytes.begin());
    resizer.ResizeNearest({ResizeImageFormat_RGB24, 64, 48, expected.Bytes.data(), 64 * 3},
                          {ResizeImageFormat_RGB24, 64, 40, cut.Bytes.data(), 64 * 3});
    EXPECT_TRUE(FromBitmap(out) == expected);

    // Field mode with Top 3 cuts 4 rows (an output of 480 lines); with 288 lines it is a frame
    // scale that cuts 3.
    const TPic tall = MakeContent(rng, 40, 500, TContent::Smooth, 0);
    TBitmap tallSource;
    ToBitmap(tall, tallSource);
    clipping.Top = 3;
    for (const auto& [height, fieldMode, cutRows] : {std::tuple{480, true, 4}, {288, false, 3}}) {
        filter.ClipAndScale(out, 40, height, work, true, clipping, true, tallSource);
        TPic rest(40, 500 - cutRows);
        std::copy(tall.Row(cutRows), tall.Row(500), rest.Bytes.begin());
        TPic want(40, height);
        resizer.ResizeRect({ResizeImageFormat_RGB24, 40, 500 - cutRows, rest.Bytes.data(), 40 * 3},
                           {ResizeImageFormat_RGB24, 40, height, want.Bytes.data(), 40 * 3},
                           {0, 0, 40, 500 - cutRows}, fieldMode, true, {0, 0, 40, height});
        EXPECT_TRUE(FromBitmap(out) == want) << height;
    }

    // Clipping that removes everything gives a black picture of the output size.
    clipping.Top = 30;
    clipping.Bottom = 30;
    filter.ClipAndScale(out, 16, 12, work, true, clipping, false, source);
    EXPECT_TRUE(FromBitmap(out) == TPic(16, 12));
    // So does an empty output size.
    clipping.ResetDefaults();
    filter.ClipAndScale(out, 0, 12, work, true, clipping, false, source);
    EXPECT_TRUE(out.IsEmpty());
}

// Temporal noise reduction works on the results of the spatial one for all three pictures, the
// neighbours' results coming from the engine's cache once made; the deinterlacer sees the
// neighbours as read.
TEST(VideoFilter, StepsRunInOrderAndNeighboursComeFromTheCache) {
    std::mt19937 rng(6);
    const int32_t w = 48, h = 20;
    TPic pics[5];
    for (int32_t i = 0; i < 5; ++i)
        pics[i] = MakeContent(rng, w, h, TContent::Smooth, i);
    const TNoiseReductionSettings middle = NoiseReductionSettingsFor(MPEGEncodeJob_Source_Video_NoiseReduction_Power_Middle);
    TPlainFilter filter;
    filter.SetNoiseReduction2DStrength(middle.Strength2D);
    filter.SetNoiseReduction2DRadius(middle.Radius2D);
    filter.SetNoiseReduction3DStrength(middle.Strength3D);
    filter.SetNoiseReduction3DEnabled(true);
    filter.Interlaced = true;
    int32_t progressEvents = 0;
    filter.SetProgress([&](int32_t rows) {
        EXPECT_EQ(rows % 16, 0);
        ++progressEvents;
    });

    // The same steps by hand, with a filter of its own for every picture.
    auto byHand = [&](int32_t n) {
        TPic spatial[3];
        for (int32_t k = 0; k < 3; ++k) {
            TPlainFilter one;
            one.SetNoiseReduction2DStrength(middle.Strength2D);
            one.SetNoiseReduction2DRadius(middle.Radius2D);
            one.Interlaced = true;
            TBitmap b;
            ToBitmap(pics[n - 1 + k], b);
            one.Apply(b, {});
            spatial[k] = FromBitmap(b);
        }
        TPlainFilter temporal;
        temporal.SetNoiseReduction3DStrength(middle.Strength3D);
        temporal.SetNoiseReduction3DEnabled(true);
        temporal.Interlaced = true;
        TBitmap b, p, nx;
        ToBitmap(spatial[1], b);
        ToBitmap(spatial[0], p);
        ToBitmap(spatial[2], nx);
        // The neighbours are already spatially filtered here: only the temporal item runs.
        temporal.Apply(b, {n, VideoFilter_Deinterlace_None, &p, &nx});
        return FromBitmap(b);
    };
    for (int32_t n = 1; n <= 3; ++n) {
        TBitmap picture, previous, next;
        ToBitmap(pics[n], picture);
        ToBitmap(pics[n - 1], previous);
        ToBitmap(pics[n + 1], next);
        filter.Apply(picture, {n, VideoFilter_Deinterlace_None, &previous, &next});
        EXPECT_TRUE(FromBitmap(picture) == byHand(n)) << "frame " << n;
        EXPECT_TRUE(FromBitmap(previous) == pics[n - 1]) << "the neighbours are not changed";
    }
    EXPECT_GT(progressEvents, 0);

    // With the Anime type the deinterlacer reads the neighbours as read, after the engine.
    TPlainFilter both;
    both.SetColorCorrectionEnabled(true);
    both.SetColorCorrectionList({MakeBasicColorCorrection(30, 0, 0, 0, 0)});
    both.DeinterlaceType = VideoFilter_Deinterlace_TopFieldEx_Anime2;
    TBitmap picture, previous, next;
    ToBitmap(pics[1], picture);
    ToBitmap(pics[0], previous);
    ToBitmap(pics[2], next);
    both.Apply(picture, {1, VideoFilter_Deinterlace_None, &previous, &next});
    TPlainFilter colourOnly;
    colourOnly.SetColorCorrectionEnabled(true);
    colourOnly.SetColorCorrectionList({MakeBasicColorCorrection(30, 0, 0, 0, 0)});
    TBitmap corrected;
    ToBitmap(pics[1], corrected);
    colourOnly.Apply(corrected, {});
    TPic expected = FromBitmap(corrected), p0 = pics[0], p2 = pics[2];
    const TFilterPicture pv = p0.View(), nv = p2.View();
    TDeinterlaceScratch scratch;
    DeinterlacePicture(VideoFilterKernelsFor(ActiveFeatures()), VideoFilter_Deinterlace_TopFieldEx_Anime2, true,
                       expected.View(), &pv, &nv, scratch);
    EXPECT_TRUE(FromBitmap(picture) == expected);
}

} // namespace
} // namespace quillset::testing

namespace quillset {
namespace {

// Planes that rise steadily across (or down) are scaled to the values at the output samples'
// own positions: the centres of luma pixels and chroma rows, the left luma site of chroma across.
// Mapping pixel 0 on pixel 0 would read them (source / output - 1) / 2 pixels too early.
TEST(YUV420PlaneScaler, SamplesSitWhereTheirPixelsAre) {
    struct TCase {
        int32_t W, H, Width, Height;
        bool Across; // the ramp runs across, else down
    };
    const TCase cases[] = {{96, 54, 36, 24, true}, {96, 54, 36, 24, false}, {64, 48, 64, 24, false},
                           {80, 40, 48, 40, true}};
    for (const TCase& c : cases) {
        // Every plane: value 16 + slope * position, position in that plane's own samples (slope 2 for
        // luma, 4 for chroma: steep enough to tell the chroma sites apart).
        std::vector<uint8_t> source;
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t shift = plane == 0 ? 0 : 1, w = c.W >> shift, h = c.H >> shift;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    source.push_back(static_cast<uint8_t>(16 + (2 << shift) * (c.Across ? x : y)));
        }
        std::vector<uint8_t> out;
        TYUV420PlaneScaler scaler;
        scaler.Scale(out, c.Width, c.Height, source, c.W, c.H);
        ASSERT_EQ(out.size(), static_cast<size_t>(c.Width) * c.Height * 3 / 2);
        const uint8_t* plane = out.data();
        for (int p = 0; p < 3; ++p) {
            const int32_t shift = p == 0 ? 0 : 1, w = c.Width >> shift, h = c.Height >> shift;
            const int32_t inputs = c.Across ? c.W >> shift : c.H >> shift, outputs = c.Across ? w : h;
            const double phase = p > 0 && c.Across ? 0.25 : 0.5;
            const double ratio = static_cast<double>(inputs) / outputs;
            // Away from the edges, where the filter's taps are cut.
            for (int32_t i = 3; i < outputs - 3; ++i) {
                const double expected = 16 + (2 << shift) * ((i + phase) * ratio - phase);
                const int32_t x = c.Across ? i : w / 2, y = c.Across ? h / 2 : i;
                EXPECT_NEAR(plane[y * w + x], expected, 1.0)
                    << c.W << "x" << c.H << " to " << c.Width << "x" << c.Height << ", plane " << p << ", sample " << i;
            }
            plane += static_cast<size_t>(w) * h;
        }
    }
}

} // namespace
} // namespace quillset
