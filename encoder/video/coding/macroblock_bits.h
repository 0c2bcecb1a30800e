// The exact length in bits of a macroblock as the syntax writer would write it, without writing:
// the rate term of the rate-distortion decisions. Lengths come from the code tables of
// ISO/IEC 13818-2 Annex B; the writer's own choices (skipping, "No MC", the quantiser flag) are
// taken by the same functions the writer uses.
#pragma once

#include <array>
#include <cstdint>

#include "encoder/video/macroblock_info.h"
#include "encoder/video/syntax/syntax_state.h"

namespace quillset {

// Lengths of the run/level codes of one DCT coefficient table, the sign bit included; escapes
// where the table has no code.
struct TRunLevelLengths {
    static constexpr int32_t kMaxLevel = 64; // larger magnitudes all take the escape
    // [run 0..63][|level| 0..kMaxLevel]; level 0 unused.
    std::array<std::array<uint8_t, kMaxLevel + 1>, 64> Length{};
    int32_t EndOfBlock = 2;
    int32_t EscapeShort = 24; // the escape of |level| <= 127 (MPEG-1: 20)
    int32_t EscapeLong = 24;  // larger magnitudes (MPEG-1: 28)

    // The same lengths by level: [|level| 0..kMaxLevel][run 0..63].
    std::array<std::array<uint8_t, 64>, kMaxLevel + 1> LengthByLevel{};
    std::array<uint8_t, 64> EscapeShortByRun{};
    std::array<uint8_t, 64> EscapeLongByRun{};

    int32_t Of(int32_t run, int32_t magnitude) const {
        if (magnitude <= kMaxLevel)
            return Length[static_cast<size_t>(run)][static_cast<size_t>(magnitude)];
        return magnitude <= 127 ? EscapeShort : EscapeLong;
    }
    // The lengths of |level| `magnitude` (>= 1) for every run.
    const uint8_t* ByLevel(int32_t magnitude) const {
        if (magnitude <= kMaxLevel)
            return LengthByLevel[static_cast<size_t>(magnitude)].data();
        return magnitude <= 127 ? EscapeShortByRun.data() : EscapeLongByRun.data();
    }
};

// The lengths of table zero (B.14) or table one (B.15) with the MPEG-1 or MPEG-2 escape.
const TRunLevelLengths& RunLevelLengths(bool tableOne, bool mpeg2);

// Bits of the dct_dc_size code and the differential of an intra DC difference.
int32_t IntraDCBits(int32_t difference, bool luminance);

// Bits of the run/level pairs of a block from scan position `start`, with the end of block.
// With firstSpecial a first pair of run 0 and |level| 1 takes the short "1s" code.
int32_t BlockLevelBits(const int16_t* block, const uint8_t* scan, int32_t start, const TRunLevelLengths& lengths,
                       bool firstSpecial);

// BlockLevelBits for a block whose non-zero levels are the bits of `nonZero` (storage order),
// with `scanPosition` the inverse of the scan: visits the non-zero levels only.
int32_t SparseBlockLevelBits(const int16_t* block, uint64_t nonZero, const uint8_t* scan, const uint8_t* scanPosition,
                             int32_t start, const TRunLevelLengths& lengths, bool firstSpecial);

// Everything a macroblock takes in the stream at the writer's present state (the macroblock
// before it written): the address increment, type, motion and DCT type, quantiser, vectors,
// coded block pattern and blocks; 0 when the writer would skip it. `mb` as handed to the writer
// (flags, motion type, vectors, QuantiserCode); `blocks` its levels.
int32_t MacroblockBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb,
                       const int16_t* blocks, const int32_t* levelBits = nullptr);

// The bits of the prediction part of a non-intra macroblock coded with a residual: its type
// code, motion type and vectors (no quantiser change, no coded block pattern).
int32_t PredictionBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb);

// The bits of one component (0 horizontal, 1 vertical) of the frame vector of direction s (0
// forward, 1 backward) of a macroblock at (mbX, mbY) against the writer's predictors, for the
// values centre - 1, centre and centre + 1; a frame vector takes the sum of its two components'.
void FrameVectorComponentBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, int32_t centre, int32_t s,
                              int32_t component, int32_t (&bits)[3]);

// The header part of MacroblockBits (everything but the block levels) and the per-block bits.
struct TMacroblockBits {
    int32_t Header = 0;
    std::array<int32_t, kMBMaxBlocks> Block{};
    bool Skipped = false;
    int32_t Total() const;
};
// `levelBits`, when given, holds each block's run/level bits with its end of block (for intra
// blocks without the DC) as BlockLevelBits would count them.
TMacroblockBits MeasureMacroblockBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb,
                                      const int16_t* blocks, const int32_t* levelBits = nullptr);

} // namespace quillset
