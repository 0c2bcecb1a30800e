#include "encoder/video/coding/trellis_quantiser.h"

#include <algorithm>
#include <bit>

#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

namespace {

// A coded coefficient follows one of the last few coded candidates: leaving more than a few
// candidates in a row at zero to save bits is never worth their distortion in practice, and the
// window keeps the search linear in the number of candidates.
constexpr int32_t kPredecessorWindow = 6;

// One coefficient that may be coded: its scan position and up to two levels to choose from
// (the nearest reconstruction and the level one below it), with the change in distortion each
// brings against leaving the coefficient at 0.
struct TTrellisNode {
    int32_t Position;
    int32_t Index;
    bool Negative;
    int32_t Levels[2];
    int32_t DeltaDistortion[2];
    int32_t Choices;
};

} // namespace

TTrellisBlockResult TrellisQuantizeBlock(int16_t* block, const TTrellisBlockParams& params) {
    const bool intra = params.Intra;
    const int32_t start = intra ? 1 : 0;
    alignas(32) int16_t levels[64];
    alignas(32) int32_t nearDelta[64];
    alignas(32) int32_t belowDelta[64];
    const TQualityKernels& k = *params.Kernels;
    int64_t zeroDistortion =
        k.TrellisPrepare(block, params.Multipliers, intra ? 1 : 0, params.LevelLimit, levels, nearDelta, belowDelta);
    if (intra) {
        zeroDistortion -= static_cast<int64_t>(block[0]) * block[0];
        levels[0] = 0;
    }
    // The candidates in scan order.
    uint64_t candidates = ScanOrderMask(k.NonZeroMask(levels), params.ScanPosition);
    TTrellisNode nodes[64];
    int32_t count = 0;
    for (; candidates != 0; candidates &= candidates - 1) {
        const int32_t position = std::countr_zero(candidates);
        const int32_t index = params.Scan[position];
        TTrellisNode& n = nodes[count++];
        n.Position = position;
        n.Index = index;
        n.Negative = block[index] < 0;
        n.Levels[0] = levels[index];
        n.DeltaDistortion[0] = nearDelta[index];
        n.Levels[1] = levels[index] - 1;
        n.DeltaDistortion[1] = belowDelta[index];
        n.Choices = levels[index] > 1 ? 2 : 1;
    }
    const int16_t dc = block[0];
    std::fill(block, block + 64, int16_t{0});
    if (intra)
        block[0] = dc;

    TTrellisBlockResult result;
    result.Distortion = zeroDistortion;
    const TRunLevelLengths& lengths = *params.Lengths;
    if (count == 0) {
        result.Bits = intra ? lengths.EndOfBlock : 0;
        return result;
    }
    // Costs in fixed point: distortion x 64 + lambda x 64 x bits.
    const int64_t lambda = std::max<int64_t>(1, static_cast<int64_t>(params.Lambda * 64.0 + 0.5));
    // cost[i][c]: the least cost of the levels up to node i with node i coded at choice c; the
    // transition into a node depends on its own level and run only, so a predecessor offers
    // its cheaper choice (bestCost, bestChoice).
    int64_t cost[64][2];
    int64_t bestCost[64];
    int8_t bestChoice[64];
    int8_t from[64][2]; // predecessor node; -1 for the first coded node
    uint8_t pairBits[64][2];
    int32_t positions[64]; // of the nodes, packed for the predecessor search
    for (int32_t i = 0; i < count; ++i)
        positions[i] = nodes[i].Position;
    // The least cost into node i at its first `choices` choices: one pass over the predecessors
    // for them all. The predecessor (+1, 0 for none) and the pair's bits share one word: the
    // comparisons are unpredictable, so they select without branches.
    const auto enter = [&]<int32_t choices>(int32_t i) {
        const TTrellisNode& n = nodes[i];
        const int32_t first = std::max(0, i - kPredecessorWindow);
        const int32_t firstRun = n.Position - start;
        const uint8_t* runBits[choices];
        int64_t best[choices];
        int32_t bestFromBits[choices];
        for (int32_t c = 0; c < choices; ++c) {
            const int32_t level = n.Levels[c];
            runBits[c] = lengths.ByLevel(level);
            const int32_t bits = !intra && firstRun == 0 && level == 1 ? 2 : runBits[c][firstRun];
            best[c] = lambda * bits;
            bestFromBits[c] = bits;
        }
        for (int32_t j = first; j < i; ++j) {
            const int32_t run = n.Position - positions[j] - 1;
            for (int32_t c = 0; c < choices; ++c) {
                const int32_t b = runBits[c][run];
                const int64_t candidate = bestCost[j] + lambda * b;
                const bool better = candidate < best[c];
                best[c] = better ? candidate : best[c];
                bestFromBits[c] = better ? ((j + 1) << 8 | b) : bestFromBits[c];
            }
        }
        for (int32_t c = 0; c < choices; ++c) {
            cost[i][c] = best[c] + 64 * static_cast<int64_t>(n.DeltaDistortion[c]);
            from[i][c] = static_cast<int8_t>((bestFromBits[c] >> 8) - 1);
            pairBits[i][c] = static_cast<uint8_t>(bestFromBits[c] & 0xFF);
        }
    };
    for (int32_t i = 0; i < count; ++i) {
        const bool two = nodes[i].Choices > 1;
        if (two)
            enter.template operator()<2>(i);
        else
            enter.template operator()<1>(i);
        const bool second = two && cost[i][1] < cost[i][0];
        bestCost[i] = cost[i][second ? 1 : 0];
        bestChoice[i] = static_cast<int8_t>(second ? 1 : 0);
    }
    // The end: the last coded node and the end of block, or nothing coded at all.
    const int64_t end = lambda * lengths.EndOfBlock;
    int64_t best = intra ? end : 0;
    int32_t last = -1;
    for (int32_t i = 0; i < count; ++i)
        if (bestCost[i] + end < best) {
            best = bestCost[i] + end;
            last = i;
        }
    result.Bits = intra || last >= 0 ? lengths.EndOfBlock : 0;
    for (int32_t i = last, c = last >= 0 ? bestChoice[last] : 0; i >= 0;) {
        const TTrellisNode& n = nodes[i];
        const int32_t level = n.Levels[c];
        block[n.Index] = static_cast<int16_t>(n.Negative ? -level : level);
        result.Bits += pairBits[i][c];
        result.Distortion += n.DeltaDistortion[c];
        result.LevelSum += level;
        const int32_t j = from[i][c];
        c = j >= 0 ? bestChoice[j] : 0;
        i = j;
    }
    return result;
}

} // namespace quillset
