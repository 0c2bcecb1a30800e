// "Y4M" and "WAVE" against ffmpeg's decode, from files, named pipes and standard input.
#include "source/plugin/stream_reader_plugins.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "source/plugin/builtin_plugins.h"
#include "source/plugin/picture_conversion.h"
#include "source/tests/plugin/plugin_test_support.h"

namespace quillset {
namespace {

using namespace testing;

// Every test builds its sources and expected results with ffmpeg, and opens them through a list
// filled with the built-in reader plug-ins.
class StreamReaderPluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg");
        RegisterBuiltInReaderPlugins(List);
    }

    TempDir Dir;
    TVFPluginList List;
};

TEST_F(StreamReaderPluginsTest, Y4MPicturesFromFileAndNamedPipeEqualFfmpegDecode) {
    const std::string y4m = Dir.File("clip.y4m");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=66x50:rate=25 -frames:v 10 -pix_fmt yuv420p " + Quote(y4m)));
    const std::string raw = Dir.File("clip.yuv");
    ASSERT_TRUE(Ffmpeg("-i " + Quote(y4m) + " -f rawvideo -pix_fmt yuv420p " + Quote(raw)));
    const std::vector<uint8_t> planes = FileBytes(raw);
    // I420 at 66x50 is one full-size luma plane plus two chroma planes of 33x25: 3300 + 2 * 825 =
    // 4950 bytes a frame.
    const size_t frameBytes = 66 * 50 + 2 * 33 * 25;
    ASSERT_EQ(planes.size(), 10 * frameBytes);
    // The expected picture is ffmpeg's raw decode of frame f, turned into BGR24 rows of 198 bytes
    // by the same conversion the readers use.
    auto expected = [&](int64_t f) {
        std::vector<uint8_t> bgr(66 * 50 * 3);
        TRawPicture picture;
        picture.Format = TRawPixelFormat::I420;
        picture.Width = 66;
        picture.Height = 50;
        picture.Data = planes.data() + f * frameBytes;
        picture.Size = frameBytes;
        EXPECT_TRUE(ConvertRawPicture(picture, bgr.data(), 66 * 3));
        return bgr;
    };

    TVFFileRef file(List.OpenNativeFile(y4m, VF_STREAM_VIDEO));
    EXPECT_EQ(file->GetItem().GetClass().Name, "Y4M");
    EXPECT_EQ(VFVideoLength(*file), 10);
    // The frames are read out of order, backwards and twice in a row, so seeking back and
    // re-reading a frame must give the same decode.
    for (int64_t f : {4, 5, 9, 0, 3, 3, 8})
        EXPECT_EQ(ReadPicture(*file, f), expected(f)) << f;
    // Ten frames are numbered 0 to 9, so frame 10 fails and ReadPicture returns an empty vector.
    EXPECT_TRUE(ReadPicture(*file, 10).empty());
    int32_t order = -1;
    // The order starts at -1, so a query that succeeds but writes nothing still fails the check
    // below.
    TVF_QueryRecord q{sizeof q, VF_QUERY_FIELD_ORDER, 0, sizeof order, &order};
    ASSERT_EQ(file->Query(q), 0);
    EXPECT_EQ(order, VF_FieldOrder_Progressive);

    // The same bytes through a named pipe: every plug-in before "Y4M" looks at them, and it
    // still reads the stream from its start.
    const std::string fifo = Dir.File("pipe.y4m");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer is given the whole Y4M file and a way to open the write end of the fifo; opening
    // the read end below is what lets that open complete.
    TPipeWriter writer(ReadFileBytes(y4m), [&] { return ::open(fifo.c_str(), O_WRONLY); });
    TVFFileRef piped(List.OpenNativeFile(fifo, VF_STREAM_VIDEO));
    EXPECT_EQ(piped->GetItem().GetClass().Name, "Y4M");
    // A pipe cannot be measured beforehand, so the length is unknown rather than 10.
    EXPECT_EQ(static_cast<uint64_t>(VFVideoLength(*piped)), VF_UNKNOWN_LENGTH);
    for (int64_t f = 0; f < 10; ++f)
        EXPECT_EQ(ReadPicture(*piped, f), expected(f)) << f;
    EXPECT_EQ(ReadPicture(*piped, 2), expected(2)); // still in the kept head
    EXPECT_TRUE(ReadPicture(*piped, 10).empty());
}

TEST_F(StreamReaderPluginsTest, WaveSamplesEqualFfmpegDecodeAndStandardInputWorks) {
    // Each case gives the ffmpeg options for the WAVE file, the headerless format that dumps the
    // same samples, and the expected channels, bits per sample and number of channel-mask bits.
    struct Case {
        const char* options;
        const char* rawFormat;
        uint32_t channels;
        uint32_t bits;
        int maskBits;
    };
    const Case cases[] = {
        {"-ac 1 -c:a pcm_s16le", "s16le", 1, 16, 1},
        {"-ac 2 -c:a pcm_u8", "u8", 2, 8, 2},
        {"-ac 6 -c:a pcm_s24le", "s24le", 6, 24, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string wav = Dir.File("sound.wav");
        // Half a second at 32000 Hz gives 16000 sample frames, the length checked below.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=500:sample_rate=32000 -t 0.5 " + std::string(c.options) + " " +
                           Quote(wav)));
        const std::string raw = Dir.File("sound.raw");
        ASSERT_TRUE(Ffmpeg("-i " + Quote(wav) + " -f " + c.rawFormat + " " + Quote(raw)));
        const std::vector<uint8_t> expected = FileBytes(raw);
        TVFFileRef file(List.OpenNativeFile(wav, VF_STREAM_AUDIO));
        EXPECT_EQ(file->GetItem().GetClass().Name, "WAVE");
        const TVF_StreamInfo_Audio& info = file->GetAudioInfo();
        EXPECT_EQ(info.dwChannels, c.channels);
        EXPECT_EQ(info.dwBitsPerSample, c.bits);
        EXPECT_EQ(info.dwRate, 32000u);
        EXPECT_EQ(VFAudioLength(*file), 16000);
        // The reads cover the middle, the start, and 15900, where only 100 of the 1000 frames
        // asked for remain.
        for (int64_t first : {int64_t{7000}, int64_t{0}, int64_t{15900}}) {
            const std::vector<uint8_t> got = ReadSamples(*file, first, 1000);
            // For the 6-channel 24-bit case at 15900: min(1000, 100) = 100 frames of 18 bytes, so
            // 1800 bytes.
            ASSERT_EQ(got.size(), std::min<size_t>(1000, 16000 - first) * info.dwBlockAlign);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + first * info.dwBlockAlign));
        }
        uint64_t mask = 0;
        TVF_QueryRecord q{sizeof q, VF_QUERY_CHANNEL_LAYOUT, 0, sizeof mask, &mask};
        ASSERT_EQ(file->Query(q), 0);
        EXPECT_EQ(__builtin_popcountll(mask), c.maskBits);
    }

    // "-": standard input replaced by a pipe for the test.
    int pipeHandles[2];
    ASSERT_EQ(pipe(pipeHandles), 0);
    // A copy of the real standard input is kept, so it can be put back once the test is done.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(pipeHandles[0], STDIN_FILENO), STDIN_FILENO);
    ::close(pipeHandles[0]);
    // The sound is larger than the pipe holds and the reader takes only its beginning: the writer
    // ends when the read end closes (a broken pipe, not a signal).
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    {
        // The handle is copied so that the lambda captures it by value.
        const int writeEnd = pipeHandles[1];
        // The file left by the loop is its last case: 6 channels of 24 bits.
        TPipeWriter writer(ReadFileBytes(Dir.File("sound.wav")), [writeEnd] { return writeEnd; });
        {
            TVFFileRef input(List.OpenNativeFile("-", VF_STREAM_AUDIO));
            EXPECT_EQ(input->GetItem().GetClass().Name, "WAVE");
            EXPECT_EQ(input->GetAudioInfo().dwChannels, 6u);
            // 500 frames of 6 channels of 3 bytes each gives 9000 bytes.
            EXPECT_EQ(ReadSamples(*input, 0, 500).size(), 500u * 18);
        }
        // Putting the saved input back drops the last handle on the pipe's read end before the
        // writer is destroyed, so its pending write fails instead of blocking.
        dup2(savedInput, STDIN_FILENO);
    }
    // The handler is restored only after the writer is gone, since its writes could still hit the
    // closed pipe.
    std::signal(SIGPIPE, previousHandler);
    ::close(savedInput);
}

TEST_F(StreamReaderPluginsTest, SoundThatIsNotPCMIsNamed) {
    const std::string wav = Dir.File("adpcm.wav");
    // An ADPCM sound; the error names the path and then the format tag the WAVE reader refuses.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=sample_rate=22050 -t 0.2 -c:a adpcm_ms " + Quote(wav)));
    EXPECT_EQ(OpenError(List, wav, VF_STREAM_AUDIO),
              "File " + wav + " can not be opened.\r\rThe sound is not PCM (format tag 0x0002).");
}

} // namespace
} // namespace quillset
