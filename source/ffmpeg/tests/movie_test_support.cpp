/*
 * Builds reference data for the FFmpeg reader tests by running shell commands. MovieSources makes
 * the movie folder once per process, under a file lock shared with other processes. The other
 * helpers run ffmpeg or ffprobe on one file, write any output into the caller's scratch folder and
 * read it back as raw bytes, 16-bit samples or times in seconds.
 */
#include "source/ffmpeg/tests/movie_test_support.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {

const std::string& MovieSources() {
    // The lambda runs once per process. flock serialises makers across processes, and the script
    // runs only while dir/done is absent. A failure is kept as well: every later call also gets
    // the empty string.
    static const std::string folder = [] {
        const std::string dir = QS_MOVIE_SOURCES_DIR;
        const std::string command = "mkdir -p " + Quote(dir) + " && flock " + Quote(dir + "/.lock") + " sh -c " +
                                    Quote("test -f " + dir + "/done || " + QS_MOVIE_SOURCES_SCRIPT + " " + dir +
                                          " >" + dir + "/make.log 2>&1");
        return RunCommand(command) == 0 ? dir : std::string();
    }();
    return folder;
}

std::string FfmpegPictures(const std::string& file, const std::string& work) {
    const std::string out = work + "/reference.bgr";
    RunCommand("ffmpeg -v error -nostdin -y -i " + Quote(file) +
               " -map 0:v:0 -fps_mode passthrough -sws_flags bicubic -pix_fmt bgr24 -f rawvideo " + Quote(out));
    return ReadFileBytes(out);
}

std::vector<int16_t> FfmpegSamples(const std::string& file, const std::string& work) {
    const std::string out = work + "/reference.s16";
    RunCommand("ffmpeg -v error -nostdin -y -i " + Quote(file) + " -map 0:a:0 -f s16le " + Quote(out));
    const std::string bytes = ReadFileBytes(out);
    // An odd trailing byte is dropped, so 7 bytes give 3 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    // Skips the copy when the output is empty, where data() may be null.
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<double> FfprobePictureTimes(const std::string& file) {
    std::istringstream start(Capture("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + Quote(file)));
    double startTime = 0;
    start >> startTime;
    std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                                     Quote(file)));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::strtod(line.c_str(), nullptr) - startTime);
    return times;
}

} // namespace quillset::testing
