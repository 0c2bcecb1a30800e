// Samples by position from a packet source and its index, as 16-bit interleaved PCM equal to what
// ffmpeg decodes (libswresample converts the decoder's format, as ffmpeg does for -f s16le).
//
// A decoder's output after a restart equals its output from the start only where packets decode on
// their own (PCM, FLAC): those restart at the packet that holds the position. Every other codec
// carries state from packet to packet that a few packets do not rebuild bit for bit (noise
// generators in AAC and AC-3, rounding and filter history in MPEG audio, Vorbis, Opus), so a
// position behind the decoder is decoded from the start of the stream, converting nothing before
// it; reading on needs no restart, and recent samples stay at hand for overlapping reads.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "source/ffmpeg/ffmpeg_support.h"
#include "source/ffmpeg/packet_index.h"
#include "source/ffmpeg/packet_source.h"

namespace quillset::ffmpeg {

// Packets a restart begins before the one holding the position; -1 for codecs that must decode
// from the start.
int32_t AudioRestartPackets(AVCodecID codec);

class TAudioSampleDecoder {
public:
    // Source and index are kept by the caller; the output has the channel layout of `parameters`.
    TAudioSampleDecoder(TPacketSource& source, const TAudioIndex& index, const AVCodecParameters& parameters,
                        const std::string& name);

    int32_t Channels() const { return Layout.nb_channels; }
    // See TMovieFile::ReadSamples.
    int64_t Read(int64_t first, int32_t count, int16_t* pcm);

private:
    void Restart(int64_t sample);
    // Decodes the next frame onto the window (only counting its samples when they all lie before
    // `wanted`); false at the end of the stream.
    bool DecodeNext(int64_t wanted);
    bool Feed();
    void Append(const AVFrame& frame, int64_t position);

    TPacketSource& Source;
    const TAudioIndex& Index;
    std::string Name;
    const AVCodecParameters* Parameters;
    TCodecContext Codec;
    TPacketPtr Packet;
    TFramePtr Frame;
    AVChannelLayout Layout{};
    int Rate = 0;
    int32_t RestartPackets;    // -1: from the start only
    TSwrContext Swr;
    int SwrFormat = -1;
    AVChannelLayout SwrLayout{};
    int SwrRate = 0;
    std::vector<int16_t> Converted;

    std::vector<int16_t> Window;   // decoded samples, interleaved
    int64_t WindowStart = 0;       // position of Window's first sample
    int64_t NextPosition = 0;      // position of the next decoded sample
    std::deque<int32_t> Sent;      // packets sent and not yet decoded (restartable codecs)
    bool Started = false;
    bool Flushed = false;
    bool Ended = false;
};

} // namespace quillset::ffmpeg
