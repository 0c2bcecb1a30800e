// Picture benchmarks, named BM_<kernel>/<set>/<case>: each kernel with the reference set and every
// instruction-set step this processor runs, on 1920x1080 and DVD-sized pictures of random content.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "source/resize/resize_image.h"

namespace quillset {
namespace {

struct TSet {
    const char* Name;
    TProcessorFeatures Features;
};

std::vector<TSet> Sets() {
    std::vector<TSet> sets = {{"Reference", 0}};
    if ((ActiveFeatures() & ProcessorFeature_SSE2) != 0)
        sets.push_back({"SSE2", ProcessorFeature_SSE2});
    if ((ActiveFeatures() & ProcessorFeature_AVX2) != 0)
        sets.push_back({"AVX2", static_cast<TProcessorFeatures>(ProcessorFeature_SSE2 | ProcessorFeature_AVX2)});
    return sets;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

struct TResizeCase {
    const char* Name;
    int32_t Sw, Sh, Dw, Dh;
    const TResizeFilterInfo* Filter;
    uint8_t Format;
};

const TResizeCase kResizeCases[] = {
    {"Lanczos3_1920x1080_to_720x480", 1920, 1080, 720, 480, &ResizeFilter_Lanczos3, ResizeImageFormat_RGB24},
    {"Triangle_1920x1080_to_720x480", 1920, 1080, 720, 480, &ResizeFilter_Triangle, ResizeImageFormat_RGB24},
    {"Lanczos3_720x576_to_720x480", 720, 576, 720, 480, &ResizeFilter_Lanczos3, ResizeImageFormat_RGB24},
    {"Mitchell_352x240_to_720x480_32bit", 352, 240, 720, 480, &ResizeFilter_Mitchell, ResizeImageFormat_RGB32},
    {"Bilinear_352x240_to_720x480", 352, 240, 720, 480, &ResizeFilter_Bilinear, ResizeImageFormat_RGB24},
};

// The whole resize, lists cached as for the pictures of a track.
void RegisterResizes() {
    for (const TSet& set : Sets())
        for (const TResizeCase& c : kResizeCases) {
            const std::string name = std::string("BM_Resize/") + set.Name + "/" + c.Name;
            benchmark::RegisterBenchmark(name.c_str(), [set, c](benchmark::State& state) {
                TResizeImage resizer(ResizeKernelsFor(set.Features));
                const int32_t bpp = ResizeBytesPerPixel(c.Format);
                std::vector<uint8_t> in = RandomBytes(static_cast<size_t>(c.Sw) * c.Sh * bpp, 1);
                std::vector<uint8_t> out(static_cast<size_t>(c.Dw) * c.Dh * bpp);
                const TResizeImageDesc source{c.Format, c.Sw, c.Sh, in.data(), c.Sw * bpp};
                const TResizeImageDesc destination{c.Format, c.Dw, c.Dh, out.data(), c.Dw * bpp};
                for (auto _ : state) {
                    resizer.Resize(destination, source, *c.Filter);
                    benchmark::ClobberMemory();
                }
                state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                  benchmark::Counter::kIsRate);
            });
        }
}

// The pass kernels alone: one 1920-pixel row to 720 with Lanczos-3 (horizontal) and one 720-pixel
// row from 14 rows (vertical, the 1080 to 480 step).
void RegisterResizeKernels() {
    static TContributionList lanczos;
    lanczos.Build(720, 1920, ResizeFilter_Lanczos3);
    lanczos.BuildVectorForm(1920, 3);
    static const std::vector<uint8_t> rows = RandomBytes(1920 * 3 * 16, 2);
    for (const TSet& set : Sets()) {
        const TResizeKernels kernels = ResizeKernelsFor(set.Features);
        benchmark::RegisterBenchmark((std::string("BM_HorizontalRow/") + set.Name + "/Lanczos3_1920_to_720").c_str(),
                                     [kernels](benchmark::State& state) {
                                         std::vector<uint8_t> out(720 * 3);
                                         const THorizontalTaps taps = lanczos.Horizontal(3);
                                         for (auto _ : state) {
                                             kernels.HorizontalRow(out.data(), rows.data(), taps);
                                             benchmark::ClobberMemory();
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("BM_VerticalRow/") + set.Name + "/14_taps_720").c_str(),
                                     [kernels](benchmark::State& state) {
                                         static TContributionList vertical;
                                         vertical.Build(480, 1080, ResizeFilter_Lanczos3);
                                         std::vector<uint8_t> out(720 * 3);
                                         const TResizeTap& tap = vertical.Tap(200);
                                         for (auto _ : state) {
                                             kernels.VerticalRow(out.data(), rows.data(), 720 * 3, vertical.Weights(200),
                                                                 tap.Count, 720 * 3);
                                             benchmark::ClobberMemory();
                                         }
                                     });
    }
}

} // namespace
} // namespace quillset

int main(int argc, char** argv) {
    quillset::RegisterResizes();
    quillset::RegisterResizeKernels();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
