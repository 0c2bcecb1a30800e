// The scan of MPEG elementary streams built header by header: picture units with the headers in
// front, field pairs as one unit, repeated fields, open groups at the start, a second sequence
// header, streams read in small pieces; MPEG audio and AC-3 frames found again after junk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/demux/elementary_headers.h"
#include "source/ffmpeg/mpeg_elementary_scan.h"
#include "stream/large_stream.h"

namespace quillset::ffmpeg {
namespace {

using TBytes = std::vector<uint8_t>;

void Append(TBytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// Every header below begins with the 00 00 01 prefix followed by its code byte.
void StartCode(TBytes& out, uint8_t code) { Append(out, {0, 0, 1, code}); }

// For MPEG-2 the sequence extension (code 0xB5) follows. The progressive choice changes one bit of
// the extension's second byte.
void SequenceHeader(TBytes& out, bool mpeg2, bool progressive = false) {
    StartCode(out, 0xB3);
    Append(out, {0x14, 0x00, 0xF0, 0x23, 0xFF, 0xFF, 0xE0, 0x18}); // 320x240, 4:3, 25 Hz
    if (mpeg2) {
        StartCode(out, 0xB5);
        Append(out, {0x14, static_cast<uint8_t>(progressive ? 0x8A : 0x82), 0x00, 0x01, 0x00, 0x00});
    }
}

void Group(TBytes& out, bool closed) {
    StartCode(out, 0xB8);
    // Only the last byte depends on closed, which sets 0x40 in it.
    Append(out, {0x00, 0x08, 0x00, static_cast<uint8_t>(closed ? 0x40 : 0x00)});
}

// A picture header, its coding extension (MPEG-2) and two slices. type: 1 I, 2 P, 3 B;
// structure: 1 top field, 2 bottom field, 3 frame.
void Picture(TBytes& out, int type, bool mpeg2, int structure = 3, bool repeatFirst = false, bool topFirst = true) {
    StartCode(out, 0x00);
    // The type is shifted into the second byte, so a B picture (3) gives 0x18.
    Append(out, {0x00, static_cast<uint8_t>(type << 3), 0xFF, 0xF8});
    if (mpeg2) {
        StartCode(out, 0xB5);
        // The low bits of the third byte carry the structure (0xF1 to 0xF3). In the fourth byte,
        // top first sets 0x80 and a repeated first field sets 0x02.
        Append(out, {0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure),
                     static_cast<uint8_t>((topFirst ? 0x80 : 0) | (repeatFirst ? 0x02 : 0)), 0x80});
    }
    // Two slices with start codes 1 and 2, each of 24 bytes of 0x55. That filler never forms a 00
    // 00 01 prefix, so the scan finds no false headers in it.
    for (uint8_t slice : {1, 2}) {
        StartCode(out, slice);
        out.insert(out.end(), 24, 0x55);
    }
}

// The types follow the scan's units, which are in decoding order.
std::vector<uint8_t> Types(const TMPEGVideoScan& scan) {
    std::vector<uint8_t> types;
    for (const TMPEGPictureUnit& unit : scan.Units)
        types.push_back(unit.Type);
    return types;
}

// A stream that gives at most `Piece` bytes per read, so that headers straddle the blocks.
class TPieceStream : public TLargeRandomStream {
public:
    // Only a reference to the bytes is kept, so the caller's vector must outlive the stream.
    TPieceStream(const TBytes& bytes, int32_t piece) : Bytes(bytes), Piece(piece) {}
    int32_t Read(void* buffer, int32_t count) override {
        // The smallest of the count asked for, the piece size and the bytes left. At the end it
        // gives 0.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>({count, Piece, static_cast<int64_t>(Bytes.size()) - Position}));
        std::copy_n(Bytes.begin() + Position, n, static_cast<uint8_t*>(buffer));
        Position += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override {
        Position = SeekTarget(offset, origin, Position, static_cast<int64_t>(Bytes.size()));
        return Position;
    }

private:
    const TBytes& Bytes;
    // Kept as int64_t so that std::min compares all three values in one type.
    int64_t Piece;
    int64_t Position = 0;
};

TEST(MPEGVideoScan, UnitsCoverTheStreamWithTheirHeadersAndShowInDisplayOrder) {
    for (const bool mpeg2 : {false, true}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        TBytes stream;
        SequenceHeader(stream, mpeg2);
        Group(stream, true);
        // Decoding order I P B B for a closed group, then I B B P for an open one.
        for (int type : {1, 2, 3, 3})
            Picture(stream, type, mpeg2);
        Group(stream, false);
        for (int type : {1, 3, 3, 2})
            Picture(stream, type, mpeg2);
        StartCode(stream, 0xB7);

        const TMPEGVideoScan scan = ScanMPEGVideo(stream.data(), stream.size());
        EXPECT_EQ(mpeg2, scan.MPEG2);
        EXPECT_EQ(320, scan.Header.Width);
        EXPECT_EQ(240, scan.Header.Height);
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 3, 1, 3, 3, 2}), Types(scan));
        int64_t end = 0;
        // Each unit starts where the one before ended, and the last ends at the stream's end. So
        // the sequence header, the group headers and the end code 0xB7 all belong to units.
        for (const TMPEGPictureUnit& unit : scan.Units) {
            EXPECT_EQ(end, unit.Offset);
            end = unit.Offset + unit.Size;
        }
        EXPECT_EQ(static_cast<int64_t>(stream.size()), end);
        EXPECT_TRUE(scan.Units[0].StartsWithSequence);
        // Unit 4 begins the second group, but no new sequence header comes before it, so it stays
        // in sequence 0.
        EXPECT_FALSE(scan.Units[4].StartsWithSequence);
        EXPECT_EQ(0, scan.Units[4].Sequence);
        // Unit 5 is the first B picture of the open group.
        EXPECT_TRUE(scan.Units[5].OpenGOP);
        // Unit numbers in the order they are shown: 0, then the B pictures 2 and 3, then the P
        // picture 1. The open group's B pictures 5 and 6 are shown here because they do not lead
        // the stream.
        EXPECT_EQ((std::vector<int32_t>{0, 2, 3, 1, 5, 6, 4, 7}), scan.DisplayOrder());

        // The same, read a few bytes at a time.
        for (int32_t piece : {1, 5, 13}) {
            TPieceStream pieces(stream, piece);
            const TMPEGVideoScan again = ScanMPEGVideo(pieces);
            ASSERT_EQ(scan.Units.size(), again.Units.size()) << piece;
            for (size_t i = 0; i < scan.Units.size(); ++i) {
                EXPECT_EQ(scan.Units[i].Offset, again.Units[i].Offset);
                EXPECT_EQ(scan.Units[i].Size, again.Units[i].Size);
            }
        }
    }
}

TEST(MPEGVideoScan, FieldPairsAreOneUnitAndRepeatedFieldsCount) {
    TBytes stream;
    SequenceHeader(stream, true);
    Group(stream, true);
    // Two field pictures in a row make one unit of the first field's type.
    Picture(stream, 1, true, 1); // I top field, P bottom field
    Picture(stream, 2, true, 2);
    // With repeatFirst set, the frame counts three fields.
    Picture(stream, 2, true, 3, true); // a frame shown for three fields
    Picture(stream, 3, true, 2);       // B bottom field, B top field
    Picture(stream, 3, true, 1);
    const TMPEGVideoScan scan = ScanMPEGVideo(stream.data(), stream.size());
    // Five pictures give three units: I+P, the repeated frame, and B+B.
    ASSERT_EQ(3u, scan.Units.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Types(scan));
    EXPECT_EQ((std::vector<uint8_t>{2, 3, 2}),
              (std::vector<uint8_t>{scan.Units[0].Fields, scan.Units[1].Fields, scan.Units[2].Fields}));

    // In a progressive sequence a repeated first field repeats the frame (twice with top first).
    TBytes film;
    // A progressive sequence.
    SequenceHeader(film, true, true);
    // The repeated frame without top first counts 4 fields.
    Picture(film, 1, true, 3, true, false);
    // The repeated frame with top first counts 6 fields.
    Picture(film, 2, true, 3, true, true);
    const TMPEGVideoScan filmScan = ScanMPEGVideo(film.data(), film.size());
    ASSERT_EQ(2u, filmScan.Units.size());
    EXPECT_EQ(4, filmScan.Units[0].Fields);
    EXPECT_EQ(6, filmScan.Units[1].Fields);
}

TEST(MPEGVideoScan, BPicturesOfAnOpenGroupAtTheStartAreNotShown) {
    for (const bool closed : {false, true}) {
        TBytes stream;
        SequenceHeader(stream, true);
        Group(stream, closed);
        // Decoding order I B B P B B.
        for (int type : {1, 3, 3, 2, 3, 3})
            Picture(stream, type, true);
        const TMPEGVideoScan scan = ScanMPEGVideo(stream.data(), stream.size());
        // Closed: the first two B pictures show before the I. Open: they are dropped, and only the
        // B pictures after the P remain.
        const std::vector<int32_t> expected =
            closed ? std::vector<int32_t>{1, 2, 0, 4, 5, 3} : std::vector<int32_t>{0, 4, 5, 3};
        EXPECT_EQ(expected, scan.DisplayOrder()) << (closed ? "closed" : "open");
    }
}

TEST(MPEGVideoScan, ASecondSequenceHeaderIsInForceAfterIt) {
    TBytes stream;
    SequenceHeader(stream, true);
    Picture(stream, 1, true);
    Picture(stream, 2, true);
    // The offset where the second sequence header begins.
    const size_t second = stream.size();
    SequenceHeader(stream, true);
    Group(stream, true);
    Picture(stream, 1, true);
    Picture(stream, 2, true);
    const TMPEGVideoScan scan = ScanMPEGVideo(stream.data(), stream.size());
    ASSERT_EQ(4u, scan.Units.size());
    ASSERT_EQ(2u, scan.SequenceHeaders.size());
    EXPECT_EQ(static_cast<int64_t>(second), scan.SequenceHeaders[1].Offset);
    // 22 bytes in all, so the group header that follows is not part of the sequence header.
    EXPECT_EQ(4 + 8 + 4 + 6, scan.SequenceHeaders[1].Size); // header and extension, up to the group
    // The second header opens unit 2, so a header belongs to the unit after it.
    EXPECT_EQ(static_cast<int64_t>(second), scan.Units[2].Offset);
    EXPECT_EQ(1, scan.Units[3].Sequence);
}

TEST(MPEGVideoScan, APacketsHeadersTellItsPictureTypeAndGroup) {
    TBytes unit;
    SequenceHeader(unit, true);
    Group(unit, true);
    Picture(unit, 1, true);
    const TMPEGUnitHeader first = ReadMPEGUnitHeader(unit.data(), unit.size());
    EXPECT_EQ(1, first.Type);
    // ClosedGOP is 1 when the unit's bytes hold a closed group header.
    EXPECT_EQ(1, first.ClosedGOP);
    TBytes next;
    Picture(next, 3, true);
    const TMPEGUnitHeader second = ReadMPEGUnitHeader(next.data(), next.size());
    EXPECT_EQ(3, second.Type);
    // When no group header comes before the picture, ClosedGOP is -1.
    EXPECT_EQ(-1, second.ClosedGOP);
    // The 16 bytes dropped include the picture start code, so no picture type can be read and Type
    // is 0.
    TBytes slices(next.begin() + 16, next.end()); // a packet cut after its picture header
    EXPECT_EQ(0, ReadMPEGUnitHeader(slices.data(), slices.size()).Type);
}

// Frames of the header's size filled with a byte that never makes a sync word.
TBytes Frames(const uint8_t* header, size_t headerSize, int32_t frameSize, int count) {
    // frameSize must be at least headerSize, or the filler count wraps around.
    TBytes out;
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), header, header + headerSize);
        out.insert(out.end(), static_cast<size_t>(frameSize) - headerSize, 0x11);
    }
    return out;
}

TEST(MPEGAudioScan, FramesAreFoundAgainAfterJunk) {
    const uint8_t mp2[] = {0xFF, 0xFD, 0xA4, 0x00}; // layer II, 192 kbit/s, 48 kHz, stereo
    TMPEGAudioFrameHeader header;
    // Parsing the header gives the frame size that the case below uses.
    ASSERT_TRUE(ParseMPEGAudioFrameHeader(mp2, header));
    const uint8_t ac3[] = {0x0B, 0x77, 0x00, 0x00, 0x10, 0x40, 0x40}; // 48 kHz, bsid 8, stereo
    TAC3SyncInfo sync;
    ASSERT_TRUE(ParseAC3SyncInfo(ac3, sync));
    struct TCase {
        bool AC3;
        const uint8_t* Header;
        size_t HeaderSize;
        int32_t FrameSize;
        int32_t Samples;
    };
    // Frames of MPEG audio layer II carry 1152 samples each and AC-3 frames 1536.
    for (const TCase& c : {TCase{false, mp2, sizeof mp2, header.FrameSize, 1152},
                           TCase{true, ac3, sizeof ac3, sync.FrameSize, 1536}}) {
        SCOPED_TRACE(c.AC3 ? "AC-3" : "MPEG audio");
        TBytes stream = Frames(c.Header, c.HeaderSize, c.FrameSize, 3);
        // The 0xFF 0xFF and 0x0B 0x77 bytes start false syncs that the scan must pass over.
        Append(stream, {0x00, 0xFF, 0xFF, 0x0B, 0x77, 0x12}); // junk, with false sync bytes
        const size_t resync = stream.size();
        TBytes more = Frames(c.Header, c.HeaderSize, c.FrameSize, 2);
        stream.insert(stream.end(), more.begin(), more.end());
        // The appended zeros are half a frame.
        stream.resize(stream.size() + static_cast<size_t>(c.FrameSize) / 2); // half a frame at the end
        // A header is placed at the start of that half frame, so the cut frame is found but is not
        // counted. That leaves 3 + 2 = 5 frames.
        std::copy_n(c.Header, c.HeaderSize, stream.end() - c.FrameSize / 2);

        const TMPEGAudioScan scan = ScanMPEGAudio(stream.data(), stream.size(), c.AC3);
        ASSERT_EQ(5u, scan.Frames.size());
        // The fourth frame starts right after the junk.
        EXPECT_EQ(static_cast<int64_t>(resync), scan.Frames[3].Offset);
        for (const TMPEGAudioFrame& frame : scan.Frames) {
            EXPECT_EQ(c.FrameSize, frame.Size);
            EXPECT_EQ(c.Samples, frame.Samples);
        }
        // Reads of 7 bytes can split both kinds of header.
        TPieceStream pieces(stream, 7);
        EXPECT_EQ(5u, ScanMPEGAudio(pieces, c.AC3).Frames.size());
    }
}

} // namespace
} // namespace quillset::ffmpeg
