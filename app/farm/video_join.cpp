/*
 * Joins MPEG video segments into one elementary stream and measures such streams, working on raw
 * bytes by walking the 00 00 01 start codes. JoinVideoSegments maps each segment file in turn and
 * hands it to AppendVideoSegment, carrying two values between calls: the first segment's sequence
 * format and the running field count. AppendVideoSegment scans and validates the segment, copies
 * it with rewritten GOP time codes and without sequence end codes, then rescans what it wrote.
 * Output goes to a ".part" file that is renamed only after every segment is written and synced.
 * CheckVariableRateVbv separately simulates the decoder buffer over a variable-rate stream.
 */
#include "app/farm/video_join.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "config/model/mpeg_tables.h"
#include "encoder/video/syntax/sequence_syntax.h"

namespace quillset {

namespace {

// The byte that follows the 00 00 01 prefix for each kind of header.
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGroupCode = 0xB8;
// Held in the high nibble of the first byte after an extension start code.
constexpr uint8_t kPictureCodingExtensionId = 8;

// The position of the next start code prefix (00 00 01) at or after `from`, or npos.
size_t NextStartCode(std::string_view bytes, size_t from) {
    // The condition keeps room for the code byte, so a prefix in the last three bytes is not
    // found. With "00 00 01 B3" (size 4), memchr scans one byte, finds 0 and returns 0.
    while (from + 3 < bytes.size()) {
        const void* zero = std::memchr(bytes.data() + from, 0, bytes.size() - from - 3);
        if (!zero)
            return std::string_view::npos;
        from = static_cast<size_t>(static_cast<const char*>(zero) - bytes.data());
        if (bytes[from + 1] == 0 && bytes[from + 2] == 1)
            return from;
        ++from;
    }
    return std::string_view::npos;
}

// Reads past the end yield 0, so a truncated header reads as zero bits instead of reading outside
// the view.
uint8_t At(std::string_view bytes, size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0; }

// Walks the start codes; `visit(code, position)` for each.
template <typename Visit>
void ForEachStartCode(std::string_view bytes, Visit&& visit) {
    // The search resumes at the code byte, so prefixes that follow each other directly are each
    // found.
    for (size_t at = NextStartCode(bytes, 0); at != std::string_view::npos; at = NextStartCode(bytes, at + 3))
        visit(At(bytes, at + 3), at);
}

// Repeat_first_field of a picture coding extension at `at` (ISO/IEC 13818-2, 6.2.3.1: bit 30
// after the start code).
bool RepeatsFirstField(std::string_view bytes, size_t at) {
    // Bit 30 lies in the fourth byte after the start code (30 / 8 = 3), at offset 6 from its top
    // bit, hence the shift by 1.
    return (At(bytes, at + 4) >> 4) == kPictureCodingExtensionId && ((At(bytes, at + 7) >> 1) & 1) != 0;
}

std::string SegmentName(int32_t index) { return "segment " + std::to_string(index); }

// A file mapped for reading, unmapped when it goes.
class TMappedFile {
public:
    // An empty file is not mapped: Data stays null and Bytes() is an empty view. The descriptor is
    // closed once the mapping exists, because a mapping stays valid after its descriptor closes.
    explicit TMappedFile(const std::string& name) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw EFOpenError("File " + name + " can not be opened.");
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_size < 0) {
            ::close(fd);
            throw EReadError("File " + name + " can not be read.");
        }
        Size = static_cast<size_t>(info.st_size);
        if (Size > 0) {
            Data = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (Data == MAP_FAILED) {
                ::close(fd);
                throw EReadError("File " + name + " can not be read.");
            }
        }
        ::close(fd);
    }
    ~TMappedFile() {
        if (Data && Data != MAP_FAILED)
            ::munmap(Data, Size);
    }
    // Copies would unmap the same region twice.
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    std::string_view Bytes() const { return {static_cast<const char*>(Data), Size}; }

private:
    void* Data = nullptr;
    size_t Size = 0;
};

void WriteAll(std::FILE* file, const std::string& bytes, const std::string& name) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw EWriteError("File " + name + " can not be written.");
}

} // namespace

TVideoStreamScan ScanVideoStream(std::string_view bytes) {
    TVideoStreamScan scan;
    bool first = true;
    ForEachStartCode(bytes, [&](uint8_t code, size_t at) {
        if (first)
            scan.StartsWithSequenceHeader = code == kSequenceHeaderCode;
        first = false;
        if (code == kPictureCode) {
            ++scan.Pictures;
            // Each picture counts two fields; the extension branch adds a third for
            // repeat_first_field.
            scan.Fields += 2;
        } else if (code == kExtensionCode && RepeatsFirstField(bytes, at)) {
            ++scan.Fields;
        } else if (code == kSequenceHeaderCode && scan.SequenceFormat == 0) {
            // Only the first sequence header is kept: its 12-bit width, 12-bit height, 4-bit
            // aspect ratio and 4-bit frame rate code fill these four bytes.
            scan.SequenceFormat = uint32_t{At(bytes, at + 4)} << 24 | uint32_t{At(bytes, at + 5)} << 16 |
                                  uint32_t{At(bytes, at + 6)} << 8 | At(bytes, at + 7);
            scan.FrameRateCode = At(bytes, at + 7) & 0x0F;
        } else if (code == kGroupCode) {
            // closed_gop is bit 25 after the start code, the second bit of the fourth byte; only
            // the first GOP's flag is kept.
            if (scan.GOPs++ == 0)
                scan.FirstGOPClosed = ((At(bytes, at + 7) >> 6) & 1) != 0;
        } else if (code == kSequenceEndCode) {
            ++scan.SequenceEndCodes;
        }
    });
    return scan;
}

TVideoStreamScan ScanVideoFile(const std::string& fileName) {
    const TMappedFile file(fileName);
    return ScanVideoStream(file.Bytes());
}

namespace {

// `count` bits from bit `bit` after byte `at` (most significant first; 0 past the end).
uint32_t Bits(std::string_view bytes, size_t at, int bit, int count) {
    uint32_t value = 0;
    // Bit i is taken from byte at + i / 8, top bit first; for example, bits 28..31 are the low
    // nibble of the fourth byte.
    for (int i = bit; i < bit + count; ++i)
        value = value << 1 | ((At(bytes, at + static_cast<size_t>(i / 8)) >> (7 - i % 8)) & 1);
    return value;
}

} // namespace

TVbvCheck CheckVariableRateVbv(std::string_view bytes) {
    TVbvCheck check;
    // A rate of -1 means no sequence header has been read yet, so only the first one is used.
    int64_t rateValue = -1, bufferValue = 0; // in 400 bit/s and 16384 bit units
    int32_t frameRateCode = 0;
    bool variable = false;
    std::vector<int64_t> starts;     // where each picture's bytes begin (its headers before it)
    std::vector<uint8_t> repeats;    // repeat_first_field of each picture
    // The sequence and GOP headers before a picture are charged to that picture, so its span
    // starts at the first of them.
    size_t pending = std::string_view::npos; // the first header since the last picture
    ForEachStartCode(bytes, [&](uint8_t code, size_t at) {
        if (code == kSequenceHeaderCode || code == kGroupCode) {
            if (pending == std::string_view::npos)
                pending = at;
            if (code == kSequenceHeaderCode && rateValue < 0) {
                // Sequence header fields: frame rate code at bits 28..31, bit_rate_value at
                // 32..49, a marker bit, then vbv_buffer_size_value at 51..60.
                frameRateCode = static_cast<int32_t>(Bits(bytes, at + 4, 28, 4));
                rateValue = Bits(bytes, at + 4, 32, 18);
                bufferValue = Bits(bytes, at + 4, 51, 10);
            }
        } else if (code == kExtensionCode && (At(bytes, at + 4) >> 4) == 1 && starts.empty()) {
            // The sequence extension: the high bits of the rate and the buffer size.
            rateValue |= int64_t{Bits(bytes, at + 4, 19, 12)} << 18;
            // bit_rate_extension (bits 19..30) and vbv_buffer_size_extension (32..39) become the
            // high bits above the 18 and 10 bits from the header.
            bufferValue |= int64_t{Bits(bytes, at + 4, 32, 8)} << 10;
        } else if (code == kPictureCode) {
            if (starts.empty())
                variable = Bits(bytes, at + 4, 13, 16) == 0xFFFF;
            starts.push_back(static_cast<int64_t>(pending == std::string_view::npos ? at : pending));
            repeats.push_back(0);
            pending = std::string_view::npos;
        } else if (code == kExtensionCode && RepeatsFirstField(bytes, at) && !repeats.empty()) {
            repeats.back() = 1;
        }
    });
    // Codes outside 1..8 give rate 0, which ends the check unchecked.
    const double frameRate = frameRateCode >= 1 && frameRateCode <= 8 ? GetFrameRateValue(frameRateCode) : 0.0;
    if (!variable || rateValue <= 0 || bufferValue <= 0 || frameRate <= 0.0 || starts.empty())
        return check;
    check.Checked = true;
    check.BufferBits = bufferValue * 16384;
    const double rate = static_cast<double>(rateValue) * 400.0;
    const auto buffer = static_cast<double>(check.BufferBits);
    double fullness = buffer; // decoding starts with the buffer full
    double lowest = buffer;
    // The end of the stream closes the last picture's span, so starts[i + 1] - starts[i] is each
    // picture's size.
    starts.push_back(static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const auto bits = static_cast<double>(starts[i + 1] - starts[i]) * 8.0;
        lowest = std::min(lowest, fullness);
        if (bits > fullness) {
            if (check.Underflows++ == 0)
                check.FirstUnderflowPicture = static_cast<int64_t>(i);
            fullness = 0.0; // the decoder waits for the rest
        } else {
            fullness -= bits;
        }
        // Refill for one frame time, capped at the buffer size. With rateValue 1000 (400000 bit/s)
        // at 25 frames/s, that is 16000 bits, or 24000 after a repeated first field.
        fullness = std::min(buffer, fullness + rate * (repeats[i] ? 1.5 : 1.0) / frameRate);
    }
    check.LowestBits = static_cast<int64_t>(lowest);
    return check;
}

TVbvCheck CheckVariableRateVbvFile(const std::string& fileName) {
    const TMappedFile file(fileName);
    return CheckVariableRateVbv(file.Bytes());
}

uint32_t GOPTimeCode(int64_t fields, int32_t timeCodeRate) {
    // Fields are rounded up to frames: 5 fields give n = 3.
    const int64_t n = (fields + 1) / 2;
    const int64_t rate = timeCodeRate > 0 ? timeCodeRate : 25;
    const int64_t seconds = n / rate;
    // Hours go in bits 19..23, minutes in 13..18, a marker bit in 12, seconds in 6..11 and
    // pictures in 0..5; drop_frame (bit 24) stays 0. At rate 25, n = 90002 gives 1:00:00 and
    // picture 2.
    return static_cast<uint32_t>(seconds / 3600 % 24) << 19 | static_cast<uint32_t>(seconds / 60 % 60) << 13 |
           uint32_t{1} << 12 | static_cast<uint32_t>(seconds % 60) << 6 | static_cast<uint32_t>(n % rate);
}

TVideoJoinResult AppendVideoSegment(std::string& output, std::string_view segment, int32_t index,
                                    int64_t fieldsBefore, bool last, uint32_t& format) {
    const TVideoStreamScan scan = ScanVideoStream(segment);
    if (!scan.StartsWithSequenceHeader || scan.GOPs == 0 || !scan.FirstGOPClosed)
        throw EVideoJoinError(SegmentName(index) + " does not begin with a sequence header and a closed GOP");
    if (scan.Pictures == 0)
        throw EVideoJoinError(SegmentName(index) + " holds no pictures");
    // A start code prefix without its code: whatever follows in the joined stream would complete
    // it (the next segment's 00 00 01 B3 would read as a picture start code 00 00 01 00).
    if (segment.ends_with(std::string_view("\0\0\1", 3)))
        throw EVideoJoinError(SegmentName(index) + " ends inside a start code");
    // The first segment, given 0, sets the format every later segment is compared against.
    if (format != 0 && scan.SequenceFormat != format)
        throw EVideoJoinError(SegmentName(index) + " has another picture size, aspect ratio or frame rate than segment 0");
    format = scan.SequenceFormat;
    const int32_t rate = TimeCodeFrameRate(scan.FrameRateCode);
    const size_t begin = output.size();
    int64_t fields = fieldsBefore;
    size_t copied = 0; // bytes of the segment handled so far
    // `copied` marks how far the segment has gone to output; each edit copies the untouched bytes
    // up to it, then moves it past what was rewritten or dropped.
    ForEachStartCode(segment, [&](uint8_t code, size_t at) {
        // A GOP header precedes its pictures, so its time code counts only the fields before it.
        if (code == kPictureCode) {
            fields += 2;
        } else if (code == kExtensionCode && RepeatsFirstField(segment, at)) {
            ++fields;
        } else if (code == kGroupCode && at + 8 <= segment.size()) {
            // The time code is rewritten: a start code inside it (a damaged header) would be lost.
            if (NextStartCode(segment, at + 3) < at + 8)
                throw EVideoJoinError(SegmentName(index) + " has a damaged GOP header");
            output.append(segment.substr(copied, at + 4 - copied));
            const uint32_t flags = At(segment, at + 7) & 0x7F; // closed_gop, broken_link, stuffing
            const uint32_t keepDrop = At(segment, at + 4) & 0x80;
            // The time code shifted by 7 fills bits 7..31 above closed_gop, broken_link and five
            // stuffing bits; keepDrop shifted by 24 restores the original drop_frame flag at bit
            // 31.
            const uint32_t word = (GOPTimeCode(fields, rate) << 7 | flags) | keepDrop << 24;
            for (int shift = 24; shift >= 0; shift -= 8)
                output.push_back(static_cast<char>(word >> shift));
            copied = at + 8;
        } else if (code == kSequenceEndCode) {
            output.append(segment.substr(copied, at - copied));
            // The end code's four bytes are skipped; the bytes after it are still copied.
            copied = at + 4;
        }
    });
    output.append(segment.substr(copied));
    if (last)
        output.append(std::string("\0\0\1", 3) + static_cast<char>(kSequenceEndCode));
    // The bytes on both sides of a removed end code, or the previous segment's last bytes and this
    // one's first, can form a start code the segment does not have: the joined part must hold the
    // segment's pictures and no end code but the final one.
    const TVideoStreamScan joined = ScanVideoStream(std::string_view(output).substr(begin >= 3 ? begin - 3 : 0));
    if (joined.Pictures != scan.Pictures || joined.SequenceEndCodes != (last ? 1 : 0)) {
        // Removes this segment's bytes, so output holds only what was appended before.
        output.resize(begin);
        throw EVideoJoinError(SegmentName(index) + " would change its pictures once joined (a damaged start code)");
    }
    return {scan.Pictures, fields - fieldsBefore, static_cast<int64_t>(output.size() - begin)};
}

TVideoJoinResult JoinVideoSegments(const std::vector<std::string>& segmentNames, const std::string& outputName) {
    if (segmentNames.empty())
        throw EVideoJoinError("there are no segments to join");
    const std::string partName = outputName + ".part";
    std::FILE* file = std::fopen(partName.c_str(), "wb");
    if (!file)
        throw EFCreateError("File " + partName + " can not be created.");
    TVideoJoinResult total;
    try {
        uint32_t format = 0;
        for (size_t i = 0; i < segmentNames.size(); ++i) {
            const TMappedFile segment(segmentNames[i]);
            std::string joined;
            // The extra four bytes hold the final end code; rewriting time codes keeps the size
            // unchanged.
            joined.reserve(segment.Bytes().size() + 4);
            const TVideoJoinResult part = AppendVideoSegment(joined, segment.Bytes(), static_cast<int32_t>(i),
                                                             total.Fields, i + 1 == segmentNames.size(), format);
            WriteAll(file, joined, partName);
            total.Pictures += part.Pictures;
            total.Fields += part.Fields;
            total.Bytes += part.Bytes;
        }
        // The data is synced before the rename, so the final name only ever refers to a fully
        // written file.
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
            throw EWriteError("File " + partName + " can not be written.");
    } catch (...) {
        std::fclose(file);
        // On any failure the partial file is removed and the exception passes on unchanged.
        std::remove(partName.c_str());
        throw;
    }
    if (std::fclose(file) != 0 || std::rename(partName.c_str(), outputName.c_str()) != 0) {
        std::remove(partName.c_str());
        throw EFCreateError("File " + outputName + " can not be created.");
    }
    return total;
}

} // namespace quillset
