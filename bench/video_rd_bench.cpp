// The per-block and per-macroblock steps of the quality tools' rate-distortion coding: the
// trellis quantiser on intra and non-intra blocks of typical content, and the exact bit count of
// a macroblock at the writer's state. Items are blocks or macroblocks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "encoder/kernels/quality_kernels.h"
#include "encoder/video/coding/macroblock_bits.h"
#include "encoder/video/coding/trellis_quantiser.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {
namespace {

// Residual-like coefficients: a few large low frequencies, small ones elsewhere.
void FillCoefficients(int16_t* block, std::mt19937& rng, int32_t spread) {
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t limit = i < 12 ? spread : 12;
        block[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * limit + 1)) - limit);
    }
}

// `scale`: the quantiser scale (8 codes the residual finely; 24 leaves few levels, as in B pictures).
void Trellis(benchmark::State& state, bool intra, int32_t scale) {
    TQualityKernels kernels;
    FillQualityKernels(kernels, ActiveFeatures());
    int32_t multipliers[64];
    for (int32_t i = 0; i < 64; ++i)
        multipliers[i] = scale * (intra ? 16 + i / 2 : 16);
    TTrellisBlockParams params;
    params.Kernels = &kernels;
    params.Intra = intra;
    params.Multipliers = multipliers;
    params.Scan = CoefficientScan(false).data();
    params.ScanPosition = ScanPositions(false).data();
    params.Lengths = &RunLevelLengths(intra, true);
    params.Lambda = 0.325 * scale * scale;
    std::mt19937 rng(7);
    constexpr int32_t kBlocks = 4096; // more than a branch predictor can learn by heart
    static int16_t inputs[kBlocks][64];
    for (auto& block : inputs)
        FillCoefficients(block, rng, intra ? 600 : 150);
    int64_t blocks = 0;
    for (auto _ : state) {
        for (const auto& input : inputs) {
            int16_t block[64];
            std::memcpy(block, input, sizeof(block));
            benchmark::DoNotOptimize(TrellisQuantizeBlock(block, params));
        }
        blocks += kBlocks;
    }
    state.SetItemsProcessed(blocks);
}

void BM_TrellisQuantizeBlock_Intra(benchmark::State& state) { Trellis(state, true, 8); }
void BM_TrellisQuantizeBlock_NonIntra(benchmark::State& state) { Trellis(state, false, 8); }
void BM_TrellisQuantizeBlock_NonIntraCoarse(benchmark::State& state) { Trellis(state, false, 24); }

void BM_MacroblockBits_Inter(benchmark::State& state) {
    TMPEGVideoSequenceSyntax sequence;
    sequence.IsMPEG2 = true;
    sequence.MBWidth = 45;
    sequence.MBHeight = 30;
    sequence.BlocksPerMacroblock = 6;
    TMPEGVideoSyntaxState syntax(sequence);
    syntax.Picture.PictureCodingType = kPictureCodingTypeB;
    syntax.Picture.FCode = {{{3, 3}, {3, 3}}};
    syntax.Picture.FramePredFrameDct = false;
    syntax.PreviousAddress = 4;
    TMBInfo mb;
    mb.Flags = MBInfoFlag_Forward | MBInfoFlag_Backward;
    mb.MotionType = MBMotionType_Frame;
    mb.Forward[0].MvX = 5;
    mb.Backward[0].MvY = -3;
    mb.QuantiserCode = 8;
    std::mt19937 rng(11);
    int16_t levels[6 * 64];
    for (int16_t& v : levels)
        v = static_cast<int16_t>(rng() % 9 == 0 ? static_cast<int32_t>(rng() % 7) - 3 : 0);
    int64_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MacroblockBits(syntax, 5, 3, mb, levels));
        ++count;
    }
    state.SetItemsProcessed(count);
}

BENCHMARK(BM_TrellisQuantizeBlock_Intra);
BENCHMARK(BM_TrellisQuantizeBlock_NonIntra);
BENCHMARK(BM_TrellisQuantizeBlock_NonIntraCoarse);
BENCHMARK(BM_MacroblockBits_Inter);

} // namespace
} // namespace quillset
