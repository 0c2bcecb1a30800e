/*
 * Works over the packet indexes. Video pictures can be numbered by presentation time or by a given
 * order; StartPacket then reads the Display and Shown that OrderAsShown fills. For audio, a sample
 * position is found in FirstSample by binary search.
 */
#include "source/ffmpeg/packet_index.h"

#include <algorithm>
#include <numeric>

namespace quillset::ffmpeg {

// Returns before touching Display or Shown when any shown packet lacks a time or two times tie.
bool TVideoIndex::OrderByTimes() {
    std::vector<int32_t> shown;
    for (size_t i = 0; i < Packets.size(); ++i) {
        if (Display[i] < 0)
            continue;
        if (Packets[i].Pts == kNoTime)
            return false;
        shown.push_back(static_cast<int32_t>(i));
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [this](int32_t a, int32_t b) { return Packets[a].Pts < Packets[b].Pts; });
    for (size_t i = 1; i < shown.size(); ++i)
        if (Packets[shown[i]].Pts == Packets[shown[i - 1]].Pts)
            return false;
    OrderAsShown(shown);
    return true;
}

// Packets missing from the list become -1. Every entry must be a valid packet number.
void TVideoIndex::OrderAsShown(const std::vector<int32_t>& shownPackets) {
    std::fill(Display.begin(), Display.end(), -1);
    Shown = shownPackets;
    for (size_t picture = 0; picture < Shown.size(); ++picture)
        Display[Shown[picture]] = static_cast<int32_t>(picture);
}

// Walks back from the picture's packet. Example: a key packet whose Display is 7 is passed over
// for picture 6. Packet 0 is the fallback whether it is a key packet or not.
int32_t TVideoIndex::StartPacket(int32_t picture) const {
    for (int32_t packet = Shown[picture]; packet > 0; --packet)
        if (Packets[packet].Key && Display[packet] <= picture)
            return packet;
    return 0;
}

int32_t TVideoIndex::PreviousKey(int32_t packet) const {
    while (--packet > 0)
        if (Packets[packet].Key)
            return packet;
    return 0;
}

// upper_bound finds the first packet starting after the sample, and the one before it holds the
// sample. Example: FirstSample 0, 1152, 2304 and sample 1200 give packet 1. Negative samples and
// an empty index give 0.
int32_t TAudioIndex::PacketOfSample(int64_t sample) const {
    const auto after = std::upper_bound(FirstSample.begin(), FirstSample.end(), sample);
    return std::max<int32_t>(0, static_cast<int32_t>(after - FirstSample.begin()) - 1);
}

} // namespace quillset::ffmpeg
