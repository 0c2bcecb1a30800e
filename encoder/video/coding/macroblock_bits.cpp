/*
 * Estimates the coded size in bits of a macroblock without writing it, using code lengths from the
 * VLC tables. Run/level lengths come from four tables, one for each combination of VLC table and
 * MPEG-1 or MPEG-2 escape, each built once. DC sizes, address increments and motion vectors are
 * measured the way the writer codes them. MeasureMacroblockBits reads the syntax state (previous
 * address, quantiser, motion and DC predictors) to decide whether a slice header precedes the
 * macroblock, whether it can be skipped and whether a quantiser change is coded, and it changes
 * none of that state. Callers that already hold per-block level bits can pass them in place of
 * coefficient scans.
 */
#include "encoder/video/coding/macroblock_bits.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "encoder/video/syntax/block_writer.h"
#include "encoder/video/syntax/macroblock_writer.h"
#include "encoder/video/syntax/scan_tables.h"
#include "encoder/video/syntax/vlc_tables.h"

namespace quillset {

namespace {

// Every (run, level) pair starts at the escape length. The MPEG-2 escape is 6+6+12 = 24 bits; the
// MPEG-1 escape is 20 bits up to level 127 and 28 bits above. Table entries then override this
// with their code length plus the sign bit.
TRunLevelLengths BuildLengths(bool tableOne, bool mpeg2) {
    TRunLevelLengths t;
    const int32_t escapeShort = mpeg2 ? 24 : 20;
    const int32_t escapeLong = mpeg2 ? 24 : 28;
    for (int32_t run = 0; run < 64; ++run)
        for (int32_t level = 1; level <= TRunLevelLengths::kMaxLevel; ++level)
            t.Length[static_cast<size_t>(run)][static_cast<size_t>(level)] =
                static_cast<uint8_t>(level <= 127 ? escapeShort : escapeLong);
    for (const TDctCoefficientCode& code : DctCoefficientTable(tableOne))
        t.Length[code.Run][code.Level] = static_cast<uint8_t>(code.Length + 1);
    // End of block has no sign bit.
    t.EndOfBlock = tableOne ? kEndOfBlockCodeTable1.Length : kEndOfBlockCodeTable0.Length;
    t.EscapeShort = escapeShort;
    t.EscapeLong = escapeLong;
    // Fills the same lengths indexed level first, plus per-run copies of the escape lengths.
    for (size_t run = 0; run < 64; ++run) {
        for (size_t level = 1; level <= TRunLevelLengths::kMaxLevel; ++level)
            t.LengthByLevel[level][run] = t.Length[run][level];
        t.EscapeShortByRun[run] = static_cast<uint8_t>(escapeShort);
        t.EscapeLongByRun[run] = static_cast<uint8_t>(escapeLong);
    }
    return t;
}

// Each escape covers 33. For example, 70 takes two escapes plus the code for 4, while 33 itself
// uses its own code, matching the decoder's loop.
int32_t AddressIncrementBits(int32_t increment) {
    int32_t bits = 0;
    while (increment > 33) {
        bits += kMacroblockEscapeCode.Length;
        increment -= 33;
    }
    return bits + kMacroblockAddressIncrementCodes[static_cast<size_t>(increment)].Length;
}

// One vector component against its predictor, as the writer codes it.
int32_t VectorComponentBits(int32_t value, int32_t predictor, int32_t fCode) {
    const int32_t rSize = fCode - 1;
    const int32_t f = 1 << rSize;
    // Uses the same wrap as decoding, keeping delta in [-16f, 16f-1]. With fCode 3 and f 4, value
    // -62 against predictor 60 gives -122, which wraps to -122+128 = 6.
    int32_t delta = value - predictor;
    if (delta < -16 * f)
        delta += 32 * f;
    else if (delta > 16 * f - 1)
        delta -= 32 * f;
    if (delta == 0)
        return kMotionCodeCodes[0].Length;
    // With delta 6 and rSize 2: ((6-1)>>2)+1 = 2. The cost is the code for 2 plus one sign bit
    // plus 2 residual bits.
    const int32_t motionCode = ((std::abs(delta) - 1) >> rSize) + 1;
    return kMotionCodeCodes[static_cast<size_t>(motionCode)].Length + 1 + rSize;
}

int32_t VectorBits(const TMPEGVideoFCodes& fCode, const int32_t (&pmv)[2][2][2], const TMBVectorPair& vectors,
                   int32_t s, bool field) {
    // A frame vector is measured against PMV row 0 for both components.
    if (!field)
        return VectorComponentBits(vectors[0].MvX, pmv[0][s][0], fCode[s][0]) +
               VectorComponentBits(vectors[0].MvY, pmv[0][s][1], fCode[s][1]);
    int32_t bits = 0;
    // Each field vector costs one field-select bit. Its vertical predictor is halved, since PMV
    // holds field values doubled.
    for (int32_t r = 0; r < 2; ++r)
        bits += 1 + VectorComponentBits(vectors[static_cast<size_t>(r)].MvX, pmv[r][s][0], fCode[s][0]) +
                VectorComponentBits(vectors[static_cast<size_t>(r)].MvY, pmv[r][s][1] >> 1, fCode[s][1]);
    return bits;
}

} // namespace

const TRunLevelLengths& RunLevelLengths(bool tableOne, bool mpeg2) {
    // The tables are built on the first call and shared afterwards, indexed [tableOne][mpeg2].
    static const TRunLevelLengths lengths[2][2] = {{BuildLengths(false, false), BuildLengths(false, true)},
                                                   {BuildLengths(true, false), BuildLengths(true, true)}};
    return lengths[tableOne ? 1 : 0][mpeg2 ? 1 : 0];
}

int32_t IntraDCBits(int32_t difference, bool luminance) {
    // The size is the bit width of |difference|, capped at 11. For example, -5 gives size 3,
    // costing the size code length plus 3 bits.
    const int32_t size = std::min(static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(std::abs(difference)))), 11);
    const TVlcCode code = luminance ? kDCSizeLuminanceCodes[static_cast<size_t>(size)]
                                    : kDCSizeChrominanceCodes[static_cast<size_t>(size)];
    return code.Length + size;
}

int32_t BlockLevelBits(const int16_t* block, const uint8_t* scan, int32_t start, const TRunLevelLengths& lengths,
                       bool firstSpecial) {
    // End of block is always counted, so an all-zero range costs only that.
    int32_t bits = lengths.EndOfBlock;
    int32_t run = 0;
    for (int32_t i = start; i < 64; ++i) {
        const int32_t level = block[scan[i]];
        if (level == 0) {
            ++run;
            continue;
        }
        const int32_t magnitude = std::abs(level);
        // The first coefficient of a non-intra block with run 0 and magnitude 1 uses the 2-bit
        // short code. After the first coefficient, firstSpecial is off either way.
        bits += firstSpecial && run == 0 && magnitude == 1 ? 2 : lengths.Of(run, magnitude);
        firstSpecial = false;
        run = 0;
    }
    return bits;
}

int32_t SparseBlockLevelBits(const int16_t* block, uint64_t nonZero, const uint8_t* scan, const uint8_t* scanPosition,
                             int32_t start, const TRunLevelLengths& lengths, bool firstSpecial) {
    // Bits are indexed by scan position, as countr_zero and scan[position] read them, and
    // positions below start are cleared. The loop visits only non-zero coefficients and takes the
    // gaps as runs, giving the same sum as BlockLevelBits.
    uint64_t inScan = ScanOrderMask(nonZero, scanPosition) & ~((uint64_t{1} << start) - 1);
    int32_t bits = lengths.EndOfBlock;
    int32_t previous = start - 1;
    for (; inScan != 0; inScan &= inScan - 1) {
        const int32_t position = std::countr_zero(inScan);
        const int32_t run = position - previous - 1;
        const int32_t magnitude = std::abs(block[scan[position]]);
        bits += firstSpecial && run == 0 && magnitude == 1 ? 2 : lengths.Of(run, magnitude);
        firstSpecial = false;
        previous = position;
    }
    return bits;
}

int32_t TMacroblockBits::Total() const {
    int32_t total = Header;
    for (int32_t b : Block)
        total += b;
    return total;
}

TMacroblockBits MeasureMacroblockBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb,
                                      const int16_t* blocks, const int32_t* levelBits) {
    TMacroblockBits out;
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const TMPEGVideoPictureSyntax& p = state.Picture;
    const int32_t count = s.BlocksPerMacroblock;
    const int32_t address = mbY * s.MBWidth + mbX;
    // For MPEG-2, each row is measured as starting a slice; for MPEG-1, only address 0 is. The
    // first and last macroblocks measured this way are never skipped.
    const bool first = s.IsMPEG2 ? mbX == 0 : address == 0;
    const bool last = s.IsMPEG2 ? mbX == s.MBWidth - 1 : address == s.MacroblockCount() - 1;
    const int32_t quantiser = std::clamp<int32_t>(mb.QuantiserCode, 1, 31);
    // A slice header before the macroblock resets the predictors and sets the quantiser.
    const int32_t current = first ? quantiser : state.CurrentQuantiser;
    // At a slice start the increment counts from the row start, so column 0 gives 1.
    const int32_t previous = first ? mbY * s.MBWidth - 1 : state.PreviousAddress;
    int32_t zero[2][2][2] = {};
    const int32_t(&pmv)[2][2][2] = first ? zero : state.PMV;
    const uint8_t* scan = CoefficientScan(p.AlternateScan).data();

    if (mb.IsIntra() || p.PictureCodingType == kPictureCodingTypeI) {
        // For intra macroblocks, the quantiser is coded only when it differs from the current one
        // and HasACLevels holds for the blocks.
        const bool quant = quantiser != current && HasACLevels(blocks, count);
        out.Header = AddressIncrementBits(address - previous) +
                     MacroblockTypeCodes(p.PictureCodingType)[uint32_t{MBInfoFlag_Intra} | (quant ? uint32_t{MBInfoFlag_Quant} : 0u)].Length +
                     (p.FramePredFrameDct ? 0 : 1) + (quant ? 5 : 0);
        // DC differences chain block to block within each component. When levelBits is given, it
        // replaces the scan from position 1, and the DC bits are still added separately.
        std::array<int32_t, 3> predictor = first ? std::array<int32_t, 3>{} : state.DCPredictor;
        const TRunLevelLengths& lengths = RunLevelLengths(p.IntraVlcFormat, s.IsMPEG2);
        for (int32_t b = 0; b < count; ++b) {
            const int16_t* block = blocks + 64 * b;
            const size_t component = b < 4 ? 0 : 1 + (b & 1);
            out.Block[static_cast<size_t>(b)] =
                IntraDCBits(block[0] - predictor[component], component == 0) +
                (levelBits ? levelBits[b] : BlockLevelBits(block, scan, 1, lengths, false));
            predictor[component] = block[0];
        }
        return out;
    }
    uint32_t pattern = 0;
    // Builds the pattern with block 0 most significant; a block counts as coded when its level
    // bits exceed 0.
    if (levelBits)
        for (int32_t b = 0; b < count; ++b)
            pattern = (pattern << 1) | (levelBits[b] > 0 ? 1u : 0u);
    const TMacroblockPlan plan =
        levelBits ? PlanInterMacroblockWithPattern(state, mb, pattern) : PlanInterMacroblock(state, mb, blocks);
    // A skipped macroblock leaves Header and all Block entries at 0, so Total gives 0.
    if (!first && !last && CanSkip(state, mb, plan)) {
        out.Skipped = true;
        return out;
    }
    // A quantiser change is coded only together with a coded pattern.
    const bool quant = plan.Pattern != 0 && quantiser != current;
    const uint32_t flags = plan.Directions | (plan.Pattern != 0 ? uint32_t{MBInfoFlag_Pattern} : 0u) |
                           (quant ? uint32_t{MBInfoFlag_Quant} : 0u);
    int32_t header = AddressIncrementBits(address - previous) + MacroblockTypeCodes(p.PictureCodingType)[flags].Length;
    // Adds the 2-bit motion type when there are vectors and the 1-bit dct_type when blocks are
    // coded.
    if (!p.FramePredFrameDct)
        header += (plan.Directions != 0 ? 2 : 0) + (plan.Pattern != 0 ? 1 : 0);
    header += quant ? 5 : 0;
    if (plan.Directions & MBInfoFlag_Forward) {
        static constexpr TMBVectorPair kZero{};
        // With ZeroForward, a zero vector is measured in place of mb.Forward.
        header += VectorBits(p.FCode, pmv, plan.ZeroForward ? kZero : mb.Forward, 0, plan.Field);
    }
    if (plan.Directions & MBInfoFlag_Backward)
        header += VectorBits(p.FCode, pmv, mb.Backward, 1, plan.Field);
    if (plan.Pattern != 0) {
        // With 8 blocks, this counts the VLC of the upper six bits plus two raw bits, the same way
        // the decoder reads them.
        header += count == 8 ? kCodedBlockPatternCodes[plan.Pattern >> 2].Length + 2
                             : kCodedBlockPatternCodes[plan.Pattern].Length;
        const TRunLevelLengths& lengths = RunLevelLengths(false, s.IsMPEG2);
        for (int32_t b = 0; b < count; ++b)
            if (plan.Pattern & CodedBlockBit(b, count))
                out.Block[static_cast<size_t>(b)] =
                    levelBits ? levelBits[b] : BlockLevelBits(blocks + 64 * b, scan, 0, lengths, true);
    }
    out.Header = header;
    return out;
}

void FrameVectorComponentBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, int32_t centre, int32_t s,
                              int32_t component, int32_t (&bits)[3]) {
    const bool first = state.Sequence.IsMPEG2 ? mbX == 0 : mbY * state.Sequence.MBWidth + mbX == 0;
    const int32_t predictor = first ? 0 : state.PMV[0][s][component];
    const int32_t fCode = state.Picture.FCode[s][component];
    // Fills bits[0], bits[1] and bits[2] for centre-1, centre and centre+1 against the frame
    // predictor, so one-unit changes can be compared.
    for (int32_t d = -1; d <= 1; ++d)
        bits[d + 1] = VectorComponentBits(centre + d, predictor, fCode);
}

int32_t PredictionBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const TMPEGVideoPictureSyntax& p = state.Picture;
    const bool first = s.IsMPEG2 ? mbX == 0 : mbY * s.MBWidth + mbX == 0;
    int32_t zero[2][2][2] = {};
    const int32_t(&pmv)[2][2][2] = first ? zero : state.PMV;
    const bool field = mb.IsFieldPrediction();
    const uint32_t directions = mb.Flags & (MBInfoFlag_Forward | MBInfoFlag_Backward);
    // Counts the type code as if a pattern were coded, plus the vectors. The address increment,
    // quantiser, pattern and blocks are excluded.
    int32_t bits = MacroblockTypeCodes(p.PictureCodingType)[directions | MBInfoFlag_Pattern].Length;
    // Adds 2 bits when frame_pred_frame_dct is off.
    bits += p.FramePredFrameDct ? 0 : 2;
    if (directions & MBInfoFlag_Forward)
        bits += VectorBits(p.FCode, pmv, mb.Forward, 0, field);
    if (directions & MBInfoFlag_Backward)
        bits += VectorBits(p.FCode, pmv, mb.Backward, 1, field);
    return bits;
}

int32_t MacroblockBits(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& mb,
                       const int16_t* blocks, const int32_t* levelBits) {
    // Header plus all block bits, which is 0 for a skipped macroblock.
    return MeasureMacroblockBits(state, mbX, mbY, mb, blocks, levelBits).Total();
}

} // namespace quillset
