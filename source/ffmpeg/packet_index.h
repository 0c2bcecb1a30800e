// The index of one stream's packets in decoding order, built by one pass over the file and kept
// for the open file: for video, which packet shows which picture and where decoding must start for
// a picture; for audio, where each packet's samples lie.
#pragma once

#include <cstdint>
#include <vector>

namespace quillset::ffmpeg {

constexpr int64_t kNoTime = INT64_MIN;

struct TPacketEntry {
    int64_t Pts = kNoTime;   // in the stream's time base
    int64_t Dts = kNoTime;
    int64_t Pos = -1;        // byte position in the file (or in the elementary stream), -1 unknown
    int32_t Size = 0;
    bool Key = false;        // decoding may start here
};

class TVideoIndex {
public:
    std::vector<TPacketEntry> Packets;  // decoding order
    std::vector<int32_t> Display;       // per packet: the picture it shows, -1 for none
    std::vector<int32_t> Shown;         // per picture: its packet

    void Add(const TPacketEntry& entry, bool shown) {
        Packets.push_back(entry);
        Display.push_back(shown ? 0 : -1);
    }
    int32_t PictureCount() const { return static_cast<int32_t>(Shown.size()); }

    // Numbers the shown packets by presentation time. False (nothing changed) when a shown packet
    // has no time or two share one: the times cannot say the order.
    bool OrderByTimes();
    // Numbers the pictures in the order given (packet numbers as a decoder showed them).
    void OrderAsShown(const std::vector<int32_t>& shownPackets);

    // The key packet decoding starts at for the picture: the last key packet at or before the
    // picture's own packet that is not shown after the picture (a key picture shown later may need
    // pictures before it for the ones it precedes). 0 when there is none.
    int32_t StartPacket(int32_t picture) const;
    // The key packet before `packet` (0 when there is none).
    int32_t PreviousKey(int32_t packet) const;
    // `packet` when it is a key packet, else the key packet before it.
    int32_t KeyAtOrBefore(int32_t packet) const { return Packets[packet].Key ? packet : PreviousKey(packet); }
};

class TAudioIndex {
public:
    std::vector<TPacketEntry> Packets;
    std::vector<int64_t> FirstSample;   // per packet: the position of its first decoded sample
    std::vector<int32_t> Samples;       // per packet: samples it decodes to
    int64_t TotalSamples = 0;
    bool CountsExact = true;            // every count is known, not estimated

    void Add(const TPacketEntry& entry, int32_t samples, bool exact) {
        Packets.push_back(entry);
        FirstSample.push_back(TotalSamples);
        Samples.push_back(samples);
        TotalSamples += samples;
        CountsExact = CountsExact && exact;
    }
    int32_t PacketCount() const { return static_cast<int32_t>(Packets.size()); }
    // The packet whose samples hold `sample` (the last packet for positions past the end).
    int32_t PacketOfSample(int64_t sample) const;
};

} // namespace quillset::ffmpeg
