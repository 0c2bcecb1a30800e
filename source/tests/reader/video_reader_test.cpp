// The video reader over real sources: range lists presented as one sequence and checked against
// ffmpeg's decode, failures, closing and reopening, the picture cache and picture sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "source/reader/video_reader.h"
#include "source/tests/avi/avi_builder.h"
#include "source/tests/reader/reader_test_support.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// Each test compares what the reader returns with ffmpeg's decode of the same source, held in
// Pictures as one block of packed BGR pictures. Temp holds copies that a test changes or deletes.
class VideoReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_READER_SOURCES();
        Pictures = ReadFileBytes(ReaderSource("tff.bgr"));
        // 64*48*3 = 9216 bytes per picture, times 45 = 414720. With this checked, PictureOf gives
        // a picture for every source frame from 0 to 44.
        ASSERT_EQ(Pictures.size(), size_t{kReaderSourceWidth} * kReaderSourceHeight * 3 * kReaderSourceFrames);
    }

    // With ReaderFlag_NotSequence the path opens as one movie. Flags 0 hand it to the
    // picture-sequence reader, as the last two tests show.
    static TVideoReader Open(const std::string& path, uint8_t flags = ReaderFlag_NotSequence) {
        return TVideoReader(NativeIdentifier(path), flags);
    }

    // Reader frame `frame` read as the reader gives it; empty when the read fails.
    static std::vector<uint8_t> Read(TVideoReader& reader, int64_t frame) {
        TBitmap bitmap;
        // A failed read gives an empty vector, the same as PictureOf for a frame outside the
        // source, so failures compare equal without a special case.
        return reader.ReadFrame(bitmap, frame) ? BitmapBytes(bitmap) : std::vector<uint8_t>{};
    }

    std::string Pictures;
    TempDir Temp;
};

TEST_F(VideoReaderTest, OpensTheWholeSourceWithItsInformation) {
    TVideoReader reader(NativeIdentifier(ReaderSource("tff.avi")), ReaderFlag_NotSequence);
    const TReaderSourceInfo& info = reader.GetInfo();
    EXPECT_EQ(info.Kind, ReaderSourceKind_Plugin);
    EXPECT_TRUE(info.HasStream() && info.ViaPlugin() && info.AlsoHasAudio);
    EXPECT_EQ(info.Width, kReaderSourceWidth);
    EXPECT_EQ(info.Height, kReaderSourceHeight);
    // Cross-multiplying accepts any pair equal to 30000/1001, such as 60000/2002, not just one
    // exact rate and scale.
    EXPECT_EQ(info.Rate * 1001ull, info.Scale * 30000ull);
    EXPECT_NEAR(static_cast<double>(info.FrameRate), 30000.0 / 1001, 1e-9);
    EXPECT_EQ(info.FirstFrame, 0);
    EXPECT_EQ(info.LastFrame, kReaderSourceFrames - 1);
    EXPECT_EQ(reader.FrameCount(), kReaderSourceFrames);
    EXPECT_FALSE(reader.IsMultiFile());
    EXPECT_EQ(Read(reader, 0), PictureOf(Pictures, 0));
    EXPECT_EQ(Read(reader, kReaderSourceFrames - 1), PictureOf(Pictures, kReaderSourceFrames - 1));
    EXPECT_TRUE(Read(reader, kReaderSourceFrames).empty());
}

// Pictures at uneven times on the even grid of the nominal rate: each grid frame shows the picture
// that starts last up to half a step after it.
TEST(EvenPictureTimeline, PlacesEachPictureAtItsTime) {
    struct Case {
        const char* Name;
        std::vector<int64_t> Times; // hundredths of a second
        long double Rate;
        std::vector<int64_t> Pictures;
    };
    // For "half the rate", rate 50 gives a step of 2 hundredths, so grid frames fall at 0, 2, 4, 6
    // and 8. Frame 1 takes the last picture starting by 3, which is picture 0, and frame 3 the
    // last by 7, picture 1, giving 0, 0, 1, 1, 2. At rate 25, frame 1 takes picture 4, which
    // starts exactly at 4 + 2.
    const Case cases[] = {
        {"even at the rate", {0, 2, 4, 6}, 50, {0, 1, 2, 3}},
        {"half the rate: each picture twice", {0, 4, 8}, 50, {0, 0, 1, 1, 2}},
        {"dense, then sparse, then dense", {0, 2, 4, 12, 20, 22}, 50, {0, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 5}},
        {"denser than the grid: the last before mid-step", {0, 1, 3, 4, 6, 8}, 25, {1, 4, 5}},
        {"one picture", {0}, 25, {0}},
        {"times out of order", {0, 4, 2, 6}, 50, {}},
        {"not from 0", {2, 4, 6}, 50, {}},
        {"no rate", {0, 4}, 0, {}},
        {"a damaged time days away", {0, 4, int64_t{1} << 40}, 50, {}},
    };
    // 0.01L is one unit of Times in seconds, so at rate 50 one grid step spans two units.
    for (const Case& c : cases)
        EXPECT_EQ(EvenPictureTimeline(c.Times, 0.01L, c.Rate), c.Pictures) << c.Name;
}

struct TRangeCase {
    const char* Name;
    TVideoReader_SourceRangeList Ranges;
    int64_t Frames;
    // Reader frame and the source frame it shows (-1: none, the read fails).
    std::vector<std::pair<int64_t, int64_t>> Map;
};

TEST_F(VideoReaderTest, RangesAreOneSequenceWithTheSourcePicturesAtTheirBoundaries) {
    // {40, -1} runs to frame 44 and counts 5. {43, 46} counts 4 frames, but 45 and 46 do not
    // exist, so reader frames 2 and 3 fail and {0, 0} lands at reader frame 4. {50, -1} ends at
    // 44, before it starts, and adds nothing.
    const TRangeCase cases[] = {
        {"two ranges", {{10, 19}, {30, 39}}, 20, {{-1, -1}, {0, 10}, {9, 19}, {10, 30}, {19, 39}, {20, -1}}},
        {"last below first runs to the end", {{40, -1}}, 5, {{0, 40}, {4, 44}, {5, -1}}},
        {"a range past the source counts but reads nothing there", {{43, 46}, {0, 0}}, 5,
         {{1, 44}, {2, -1}, {3, -1}, {4, 0}}},
        {"a range starting past the end adds nothing", {{50, -1}, {7, 8}}, 2, {{0, 7}, {1, 8}, {2, -1}}},
        {"one frame ranges and a repeat", {{5, 5}, {5, 5}, {0, 1}}, 4, {{0, 5}, {1, 5}, {2, 0}, {3, 1}}},
    };
    // One reader serves every case, so each SetSourceRanges must replace the previous list rather
    // than add to it.
    TVideoReader reader = Open(ReaderSource("tff.avi"));
    for (const TRangeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        reader.SetSourceRanges(c.Ranges);
        EXPECT_EQ(reader.FrameCount(), c.Frames);
        for (const auto& [frame, source] : c.Map) {
            SCOPED_TRACE("reader frame " + std::to_string(frame));
            // Starting at -1, a failed map passes the next check only if MapFrame leaves the value
            // alone or writes -1.
            int64_t mapped = -1;
            EXPECT_EQ(reader.MapFrame(frame, mapped), source >= 0);
            EXPECT_EQ(mapped, source);
            EXPECT_EQ(Read(reader, frame), PictureOf(Pictures, source));
        }
    }
}

TEST_F(VideoReaderTest, ChangedRangesDropThePicturesCachedBefore) {
    TVideoReader reader = Open(ReaderSource("tff.avi"));
    EXPECT_EQ(BitmapBytes(*reader.GetCachedFrame(0).Loaded()), PictureOf(Pictures, 0));
    reader.SetSourceRanges({{20, 29}});
    // After the change, reader frame 0 means source frame 20, so the picture kept for source frame
    // 0 must not come back.
    EXPECT_EQ(BitmapBytes(*reader.GetCachedFrame(0).Loaded()), PictureOf(Pictures, 20));
    EXPECT_EQ(Read(reader, 0), PictureOf(Pictures, 20));
}

TEST_F(VideoReaderTest, CachedReadsServeKeptPicturesAndDirectReadsTheFile) {
    // The test works on a copy so that deleting it leaves the shared sources intact.
    const std::string copy = Temp.File("clip.avi");
    WriteFileBytes(copy, ReadFileBytes(ReaderSource("tff.avi")));
    TVideoReader direct = Open(copy);
    TVideoReader cached = Open(copy);
    ASSERT_FALSE(Read(direct, 5).empty());
    // GetCachedFrame keeps frame 5 in the reader. The throw below shows that a plain ReadFrame
    // keeps nothing.
    ASSERT_NE(cached.GetCachedFrame(5).Loaded(), nullptr);
    // Both readers give up their open file, and the file is removed before either reads again.
    direct.Release();
    cached.Release();
    std::remove(copy.c_str());
    // The direct reader has to reopen the file that is gone; the cached one still has frame 5.
    EXPECT_THROW(Read(direct, 5), EVideoError);
    EXPECT_EQ(Read(cached, 5), PictureOf(Pictures, 5));
    // Frame 6 was never kept, so the cached reader must reopen the file as well, and it fails the
    // same way.
    EXPECT_THROW(Read(cached, 6), EVideoError);
}

TEST_F(VideoReaderTest, ReleaseKeepsEverythingAndTheNextReadReopens) {
    TVideoReader reader = Open(ReaderSource("tff.avi"));
    reader.SetSourceRanges({{30, 39}});
    const TReaderSourceInfo before = reader.GetInfo();
    reader.Release();
    EXPECT_TRUE(reader.IsReleased());
    EXPECT_EQ(reader.GetInfo().LastFrame, before.LastFrame);
    // The ten frames of range 30 to 39 survive Release. The read below reopens the file to show
    // source frame 30.
    EXPECT_EQ(reader.FrameCount(), 10);
    EXPECT_EQ(Read(reader, 0), PictureOf(Pictures, 30));
    EXPECT_FALSE(reader.IsReleased());
}

TEST_F(VideoReaderTest, AFileWithOtherPicturesWhileReleasedDoesNotReopen) {
    // The pictures would not fit the information and bitmaps the reader keeps.
    const std::string copy = Temp.File("clip.avi");
    WriteFileBytes(copy, ReadFileBytes(ReaderSource("tff.avi")));
    TVideoReader reader = Open(copy);
    reader.Release();
    // A different AVI, built from one test picture, now sits at the same path, so reopening must
    // refuse it rather than take it.
    WriteFileBytes(copy, BuildAVI({TTestStream{}}, {{"00db", TestPicture(0)}}, TIdx1::Absolute));
    try {
        reader.Prepare();
        FAIL() << "reopened";
    } catch (const EVideoError& e) {
        EXPECT_EQ(std::string(e.what()), "File \"" + copy + "\" can not open, or unsupported.");
    }
    TBitmap bitmap;
    // After the refused Prepare, a read throws rather than returning false.
    EXPECT_THROW(reader.ReadFrame(bitmap, 0), EVideoError);
}

TEST_F(VideoReaderTest, SourcesThatDoNotOpenNameTheFile) {
    WriteFileBytes(Temp.File("notes.txt"), "not a movie\n");
    WriteFileBytes(Temp.File("empty.avi"), "");
    const struct {
        std::string Name;
        uint8_t Flags;
    } cases[] = {
        {Temp.File("missing.avi"), ReaderFlag_NotSequence},
        {Temp.File("notes.txt"), ReaderFlag_NotSequence},
        {Temp.File("empty.avi"), ReaderFlag_NotSequence},
        {Temp.Path(), ReaderFlag_NotSequence},
        // In sequence mode only the picture-sequence reader is asked.
        {ReaderSource("tff.avi"), 0},
        {"mux://" + Temp.File("missing.mpg"), ReaderFlag_NotSequence},
        // Sound only.
        {ReaderSource("tone8.wav"), ReaderFlag_NotSequence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            Open(c.Name, c.Flags);
            ADD_FAILURE() << "opened";
        } catch (const EVideoError& e) {
            EXPECT_EQ(std::string(e.what()), "File \"" + c.Name + "\" can not open, or unsupported.");
            // What the plug-in layer said, for a front end to add.
            if (c.Name == Temp.File("notes.txt")) {
                // Detail holds the plug-in layer's text. Only the text file's case is checked for
                // SVFNoPluginForFile inside it.
                EXPECT_NE(e.Detail.find(SVFNoPluginForFile), std::string::npos) << e.Detail;
            }
        }
    }
}

TEST_F(VideoReaderTest, AnEmptyIdentifierGivesAReaderWithoutPictures) {
    TVideoReader reader(TVFS_FileAccessIdentifier{}, 0);
    EXPECT_FALSE(reader.GetInfo().HasStream());
    EXPECT_EQ(reader.FrameCount(), 0);
    reader.SetSourceRanges({{0, 9}});
    // Ranges count frames even without a source, but none of them maps, reads or loads into the
    // cache.
    EXPECT_EQ(reader.FrameCount(), 10);
    int64_t source = 0;
    EXPECT_FALSE(reader.MapFrame(0, source));
    EXPECT_TRUE(Read(reader, 0).empty());
    EXPECT_FALSE(reader.GetCachedFrame(0).Loaded());
}

TEST_F(VideoReaderTest, SequenceModeReadsNumberedPictures) {
    // Three pictures, the first of the source's three scenes, as numbered bitmap files.
    for (int i = 0; i < 3; ++i) {
        TBitmap picture;
        SetBitmap(picture, PictureOf(Pictures, i * 15));
        const std::string dib = picture.SaveToDIB();
        // A file header goes before the DIB: "BM", the total size counting its own 14 bytes, a
        // zero field, and pixel data at 54, which is 14 plus a 40-byte info header.
        const std::string header = "BM" + U32(static_cast<uint32_t>(14 + dib.size())) + U32(0) + U32(54);
        WriteFileBytes(Temp.File("shot_00" + std::to_string(7 + i) + ".bmp"), header + dib);
    }
    // Named by the middle file, the sequence starts at shot_008. That leaves two members, and
    // reader frame 1 is shot_009, source frame 30.
    TVideoReader reader = Open(Temp.File("shot_008.bmp"), 0);
    EXPECT_EQ(reader.FrameCount(), 2);
    EXPECT_TRUE(reader.IsMultiFile());
    EXPECT_EQ(reader.GetMemberNames().size(), 2u);
    EXPECT_EQ(Read(reader, 1), PictureOf(Pictures, 30));
}

} // namespace
} // namespace quillset
