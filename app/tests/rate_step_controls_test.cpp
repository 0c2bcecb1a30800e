/*
 * Tests the rate step's picture-size chooser and the capacity gauge layout, using a job filled by
 * FillPlanningJob and a template with two sizes. The size test is one sequence: the list with the
 * job's own size, a manual choice, a return to automatic, then removing a template size. Each step
 * relies on the job state the previous one left behind.
 */
#include "app/rate_step_controls.h"

#include <gtest/gtest.h>

#include "app/tests/planning_test_job.h"

namespace quillset {
namespace {

using testing::FillPlanningJob;

// A template offering 352x240 from 0 bit/s and 720x480 (interlaced, 4:3) from 3000000 bit/s.
void AddSizes(TMPEGConfig& config) {
    auto& small = config.WizardAutoChooseList.VideoSize.Add();
    small.Width = 352;
    small.Height = 240;
    small.FrameRate = 4;
    auto& large = config.WizardAutoChooseList.VideoSize.Add();
    large.MinVideoBitRate = 3000000;
    large.Width = 720;
    large.Height = 480;
    large.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Interlace;
    large.FrameRate = 4;
    large.AspectRatio = 2;
}

TEST(RateStepControls, PictureSizeListShowsTheTemplateSizesAndTheOwnOne) {
    TMPEGEncodeJob job;
    FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 60);
    AddSizes(job.MPEG);
    // 480 x 480 matches neither template size, so it is listed as a third item and selected at
    // index 2.
    job.MPEG.Video.Width = 480;
    job.MPEG.Video.Height = 480;
    TPictureSizeChoice choice = GetPictureSizeChoice(job.MPEG);
    EXPECT_EQ(choice.Items, (std::vector<std::string>{"352 x 240", "720 x 480", "480 x 480"}));
    EXPECT_EQ(choice.SelectedIndex, 2);
    EXPECT_TRUE(choice.OwnSizeListed);
    EXPECT_TRUE(choice.AutoSelectOffered);

    job.MPEG.WizardAutoChooseList.EnableVideoSize = true;
    // Picking index 1 turns automatic choice off and copies the large entry's interlace mode and
    // aspect ratio into the job.
    ASSERT_TRUE(ChoosePictureSize(job, 1));
    EXPECT_FALSE(job.MPEG.WizardAutoChooseList.EnableVideoSize);
    EXPECT_EQ(job.MPEG.Video.VideoEncodeMode, MPEGVideoEncoder_VideoEncodeMode_Interlace);
    EXPECT_EQ(job.MPEG.Video.AspectRatio, 2);
    choice = GetPictureSizeChoice(job.MPEG);
    // The job's size now equals a template size, so no own-size item is added and index 2 is out
    // of range.
    EXPECT_EQ(choice.Items.size(), 2u);
    EXPECT_EQ(choice.SelectedIndex, 1);
    EXPECT_FALSE(ChoosePictureSize(job, 2));

    // Automatic again: the 1150000 bit/s video takes the small size at once.
    job.MPEG.Video.CBR_BitRate = 1150000;
    SetAutoPictureSize(job, true);
    EXPECT_EQ(job.MPEG.Video.Width, 352);
    EXPECT_TRUE(GetPictureSizeChoice(job.MPEG).AutoSelect);

    // With one template size left there is nothing to choose between, so automatic choice is no
    // longer offered.
    job.MPEG.WizardAutoChooseList.VideoSize.Delete(1);
    EXPECT_FALSE(GetPictureSizeChoice(job.MPEG).AutoSelectOffered);
}

TEST(RateStepControls, GaugeMapsSizesToPixels) {
    // CD-R 80 min: gauge range 1045800000 bytes, ticks every 50 MiB, labels every 100 MiB.
    TGaugeLayout layout = GetGaugeLayout(MPEGConfig_TargetMediaType_CD_80min, 150, 1000);
    // The 1045800000-byte range spans the 1000 px width: 950 MiB is 996147200 bytes, 952.5 px,
    // truncated to 952; 19 ticks of 50 MiB plus the zero tick make 20.
    ASSERT_EQ(layout.Ticks.size(), 20u);
    EXPECT_EQ(layout.Ticks[0], (TGaugeTick{0, true, "0MB"}));
    EXPECT_EQ(layout.Ticks[1], (TGaugeTick{50, false, ""}));
    EXPECT_EQ(layout.Ticks[2], (TGaugeTick{100, true, "100MB"}));
    EXPECT_EQ(layout.Ticks[19], (TGaugeTick{952, false, ""}));
    EXPECT_EQ(layout.CapacityX, 789);
    EXPECT_EQ(layout.BlueEndX, 789);
    // Capacity sits at 789 px; 150 % gives 1183.5, truncated, while the blue part stops at the
    // capacity.
    EXPECT_EQ(layout.BarEndX, 1183); // 150 % of the capacity runs past the gauge

    layout = GetGaugeLayout(MPEGConfig_TargetMediaType_CD_80min, 50, 1000);
    // 50 % of 789 px is 394.5, truncated to 394; below capacity the blue part and the bar end
    // together.
    EXPECT_EQ(layout.BarEndX, 394);
    EXPECT_EQ(layout.BlueEndX, 394);

    EXPECT_TRUE(GetGaugeLayout(MPEGConfig_TargetMediaType_Unknown, 50, 1000).Ticks.empty());
    // An absurd percentage is held at 100 times the capacity.
    EXPECT_EQ(GetGaugeLayout(MPEGConfig_TargetMediaType_DVD_47GB, 1e300, 1 << 16).BarEndX, 5505024);
    // 500 of 1000 px is half the range; 5000 px lies past the width and gives the full range.
    EXPECT_EQ(GetGaugeSizeAt(MPEGConfig_TargetMediaType_CD_80min, 500, 1000), 522900000);
    EXPECT_EQ(GetGaugeSizeAt(MPEGConfig_TargetMediaType_CD_80min, 5000, 1000), 1045800000);
}

} // namespace
} // namespace quillset
