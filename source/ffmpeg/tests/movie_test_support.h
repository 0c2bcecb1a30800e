// Shared by the FFmpeg reader tests: the small movie files made once per build folder by
// make_movie_sources.sh, and ffmpeg's own decode of them as the reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillset::testing {

// The folder of the movie files; the first caller makes them (others wait for it). Empty when
// they cannot be made (a tool is missing): the caller skips.
const std::string& MovieSources();

// ffmpeg's decode of the first video stream: every picture it shows (-fps_mode passthrough),
// converted with -pix_fmt bgr24 -sws_flags bicubic (the reader's conversion). `work` is a scratch
// folder.
std::string FfmpegPictures(const std::string& file, const std::string& work);
// ffmpeg's decode of the first audio stream as 16-bit interleaved samples (-f s16le).
std::vector<int16_t> FfmpegSamples(const std::string& file, const std::string& work);
// ffprobe's presentation times of the first video stream's pictures, less the file's start time.
std::vector<double> FfprobePictureTimes(const std::string& file);

} // namespace quillset::testing
