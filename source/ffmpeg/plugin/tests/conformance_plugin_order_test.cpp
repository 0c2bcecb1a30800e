// The FFmpeg readers among the reader plug-ins: which plug-in opens which file, what they report
// beyond the stream records (field order, aspect, variable-rate times, channel layout), pipes and
// other file systems, and damaged files (a damaged picture shows the one before it, with a note).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/ffmpeg/tests/movie_test_support.h"
#include "source/plugin/builtin_plugins.h"
#include "source/tests/avi/avi_builder.h"
#include "source/tests/plugin/plugin_test_support.h"
#include "source/vfs/file_system.h"
#include "stream/file_stream.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace testing;

constexpr uint32_t kBoth = VF_STREAM_VIDEO | VF_STREAM_AUDIO;

class FFmpegReaderPluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "flock");
        ASSERT_FALSE(MovieSources().empty()) << "make_movie_sources.sh failed; see its make.log";
        RegisterFFmpegReaders();
        RegisterBuiltInReaderPlugins(List);
    }

    static std::string Source(const std::string& name) { return MovieSources() + "/" + name; }

    // The plug-in that opens the file, or the open error.
    std::string Opener(TVFPluginList& list, const std::string& path, uint32_t kinds) {
        try {
            TVFFileRef file(list.OpenNativeFile(path, kinds));
            return file->GetItem().GetClass().Name;
        } catch (const Exception& error) {
            return error.what();
        }
    }

    TVFPluginList List;
    TempDir Work;
};

TEST_F(FFmpegReaderPluginsTest, EachFileGoesToThePluginMadeForIt) {
    std::vector<std::string> sorted;
    for (int i = 0; i < List.GetSortedPluginCount(); ++i)
        sorted.push_back(List.GetSortedPlugin(i).GetClass().Name);
    EXPECT_EQ(sorted, (std::vector<std::string>{"AVI", "MPEGDEC", "WAVE", "Y4M", "DSHOW", "VFWAVI"}));

    ASSERT_EQ(symlink(Source("mpeg2.ts").c_str(), Work.File("transport.mpg").c_str()), 0);
    struct Case {
        std::string Path;
        uint32_t Kinds;
        std::string Expected;
    };
    const Case cases[] = {
        {Source("dv.avi"), kBoth, "AVI"},
        {Source("cinepak.avi"), VF_STREAM_VIDEO, "AVI"}, // compressed chunks in file order
        {Source("h264.avi"), VF_STREAM_VIDEO, "DSHOW"},  // B-frames: by time stamps, not by chunk
        {Source("mp3.avi"), VF_STREAM_AUDIO, "DSHOW"},   // sound the AVI reader does not decode
        {Source("mpeg2.mpg"), kBoth, "MPEGDEC"},
        {Source("sound.mp2"), VF_STREAM_AUDIO, "MPEGDEC"},
        {Work.File("transport.mpg"), kBoth, "DSHOW"}, // named as MPEG, but no program stream
        {Source("h264.mp4"), kBoth, "DSHOW"},
        {Source("vfr.mkv"), kBoth, "DSHOW"},
        // A single picture is no movie: it is opened as a picture sequence, by its class.
        {Source("seq001.png"), kBoth,
         "File " + Source("seq001.png") + " can not be opened.\r\rNone of the reader plug-ins can read this file."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Opener(List, c.Path, c.Kinds), c.Expected) << c.Path;

    // Without the movie reader, AVI files the "AVI" reader cannot read go to "VFWAVI", which reads
    // nothing but AVI files.
    TMovieReaderOpeners withoutMovies = GetMovieReaderOpeners();
    withoutMovies.Movie = nullptr;
    SetMovieReaderOpeners(withoutMovies);
    TVFPluginList compatible;
    RegisterBuiltInReaderPlugins(compatible);
    const std::string avi = Opener(compatible, Source("mp3.avi"), VF_STREAM_AUDIO);
    const std::string mp4 = Opener(compatible, Source("h264.mp4"), kBoth);
    RegisterFFmpegReaders();
    EXPECT_EQ(avi, "VFWAVI");
    EXPECT_EQ(mp4, "File " + Source("h264.mp4") + " can not be opened.\r\rNone of the reader plug-ins can read this file.");
    try {
        OpenCompatibleAVIReaderFile([&] {
            TVFS_FileAccessIdentifier identifier;
            identifier.SetNativePath(Source("h264.mp4"));
            return identifier;
        }());
        ADD_FAILURE() << "VFWAVI opened an MP4 file";
    } catch (const EMovieError& error) {
        EXPECT_EQ(std::string(error.what()), "'" + Source("h264.mp4") + "': not an AVI file");
    }
}

TEST_F(FFmpegReaderPluginsTest, FieldOrderAspectTimesAndLayoutComeFromTheFile) {
    struct Case {
        const char* File;
        TVF_FieldOrder Order;
        TVF_Aspect Aspect;
    };
    const Case cases[] = {
        {"dv.avi", VF_FieldOrder_BottomFieldFirst, {8, 9, 4, 3}},
        {"mpeg2.ts", VF_FieldOrder_TopFieldFirst, {1, 1, 4, 3}},
        {"mpeg2.mpg", VF_FieldOrder_Progressive, {1, 1, 4, 3}},
        {"h264.mp4", VF_FieldOrder_Progressive, {1, 1, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TVFFileRef file(List.OpenNativeFile(Source(c.File), kBoth));
        TVF_FieldOrder order{};
        ASSERT_TRUE(VFQueryFieldOrder(*file, order));
        EXPECT_EQ(order, c.Order);
        TVF_Aspect aspect{};
        ASSERT_TRUE(VFQueryAspect(*file, aspect));
        EXPECT_EQ(std::memcmp(&aspect, &c.Aspect, sizeof aspect), 0)
            << aspect.SampleNumerator << ":" << aspect.SampleDenominator << " " << aspect.PictureNumerator << ":"
            << aspect.PictureDenominator;
        uint64_t layout = 0;
        ASSERT_TRUE(VFQueryChannelLayout(*file, layout));
        EXPECT_EQ(layout, 0x3u); // stereo: front left, front right
        TVF_TimeBase timeBase{};
        EXPECT_FALSE(VFQueryTimeBase(*file, timeBase)) << "a constant rate";
    }

    // A variable rate: every picture's time, from the first picture on, as ffprobe gives it.
    TVFFileRef vfr(List.OpenNativeFile(Source("vfr.mkv"), kBoth));
    TVF_TimeBase timeBase{};
    ASSERT_TRUE(VFQueryTimeBase(*vfr, timeBase));
    const std::vector<double> expected = FfprobePictureTimes(Source("vfr.mkv"));
    ASSERT_EQ(VFVideoLength(*vfr), static_cast<int64_t>(expected.size()));
    std::vector<int64_t> times(expected.size() + 3, -1);
    ASSERT_TRUE(VFQueryFrameTimes(*vfr, 0, times));
    EXPECT_EQ(times[expected.size()], -1) << "entries past the last picture are left alone";
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(static_cast<double>(times[i]) * timeBase.Numerator / timeBase.Denominator,
                    expected[i] - expected[0], 1.5e-6)
            << "picture " << i;
    std::vector<int64_t> tail(4);
    ASSERT_TRUE(VFQueryFrameTimes(*vfr, static_cast<int64_t>(expected.size()) - 1, tail));
    EXPECT_EQ(tail[0], times[expected.size() - 1]);
    EXPECT_FALSE(VFQueryFrameTimes(*vfr, static_cast<int64_t>(expected.size()), tail));
}

// Pipes stay whole for the plug-ins that read them: the movie readers refuse them before reading.
TEST_F(FFmpegReaderPluginsTest, PipesAreLeftToTheStreamReaders) {
    TVFS_FileAccessIdentifier input;
    input.SetNativePath("-");
    for (TVFReaderOpener open : {&OpenMovieReaderFile, &OpenCompatibleAVIReaderFile, &OpenMPEGReaderFile})
        EXPECT_THROW(open(input), EMovieError);

    // YUV4MPEG2 of more than the 1 MiB a pipe keeps, through a named pipe without an extension:
    // "AVI" and "MPEGDEC" are offered it before "Y4M".
    const std::string y4m = Work.File("clip.y4m");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=720x480:rate=25 -frames:v 5 -pix_fmt yuv420p " + Quote(y4m)));
    const std::string fifo = Work.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TPipeWriter writer(ReadFileBytes(y4m), [&] { return ::open(fifo.c_str(), O_WRONLY); });
    TVFFileRef piped(List.OpenNativeFile(fifo, VF_STREAM_VIDEO));
    EXPECT_EQ(piped->GetItem().GetClass().Name, "Y4M");
    TVFFileRef file(List.OpenNativeFile(y4m, VF_STREAM_VIDEO));
    for (int64_t f = 0; f < 5; ++f)
        EXPECT_EQ(ReadPicture(*piped, f), ReadPicture(*file, f)) << f;
}

// "MPEGDEC" reads streams of other file systems; the other movie readers take native files only.
TEST_F(FFmpegReaderPluginsTest, MPEGFilesOpenFromStreamsOfOtherFileSystems) {
    TLargeFileStream mpeg(Source("mpeg2.mpg"), 0, fmOpenRead | fmShareDenyWrite);
    TVFS_PublishedLargeStream published(mpeg);
    TVFS_FileAccessIdentifier identifier;
    published.MakeIdentifier(identifier, "clip.mpg");
    TVFFileRef file(List.OpenFile(identifier, kBoth));
    EXPECT_EQ(file->GetItem().GetClass().Name, "MPEGDEC");
    TVFFileRef native(List.OpenNativeFile(Source("mpeg2.mpg"), kBoth));
    ASSERT_EQ(VFVideoLength(*file), VFVideoLength(*native));
    for (int64_t f : {40, 3, 4, 62})
        EXPECT_EQ(ReadPicture(*file, f), ReadPicture(*native, f)) << f;
    EXPECT_EQ(ReadSamples(*file, 5000, 700), ReadSamples(*native, 5000, 700));

    TLargeFileStream mp4(Source("h264.mp4"), 0, fmOpenRead | fmShareDenyWrite);
    TVFS_PublishedLargeStream publishedMP4(mp4);
    published.MakeIdentifier(identifier, "clip.mp4");
    publishedMP4.MakeIdentifier(identifier, "clip.mp4");
    EXPECT_THROW(TVFFileRef(List.OpenFile(identifier, kBoth)), EVFFileError);
}

// Cut, random and vanishing files say what is wrong and name the file; nothing crashes.
TEST_F(FFmpegReaderPluginsTest, DamagedFilesNameTheFile) {
    const std::string movie = ReadFileBytes(Source("h264.mp4"));
    std::mt19937 random(3);
    std::string noise(65536, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string cut = Work.File("cut.mp4");
    WriteFileBytes(cut, movie.substr(0, movie.size() / 2)); // its index (moov) is at the end
    for (const std::string name : {"cut.mp4", "noise.mp4", "noise.mkv", "noise.mov", "noise.avi", "noise.mpg"}) {
        if (name != "cut.mp4")
            WriteFileBytes(Work.File(name), noise);
        const std::string error = OpenError(List, Work.File(name), kBoth);
        EXPECT_EQ(error.rfind("File " + Work.File(name) + " can not be opened.", 0), 0u) << error;
    }

    // A file cut or removed while it is open: reads fail (the caller paints black, fills
    // silence), and a note names the file.
    const std::string vanishing = Work.File("vanishing.mp4");
    WriteFileBytes(vanishing, movie);
    TVFFileRef file(List.OpenNativeFile(vanishing, kBoth));
    EXPECT_FALSE(ReadPicture(*file, 1).empty());
    ASSERT_EQ(truncate(vanishing.c_str(), 1000), 0);
    EXPECT_TRUE(ReadPicture(*file, 62).empty());
    ReadSamples(*file, 90000, 1000);
    ASSERT_EQ(unlink(vanishing.c_str()), 0);
    for (int64_t f : {40, 20, 61}) // what the readers still hold may come; the rest fails
        ReadPicture(*file, f);
    ReadSamples(*file, 100, 1000);
    const std::vector<std::string> notes = VFQueryNotes(*file);
    ASSERT_GE(notes.size(), 1u);
    for (const std::string& note : notes)
        EXPECT_EQ(note.rfind("'" + vanishing + "': ", 0), 0u) << note;
}

// A damaged picture in the middle shows the nearest picture before it, and a note says so: through
// "DSHOW" (a Matroska file) and through the compressed chunks of "AVI", where an empty chunk (a
// dropped frame) repeats the picture before it too.
TEST_F(FFmpegReaderPluginsTest, DamagedPictureShowsThePictureBeforeIt) {
    const std::string reference = FfmpegPictures(Source("mjpeg.avi"), Work.Path());
    const size_t pictureBytes = 320 * 240 * 3;
    auto expected = [&](int64_t n) {
        return std::vector<uint8_t>(reference.begin() + n * pictureBytes, reference.begin() + (n + 1) * pictureBytes);
    };
    // The pictures' positions and sizes in the Matroska copy.
    const std::string mkv = Work.File("damaged.mkv");
    ASSERT_TRUE(Ffmpeg("-i " + Quote(Source("mjpeg.avi")) + " -map 0:v -c copy " + Quote(mkv)));
    std::istringstream packets(
        Capture("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + Quote(mkv)));
    std::vector<std::pair<int64_t, int64_t>> where; // size, position
    char comma = 0;
    for (std::pair<int64_t, int64_t> p; packets >> p.first >> comma >> p.second;)
        where.push_back(p);
    ASSERT_GT(where.size(), 30u);
    // A picture's JPEG data starts with its start-of-image marker, a few bytes into its block.
    std::string bytes = ReadFileBytes(mkv);
    auto jpegAt = [&](size_t picture) { return bytes.find("\xFF\xD8\xFF", static_cast<size_t>(where[picture].second)); };
    std::vector<TTestChunk> chunks;
    for (size_t i = 0; i < 6; ++i)
        chunks.push_back({"00dc", bytes.substr(jpegAt(i), static_cast<size_t>(where[i].first))});
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(jpegAt(20)), where[20].first, '\0');
    WriteFileBytes(mkv, bytes);

    TVFFileRef file(List.OpenNativeFile(mkv, VF_STREAM_VIDEO));
    EXPECT_EQ(file->GetItem().GetClass().Name, "DSHOW");
    EXPECT_EQ(ReadPicture(*file, 20), expected(19));
    EXPECT_EQ(ReadPicture(*file, 21), expected(21));
    EXPECT_EQ(ReadPicture(*file, 20), expected(19));
    const std::vector<std::string> notes = VFQueryNotes(*file);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("'" + mkv + "': picture 20 cannot be decoded", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find("picture 19 is shown in its place"), std::string::npos) << notes[0];

    // Motion JPEG chunks of pictures 0 to 5, but 2 is empty (dropped) and 4 all zeros.
    TTestStream video;
    video.Width = 320;
    video.Height = 240;
    video.Handler = "MJPG";
    video.Compression = 0x47504A4D; // "MJPG"
    chunks[2].Data.clear();
    chunks[4].Data.assign(chunks[4].Data.size(), '\0');
    const std::string avi = Work.File("chunks.avi");
    WriteFileBytes(avi, BuildAVI({video}, chunks, TIdx1::Absolute));
    TVFFileRef chunked(List.OpenNativeFile(avi, VF_STREAM_VIDEO));
    EXPECT_EQ(chunked->GetItem().GetClass().Name, "AVI");
    const int64_t shows[] = {0, 1, 1, 3, 3, 5};
    for (int64_t f : {4, 2, 0, 1, 2, 3, 4, 5, 3, 5, 4}) {
        const std::vector<uint8_t> picture = ReadPicture(*chunked, f);
        EXPECT_EQ(picture, expected(shows[f])) << "frame " << f << " shows picture " << shows[f];
    }
}

} // namespace
} // namespace quillset
