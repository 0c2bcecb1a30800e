// Helpers of the reader plug-in tests: reading pictures and samples through an open file, and
// making sources with the ffmpeg program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source/plugin/plugin_list.h"
#include "source/plugin/plugin_queries.h"
#include "tests/support/stream_oracles.h"

namespace quillset::testing {

// One picture as BGR24 rows of width * 3 bytes; empty when the read fails.
inline std::vector<uint8_t> ReadPicture(TVFFile& file, int64_t frame) {
    const TVF_StreamInfo_Video& info = file.GetVideoInfo();
    const int32_t pitch = static_cast<int32_t>(info.dwWidth * 3);
    std::vector<uint8_t> picture(static_cast<size_t>(pitch) * info.dwHeight);
    TVF_ReadData_Video r{sizeof r, static_cast<uint32_t>(frame), static_cast<uint32_t>(frame >> 32), picture.data(),
                         pitch};
    if (file.ReadData(VF_STREAM_VIDEO, &r) != 0)
        picture.clear();
    return picture;
}

// Up to count sample frames from first, as the stream stores them.
inline std::vector<uint8_t> ReadSamples(TVFFile& file, int64_t first, uint32_t count) {
    const uint32_t block = file.GetAudioInfo().dwBlockAlign;
    std::vector<uint8_t> samples(static_cast<size_t>(count) * block);
    TVF_ReadData_Audio r{sizeof r, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32), count, 0,
                         static_cast<uint32_t>(samples.size()), samples.data()};
    if (file.ReadData(VF_STREAM_AUDIO, &r) != 0)
        r.dwReadedSampleCount = 0;
    samples.resize(static_cast<size_t>(r.dwReadedSampleCount) * block);
    return samples;
}

// Runs "ffmpeg -nostdin -v error -y <arguments>"; true on success.
inline bool Ffmpeg(const std::string& arguments) {
    return RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + arguments) == 0;
}

// The bytes of a file, as a vector.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The open error of a source, or "(opened)".
inline std::string OpenError(TVFPluginList& list, const std::string& path, uint32_t kinds) {
    try {
        TVFFileRef file(list.OpenNativeFile(path, kinds));
    } catch (const Exception& e) {
        return e.what();
    }
    return "(opened)";
}

} // namespace quillset::testing
