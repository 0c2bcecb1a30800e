/*
 * Serialises one batch's rate-control statistics into a fixed 232-byte little-endian record and
 * keeps the records in a temporary file reached through a random-access cache, addressed by batch
 * index. EncodeMultipassStats and DecodeMultipassStats map fields to byte offsets through Put and
 * Get. Write and Read turn an index into the file position index times the record size.
 * RecordCount holds one past the highest index written; Read refuses anything at or beyond it, and
 * Rewind sets it back to zero so a new pass overwrites from the start.
 */
#include "encoder/video/rate_control/multipass_stats.h"

#include <algorithm>
#include <cstring>

#include "stream/exceptions.h"
#include "stream/temp_file.h"

namespace quillset {

namespace {

// Block size handed to the cache; 65536 / 232 leaves 282 whole records per block.
constexpr int32_t kStatsCacheBlockSize = 65536;

// Copies the value's bit pattern into an integer and emits it lowest byte first by shifting, so
// the stored order is little-endian whatever the host's byte order; memcpy moves the bits without
// reading a float through an integer type.
template <typename T>
void Put(TMultipassStatsBytes& bytes, size_t offset, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    uint64_t bits = 0;
    if constexpr (sizeof(T) == 4) {
        uint32_t b;
        std::memcpy(&b, &value, 4);
        bits = b;
    } else {
        std::memcpy(&bits, &value, 8);
    }
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reverse of Put: rebuilds the integer from the bytes lowest first, then copies its bits into T,
// so a Put followed by a Get returns the exact bit pattern.
template <typename T>
T Get(const TMultipassStatsBytes& bytes, size_t offset) {
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    T value;
    if constexpr (sizeof(T) == 4) {
        const auto b = static_cast<uint32_t>(bits);
        std::memcpy(&value, &b, 4);
    } else {
        std::memcpy(&value, &bits, 8);
    }
    return value;
}

} // namespace

TMultipassStatsBytes EncodeMultipassStats(const TMPEGVideoEncoder_MultipassStats& r) {
    // Zero-initialised, so the reserved ranges 96..215 and 224..231 are written as zeros.
    TMultipassStatsBytes bytes{};
    Put(bytes, 0, r.Duration);
    Put(bytes, 4, r.Frames);
    Put(bytes, 8, r.BitRate);
    Put(bytes, 16, r.Quality);
    Put(bytes, 24, r.Distortion);
    Put(bytes, 32, r.Complexity);
    Put(bytes, 40, r.StartChange);
    Put(bytes, 48, r.Motion);
    Put(bytes, 56, r.Activity);
    Put(bytes, 64, r.CodingComplexity);
    Put(bytes, 72, r.TargetRate);
    Put(bytes, 80, r.FinalQuality);
    Put(bytes, 88, r.BaseQuality);
    // MotionScale lies past the reserved gap; each offset here must match the one in
    // DecodeMultipassStats.
    Put(bytes, 216, r.MotionScale);
    return bytes;
}

TMPEGVideoEncoder_MultipassStats DecodeMultipassStats(const TMultipassStatsBytes& bytes) {
    TMPEGVideoEncoder_MultipassStats r;
    r.Duration = Get<float>(bytes, 0);
    r.Frames = Get<float>(bytes, 4);
    r.BitRate = Get<double>(bytes, 8);
    r.Quality = Get<double>(bytes, 16);
    r.Distortion = Get<double>(bytes, 24);
    r.Complexity = Get<double>(bytes, 32);
    r.StartChange = Get<double>(bytes, 40);
    r.Motion = Get<double>(bytes, 48);
    r.Activity = Get<double>(bytes, 56);
    r.CodingComplexity = Get<double>(bytes, 64);
    r.TargetRate = Get<double>(bytes, 72);
    r.FinalQuality = Get<double>(bytes, 80);
    r.BaseQuality = Get<double>(bytes, 88);
    r.MotionScale = Get<double>(bytes, 216);
    return r;
}

TMPEGVideoEncoder_MultipassStatsFile::TMPEGVideoEncoder_MultipassStatsFile(const std::string& folder)
    : FileName(MakeTempFileName(folder, "vbr", "tmp")) {
    // An empty name is treated as failure, and the message shows the name pattern in the folder.
    if (FileName.empty())
        throw EFCreateError(FormatText(SFCreateError, (folder + "vbr_*.tmp").c_str()));
    File = CreateTemporaryFileStream(GetLargeFileStreamClass(), FileName);
    // The cache works over *File, so File must outlive it, as the destructor's order keeps.
    Cache = TLargeCacheRandomAccessStream::Create(*File, kStatsCacheBlockSize);
}

TMPEGVideoEncoder_MultipassStatsFile::~TMPEGVideoEncoder_MultipassStatsFile() {
    // The cache goes first: it writes into the file, which then removes itself.
    Cache.reset();
    File.reset();
}

void TMPEGVideoEncoder_MultipassStatsFile::Rewind() {
    // Only the count is cleared; old bytes stay in the file until overwritten, but Read cannot
    // reach them because it checks the count.
    RecordCount = 0;
    Cache->SetPosition(0);
}

void TMPEGVideoEncoder_MultipassStatsFile::Append(const TMPEGVideoEncoder_MultipassStats& record) {
    // Goes to the next free slot: with 5 records it writes at byte 1160 and the count becomes 6.
    Write(RecordCount, record);
}

TMPEGVideoEncoder_MultipassStats TMPEGVideoEncoder_MultipassStatsFile::Read(int64_t index) {
    if (index < 0 || index >= RecordCount)
        throw EReadError(SStreamReadError);
    TMultipassStatsBytes bytes{};
    // Index 3 starts at byte 3 x 232 = 696.
    Cache->SetPosition(index * kMultipassStatsRecordSize);
    Cache->ReadBuffer(bytes.data(), kMultipassStatsRecordSize);
    return DecodeMultipassStats(bytes);
}

void TMPEGVideoEncoder_MultipassStatsFile::Write(int64_t index, const TMPEGVideoEncoder_MultipassStats& record) {
    const TMultipassStatsBytes bytes = EncodeMultipassStats(record);
    Cache->SetPosition(index * kMultipassStatsRecordSize);
    Cache->WriteBuffer(bytes.data(), kMultipassStatsRecordSize);
    // Writing at index 9 with 5 records makes the count 10, and indices 5..8 then pass Read's
    // check.
    RecordCount = std::max(RecordCount, index + 1);
}

} // namespace quillset
