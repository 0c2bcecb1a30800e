// A stretch of a longer movie coded alone from its slice of the movie's statistics pays its own
// rate debt: with SetSettleRateDebt its last batches are coded so that the stream ends at the bits
// the statistics planned, whichever way the batches before them missed; the same stream with the
// pipeline's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "encoder/tests/video/core/multipass_clip.h"
#include "encoder/tests/video/core/video_encode_run.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::VideoEncodeRun;

constexpr int32_t kPictures = 150;

TMPEGVideoEncoder_EncodeConfig SmallConfig(uint8_t algorithm) {
    TMPEGVideoEncoder_EncodeConfig c = testing::MakeTestVideoConfig();
    c.Width = 176;
    c.Height = 128;
    c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    c.MultipassVBRAlgorithm = algorithm;
    c.AvgBitRate = 600000;
    c.MaxBitRate = 1500000;
    c.MinBitRate = 0;
    return c;
}

// The final pass over the clip from `records`; the stream's bits.
int64_t FinalPassBits(TMPEGVideoEncoder_EncodeConfig config, const std::vector<TMPEGVideoEncoder_MultipassStats>& records,
                      int32_t settle, bool threads) {
    config.AnalyzeThreadCount = threads ? 2 : 0;
    config.UseEncodeThread = threads ? 1 : 0;
    testing::TempDir dir;
    VideoEncodeRun run(config);
    run.Encoder->SetTempDirectory(dir.Path());
    run.Encoder->SetAnalysisStatistics(records);
    run.Encoder->SetSettleRateDebt(settle);
    testing::PushChangingClip(*run.Encoder, kPictures, false);
    return static_cast<int64_t>(run.Stream().size()) * 8;
}

TEST(SettleRateDebt, TheStreamEndsAtThePlannedBits) {
    const struct {
        const char* Name;
        uint8_t Algorithm;
        double Scale; // the plan's rates scaled, so that the batches before the last miss by far
        // Bits left over: the clip's quiet end may not take them all, but comes nearer the plan
        // than without settling and never more than 0.5 % above it.
        bool Credit;
    } cases[] = {
        {"constant quality, as planned", MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ, 1.0, false},
        {"constant quality, the early batches over", MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ, 0.92, false},
        {"constant quality, the early batches under", MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ, 1.08, true},
        {"two-pass rates", MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS, 0.9, false},
    };
    for (const auto& c : cases) {
        const TMPEGVideoEncoder_EncodeConfig config = SmallConfig(c.Algorithm);
        testing::TempDir dir;
        VideoEncodeRun analysis(config);
        analysis.Encoder->SetTempDirectory(dir.Path());
        testing::PushChangingClip(*analysis.Encoder, kPictures, true);
        std::vector<TMPEGVideoEncoder_MultipassStats> records = analysis.Encoder->GetAnalysisStatistics();
        ASSERT_GE(records.size(), 6u) << c.Name;
        // The plan's rates scaled after the analysis: the qualities planned for the batches no
        // longer fit their rates, so the batches before the last four miss the plan.
        double planned = 0.0;
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].TargetRate *= c.Scale;
            planned += records[i].TargetRate * records[i].Duration;
        }
        const int64_t kept = FinalPassBits(config, records, 0, false);
        const int64_t settled = FinalPassBits(config, records, 4, false);
        const std::string figures =
            std::string(c.Name) + ": kept " + std::to_string(kept) + " bits, settled " + std::to_string(settled) +
            ", planned " + std::to_string(static_cast<int64_t>(planned));
        if (c.Credit) {
            EXPECT_GT(settled, kept) << figures;
            EXPECT_LT(static_cast<double>(settled), 1.005 * planned) << figures;
        } else {
            EXPECT_NEAR(static_cast<double>(settled) / planned, 1.0, 0.01) << figures;
            EXPECT_LE(std::abs(static_cast<double>(settled) - planned),
                      std::max(std::abs(static_cast<double>(kept) - planned), 0.005 * planned))
                << figures;
        }
        EXPECT_EQ(FinalPassBits(config, records, 4, true), settled) << c.Name << ": not the same with threads";
    }
}

} // namespace
} // namespace quillset
