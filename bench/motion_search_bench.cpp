// Motion search per 720x480 picture (1350 macroblocks): the FastSearch frame search and the
// field search (both fields of every macroblock), for P and B steps, with the reference kernels and
// with the processor's kernels; and the same through the Mosrik4 package when it is next to the
// program. Items are macroblocks.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "encoder/framework/yuv_image.h"
#include "encoder/kernels/kernel_sets.h"
#include "encoder/framework/runtime_library.h"
#include "encoder/video/motion/fast_search.h"
#include "encoder/video/video_encode_config.h"

namespace {

using namespace quillset;

// At 16 by 16 pixels a picture is 720 / 16 = 45 macroblocks across and 480 / 16 = 30 down, 1350 in
// all, which is the per-iteration item count.
constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 480;

// A picture that stands alone for the search: display number 0, no neighbours in display order, no
// buffer pool, fast speed. Only the luma plane is written, and its buffer set is its own.
class BenchPicture : public TMotionSearchPicture {
public:
    // The luma is a fixed sum of waves sampled at (x + panX, y + panY) plus small noise. The
    // current picture uses pan (2.5, -1.5) against the reference's (0, 0), so the search has a
    // half-pixel shift to find.
    BenchPicture(uint8_t type, double panX, double panY, uint32_t seed) : Type(type) {
        TMPEGVideo_YUVImageFormat format;
        format.ChromaFormat = 1;
        format.Width = kWidth;
        format.Height = kHeight;
        Image = std::make_unique<TMPEGVideo_YUVImage>(nullptr, format);
        uint32_t state = seed;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                // Each pixel advances a linear congruential state, so different seeds (1 and 2)
                // give the two pictures different noise. The top three bits, minus 4, add -4..3.
                state = state * 1664525u + 1013904223u;
                const double u = x + panX, v = y + panY;
                // The waves span at most ±97 around 128, and the noise adds -4..3, so the rounded
                // value stays within 27..228 and the clamp keeps it in a byte without cutting it.
                const double value = 128.0 + 50.0 * std::sin(0.19 * u + 0.07 * v) + 35.0 * std::cos(0.11 * v - 0.05 * u) +
                                     12.0 * std::sin(0.61 * u) * std::cos(0.47 * v) + static_cast<int32_t>(state >> 29) - 4;
                Image->LumaRow(y)[x] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
    }
    // Hands back whatever the search stored in this picture's buffer set before the picture goes
    // away.
    ~BenchPicture() override { Buffers.Release(); }

    TMPEGVideo_YUVImage* GetSearchSource() const override { return Image.get(); }
    int64_t GetSearchDisplayNumber() const override { return 0; }
    uint8_t GetSearchPictureType() const override { return Type; }
    uint8_t GetSearchSpeed() const override { return MPEGVideoEncoder_MotionSearchSpeed_Fast; }
    TMotionSearchPicture* GetPrevInDisplay() const override { return nullptr; }
    TMotionSearchPicture* GetNextInDisplay() const override { return nullptr; }
    TMotionSearchBufferSet& GetSearchBuffers() override { return Buffers; }
    TMotionSearchBufferPool* GetSearchBufferPool() const override { return nullptr; }

    uint8_t Type;
    std::unique_ptr<TMPEGVideo_YUVImage> Image;
    TMotionSearchBufferSet Buffers;
};

// The values are the range(0) arguments given to BM_FastSearch.
enum KernelChoice { ReferenceKernels = 0, ProcessorKernels = 1, Mosrik4Package = 2 };

// Fills the table for the choice; false when the package cannot be loaded.
bool MakeKernels(KernelChoice choice, TKernelTable& table) {
    // The choices build on each other: the reference table first, then the processor's kernels
    // over it. For the package, only the two search entries are replaced, so every other kernel
    // stays the processor's.
    MPEGEncoder_FuncSet_Normal(table);
    if (choice == ReferenceKernels)
        return true;
    FillProcessorKernels(table, ActiveFeatures());
    if (choice == ProcessorKernels)
        return true;
    // Static, so the library is opened once per process and the handle is never closed. A failed
    // open is remembered too, and later package runs fail without trying again.
    static void* package = dlopen((quillset::ProgramFolder() + "/Mosrik4.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (package == nullptr)
        return false;
    table.FastSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(dlsym(package, "P4_FastSearch_FrameSearch"));
    table.FastSearch_FieldSearch_Field =
        reinterpret_cast<TMotionSearchFieldEntry>(dlsym(package, "P4_FastSearch_FieldSearch_Field"));
    // If either symbol is missing the run is skipped, even though the table may already hold one
    // replaced entry.
    return table.FastSearch_FrameSearch != nullptr && table.FastSearch_FieldSearch_Field != nullptr;
}

// range(0): KernelChoice; range(1): picture type (1 P, 2 B); range(2): 0 frame search, 1 both
// field searches of every macroblock.
void BM_FastSearch(benchmark::State& state) {
    TKernelTable kernels;
    if (!MakeKernels(static_cast<KernelChoice>(state.range(0)), kernels)) {
        state.SkipWithError("Mosrik4.so not found next to the program");
        return;
    }
    const auto type = static_cast<uint8_t>(state.range(1));
    const bool fieldMode = state.range(2) != 0;
    // The reference is always a P picture. Only the current picture takes its type from range(1).
    BenchPicture reference(MotionSearchPictureType_P, 0.0, 0.0, 1), current(type, 2.5, -1.5, 2);
    TMotionSearchParams params;
    params.HalfPel = 1;
    const TMotionSearchClass cls = fieldMode ? &TMotionSearch_FieldMode_FastSearch::ClassInfo
                                             : &TMotionSearch_FrameMode_FastSearch::ClassInfo;
    // The search object is built once, outside the timed loop, so only the per-macroblock searches
    // are measured.
    auto search = CreateMotionSearch(cls, kernels, reference, current, params);
    int64_t costs = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += 16)
            for (int32_t x = 0; x < kWidth; x += 16) {
                TMotionSearchResult frame, top, bottom;
                if (fieldMode) {
                    search->SearchFieldMode(x, y, MotionSearchFieldMode_FieldOnly, frame, top, bottom);
                    // In field mode both field costs are added, and the frame cost is added below
                    // in both modes. The running sum, passed to DoNotOptimize, keeps the search
                    // calls from being dropped.
                    costs += top.Cost + bottom.Cost;
                } else {
                    search->SearchFrame(x, y, frame);
                }
                costs += frame.Cost;
            }
        benchmark::DoNotOptimize(costs);
    }
    // 45 × 30 = 1350 macroblocks for each iteration.
    state.SetItemsProcessed(state.iterations() * (kWidth / 16) * (kHeight / 16));
}

// 3 kernel choices × 2 types × 2 modes give 12 runs, each reported in milliseconds.
BENCHMARK(BM_FastSearch)
    ->ArgNames({"kernels", "type", "field"})
    ->ArgsProduct({{ReferenceKernels, ProcessorKernels, Mosrik4Package}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
