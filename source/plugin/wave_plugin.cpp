// "WAVE": PCM sound of WAVE files through the program's WAVE file parser.
#include <algorithm>

#include "encoder/audio/lpcm/wave_file.h"
#include "source/plugin/byte_order.h"
#include "source/plugin/stream_reader_plugins.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

// A format tag marking the extensible WAVE format, whose actual sample format sits in the
// extension of the format chunk.
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

class TWaveReaderFile : public TVFReaderFile {
public:
    explicit TWaveReaderFile(const TVFS_FileAccessIdentifier& identifier) : File(identifier.OpenStream()) {
        Reader = std::make_unique<TWaveFileReader>(*File);
        if (!Reader->GetPCMFormat(Format))
            throw EWaveFileError(SIllegalWaveFile);
        uint16_t tag = Format.FormatTag;
        // In the extensible format the channel mask lies at byte 20 of the format chunk and the
        // actual tag at byte 24, so 26 bytes are needed to read both.
        if (tag == kWaveFormatExtensible && Reader->GetFormatSize() >= 26) {
            ChannelMask = riff::LE32(Reader->GetFormat() + 20);
            tag = riff::LE16(Reader->GetFormat() + 24);
        }
        // Whole bytes per sample, rounded up: 12 bits give 2 and 24 bits give 3.
        const int bytes = (Format.BitsPerSample + 7) / 8;
        if (tag != WaveFormatTag_PCM)
            throw EWaveFileError(FormatText("The sound is not PCM (format tag 0x%04X).", Format.FormatTag));
        // Only interleaved frames of whole bytes are accepted: stereo 16-bit must have a
        // BlockAlign of 2 × 2 = 4.
        if (Format.Channels == 0 || Format.SamplesPerSec == 0 || bytes < 1 || bytes > 4 ||
            Format.BlockAlign != Format.Channels * bytes)
            throw EWaveFileError(SIllegalWaveFile);
    }

    uint32_t GetStreams() override { return VF_STREAM_AUDIO; }

    bool GetAudioInfo(TVF_StreamInfo_Audio& info) override {
        // The frame count drops any trailing partial frame: 1001 data bytes at BlockAlign 4 give
        // 250 frames.
        FillAudioStreamInfo(info, static_cast<uint64_t>(Reader->GetDataSize() / Format.BlockAlign),
                            Format.SamplesPerSec, Format.Channels, Format.BitsPerSample, Format.BlockAlign);
        return true;
    }

    bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) override {
        // Frames are limited by the request, the buffer and 1 GiB of bytes, so the byte count fits
        // the int32 that ReadData takes; count 1000, bufferSize 2000 and BlockAlign 4 give 500.
        const int64_t frames = std::min<int64_t>({count, bufferSize / Format.BlockAlign, (1 << 30) / Format.BlockAlign});
        if (first < 0 || frames <= 0)
            return false;
        const int32_t got = Reader->ReadData(buffer, static_cast<int32_t>(frames * Format.BlockAlign),
                                             first * Format.BlockAlign);
        // A trailing partial frame in the bytes read is not counted.
        read = static_cast<uint32_t>(got / Format.BlockAlign);
        return read > 0;
    }

    bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) override {
        if (query == VF_QUERY_CHANNEL_LAYOUT) {
            uint64_t mask = ChannelMask;
            // When the file gives no mask, mono and stereo get a default layout; other channel
            // counts answer nothing.
            if (mask == 0 && Format.Channels <= 2)
                mask = Format.Channels == 1 ? 0x4 : 0x3;
            return mask != 0 && AnswerQuery(buffer, bufferSize, mask);
        }
        if (query == VF_QUERY_FORMAT_TEXT && index == VF_STREAM_AUDIO)
            return AnswerQueryText(buffer, bufferSize, FormatText("PCM %d-bit", Format.BitsPerSample));
        return false;
    }

private:
    // File is declared before Reader, so Reader, which reads through *File, is destroyed first.
    std::unique_ptr<TLargeStream> File;
    std::unique_ptr<TWaveFileReader> Reader;
    TWavePCMFormat Format;
    // Non-zero only when an extensible format chunk carried a mask.
    uint32_t ChannelMask = 0;
};

// Describes the plug-in: its name, title, file filter, the audio stream kind and
// OpenWaveReaderFile as its opener.
constexpr TVFReaderPluginDesc kWavePlugin{"WAVE", "WAVE File Reader", "WAVE file(*.wav)|*.wav", VF_STREAM_AUDIO,
                                          &OpenWaveReaderFile};

} // namespace

std::unique_ptr<TVFReaderFile> OpenWaveReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return std::make_unique<TWaveReaderFile>(identifier);
}

TVF_PluginClass WavePluginClass() {
    return TVFReaderPlugin<kWavePlugin>::MakeClass(0, "PCM sound of WAVE files, also from a pipe (\"-\" is standard "
                                                      "input).");
}

} // namespace quillset
