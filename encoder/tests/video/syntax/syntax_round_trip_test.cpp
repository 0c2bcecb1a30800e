// Whole streams of random macroblocks (modes, vectors, levels with escapes) written through the
// syntax writers and parsed back with the decoding rules of ISO/IEC 13818-2: every macroblock
// must decode to what was handed to the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoder/tests/video/syntax/syntax_test_decoder.h"
#include "encoder/tests/video/syntax/syntax_test_support.h"
#include "encoder/video/syntax/f_code.h"
#include "encoder/video/syntax/header_writer.h"
#include "encoder/video/syntax/macroblock_writer.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {
namespace {

using syntax_test::TBitCapture;
using syntax_test::TDecodedMacroblock;
using syntax_test::TSyntaxTestDecoder;

// Each case fixes the standard, the chroma format (1 for 4:2:0, 2 for 4:2:2), interlacing, DC
// precision, size in macroblocks and seed, so a failing case reruns identically.
struct StreamCase {
    const char* name;
    bool mpeg2;
    int32_t chroma;
    bool interlaced;
    int32_t dcPrecision;
    int32_t mbWidth, mbHeight;
    uint32_t seed;
};

// gtest calls this overload to print a parameter in failure messages, which shows the case name
// instead of raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Keeps the writer's input. WriteMacroblock fills in mb's skip flag and coded block pattern, and
// levels is what the decoder must return.
struct WrittenMacroblock {
    TMBInfo mb;
    std::vector<int16_t> levels;
};

// Draws every random choice from one seeded Mersenne Twister, so a stream depends only on the seed
// and the order of calls.
class Generator {
public:
    Generator(const StreamCase& c, uint32_t seed) : Case(c), Random(seed) {}

    int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(Random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(Random); }

    // The largest level magnitude that the escape code of each standard can hold.
    int32_t LevelLimit() const { return Case.mpeg2 ? 2047 : 255; }

    // A sparse block: mostly small levels, some long runs, some beyond the tables (escapes);
    // now and then a block with every level non-zero, from +-1 to the limit.
    void FillBlock(int16_t* block, bool intra) {
        // Dense case: every coefficient from position 1 (intra) or 0 (inter) is set, mixing ±1,
        // the limit and values in between, so every run is 0.
        if (Chance(0.03)) {
            for (int32_t i = intra ? 1 : 0; i < 64; ++i) {
                const int32_t magnitude = Chance(0.5) ? 1 : Chance(0.5) ? LevelLimit() : Uniform(2, LevelLimit() - 1);
                block[i] = static_cast<int16_t>(Chance(0.5) ? magnitude : -magnitude);
            }
            if (intra)
                block[0] = static_cast<int16_t>(Uniform(-(128 << Case.dcPrecision), (128 << Case.dcPrecision) - 1));
            return;
        }
        // 30% of sparse blocks stay empty. Otherwise up to 6 levels are drawn, or up to 40 one
        // time in five. Repeated positions overwrite each other, so the count is only an upper
        // bound.
        const int32_t count = Chance(0.3) ? 0 : Uniform(1, Chance(0.2) ? 40 : 6);
        for (int32_t i = 0; i < count; ++i) {
            // Positions are in scan order and mapped through kZigzagScan. 70% fall in the first 21
            // scan positions, where runs are short.
            const int32_t position = Chance(0.7) ? Uniform(intra ? 1 : 0, 20) : Uniform(intra ? 1 : 0, 63);
            // Magnitudes 1 to 3 dominate, while 4 to 45 and 46 up to the limit reach the longer
            // codes and escapes.
            int32_t magnitude = Chance(0.8) ? Uniform(1, 3) : Chance(0.5) ? Uniform(4, 45) : Uniform(46, LevelLimit());
            block[kZigzagScan[static_cast<size_t>(position)]] = static_cast<int16_t>(Chance(0.5) ? magnitude : -magnitude);
        }
        if (intra) {
            const int32_t range = 128 << Case.dcPrecision;
            block[0] = static_cast<int16_t>(Uniform(-range, range - 1));
        }
    }

    // Field prediction draws two vectors, with the vertical extent halved for field lines and a
    // random field select for each. Frame prediction draws one vector.
    TMBVectorPair Vectors(bool field, int32_t extent) {
        TMBVectorPair v{};
        for (int32_t r = 0; r < (field ? 2 : 1); ++r) {
            v[static_cast<size_t>(r)].MvX = Uniform(-extent, extent);
            v[static_cast<size_t>(r)].MvY = field ? Uniform(-extent / 2, extent / 2) : Uniform(-extent, extent);
            v[static_cast<size_t>(r)].FieldSelect = field ? Uniform(0, 1) : 0;
        }
        return v;
    }

    WrittenMacroblock Macroblock(int32_t codingType, int32_t extent, const WrittenMacroblock* previous) {
        const int32_t blocks = Case.chroma == 2 ? 8 : 6;
        WrittenMacroblock w;
        w.levels.assign(static_cast<size_t>(64 * blocks), 0);
        TMBInfo& mb = w.mb;
        // Half the time the quantiser repeats the previous macroblock's, so both sending and
        // holding back a quantiser change are exercised.
        mb.QuantiserCode = static_cast<uint8_t>(previous && Chance(0.5) ? previous->mb.QuantiserCode : Uniform(1, 31));
        if (Case.interlaced && Chance(0.5))
            mb.Flags |= MBInfoFlag_FieldDCT;
        const bool intra = codingType == kPictureCodingTypeI || Chance(codingType == kPictureCodingTypeP ? 0.15 : 0.1);
        if (intra) {
            mb.Flags |= MBInfoFlag_Intra;
            for (int32_t b = 0; b < blocks; ++b)
                FillBlock(w.levels.data() + 64 * b, true);
            return w;
        }
        // Only the direction flags, motion type and vectors are copied, so FieldDCT and the other
        // flags are dropped.
        if (codingType == kPictureCodingTypeB && previous && !previous->mb.IsIntra() && Chance(0.3)) {
            // The previous macroblock's prediction again: a skip candidate.
            mb.Flags = previous->mb.Flags & (MBInfoFlag_Forward | MBInfoFlag_Backward);
            mb.MotionType = previous->mb.MotionType;
            mb.Forward = previous->mb.Forward;
            mb.Backward = previous->mb.Backward;
            // 70% of these repeats carry no residual and are returned here, so the writer may skip
            // them; the rest fall through and get blocks.
            if (Chance(0.7))
                return w;
        } else {
            const bool field = Case.interlaced && Chance(0.3);
            mb.MotionType = field ? MBMotionType_Field : MBMotionType_Frame;
            if (codingType == kPictureCodingTypeP) {
                // One P macroblock in ten has no forward flag, which the decoder reads as a
                // zero-vector No MC prediction.
                if (Chance(0.9))
                    mb.Flags |= MBInfoFlag_Forward;
            } else {
                const int32_t directions = Uniform(1, 3);
                if (directions & 1)
                    mb.Flags |= MBInfoFlag_Forward;
                if (directions & 2)
                    mb.Flags |= MBInfoFlag_Backward;
            }
            // One time in five the vectors stay zero, producing zero-vector predictions.
            if (!Chance(0.2)) {
                mb.Forward = Vectors(field, extent);
                mb.Backward = Vectors(field, extent);
            }
        }
        if (Chance(0.05)) {
            mb.Flags |= MBInfoFlag_NoResidual;
            std::fill(w.levels.begin(), w.levels.end(), int16_t{7}); // must be ignored
            return w;
        }
        // Each inter block is filled with probability 0.4, so the coded block pattern varies.
        for (int32_t b = 0; b < blocks; ++b)
            if (Chance(0.4))
                FillBlock(w.levels.data() + 64 * b, false);
        return w;
    }

private:
    const StreamCase& Case;
    std::mt19937 Random;
};

// For frame prediction only the first vector is compared, and field select is checked only with
// field prediction.
void CompareVectors(const TMBVectorPair& expected, const TMBVectorPair& got, bool field, const std::string& where) {
    for (int32_t r = 0; r < (field ? 2 : 1); ++r) {
        EXPECT_EQ(got[static_cast<size_t>(r)].MvX, expected[static_cast<size_t>(r)].MvX) << where << " r" << r;
        EXPECT_EQ(got[static_cast<size_t>(r)].MvY, expected[static_cast<size_t>(r)].MvY) << where << " r" << r;
        if (field) {
            EXPECT_EQ(got[static_cast<size_t>(r)].FieldSelect, expected[static_cast<size_t>(r)].FieldSelect) << where;
        }
    }
}

void CompareMacroblock(const StreamCase& c, int32_t codingType, const WrittenMacroblock& w, const TDecodedMacroblock& d,
                       const std::string& where) {
    const TMBInfo& mb = w.mb;
    const int32_t blocks = c.chroma == 2 ? 8 : 6;
    EXPECT_EQ(d.Skipped, mb.Skipped != 0) << where;
    const bool intra = mb.IsIntra() || codingType == kPictureCodingTypeI;
    ASSERT_EQ(d.Intra, intra) << where;
    if (intra) {
        EXPECT_EQ(d.Levels, w.levels) << where;
        if (c.interlaced) {
            EXPECT_EQ(d.FieldDCT, mb.IsFieldDCT()) << where;
        }
        // The quantiser is compared only when some block has an AC level. A DC-only intra
        // macroblock need not send a changed quantiser, so the decoder keeps the old one.
        bool hasAC = false;
        for (int32_t b = 0; b < blocks; ++b)
            for (int32_t i = 1; i < 64; ++i)
                hasAC = hasAC || w.levels[static_cast<size_t>(64 * b + i)] != 0;
        if (hasAC) {
            EXPECT_EQ(d.Quantiser, mb.QuantiserCode) << where;
        }
        return;
    }
    // The prediction a decoder makes.
    uint32_t directions = mb.Flags & (MBInfoFlag_Forward | MBInfoFlag_Backward);
    TMBVectorPair forward = mb.Forward;
    bool field = mb.IsFieldPrediction();
    if (codingType == kPictureCodingTypeP) {
        // A P macroblock with no forward flag, or with a zero frame vector, is coded as No MC. The
        // decoder then reports forward prediction, frame motion and a zero vector.
        const bool zero = !mb.HasForward() || (!field && mb.Forward[0].MvX == 0 && mb.Forward[0].MvY == 0);
        directions = MBInfoFlag_Forward;
        if (zero) {
            forward = TMBVectorPair{};
            field = false;
        }
    }
    EXPECT_EQ(d.Directions, directions) << where;
    EXPECT_EQ(d.Field, field) << where;
    if (directions & MBInfoFlag_Forward)
        CompareVectors(forward, d.Vectors[0], field, where + " forward");
    if (directions & MBInfoFlag_Backward)
        CompareVectors(mb.Backward, d.Vectors[1], field, where + " backward");
    std::vector<int16_t> expectedLevels = w.levels;
    // Levels of a NoResidual macroblock are expected to decode as all zeros.
    if (mb.Flags & MBInfoFlag_NoResidual)
        std::fill(expectedLevels.begin(), expectedLevels.end(), int16_t{0});
    EXPECT_EQ(d.Levels, expectedLevels) << where;
    // CodedBlockPattern is filled in by WriteMacroblock, so this compares the writer's own choice
    // with what was parsed.
    EXPECT_EQ(d.Pattern, mb.CodedBlockPattern) << where;
    // The quantiser and DCT type are sent only with coded blocks, so they are checked only then.
    if (d.Pattern != 0) {
        EXPECT_EQ(d.Quantiser, mb.QuantiserCode) << where;
        if (c.interlaced) {
            EXPECT_EQ(d.FieldDCT, mb.IsFieldDCT()) << where;
        }
    }
}

class SyntaxRoundTrip : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SyntaxRoundTrip, EveryMacroblockDecodesToWhatWasWritten) {
    const StreamCase& c = GetParam();
    SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed));
    TMPEGVideoSequenceSyntax sequence = syntax_test::TestSequence(c.mpeg2, c.mbWidth, c.mbHeight, c.chroma, c.interlaced);
    sequence.DCPrecision = c.dcPrecision;
    TMPEGVideoSyntaxState state(sequence);
    Generator generator(c, c.seed);
    TBitCapture capture;
    TQuantiserMatrix flat;
    // The non-intra matrix is a flat 16, and the intra matrix is the default one.
    flat.fill(16);
    WriteSequenceHeader(capture.W(), state, kDefaultIntraQuantiserMatrix, flat);

    // Coded order of a GOP: I P B B P B B, then a second GOP.
    const int32_t types[] = {1, 2, 3, 3, 2, 3, 3, 1, 3, 2};
    // Codes 1, 2 and 3 are I, P and B. Each picture gets its own vector extent, from 0 up to 900,
    // so the f_codes vary between pictures.
    const int32_t extents[] = {0, 5, 40, 300, 900, 15, 120, 0, 64, 2};
    std::vector<std::vector<WrittenMacroblock>> pictures;
    for (size_t n = 0; n < std::size(types); ++n) {
        const int32_t type = types[n];
        // MPEG-1 caps the extent at 1000, which no entry exceeds.
        const int32_t extent = c.mpeg2 ? extents[n] : std::min(extents[n], 1000);
        std::vector<WrittenMacroblock> mbs;
        for (int32_t i = 0; i < c.mbWidth * c.mbHeight; ++i)
            mbs.push_back(generator.Macroblock(type, extent, i % c.mbWidth == 0 ? nullptr : &mbs.back()));
        std::vector<TMBInfo> records;
        for (const WrittenMacroblock& w : mbs)
            records.push_back(w.mb);
        TMPEGVideoPictureHeader header;
        header.PictureCodingType = type;
        header.DisplayNumber = static_cast<int64_t>(n);
        header.ProgressiveFrame = !c.interlaced;
        // f_codes come from the largest vector among the picture's macroblocks, so they are
        // computed before the header and before any macroblock is written.
        header.FCode = ComputePictureFCodes(type, c.mpeg2, MeasureVectorExtent(records));
        if (type == kPictureCodingTypeI)
            WriteGOPHeader(capture.W(), state, header.DisplayNumber);
        WritePictureHeader(capture.W(), state, header);
        for (int32_t i = 0; i < c.mbWidth * c.mbHeight; ++i) {
            WrittenMacroblock& w = mbs[static_cast<size_t>(i)];
            // Macroblocks are written in raster order, and x and y let the writer tell where
            // slices begin.
            WriteMacroblock(capture.W(), state, i % c.mbWidth, i / c.mbWidth, w.mb, w.levels.data());
        }
        pictures.push_back(std::move(mbs));
    }
    WriteSequenceEnd(capture.W(), state, 0);

    auto reader = capture.Reader();
    TSyntaxTestDecoder decoder(*reader);
    ASSERT_EQ(decoder.NextStartCode(), kSequenceHeaderCode);
    const auto sequenceHeader = decoder.ReadSequenceHeader();
    EXPECT_EQ(sequenceHeader.Width, 16 * c.mbWidth);
    EXPECT_EQ(sequenceHeader.ChromaFormat, c.chroma);
    // The layout gives the decoder what it is not read from the headers: the standard, the size in
    // macroblocks and the blocks per macroblock.
    const syntax_test::TStreamLayout layout{c.mpeg2, c.mbWidth, c.mbHeight, c.chroma == 2 ? 8 : 6, false};
    size_t n = 0;
    int32_t skipped = 0;
    int32_t escapes = 0;
    for (uint32_t code; (code = decoder.NextStartCode()) != kSequenceEndCode;) {
        ASSERT_NE(code, 0u) << "no sequence end";
        if (code == kGroupStartCode) {
            decoder.ReadGOPHeader();
            continue;
        }
        ASSERT_EQ(code, kPictureStartCode);
        const auto picture = decoder.ReadPictureHeader();
        ASSERT_LT(n, pictures.size());
        ASSERT_EQ(picture.CodingType, types[n]);
        std::vector<TDecodedMacroblock> decoded;
        // Parse errors are thrown as exceptions; catching them turns them into a failure that
        // names the picture.
        try {
            decoded = decoder.ReadPictureData(layout, picture);
        } catch (const std::exception& e) {
            FAIL() << "picture " << n << ": " << e.what();
        }
        for (size_t i = 0; i < decoded.size(); ++i) {
            const WrittenMacroblock& w = pictures[n][i];
            CompareMacroblock(c, types[n], w, decoded[i], "picture " + std::to_string(n) + " mb " + std::to_string(i));
            skipped += w.mb.Skipped;
            for (int16_t level : w.levels)
                escapes += (level > 40 || level < -40) ? 1 : 0;
        }
        ++n;
    }
    EXPECT_EQ(n, pictures.size());
    // The random streams do reach the paths of interest.
    EXPECT_GT(skipped, 0);
    EXPECT_GT(escapes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SyntaxRoundTrip,
    ::testing::Values(StreamCase{"MPEG-1 4:2:0", false, 1, false, 0, 12, 9, 11u},
                      StreamCase{"MPEG-1 extended DC precision", false, 1, false, 3, 5, 4, 12u},
                      StreamCase{"MPEG-2 progressive 4:2:0", true, 1, false, 0, 11, 6, 13u},
                      StreamCase{"MPEG-2 interlaced 4:2:0", true, 1, true, 1, 45, 4, 14u},
                      StreamCase{"MPEG-2 interlaced 4:2:2", true, 2, true, 3, 10, 6, 15u},
                      StreamCase{"MPEG-2 progressive 4:2:2", true, 2, false, 2, 7, 5, 16u}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return "Case" + std::to_string(param.index); });

} // namespace
} // namespace quillset
