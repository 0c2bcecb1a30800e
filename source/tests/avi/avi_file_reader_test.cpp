/*
 * Tests TAVIFileReader on AVI files built in memory. Every chunk lookup (idx1 with absolute or
 * relative offsets, scanning, and the OpenDML index) must yield the same pictures. Dropped frames
 * and palette changes are not counted as pictures, and audio is counted in whole blocks across
 * chunks. Damaged files either raise "Illegal AVI file" or are read as far as they go.
 * Out-of-range stream references throw.
 */
#include "source/avi/avi_file_reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "source/tests/avi/avi_builder.h"
#include "stream/memory_stream.h"

namespace quillset {
namespace {

using namespace testing;

std::unique_ptr<TLargeMemoryStream> MemoryOf(const std::string& bytes) {
    auto stream = std::make_unique<TLargeMemoryStream>();
    stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The reader starts from the current position, so writing must be followed by a rewind.
    stream->SetPosition(0);
    return stream;
}

std::string Frame(TAVIFileReader& reader, int stream, int64_t frame) {
    int64_t bytes = 0;
    int64_t units = 0;
    // The 1024-byte buffer exceeds the 24-byte test pictures. A failed read returns "(none)",
    // which is distinct from the empty string of a dropped frame.
    std::string data(1024, '\0');
    if (!reader.ReadStreamData(stream, frame, 1, static_cast<int64_t>(data.size()), data.data(), bytes, units))
        return "(none)";
    data.resize(static_cast<size_t>(bytes));
    return data;
}

std::string IllegalMessage(const std::string& bytes) {
    auto stream = MemoryOf(bytes);
    try {
        TAVIFileReader reader(*stream);
        // Stream lengths are taken too, so errors raised while a length is computed are caught as
        // well.
        for (int s = 0; s < reader.GetStreamCount(); ++s)
            reader.GetStreamLength(s);
    } catch (const EAVIFileReaderError& e) {
        return e.what();
    }
    // "(parsed)" marks a file that raised no error at all.
    return "(parsed)";
}

std::vector<TTestChunk> VideoChunks(int frames) {
    std::vector<TTestChunk> chunks;
    for (int f = 0; f < frames; ++f)
        chunks.push_back({f % 2 != 0 ? "00dc" : "00db", TestPicture(f), f % 3 == 0});
    return chunks;
}

// Every way of finding the chunks finds the same ones.
TEST(AVIFileReaderTest, EveryLookupLocatesTheSameChunks) {
    struct Case {
        const char* what;
        TIdx1 idx1;
        bool indexFlag;
        bool junkFirst;
        TAVILookup lookup;
    };
    // A missing index flag, no idx1, or an idx1 whose offsets point nowhere must all fall back to
    // scanning. JUNK before hdrl in one case moves the movi list.
    const Case cases[] = {
        {"idx1 absolute", TIdx1::Absolute, true, false, TAVILookup::Idx1},
        {"idx1 relative", TIdx1::Relative, true, true, TAVILookup::Idx1},
        {"idx1 without the index flag", TIdx1::Relative, false, false, TAVILookup::Scan},
        {"no idx1", TIdx1::None, true, false, TAVILookup::Scan},
        {"idx1 pointing elsewhere", TIdx1::Garbage, true, false, TAVILookup::Scan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = MemoryOf(BuildAVI({TTestStream{}}, VideoChunks(5), c.idx1, c.indexFlag, c.junkFirst));
        TAVIFileReader reader(*stream);
        ASSERT_EQ(reader.GetStreamCount(), 1);
        EXPECT_EQ(reader.GetStreamLength(0), 5);
        EXPECT_EQ(reader.GetLookup(0), c.lookup);
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(Frame(reader, 0, f), TestPicture(f)) << f;
        // Frame 5 is one past the end of five frames.
        EXPECT_EQ(Frame(reader, 0, 5), "(none)");
        // Starting at frame 4, the search lands on the key frame at or before it.
        int64_t key = 4;
        ASSERT_TRUE(reader.FindKeyFrame(0, 0, key));
        // Scans count every picture as a key frame; indexes keep their flags (0 and 3 here).
        EXPECT_EQ(key, c.lookup == TAVILookup::Scan ? 4 : 3);
    }
}

TEST(AVIFileReaderTest, DroppedFramesAndPaletteChangesAreNotPictures) {
    std::vector<TTestChunk> chunks = VideoChunks(3);
    // After the insert, chunks[2] is frame 1. Emptying it makes frame 1 dropped, yet it still
    // counts toward the length of 3, while the palette chunk does not count.
    chunks.insert(chunks.begin() + 1, {"00pc", "pal!", false});
    chunks[2].Data.clear(); // frame 1 dropped
    // The indexed and the scanned file must agree.
    for (TIdx1 idx1 : {TIdx1::Relative, TIdx1::None}) {
        auto stream = MemoryOf(BuildAVI({TTestStream{}}, chunks, idx1));
        TAVIFileReader reader(*stream);
        EXPECT_EQ(reader.GetStreamLength(0), 3);
        int64_t frame = 1;
        // Frame 1 is not a key frame, so the search falls back to frame 0.
        ASSERT_TRUE(reader.FindKeyFrame(0, 1, frame));
        EXPECT_EQ(frame, 0);
        EXPECT_EQ(Frame(reader, 0, 1), "");
        EXPECT_EQ(Frame(reader, 0, 2), TestPicture(2));
    }
}

TEST(AVIFileReaderTest, AudioIsCountedInBlocksAndReadAcrossChunks) {
    TTestStream audio;
    audio.Video = false;
    std::vector<TTestChunk> chunks = {{"00db", TestPicture(0)}, {"01wb", std::string(40, 'a')},
                                      {"00db", TestPicture(1)}, {"01wb", std::string(8, 'b') + std::string(3, 'x')}};
    auto stream = MemoryOf(BuildAVI({TTestStream{}, audio}, chunks, TIdx1::Absolute));
    TAVIFileReader reader(*stream);
    // Looking up by the "auds" type returns the same stream info as index 1.
    EXPECT_EQ(&reader.GetStreamInfo(MakeFourCC("auds")), &reader.GetStreamInfo(1));
    EXPECT_EQ(reader.GetStreamInfo(1).BlockSize, 4u);
    // 40 bytes make 10 blocks of 4, and 11 bytes make 2 whole blocks. The 3 leftover bytes are not
    // counted.
    EXPECT_EQ(reader.GetStreamLength(1), 12); // 10 + 2 whole blocks
    std::string out(64, '\0');
    int64_t bytes = 0;
    int64_t samples = 0;
    // From sample 8 on, 3 samples: two from the first chunk, one from the second.
    ASSERT_TRUE(reader.ReadStreamData(1, 8, 3, 64, out.data(), bytes, samples));
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(bytes)), "aaaaaaaabbbb");
    // A budget that is not a whole number of blocks takes whole blocks only.
    ASSERT_TRUE(reader.ReadStreamData(1, 0, 100, 10, out.data(), bytes, samples));
    EXPECT_EQ(bytes, 8);
    EXPECT_EQ(samples, 2);
    // Sample 12 lies past the 12 samples of the stream.
    EXPECT_FALSE(reader.ReadStreamData(1, 12, 1, 64, out.data(), bytes, samples));
    int64_t position = 5;
    EXPECT_TRUE(reader.FindKeyFrame(1, 0, position));
    // For audio the position is left unchanged, because every sample counts as a key.
    EXPECT_EQ(position, 5);
}

TEST(AVIFileReaderTest, OpenDMLFileOfSeveralRiffChunks) {
    // Three RIFF chunks of three frames each give nine frames.
    const std::string file = BuildOpenDML(3, 3);
    auto stream = MemoryOf(file);
    TAVIFileReader reader(*stream);
    EXPECT_TRUE(reader.IsOpenDML());
    EXPECT_TRUE(reader.HasSuperIndex());
    EXPECT_EQ(reader.GetOpenDMLTotalFrames(), 9u);
    EXPECT_EQ(reader.GetStreamInfo(0).SuperIndexLength, 9);
    EXPECT_EQ(reader.GetLookup(0), TAVILookup::OpenDMLIndex);
    EXPECT_EQ(reader.GetStreamLength(0), 9);
    // The out-of-order reads cross between the three RIFF chunks.
    for (int f : {8, 0, 4, 3, 7})
        EXPECT_EQ(Frame(reader, 0, f), TestPicture(f)) << f;

    // Without the index flag the scan walks every RIFF chunk and finds the same pictures.
    std::string unflagged = file;
    // The offset skips the 12-byte RIFF header, the 12-byte hdrl list header, the 8-byte avih
    // chunk header and three 32-bit fields, landing on the low byte of the flags.
    unflagged[12 + 12 + 8 + 12] = 0; // avih flags
    auto second = MemoryOf(unflagged);
    TAVIFileReader scanned(*second);
    EXPECT_EQ(scanned.GetLookup(0), TAVILookup::Scan);
    EXPECT_EQ(scanned.GetStreamLength(0), 9);
    EXPECT_EQ(Frame(scanned, 0, 7), TestPicture(7));

    // A standard index that claims four billion entries in a chunk of 4 GB: the entries are read
    // only as far as the file goes, the index no longer matches, and the scan takes over.
    std::string boastful = file;
    const size_t ix = boastful.find("ix00");
    boastful.replace(ix + 4, 4, U32(0xFFFFFFF0));                     // chunk size
    // The entries-in-use field follows the 8-byte chunk header and the 4 bytes of the U16 and two
    // single bytes.
    boastful.replace(ix + 8 + 4, 4, U32(0xFFFFFFF0));                 // entries in use
    auto third = MemoryOf(boastful);
    TAVIFileReader bounded(*third);
    EXPECT_EQ(bounded.GetStreamLength(0), 9);
    EXPECT_EQ(Frame(bounded, 0, 8), TestPicture(8));
}

TEST(AVIFileReaderTest, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
    const std::string good = BuildAVI({TTestStream{}}, VideoChunks(4), TIdx1::Relative);
    // moviAt points at the "movi" type, so moviAt - 8 is the start of its LIST header.
    const size_t moviAt = good.find("movi");
    // RIFF AVI, hdrl lists inside each other, and the strl list in the innermost one.
    auto nested = [](int levels) {
        std::string inner = MainHeader(1, 1, 0, 4, 2) + StreamList(TTestStream{}, 1);
        for (int i = 0; i < levels - 2; ++i)
            inner = List("hdrl", inner);
        return List("AVI ", inner + List("movi", Chunk("00db", TestPicture(0))), "RIFF");
    };
    std::string hugeFormat = good;
    // The strf chunk claims nearly 4 GB.
    hugeFormat.replace(hugeFormat.find("strf") + 4, 4, U32(0xFFFFFFF0));
    std::string manyStreams = good;
    // The stream count follows the avih header and six 32-bit fields.
    manyStreams.replace(manyStreams.find("avih") + 8 + 24, 4, U32(101));
    std::string selfList = good; // a LIST whose size covers more than the file
    // The first "hdrl" is the type of the header list, so the four bytes before it are that list's
    // size.
    selfList.replace(selfList.find("hdrl") - 4, 4, U32(0x7FFFFFFF));

    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", "Illegal AVI file"},
        {"random bytes", std::string(5000, '\x5A'), "Illegal AVI file"},
        {"a WAVE file", List("WAVE", Chunk("fmt ", std::string(16, '\0')), "RIFF"), "Illegal AVI file"},
        {"cut in the headers", good.substr(0, 100), "Illegal AVI file"},
        {"no movi", good.substr(0, moviAt - 8), "Illegal AVI file"},
        {"100 nested lists", nested(100), "(parsed)"},
        {"101 nested lists", nested(101), "Illegal AVI file"},
        {"format past the end", hugeFormat, "Illegal AVI file"},
        {"more than 100 streams", manyStreams, "Illegal AVI file"},
        {"list larger than the file", selfList, "(parsed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IllegalMessage(c.bytes), c.expected) << c.what;

    // rec lists inside each other, deeper than any file has them: the scan stops descending.
    std::string recs = Chunk("00db", TestPicture(1));
    for (int i = 0; i < 300; ++i)
        recs = List("rec ", recs);
    // The 300 rec lists wrap frame 1, and a length of 1 shows that frame is never reached.
    const std::string deep = List("AVI ", List("hdrl", MainHeader(2, 1, 0, 4, 2) + StreamList(TTestStream{}, 2)) +
                                              List("movi", Chunk("00db", TestPicture(0)) + recs),
                                  "RIFF");
    auto deepStream = MemoryOf(deep);
    TAVIFileReader deepReader(*deepStream);
    EXPECT_EQ(deepReader.GetStreamLength(0), 1);

    // Cut inside the movi list: the whole chunks before the cut are read, by scanning.
    auto cut = MemoryOf(good.substr(0, moviAt + 4 + 2 * (8 + 24) + 10));
    TAVIFileReader reader(*cut);
    EXPECT_EQ(reader.GetLookup(0), TAVILookup::Scan);
    EXPECT_EQ(reader.GetStreamLength(0), 2);
    EXPECT_EQ(Frame(reader, 0, 1), TestPicture(1));
}

TEST(AVIFileReaderTest, StreamReferencesOutOfRange) {
    auto stream = MemoryOf(BuildAVI({TTestStream{}}, VideoChunks(1), TIdx1::None));
    TAVIFileReader reader(*stream);
    // With only one stream, index 1, the "auds" type and -3 are all out of range. The message
    // prints each value as an int.
    for (int64_t bad : {int64_t{1}, int64_t{MakeFourCC("auds")}, int64_t{-3}}) {
        try {
            reader.GetStreamInfo(bad);
            FAIL() << bad;
        } catch (const EAVIFileReaderError& e) {
            EXPECT_EQ(std::string(e.what()), FormatText("List index is out of range(%d)", static_cast<int>(bad)));
        }
    }
    int64_t bytes = 0;
    int64_t units = 0;
    EXPECT_THROW(reader.ReadStreamData(2, 0, 1, 10, nullptr, bytes, units), EAVIFileReaderError);
    // A zero budget with no buffer still reports the frame size: 4 × 2 × 3 = 24 bytes.
    ASSERT_TRUE(reader.ReadStreamData(0, 0, 1, 0, nullptr, bytes, units)); // the size only
    EXPECT_EQ(bytes, 24);
}

} // namespace
} // namespace quillset
