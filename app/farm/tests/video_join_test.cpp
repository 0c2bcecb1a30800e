// Joining encoded segments: the joined stream decodes as one (every picture, time codes running
// on across the joins, one sequence end code), and segments that cannot be joined are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/farm/video_join.h"
#include "encoder/tests/video/core/video_encode_run.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::SyntheticScene;
using testing::TempDir;
using testing::VideoEncodeRun;

// The time codes of the stream's GOP headers in pictures from the start, at `rate` per second.
std::vector<int64_t> GOPTimeCodePictures(const std::string& stream, int64_t rate) {
    std::vector<int64_t> pictures;
    for (size_t at = 0; at + 8 <= stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1 || static_cast<uint8_t>(stream[at + 3]) != 0xB8)
            continue;
        const uint32_t word = uint32_t{static_cast<uint8_t>(stream[at + 4])} << 24 |
                              uint32_t{static_cast<uint8_t>(stream[at + 5])} << 16 |
                              uint32_t{static_cast<uint8_t>(stream[at + 6])} << 8 | static_cast<uint8_t>(stream[at + 7]);
        const int64_t hours = (word >> 26) & 31, minutes = (word >> 20) & 63, seconds = (word >> 13) & 63;
        pictures.push_back(((hours * 60 + minutes) * 60 + seconds) * rate + ((word >> 7) & 63));
    }
    return pictures;
}

// A small MPEG-2 segment of `count` pictures (CIF, 25 fps, GOPs of 6 with B pictures).
std::string EncodeSegment(int32_t count, double panX) {
    TMPEGVideoEncoder_EncodeConfig c = testing::MakeTestVideoConfig();
    c.Width = 352;
    c.Height = 288;
    c.FrameRate = 3;
    c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.AvgBitRate = c.MaxBitRate = 2000000;
    c.VBVBufferSize = 229376;
    c.GOP_P_FrameCount = 1;
    VideoEncodeRun run(c);
    SyntheticScene scene;
    scene.Width = c.Width;
    scene.Height = c.Height;
    scene.PanX = panX;
    run.Encode(scene, count);
    return run.Stream();
}

class VideoJoinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Segments = new std::vector<std::string>{EncodeSegment(14, 1.5), EncodeSegment(13, -2.0), EncodeSegment(9, 0.5)};
    }
    static void TearDownTestSuite() {
        delete Segments;
        Segments = nullptr;
    }

    std::vector<std::string> WriteSegments(const TempDir& dir) const {
        std::vector<std::string> names;
        for (size_t i = 0; i < Segments->size(); ++i) {
            names.push_back(dir.File("segment-" + std::to_string(i) + ".m2v"));
            testing::WriteFileBytes(names.back(), (*Segments)[i]);
        }
        return names;
    }

    static std::vector<std::string>* Segments;
};

std::vector<std::string>* VideoJoinTest::Segments = nullptr;

TEST_F(VideoJoinTest, JoinedStreamRunsOnAcrossTheJoins) {
    TempDir dir;
    const std::string joined = dir.File("joined.m2v");
    const TVideoJoinResult result = JoinVideoSegments(WriteSegments(dir), joined);
    EXPECT_EQ(result.Pictures, 14 + 13 + 9);
    const std::string bytes = testing::ReadFileBytes(joined);
    EXPECT_EQ(result.Bytes, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(testing::FileExists(joined + ".part"));

    const TVideoStreamScan scan = ScanVideoStream(bytes);
    EXPECT_EQ(scan.Pictures, 36);
    EXPECT_EQ(scan.SequenceEndCodes, 1);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\0\0\1\xB7", 4));

    // Every GOP's time code after the one before; each segment's first at the pictures before it.
    const std::vector<int64_t> codes = GOPTimeCodePictures(bytes, 25);
    for (size_t i = 1; i < codes.size(); ++i)
        EXPECT_GT(codes[i], codes[i - 1]) << "GOP " << i;
    for (const int64_t start : {14, 27})
        EXPECT_NE(std::find(codes.begin(), codes.end(), start), codes.end()) << "no GOP at picture " << start;

    QS_REQUIRE_TOOLS("ffmpeg", "mpeg2dec");
    EXPECT_EQ(testing::VideoDecoderMessages(joined, false), "");
    const std::string digests = testing::Mpeg2decPictureDigests(joined, false);
    EXPECT_EQ(std::count(digests.begin(), digests.end(), '\n'), 36);
}

TEST(GOPTimeCodeTest, CountsFieldsAsTheEncoderDoes) {
    struct Case {
        int64_t Fields;
        int32_t Rate;
        uint32_t Hours, Minutes, Seconds, Pictures;
    };
    const Case cases[] = {
        {0, 25, 0, 0, 0, 0},
        {2 * 24, 25, 0, 0, 0, 24},
        {2 * 25, 25, 0, 0, 1, 0},
        {5, 30, 0, 0, 0, 3}, // a repeated field rounds up: 2.5 frames
        {2 * 25 * 3661, 25, 1, 1, 1, 0},
        {2 * 30 * (86400 + 59), 30, 0, 0, 59, 0}, // the hours wrap after a day
    };
    for (const Case& c : cases) {
        const uint32_t code = GOPTimeCode(c.Fields, c.Rate);
        EXPECT_EQ(code, c.Hours << 19 | c.Minutes << 13 | 1u << 12 | c.Seconds << 6 | c.Pictures) << c.Fields;
    }
}

TEST_F(VideoJoinTest, RefusesSegmentsThatCannotBeJoined) {
    const std::string& good = (*Segments)[1];
    // Without its sequence header: cut at the first GOP header.
    const size_t gop = good.find(std::string("\0\0\1\xB8", 4));
    ASSERT_NE(gop, std::string::npos);
    std::string open = good;
    open[gop + 7] = static_cast<char>(open[gop + 7] & ~0x40); // closed_gop off
    const size_t later = good.find(std::string("\0\0\1\xB8", 4), gop + 4);
    ASSERT_NE(later, std::string::npos);
    const struct {
        const char* Name;
        std::string Segment;
        const char* Message;
    } cases[] = {
        {"no sequence header", good.substr(gop), "sequence header and a closed GOP"},
        {"open GOP", open, "sequence header and a closed GOP"},
        {"empty", std::string(), "sequence header"},
        // Joined before another segment or the end code, the cut prefix would start a picture.
        {"cut inside a start code", good + std::string("\0\0\1", 3), "ends inside a start code"},
        {"start code inside a later GOP header",
         good.substr(0, later + 4) + std::string("\0\0\1\0", 4) + good.substr(later + 8), "damaged GOP header"},
        {"another picture size", EncodeSegment(3, 1.0).replace(4, 1, 1, '\x2D'), "another picture size"},
    };
    for (const auto& c : cases) {
        std::string output;
        uint32_t format = ScanVideoStream((*Segments)[0]).SequenceFormat;
        try {
            AppendVideoSegment(output, c.Segment, 1, 0, false, format);
            ADD_FAILURE() << c.Name << ": accepted";
        } catch (const EVideoJoinError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << c.Name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("segment 1"), std::string::npos) << c.Name;
        }
    }
}

// A variable-rate stream by hand: a sequence header (352 x 288, 25 frames/s, 400 kbit/s, a buffer
// of 4 x 16384 bits) and pictures of the given sizes in bytes (the first with the sequence
// header), vbv_delay 0xFFFF unless `constantRate`; `repeat` adds repeat_first_field to each.
std::string HandMadeStream(const std::vector<int>& sizes, bool repeat, bool constantRate = false) {
    std::string stream("\0\0\1\xB3", 4);
    // 352 | 288 | aspect 1, frame_rate_code 3 | bit_rate 1000 | marker | vbv_buffer_size 4 | 0 0 0
    const uint64_t header = uint64_t{352} << 52 | uint64_t{288} << 40 | uint64_t{1} << 36 | uint64_t{3} << 32 |
                            uint64_t{1000} << 14 | uint64_t{1} << 13 | uint64_t{4} << 3;
    for (int shift = 56; shift >= 0; shift -= 8)
        stream.push_back(static_cast<char>(header >> shift));
    for (const int size : sizes) {
        const size_t start = stream.empty() || stream.size() == 12 ? 0 : stream.size();
        stream += std::string("\0\0\1\0", 4);
        // temporal_reference 0, I picture, vbv_delay
        const uint32_t delay = constantRate ? 0x1234 : 0xFFFF;
        const uint32_t word = uint32_t{1} << 19 | delay << 3;
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back(static_cast<char>(word >> shift));
        if (repeat)
            stream += std::string("\0\0\1\xB5\x80\0\0\x02", 8);
        stream.append(static_cast<size_t>(size) - (stream.size() - start), '\xFF');
    }
    return stream;
}

TEST(VariableRateVbvTest, FollowsTheBufferAcrossThePictures) {
    // 400 kbit/s at 25 frames/s fill 16000 bits a frame, 24000 a frame and a half; the buffer
    // holds 65536 bits and decoding starts with it full.
    struct Case {
        const char* Name;
        std::vector<int> Sizes;
        bool Repeat;
        int64_t Lowest, Underflows, First;
    };
    const Case cases[] = {
        {"at the rate", std::vector<int>(10, 2000), false, 65536, 0, -1},
        {"a large picture, then small ones", {7000, 1000, 1000, 1000}, false, 25536, 0, -1},
        // 8000 bits a picture over the rate: the buffer runs empty at the 7th picture.
        {"over the rate", std::vector<int>(9, 3000), false, 0, 3, 6},
        {"over the rate but repeating fields", std::vector<int>(9, 3000), true, 65536, 0, -1},
    };
    for (const Case& c : cases) {
        const TVbvCheck vbv = CheckVariableRateVbv(HandMadeStream(c.Sizes, c.Repeat));
        ASSERT_TRUE(vbv.Checked) << c.Name;
        EXPECT_EQ(vbv.BufferBits, 65536) << c.Name;
        EXPECT_EQ(vbv.Underflows, c.Underflows) << c.Name;
        EXPECT_EQ(vbv.FirstUnderflowPicture, c.First) << c.Name;
        if (c.Underflows == 0) {
            EXPECT_EQ(vbv.LowestBits, c.Lowest) << c.Name;
        }
    }
    EXPECT_FALSE(CheckVariableRateVbv(HandMadeStream({2000, 2000}, false, true)).Checked) << "constant rate";
    EXPECT_FALSE(CheckVariableRateVbv(std::string()).Checked);
}

TEST_F(VideoJoinTest, MissingSegmentLeavesNoOutput) {
    TempDir dir;
    std::vector<std::string> names = WriteSegments(dir);
    names.insert(names.begin() + 1, dir.File("absent.m2v"));
    const std::string joined = dir.File("joined.m2v");
    EXPECT_THROW(JoinVideoSegments(names, joined), EFOpenError);
    EXPECT_FALSE(testing::FileExists(joined));
    EXPECT_FALSE(testing::FileExists(joined + ".part"));
}

} // namespace
} // namespace quillset
