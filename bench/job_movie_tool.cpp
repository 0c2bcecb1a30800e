// Reads a source through a job's movie, as the encode run reads it, and writes the pictures the
// encoder would get as a YUV4MPEG2 stream (4:2:0), for quality comparisons with the source:
//   job_movie_tool SOURCE OUTPUT.y4m [--size WxH] [--rate-code N] [--frames N]
// The movie's size defaults to the source's, its rate to 30000/1001 (code 4).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/job_movie.h"
#include "config/job/encode_job.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/color_conversion.h"
#include "tests/support/image_only_encoder.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/reader/video_reader.h"

namespace {

using namespace quillset;

// Prints the problem and the usage line to stderr and ends the process with status 2, apart from
// the status 1 that errors during the run give.
[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr, "job_movie_tool: %s\nusage: job_movie_tool SOURCE OUTPUT.y4m [--size WxH] [--rate-code N] "
                         "[--frames N]\n", problem);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Usage("a source and an output are needed");
    RegisterFFmpegReaders();
    int32_t width = 0, height = 0, rateCode = 4;
    int64_t frames = -1;
    // Options are read as name and value pairs from argv[3] on, so a last option with no value
    // after it is skipped without a message.
    for (int i = 3; i + 1 < argc; i += 2) {
        // A --size whose value does not scan as WxH falls through to the checks below and ends as
        // "unknown option"; sscanf may already have set width, but the exit makes that moot.
        if (std::strcmp(argv[i], "--size") == 0 && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2)
            continue;
        if (std::strcmp(argv[i], "--rate-code") == 0)
            rateCode = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoll(argv[i + 1]);
        else
            Usage("unknown option");
    }
    try {
        TMPEGEncodeJob job;
        TMPEGEncodeJob_Source& source = job.SourceList.Add();
        source.SourceFileAccessIdentifier.SetNativePath(argv[1]);
        source.SourceRange.StartTime = 0;
        source.SourceRange.EndTime = -1;
        // The source is probed for its size only when --size was not given; with --size the movie
        // is built at the given size instead.
        if (width == 0) {
            TVideoReader probe(source.SourceFileAccessIdentifier, ReaderFlag_NotSequence);
            width = probe.GetInfo().Width;
            height = probe.GetInfo().Height;
        }
        job.MPEG.Video.FrameRate = rateCode;
        job.MPEG.Video.Width = width;
        job.MPEG.Video.Height = height;
        job.MPEG.Audio.SamplingFrequency = 48000;
        std::unique_ptr<TMovie> movie = BuildJobMovie(job, {true, 16777216});
        quillset::testing::TImageOnlyEncoder encoder(width, height, 8);
        const TMoviePictureFormat format = movie->GetPictureFormat();
        // A negative --frames (the default -1) takes every frame of the movie; a larger one is
        // clamped, e.g. --frames 500 on a 300-frame movie writes 300.
        const int64_t count = frames < 0 ? movie->FrameCount() : std::min(frames, movie->FrameCount());
        std::FILE* out = std::fopen(argv[2], "wb");
        // The usage exit also covers an output that cannot be opened, with status 2.
        if (out == nullptr)
            Usage("the output cannot be written");
        // The frame rate is written as a fraction over 1001, rounded: 29.97003 gives F30000:1001
        // and 25 gives F25025:1001; Ip marks progressive frames and A0:0 an unknown aspect ratio.
        std::fprintf(out, "YUV4MPEG2 W%d H%d F%lld:1001 Ip A0:0 C420mpeg2\n", width, height,
                     static_cast<long long>(format.FrameRate * 1001 + 0.5));
        // Read-ahead is started over exactly the frames read below and stopped after the last one.
        movie->StartReadAhead(encoder, 0, count);
        for (int64_t frame = 0; frame < count; ++frame) {
            TMoviePicture picture;
            movie->ReadPicture(encoder, frame, picture);
            const TMPEGVideo_YUVImage& image = *picture.Image;
            std::fputs("FRAME\n", out);
            // Only width bytes of each row are written, so any padding past the row in the image
            // is left out.
            for (int32_t y = 0; y < height; ++y)
                std::fwrite(image.LumaRow(y), 1, static_cast<size_t>(width), out);
            // A member-function pointer walks the Cb plane and then the Cr plane, the plane order
            // the 4:2:0 stream requires; each is half width and half height, rounded down for odd
            // sizes.
            for (uint8_t* (TMPEGVideo_YUVImage::*row)(int32_t) const : {&TMPEGVideo_YUVImage::CbRow,
                                                                         &TMPEGVideo_YUVImage::CrRow})
                for (int32_t y = 0; y < height / 2; ++y)
                    std::fwrite((image.*row)(y), 1, static_cast<size_t>(width / 2), out);
        }
        movie->StopReadAhead();
        std::fclose(out);
        std::fprintf(stderr, "%lld pictures\n", static_cast<long long>(count));
    } catch (const std::exception& error) {
        // Errors from probing, building the movie or reading frames end here with status 1.
        std::fprintf(stderr, "job_movie_tool: %s\n", error.what());
        return 1;
    }
    return 0;
}
