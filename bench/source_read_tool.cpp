// Reads a source through the reader plug-in layer as the program opens it (the FFmpeg readers
// registered before the built-in plug-ins), for the reading benchmarks and by hand:
//   source_read_tool pictures FILE [OUT.bgr|-]     every picture in order as BGR24 (TVFFile::ReadData)
//   source_read_tool random FILE COUNT [SEED]      COUNT pictures at random; prints the wall and the
//                                                  processor time per picture
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/read_timing.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/plugin_list.h"
#include "source/plugin/plugin_queries.h"

namespace {

using namespace quillset;

using bench::ProcessorSeconds;
using bench::Seconds;
using bench::TClock;

// Keeps one BGR24 buffer for every read, so each Read overwrites the picture the previous call
// returned; it holds the file by reference, so the file must outlive the reader.
class TPictureReader {
public:
    // Rows are packed with no padding, 3 bytes a pixel: 720 wide gives a pitch of 2160, and 720 ×
    // 480 gives a buffer of 1,036,800 bytes.
    explicit TPictureReader(TVFFile& file)
        : File(file), Pitch(static_cast<int32_t>(file.GetVideoInfo().dwWidth * 3)),
          Picture(static_cast<size_t>(Pitch) * file.GetVideoInfo().dwHeight) {}

    const std::vector<uint8_t>& Read(int64_t frame) {
        // The first field is the record's size; the 64-bit frame number is split into its low and
        // high 32 bits.
        TVF_ReadData_Video read{sizeof read, static_cast<uint32_t>(frame), static_cast<uint32_t>(frame >> 32),
                                Picture.data(), Pitch};
        // A failed read is only reported; the buffer is returned all the same, so the bytes
        // written or timed for that frame are not cleared.
        if (File.ReadData(VF_STREAM_VIDEO, &read) != 0)
            std::fprintf(stderr, "picture %lld cannot be read\n", static_cast<long long>(frame));
        return Picture;
    }

private:
    TVFFile& File;
    int32_t Pitch;
    std::vector<uint8_t> Picture;
};

int Run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: source_read_tool pictures|random FILE [...]\n");
        return 2;
    }
    const std::string command = argv[1];
    RegisterFFmpegReaders();
    EnsureBuiltInReaderPlugins();
    // The time reported covers opening and indexing together, before any picture is read.
    const TClock::time_point opening = TClock::now();
    TVFFileRef file(VFPluginList().OpenNativeFile(argv[2], VF_STREAM_VIDEO));
    std::fprintf(stderr, "opened by %s and indexed in %.3f s\n", file->GetItem().GetClass().Name.c_str(),
                 Seconds(opening));
    const int64_t frames = VFVideoLength(*file);
    TPictureReader reader(*file);
    if (command == "pictures") {
        // "-" writes to standard output, a path to that file; with no third argument every picture
        // is still decoded but nothing is written.
        FILE* out = argc > 3 ? (std::strcmp(argv[3], "-") == 0 ? stdout : std::fopen(argv[3], "wb")) : nullptr;
        for (int64_t i = 0; i < frames; ++i) {
            const std::vector<uint8_t>& picture = reader.Read(i);
            if (out)
                std::fwrite(picture.data(), 1, picture.size(), out);
        }
        // Standard output is left open; only a file this command opened is closed.
        if (out && out != stdout)
            std::fclose(out);
    } else if (command == "random") {
        const int count = argc > 3 ? std::atoi(argv[3]) : 50;
        // The default seed of 1 makes repeated runs read the same positions.
        const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> pick(0, frames - 1);
        const TClock::time_point start = TClock::now();
        const double processorStart = ProcessorSeconds();
        for (int i = 0; i < count; ++i)
            reader.Read(pick(random));
        // Both times are averages per picture over the reads alone, excluding opening and
        // indexing.
        const double wall = Seconds(start) / count;
        const double processor = (ProcessorSeconds() - processorStart) / count;
        std::printf("%d random pictures of %lld: %.4f s wall, %.4f s processor each\n", count,
                    static_cast<long long>(frames), wall, processor);
    } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        // Same exit status as a usage error.
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "source_read_tool: %s\n", error.what());
        return 1;
    }
}
