// The rate measures and the trellis of the quality tools: the bits MacroblockBits predicts are
// the bits the syntax writer writes, macroblock after macroblock (skips, "No MC", quantiser
// changes, escapes, slice starts, field vectors, 4:2:2, MPEG-1) and the vector bits of a frame
// vector's neighbours add up per component; the trellis reports what it
// produced and never does worse than plain rounding at its own lambda.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "encoder/kernels/quality_kernels.h"
#include "encoder/tests/video/syntax/syntax_test_support.h"
#include "encoder/video/coding/macroblock_bits.h"
#include "encoder/video/coding/trellis_quantiser.h"
#include "encoder/video/syntax/header_writer.h"
#include "encoder/video/syntax/macroblock_writer.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {
namespace {

using syntax_test::TBitCapture;
using syntax_test::TestSequence;

// One picture setup for the bit-prediction test. ChromaFormat is the MPEG chroma_format code: 1 is
// 4:2:0 and 2 is 4:2:2. Mpeg2 false selects MPEG-1 syntax, which also changes where slices start.
struct TBitsCase {
    const char* Name;
    bool Mpeg2;
    bool Interlaced;
    int32_t ChromaFormat;
    int32_t CodingType;
};

const TBitsCase kBitsCases[] = {
    {"MPEG2_P_Progressive", true, false, 1, kPictureCodingTypeP},
    {"MPEG2_B_Interlaced", true, true, 1, kPictureCodingTypeB},
    {"MPEG2_I_Interlaced_422", true, true, 2, kPictureCodingTypeI},
    {"MPEG2_P_Interlaced_422", true, true, 2, kPictureCodingTypeP},
    {"MPEG1_B", false, false, 1, kPictureCodingTypeB},
    {"MPEG1_P", false, false, 1, kPictureCodingTypeP},
};

// A random macroblock the picture type allows: its mode, vectors within f_code 2 (and the
// picture), quantiser, and levels that are often absent, sometimes large enough for escapes.
TMBInfo RandomMacroblock(std::mt19937& rng, const TBitsCase& c, std::vector<int16_t>& levels, int32_t previousQuantiser) {
    // Both bounds are inclusive.
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    TMBInfo mb;
    const int kind = c.CodingType == kPictureCodingTypeI ? 0 : uniform(0, 4);
    if (kind == 0)
        mb.Flags = MBInfoFlag_Intra;
    else if (c.CodingType == kPictureCodingTypeP || kind == 1)
        mb.Flags = MBInfoFlag_Forward;
    else
        mb.Flags = kind == 2 ? MBInfoFlag_Backward : (MBInfoFlag_Forward | MBInfoFlag_Backward);
    // Field DCT appears only in interlaced pictures, in about one macroblock in four.
    if (c.Interlaced && uniform(0, 3) == 0)
        mb.Flags |= MBInfoFlag_FieldDCT;
    if (!mb.IsIntra()) {
        // For field prediction the vertical range is halved to -16..15, so the vector stays inside
        // a field of the picture.
        const bool field = c.Interlaced && uniform(0, 3) == 0;
        mb.MotionType = field ? MBMotionType_Field : MBMotionType_Frame;
        // Both vector pairs are filled even when a direction is unused, so stale values in unused
        // slots are exercised too.
        for (TMBVectorPair* pair : {&mb.Forward, &mb.Backward})
            for (TMBMotionVector& v : *pair) {
                const bool zero = uniform(0, 3) == 0;
                v.MvX = zero ? 0 : uniform(-32, 31);
                v.MvY = zero ? 0 : (field ? uniform(-16, 15) : uniform(-32, 31));
                v.FieldSelect = uniform(0, 1);
            }
    }
    // Two draws in three keep the previous quantiser. The third draws a fresh 1..31, which may
    // still equal it. Quantiser changes are therefore occasional, not constant.
    mb.QuantiserCode = static_cast<uint8_t>(uniform(0, 2) == 0 ? uniform(1, 31) : previousQuantiser);
    // A quarter of macroblocks have no levels at all, which lets skips and empty patterns occur.
    // The rest have a per-position chance of 1 to 30 percent.
    const int density = uniform(0, 3) == 0 ? 0 : uniform(1, 30);
    for (size_t i = 0; i < levels.size(); ++i) {
        int16_t v = 0;
        if (uniform(1, 100) <= density)
            v = static_cast<int16_t>(uniform(0, 20) == 0 ? uniform(-300, 300) : uniform(-3, 3));
        levels[i] = v;
    }
    // Each block's position 0, at every multiple of 64, is the intra DC.
    if (mb.IsIntra())
        for (size_t b = 0; b < levels.size(); b += 64)
            levels[b] = static_cast<int16_t>(uniform(-200, 200)); // DC on the level-shifted scale
    return mb;
}

// The vector bits of a frame-predicted macroblock's half-sample neighbours, counted per
// component around its vectors, change its prediction bits as the whole count does.
void ExpectNeighbourVectorBitsAddUp(const TMPEGVideoSyntaxState& state, int32_t x, int32_t y, const TMBInfo& mb) {
    // This is the baseline that each moved copy is compared against.
    const int32_t bits = PredictionBits(state, x, y, mb);
    for (int32_t s = 0; s < 2; ++s) {
        if (!(s == 0 ? mb.HasForward() : mb.HasBackward()))
            continue;
        const TMBMotionVector& v = (s == 0 ? mb.Forward : mb.Backward)[0];
        // The assertion below reads entry [k][d] as the bits of component k at offset d-1, so
        // index 1 is the unmoved vector.
        int32_t component[2][3];
        FrameVectorComponentBits(state, x, y, v.MvX, s, 0, component[0]);
        FrameVectorComponentBits(state, x, y, v.MvY, s, 1, component[1]);
        // Every one of the nine half-sample neighbours is checked, including the vector itself at
        // dx = dy = 0.
        for (int32_t dx = -1; dx <= 1; ++dx)
            for (int32_t dy = -1; dy <= 1; ++dy) {
                TMBInfo moved = mb;
                TMBMotionVector& m = (s == 0 ? moved.Forward : moved.Backward)[0];
                m.MvX += dx;
                m.MvY += dy;
                // The change in prediction bits must equal the sum of the two component changes.
                // This holds only if horizontal and vertical vector bits are independent.
                ASSERT_EQ(PredictionBits(state, x, y, moved) - bits,
                          component[0][dx + 1] + component[1][dy + 1] - component[0][1] - component[1][1])
                    << "macroblock " << x << "," << y << " direction " << s << " moved " << dx << "," << dy;
            }
    }
}

class MacroblockBitsTest : public ::testing::TestWithParam<TBitsCase> {};

TEST_P(MacroblockBitsTest, PredictTheBitsTheWriterWrites) {
    const TBitsCase& c = GetParam();
    // The picture is 6 by 4 macroblocks.
    constexpr int32_t kWidth = 6, kHeight = 4;
    // A fixed seed makes every failure reproducible from the round and macroblock it prints.
    std::mt19937 rng(0xB175u);
    for (int32_t round = 0; round < 25; ++round) {
        // Each round starts a fresh state, because the writer carries predictors and the previous
        // quantiser across macroblocks.
        TMPEGVideoSyntaxState state(TestSequence(c.Mpeg2, kWidth, kHeight, c.ChromaFormat, c.Interlaced));
        TBitCapture capture;
        TMPEGVideoPictureHeader header;
        header.PictureCodingType = c.CodingType;
        // f_code 2 in every direction and component matches the vector ranges that
        // RandomMacroblock draws.
        header.FCode = {{{2, 2}, {2, 2}}};
        header.ProgressiveFrame = !c.Interlaced;
        // The header is written first, so capture positions below count only macroblock bits.
        WritePictureHeader(capture.W(), state, header);
        // This holds one 64-level block for each block of the chroma format.
        std::vector<int16_t> levels(static_cast<size_t>(64 * state.Sequence.BlocksPerMacroblock));
        // This is the quantiser the first macroblock is compared against when it draws "keep the
        // previous".
        int32_t quantiser = 8;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                TMBInfo mb = RandomMacroblock(rng, c, levels, quantiser);
                // The vectors the writer checks for a skip in B pictures, now and then.
                if (c.CodingType == kPictureCodingTypeB && !mb.IsIntra() && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                    mb.MotionType = MBMotionType_Frame;
                    // When no directions are recorded yet, forward is assumed.
                    const uint32_t directions = state.PreviousDirections ? state.PreviousDirections : uint32_t{MBInfoFlag_Forward};
                    mb.Flags = static_cast<uint16_t>((mb.Flags & ~(MBInfoFlag_Forward | MBInfoFlag_Backward)) | directions);
                    mb.Forward[0].MvX = state.PMV[0][0][0];
                    mb.Forward[0].MvY = state.PMV[0][0][1];
                    mb.Backward[0].MvX = state.PMV[0][1][0];
                    mb.Backward[0].MvY = state.PMV[0][1][1];
                    std::fill(levels.begin(), levels.end(), int16_t{0});
                }
                // The macroblock's quantiser becomes the "previous" for the next random draw.
                quantiser = mb.QuantiserCode;
                // The measure must run before WriteMacroblock, which advances the state's
                // predictors; measuring afterwards would price against the wrong neighbours.
                const TMacroblockBits predicted = MeasureMacroblockBits(state, x, y, mb, levels.data());
                // Only frame-predicted inter macroblocks have a single vector per direction to
                // move.
                if (!mb.IsIntra() && !mb.IsFieldPrediction())
                    ExpectNeighbourVectorBitsAddUp(state, x, y, mb);
                // MPEG-2 starts a slice on each row. MPEG-1 here has one slice, starting at the
                // first macroblock.
                const bool startsSlice = c.Mpeg2 ? x == 0 : x == 0 && y == 0;
                int64_t start = capture.Position();
                // Slice header bits are excluded from the comparison: byte alignment, a 32-bit
                // start code, a 5-bit quantiser and one extra bit. For example, position 13 aligns
                // to 16, and the macroblock then starts at 54.
                if (startsSlice)
                    start = (start + 7) / 8 * 8 + 32 + 5 + 1; // aligned start code, quantiser, extra bit
                const bool skipped = WriteMacroblock(capture.W(), state, x, y, mb, levels.data());
                // Skip prediction must agree with the writer, or the totals below compare
                // different things.
                ASSERT_EQ(predicted.Skipped, skipped) << "round " << round << ", macroblock " << x << "," << y;
                ASSERT_EQ(predicted.Total(), capture.Position() - start)
                    << "round " << round << ", macroblock " << x << "," << y << " flags " << mb.Flags;
            }
    }
}

// Each instantiation is named after its case so failures show the picture setup.
INSTANTIATE_TEST_SUITE_P(Pictures, MacroblockBitsTest, ::testing::ValuesIn(kBitsCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// One block setup for the trellis. TableOne and Mpeg2 together select the run-level length table,
// and Mpeg2 also sets the level limit.
struct TTrellisCase {
    const char* Name;
    bool Intra;
    bool TableOne;
    bool Mpeg2;
    bool Alternate;
};

const TTrellisCase kTrellisCases[] = {
    {"NonIntra_MPEG2", false, false, true, false},
    {"NonIntra_MPEG1", false, false, false, false},
    {"Intra_TableOne_Alternate", true, true, true, true},
    {"Intra_TableZero_MPEG1", true, false, false, false},
};

class TrellisTest : public ::testing::TestWithParam<TTrellisCase> {
protected:
    void SetUp() override {
        // The kernels are filled for the features this machine supports, so the active
        // implementation is the one under test.
        FillQualityKernels(Kernels, ActiveFeatures());
        const TTrellisCase& c = GetParam();
        Params.Kernels = &Kernels;
        Params.Intra = c.Intra;
        // Alternate selects the alternate scan and its inverse positions; otherwise the default
        // scan is used.
        Params.Scan = CoefficientScan(c.Alternate).data();
        Params.ScanPosition = ScanPositions(c.Alternate).data();
        Params.Lengths = &RunLevelLengths(c.TableOne, c.Mpeg2);
        // Level magnitudes are limited to 2047 for MPEG-2 and 255 for MPEG-1.
        Params.LevelLimit = c.Mpeg2 ? 2047 : 255;
    }

    // Distortion and bits of levels against coefficients, counted independently.
    void Measure(const int16_t* coefficients, const int16_t* levels, int64_t& distortion, int32_t& bits) const {
        // Intra blocks leave position 0, the DC, out of both distortion and bits.
        const int32_t start = Params.Intra ? 1 : 0;
        distortion = 0;
        for (int32_t i = start; i < 64; ++i) {
            const int32_t a = std::abs(coefficients[i]), l = std::abs(levels[i]), m = Params.Multipliers[i];
            // Intra reconstructs as l*m/16, and non-intra as (2l+1)*m/32. For example, l=2 and
            // m=32 give 4 intra and 5 non-intra, with integer division.
            const int32_t r = l == 0 ? 0 : (Params.Intra ? l * m / 16 : (2 * l + 1) * m / 32);
            distortion += static_cast<int64_t>(a - r) * (a - r);
            if (l != 0) {
                // A nonzero level must keep its coefficient's sign.
                EXPECT_EQ(levels[i] < 0, coefficients[i] < 0) << "sign of position " << i;
            }
        }
        bool any = false;
        for (int32_t i = start; i < 64; ++i)
            any = any || levels[i] != 0;
        // An empty non-intra block is not coded, so it costs nothing. Intra blocks are always
        // priced, including an empty one.
        bits = !Params.Intra && !any ? 0 : BlockLevelBits(levels, Params.Scan, start, *Params.Lengths, !Params.Intra);
    }

    TQualityKernels Kernels;
    TTrellisBlockParams Params;
    // Params.Multipliers points here, so the array must outlive each call.
    int32_t Multipliers[64] = {};
};

TEST_P(TrellisTest, ReportsWhatItProducedAndBeatsPlainRounding) {
    std::mt19937 rng(0x7E111u);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t scale = uniform(1, 60);
        for (int32_t i = 0; i < 64; ++i)
            Multipliers[i] = scale * (GetParam().Intra ? uniform(8, 83) : 16);
        Params.Multipliers = Multipliers;
        // Lambda grows with scale squared, as distortion does. For example, scale 10 and a draw of
        // 6 give 0.3*100 = 30. A draw of 0 tests pure distortion.
        Params.Lambda = 0.05 * uniform(0, 12) * scale * scale;
        int16_t coefficients[64];
        // One coefficient in three spreads to ±200..800. The rest stay small, where zeroing and
        // lowering decisions matter.
        const int32_t spread = uniform(1, 4) * 200;
        for (int16_t& x : coefficients)
            x = static_cast<int16_t>(uniform(0, 2) == 0 ? uniform(-spread, spread) : uniform(-20, 20));
        // Plain rounding: the nearest levels the trellis starts from.
        int16_t nearest[64];
        int32_t nearDelta[64], belowDelta[64];
        // TrellisPrepare yields magnitudes only, so the coefficient signs are put back before
        // pricing.
        Kernels.TrellisPrepare(coefficients, Multipliers, Params.Intra ? 1 : 0, Params.LevelLimit, nearest, nearDelta,
                               belowDelta);
        for (int32_t i = 0; i < 64; ++i)
            nearest[i] = static_cast<int16_t>(coefficients[i] < 0 ? -nearest[i] : nearest[i]);
        if (Params.Intra)
            nearest[0] = 0;
        int16_t levels[64];
        // TrellisQuantizeBlock works in place: it reads coefficients from this array and leaves
        // levels in it.
        std::copy(coefficients, coefficients + 64, levels);
        const TTrellisBlockResult r = TrellisQuantizeBlock(levels, Params);
        int64_t distortion = 0, plainDistortion = 0;
        int32_t bits = 0, plainBits = 0;
        Measure(coefficients, levels, distortion, bits);
        Measure(coefficients, nearest, plainDistortion, plainBits);
        // The reported distortion and bits must match this independent count exactly.
        ASSERT_EQ(r.Distortion, distortion) << "trial " << trial;
        ASSERT_EQ(r.Bits, bits) << "trial " << trial;
        EXPECT_EQ(levels[0], Params.Intra ? coefficients[0] : levels[0]) << "the intra DC is left alone";
        // Lambda is held in 1/64 steps: the costs may differ by that much per bit.
        EXPECT_LE(static_cast<double>(distortion) + Params.Lambda * bits,
                  static_cast<double>(plainDistortion) + Params.Lambda * plainBits + 1.0 + (bits + plainBits) / 64.0)
            << "trial " << trial;
    }
}

TEST_P(TrellisTest, LambdaSpansNearestLevelsToAnEmptyBlock) {
    // Every multiplier is flat, at 4*16.
    for (int32_t& m : Multipliers)
        m = 4 * 16;
    Params.Multipliers = Multipliers;
    int16_t coefficients[64];
    for (int32_t i = 0; i < 64; ++i)
        coefficients[i] = static_cast<int16_t>((i % 3 - 1) * (64 - i) * 3);
    int16_t levels[64];
    std::copy(coefficients, coefficients + 64, levels);
    // Bits are almost free at this lambda, so distortion decides every level.
    Params.Lambda = 1e-3;
    TrellisQuantizeBlock(levels, Params);
    int16_t nearest[64];
    int32_t nearDelta[64], belowDelta[64];
    Kernels.TrellisPrepare(coefficients, Multipliers, Params.Intra ? 1 : 0, Params.LevelLimit, nearest, nearDelta,
                           belowDelta);
    // The least distortion everywhere (a level below the nearest may tie with it and save bits).
    const auto error = [&](int32_t i, int32_t level) {
        const int32_t m = Multipliers[i], a = std::abs(coefficients[i]);
        const int32_t r = level == 0 ? 0 : (Params.Intra ? level * m / 16 : (2 * level + 1) * m / 32);
        return std::abs(a - r);
    };
    // Errors are compared rather than levels, because a lower level with the same error is an
    // acceptable choice.
    for (int32_t i = Params.Intra ? 1 : 0; i < 64; ++i)
        EXPECT_EQ(error(i, std::abs(levels[i])), error(i, nearest[i])) << "position " << i;

    std::copy(coefficients, coefficients + 64, levels);
    // Bits dominate at this lambda, so every level should be dropped.
    Params.Lambda = 1e9;
    const TTrellisBlockResult r = TrellisQuantizeBlock(levels, Params);
    for (int32_t i = Params.Intra ? 1 : 0; i < 64; ++i)
        EXPECT_EQ(levels[i], 0) << "position " << i;
    // An empty intra block still pays for its end-of-block code. An empty non-intra block costs
    // nothing.
    EXPECT_EQ(r.Bits, Params.Intra ? Params.Lengths->EndOfBlock : 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TrellisTest, ::testing::ValuesIn(kTrellisCases),
                         [](const auto& p) { return std::string(p.param.Name); });

} // namespace
} // namespace quillset
