// Multipass variable bit rate over a clip whose complexity changes (quiet, busy, quiet): one
// analysis pass, then a stream whose average rate lies within 2 % of the target, that never
// outruns the maximum rate and the VBV buffer, gives the busy part more bits than the quiet
// parts, and decodes without a message in ffmpeg and libmpeg2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "encoder/tests/video/core/multipass_clip.h"
#include "encoder/tests/video/core/video_encode_run.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::VideoEncodeRun;

using testing::Capture;
using testing::Libmpeg2Messages;
using testing::Quote;

struct Algorithm {
    const char* Name;
    uint8_t Value;
    int32_t Pictures; // the clip's length at 29.97 pictures per second
};

class MultipassVBR : public ::testing::TestWithParam<Algorithm> {
protected:
    void SetUp() override { QS_REQUIRE_TOOLS("ffmpeg", "mpeg2dec"); }
};

TEST_P(MultipassVBR, MeetsTheAverageWithinTheMaximumAndDecodesCleanly) {
    const int32_t pictures = GetParam().Pictures;
    TMPEGVideoEncoder_EncodeConfig c = testing::MakeTestVideoConfig();
    c.Width = 352;
    c.Height = 240;
    c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    c.MultipassVBRAlgorithm = GetParam().Value;
    c.AvgBitRate = 1500000;
    c.MaxBitRate = 4000000;
    c.MinBitRate = 0;
    testing::TempDir dir;
    VideoEncodeRun run(c);
    run.Encoder->SetPreviewInterval(10);
    run.Encoder->SetTempDirectory(dir.Path());
    ASSERT_TRUE(run.Encoder->NeedsAnalysisPass());
    EXPECT_EQ(testing::EncodeChangingClip(*run.Encoder, pictures), 1);
    EXPECT_FALSE(run.Encoder->NeedsAnalysisPass());
    EXPECT_TRUE(run.Logged("---- 1 pass (number of pass attempted)"));

    // The rate.
    const TMPEGVideoEncoder_Settings& s = run.Encoder->GetSettings();
    const double seconds = pictures * 1001.0 / 30000.0;
    const double rate = static_cast<double>(run.Output.GetSize()) * 8 / seconds;
    EXPECT_NEAR(rate, c.AvgBitRate, 0.02 * c.AvgBitRate);

    // The buffer and the maximum rate: no picture sequence takes more than what arrives at the
    // maximum rate plus what the buffer holds.
    EXPECT_EQ(run.Encoder->GetVBVErrorCount(), 0);
    for (const std::string& line : run.Log) {
        EXPECT_EQ(line.find("VBV buffer underflow"), std::string::npos) << line;
        EXPECT_EQ(line.find("VBV buffer overflow"), std::string::npos) << line;
    }
    const std::vector<TMPEGVideoEncoder_PictureReport> final(run.Reports.end() - pictures, run.Reports.end());
    for (size_t start = 0; start + 30 <= final.size(); ++start) {
        int64_t bits = 0;
        for (size_t i = start; i < start + 30; ++i)
            bits += final[i].TotalBits;
        EXPECT_LE(bits, s.Config.MaxBitRate * 30 * 1001.0 / 30000.0 + 8.0 * s.VBVBufferSize) << "from " << start;
    }

    // The busy middle third takes more per picture than the quiet thirds.
    double quiet = 0, busy = 0;
    for (const auto& r : final)
        (r.DisplayNumber >= pictures / 3 && r.DisplayNumber < 2 * pictures / 3 ? busy : quiet) += r.TotalBits;
    EXPECT_GT(busy / (pictures / 3), 1.5 * quiet / (pictures - pictures / 3));

    // Decoders.
    const std::string input = dir.File("clip.m2v");
    testing::WriteFileBytes(input, run.Stream());
    const std::string yuv = dir.File("ffmpeg.yuv"), errors = dir.File("ffmpeg.txt");
    ASSERT_EQ(testing::RunCommand("ffmpeg -nostdin -v error -i " + Quote(input) +
                                  " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + Quote(yuv) + " 2> " +
                                  Quote(errors)),
              0);
    EXPECT_EQ(testing::ReadFileBytes(errors), "");
    EXPECT_EQ(testing::ReadFileBytes(yuv).size(), static_cast<size_t>(pictures) * c.Width * c.Height * 3 / 2);
    const std::string pgm = dir.File("mpeg2dec.pgm"), messages = dir.File("mpeg2dec.txt");
    ASSERT_EQ(testing::RunCommand("mpeg2dec -o pgmpipe " + Quote(input) + " > " + Quote(pgm) + " 2> " + Quote(messages)),
              0);
    EXPECT_EQ(Libmpeg2Messages(testing::ReadFileBytes(messages)), "");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, MultipassVBR,
                         // The constant-quality final pass steers its quality toward the rates
                         // batch by batch: on a five-second clip it ends some 7 % high, on thirty
                         // seconds within 2 %.
                         ::testing::Values(Algorithm{"TwoPass", MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS, 150},
                                           Algorithm{"MultipassCQ", MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ,
                                                     900}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Two-pass VBR as users run it (the PAL DVD template, quality tools on) on clips of photographs
// panned with grain and cut hard, a few seconds long: there are only a handful of batches to make
// up for a plan that misjudges the coder, yet the elementary stream must end within 2 % of the
// average.
struct TShortClip {
    int32_t Seconds;
    int32_t AvgBitRate;
};

TEST(TwoPassVBRShortClips, ElementaryStreamEndsWithinTwoPercentOfTheAverage) {
    QS_REQUIRE_TOOLS("ffmpeg", "bash");
    const TShortClip cases[] = {{3, 4000000}, {3, 6000000}};
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillset";
    testing::TempDir dir;
    for (const TShortClip& c : cases) {
        SCOPED_TRACE(std::to_string(c.Seconds) + " s at " + std::to_string(c.AvgBitRate) + " bit/s");
        // Clips of one length are made once.
        const std::string source = dir.File("clip" + std::to_string(c.Seconds) + ".y4m"), stream = dir.File("v.m2v");
        const std::string make = Quote(QUILLSET_TEST_SUPPORT_DIR "/make_material.sh") + " progressive " +
                                 Quote(source) + " --seconds " + std::to_string(c.Seconds) +
                                 " --scene 1.5 --rate 25 --size 720x576 >/dev/null && ";
        const std::string log = Capture((std::filesystem::exists(source) ? std::string() : make) + Quote(program) +
                                        " encode -q -y -t dvd-pal-4:3-vbr-mpa --set Video.VBR_AvgBitRate=" +
                                        std::to_string(c.AvgBitRate) + " --set OutputStreamType=VideoOnly -o " +
                                        Quote(stream) + " " + Quote(source) + " 2>&1; echo rc=$?");
        ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
        const double rate = static_cast<double>(std::filesystem::file_size(stream)) * 8 / c.Seconds;
        EXPECT_NEAR(rate, c.AvgBitRate, 0.02 * c.AvgBitRate);
    }
}

} // namespace
} // namespace quillset
