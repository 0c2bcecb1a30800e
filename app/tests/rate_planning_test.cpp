/*
 * Tests rate and size planning for encode jobs. It covers movie length counted in whole frames,
 * the summary line, the track-list checks, video-rate and size plans, how far the target medium
 * fills, the texts shown for the plan, and the setters that derive a video rate from a wanted size
 * or medium. Jobs come from FillPlanningJob. Several tests chain calls on one job, so each
 * expectation depends on the state left by the call before it, including
 * WizardAutoCalcVideoBitRate, which direct edits clear.
 */
#include "app/rate_planning.h"

#include <gtest/gtest.h>

#include "app/tests/planning_test_job.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FillPlanningJob;

// Capacity in bytes of the 80-minute CD medium; FillPercent divides by it. A capacity of 0 gives a
// fill of 0.
constexpr int64_t kCD80Capacity = 825229312;

// Limits: max 8000000, min 500000, lowest average 1000000.
void SetModeAndLimits(TMPEGVideoConfig& video, TMPEGVideoEncoder_RateControlMode mode) {
    video.RateControlMode = mode;
    video.MaxBitRate = 8000000;
    video.MinBitRate = 500000;
    video.MinAvgBitRate = 1000000;
}

} // namespace

// These PrintTo overloads sit in quillset beside the plan types, so argument-dependent lookup lets
// gtest print readable plans when an EXPECT_EQ fails.
void PrintTo(const TVideoRatePlan& plan, std::ostream* out) {
    *out << (plan.VideoRateIsAverage ? "average " : "maximum ") << plan.VideoRate << " in " << plan.VideoRateLowest
         << ".." << plan.VideoRateHighest;
}

void PrintTo(const TSizePlan& plan, std::ostream* out) {
    *out << (plan.EstimateIsAverage ? "average " : "maximum ") << plan.EstimatedSize << " in " << plan.LowestSize
         << ".." << plan.HighestSize;
}

namespace {

// Each track counts as a whole number of frames at the frame-rate code, and never fewer than one;
// the duration is the summed frames divided by the rate. In these cases the fractional parts .2,
// .625 and .686 are dropped while .875 rounds up, giving 1798, 86313, 24 and 25 frames.
TEST(RatePlanning, MovieLengthCountsWholeFramesPerTrackAsTheTimelineDoes) {
    struct Case {
        int32_t frameRateCode;
        std::vector<double> lengths;
        long double expected;
    };
    // As the cases pair them, code 4 means 30000/1001, code 1 means 24000/1001 and code 3 means 25
    // frames per second.
    const long double ntsc = 30000.0L / 1001;
    const long double film = 24000.0L / 1001;
    const Case cases[] = {
        {4, {60}, 1798 / ntsc},                  // 1798.2 frames
        {1, {3600}, 86313 / film},               // an hour of film rate
        {3, {0.985, 0.995}, (24 + 25) / 25.0L},  // 24.625 and 24.875 frames: a quarter frame rounds up
        {3, {0, -1, 10}, (1 + 1 + 250) / 25.0L}, // empty and unset ranges still give one frame
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        // The helper adds no tracks here; the loop below adds one per length, setting only
        // EndTime.
        FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 0, 0);
        job.MPEG.Video.FrameRate = c.frameRateCode;
        for (const double length : c.lengths)
            job.SourceList.Add().SourceRange.EndTime = length;
        EXPECT_NEAR(static_cast<double>(GetMovieDuration(job)), static_cast<double>(c.expected), 1e-12)
            << c.frameRateCode << " " << c.lengths.size();
    }
}

// Sub-ranges are counted in frames at 25 per second, inside the track's range; {5.0, 0.48} alone
// is 12 frames. An open end (-1) gives the same count as an end of 20. A sub-range wholly outside
// the range still counts one frame.
TEST(RatePlanning, ATrackWithSubRangesCountsTheFramesTheyKeepInsideItsRange) {
    struct Case {
        const char* name;
        double start, end;                          // the range (end below 0: the source's end)
        std::vector<std::pair<double, double>> subs; // start and length
        int64_t expected;
    };
    const Case cases[] = {
        {"whole-range", 0, 20, {}, 500},
        {"two-sub-ranges", 0, 20, {{1.0, 1.0}, {5.0, 0.48}}, 25 + 12},
        {"open-end", 0, -1, {{1.0, 1.0}, {5.0, 0.48}}, 25 + 12},
        {"cut-by-the-range", 2, 20, {{1.0, 2.0}, {19.0, 4.0}}, 25 + (500 - 475 + 1)},
        {"outside-the-range", 0, 2, {{10.0, 1.0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob_Source_Range range;
        range.StartTime = c.start;
        range.EndTime = c.end;
        for (const auto& [start, length] : c.subs) {
            TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList.Add();
            sub.StartTime = start;
            sub.Length = length;
        }
        EXPECT_EQ(GetTrackFrameCount(range, 25), c.expected);
    }
}

// The line reads "size fps / Hz channels / m min ss sec", with the seconds rounded up. For
// example, 600.05 s shows as 10 min 01 sec. Channel modes 0, 1 and 3 show as Stereo, Joint-stereo
// and Mono, and a missing stream shows as "No video" or "No audio".
TEST(RatePlanning, SummaryLineShowsPictureSoundAndLength) {
    struct Case {
        TMPEGConfig_OutputStreamType type;
        int32_t channelMode;
        double seconds;
        const char* expected;
    };
    const Case cases[] = {
        {MPEG_OutputStreamType_System_VideoAudio, 1, 60, "352x240 25 fps / 44100 Hz Joint-stereo / 1 min 00 sec"},
        {MPEG_OutputStreamType_VideoOnly, 0, 600.05, "352x240 25 fps / No audio / 10 min 01 sec"},
        {MPEG_OutputStreamType_AudioOnly, 3, 5, "No video / 44100 Hz Mono / 0 min 05 sec"},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, c.seconds);
        job.MPEG.Audio.ChannelMode = c.channelMode;
        EXPECT_EQ(GetJobSummaryText(job), c.expected);
    }
    TMPEGEncodeJob ntsc;
    FillPlanningJob(ntsc, MPEG_OutputStreamType_System_VideoAudio, 60);
    ntsc.MPEG.Video.FrameRate = 4; // 1798 frames: 59.99 s, shown rounded up
    EXPECT_EQ(GetJobSummaryText(ntsc), "352x240 29.97 fps / 44100 Hz Stereo / 1 min 00 sec");
}

// The checks run in order: no tracks, then the 3-hour (10800 s) Linear PCM limit, then missing
// source files. The PCM limit is reported even when sources are missing, exactly 3 hours passes,
// and a video-only output skips it. Only the start of each message is compared.
TEST(RatePlanning, TrackListChecksComeInOrder) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("there.avi"), "x");
    struct Case {
        const char* name;
        int tracks;
        double seconds;
        bool linearPCM;
        TMPEGConfig_OutputStreamType type;
        int missing;         // tracks whose native source file is missing
        const char* message; // start of the message, empty when the check passes
    };
    const Case cases[] = {
        {"no tracks", 0, 0, false, MPEG_OutputStreamType_System_VideoAudio, 0,
         "There is no clip available.\n\nPlease add at least one clip to the list by \"add\" button."},
        {"Linear PCM over 3 hours before missing files", 2, 5400.1, true, MPEG_OutputStreamType_System_VideoAudio, 2,
         "The movie is too long to output.\n\nThe file can not exceed 3 hours(180 min) if audio format is Linear "
         "PCM."},
        {"Linear PCM of exactly 3 hours", 1, 10800, true, MPEG_OutputStreamType_System_VideoAudio, 0, ""},
        {"a long video-only output writes no Linear PCM", 1, 20000, true, MPEG_OutputStreamType_VideoOnly, 0, ""},
        {"missing files", 3, 60, false, MPEG_OutputStreamType_System_VideoAudio, 2,
         "These source files do not exist:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, c.seconds, c.tracks);
        if (c.linearPCM)
            job.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_LinearPCM;
        // The first `missing` tracks point at files that are never written; the rest share one
        // file that exists.
        for (int i = 0; i < c.tracks; ++i)
            job.SourceList[i].SourceFileAccessIdentifier.SetNativePath(
                i < c.missing ? dir.File("gone" + std::to_string(i) + ".avi") : dir.File("there.avi"));
        const TTrackListCheck check = CheckTrackList(job);
        EXPECT_EQ(check.Passed, c.message[0] == '\0');
        EXPECT_EQ(check.Message.substr(0, std::string(c.message).size()), c.message);
    }
    // The missing files are listed for the user to locate them again.
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60, 3);
    job.SourceList[0].SourceFileAccessIdentifier.SetNativePath(dir.File("there.avi"));
    job.SourceList[1].SourceFileAccessIdentifier.SetNativePath(dir.File("a.avi"));
    job.SourceList[2].SourceFileAccessIdentifier.SetNativePath(dir.File("b.avi"));
    const TTrackListCheck check = CheckTrackList(job);
    ASSERT_EQ(check.MissingSources.size(), 2u);
    // TrackIndex keeps the track's position in the list, 2 for b.avi. Each missing path is
    // followed by its clip caption in the message.
    EXPECT_EQ(check.MissingSources[1].TrackIndex, 2);
    EXPECT_EQ(check.Caption, "Correct source file name");
    EXPECT_NE(check.Message.find(dir.File("a.avi") + " (clip \"Clip 1\")\n" + dir.File("b.avi")), std::string::npos)
        << check.Message;
}

// CBR plans its rate as an average, between MinAvgBitRate and MaxBitRate. Two-pass takes
// VBR_AvgBitRate between max(200000, 1000000) and VBR_MaxBitRate. Manual VBR plans a maximum,
// MVBR_MaxBitRate, between MVBR_MinBitRate and the MaxBitRate limit. The fields are, in order:
// is-average, rate, lowest, highest.
TEST(RatePlanning, VideoRatePlanFollowsTheRateMode) {
    struct Case {
        TMPEGVideoEncoder_RateControlMode mode;
        TVideoRatePlan expected;
    };
    const Case cases[] = {
        {MPEGVideoEncoder_RateControlMode_CBR, {true, 4000000, 1000000, 8000000}},
        {MPEGVideoEncoder_RateControlMode_VBR_2PASS, {true, 3000000, 1000000, 6000000}}, // max(min, lowest avg)
        {MPEGVideoEncoder_RateControlMode_VBR_Manual, {false, 5000000, 200000, 8000000}},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60);
        TMPEGVideoConfig& video = job.MPEG.Video;
        SetModeAndLimits(video, c.mode);
        video.VBR_AvgBitRate = 3000000;
        video.VBR_MaxBitRate = 6000000;
        video.VBR_MinBitRate = 200000;
        video.MVBR_MaxBitRate = 5000000;
        video.MVBR_MinBitRate = 200000;
        EXPECT_EQ(GetVideoRatePlan(job.MPEG), c.expected) << c.mode;
    }
}

// The fields are, in order: estimate, is-average, lowest, highest. Sizes are rate × 10 / 8,
// rounded up, so 4000001 bit/s gives 5000001.25, which becomes 5000002. The lowest size of 1250000
// comes from the 1000000 limit. The third case's highest size, 7500000, follows its 6000000
// maximum and not the 9000000 limit.
TEST(RatePlanning, SizePlanTakesItsRatesFromTheSummary) {
    struct Case {
        bool constant;
        int32_t avg, max, min, minAvgLimit, maxLimit;
        TSizePlan expected; // for 10 seconds
    };
    const Case cases[] = {
        {true, 4000001, 4000001, 4000001, 1000000, 9000000, {5000002, true, 1250000, 11250000}},
        {false, -1, 6000000, 300000, 300000, 9000000, {7500000, false, 375000, 11250000}},
        {false, 3000000, 6000000, 300000, 1000000, 9000000, {3750000, true, 1250000, 7500000}},
    };
    for (const Case& c : cases) {
        TMPEGConfig_RateSummary summary;
        summary.IsConstant = c.constant;
        summary.TotalAvgBitRate = c.avg;
        summary.TotalMaxBitRate = c.max;
        summary.TotalMinBitRate = c.min;
        summary.TotalMinAvgLimit = c.minAvgLimit;
        summary.TotalMaxLimit = c.maxLimit;
        EXPECT_EQ(GetSizePlan(summary, 10), c.expected) << c.avg;
    }
}

// FillPercent divides the medium estimate by the capacity and multiplies by 100, and a zero
// capacity gives 0. The CD-80 medium counts the pack overhead even for separate streams. CD-700MB
// counts (4000000 + 224000) × 600 / 8 = 316800000 without overhead.
TEST(RatePlanning, FillPercentMeasuresTheMediumWithItsOverhead) {
    struct Case {
        TMPEGConfig_OutputStreamType type;
        TMPEGConfig_TargetMediaType media;
        int64_t bytes; // the medium's estimate for 600 seconds
        int64_t capacity;
    };
    // With the 2048/2012 pack overhead: ceil(4000000 x 2048 / 2012) + ceil(224000 x 2048 / 2012)
    // = 4071571 + 228008 bit/s, 600 s of it 322468425 bytes.
    const Case cases[] = {
        {MPEG_OutputStreamType_System_VideoAudio, MPEGConfig_TargetMediaType_CD_80min, 322468425, kCD80Capacity},
        {MPEG_OutputStreamType_VideoAudio, MPEGConfig_TargetMediaType_CD_80min, 322468425, kCD80Capacity},
        {MPEG_OutputStreamType_VideoAudio, MPEGConfig_TargetMediaType_CD_700MB, 316800000, 728760320},
        {MPEG_OutputStreamType_System_VideoAudio, MPEGConfig_TargetMediaType_Unknown, 322468425, 0},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 600);
        job.MPEG.WizardTargetMedia = c.media;
        const double expected =
            c.capacity > 0 ? static_cast<double>(c.bytes) / static_cast<double>(c.capacity) * 100 : 0;
        EXPECT_DOUBLE_EQ(FillPercent(job), expected) << int(c.type) << " " << int(c.media);
        // MediaSize is what FillPercent measures, and Size is the plain file estimate; the two can
        // differ.
        const TRatePlan plan = GetRatePlan(job);
        EXPECT_EQ(plan.MediaSize.EstimatedSize, c.bytes);
        // The size field itself counts no overhead for separate elementary streams.
        EXPECT_EQ(plan.Size.EstimatedSize, c.type == MPEG_OutputStreamType_VideoAudio ? 316800000 : 322468425);
    }
}

// 6000 s at the overhead rates gives 3224684250 bytes. That is 3075.30 MiB and 390.76 % of the CD,
// so the plan is marked overfull. The video rate is shown in kbit/s.
TEST(RatePlanning, RatePlanTextsShowTheFields) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 6000);
    job.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_CD_80min;
    TRatePlanTexts texts = GetRatePlanTexts(job, GetRatePlan(job));
    EXPECT_EQ(texts.VideoRateLabel, "Average &video bitrate:");
    EXPECT_EQ(texts.VideoRate, "4000");
    EXPECT_EQ(texts.SizeLabel, "Estimated &file size:");
    EXPECT_EQ(texts.Size, "3075.30"); // 3224684250 bytes
    EXPECT_EQ(texts.Percent, "390.76");
    EXPECT_TRUE(texts.PercentOverfull);
    EXPECT_EQ(texts.AudioRates.front(), "64"); // layer II stereo
    EXPECT_EQ(texts.AudioRates.back(), "384");

    // With no video stream the rate shows "(None)". With no audio stream the audio list holds just
    // one "(None)" entry.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_AudioOnly;
    texts = GetRatePlanTexts(job, GetRatePlan(job));
    EXPECT_EQ(texts.VideoRate, "(None)");
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
    texts = GetRatePlanTexts(job, GetRatePlan(job));
    EXPECT_EQ(texts.AudioRates, std::vector<std::string>{"(None)"});

    // Kbit entries are multiplied by 1000 and truncated, so 4500.9999 gives 4500999, and are
    // capped at INT32_MAX. MiB entries are multiplied by 1048576, and negative ones give 0.
    EXPECT_EQ(RateFromKbitEntry(4500.9999), 4500999);
    EXPECT_EQ(RateFromKbitEntry(1e12), INT32_MAX);
    EXPECT_EQ(SizeFromMiBEntry(1.5), 1572864);
    EXPECT_EQ(SizeFromMiBEntry(-3), 0);
}

// The selected index points at the configured rate when it is offered, at the highest rate when
// the configured one is above the list, and at index 0 otherwise. A video-only output offers no
// rates.
TEST(RatePlanning, AudioRateChoiceClampsIntoTheOfferedRates) {
    struct Case {
        int32_t bitRate;
        int32_t selected; // the rate selected
    };
    const Case cases[] = {
        {224000, 224000},
        {500000, 384000}, // above the list: its highest
        {200000, 64000},  // not offered: the first entry
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60);
        job.MPEG.Audio.BitRate = c.bitRate;
        const TAudioRateChoice choice = GetAudioRateChoice(job.MPEG);
        ASSERT_GE(choice.SelectedIndex, 0);
        EXPECT_EQ(choice.Rates[choice.SelectedIndex], c.selected) << c.bitRate;
    }
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoOnly, 60);
    EXPECT_TRUE(GetAudioRateChoice(job.MPEG).Rates.empty());
}

// The wanted bytes over 100 s give a total rate, for example 50012500 × 8 / 100 = 4001000. The
// audio and the pack overhead are taken off, the result is rounded down to whole kbit, and it is
// then held between the larger of MinAvgBitRate and 1000, and 100000000. A MinAvgBitRate of
// 4000500 is kept exactly, without rounding. The automatic flag is cleared.
TEST(RatePlanning, WantedSizeGivesAVideoRateInWholeKilobits) {
    struct Case {
        const char* name;
        TMPEGConfig_OutputStreamType type;
        int64_t bytes; // over 100 seconds
        int32_t minAvgRate;
        int32_t expected;
    };
    const Case cases[] = {
        {"exact multiple of 1000", MPEG_OutputStreamType_VideoOnly, 50012500, 0, 4001000},
        {"rounded down", MPEG_OutputStreamType_VideoOnly, 50006250, 0, 4000000},
        {"the lowest allowed rate is higher", MPEG_OutputStreamType_VideoOnly, 50006250, 4000500, 4000500},
        {"at least 1000", MPEG_OutputStreamType_VideoOnly, 1, 0, 1000},
        {"the highest allowed rate", MPEG_OutputStreamType_VideoOnly, int64_t{1} << 50, 0, 100000000},
        // R = 4800000; (R - 224000 x 2048 / 2012) / (2048 / 2012) = 4491624.9...
        {"sound and overhead taken off", MPEG_OutputStreamType_System_VideoAudio, 60000000, 0, 4491000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job;
        FillPlanningJob(job, c.type, 100);
        job.MPEG.Video.MinAvgBitRate = c.minAvgRate;
        job.MPEG.WizardAutoCalcVideoBitRate = true;
        ASSERT_TRUE(SetVideoRateForSize(job, c.bytes));
        EXPECT_EQ(job.MPEG.Video.CBR_BitRate, c.expected);
        EXPECT_FALSE(job.MPEG.WizardAutoCalcVideoBitRate);
    }
}

// For two-pass, only VBR_AvgBitRate changes. With EnableVideoSize, the 720-wide item needs at
// least 2000000 bit/s: 25000000 bytes over 100 s reaches it, while 1000000 bit/s falls back to the
// 352-wide item.
TEST(RatePlanning, WantedSizeSetsTheAverageOfTwoPassAndFollowsTheSizeList) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_VideoOnly, 100);
    TMPEGConfig& config = job.MPEG;
    config.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    config.Video.VBR_MaxBitRate = 8000000;
    config.Video.VBR_MinBitRate = 300000;
    config.WizardAutoChooseList.EnableVideoSize = true;
    for (const auto& [width, minRate] : {std::pair{352, 0}, std::pair{720, 2000000}}) {
        auto& item = config.WizardAutoChooseList.VideoSize.Add();
        item.Width = width;
        item.Height = 480;
        item.MinVideoBitRate = minRate;
        item.FrameRate = 3;
    }
    ASSERT_TRUE(SetVideoRateForSize(job, 25000000)); // 2000000 bit/s
    EXPECT_EQ(config.Video.VBR_AvgBitRate, 2000000);
    EXPECT_EQ(config.Video.VBR_MaxBitRate, 8000000);
    EXPECT_EQ(config.Video.VBR_MinBitRate, 300000);
    EXPECT_EQ(config.Video.Width, 720);
    ASSERT_TRUE(SetVideoRateForSize(job, 12500000)); // 1000000 bit/s
    EXPECT_EQ(config.Video.Width, 352);
}

// The automatic rate fills the medium in whole kbit, but never beyond the highest allowed size.
// With a 5000000 limit, that size is (ceil(5000000 × 2048 / 2012) + 228008) × 600 / 8 = 398810400
// bytes. The call sets the automatic flag, and it returns false when nothing moves or the medium
// has no capacity.
TEST(RatePlanning, AutomaticRateFillsTheMediumAsFarAsTheLimitsAllow) {
    struct Case {
        const char* name;
        int32_t maxRate;
        int32_t expectedRate;
    };
    const Case cases[] = {
        // 825229312 bytes over 600 s less the sound: 10585645 bit/s, in whole kilobits.
        {"the medium fills", 0, 10585000},
        // The highest allowed size (5000000 + 224000 bit/s with overhead) is below the capacity.
        {"only up to the highest allowed size", 5000000, 5000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job;
        FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 600);
        job.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_CD_80min;
        job.MPEG.Video.MaxBitRate = c.maxRate;
        EXPECT_TRUE(AutoCalcVideoBitRate(job));
        EXPECT_EQ(job.MPEG.Video.CBR_BitRate, c.expectedRate);
        EXPECT_TRUE(job.MPEG.WizardAutoCalcVideoBitRate);
        const TRatePlan plan = GetRatePlan(job);
        EXPECT_LE(plan.FillPercent, 100);
        EXPECT_LE(plan.MediaSize.EstimatedSize, plan.MediaSize.HighestSize);
        EXPECT_FALSE(AutoCalcVideoBitRate(job)) << "a second run moves nothing";
    }
    TMPEGEncodeJob capped;
    FillPlanningJob(capped, MPEG_OutputStreamType_System_VideoAudio, 600);
    capped.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_CD_80min;
    capped.MPEG.Video.MaxBitRate = 5000000;
    AutoCalcVideoBitRate(capped);
    EXPECT_EQ(GetRatePlan(capped).MediaSize.EstimatedSize, 398810400); // the highest allowed size
    EXPECT_NEAR(FillPercent(capped), 398810400.0 / kCD80Capacity * 100, 1e-9);

    // A medium without a capacity has nothing to fill.
    TMPEGEncodeJob unknown;
    FillPlanningJob(unknown, MPEG_OutputStreamType_System_VideoAudio, 600);
    EXPECT_FALSE(AutoCalcVideoBitRate(unknown));
    // The rate stays at FillPlanningJob's 4000000.
    EXPECT_EQ(unknown.MPEG.Video.CBR_BitRate, 4000000);
}

// Each direct edit that applies clears the automatic flag, and a refused edit leaves it set. A
// video rate of 5000 is stored as 10000. Read-only flags refuse their edits, and the CQ mode
// refuses size-based and medium edits, so the stored rate stays at 10000 to the end.
TEST(RatePlanning, DirectEditsClearTheAutomaticRateAndRespectTheStep) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60);
    // Sets the automatic flag again before each edit; the assignment's value is returned.
    auto automatic = [&job] { return job.MPEG.WizardAutoCalcVideoBitRate = true; };

    automatic();
    EXPECT_TRUE(SetVideoRate(job, 5000));
    EXPECT_EQ(job.MPEG.Video.CBR_BitRate, 10000);
    EXPECT_FALSE(job.MPEG.WizardAutoCalcVideoBitRate);

    automatic();
    EXPECT_FALSE(SetAudioBitRate(job, 200000)) << "not an offered rate";
    EXPECT_TRUE(job.MPEG.WizardAutoCalcVideoBitRate);
    EXPECT_TRUE(SetAudioBitRate(job, 192000));
    EXPECT_EQ(job.MPEG.Audio.BitRate, 192000);
    EXPECT_FALSE(job.MPEG.WizardAutoCalcVideoBitRate);

    automatic();
    EXPECT_TRUE(SetTargetMedia(job, MPEGConfig_TargetMediaType_DVD_47GB));
    EXPECT_EQ(job.MPEG.WizardTargetMedia, MPEGConfig_TargetMediaType_DVD_47GB);
    EXPECT_FALSE(job.MPEG.WizardAutoCalcVideoBitRate);

    job.MPEG.Audio.BitRate_ReadOnly = true;
    EXPECT_FALSE(SetAudioBitRate(job, 224000));
    job.MPEG.Video.RateControlMode_ReadOnly = true;
    EXPECT_FALSE(SetVideoRate(job, 3000000));
    EXPECT_FALSE(SetVideoRateForSize(job, 1000000));
    job.MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ; // no size planning
    EXPECT_FALSE(SetVideoRateForPercent(job, 50));
    EXPECT_FALSE(SetTargetMedia(job, MPEGConfig_TargetMediaType_CD_74min));
    EXPECT_EQ(job.MPEG.Video.CBR_BitRate, 10000);
}

// The average is held between MinAvgBitRate and MaxBitRate, the maximum is capped at MaxBitRate,
// and the minimum is raised to MinBitRate but never above the maximum. For example,
// 700000/9000000/100000 becomes 1000000/8000000/500000. The function returns true when anything
// moved, and an average of -1 stays -1.
TEST(RatePlanning, LeavingTheStepClampsTheRatesIntoTheLimits) {
    struct Case {
        const char* name;
        TMPEGVideoEncoder_RateControlMode mode;
        int32_t avg, max, min; // before
        int32_t expectedAvg, expectedMax, expectedMin;
        bool changed;
    };
    const Case cases[] = {
        {"two-pass inside the limits", MPEGVideoEncoder_RateControlMode_VBR_2PASS, 3000000, 6000000, 600000, 3000000,
         6000000, 600000, false},
        {"two-pass outside", MPEGVideoEncoder_RateControlMode_VBR_2PASS, 700000, 9000000, 100000, 1000000, 8000000,
         500000, true},
        {"two-pass minimum above the maximum", MPEGVideoEncoder_RateControlMode_VBR_2PASS, 3000000, 2000000, 2500000,
         2000000, 2000000, 2000000, true},
        {"CBR below the lowest average", MPEGVideoEncoder_RateControlMode_CBR, 800000, 800000, 800000, 1000000, 1000000,
         1000000, true},
        {"CBR above the maximum", MPEGVideoEncoder_RateControlMode_CBR, 9000000, 9000000, 9000000, 8000000, 8000000,
         8000000, true},
        {"no average inside the limits", MPEGVideoEncoder_RateControlMode_VBR_Manual, -1, 5000000, 600000, -1, 5000000,
         600000, false},
        {"no average outside", MPEGVideoEncoder_RateControlMode_VBR_Manual, -1, 9000000, 0, -1, 8000000, 500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job;
        FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60);
        TMPEGVideoConfig& video = job.MPEG.Video;
        SetModeAndLimits(video, c.mode);
        // The rates are written and read back through the settings of the current rate mode.
        video.SetBitRates(c.avg, c.max, c.min);
        EXPECT_EQ(ClampVideoBitRates(job.MPEG), c.changed);
        const TMPEGVideoConfig_RateSettings rates = video.GetRateSettings();
        EXPECT_EQ(rates.AvgBitRate, c.expectedAvg);
        EXPECT_EQ(rates.MaxBitRate, c.expectedMax);
        EXPECT_EQ(rates.MinBitRate, c.expectedMin);
    }
}

// LeaveRatePlanning first clamps the rates and reports this in JobChanged. If the medium would
// then overflow, it asks a YesNo warning on DiskCapacity. No fails with an empty message and Yes
// passes. At 60 s the movie fits, so no question comes.
TEST(RatePlanning, LeavingTheStepAsksWhenTheMediumOverflows) {
    std::vector<TPlanningQuestion> asked;
    TPlanningAnswer answer = TPlanningAnswer::No;
    const TPlanningAsker ask = [&](const TPlanningQuestion& question) {
        asked.push_back(question);
        return answer;
    };
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 6000);
    job.MPEG.WizardTargetMedia = MPEGConfig_TargetMediaType_CD_80min;
    // A lowest average of 4500000, above the CBR rate of 4000000, makes the first call raise the
    // rate; the later calls find nothing left to clamp.
    job.MPEG.Video.MinAvgBitRate = 4500000;

    TPlanningCheck check = LeaveRatePlanning(job, ask);
    EXPECT_FALSE(check.Passed);
    EXPECT_TRUE(check.Message.empty());
    EXPECT_TRUE(check.JobChanged) << "the rate was lifted to the lowest average";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Topic, TPlanningTopic::DiskCapacity);
    EXPECT_EQ(asked[0].Kind, TPlanningQuestionKind::Warning);
    EXPECT_EQ(asked[0].Buttons, TPlanningButtons::YesNo);
    EXPECT_EQ(asked[0].Caption, "Quillset");
    EXPECT_EQ(asked[0].Text, "The file you are going to create may exceed the size of disk\nyou have chosen, as a "
                             "result, the MPEG file may not be written\non the disk.\n\nDo you wish to continue?");

    answer = TPlanningAnswer::Yes;
    check = LeaveRatePlanning(job, ask);
    EXPECT_TRUE(check.Passed);
    EXPECT_FALSE(check.JobChanged);

    asked.clear();
    job.SourceList[0].SourceRange.EndTime = 60;
    EXPECT_TRUE(LeaveRatePlanning(job, ask).Passed);
    EXPECT_TRUE(asked.empty());
}

} // namespace
} // namespace quillset
