// Pictures by number from a packet source and its index: restarts at the key packet the index names
// for a picture, decodes forward and keeps the picture whose packet number comes out (each packet
// is sent with its index number as time stamp, so the decoder's reordering tells which picture is
// which). Reading on in presentation order continues without a restart.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "source/ffmpeg/ffmpeg_support.h"
#include "source/ffmpeg/packet_index.h"
#include "source/ffmpeg/packet_source.h"

namespace quillset::ffmpeg {

class TVideoFrameDecoder {
public:
    // Source and index are kept by the caller.
    TVideoFrameDecoder(TPacketSource& source, const TVideoIndex& index, const AVCodecParameters& parameters,
                       int32_t threads, const std::string& name);

    // The decoded picture, valid until the next call. Raises EMovieError when the decoder does not
    // deliver it from its key packet nor from the key packet before (damage); such pictures are
    // remembered and fail at once the next time.
    const AVFrame& Decode(int32_t picture);

    // After a picture failed: the first picture the decoder gave after it (the picture count when
    // it gave none).
    int32_t GetPassedTo() const { return PassedTo; }

    // Browsing: a jump decodes on past its picture as far as the decoder needs to give it, rather
    // than ending the stream there, so that the next picture costs one decode.
    void SetBrowsing(bool browsing) { Browsing = browsing; }

    // The packet numbers in the order a decoder shows their pictures, decoding the whole stream once
    // (for files whose time stamps cannot give the order).
    static std::vector<int32_t> ShowOrder(TPacketSource& source, const AVCodecParameters& parameters,
                                          int32_t threads, const std::string& name);

private:
    enum class TStep { Picture, NeedInput, Ended };
    enum class TResult { Done, Damaged, Missing };

    void Restart(int32_t packet);
    // Sends the next packet (or the end of the stream); false when the stream has ended.
    bool Feed(int32_t target);
    TStep Receive();
    TResult TryDecode(int32_t picture, int32_t start, bool jump);

    TPacketSource& Source;
    const TVideoIndex& Index;
    std::string Name;
    TCodecContext Codec;
    TPacketPtr Packet;
    TFramePtr Frame;          // the frame received last
    TFramePtr Current;        // the picture delivered last
    int32_t CurrentPicture = -1;
    int32_t LastFed = -1;     // packet number sent last since the restart, -1: restart needed
    int32_t LastShown = -1;   // picture number received last since the restart
    bool Flushed = false;     // the end of the stream was sent
    int32_t PassedTo = -1;    // after a missing picture: the first picture received after it
    int32_t LastAsked = -1;   // the picture asked for last
    bool DrainEarly = false;  // this restart ends the stream right after the picture's packet
    bool Browsing = false;    // jumps do not end the stream early
    bool DrainedEarly = false;
    std::set<int32_t> Undecodable;
};

} // namespace quillset::ffmpeg
