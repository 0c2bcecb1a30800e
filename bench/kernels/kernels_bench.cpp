// Kernel benchmarks. Each replaced slot is timed with the reference set ("Reference") and with
// every processor step that replaces it ("SSE2", "AVX2" on top of SSE2). In-place kernels
// restore their 64-value input before each call; the copy is part of every set's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encoder/framework/aligned_memory.h"
#include "encoder/kernels/color_conversion.h"
#include "encoder/kernels/kernel_sets.h"
#include "encoder/kernels/kernel_slots.h"
#include "encoder/kernels/quality_kernels.h"

namespace quillset {
namespace {

using TRunner = std::function<void(const TKernelTable&, benchmark::State&)>;

// Picture-like inputs: a 720 x 576 plane with slack, random content.
struct TInputs {
    // Each plane holds two rows more than a picture, room for the byte offsets the runners add to
    // their pointers (up to 2048 for the prediction destination) and for the rows the kernels
    // read.
    static constexpr int kPitch = 720, kRows = 576;
    // The fixed seed gives the same content on every run, and every set times the same data since
    // all read this one object.
    TInputs() : rng(42) {
        for (auto* buffer : {&cur, &ref, &dst}) {
            buffer->resize(static_cast<size_t>(kPitch * (kRows + 2)));
            for (uint8_t& v : *buffer)
                v = static_cast<uint8_t>(rng() & 0xFF);
        }
        // Sums lie in 0..4095 and the 512 coefficients (eight 64-value blocks) in -2048..2047.
        for (uint16_t& v : sums)
            v = static_cast<uint16_t>(rng() % 4096);
        for (int i = 0; i < 64 * 8; ++i)
            coefficients[i] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
        for (int i = 0; i < 64; ++i) {
            // Pixels lie in -255..255, and levels are sparse: every third one lies in -100..99 and
            // the rest are 0.
            pixels[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
            levels[i] = static_cast<int16_t>(i % 3 == 0 ? static_cast<int>(rng() % 200) - 100 : 0);
            // Divisors are 128 times 1..112; with a draw of 0 the divisor is 128, its offset 42
            // and its float factor 1.0.
            divisors[i] = 8 * (1 + static_cast<int32_t>(rng() % 112)) * 16;
            offsets[i] = divisors[i] / 3;
            factors[i] = 128.0f / static_cast<float>(divisors[i]);
            floatOffsets[i] = 0.3f;
            // Multipliers run from 16 to 496 in steps of 16, so the float dequantising factors run
            // from 1 to 31.
            multipliers[i] = 16 * (1 + static_cast<int32_t>(rng() % 31));
            dequantFactors[i] = static_cast<float>(multipliers[i]) / 16.0f;
            // Each float is its integer coefficient plus 0.25.
            floats[i] = static_cast<float>(coefficients[i]) + 0.25f;
        }
    }
    std::mt19937 rng;
    std::vector<uint8_t> cur, ref, dst;
    uint16_t sums[64 * 64];
    int16_t coefficients[64 * 8], pixels[64], levels[64];
    int32_t divisors[64], offsets[64], multipliers[64];
    float factors[64], floatOffsets[64], dequantFactors[64], floats[64 * 8];
    // The 16 x 16 block buffer that the fetch and packed-average runners pass.
    uint8_t packed[256];
};

// The function-local static builds the inputs once, on the first call, and all runners share them;
// most runners make that call before their timed loop.
TInputs& Inputs() {
    static TInputs inputs;
    return inputs;
}

constexpr int kPitch = TInputs::kPitch;

// ClobberMemory after each call keeps the compiler from dropping kernels whose only effect is
// stores to memory.
template <typename F>
void Loop(benchmark::State& state, F call) {
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
}

// The offsets of 1 and 3 bytes put the two blocks at different misalignments, while the packed
// form below passes the planes' starts.
TRunner Measure(TBlockMeasureKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize((t.*slot)(in.cur.data() + 1, in.ref.data() + 3, kPitch)); });
    };
}

TRunner PackedMeasure(TBlockMeasureKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize((t.*slot)(in.cur.data(), in.ref.data(), kPitch)); });
    };
}

// Two sums tables starting at entries 2 and 70, with a stride of 128 entries, all inside the
// 4096-entry array.
TRunner SumsMeasure(TSumsMeasureKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize((t.*slot)(in.sums + 2, in.sums + 70, 128)); });
    };
}

// The destination starts half a page into its plane: the planes are allocated alike, so at the
// same offset every store would alias the loads of its row modulo 4 KiB, a stall that depends on
// where two buffers happen to lie rather than on the kernel.
TRunner Predict(TPredictKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { (t.*slot)(in.dst.data() + 2048, in.ref.data() + 5, kPitch, 16); });
    };
}

TRunner Fetch(TFetchKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { (t.*slot)(in.packed, in.ref.data() + 5, kPitch); });
    };
}

TRunner DiffEnergy(TDiffEnergyKernel TKernelTable::*slot) {
    return [slot](const TKernelTable& t, benchmark::State& s) {
        TInputs& in = Inputs();
        // Receives the kernel's two results on each call.
        int32_t out[2];
        Loop(s, [&] { (t.*slot)(in.cur.data(), in.ref.data(), kPitch, out); });
    };
}

// In-place 64-value kernels: the input is restored before each call.
template <typename Call>
TRunner InPlace(const int16_t* (*source)(), Call call) {
    // The block is restored on every iteration, so each call sees the same input rather than the
    // previous call's output.
    return [source, call](const TKernelTable& t, benchmark::State& s) {
        int16_t block[64];
        const int16_t* input = source();
        Loop(s, [&] {
            std::memcpy(block, input, sizeof block);
            call(t, block);
            benchmark::DoNotOptimize(block);
        });
    };
}

const int16_t* PixelBlock() { return Inputs().pixels; }
const int16_t* CoefficientBlock() { return Inputs().coefficients; }
const int16_t* LevelBlock() { return Inputs().levels; }

TRunner Dequant(TDequantKernel TKernelTable::*slot) {
    // Dequantising runs on the sparse levels, with the integer multipliers or their float factors.
    return InPlace(LevelBlock, [slot](const TKernelTable& t, int16_t* b) { (t.*slot)(b, Inputs().multipliers); });
}
TRunner DequantF(TDequantFKernel TKernelTable::*slot) {
    return InPlace(LevelBlock, [slot](const TKernelTable& t, int16_t* b) { (t.*slot)(b, Inputs().dequantFactors); });
}

// A whole 720 x 576 picture through a conversion kernel.
TRunner Conversion(TPixelConversionKernel TKernelTable::*slot, int packedBytes) {
    // The buffers are allocated and filled once per run, outside the timed loop, with a seed of
    // their own.
    return [slot, packedBytes](const TKernelTable& t, benchmark::State& s) {
        const int w = 720, h = 576;
        std::vector<uint8_t> packed(static_cast<size_t>(w * packedBytes * h)), y(static_cast<size_t>(w * h)),
            cb(static_cast<size_t>(w * h / 2)), cr(cb.size());
        std::mt19937 rng(7);
        for (uint8_t& v : packed)
            v = static_cast<uint8_t>(rng() & 0xFF);
        const TColorConversionTable& table = StudioRangeConversionTable();
        Loop(s, [&] {
            (t.*slot)(packed.data(), w, h, false, &table, w / 2, w, cr.data(), cb.data(), y.data(), w * packedBytes);
        });
        // Items are counted as pixels, so the report gives pixels per second for each set.
        s.SetItemsProcessed(s.iterations() * w * h);
    };
}

using TRunners = std::map<int, TRunner>;
using T = TKernelTable;

// Map keys are slot numbers as KernelSlotAddress and KernelSlotName take them; a slot number
// without an entry (20, 23, 27, ...) is never benchmarked.
void AddMeasureRunners(TRunners& r) {
    TBlockMeasureKernel T::*const measures[] = {&T::Sad16x16, &T::Sad16x16V, &T::Sad16x16H, &T::Sad16x16HV,
                                                &T::Sad16x8,  &T::Sad16x8V,  &T::Sad16x8H,  &T::Sad16x8HV,
                                                &T::SadRgb16x16};
    // Array position i becomes slot 1 + i, so the array order must follow the slot numbering; the
    // same holds for the loops below.
    for (int i = 0; i < 9; ++i)
        r[1 + i] = Measure(measures[i]);
    r[10] = PackedMeasure(&T::Sad16x16Packed);
    TBlockMeasureKernel T::*const sse[] = {&T::Sse16x16, &T::Sse16x16V, &T::Sse16x16H, &T::Sse16x16HV,
                                           &T::Sse16x8,  &T::Sse16x8V,  &T::Sse16x8H,  &T::Sse16x8HV};
    for (int i = 0; i < 8; ++i)
        r[11 + i] = Measure(sse[i]);
    r[19] = PackedMeasure(&T::Sse16x16Packed);
    r[21] = SumsMeasure(&T::SseSums4x4);
    // SseSums4x4Best takes a third sums table besides the two the other sums runners pass.
    r[22] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize(t.SseSums4x4Best(in.sums, in.sums + 70, 128, in.sums + 140)); });
    };
    r[24] = SumsMeasure(&T::SseRgbSums4x4);
    r[25] = [](const T& t, benchmark::State& s) {
        Loop(s, [&] { benchmark::DoNotOptimize(t.Sum4x4(Inputs().cur.data() + 3, kPitch)); });
    };
    r[26] = [](const T& t, benchmark::State& s) {
        Loop(s, [&] { benchmark::DoNotOptimize(t.Sum4x2(Inputs().cur.data() + 3, kPitch)); });
    };
    r[28] = [](const T& t, benchmark::State& s) {
        // Receives the three values the kernel writes.
        uint16_t out[3];
        Loop(s, [&] { t.SumRgb4x4(Inputs().cur.data() + 3, kPitch, out); });
    };
}

void AddPredictionRunners(TRunners& r) {
    TPredictKernel T::*const predict[] = {
        &T::Predict16,      &T::Predict16V,   &T::Predict16H,    &T::Predict16HV,   &T::Predict8,
        &T::Predict8V,      &T::Predict8H,    &T::Predict8HV,    &T::PredictAvg16,  &T::PredictAvg16V,
        &T::PredictAvg16H,  &T::PredictAvg16HV, &T::PredictAvg8, &T::PredictAvg8V,  &T::PredictAvg8H,
        &T::PredictAvg8HV};
    // The sixteen prediction kernels take slots 29 to 44 in array order.
    for (int i = 0; i < 16; ++i)
        r[29 + i] = Predict(predict[i]);
    TFetchKernel T::*const fetch[] = {&T::FetchPacked16x16, &T::FetchPacked16x16V, &T::FetchPacked16x16H,
                                      &T::FetchPacked16x16HV, &T::FetchField16x8, &T::FetchField16x8V,
                                      &T::FetchField16x8H,   &T::FetchField16x8HV};
    // The eight fetch kernels take slots 45 to 52.
    for (int i = 0; i < 8; ++i)
        r[45 + i] = Fetch(fetch[i]);
    r[53] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { t.AveragePacked16x16(in.packed, in.cur.data(), in.ref.data()); });
    };
    r[54] = [](const T& t, benchmark::State& s) {
        int32_t out[2];
        Loop(s, [&] { t.SumAndEnergy8x8(Inputs().cur.data(), kPitch, out); });
    };
    r[55] = DiffEnergy(&T::DiffSadEnergy8x8);
    r[56] = DiffEnergy(&T::DiffSadEnergy8x8Packed);
    r[57] = DiffEnergy(&T::DiffSadEnergy8x8Field);
}

void AddCodingRunners(TRunners& r) {
    r[59] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize(t.MaxLevelBound(in.coefficients, in.multipliers, 6)); });
    };
    r[60] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize(t.MaxLevelBoundF(in.coefficients, in.factors, 6)); });
    };
    r[61] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize(t.MaxLevelBoundFloatBlocks(in.floats, in.factors, 6)); });
    };
    // Quantising works in place on a restored coefficient block, with the divisors and offsets or
    // with the float factors and offsets.
    r[63] = InPlace(CoefficientBlock, [](const T& t, int16_t* b) {
        benchmark::DoNotOptimize(t.QuantizeBlock(b, Inputs().divisors, Inputs().offsets));
    });
    r[64] = InPlace(CoefficientBlock, [](const T& t, int16_t* b) {
        benchmark::DoNotOptimize(t.QuantizeBlockF(b, Inputs().factors, Inputs().floatOffsets));
    });
    r[65] = InPlace(CoefficientBlock, [](const T& t, int16_t* b) {
        benchmark::DoNotOptimize(t.QuantizeFloatBlock(b, Inputs().floats, Inputs().factors, Inputs().floatOffsets));
    });
    r[67] = Dequant(&T::DequantIntraMpeg1);
    r[68] = DequantF(&T::DequantIntraMpeg1F);
    r[70] = Dequant(&T::DequantIntraMpeg2);
    r[71] = DequantF(&T::DequantIntraMpeg2F);
    r[73] = Dequant(&T::DequantInterMpeg1);
    r[74] = DequantF(&T::DequantInterMpeg1F);
    r[76] = Dequant(&T::DequantInterMpeg2);
    r[77] = DequantF(&T::DequantInterMpeg2F);
    r[80] = [](const T& t, benchmark::State& s) {
        int16_t block[64];
        Loop(s, [&] { t.LoadBlock8x8(block, Inputs().cur.data(), kPitch); });
    };
    r[81] = [](const T& t, benchmark::State& s) {
        int16_t block[64];
        Loop(s, [&] { t.DiffBlock8x8(block, Inputs().cur.data(), Inputs().ref.data(), kPitch); });
    };
    r[82] = [](const T& t, benchmark::State& s) {
        Loop(s, [&] { t.StoreBlock8x8(Inputs().dst.data(), Inputs().coefficients, kPitch); });
    };
    r[83] = [](const T& t, benchmark::State& s) { Loop(s, [&] { t.FillBlock8x8(Inputs().dst.data(), 77, kPitch); }); };
    r[84] = [](const T& t, benchmark::State& s) {
        Loop(s, [&] { t.AddBlock8x8(Inputs().dst.data(), Inputs().pixels, kPitch); });
    };
    r[85] = [](const T& t, benchmark::State& s) { Loop(s, [&] { t.AddDc8x8(Inputs().dst.data(), 9, kPitch); }); };
    r[86] = InPlace(PixelBlock, [](const T& t, int16_t* b) { t.ForwardDct(b); });
    r[87] = InPlace(PixelBlock, [](const T& t, int16_t* b) { t.ForwardDctF(b); });
    r[88] = [](const T& t, benchmark::State& s) {
        float out[64];
        Loop(s, [&] {
            t.ForwardDctToFloat(out, Inputs().pixels);
            benchmark::DoNotOptimize(out);
        });
    };
    r[89] = InPlace(CoefficientBlock, [](const T& t, int16_t* b) { t.InverseDct(b); });
}

void AddPictureRunners(TRunners& r) {
    TPixelConversionKernel T::*const conversions[20] = {
        &T::Rgb24ToYuv420, &T::Rgb24ToYuv422, &T::Rgb24ToYuv444, &T::Yuv420ToRgb24, &T::Yuv422ToRgb24,
        &T::Rgb32ToYuv420, &T::Rgb32ToYuv422, &T::Rgb32ToYuv444, &T::Yuv420ToRgb32, &T::Yuv422ToRgb32,
        &T::UyvyToYuv420,  &T::UyvyToYuv422,  &T::UyvyToYuv444,  &T::Yuv420ToUyvy,  &T::Yuv422ToUyvy,
        &T::Yuy2ToYuv420,  &T::Yuy2ToYuv422,  &T::Yuy2ToYuv444,  &T::Yuv420ToYuy2,  &T::Yuv422ToYuy2};
    // Bytes per pixel follow the array's groups: the five Rgb24 slots use 3, the five Rgb32 slots
    // 4, and the ten UYVY and YUY2 slots 2; e.g. i = 7 (Rgb32ToYuv444) uses 4.
    for (int i = 0; i < 20; ++i)
        r[91 + i] = Conversion(conversions[i], i < 5 ? 3 : (i < 10 ? 4 : 2));
    r[116] = [](const T& t, benchmark::State& s) {
        Loop(s, [&] { benchmark::DoNotOptimize(t.ExcessDiffEnergy(Inputs().cur.data(), Inputs().ref.data(), 720, 8)); });
    };
    r[117] = [](const T& t, benchmark::State& s) {
        TInputs& in = Inputs();
        Loop(s, [&] { benchmark::DoNotOptimize(t.ExcessDiffEnergy3(in.cur.data(), in.ref.data(), in.dst.data(), 16, 720)); });
    };
}

TRunners Runners() {
    TRunners r;
    AddMeasureRunners(r);
    AddPredictionRunners(r);
    AddCodingRunners(r);
    AddPictureRunners(r);
    return r;
}

// Reads the first pointer-sized word of a slot; two tables hold the same kernel there when the
// words match, and memcpy reads it whatever the slot's type.
uintptr_t Word(const TKernelTable& t, int slot) {
    uintptr_t w;
    std::memcpy(&w, KernelSlotAddress(t, slot), sizeof w);
    return w;
}

// One kernel set to time, with the table it is compared against to find the slots it replaces.
struct TSet {
    std::string Name;
    TKernelTable Table;
    const TKernelTable* Below; // the set it is measured against (null for the reference)
};

// The quality tools' kernels (their own table): BM_<kernel>/<set>, on coefficients of a typical
// residual (mostly small, some large) at a mid quantiser.
void RegisterQualityKernels() {
    // Static because the registered benchmarks keep pointers to these tables and must find them
    // while they run; the arrays below are static for the same reason.
    static std::vector<std::pair<std::string, TQualityKernels>> sets;
    TQualityKernels reference;
    FillReferenceQualityKernels(reference);
    sets.emplace_back("Reference", reference);
    const TProcessorFeatures active = ActiveFeatures();
    if (active & ProcessorFeature_SSE2) {
        TQualityKernels t;
        FillQualityKernels(t, ProcessorFeature_SSE2);
        sets.emplace_back("SSE2", t);
        // AVX2 is looked at only when SSE2 is active, and its table is filled again on top of the
        // SSE2 one.
        if (active & ProcessorFeature_AVX2) {
            FillQualityKernels(t, ProcessorFeature_SSE2 | ProcessorFeature_AVX2);
            sets.emplace_back("AVX2", t);
        }
    }
    static int16_t coefficients[64], levels[64];
    static int32_t multipliers[64];
    for (int i = 0; i < 64; ++i) {
        // The first ten coefficients spread over -200..199 (i = 3 gives -89) and the rest over
        // -10..10; levels divide by 8 toward zero, so -89 gives -11.
        coefficients[i] = static_cast<int16_t>(i < 10 ? (i * 37) % 400 - 200 : (i * 7) % 21 - 10);
        multipliers[i] = 16 * 8;
        levels[i] = static_cast<int16_t>(coefficients[i] / 8);
    }
    for (const auto& [setName, table] : sets) {
        const TQualityKernels* k = &table;
        benchmark::RegisterBenchmark(("BM_TrellisPrepare/" + setName).c_str(), [k](benchmark::State& s) {
            int16_t out[64];
            int32_t nearDelta[64], belowDelta[64];
            Loop(s, [&] {
                benchmark::DoNotOptimize(k->TrellisPrepare(coefficients, multipliers, 0, 2047, out, nearDelta, belowDelta));
            });
        });
        // A typical inter block: a few low frequencies, the rows below the second quantising to 0 whole.
        benchmark::RegisterBenchmark(("BM_TrellisPrepareSparse/" + setName).c_str(), [k](benchmark::State& s) {
            int16_t sparse[64], out[64];
            int32_t nearDelta[64], belowDelta[64];
            for (int i = 0; i < 64; ++i)
                sparse[i] = static_cast<int16_t>(i < 3 || i == 8 ? coefficients[i] : (i * 5) % 7 - 3);
            Loop(s, [&] {
                benchmark::DoNotOptimize(k->TrellisPrepare(sparse, multipliers, 0, 2047, out, nearDelta, belowDelta));
            });
        });
        benchmark::RegisterBenchmark(("BM_QuantisationError/" + setName).c_str(), [k](benchmark::State& s) {
            Loop(s, [&] { benchmark::DoNotOptimize(k->QuantisationError(coefficients, levels, multipliers, 0)); });
        });
        benchmark::RegisterBenchmark(("BM_NonZeroMask/" + setName).c_str(), [k](benchmark::State& s) {
            Loop(s, [&] { benchmark::DoNotOptimize(k->NonZeroMask(levels)); });
        });
    }
}

void RegisterAll() {
    // Static, and reserved for the three sets before any is added, because Below points into
    // earlier elements and the benchmarks keep table pointers; a reallocation would leave both
    // dangling.
    static std::vector<TSet> sets;
    sets.reserve(3);
    TKernelTable normal;
    MPEGEncoder_FuncSet_Normal(normal);
    sets.push_back({"Reference", normal, nullptr});
    const TProcessorFeatures active = ActiveFeatures();
    if (active & ProcessorFeature_SSE2) {
        // Starting from a copy of the reference table means only the slots the processor fill
        // replaces differ from it; the AVX2 table builds on the SSE2 one and is compared against
        // it.
        TKernelTable t = normal;
        FillProcessorKernels(t, ProcessorFeature_SSE2);
        sets.push_back({"SSE2", t, &sets[0].Table});
        if (active & ProcessorFeature_AVX2) {
            FillProcessorKernels(t, ProcessorFeature_SSE2 | ProcessorFeature_AVX2);
            sets.push_back({"AVX2", t, &sets[1].Table});
        }
    }
    // Static because each registered benchmark keeps a pointer to its runner.
    static const std::map<int, TRunner> runners = Runners();
    for (const auto& [slot, runner] : runners) {
        bool replaced = false;
        // A slot is timed only if some processor set replaces the kernel of the set below it; with
        // the reference set alone this loop never runs and no table slot is registered.
        for (size_t i = 1; i < sets.size(); ++i)
            replaced |= Word(sets[i].Table, slot) != Word(*sets[i].Below, slot);
        if (!replaced)
            continue;
        for (const TSet& set : sets) {
            // A set that keeps the kernel of the set below it is skipped: a slot AVX2 leaves at
            // its SSE2 kernel gets only the Reference and SSE2 entries.
            if (set.Below != nullptr && Word(set.Table, slot) == Word(*set.Below, slot))
                continue;
            // Names take the form BM_<slot name>/<set name>, e.g. ".../SSE2".
            const std::string name = std::string("BM_") + KernelSlotName(slot) + "/" + set.Name;
            const TRunner* run = &runner;
            const TKernelTable* table = &set.Table;
            benchmark::RegisterBenchmark(name.c_str(), [run, table](benchmark::State& s) { (*run)(*table, s); });
        }
    }
    // The quality kernels are timed for every available set, whether or not the sets differ.
    RegisterQualityKernels();
    // Start-up: reading the processor identification (done once per run).
    benchmark::RegisterBenchmark("BM_ReadCpuId/Detection", [](benchmark::State& s) {
        for (auto _ : s)
            benchmark::DoNotOptimize(ReadCpuId());
    });
    // Filling a table with the reference and processor kernels (no library binding): the cost an
    // owner pays per fill.
    benchmark::RegisterBenchmark("BM_FillKernelTable/Kernels", [](benchmark::State& s) {
        // The table is declared outside the loop and filled anew on every iteration.
        TKernelTable t;
        for (auto _ : s) {
            MPEGEncoder_FuncSet_Normal(t);
            FillProcessorKernels(t, ActiveFeatures());
            benchmark::DoNotOptimize(t);
        }
    });
}

} // namespace
} // namespace quillset

int main(int argc, char** argv) {
    // Benchmarks are registered before the arguments are parsed, and arguments the library does
    // not recognise end the program with status 1.
    quillset::RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
