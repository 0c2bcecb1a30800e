// How readers choose the way into a source: the MPEG demultiplexer ("mux://" names always, other
// names with the demultiplexer flag, only files that hold the stream) before the reader
// plug-ins. The pictures and sound of demultiplexed files come from the MPEG reader of the
// plug-in layer, replaced here by a recording stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/plugin/decoder_hooks.h"
#include "source/reader/audio_reader.h"
#include "source/reader/video_reader.h"
#include "source/tests/reader/reader_test_support.h"

namespace quillset {
namespace {

using namespace quillset::testing;

std::vector<std::string> DecodedPaths; // what the stand-in was asked to open
uint32_t LastReadFlags = 0;

// Three 8x8 pictures of the value frame + 1, and 4800 stereo sample frames counting up.
class TStandInFile : public TVFReaderFile {
public:
    uint32_t GetStreams() override { return VF_STREAM_VIDEO | VF_STREAM_AUDIO; }
    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        SetStreamLength(info, 3);
        info.dwRate = 25;
        info.dwScale = 1;
        info.dwWidth = info.dwHeight = 8;
        info.dwBitCount = 24;
        return true;
    }
    bool GetAudioInfo(TVF_StreamInfo_Audio& info) override {
        FillAudioStreamInfo(info, 4800, 48000, 2, 16, 4);
        return true;
    }
    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags) override {
        LastReadFlags = flags;
        for (int y = 0; y < 8; ++y)
            std::fill_n(data + y * pitch, 24, static_cast<uint8_t>(frame + 1));
        return frame < 3;
    }
    bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) override {
        read = std::min(count, bufferSize / 4);
        for (uint32_t i = 0; i < read * 2; ++i)
            static_cast<int16_t*>(buffer)[i] = static_cast<int16_t>(first + i / 2);
        return true;
    }
};

std::unique_ptr<TVFReaderFile> OpenStandIn(const TVFS_FileAccessIdentifier& identifier) {
    DecodedPaths.push_back(identifier.GetNativePath());
    return std::make_unique<TStandInFile>();
}

class ReaderOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_READER_SOURCES();
        Saved = GetMovieReaderOpeners();
        TMovieReaderOpeners openers = Saved;
        openers.MPEG = &OpenStandIn;
        SetMovieReaderOpeners(openers);
        DecodedPaths.clear();
    }
    void TearDown() override { SetMovieReaderOpeners(Saved); }

    TMovieReaderOpeners Saved;
};

TEST_F(ReaderOpenTest, MPEGFilesGoThroughTheDemultiplexerByPrefixOrFlag) {
    const std::string mpg = ReaderSource("clip.mpg"), m2v = ReaderSource("clip.m2v"), wav = ReaderSource("tone8.wav");
    const struct {
        bool Video;
        std::string Name;
        uint8_t Flags;
        TReaderSourceKind Kind;
        std::string Decoded; // the file the MPEG reader opened
        bool AlsoHasAudio;
    } cases[] = {
        {true, "mux://" + mpg, ReaderFlag_NotSequence, ReaderSourceKind_Demultiplexer, mpg, true},
        {true, " MUX:// " + m2v + " ", ReaderFlag_NotSequence, ReaderSourceKind_Demultiplexer, m2v, false},
        // Sequence mode does not matter to the demultiplexer.
        {true, "mux://" + mpg, 0, ReaderSourceKind_Demultiplexer, mpg, true},
        {true, mpg, ReaderFlag_NotSequence | ReaderFlag_Demultiplexer, ReaderSourceKind_Demultiplexer, mpg, true},
        // A WAVE file is Linear PCM to the demultiplexer, and the WAVE plug-in reads it too.
        {false, wav, ReaderFlag_NotSequence, ReaderSourceKind_Plugin, "", false},
        {false, wav, ReaderFlag_NotSequence | ReaderFlag_Demultiplexer, ReaderSourceKind_Demultiplexer, wav, false},
        {false, "Mux://" + wav, ReaderFlag_NotSequence, ReaderSourceKind_Demultiplexer, wav, false},
        // Not an MPEG file: the plug-ins read it.
        {true, ReaderSource("tff.avi"), ReaderFlag_NotSequence | ReaderFlag_Demultiplexer, ReaderSourceKind_Plugin, "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + " flags " + std::to_string(c.Flags));
        DecodedPaths.clear();
        std::unique_ptr<TSourceReader> reader;
        if (c.Video)
            reader = std::make_unique<TVideoReader>(NativeIdentifier(c.Name), c.Flags);
        else
            reader = std::make_unique<TAudioReader>(NativeIdentifier(c.Name), c.Flags);
        EXPECT_EQ(reader->GetInfo().Kind, c.Kind);
        EXPECT_EQ(DecodedPaths, c.Decoded.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Decoded});
        EXPECT_EQ(reader->GetInfo().AlsoHasAudio, c.AlsoHasAudio);
    }
    // Without the prefix or the flag the demultiplexer is not asked (a plug-in may read the file).
    try {
        TVideoReader reader(NativeIdentifier(mpg), ReaderFlag_NotSequence);
        EXPECT_EQ(reader.GetInfo().Kind, ReaderSourceKind_Plugin);
    } catch (const EVideoError&) {
    }
}

TEST_F(ReaderOpenTest, DemultiplexedSourcesReadPicturesAndSamplesAndReopen) {
    TVideoReader video(NativeIdentifier("mux://" + ReaderSource("clip.mpg")), ReaderFlag_NotSequence);
    EXPECT_EQ(video.FrameCount(), 3);
    EXPECT_EQ(video.GetInfo().Width, 8);
    video.SetSourceRanges({{2, 2}, {0, 0}});
    video.Release();
    TBitmap bitmap;
    ASSERT_TRUE(video.ReadFrame(bitmap, 0));
    EXPECT_EQ(bitmap.Row(7)[23], 3);
    EXPECT_EQ(LastReadFlags, 0u);
    video.RawMode = true;
    ASSERT_TRUE(video.ReadFrame(bitmap, 1));
    EXPECT_EQ(bitmap.Row(0)[0], 1);
    EXPECT_EQ(LastReadFlags, 0xFFFFFFFFu);
    EXPECT_EQ(DecodedPaths.size(), 2u);

    TAudioReader audio(NativeIdentifier("mux://" + ReaderSource("clip.mpg")), ReaderFlag_NotSequence);
    audio.SetSourceRanges({{100, 101}});
    int16_t samples[8] = {};
    EXPECT_EQ(audio.ReadSamples(4, samples, sizeof samples, -1), 3);
    EXPECT_EQ(std::vector<int16_t>(samples, samples + 6), (std::vector<int16_t>{0, 0, 100, 100, 101, 101}));
}

TEST_F(ReaderOpenTest, WithoutAnMPEGReaderTheDemultiplexerIsNotUsed) {
    SetMovieReaderOpeners(TMovieReaderOpeners{});
    const std::string name = "mux://" + ReaderSource("clip.mpg");
    try {
        TVideoReader reader(NativeIdentifier(name), ReaderFlag_NotSequence | ReaderFlag_Demultiplexer);
        FAIL() << "opened";
    } catch (const EVideoError& e) {
        EXPECT_EQ(std::string(e.what()), "File \"" + name + "\" can not open, or unsupported.");
    }
    EXPECT_TRUE(DecodedPaths.empty());
}

} // namespace
} // namespace quillset
