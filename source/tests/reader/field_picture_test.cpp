// Field pictures of the video reader on interlaced clips of real photographs, top and bottom
// field first: which moments they show, how fields are kept, rebuilt and woven, and the
// neighbours the temporal deinterlacers get.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "source/filter/video_filter.h"
#include "source/reader/video_reader.h"
#include "source/tests/reader/reader_test_support.h"

namespace quillset {
namespace {

using namespace quillset::testing;
using TPicture = std::vector<uint8_t>;

constexpr int32_t kPitch = kReaderSourceWidth * 3;

const uint8_t* RowOf(const TPicture& picture, int32_t y) { return picture.data() + static_cast<size_t>(y) * kPitch; }
int Average(int a, int b) { return (a + b + 1) >> 1; }

// The later field of `first` (its odd lines when top field first) with the earlier field of
// `second`.
TPicture Weave(const TPicture& first, const TPicture& second, bool topFieldFirst) {
    TPicture woven(first.size());
    for (int32_t y = 0; y < kReaderSourceHeight; ++y) {
        const bool fromFirst = (y % 2 == 1) == topFieldFirst;
        std::copy_n(RowOf(fromFirst ? first : second, y), kPitch, woven.begin() + y * kPitch);
    }
    return woven;
}

// Keeps the lines of parity `kept` and rebuilds the others as the average of their neighbours
// (a copy of the one neighbour at an edge).
TPicture LineDouble(const TPicture& picture, int32_t kept) {
    TPicture out = picture;
    for (int32_t y = 1 - kept; y < kReaderSourceHeight; y += 2) {
        const uint8_t* above = RowOf(picture, y > 0 ? y - 1 : y + 1);
        const uint8_t* below = RowOf(picture, y + 1 < kReaderSourceHeight ? y + 1 : y - 1);
        for (int32_t x = 0; x < kPitch; ++x)
            out[y * kPitch + x] = static_cast<uint8_t>(Average(above[x], below[x]));
    }
    return out;
}

// Every line: the average of itself and the average of its neighbours (its one neighbour at an
// edge).
TPicture Smooth(const TPicture& picture) {
    TPicture out = picture;
    for (int32_t y = 0; y < kReaderSourceHeight; ++y) {
        const uint8_t* line = RowOf(picture, y);
        const uint8_t* above = RowOf(picture, y > 0 ? y - 1 : y);
        const uint8_t* below = RowOf(picture, y + 1 < kReaderSourceHeight ? y + 1 : y);
        for (int32_t x = 0; x < kPitch; ++x) {
            const bool top = y == 0, bottom = y + 1 == kReaderSourceHeight;
            const int neighbours = top ? below[x] : bottom ? above[x] : Average(above[x], below[x]);
            out[y * kPitch + x] = static_cast<uint8_t>(Average(neighbours, line[x]));
        }
    }
    return out;
}

// Sum of absolute differences over the lines of one parity.
int64_t FieldDistance(const TPicture& a, const TPicture& b, int32_t parity) {
    int64_t sum = 0;
    for (int32_t y = parity; y < kReaderSourceHeight; y += 2)
        for (int32_t x = 0; x < kPitch; ++x)
            sum += std::abs(RowOf(a, y)[x] - RowOf(b, y)[x]);
    return sum;
}

struct TOrder {
    const char* File;
    bool TopFieldFirst;
    friend void PrintTo(const TOrder& order, std::ostream* out) { *out << order.File; }
};

class FieldPictureTest : public ::testing::TestWithParam<TOrder> {
protected:
    void SetUp() override {
        QS_REQUIRE_READER_SOURCES();
        Pictures = ReadFileBytes(ReaderSource(std::string(GetParam().File) + ".bgr"));
        Reader = std::make_unique<TVideoReader>(NativeIdentifier(ReaderSource(std::string(GetParam().File) + ".avi")),
                                                ReaderFlag_NotSequence);
        Reader->FieldOrder = GetParam().TopFieldFirst;
    }

    TPicture Frame(int64_t n) const { return PictureOf(Pictures, n); }
    TPicture Field(TVideoFilter_DeinterlaceType type, int64_t f, bool raw = false) {
        TBitmap bitmap;
        return Reader->ReadFieldPicture(type, bitmap, raw, f) ? BitmapBytes(bitmap) : TPicture{};
    }
    // The parity of the lines that show field f (the first field in time is even).
    int32_t ShownParity(int64_t f) const { return static_cast<int32_t>(f % 2) ^ (GetParam().TopFieldFirst ? 0 : 1); }

    std::string Pictures;
    std::unique_ptr<TVideoReader> Reader;
};

TEST_P(FieldPictureTest, TopBottomFieldTypesGiveEachFieldInTurnAtTwiceTheFrameRate) {
    const TVideoFilter_DeinterlaceType types[] = {
        VideoFilter_Deinterlace_Field_TopBottomField, VideoFilter_Deinterlace_Field_TopBottomFieldEx,
        VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime, VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2};
    for (int64_t f = 0; f < 2 * kReaderSourceFrames; ++f) {
        SCOPED_TRACE("field " + std::to_string(f));
        const TPicture frame = Frame(f / 2);
        // Line doubling of the field shown; the temporal types rebuild the other lines their way
        // but keep the same field.
        EXPECT_EQ(Field(types[0], f), LineDouble(frame, ShownParity(f)));
        for (const TVideoFilter_DeinterlaceType type : types)
            EXPECT_EQ(FieldDistance(Field(type, f), frame, ShownParity(f)), 0) << "type " << int{type};
    }
    EXPECT_TRUE(Field(types[0], 2 * kReaderSourceFrames).empty());
    EXPECT_TRUE(Field(types[0], -1).empty());
}

TEST_P(FieldPictureTest, FieldPicturesShowTheMomentsOfTheirFields) {
    // The clips were woven from pictures at twice their rate: field picture f shows picture f.
    const std::string sixty = ReadFileBytes(ReaderSource("sixty.bgr"));
    int nearest = 0;
    for (int64_t f = 1; f + 1 < 2 * kReaderSourceFrames; ++f) {
        const TPicture field = Field(VideoFilter_Deinterlace_Field_TopBottomField, f);
        const int32_t parity = ShownParity(f);
        const int64_t here = FieldDistance(field, PictureOf(sixty, f), parity);
        nearest += here < FieldDistance(field, PictureOf(sixty, f - 1), parity) &&
                   here < FieldDistance(field, PictureOf(sixty, f + 1), parity);
    }
    EXPECT_GE(nearest, 2 * kReaderSourceFrames - 4);
}

TEST_P(FieldPictureTest, FieldDoubleSmoothsFramesAndTheFramesWovenBetweenThem) {
    const bool tff = GetParam().TopFieldFirst;
    for (int64_t f = 0; f < 2 * kReaderSourceFrames; ++f) {
        SCOPED_TRACE("field " + std::to_string(f));
        const int64_t n = f / 2;
        // The second field of the last frame has no later frame: the frame itself.
        const TPicture shown =
            f % 2 == 0 || n + 1 == kReaderSourceFrames ? Frame(n) : Weave(Frame(n), Frame(n + 1), tff);
        EXPECT_EQ(Field(VideoFilter_Deinterlace_Field_Double, f), Smooth(shown));
    }
}

TEST_P(FieldPictureTest, RawFieldsAreFramesAndWovenFramesOfTheReaderSequence) {
    const bool tff = GetParam().TopFieldFirst;
    Reader->SetSourceRanges({{10, 19}, {30, 39}});
    // Reader frames 9 and 10 are source frames 19 and 30.
    EXPECT_EQ(Field(VideoFilter_Deinterlace_Field_TopBottomField, 18, true), Frame(19));
    EXPECT_EQ(Field(VideoFilter_Deinterlace_Field_TopBottomField, 19, true), Weave(Frame(19), Frame(30), tff));
    EXPECT_EQ(Field(VideoFilter_Deinterlace_TopField, 20, true), Frame(30));
    EXPECT_EQ(Field(VideoFilter_Deinterlace_None, 19), Weave(Frame(19), Frame(30), tff));
    EXPECT_EQ(Field(VideoFilter_Deinterlace_None, 39), Frame(39));
    EXPECT_TRUE(Field(VideoFilter_Deinterlace_None, 40).empty());
}

TEST_P(FieldPictureTest, FrameTypesShowOneFramePerOddAndEvenField) {
    // An odd field takes the later frame for the Top types, the earlier for the others; the
    // smoothing type and None keep it (a woven frame).
    const struct {
        TVideoFilter_DeinterlaceType Type;
        int64_t SameAs; // the even field giving the same picture as field 21, -1 for none
    } cases[] = {
        {VideoFilter_Deinterlace_TopField, 22},     {VideoFilter_Deinterlace_TopFieldEx_Anime2, 22},
        {VideoFilter_Deinterlace_BottomField, 20},  {VideoFilter_Deinterlace_BottomFieldEx_Anime, 20},
        {VideoFilter_Deinterlace_DoubleEx, 20},     {VideoFilter_Deinterlace_Double, -1},
        {VideoFilter_Deinterlace_None, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type));
        const TPicture odd = Field(c.Type, 21);
        ASSERT_FALSE(odd.empty());
        EXPECT_EQ(odd, Field(c.Type, c.SameAs >= 0 ? c.SameAs : 21)); // the same twice (the cache)
        if (c.SameAs >= 0)
            EXPECT_EQ(odd, Field(c.Type, c.SameAs));
        else
            EXPECT_NE(odd, Field(c.Type, 20));
    }
}

TEST_P(FieldPictureTest, FieldDoubleExHasTheFieldPicturesTwoBeforeAndAfterAsNeighbours) {
    const bool tff = GetParam().TopFieldFirst;
    TVideoFilter filter;
    const auto expected = [&](const TPicture& picture, const TPicture& previous, const TPicture& next, bool order) {
        TBitmap p, b, a;
        SetBitmap(p, picture);
        SetBitmap(b, previous);
        SetBitmap(a, next);
        filter.TopFieldFirst = order;
        TVideoFilter_Request request;
        request.DeinterlaceType = VideoFilter_Deinterlace_DoubleEx;
        request.Previous = &b;
        request.Next = &a;
        filter.Apply(p, request);
        return BitmapBytes(p);
    };
    EXPECT_EQ(Field(VideoFilter_Deinterlace_Field_DoubleEx, 20), expected(Frame(10), Frame(9), Frame(11), tff));
    EXPECT_EQ(Field(VideoFilter_Deinterlace_Field_DoubleEx, 21),
              expected(Weave(Frame(10), Frame(11), tff), Weave(Frame(9), Frame(10), tff),
                       Weave(Frame(11), Frame(12), tff), !tff));
}

INSTANTIATE_TEST_SUITE_P(Orders, FieldPictureTest,
                         ::testing::Values(TOrder{"tff", true}, TOrder{"bff", false}),
                         [](const auto& param) { return std::string(param.param.File); });

} // namespace
} // namespace quillset
