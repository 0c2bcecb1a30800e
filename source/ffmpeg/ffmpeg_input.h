// An open container: libavformat over a file path or over one of the program's random-access
// streams, with the streams a reader does not want switched off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/ffmpeg/ffmpeg_support.h"

namespace quillset {
class TLargeStream;
}

namespace quillset::ffmpeg {

// How much an opening learns about the streams.
enum class TInputProbe : uint8_t {
    // Reads into the streams (decoding their first packets) until their parameters are known.
    Streams,
    // Only the container's header where it lists all the streams: enough for reading the packets
    // of a stream an earlier opening has probed. Containers without such a header are probed.
    Header,
};

class TFFmpegInput {
public:
    // Opens and probes the file. Raises EMovieError naming the file and the problem.
    explicit TFFmpegInput(const std::string& path, TInputProbe probe = TInputProbe::Streams);
    // The same over a random-access stream (not owned; several inputs may share it). `name` is
    // used in messages and as the format hint.
    TFFmpegInput(TLargeStream& stream, const std::string& name, TInputProbe probe = TInputProbe::Streams);
    ~TFFmpegInput();
    TFFmpegInput(const TFFmpegInput&) = delete;
    TFFmpegInput& operator=(const TFFmpegInput&) = delete;

    AVFormatContext* Context() const { return Format.get(); }
    const std::string& Name() const { return Name_; }

    // Reads only the listed streams from now on.
    void KeepStreams(const std::vector<int>& streams);
    // Back to the start by opening the file again (the streams kept stay the same).
    void Reopen();

    // The next packet of a kept stream. False at the end; at damage too, with DamageText set.
    bool ReadPacket(AVPacket* packet);
    // Bytes read so far and the file size (0 when unknown), for progress.
    int64_t BytesRead() const;
    int64_t FileSize() const;

    std::string DamageText;

private:
    struct TStreamIo;

    void Open();

    std::string Path;
    std::string Name_;
    TLargeStream* Stream = nullptr;
    TInputProbe Probe;
    std::unique_ptr<TStreamIo> Io;
    TFormatContext Format;
    std::vector<int> Kept;
};

} // namespace quillset::ffmpeg
