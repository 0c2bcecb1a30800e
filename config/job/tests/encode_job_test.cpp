/*
 * Tests the in-memory behaviour of encode jobs and their tracks: deep copying and resetting, track
 * defaults, converting frame ranges to times, reordering tracks, the output type text and wave
 * format drawn from the MPEG configuration, per-track output names and the search for missing
 * sources.
 */
#include "config/job/encode_job.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config/job/tests/job_test_util.h"
#include "config/persist/filer_errors.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {
namespace {

TEST(EncodeJob, AssignCopiesDeeplyAndResetDefaultsRestoresANewJob) {
    TMPEGEncodeJob full;
    MakeFullJob(full);
    TMPEGEncodeJob copy;
    copy.Assign(full);
    EXPECT_TRUE(copy.Equals(full));
    // Deep: changing the copy's sub-objects leaves the original alone.
    copy.SourceList[0].ThumbnailImage.Row(0)[0] ^= 1;
    copy.SourceList[1].SourceFileAccessIdentifier.InternalData[5] ^= 1;
    EXPECT_FALSE(copy.SourceList[0].ThumbnailImage.Equals(full.SourceList[0].ThumbnailImage));
    EXPECT_FALSE(copy.SourceList[1].SourceFileAccessIdentifier.Equals(full.SourceList[1].SourceFileAccessIdentifier));

    // Resetting drops all tracks and restores the default configuration.
    copy.ResetDefaults();
    EXPECT_TRUE(copy.Equals(TMPEGEncodeJob()));
    EXPECT_EQ(copy.SourceList.Count(), 0);
    EXPECT_TRUE(copy.MPEG.Equals(TMPEGConfig()));

    TMPEGEncodeJob_Source track;
    track.Assign(full.SourceList[1]);
    EXPECT_TRUE(track.Equals(full.SourceList[1]));
    track.ResetDefaults();
    EXPECT_TRUE(track.Equals(TMPEGEncodeJob_Source()));
    // A track cannot take its values from a whole job; Assign throws EConvertError.
    EXPECT_THROW(track.Assign(full), EConvertError);
}

TEST(EncodeJob, NewTracksHaveTheirDefaults) {
    const TMPEGEncodeJob_Source track;
    EXPECT_EQ(track.SourceRange.StartTime, 0.0);
    EXPECT_EQ(track.SourceRange.EndTime, -1.0);
    EXPECT_TRUE(track.Clipping.Enabled);
    EXPECT_TRUE(track.ColorCorrection.Enabled);
    EXPECT_TRUE(track.NoiseReduction.Enabled);
    EXPECT_EQ(track.NoiseReduction.Power, MPEGEncodeJob_Source_Video_NoiseReduction_Power_None);
    EXPECT_FALSE(track.AudioEffect.Enabled);
    EXPECT_EQ(track.AudioEffect.Volume, 1.0);
    EXPECT_EQ(track.AudioEffect.FadeInTime, 500);
    EXPECT_EQ(track.AudioEffect.FadeOutTime, 500);
    EXPECT_EQ(track.ActiveAudioChannel, MPEGEncodeJob_Source_ActiveAudioChannel_All);
    EXPECT_EQ(track.Deinterlace, VideoFilter_Deinterlace_None);
    EXPECT_TRUE(track.SourceFileAccessIdentifier.IsEmpty());
    EXPECT_TRUE(track.ThumbnailImage.IsEmpty());
}

TEST(EncodeJob, RangesFromFramesLandInsideTheirFrames) {
    TMPEGEncodeJob_Source_Range range;
    // The sub-range added here is dropped by SetWholeSource, and with 10.0 and 12.5 the length
    // becomes 12.5.
    range.AddFrameSubRange(3, 4, 25.0);
    range.SetWholeSource(10.0, 12.5);
    EXPECT_EQ(range.Length(), 12.5);
    EXPECT_EQ(range.SubRangeList.Count(), 0);
    // With -1.0 as the second length the end is the first length, 10.0.
    range.SetWholeSource(10.0, -1.0); // no audio
    EXPECT_EQ(range.EndTime, 10.0);

    // The frame rate is about 29.97 frames per second.
    const double rate = 30000.0 / 1001.0;
    // The end is 0.0001 s before the start of frame 100, so it stays inside frame 99.
    range.SetFrameRange(0, 99, rate);
    EXPECT_EQ(range.StartTime, 0.0);
    EXPECT_DOUBLE_EQ(range.EndTime, 100 / rate - 0.0001);
    // The start is moved 0.0001 s past the exact start of frame 250, about 0.003 of a frame, so
    // rounding the times back to frames gives exactly 250 and 300.
    range.SetFrameRange(250, 299, rate);
    EXPECT_DOUBLE_EQ(range.StartTime, 250 / rate + 0.0001);
    EXPECT_EQ(std::lround(range.StartTime * rate), 250);
    EXPECT_EQ(std::lround(range.EndTime * rate), 300); // the end is the start of the next frame

    // Sub-ranges read back as frames the way the track builder counts them:
    // first = trunc(start × rate + 0.5), last = first + trunc(length × rate + 0.5) - 1.
    for (const auto& [first, last] : {std::pair<int64_t, int64_t>{0, 0}, {17, 301}, {107892, 107999}}) {
        range.SubRangeList.Clear();
        range.AddFrameSubRange(first, last, rate);
        const auto& item = range.SubRangeList[0];
        const auto from = static_cast<int64_t>(item.StartTime * rate + 0.5);
        EXPECT_EQ(from, first);
        EXPECT_EQ(from + static_cast<int64_t>(item.Length * rate + 0.5) - 1, last);
    }
}

TEST(EncodeJob, TracksMove) {
    TMPEGEncodeJob job;
    for (const char* caption : {"a", "b", "c", "d"})
        job.SourceList.Add().Caption = caption;
    // Move takes the item out and puts it in at the target index: a b c d becomes b c a d, and
    // Move(3, 0) then gives d b c a.
    job.SourceList.Move(0, 2);
    job.SourceList.Move(3, 0);
    std::string order;
    for (int i = 0; i < job.SourceList.Count(); ++i)
        order += job.SourceList[i].Caption;
    EXPECT_EQ(order, "dbca");
    // A target index equal to the count is out of range; the throw leaves the list as it was.
    EXPECT_THROW(job.SourceList.Move(0, 4), std::out_of_range);
    EXPECT_EQ(job.SourceList.Count(), 4);
    EXPECT_EQ(job.SourceList[0].Caption, "d");
}

// One row of the table below: the configuration and wave option set, then the expected type text
// and CanMakeWave result.
struct TOutputCase {
    TMPEGConfig_OutputStreamType Output;
    TMPEGVideoEncoder_StreamType Video;
    TMPEGAudioEncoder_StreamType Audio;
    TMPEGSystemEncoder_StreamType System;
    bool WaveOption;
    const char* TypeText;
    bool CanMakeWave;
};

TEST(EncodeJob, OutputTypeTextsAndWaveFiles) {
    constexpr auto MPEG1 = MPEGVideoEncoder_StreamType_MPEG1;
    constexpr auto MPEG2 = MPEGVideoEncoder_StreamType_MPEG2;
    constexpr auto Layer2 = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    constexpr auto AC3 = MPEGAudioEncoder_StreamType_Dolby_AC3;
    constexpr auto PCM = MPEGAudioEncoder_StreamType_LinearPCM;
    constexpr auto ES = MPEGSystemEncoder_StreamType_ElementaryStream;
    constexpr auto DVD = MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB;
    // Where the wave option is set but CanMakeWave is false, no extra wav is added, and any "wav"
    // in the text is the PCM audio stream itself. Two output files are shown as "[first+second]".
    const TOutputCase cases[] = {
        {MPEG_OutputStreamType_VideoOnly, MPEG2, Layer2, ES, true, "m2v", false},
        {MPEG_OutputStreamType_AudioOnly, MPEG1, AC3, ES, false, "ac3", true},
        {MPEG_OutputStreamType_AudioOnly, MPEG1, AC3, ES, true, "[ac3+wav]", true},
        {MPEG_OutputStreamType_AudioOnly, MPEG1, PCM, ES, true, "wav", false},
        {MPEG_OutputStreamType_VideoAudio, MPEG1, Layer2, ES, false, "[m1v+mpa]", true},
        {MPEG_OutputStreamType_VideoAudio, MPEG2, PCM, ES, true, "[m2v+wav]", false},
        {MPEG_OutputStreamType_System_VideoAudio, MPEG2, PCM, DVD, true, "[mpg+wav]", true},
        {MPEG_OutputStreamType_System_VideoAudio, MPEG2, Layer2, DVD, false, "mpg", true},
        {MPEG_OutputStreamType_System_VideoOnly, MPEG2, Layer2, DVD, true, "mpg", false},
        {MPEG_OutputStreamType_System_AudioOnly, MPEG1, Layer2, ES, false, "", true},
    };
    for (const TOutputCase& c : cases) {
        TMPEGEncodeJob job;
        job.MPEG.OutputStreamType = c.Output;
        job.MPEG.Video.StreamType = c.Video;
        job.MPEG.Audio.StreamType = c.Audio;
        job.MPEG.System.StreamType = c.System;
        job.OutputOptionWaveFile = c.WaveOption;
        EXPECT_EQ(job.GetOutputTypeText(), c.TypeText) << c.TypeText;
        EXPECT_EQ(job.CanMakeWaveFile(), c.CanMakeWave) << c.TypeText;
    }

    TMPEGEncodeJob job;
    job.MPEG.Audio.SamplingFrequency = 48000;
    job.MPEG.Audio.ChannelMode = 1; // joint stereo
    // Joint stereo counts as two channels: 2 × 16 bits gives a block of 4 bytes, and 48000 × 4
    // gives 192000 bytes per second.
    TWavePCMFormat format = job.GetWaveFormat();
    EXPECT_EQ(format.FormatTag, WaveFormatTag_PCM);
    EXPECT_EQ(format.Channels, 2);
    EXPECT_EQ(format.SamplesPerSec, 48000u);
    EXPECT_EQ(format.BitsPerSample, 16);
    EXPECT_EQ(format.BlockAlign, 4);
    EXPECT_EQ(format.AvgBytesPerSec, 192000u);
    // Mode 3 is mono: one channel, so 48000 × 2 = 96000 bytes per second.
    job.MPEG.Audio.ChannelMode = 3;
    format = job.GetWaveFormat();
    EXPECT_EQ(format.Channels, 1);
    EXPECT_EQ(format.AvgBytesPerSec, 96000u);
}

TEST(EncodeJob, TrackOutputNames) {
    TMPEGEncodeJob job;
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
    job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    job.MPEG.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    job.OutputFileName = "/out/all.mpg";
    for (const char* caption : {"Opening", "Middle", "Late", "Intro", "../../etc/passwd"})
        job.SourceList.Add().Caption = caption;
    // A multi-file name is the folder, "Movie_", the two-digit track index and the caption in
    // parentheses. A trailing slash in the folder is not doubled, and an empty folder gives a bare
    // file name.
    const std::pair<const char*, std::pair<int, const char*>> cases[] = {
        {"/out", {3, "/out/Movie_03 (Intro).mpg"}},
        {"/out", {0, "/out/Movie_00 (Opening).mpg"}},
        {"/out/", {1, "/out/Movie_01 (Middle).mpg"}},
        {"", {2, "Movie_02 (Late).mpg"}},
        // A caption never leads out of the folder.
        {"/out", {4, "/out/Movie_04 (.._.._etc_passwd).mpg"}},
    };
    for (const auto& [folder, track] : cases) {
        job.OutputFolderName = folder;
        EXPECT_EQ(job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, track.first), track.second);
        // The single-file name ignores the folder and the index and is always the job's
        // OutputFileName.
        EXPECT_EQ(job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Single, track.first), "/out/all.mpg");
    }
}

TEST(EncodeJob, MissingSourcesAreFound) {
    TempDir dir;
    WriteFileBytes(dir.File("here.avi"), "RIFF");
    TMPEGEncodeJob job;
    job.SourceList.Add().SourceFileAccessIdentifier.SetNativePath(dir.File("here.avi"));
    job.SourceList.Add(); // no source at all
    TMPEGEncodeJob_Source& gone = job.SourceList.Add();
    gone.Caption = "Gone";
    gone.SourceFileAccessIdentifier.SetNativePath(dir.File("gone.avi"));
    // Only a track whose identifier names a file that does not exist is listed; a track without
    // any source is not.
    const auto missing = job.FindMissingSources();
    ASSERT_EQ(missing.size(), 1u);
    // TrackIndex counts from 0.
    EXPECT_EQ(missing[0].TrackIndex, 2);
    EXPECT_EQ(missing[0].Caption, "Gone");
    EXPECT_EQ(missing[0].FileName, dir.File("gone.avi"));
}

} // namespace
} // namespace quillset::testing
