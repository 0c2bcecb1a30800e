// Movie files of every kind a user brings, made by ffmpeg, read through the FFmpeg readers in random
// order: every picture equals ffmpeg's own decode of it converted with -pix_fmt bgr24 -sws_flags
// bicubic (the readers' conversion), and every sample range equals ffmpeg's decode as -f s16le.
// The files are opened through libavformat (any container) and, for MPEG files, through the
// program's own demultiplexer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FfmpegPictures;
using testing::FfmpegSamples;
using testing::MovieSources;
using testing::TempDir;

// Any opens through OpenMovieFile (libavformat), MPEG through OpenMPEGFile (the program's
// demultiplexer).
enum class TOpener { Any, MPEG };

struct TSourceCase {
    const char* Name;
    const char* File;
    TOpener Opener;
};

std::ostream& operator<<(std::ostream& out, const TSourceCase& source) { return out << source.Name; }

// A file listed twice, such as mpeg2.mpg or mpeg2.m2v, is checked through both openers against the
// same ffmpeg decode; each Name becomes the test's name, so it must be unique.
const TSourceCase kSources[] = {
    {"H264InMP4WithBFrames", "h264.mp4", TOpener::Any},
    {"H264OpenGOPsInMatroska", "h264-open.mkv", TOpener::Any},
    {"H264ElementaryStreamWithoutTimes", "h264.264", TOpener::Any},
    {"MPEG2ProgramStream", "mpeg2.mpg", TOpener::Any},
    {"MPEG2ProgramStreamDemultiplexed", "mpeg2.mpg", TOpener::MPEG},
    {"MPEG2InterlacedTransportStream", "mpeg2.ts", TOpener::Any},
    {"MPEG1SystemStreamDemultiplexed", "mpeg1.mpg", TOpener::MPEG},
    {"MPEG2ElementaryStreamDemultiplexed", "mpeg2.m2v", TOpener::MPEG},
    {"MPEG2ElementaryStreamWithoutMostTimes", "mpeg2.m2v", TOpener::Any},
    {"MPEGAudioElementaryStreamDemultiplexed", "sound.mp2", TOpener::MPEG},
    {"DVInAVI", "dv.avi", TOpener::Any},
    {"MotionJPEGInAVI", "mjpeg.avi", TOpener::Any},
    {"VariableRateMatroska", "vfr.mkv", TOpener::Any},
};

class MovieSourceTest : public ::testing::TestWithParam<TSourceCase> {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "flock");
        ASSERT_FALSE(MovieSources().empty()) << "make_movie_sources.sh failed; see its make.log";
        Path = MovieSources() + "/" + GetParam().File;
        Movie = GetParam().Opener == TOpener::MPEG ? OpenMPEGFile(Path) : OpenMovieFile(Path);
    }

    std::string Path;
    std::unique_ptr<TMovieFile> Movie;
    TempDir Work;
};

TEST_P(MovieSourceTest, PicturesInRandomOrderEqualFfmpegDecode) {
    const TMovieVideoInfo& info = Movie->GetVideoInfo();
    // The reference is made before Present is checked, so a reader that finds no video is only
    // right when ffmpeg decodes no pictures either.
    const std::string reference = FfmpegPictures(Path, Work.Path());
    if (!info.Present) {
        EXPECT_TRUE(reference.empty());
        return;
    }
    const size_t pictureBytes = static_cast<size_t>(info.Width) * info.Height * 3;
    ASSERT_EQ(reference.size() % pictureBytes, 0u);
    // Packed pictures from ffmpeg must count exactly FrameCount, so picture n of the reader is
    // compared with picture n of ffmpeg.
    ASSERT_EQ(info.FrameCount, static_cast<int64_t>(reference.size() / pictureBytes));

    std::vector<int64_t> order(static_cast<size_t>(info.FrameCount));
    std::iota(order.begin(), order.end(), 0);
    const unsigned seed = 15;
    // A fixed seed keeps the order repeatable and is printed with any failure; at most 50 shuffled
    // pictures are read.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    order.resize(std::min<size_t>(order.size(), 50));
    // A picture that follows the one read before it, as the encode run reads them.
    order.push_back(order.back() + 1 < info.FrameCount ? order.back() + 1 : 0);

    // Rows wider than the picture: the bytes past each row stay as they were.
    const int32_t pitch = info.Width * 3 + 7;
    std::vector<uint8_t> picture(static_cast<size_t>(pitch) * info.Height);
    for (int64_t number : order) {
        // Refilled before each read, so bytes left by the previous picture cannot hide a write
        // past a row.
        std::fill(picture.begin(), picture.end(), uint8_t{0xA5});
        Movie->ReadPicture(number, picture.data(), pitch);
        const uint8_t* expected = reinterpret_cast<const uint8_t*>(reference.data()) + number * pictureBytes;
        for (int32_t y = 0; y < info.Height; ++y) {
            const uint8_t* row = picture.data() + static_cast<size_t>(y) * pitch;
            ASSERT_EQ(0, std::memcmp(row, expected + static_cast<size_t>(y) * info.Width * 3, info.Width * 3u))
                << "picture " << number << " row " << y << " (shuffle seed " << seed << ")";
            ASSERT_TRUE(std::all_of(row + info.Width * 3, row + pitch, [](uint8_t b) { return b == 0xA5; }))
                << "picture " << number << " wrote past its row " << y;
        }
    }
}

TEST_P(MovieSourceTest, SampleRangesInRandomOrderEqualFfmpegDecode) {
    const TMovieAudioInfo& info = Movie->GetAudioInfo();
    const std::vector<int16_t> reference = FfmpegSamples(Path, Work.Path());
    if (!info.Present) {
        EXPECT_TRUE(reference.empty());
        return;
    }
    const int channels = info.Channels;
    ASSERT_EQ(info.SampleCount, static_cast<int64_t>(reference.size()) / channels);

    std::mt19937 random(7);
    // Starts reach 500 samples before the beginning and past the end, so ranges partly outside the
    // sound are common.
    std::uniform_int_distribution<int64_t> start(-500, info.SampleCount + 500);
    std::uniform_int_distribution<int32_t> length(1, 6000);
    std::vector<int16_t> samples;
    for (int range = 0; range < 40; ++range) {
        const int64_t first = range == 0 ? 0 : start(random);
        const int32_t count = length(random);
        // 0x5A5 is neither silence nor likely sound, so an unwritten slot is caught: positions
        // outside the sound must come back as zero.
        samples.assign(static_cast<size_t>(count) * channels, int16_t{0x5A5});
        const int64_t got = Movie->ReadSamples(first, count, samples.data());
        int64_t inside = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t position = first + i;
            const bool present = position >= 0 && position < info.SampleCount;
            inside += present;
            for (int c = 0; c < channels; ++c) {
                const int16_t expected = present ? reference[static_cast<size_t>(position) * channels + c] : 0;
                ASSERT_EQ(expected, samples[static_cast<size_t>(i) * channels + c])
                    << "sample " << position << " channel " << c << " of range " << first << " + " << count;
            }
        }
        // The return value counts only positions inside the sound: first −200 and count 1000 give
        // 800 for a long enough file.
        EXPECT_EQ(inside, got) << "range " << first << " + " << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MovieSourceTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<TSourceCase>& test) {
                             return std::string(test.param.Name);
                         });

} // namespace
} // namespace quillset
