// Every kind of source a user brings, opened through the reader plug-in list as the program opens it
// (the FFmpeg readers registered before the built-in plug-ins) and read through TVFFile::ReadData:
// which plug-in takes each file, 50 pictures in random order and 40 sample ranges, against ffmpeg's
// decode of the same file.
//
// Conversions: pictures the FFmpeg readers decode ("DSHOW", "MPEGDEC", the compressed chunks of
// "AVI", the pictures of "SEQ") are converted by libswscale as ffmpeg's -pix_fmt bgr24 -sws_flags
// bicubic, and equal ffmpeg's bgr24 decode byte for byte. Uncompressed YUY2 is converted by the "AVI"
// plug-in itself with the program's BT.601 studio-range conversion: it equals ffmpeg's yuyv422
// decode put through that conversion. Samples equal ffmpeg's -f s16le decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/picture_conversion.h"
#include "source/seq/seq_plugin.h"
#include "source/tests/avi/avi_builder.h"
#include "source/tests/plugin/plugin_test_support.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace testing;

constexpr uint32_t kBoth = VF_STREAM_VIDEO | VF_STREAM_AUDIO;

enum class TReference { BGR, YUY2 };

struct TSourceCase {
    const char* Name;
    const char* File; // in the movie sources; "" for the OpenDML file the test writes
    const char* Plugin;
    TReference Reference;
};

std::ostream& operator<<(std::ostream& out, const TSourceCase& source) { return out << source.Name; }

const TSourceCase kSources[] = {
    {"H264InMP4WithBFrames", "h264.mp4", "DSHOW", TReference::BGR},
    {"MPEG2ProgramStream", "mpeg2.mpg", "MPEGDEC", TReference::BGR},
    {"MPEG2TransportStream", "mpeg2.ts", "DSHOW", TReference::BGR},
    {"DVInAVI", "dv.avi", "AVI", TReference::BGR},
    {"MotionJPEGInAVI", "mjpeg.avi", "AVI", TReference::BGR},
    {"CinepakInAVI", "cinepak.avi", "AVI", TReference::BGR}, // chunks that refer to the ones before
    {"YUY2InAVI", "yuy2.avi", "AVI", TReference::YUY2},
    {"OpenDMLOfThreeRiffChunks", "", "AVI", TReference::YUY2},
    {"PNGSequence", "seq001.png", "SEQ", TReference::BGR},
    {"VariableRateMatroska", "vfr.mkv", "DSHOW", TReference::BGR},
};

// The plug-in list of the program: FFmpeg readers first, then the built-in plug-ins.
class PluginListFixture {
protected:
    PluginListFixture() {
        RegisterFFmpegReaders();
        RegisterBuiltInReaderPlugins(List);
    }

    TVFPluginList List;
};

// An OpenDML file of three RIFF chunks holding the first 24 pictures of yuy2.avi.
std::string WriteOpenDML(const std::string& folder) {
    const std::string raw = folder + "/yuy2.raw";
    if (!Ffmpeg("-i " + Quote(MovieSources() + "/yuy2.avi") + " -frames:v 24 -f rawvideo -pix_fmt yuyv422 " + Quote(raw)))
        return "";
    const std::string frames = ReadFileBytes(raw);
    const size_t frameBytes = 320 * 240 * 2;
    TTestStream video;
    video.Width = 320;
    video.Height = 240;
    video.Handler = "YUY2";
    video.Compression = 0x32595559; // "YUY2"
    video.BitCount = 16;
    const std::string path = folder + "/opendml.avi";
    WriteFileBytes(path, BuildOpenDML(8, 3, video, [&](int n) { return frames.substr(n * frameBytes, frameBytes); }));
    return path;
}

class PluginSourceTest : public PluginListFixture, public ::testing::TestWithParam<TSourceCase> {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "flock");
        ASSERT_FALSE(MovieSources().empty()) << "make_movie_sources.sh failed; see its make.log";
        const TSourceCase& source = GetParam();
        Path = *source.File ? MovieSources() + "/" + source.File : WriteOpenDML(Work.Path());
        ASSERT_FALSE(Path.empty());
        if (std::string(source.Plugin) == "SEQ") {
            TVFS_FileAccessIdentifier identifier;
            identifier.SetNativePath(Path);
            File = TVFFileRef(List.OpenFileWithClass(identifier, kBoth, SequencePluginClassGUID));
            ReferencePath = MovieSources() + "/seq%03d.png";
        } else {
            File = TVFFileRef(List.OpenNativeFile(Path, kBoth));
            ReferencePath = Path;
        }
    }

    // ffmpeg's pictures after the conversion the plug-in uses, back to back.
    std::string ReferencePictures() {
        if (GetParam().Reference == TReference::BGR)
            return FfmpegPictures(ReferencePath, Work.Path());
        const std::string raw = Work.File("reference.yuy2");
        if (!Ffmpeg("-i " + Quote(ReferencePath) + " -map 0:v:0 -f rawvideo -pix_fmt yuyv422 " + Quote(raw)))
            return "";
        const std::string native = ReadFileBytes(raw);
        const TVF_StreamInfo_Video& info = File->GetVideoInfo();
        const size_t nativeBytes = static_cast<size_t>(info.dwWidth) * info.dwHeight * 2;
        const size_t pictureBytes = static_cast<size_t>(info.dwWidth) * info.dwHeight * 3;
        std::string converted(native.size() / nativeBytes * pictureBytes, '\0');
        for (size_t n = 0; n < native.size() / nativeBytes; ++n) {
            TRawPicture picture;
            picture.Format = TRawPixelFormat::YUY2;
            picture.Width = static_cast<int32_t>(info.dwWidth);
            picture.Height = static_cast<int32_t>(info.dwHeight);
            picture.Data = reinterpret_cast<const uint8_t*>(native.data()) + n * nativeBytes;
            picture.Size = nativeBytes;
            EXPECT_TRUE(ConvertRawPicture(picture, reinterpret_cast<uint8_t*>(converted.data()) + n * pictureBytes,
                                          picture.Width * 3));
        }
        return converted;
    }

    std::string Path;
    std::string ReferencePath;
    TVFFileRef File;
    TempDir Work;
};

TEST_P(PluginSourceTest, PicturesInRandomOrderEqualFfmpegDecode) {
    EXPECT_EQ(File->GetItem().GetClass().Name, GetParam().Plugin);
    ASSERT_TRUE(File->HasStream(VF_STREAM_VIDEO));
    const TVF_StreamInfo_Video& info = File->GetVideoInfo();
    ASSERT_EQ(info.dwBitCount, 24u);
    const int32_t width = static_cast<int32_t>(info.dwWidth);
    const int32_t height = static_cast<int32_t>(info.dwHeight);
    const size_t pictureBytes = static_cast<size_t>(width) * height * 3;
    const std::string reference = ReferencePictures();
    ASSERT_GT(reference.size(), 0u);
    ASSERT_EQ(reference.size() % pictureBytes, 0u);
    const int64_t frames = VFVideoLength(*File);
    ASSERT_EQ(frames, static_cast<int64_t>(reference.size() / pictureBytes));

    // 50 pictures in random order (the short sequence is read several times over), then one
    // that follows the one before, as the encode run reads them.
    const unsigned seed = 15;
    std::mt19937 random(seed);
    std::vector<int64_t> order(static_cast<size_t>(frames));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(std::min<size_t>(order.size(), 50));
    std::uniform_int_distribution<int64_t> any(0, frames - 1);
    while (order.size() < 50)
        order.push_back(any(random));
    order.push_back(order.back() + 1 < frames ? order.back() + 1 : 0);

    // Rows wider than the picture: the bytes past each row stay as they were.
    const int32_t pitch = width * 3 + 5;
    std::vector<uint8_t> picture(static_cast<size_t>(pitch) * height);
    for (int64_t number : order) {
        std::fill(picture.begin(), picture.end(), uint8_t{0xA5});
        TVF_ReadData_Video read{sizeof read, static_cast<uint32_t>(number), 0, picture.data(), pitch};
        ASSERT_EQ(File->ReadData(VF_STREAM_VIDEO, &read), 0) << "picture " << number;
        const auto* expected = reinterpret_cast<const uint8_t*>(reference.data()) + number * pictureBytes;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = picture.data() + static_cast<size_t>(y) * pitch;
            ASSERT_EQ(0, std::memcmp(row, expected + static_cast<size_t>(y) * width * 3, width * 3u))
                << "picture " << number << " row " << y << " (shuffle seed " << seed << ")";
            ASSERT_TRUE(std::all_of(row + width * 3, row + pitch, [](uint8_t b) { return b == 0xA5; }))
                << "picture " << number << " wrote past its row " << y;
        }
    }
    EXPECT_TRUE(ReadPicture(*File, frames).empty()) << "a picture past the end";
    EXPECT_TRUE(VFQueryNotes(*File).empty()) << VFQueryNotes(*File).front();
}

TEST_P(PluginSourceTest, SampleRangesEqualFfmpegDecode) {
    if (!File->HasStream(VF_STREAM_AUDIO)) {
        EXPECT_EQ(Capture("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " +
                          Quote(ReferencePath)),
                  "")
            << "the file has sound the plug-in does not offer";
        return;
    }
    const std::vector<int16_t> reference = FfmpegSamples(ReferencePath, Work.Path());
    const TVF_StreamInfo_Audio& info = File->GetAudioInfo();
    const int channels = static_cast<int>(info.dwChannels);
    ASSERT_EQ(info.dwBitsPerSample, 16u);
    ASSERT_EQ(info.dwBlockAlign, 2u * info.dwChannels);
    const int64_t length = VFAudioLength(*File);
    ASSERT_EQ(length, static_cast<int64_t>(reference.size()) / channels);

    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> start(0, length - 1);
    std::uniform_int_distribution<uint32_t> count(1, 6000);
    for (int range = 0; range < 40; ++range) {
        const int64_t first = range == 0 ? 0 : range == 1 ? length - 10 : start(random);
        const uint32_t wanted = count(random);
        const std::vector<uint8_t> got = ReadSamples(*File, first, wanted);
        const size_t expectedCount = std::min<size_t>(wanted, static_cast<size_t>(length - first));
        ASSERT_EQ(got.size(), expectedCount * info.dwBlockAlign) << "range " << first << " + " << wanted;
        EXPECT_EQ(0, std::memcmp(got.data(), reference.data() + first * channels, got.size()))
            << "range " << first << " + " << wanted;
    }
    EXPECT_TRUE(ReadSamples(*File, length, 100).empty()) << "samples past the end";
}

INSTANTIATE_TEST_SUITE_P(Sources, PluginSourceTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<TSourceCase>& test) {
                             return std::string(test.param.Name);
                         });

} // namespace
} // namespace quillset
