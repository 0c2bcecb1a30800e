/*
 * Checks the YUV4MPEG2 header parser and TY4MReader against streams built in memory. MakeStream
 * and FieldOrderStream write a header line and then, for each frame, a FRAME line and the planes.
 * The plane values encode position, so each test can predict a sample after the reader converts
 * chroma to the picture's format, pads a smaller picture, or moves a bottom-field-first frame up
 * one line. Picture builds the TMPEGVideo_YUVImage the reader fills; its chroma format, size and
 * field-chroma flag choose the conversion. Damaged input must throw EY4MError with a message
 * naming the fault.
 */
#include "source/y4m_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/framework/yuv_image.h"
#include "stream/memory_stream.h"

namespace quillset {
namespace {

// One header line and, when valid, the fields and frame rate it should give; for invalid lines the
// other fields are never checked.
struct HeaderCase {
    const char* line;
    bool valid;
    int32_t width = 0, height = 0;
    double rate = 0;
    TY4MChroma chroma = TY4MChroma::Yuv420;
    TY4MInterlace interlace = TY4MInterlace::Progressive;
};

TEST(Y4MHeader, ParsesTagsAndRefusesDamage) {
    const HeaderCase cases[] = {
        {"YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg XYSCSS=420JPEG", true, 720, 480, 30000.0 / 1001,
         TY4MChroma::Yuv420, TY4MInterlace::TopFieldFirst},
        {"YUV4MPEG2 W352 H288 F25:1 Ip C422", true, 352, 288, 25.0, TY4MChroma::Yuv422, TY4MInterlace::Progressive},
        {"YUV4MPEG2 H16 W32 Ib C444", true, 32, 16, 0.0, TY4MChroma::Yuv444, TY4MInterlace::BottomFieldFirst},
        {"YUV4MPEG2 W8 H8 Cmono", true, 8, 8, 0.0, TY4MChroma::Mono, TY4MInterlace::Progressive},
        {"YUV4MPEG2  W8  H8  F24:1 ", true, 8, 8, 24.0, TY4MChroma::Yuv420, TY4MInterlace::Progressive},
        {"YUV4MPEG W8 H8", false},
        {"YUV4MPEG2 W8", false},
        {"YUV4MPEG2 W0 H8", false},
        {"YUV4MPEG2 W-8 H8", false},
        {"YUV4MPEG2 W8x H8", false},
        {"YUV4MPEG2 W99999999 H8", false},
        {"YUV4MPEG2 W8 H8 F25", false},
        {"YUV4MPEG2 W8 H8 F:1", false},
        {"YUV4MPEG2 W8 H8 C420p10", false},
        {"YUV4MPEG2 W8 H8 Iz", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (!c.valid) {
            // Invalid lines are checked only for the exception type, not its message.
            EXPECT_THROW(ParseY4MHeader(c.line), EY4MError);
            continue;
        }
        const TY4MHeader h = ParseY4MHeader(c.line);
        EXPECT_EQ(h.Width, c.width);
        EXPECT_EQ(h.Height, c.height);
        // A line without an F tag gives a frame rate of 0, as the third and fourth cases expect.
        EXPECT_DOUBLE_EQ(h.FrameRate(), c.rate);
        EXPECT_EQ(h.Chroma, c.chroma);
        EXPECT_EQ(h.Interlace, c.interlace);
    }
}

// A 16x8 stream whose samples encode plane, row and column, so that conversions can be checked.
std::string MakeStream(const char* chroma, int frames, int width = 16, int height = 8) {
    std::string s = std::string("YUV4MPEG2 W") + std::to_string(width) + " H" + std::to_string(height) +
                    " F25:1 C" + chroma + "\n";
    // The header without its newline is parsed here only to learn FrameBytes, the size of all
    // planes of one frame for this chroma.
    const TY4MHeader h = ParseY4MHeader(s.substr(0, s.size() - 1));
    const int64_t luma = int64_t{width} * height;
    for (int f = 0; f < frames; ++f) {
        s += f % 2 == 0 ? "FRAME\n" : "FRAME Ixyz\n";
        for (int64_t i = 0; i < h.FrameBytes(); ++i)
            s += static_cast<char>(i < luma ? (i + f) & 0xFF : 16 + (i - luma) % 200);
    }
    return s;
}

struct Picture {
    // FieldChroma makes the reader average chroma rows of the same field instead of adjacent rows,
    // as the 4:2:2 test checks.
    explicit Picture(int chromaFormat, int width = 16, int height = 8, bool fieldChroma = false) {
        TMPEGVideo_YUVImageFormat format;
        format.ChromaFormat = chromaFormat;
        format.Width = width;
        format.Height = height;
        format.PictureWidth = width;
        format.PictureHeight = height;
        format.FieldChroma = fieldChroma ? 1 : 0;
        image = std::make_unique<TMPEGVideo_YUVImage>(nullptr, format);
    }
    std::unique_ptr<TMPEGVideo_YUVImage> image;
};

TEST(Y4MReader, ReadsFramesUntilTheEnd) {
    TLargeMemoryStream stream;
    const std::string bytes = MakeStream("420jpeg", 3);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TY4MReader reader(stream);
    // Each counted frame is 6 + 128 + 2 * 32 = 198 bytes, so the stream size gives 3 even with the
    // second frame's longer FRAME line.
    EXPECT_EQ(reader.FrameCountHint(), 3); // from the size, taking frames as "FRAME\n" and the planes
    Picture picture(1);
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(reader.ReadFrame(*picture.image));
        EXPECT_EQ(picture.image->LumaRow(1)[2], static_cast<uint8_t>(16 + 2 + f));
        EXPECT_EQ(picture.image->CbRow(0)[0], 16);
        // In a 16x8 4:2:0 frame the Cr plane starts 32 bytes after Cb, so its first byte is 16 +
        // 32, while Cb's is 16.
        EXPECT_EQ(picture.image->CrRow(0)[0], 16 + 32);
    }
    EXPECT_FALSE(reader.ReadFrame(*picture.image));
    EXPECT_EQ(reader.FramesRead(), 3);
}

TEST(Y4MReader, ConvertsChromaToTheEncodersFormat) {
    // 4:2:2 source, 8 chroma columns x 8 rows per plane, value 16 + index.
    TLargeMemoryStream stream;
    const std::string bytes = MakeStream("422", 1);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The same stream is rewound and read twice, once for frame chroma and once for field chroma.
    for (const bool field : {false, true}) {
        stream.SetPosition(0);
        TY4MReader reader(stream);
        Picture picture(1, 16, 8, field);
        ASSERT_TRUE(reader.ReadFrame(*picture.image));
        // Output row 1 averages source rows 2,3 (frame) or 1,3 (same field).
        const int a = field ? 1 : 2, b = 3;
        // Output row 1 averages two source rows, rounding up. Frame chroma uses rows 2 and 3: (37
        // + 45 + 1) / 2 = 41. Field chroma uses rows 1 and 3: (29 + 45 + 1) / 2 = 37.
        EXPECT_EQ(picture.image->CbRow(1)[5], (16 + a * 8 + 5 + 16 + b * 8 + 5 + 1) / 2);
    }
    // 4:2:0 into a 4:2:2 encoder repeats rows; mono gives neutral chroma.
    TLargeMemoryStream s420;
    const std::string b420 = MakeStream("420", 1);
    s420.WriteBuffer(b420.data(), static_cast<int32_t>(b420.size()));
    s420.SetPosition(0);
    TY4MReader r420(s420);
    Picture p422(2);
    ASSERT_TRUE(r420.ReadFrame(*p422.image));
    // 4:2:0 Cb has 4 rows of 8; each fills two output rows, so rows 2 and 3 both take source row
    // 1, value 16 + 8 + 3.
    EXPECT_EQ(p422.image->CbRow(2)[3], p422.image->CbRow(3)[3]);
    EXPECT_EQ(p422.image->CbRow(2)[3], 16 + 8 + 3);

    TLargeMemoryStream mono;
    const std::string bm = MakeStream("mono", 1);
    mono.WriteBuffer(bm.data(), static_cast<int32_t>(bm.size()));
    mono.SetPosition(0);
    TY4MReader rm(mono);
    Picture pm(1);
    ASSERT_TRUE(rm.ReadFrame(*pm.image));
    // Mono has no chroma planes, so Cr is filled with the neutral 128.
    EXPECT_EQ(pm.image->CrRow(3)[7], 128);
}

TEST(Y4MReader, PadsSmallerPicturesWithBlack) {
    TLargeMemoryStream stream;
    // A 10x6 4:4:4 source in a 16x8 picture: luma past column 9 or row 5 is expected to be 0, and
    // chroma past the converted area 128.
    const std::string bytes = MakeStream("444", 1, 10, 6);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TY4MReader reader(stream);
    Picture picture(1, 16, 8);
    ASSERT_TRUE(reader.ReadFrame(*picture.image));
    EXPECT_EQ(picture.image->LumaRow(0)[12], 0);
    EXPECT_EQ(picture.image->LumaRow(7)[0], 0);
    EXPECT_EQ(picture.image->CbRow(3)[6], 128);
    // 4:4:4 pairs are averaged horizontally, rows vertically.
    const int w = 10;
    auto cb = [&](int r, int c) { return 16 + (r * w + c) % 200; };
    // Output Cb (0,1) takes source columns 2 and 3 of rows 0 and 1. Each row's pair is averaged
    // with rounding, then the two results are averaged the same way.
    EXPECT_EQ(picture.image->CbRow(0)[1],
              ((cb(0, 2) + cb(0, 3) + 1) / 2 + (cb(1, 2) + cb(1, 3) + 1) / 2 + 1) / 2);
}

TEST(Y4MReader, ReportsDamage) {
    struct Case {
        std::string bytes;
        const char* message;
    };
    const std::string good = MakeStream("420", 2);
    // Cutting 5 bytes leaves frame 2 short, and the message counts frames from 1. A header with no
    // newline, an empty stream and a header line over 5000 bytes long are each refused.
    const Case cases[] = {
        {good.substr(0, good.size() - 5), "Truncated YUV4MPEG2 frame 2"},
        {good.substr(0, good.find('\n') + 1) + "FRAMX\n", "does not start with \"FRAME\""},
        {good.substr(0, good.find('\n') + 1) + "FRAME", "ends inside a header line"},
        {"YUV4MPEG2 W16 H8", "ends inside a header line"},
        {"", "no header line"},
        {std::string("YUV4MPEG2 W16 H8 X") + std::string(5000, 'x') + "\n", "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TLargeMemoryStream stream;
        stream.WriteBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        stream.SetPosition(0);
        try {
            TY4MReader reader(stream);
            Picture picture(1);
            // Reading to the end must throw before ReadFrame returns false.
            while (reader.ReadFrame(*picture.image)) {
            }
            ADD_FAILURE() << "no error";
        } catch (const EY4MError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// 16x8 4:2:0 frames of one stream: luma row r holds 10 + r, chroma row r 100 + r (Cb) and 150 + r (Cr).
std::string FieldOrderStream(const std::string& interlace, const std::vector<std::string>& frameLines) {
    // C420mpeg2 gives 8x4 chroma planes; every row holds one value, so a one-line shift shows as a
    // change of 1.
    std::string s = "YUV4MPEG2 W16 H8 F30000:1001 " + interlace + " C420mpeg2\n";
    for (const std::string& line : frameLines) {
        s += line + "\n";
        for (int r = 0; r < 8; ++r)
            s += std::string(16, static_cast<char>(10 + r));
        for (int plane = 0; plane < 2; ++plane)
            for (int r = 0; r < 4; ++r)
                s += std::string(8, static_cast<char>((plane == 0 ? 100 : 150) + r));
    }
    return s;
}

TEST(Y4MReader, DeliversBottomFieldFirstFramesTopFieldFirstWhenAsked) {
    struct Case {
        const char* interlace;
        std::vector<std::string> frames;
        std::vector<TY4MInterlace> order; // per frame
    };
    using I = TY4MInterlace;
    // In the mixed "Im" stream, "Itpi" is expected as top field first, "Ibii" and "IBii" as bottom
    // field first and "I1pp" as progressive. "Ixyz" and a bare FRAME give top field first. Streams
    // of other kinds keep the header's order whatever their frame lines say.
    const Case cases[] = {
        {"It", {"FRAME", "FRAME Ib"}, {I::TopFieldFirst, I::TopFieldFirst}}, // only a mixed stream's frames say
        {"Ib", {"FRAME", "FRAME"}, {I::BottomFieldFirst, I::BottomFieldFirst}},
        {"Ip", {"FRAME"}, {I::Progressive}},
        {"I?", {"FRAME"}, {I::Progressive}},
        {"Im",
         {"FRAME Itpi", "FRAME Ibii", "FRAME XA=1 IBii", "FRAME I1pp", "FRAME Ixyz", "FRAME"},
         {I::TopFieldFirst, I::BottomFieldFirst, I::BottomFieldFirst, I::Progressive, I::TopFieldFirst,
          I::TopFieldFirst}},
    };
    for (const Case& c : cases) {
        for (const bool topFieldFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.interlace) + (topFieldFirst ? " into top field first" : " as recorded"));
            TLargeMemoryStream stream;
            const std::string bytes = FieldOrderStream(c.interlace, c.frames);
            stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
            stream.SetPosition(0);
            TY4MReader reader(stream);
            // With top-field-first output on, each bottom-field-first frame is shifted up one
            // line; otherwise every frame comes out as recorded.
            reader.SetTopFieldFirstOutput(topFieldFirst);
            Picture picture(1, 16, 8, true);
            int64_t moved = 0;
            for (size_t f = 0; f < c.frames.size(); ++f) {
                ASSERT_TRUE(reader.ReadFrame(*picture.image));
                EXPECT_EQ(reader.FrameInterlace(), c.order[f]) << "frame " << f;
                const bool up = topFieldFirst && c.order[f] == I::BottomFieldFirst;
                moved += up;
                const TMPEGVideo_YUVImage& p = *picture.image;
                // Moved up: the bottom field's lines become the top field's, the last line is black.
                for (int r = 0; r < 8; ++r)
                    EXPECT_EQ(p.LumaRow(r)[5], up ? (r == 7 ? 16 : 11 + r) : 10 + r) << "frame " << f << " row " << r;
                for (int r = 0; r < 4; ++r) {
                    EXPECT_EQ(p.CbRow(r)[3], up ? (r == 3 ? 128 : 101 + r) : 100 + r);
                    EXPECT_EQ(p.CrRow(r)[7], up ? (r == 3 ? 128 : 151 + r) : 150 + r);
                }
            }
            // FramesMovedUp counts the moved frames of the whole stream.
            EXPECT_EQ(reader.FramesMovedUp(), moved);
        }
    }
}

TEST(Y4MReader, RefusesPicturesLargerThanTheEncoders) {
    TLargeMemoryStream stream;
    // A 32-wide source for a 16-wide picture must make ReadFrame throw.
    const std::string bytes = MakeStream("420", 1, 32, 8);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TY4MReader reader(stream);
    Picture picture(1, 16, 8);
    EXPECT_THROW(reader.ReadFrame(*picture.image), EY4MError);
}

} // namespace
} // namespace quillset
