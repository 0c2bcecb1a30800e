// A stretch of a longer variable-rate movie coded alone (SetSegmentVbvLevels): its buffer model
// starts at the level the stretch before it leaves, and its last pictures leave the buffer at the
// level the stretch after it starts from. Judged by a decoder's buffer of its own over the coded
// pictures' sizes, filled at the maximum rate until full, each picture taken out at once, one
// picture time apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/tests/video/core/multipass_clip.h"
#include "encoder/tests/video/core/synthetic_pictures.h"
#include "encoder/tests/video/core/video_encode_run.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::FillSyntheticPicture;
using testing::SyntheticScene;
using testing::VideoEncodeRun;

constexpr int32_t kPictures = 120;

// Busy pictures (a fast pan over strong noise) at an average near the maximum, a small buffer:
// the buffer runs low after every I picture.
TMPEGVideoEncoder_EncodeConfig BusyConfig() {
    TMPEGVideoEncoder_EncodeConfig c = testing::MakeTestVideoConfig();
    c.Width = 176;
    c.Height = 128;
    c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    c.MultipassVBRAlgorithm = MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS;
    c.AvgBitRate = 1400000;
    c.MaxBitRate = 1500000;
    c.MinBitRate = 0;
    c.VBVBufferSize = 28672;
    return c;
}

void PushBusyClip(TMPEGVideoEncoder& encoder, bool analysis) {
    const TMPEGVideoEncoder_EncodeConfig& c = encoder.GetSettings().Config;
    SyntheticScene scene{c.Width, c.Height};
    scene.PanX = 1.5;
    scene.PanY = 0.5;
    scene.NoiseAmplitude = 6;
    scene.CutFrame = kPictures - 1; // a new scene's I picture at the end
    testing::PushClip(encoder, kPictures, analysis,
                      [&](TMPEGVideo_YUVImage& image, int32_t frame) { FillSyntheticPicture(image, scene, frame); });
}

struct TBufferWalk {
    int64_t Underflows = 0;
    double EndBits = 0; // when the picture after the last would be taken out
};

// The decoder's buffer over the coded pictures from `startBits`.
TBufferWalk WalkBuffer(const std::vector<TMPEGVideoEncoder_PictureReport>& pictures, double startBits,
                       const TMPEGVideoEncoder_EncodeConfig& config, double bufferBits) {
    TBufferWalk walk;
    const double arrival = static_cast<double>(config.MaxBitRate) / 30.0;
    double fullness = startBits;
    for (const TMPEGVideoEncoder_PictureReport& picture : pictures) {
        if (fullness < picture.TotalBits)
            ++walk.Underflows;
        fullness = std::min(bufferBits, fullness - picture.TotalBits + arrival);
    }
    walk.EndBits = fullness;
    return walk;
}

TEST(SegmentVbvLevels, TheBufferStartsAndEndsAtThePlannedLevels) {
    const TMPEGVideoEncoder_EncodeConfig config = BusyConfig();
    testing::TempDir dir;
    VideoEncodeRun analysis(config);
    analysis.Encoder->SetTempDirectory(dir.Path());
    PushBusyClip(*analysis.Encoder, true);
    const std::vector<TMPEGVideoEncoder_MultipassStats> records = analysis.Encoder->GetAnalysisStatistics();
    ASSERT_GE(records.size(), 4u);

    const auto finalPass = [&](int64_t startBits, int64_t endBits) {
        auto run = std::make_unique<VideoEncodeRun>(config);
        run->Encoder->SetTempDirectory(dir.Path());
        run->Encoder->SetAnalysisStatistics(records);
        run->Encoder->SetSegmentVbvLevels(startBits, endBits);
        PushBusyClip(*run->Encoder, false);
        return run;
    };
    const double buffer = 8.0 * analysis.Encoder->GetSettings().VBVBufferSize;
    const auto low = static_cast<int64_t>(0.35 * buffer), high = static_cast<int64_t>(0.95 * buffer);
    const auto full = static_cast<int64_t>(buffer);
    const std::unique_ptr<VideoEncodeRun> usual = finalPass(0, 0);
    // The clip is hard enough: a stream coded as a stream's start runs a decoder that starts low
    // empty, and ends below the high level.
    EXPECT_GT(WalkBuffer(usual->Reports, static_cast<double>(low), config, buffer).Underflows, 0);
    EXPECT_LT(WalkBuffer(usual->Reports, 0.875 * buffer, config, buffer).EndBits, static_cast<double>(high));

    const struct {
        const char* Name;
        int64_t Start; // 0: the usual start
        int64_t End;
    } cases[] = {
        {"a low start", low, 0},
        {"a full start, a high end", full, high},
        {"both", low, high},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<VideoEncodeRun> run = finalPass(c.Start, c.End);
        const double start = c.Start > 0 ? static_cast<double>(c.Start) : 0.875 * buffer;
        const TBufferWalk walk = WalkBuffer(run->Reports, start, config, buffer);
        EXPECT_EQ(walk.Underflows, 0) << c.Name;
        EXPECT_GE(walk.EndBits, static_cast<double>(c.End)) << c.Name;
        EXPECT_EQ(run->Encoder->GetVBVErrorCount(), 0) << c.Name;
    }
}

} // namespace
} // namespace quillset
