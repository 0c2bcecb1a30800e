/*
 * Scans MPEG video and MPEG audio / AC-3 elementary streams byte by byte without decoding them,
 * recording each picture unit's offset, size, type, field count and group state, and each audio
 * frame's offset, size and samples. A stream is fed in 1 MiB blocks through FeedStream, or a
 * memory block in one go, into a scanner that keeps its unconsumed bytes in a TByteWindow, so a
 * start code or frame split between blocks is handled in the next round. A last Feed with final
 * set handles the kept tail and closes the open unit. MPEGDisplayOrder turns coding-order picture
 * types into presentation order, and ReadMPEGUnitHeader reads one demultiplexed packet's type and
 * group state.
 */
#include "source/ffmpeg/mpeg_elementary_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stream/large_stream.h"

namespace quillset::ffmpeg {

namespace {

// 1 MiB per read from the stream.
constexpr int32_t kReadBlock = 1 << 20;

// Bytes buffered from a stream or memory, fed to a scanner block by block; the scanner consumes a
// prefix and keeps the rest for the next round.
class TByteWindow {
public:
    std::vector<uint8_t> Bytes;
    int64_t Start = 0; // stream offset of Bytes[0]

    // Drops the bytes consumed and appends the new ones; returns the bytes now held.
    const std::vector<uint8_t>& Advance(size_t consumed, const uint8_t* data, size_t size) {
        // Erasing from the front stays cheap because each scanner leaves only a short tail
        // unconsumed.
        Bytes.erase(Bytes.begin(), Bytes.begin() + static_cast<ptrdiff_t>(consumed));
        Start += static_cast<int64_t>(consumed);
        if (size)
            Bytes.insert(Bytes.end(), data, data + size);
        return Bytes;
    }
};

template <typename TScanner>
void FeedStream(TLargeStream& stream, TScanner& scanner, const std::function<void()>& tick) {
    // Starts at offset 0, so the offsets recorded are stream offsets whatever position the stream
    // had before.
    stream.Seek(0, soFromBeginning);
    std::vector<uint8_t> block(kReadBlock);
    for (;;) {
        const int32_t got = stream.Read(block.data(), kReadBlock);
        if (got <= 0)
            break;
        scanner.Feed(block.data(), static_cast<size_t>(got), false);
        if (tick)
            tick();
    }
    // The closing call with no data lets the scanner handle its kept tail and close the last unit.
    scanner.Feed(nullptr, 0, true);
}

// ---- video ----

// Bytes a start code needs after its 00 00 01 prefix before it is handled.
constexpr size_t kLookAhead = 12;

class TVideoScanner {
public:
    TMPEGVideoScan Scan;

    // Position was the consumed prefix, dropped by Advance, so scanning restarts at the window's
    // start.
    void Feed(const uint8_t* data, size_t size, bool final) {
        const std::vector<uint8_t>& bytes = Window.Advance(Position, data, size);
        Position = 0;
        while (Position + 3 < bytes.size()) {
            const uint8_t* at = FindPrefix(bytes.data() + Position, bytes.data() + bytes.size());
            if (!at) {
                // Keeps the last 3 bytes, which may begin a prefix that the next block completes,
                // e.g. a block ending in 00 00.
                Position = bytes.size() - 3;
                break;
            }
            const size_t index = static_cast<size_t>(at - bytes.data());
            // Example: 100 bytes held and a prefix at 90: 90 + 3 + 12 = 105 exceeds 100, so the
            // code waits for the next block.
            if (!final && index + 3 + kLookAhead > bytes.size()) {
                Position = index;
                break;
            }
            // At the end fewer than 12 bytes may follow; available includes the code byte, hence
            // count is available - 1, and may be 0.
            const size_t available = std::min(kLookAhead, bytes.size() - index - 3);
            Handle(Window.Start + static_cast<int64_t>(index), at[3], at + 4, available - 1);
            // Moves past the code byte, so the next search starts after this start code.
            Position = index + 4;
        }
        // The last unit runs to the end of the data.
        if (final)
            CloseUnit(Window.Start + static_cast<int64_t>(bytes.size()));
    }

private:
    // memchr jumps to the next zero byte; four bytes are required so that the code byte lies
    // inside the data.
    static const uint8_t* FindPrefix(const uint8_t* from, const uint8_t* end) {
        for (const uint8_t* p = from; p + 4 <= end;) {
            p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
            if (!p || p + 4 > end)
                return nullptr;
            if (p[1] == 0 && p[2] == 1)
                return p;
            ++p;
        }
        return nullptr;
    }

    // `after` holds `count` bytes that follow the start code's value byte.
    void Handle(int64_t offset, uint8_t code, const uint8_t* after, size_t count) {
        switch (code) {
        case 0xB3:
            OnSequenceHeader(offset, after, count);
            break;
        case 0xB8:
            OnGroup(offset, after, count);
            break;
        case 0x00:
            OnPicture(offset, after, count);
            break;
        case 0xB5:
            OnExtension(after, count);
            break;
        case 0xB7:
            CloseUnit(offset + 4);
            EndSequenceHeader(offset);
            break;
        default:
            break;
        }
    }

    bool UnitHasWholePicture() const { return HasUnit && PictureSeen && !FirstFieldPending; }

    // Sequence is the index of the latest sequence header, -1 before the first one.
    void OpenUnit(int64_t offset) {
        HasUnit = true;
        PictureSeen = false;
        FirstFieldPending = false;
        Unit = TMPEGPictureUnit();
        Unit.Offset = offset;
        Unit.Sequence = static_cast<int32_t>(Scan.SequenceHeaders.size()) - 1;
        Unit.OpenGOP = OpenGOP;
    }

    // A unit that never got a picture, e.g. headers at the end of the data, is dropped; Size is
    // capped at INT32_MAX.
    void CloseUnit(int64_t end) {
        if (HasUnit && PictureSeen) {
            Unit.Size = static_cast<int32_t>(std::min<int64_t>(end - Unit.Offset, INT32_MAX));
            Scan.Units.push_back(Unit);
        }
        HasUnit = false;
        PictureSeen = false;
    }

    // A header that begins a new unit after a whole picture, or joins the unit still waiting for
    // its picture.
    void HeaderBeforePicture(int64_t offset) {
        // Example: sequence header, group header, picture: the sequence header opens a unit, and
        // the group header and the picture join it because it has no picture yet.
        if (!HasUnit || PictureSeen) {
            CloseUnit(offset);
            OpenUnit(offset);
        }
    }

    // The sequence header's range ends at the next sequence, group, picture or end code;
    // extensions do not end it, so a sequence extension falls inside the range.
    void EndSequenceHeader(int64_t offset) {
        if (SequenceOpen && !Scan.SequenceHeaders.empty()) {
            TMPEGByteRange& range = Scan.SequenceHeaders.back();
            range.Size = static_cast<int32_t>(std::min<int64_t>(offset - range.Offset, INT32_MAX));
        }
        SequenceOpen = false;
    }

    // Unit.Sequence moves to the new header even when the header joins a unit already open. Only
    // the first sequence header is parsed, and only with 8 bytes after its code.
    void OnSequenceHeader(int64_t offset, const uint8_t* after, size_t count) {
        EndSequenceHeader(offset);
        HeaderBeforePicture(offset);
        Scan.SequenceHeaders.push_back({offset, 0});
        SequenceOpen = true;
        Unit.Sequence = static_cast<int32_t>(Scan.SequenceHeaders.size()) - 1;
        if (!Unit.StartsWithSequence && Unit.Offset == offset)
            Unit.StartsWithSequence = true;
        if (Scan.SequenceHeaders.size() == 1 && count >= 8)
            ParseMPEGVideoSequenceHeader(after, Scan.Header);
    }

    void OnGroup(int64_t offset, const uint8_t* after, size_t count) {
        EndSequenceHeader(offset);
        HeaderBeforePicture(offset);
        // closed_gop follows the 25-bit time code (ISO/IEC 13818-2, 6.2.2.6).
        OpenGOP = count < 4 || !(after[3] & 0x40);
        // With fewer than 4 bytes after the code, the group counts as open.
        Unit.OpenGOP = OpenGOP;
    }

    // A picture header after a field picture is that frame's second field and stays in the same
    // unit. Otherwise a new unit starts unless the open unit is still waiting for its picture. The
    // type is 0 when fewer than 2 bytes follow.
    void OnPicture(int64_t offset, const uint8_t* after, size_t count) {
        EndSequenceHeader(offset);
        if (HasUnit && PictureSeen && FirstFieldPending) {
            FirstFieldPending = false; // the second field of the frame
            SecondField = true;
            return;
        }
        if (UnitHasWholePicture() || !HasUnit) {
            CloseUnit(offset);
            OpenUnit(offset);
        }
        PictureSeen = true;
        SecondField = false;
        Unit.Type = count >= 2 ? static_cast<uint8_t>((after[1] >> 3) & 7) : 0;
        Unit.Fields = 2;
    }

    // Fields count: a field picture gives 2 and waits for its second field. In a progressive
    // sequence repeat_first_field gives 4, or 6 with top_field_first; in an interlaced one it
    // gives 3. Example: film at 3:2 pulldown alternates 3 and 2, i.e. 10 fields per 4 frames.
    void OnExtension(const uint8_t* after, size_t count) {
        if (count < 1)
            return;
        const int id = after[0] >> 4;
        if (id == 1) { // sequence extension
            Scan.MPEG2 = true;
            if (count >= 2)
                Scan.ProgressiveSequence = (after[1] & 0x08) != 0;
        } else if (id == 8 && count >= 5 && HasUnit && PictureSeen && !SecondField) { // picture coding extension
            const int structure = after[2] & 3;
            const bool topFirst = (after[3] & 0x80) != 0;
            const bool repeatFirst = (after[3] & 0x02) != 0;
            if (structure != 3) {
                FirstFieldPending = true;
                Unit.Fields = 2;
            } else if (Scan.ProgressiveSequence) {
                Unit.Fields = static_cast<uint8_t>(repeatFirst ? (topFirst ? 6 : 4) : 2);
            } else {
                Unit.Fields = static_cast<uint8_t>(repeatFirst ? 3 : 2);
            }
        }
    }

    TByteWindow Window;
    size_t Position = 0;
    TMPEGPictureUnit Unit;
    bool HasUnit = false;
    bool PictureSeen = false;
    bool FirstFieldPending = false;
    bool SecondField = false;
    bool OpenGOP = true;
    bool SequenceOpen = false;
};

// ---- audio ----

class TAudioScanner {
public:
    explicit TAudioScanner(bool ac3) { Scan.AC3 = ac3; }

    TMPEGAudioScan Scan;

    void Feed(const uint8_t* data, size_t size, bool final) {
        const std::vector<uint8_t>& bytes = Window.Advance(Position, data, size);
        Position = 0;
        // Bytes needed to read a frame header: 7 for AC-3, 4 for MPEG audio.
        const size_t headerSize = Scan.AC3 ? 7 : 4;
        while (Position + headerSize <= bytes.size()) {
            const uint8_t* header = bytes.data() + Position;
            int32_t frameSize = 0, samples = 0;
            // An unreadable header, or one of another stream while in step, drops the sync and
            // moves on by one byte.
            if (!Parse(header, frameSize, samples) || (InSync && !SameStream(Last.data(), header))) {
                InSync = false;
                ++Position;
                continue;
            }
            const size_t next = Position + static_cast<size_t>(frameSize);
            // Before the end the loop waits; Position marks where the window resumes in the next
            // round.
            if (next + headerSize > bytes.size() && !final)
                break; // wait for the whole frame and the next header
            if (next > bytes.size()) {
                ++Position; // a frame cut by the end of the stream
                continue;
            }
            // Out of step, a header counts only when the next one follows it.
            int32_t nextSize = 0, nextSamples = 0;
            // Room for no further header can only happen in the final round, where the last frame
            // is taken without a following header.
            const bool last = next + headerSize > bytes.size();
            if (!InSync && !last &&
                !(Parse(bytes.data() + next, nextSize, nextSamples) && SameStream(header, bytes.data() + next))) {
                ++Position;
                continue;
            }
            InSync = true;
            std::copy_n(header, headerSize, Last.begin());
            // The first accepted frame's header describes the stream in the scan.
            if (Scan.Frames.empty()) {
                if (Scan.AC3)
                    ParseAC3SyncInfo(bytes.data() + Position, Scan.AC3Info);
                else
                    ParseMPEGAudioFrameHeader(bytes.data() + Position, Scan.Audio);
            }
            Scan.Frames.push_back({Window.Start + static_cast<int64_t>(Position), frameSize, samples});
            Position = next;
        }
    }

private:
    // Frame sizes must be above 0 for AC-3 and above 4 for MPEG audio, so an accepted frame always
    // moves Position forward.
    bool Parse(const uint8_t* header, int32_t& size, int32_t& samples) const {
        if (Scan.AC3) {
            TAC3SyncInfo info;
            if (!ParseAC3SyncInfo(header, info) || info.FrameSize <= 0)
                return false;
            size = info.FrameSize;
            samples = TAC3SyncInfo::SamplesPerFrame;
            return true;
        }
        TMPEGAudioFrameHeader frame;
        if (!ParseMPEGAudioFrameHeader(header, frame) || frame.FrameSize <= 4)
            return false;
        size = frame.FrameSize;
        samples = frame.SamplesPerFrame;
        return true;
    }

    // Two frame headers of one stream: the same layer, version and sampling frequency.
    bool SameStream(const uint8_t* a, const uint8_t* b) const {
        // For AC-3, the top two bits of byte 4 (fscod). For MPEG the protection bit, bit rate and
        // padding may differ between frames.
        if (Scan.AC3)
            return (a[4] >> 6) == (b[4] >> 6);
        return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
    }

    TByteWindow Window;
    size_t Position = 0;
    bool InSync = false;             // the last frame ended where this header begins
    std::array<uint8_t, 8> Last{};   // the last frame's header
};

} // namespace

// Returns coded positions in presentation order. Example: I P B B P B B of a closed group gives 0
// 2 3 1 5 6 4. A B picture of an open group before the stream's second reference is left out, so
// the result can be shorter than types. references counts across all groups, and type 0 counts as
// a reference.
std::vector<int32_t> MPEGDisplayOrder(const std::vector<uint8_t>& types, const std::vector<bool>& openGOP) {
    std::vector<int32_t> order;
    int32_t pending = -1;
    int32_t references = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == 3) {
            if (references >= 2 || !openGOP[i])
                order.push_back(static_cast<int32_t>(i));
            continue;
        }
        ++references;
        if (pending >= 0)
            order.push_back(pending);
        pending = static_cast<int32_t>(i);
    }
    if (pending >= 0)
        order.push_back(pending);
    return order;
}

std::vector<int32_t> TMPEGVideoScan::DisplayOrder() const {
    std::vector<uint8_t> types;
    std::vector<bool> openGOP;
    for (const TMPEGPictureUnit& unit : Units) {
        types.push_back(unit.Type);
        openGOP.push_back(unit.OpenGOP);
    }
    return MPEGDisplayOrder(types, openGOP);
}

// Reads only the first group header's closed_gop bit, and stops at the first picture header or at
// the first slice; a packet that begins with slices keeps Type 0. The i + 5 < size bound keeps
// data[i + 5] in range.
TMPEGUnitHeader ReadMPEGUnitHeader(const uint8_t* data, size_t size) {
    TMPEGUnitHeader header;
    for (size_t i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        if (code == 0xB8 && i + 8 <= size && header.ClosedGOP < 0) {
            header.ClosedGOP = (data[i + 7] & 0x40) ? 1 : 0;
        } else if (code == 0x00) {
            header.Type = static_cast<uint8_t>((data[i + 5] >> 3) & 7);
            break;
        } else if (code >= 0x01 && code <= 0xAF) {
            break; // slices: no picture header in front
        }
    }
    return header;
}

// The stream form seeks to the start and calls block after each block read.
TMPEGVideoScan ScanMPEGVideo(TLargeStream& stream, const std::function<void()>& block) {
    TVideoScanner scanner;
    FeedStream(stream, scanner, block);
    return scanner.Scan;
}

// The memory form feeds everything in one final round.
TMPEGVideoScan ScanMPEGVideo(const uint8_t* data, size_t size) {
    TVideoScanner scanner;
    scanner.Feed(data, size, true);
    return scanner.Scan;
}

TMPEGAudioScan ScanMPEGAudio(TLargeStream& stream, bool ac3, const std::function<void()>& block) {
    TAudioScanner scanner(ac3);
    FeedStream(stream, scanner, block);
    return scanner.Scan;
}

TMPEGAudioScan ScanMPEGAudio(const uint8_t* data, size_t size, bool ac3) {
    TAudioScanner scanner(ac3);
    scanner.Feed(data, size, true);
    return scanner.Scan;
}

} // namespace quillset::ffmpeg
