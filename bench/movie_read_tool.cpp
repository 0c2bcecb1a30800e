// Reads a movie file through the FFmpeg readers, for the movie reading benchmarks and by hand:
//   movie_read_tool [--mpeg] info FILE
//   movie_read_tool [--mpeg] pictures FILE [OUT.bgr|-]     every picture in order as BGR24
//   movie_read_tool [--mpeg] yuv FILE                      every picture in order as decoded (YUV)
//   movie_read_tool [--mpeg] random FILE COUNT [SEED]      COUNT pictures at random; prints seconds
//   movie_read_tool [--mpeg] samples FILE [OUT.s16|-]      all samples as 16-bit interleaved PCM
// --mpeg opens the file with the program's own MPEG demultiplexer instead of libavformat.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "source/ffmpeg/movie_file.h"

namespace {

using namespace quillset;

using TClock = std::chrono::steady_clock;

// Elapsed steady-clock time since the given point, in seconds as a double.
double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

// With no path it returns null, so the command still reads and decodes everything but writes
// nothing, which suits timing. "-" means standard output, which callers must not close. A file
// that cannot be created ends the program with status 1 after perror.
FILE* OpenOutput(const char* path) {
    if (!path)
        return nullptr;
    if (std::strcmp(path, "-") == 0)
        return stdout;
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        std::exit(1);
    }
    return file;
}

// Each stream's line is printed only when that stream is present, so a file with neither prints
// nothing to standard output.
void PrintInfo(TMovieFile& movie) {
    const TMovieVideoInfo& video = movie.GetVideoInfo();
    const TMovieAudioInfo& audio = movie.GetAudioInfo();
    if (video.Present)
        std::printf("video %s %dx%d, %lld pictures, %d/%d fps%s, start %.6f s, %.3f s, SAR %d:%d (container %d:%d, "
                    "stream %d:%d), DAR %d:%d, %s (container %s, stream %s)%s\n",
                    video.Codec.c_str(), video.Width, video.Height, static_cast<long long>(video.FrameCount),
                    video.FrameRate.Num, video.FrameRate.Den, video.VariableFrameRate ? " variable" : "",
                    video.StartTime, video.Duration, video.SampleAspect.Num, video.SampleAspect.Den,
                    video.ContainerSampleAspect.Num, video.ContainerSampleAspect.Den, video.StreamSampleAspect.Num,
                    video.StreamSampleAspect.Den, video.DisplayAspect.Num, video.DisplayAspect.Den,
                    GetMovieFieldOrderName(video.FieldOrder), GetMovieFieldOrderName(video.ContainerFieldOrder),
                    GetMovieFieldOrderName(video.StreamFieldOrder), video.FullRange ? ", full range" : "");
    if (audio.Present)
        std::printf("audio %s %d Hz, %d channels (%s), %s, %d bits, %lld samples, start %.6f s, %.3f s\n",
                    audio.Codec.c_str(), audio.SampleRate, audio.Channels, audio.ChannelLayout.c_str(),
                    audio.SampleFormat.c_str(), audio.SourceBits, static_cast<long long>(audio.SampleCount),
                    audio.StartTime, audio.Duration);
}

int Run(int argc, char** argv) {
    bool mpeg = false;
    int at = 1;
    // --mpeg is recognised only as the first argument. Anywhere else it is taken as the command or
    // the file.
    if (at < argc && std::strcmp(argv[at], "--mpeg") == 0) {
        mpeg = true;
        ++at;
    }
    // At least a command and a file must follow the optional flag. Optional arguments after the
    // file are read by position below.
    if (argc - at < 2) {
        std::fprintf(stderr, "usage: movie_read_tool [--mpeg] info|pictures|random|samples FILE [...]\n");
        return 2;
    }
    const std::string command = argv[at];
    const std::string path = argv[at + 1];
    // Opening is timed on its own and reported on standard error, so standard output stays free
    // for picture or sample data written to "-".
    const TClock::time_point opening = TClock::now();
    std::unique_ptr<TMovieFile> movie = mpeg ? OpenMPEGFile(path) : OpenMovieFile(path);
    std::fprintf(stderr, "opened and indexed in %.3f s\n", Seconds(opening));
    const TMovieVideoInfo& video = movie->GetVideoInfo();
    // BGR24 rows are three bytes per pixel. For 720x480 that is a 2160-byte pitch and a
    // 1,036,800-byte picture buffer, reused for every read.
    const int32_t pitch = video.Width * 3;
    std::vector<uint8_t> picture(static_cast<size_t>(pitch) * video.Height);
    if (command == "info") {
        PrintInfo(*movie);
    } else if (command == "pictures") {
        FILE* out = OpenOutput(at + 2 < argc ? argv[at + 2] : nullptr);
        // Pictures are read in display order, 0 to FrameCount - 1, so this measures sequential
        // decoding.
        for (int64_t i = 0; i < video.FrameCount; ++i) {
            movie->ReadPicture(i, picture.data(), pitch);
            if (out)
                std::fwrite(picture.data(), 1, picture.size(), out);
        }
        if (out && out != stdout)
            std::fclose(out);
    } else if (command == "yuv") {
        // The decoded pictures are not kept or written, so only the decoding is exercised.
        for (int64_t i = 0; i < video.FrameCount; ++i)
            movie->ReadPictureYUV(i);
    } else if (command == "random") {
        // COUNT defaults to 50 and SEED to 1. mt19937 with the same seed picks the same pictures
        // in the same order, so runs can be compared.
        const int count = at + 2 < argc ? std::atoi(argv[at + 2]) : 50;
        const unsigned seed = at + 3 < argc ? static_cast<unsigned>(std::atoi(argv[at + 3])) : 1;
        std::mt19937 random(seed);
        // Both bounds are inclusive, so any picture from 0 to FrameCount - 1 can be picked,
        // repeats included.
        std::uniform_int_distribution<int64_t> pick(0, video.FrameCount - 1);
        const TClock::time_point start = TClock::now();
        for (int i = 0; i < count; ++i)
            movie->ReadPicture(pick(random), picture.data(), pitch);
        // Only the reads are timed, not opening. For example, 50 pictures in 2.5 s print 0.0500 s
        // each.
        const double seconds = Seconds(start);
        std::printf("%d random pictures of %lld: %.3f s, %.4f s each\n", count,
                    static_cast<long long>(video.FrameCount), seconds, seconds / count);
    } else if (command == "samples") {
        const TMovieAudioInfo& audio = movie->GetAudioInfo();
        FILE* out = OpenOutput(at + 2 < argc ? argv[at + 2] : nullptr);
        std::vector<int16_t> block(static_cast<size_t>(4096) * audio.Channels);
        // Samples are read in blocks of 4096 frames. For 10,000 frames the counts are 4096, 4096
        // and 1808.
        for (int64_t first = 0; first < audio.SampleCount; first += 4096) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(4096, audio.SampleCount - first));
            movie->ReadSamples(first, count, block.data());
            if (out)
                std::fwrite(block.data(), sizeof(int16_t), static_cast<size_t>(count) * audio.Channels, out);
        }
        if (out && out != stdout)
            std::fclose(out);
    } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Anything thrown while opening or reading ends the program with status 1; usage errors return
    // 2.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "movie_read_tool: %s\n", error.what());
        return 1;
    }
}
