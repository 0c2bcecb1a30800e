// Rate-distortion optimised quantisation of one block: the levels that give the least
// distortion + lambda x bits, with the real lengths of the run/level codes (a trellis over the
// coefficients whose nearest level is not zero, in scan order). Distortion is measured on the
// transform coefficients, which the orthonormal DCT of ISO/IEC 13818-2, Annex A makes equal to
// the distortion of the pixels.
#pragma once

#include <array>
#include <cstdint>

#include "encoder/kernels/quality_kernels.h"
#include "encoder/video/coding/macroblock_bits.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

struct TTrellisBlockParams {
    const TQualityKernels* Kernels = nullptr;
    bool Intra = false;                  // intra: position 0 (the DC) is left alone
    const int32_t* Multipliers = nullptr; // 64 reconstruction multipliers (quantiser scale x weight)
    const uint8_t* Scan = nullptr;        // scan position -> transposed index
    const uint8_t* ScanPosition = nullptr; // transposed index -> scan position
    const TRunLevelLengths* Lengths = nullptr;
    double Lambda = 0.0;                 // per bit, in squared coefficient units
    int32_t LevelLimit = 2047;           // the largest |level| the syntax carries
};

// What the quantised block costs.
struct TTrellisBlockResult {
    int32_t Bits = 0;        // run/level codes and end of block; 0 for a non-intra block left uncoded
    int64_t Distortion = 0;  // squared coefficient error over the positions quantised here
    int32_t LevelSum = 0;    // sum of |level| over those positions
};

// Quantises `block` (64 coefficients within -4096..4095, transposed order) in place into levels.
// Non-intra blocks may come out all zero (not coded); the first pair of a non-intra block takes
// the short "1s" code where it can.
TTrellisBlockResult TrellisQuantizeBlock(int16_t* block, const TTrellisBlockParams& params);

} // namespace quillset
