// AVI files: RIFF AVI 1.0 and the OpenDML extension (files beyond 1 GiB made of several RIFF
// chunks, with super indexes). The reader parses the headers on construction and answers, for
// each stream and each frame (or sample), where its bytes lie.
//
// Chunks are found through the first usable of: the idx1 index (AVI 1.0 files that say they
// have one), the OpenDML standard indexes (OpenDML files with super indexes), a sequential scan
// of the movi lists (files without an index, and files whose index does not match their
// chunks). The chunk table of a stream is built on its first use.
//
// Nothing read from the file is trusted: sizes are checked against the data present, nesting is
// limited to 100 levels, and a file cut short is read as far as its whole chunks go.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/plugin/byte_order.h"
#include "stream/exceptions.h"

namespace quillset {

class TLargeStream;

extern const char* const SIllegalAVIFile;         // "Illegal AVI file"
extern const char* const SAVIListIndexOutOfRange; // "List index is out of range(%d)"

class EAVIFileReaderError : public Exception {
public:
    using Exception::Exception;
};

constexpr uint32_t MakeFourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) | static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}
// "MJPG" for a code; non-printing bytes as '.'.
std::string FourCCText(uint32_t code);

constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

// The fields of avih.
struct TAVIMainHeader {
    uint32_t MicroSecPerFrame = 0;
    uint32_t MaxBytesPerSec = 0;
    uint32_t PaddingGranularity = 0;
    uint32_t Flags = 0;
    uint32_t TotalFrames = 0;
    uint32_t InitialFrames = 0;
    uint32_t Streams = 0;
    uint32_t SuggestedBufferSize = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
};

// The fields of strh.
struct TAVIStreamHeader {
    uint32_t Type = 0; // "vids", "auds", ...
    uint32_t Handler = 0;
    uint32_t Flags = 0;
    uint16_t Priority = 0;
    uint16_t Language = 0;
    uint32_t InitialFrames = 0;
    uint32_t Scale = 0;
    uint32_t Rate = 0;
    uint32_t Start = 0;
    uint32_t Length = 0;
    uint32_t SuggestedBufferSize = 0;
    uint32_t Quality = 0;
    uint32_t SampleSize = 0;
    std::array<int16_t, 4> Frame{};
};

// The OpenDML video properties (vprp) that describe the picture.
struct TAVIVideoProperties {
    bool Present = false;
    uint32_t VideoStandard = 0;
    uint32_t FrameAspectX = 0; // display aspect of the frame, 0 when not given
    uint32_t FrameAspectY = 0;
    uint32_t FieldsPerFrame = 0;
};

// One data chunk of a stream: where its bytes start and how many there are.
struct TAVIChunk {
    int64_t Position = 0;
    uint32_t Size = 0;
    bool KeyFrame = false;
};

// One entry of an OpenDML super index.
struct TAVISuperIndexEntry {
    int64_t Offset = 0; // of the standard index chunk
    uint32_t Size = 0;
    uint32_t Duration = 0;
};

struct TAVIFileReader_Stream {
    TAVIStreamHeader Header;
    bool HeaderSeen = false;
    std::vector<uint8_t> Format; // the strf body
    std::string Name;
    std::array<char, 2> ChunkId{}; // the stream number as two digits
    uint32_t BlockSize = 0;        // audio: the block alignment of the wave format
    TAVIVideoProperties VideoProperties;
    std::vector<TAVISuperIndexEntry> SuperIndex;
    int64_t SuperIndexLength = 0; // the sum of the super index durations

    bool IsVideo() const;
    bool IsAudio() const;
};

// How the chunks of a stream were found.
enum class TAVILookup : uint8_t { Idx1, OpenDMLIndex, Scan };

class TAVIFileReader {
public:
    // Parses the file; raises EAVIFileReaderError "Illegal AVI file" when it is not one. The
    // stream is not owned and must outlive the reader.
    explicit TAVIFileReader(TLargeStream& stream);
    // Opens path for reading and owns the stream.
    explicit TAVIFileReader(const std::string& path);
    ~TAVIFileReader();
    TAVIFileReader(const TAVIFileReader&) = delete;
    TAVIFileReader& operator=(const TAVIFileReader&) = delete;

    const TAVIMainHeader& GetMainHeader() const { return MainHeader; }
    uint32_t GetOpenDMLTotalFrames() const { return OpenDMLTotalFrames; }
    bool IsOpenDML() const { return OpenDML; }
    bool HasIdx1() const { return HasIndex1; }
    bool HasSuperIndex() const { return HasIndexOfIndexes; }

    int GetStreamCount() const { return static_cast<int>(Streams.size()); }
    // By index when it is one, else by stream type code (the first stream of that type); a miss
    // raises EAVIFileReaderError "List index is out of range(<value>)".
    const TAVIFileReader_Stream& GetStreamInfo(int64_t indexOrType) const;
    int FindStream(uint32_t type) const; // -1 when there is none

    // The stream's length in frames (video) or samples (audio with a block size), or in chunks
    // (other streams), as its chunks give it.
    int64_t GetStreamLength(int stream);
    TAVILookup GetLookup(int stream);
    // The chunk of a frame (video: the frame's own chunk, possibly empty) or of the sample unit
    // at position; false outside the stream. first: the first unit of that chunk.
    bool GetChunk(int stream, int64_t position, TAVIChunk& chunk, int64_t& first);

    // Copies the bytes of consecutive chunks from the frame or sample position on, at most
    // count units and budget bytes (audio with a block size takes whole blocks only). Returns
    // false when nothing is delivered (past the end). Without a destination only the size of
    // the chunk at the position is reported.
    bool ReadStreamData(int stream, int64_t position, int64_t count, int64_t budget, void* destination,
                        int64_t& bytes, int64_t& units);

    // Video: direction 0 moves position to the nearest key frame at or before it, direction 1
    // to the nearest non-empty frame at or before it. Audio: every position qualifies.
    bool FindKeyFrame(int stream, int direction, int64_t& position);

    // Reads size bytes at position; false on a short read.
    bool ReadAt(int64_t position, void* buffer, int64_t size);

private:
    struct TLevel;
    struct TChunkTable {
        bool Built = false;
        TAVILookup Lookup = TAVILookup::Scan;
        std::vector<TAVIChunk> Chunks;
        std::vector<int64_t> FirstUnit; // Chunks.size() + 1 entries: the first unit of each chunk
    };

    // Calls visit(id, dataStart, size, listType) for each chunk of [start, end), with the list
    // type of RIFF and LIST chunks (0 for the others and for lists too short to have one), until
    // a header of zeros, the end, or data that cannot be read.
    template <class Visit>
    void WalkChunks(int64_t start, int64_t end, Visit visit);

    void Parse();
    void WalkLevel(int64_t start, int64_t end, int depth);
    void ReadChunk(uint32_t id, int64_t dataStart, uint32_t size);
    void ReadSuperIndex(TAVIFileReader_Stream& stream, int64_t dataStart, uint32_t size);
    void ReadIdx1Base();
    [[noreturn]] void Illegal() const;
    void ReadOrIllegal(int64_t position, void* buffer, int64_t size);

    TChunkTable& Table(int stream);
    void BuildFromIdx1(int stream, TChunkTable& table);
    void BuildFromOpenDML(int stream, TChunkTable& table);
    void BuildFromScan(int stream, TChunkTable& table);
    void ScanList(int64_t start, int64_t end, int depth, int stream, TChunkTable& table);
    bool AddChunk(int stream, uint32_t id, TAVIChunk chunk, TChunkTable& table) const;
    bool TableMatchesFile(int stream, const TChunkTable& table);
    int64_t UnitsOf(int stream, const TAVIChunk& chunk) const;

    std::unique_ptr<TLargeStream> OwnedStream;
    TLargeStream& Stream;
    int64_t FileSize = 0;

    TAVIMainHeader MainHeader;
    bool MainHeaderSeen = false;
    uint32_t OpenDMLTotalFrames = 0;
    bool OpenDML = false;
    bool HasIndex1 = false;
    bool HasIndexOfIndexes = false;
    int64_t Idx1Position = 0;
    uint32_t Idx1Size = 0;
    int64_t Idx1Base = 0;
    int64_t MoviPosition = -1; // of the first movi list's type code
    int StreamsSeen = 0;       // strl lists so far
    std::vector<TAVIFileReader_Stream> Streams;
    std::vector<TChunkTable> Tables;
};

template <class Visit>
void TAVIFileReader::WalkChunks(int64_t start, int64_t end, Visit visit) {
    constexpr uint32_t kRIFF = MakeFourCC("RIFF");
    constexpr uint32_t kLIST = MakeFourCC("LIST");
    int64_t position = start;
    while (position <= end - 8) {
        uint8_t header[12];
        if (!ReadAt(position, header, 8))
            return;
        const uint32_t id = riff::LE32(header);
        const uint32_t size = riff::LE32(header + 4);
        if (id == 0 && size == 0)
            return;
        const int64_t dataStart = position + 8;
        position = dataStart + size + (size & 1);
        uint32_t listType = 0;
        if ((id == kRIFF || id == kLIST) && size >= 4 && ReadAt(dataStart, header + 8, 4))
            listType = riff::LE32(header + 8);
        visit(id, dataStart, size, listType);
    }
}

} // namespace quillset
