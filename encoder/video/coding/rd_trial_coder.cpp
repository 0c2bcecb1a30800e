/*
 * Implements the per-trial measures of TRdTrialCoder. Transform turns a trial into coefficients:
 * the prediction goes into the reconstruction and the residual is taken, or the source blocks are
 * loaded for intra, and the trial's quantiser is raised where its levels need it. Quantise then
 * quantises each block plainly or with the trellis, sums the weighted distortion and counts the
 * macroblock's exact bits. EvaluateUncoded instead measures the prediction alone. Both return
 * distortion + lambda x bits and leave the bit count for Bits().
 */
#include "encoder/video/coding/rd_trial_coder.h"

#include <cstdlib>
#include <cstring>

#include "encoder/video/coding/macroblock_bits.h"
#include "encoder/video/coding/prediction.h"
#include "encoder/video/coding/trellis_quantiser.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

namespace {

// The trellis lambda against the mode decision's: levels that barely pay go.
constexpr double kTrellisLambdaRatio = 1.3;

// Plane 0 is luma, 1 is Cb, and any other value is Cr.
uint8_t* PlaneOf(const TMPEGVideo_YUVImage& image, int32_t plane) {
    return plane == 0 ? image.Y : (plane == 1 ? image.Cb : image.Cr);
}

} // namespace

// Caches the block count, the scan tables and the run/level length tables from the writer's
// picture state. Intra lengths follow intra_vlc_format, while non-intra lengths always take the
// table selected by false.
TRdTrialCoder::TRdTrialCoder(const TRdCodingContext& context, int32_t mbX, int32_t mbY, int32_t quantiser)
    : C(context), X(mbX), Y(mbY), Quantiser(quantiser), Blocks(context.Coder.BlockCount()),
      Mpeg2(context.Syntax.Sequence.IsMPEG2), Scan(CoefficientScan(context.Syntax.Picture.AlternateScan).data()),
      ScanPosition(ScanPositions(context.Syntax.Picture.AlternateScan).data()),
      IntraLengths(&RunLevelLengths(context.Syntax.Picture.IntraVlcFormat, Mpeg2)),
      NonIntraLengths(&RunLevelLengths(false, Mpeg2)) {}

// Lambda at the coder's base quantiser, not at a trial's raised one.
double TRdTrialCoder::Lambda() const { return RdLambda(C.LambdaFactor, Quantiser, Mpeg2); }

bool TRdTrialCoder::Transform(TMBInfo& trial, int16_t* coefficients, int32_t count, bool predict) const {
    int32_t q = Quantiser;
    const bool fieldDCT = trial.IsFieldDCT();
    if (trial.IsIntra()) {
        C.Coder.LoadIntra(C.Source, X, Y, fieldDCT, coefficients, count);
        // An intra trial is never rejected: when no raise fits its levels, q jumps to 31, and at
        // 31 no check runs at all.
        if (q < 31 && !C.Coder.RaiseForLevels(coefficients, C.Tables.Intra, q))
            q = 31;
    } else {
        // With predict false, this relies on the reconstruction already holding this trial's
        // prediction.
        if (predict)
            PredictMacroblock(C.Kernels, C.Reconstruction, C.Forward, C.Backward, X, Y, trial, C.ChromaFormat);
        C.Coder.LoadResidual(C.Source, C.Reconstruction, X, Y, fieldDCT, coefficients, count);
        // An inter trial fails outright when no quantiser carries its residual.
        if (!C.Coder.RaiseForLevels(coefficients, C.Tables.NonIntra, q))
            return false;
    }
    // Quantise reads the possibly raised code back from the trial.
    trial.QuantiserCode = static_cast<uint8_t>(q);
    return true;
}

double TRdTrialCoder::QuantiseBlock(int32_t b, bool intra, int32_t q, const int16_t* coefficients, int16_t* block,
                                    double lambda, bool trellis, int32_t& levelBits, uint8_t& result) const {
    const TQuantiserKindTables& kind = intra ? C.Tables.Intra : C.Tables.NonIntra;
    const int32_t* multipliers = kind.Multiplier[static_cast<size_t>(q)].data();
    const TRunLevelLengths& lengths = intra ? *IntraLengths : *NonIntraLengths;
    // The whole block's distortion is scaled by this weight on return.
    const double weight = b < 4 ? 1.0 : kRdChromaWeight;
    std::memcpy(block, coefficients, sizeof(int16_t) * 64);
    int64_t distortion = 0;
    int32_t dc = 0;
    if (intra) { // the DC keeps its rounding; its error counts like the others'
        const int32_t step = C.Tables.IntraDCMultiplier;
        const int32_t x = block[0];
        // Rounds |x|/step in fixed point, with exact halves going down. Example: x = 100, step = 8
        // gives (12800 + 511) / 1024 = 12, an error of 100 - 96 = 4, so 16 is added.
        const int32_t level = (128 * std::abs(x) + static_cast<int32_t>(0.4999999 * 128 * step)) / (128 * step);
        dc = x < 0 ? -level : level;
        distortion += static_cast<int64_t>(x - dc * step) * (x - dc * step);
    }
    int32_t levelSum; // without the intra DC
    if (trellis) {
        TTrellisBlockParams params;
        params.Kernels = &C.QualityKernels;
        params.Intra = intra;
        params.Multipliers = multipliers;
        params.Scan = Scan;
        params.ScanPosition = ScanPosition;
        params.Lengths = &lengths;
        // Dividing by the chroma weight offsets the weight applied to the distortion on return, so
        // the trellis trades bits against distortion at 1.3 x the mode decision's lambda.
        params.Lambda = lambda * kTrellisLambdaRatio / weight;
        // The largest |level| each syntax carries: 2047 for MPEG-2, 255 for MPEG-1.
        params.LevelLimit = Mpeg2 ? 2047 : 255;
        const TTrellisBlockResult r = TrellisQuantizeBlock(block, params);
        distortion += r.Distortion;
        levelBits = r.Bits;
        levelSum = r.LevelSum;
    } else {
        levelSum = C.Coder.Quantize(block, kind, q);
        if (intra) { // the error kernel sees the DC reconstructed as 0: take its part out
            levelSum -= std::abs(block[0]);
            block[0] = 0;
            distortion -= static_cast<int64_t>(coefficients[0]) * coefficients[0];
        }
        distortion += C.QualityKernels.QuantisationError(coefficients, block, multipliers, intra ? 1 : 0);
        // No level to code (often so in inter blocks): an intra block ends at once, an inter one is
        // not coded.
        if (levelSum == 0)
            levelBits = intra ? lengths.EndOfBlock : 0;
        else
            levelBits = SparseBlockLevelBits(block, C.QualityKernels.NonZeroMask(block), Scan, ScanPosition,
                                             intra ? 1 : 0, lengths, !intra);
    }
    if (intra) {
        block[0] = static_cast<int16_t>(dc);
        result = levelSum == 0 ? MBBlockResult_DCOnly : MBBlockResult_HasAC;
    } else {
        // An inter block whose whole level sum sits in block[0] is marked FirstCoefOnly.
        result = levelSum == 0 ? MBBlockResult_NotCoded
                               : (levelSum == std::abs(block[0]) ? MBBlockResult_FirstCoefOnly : MBBlockResult_Coded);
    }
    return weight * static_cast<double>(distortion);
}

double TRdTrialCoder::Quantise(TMBInfo& trial, const int16_t* coefficients, int16_t* levels, bool trellis,
                               const TRdBlockMeasures* kept, int32_t keptFrom) {
    const int32_t q = trial.QuantiserCode;
    const bool intra = trial.IsIntra();
    const double lambda = RdLambda(C.LambdaFactor, q, Mpeg2);
    // Measures taken at another quantiser or kind are not reused: keptFrom becomes Blocks.
    if (!kept || kept->Quantiser != q || kept->Intra != intra)
        keptFrom = Blocks;
    double distortion = 0.0;
    TRdBlockMeasures measures;
    measures.Quantiser = q;
    measures.Intra = intra;
    for (int32_t b = 0; b < Blocks; ++b) {
        // Reused blocks leave their levels and BlockResult untouched, so both must still hold the
        // kept trial's values.
        if (b >= keptFrom) {
            measures.Distortion[b] = kept->Distortion[b];
            measures.LevelBits[b] = kept->LevelBits[b];
        } else {
            measures.Distortion[b] =
                QuantiseBlock(b, intra, q, coefficients + 64 * b, levels + 64 * b, lambda, trellis,
                              measures.LevelBits[b], trial.BlockResult[static_cast<size_t>(b)]);
        }
        distortion += measures.Distortion[b];
    }
    const int32_t* levelBits = measures.LevelBits;
    // Only plain measures are kept, because reuse requires measures taken plainly.
    if (!trellis)
        Last = measures;
    C.Kernels.ClearKernelState();
    // The exact bits at the writer's state, from the trial's modes and levels plus the per-block
    // level bits.
    LastBits = MacroblockBits(C.Syntax, X, Y, trial, levels, levelBits);
    return distortion + lambda * LastBits;
}

double TRdTrialCoder::EvaluateUncoded(TMBInfo& trial, int16_t* levels) {
    PredictMacroblock(C.Kernels, C.Reconstruction, C.Forward, C.Backward, X, Y, trial, C.ChromaFormat);
    double distortion = 0.0;
    for (int32_t b = 0; b < Blocks; ++b) {
        const TBlockLocation at = LocateBlock(C.Source, C.ChromaFormat, X, Y, b, false);
        int32_t out[2];
        C.Kernels.DiffSadEnergy8x8(PlaneOf(C.Source, at.Plane) + at.Offset, PlaneOf(C.Reconstruction, at.Plane) + at.Offset,
                                   at.Pitch, out);
        // The kernel's second output is the distortion, weighted for chroma as in QuantiseBlock.
        distortion += (b < 4 ? 1.0 : kRdChromaWeight) * out[1];
    }
    std::memset(levels, 0, sizeof(int16_t) * 64 * static_cast<size_t>(Blocks));
    // No residual is coded, so the trial carries no field DCT.
    trial.Flags &= static_cast<uint16_t>(~MBInfoFlag_FieldDCT);
    trial.QuantiserCode = static_cast<uint8_t>(Quantiser);
    trial.BlockResult.fill(MBBlockResult_NotCoded);
    // One zero entry per possible block, shared by every call.
    static constexpr int32_t kNoLevelBits[kMBMaxBlocks] = {}; // every block without levels
    LastBits = MacroblockBits(C.Syntax, X, Y, trial, levels, kNoLevelBits);
    return distortion + Lambda() * LastBits;
}

} // namespace quillset
