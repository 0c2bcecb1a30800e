// The disc options of the encode command: chapter times as users write them, and the checks of
// --author against the template and the other options.
#include "app/cli/disc_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/tests/cli_test_support.h"
#include "config/job/encode_job.h"
#include "encoder/mux/system_encode_config.h"

namespace quillset {
namespace {

TEST(DiscOptions, ChapterTimesAreSecondsOrTimeCodes) {
    const struct {
        const char* text;
        double seconds;
    } good[] = {{"90", 90}, {"2.5", 2.5}, {"1:30", 90}, {"0:01:30.5", 90.5}, {"1:00:00", 3600}, {"0", 0}};
    for (const auto& c : good)
        EXPECT_DOUBLE_EQ(ParseChapterTime("--chapters-every", c.text), c.seconds) << c.text;
    // Each of these throws EUsageError: empty text, a word, a sign, a unit suffix, 75 in a field
    // below a larger one, exponent notation, four fields, an empty leading field and two decimal
    // points.
    for (const char* bad : {"", "abc", "-5", "5s", "1:75", "1e3", "1:2:3:4", ":30", "1.2.3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseChapterTime("--chapters-at", bad), EUsageError);
    }
    // A comma list keeps the order it was given in rather than being sorted, and one empty item
    // refuses the whole list.
    EXPECT_EQ(ParseChapterTimes("--chapters-at", "5,1:00,2.25"), (std::vector<double>{5, 60, 2.25}));
    EXPECT_THROW(ParseChapterTimes("--chapters-at", "5,,6"), EUsageError);
}

TEST(DiscOptions, ChaptersGoIntoTheJobAndCDsGetAStreamPerTrack) {
    TMPEGEncodeJob job;
    job.OutputFileName = "/out/movie.mpg";
    TDiscOptions options;
    // "5:00" becomes an interval of 300 s, and ChaptersAt is stored back as seconds text,
    // "60,90.5".
    options.ChaptersEvery = "5:00";
    options.ChaptersAt = "1:00,90.5";
    // NoTrackChapters turns off the chapter mark at the start of each track.
    options.NoTrackChapters = true;
    ApplyDiscOptions(job, options, TDiscKind::VideoCD);
    EXPECT_EQ(job.Chapters.Interval, 300);
    EXPECT_EQ(job.Chapters.Times, "60,90.5");
    EXPECT_FALSE(job.Chapters.AtTrackStarts);
    // A Video CD gets one file per track in the folder of the output name; DiscBaseName is the
    // output name without its extension.
    EXPECT_EQ(job.OutputFileType, MPEGEncodeJob_OutputFileType_MultiFile);
    EXPECT_EQ(job.OutputFolderName, "/out");
    EXPECT_EQ(DiscBaseName(job), "/out/movie");

    TMPEGEncodeJob dvd;
    // A DVD keeps a single output file, even with default options.
    ApplyDiscOptions(dvd, {}, TDiscKind::DVD);
    EXPECT_EQ(dvd.OutputFileType, MPEGEncodeJob_OutputFileType_SingleFile);
    options = {};
    options.ChaptersEvery = "0.5";
    // Chapters half a second apart are refused for a DVD.
    EXPECT_THROW(ApplyDiscOptions(dvd, options, TDiscKind::DVD), EUsageError);
}

TEST(DiscOptions, AuthoringNeedsATemplateOfItsDisc) {
    TMPEGEncodeJob job;
    // The job writes an MPEG-2 program stream with video and sound, the kind of stream these cases
    // check DVD authoring against.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
    job.MPEG.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    struct Case {
        const char* author;
        const char* titles;
        bool image;
        bool refused;
    };
    // For this stream type, DVD authoring takes an image or track titles but refuses chapter
    // titles, and the other discs are refused. Titles or an image without an author are refused,
    // and no disc options at all pass.
    const Case cases[] = {
        {"dvd", "", true, false},   {"dvd", "track", false, false}, {"dvd", "chapter", false, true},
        {"vcd", "", false, true},   {"svcd", "", false, true},      {"bluray", "", false, true},
        {"", "track", false, true}, {"", "", true, true},           {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.author) + " " + c.titles);
        TDiscOptions options;
        options.Author = c.author;
        options.Titles = c.titles;
        options.Image = c.image;
        if (c.refused)
            EXPECT_THROW(CheckDiscOptions(options, job), EUsageError);
        else
            EXPECT_NO_THROW(CheckDiscOptions(options, job));
    }
    // With a Video-CD stream type, "vcd" passes and the check returns its disc kind, but an image
    // is then refused.
    job.MPEG.System.StreamType = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    TDiscOptions vcd;
    vcd.Author = "vcd";
    EXPECT_EQ(CheckDiscOptions(vcd, job), TDiscKind::VideoCD);
    vcd.Image = true;
    EXPECT_THROW(CheckDiscOptions(vcd, job), EUsageError);
}

// Pictures and sound encoded as they are make no disc: the options are refused, not ignored.
TEST(DiscOptions, DirectSourcesRefuseTheDiscOptions) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--author", "vcd"}, {"--chapters-every", "5"}, {"--chapters-at", "1,2"}}) {
        // The output folder does not exist, so a run that got past the option checks would fail in
        // a different way; the usage exit code and the message show the refusal came first.
        std::vector<std::string> args = {"encode", "-t", "vcd-pal", "--demo=1", "-o", "/nonexistent/x"};
        args.insert(args.end(), extra.begin(), extra.end());
        const testing::TRun run = testing::RunQuillset(args);
        EXPECT_EQ(run.Code, ExitUsage) << extra.front();
        EXPECT_NE(run.Err.find("are for movie files and projects"), std::string::npos) << run.Err;
    }
}

// Fitted to a DVD-5, the streams alone fill it; the disc with its navigation files and file system
// fits only when the fit left room for them. The plan shows the title with its chapters.
TEST(DiscOptions, AFittedDiscLeavesRoomForItsOverhead) {
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "with room" : "streams alone");
        TMPEGEncodeJob job;
        std::ostringstream err;
        // The template is loaded by its short name with no settings overridden.
        LoadTemplateWithSettings("dvd-pal-4:3-mpa", {}, job.MPEG, err);
        // Two tracks of an hour each, 7200 s in all, from the start of each source.
        for (int i = 0; i < 2; ++i) {
            TMPEGEncodeJob_Source& track = job.SourceList.Add();
            track.Caption = "part" + std::to_string(i + 1);
            track.SourceFileAccessIdentifier.SetNativePath("/plans/part" + std::to_string(i + 1) + ".avi");
            track.SourceRange.StartTime = 0;
            track.SourceRange.EndTime = 3600;
        }
        job.OutputFileName = "/plans/film.mpg";
        TDiscOptions options;
        options.ChaptersEvery = "20:00";
        ApplyDiscOptions(job, options, TDiscKind::DVD);
        const TFitTarget fit = ParseFit("dvd5");
        // The overhead is measured once, on the unfitted plan with no capacity. It is then either
        // left out of the fit or reserved by FitWithAuthoringRoom before the fit is applied.
        const int64_t overhead = PlanDisc(GetEncodePlan(job), job, TDiscKind::DVD, false, 0).Overhead;
        ApplyFit(job, room ? FitWithAuthoringRoom(job, fit, overhead) : fit);
        const TEncodePlan plan = GetEncodePlan(job, fit);
        const TPlanDisc disc = PlanDisc(plan, job, TDiscKind::DVD, false, plan.Capacity);
        EXPECT_EQ(disc.Kind, "DVD");
        ASSERT_EQ(disc.Titles.size(), 1u);
        // Chapters every 1200 s from 0 across 7200 s give six marks, with none at the very end.
        EXPECT_EQ(disc.Titles[0].Chapters, (std::vector<double>{0, 1200, 2400, 3600, 4800, 6000}));
        EXPECT_EQ(disc.Overhead, overhead);
        // The capacity of a DVD-5, in bytes.
        EXPECT_EQ(disc.Capacity, 4404019200);
        // Both fits fill more than 99% of the disc, but only the one that left room stays at or
        // below 100% once the overhead is added.
        EXPECT_EQ(disc.FillPercent <= 100.0, room) << disc.FillPercent;
        EXPECT_GT(disc.FillPercent, 99.0);
    }
}

} // namespace
} // namespace quillset
