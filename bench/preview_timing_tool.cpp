// Times the wizard's preview pictures of one source as the page asks for them (TPreviewService):
//   preview_timing_tool FILE KEYS [WIDTH HEIGHT [RANDOM [SEED]]]
// KEYS: a text file of the key pictures' frame numbers, one a line (from ffprobe). The box is
// WIDTH × HEIGHT (default 960 × 540); RANDOM pictures at random positions (default 60).
// Prints one line per kind of request: count, median and maximum in milliseconds of wall time and
// of processor time (all threads; on a busy machine the wall time waits for the processor):
//   first   the first picture after the source opens (open, index, decode, scale, JPEG)
//   random  random positions, each after a jump
//   worst   the picture just before each key picture, reached from far away (the longest decode)
//   next    next-frame steps after a random position
//   quick   quick pictures (TPreviewMode::Quick) of the pictures of "worst", reached from far away
//   drag    quick pictures along a dragged slider (steps of 1/50 of the movie)
//   settle  the exact picture when the dragged slider stops (after the quick one of that frame)
// Then where the time of "worst" goes: the decode alone (the movie read directly, pictures as the
// decoder gives them) with one decoder thread and with FFmpeg's choice (frame threads on this
// machine's processors), per picture of the group decoded up to the picture, and the conversion
// to BGR, the scaling into the box and the JPEG of that picture.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/preview/preview_display.h"
#include "app/preview/preview_service.h"
#include "bench/read_timing.h"
#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"

namespace {

using namespace quillset;
using bench::ProcessorSeconds;
using bench::Seconds;
using bench::TClock;

struct TTimes {
    std::vector<double> Wall;
    std::vector<double> Processor;

    static std::pair<double, double> MedianAndMaximum(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        return {n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2, times.back()};
    }

    void Print(const char* kind) const {
        if (Wall.empty())
            return;
        const auto [wall, wallMaximum] = MedianAndMaximum(Wall);
        const auto [processor, processorMaximum] = MedianAndMaximum(Processor);
        std::printf("%-7s %4zu  wall median %7.1f ms  max %7.1f ms   processor median %7.1f ms  max %7.1f ms\n", kind,
                    Wall.size(), wall, wallMaximum, processor, processorMaximum);
    }
};

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

// Times one call: wall and processor milliseconds into times.
template <class TWork>
void Time(TTimes& times, const TWork& work) {
    const TClock::time_point start = TClock::now();
    const double processor = ProcessorSeconds();
    work();
    times.Wall.push_back(Seconds(start) * 1000);
    times.Processor.push_back((ProcessorSeconds() - processor) * 1000);
}

void Breakdown(const std::string& path, const std::vector<int64_t>& keys, int32_t width, int32_t height) {
    TTimes convert, scale, jpeg;
    for (const int32_t threads : {1, 0}) {
        TMovieOpenOptions options;
        options.DecoderThreads = threads;
        const std::unique_ptr<TMovieFile> movie = OpenMovieFile(path, options);
        movie->SetBrowsing(true);
        const TMovieVideoInfo& video = movie->GetVideoInfo();
        TTimes decode, perPicture;
        TBitmap full;
        full.SetSize(video.Width, video.Height);
        int64_t previous = 0;
        for (int64_t key : keys) {
            if (key <= 0 || key > video.FrameCount)
                continue;
            movie->ReadPictureYUV(key - 1 < video.FrameCount / 2 ? video.FrameCount - 1 : 0);
            Time(decode, [&] { movie->ReadPictureYUV(key - 1); });
            const double pictures = static_cast<double>(key - previous);
            perPicture.Wall.push_back(decode.Wall.back() / pictures);
            perPicture.Processor.push_back(decode.Processor.back() / pictures);
            previous = key;
            if (threads != 0)
                continue;
            Time(convert, [&] { movie->ReadPicture(key - 1, full.Row(0), full.Pitch()); });
            TBGRPicture shown;
            Time(scale, [&] {
                ScalePreviewPicture(full, FitPreviewSize(full.Width(), full.Height(), {}, width, height), shown);
            });
            Time(jpeg, [&] { EncodePreviewJpeg(shown, 85); });
        }
        decode.Print(threads == 1 ? "decode1" : "decodeN");
        perPicture.Print(threads == 1 ? "/pict1" : "/pictN");
    }
    convert.Print("convert");
    scale.Print("scale");
    jpeg.Print("jpeg");
}

int Run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_timing_tool FILE KEYS [WIDTH HEIGHT [RANDOM [SEED]]]\n");
        return 2;
    }
    const std::string path = argv[1];
    std::vector<int64_t> keys;
    std::ifstream keyFile(argv[2]);
    for (int64_t key = 0; keyFile >> key;)
        keys.push_back(key);
    const int32_t width = argc > 4 ? std::atoi(argv[3]) : 960;
    const int32_t height = argc > 4 ? std::atoi(argv[4]) : 540;
    const int count = argc > 5 ? std::atoi(argv[5]) : 60;
    std::mt19937 random(argc > 6 ? static_cast<uint32_t>(std::atoi(argv[6])) : 1u);
    RegisterFFmpegReaders();
    std::printf("load average before: %s\n", LoadAverage().c_str());

    TPreviewService service;
    // Quick pictures are timed on services of their own, which have not kept the exact pictures;
    // the dragged slider's has kept no quick ones either.
    TPreviewService quickService;
    TPreviewService dragService;
    TTimes first, jumps, worst, steps, quick, drag, settle;
    auto timed = [&](TTimes& times, int64_t frame, TPreviewMode mode = TPreviewMode::Exact) {
        TPreviewService& asked = &times == &quick ? quickService
                                 : &times == &drag || &times == &settle ? dragService
                                                                         : service;
        TPreviewPicture picture;
        Time(times, [&] { picture = asked.GetSourcePicture(path, frame, width, height, {mode}); });
        if (std::getenv("PREVIEW_TIMING_TRACE"))
            std::printf("  %lld -> %lld %s %.1f ms\n", static_cast<long long>(frame), static_cast<long long>(picture.Frame),
                        picture.Exact ? "exact" : "quick", times.Wall.back());
        return picture;
    };
    const TPreviewPicture opened = timed(first, 0);
    const int64_t frames = opened.FrameCount;
    std::printf("%s: %lld frames at %.3f/s, %dx%d shown %dx%d, JPEG %zu bytes\n", path.c_str(),
                static_cast<long long>(frames), opened.FrameRate, opened.FullWidth, opened.FullHeight,
                opened.Picture.Width, opened.Picture.Height, opened.Encoded.size());
    for (int i = 0; i < count; ++i)
        timed(jumps, static_cast<int64_t>(random() % static_cast<uint32_t>(frames)));
    // A picture far from the one timed, and not kept yet, so that the decoder cannot read on.
    int64_t farPictures = 0;
    auto farFrom = [&](int64_t frame) { return frame < frames / 2 ? frames - 1 - farPictures++ : farPictures++; };
    for (int64_t key : keys) {
        if (key <= 0 || key > frames)
            continue;
        service.GetSourcePicture(path, farFrom(key - 1), width, height);
        timed(worst, key - 1);
    }
    for (int64_t key : keys) {
        if (key <= 0 || key > frames)
            continue;
        quickService.GetSourcePicture(path, farFrom(key - 1), width, height);
        timed(quick, key - 1, TPreviewMode::Quick);
    }
    const int64_t dragStep = std::max<int64_t>(1, frames / 50);
    dragService.GetSourcePicture(path, 0, width, height); // opened before the drags are timed
    for (int i = 0; i < std::max(1, count / 10); ++i) {
        int64_t frame = static_cast<int64_t>(random() % static_cast<uint32_t>(frames));
        for (int step = 0; step < 10 && frame + dragStep < frames; ++step)
            timed(drag, frame += dragStep, TPreviewMode::Quick);
        timed(settle, frame);
    }
    for (int i = 0; i < std::max(1, count / 10); ++i) {
        int64_t frame = static_cast<int64_t>(random() % static_cast<uint32_t>(std::max<int64_t>(1, frames - 12)));
        service.GetSourcePicture(path, frame, width, height);
        for (int step = 0; step < 10 && frame + 1 < frames; ++step)
            timed(steps, ++frame);
    }
    first.Print("first");
    jumps.Print("random");
    worst.Print("worst");
    steps.Print("next");
    quick.Print("quick");
    drag.Print("drag");
    settle.Print("settle");
    Breakdown(path, keys, width, height);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
