/*
 * Tests for the "job" subcommand, which the tests run through RunQuillset and judge by its exit
 * code, standard output and error text. Before each test the fixture writes two small clips and
 * makes a project with "job new". The tests then run add, set, move, remove and show on it and
 * check the text of "show", or load the project directly with TMPEGEncodeJob::LoadFromFile and
 * read its tracks. Refused commands are also checked to leave the project file byte for byte as it
 * was.
 */
#include <gtest/gtest.h>

#include "app/cli/command_line.h"
#include "app/cli/tests/cli_test_support.h"
#include "config/job/encode_job.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::TRun;
using testing::Wave;
using testing::Y4MClip;

// A project folder with two sources: "a.y4m" (25 pictures at 25 fps, 1 s) and "b.y4m" (50
// pictures, 2 s), and the project "p.qsp" of "a.y4m" on a Video-CD template.
class JobCommand : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder. The project is made by the command under test, so
    // if "job new" fails, every test stops here with its error text.
    void SetUp() override {
        testing::WriteFileBytes(dir.File("a.y4m"), Y4MClip(64, 48, 25, "25:1"));
        testing::WriteFileBytes(dir.File("b.y4m"), Y4MClip(64, 48, 50, "25:1"));
        // The template is the PAL Video-CD one, and "a.y4m" becomes the project's only track.
        const TRun created = RunQuillset({"job", "new", Project(), "-t", "vcd-pal", dir.File("a.y4m")});
        ASSERT_EQ(created.Code, ExitSuccess) << created.Err;
    }

    std::string Project() const { return dir.File("p.qsp"); }

    // The arguments are taken by value, so putting "job" in front does not touch the caller's
    // vector; callers pass only the subcommand and its arguments.
    TRun Job(std::vector<std::string> args) const {
        args.insert(args.begin(), "job");
        return RunQuillset(args);
    }

    // The folder holding the sources, the project and any outputs; File gives a path inside it.
    testing::TempDir dir;
};

// One session of edits on two tracks, then show: each piece of the expected text is searched for
// on its own, so the order of the pieces is not checked.
TEST_F(JobCommand, SessionBuildsATwoTrackJobThatShowsAndReloadsUnchanged) {
    const std::vector<std::vector<std::string>> session = {
        {"add", Project(), dir.File("b.y4m")},
        {"set", Project(), "--track", "1", "Range=00:00:00.200-00:00:00.800", "Deinterlace=DoubleEx",
         "Clipping.Left=8", "NoiseReduction.Power=High", "ColorCorrection.Brightness=12"},
        {"set", Project(), "--track", "2", "Range=5-", "SubRanges=5-14,30-39", "FieldOrder=bottom",
         "ActiveAudioChannel=LeftChannel", "AudioEffect.Enabled=yes", "AudioEffect.Volume=0.5", "Caption=Second"},
        {"move", Project(), "2", "1"},
        {"set", Project(), "Text=Wedding", "OutputFileType=MultiFile", "OutputFolderName=" + dir.Path()},
    };
    // Later steps depend on earlier ones, so the first failing step ends the test. Every step must
    // also print nothing on the error stream.
    for (const std::vector<std::string>& step : session) {
        const TRun run = Job(step);
        ASSERT_EQ(run.Code, ExitSuccess) << step[0] << ": " << run.Err;
        EXPECT_EQ(run.Err, "") << step[0];
    }

    const TRun shown = Job({"show", Project()});
    ASSERT_EQ(shown.Code, ExitSuccess) << shown.Err;
    // Track "b" is 50 pictures at 25 fps and is given in frames, with inclusive ends. Range=5-
    // starts at 5/25 = 0.200 s and runs to the end at 2.000 s. Sub-range 5-14 ends at 15/25 =
    // 0.600 s and 30-39 covers 1.200-1.600 s, so the duration is 0.400 + 0.400 = 0.800 s. Track
    // "a" runs 0.200-0.800 s, which is 0.600 s. The summary shows the template's 352x288, not the
    // 64x48 of the sources.
    for (const char* expected : {
             "2 tracks\n",
             "Track 1 \"Second\": " /* moved to the front */,
             "  video: 64x48, 25 fps",
             "  range: 00:00:00.200 - 00:00:02.000\n",
             "  sub-range 1: 00:00:00.200 - 00:00:00.600\n",
             "  sub-range 2: 00:00:01.200 - 00:00:01.600\n",
             "  duration: 0.800 s\n",
             "  field order: bottom field first\n",
             "ActiveAudioChannel=LeftChannel, AudioEffect.Enabled=True, AudioEffect.Volume=0.5\n",
             "Track 2 \"a\": ",
             // The clips say they are interlaced, top field first: a new track takes their order.
             "  range: 00:00:00.200 - 00:00:00.800\n  duration: 0.600 s\n  field order: top field first\n",
             "  settings: InterlaceImage=True, TopFieldFirst=True, Deinterlace=DoubleEx, Clipping.Left=8, "
             "ColorCorrection.Brightness=12, NoiseReduction.Power=High\n",
             "Summary: 352x288 25 fps",
         })
        EXPECT_NE(shown.Out.find(expected), std::string::npos) << expected << "\nin:\n" << shown.Out;
    // With MultiFile, each track gets its own file in OutputFolderName, numbered in the new track
    // order and named with the track's caption.
    EXPECT_NE(shown.Out.find("Outputs:\n  " + dir.File("Movie_00 (Second).mpg") + "\n  " + dir.File("Movie_01 (a).mpg") + "\n"),
              std::string::npos)
        << shown.Out;

    // Loading and saving again keeps every byte; showing twice gives the same text.
    TMPEGEncodeJob job;
    // The project is read directly rather than through the command, to check what was stored.
    job.LoadFromFile(Project());
    EXPECT_EQ(job.MPEG.Text, "Wedding");
    job.SaveToFile(dir.File("again.qsp"));
    // Saving what was loaded must give the same bytes, so nothing is lost or reordered in a round
    // trip.
    EXPECT_EQ(testing::ReadFileBytes(dir.File("again.qsp")), testing::ReadFileBytes(Project()));
    EXPECT_EQ(Job({"show", Project()}).Out, shown.Out);
}

// Each refused command must exit with its code and a message part, and must leave the project
// unchanged.
TEST_F(JobCommand, RefusedChangesSayWhyAndLeaveTheProjectAsItWas) {
    // Not a YUV4MPEG2 stream, so adding it as a track must fail.
    testing::WriteFileBytes(dir.File("junk.y4m"), "not a picture file");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::string p = Project();
    // Ends are inclusive frame numbers, so "0-25" asks for a 26th picture of a 25-picture source.
    // The SubRanges case puts a valid Clipping.Left before the bad value: the byte check below
    // proves the valid setting is not saved either. Bad track numbers and an existing project are
    // usage errors; bad values and unreadable files are failures.
    const Case cases[] = {
        {{"set", p, "--track", "1", "Deinterlase=Blend"}, ExitFailure, "Unknown setting \"Deinterlase\". Did you mean \"Deinterlace\""},
        {{"set", p, "Video.BitRat=1000"}, ExitFailure, "Unknown setting \"Video.BitRat\". Did you mean"},
        {{"set", p, "--track", "1", "Deinterlace=Sharp"}, ExitFailure, "cannot be set for Deinterlace: it takes"},
        {{"set", p, "--track", "1", "Range=00:00:00.800-00:00:00.200"}, ExitFailure, "its end is not after its start"},
        {{"set", p, "--track", "1", "Range=0-25"}, ExitFailure, "it ends after the source (00:00:01.000)"},
        {{"set", p, "--track", "1", "Range=00:00:02-"}, ExitFailure, "the source is only 00:00:01.000 long"},
        {{"set", p, "--track", "1", "Range=1:75:00-"}, ExitFailure, "\"1:75:00\" is neither a time code"},
        {{"set", p, "--track", "1", "Range=12"}, ExitFailure, "a range is START-END"},
        {{"set", p, "--track", "1", "Clipping.Left=8", "SubRanges=4-x"}, ExitFailure, "\"x\" is neither"},
        {{"set", p, "--track", "2", "Caption=x"}, ExitUsage, "there is no track 2: the project has one track (1)"},
        {{"remove", p, "0"}, ExitUsage, "there is no track 0"},
        {{"move", p, "1", "3"}, ExitUsage, "there is no track 3"},
        {{"add", p, dir.File("junk.y4m")}, ExitFailure, "junk.y4m"},
        {{"new", p, "-t", "vcd-pal"}, ExitUsage, "exists already; give --force"},
        {{"show", dir.File("none.qsp")}, ExitFailure, "none.qsp"},
        {{"add", dir.File("none.qsp"), dir.File("a.y4m")}, ExitFailure, "none.qsp"},
    };
    // A snapshot taken once; every case is compared against it, so a change left by one case would
    // show up in all the cases after it.
    const std::string before = testing::ReadFileBytes(p);
    for (const Case& c : cases) {
        const TRun run = Job(c.args);
        // The subcommand and the last argument are printed to tell which case failed.
        EXPECT_EQ(run.Code, c.code) << c.args[0] << " " << c.args.back() << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.message << "\nin: " << run.Err;
        EXPECT_EQ(testing::ReadFileBytes(p), before) << c.args.back();
    }
    // Neither show nor add may create a project that did not exist.
    EXPECT_FALSE(testing::FileExists(dir.File("none.qsp")));
}

// A 4x2 24-bit BMP picture of one grey level.
std::string GreyBitmap(uint8_t level) {
    // The lambdas write little-endian fields of 4 and 2 bytes, the byte order BMP headers use.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    // The 14-byte file header and the 40-byte info header put the pixels at offset 54. The pixels
    // are 4 x 2 at 3 bytes each, so 24 bytes; a row of 12 bytes is already a multiple of 4 and
    // needs no padding. 2835 pixels per metre is about 72 dpi. Every byte is the same level, so
    // blue, green and red match and the picture is grey.
    return "BM" + u32(54 + 24) + u32(0) + u32(54) + u32(40) + u32(4) + u32(2) + u16(1) + u16(24) + u32(0) + u32(24) +
           u32(2835) + u32(2835) + u32(0) + u32(0) + std::string(24, static_cast<char>(level));
}

// A picture file no movie reader takes is the first of numbered pictures: the track reads them
// all, from the named one on, as a sequence.
TEST_F(JobCommand, APictureFileAddsItsNumberedPictures) {
    // Writes shot001.bmp to shot004.bmp with levels 40, 80, 120 and 160.
    for (int n = 1; n <= 4; ++n)
        testing::WriteFileBytes(dir.File("shot00" + std::to_string(n) + ".bmp"), GreyBitmap(static_cast<uint8_t>(n * 40)));
    // Naming the second picture makes the sequence start there, so it holds pictures 2, 3 and 4,
    // three in all.
    const TRun added = Job({"add", Project(), dir.File("shot002.bmp")});
    ASSERT_EQ(added.Code, ExitSuccess) << added.Err;
    TMPEGEncodeJob job;
    job.LoadFromFile(Project());
    // Track 0 is "a.y4m" from SetUp; track 1 is the added sequence.
    ASSERT_EQ(job.SourceList.Count(), 2);
    EXPECT_FALSE(job.SourceList[0].SourceFileSequenceMode) << "a movie file stays one";
    EXPECT_TRUE(job.SourceList[1].SourceFileSequenceMode);
    // Pictures 2 to 4 at the sequences' 30000/1001 a second.
    EXPECT_NEAR(job.SourceList[1].SourceRange.Length(), 3 * 1001 / 30000.0, 1e-6);
}

// A new track takes the field order the source gives (DV and many camera files are bottom field
// first); progressive pictures stay so.
TEST_F(JobCommand, ANewTrackTakesTheSourcesFieldOrder) {
    struct Case {
        const char* tag; // the YUV4MPEG2 interlace tag
        bool interlaced;
        bool topFieldFirst;
    };
    // "Ib" is bottom field first, "It" top field first and "Ip" progressive. A progressive source
    // must not be marked top field first.
    const Case cases[] = {{"Ib", true, false}, {"It", true, true}, {"Ip", false, false}};
    std::vector<std::string> args = {"add", Project()};
    for (const Case& c : cases) {
        // Y4MClip writes the " It " tag; its four characters are swapped for the case's tag, with
        // the spaces kept around it.
        std::string clip = Y4MClip(64, 48, 3, "25:1");
        clip.replace(clip.find(" It "), 4, std::string(" ") + c.tag + " ");
        args.push_back(dir.File(std::string(c.tag) + ".y4m"));
        testing::WriteFileBytes(args.back(), clip);
    }
    // A single add with three files appends them as three tracks, in the order given.
    const TRun added = Job(args);
    ASSERT_EQ(added.Code, ExitSuccess) << added.Err;
    TMPEGEncodeJob job;
    job.LoadFromFile(Project());
    ASSERT_EQ(job.SourceList.Count(), 4);
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        // The i + 1 skips the track from SetUp.
        EXPECT_EQ(job.SourceList[i + 1].InterlaceImage, c.interlaced) << c.tag;
        EXPECT_EQ(job.SourceList[i + 1].TopFieldFirst, c.topFieldFirst) << c.tag;
    }
}

// Show must still work when a track's source file has been deleted since it was added.
TEST_F(JobCommand, ShowReportsASourceThatHasGoneSince) {
    ASSERT_EQ(Job({"add", Project(), dir.File("b.y4m")}).Code, ExitSuccess);
    // The source is removed after the add, so the project refers to a file that no longer exists.
    std::remove(dir.File("b.y4m").c_str());
    const TRun shown = Job({"show", Project()});
    // The missing source is reported in that track's text; the command itself still succeeds and
    // prints the summary.
    EXPECT_EQ(shown.Code, ExitSuccess) << shown.Err;
    EXPECT_NE(shown.Out.find("Track 2 \"b\": " + dir.File("b.y4m") + "\n  source cannot be opened: "),
              std::string::npos)
        << shown.Out;
    EXPECT_NE(shown.Out.find("Summary: "), std::string::npos) << shown.Out;
    // A range in frames needs the source; one in time codes is still taken.
    EXPECT_NE(Job({"set", Project(), "--track", "2", "Range=0-9"}).Err.find("frame numbers need the frame rate"),
              std::string::npos);
    // A time-code range needs no frame rate, so it is accepted without the source.
    EXPECT_EQ(Job({"set", Project(), "--track", "2", "Range=00:00:00.5-00:00:01"}).Code, ExitSuccess);
}

} // namespace
} // namespace quillset
