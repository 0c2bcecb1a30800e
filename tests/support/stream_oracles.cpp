/*
 * Runs the external judges of the tests as shell command lines and boils their output down to text
 * a test can compare with "". Capture runs every command with stderr merged into stdout, and
 * filters such as Complaints and Libmpeg2Messages keep only the lines that count as complaints.
 * Oracles that must also see a failed exit append "; echo rc=$?" so Complaints finds the status as
 * the log's last line. MakeOnce serialises source generation across test processes with flock.
 */
#include "tests/support/stream_oracles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace quillset::testing {

namespace {

// The lines of a log that start with one of the prefixes, and a final "rc=" line that is not 0.
std::string Complaints(const std::string& log, std::initializer_list<const char*> prefixes) {
    std::string complaints;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // rfind(x, 0) == 0 is a starts-with test: "rc=1" is kept, "rc=0" is not.
        bool complaint = line.rfind("rc=", 0) == 0 && line != "rc=0";
        for (const char* prefix : prefixes)
            complaint = complaint || line.rfind(prefix, 0) == 0;
        if (complaint)
            complaints += line + "\n";
    }
    return complaints;
}

} // namespace

bool ToolsRequired() {
    const char* value = std::getenv("QUILLSET_REQUIRE_TOOLS");
    // Only the exact value "1" makes tools required; any other value, or none, lets tests skip.
    return value != nullptr && std::string(value) == "1";
}

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

std::string QuillsetProgram() {
    // /proc/self/exe resolves to the running test program on Linux; quillset is looked up in the
    // same directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillset";
}

std::string Capture(const std::string& commandLine) {
    std::string out;
    // The braces make 2>&1 cover every command of the line, not only the last; the newline ends
    // the final command so the closing brace parses.
    FILE* pipe = popen(("{ " + commandLine + "\n} 2>&1").c_str(), "r");
    // A pipe that cannot be opened yields "", the same as a command that printed nothing.
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // The exit status is dropped; callers that need it echo rc=$? into the output.
    pclose(pipe);
    return out;
}

std::string MakeOnce(const std::string& folder, const std::string& script) {
    // Quoted once as a whole: the folder and the script are paths without blanks.
    const std::string make = "test -f " + folder + "/done || " + script + " " + folder + " >" + folder + "/make.log 2>&1";
    const std::string command =
        "mkdir -p " + Quote(folder) + " && flock " + Quote(folder + "/.lock") + " sh -c " + Quote(make);
    return RunCommand(command) == 0 ? folder : std::string();
}

std::string FfmpegStrictDecodeMessages(const std::string& file) {
    // With -xerror, ffmpeg stops at the first error, so at most the first problem is reported.
    return Capture("ffmpeg -hide_banner -nostdin -v error -err_detect crccheck+careful+compliant+buffer+explode "
                   "-xerror -i " + Quote(file) + " -map 0:v -map 0:a -f null -");
}

std::string Mpeg2decPictureDigests(const std::string& file, bool systemStream) {
    // Only the digest lines, which name pgm pictures, are kept.
    return Capture(std::string("mpeg2dec ") + (systemStream ? "-s " : "") + "-o md5 " + Quote(file) +
                   " 2>/dev/null | grep pgm");
}

std::string VideoDecoderMessages(const std::string& file, bool systemStream) {
    return Capture("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v -f null -") +
           Libmpeg2Messages(Capture(std::string("mpeg2dec ") + (systemStream ? "-s " : "") + "-o null " + Quote(file)));
}

std::vector<TProbedFrame> ProbeFrameFlags(const std::string& file) {
    std::istringstream lines(Capture("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                                     "frame=top_field_first,repeat_pict,interlaced_frame -of compact " +
                                     Quote(file)));
    std::vector<TProbedFrame> frames;
    for (std::string line; std::getline(lines, line);) {
        // In compact output each picture is one line starting "frame|", with key=value items split
        // by '|'.
        if (line.rfind("frame|", 0) != 0)
            continue;
        TProbedFrame f;
        std::istringstream items(line);
        for (std::string item; std::getline(items, item, '|');) {
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = item.substr(0, eq);
            const int32_t value = std::atoi(item.c_str() + eq + 1);
            if (key == "top_field_first")
                f.TopFieldFirst = value;
            else if (key == "repeat_pict")
                f.RepeatPict = value;
            else if (key == "interlaced_frame")
                f.Progressive = value == 0 ? 1 : 0;
        }
        frames.push_back(f);
    }
    return frames;
}

std::string DvdauthorComplaints(const std::string& file, const std::string& folder, const std::string& tvSystem) {
    // Any tvSystem other than "pal" is treated as NTSC.
    const std::string format = tvSystem == "pal" ? "PAL" : "NTSC";
    // The -t run adds the title set and the -T run writes the table of contents, only after the
    // first succeeds; rc reports the last status.
    return Complaints(Capture("dvdauthor -o " + Quote(folder) + " -t -v " + tvSystem + " " + Quote(file) +
                              " && VIDEO_FORMAT=" + format + " dvdauthor -o " + Quote(folder) + " -T; echo rc=$?"),
                      {"WARN:", "ERR:"});
}

std::string VcdimagerComplaints(const std::string& type, const std::string& file, const std::string& folder) {
    // The image files of an earlier run in the same folder are removed before vcdimager writes new
    // ones.
    return Complaints(Capture("mkdir -p " + Quote(folder) + " && cd " + Quote(folder) +
                              " && rm -f img.bin img.cue && vcdimager -v -t " + type + " -c img.cue -b img.bin " +
                              Quote(file) + "; echo rc=$?"),
                      {"++ WARN", "**"});
}

std::string Libmpeg2Messages(const std::string& output) {
    std::istringstream lines(output);
    std::string line, messages;
    // Its progress lines ("65 frames in 0.51 sec (127.45 fps), ...", printed when decoding takes
    // a while) are no messages either.
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("libmpeg2-", 0) != 0 && line.find(" frames decoded in ") == std::string::npos &&
            line.find(" fps)") == std::string::npos)
            messages += line + "\n";
    return messages;
}

} // namespace quillset::testing
