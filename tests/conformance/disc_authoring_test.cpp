// A job of two tracks of 11 s with chapters every 5 s, encoded and authored into discs by the
// program, judged by independent tools: lsdvd sees the titles and the chapters asked for, each
// starting where asked (within one picture); mpv plays the VIDEO_TS folder through libdvdnav
// without a complaint; xorriso lists VIDEO_TS in the ISO image, which fits the medium the job was
// fitted to; vcd-info finds one sequence per track with an entry per chapter in the Video-CD
// image (Super Video-CD takes the same path with its own template; left out for the run's time).
// A missing tool is named with its package before anything is encoded, and a failing tool leaves
// the streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;

using testing::QuillsetProgram;

// The two tracks' sources, made once: 11 s of moving test pictures and a tone each.
class DiscSources {
public:
    static const DiscSources& Get() {
        static const DiscSources sources;
        return sources;
    }
    std::string Inputs() const { return Quote(Dir.File("one.avi")) + " " + Quote(Dir.File("two.avi")); }
    bool Made = false;

private:
    DiscSources() {
        if (!testing::HasTool("ffmpeg"))
            return;
        const char* pictures[] = {"testsrc2", "testsrc"};
        const char* names[] = {"one.avi", "two.avi"};
        for (int i = 0; i < 2; ++i)
            Capture(std::string("ffmpeg -nostdin -v error -f lavfi -i ") + pictures[i] +
                    "=size=176x144:rate=25:duration=11 -f lavfi -i sine=frequency=" + std::to_string(440 * (i + 1)) +
                    ":sample_rate=48000:duration=11 -c:v mpeg4 -q:v 8 -c:a pcm_s16le -shortest " +
                    Quote(Dir.File(names[i])));
        Made = testing::FileExists(Dir.File("one.avi")) && testing::FileExists(Dir.File("two.avi"));
    }
    testing::TempDir Dir;
};

// "" when the program exits with 0, else its messages and exit status.
std::string Encode(const std::string& arguments, const std::string& environment = "") {
    const std::string log = Capture(environment + Quote(QuillsetProgram()) +
                                    " encode --yes -q --design-quality --set Video.MotionSearchSpeed=Fast " + arguments + " " +
                                    DiscSources::Get().Inputs() + "; echo rc=$?");
    return log.ends_with("rc=0\n") ? "" : log;
}

double Seconds(const std::string& clock) { // "hh:mm:ss.fff"
    return std::stod(clock.substr(0, 2)) * 3600 + std::stod(clock.substr(3, 2)) * 60 + std::stod(clock.substr(6));
}

// Each title's chapter starts (seconds from its start) as lsdvd reads them from the IFO files.
std::vector<std::vector<double>> LsdvdChapters(const std::string& disc) {
    std::vector<std::vector<double>> titles;
    std::istringstream lines(Capture("lsdvd -c " + Quote(disc)));
    double at = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t text = line.find_first_not_of(" \t");
        if (line.starts_with("Title: ")) {
            titles.emplace_back();
            at = 0;
        } else if (text != std::string::npos && line.compare(text, 9, "Chapter: ") == 0 && !titles.empty()) {
            const size_t length = line.find("Length: ");
            if (length == std::string::npos)
                continue;
            titles.back().push_back(at);
            at += Seconds(line.substr(length + 8, 12));
        }
    }
    return titles;
}

// What mpv says playing the disc's pictures through libdvdnav, beyond libdvdread's notes on a
// folder that is not a drive and the new time stamps of a title: "" when it plays silently. mpv
// does not stop at a title's end (it follows the disc's navigation), so it stops after the
// pictures the disc holds. Played as fast as it decodes, on a busy machine the player's own
// warning that it cannot keep up says nothing of the disc: only its errors count.
std::string MpvComplaints(const std::string& disc, int frames) {
    const std::string output = Capture("mpv --no-config --vo=null --ao=null --ao-null-untimed --untimed "
                                       "--msg-level=all=warn,cplayer=error --frames=" + std::to_string(frames) +
                                       " dvd:// --dvd-device=" + Quote(disc) + "; echo rc=$?");
    std::string complaints;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !line.starts_with("libdvdread:") && !line.starts_with("libdvdnav:") &&
            !line.starts_with("**") && !line.starts_with("[disc] PTS discontinuity") && line != "rc=0")
            complaints += line + "\n";
    return complaints;
}

// Video-CD images: the sequences (tracks) and the entry points vcd-info finds, from its lines
// " ENTRY[00]: track#  1 (SEQUENCE[0]), LSN ...".
void CDSequences(const std::string& bin, int& sequences, int& entries) {
    std::istringstream lines(Capture("vcd-info --no-banner -B " + Quote(bin)));
    sequences = 0;
    entries = 0;
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        const size_t entry = line.find("ENTRY[");
        const size_t sequence = line.find("(SEQUENCE[");
        if (entry == std::string::npos || sequence == std::string::npos)
            continue;
        ++entries;
        const std::string name = line.substr(sequence, line.find(')', sequence) - sequence);
        if (name != last)
            ++sequences;
        last = name;
    }
}

struct DiscCase {
    const char* Name;
    const char* Arguments;
    std::vector<std::vector<double>> Chapters; // DVD: per title; CD: per sequence
    bool Image;
};

void PrintTo(const DiscCase& c, std::ostream* out) { *out << c.Name; }

// Small pictures (352x288 on DVD), the fast motion search and no quality tools keep the encodes
// light; a fit of 6 MB stands for the medium.
const DiscCase kDiscCases[] = {
    {"DVDOneTitleAndImage",
     "-t dvd-pal-4:3-mpa --set Video.Width=352 --set Video.Height=288 --fit 6MB --chapters-every 5 --author dvd --iso",
     {{0, 5, 10, 11, 16, 21}}, true},
    {"DVDTitlePerTrack",
     "-t dvd-pal-4:3-mpa --set Video.Width=352 --set Video.Height=288 --chapters-every 5 --author dvd --titles track",
     {{0, 5, 10}, {0, 5, 10}}, false},
    {"VideoCD", "-t vcd-pal --chapters-every 5 --author vcd", {{0, 5, 10}, {0, 5, 10}}, false},
};

class DiscAuthoring : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscAuthoring, ToolsFindTheTitlesAndChaptersAsked) {
    const DiscCase& c = GetParam();
    const bool dvd = std::string(c.Arguments).find("--author dvd") != std::string::npos;
    if (dvd)
        QS_REQUIRE_TOOLS("ffmpeg", "dvdauthor", "lsdvd", "mpv", "xorriso");
    else
        QS_REQUIRE_TOOLS("ffmpeg", "vcdxbuild", "vcd-info");
    ASSERT_TRUE(DiscSources::Get().Made);
    testing::TempDir dir;
    const std::string base = dir.File("my disc");
    const std::string log = dir.File("encode.log");
    ASSERT_EQ(Encode(std::string(c.Arguments) + " --log " + Quote(log) + " -o " + Quote(base + ".mpg")), "");

    if (!dvd) {
        int sequences = 0;
        int entries = 0;
        CDSequences(base + ".bin", sequences, entries);
        EXPECT_EQ(sequences, 2);
        EXPECT_EQ(entries, 6);
        EXPECT_TRUE(testing::FileExists(base + ".cue"));
        EXPECT_NE(testing::ReadFileBytes(log).find("$ vcdxbuild"), std::string::npos);
        return;
    }
    const std::string disc = base + ".dvd";
    ASSERT_TRUE(std::filesystem::is_directory(disc + "/VIDEO_TS"));
    const std::vector<std::vector<double>> chapters = LsdvdChapters(disc);
    ASSERT_EQ(chapters.size(), c.Chapters.size());
    for (size_t t = 0; t < chapters.size(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(chapters[t].size(), c.Chapters[t].size());
        for (size_t i = 0; i < chapters[t].size(); ++i)
            EXPECT_NEAR(chapters[t][i], c.Chapters[t][i], 0.04 + 1e-6) << "chapter " << i + 1;
    }
    EXPECT_EQ(MpvComplaints(disc, 550), "");
    // The tools' own output is in the encode log.
    EXPECT_NE(testing::ReadFileBytes(log).find("$ dvdauthor"), std::string::npos);
    if (!c.Image)
        return;
    const std::string iso = base + ".iso";
    EXPECT_NE(Capture("xorriso -indev " + Quote(iso) + " -ls / 2>/dev/null").find("'VIDEO_TS'"), std::string::npos);
    // The image, not only the streams, fits the medium the job was fitted to.
    EXPECT_LE(std::filesystem::file_size(iso), 6000000u);
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscAuthoring, ::testing::ValuesIn(kDiscCases),
                         [](const ::testing::TestParamInfo<DiscCase>& param) { return param.param.Name; });

// A missing tool is named with the package that brings it before anything is encoded; a tool
// that fails says so with its last lines and leaves the streams.
TEST(DiscAuthoringFailures, MissingAndFailingToolsAreReported) {
    QS_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(DiscSources::Get().Made);
    testing::TempDir dir;
    const std::string tools = dir.File("bin");
    std::filesystem::create_directories(tools);
    const std::string arguments = "-t dvd-pal-4:3-mpa --set Video.Width=352 --set Video.Height=288 "
                                  "--trim 1=0:00-0:01 --trim 2=0:00-0:01 --author dvd -o " + Quote(dir.File("m.mpg"));
    const std::string missing = Encode(arguments, "PATH=" + Quote(tools) + " ");
    EXPECT_NE(missing.find("apt-get install dvdauthor"), std::string::npos) << missing;
    EXPECT_FALSE(testing::FileExists(dir.File("m.mpg")));

    testing::WriteFileBytes(tools + "/dvdauthor", "#!/bin/sh\necho 'ERR: no room on the disc'\nexit 2\n");
    std::filesystem::permissions(tools + "/dvdauthor", std::filesystem::perms::owner_all);
    const std::string failed = Encode(arguments, "PATH=" + Quote(tools) + ":\"$PATH\" ");
    EXPECT_NE(failed.find("Authoring the DVD failed: dvdauthor ended with exit status 2."), std::string::npos) << failed;
    EXPECT_NE(failed.find("ERR: no room on the disc"), std::string::npos) << failed;
    EXPECT_NE(failed.find("The encoded streams are kept:\n  " + dir.File("m.mpg")), std::string::npos) << failed;
    EXPECT_GT(std::filesystem::file_size(dir.File("m.mpg")), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.dvd")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.dvd.part")));
}

// A disc of the name made before (the DVD's folder, a Video-CD's cue sheet) is replaced only when
// the user agrees; --no keeps it, and nothing is encoded.
TEST(DiscAuthoringFailures, AnEarlierDiscIsReplacedOnlyWhenAgreed) {
    QS_REQUIRE_TOOLS("ffmpeg", "dvdauthor", "vcdxbuild");
    ASSERT_TRUE(DiscSources::Get().Made);
    const struct {
        const char* Arguments;
        const char* Earlier; // made before, beside the stream
        const char* Question;
    } cases[] = {
        {"-t dvd-pal-4:3-mpa --author dvd", "m.dvd/kept", "Folder \"%s/m.dvd\" already exists."},
        {"-t vcd-pal --author vcd", "m.cue", "File \"%s/m.cue\" already exists."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        testing::TempDir dir;
        const std::string earlier = dir.File(c.Earlier);
        std::filesystem::create_directories(std::filesystem::path(earlier).parent_path());
        testing::WriteFileBytes(earlier, "kept");
        const std::string log = Capture(Quote(QuillsetProgram()) + " encode --no -q " + c.Arguments + " -o " +
                                        Quote(dir.File("m.mpg")) + " " + DiscSources::Get().Inputs() + " 2>&1; echo rc=$?");
        char question[512];
        std::snprintf(question, sizeof question, c.Question, dir.Path().c_str());
        EXPECT_NE(log.find(question), std::string::npos) << log;
        EXPECT_FALSE(log.ends_with("rc=0\n")) << log;
        EXPECT_EQ(testing::ReadFileBytes(earlier), "kept");
        EXPECT_FALSE(testing::FileExists(dir.File("m.mpg")));
    }
}

} // namespace
} // namespace quillset
