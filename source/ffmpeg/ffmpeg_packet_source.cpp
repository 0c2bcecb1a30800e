#include "source/ffmpeg/ffmpeg_packet_source.h"

#include <algorithm>

namespace quillset::ffmpeg {

namespace {

// Packets read after a seek before one of them is recognised: beyond this the seek has failed.
constexpr size_t kUnrecognisedLimit = 256;
// Seeks by time tried, each from an earlier key packet, before reading from the start.
constexpr int32_t kTimeSeekTries = 3;

int64_t SeekTime(const TPacketEntry& entry) {
    if (entry.Dts == kNoTime)
        return entry.Pts;
    if (entry.Pts == kNoTime)
        return entry.Dts;
    return std::min(entry.Pts, entry.Dts);
}

} // namespace

TFFmpegPacketSource::TFFmpegPacketSource(std::unique_ptr<TFFmpegInput> input, int stream,
                                         const std::vector<TPacketEntry>& packets, bool atStart)
    : Input(std::move(input)), Stream(stream), Packets(packets), Expected(atStart ? 0 : -1) {
    Input->KeepStreams({stream});
    bool timesUnique = true;
    for (size_t i = 0; i < Packets.size(); ++i) {
        const TPacketEntry& entry = Packets[i];
        if (entry.Pos < 0 || !ByPosition.emplace(entry.Pos, static_cast<int32_t>(i)).second)
            PositionsUnique = false;
        const int64_t time = entry.Dts != kNoTime ? entry.Dts : entry.Pts;
        if (time == kNoTime || !ByTime.emplace(time, static_cast<int32_t>(i)).second)
            timesUnique = false;
    }
    if (!PositionsUnique)
        ByPosition.clear();
    if (!timesUnique)
        ByTime.clear();
}

int32_t TFFmpegPacketSource::Identify(const AVPacket& packet) const {
    if (PositionsUnique && packet.pos >= 0) {
        const auto found = ByPosition.find(packet.pos);
        return found != ByPosition.end() && SizeIs(found->second, packet) ? found->second : -1;
    }
    const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    const auto found = ByTime.find(time);
    if (found == ByTime.end() || !SizeIs(found->second, packet))
        return -1;
    const TPacketEntry& entry = Packets[found->second];
    const bool sameTimes = entry.Pts == (packet.pts == AV_NOPTS_VALUE ? kNoTime : packet.pts) &&
                           entry.Dts == (packet.dts == AV_NOPTS_VALUE ? kNoTime : packet.dts);
    return sameTimes ? found->second : -1;
}

int32_t TFFmpegPacketSource::KeyBefore(int32_t packet) const {
    while (--packet > 0)
        if (Packets[packet].Key)
            return packet;
    return 0;
}

TFFmpegPacketSource::TArrival TFFmpegPacketSource::ReadUpTo(int32_t number) {
    Ready.clear();
    std::deque<TPacketPtr> unknown; // read since the last recognised packet
    for (;;) {
        TPacketPtr packet = NewPacket();
        if (!Input->ReadPacket(packet.get()))
            return TArrival::Lost;
        int32_t found = Identify(*packet);
        if (found < 0 && Expected >= 0 && SizeIs(Expected, *packet))
            found = Expected; // in step: a packet without a position or time of its own
        if (found < 0) {
            if (unknown.size() == kUnrecognisedLimit)
                return TArrival::Lost;
            unknown.push_back(std::move(packet));
            continue;
        }
        // Count back over the packets before it whose sizes agree with the index.
        int32_t first = found;
        while (!unknown.empty() && SizeIs(first - 1, *unknown.back())) {
            Ready.push_front({std::move(unknown.back()), --first});
            unknown.pop_back();
        }
        unknown.clear();
        Ready.push_back({std::move(packet), found});
        Expected = found + 1;
        if (first > number) {
            Ready.clear();
            return TArrival::Late;
        }
        if (found >= number) {
            while (Ready.front().Number < number)
                Ready.pop_front();
            return TArrival::Reached;
        }
        Ready.clear();
    }
}

bool TFFmpegPacketSource::SeekAndReach(int64_t time, int32_t number) {
    Expected = -1;
    return time != kNoTime && av_seek_frame(Input->Context(), Stream, time, AVSEEK_FLAG_BACKWARD) >= 0 &&
           ReadUpTo(number) == TArrival::Reached;
}

void TFFmpegPacketSource::SeekTo(int32_t number) {
    if (!Ready.empty() && Ready.front().Number == number)
        return; // waiting there already
    if (Ready.empty() && Expected == number)
        return; // the next packet read is that one
    int32_t key = number;
    while (key > 0 && !Packets[key].Key)
        --key;
    // Demuxers that seek by presentation time (MP4, MOV) land on the key packet itself only at its
    // presentation time: at its earlier decoding time they go back a whole group, read in vain.
    // Demuxers that seek by decoding time may land beyond the key packet at its presentation time:
    // once that happens, this file seeks by decoding time only.
    const TPacketEntry& entry = Packets[key];
    if (SeekByPresentation && entry.Pts != kNoTime && entry.Pts != SeekTime(entry)) {
        if (SeekAndReach(entry.Pts, number))
            return;
        SeekByPresentation = false;
    }
    for (int32_t attempt = 0; attempt < kTimeSeekTries; ++attempt, key = KeyBefore(key)) {
        if (SeekAndReach(SeekTime(Packets[key]), number))
            return;
        if (key == 0)
            break;
    }
    Input->Reopen();
    Expected = 0;
    if (ReadUpTo(number) != TArrival::Reached)
        Fail(Input->Name(), "packet " + std::to_string(number) + " of stream " + std::to_string(Stream) +
                                " is not found again after reading the file from its start");
}

bool TFFmpegPacketSource::Next(AVPacket* packet, int32_t& number) {
    if (!Ready.empty()) {
        av_packet_move_ref(packet, Ready.front().Packet.get());
        number = Ready.front().Number;
        Ready.pop_front();
        return true;
    }
    if (!Input->ReadPacket(packet))
        return false;
    const int32_t found = Identify(*packet);
    number = found >= 0 ? found : Expected;
    if (number >= 0)
        Expected = number + 1;
    return true;
}

} // namespace quillset::ffmpeg
