/*
 * Parses an AVI file's RIFF structure when constructed. Parse checks the 12-byte head, and
 * WalkLevel descends through the hdrl, strl, odml and AVI lists, passing each plain chunk to
 * ReadChunk. ReadChunk fills the main header and each stream's header, format, name, video
 * properties and super index, and notes where idx1 and the first movi list lie. avih sizes
 * Streams, and each strl list advances StreamsSeen, so the chunks after it go to that stream.
 * After the walk, ReadIdx1Base picks the idx1 offset base and Tables gets one lazily built slot
 * per stream.
 */
#include "source/avi/avi_file_reader.h"

#include <algorithm>
#include <cstring>

#include "source/plugin/byte_order.h"
#include "stream/file_stream.h"

namespace quillset {

const char* const SIllegalAVIFile = "Illegal AVI file";
const char* const SAVIListIndexOutOfRange = "List index is out of range(%d)";

namespace {

constexpr uint32_t kRIFF = MakeFourCC("RIFF");
constexpr uint32_t kLIST = MakeFourCC("LIST");
constexpr uint32_t kJUNK = MakeFourCC("JUNK");
constexpr uint32_t kAVI = MakeFourCC("AVI ");
constexpr uint32_t kAVIX = MakeFourCC("AVIX");
constexpr uint32_t kHdrl = MakeFourCC("hdrl");
constexpr uint32_t kStrl = MakeFourCC("strl");
constexpr uint32_t kOdml = MakeFourCC("odml");
constexpr uint32_t kMovi = MakeFourCC("movi");
constexpr uint32_t kAvih = MakeFourCC("avih");
constexpr uint32_t kStrh = MakeFourCC("strh");
constexpr uint32_t kStrf = MakeFourCC("strf");
constexpr uint32_t kStrn = MakeFourCC("strn");
constexpr uint32_t kDmlh = MakeFourCC("dmlh");
constexpr uint32_t kVprp = MakeFourCC("vprp");
constexpr uint32_t kIndx = MakeFourCC("indx");
constexpr uint32_t kIdx1 = MakeFourCC("idx1");
constexpr uint32_t kVids = MakeFourCC("vids");
constexpr uint32_t kAuds = MakeFourCC("auds");

// Bounds WalkLevel's recursion; going deeper raises Illegal.
constexpr int kMaxDepth = 100;
// Formats and names are small; larger ones are damage.
constexpr uint32_t kMaxFormatSize = 1 << 24;
// A strn name is read up to this many bytes.
constexpr uint32_t kMaxNameSize = 1024;

using riff::LE16;
using riff::LE32;
using riff::LE64;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

// The low byte is the first character, so MakeFourCC("MJPG") prints as "MJPG".
std::string FourCCText(uint32_t code) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(code >> (8 * i));
        if (c >= 32 && c < 127)
            text[static_cast<size_t>(i)] = c;
    }
    return text;
}

bool TAVIFileReader_Stream::IsVideo() const { return Header.Type == kVids; }
bool TAVIFileReader_Stream::IsAudio() const { return Header.Type == kAuds; }

TAVIFileReader::TAVIFileReader(TLargeStream& stream) : Stream(stream) { Parse(); }

// OwnedStream is declared before Stream, so it is constructed first and *OwnedStream is already
// valid here.
TAVIFileReader::TAVIFileReader(const std::string& path)
    : OwnedStream(std::make_unique<TLargeFileStream>(path, 0, fmOpenRead | fmShareDenyWrite)), Stream(*OwnedStream) {
    Parse();
}

TAVIFileReader::~TAVIFileReader() = default;

void TAVIFileReader::Illegal() const { throw EAVIFileReaderError(SIllegalAVIFile); }

bool TAVIFileReader::ReadAt(int64_t position, void* buffer, int64_t size) {
    // The size test is written as a subtraction so that position + size cannot overflow.
    if (position < 0 || size < 0 || position > FileSize || size > FileSize - position)
        return false;
    if (Stream.Seek(position, soFromBeginning) != position)
        return false;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // The stream reads at most 1 GiB per call, since Read takes a 32-bit count.
        const auto piece = static_cast<int32_t>(std::min<int64_t>(size, 1 << 30));
        if (Stream.Read(bytes, piece) != piece)
            return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

void TAVIFileReader::ReadOrIllegal(int64_t position, void* buffer, int64_t size) {
    if (!ReadAt(position, buffer, size))
        Illegal();
}

void TAVIFileReader::Parse() {
    FileSize = Stream.GetSize();
    uint8_t head[12];
    if (FileSize < 12 || !ReadAt(0, head, 12))
        Illegal();
    // The outer chunk may be RIFF or LIST, and its form type must be "AVI ".
    if ((LE32(head) != kRIFF && LE32(head) != kLIST) || LE32(head + 8) != kAVI)
        Illegal();
    WalkLevel(0, FileSize, 0);
    // A file needs avih and a movi list, and no chunk table can be built without the movi
    // position.
    if (!MainHeaderSeen || MoviPosition < 0)
        Illegal();
    if (HasIndex1)
        ReadIdx1Base();
    // Tables is sized only after the walk, once avih has fixed the stream count.
    Tables.resize(Streams.size());
}

void TAVIFileReader::WalkLevel(int64_t start, int64_t end, int depth) {
    WalkChunks(start, end, [&](uint32_t id, int64_t dataStart, uint32_t size, uint32_t type) {
        if (id == kJUNK)
            return;
        if (id != kRIFF && id != kLIST) {
            ReadChunk(id, dataStart, size);
            return;
        }
        // The AVI form type is entered here, so the top-level RIFF is walked. AVIX RIFFs are not
        // entered; they only mark the file as OpenDML.
        if (type == kHdrl || type == kStrl || type == kOdml || type == kAVI) {
            if (depth + 1 > kMaxDepth)
                Illegal();
            if (type == kStrl)
                ++StreamsSeen;
            WalkLevel(dataStart + 4, std::min(dataStart + size, end), depth + 1);
        } else if (type == kMovi && MoviPosition < 0) {
            // movi must come after avih and after every strl list avih declared. Only the first
            // movi is recorded, and it is not entered.
            if (!MainHeaderSeen || StreamsSeen < static_cast<int>(Streams.size()))
                Illegal();
            MoviPosition = dataStart;
        } else if (type == kAVIX) {
            OpenDML = true;
        }
    });
}

void TAVIFileReader::ReadChunk(uint32_t id, int64_t dataStart, uint32_t size) {
    // Chunks before the first strl, or after more strl lists than avih declared, belong to no
    // stream and are skipped.
    const int current = StreamsSeen - 1;
    TAVIFileReader_Stream* stream =
        current >= 0 && current < static_cast<int>(Streams.size()) ? &Streams[static_cast<size_t>(current)] : nullptr;
    // 56 bytes is the most any header here reads. A shorter chunk leaves the rest as zeros, such
    // as the strh frame rectangle when size is 48.
    uint8_t body[56] = {};
    switch (id) {
    case kAvih: {
        // Only the first avih counts.
        if (MainHeaderSeen)
            return;
        if (size < 40)
            Illegal();
        ReadOrIllegal(dataStart, body, std::min<uint32_t>(size, 56));
        TAVIMainHeader& h = MainHeader;
        h = {LE32(body), LE32(body + 4), LE32(body + 8),  LE32(body + 12), LE32(body + 16),
             LE32(body + 20), LE32(body + 24), LE32(body + 28), LE32(body + 32), LE32(body + 36)};
        // The limit of 100 streams gives ChunkId values "00" to "99".
        if (h.Streams > 100) // chunk identifiers hold two decimal digits
            Illegal();
        Streams.resize(h.Streams);
        for (size_t i = 0; i < Streams.size(); ++i)
            Streams[i].ChunkId = {static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
        MainHeaderSeen = true;
        return;
    }
    case kStrh: {
        if (stream == nullptr)
            return;
        if (size < 48)
            Illegal();
        ReadOrIllegal(dataStart, body, std::min<uint32_t>(size, 56));
        TAVIStreamHeader& h = stream->Header;
        h.Type = LE32(body);
        h.Handler = LE32(body + 4);
        h.Flags = LE32(body + 8);
        h.Priority = LE16(body + 12);
        h.Language = LE16(body + 14);
        h.InitialFrames = LE32(body + 16);
        h.Scale = LE32(body + 20);
        h.Rate = LE32(body + 24);
        h.Start = LE32(body + 28);
        h.Length = LE32(body + 32);
        h.SuggestedBufferSize = LE32(body + 36);
        h.Quality = LE32(body + 40);
        h.SampleSize = LE32(body + 44);
        for (int i = 0; i < 4; ++i)
            h.Frame[static_cast<size_t>(i)] = static_cast<int16_t>(LE16(body + 48 + 2 * i));
        stream->HeaderSeen = true;
        return;
    }
    case kStrf:
        if (stream == nullptr)
            return;
        if (size > kMaxFormatSize)
            Illegal();
        stream->Format.resize(size);
        ReadOrIllegal(dataStart, stream->Format.data(), size);
        // The block alignment is the 16-bit field at offset 12 of the wave format.
        if (stream->IsAudio() && size >= 14)
            stream->BlockSize = LE16(stream->Format.data() + 12);
        return;
    case kStrn: {
        if (stream == nullptr)
            return;
        std::string name(std::min(size, kMaxNameSize), '\0');
        ReadOrIllegal(dataStart, name.data(), static_cast<int64_t>(name.size()));
        // The name is cut at its first NUL.
        stream->Name = name.substr(0, name.find('\0'));
        return;
    }
    case kDmlh:
        if (size >= 4) {
            ReadOrIllegal(dataStart, body, 4);
            OpenDMLTotalFrames = LE32(body);
        }
        return;
    case kVprp:
        if (stream != nullptr && size >= 36) {
            ReadOrIllegal(dataStart, body, 36);
            TAVIVideoProperties& v = stream->VideoProperties;
            v.Present = true;
            v.VideoStandard = LE32(body + 4);
            // The aspect is packed as two 16-bit halves: 0x00100009 gives X 16 and Y 9.
            v.FrameAspectX = LE32(body + 20) >> 16;
            v.FrameAspectY = LE32(body + 20) & 0xFFFF;
            v.FieldsPerFrame = LE32(body + 32);
        }
        return;
    case kIndx:
        if (stream != nullptr)
            ReadSuperIndex(*stream, dataStart, size);
        return;
    case kIdx1:
        if (!HasIndex1) {
            HasIndex1 = true;
            Idx1Position = dataStart;
            // Only the first idx1 counts. Its size is clipped to the bytes in the file and rounded
            // down to whole 16-byte entries: 100 becomes 96.
            Idx1Size = static_cast<uint32_t>(std::clamp<int64_t>(FileSize - dataStart, 0, size)) / 16 * 16;
        }
        return;
    default:
        return;
    }
}

// An OpenDML super index: entries that point at the standard index chunks of one stream.
void TAVIFileReader::ReadSuperIndex(TAVIFileReader_Stream& stream, int64_t dataStart, uint32_t size) {
    uint8_t header[24];
    if (size < 24)
        Illegal();
    ReadOrIllegal(dataStart, header, 24);
    // The head holds longs per entry at 0, subtype at 2, entries in use at 4 and the chunk
    // identifier at 8.
    const uint16_t longsPerEntry = LE16(header);
    const uint8_t subType = header[2];
    const uint32_t entriesInUse = LE32(header + 4);
    if (longsPerEntry < 4 || subType != 0)
        Illegal();
    OpenDML = true;
    // A writer that never came to fill in its index (a capture cut short) leaves no entries:
    // the chunks are then found by scanning.
    if (entriesInUse == 0)
        return;
    const int64_t entrySize = 4 * int64_t{longsPerEntry};
    // All claimed entries must fit inside the indx chunk.
    if (entriesInUse > (size - 24) / entrySize)
        Illegal();
    // The stream digits of the index's chunk identifier replace the stream's numbered ChunkId.
    if (IsDigit(header[8]) && IsDigit(header[9]))
        std::memcpy(stream.ChunkId.data(), header + 8, 2);
    stream.SuperIndex.clear();
    stream.SuperIndexLength = 0;
    for (uint32_t i = 0; i < entriesInUse; ++i) {
        uint8_t entry[16];
        // Only the first 16 bytes of an entry are read: offset, size and duration.
        ReadOrIllegal(dataStart + 24 + i * entrySize, entry, 16);
        TAVISuperIndexEntry e{static_cast<int64_t>(LE64(entry)), LE32(entry + 8), LE32(entry + 12)};
        uint8_t standard[24];
        // Each entry must lead to a standard index. After its 8-byte header, that index needs at
        // least 2 longs per entry and an index type byte of 1.
        if (e.Offset < 0 || !ReadAt(e.Offset + 8, standard, 24) || LE16(standard) < 2 || standard[3] != 1)
            Illegal();
        stream.SuperIndex.push_back(e);
        stream.SuperIndexLength += e.Duration;
    }
    HasIndexOfIndexes = true;
}

// MoviPosition is where the "movi" type code lies, so the first chunk's header follows 4 bytes
// later. With movi at 2048, a first offset of 2052 means absolute offsets (base 0). Any other
// offset means offsets relative to movi: 4 then gives chunk data at 2048 + 4 + 8.
void TAVIFileReader::ReadIdx1Base() {
    uint8_t entry[16];
    // An idx1 with no readable entry is treated as absent.
    if (Idx1Size < 16 || !ReadAt(Idx1Position, entry, 16)) {
        HasIndex1 = false;
        return;
    }
    Idx1Base = LE32(entry + 8) == MoviPosition + 4 ? 0 : MoviPosition;
}

const TAVIFileReader_Stream& TAVIFileReader::GetStreamInfo(int64_t indexOrType) const {
    // Values within the stream count are taken as indexes; other values are looked up as stream
    // type codes.
    if (indexOrType >= 0 && indexOrType < GetStreamCount())
        return Streams[static_cast<size_t>(indexOrType)];
    if (indexOrType >= 0 && indexOrType <= UINT32_MAX) {
        const int found = FindStream(static_cast<uint32_t>(indexOrType));
        if (found >= 0)
            return Streams[static_cast<size_t>(found)];
    }
    throw EAVIFileReaderError(FormatText(SAVIListIndexOutOfRange, static_cast<int>(indexOrType)));
}

int TAVIFileReader::FindStream(uint32_t type) const {
    // The first stream of the type is returned.
    for (size_t i = 0; i < Streams.size(); ++i)
        if (Streams[i].Header.Type == type)
            return static_cast<int>(i);
    return -1;
}

} // namespace quillset
