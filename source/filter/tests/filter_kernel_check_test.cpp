// The kernel check of the video filter: every kernel an instruction-set step replaces against the
// reference on the same seeded random and extreme inputs, odd widths, unaligned rows, in place
// where callers use it, with guard bytes around every output. A failure names the kernel, the set,
// the seed and the input; QUILLSET_FILTER_SEED replays it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "encoder/kernels/tests/kernel_test_support.h"
#include "source/filter/tests/filter_test_support.h"

namespace quillset::testing {
namespace {

// Each checker runs this many trials per replaced kernel, stopping early after the first mismatch.
// PickWidth spends the first 21 trials on its edge widths, so the other 39 get random widths.
constexpr int kTrials = 60;

using TKernelMember = int; // index into the kernel table (VideoFilterKernelName)

// Holds the state of one kernel's check. Every random draw comes from Rng in a fixed order, so the
// same seed replays the same widths, fills and inputs.
struct TRun {
    std::mt19937 Rng;
    std::string Label;
    int Trial = 0;
    // Set by the first mismatch. The trial loops test it to stop, and Expect uses it to stay
    // silent, so each kernel reports at most one failure.
    bool Failed = false;
    // Both bounds are inclusive: Uniform(0, 3) yields 0, 1, 2 or 3.
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Rng); }
    void Expect(bool same, const std::string& input, const std::string& detail) {
        // Later mismatches, including those of other planes or carries in the same trial, are
        // dropped once one failure has been reported.
        if (!same && !Failed) {
            Failed = true;
            ADD_FAILURE() << Label << ", trial " << Trial << " (" << input << "): " << detail;
        }
    }
};

// Widths around the vector lengths (4, 8, 16, 32 pixels and their load reach), then random ones.
int32_t PickWidth(TRun& run) {
    // Trial 0 gets width 1, trial 20 gets width 65, and trial 21 onward draws from 1..200.
    static const int32_t kEdges[] = {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 15, 16, 17, 21, 31, 32, 33, 47, 48, 64, 65};
    if (run.Trial < static_cast<int>(std::size(kEdges)))
        return kEdges[run.Trial];
    return run.Uniform(1, 200);
}

// Bytes of a trial: random, extremes, or a smooth ramp with small noise (the still pixels of the
// motion masks).
void Fill(TRun& run, uint8_t* p, size_t n, int kind) {
    for (size_t i = 0; i < n; ++i) {
        // Kind 0 is uniform noise, and kind 1 uses only 0 and 255. Kind 2 makes each byte 255 half
        // the time and random otherwise. Any other kind is the ramp: all three bytes of a pixel
        // share 100 + (pixel % 7), plus noise of 0..3, so values stay within 100..109.
        switch (kind) {
        case 0: p[i] = static_cast<uint8_t>(run.Uniform(0, 255)); break;
        case 1: p[i] = run.Uniform(0, 1) != 0 ? 255 : 0; break;
        case 2: p[i] = static_cast<uint8_t>(run.Uniform(0, 1) != 0 ? 255 : run.Uniform(0, 255)); break;
        default: p[i] = static_cast<uint8_t>(100 + (i / 3) % 7 + run.Uniform(0, 3)); break;
        }
    }
}

// A set of guarded rows; `lines` of them with `bytes` bytes each, at odd offsets.
struct TRows {
    // One guarded buffer per row. Each row draws its own offset of 0..31, so the rows begin at
    // differing alignments.
    std::vector<TGuardedBuffer> Buffers;
    TRows(TRun& run, int lines, size_t bytes, int kind) {
        for (int i = 0; i < lines; ++i) {
            Buffers.emplace_back(bytes, static_cast<size_t>(run.Uniform(0, 31)));
            // Kind 4 mixes fills: every row draws its own kind from 0..3.
            Fill(run, Buffers.back().Data(), bytes, kind == 4 ? run.Uniform(0, 3) : kind);
        }
    }
    uint8_t* operator[](int i) { return Buffers[static_cast<size_t>(i)].Data(); }
};

// Forms the input part of a failure message, e.g. "width 17, fill 4".
std::string Describe(int32_t width, int kind) {
    return "width " + std::to_string(width) + ", fill " + std::to_string(kind);
}

// Line kernels on bytes: out of place and in place (dst = the first input).
void CheckByteLines(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, int which, TRun& run) {
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        // A pixel is three bytes, so width 17 gives 51 bytes. The byte kernels receive this byte
        // count, not the width.
        const int32_t width = PickWidth(run), bytes = width * 3, kind = run.Uniform(0, 4);
        // Four rows are always drawn, even for kernels that read fewer. The random sequence
        // therefore does not depend on which kernel is checked.
        TRows in(run, 4, static_cast<size_t>(bytes), kind);
        for (bool inPlace : {false, true}) {
            TGuardedBuffer expected(static_cast<size_t>(bytes), static_cast<size_t>(run.Uniform(0, 31)));
            // Starting from a copy of expected means both outputs hold identical contents before
            // the calls, so only differences the kernels write show up.
            TGuardedBuffer got(expected);
            // For the in-place case each kernel gets its own copy of row 0, which it reads as its
            // first input and also writes as its output. This catches vector code that overwrites
            // input it still has to read.
            TGuardedBuffer first(in.Buffers[0]), firstCopy(in.Buffers[0]);
            uint8_t* e = inPlace ? first.Data() : expected.Data();
            uint8_t* g = inPlace ? firstCopy.Data() : got.Data();
            const uint8_t* a0 = inPlace ? first.Data() : in[0];
            // Out of place, both kernels read the same unmodified row 0.
            const uint8_t* a1 = inPlace ? firstCopy.Data() : in[0];
            switch (which) {
            case 0: ref.AverageLine(e, a0, in[1], bytes); test.AverageLine(g, a1, in[1], bytes); break;
            case 1: ref.SmoothLine(e, a0, in[1], in[2], bytes); test.SmoothLine(g, a1, in[1], in[2], bytes); break;
            default: ref.MedianLine(e, a0, in[1], in[2], in[3], bytes); test.MedianLine(g, a1, in[1], in[2], in[3], bytes); break;
            }
            // In place, the two rewritten copies of row 0 are compared. Otherwise the two output
            // buffers are compared.
            const bool same = inPlace ? first == firstCopy : expected == got;
            run.Expect(same, Describe(width, kind) + (inPlace ? ", in place" : ""),
                       inPlace ? firstCopy.FirstDifference(first) : got.FirstDifference(expected));
        }
    }
}

// The masks hold one byte per pixel while the data rows hold three. Unlike the byte kernels, these
// kernels receive the pixel width.
void CheckMaskedLines(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, bool smooth, TRun& run) {
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        const int32_t width = PickWidth(run), bytes = width * 3, kind = run.Uniform(0, 4);
        TRows in(run, 4, static_cast<size_t>(bytes), kind);
        std::vector<TGuardedBuffer> masks;
        // A mask byte is 0xFF when a draw from 0..7 falls below 2 * density. Density 0 marks
        // nothing, 1 marks about a quarter, 2 about half and 3 about three quarters.
        const int density = run.Uniform(0, 3); // none, few, half, all marked
        // Five masks are built for either kernel and passed as one array of pointers.
        for (int k = 0; k < 5; ++k) {
            masks.emplace_back(static_cast<size_t>(width), static_cast<size_t>(run.Uniform(0, 31)));
            for (int32_t x = 0; x < width; ++x)
                masks.back().Data()[x] = run.Uniform(0, 7) < 2 * density ? 0xFF : 0;
        }
        const uint8_t* m[5] = {masks[0].Data(), masks[1].Data(), masks[2].Data(), masks[3].Data(), masks[4].Data()};
        TGuardedBuffer expected(static_cast<size_t>(bytes), static_cast<size_t>(run.Uniform(0, 31)));
        TGuardedBuffer got(expected);
        // The smoothing variant reads three rows, and the median variant reads four.
        if (smooth) {
            ref.MaskedSmoothLine(expected.Data(), in[0], in[1], in[2], m, width);
            test.MaskedSmoothLine(got.Data(), in[0], in[1], in[2], m, width);
        } else {
            ref.MaskedMedianLine(expected.Data(), in[0], in[1], in[2], in[3], m, width);
            test.MaskedMedianLine(got.Data(), in[0], in[1], in[2], in[3], m, width);
        }
        run.Expect(expected == got, Describe(width, kind) + ", mask density " + std::to_string(density),
                   got.FirstDifference(expected));
    }
}

// The motion masks on lines that are mostly alike (so that both outcomes occur) or random.
void CheckMotionMask(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, TMotionMaskKernel TVideoFilterKernels::*slot,
                     TRun& run) {
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        const int32_t width = PickWidth(run), bytes = width * 3, kind = run.Uniform(0, 4);
        // Ten rows, one for each pointer in TMotionLines.
        TRows lines(run, 10, static_cast<size_t>(bytes), kind);
        // In one trial of three, each odd row copies the row before it (1 from 0, 3 from 2, and so
        // on). The resulting zero differences make the masks meet still pixels.
        if (run.Uniform(0, 2) == 0) // some lines equal others: still areas
            for (int k = 1; k < 10; k += 2)
                std::memcpy(lines[k], lines[k - 1], static_cast<size_t>(bytes));
        const TMotionLines m{lines[0], lines[1], lines[2], lines[3], lines[4],
                             lines[5], lines[6], lines[7], lines[8], lines[9]};
        // The mask output holds one byte per pixel.
        TGuardedBuffer expected(static_cast<size_t>(width), static_cast<size_t>(run.Uniform(0, 31)));
        TGuardedBuffer got(expected);
        (ref.*slot)(expected.Data(), m, width);
        (test.*slot)(got.Data(), m, width);
        run.Expect(expected == got, Describe(width, kind), got.FirstDifference(expected));
    }
}

// The type 4 mask, with and without carried distances (random ones, as far as they go: the
// largest real distance is 29 * 255^2).
void CheckCarriedMotionMask(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, TRun& run) {
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        const int32_t width = PickWidth(run), bytes = width * 3, kind = run.Uniform(0, 4);
        TRows lines(run, 10, static_cast<size_t>(bytes), kind);
        if (run.Uniform(0, 2) == 0)
            for (int k = 1; k < 10; k += 2)
                std::memcpy(lines[k], lines[k - 1], static_cast<size_t>(bytes));
        // Half the trials pass carried distances marked valid.
        const bool valid = run.Uniform(0, 1) != 0;
        TMotionLines m{lines[0], lines[1], lines[2], lines[3], lines[4], lines[5], lines[6], lines[7], lines[8], lines[9]};
        // With valid carries, the three rows above are null, so a kernel that still reads them
        // fails instead of passing by chance.
        if (valid) // the above lines are not to be read
            m.EUp = m.LUp = m.PUp = nullptr;
        std::vector<TGuardedBuffer> carries;
        for (int k = 0; k < 3; ++k) {
            // The buffers hold one int32 per pixel. The offset is a multiple of 4 (0..28), which
            // keeps the values 4-byte aligned.
            carries.emplace_back(static_cast<size_t>(width) * 4, 4 * static_cast<size_t>(run.Uniform(0, 7)));
            for (int32_t x = 0; x < width; ++x)
                carries.back().As<int32_t>()[x] = run.Uniform(0, 2) == 0 ? 0 : run.Uniform(0, 29 * 255 * 255);
        }
        // The test kernel gets its own copies of the carries. The arrays are compared after the
        // calls, so any distances a kernel writes back must also match.
        std::vector<TGuardedBuffer> copies(carries.begin(), carries.end());
        TMaskCarry ce{carries[0].As<int32_t>(), carries[1].As<int32_t>(), carries[2].As<int32_t>(), valid};
        TMaskCarry cg{copies[0].As<int32_t>(), copies[1].As<int32_t>(), copies[2].As<int32_t>(), valid};
        TGuardedBuffer expected(static_cast<size_t>(width), static_cast<size_t>(run.Uniform(0, 31)));
        TGuardedBuffer got(expected);
        ref.Anime2Mask(expected.Data(), m, width, ce);
        test.Anime2Mask(got.Data(), m, width, cg);
        const std::string input = Describe(width, kind) + (valid ? ", carried" : "");
        run.Expect(expected == got, input, got.FirstDifference(expected));
        // Each of the three carry arrays is checked separately, and a mismatch is reported with
        // the prefix "carry".
        for (int k = 0; k < 3; ++k)
            run.Expect(carries[static_cast<size_t>(k)] == copies[static_cast<size_t>(k)], input,
                       "carry " + copies[static_cast<size_t>(k)].FirstDifference(carries[static_cast<size_t>(k)]));
    }
}

// The colour steps on 16-bit planes: random values over the whole range, the working range
// 0..16383 and its edges.
void FillPlane(TRun& run, int16_t* p, int32_t count) {
    // One mode is chosen per plane. Mode 0 covers the full int16 range and mode 1 the working
    // range 0..16383. Mode 2 gives 0 half the time, otherwise 32767 or -32768.
    const int mode = run.Uniform(0, 2);
    for (int32_t i = 0; i < count; ++i) {
        switch (mode) {
        case 0: p[i] = static_cast<int16_t>(run.Uniform(-32768, 32767)); break;
        case 1: p[i] = static_cast<int16_t>(run.Uniform(0, 16383)); break;
        default: p[i] = static_cast<int16_t>(run.Uniform(0, 1) != 0 ? (run.Uniform(0, 1) != 0 ? 32767 : -32768) : 0); break;
        }
    }
}

void CheckColorStep(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, int which, TRun& run) {
    // The lookup table is filled once, before the trials, and shared by all of them. Drawing it
    // first keeps the trial inputs behind it reproducible from the seed.
    std::vector<int16_t> table(65537);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<int16_t>(run.Uniform(-32768, 32767));
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        const int32_t count = PickWidth(run);
        std::vector<TGuardedBuffer> planes;
        for (int c = 0; c < 3; ++c) {
            // Two bytes per sample. The offset is even (0..30), which keeps the int16 values
            // aligned.
            planes.emplace_back(static_cast<size_t>(count) * 2, 2 * static_cast<size_t>(run.Uniform(0, 15)));
            FillPlane(run, planes.back().As<int16_t>(), count);
        }
        std::vector<TGuardedBuffer> copies(planes.begin(), planes.end());
        int16_t* const e[3] = {planes[0].As<int16_t>(), planes[1].As<int16_t>(), planes[2].As<int16_t>()};
        int16_t* const g[3] = {copies[0].As<int16_t>(), copies[1].As<int16_t>(), copies[2].As<int16_t>()};
        // All four kernels draw the same parameters, so the random sequence is the same whichever
        // step is checked. Shift is 0 or 6.
        const int32_t a = run.Uniform(0, 8192), b = run.Uniform(0, 8192);
        const int32_t offset = run.Uniform(-16383, 16383), shift = run.Uniform(0, 1) * 6;
        // Only ColorDifference reads and writes all three planes. All three are compared
        // afterwards anyway, so any kernel that touches planes 1 or 2 is caught.
        switch (which) {
        case 0: ref.Offset(e[0], offset, count); test.Offset(g[0], offset, count); break;
        case 1: ref.Scale(e[0], a, count); test.Scale(g[0], a, count); break;
        case 2: ref.Table(e[0], table.data(), shift, count); test.Table(g[0], table.data(), shift, count); break;
        default: ref.ColorDifference(e, a, b, count); test.ColorDifference(g, a, b, count); break;
        }
        for (int c = 0; c < 3; ++c)
            run.Expect(planes[static_cast<size_t>(c)] == copies[static_cast<size_t>(c)],
                       "count " + std::to_string(count) + ", factors " + std::to_string(a) + "/" + std::to_string(b) +
                           ", offset " + std::to_string(offset),
                       "plane " + std::to_string(c) + " " + copies[static_cast<size_t>(c)].FirstDifference(planes[static_cast<size_t>(c)]));
    }
}

// The conversions into and out of the working form; the first trials cover every byte value and
// every 16-bit value.
void CheckConversions(const TVideoFilterKernels& ref, const TVideoFilterKernels& test, bool into, TRun& run) {
    for (run.Trial = 0; run.Trial < kTrials && !run.Failed; ++run.Trial) {
        // Trials 0 and 1 are sweeps and skip PickWidth. The edge widths 1 and 3 are therefore
        // never used here, and trial 2 begins with width 4.
        const bool sweep = run.Trial < 2;
        // Into the working form, 256 pixels let every byte value appear in each channel. Out of
        // it, 65536 samples cover every int16 value: for plane 0, i - 32768 runs from -32768 to
        // 32767.
        const int32_t width = sweep ? (into ? 256 : 65536) : PickWidth(run);
        TGuardedBuffer packed(static_cast<size_t>(width) * 3, static_cast<size_t>(run.Uniform(0, 31)));
        std::vector<TGuardedBuffer> planes;
        for (int c = 0; c < 3; ++c) {
            planes.emplace_back(static_cast<size_t>(width) * 2, 2 * static_cast<size_t>(run.Uniform(0, 15)));
            if (sweep)
                for (int32_t i = 0; i < width; ++i)
                    planes.back().As<int16_t>()[i] = static_cast<int16_t>(i - 32768 + c);
            else
                FillPlane(run, planes.back().As<int16_t>(), width);
        }
        // In a sweep, pixel p gets channel bytes p, p+1 and p+2, wrapped to a byte. Pixel 255 thus
        // gives 255, 0 and 1.
        for (int32_t i = 0; i < width * 3; ++i)
            packed.Data()[i] = static_cast<uint8_t>(sweep ? (i / 3 + i % 3) : run.Uniform(0, 255));
        TGuardedBuffer packedCopy(packed);
        std::vector<TGuardedBuffer> copies(planes.begin(), planes.end());
        int16_t* const e[3] = {planes[0].As<int16_t>(), planes[1].As<int16_t>(), planes[2].As<int16_t>()};
        int16_t* const g[3] = {copies[0].As<int16_t>(), copies[1].As<int16_t>(), copies[2].As<int16_t>()};
        // Into the working form, both kernels read the same packed source and write their own
        // planes. Out of it, each writes its own packed copy from planes that start equal.
        if (into) {
            ref.ToEngine(e, packed.Data(), width);
            test.ToEngine(g, packed.Data(), width);
        } else {
            const int16_t* const ce[3] = {e[0], e[1], e[2]};
            const int16_t* const cg[3] = {g[0], g[1], g[2]};
            ref.FromEngine(packed.Data(), ce, width);
            test.FromEngine(packedCopy.Data(), cg, width);
        }
        const std::string input = "width " + std::to_string(width) + (sweep ? ", sweep" : "");
        // Packed bytes and planes are compared in both directions, so a kernel that writes into
        // its input is also caught.
        run.Expect(packed == packedCopy, input, "packed " + packedCopy.FirstDifference(packed));
        for (int c = 0; c < 3; ++c)
            run.Expect(planes[static_cast<size_t>(c)] == copies[static_cast<size_t>(c)], input,
                       "plane " + copies[static_cast<size_t>(c)].FirstDifference(planes[static_cast<size_t>(c)]));
    }
}

using TChecker = std::function<void(const TVideoFilterKernels&, const TVideoFilterKernels&, TRun&)>;

// The order must match Member and VideoFilterKernelName, because a checker is picked by the
// kernel's table index. The test only asserts that the counts agree.
std::vector<TChecker> Checkers() {
    using K = TVideoFilterKernels;
    return {
        [](const K& r, const K& t, TRun& run) { CheckByteLines(r, t, 0, run); },
        [](const K& r, const K& t, TRun& run) { CheckByteLines(r, t, 1, run); },
        [](const K& r, const K& t, TRun& run) { CheckByteLines(r, t, 2, run); },
        [](const K& r, const K& t, TRun& run) { CheckMaskedLines(r, t, false, run); },
        [](const K& r, const K& t, TRun& run) { CheckMotionMask(r, t, &K::AnimeMask, run); },
        [](const K& r, const K& t, TRun& run) { CheckCarriedMotionMask(r, t, run); },
        [](const K& r, const K& t, TRun& run) { CheckMotionMask(r, t, &K::DoubleExMask, run); },
        [](const K& r, const K& t, TRun& run) { CheckMaskedLines(r, t, true, run); },
        [](const K& r, const K& t, TRun& run) { CheckConversions(r, t, true, run); },
        [](const K& r, const K& t, TRun& run) { CheckConversions(r, t, false, run); },
        [](const K& r, const K& t, TRun& run) { CheckColorStep(r, t, 0, run); },
        [](const K& r, const K& t, TRun& run) { CheckColorStep(r, t, 1, run); },
        [](const K& r, const K& t, TRun& run) { CheckColorStep(r, t, 2, run); },
        [](const K& r, const K& t, TRun& run) { CheckColorStep(r, t, 3, run); },
    };
}

// Returns the table entry at index as an address, so two tables can be compared by identity. The
// array's order defines the kernel indices used throughout.
const void* Member(const TVideoFilterKernels& k, int index) {
    const void* const members[kVideoFilterKernelCount] = {
        reinterpret_cast<const void*>(k.AverageLine),      reinterpret_cast<const void*>(k.SmoothLine),
        reinterpret_cast<const void*>(k.MedianLine),       reinterpret_cast<const void*>(k.MaskedMedianLine),
        reinterpret_cast<const void*>(k.AnimeMask),        reinterpret_cast<const void*>(k.Anime2Mask),
        reinterpret_cast<const void*>(k.DoubleExMask),     reinterpret_cast<const void*>(k.MaskedSmoothLine),
        reinterpret_cast<const void*>(k.ToEngine),         reinterpret_cast<const void*>(k.FromEngine),
        reinterpret_cast<const void*>(k.Offset),           reinterpret_cast<const void*>(k.Scale),
        reinterpret_cast<const void*>(k.Table),            reinterpret_cast<const void*>(k.ColorDifference)};
    // There is no bounds check: index must lie in 0..kVideoFilterKernelCount-1.
    return members[index];
}

TEST(VideoFilterKernelCheck, EveryReplacedKernelMatchesTheReference) {
    const TVideoFilterKernels reference = VideoFilterKernels_Reference();
    // Without QUILLSET_FILTER_SEED the fixed fallback is used, so every run sees the same inputs.
    const uint32_t base = FilterSeed(0xF117E5u);
    const std::vector<TChecker> checkers = Checkers();
    ASSERT_EQ(checkers.size(), static_cast<size_t>(kVideoFilterKernelCount));
    // Each set is compared to the set before it, starting with the reference. Only kernels that a
    // set newly replaces are checked, and the Reference set itself replaces nothing.
    TVideoFilterKernels below = reference;
    int replaced = 0;
    for (const TKernelSetCase& set : FilterKernelSets()) {
        const TVideoFilterKernels tested = VideoFilterKernelsFor(set.Features);
        for (int index = 0; index < kVideoFilterKernelCount; ++index) {
            // Pointer identity decides replacement. An AVX2 table entry that is still the SSE2
            // kernel is skipped, since it was already checked under SSE2.
            if (Member(tested, index) == Member(below, index))
                continue;
            ++replaced;
            // The seed depends only on the base and the kernel index. The same kernel index
            // therefore gets the same inputs in every set, and one base value replays them all.
            const uint32_t seed = base ^ (0x9E3779B9u * static_cast<uint32_t>(index + 1));
            std::ostringstream label;
            // std::hex stays in effect, so the base is printed in hex too, matching the 0x prefix
            // that FilterSeed's strtoul accepts.
            label << VideoFilterKernelName(index) << ", set " << set.Name << ", seed 0x" << std::hex << seed
                  << " (QUILLSET_FILTER_SEED=0x" << base << ")";
            // Trial starts at 0 and Failed at false; each checker resets Trial in its loop.
            TRun run{std::mt19937(seed), label.str()};
            // The kernel is tested against the reference, not against the previous set, so every
            // replacement must match the reference exactly.
            checkers[static_cast<size_t>(index)](reference, tested, run);
        }
        // The kernels of this set become the baseline for judging what the next set replaces.
        below = tested;
    }
    // When a vector set is active, at least one kernel must have been replaced. Without this,
    // identical tables would pass the test with nothing checked.
    if (FilterKernelSets().size() > 1) {
        EXPECT_GT(replaced, 0);
    }
}

} // namespace
} // namespace quillset::testing
