// The 16x16 frame-candidate SADs one search object has measured for its latest macroblock, by
// half-sample position. The sum of absolute differences of a candidate depends only on the
// macroblock, the position and the two (unchanging) planes of the search, so a search leaves
// what it measured for the rate refinement of the same macroblock, which then measures only the
// positions not seen yet; a position offered twice is measured once.
#pragma once

#include <array>
#include <cstdint>

namespace quillset {

class TFrameSadMemo {
public:
    TFrameSadMemo() { Keys.fill(kEmpty); }

    // Starts the macroblock at (x, y): forgets the positions of any other macroblock.
    void Begin(int32_t x, int32_t y) {
        if (x == X && y == Y)
            return;
        X = x;
        Y = y;
        Count = 0;
        Keys.fill(kEmpty);
    }

    // The SAD of half-sample position (hx, hy) (both in 0..65535): the recorded one, or
    // `measure()`, recorded while the memo has room.
    template <typename Measure>
    int32_t Get(int32_t hx, int32_t hy, Measure&& measure) {
        const uint32_t key = KeyOf(hx, hy);
        uint32_t slot = SlotOf(key);
        while (Keys[slot] != kEmpty) {
            if (Keys[slot] == key)
                return Sads[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        const int32_t sad = measure();
        if (Count < kMostEntries) {
            Keys[slot] = key;
            Sads[slot] = sad;
            ++Count;
        }
        return sad;
    }

private:
    static constexpr uint32_t kSlots = 128; // a power of two
    static constexpr int32_t kMostEntries = 96;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    static uint32_t KeyOf(int32_t hx, int32_t hy) {
        return static_cast<uint32_t>(hx) | static_cast<uint32_t>(hy) << 16;
    }
    static uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> 25; }

    int32_t X = -1, Y = -1;
    int32_t Count = 0;
    std::array<uint32_t, kSlots> Keys{};
    std::array<int32_t, kSlots> Sads{};
};

} // namespace quillset
