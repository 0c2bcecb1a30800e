// The encode farm's commands over a small project: plan, one task per segment, join. The joined
// video must decode silently with every picture in its place, and its multiplex with the sound
// decode silently too (and pass dvdauthor for a DVD); a lost segment is named by the join and a
// retried task re-encodes it alone, to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/cli/tests/cli_test_support.h"
#include "app/farm/segment_analysis.h"
#include "app/farm/segment_encode.h"
#include "app/farm/segment_plan.h"
#include "app/farm/video_join.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::TRun;

// The mean squared difference of two 352 x 288 luminance planes.
double PlaneDifference(const std::string& a, size_t aAt, const std::string& b, size_t bAt) {
    constexpr size_t kPlane = 352 * 288;
    double sum = 0;
    for (size_t i = 0; i < kPlane; ++i) {
        const double d = static_cast<uint8_t>(a[aAt + i]) - static_cast<uint8_t>(b[bAt + i]);
        sum += d * d;
    }
    return sum / kPlane;
}

// Every decoded picture of `stream` is nearer its own source picture than the pictures next to
// it: no picture lost, repeated or moved across a join. (Pictures as coded: an elementary stream
// carries no time stamps, and ffmpeg's constant-rate output would repeat one at the start.)
void ExpectPicturesInPlace(const std::string& stream, const std::string& clip, int pictures, const std::string& folder) {
    const std::string luma = folder + "/decoded.y";
    ASSERT_EQ(testing::RunCommand("ffmpeg -v error -y -i " + testing::Quote(stream) +
                                  " -fps_mode passthrough -vf scale=352:288 -f rawvideo -pix_fmt gray " + testing::Quote(luma)),
              0);
    const std::string decoded = testing::ReadFileBytes(luma);
    constexpr size_t kPlane = 352 * 288;
    ASSERT_EQ(decoded.size(), kPlane * static_cast<size_t>(pictures));
    // The clip's pictures: "FRAME\n" and the planes after the header line.
    std::vector<size_t> source;
    for (size_t at = clip.find("FRAME\n"); at != std::string::npos; at = clip.find("FRAME\n", at + 6 + kPlane * 3 / 2))
        source.push_back(at + 6);
    ASSERT_EQ(source.size(), static_cast<size_t>(pictures));
    for (int i = 0; i < pictures; ++i) {
        const double own = PlaneDifference(decoded, kPlane * i, clip, source[i]);
        for (const int j : {i - 1, i + 1}) {
            if (j >= 0 && j < pictures) {
                EXPECT_LT(own, PlaneDifference(decoded, kPlane * i, clip, source[j])) << "picture " << i << " against " << j;
            }
        }
    }
}

struct FarmCase {
    const char* Name;
    const char* Template;
    int Pictures;
    int Segments;
    bool DVD = false;
};

class SegmentCommandsTest : public ::testing::TestWithParam<FarmCase> {
protected:
    void SetUp() override {
        const FarmCase& c = GetParam();
        clip = testing::Y4MClip(352, 288, c.Pictures, "25:1");
        testing::WriteFileBytes(dir.File("clip.y4m"), clip);
        const TRun created = RunQuillset({"job", "new", Project(), "-t", c.Template, dir.File("clip.y4m")});
        ASSERT_EQ(created.Code, ExitSuccess) << created.Err;
        const TRun planned = RunQuillset({"plan", Project(), "--segments", std::to_string(c.Segments)});
        ASSERT_EQ(planned.Code, ExitSuccess) << planned.Err;
    }

    std::string Project() const { return dir.File("film.qsp"); }
    std::string Plan() const { return dir.File("film.plan.json"); }
    std::string Segment(int i, const char* extension) const {
        return dir.File("film.segments/segment-00" + std::to_string(i) + extension);
    }

    TRun EncodeSegment(int i) const {
        return RunQuillset({"encode-segment", Plan(), "--index", std::to_string(i)});
    }

    testing::TempDir dir;
    std::string clip;
};

TEST_P(SegmentCommandsTest, PlanEncodeJoinAndRetry) {
    const FarmCase& c = GetParam();
    // Two-pass VBR is analysed once for the whole movie by the plan: no segment analyses itself.
    const bool analysed = testing::ReadFileBytes(Plan()).find("\"analysis\"") != std::string::npos;
    EXPECT_EQ(analysed, c.DVD);
    for (int i = 0; i < c.Segments; ++i) {
        const TRun run = EncodeSegment(i);
        ASSERT_EQ(run.Code, ExitSuccess) << i << ": " << run.Err;
        EXPECT_EQ(run.Err.find("Analyzing"), std::string::npos) << i << ": " << run.Err;
    }
    const TRun joined = RunQuillset({"join", Plan(), "--dvd-video"});
    ASSERT_EQ(joined.Code, ExitSuccess) << joined.Err;
    const std::string stream = dir.File("film.m2v");
    const std::string first = testing::ReadFileBytes(stream);
    const TVideoStreamScan scan = ScanVideoStream(first);
    EXPECT_EQ(scan.Pictures, c.Pictures);
    EXPECT_EQ(scan.SequenceEndCodes, 1);

    // A worker killed in segment 1: its stream half written under a temporary name, no record.
    const std::string kept = testing::ReadFileBytes(Segment(0, ".m2v"));
    std::filesystem::remove(Segment(1, ".json"));
    std::filesystem::rename(Segment(1, ".m2v"), Segment(1, ".tmp999"));
    const TRun refused = RunQuillset({"join", Plan()});
    EXPECT_EQ(refused.Code, ExitFailure);
    EXPECT_NE(refused.Err.find("segment 1: missing"), std::string::npos) << refused.Err;
    // Every task runs again: only segment 1 is encoded, and the join gives the same bytes.
    for (int i = 0; i < c.Segments; ++i) {
        const TRun run = EncodeSegment(i);
        ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
        EXPECT_EQ(run.Err.find("already done") != std::string::npos, i != 1) << i << ": " << run.Err;
    }
    EXPECT_EQ(testing::ReadFileBytes(Segment(0, ".m2v")), kept);
    ASSERT_EQ(RunQuillset({"join", Plan(), "--dvd-video"}).Code, ExitSuccess);
    EXPECT_TRUE(testing::ReadFileBytes(stream) == first) << "the retried segment changed the joined stream";

    QS_REQUIRE_TOOLS("ffmpeg", "mpeg2dec");
    EXPECT_EQ(testing::VideoDecoderMessages(stream, false), "");
    const std::string digests = testing::Mpeg2decPictureDigests(stream, false);
    EXPECT_EQ(std::count(digests.begin(), digests.end(), '\n'), c.Pictures);
    ExpectPicturesInPlace(stream, clip, c.Pictures, dir.Path());
    // The joined video multiplexed with the sound of the whole movie.
    const std::string multiplexed = dir.File("film.mpg");
    EXPECT_EQ(testing::FfmpegStrictDecodeMessages(multiplexed), "");
    if (analysed) {
        // Statistics that are not those the plan was made with are refused, never used.
        const std::string statistics = dir.File("film.segments/analysis.stats");
        testing::WriteFileBytes(statistics, testing::ReadFileBytes(statistics) + "x");
        const TRun tampered = RunQuillset({"encode-segment", Plan(), "--index", "0", "--force"});
        EXPECT_EQ(tampered.Code, ExitFailure);
        EXPECT_NE(tampered.Err.find("make the plan again"), std::string::npos) << tampered.Err;
    }
    if (c.DVD) {
        QS_REQUIRE_TOOLS("dvdauthor");
        EXPECT_EQ(testing::DvdauthorComplaints(multiplexed, dir.File("dvd"), "pal"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentCommandsTest,
                         ::testing::Values(FarmCase{"VideoCD", "vcd-pal", 40, 3},
                                           FarmCase{"DVDTwoPassVBR", "dvd-pal-4:3-vbr-mpa", 24, 2, true}),
                         [](const ::testing::TestParamInfo<FarmCase>& param) { return param.param.Name; });

// The plan's whole-movie analysis handed to the segments' encodes: with one segment the farm is
// the single-machine two-pass encode, to the byte.
class OneSegmentFarmTest : public SegmentCommandsTest {};

TEST_P(OneSegmentFarmTest, IsTheSingleMachineEncode) {
    ASSERT_EQ(EncodeSegment(0).Code, ExitSuccess);
    ASSERT_EQ(RunQuillset({"join", Plan()}).Code, ExitSuccess);
    const TRun single = RunQuillset({"encode", Project(), "--yes"});
    ASSERT_EQ(single.Code, ExitSuccess) << single.Err;
    QS_REQUIRE_TOOLS("ffmpeg");
    const std::string video = dir.File("single.m2v");
    ASSERT_EQ(testing::RunCommand("ffmpeg -v error -y -i " + testing::Quote(dir.File("clip.mpg")) +
                                  " -map 0:v -c copy -f mpeg2video " + testing::Quote(video)),
              0);
    const std::string joined = testing::ReadFileBytes(dir.File("film.m2v"));
    ASSERT_FALSE(joined.empty());
    EXPECT_TRUE(joined == testing::ReadFileBytes(video)) << "the farm's stream is not the single-machine encode's";
}

INSTANTIATE_TEST_SUITE_P(Cases, OneSegmentFarmTest,
                         ::testing::Values(FarmCase{"DVDTwoPassVBR", "dvd-pal-4:3-vbr-mpa", 30, 1, true}),
                         [](const ::testing::TestParamInfo<FarmCase>& param) { return param.param.Name; });

class SegmentCommandsErrors : public SegmentCommandsTest {};

TEST_P(SegmentCommandsErrors, AreNamed) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
        const char* Message;
    };
    for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
        ::unsetenv(name);
    const Case cases[] = {
        {"index beyond the plan", {"encode-segment", Plan(), "--index", "7"}, ExitFailure, "not 7"},
        {"no index", {"encode-segment", Plan()}, ExitUsage, "--index"},
        {"plan missing", {"join", dir.File("none.plan.json")}, ExitFailure, "none.plan.json"},
        {"nothing encoded", {"join", Plan()}, ExitFailure, "segment 0: missing"},
        {"not a project", {"plan", dir.File("clip.y4m"), "--segments", "2"}, ExitUsage, "one project"},
        {"farm options without segments", {"plan", Project(), "--slurm", "--dvd-video"}, ExitUsage, "--segments"},
    };
    for (const Case& c : cases) {
        const TRun run = RunQuillset(c.Args);
        EXPECT_EQ(run.Code, c.Code) << c.Name << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Name << ": " << run.Err;
    }
    // A project changed after the plan was made is refused by every task.
    testing::WriteFileBytes(Project(), testing::ReadFileBytes(Project()) + " ");
    const TRun changed = RunQuillset({"encode-segment", Plan(), "--index", "0"});
    EXPECT_EQ(changed.Code, ExitFailure);
    EXPECT_NE(changed.Err.find("changed since the plan was made"), std::string::npos) << changed.Err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentCommandsErrors, ::testing::Values(FarmCase{"VideoCD", "vcd-pal", 6, 2}),
                         [](const ::testing::TestParamInfo<FarmCase>& param) { return param.param.Name; });

TEST(EncodeAllSegmentsTest, RunsTheTasksOnThisMachineAndResumes) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), testing::Y4MClip(352, 288, 12, "25:1"));
    ASSERT_EQ(RunQuillset({"job", "new", dir.File("film.qsp"), "-t", "vcd-pal", dir.File("clip.y4m")}).Code, ExitSuccess);
    ASSERT_EQ(RunQuillset({"plan", dir.File("film.qsp"), "--segments", "3"}).Code, ExitSuccess);
    const std::string plan = testing::Quote(dir.File("film.plan.json"));
    const std::string program = testing::Quote(QS_QUILLSET_PROGRAM);
    ASSERT_EQ(testing::RunCommand(program + " encode-segment " + plan + " --all --jobs 2 -q"), 0);
    ASSERT_EQ(testing::RunCommand(program + " join " + plan + " 2>/dev/null"), 0);
    EXPECT_EQ(ScanVideoStream(testing::ReadFileBytes(dir.File("film.m2v"))).Pictures, 12);
    // A segment lost after the join: "join --resume" encodes it alone (the sound is kept) and
    // gives the same stream.
    const std::string first = testing::ReadFileBytes(dir.File("film.mpg"));
    ASSERT_FALSE(first.empty());
    std::filesystem::remove(dir.File("film.segments/segment-002.m2v"));
    ASSERT_EQ(testing::RunCommand(program + " join " + plan + " --resume 2>/dev/null"), 0);
    EXPECT_TRUE(testing::ReadFileBytes(dir.File("film.mpg")) == first);
    EXPECT_EQ(RunQuillset({"encode-segment", dir.File("film.plan.json"), "--all", "--index", "1"}).Code, ExitUsage);
}

// A YUV4MPEG2 clip of scenes cut hard at `cuts`: each scene a smooth pattern of its own that pans
// a pixel a picture.
std::string SceneClip(int width, int height, int pictures, const std::vector<int>& cuts) {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C420jpeg\n";
    for (int n = 0; n < pictures; ++n) {
        const auto scene = static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), n) - cuts.begin());
        const double fx = 0.05 + 0.04 * scene, fy = 0.07 + 0.03 * (scene % 3), level = 70.0 + 45.0 * (scene % 3);
        std::string picture(static_cast<size_t>(width) * height * 3 / 2, '\x80');
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture[static_cast<size_t>(y) * width + x] =
                    static_cast<char>(level + 50.0 * std::sin(fx * (x + n)) * std::cos(fy * y + scene));
        s += "FRAME\n" + picture;
    }
    return s;
}

// Scene changes between the analysis' batch boundaries: a cut moves to the one within a tenth of
// a segment of its equal-length place and stays there when none is that near; the analysis
// batches end at the cuts, so every segment's budget is the bits of its own pictures.
TEST(ScenePlanTest, CutsAtSceneChangesNearEqualLengths) {
    struct Case {
        const char* Name;
        std::vector<int> SceneCuts;
        std::vector<int64_t> Starts; // 90 pictures in 3 segments: 0, 30, 60 without scenes
    } const cases[] = {
        {"both near", {28, 62}, {0, 28, 62}},
        {"one too far", {25, 61}, {0, 30, 61}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFileBytes(dir.File("clip.y4m"), SceneClip(352, 288, 90, c.SceneCuts));
        ASSERT_EQ(RunQuillset({"job", "new", dir.File("film.qsp"), "-t", "dvd-pal-4:3-vbr-mpa", dir.File("clip.y4m")}).Code,
                  ExitSuccess);
        const TRun planned = RunQuillset({"plan", dir.File("film.qsp"), "--segments", "3"});
        ASSERT_EQ(planned.Code, ExitSuccess) << c.Name << ": " << planned.Err;
        const TSegmentPlan plan = LoadSegmentPlan(dir.File("film.plan.json"));
        std::vector<int64_t> starts;
        for (const TPlannedSegment& segment : plan.Segments)
            starts.push_back(segment.FirstFrame);
        EXPECT_EQ(starts, c.Starts) << c.Name;
        ASSERT_FALSE(plan.Statistics.empty()) << c.Name << ": the analysis batches do not end at the cuts";
        const std::vector<int64_t> batchStarts =
            BatchStarts(LoadMultipassRecords(plan.Statistics, plan.StatisticsSha256, plan.StatisticsBatches));
        for (const TPlannedSegment& segment : plan.Segments)
            EXPECT_EQ(batchStarts.at(static_cast<size_t>(segment.FirstBatch)), segment.FirstFrame) << c.Name;
    }
}

// Temporary streams left by tasks: those of dead processes of this machine go when the segment's
// next task starts, never a live task's, another machine's, or another segment's.
TEST(StaleSegmentFilesTest, OnlyDeadTasksOfThisMachineGo) {
    testing::TempDir dir;
    TSegmentPlan plan;
    plan.Folder = dir.Path();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0); // its number now names no process
    const std::string own = SegmentWorkName(plan, 2);
    const std::string host = own.substr(own.find('.', own.rfind(".tmp") + 4) + 1);
    const std::string dead = std::to_string(child);
    struct Case {
        std::string Name;
        bool Stays;
    } const cases[] = {
        {"segment-002.tmp" + dead + "." + host, false},
        {"segment-002.tmp" + dead + "." + host + ".part", false}, // killed while writing
        {"segment-002.tmp" + dead + "." + host + ".old", true},
        {own.substr(own.rfind('/') + 1), true}, // a live task: this one
        {"segment-002.tmp" + dead + ".other-host", true},
        {"segment-001.tmp" + dead + "." + host, true},
        {"segment-002.tmp" + dead, true}, // no machine named
        {"segment-002.tmpx" + dead + "." + host, true},
        {"segment-002.m2v", true},
        {"segment-002.json", true},
    };
    for (const Case& c : cases)
        testing::WriteFileBytes(dir.File(c.Name), "half a stream");
    EXPECT_EQ(RemoveStaleSegmentFiles(plan, 2), 2);
    for (const Case& c : cases)
        EXPECT_EQ(testing::FileExists(dir.File(c.Name)), c.Stays) << c.Name;
}

// A stand-in for Slurm's sbatch that runs what it is given at once: an array's command once per
// index (with SLURM_ARRAY_TASK_ID), refusing a dependency on a job it did not see succeed.
const char* const kFakeSbatch = R"(#!/bin/sh
log="$(dirname "$0")/sbatch.log"
array= wrap= after=
for a in "$@"; do
  case "$a" in
    --array=*) array=${a#--array=} ;;
    --wrap=*) wrap=${a#--wrap=} ;;
    --dependency=afterok:*) after=${a#--dependency=afterok:} ;;
  esac
done
prev=
for a in "$@"; do [ "$prev" = --wrap ] && wrap=$a; prev=$a; done
echo "$*" >> "$log"
if [ -n "$after" ]; then grep -qx "ok $after" "$log" || exit 3; fi
id=$(( $(wc -l < "$log") + 100 ))
if [ -n "$array" ]; then
  last=${array#0-}; last=${last%%%*}
  for i in $(seq 0 "$last"); do SLURM_ARRAY_TASK_ID=$i sh -c "$wrap" || exit 4; done
else
  sh -c "$wrap" || exit 4
fi
echo "ok $id" >> "$log"
echo "$id"
)";

TEST(SlurmScriptTest, SubmitsAnArrayAndAJoinThatWaitsForIt) {
    QS_REQUIRE_TOOLS("ffmpeg");
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), testing::Y4MClip(352, 288, 12, "25:1"));
    ASSERT_EQ(RunQuillset({"job", "new", dir.File("film.qsp"), "-t", "vcd-pal", dir.File("clip.y4m")}).Code, ExitSuccess);
    const TRun planned =
        RunQuillset({"plan", dir.File("film.qsp"), "--segments", "3", "--slurm", "--max-running", "2"});
    ASSERT_EQ(planned.Code, ExitSuccess) << planned.Err;
    std::filesystem::create_directory(dir.File("bin"));
    testing::WriteFileBytes(dir.File("bin/sbatch"), kFakeSbatch);
    std::filesystem::permissions(dir.File("bin/sbatch"), std::filesystem::perms::owner_all);
    const int status = testing::RunCommand("cd " + testing::Quote(dir.Path()) + " && PATH=" + testing::Quote(dir.File("bin")) +
                                           ":$PATH QUILLSET=" + testing::Quote(QS_QUILLSET_PROGRAM) + " sh film.slurm.sh > out 2>&1");
    ASSERT_EQ(status, 0) << testing::ReadFileBytes(dir.File("out"));
    const std::string log = testing::ReadFileBytes(dir.File("bin/sbatch.log"));
    EXPECT_NE(log.find("--array=0-2%2"), std::string::npos) << log;
    EXPECT_NE(log.find("--dependency=afterok:101"), std::string::npos) << log;
    const TVideoStreamScan scan = ScanVideoStream(testing::ReadFileBytes(dir.File("film.m2v")));
    EXPECT_EQ(scan.Pictures, 12);
    EXPECT_TRUE(testing::FileExists(dir.File("film.mpg")));
}

} // namespace
} // namespace quillset
