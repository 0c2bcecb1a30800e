// Coding one picture into the bit writer: its VBV limits, the headers before it, its
// macroblocks under the rate controller's quantisers, and its reconstruction.
#pragma once

#include <cstdint>

#include "encoder/framework/kernel_table.h"
#include "encoder/kernels/quality_kernels.h"
#include "encoder/video/coding/macroblock_coder.h"
#include "encoder/video/coding/part_worker.h"
#include "encoder/video/coding/quantiser_tables.h"
#include "encoder/video/encoder_settings.h"
#include "encoder/video/frame_info.h"
#include "encoder/video/rate_control/bit_allocation.h"
#include "encoder/video/rate_control/rate_controller.h"
#include "encoder/video/rate_control/vbv_model.h"
#include "encoder/video/syntax/syntax_state.h"
#include "stream/bit_stream_writer.h"

namespace quillset {

// What the encoder keeps of the stream between pictures (a plain value: the trial coding of a
// pass's first picture runs on a copy).
struct TMPEGVideoEncoder_StreamState {
    TMPEGVideoSyntaxState Syntax;
    TMPEGVideoEncoder_VBVModel VBV;
    TMPEGVideoEncoder_BitAllocation Allocation;
};

// The sizes of one coded picture.
struct TPictureCodingResult {
    int64_t TotalBits = 0;   // everything written for the picture: stuffing, headers, data
    int64_t HeaderBits = 0;  // stuffing and headers before the first slice
    int64_t DataBits = 0;    // slices and macroblocks
    int64_t TargetBits = 0;  // the target after the VBV limits
    int32_t VBVDelay = 0;
    bool ConstantQuality = false;
};

struct TPictureCodingContext {
    const TMPEGVideoEncoder_Settings& Settings;
    const TKernelTable& Kernels;
    const TQuantiserTables& Tables;
    TMPEGVideoEncoder_RateController& Controller;
    // The matrices a sequence header written before this picture carries.
    const TQuantMatrix& IntraMatrix;
    const TQuantMatrix& NonIntraMatrix;
    bool LimitByVBV = true; // false in analysis passes
    const TQualityKernels* QualityKernels = nullptr; // the quality tools' kernels (with the tools on)
    // Codes the lower part of a picture coded in parts beside the caller (nullptr: in turn).
    TPicturePartWorker* PartWorker = nullptr;
    // The quality tools try more choices per macroblock (the final pass of multipass encoding).
    bool Thorough = false;
};

// How a picture is coded in two parts (the quality tools on MPEG-2, where every macroblock row is
// a slice of its own): the upper part's first LeadRows rows alone, then the rest of the upper
// part beside the lower part from row LowerRow on. LowerRow 0: the picture is coded whole. The
// parts do not depend on the threads, so neither do the bytes.
struct TPictureParts {
    int32_t LeadRows = 0;
    int32_t LowerRow = 0;
};
TPictureParts PictureParts(const TMPEGVideoEncoder_Settings& settings);

// Codes `picture` (references and reconstruction buffer assigned; its Reconstructed receives
// the prediction and, with KeepReconstruction, the decoded picture): VBV limits and stuffing,
// the VBV model's removal and vbv_delay, a sequence header group and GOP header before an I
// picture, the picture header, the macroblocks with the quantisers of the rate controller, and
// the allocation's debt. Returns the sizes. A picture coded in parts has its two parts coded
// each into its own bits and joined in order, the lower part on context.PartWorker when there
// is one.
TPictureCodingResult CodePicture(const TPictureCodingContext& context, TMPEGVideoEncoder_StreamState& state,
                                 TLargeBitStreamWriter& writer, TMPEGVideoFrameInfo& picture,
                                 const TPictureBudget& budget);

} // namespace quillset
