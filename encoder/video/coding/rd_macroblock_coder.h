// The rate-distortion coding of a macroblock (the quality tools): at the quantiser the rate
// controller gave, every prediction worth trying (the motion search's frame and field vectors of
// each direction, their average, the zero vector that a P picture may skip, the predicted vectors
// that a B picture may skip, intra) is transformed, quantised with the trellis and measured in
// bits with the real code lengths; the macroblock takes the one of least distortion +
// lambda x bits, with lambda tied to the quantiser scale.
#pragma once

#include <cstdint>

#include "encoder/kernels/quality_kernels.h"
#include "encoder/video/coding/macroblock_coder.h"
#include "encoder/video/syntax/syntax_state.h"

namespace quillset {

struct TRdCodingContext {
    const TKernelTable& Kernels;
    const TQualityKernels& QualityKernels;
    const TQuantiserTables& Tables;
    const TMacroblockCoder& Coder;
    const TMPEGVideoSyntaxState& Syntax; // the writer's state before the macroblock
    const TMPEGVideo_YUVImage& Source;
    TMPEGVideo_YUVImage& Reconstruction; // receives the chosen prediction at the macroblock's place
    const TMPEGVideo_YUVImage* Forward;  // reconstructed references (nullptr where none)
    const TMPEGVideo_YUVImage* Backward;
    int32_t ChromaFormat = 1;
    double LambdaFactor = 0.2; // lambda = factor x quantiser scale^2
    // Codes the intra trial of every macroblock, not only where the source content makes it
    // plausible (the final pass of multipass encoding, which has the time).
    bool AlwaysTryIntra = false;
};

// Codes macroblock (mbX, mbY): on entry `mb` holds the analysis decision and `candidates` the
// searched predictions (nullptr: none kept); on return `mb` and `levels` hold the chosen mode,
// its quantiser and block results, ready for the syntax writer, and the prediction of an inter
// choice stands in the reconstruction. Returns the bits the writer will take.
int32_t CodeMacroblockRd(const TRdCodingContext& context, int32_t mbX, int32_t mbY, TMBInfo& mb,
                         const TMBSearchCandidates* candidates, int32_t quantiser, int16_t* levels);

// The lambda of a quantiser_scale_code: factor x scale^2.
double RdLambda(double factor, int32_t quantiserCode, bool mpeg2);

} // namespace quillset
