// The packets of one stream of a libavformat input, numbered by the stream's index. Restarting at
// a packet seeks by the time stamps of the key packets before it and recognises the packets read
// afterwards by file position and size (or time stamps and size); packets a parser cut anew
// after the seek are recognised by their sizes, counting back from the first one recognised. A
// seek that lands late is retried from an earlier key packet; where seeking does not work the
// file is read again from its start.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "source/ffmpeg/ffmpeg_input.h"
#include "source/ffmpeg/packet_index.h"
#include "source/ffmpeg/packet_source.h"

namespace quillset::ffmpeg {

class TFFmpegPacketSource : public TPacketSource {
public:
    // `packets` is the stream's index, kept by the caller; `atStart` when nothing was read from the
    // input yet.
    TFFmpegPacketSource(std::unique_ptr<TFFmpegInput> input, int stream, const std::vector<TPacketEntry>& packets,
                        bool atStart);

    void SeekTo(int32_t number) override;
    bool Next(AVPacket* packet, int32_t& number) override;

private:
    enum class TArrival { Reached, Late, Lost };
    struct TNumbered {
        TPacketPtr Packet;
        int32_t Number;
    };

    // The index number of a packet read, -1 when none matches.
    int32_t Identify(const AVPacket& packet) const;
    bool SizeIs(int32_t number, const AVPacket& packet) const {
        return number >= 0 && number < static_cast<int32_t>(Packets.size()) && Packets[number].Size == packet.size;
    }
    // Reads until packet `number` arrives; it and the packets after it read so far wait in Ready.
    TArrival ReadUpTo(int32_t number);
    // Seeks the demuxer back to `time` and reads up to packet `number`.
    bool SeekAndReach(int64_t time, int32_t number);
    int32_t KeyBefore(int32_t packet) const;

    std::unique_ptr<TFFmpegInput> Input;
    int Stream;
    const std::vector<TPacketEntry>& Packets;
    std::unordered_map<int64_t, int32_t> ByPosition;
    std::unordered_map<int64_t, int32_t> ByTime;
    bool PositionsUnique = true;
    std::deque<TNumbered> Ready;  // packets recognised and not yet delivered
    int32_t Expected = 0;         // number of the next packet read when in step, -1 when not known
    bool SeekByPresentation = true; // key packets are sought at their presentation time first
};

} // namespace quillset::ffmpeg
