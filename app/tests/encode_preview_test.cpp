// The encode's preview pictures: studio-range YCbCr to BGR, and the chroma line each picture line
// takes (by the frame, or by the field for field-subsampled 4:2:0).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/encode_preview.h"
#include "encoder/framework/yuv_image.h"

namespace quillset {
namespace {

// The chroma planes are half the luma width. They are also half its height for chroma format 1
// (4:2:0) and full height otherwise. The picture size equals the coded size, and FieldChroma is
// stored as 0 or 1.
TMPEGVideo_YUVImageFormat Format(int32_t chromaFormat, int32_t width, int32_t height, bool fieldChroma) {
    TMPEGVideo_YUVImageFormat format;
    format.ChromaFormat = chromaFormat;
    format.Width = width;
    format.Height = height;
    format.ChromaWidth = width / 2;
    format.ChromaHeight = chromaFormat == 1 ? height / 2 : height;
    format.PictureWidth = width;
    format.PictureHeight = height;
    format.FieldChroma = fieldChroma ? 1 : 0;
    return format;
}

TEST(EncodePreview, StudioRangeColoursBecomeTheirRGB) {
    // Y, Cb, Cr and the BGR they show (ITU-R BT.601 studio range), within 2 steps.
    struct Case {
        uint8_t Y, Cb, Cr;
        int B, G, R;
    };
    // Studio black 16 and white 235 map to 0 and 255, and the three primaries come out pure. The
    // all-0 and all-255 inputs push channels past the range and must be clamped.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},       {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 0, 0, 255},      {145, 54, 34, 0, 255, 0},       {41, 240, 110, 255, 0, 0},
        {0, 0, 0, 0, 135, 0},          {255, 255, 255, 255, 125, 255}, // clamped, not wrapped
    };
    for (const Case& c : cases) {
        TMPEGVideo_YUVImage image(nullptr, Format(1, 16, 16, false));
        for (int32_t y = 0; y < 16; ++y) {
            std::memset(image.LumaRow(y), c.Y, 16);
            if (y < 8) {
                std::memset(image.CbRow(y), c.Cb, 8);
                std::memset(image.CrRow(y), c.Cr, 8);
            }
        }
        const TBGRPicture picture = YUVImageToBGR(image);
        ASSERT_EQ(picture.Width, 16);
        ASSERT_EQ(picture.Height, 16);
        // The pixel at row 5, column 7, stored as B, G, R. Any pixel would do, since each plane is
        // uniform.
        const uint8_t* p = &picture.Pixels[3 * (5 * 16 + 7)];
        EXPECT_LE(std::abs(p[0] - c.B), 2) << int(c.Y) << "," << int(c.Cb) << "," << int(c.Cr);
        EXPECT_LE(std::abs(p[1] - c.G), 2) << int(c.Y) << "," << int(c.Cb) << "," << int(c.Cr);
        EXPECT_LE(std::abs(p[2] - c.R), 2) << int(c.Y) << "," << int(c.Cb) << "," << int(c.Cr);
    }
}

TEST(EncodePreview, EachLineTakesItsOwnChromaLine) {
    struct Case {
        int32_t ChromaFormat;
        bool FieldChroma;
        int32_t ChromaRow[8]; // of luma rows 0..7
    };
    const Case cases[] = {
        {1, false, {0, 0, 1, 1, 2, 2, 3, 3}},
        {1, true, {0, 1, 0, 1, 2, 3, 2, 3}},
        {2, false, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        TMPEGVideo_YUVImage image(nullptr, Format(c.ChromaFormat, 16, 16, c.FieldChroma));
        const int32_t chromaRows = c.ChromaFormat == 1 ? 8 : 16;
        for (int32_t y = 0; y < 16; ++y)
            std::memset(image.LumaRow(y), 126, 16);
        for (int32_t y = 0; y < chromaRows; ++y) {
            std::memset(image.CbRow(y), 128, 8);
            std::memset(image.CrRow(y), 128 + 10 * y, 8); // red rises with the chroma row
        }
        const TBGRPicture picture = YUVImageToBGR(image);
        for (int32_t y = 0; y < 8; ++y) {
            const int expectedRed = std::min(255, 128 + (104597 * 10 * c.ChromaRow[y] + 32768) / 65536);
            // The red byte of the first pixel of line y.
            EXPECT_NEAR(picture.Pixels[3 * 16 * y + 2], expectedRed, 1)
                << "format " << c.ChromaFormat << (c.FieldChroma ? " by field" : "") << ", line " << y;
        }
    }
}

} // namespace
} // namespace quillset
