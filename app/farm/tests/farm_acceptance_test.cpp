// The encode farm on material like a studio's: a minute of photographs panned and zoomed with grain
// and hard cuts (tests/support/make_material.sh, 352 x 240), a two-pass DVD project planned in 6
// segments and encoded by GNU parallel on two local workers with the recipe "quillset plan"
// prints, against the same project encoded on one machine. The joined stream must decode silently
// with every picture present, pass dvdauthor, end within 1 % of the plan, match the single-machine
// encode's PSNR-Y within 0.1 dB with no dip at the joins; a worker killed in the middle of its
// segment and "join --resume" after it must re-encode that segment alone, to the same bytes, and
// remove the killed worker's temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/farm/segment_encode.h"
#include "app/farm/segment_plan.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::Quote;

// The PSNR-Y of every decoded picture of `stream` against the clip's, in order.
std::vector<double> PictureLumaPSNR(const std::string& stream, const std::string& clip, const std::string& statsFile) {
    // Both sides numbered from 0 on one time base, so that ffmpeg pairs picture n with picture n.
    const std::string graph = "[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr=stats_file=" + statsFile;
    testing::Capture("ffmpeg -nostdin -v error -i " + Quote(stream) + " -i " + Quote(clip) + " -lavfi " + Quote(graph) +
                     " -f null - 2>/dev/null");
    std::vector<double> values;
    std::ifstream lines(statsFile);
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find("psnr_y:"); at != std::string::npos)
            values.push_back(std::strtod(line.c_str() + at + 7, nullptr));
    return values;
}

double Mean(const std::vector<double>& values, size_t from, size_t to) {
    return std::accumulate(values.begin() + static_cast<ptrdiff_t>(from), values.begin() + static_cast<ptrdiff_t>(to), 0.0) /
           static_cast<double>(to - from);
}

std::string RecipeOf(const std::string& planOutput) {
    const size_t at = planOutput.find("  parallel ");
    if (at == std::string::npos)
        return "";
    return planOutput.substr(at + 2, planOutput.find('\n', at) - at - 2);
}

TEST(FarmAcceptanceTest, SixSegmentsOnTwoWorkersMatchTheSingleMachineEncode) {
    QS_REQUIRE_TOOLS("bash", "ffmpeg", "mpeg2dec", "dvdauthor", "parallel");
    testing::TempDir dir;
    const std::string clip = dir.File("clip.y4m"), project = dir.File("film.qsp"), planName = dir.File("film.plan.json");
    const std::string program = Quote(testing::QuillsetProgram());
    // The recipe names the program "quillset", as on a farm's machines.
    fs::create_directory(dir.File("bin"));
    fs::create_symlink(testing::QuillsetProgram(), dir.File("bin/quillset"));
    const std::string setup = "set -e; cd " + Quote(dir.Path()) + "; export PATH=" + Quote(dir.File("bin")) + ":$PATH; ";
    // Scenes of 7 s, so that most joins fall inside a scene, where a dip would show.
    const std::string made = testing::Capture(
        "bash " + Quote(QUILLSET_TEST_SUPPORT_DIR "/make_material.sh") + " progressive " + Quote(clip) +
        " --seconds 60 --size 352x240 --scene 7 && " + program + " job new " + Quote(project) +
        " -t dvd-ntsc-4:3-vbr-mpa --set Video.Width=352 --set Video.Height=240 --set Video.VBR_AvgBitRate=1500000"
        " --set Video.VBR_MaxBitRate=3000000 " + Quote(clip) + " 2>/dev/null && echo made");
    ASSERT_NE(made.find("made\n"), std::string::npos) << made;

    // The single-machine encode, and the plan with the recipe it prints.
    ASSERT_EQ(testing::RunCommand(setup + "quillset encode film.qsp --yes -q 2>/dev/null"), 0);
    const std::string single = dir.File("single.m2v");
    ASSERT_EQ(testing::RunCommand(setup + "ffmpeg -nostdin -v error -i clip.mpg -map 0:v -c copy -f mpeg2video single.m2v"), 0);
    const std::string planned = testing::Capture(setup + "quillset plan film.qsp --segments 6 --dvd-video 2>/dev/null");
    std::string recipe = RecipeOf(planned);
    const std::string hosts = "--sshlogin 2/host1,2/host2";
    ASSERT_NE(recipe.find(hosts), std::string::npos) << planned;
    recipe.replace(recipe.find(hosts), hosts.size(), "--sshlogin 2/:"); // two workers on this machine
    ASSERT_EQ(testing::RunCommand(setup + recipe + " > first.log 2>&1"), 0) << testing::ReadFileBytes(dir.File("first.log"));
    // The join follows the decoder's buffer across the joins: it never runs empty.
    const std::string joinLog = testing::ReadFileBytes(dir.File("first.log"));
    EXPECT_NE(joinLog.find("The decoder's buffer stays at"), std::string::npos) << joinLog;

    const TSegmentPlan plan = LoadSegmentPlan(planName);
    ASSERT_EQ(plan.Segments.size(), 6u);
    const std::string stream = dir.File("film.m2v"), multiplexed = dir.File("film.mpg");
    EXPECT_EQ(testing::VideoDecoderMessages(stream, false), "");
    const std::string digests = testing::Mpeg2decPictureDigests(stream, false);
    EXPECT_EQ(std::count(digests.begin(), digests.end(), '\n'), plan.Frames);
    EXPECT_EQ(testing::DvdauthorComplaints(multiplexed, dir.File("dvd"), "ntsc"), "");

    // Every segment ends at its budget, so the whole video ends at the plan's.
    for (const TPlannedSegment& segment : plan.Segments) {
        const double bytes = static_cast<double>(fs::file_size(SegmentStreamName(plan, segment.Index)));
        EXPECT_NEAR(bytes * 8 / static_cast<double>(segment.TargetBits), 1.0, 0.01) << "segment " << segment.Index;
    }
    const double planBytes = static_cast<double>(PlannedVideoBytes(plan));
    EXPECT_NEAR(static_cast<double>(fs::file_size(stream)) / planBytes, 1.0, 0.01);

    // Quality: the mean PSNR-Y of the pictures within 0.1 dB of the single-machine encode's. A
    // dip: the mean PSNR-Y of the 60 pictures centred on a place less that of the 60 on each side
    // of them; at every join it must be within the clip's normal spread, at or above the 5th
    // percentile of the same figure at every place at least 60 pictures from a join (the cuts
    // between scenes make most of that spread).
    const std::vector<double> farm = PictureLumaPSNR(stream, clip, dir.File("farm.psnr"));
    const std::vector<double> alone = PictureLumaPSNR(single, clip, dir.File("single.psnr"));
    ASSERT_EQ(farm.size(), static_cast<size_t>(plan.Frames));
    ASSERT_EQ(alone.size(), farm.size());
    EXPECT_NEAR(Mean(farm, 0, farm.size()), Mean(alone, 0, alone.size()), 0.1);
    constexpr size_t kHalf = 30, kFlank = 60;
    const auto dip = [&farm](size_t i) {
        return Mean(farm, i - kHalf, i + kHalf) -
               (Mean(farm, i - kHalf - kFlank, i - kHalf) + Mean(farm, i + kHalf, i + kHalf + kFlank)) / 2;
    };
    std::vector<size_t> joins;
    for (size_t s = 1; s < plan.Segments.size(); ++s)
        joins.push_back(static_cast<size_t>(plan.Segments[s].FirstFrame));
    std::vector<double> elsewhere;
    for (size_t i = kHalf + kFlank; i + kHalf + kFlank <= farm.size(); ++i)
        if (std::all_of(joins.begin(), joins.end(), [i](size_t j) { return i + 60 <= j || i >= j + 60; }))
            elsewhere.push_back(dip(i));
    ASSERT_GT(elsewhere.size(), 500u);
    std::sort(elsewhere.begin(), elsewhere.end());
    const double normal = elsewhere[elsewhere.size() / 20];
    for (const size_t j : joins)
        EXPECT_GE(dip(j), normal) << "a dip at the join before picture " << j;

    // A worker killed in the middle of segment 3: the same recipe again, with segment 3 lost. The
    // worker names its temporary file by its process number.
    const std::string first = testing::ReadFileBytes(multiplexed), firstVideo = testing::ReadFileBytes(stream);
    fs::remove(SegmentRecordName(plan, 3));
    fs::remove(SegmentStreamName(plan, 3));
    std::vector<fs::file_time_type> kept;
    for (int i = 0; i < 6; ++i)
        if (i != 3)
            kept.push_back(fs::last_write_time(SegmentStreamName(plan, i)));
    const std::string killed = testing::Capture(
        setup + "(" + recipe + ") > second.log 2>&1 & runner=$!\n"
        "f=\nfor i in $(seq 1 6000); do\n"
        "  f=$(ls film.segments/segment-003.tmp* 2>/dev/null | head -n 1)\n"
        "  [ -n \"$f\" ] && [ -s \"$f\" ] && break\n"
        "  f=; sleep 0.01\n"
        "done\n"
        "pid=${f##*.tmp}; pid=${pid%%.*}\n"
        "[ -n \"$f\" ] && kill -KILL \"$pid\" && echo killed\n"
        "wait $runner || echo \"recipe failed\"\n");
    ASSERT_NE(killed.find("killed\nrecipe failed\n"), std::string::npos) << killed;
    EXPECT_FALSE(testing::FileExists(SegmentRecordName(plan, 3)));
    const std::string resumed = testing::Capture(setup + "quillset join film.plan.json --resume --dvd-video 2>&1");
    EXPECT_NE(resumed.find("Encoding 1 missing segments here."), std::string::npos) << resumed;
    // The killed worker's half stream went with the resumed join.
    for (const fs::directory_entry& entry : fs::directory_iterator(plan.Folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    for (int i = 0, k = 0; i < 6; ++i) {
        if (i == 3)
            continue;
        EXPECT_TRUE(fs::last_write_time(SegmentStreamName(plan, i)) == kept[static_cast<size_t>(k++)]) << "segment " << i;
    }
    EXPECT_TRUE(testing::ReadFileBytes(stream) == firstVideo) << "the resumed join's video differs";
    EXPECT_TRUE(testing::ReadFileBytes(multiplexed) == first) << "the resumed join's stream differs";
}

} // namespace
} // namespace quillset
