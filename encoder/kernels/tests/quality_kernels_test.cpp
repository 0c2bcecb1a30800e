// The quality tools' kernels: each processor step (SSE2, then AVX2 on top of it) against the
// reference on seeded random, sparse and extreme blocks at odd alignments, with guard bytes
// around every output. QUILLSET_KERNEL_SEED sets the base seed to replay a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "encoder/kernels/quality_kernels.h"
#include "encoder/kernels/tests/kernel_test_support.h"

namespace quillset::testing {
namespace {

// Trials per test, all drawn in sequence from one generator, so a failure at trial N replays only
// by running again from trial 0 with the same seed.
constexpr int kTrials = 400;

struct TStep {
    const char* Name;
    TProcessorFeatures Features;
};

// The AVX2 step carries the SSE2 bit too, so SetUp skips it unless the processor has both, and the
// table under test is filled for both.
constexpr TStep kSteps[] = {
    {"SSE2", ProcessorFeature_SSE2},
    {"AVX2", ProcessorFeature_SSE2 | ProcessorFeature_AVX2},
};

// strtoul with base 0 takes decimal, 0x hex or leading-0 octal, and text it cannot parse gives 0.
// Each test XORs its own constant into this value and its labels print the result, so to replay a
// labelled seed, set the variable to that seed XORed with the test's constant again.
uint32_t BaseSeed() {
    const char* text = std::getenv("QUILLSET_KERNEL_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0x5EED1180u;
}

// One trial's inputs: 64 coefficients within -4096..4095 (dense, sparse, or all at one of the
// extremes), levels within -2047..2047, multipliers 0..32767 (small ones often, as the
// quantisers of fine scales give), a level limit.
struct TInputs {
    int16_t Coefficients[64];
    int16_t Levels[64];
    int32_t Multipliers[64];
    int32_t Limit;
    int32_t Intra;

    TInputs(std::mt19937& rng, int trial) {
        const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        // Percentage of positions that keep a full-range value; the rest become -8..8. Trials 0 to
        // 3 are fully dense; with density 30, about seven positions in ten are small.
        const int density = trial < 4 ? 100 : uniform(1, 100);
        for (int i = 0; i < 64; ++i) {
            int v = uniform(-4096, 4095);
            if (trial == 0)
                v = 4095;
            else if (trial == 1)
                v = -4096;
            else if (trial == 2)
                v = (i & 1) ? 4095 : -4096;
            else if (uniform(1, 100) > density)
                v = uniform(-8, 8);
            Coefficients[i] = static_cast<int16_t>(v);
            const int kind = uniform(0, 3);
            // Trials 0 and 1 use 32767 everywhere and trial 2 uses 1; otherwise a quarter of
            // positions draw 1..64, a quarter 1..32767 and half 16..2000.
            Multipliers[i] = trial < 3 ? (trial == 2 ? 1 : 32767)
                                       : (kind == 0 ? uniform(1, 64) : (kind == 1 ? uniform(1, 32767) : uniform(16, 2000)));
            // About one position in 41, in every trial, gets multiplier 0, the case the kernels
            // force to level 0.
            if (uniform(0, 40) == 0)
                Multipliers[i] = 0;
        }
        Limit = trial < 3 ? 2047 : (uniform(0, 3) == 0 ? 255 : 2047);
        Intra = uniform(0, 1);
        // Levels whose reconstructions stay within 4095, up to that bound in the first trials.
        for (int i = 0; i < 64; ++i) {
            const int32_t m = std::max(Multipliers[i], 1);
            // The largest magnitude whose reconstruction stays within 4095: intra L * m / 16,
            // non-intra (2L + 1) * m / 32. For m = 64 both give 1023 ((2047 - 1) / 2 in the
            // non-intra case); for m = 1 the bound 2047 applies.
            const int32_t most = std::min(2047, Intra ? 4095 * 16 / m : (4095 * 32 / m - 1) / 2);
            // Random trials mostly draw 0..40, and one draw in ten is scaled by 50 (up to 2000),
            // still capped at most.
            const int32_t magnitude = trial < 3 ? most : std::min(most, uniform(0, 40) * (uniform(0, 9) == 0 ? 50 : 1));
            Levels[i] = static_cast<int16_t>(uniform(0, 1) ? magnitude : -magnitude);
        }
    }
};

class QualityKernelCheck : public ::testing::TestWithParam<TStep> {
protected:
    void SetUp() override {
        // Without processor-specific kernels the tested table would be the reference itself, and
        // the comparisons would prove nothing.
        if (!ProcessorKernelsBuiltForQuality())
            GTEST_SKIP() << "this build has no processor-specific kernels";
        if ((ActiveFeatures() & GetParam().Features) != GetParam().Features)
            GTEST_SKIP() << "this processor cannot run the " << GetParam().Name << " kernels";
        FillReferenceQualityKernels(Reference);
        FillQualityKernels(Tested, GetParam().Features);
    }

    // The SSE2 fill keeping the reference's TrellisPrepare pointer is taken as the sign that no
    // processor-specific quality kernels were built.
    static bool ProcessorKernelsBuiltForQuality() {
        TQualityKernels reference, fast;
        FillReferenceQualityKernels(reference);
        FillQualityKernels(fast, ProcessorFeature_SSE2);
        return reference.TrellisPrepare != fast.TrellisPrepare;
    }

    std::string Label(const char* slot, uint32_t seed, int trial) const {
        std::ostringstream s;
        s << slot << ", set " << GetParam().Name << ", seed 0x" << std::hex << seed << std::dec << ", trial " << trial;
        return s.str();
    }

    TQualityKernels Reference, Tested;
};

TEST_P(QualityKernelCheck, TrellisPrepareMatchesTheReference) {
    const uint32_t seed = BaseSeed() ^ 0x7E11152u;
    std::mt19937 rng(seed);
    for (int trial = 0; trial < kTrials; ++trial) {
        TInputs in(rng, trial);
        // In a third of the trials, rows of coefficients within -2..2, which mostly quantise to 0
        // whole (as high frequencies do), next to rows that do not.
        if (trial > 3 && trial % 3 == 0) {
            // Its own generator, seeded by the trial number, so this substitution draws nothing
            // from rng and later trials' inputs do not depend on it. Each row with an odd draw
            // becomes values rows() % 5 - 2, within -2..2.
            std::mt19937 rows(static_cast<uint32_t>(trial));
            for (int i = 0; i < 64; i += 8)
                if (rows() & 1)
                    for (int j = i; j < i + 8; ++j)
                        in.Coefficients[j] = static_cast<int16_t>(static_cast<int>(rows() % 5) - 2);
        }
        // Level and coefficient blocks start 0, 2, ... 14 bytes past a 64-byte boundary, keeping
        // 16-bit alignment; the delta buffers use 0, 4, 8, 12 and 0, 4, 8, so their alignments
        // vary independently while staying 32-bit aligned.
        const size_t misalign = static_cast<size_t>(2 * (trial % 8));
        // One output buffer per table; both start as the same guard pattern, so bytes neither
        // kernel writes compare equal and only results or stray writes differ.
        TGuardedBuffer levels[2] = {TGuardedBuffer(128, misalign), TGuardedBuffer(128, misalign)};
        TGuardedBuffer nearDelta[2] = {TGuardedBuffer(256, 4 * (trial % 4)), TGuardedBuffer(256, 4 * (trial % 4))};
        TGuardedBuffer belowDelta[2] = {TGuardedBuffer(256, 4 * (trial % 3)), TGuardedBuffer(256, 4 * (trial % 3))};
        TGuardedBuffer coefficients(128, misalign);
        std::memcpy(coefficients.Data(), in.Coefficients, 128);
        int32_t sums[2];
        const TQualityKernels* sets[2] = {&Reference, &Tested};
        for (int k = 0; k < 2; ++k)
            sums[k] = sets[k]->TrellisPrepare(coefficients.As<int16_t>(), in.Multipliers, in.Intra, in.Limit,
                                              levels[k].As<int16_t>(), nearDelta[k].As<int32_t>(),
                                              belowDelta[k].As<int32_t>());
        ASSERT_EQ(sums[1], sums[0]) << Label("TrellisPrepare", seed, trial);
        ASSERT_TRUE(levels[1] == levels[0]) << Label("TrellisPrepare", seed, trial) << " levels "
                                            << levels[1].FirstDifference(levels[0]);
        ASSERT_TRUE(nearDelta[1] == nearDelta[0]) << Label("TrellisPrepare", seed, trial) << " nearDelta "
                                                  << nearDelta[1].FirstDifference(nearDelta[0]);
        ASSERT_TRUE(belowDelta[1] == belowDelta[0]) << Label("TrellisPrepare", seed, trial) << " belowDelta "
                                                    << belowDelta[1].FirstDifference(belowDelta[0]);
    }
}

TEST_P(QualityKernelCheck, QuantisationErrorAndNonZeroMaskMatchTheReference) {
    const uint32_t seed = BaseSeed() ^ 0x0E22012u;
    std::mt19937 rng(seed);
    for (int trial = 0; trial < kTrials; ++trial) {
        const TInputs in(rng, trial);
        // Independent misalignments (cycles of 8 and 5) so coefficient and level blocks meet in
        // many relative alignments.
        TGuardedBuffer coefficients(128, static_cast<size_t>(2 * (trial % 8)));
        TGuardedBuffer levels(128, static_cast<size_t>(2 * (trial % 5)));
        std::memcpy(coefficients.Data(), in.Coefficients, 128);
        std::memcpy(levels.Data(), in.Levels, 128);
        EXPECT_EQ(Tested.QuantisationError(coefficients.As<int16_t>(), levels.As<int16_t>(), in.Multipliers, in.Intra),
                  Reference.QuantisationError(coefficients.As<int16_t>(), levels.As<int16_t>(), in.Multipliers, in.Intra))
            << Label("QuantisationError", seed, trial);
        for (const int16_t* block : {coefficients.As<int16_t>(), levels.As<int16_t>()})
            ASSERT_EQ(Tested.NonZeroMask(block), Reference.NonZeroMask(block)) << Label("NonZeroMask", seed, trial);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, QualityKernelCheck, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<TStep>& step) { return std::string(step.param.Name); });

// The reference's arithmetic on hand-checked values: the nearest level, its reconstruction and
// the distortion changes the trellis works with (ISO/IEC 13818-2, 7.4.2.3).
TEST(QualityKernels, TrellisPrepareFollowsTheReconstructionRules) {
    TQualityKernels k;
    FillReferenceQualityKernels(k);
    int16_t coefficients[64] = {};
    int32_t multipliers[64];
    for (int32_t& m : multipliers)
        m = 16 * 4; // non-intra weight 16 at quantiser scale 4: step 4
    coefficients[1] = 9;   // 9 / 4 -> level 2, reconstructed (2 * 2 + 1) * 64 / 32 = 10
    coefficients[2] = -3;  // below one step: level 0
    coefficients[3] = 2047;
    int16_t levels[64];
    int32_t nearDelta[64], belowDelta[64];
    // Non-intra with limit 2047. The return is the distortion with every level 0: the sum of
    // squared coefficients, whatever levels are chosen.
    const int32_t zero = k.TrellisPrepare(coefficients, multipliers, 0, 2047, levels, nearDelta, belowDelta);
    EXPECT_EQ(zero, 9 * 9 + 3 * 3 + 2047 * 2047);
    EXPECT_EQ(levels[1], 2);
    // nearDelta is the change in squared error from coding level 0 to the nearest level: 1 - 81 =
    // -80.
    EXPECT_EQ(nearDelta[1], (9 - 10) * (9 - 10) - 81);
    EXPECT_EQ(belowDelta[1], (9 - 6) * (9 - 6) - 81); // level 1: 3 * 64 / 32 = 6
    EXPECT_EQ(levels[2], 0);
    // Level 0 reconstructs to 0, the same as leaving the position uncoded, so the change is 0.
    EXPECT_EQ(nearDelta[2], 0);
    EXPECT_EQ(levels[3], 511); // 16 * 2047 / 64
    // Intra: the nearest of L * m / 16, limited.
    const int32_t intraZero = k.TrellisPrepare(coefficients, multipliers, 1, 100, levels, nearDelta, belowDelta);
    EXPECT_EQ(intraZero, zero);
    EXPECT_EQ(levels[1], 2); // 9 / 4 = 2.25 -> 2, reconstructed 8
    EXPECT_EQ(nearDelta[1], 1 - 81);
    EXPECT_EQ(levels[3], 100);
}

} // namespace
} // namespace quillset::testing
