// The sound of a WAVE file as sample blocks for the audio encoders: 8- or 16-bit PCM, mono or
// stereo, at any sampling frequency (the encoders resample).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/framework/audio_types.h"
#include "stream/exceptions.h"

namespace quillset {

class TLargeStream;
class TWaveFileReader;

// A WAVE file the encoders cannot take; the message says why.
class EAudioSourceError : public Exception {
public:
    using Exception::Exception;
};

class TWaveAudioSource {
public:
    // Opens and checks the file (a regular file, "-" for standard input, a named pipe or a
    // process substitution). Raises EAudioSourceError for a missing file, a damaged WAVE file or
    // a format other than 8/16-bit PCM with one or two channels.
    explicit TWaveAudioSource(const std::string& fileName);
    // The same over a stream the caller opened on fileName (taken over).
    TWaveAudioSource(const std::string& fileName, std::unique_ptr<TLargeStream> stream);
    ~TWaveAudioSource();

    const std::string& GetFileName() const { return FileName; }
    int32_t GetSamplingFrequency() const { return Frequency; }
    int32_t GetChannels() const { return Channels; }
    int32_t GetSampleFormat() const { return SampleFormat; } // AudioSampleFormat_8Bit or _16Bit
    // Sample times; -1 while the length is not known (a pipe whose header gives none): it is
    // known once a read has met the end.
    int64_t GetSampleCount() const { return SampleCount; }
    // Seconds, -1 while the length is not known.
    double GetDuration() const { return SampleCount < 0 ? -1.0 : static_cast<double>(SampleCount) / Frequency; }

    // A block of `count` sample times from sample time `first` on, read into the source's own
    // buffer (valid until the next call). Sample times past the end of the file are silence.
    // A source that is read once (a pipe) is read front to back: blocks must follow each other.
    TMPEGAudioEncoder_Samples ReadBlock(int64_t first, int32_t count);

private:
    void Open();

    std::string FileName;
    std::unique_ptr<TLargeStream> File;
    std::unique_ptr<TWaveFileReader> Reader;
    int32_t Frequency = 0;
    int32_t Channels = 0;
    int32_t SampleFormat = 0;
    int32_t BlockAlign = 0;
    int64_t SampleCount = 0;
    std::vector<uint8_t> Buffer;
};

} // namespace quillset
