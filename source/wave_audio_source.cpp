#include "source/wave_audio_source.h"

#include <algorithm>
#include <cstring>

#include "encoder/audio/lpcm/wave_file.h"
#include "source/source_stream.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// The sub-format tag of a WAVE_FORMAT_EXTENSIBLE record (the first two bytes of its GUID).
uint16_t ExtensibleSubFormat(const uint8_t* format, int32_t size) {
    if (size < 26)
        return 0;
    return static_cast<uint16_t>(format[24] | format[25] << 8);
}

// What a WAVE format tag stands for, as a user knows the formats.
const char* FormatTagName(uint16_t tag) {
    switch (tag) {
    case 0x0002:
        return "ADPCM";
    case 0x0003:
        return "floating point";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MP3";
    case 0x2000:
        return "AC-3";
    default:
        return "another coding";
    }
}

} // namespace

TWaveAudioSource::TWaveAudioSource(const std::string& fileName) : FileName(fileName) {
    try {
        File = OpenSourceStream(fileName);
    } catch (const Exception& error) {
        throw EAudioSourceError(fileName + ": " + error.what());
    }
    Open();
}

TWaveAudioSource::TWaveAudioSource(const std::string& fileName, std::unique_ptr<TLargeStream> stream)
    : FileName(fileName), File(std::move(stream)) {
    Open();
}

void TWaveAudioSource::Open() {
    const std::string& fileName = FileName;
    try {
        Reader = std::make_unique<TWaveFileReader>(*File);
    } catch (const EWaveFileError& error) {
        throw EAudioSourceError(fileName + ": " + error.what() + (error.Reason.empty() ? "" : ": " + error.Reason));
    } catch (const Exception& error) {
        throw EAudioSourceError(fileName + ": " + error.what());
    }
    TWavePCMFormat format;
    if (!Reader->GetPCMFormat(format))
        throw EAudioSourceError(FormatText("%s: %s: its format chunk has %d bytes, fewer than the 16 of a PCM format",
                                           fileName.c_str(), SIllegalWaveFile, Reader->GetFormatSize()));
    uint16_t tag = format.FormatTag;
    const bool extensible = tag == kWaveFormatExtensible;
    if (extensible)
        tag = ExtensibleSubFormat(Reader->GetFormat(), Reader->GetFormatSize());
    if (tag != WaveFormatTag_PCM)
        throw EAudioSourceError(FormatText("%s: the sound is not PCM but %s (format tag 0x%04X%s); use 8- or 16-bit "
                                           "PCM (ffmpeg: -c:a pcm_s16le)",
                                           fileName.c_str(), FormatTagName(tag), tag,
                                           extensible ? " in an extensible format record" : ""));
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16)
        throw EAudioSourceError(FormatText("%s: %d-bit samples cannot be encoded; use 8- or 16-bit PCM",
                                           fileName.c_str(), format.BitsPerSample));
    if (format.Channels != 1 && format.Channels != 2)
        throw EAudioSourceError(FormatText("%s: %d channels cannot be encoded; use mono or stereo",
                                           fileName.c_str(), format.Channels));
    if (format.SamplesPerSec < 1000 || format.SamplesPerSec > 384000)
        throw EAudioSourceError(FormatText("%s: a sampling frequency of %u Hz cannot be encoded",
                                           fileName.c_str(), format.SamplesPerSec));
    Frequency = static_cast<int32_t>(format.SamplesPerSec);
    Channels = format.Channels;
    SampleFormat = format.BitsPerSample == 8 ? AudioSampleFormat_8Bit : AudioSampleFormat_16Bit;
    BlockAlign = Channels * (format.BitsPerSample / 8);
    SampleCount = Reader->GetDataSize() == TWaveFileReader::kOpenDataSize ? -1 : Reader->GetDataSize() / BlockAlign;
}

TWaveAudioSource::~TWaveAudioSource() = default;

TMPEGAudioEncoder_Samples TWaveAudioSource::ReadBlock(int64_t first, int32_t count) {
    count = std::max(count, 0);
    Buffer.resize(static_cast<size_t>(count) * BlockAlign);
    int64_t got = 0;
    if (SampleCount < 0 || first < SampleCount) {
        const int64_t left = SampleCount < 0 ? count : std::min<int64_t>(count, SampleCount - first);
        const int32_t wanted = static_cast<int32_t>(left) * BlockAlign;
        got = Reader->ReadData(Buffer.data(), wanted, first * BlockAlign);
        got -= got % BlockAlign;
        // A stream that ends early (a pipe) now tells its length.
        if (got < wanted)
            SampleCount = first + got / BlockAlign;
    }
    // Silence after the end of the file (and where a read came up short).
    const uint8_t silence = SampleFormat == AudioSampleFormat_8Bit ? 128 : 0;
    std::memset(Buffer.data() + got, silence, Buffer.size() - static_cast<size_t>(got));
    TMPEGAudioEncoder_Samples block;
    block.SampleFormat = SampleFormat;
    block.SamplingFrequency = Frequency;
    block.Channels = Channels;
    block.Data = Buffer.data();
    block.Count = count;
    return block;
}

} // namespace quillset
