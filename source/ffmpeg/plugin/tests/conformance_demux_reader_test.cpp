// The video and audio readers on a DVD program stream opened through the demultiplexer with the
// real MPEG reader behind it: "mux://" names and flag bit 0 reach the same pictures and samples as
// ffmpeg's decode, across a cut between two ranges and before the start of the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "source/reader/audio_reader.h"
#include "source/reader/video_reader.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace testing;

class DemultiplexedReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "flock");
        ASSERT_FALSE(MovieSources().empty()) << "make_movie_sources.sh failed; see its make.log";
        // The FFmpeg readers are registered here, before any test builds a TVideoReader or
        // TAudioReader on the file.
        RegisterFFmpegReaders();
        Path = MovieSources() + "/mpeg2.mpg";
    }

    static TVFS_FileAccessIdentifier Named(const std::string& name) {
        TVFS_FileAccessIdentifier identifier;
        identifier.SetNativePath(name);
        return identifier;
    }

    std::string Path;
    TempDir Work;
};

TEST_F(DemultiplexedReaderTest, PicturesAcrossRangesEqualFfmpegDecode) {
    const std::string reference = FfmpegPictures(Path, Work.Path());
    ASSERT_FALSE(reference.empty());

    struct TOpening {
        std::string Name;
        uint8_t Flags;
    };
    const TOpening openings[] = {{"mux://" + Path, 0}, {Path, ReaderFlag_Demultiplexer | ReaderFlag_NotSequence}};
    for (const TOpening& opening : openings) {
        SCOPED_TRACE(opening.Name);
        TVideoReader reader(Named(opening.Name), opening.Flags);
        ASSERT_EQ(reader.GetInfo().Kind, ReaderSourceKind_Demultiplexer);
        EXPECT_TRUE(reader.GetInfo().AlsoHasAudio);
        const int32_t width = reader.GetInfo().Width;
        const int32_t height = reader.GetInfo().Height;
        // This is one BGR24 picture at 3 bytes per pixel; a 720 by 480 picture would take
        // 1,036,800 bytes. The reference decode is cut into pictures of this size.
        const size_t pictureBytes = static_cast<size_t>(width) * height * 3;
        ASSERT_EQ(reference.size() % pictureBytes, 0u);
        const int64_t frames = static_cast<int64_t>(reference.size() / pictureBytes);
        // LastFrame is the index of the last frame, so the count is one more.
        ASSERT_EQ(reader.GetInfo().LastFrame + 1, frames);
        ASSERT_GE(frames, 30);

        // Two ranges, the second before the first in the file, read out of order.
        reader.SetSourceRanges({{20, 24}, {3, 7}});
        // Both ranges include their ends, so 20 to 24 gives 5 frames and 3 to 7 gives 5 more:
        // frames 0 to 4 come from source 20 to 24, and frames 5 to 9 from source 3 to 7.
        ASSERT_EQ(reader.FrameCount(), 10);
        TBitmap bitmap;
        // The order jumps between ranges and goes backwards. Frame 9 maps to source 7, frame 0 to
        // 20, and frame 4 to 24 then 6 to 4, across the cut.
        for (int64_t frame : {9, 0, 5, 4, 6, 1}) {
            int64_t source = 0;
            // The source frame from MapFrame picks the expected picture from the reference.
            ASSERT_TRUE(reader.MapFrame(frame, source));
            ASSERT_TRUE(reader.ReadFrame(bitmap, frame)) << "frame " << frame;
            ASSERT_EQ(bitmap.Width(), width);
            ASSERT_EQ(bitmap.Height(), height);
            const auto* expected = reinterpret_cast<const uint8_t*>(reference.data()) + source * pictureBytes;
            for (int32_t y = 0; y < height; ++y)
                ASSERT_EQ(0, std::memcmp(bitmap.Row(y), expected + static_cast<size_t>(y) * width * 3, width * 3u))
                    << "frame " << frame << " (source " << source << ") row " << y;
        }
        // Frame 10 is one past the ten frames of the ranges.
        EXPECT_FALSE(reader.ReadFrame(bitmap, 10)) << "past the ranges";
    }
}

TEST_F(DemultiplexedReaderTest, SamplesBeforeTheStartAreSilenceThenEqualFfmpegDecode) {
    const std::vector<int16_t> reference = FfmpegSamples(Path, Work.Path());
    TAudioReader reader(Named("mux://" + Path), ReaderFlag_NotSequence);
    ASSERT_EQ(reader.GetInfo().Kind, ReaderSourceKind_Demultiplexer);
    const int channels = reader.GetInfo().WaveFormat.Channels;
    // Samples are 16-bit, so each block holds two bytes per channel.
    ASSERT_EQ(reader.GetInfo().BlockAlign, 2 * channels);
    ASSERT_EQ(reader.SampleCount() * channels, static_cast<int64_t>(reference.size()));

    // Filling with 0x5A5A shows that the reader writes the leading zeros itself, rather than
    // leaving the buffer untouched.
    std::vector<int16_t> samples(300 * static_cast<size_t>(channels), int16_t{0x5A5A});
    // Starting at -100, the first 100 sample frames lie before the sound and must be silence. The
    // other 200 are the file's samples 0 to 199. The buffer size is passed in bytes.
    ASSERT_EQ(reader.ReadSamples(300, samples.data(), static_cast<int32_t>(samples.size() * 2), -100), 300);
    for (size_t i = 0; i < 100u * channels; ++i)
        ASSERT_EQ(samples[i], 0) << "sample value " << i;
    for (size_t i = 100u * channels; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], reference[i - 100u * channels]) << "sample value " << i;

    // A range in the middle: its first samples are the file's.
    const int64_t first = reader.SampleCount() / 2;
    // The range includes its end, so it holds exactly 1000 samples, and reading from 0 starts at
    // source sample first.
    reader.SetSourceRanges({{first, first + 999}});
    std::vector<int16_t> middle(1000 * static_cast<size_t>(channels));
    ASSERT_EQ(reader.ReadSamples(1000, middle.data(), static_cast<int32_t>(middle.size() * 2), 0), 1000);
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), reference.begin() + first * channels));
}

} // namespace
} // namespace quillset
