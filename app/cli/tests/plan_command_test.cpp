/*
 * Tests for sizing an encode to a medium, a byte count or a share of a medium, and for the plan
 * built from it. ParseFit turns a --fit text into a TFitTarget, and ApplyFit sets the job's video
 * rate from it. GetEncodePlan and FormatPlanJson then report tracks, rates, sizes and files, and
 * the tests check them against the planning functions they draw on. Jobs for most tests are built
 * in memory by FillJob from built-in templates and paths under /plans that are never read. The
 * last tests run the "plan" command on small clips or on a saved project.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/encode_plan.h"
#include "app/multiplex_size.h"
#include "app/cli/job_from_sources.h"
#include "app/cli/tests/cli_test_support.h"
#include "app/output_planning.h"
#include "config/model/mpeg_tables.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::TRun;
using testing::Y4MClip;

// Built-in template names used by the fit and plan tests.
const char* const kDVDTemplate = "dvd-pal-4:3-mpa";
const char* const kSVCDTemplate = "svcd-pal";

// A job of tracks of trackSeconds each on a built-in template, its output in /plans.
void FillJob(TMPEGEncodeJob& job, const std::string& templateName, double trackSeconds, int tracks = 2) {
    // Any messages from loading the template go to this stream and are not checked. No settings
    // override the template.
    std::ostringstream err;
    LoadTemplateWithSettings(templateName, {}, job.MPEG, err);
    for (int i = 0; i < tracks; ++i) {
        // Add returns a reference to the new track, which is filled in place.
        TMPEGEncodeJob_Source& track = job.SourceList.Add();
        track.Caption = "part" + std::to_string(i + 1);
        track.SourceFileAccessIdentifier.SetNativePath("/plans/part" + std::to_string(i + 1) + ".avi");
        // The track's range is given in seconds, from 0 to trackSeconds.
        track.SourceRange.StartTime = 0;
        track.SourceRange.EndTime = trackSeconds;
    }
    // The single-file output name; per-track outputs take their names in OutputFolderName instead.
    job.OutputFileName = "/plans/film.mpg";
}

// Returns the text of a usage error, or a marker when none was thrown. Other exceptions pass
// through to the test.
std::string UsageMessage(const std::function<void()>& run) {
    try {
        run();
    } catch (const EUsageError& error) {
        return error.what();
    }
    return "(no usage error)";
}

TEST(FitParsing, ReadsMediaSizesAndShares) {
    struct TCase {
        const char* Text;
        TFitKind Kind;
        TMPEGConfig_TargetMediaType Media;
        int64_t Bytes;
        double Percent;
    };
    // Medium names ignore case, while "dvd9" is read as a byte count rather than a medium. MB and
    // kB are decimal and MiB and GiB binary. Spaces around the text are dropped and units ignore
    // case: " 1.5 gib " is 1.5 x 2^30 = 3 << 29 = 1610612736 bytes.
    const TCase cases[] = {
        {"dvd5", TFitKind::Medium, MPEGConfig_TargetMediaType_DVD_47GB, 0, 0},
        {"CD80", TFitKind::Medium, MPEGConfig_TargetMediaType_CD_80min, 0, 0},
        {"cd74", TFitKind::Medium, MPEGConfig_TargetMediaType_CD_74min, 0, 0},
        {"cd700", TFitKind::Medium, MPEGConfig_TargetMediaType_CD_700MB, 0, 0},
        {"dvd9", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, kDualLayerDVDCapacity, 0},
        {"700MB", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, 700000000, 0},
        {"4.3GB", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, 4300000000, 0},
        {"4480MiB", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, int64_t{4480} * 1048576, 0},
        {" 1.5 gib ", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, int64_t{3} << 29, 0},
        {"650kB", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, 650000, 0},
        {"123456", TFitKind::Size, MPEGConfig_TargetMediaType_Unknown, 123456, 0},
        {"95%", TFitKind::Percent, MPEGConfig_TargetMediaType_Unknown, 0, 95},
        {"99.5%", TFitKind::Percent, MPEGConfig_TargetMediaType_Unknown, 0, 99.5},
    };
    for (const TCase& c : cases) {
        const TFitTarget fit = ParseFit(c.Text);
        EXPECT_EQ(fit.Kind, c.Kind) << c.Text;
        EXPECT_EQ(fit.Media, c.Media) << c.Text;
        EXPECT_EQ(fit.Bytes, c.Bytes) << c.Text;
        EXPECT_EQ(fit.Percent, c.Percent) << c.Text;
        // Text keeps the text as given, spaces included, for messages and the plan.
        EXPECT_EQ(fit.Text, c.Text);
    }
    // The dual-layer size keeps the single layer's share of its disc, and fits on the disc.
    EXPECT_LT(kDualLayerDVDCapacity, int64_t{8543666176});
    EXPECT_NEAR(static_cast<double>(kDualLayerDVDCapacity) / 8543666176.0,
                static_cast<double>(GetTargetMediaTypeInfo(MPEGConfig_TargetMediaType_DVD_47GB).Capacity) / 4707319808.0,
                0.0002);
}

// Each refused text must give a usage message saying what is taken.
TEST(FitParsing, RefusesOtherTextsSayingWhatItTakes) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "it takes dvd5, dvd9"},
        {"dvd6", "Did you mean \"dvd5\""},
        {"bluray", "a size such as 700MB"},
        {"0MB", "at least 1 byte"},
        {"-700MB", "it takes dvd5"},
        {"5PB", "\"PB\" is not a unit"},
        {"4.3.1GB", "it takes dvd5"},
        {"0%", "above 0 % and at most 100 %"},
        {"101%", "above 0 % and at most 100 %"},
        {"%", "it takes dvd5"},
        {"700 M B", "\"M B\" is not a unit"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string message = UsageMessage([&] { ParseFit(text); });
        EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
        // An rfind at position 0 is a prefix test: every message begins with the option and the
        // text quoted.
        EXPECT_EQ(message.rfind("--fit \"" + std::string(text) + "\": ", 0), 0u) << message;
    }
}

// The fitted video rate is the highest whole kbit/s rate whose output still fits (or the end of
// the range the template allows), measured as the fit counts: a system stream with the packs the
// multiplexer writes.
// Sixty minutes fill a DVD only up to the template's highest rate; two hours need less.
TEST(FitApplication, TwoTracksTakeTheHighestRateThatFits) {
    // One fit applied to a job of two tracks.
    struct TCase {
        const char* Fit;
        double TrackSeconds;
        const char* Template;
        TMPEGConfig_TargetMediaType Medium; // the job's medium afterwards
        bool AtHighest;                     // the template's highest rate fits
    };
    // Two tracks of 1800 s make one hour and reach the template's highest rate on dvd5, 95 % or
    // dvd9; two hours on dvd5 or 95 % need a lower one. A byte-count fit such as "700MB" or "dvd9"
    // keeps the template's DVD medium, and "cd80" sets the CD medium.
    for (const TCase c : {TCase{"dvd5", 1800, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, true},
                          TCase{"700MB", 1800, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, false},
                          TCase{"95%", 1800, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, true},
                          TCase{"dvd5", 3600, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, false},
                          TCase{"95%", 3600, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, false},
                          TCase{"cd80", 1200, kSVCDTemplate, MPEGConfig_TargetMediaType_CD_80min, false},
                          TCase{"dvd9", 3600, kDVDTemplate, MPEGConfig_TargetMediaType_DVD_47GB, true}}) {
        SCOPED_TRACE(std::string(c.Fit) + " " + std::to_string(c.TrackSeconds));
        TMPEGEncodeJob job;
        FillJob(job, c.Template, c.TrackSeconds);
        // A percentage is a share of the job's medium, so the template must name one.
        ASSERT_NE(job.MPEG.WizardTargetMedia, MPEGConfig_TargetMediaType_Unknown); // for the shares
        const TFitTarget fit = ParseFit(c.Fit);
        ApplyFit(job, fit);
        EXPECT_EQ(job.MPEG.WizardTargetMedia, c.Medium);
        // ApplyFit turns off the automatic rate, so the rate it chose is the one the job keeps.
        EXPECT_FALSE(job.MPEG.WizardAutoCalcVideoBitRate);
        // Sizes are measured the way the fit counts them, to compare with the bytes it allows.
        auto measured = [&](const TMPEGEncodeJob& measuredJob) { return FittedSize(measuredJob, fit); };
        const int64_t wanted = FitBytes(job, fit);
        const TVideoRatePlan video = GetVideoRatePlan(job.MPEG);
        // VideoRate is in bit/s; a whole kbit/s rate is a multiple of 1000.
        EXPECT_EQ(video.VideoRate % 1000, 0);
        EXPECT_LE(measured(job), wanted);
        EXPECT_EQ(video.VideoRate == video.VideoRateHighest, c.AtHighest) << video.VideoRate;
        // Below the highest rate, one kbit/s more must overflow, which proves the chosen rate is
        // the highest that fits.
        if (video.VideoRate < video.VideoRateHighest) {
            TMPEGEncodeJob higher;
            // A copy, so raising its rate leaves the fitted job unchanged.
            higher.Assign(job);
            ASSERT_TRUE(SetVideoRate(higher, video.VideoRate + 1000));
            EXPECT_GT(measured(higher), wanted) << "rate " << video.VideoRate;
        }
        // The flat overhead of the rate summary misses the padding and navigation packs of some
        // forms and overcounts the packet headers of others: the fitted rate differs from the
        // planning's own operation by little.
        TMPEGEncodeJob planned;
        FillJob(planned, c.Template, c.TrackSeconds);
        SetTargetMedia(planned, c.Medium);
        if (fit.Kind == TFitKind::Size)
            SetVideoRateForSize(planned, fit.Bytes);
        else
            SetVideoRateForPercent(planned, fit.Kind == TFitKind::Percent ? fit.Percent : 100);
        ClampVideoBitRates(planned.MPEG);
        EXPECT_NEAR(GetVideoRatePlan(planned.MPEG).VideoRate, video.VideoRate, video.VideoRate / 50);
    }
}

TEST(FitApplication, AJobThatCannotFitSaysWhyWithTheNumbers) {
    TMPEGEncodeJob job;
    // Two tracks of 5400 s each make 10800 s.
    FillJob(job, kSVCDTemplate, 5400); // three hours
    // The job at the template's lowest rate on the CD medium; its size is the number the refusal
    // must quote.
    TMPEGEncodeJob lowest;
    lowest.Assign(job);
    SetTargetMedia(lowest, MPEGConfig_TargetMediaType_CD_80min);
    const TVideoRatePlan video = GetVideoRatePlan(lowest.MPEG);
    ASSERT_TRUE(SetVideoRate(lowest, video.VideoRateLowest));
    ClampVideoBitRates(lowest.MPEG);
    const int64_t size = FittedSize(lowest, ParseFit("cd80"));

    const std::string message = UsageMessage([&] { ApplyFit(job, ParseFit("cd80")); });
    for (const std::string& expected : {
             // 825229312 bytes are exactly 787 x 1048576, so 787.00 MiB.
             std::string("the job does not fit on CD-R 80min (VCD/SVCD) (825229312 bytes, 787.00 MiB): 03:00:00 of movie"),
             FormatText("the lowest video rate the template allows, %d kbit/s", video.VideoRateLowest / 1000),
             FormatText("makes %lld bytes", static_cast<long long>(size)),
             std::string("nothing was written"),
         })
        EXPECT_NE(message.find(expected), std::string::npos) << expected << "\nin: " << message;

    // A template that fixes its rate fits or not at that rate.
    TMPEGEncodeJob fixed;
    // Two tracks of 30 s make the one minute in the message. 10MB is 10000000 bytes, 9.54 MiB.
    FillJob(fixed, "vcd-pal", 30);
    const std::string fixedMessage = UsageMessage([&] { ApplyFit(fixed, ParseFit("10MB")); });
    EXPECT_NE(fixedMessage.find("does not fit in 10MB (10000000 bytes, 9.54 MiB): 00:01:00 of movie at the video "
                                "rate the template fixes, 1150 kbit/s, it makes "),
              std::string::npos)
        << fixedMessage;
    // 11MB is enough at the fixed rate, and the plan still reports the rate as fixed.
    ApplyFit(fixed, ParseFit("11MB"));
    EXPECT_TRUE(GetEncodePlan(fixed).VideoRateFixed);

    // A share of a medium nobody chose, and a rate control without size planning.
    TMPEGEncodeJob noMedium;
    FillJob(noMedium, kSVCDTemplate, 60);
    // A percentage cannot be applied without a medium to take it from.
    noMedium.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_Unknown;
    EXPECT_NE(UsageMessage([&] { ApplyFit(noMedium, ParseFit("90%")); }).find("names no medium"), std::string::npos);
    TMPEGEncodeJob quality;
    FillJob(quality, kSVCDTemplate, 60);
    // Constant-quality control has no size planning, so no fit can be applied to it.
    quality.MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    EXPECT_NE(UsageMessage([&] { ApplyFit(quality, ParseFit("cd80")); }).find("this one uses CQ"), std::string::npos);
}

// The plan's numbers are the planning's, for each shape of output.
TEST(EncodePlan, NumbersAreThePlanningsForEachKindOfOutput) {
    struct TCase {
        const char* Name;
        TMPEGConfig_OutputStreamType Type;
        TMPEGEncodeJob_OutputFileType FileType;
        bool Wave;
        // Each entry is a file's name and kind, separated by a space.
        std::vector<std::string> Files; // names and kinds
    };
    const TCase cases[] = {
        {"system", MPEG_OutputStreamType_System_VideoAudio, MPEGEncodeJob_OutputFileType_SingleFile, false,
         {"/plans/film.mpg system"}},
        {"separate streams and WAVE", MPEG_OutputStreamType_VideoAudio, MPEGEncodeJob_OutputFileType_SingleFile, true,
         {"/plans/film.m2v video", "/plans/film.mpa audio", "/plans/film.wav wave"}},
        {"per track", MPEG_OutputStreamType_System_VideoAudio, MPEGEncodeJob_OutputFileType_MultiFile, false,
         {"/plans/Movie_00 (part1).mpg system", "/plans/Movie_01 (part2).mpg system"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob job;
        // Both tracks run 0-1234.5 s; the second is then cut to start at 34.5 s, 1200 s long,
        // which is 30000 frames at 25 fps.
        FillJob(job, kDVDTemplate, 1234.5);
        job.SourceList[1].SourceRange.StartTime = 34.5; // 1200 s
        job.MPEG.OutputStreamType = c.Type;
        job.OutputFileType = c.FileType;
        job.OutputFolderName = "/plans";
        job.OutputOptionWaveFile = c.Wave;
        ApplyFit(job, ParseFit("95%"));
        const TEncodePlan plan = GetEncodePlan(job, ParseFit("95%"));

        ASSERT_EQ(plan.Tracks.size(), 2u);
        EXPECT_EQ(plan.Tracks[0].Frames, 30862); // trunc(25 x 1234.5 + 0.25)
        EXPECT_EQ(plan.Tracks[1].Frames, 30000);
        // The movie's frames are the sum of the tracks': 30862 + 30000.
        EXPECT_EQ(plan.Frames, 60862);
        EXPECT_EQ(plan.Duration, GetMovieDuration(job));
        // The duration is the frame count divided by the rate, exactly: 60862 / 25 = 2434.48 s.
        EXPECT_EQ(static_cast<long double>(plan.Frames) / GetFrameRateValue(job.MPEG.Video.FrameRate), plan.Duration);
        EXPECT_EQ(plan.Video, GetVideoRatePlan(job.MPEG));
        EXPECT_EQ(plan.Size, GetSizePlan(job.MPEG.GetRateSummary(0), plan.Duration));
        EXPECT_EQ(plan.FillPercent, FillPercent(job));
        // The allowed bytes are 95 % of the capacity rounded up: adding 99 before dividing by 100
        // makes the integer division round up.
        EXPECT_EQ(plan.FitBytes, (GetTargetMediaTypeInfo(MPEGConfig_TargetMediaType_DVD_47GB).Capacity * 95 + 99) / 100);
        EXPECT_EQ(plan.AudioRate, job.MPEG.Audio.BitRate);

        std::vector<std::string> files;
        int64_t total = 0;
        for (const TPlanFile& file : plan.Files) {
            files.push_back(file.Name + " " + file.Kind);
            total += file.EstimatedSize;
            // A file's reserved size is never below its estimate.
            EXPECT_GE(file.ReservedSize, file.EstimatedSize) << file.Name;
        }
        EXPECT_EQ(files, c.Files);
        EXPECT_EQ(plan.EstimatedTotal, total);
        // When a WAVE file is written, it is the last file of the plan.
        const int64_t wave = c.Wave ? plan.Files.back().EstimatedSize : 0;
        if (c.Type == MPEG_OutputStreamType_VideoAudio) {
            // Split by stream, the files add up to the whole output (give or take the rounding up
            // of each part).
            EXPECT_NEAR(static_cast<double>(total - wave), static_cast<double>(plan.Size.EstimatedSize), 4.0);
        } else {
            // A system stream counts the packs the multiplexer writes for its own pictures.
            for (size_t i = 0; i < plan.Files.size(); ++i) {
                // A single file is sized from the whole movie; per-track files from each track's
                // own frames and seconds.
                const bool whole = plan.Files.size() == 1;
                const int64_t frames = whole ? plan.Frames : plan.Tracks[i].Frames;
                const long double seconds = whole ? plan.Duration : plan.Tracks[i].Seconds;
                EXPECT_EQ(plan.Files[i].EstimatedSize, EstimateMultiplexedSize(job.MPEG, false, frames, seconds));
            }
        }
        if (c.Wave) {
            EXPECT_EQ(wave, EstimateWaveFileSize(job.MPEG.Audio, static_cast<double>(plan.Duration)));
        }
    }
}

TEST(EncodePlan, JsonHoldsTheSameNumbersAsThePlan) {
    TMPEGEncodeJob job;
    FillJob(job, kDVDTemplate, 1800);
    // A byte-count fit, so the JSON's fit part carries the bytes parsed.
    const TFitTarget fit = ParseFit("4480MiB");
    ApplyFit(job, fit);
    const TEncodePlan plan = GetEncodePlan(job, fit);
    const nlohmann::json json = nlohmann::json::parse(FormatPlanJson(plan));

    ASSERT_EQ(json["tracks"].size(), 2u);
    EXPECT_EQ(json["tracks"][1]["caption"], "part2");
    EXPECT_EQ(json["tracks"][1]["source"], "/plans/part2.avi");
    EXPECT_EQ(json["tracks"][1]["frames"], plan.Tracks[1].Frames);
    // The range end is written as a number of seconds.
    EXPECT_EQ(json["tracks"][1]["end"], 1800.0);
    EXPECT_EQ(json["frames"], plan.Frames);
    EXPECT_DOUBLE_EQ(json["duration"].get<double>(), static_cast<double>(plan.Duration));
    EXPECT_EQ(json["video"]["rate"], plan.Video.VideoRate);
    EXPECT_EQ(json["video"]["isAverage"], plan.Video.VideoRateIsAverage);
    EXPECT_EQ(json["video"]["lowest"], plan.Video.VideoRateLowest);
    EXPECT_EQ(json["audio"]["rate"], plan.AudioRate);
    EXPECT_EQ(json["totalRate"], plan.TotalRate);
    EXPECT_EQ(json["size"]["estimated"], plan.Size.EstimatedSize);
    EXPECT_EQ(json["files"][0]["name"], "/plans/film.mpg");
    EXPECT_EQ(json["files"][0]["estimatedSize"], plan.Files[0].EstimatedSize);
    EXPECT_EQ(json["estimatedTotal"], plan.EstimatedTotal);
    EXPECT_EQ(json["medium"]["capacity"], plan.Capacity);
    EXPECT_DOUBLE_EQ(json["medium"]["fillPercent"].get<double>(), plan.FillPercent);
    EXPECT_EQ(json["fit"]["target"], "4480MiB");
    EXPECT_EQ(json["fit"]["bytes"], int64_t{4480} * 1048576);

    // Without sound, a medium or a fit those parts are null.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    job.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_Unknown;
    // GetEncodePlan is called here without a fit target.
    const nlohmann::json bare = nlohmann::json::parse(FormatPlanJson(GetEncodePlan(job)));
    EXPECT_TRUE(bare["audio"].is_null());
    EXPECT_TRUE(bare["medium"].is_null());
    EXPECT_TRUE(bare["fit"].is_null());
    // The only file is the video stream.
    EXPECT_EQ(bare["files"][0]["kind"], "video");
}

// Two small sources: "a.y4m" (25 pictures at 25 fps, 1 s) and "b.y4m" (50 pictures, 2 s).
class PlanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        testing::WriteFileBytes(dir.File("a.y4m"), Y4MClip(64, 48, 25, "25:1"));
        testing::WriteFileBytes(dir.File("b.y4m"), Y4MClip(64, 48, 50, "25:1"));
    }

    // Runs "plan" on the PAL Video-CD template with JSON output, one --trim per entry, and both
    // sources as tracks 1 and 2.
    TRun Plan(const std::vector<std::string>& trims) const {
        std::vector<std::string> args = {"plan", "-t", "vcd-pal", "--json"};
        for (const std::string& trim : trims) {
            args.push_back("--trim");
            args.push_back(trim);
        }
        args.push_back(dir.File("a.y4m"));
        args.push_back(dir.File("b.y4m"));
        return RunQuillset(args);
    }

    testing::TempDir dir;
};

TEST_F(PlanCommand, TrimsSetTheTracksRanges) {
    struct TCase {
        std::vector<std::string> Trims;
        double Start[2];
        double End[2];
        int64_t Frames[2];
    };
    // "1=00:00.200-00:00.800" is 0.6 s, 15 frames at 25 fps; "1=0:00-00:00:00.5" gives 12 frames.
    // Frame ranges land a tenth of a millisecond inside the frame times: "2=10-19" runs from 10/25
    // + 0.0001 = 0.4001 to 20/25 - 0.0001 = 0.7999, which is 10 frames. "2=5-" starts at 0.2001
    // and leaves 45 of the 50 frames.
    const TCase cases[] = {
        {{}, {0, 0}, {1, 2}, {25, 50}},
        {{"1=00:00.200-00:00.800"}, {0.2, 0}, {0.8, 2}, {15, 50}},
        {{"2=5-", "1=0:00-00:00:00.5"}, {0, 0.2001}, {0.5, 2}, {12, 45}},
        {{"2=10-19"}, {0, 0.4001}, {1, 0.7999}, {25, 10}},
    };
    for (const TCase& c : cases) {
        const TRun run = Plan(c.Trims);
        ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
        const nlohmann::json json = nlohmann::json::parse(run.Out);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(json["tracks"][i]["start"].get<double>(), c.Start[i], 1e-9) << run.Out;
            EXPECT_NEAR(json["tracks"][i]["end"].get<double>(), c.End[i], 1e-9) << run.Out;
            EXPECT_EQ(json["tracks"][i]["frames"], c.Frames[i]) << run.Out;
        }
        // The single output is named after the first source.
        EXPECT_EQ(json["files"][0]["name"], dir.File("a.mpg"));
    }
}

TEST_F(PlanCommand, BadTrimsAreUsageErrors) {
    // Each bad trim must be a usage error that prints nothing on standard output.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"3=0-1"}, "there is no track 3 (the job has 2)"},
        {{"1=0-5", "1=10-20"}, "track 1 is trimmed twice"},
        {{"1=00:00.500-00:05.000"}, "it ends after the source"},
        {{"1=0:10"}, "a range is START-END"},
        {{"one=0-1"}, "it takes N=START-END"},
        {{"0=0-1"}, "it takes N=START-END"},
        {{"1="}, "it takes N=START-END"},
    };
    for (const auto& [trims, expected] : cases) {
        const TRun run = Plan(trims);
        EXPECT_EQ(run.Code, ExitUsage) << trims.front();
        EXPECT_NE(run.Err.find(expected), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

TEST_F(PlanCommand, PrintsAProjectsPlanAndStopsAnImpossibleFitWithoutWriting) {
    TMPEGEncodeJob job;
    // Three hours of movie in a saved project, its output placed in the test folder.
    FillJob(job, kSVCDTemplate, 5400);
    job.OutputFileName = dir.File("film.mpg");
    const std::string project = dir.File("film.qsp");
    job.SaveToFile(project);
    const std::string saved = testing::ReadFileBytes(project);

    // A fit given on the command line replans the saved project. The dvd5 target is 4200 x 1048576
    // = 4404019200 bytes.
    const TRun shown = RunQuillset({"plan", project, "--fit", "dvd5"});
    ASSERT_EQ(shown.Code, ExitSuccess) << shown.Err;
    for (const char* expected : {"2 tracks:\n", "  2 \"part2\": /plans/part2.avi\n",
                                 "Movie: 10800.000 s (03:00:00), 270000 frames at 25 fps\n", " (system): ",
                                 "Fitted to: DVD-R 4.7GB (UDF), 4200.00 MiB (4404019200 bytes)\n"})
        EXPECT_NE(shown.Out.find(expected), std::string::npos) << expected << "\nin:\n" << shown.Out;

    // Three hours cannot fit on the CD: the refusal prints nothing, leaves the project file's
    // bytes unchanged and writes no output.
    const TRun refused = RunQuillset({"plan", project, "--fit", "cd80"});
    EXPECT_EQ(refused.Code, ExitUsage);
    EXPECT_EQ(refused.Out, "");
    EXPECT_NE(refused.Err.find("does not fit on CD-R 80min"), std::string::npos) << refused.Err;
    EXPECT_EQ(testing::ReadFileBytes(project), saved);
    EXPECT_FALSE(std::filesystem::exists(dir.File("film.mpg")));

    // A project cannot be combined with -t, because the project carries a template of its own.
    const TRun mixed = RunQuillset({"plan", "-t", "vcd-pal", project});
    EXPECT_EQ(mixed.Code, ExitUsage);
    EXPECT_NE(mixed.Err.find("it brings its own template"), std::string::npos) << mixed.Err;
}

} // namespace
} // namespace quillset
