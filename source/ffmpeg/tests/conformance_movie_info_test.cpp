// What the movie readers report about a file (size, rate, aspect, field order, range, the real time
// of every picture) against what the file was made with and what ffprobe says; the YUV view of a
// picture against ffmpeg's decode to -pix_fmt yuv420p; pictures into bottom-up rows of a size that is
// no multiple of 16; files opened through the program's streams; indexing progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "stream/file_stream.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FfmpegPictures;
using testing::MovieSources;
using testing::Quote;
using testing::TempDir;

// Builds the path inside the movie sources and opens it through the program's MPEG demultiplexer
// when mpeg is set, otherwise through OpenMovieFile; an opening error reaches the calling test
// unchanged.
std::unique_ptr<TMovieFile> Open(const std::string& file, bool mpeg = false) {
    const std::string path = MovieSources() + "/" + file;
    return mpeg ? OpenMPEGFile(path) : OpenMovieFile(path);
}

// Each test of this fixture needs ffmpeg, ffprobe and flock through QS_REQUIRE_TOOLS, and a
// non-empty sources directory.
class MovieInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "flock");
        ASSERT_FALSE(MovieSources().empty());
    }
};

// One file and what it must report; a Channels of 0 means the file must have no sound, and any
// other count also requires 48000 Hz stereo lasting about 2.5 seconds.
struct TInfoCase {
    const char* File;
    bool MPEG;
    int32_t Width, Height;
    TMovieRational Rate;
    TMovieRational DisplayAspect;
    TMovieFieldOrder Order;
    bool Variable;
    bool FullRange;
    int32_t Channels;
};

TEST_F(MovieInfoTest, ReportsWhatTheFilesWereMadeWith) {
    using enum TMovieFieldOrder;
    // Only mjpeg.avi is expected in full range, only vfr.mkv at a variable rate, and only odd.mkv,
    // at 302 by 226, without sound; the DV file runs at 30000/1001 with the bottom field first.
    const TInfoCase cases[] = {
        {"h264.mp4", false, 320, 240, {25, 1}, {4, 3}, Progressive, false, false, 2},
        {"mpeg2.ts", false, 320, 240, {25, 1}, {4, 3}, TopFieldFirst, false, false, 2},
        {"mpeg2.mpg", true, 320, 240, {25, 1}, {4, 3}, Progressive, false, false, 2},
        {"dv.avi", false, 720, 480, {30000, 1001}, {4, 3}, BottomFieldFirst, false, false, 2},
        {"mjpeg.avi", false, 320, 240, {25, 1}, {4, 3}, Progressive, false, true, 2},
        {"vfr.mkv", false, 320, 240, {25, 1}, {4, 3}, Progressive, true, false, 2},
        {"odd.mkv", false, 302, 226, {25, 1}, {4, 3}, Progressive, false, false, 0},
    };
    for (const TInfoCase& expected : cases) {
        SCOPED_TRACE(expected.File);
        const std::unique_ptr<TMovieFile> movie = Open(expected.File, expected.MPEG);
        const TMovieVideoInfo& video = movie->GetVideoInfo();
        EXPECT_TRUE(video.Present);
        EXPECT_EQ(expected.Width, video.Width);
        EXPECT_EQ(expected.Height, video.Height);
        EXPECT_EQ(expected.Rate, video.FrameRate);
        EXPECT_EQ(expected.DisplayAspect, video.DisplayAspect);
        // The order's name is printed beside the failure, since the enum value alone is not
        // readable.
        EXPECT_EQ(expected.Order, video.FieldOrder) << GetMovieFieldOrderName(video.FieldOrder);
        EXPECT_EQ(expected.Variable, video.VariableFrameRate);
        EXPECT_EQ(expected.FullRange, video.FullRange);
        const TMovieAudioInfo& audio = movie->GetAudioInfo();
        EXPECT_EQ(expected.Channels > 0, audio.Present);
        if (expected.Channels > 0) {
            EXPECT_EQ(48000, audio.SampleRate);
            EXPECT_EQ(expected.Channels, audio.Channels);
            EXPECT_EQ("stereo", audio.ChannelLayout);
            EXPECT_NEAR(2.5, audio.Duration, 0.05);
        }
    }
}

TEST_F(MovieInfoTest, PictureTimesAreThoseFfprobeReports) {
    for (const char* file : {"vfr.mkv", "h264.mp4", "mpeg2.ts", "dv.avi"}) {
        SCOPED_TRACE(file);
        const std::unique_ptr<TMovieFile> movie = Open(file);
        const std::vector<double> times = testing::FfprobePictureTimes(MovieSources() + "/" + file);
        // The counts must match before the loop, so times[i] and picture i are the same picture; a
        // missing or extra picture stops this file instead of comparing every later time shifted
        // by one.
        ASSERT_EQ(static_cast<int64_t>(times.size()), movie->GetVideoInfo().FrameCount);
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_NEAR(times[i], movie->GetPictureTime(static_cast<int64_t>(i)), 1e-6) << "picture " << i;
        // The start time is the first picture's time, which need not be zero.
        EXPECT_NEAR(times.front(), movie->GetVideoInfo().StartTime, 1e-6);
    }
    // The variable-rate file: 25 pictures per second, then every third picture of the source.
    const std::unique_ptr<TMovieFile> movie = Open("vfr.mkv");
    // At 25 pictures per second neighbours are 0.04 s apart; in the later part, with every third
    // source picture kept, they are 3 × 0.04 = 0.12 s apart, each within 2 ms.
    EXPECT_NEAR(0.04, movie->GetPictureTime(11) - movie->GetPictureTime(10), 0.002);
    EXPECT_NEAR(0.12, movie->GetPictureTime(31) - movie->GetPictureTime(30), 0.002);
}

TEST_F(MovieInfoTest, YUVPicturesEqualFfmpegDecodeTo420) {
    for (const char* file : {"h264.mp4", "dv.avi"}) {
        SCOPED_TRACE(file);
        TempDir work;
        const std::string path = MovieSources() + "/" + file;
        const std::string out = work.File("reference.yuv");
        testing::RunCommand("ffmpeg -v error -nostdin -i " + Quote(path) +
                            " -map 0:v:0 -fps_mode passthrough -sws_flags bicubic -pix_fmt yuv420p -f rawvideo " +
                            Quote(out));
        const std::string reference = testing::ReadFileBytes(out);
        const std::unique_ptr<TMovieFile> movie = Open(file);
        const int32_t width = movie->GetVideoInfo().Width, height = movie->GetVideoInfo().Height;
        const size_t lumaBytes = static_cast<size_t>(width) * height;
        // Both chroma planes are half size, rounded up: for 320 by 240 that is 76800 + 2 × 160 ×
        // 120 = 115200 bytes per picture, and an odd width of 301 still gives 151 chroma columns.
        const size_t pictureBytes = lumaBytes + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        ASSERT_EQ(reference.size(), pictureBytes * movie->GetVideoInfo().FrameCount);
        // Out of order on purpose: 40 then 3 seeks backward, and 17 then 18 reads the picture
        // right after the last one.
        for (int64_t number : {40, 3, 17, 18}) {
            const TMovieYUVPicture picture = movie->ReadPictureYUV(number);
            const uint8_t* expected = reinterpret_cast<const uint8_t*>(reference.data()) + number * pictureBytes;
            for (int plane = 0; plane < 3; ++plane) {
                const int32_t w = plane == 0 ? width : (width + 1) / 2;
                const int32_t h = plane == 0 ? height : (height + 1) / 2;
                // The reference rows are packed at the plane width, while the reader's rows are
                // stepped by its own pitch, so any padding past w in a plane row is not compared.
                for (int32_t y = 0; y < h; ++y, expected += w)
                    ASSERT_EQ(0, std::memcmp(expected, picture.Planes[plane] + static_cast<ptrdiff_t>(y) * picture.Pitches[plane], w))
                        << "picture " << number << " plane " << plane << " row " << y;
            }
        }
    }
}

TEST_F(MovieInfoTest, BottomUpRowsOfAWidthNoMultipleOf16) {
    TempDir work;
    const std::string reference = FfmpegPictures(MovieSources() + "/odd.mkv", work.Path());
    const std::unique_ptr<TMovieFile> movie = Open("odd.mkv");
    const int32_t width = movie->GetVideoInfo().Width, height = movie->GetVideoInfo().Height;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // The reference is packed bgr24, top row first, with no padding, so its size is exactly rows ×
    // height × pictures.
    ASSERT_EQ(reference.size(), rowBytes * height * movie->GetVideoInfo().FrameCount);
    // Exactly the picture's bytes between guards; the top row last in memory.
    constexpr size_t kGuard = 64;
    // The picture fits exactly between two 64-byte guards filled with 0xC3, so a write one byte
    // outside the rows shows up.
    std::vector<uint8_t> memory(rowBytes * height + 2 * kGuard);
    for (int64_t number : {20, 2, 24, 0, 21}) {
        std::fill(memory.begin(), memory.end(), uint8_t{0xC3});
        // top is the last row in memory; with a negative pitch row y lands at top − y × rowBytes,
        // so the bottom row starts right after the first guard; for 302 by 226, rowBytes is 906
        // and top sits 64 + 906 × 225 bytes in.
        uint8_t* top = memory.data() + kGuard + rowBytes * (height - 1);
        movie->ReadPicture(number, top, -static_cast<int32_t>(rowBytes));
        for (int32_t y = 0; y < height; ++y)
            ASSERT_EQ(0, std::memcmp(top - static_cast<ptrdiff_t>(y) * rowBytes,
                                     reference.data() + (number * height + y) * rowBytes, rowBytes))
                << "picture " << number << " row " << y;
        // Unchanged guards show the reader wrote nothing before the bottom row or past the end of
        // the top row.
        EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + kGuard, [](uint8_t b) { return b == 0xC3; }));
        EXPECT_TRUE(std::all_of(memory.end() - kGuard, memory.end(), [](uint8_t b) { return b == 0xC3; }));
    }
}

TEST_F(MovieInfoTest, FilesOpenThroughProgramStreamsAsThroughPaths) {
    for (const auto& [file, mpeg] : {std::pair{"h264.mp4", false}, std::pair{"mpeg2.mpg", true}}) {
        SCOPED_TRACE(file);
        const std::string path = MovieSources() + "/" + file;
        // The same file is read once through the program's stream and once by path; the two must
        // agree picture for picture and sample for sample.
        TLargeFileStream stream(path, 0, fmOpenRead | fmShareDenyWrite);
        const std::unique_ptr<TMovieFile> viaStream =
            mpeg ? OpenMPEGFile(stream, file) : OpenMovieFile(stream, file);
        const std::unique_ptr<TMovieFile> viaPath = Open(file, mpeg);
        ASSERT_EQ(viaPath->GetVideoInfo().FrameCount, viaStream->GetVideoInfo().FrameCount);
        const size_t bytes = static_cast<size_t>(viaPath->GetVideoInfo().Width) * viaPath->GetVideoInfo().Height * 3;
        std::vector<uint8_t> a(bytes), b(bytes);
        for (int64_t number : {30, 5}) {
            viaPath->ReadPicture(number, a.data(), viaPath->GetVideoInfo().Width * 3);
            viaStream->ReadPicture(number, b.data(), viaPath->GetVideoInfo().Width * 3);
            EXPECT_EQ(a, b) << "picture " << number;
        }
        // Room for 4000 two-channel samples, read from sample 50000 (just over a second at 48000
        // Hz), for both files.
        std::vector<int16_t> sa(4000 * 2), sb(4000 * 2);
        viaPath->ReadSamples(50000, 4000, sa.data());
        viaStream->ReadSamples(50000, 4000, sb.data());
        EXPECT_EQ(sa, sb);
    }
}

TEST_F(MovieInfoTest, IndexingReportsProgressAndCanBeCancelled) {
    for (const auto& [file, mpeg] : {std::pair{"dv.avi", false}, std::pair{"mpeg2.mpg", true}}) {
        SCOPED_TRACE(file);
        const std::string path = MovieSources() + "/" + file;
        const auto open = [&](const TMovieOpenOptions& options) {
            return mpeg ? OpenMPEGFile(path, options) : OpenMovieFile(path, options);
        };
        int64_t calls = 0, last = 0, total = 0;
        TMovieOpenOptions options;
        // done must never decrease, and returning true lets indexing go on; calls, last and total
        // keep what was reported for the checks after opening.
        options.Progress = [&](int64_t done, int64_t size) {
            ++calls;
            EXPECT_GE(done, last);
            last = done;
            total = size;
            return true;
        };
        open(options);
        EXPECT_GT(calls, 1);
        EXPECT_GT(total, 0);
        // The last report must cover the whole size, so progress ends at done equal to size.
        EXPECT_EQ(last, total);

        // A callback that refuses must make opening throw an EMovieError whose message contains
        // "cancelled"; an open that returns normally fails the test.
        options.Progress = [](int64_t, int64_t) { return false; };
        try {
            open(options);
            FAIL() << "opening went on";
        } catch (const EMovieError& error) {
            EXPECT_NE(std::string(error.what()).find("cancelled"), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace quillset
