// Runs the video filter chain over raw 24-bit BGR pictures, as the track builder will: the filter
// (noise reduction, colour correction, deinterlacing) with the previous and next pictures, then
// clipping and scaling, optionally the conversion into the encoder's 4:2:0 pictures. For the
// picture benchmarks and quality scripts in bench/.
//
//   picture_tool WIDTH HEIGHT [options] < in.bgr > out.bgr
//     --deinterlace N    deinterlace type 0..10 (default 0)
//     --bff              the source is bottom field first
//     --nr POWER         none, low, middle or high
//     --resize WxH       clip and scale to WxH (default: no scaling)
//     --filter NAME      resize filter instead of the smooth default ("Lanczos-3")
//     --clip L,T,R,B     clipping (pixels cut from each edge)
//     --field-mode       scale field by field
//     --yuv              also convert every result into a 4:2:0 encoder picture
//     --repeat N         run the chain N times over the pictures (timing)
//     --null             write nothing
// Prints the pictures per second of CPU time spent in the chain to standard error: over all
// rounds, and of the fastest round (the machine's other work slows some rounds down).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/framework/yuv_image.h"
#include "encoder/kernels/color_conversion.h"
#include "encoder/kernels/kernel_sets.h"
#include "source/filter/video_filter.h"

using namespace quillset;

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void Usage(const char* message, const char* detail = "") {
    std::fprintf(stderr, "picture_tool: %s%s\n", message, detail);
    std::exit(2);
}

struct TOptions {
    int32_t Width = 0, Height = 0, OutWidth = 0, OutHeight = 0, Type = 0, Repeat = 1;
    bool Bff = false, FieldMode = false, Yuv = false, Null = false;
    TMPEGEncodeJob_Source_Video_NoiseReduction_Power Power = MPEGEncodeJob_Source_Video_NoiseReduction_Power_None;
    const TResizeFilterInfo* Filter = nullptr;
    int32_t Clip[4] = {0, 0, 0, 0};
};

TOptions Parse(int argc, char** argv) {
    if (argc < 3)
        Usage("WIDTH HEIGHT [options] < in.bgr > out.bgr");
    TOptions o;
    o.Width = std::atoi(argv[1]);
    o.Height = std::atoi(argv[2]);
    if (o.Width <= 0 || o.Height <= 0 || o.Width > TBitmap::kMaxSide || o.Height > TBitmap::kMaxSide)
        Usage("bad picture size");
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage("missing value of ", argv[i]);
            return argv[++i];
        };
        if (a == "--deinterlace")
            o.Type = std::atoi(value());
        else if (a == "--bff")
            o.Bff = true;
        else if (a == "--nr") {
            const std::string p = value();
            o.Power = p == "low" ? MPEGEncodeJob_Source_Video_NoiseReduction_Power_Low
                      : p == "middle" ? MPEGEncodeJob_Source_Video_NoiseReduction_Power_Middle
                      : p == "high" ? MPEGEncodeJob_Source_Video_NoiseReduction_Power_High
                                    : MPEGEncodeJob_Source_Video_NoiseReduction_Power_None;
        } else if (a == "--resize") {
            if (std::sscanf(value(), "%dx%d", &o.OutWidth, &o.OutHeight) != 2 || o.OutWidth <= 0 || o.OutHeight <= 0)
                Usage("--resize WxH");
        } else if (a == "--filter") {
            o.Filter = FindResizeFilter(value());
            if (o.Filter == nullptr)
                Usage("unknown resize filter");
        } else if (a == "--clip") {
            if (std::sscanf(value(), "%d,%d,%d,%d", &o.Clip[0], &o.Clip[1], &o.Clip[2], &o.Clip[3]) != 4)
                Usage("--clip L,T,R,B");
        } else if (a == "--field-mode")
            o.FieldMode = true;
        else if (a == "--yuv")
            o.Yuv = true;
        else if (a == "--repeat")
            o.Repeat = std::max(1, std::atoi(value()));
        else if (a == "--null")
            o.Null = true;
        else
            Usage("unknown option ", argv[i]);
    }
    if (o.Type < 0 || o.Type > 10)
        Usage("--deinterlace 0..10");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const TOptions o = Parse(argc, argv);
    const size_t frameBytes = static_cast<size_t>(o.Width) * 3 * static_cast<size_t>(o.Height);
    std::vector<std::unique_ptr<TBitmap>> frames;
    for (;;) {
        auto frame = std::make_unique<TBitmap>();
        frame->SetSize(o.Width, o.Height);
        if (std::fread(frame->Row(0), 1, frameBytes, stdin) != frameBytes)
            break;
        frames.push_back(std::move(frame));
    }
    if (frames.empty())
        Usage("no pictures on standard input");

    TVideoFilter filter;
    const TNoiseReductionSettings nr = NoiseReductionSettingsFor(o.Power);
    filter.SetNoiseReduction2DStrength(nr.Strength2D);
    filter.SetNoiseReduction2DRadius(nr.Radius2D);
    filter.SetNoiseReduction3DStrength(nr.Strength3D);
    filter.SetNoiseReduction3DEnabled(nr.Strength3D > 0);
    filter.DeinterlaceType = static_cast<TVideoFilter_DeinterlaceType>(o.Type);
    filter.TopFieldFirst = !o.Bff;
    filter.Interlaced = true;
    TMPEGEncodeJob_Source_Video_Clipping clipping;
    clipping.Left = o.Clip[0];
    clipping.Top = o.Clip[1];
    clipping.Right = o.Clip[2];
    clipping.Bottom = o.Clip[3];
    const int32_t outWidth = o.OutWidth > 0 ? o.OutWidth : o.Width, outHeight = o.OutHeight > 0 ? o.OutHeight : o.Height;

    TKernelTable kernels;
    FillKernelTable(kernels);
    TMPEGVideo_YUVImageFormat format;
    format.ChromaFormat = 1;
    format.Width = (outWidth + 15) / 16 * 16;
    format.Height = (outHeight + 15) / 16 * 16;
    format.ChromaWidth = format.Width / 2;
    format.ChromaHeight = format.Height / 2;
    format.PictureWidth = outWidth;
    format.PictureHeight = outHeight;
    TMPEGVideo_YUVImagePool pool(4);
    TColorConversionTable table;
    BuildColorConversionTable(StudioRangeCoefficients, table);

    TMPEGVideo_YUVImage image(&pool, format);
    TBitmap picture, work, out;
    double spent = 0.0, fastest = 0.0;
    int64_t pictures = 0;
    for (int32_t round = 0; round < o.Repeat; ++round) {
        const double roundStart = spent;
        for (size_t i = 0; i < frames.size(); ++i) {
            const double start = CpuSeconds();
            TVideoFilter_Request request;
            request.FrameNumber = static_cast<int64_t>(i);
            if (filter.NeedsPrevious(filter.DeinterlaceType) && i > 0)
                request.Previous = frames[i - 1].get();
            if (filter.NeedsNext(filter.DeinterlaceType) && i + 1 < frames.size())
                request.Next = frames[i + 1].get();
            const TBitmap* result = frames[i].get();
            if (filter.NeedsProcessing(request)) {
                picture.Assign(*frames[i]);
                filter.Apply(picture, request);
                result = &picture;
            }
            filter.ClipAndScale(out, outWidth, outHeight, work, true, clipping, o.FieldMode, *result, o.Filter);
            if (o.Yuv) {
                TMPEGVideo_PictureDesc desc{PictureDesc_RGB24, outWidth, outHeight, out.Row(0), out.Pitch()};
                image.Import(desc, &table, &kernels);
            }
            spent += CpuSeconds() - start;
            ++pictures;
            if (!o.Null && round == 0 &&
                std::fwrite(out.Row(0), 1, static_cast<size_t>(out.Pitch()) * out.Height(), stdout) !=
                    static_cast<size_t>(out.Pitch()) * out.Height())
                Usage("cannot write the output");
        }
        const double round_ = spent - roundStart;
        fastest = round == 0 ? round_ : std::min(fastest, round_);
    }
    std::fprintf(stderr, "%lld pictures, %.3f s CPU in the chain, %.1f pictures/s, fastest round %.1f pictures/s\n",
                 static_cast<long long>(pictures), spent, static_cast<double>(pictures) / spent,
                 static_cast<double>(frames.size()) / fastest);
    return 0;
}
