// Where decoders take their packets from: a stream of one file's packets in decoding order, numbered
// as its index numbers them, that can restart at any indexed packet.
#pragma once

#include <cstdint>

struct AVPacket;

namespace quillset::ffmpeg {

class TPacketSource {
public:
    virtual ~TPacketSource() = default;
    // The next packet delivered is packet `number` of the index. Raises EMovieError when the
    // source cannot get there.
    virtual void SeekTo(int32_t number) = 0;
    // The next packet into `packet` (replacing what it held) and its index number. False at the end
    // of the stream or at damage that ends it.
    virtual bool Next(AVPacket* packet, int32_t& number) = 0;
};

} // namespace quillset::ffmpeg
