// The audio reader over real sources: samples at range boundaries checked against ffmpeg's
// decode, silence wherever the source has no samples, formats, failures and reopening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "source/reader/audio_reader.h"
#include "source/tests/reader/reader_test_support.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// Every byte count in this file is a number of sample frames times this.
constexpr int32_t kBlock = 4; // 16-bit stereo
// 1.5 seconds at 48000 Hz; the reference dump must hold 72000 * 4 = 288000 bytes.
constexpr int64_t kSourceSamples = 72000;

// A run of the expected result: Length sample frames from source sample First, or silence.
struct TRun {
    // Expected treats any negative value as silence, which it writes as zero bytes.
    int64_t First; // -1: silence
    int32_t Length;
};

class AudioReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_READER_SOURCES();
        Reference = ReadFileBytes(ReaderSource("tff.pcm"));
        ASSERT_EQ(Reference.size(), static_cast<size_t>(kSourceSamples * kBlock));
    }

    // Joins the runs in order; for example, {{-1, 100}, {0, 200}} gives 400 zero bytes and then
    // the first 800 bytes of the reference.
    std::string Expected(const std::vector<TRun>& runs) const {
        std::string bytes;
        for (const TRun& run : runs)
            bytes += run.First < 0 ? std::string(static_cast<size_t>(run.Length) * kBlock, '\0')
                                   : Reference.substr(static_cast<size_t>(run.First) * kBlock,
                                                      static_cast<size_t>(run.Length) * kBlock);
        return bytes;
    }

    std::string Reference;
    TempDir Temp;
};

TEST_F(AudioReaderTest, OpensTheSoundOfAMovieWithItsFormat) {
    TAudioReader reader(NativeIdentifier(ReaderSource("tff.avi")), ReaderFlag_NotSequence);
    const TReaderSourceInfo& info = reader.GetInfo();
    EXPECT_EQ(info.Kind, ReaderSourceKind_Plugin);
    EXPECT_EQ(info.WaveFormat.FormatTag, WaveFormatTag_PCM);
    EXPECT_EQ(info.WaveFormat.Channels, 2);
    EXPECT_EQ(info.WaveFormat.SamplesPerSec, 48000u);
    EXPECT_EQ(info.WaveFormat.BitsPerSample, 16);
    // 48000 frames a second of 4 bytes each gives 192000 bytes a second.
    EXPECT_EQ(info.WaveFormat.AvgBytesPerSec, 192000u);
    EXPECT_EQ(info.BlockAlign, kBlock);
    EXPECT_EQ(info.LastSample, kSourceSamples - 1);
    EXPECT_EQ(reader.SampleCount(), kSourceSamples);
}

TEST_F(AudioReaderTest, SamplesAtRangeBoundariesEqualTheSourceAndSilenceFillsTheRest) {
    // Worked cases: {71000, -1} at 990 reaches source frame 71990, so only 10 of 20 frames come
    // back. A buffer of 101 * 4 + 3 bytes holds 101 whole frames, so 101 are written and the 3
    // spare bytes are left alone. Position 10 past the range {0, 9} gives nothing.
    const struct {
        const char* Name;
        TAudioReader_SourceRangeList Ranges; // empty: the whole source
        int64_t Position;
        int32_t Count;
        int32_t Bytes;
        std::vector<TRun> Runs;
    } cases[] = {
        {"before the start", {}, -100, 300, 300 * kBlock, {{-1, 100}, {0, 200}}},
        {"across a cut", {{1000, 1999}, {5000, 5999}}, 900, 200, 200 * kBlock, {{1900, 100}, {5000, 100}}},
        {"up to the end of the last range", {{1000, 1999}, {5000, 5999}}, 1950, 100, 100 * kBlock, {{5950, 50}}},
        {"last below first runs to the end", {{71000, -1}}, 990, 20, 20 * kBlock, {{71990, 10}}},
        {"a range past the end of the file", {{71900, 72099}}, 0, 200, 200 * kBlock, {{71900, 100}, {-1, 100}}},
        {"a range before the file", {{-50, 49}}, 0, 100, 100 * kBlock, {{-1, 50}, {0, 50}}},
        {"a buffer for fewer samples", {}, 10, 300, 101 * kBlock + 3, {{10, 101}}},
        {"past every range", {{0, 9}}, 10, 5, 5 * kBlock, {}},
    };
    TAudioReader reader(NativeIdentifier(ReaderSource("tff.avi")), ReaderFlag_NotSequence);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty case means {0, -1}, whose last frame is below its first, so it runs to the end
        // of the source.
        reader.SetSourceRanges(c.Ranges.empty() ? TAudioReader_SourceRangeList{{0, -1}} : c.Ranges);
        const std::string expected = Expected(c.Runs);
        // Filling the buffer with 0x55 shows which bytes the reader wrote.
        std::string buffer(static_cast<size_t>(c.Bytes), '\x55');
        const int32_t written = reader.ReadSamples(c.Count, buffer.data(), c.Bytes, c.Position);
        EXPECT_EQ(written * kBlock, static_cast<int32_t>(expected.size()));
        EXPECT_TRUE(buffer.compare(0, expected.size(), expected) == 0);
        // Nothing written beyond the samples delivered.
        EXPECT_EQ(buffer.find_first_not_of('\x55', expected.size()), std::string::npos);
    }
}

// Eight-bit samples are unsigned, so silence is 0x80 rather than 0.
TEST_F(AudioReaderTest, EightBitSilenceIsTheMiddleValue) {
    TAudioReader reader(NativeIdentifier(ReaderSource("tone8.wav")), ReaderFlag_NotSequence);
    ASSERT_EQ(reader.GetInfo().BlockAlign, 1);
    ASSERT_EQ(reader.GetInfo().WaveFormat.BitsPerSample, 8);
    std::string start(10, '\0'), padded(20, '\0');
    ASSERT_EQ(reader.ReadSamples(10, start.data(), 10, 0), 10);
    // Reading 20 frames from -10 gives 10 frames of silence followed by the same 10 frames the
    // read from 0 returned.
    ASSERT_EQ(reader.ReadSamples(20, padded.data(), 20, -10), 20);
    EXPECT_EQ(padded, std::string(10, '\x80') + start);
}

TEST_F(AudioReaderTest, ReleaseKeepsTheRangesAndTheNextReadReopens) {
    TAudioReader reader(NativeIdentifier(ReaderSource("tff.avi")), ReaderFlag_NotSequence);
    // The range is set before the release, so the read at position 0 must still start at source
    // frame 4000.
    reader.SetSourceRanges({{4000, 4999}});
    reader.Release();
    EXPECT_TRUE(reader.IsReleased());
    std::string buffer(10 * kBlock, '\0');
    EXPECT_EQ(reader.ReadSamples(10, buffer.data(), 10 * kBlock, 0), 10);
    EXPECT_EQ(buffer, Expected({{4000, 10}}));
    EXPECT_FALSE(reader.IsReleased());
}

TEST_F(AudioReaderTest, SourcesWithoutSoundNameTheFileAndEmptyNamesGiveNoSamples) {
    WriteFileBytes(Temp.File("notes.txt"), "no sound here\n");
    for (const std::string& name : {Temp.File("missing.wav"), Temp.File("notes.txt")}) {
        try {
            // A missing file and a text file both fail with the same message.
            TAudioReader reader(NativeIdentifier(name), ReaderFlag_NotSequence);
            ADD_FAILURE() << name << " opened";
        } catch (const EAudioError& e) {
            EXPECT_EQ(std::string(e.what()), "File \"" + name + "\" can not open, or unsupported.");
        }
    }
    // A name that is only whitespace gives a reader without a stream, and it returns no frames
    // even before position 0, where silence would otherwise fill the buffer.
    const std::unique_ptr<TAudioReader> none = TAudioReader::CreateFromName(" \t ", ReaderFlag_NotSequence);
    EXPECT_FALSE(none->GetInfo().HasStream());
    std::string buffer(400, '\x55');
    EXPECT_EQ(none->ReadSamples(100, buffer.data(), 400, -100), 0);
    // The spaces around the name are dropped before it is opened; tone8.wav is mono.
    const std::unique_ptr<TAudioReader> named =
        TAudioReader::CreateFromName("  " + ReaderSource("tone8.wav") + " ", ReaderFlag_NotSequence);
    EXPECT_EQ(named->GetInfo().WaveFormat.Channels, 1);
}

} // namespace
} // namespace quillset
