// A project that cannot be encoded as planned: its source removed after planning, a disk that
// fills during the encode, no tracks, a movie too long for the medium it is fitted to. Each gives a
// clear message and a failing exit status, leaves no stream that looks finished, and never touches
// the project file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/small_disk.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::QuillsetProgram;

struct TResult {
    int Code = -1;
    std::string Err;
};

// The program run in folder with args (each quoted), its standard input empty.
TResult RunProgram(const std::string& folder, const std::vector<std::string>& args) {
    std::string command = "cd '" + folder + "' && '" + QuillsetProgram() + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " </dev/null >/dev/null 2>err.txt";
    TResult result;
    result.Code = testing::RunCommand(command);
    result.Err = testing::ReadFileBytes(folder + "/err.txt");
    std::filesystem::remove(folder + "/err.txt");
    return result;
}

using testing::TSmallDisk;

class JobBadInput : public ::testing::Test {
protected:
    void SetUp() override { QS_REQUIRE_TOOLS("ffmpeg"); }

    // ffmpeg's lavfi sources into file (in the test's folder).
    void MakeSource(const std::string& file, const std::string& recipe) const {
        ASSERT_EQ(testing::RunCommand("ffmpeg -v error -nostdin -y " + recipe + " '" + dir.File(file) + "'"), 0)
            << "the ffmpeg program could not make " << file;
    }

    // "quillset job ..." in the folder, which must succeed.
    void Job(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"job"};
        all.insert(all.end(), args.begin(), args.end());
        const TResult result = RunProgram(dir.Path(), all);
        ASSERT_EQ(result.Code, 0) << result.Err;
    }

    // Names of the files in folder, the project and the sources left out.
    std::vector<std::string> Outputs(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !name.ends_with(".qsp") && !name.ends_with(".mkv"))
                names.push_back(name);
        }
        return names;
    }

    testing::TempDir dir;
};

struct TBadCase {
    const char* Name;
    int Code;
    std::vector<std::string> Messages;   // parts of the message (DIR stands for the test's folder)
    std::vector<std::string> EncodeArgs; // before the project
    std::vector<std::string> Left;       // the files left next to the output (none by default)
};

TEST_F(JobBadInput, GivesAClearMessageLeavesNoFinishedLookingStreamAndKeepsTheProject) {
    // 2 s of pictures with sound: plenty for a project, cheap to encode.
    MakeSource("clip.mkv", "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                           "-t 2 -c:v mjpeg -c:a pcm_s16le");
    // Three hours of one still picture at one picture a second: small, and far too long for a CD.
    MakeSource("long.mkv", "-f lavfi -i color=c=gray:size=32x32:rate=1:duration=10800 -c:v mjpeg");
    const bool root = ::geteuid() == 0;
    const std::string disk = dir.File("disk");
    std::unique_ptr<TSmallDisk> smallDisk;

    struct TSetUpCase {
        TBadCase Case;
        std::function<void()> Prepare; // makes "p.qsp" with its output in the returned folder
        std::string OutputFolder;
    };
    const std::vector<TSetUpCase> cases = {
        {{"source-removed", 1, {"These source files do not exist", "DIR/gone.mkv"}, {"--yes"}, {}},
         [&] {
             std::filesystem::copy_file(dir.File("clip.mkv"), dir.File("gone.mkv"));
             Job({"new", "p.qsp", "-f", "-t", "dvd-pal-4:3-mpa", "gone.mkv"});
             Job({"set", "p.qsp", "OutputFileName=" + dir.File("out.mpg")});
             std::filesystem::remove(dir.File("gone.mkv"));
         },
         dir.Path()},
        // The reserve counts a group of pictures per 15 pictures; groups of one picture, each with
        // its navigation pack, make the stream outgrow it and fill the disk.
        {{"disk-full", 1, {"The disk DIR/disk is full", "\"DIR/disk/out.mpg.part\""}, {"--yes"}, {"out.mpg.part"}},
         [&] {
             Job({"new", "p.qsp", "-f", "-t", "dvd-pal-4:3-mpa", "--set", "Video.GOP_P_FrameCount=0", "--set",
                  "Video.GOP_B_FrameCount=0", "--set", "System.StreamType=MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB",
                  "--set", "Video.CBR_BitRate=800000", "clip.mkv"});
             Job({"set", "p.qsp", "OutputFileName=" + disk + "/out.mpg"});
             smallDisk = std::make_unique<TSmallDisk>(disk, 512 << 10);
         },
         disk},
        {{"no-tracks", 1, {"There is no clip available."}, {"--yes"}, {}},
         [&] {
             Job({"new", "p.qsp", "-f", "-t", "dvd-pal-4:3-mpa"});
             Job({"set", "p.qsp", "OutputFileName=" + dir.File("out.mpg")});
         },
         dir.Path()},
        {{"three-hours-on-a-cd",
          2,
          {"does not fit on CD-R 80min", "03:00:00 of movie", "1150 kbit/s", "nothing was written"},
          {"--yes", "--fit", "cd80"},
          {}},
         [&] {
             Job({"new", "p.qsp", "-f", "-t", "vcd-pal", "long.mkv"});
             Job({"set", "p.qsp", "OutputFileName=" + dir.File("out.mpg")});
         },
         dir.Path()},
    };
    for (const TSetUpCase& setUp : cases) {
        const TBadCase& c = setUp.Case;
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "disk-full" && !root) {
            std::cout << "[ SKIPPED  ] disk-full: mounting a small file system needs root\n";
            continue;
        }
        setUp.Prepare();
        if (smallDisk && !smallDisk->IsMounted()) {
            std::cout << "[ SKIPPED  ] disk-full: the small file system could not be mounted\n";
            smallDisk.reset();
            continue;
        }
        const std::string project = testing::ReadFileBytes(dir.File("p.qsp"));
        ASSERT_FALSE(project.empty());
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.EncodeArgs.begin(), c.EncodeArgs.end());
        args.push_back("p.qsp");
        const TResult result = RunProgram(dir.Path(), args);
        EXPECT_EQ(result.Code, c.Code) << result.Err;
        for (std::string part : c.Messages) {
            if (const size_t at = part.find("DIR"); at != std::string::npos)
                part.replace(at, 3, dir.Path());
            EXPECT_NE(result.Err.find(part), std::string::npos) << "no \"" << part << "\" in: " << result.Err;
        }
        EXPECT_EQ(testing::ReadFileBytes(dir.File("p.qsp")), project) << "the project file changed";
        EXPECT_EQ(Outputs(setUp.OutputFolder), c.Left);
        for (const std::string& left : c.Left) {
            const auto size = std::filesystem::file_size(setUp.OutputFolder + "/" + left);
            EXPECT_GT(size, 0u);
            EXPECT_EQ(size % 2048, 0u) << "a partial stream ends on a whole pack";
        }
        smallDisk.reset();
    }
}

} // namespace
} // namespace quillset
