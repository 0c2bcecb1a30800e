// The audio reader: the samples of one source, restricted to a list of source sample ranges
// presented as one sequence. Everything outside the source (before position 0, past the ranges,
// outside the file's samples, or where the file cannot be read) is delivered as silence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "source/reader/source_reader.h"

namespace quillset {

class TAudioReader : public TSourceReader {
public:
    // Opens the identifier's sound (flags: ReaderFlag_*). Raises EAudioError when nothing opens
    // it; an empty identifier gives a reader without sound (it delivers no samples).
    TAudioReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags);
    // A reader of the native file name (trimmed); an empty name gives a reader without sound.
    static std::unique_ptr<TAudioReader> CreateFromName(const std::string& name, uint8_t flags);

    // Ranges whose Last is below their First run to the source's last sample.
    void SetSourceRanges(const TAudioReader_SourceRangeList& ranges);
    const TAudioReader_SourceRangeList& GetSourceRanges() const { return Ranges.Ranges(); }
    int64_t SampleCount() const { return Ranges.Total(); }

    // Up to count sample frames from the reader position into buffer (bytes long), in the
    // source's format; returns the sample frames written (silence included). Raises EAudioError
    // when the source has no readable sound.
    int32_t ReadSamples(int32_t count, void* buffer, int32_t bytes, int64_t position);

protected:
    [[noreturn]] void RaiseError(const std::string& message, const std::string& detail) const override;

private:
    // Reads up to count sample frames of range `index` from `offset`; returns the frames
    // delivered (silence included), at least 1.
    int32_t ReadRange(size_t index, int64_t offset, int32_t count, uint8_t* buffer);
    void FillSilence(uint8_t* buffer, int32_t count) const;

    TReaderRangeMap Ranges;
};

} // namespace quillset
