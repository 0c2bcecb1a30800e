// The rate-distortion measure of one way to code a macroblock (a "trial": its prediction or
// intra, its DCT type): transform, quantisation (plain, or the trellis) and the exact bits at the
// writer's state, giving distortion + lambda x bits. Distortion is measured on the transform
// coefficients (the orthonormal DCT of ISO/IEC 13818-2, Annex A keeps it equal to the pixels'),
// chrominance weighted lower than luminance.
#pragma once

#include <cstdint>

#include "encoder/video/coding/rd_macroblock_coder.h"

namespace quillset {

struct TRunLevelLengths;

// The per-block figures of a plain quantisation, so that a trial that changes only some blocks
// need not quantise the others again.
struct TRdBlockMeasures {
    int32_t Quantiser = -1; // the quantiser_scale_code they were measured at; -1 = none
    bool Intra = false;
    double Distortion[kMBMaxBlocks] = {};
    int32_t LevelBits[kMBMaxBlocks] = {};
};

class TRdTrialCoder {
public:
    TRdTrialCoder(const TRdCodingContext& context, int32_t mbX, int32_t mbY, int32_t quantiser);

    // The trial's prediction (left in the reconstruction; unless `predict` is false, when the
    // reconstruction already holds it) and residual, or its source blocks, transformed; the
    // trial's quantiser raised where its levels need it. `count` >= 0 transforms the first `count`
    // blocks only, the others staying as they are. False when no quantiser carries the residual.
    bool Transform(TMBInfo& trial, int16_t* coefficients, int32_t count = -1, bool predict = true) const;

    // Distortion + lambda x bits of a transformed trial quantised plainly or with the trellis,
    // levels into `levels`; sets the trial's block results and Bits().
    // With `kept` (measured plainly at the trial's quantiser and kind), the blocks from `keptFrom`
    // on are taken as they stand: their levels already in `levels`, their results in the trial.
    double Quantise(TMBInfo& trial, const int16_t* coefficients, int16_t* levels, bool trellis,
                    const TRdBlockMeasures* kept = nullptr, int32_t keptFrom = kMBMaxBlocks);

    // The block figures of the last plain quantisation.
    const TRdBlockMeasures& LastMeasures() const { return Last; }

    // Distortion + lambda x bits of an inter trial coded with its prediction alone (skipped where
    // the writer may skip it): predicts it, clears `levels`, sets its results and Bits().
    double EvaluateUncoded(TMBInfo& trial, int16_t* levels);

    // The bits of the trial measured last.
    int32_t Bits() const { return LastBits; }
    double Lambda() const;

private:
    double QuantiseBlock(int32_t b, bool intra, int32_t q, const int16_t* coefficients, int16_t* block,
                         double lambda, bool trellis, int32_t& levelBits, uint8_t& result) const;

    const TRdCodingContext& C;
    int32_t X, Y;
    int32_t Quantiser;
    int32_t Blocks;
    bool Mpeg2;
    const uint8_t* Scan;
    const uint8_t* ScanPosition;
    const TRunLevelLengths* IntraLengths;    // of intra blocks' levels
    const TRunLevelLengths* NonIntraLengths; // of non-intra blocks' levels
    int32_t LastBits = 0;
    TRdBlockMeasures Last;
};

// The weight of chrominance distortion: the eye resolves colour more coarsely than brightness.
inline constexpr double kRdChromaWeight = 0.6;

} // namespace quillset
