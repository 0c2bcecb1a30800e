// Picture benchmarks, named BM_<kernel>/<set>/<case>: each kernel with the reference set and every
// instruction-set step this processor runs, on 1920x1080 and DVD-sized pictures of random content.
#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "source/filter/filter_kernels.h"
#include "source/filter/video_filter.h"
#include "encoder/kernels/kernel_sets.h"
#include "source/resize/resize_image.h"

namespace quillset {
namespace {

// One kernel set: its name goes into the benchmark titles, and its feature mask picks the kernels.
struct TSet {
    const char* Name;
    TProcessorFeatures Features;
};

// The reference set, with no features, is always present. SSE2 and AVX2 are added only when the
// processor reports them, and the AVX2 mask carries the SSE2 bit as well, so a processor with both
// gets three sets.
std::vector<TSet> Sets() {
    std::vector<TSet> sets = {{"Reference", 0}};
    if ((ActiveFeatures() & ProcessorFeature_SSE2) != 0)
        sets.push_back({"SSE2", ProcessorFeature_SSE2});
    if ((ActiveFeatures() & ProcessorFeature_AVX2) != 0)
        sets.push_back({"AVX2", static_cast<TProcessorFeatures>(ProcessorFeature_SSE2 | ProcessorFeature_AVX2)});
    return sets;
}

// A fixed seed gives the same content in every run. Each byte is the low eight bits of one mt19937
// draw.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Source size (Sw, Sh), destination size (Dw, Dh), the resize filter and the pixel format of both
// images.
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
    // The luma plane of a 1080p YUV picture scaled for DVD.
    {"Triangle_1920x1080_to_720x480_gray", 1920, 1080, 720, 480, &ResizeFilter_Triangle, ResizeImageFormat_Gray8},
};

// The whole resize, lists cached as for the pictures of a track.
void RegisterResizes() {
    // One benchmark for each set and case. With three sets that is 3 × 6 = 18, titled for example
    // BM_Resize/SSE2/Lanczos3_1920x1080_to_720x480.
    for (const TSet& set : Sets())
        for (const TResizeCase& c : kResizeCases) {
            const std::string name = std::string("BM_Resize/") + set.Name + "/" + c.Name;
            // The closure copies set and c, since the loop variables do not outlive registration.
            // The title string is copied at registration.
            benchmark::RegisterBenchmark(name.c_str(), [set, c](benchmark::State& state) {
                // The resizer and buffers are made once per run, outside the timed loop. Each
                // timed iteration is then just one Resize on the same images.
                TResizeImage resizer(ResizeKernelsFor(set.Features));
                const int32_t bpp = ResizeBytesPerPixel(c.Format);
                std::vector<uint8_t> in = RandomBytes(static_cast<size_t>(c.Sw) * c.Sh * bpp, 1);
                std::vector<uint8_t> out(static_cast<size_t>(c.Dw) * c.Dh * bpp);
                // Rows are packed with no padding: the pitch is width × bytes per pixel, for
                // example 1920 × 3 = 5760 for RGB24.
                const TResizeImageDesc source{c.Format, c.Sw, c.Sh, in.data(), c.Sw * bpp};
                const TResizeImageDesc destination{c.Format, c.Dw, c.Dh, out.data(), c.Dw * bpp};
                for (auto _ : state) {
                    resizer.Resize(destination, source, *c.Filter);
                    benchmark::ClobberMemory();
                }
                // kIsRate divides the iteration count by the elapsed time, so this is pictures per
                // second.
                state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                  benchmark::Counter::kIsRate);
            });
        }
}

// The movie's picture path: the three planes of a 1920x1080 4:2:0 picture to 720x480, as the
// read-ahead scales decoded pictures (filtered down first, then across; centres lined up). The
// sources take turns among more pictures than the caches hold, as decoded pictures come from
// memory.
void RegisterPlaneResizes() {
    for (const TSet& set : Sets())
        benchmark::RegisterBenchmark((std::string("BM_PlaneResize/") + set.Name + "/YUV420_1920x1080_to_720x480").c_str(),
                                     [set](benchmark::State& state) {
                                         TResizeImage luma(ResizeKernelsFor(set.Features));
                                         TResizeImage chroma(ResizeKernelsFor(set.Features));
                                         // One 4:2:0 picture is 1920 × 1080 luma bytes plus two
                                         // 960 × 540 chroma planes, 3,110,400 bytes. The 24
                                         // pictures take about 74.6 MB.
                                         constexpr size_t kPicture = 1920 * 1080 * 3 / 2, kPictures = 24;
                                         std::vector<uint8_t> in = RandomBytes(kPicture * kPictures, 3);
                                         // The 720x480 result in 4:2:0 is 518,400 bytes, and every
                                         // iteration overwrites it.
                                         std::vector<uint8_t> out(720 * 480 * 3 / 2);
                                         size_t turn = 0;
                                         for (auto _ : state) {
                                             // The turn cycles through pictures 0..23, one per
                                             // iteration.
                                             uint8_t* from = in.data() + kPicture * (turn++ % kPictures);
                                             uint8_t* to = out.data();
                                             for (int plane = 0; plane < 3; ++plane) {
                                                 // Chroma planes are half size in each direction:
                                                 // 960x540 scaled to 360x240.
                                                 const int32_t shift = plane == 0 ? 0 : 1;
                                                 const TResizeImageDesc o{ResizeImageFormat_Gray8, 720 >> shift,
                                                                          480 >> shift, to, 720 >> shift};
                                                 const TResizeImageDesc i{ResizeImageFormat_Gray8, 1920 >> shift,
                                                                          1080 >> shift, from, 1920 >> shift};
                                                 (plane == 0 ? luma : chroma)
                                                     .ResizePhased(o, i, ResizeFilter_Triangle, plane == 0 ? 0.5 : 0.25, 0.5);
                                                 // The planes lie back to back, Y then U then V, so
                                                 // each pointer moves past the plane just done. For
                                                 // luma that is 1920 × 1080 source bytes and 720 ×
                                                 // 480 destination bytes.
                                                 from += static_cast<size_t>(i.Width) * i.Height;
                                                 to += static_cast<size_t>(o.Width) * o.Height;
                                             }
                                             benchmark::ClobberMemory();
                                         }
                                         state.counters["pictures/s"] = benchmark::Counter(
                                             static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
                                     });
}

// The pass kernels alone: one 1920-pixel row to 720 with Lanczos-3 (horizontal) and one 720-pixel
// row from 14 rows (vertical, the 1080 to 480 step).
void RegisterResizeKernels() {
    // Built once at registration and static, so the closures can use it without capturing it. It
    // maps 1920 inputs to 720 outputs, and its vector form is for 3 bytes per pixel.
    static TContributionList lanczos;
    lanczos.Build(720, 1920, ResizeFilter_Lanczos3);
    lanczos.BuildVectorForm(1920, 3);
    // Sixteen 1920-pixel RGB rows, 92,160 bytes, shared by every kernel benchmark here as input.
    static const std::vector<uint8_t> rows = RandomBytes(1920 * 3 * 16, 2);
    for (const TSet& set : Sets()) {
        const TResizeKernels kernels = ResizeKernelsFor(set.Features);
        benchmark::RegisterBenchmark((std::string("BM_HorizontalRow/") + set.Name + "/Lanczos3_1920_to_720").c_str(),
                                     [kernels](benchmark::State& state) {
                                         std::vector<uint8_t> out(720 * 3);
                                         // The taps are taken from the list outside the timed
                                         // loop, so only the row kernel is measured.
                                         const THorizontalTaps taps = lanczos.Horizontal(3);
                                         for (auto _ : state) {
                                             kernels.HorizontalRow(out.data(), rows.data(), taps);
                                             benchmark::ClobberMemory();
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("BM_HorizontalGrayRow/") + set.Name + "/Triangle_1920_to_720").c_str(),
                                     [kernels](benchmark::State& state) {
                                         // One lambda expression serves every set, so this static
                                         // list is shared among them. It is built again, with the
                                         // same arguments, each time a run starts.
                                         static TContributionList triangle;
                                         triangle.Build(720, 1920, ResizeFilter_Triangle, 0.5);
                                         triangle.BuildVectorForm(1920, 1);
                                         std::vector<uint8_t> out(720);
                                         const THorizontalTaps taps = triangle.Horizontal(1);
                                         for (auto _ : state) {
                                             kernels.HorizontalGrayRow(out.data(), rows.data(), taps);
                                             benchmark::ClobberMemory();
                                         }
                                     });
        benchmark::RegisterBenchmark((std::string("BM_VerticalRow/") + set.Name + "/14_taps_720").c_str(),
                                     [kernels](benchmark::State& state) {
                                         static TContributionList vertical;
                                         vertical.Build(480, 1080, ResizeFilter_Lanczos3);
                                         std::vector<uint8_t> out(720 * 3);
                                         // Output row 200 of the 1080 to 480 list. The kernel
                                         // reads tap.Count rows 2160 bytes apart from the shared
                                         // rows; at 14 taps that is 30,240 of its 92,160 bytes.
                                         const TResizeTap& tap = vertical.Tap(200);
                                         for (auto _ : state) {
                                             kernels.VerticalRow(out.data(), rows.data(), 720 * 3, vertical.Weights(200),
                                                                 tap.Count, 720 * 3);
                                             benchmark::ClobberMemory();
                                         }
                                     });
        // The grey 1080 to 480 step of the movie's pictures: four taps (Triangle) over 1920 bytes.
        benchmark::RegisterBenchmark((std::string("BM_VerticalRow/") + set.Name + "/4_taps_1920").c_str(),
                                     [kernels](benchmark::State& state) {
                                         static TContributionList vertical;
                                         vertical.Build(480, 1080, ResizeFilter_Triangle, 0.5);
                                         std::vector<uint8_t> out(1920);
                                         // Four rows 1920 bytes apart, 7680 bytes of the shared
                                         // rows.
                                         const TResizeTap& tap = vertical.Tap(200);
                                         for (auto _ : state) {
                                             kernels.VerticalRow(out.data(), rows.data(), 1920, vertical.Weights(200),
                                                                 tap.Count, 1920);
                                             benchmark::ClobberMemory();
                                         }
                                     });
    }
}

// The video filter's kernels on one 1920-pixel line (the 1080-line source of a DVD track).
struct TLineInputs {
    static constexpr int32_t kWidth = 1920;
    // Ten input lines, all of which Motion passes to the mask kernels.
    std::vector<uint8_t> Lines[10];
    std::vector<uint8_t> Masks[5];
    std::vector<uint8_t> Out = std::vector<uint8_t>(kWidth * 3);
    std::vector<int16_t> Planes = std::vector<int16_t>(kWidth * 3);
    // The entries are i / 4, so index 65536 holds 16384. The 65537 entries allow any index from 0
    // to 65536.
    std::vector<int16_t> Table = std::vector<int16_t>(65537);
    std::vector<int32_t> Carry = std::vector<int32_t>(kWidth * 3);
    TLineInputs() {
        std::mt19937 rng(3);
        // Each byte is 100 plus its pixel index mod 9 plus a random 0..3, giving 100..111. Lines
        // then differ only by the random part.
        for (auto& line : Lines) {
            line.resize(kWidth * 3);
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<uint8_t>(100 + (i / 3) % 9 + rng() % 4); // mostly still content
        }
        // Each mask byte is 0xFF with odds one in eight, 0 otherwise.
        for (auto& mask : Masks) {
            mask.resize(kWidth);
            for (uint8_t& m : mask)
                m = rng() % 8 == 0 ? 0xFF : 0;
        }
        // Plane values 0..16383. Kernels that write Planes change what later runs and benchmarks
        // read, since the inputs are shared.
        for (size_t i = 0; i < Planes.size(); ++i)
            Planes[i] = static_cast<int16_t>(rng() % 16384);
        for (size_t i = 0; i < Table.size(); ++i)
            Table[i] = static_cast<int16_t>(i / 4);
    }
    // The ten lines in order, as one motion-lines value for the mask kernels.
    TMotionLines Motion() {
        return {Lines[0].data(), Lines[1].data(), Lines[2].data(), Lines[3].data(), Lines[4].data(),
                Lines[5].data(), Lines[6].data(), Lines[7].data(), Lines[8].data(), Lines[9].data()};
    }
};

using TLineRunner = std::function<void(const TVideoFilterKernels&, TLineInputs&)>;

// Each entry pairs a title with a call on the shared inputs. Kernels working on bytes get w * 3
// (one RGB line), and those working on pixels or plane samples get w.
std::vector<std::pair<const char*, TLineRunner>> LineRunners() {
    constexpr int32_t w = TLineInputs::kWidth;
    using K = TVideoFilterKernels;
    // Planes is split into three consecutive rows of w samples, one per plane.
    auto planes = [](TLineInputs& in) {
        return std::array<int16_t*, 3>{in.Planes.data(), in.Planes.data() + w, in.Planes.data() + 2 * w};
    };
    return {
        {"AverageLine", [](const K& k, TLineInputs& in) { k.AverageLine(in.Out.data(), in.Lines[0].data(), in.Lines[1].data(), w * 3); }},
        {"SmoothLine", [](const K& k, TLineInputs& in) {
             k.SmoothLine(in.Out.data(), in.Lines[0].data(), in.Lines[1].data(), in.Lines[2].data(), w * 3);
         }},
        {"MedianLine", [](const K& k, TLineInputs& in) {
             k.MedianLine(in.Out.data(), in.Lines[0].data(), in.Lines[1].data(), in.Lines[2].data(), in.Lines[3].data(), w * 3);
         }},
        {"MaskedMedianLine", [](const K& k, TLineInputs& in) {
             // Three masks for the masked median, one per pixel of the line.
             const uint8_t* const m[3] = {in.Masks[0].data(), in.Masks[1].data(), in.Masks[2].data()};
             k.MaskedMedianLine(in.Out.data(), in.Lines[0].data(), in.Lines[1].data(), in.Lines[2].data(),
                                in.Lines[3].data(), m, w);
         }},
        {"AnimeMask", [](const K& k, TLineInputs& in) { k.AnimeMask(in.Out.data(), in.Motion(), w); }},
        {"Anime2Mask", [](const K& k, TLineInputs& in) {
             // As the deinterlacer runs it: the distances shared with the line above carried.
             TMaskCarry carry{in.Carry.data(), in.Carry.data() + w, in.Carry.data() + 2 * w, true};
             // The carry points into three w-wide thirds of Carry, which persists across
             // iterations as it would between lines.
             k.Anime2Mask(in.Out.data(), in.Motion(), w, carry);
         }},
        {"DoubleExMask", [](const K& k, TLineInputs& in) { k.DoubleExMask(in.Out.data(), in.Motion(), w); }},
        {"MaskedSmoothLine", [](const K& k, TLineInputs& in) {
             const uint8_t* const m[5] = {in.Masks[0].data(), in.Masks[1].data(), in.Masks[2].data(), in.Masks[3].data(),
                                          in.Masks[4].data()};
             k.MaskedSmoothLine(in.Out.data(), in.Lines[0].data(), in.Lines[1].data(), in.Lines[2].data(), m, w);
         }},
        {"ToEngine", [planes](const K& k, TLineInputs& in) { k.ToEngine(planes(in).data(), in.Lines[0].data(), w); }},
        {"FromEngine", [planes](const K& k, TLineInputs& in) {
             // The same three planes, seen as read-only inputs for the conversion back to bytes.
             const auto p = planes(in);
             const int16_t* const c[3] = {p[0], p[1], p[2]};
             k.FromEngine(in.Out.data(), c, w);
         }},
        {"Offset", [](const K& k, TLineInputs& in) { k.Offset(in.Planes.data(), 0, w); }},
        {"Scale", [](const K& k, TLineInputs& in) { k.Scale(in.Planes.data(), 4096, w); }},
        {"Table", [](const K& k, TLineInputs& in) { k.Table(in.Planes.data(), in.Table.data(), 0, w); }},
        {"ColorDifference", [planes](const K& k, TLineInputs& in) { k.ColorDifference(planes(in).data(), 4096, 4096, w); }},
    };
}

void RegisterFilterKernels() {
    // Static, so the input buffers are built once and used by every closure without capture. They
    // persist across all runs.
    static TLineInputs inputs;
    for (const TSet& set : Sets()) {
        const TVideoFilterKernels kernels = VideoFilterKernelsFor(set.Features);
        // For each set a fresh list is made, and each runner is copied into its closure along with
        // the set's kernels.
        for (const auto& [name, runner] : LineRunners()) {
            const std::string title = std::string("BM_") + name + "/" + set.Name + "/1920";
            benchmark::RegisterBenchmark(title.c_str(), [kernels, run = runner](benchmark::State& state) {
                for (auto _ : state) {
                    run(kernels, inputs);
                    benchmark::ClobberMemory();
                }
            });
        }
    }
}

// Whole pictures through the filter: each deinterlace type on a 1920x1080 picture with its
// neighbours, and the Middle noise reduction and a colour correction on a DVD picture.
void RegisterFilterPictures() {
    // Types 1, 2, 3, 4, 9 and 10 are deinterlace types. -1 and -2 select the noise reduction and
    // colour correction cases, which gives 8 benchmarks per set.
    for (const TSet& set : Sets())
        for (int type : {1, 2, 3, 4, 9, 10, -1, -2}) {
            // Deinterlace cases use 1920x1080 pictures; the noise reduction and colour correction
            // cases use 720x480.
            const bool hd = type > 0;
            const std::string title = std::string("BM_Filter/") + set.Name + "/" +
                                      (type == -1 ? "NoiseReductionMiddle_720x480"
                                                  : type == -2 ? "ColorCorrection_720x480"
                                                               : "Deinterlace" + std::to_string(type) + "_1920x1080");
            benchmark::RegisterBenchmark(title.c_str(), [set, type, hd](benchmark::State& state) {
                TKernelTable table;
                FillKernelTable(table);
                // The filter uses the full kernel table and this set's filter kernels, built once
                // per run outside the timed loop.
                TVideoFilter filter(table, VideoFilterKernelsFor(set.Features));
                const int32_t w = hd ? 1920 : 720, h = hd ? 1080 : 480;
                TBitmap pictures[3], work;
                for (int i = 0; i < 3; ++i) {
                    pictures[i].SetSize(w, h);
                    // Seeds 10, 11 and 12 make previous, current and next differ.
                    std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(w) * h * 3, static_cast<uint32_t>(10 + i));
                    std::copy(bytes.begin(), bytes.end(), pictures[i].Row(0));
                }
                if (type > 0)
                    filter.DeinterlaceType = static_cast<TVideoFilter_DeinterlaceType>(type);
                // These match the Middle settings named in the title.
                if (type == -1) {
                    filter.SetNoiseReduction2DStrength(15);
                    filter.SetNoiseReduction2DRadius(1);
                    filter.SetNoiseReduction3DStrength(45);
                    filter.SetNoiseReduction3DEnabled(true);
                }
                if (type == -2) {
                    filter.SetColorCorrectionEnabled(true);
                    filter.SetColorCorrectionList({MakeBasicColorCorrection(10, 20, 30, 40, 50)});
                }
                int64_t frame = 0;
                for (auto _ : state) {
                    // Apply works in place, so the current picture is copied in again each
                    // iteration. Without the copy, each pass would filter the previous result.
                    work.Assign(pictures[1]);
                    // The frame number rises every iteration, and the previous and next pictures
                    // are the outer two of the three.
                    filter.Apply(work, {++frame, VideoFilter_Deinterlace_None, &pictures[0], &pictures[2]});
                    benchmark::ClobberMemory();
                }
                state.counters["pictures/s"] =
                    benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
            });
        }
}

} // namespace
} // namespace quillset

// Every benchmark is registered by hand before RunSpecifiedBenchmarks, which runs only the
// benchmarks already registered.
int main(int argc, char** argv) {
    quillset::RegisterResizes();
    quillset::RegisterResizeKernels();
    quillset::RegisterPlaneResizes();
    quillset::RegisterFilterKernels();
    quillset::RegisterFilterPictures();
    // Initialize takes the library's own options, such as the filter, out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Shutdown lets the library clean up after its runs.
    benchmark::Shutdown();
    return 0;
}
