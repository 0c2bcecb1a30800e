// The "AVI" plug-in against ffmpeg's decode of the same files. Pictures are compared as BGR24:
// RGB sources byte for byte with ffmpeg's bgr24 output; YUV sources byte for byte with ffmpeg's
// decode in the source's own pixel format converted by the program's BT.601 studio-range
// conversion (the one the plug-in uses), and within a small distance of ffmpeg's own bgr24
// conversion (which rounds and interpolates chroma differently).
#include "source/avi/avi_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "source/avi/avi_file_reader.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/decoder_hooks.h"
#include "source/plugin/picture_conversion.h"
#include "source/tests/avi/avi_builder.h"
#include "source/tests/plugin/plugin_test_support.h"

namespace quillset {
namespace {

using namespace testing;

class AVIPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here runs ffmpeg, so the fixture requires the tool first and only then fills
        // List with the built-in reader plug-ins.
        QS_REQUIRE_TOOLS("ffmpeg");
        RegisterBuiltInReaderPlugins(List);
    }

    // A test source of 66x50 pictures (rows of 198 bytes: not a multiple of 4) and PCM sound.
    std::string MakeSource(const std::string& name, const std::string& videoCodec, double seconds = 0.48) {
        // With the default 0.48 s at 25 pictures a second the source holds 0.48 * 25 = 12
        // pictures, the count the tests assert; the sound is 16-bit stereo, so each sample frame
        // takes 4 bytes.
        const std::string path = Dir.File(name);
        EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=66x50:rate=25 -f lavfi -i sine=frequency=300:sample_rate=44100 "
                           "-t " + std::to_string(seconds) + " " + videoCodec + " -c:a pcm_s16le -ac 2 " + Quote(path)));
        return path;
    }

    std::vector<uint8_t> Decode(const std::string& path, const std::string& format) {
        // Every call writes to the same decoded.raw, so a later Decode replaces the earlier
        // output; all pictures of the file come back to back in the requested pixel format.
        const std::string out = Dir.File("decoded.raw");
        EXPECT_TRUE(Ffmpeg("-i " + Quote(path) + " -map 0:v -f rawvideo -pix_fmt " + format + " " + Quote(out)));
        return FileBytes(out);
    }

    TempDir Dir;
    TVFPluginList List;
};

TEST_F(AVIPluginTest, UncompressedPicturesAndPCMEqualFfmpegDecode) {
    struct Case {
        const char* ffmpegFormat;
        TRawPixelFormat format; // for the conversion of ffmpeg's native decode
        bool rgb;
    };
    // Each case pairs an ffmpeg pixel format with the matching TRawPixelFormat; only the RGB cases
    // must equal ffmpeg's bgr24 output exactly.
    const Case cases[] = {
        {"bgr24", TRawPixelFormat::BGR24, true},
        {"bgra", TRawPixelFormat::BGRA32, true},
        {"yuyv422", TRawPixelFormat::YUY2, false},
        {"uyvy422", TRawPixelFormat::UYVY, false},
        {"yuv420p", TRawPixelFormat::I420, false},
    };
    const int32_t w = 66;
    const int32_t h = 50;
    // 66 * 50 * 3 = 9900 bytes a picture; rows are packed at 198 bytes, the same pitch passed to
    // ConvertRawPicture below.
    const size_t pictureBytes = static_cast<size_t>(w) * h * 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ffmpegFormat);
        const std::string path =
            MakeSource(std::string(c.ffmpegFormat) + ".avi", std::string("-c:v rawvideo -pix_fmt ") + c.ffmpegFormat);
        TVFFileRef file(List.OpenNativeFile(path, VF_STREAM_VIDEO | VF_STREAM_AUDIO));
        ASSERT_STREQ(file->GetItem().GetClass().Name.c_str(), "AVI");
        ASSERT_TRUE(file->HasStream(VF_STREAM_AUDIO));
        const TVF_StreamInfo_Video& video = file->GetVideoInfo();
        EXPECT_EQ(video.dwWidth, 66u);
        EXPECT_EQ(video.dwHeight, 50u);
        EXPECT_EQ(static_cast<double>(video.dwRate) / video.dwScale, 25.0);
        const int64_t frames = VFVideoLength(*file);
        // 12 pictures: 0.48 s at 25 a second.
        ASSERT_EQ(frames, 12);

        const std::vector<uint8_t> native = Decode(path, c.ffmpegFormat);
        const std::vector<uint8_t> ffmpegBgr = Decode(path, "bgr24");
        ASSERT_EQ(ffmpegBgr.size(), pictureBytes * frames);
        // The native size of one picture comes from the total size, e.g. yuyv422 gives 66 * 50 * 2
        // = 6600 bytes and yuv420p gives 3300 + 2 * (33 * 25) = 4950.
        const size_t nativeBytes = native.size() / static_cast<size_t>(frames);
        std::vector<int64_t> order(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i)
            order[static_cast<size_t>(i)] = i;
        // A fixed seed shuffles the frame order, so the reader is driven by random access the same
        // way on every run.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        int worst = 0;
        for (int64_t f : order) {
            const std::vector<uint8_t> picture = ReadPicture(*file, f);
            ASSERT_EQ(picture.size(), pictureBytes) << f;
            std::vector<uint8_t> expected(pictureBytes);
            TRawPicture raw;
            raw.Format = c.format;
            raw.Width = w;
            raw.Height = h;
            // Points at frame f's slice of ffmpeg's native decode, converted with the program's
            // own conversion to give the exact expectation.
            raw.Data = native.data() + f * nativeBytes;
            raw.Size = nativeBytes;
            ASSERT_TRUE(ConvertRawPicture(raw, expected.data(), w * 3));
            EXPECT_EQ(picture, expected) << "frame " << f;
            // Tracks the largest difference of any byte from ffmpeg's bgr24 across all frames; the
            // bytes promote to int, so the subtraction can go negative before abs.
            for (size_t i = 0; i < pictureBytes; ++i)
                worst = std::max(worst, std::abs(picture[i] - ffmpegBgr[f * pictureBytes + i]));
        }
        EXPECT_LE(worst, c.rgb ? 0 : 6); // rounding and chroma placement differ by a few steps

        const std::string pcm = Dir.File("decoded.pcm");
        ASSERT_TRUE(Ffmpeg("-i " + Quote(path) + " -map 0:a -f s16le " + Quote(pcm)));
        const std::vector<uint8_t> samples = FileBytes(pcm);
        // The audio length counts sample frames, and each is 2 channels of 2 bytes, hence the
        // factor 4.
        EXPECT_EQ(VFAudioLength(*file) * 4, static_cast<int64_t>(samples.size()));
        // Starts are out of order; the last one leaves only 100 sample frames, so of the 3000
        // asked 100 come back, 400 bytes.
        for (int64_t first : {int64_t{5000}, int64_t{0}, int64_t{12345}, VFAudioLength(*file) - 100}) {
            const std::vector<uint8_t> got = ReadSamples(*file, first, 3000);
            const size_t expectedCount = std::min<size_t>(3000, static_cast<size_t>(VFAudioLength(*file) - first));
            ASSERT_EQ(got.size(), expectedCount * 4) << first;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin() + first * 4)) << first;
        }
    }
}

// An OpenDML file of three RIFF chunks, written here byte by byte: ffmpeg reads it as we do.
TEST_F(AVIPluginTest, OpenDMLPicturesBeyondTheFirstRiffEqualFfmpegDecode) {
    const std::string path = Dir.File("opendml.avi");
    WriteFileBytes(path, BuildOpenDML(4, 3));
    TVFFileRef file(List.OpenNativeFile(path, VF_STREAM_VIDEO));
    // The file holds 12 pictures in all, spread over its RIFF chunks.
    ASSERT_EQ(VFVideoLength(*file), 12);
    const std::vector<uint8_t> ffmpeg = Decode(path, "bgr24");
    // Each picture of this file decodes to 24 bytes, so frame f starts at f * 24 in ffmpeg's
    // output.
    ASSERT_EQ(ffmpeg.size(), 12u * 24);
    // The frames are read out of order, and most lie past the first RIFF chunk.
    for (int64_t f : {11, 4, 8, 0, 7}) {
        const std::vector<uint8_t> picture = ReadPicture(*file, f);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), ffmpeg.begin() + f * 24)) << f;
    }
}

TEST_F(AVIPluginTest, DroppedFrameRepeatsTheFrameBefore) {
    // The second chunk is empty, which the reader treats as a dropped frame.
    std::vector<TTestChunk> chunks = {{"00db", TestPicture(0)}, {"00db", ""}, {"00db", TestPicture(2)}};
    const std::string path = Dir.File("dropped.avi");
    WriteFileBytes(path, BuildAVI({TTestStream{}}, chunks, TIdx1::Relative));
    TVFFileRef file(List.OpenNativeFile(path, VF_STREAM_VIDEO));
    // The empty chunk repeats frame 0, frame 2 has its own picture, and frame 3 lies past the
    // three chunks, so it reads as an empty picture.
    EXPECT_EQ(ReadPicture(*file, 1), ReadPicture(*file, 0));
    EXPECT_NE(ReadPicture(*file, 2), ReadPicture(*file, 0));
    EXPECT_TRUE(ReadPicture(*file, 3).empty());
}

TEST_F(AVIPluginTest, DamagedAndForeignFilesSayWhatIsWrong) {
    const std::string random = Dir.File("random.avi");
    // 20000 random bytes from a fixed seed: the same noise every run.
    std::string noise(20000, '\0');
    std::mt19937 generator(3);
    for (char& c : noise)
        c = static_cast<char>(generator());
    WriteFileBytes(random, noise);
    // The .avi name brings the noise to the AVI plug-in, and its failure text is appended to the
    // general message.
    EXPECT_EQ(OpenError(List, random, VF_STREAM_VIDEO), "File " + random + " can not be opened.\r\rIllegal AVI file");
    const std::string movie = Dir.File("random.mp4"); // no plug-in here takes MP4 files
    WriteFileBytes(movie, noise);
    // The same noise under .mp4 meets no plug-in that claims the extension, so the message is the
    // general one.
    EXPECT_EQ(OpenError(List, movie, VF_STREAM_VIDEO | VF_STREAM_AUDIO),
              "File " + movie + " can not be opened.\r\rNo reader plug-in knows this kind of file.");

    // Cut in the middle of the movi list: the whole pictures before the cut read as ffmpeg's.
    const std::string whole = MakeSource("whole.avi", "-c:v rawvideo -pix_fmt bgr24");
    const std::string cut = Dir.File("cut.avi");
    const std::string bytes = ReadFileBytes(whole);
    // Keeps the first half of the file, cutting the movi list partway.
    WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));
    TVFFileRef file(List.OpenNativeFile(cut, VF_STREAM_VIDEO));
    const int64_t frames = VFVideoLength(*file);
    // Half the file holds more than 2 but fewer than all 12 pictures.
    EXPECT_GT(frames, 2);
    EXPECT_LT(frames, 12);
    const std::vector<uint8_t> ffmpeg = Decode(whole, "bgr24");
    const std::vector<uint8_t> last = ReadPicture(*file, frames - 1);
    // The last whole picture equals ffmpeg's decode of the uncut file at offset (frames - 1) *
    // 9900.
    EXPECT_TRUE(std::equal(last.begin(), last.end(), ffmpeg.begin() + (frames - 1) * 66 * 50 * 3));
    EXPECT_TRUE(ReadPicture(*file, frames).empty());
}

// A fake decoder of compressed chunks: the picture holds the frame number and the key frame
// the decoder went back to.
class TFakeDecoder : public TVideoChunkDecoder {
public:
    explicit TFakeDecoder(TVideoChunkSource& source) : Source(source) {}
    // Fails when the chunk cannot be read or is empty; otherwise writes the low 8 bits of the
    // frame number and of its key frame into the first two bytes.
    bool DecodeFrame(int64_t frame, uint8_t* bgr, int32_t) override {
        std::vector<uint8_t> chunk;
        bool key = false;
        if (!Source.ReadChunk(frame, chunk, key) || chunk.empty())
            return false;
        bgr[0] = static_cast<uint8_t>(frame);
        bgr[1] = static_cast<uint8_t>(Source.FindKeyFrame(frame));
        return true;
    }
    TVideoChunkSource& Source;
};

// Makes a decoder only for 'dvsd' and returns nullptr for every other compression.
std::unique_ptr<TVideoChunkDecoder> FakeFactory(const TVideoChunkFormat& format, TVideoChunkSource& source) {
    if (format.Compression != MakeFourCC("dvsd"))
        return nullptr;
    return std::make_unique<TFakeDecoder>(source);
}

TEST_F(AVIPluginTest, CompressedVideoGoesToTheRegisteredDecoder) {
    const std::string dv = Dir.File("dv.avi");
    // 0.12 s at 25 pictures a second gives 3 DV frames at 720x576 with PCM sound.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.12 "
                       "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le " + Quote(dv)));
    // With no decoder factory set, an open for video fails and names the compression.
    EXPECT_EQ(OpenError(List, dv, VF_STREAM_VIDEO),
              "File " + dv + " can not be opened.\r\rThe video of the AVI file is compressed as 'dvsd', which this "
              "reader cannot decode.");
    {
        // An open for audio alone still succeeds, and the file then has no video stream.
        TVFFileRef sound(List.OpenNativeFile(dv, VF_STREAM_AUDIO)); // the PCM is still there
        EXPECT_FALSE(sound->HasStream(VF_STREAM_VIDEO));
    }

    // The factory is set only around the open and cleared after it; the read below still goes
    // through the decoder made during the open.
    SetVideoChunkDecoderFactory(&FakeFactory);
    TVFFileRef file(List.OpenNativeFile(dv, VF_STREAM_VIDEO));
    SetVideoChunkDecoderFactory(nullptr);
    const std::vector<uint8_t> picture = ReadPicture(*file, 2);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture[0], 2);
    EXPECT_EQ(picture[1], 2); // DV: every frame is a key frame
    int32_t order = -1;
    // The record holds its own size, the query kind, the stream (0 here), the buffer size and the
    // buffer.
    TVF_QueryRecord q{sizeof q, VF_QUERY_FIELD_ORDER, 0, sizeof order, &order};
    ASSERT_EQ(file->Query(q), 0);
    EXPECT_EQ(order, VF_FieldOrder_BottomFieldFirst);
    char text[256];
    TVF_QueryRecord formatText{sizeof formatText, VF_QUERY_FORMAT_TEXT, VF_STREAM_VIDEO, sizeof text, text};
    ASSERT_EQ(file->Query(formatText), 0);
    EXPECT_STREQ(text, "dvsd");
}

TEST_F(AVIPluginTest, VideoPropertiesGiveTheAspect) {
    TTestStream video;
    // The U32(16 << 16 | 9) field carries the 16:9 picture aspect, numerator in the high 16 bits.
    video.ExtraStrl = Chunk("vprp", U32(0) + U32(0) + U32(50) + U32(4) + U32(2) + U32(16 << 16 | 9) + U32(4) +
                                        U32(2) + U32(1) + std::string(32, '\0'));
    const std::string path = Dir.File("aspect.avi");
    WriteFileBytes(path, BuildAVI({video}, {{"00db", TestPicture(0)}}, TIdx1::None));
    TVFFileRef file(List.OpenNativeFile(path, VF_STREAM_VIDEO));
    TVF_Aspect aspect{};
    TVF_QueryRecord q{sizeof q, VF_QUERY_ASPECT, 0, sizeof aspect, &aspect};
    ASSERT_EQ(file->Query(q), 0);
    EXPECT_EQ(aspect.PictureNumerator, 16u);
    EXPECT_EQ(aspect.PictureDenominator, 9u);
    // 16:9 over a picture of 4x2 pixels: (16 * 2) / (9 * 4) = 32/36 = 8/9.
    EXPECT_EQ(aspect.SampleNumerator, 8u); // 16:9 over 4x2 pixels
    EXPECT_EQ(aspect.SampleDenominator, 9u);
    int32_t order = -1;
    TVF_QueryRecord fields{sizeof fields, VF_QUERY_FIELD_ORDER, 0, sizeof order, &order};
    ASSERT_EQ(file->Query(fields), 0);
    EXPECT_EQ(order, VF_FieldOrder_Progressive); // one field per frame
}

} // namespace
} // namespace quillset
