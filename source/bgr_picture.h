// A decoded picture in the plug-in picture format: 24-bit BGR, rows top-down, Width * 3 bytes
// each. Shared by the readers that decode whole pictures and the decoders behind them.
#pragma once

#include <cstdint>
#include <vector>

namespace quillset {

struct TBGRPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels; // rows of Width × 3 bytes, top row first
};

} // namespace quillset
