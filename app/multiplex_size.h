// The bytes a system stream really takes: its packs as the multiplexer writes them, with their
// pack and packet headers, the time stamps of the pictures, the padding that closes a group of
// pictures where the next one must open a pack, the DVD-Video navigation pack of every group, and
// the sector clock of the Video-CD. The flat 2048/2012 overhead of the rate summary misses the
// navigation packs and the padding, so a size fitted with it alone comes out too large.
#pragma once

#include <cstdint>

#include "config/model/mpeg_config.h"

namespace quillset {

// How the multiplexer lays out one output form.
struct TMultiplexLayout {
    int32_t PackSize = 2048;
    int32_t VideoPayload = 0;      // payload of a video pack without time stamps
    int32_t PictureStampBytes = 0; // header bytes a pack opening a picture adds (0: included above)
    int32_t AudioPayload = 0;      // payload of an audio pack
    bool NavigationPacks = false;  // one more pack per group of pictures (DVD-Video)
    bool GroupOpensPack = false;   // a group of pictures opens a pack: the one before is padded
    int32_t SectorsPerSecond = 0;  // a constant sector clock (Video-CD), 0 for packs as needed
    int32_t FixedPacks = 0;        // packs at the start and the end
};

// The layout of the configuration's system stream; dvdVideo: a program stream written in the
// DVD-Video form. Only for system outputs (IsSystemOutput).
TMultiplexLayout GetMultiplexLayout(const TMPEGConfig& config, bool dvdVideo);

// The groups of pictures a movie of `frames` pictures over `seconds` is expected to hold: its
// pictures over the configured group length, and one more every four seconds for the groups a
// detected scene change opens, with a reserve of half the root of the count.
double ExpectedGroupCount(const TMPEGConfig& config, int64_t frames, long double seconds);

// Bytes of the system stream for `seconds` of `frames` pictures with the configuration's video and
// audio rates (the average where there is one, else the maximum). Two-pass variable rate video
// counts 1 % above its average, as far as its rate control may end from it; constant rate 0.2 %.
int64_t EstimateMultiplexedSize(const TMPEGConfig& config, bool dvdVideo, int64_t frames, long double seconds);

} // namespace quillset
