/*
 * Codes one analysed picture into the bit stream. CodePicture lets the VBV model bound the budget,
 * then writes the sequence, GOP and picture headers. It hands the rate controller the budget minus
 * the header bits and codes the macroblocks row by row. Each macroblock goes either through the
 * rate-distortion coder or through plain prediction and coding, and is then written and, if the
 * picture keeps one, reconstructed. With MPEG-2 and the quality tools, a picture can be split into
 * an upper and a lower part. The lower part is coded into memory with its own copy of the syntax
 * state and its own rate controller, possibly on a worker thread, and its bits are joined after
 * the upper part's.
 */
#include "encoder/video/coding/picture_coder.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "encoder/video/coding/prediction.h"
#include "encoder/video/coding/rd_macroblock_coder.h"
#include "encoder/video/syntax/f_code.h"
#include "encoder/video/syntax/header_writer.h"
#include "encoder/video/syntax/macroblock_writer.h"
#include "stream/memory_stream.h"

namespace quillset {

namespace {

// The rate-distortion lambda of the quality tools per squared quantiser scale.
constexpr double kRdLambdaFactor = 0.25;

// Uses the context's quality kernels when it has them; otherwise it falls back to one
// function-local reference table, filled on first use.
const TQualityKernels& QualityKernelsOf(const TPictureCodingContext& context) {
    static const TQualityKernels reference = [] {
        TQualityKernels k;
        FillReferenceQualityKernels(k);
        return k;
    }();
    return context.QualityKernels ? *context.QualityKernels : reference;
}

void WriteHeaders(const TPictureCodingContext& context, TMPEGVideoEncoder_StreamState& state,
                  TLargeBitStreamWriter& writer, const TMPEGVideoFrameInfo& picture, int32_t vbvDelay) {
    if (picture.PictureType == PictureType_I) {
        if (NeedsSequenceHeader(state.Syntax))
            WriteSequenceHeader(writer, state.Syntax, context.IntraMatrix, context.NonIntraMatrix);
        WriteGOPHeader(writer, state.Syntax, picture.DisplayNumber);
    }
    TMPEGVideoPictureHeader header;
    header.PictureCodingType = PictureCodingTypeOf(picture.PictureType);
    header.DisplayNumber = picture.DisplayNumber;
    header.VBVDelay = vbvDelay;
    header.FCode = ComputePictureFCodes(header.PictureCodingType, context.Settings.MPEG2,
                                        MeasureVectorExtent(std::span<const TMBInfo>(picture.Macroblocks)));
    header.TopFieldFirst = picture.TopFieldFirst != 0;
    header.RepeatFirstField = picture.RepeatFirstField != 0;
    header.ProgressiveFrame = picture.ProgressiveFrame != 0;
    header.UserData = std::span<const uint8_t>(picture.UserData);
    WritePictureHeader(writer, state.Syntax, header);
}

// Codes macroblock rows [firstRow, endRow) with `syntax` and `controller` into `writer`; the
// controller counts the bits from `dataStart`.
void CodeMacroblockRows(const TPictureCodingContext& context, TMPEGVideoSyntaxState& syntax,
                        TMPEGVideoEncoder_RateController& controller, TLargeBitStreamWriter& writer,
                        TMPEGVideoFrameInfo& picture, int64_t dataStart, int32_t firstRow, int32_t endRow) {
    const TMPEGVideoEncoder_Settings& s = context.Settings;
    const int32_t chromaFormat = s.Config.YUVFormat;
    const TMacroblockCoder coder(context.Kernels, context.Tables, chromaFormat, s.Config.UseFloatDCT != 0);
    TMPEGVideo_YUVImage& reconstruction = *picture.Reconstructed;
    const TMPEGVideo_YUVImage* forward = picture.ForwardRef ? picture.ForwardRef->Reconstructed : nullptr;
    const TMPEGVideo_YUVImage* backward = picture.BackwardRef ? picture.BackwardRef->Reconstructed : nullptr;
    // Holds 64 coefficients for each block of a macroblock, for up to kMBMaxBlocks blocks, aligned
    // to 32 bytes for the kernels.
    alignas(32) int16_t levels[64 * kMBMaxBlocks];
    const bool qualityTools = s.Config.QualityTools != 0;
    const TRdCodingContext rd{context.Kernels,  QualityKernelsOf(context), context.Tables, coder,
                              syntax,           *picture.Source,         reconstruction, forward,
                              backward,         chromaFormat,            kRdLambdaFactor,
                              context.Thorough};
    for (int32_t mbY = firstRow; mbY < endRow; ++mbY) {
        for (int32_t mbX = 0; mbX < s.MBWidth; ++mbX) {
            const int32_t index = mbY * s.MBWidth + mbX;
            TMBInfo& mb = picture.Macroblocks[static_cast<size_t>(index)];
            // The quantiser sees the bits this run has spent, counted from dataStart. The lower
            // part passes 0 because its own writer starts empty.
            const int32_t quantiser = controller.MacroblockQuantiser(index, mb, writer.GetBitPosition() - dataStart);
            // The rate-distortion path needs the quality tools and some residual. NoResidual
            // macroblocks, such as those of a repeat picture, take the plain path below.
            if (qualityTools && !(mb.Flags & MBInfoFlag_NoResidual)) {
                // Null when the analysis left no search candidates for the picture.
                const TMBSearchCandidates* candidates =
                    picture.SearchCandidates.empty() ? nullptr : &picture.SearchCandidates[static_cast<size_t>(index)];
                // The analysis wrote the next macroblock's candidates long ago: fetched ahead, they
                // are at hand when its trials are built (a few cache lines).
                if (candidates && index + 1 < static_cast<int32_t>(picture.SearchCandidates.size()))
                    for (size_t line = 0; line < sizeof(TMBSearchCandidates); line += 64)
                        __builtin_prefetch(reinterpret_cast<const char*>(candidates + 1) + line);
                CodeMacroblockRd(rd, mbX, mbY, mb, candidates, quantiser, levels);
                WriteMacroblock(writer, syntax, mbX, mbY, mb, levels);
                if (picture.KeepReconstruction)
                    coder.Reconstruct(reconstruction, mbX, mbY, mb, levels);
                continue;
            }
            // Inter macroblocks get their prediction from the forward and backward
            // reconstructions. It is formed in this picture's reconstruction at the macroblock's
            // place before coding; intra ones need none.
            if (!mb.IsIntra())
                PredictMacroblock(context.Kernels, reconstruction, forward, backward, mbX, mbY, mb, chromaFormat);
            coder.Code(*picture.Source, reconstruction, mbX, mbY, mb, quantiser, levels);
            WriteMacroblock(writer, syntax, mbX, mbY, mb, levels);
            if (picture.KeepReconstruction)
                coder.Reconstruct(reconstruction, mbX, mbY, mb, levels);
        }
    }
    // Runs once per call, so both parts of a split picture, the worker's included, clear their
    // kernel state when done.
    context.Kernels.ClearKernelState();
}

// Appends the first `bits` bits of `bytes` to `writer`.
void AppendBits(TLargeBitStreamWriter& writer, const uint8_t* bytes, int64_t bits) {
    // Puts whole 32-bit words first, then whole bytes, then the top bits of the last byte. For
    // example, with bits = 43, bytes 0 to 3 go as one word and byte 4 as a byte. Rest is then 3,
    // so byte 5 is shifted right by 5.
    int64_t i = 0;
    for (; 8 * (i + 4) <= bits; i += 4)
        writer.PutBits(static_cast<uint32_t>(bytes[i]) << 24 | static_cast<uint32_t>(bytes[i + 1]) << 16 |
                           static_cast<uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3],
                       32);
    for (; 8 * (i + 1) <= bits; ++i)
        writer.PutBits(bytes[i], 8);
    const int32_t rest = static_cast<int32_t>(bits - 8 * i);
    if (rest > 0)
        writer.PutBits(static_cast<uint32_t>(bytes[i]) >> (8 - rest), rest);
}

// The lower part of a picture coded in parts: its own syntax state (every row starts a slice, so
// nothing carries over from the upper part), its own rate controller and its own bits.
class TLowerPart {
public:
    // Takes a copy of the syntax state as it stands after the lead rows, and the controller from
    // BeginPart.
    TLowerPart(const TPictureCodingContext& context, const TMPEGVideoSyntaxState& syntax,
               std::unique_ptr<TMPEGVideoEncoder_RateController> controller)
        : Context(context), Syntax(syntax), Controller(std::move(controller)), Writer(&Memory) {}

    // The count is taken before Flush, so Join appends exactly the bits the rows produced.
    void Code(TMPEGVideoFrameInfo& picture, int32_t firstRow) {
        CodeMacroblockRows(Context, Syntax, *Controller, Writer, picture, 0, firstRow, Context.Settings.MBHeight);
        Bits = Writer.GetBitPosition();
        Writer.Flush();
    }

    // Joins the part's bits to the upper part's and takes its state over.
    void Join(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& syntax) {
        writer.ByteAlign(); // the part begins with a slice start code
        // Appends the lower part's bits after the upper part's.
        AppendBits(writer, Memory.GetMemory(), Bits);
        // The lower part's bits come last, so the stream continues from its syntax state.
        syntax = Syntax;
        // Folds the part controller's accounting back into the picture's controller.
        Context.Controller.AddPart(*Controller);
    }

private:
    // A reference, so the part must not outlive the coding context.
    const TPictureCodingContext& Context;
    TMPEGVideoSyntaxState Syntax;
    std::unique_ptr<TMPEGVideoEncoder_RateController> Controller;
    // Declared before Writer so that it is constructed before Writer takes its address.
    TLargeMemoryStream Memory;
    TLargeBitStreamWriter Writer;
    int64_t Bits = 0;
};

// LowerRow 0 means one run over all rows. Otherwise the lead rows come first, then the lower part
// is set up, and then the rest of the upper part and the lower part are coded, together or one
// after the other.
void CodeMacroblocks(const TPictureCodingContext& context, TMPEGVideoSyntaxState& syntax,
                     TLargeBitStreamWriter& writer, TMPEGVideoFrameInfo& picture, int64_t dataStart) {
    const TPictureParts parts = PictureParts(context.Settings);
    const int32_t rows = context.Settings.MBHeight;
    if (parts.LowerRow == 0) {
        CodeMacroblockRows(context, syntax, context.Controller, writer, picture, dataStart, 0, rows);
        return;
    }
    // The first rows alone: what they took steers the lower part's rate control.
    CodeMacroblockRows(context, syntax, context.Controller, writer, picture, dataStart, 0, parts.LeadRows);
    // The part controller gets the upper part's macroblock count (LowerRow × MBWidth) and the bits
    // the lead rows took. A null result means the picture is finished in a single run.
    std::unique_ptr<TMPEGVideoEncoder_RateController> partController = context.Controller.BeginPart(
        parts.LowerRow * context.Settings.MBWidth, writer.GetBitPosition() - dataStart);
    if (!partController) {
        CodeMacroblockRows(context, syntax, context.Controller, writer, picture, dataStart, parts.LeadRows, rows);
        return;
    }
    auto lower = std::make_unique<TLowerPart>(context, syntax, std::move(partController));
    if (context.PartWorker) {
        // The worker codes rows LowerRow to MBHeight while this thread codes rows LeadRows to
        // LowerRow. Each writes only its own macroblocks and its own writer.
        context.PartWorker->Start([&] { lower->Code(picture, parts.LowerRow); });
        try {
            CodeMacroblockRows(context, syntax, context.Controller, writer, picture, dataStart, parts.LeadRows,
                               parts.LowerRow);
        } catch (...) {
            // The worker uses this frame's objects: it finishes before they go.
            try {
                context.PartWorker->Wait();
            } catch (...) {
            }
            throw;
        }
        // Join must wait until the lower part has finished and counted its bits.
        context.PartWorker->Wait();
    } else {
        // Without a worker, the same two runs happen in turn, with the same result in the stream.
        CodeMacroblockRows(context, syntax, context.Controller, writer, picture, dataStart, parts.LeadRows,
                           parts.LowerRow);
        lower->Code(picture, parts.LowerRow);
    }
    lower->Join(writer, syntax);
}

} // namespace

// For example, MBHeight 36 gives lead = max(1, 36 / 8) = 4 and LowerRow = (36 + 4) / 2 = 20. After
// the 4 lead rows, each part has 16 rows left. Pictures under 4 rows, MPEG-1, or runs without the
// quality tools are not split.
TPictureParts PictureParts(const TMPEGVideoEncoder_Settings& settings) {
    const int32_t rows = settings.MBHeight;
    if (!settings.Config.QualityTools || !settings.MPEG2 || rows < 4)
        return {};
    // Multipass encoding has the time to code a picture whole: the lower part's rate state,
    // guessed from the first rows, costs quality where each picture's budget is already known.
    if (settings.Config.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS)
        return {};
    // The upper part codes its first rows before the lower part starts: both end together.
    const int32_t lead = std::max(1, rows / 8);
    return {lead, (rows + lead) / 2};
}

TPictureCodingResult CodePicture(const TPictureCodingContext& context, TMPEGVideoEncoder_StreamState& state,
                                 TLargeBitStreamWriter& writer, TMPEGVideoFrameInfo& picture,
                                 const TPictureBudget& budget) {
    TPictureCodingResult result;
    const int64_t start = writer.GetBitPosition();
    int64_t target = budget.Target;
    int64_t minimum = budget.Minimum;
    const bool repeatFirstField = picture.RepeatFirstField != 0;
    int64_t limit = 0;
    // Target, minimum and limit start from the budget and zero. The VBV model receives them before
    // any header is written.
    if (context.LimitByVBV) {
        // With the quality tools the rate control also learns the buffer's own limit, whatever the budget.
        state.VBV.LimitPicture(writer, picture.PictureType, repeatFirstField, target, minimum,
                               context.Settings.Config.QualityTools ? &limit : nullptr);
    }
    // The VBV delay is worked out at the writer position before the headers, since it goes into
    // the picture header.
    result.VBVDelay = state.VBV.PictureHeader(picture.PictureType, repeatFirstField, writer.GetBitPosition());
    WriteHeaders(context, state, writer, picture, result.VBVDelay);

    const int64_t dataStart = writer.GetBitPosition();
    result.HeaderBits = dataStart - start;
    result.TargetBits = target;
    TRateControlPictureParams params;
    params.NonLinearScale = context.Settings.MPEG2;
    // The header bits are taken off and the result is clamped to at least 100. For example, a
    // target of 400000 with 1200 header bits gives 398800, and a header larger than the target
    // still leaves 100.
    params.TargetBits = static_cast<int32_t>(std::clamp<int64_t>(target - result.HeaderBits, 100, 0x7FFFFFFF));
    // Zero means no buffer limit was learned.
    params.LimitBits = limit > 0 ? static_cast<int32_t>(std::clamp<int64_t>(limit - result.HeaderBits, 100, 0x7FFFFFFF)) : 0;
    params.MinimumBits = static_cast<int32_t>(std::clamp<int64_t>(minimum - result.HeaderBits, 0, 0x7FFFFFFF));
    params.ConstantQuality = budget.ConstantQuality;
    params.IntraScale = budget.IntraScale;
    params.InterScale = budget.InterScale;
    params.ActivityAdjust = budget.ActivityAdjust;
    context.Controller.BeginPicture(picture, params);

    CodeMacroblocks(context, state.Syntax, writer, picture, dataStart);

    // The controller is charged with the macroblock data only, while the allocation is charged
    // with the total including headers.
    result.DataBits = writer.GetBitPosition() - dataStart;
    result.TotalBits = writer.GetBitPosition() - start;
    context.Controller.EndPicture(result.DataBits);
    state.Allocation.EndPicture(budget, result.TotalBits, picture.PictureType);
    return result;
}

} // namespace quillset
