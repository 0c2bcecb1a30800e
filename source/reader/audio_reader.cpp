/*
 * Delivers one source's sound as a single sequence stitched from source sample ranges. ReadSamples
 * walks the output position, TReaderRangeMap turns it into a range and an offset, and ReadRange
 * reads that piece through ReadAudio or fills it with silence. The constructor opens the source
 * and starts with one range over all of its samples, and SetSourceRanges replaces that list. Lock
 * guards the ranges during reads and changes.
 */
#include "source/reader/audio_reader.h"

#include <algorithm>
#include <cstring>

namespace quillset {

TAudioReader::TAudioReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags)
    : TSourceReader(identifier, flags, VF_STREAM_AUDIO) {
    Open();
    Ranges.Set({{Info.FirstSample, Info.LastSample}}, Info.LastSample);
}

std::unique_ptr<TAudioReader> TAudioReader::CreateFromName(const std::string& name, uint8_t flags) {
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(name);
    // An empty native path clears the identifier, which Open takes as no source.
    if (identifier.GetNativePath().empty())
        identifier.Clear();
    return std::make_unique<TAudioReader>(identifier, flags);
}

void TAudioReader::RaiseError(const std::string& message, const std::string& detail) const {
    EAudioError error(message);
    error.Detail = detail;
    throw error;
}

void TAudioReader::SetSourceRanges(const TAudioReader_SourceRangeList& ranges) {
    std::lock_guard guard(Lock);
    Ranges.Set(ranges, Info.LastSample);
}

void TAudioReader::FillSilence(uint8_t* buffer, int32_t count) const {
    // Unsigned 8-bit PCM is silent at 128, wider samples at 0.
    const uint8_t silence = Info.WaveFormat.BitsPerSample == 8 ? 0x80 : 0;
    std::memset(buffer, silence, static_cast<size_t>(count) * static_cast<size_t>(Info.BlockAlign));
}

int32_t TAudioReader::ReadRange(size_t index, int64_t offset, int32_t count, uint8_t* buffer) {
    const TReaderSourceRange& range = Ranges.Ranges()[index];
    // Range 100..199 read from offset 30 leaves 70 frames and starts at source sample 130.
    const int64_t left = range.Last - range.First - offset + 1;
    const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, left));
    const int64_t source = range.First + offset;
    // Samples the file does not have: silence up to its first sample, or to the range's end.
    if (source < Info.FirstSample || source > Info.LastSample) {
        // Before the file's first sample the gap runs up to that sample, so reading resumes there
        // on the next call; past its last sample the whole request is silent.
        const int64_t gap = source < Info.FirstSample ? Info.FirstSample - source : wanted;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(wanted, gap));
        FillSilence(buffer, n);
        return n;
    }
    uint32_t read = 0;
    const uint32_t size = static_cast<uint32_t>(wanted) * static_cast<uint32_t>(Info.BlockAlign);
    // A zero-frame read is treated as a failure, so every call moves forward by at least one
    // frame.
    if (!ReadAudio(source, static_cast<uint32_t>(wanted), buffer, size, read) || read == 0) {
        // A failed or empty read: silence for the rest of the range (or the count).
        FillSilence(buffer, wanted);
        return wanted;
    }
    return static_cast<int32_t>(std::min<uint32_t>(read, static_cast<uint32_t>(wanted)));
}

int32_t TAudioReader::ReadSamples(int32_t count, void* buffer, int32_t bytes, int64_t position) {
    std::lock_guard guard(Lock);
    if (!Info.HasStream() || count <= 0 || bytes <= 0 || position >= Ranges.Total())
        return 0;
    if (Info.Kind != ReaderSourceKind_Plugin && Info.Kind != ReaderSourceKind_Demultiplexer)
        throw EAudioError(SReaderNoAudioReading);
    const int64_t align = Info.BlockAlign;
    // A count of 1000, 300 frames left and 4096 bytes at BlockAlign 4 give 300 frames.
    int64_t remaining = std::min<int64_t>({count, Ranges.Total() - position, bytes / align});
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t written = 0;
    while (remaining > 0) {
        int32_t n = 0;
        size_t index = 0;
        int64_t offset = 0;
        if (position < 0) {
            // Position -50 gives 50 silent frames, and the next pass starts at 0.
            n = static_cast<int32_t>(std::min(remaining, -position));
            FillSilence(out, n);
        } else if (Ranges.Find(position, index, offset)) {
            n = ReadRange(index, offset, static_cast<int32_t>(remaining), out);
        } else {
            n = static_cast<int32_t>(remaining); // past every range
            FillSilence(out, n);
        }
        out += n * align;
        written += n;
        position += n;
        remaining -= n;
    }
    return written;
}

} // namespace quillset
