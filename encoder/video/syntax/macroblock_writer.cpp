#include "encoder/video/syntax/macroblock_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "encoder/video/syntax/block_writer.h"
#include "encoder/video/syntax/header_writer.h"
#include "encoder/video/syntax/syntax_primitives.h"
#include "encoder/video/syntax/vlc_tables.h"

namespace quillset {

using syntax_detail::PutAddressIncrement;
using syntax_detail::PutMotionCode;
using syntax_detail::PutVlc;

namespace {

constexpr uint32_t kDirectionFlags = MBInfoFlag_Forward | MBInfoFlag_Backward;

// One vector component against its predictor (ISO/IEC 13818-2, 7.6.3.1, in reverse).
void PutVectorComponent(TLargeBitStreamWriter& writer, int32_t value, int32_t predictor, int32_t fCode) {
    // Example with fCode 2: rSize 1, f 2, range -32..31. For value 10 and predictor -25, delta 35
    // wraps to -29, magnitude 28, motion_code -15, residual 0 in 1 bit. A decoder rebuilds -29 and
    // wraps -54 back to 10.
    const int32_t rSize = fCode - 1;
    const int32_t f = 1 << rSize;
    const int32_t low = -16 * f;
    const int32_t high = 16 * f - 1;
    assert(value >= low && value <= high);
    int32_t delta = value - predictor;
    // A decoder wraps the reconstructed vector modulo 32 x f, so any delta is brought into the
    // range.
    if (delta < low)
        delta += 32 * f;
    else if (delta > high)
        delta -= 32 * f;
    if (delta == 0) {
        PutMotionCode(writer, 0);
        return;
    }
    const int32_t magnitude = (delta < 0 ? -delta : delta) - 1;
    const int32_t motionCode = (magnitude >> rSize) + 1;
    PutMotionCode(writer, delta < 0 ? -motionCode : motionCode);
    if (rSize > 0)
        writer.PutBits(static_cast<uint32_t>(magnitude & (f - 1)), rSize);
}

// Zeroes every predictor, both vectors and both directions. Intra macroblocks, P "No MC"
// macroblocks and P skips need this.
void ResetVectorPredictors(TMPEGVideoSyntaxState& state) {
    std::memset(state.PMV, 0, sizeof(state.PMV));
}

// motion_vectors(s) for one direction; updates the predictors as a decoder does.
void PutVectors(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, const TMBVectorPair& vectors,
                int32_t s, bool field) {
    const TMPEGVideoFCodes& fCode = state.Picture.FCode;
    // Indexed [vector r][direction s: 0 forward, 1 backward][component: 0 x, 1 y].
    int32_t(&pmv)[2][2][2] = state.PMV;
    if (!field) {
        const TMBMotionVector& v = vectors[0];
        PutVectorComponent(writer, v.MvX, pmv[0][s][0], fCode[s][0]);
        PutVectorComponent(writer, v.MvY, pmv[0][s][1], fCode[s][1]);
        // A frame vector sets both the first and second predictors, so a later field macroblock
        // predicts from it.
        pmv[0][s][0] = pmv[1][s][0] = v.MvX;
        pmv[0][s][1] = pmv[1][s][1] = v.MvY;
        return;
    }
    for (int32_t r = 0; r < 2; ++r) {
        const TMBMotionVector& v = vectors[static_cast<size_t>(r)];
        writer.PutBits(static_cast<uint32_t>(v.FieldSelect) & 1, 1); // motion_vertical_field_select
        PutVectorComponent(writer, v.MvX, pmv[r][s][0], fCode[s][0]);
        // Field predictors are kept in frame units, so the vertical one is halved for prediction
        // and the new vector doubled when stored.
        PutVectorComponent(writer, v.MvY, pmv[r][s][1] >> 1, fCode[s][1]);
        pmv[r][s][0] = v.MvX;
        pmv[r][s][1] = v.MvY * 2;
    }
}

// Compares only the first vector. CanSkip has already rejected field prediction by this point.
bool SameAsPredictor(const TMPEGVideoSyntaxState& state, const TMBVectorPair& vectors, int32_t s) {
    return vectors[0].MvX == state.PMV[0][s][0] && vectors[0].MvY == state.PMV[0][s][1];
}

} // namespace

TMacroblockPlan PlanInterMacroblock(const TMPEGVideoSyntaxState& state, const TMBInfo& mb, const int16_t* blocks) {
    // Levels are read only when the macroblock carries a residual, so no-residual blocks may be
    // unset.
    const bool residual = (mb.Flags & MBInfoFlag_NoResidual) == 0;
    return PlanInterMacroblockWithPattern(
        state, mb, residual ? CodedBlockPatternOf(blocks, state.Sequence.BlocksPerMacroblock) : 0u);
}

TMacroblockPlan PlanInterMacroblockWithPattern(const TMPEGVideoSyntaxState& state, const TMBInfo& mb, uint32_t pattern) {
    const TMPEGVideoPictureSyntax& p = state.Picture;
    TMacroblockPlan plan;
    plan.Directions = mb.Flags & kDirectionFlags;
    assert(!mb.IsFieldPrediction() || !p.FramePredFrameDct);
    // Without frame_pred_frame_dct 0, field prediction falls back to frame prediction in release
    // builds.
    plan.Field = mb.IsFieldPrediction() && !p.FramePredFrameDct;
    if ((mb.Flags & MBInfoFlag_NoResidual) == 0)
        plan.Pattern = pattern;
    // P pictures drop the backward direction. Example: a frame vector (0, 0) with pattern 0x21
    // becomes "No MC" (Directions 0). With pattern 0 it becomes forward with ZeroForward, so the
    // vector is written as (0, 0).
    if (p.PictureCodingType == kPictureCodingTypeP) {
        plan.Directions &= MBInfoFlag_Forward;
        const bool zero = plan.Directions == 0 ||
                          (!plan.Field && mb.Forward[0].MvX == 0 && mb.Forward[0].MvY == 0);
        if (zero) {
            plan.Field = false;
            plan.ZeroForward = true;
            // Coded: "No MC" (the vector is implied); not coded: forward with vector (0, 0).
            plan.Directions = plan.Pattern != 0 ? 0 : MBInfoFlag_Forward;
        }
    }
    // macroblock_type of a B picture has no form without a direction.
    assert(p.PictureCodingType != kPictureCodingTypeB || plan.Directions != 0);
    return plan;
}

bool CanSkip(const TMPEGVideoSyntaxState& state, const TMBInfo& mb, const TMacroblockPlan& plan) {
    // Coded blocks always need the macroblock to be written, and field prediction is never
    // skipped.
    if (plan.Pattern != 0 || plan.Field)
        return false;
    if (state.Picture.PictureCodingType == kPictureCodingTypeP)
        return plan.ZeroForward;
    // B: the macroblock repeats the previous one's directions and the predicted vectors
    // (ISO/IEC 13818-2, 7.6.6.4). Requiring frame prediction for the previous macroblock too
    // keeps decoders that carry its motion type over to the skipped one in step.
    if (plan.Directions != state.PreviousDirections || state.PreviousFieldPrediction)
        return false;
    // Each direction used must equal its predictor, which is what a decoder reuses for a skipped B
    // macroblock.
    if ((plan.Directions & MBInfoFlag_Forward) && !SameAsPredictor(state, mb.Forward, 0))
        return false;
    if ((plan.Directions & MBInfoFlag_Backward) && !SameAsPredictor(state, mb.Backward, 1))
        return false;
    return true;
}

namespace {

void PutMacroblockType(TLargeBitStreamWriter& writer, const TMPEGVideoSyntaxState& state, uint32_t flags) {
    // The table is indexed by the flag combination. The assert requires a code for that
    // combination in this picture type.
    const TVlcCode code = MacroblockTypeCodes(state.Picture.PictureCodingType)[flags];
    assert(code.Length > 0);
    PutVlc(writer, code);
}

void PutQuantiser(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int32_t code) {
    writer.PutBits(static_cast<uint32_t>(code), 5);
    // Recorded so that later macroblocks write a quantiser only when it changes.
    state.CurrentQuantiser = code;
}

void WriteIntraMacroblock(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, TMBInfo& mb,
                          const int16_t* blocks) {
    const int32_t count = state.Sequence.BlocksPerMacroblock;
    const int32_t quantiser = std::clamp<int32_t>(mb.QuantiserCode, 1, 31);
    // The quantiser only matters to AC levels: DC-only macroblocks keep the current one.
    const bool quant = quantiser != state.CurrentQuantiser && HasACLevels(blocks, count);
    PutMacroblockType(writer, state, uint32_t{MBInfoFlag_Intra} | (quant ? uint32_t{MBInfoFlag_Quant} : 0u));
    if (!state.Picture.FramePredFrameDct)
        writer.PutBits(mb.IsFieldDCT() ? 1 : 0, 1); // dct_type
    if (quant)
        PutQuantiser(writer, state, quantiser);
    for (int32_t b = 0; b < count; ++b)
        PutIntraBlock(writer, state, blocks + 64 * b, b);
    // Every block is coded: 0x3F for 6 blocks, 0xFF for 8.
    mb.CodedBlockPattern = static_cast<uint8_t>((1u << count) - 1);
    ResetVectorPredictors(state);
    // Directions 0 matches no B plan, so the following macroblock cannot be skipped.
    state.PreviousDirections = 0;
    state.PreviousFieldPrediction = false;
}

void WriteInterMacroblock(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, TMBInfo& mb,
                          const int16_t* blocks, const TMacroblockPlan& plan) {
    const int32_t count = state.Sequence.BlocksPerMacroblock;
    const int32_t quantiser = std::clamp<int32_t>(mb.QuantiserCode, 1, 31);
    // The quantiser goes out only with coded blocks; otherwise CurrentQuantiser is left unchanged.
    const bool quant = plan.Pattern != 0 && quantiser != state.CurrentQuantiser;
    uint32_t flags = plan.Directions;
    if (plan.Pattern != 0)
        flags |= MBInfoFlag_Pattern;
    if (quant)
        flags |= MBInfoFlag_Quant;
    PutMacroblockType(writer, state, flags);
    if (!state.Picture.FramePredFrameDct) {
        if (plan.Directions != 0)
            writer.PutBits(plan.Field ? 1 : 2, 2); // frame_motion_type
        if (plan.Pattern != 0)
            writer.PutBits(mb.IsFieldDCT() ? 1 : 0, 1); // dct_type
    }
    if (quant)
        PutQuantiser(writer, state, quantiser);
    if (plan.Directions & MBInfoFlag_Forward) {
        static constexpr TMBVectorPair kZero{};
        // ZeroForward writes (0, 0) whatever mb.Forward holds, and the predictors become 0.
        PutVectors(writer, state, plan.ZeroForward ? kZero : mb.Forward, 0, plan.Field);
    }
    if (plan.Directions & MBInfoFlag_Backward)
        PutVectors(writer, state, mb.Backward, 1, plan.Field);
    if (state.Picture.PictureCodingType == kPictureCodingTypeP && plan.Directions == 0)
        ResetVectorPredictors(state); // "No MC" resets the predictors like a skipped macroblock
    if (plan.Pattern != 0) {
        if (count == 8) {
            // With 8 blocks the pattern is split: pattern 0xB7 sends the VLC of 0x2D, then 3 in
            // two bits.
            PutVlc(writer, kCodedBlockPatternCodes[plan.Pattern >> 2]);
            writer.PutBits(plan.Pattern & 3, 2); // coded_block_pattern_1
        } else {
            PutVlc(writer, kCodedBlockPatternCodes[plan.Pattern]);
        }
        for (int32_t b = 0; b < count; ++b)
            if (plan.Pattern & CodedBlockBit(b, count))
                PutNonIntraBlock(writer, state, blocks + 64 * b);
    }
    mb.CodedBlockPattern = static_cast<uint8_t>(plan.Pattern);
    // Any non-intra macroblock resets the DC predictors, so the next intra block predicts from 0.
    state.DCPredictor = {0, 0, 0};
    // These are read by CanSkip for the next B macroblock.
    state.PreviousDirections = static_cast<uint8_t>(plan.Directions);
    state.PreviousFieldPrediction = plan.Field;
}

} // namespace

bool WriteMacroblock(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY,
                     TMBInfo& mb, const int16_t* blocks) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const int32_t address = mbY * s.MBWidth + mbX;
    // Addresses must rise, except at a slice start.
    assert(address > state.PreviousAddress || (s.IsMPEG2 ? mbX == 0 : address == 0));
    if (s.IsMPEG2 ? mbX == 0 : address == 0)
        WriteSliceHeader(writer, state, mbY, std::clamp<int32_t>(mb.QuantiserCode, 1, 31));
    const bool first = state.SliceMacroblocks == 0;
    // In MPEG-2 a slice is one row, so its last macroblock ends the row; in MPEG-1 it ends the
    // picture.
    const bool last = s.IsMPEG2 ? mbX == s.MBWidth - 1 : address == s.MacroblockCount() - 1;
    ++state.SliceMacroblocks;
    mb.Skipped = 0;

    if (mb.IsIntra() || state.Picture.PictureCodingType == kPictureCodingTypeI) {
        PutAddressIncrement(writer, address - state.PreviousAddress);
        state.PreviousAddress = address;
        WriteIntraMacroblock(writer, state, mb, blocks);
        return false;
    }
    const TMacroblockPlan plan = PlanInterMacroblock(state, mb, blocks);
    // The first and last macroblock of a slice are always coded.
    if (!first && !last && CanSkip(state, mb, plan)) {
        mb.Skipped = 1;
        mb.CodedBlockPattern = 0;
        state.DCPredictor = {0, 0, 0};
        if (state.Picture.PictureCodingType == kPictureCodingTypeP)
            ResetVectorPredictors(state);
        // PreviousAddress is not advanced, so the next increment spans the skipped run. Example:
        // previous 10, skips at 11 and 12, next coded 13 gives increment 3.
        return true;
    }
    PutAddressIncrement(writer, address - state.PreviousAddress);
    state.PreviousAddress = address;
    WriteInterMacroblock(writer, state, mb, blocks, plan);
    return false;
}

} // namespace quillset
