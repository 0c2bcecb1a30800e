// The chunk tables of AVI streams: built from idx1, from the OpenDML standard indexes, or by
// scanning the movi lists, and the lookups over them.
#include <algorithm>
#include <cstring>

#include "source/avi/avi_file_reader.h"
#include "source/plugin/byte_order.h"

namespace quillset {

namespace {

// The RIFF and LIST chunk identifiers, the list types that ScanList enters, and the video
// palette-change code.
constexpr uint32_t kRIFF = MakeFourCC("RIFF");
constexpr uint32_t kLIST = MakeFourCC("LIST");
constexpr uint32_t kMovi = MakeFourCC("movi");
constexpr uint32_t kRec = MakeFourCC("rec ");
// The third and fourth characters of a chunk identifier, compared against id >> 16 after the two
// stream digits.
constexpr uint16_t kPaletteChange = 'p' | 'c' << 8;
// Limits how deep ScanList recurses, so nested lists cannot exhaust the stack.
constexpr int kMaxDepth = 100;
// idx1 is read in pieces of this many entries.
constexpr int64_t kIdx1Block = 4096;

using riff::LE16;
using riff::LE32;
using riff::LE64;

} // namespace

// Audio with a block size counts one unit per whole block, any remainder dropped: a 4096-byte
// chunk with BlockSize 4 gives 1024 samples. Every other chunk, video or not, counts as one unit.
int64_t TAVIFileReader::UnitsOf(int stream, const TAVIChunk& chunk) const {
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    if (s.IsAudio() && s.BlockSize > 0)
        return chunk.Size / s.BlockSize;
    return 1;
}

// Adds a chunk whose identifier belongs to the stream (palette changes are not frames).
// Returns false for chunks of other streams.
bool TAVIFileReader::AddChunk(int stream, uint32_t id, TAVIChunk chunk, TChunkTable& table) const {
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    // The low two bytes of the identifier are its first two characters, the stream number as
    // ChunkId holds it.
    if (static_cast<char>(id) != s.ChunkId[0] || static_cast<char>(id >> 8) != s.ChunkId[1])
        return false;
    // Claimed as the stream's own so callers see it as handled, but not added, so frame numbers
    // are not shifted.
    if (s.IsVideo() && static_cast<uint16_t>(id >> 16) == kPaletteChange)
        return true;
    if (chunk.Size == 0)
        chunk.KeyFrame = false; // a dropped frame repeats the frame before it
    table.Chunks.push_back(chunk);
    // FirstUnit is a running total and needs its leading 0, which reset puts there. Chunks of 1024
    // and 512 units give {0, 1024, 1536}.
    table.FirstUnit.push_back(table.FirstUnit.back() + UnitsOf(stream, chunk));
    return true;
}

// Entries are 16 bytes: identifier, flags, offset, size. Because Idx1Size is a multiple of 16,
// each block holds whole entries. A failed read keeps the chunks added so far and leaves the
// verdict to TableMatchesFile.
void TAVIFileReader::BuildFromIdx1(int stream, TChunkTable& table) {
    std::vector<uint8_t> block;
    for (int64_t done = 0; done < Idx1Size; done += kIdx1Block * 16) {
        const int64_t bytes = std::min<int64_t>(kIdx1Block * 16, Idx1Size - done);
        block.resize(static_cast<size_t>(bytes));
        if (!ReadAt(Idx1Position + done, block.data(), bytes))
            break;
        for (int64_t at = 0; at < bytes; at += 16) {
            const uint8_t* e = block.data() + at;
            // The offset points at the chunk header, and + 8 skips its identifier and size.
            // Idx1Base is 0 for absolute offsets or MoviPosition for offsets relative to movi.
            const int64_t position = Idx1Base + LE32(e + 8) + 8;
            AddChunk(stream, LE32(e), {position, LE32(e + 12), (LE32(e + 4) & AVIIF_KEYFRAME) != 0}, table);
        }
    }
}

// Each super index entry points at a standard index chunk. Its 32-byte head holds the chunk size
// at 4, longs per entry at 8, index type at 11, entries in use at 12, chunk identifier at 16 and
// the 64-bit base offset at 20. The entries follow the head.
void TAVIFileReader::BuildFromOpenDML(int stream, TChunkTable& table) {
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    std::vector<uint8_t> entries;
    for (const TAVISuperIndexEntry& super : s.SuperIndex) {
        uint8_t header[32];
        if (!ReadAt(super.Offset, header, 32))
            break;
        const uint32_t chunkSize = LE32(header + 4);
        const uint16_t longsPerEntry = LE16(header + 8);
        const uint32_t inUse = LE32(header + 12);
        const uint32_t id = LE32(header + 16);
        const auto base = static_cast<int64_t>(LE64(header + 20));
        // A malformed standard index ends the whole build; the chunks already added remain for
        // TableMatchesFile to judge.
        if (longsPerEntry < 2 || header[11] != 1 || chunkSize < 24)
            break;
        const int64_t entrySize = 4 * int64_t{longsPerEntry};
        // The entries claimed, as far as the chunk and the file hold them.
        const int64_t inFile = (FileSize - super.Offset - 32) / entrySize;
        // chunkSize counts the 24 head bytes after the chunk header. With inUse 1000, entrySize 8
        // and room for 500 entries, count is 500.
        const int64_t count = std::min({int64_t{inUse}, (chunkSize - 24) / entrySize, std::max<int64_t>(inFile, 0)});
        entries.resize(static_cast<size_t>(count * entrySize));
        if (!ReadAt(super.Offset + 32, entries.data(), count * entrySize))
            break;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* e = entries.data() + i * entrySize;
            const uint32_t size = LE32(e + 4);
            // Offsets are relative to the index's base and point straight at the data. A set high
            // bit of the size marks a chunk that is not a key frame.
            AddChunk(stream, id, {base + LE32(e), size & 0x7FFFFFFF, (size & 0x80000000) == 0}, table);
        }
    }
}

// Every RIFF of the file, the movi lists in them and the rec lists in those.
void TAVIFileReader::ScanList(int64_t start, int64_t end, int depth, int stream, TChunkTable& table) {
    // Depth 0 enters any typed RIFF or LIST, and deeper levels enter only movi and rec. Chunks are
    // therefore added only from depth 2, that is inside a movi list.
    const bool video = Streams[static_cast<size_t>(stream)].IsVideo();
    WalkChunks(start, end, [&](uint32_t id, int64_t dataStart, uint32_t size, uint32_t type) {
        if (id == kRIFF || id == kLIST) {
            // The child range is clipped to the parent's end, so a list whose size runs too far is
            // not read beyond it.
            if (type != 0 && depth + 1 <= kMaxDepth && (depth == 0 || type == kMovi || type == kRec))
                ScanList(dataStart + 4, std::min(dataStart + size, end), depth + 1, stream, table);
            return;
        }
        if (depth >= 2 && dataStart + size <= FileSize) // only whole chunks inside a movi list
            AddChunk(stream, id, {dataStart, size, !video || size > 0}, table);
    });
}

void TAVIFileReader::BuildFromScan(int stream, TChunkTable& table) {
    ScanList(0, FileSize, 0, stream, table);
}

// Spot checks that an index points at chunks of its stream: the first, middle and last chunk
// headers must carry the stream's number and the indexed size, and every chunk must lie inside
// the file.
bool TAVIFileReader::TableMatchesFile(int stream, const TChunkTable& table) {
    // The empty check runs first because the middle and last lookups below need at least one
    // chunk. With n == 1, all three checks read chunk 0.
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    if (table.Chunks.empty())
        return s.Header.Length == 0;
    for (const TAVIChunk& c : table.Chunks)
        if (c.Position < 8 || c.Position + c.Size > FileSize)
            return false;
    const size_t n = table.Chunks.size();
    for (size_t i : {size_t{0}, n / 2, n - 1}) {
        const TAVIChunk& c = table.Chunks[i];
        uint8_t header[8];
        // The 8 bytes before the data are the chunk header: two stream digits, two more
        // characters, then the size.
        if (!ReadAt(c.Position - 8, header, 8) || header[0] != static_cast<uint8_t>(s.ChunkId[0]) ||
            header[1] != static_cast<uint8_t>(s.ChunkId[1]) || LE32(header + 4) != c.Size)
            return false;
    }
    return true;
}

// The table is built lazily and kept. Built is set before building, so a stream whose sources all
// fail still gets its scan table only once.
TAVIFileReader::TChunkTable& TAVIFileReader::Table(int stream) {
    if (stream < 0 || stream >= GetStreamCount())
        throw EAVIFileReaderError(FormatText(SAVIListIndexOutOfRange, stream));
    TChunkTable& table = Tables[static_cast<size_t>(stream)];
    if (table.Built)
        return table;
    table.Built = true;
    auto reset = [&table] {
        table.Chunks.clear();
        table.FirstUnit.assign(1, 0);
    };
    reset();
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    const bool indexed = (MainHeader.Flags & AVIF_HASINDEX) != 0;
    if (!OpenDML && HasIndex1 && indexed) {
        table.Lookup = TAVILookup::Idx1;
        BuildFromIdx1(stream, table);
        if (!TableMatchesFile(stream, table)) {
            // Offsets of the other kind (absolute against relative to movi)?
            Idx1Base = Idx1Base == 0 ? MoviPosition : 0;
            reset();
            BuildFromIdx1(stream, table);
            if (TableMatchesFile(stream, table))
                return table;
            // Both bases failed: the guess from ReadIdx1Base is restored before falling back to
            // the scan.
            Idx1Base = Idx1Base == 0 ? MoviPosition : 0;
        } else {
            return table;
        }
    } else if (OpenDML && !s.SuperIndex.empty() && indexed) {
        table.Lookup = TAVILookup::OpenDMLIndex;
        BuildFromOpenDML(stream, table);
        if (TableMatchesFile(stream, table))
            return table;
    }
    table.Lookup = TAVILookup::Scan;
    reset();
    BuildFromScan(stream, table);
    return table;
}

int64_t TAVIFileReader::GetStreamLength(int stream) {
    // The last FirstUnit entry is the total of all chunks' units.
    return Table(stream).FirstUnit.back();
}

TAVILookup TAVIFileReader::GetLookup(int stream) {
    return Table(stream).Lookup;
}

// FirstUnit {0, 1024, 1024, 1536}: position 1024 makes upper_bound stop at index 3, and one back
// is chunk 2. Chunk 1 holds no units and is passed over. The end entry is excluded from the search
// so that no position maps past the last chunk.
bool TAVIFileReader::GetChunk(int stream, int64_t position, TAVIChunk& chunk, int64_t& first) {
    const TChunkTable& table = Table(stream);
    if (position < 0 || position >= table.FirstUnit.back())
        return false;
    // The last chunk whose first unit is at or before position (chunks of no units are passed).
    const auto it = std::upper_bound(table.FirstUnit.begin(), table.FirstUnit.end() - 1, position) - 1;
    const auto index = static_cast<size_t>(it - table.FirstUnit.begin());
    chunk = table.Chunks[index];
    first = *it;
    return true;
}

bool TAVIFileReader::ReadStreamData(int stream, int64_t position, int64_t count, int64_t budget, void* destination,
                                    int64_t& bytes, int64_t& units) {
    bytes = 0;
    units = 0;
    // Called for its exception on a bad stream number.
    Table(stream); // checks the stream number
    const TAVIFileReader_Stream& s = Streams[static_cast<size_t>(stream)];
    const int64_t block = s.IsAudio() && s.BlockSize > 0 ? s.BlockSize : 0;
    // Audio takes whole blocks: a budget of 1001 with block 4 becomes 1000.
    if (block > 0)
        budget -= budget % block;
    TAVIChunk chunk;
    int64_t first = 0;
    if (!GetChunk(stream, position, chunk, first))
        return false;
    if (destination == nullptr) {
        bytes = chunk.Size;
        units = UnitsOf(stream, chunk);
        return true;
    }
    auto* out = static_cast<uint8_t*>(destination);
    while (units < count && budget > 0 && GetChunk(stream, position, chunk, first)) {
        // An audio position inside a chunk starts that many bytes in: position 1030, first 1024
        // and block 4 skip 24 bytes.
        const int64_t skip = block > 0 ? (position - first) * block : 0;
        int64_t take = std::min<int64_t>(chunk.Size - skip, budget);
        if (block > 0)
            take = std::min(take - take % block, (count - units) * block);
        // A chunk with bytes whose share of the budget rounds to nothing ends the read. An empty
        // video chunk, a dropped frame, takes 0 bytes but still counts as a frame.
        if (take <= 0 && chunk.Size > 0)
            break;
        if (take > 0 && !ReadAt(chunk.Position + skip, out + bytes, take))
            break;
        bytes += take;
        budget -= take;
        // Without a block size each chunk counts as one unit, however many of its bytes were
        // taken.
        const int64_t delivered = block > 0 ? take / block : 1;
        units += delivered;
        position += delivered;
    }
    return units > 0;
}

bool TAVIFileReader::FindKeyFrame(int stream, int direction, int64_t& position) {
    const TChunkTable& table = Table(stream);
    if (position < 0 || position >= table.FirstUnit.back())
        return false;
    if (!Streams[static_cast<size_t>(stream)].IsVideo())
        return true;
    // Chunks are indexed by position directly. That holds for video, where each chunk is one
    // frame. A direction other than 0 accepts any non-empty frame, and the search fails if no such
    // frame lies at or before position.
    for (int64_t frame = position; frame >= 0; --frame) {
        const TAVIChunk& c = table.Chunks[static_cast<size_t>(frame)];
        if (c.Size > 0 && (direction != 0 || c.KeyFrame)) {
            position = frame;
            return true;
        }
    }
    return false;
}

} // namespace quillset
