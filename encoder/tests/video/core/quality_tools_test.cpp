// The video encoder with its quality tools: at the same rate they code a grainy pan clearly
// better than the encoder's own decisions (a fault in a tool shows as a loss here long before
// it shows as a broken stream); two-pass VBR meets its average; the stream does not depend on
// the pipeline threads; and the multipass motion cache, whose records cannot carry every
// searched prediction, is left aside.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "encoder/tests/video/core/multipass_clip.h"
#include "encoder/tests/video/core/video_encode_run.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "encoder/video/coding/picture_coder.h"
#include "encoder/video/encoder_settings.h"

namespace quillset {
namespace {

using testing::SyntheticScene;
using testing::VideoEncodeRun;

constexpr int32_t kFrames = 24;

SyntheticScene GrainyPan(int32_t width, int32_t height) {
    SyntheticScene scene{width, height};
    scene.PanX = 2.25;
    scene.PanY = 0.75;
    scene.NoiseAmplitude = 6;
    scene.CutFrame = 14;
    return scene;
}

TMPEGVideoEncoder_EncodeConfig PanConfig(bool interlaced, bool tools) {
    TMPEGVideoEncoder_EncodeConfig c = testing::MakeTestVideoConfig();
    c.Width = 352;
    c.Height = 288;
    c.FrameRate = 3;
    c.AvgBitRate = c.MaxBitRate = 1500000;
    c.VideoEncodeMode = interlaced ? MPEGVideoEncoder_VideoEncodeMode_Interlace : MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.QualityTools = tools ? 1 : 0;
    return c;
}

// Luminance PSNR of the run's reconstructions against the scene.
double LumaPSNR(VideoEncodeRun& run, const SyntheticScene& scene) {
    TMPEGVideo_YUVImageFormat f;
    run.Encoder->GetImageFormat(f);
    std::unique_ptr<TMPEGVideo_YUVImage> source = run.Encoder->NewImage();
    double squared = 0.0, samples = 0.0;
    for (size_t i = 0; i < run.Reconstructions.size(); ++i) {
        FillSyntheticPicture(*source, scene, static_cast<int32_t>(i));
        const uint8_t* decoded = run.Reconstructions[i].data();
        for (int32_t y = 0; y < scene.Height; ++y)
            for (int32_t x = 0; x < scene.Width; ++x) {
                const double d = static_cast<double>(source->LumaRow(y)[x]) - decoded[static_cast<size_t>(y) * f.Width + x];
                squared += d * d;
                samples += 1.0;
            }
    }
    return 10.0 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0));
}

struct TPanCase {
    const char* Name;
    bool Interlaced;
};

class QualityToolsPan : public ::testing::TestWithParam<TPanCase> {};

TEST_P(QualityToolsPan, CodeBetterAtTheSameRateWithinTheBuffer) {
    const SyntheticScene scene = GrainyPan(352, 288);
    double psnr[2];
    size_t bytes[2];
    for (int tools = 0; tools < 2; ++tools) {
        VideoEncodeRun run(PanConfig(GetParam().Interlaced, tools != 0));
        run.Encode(scene, kFrames);
        ASSERT_EQ(run.Reconstructions.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(run.Encoder->GetVBVErrorCount(), 0);
        psnr[tools] = LumaPSNR(run, scene);
        bytes[tools] = run.Stream().size();
    }
    // Constant rate: the same size within a few percent, and a clear gain.
    EXPECT_NEAR(static_cast<double>(bytes[1]), static_cast<double>(bytes[0]), 0.03 * static_cast<double>(bytes[0]));
    EXPECT_GT(psnr[1], psnr[0] + 0.5) << "design " << psnr[0] << " dB, quality tools " << psnr[1] << " dB";
}

INSTANTIATE_TEST_SUITE_P(Coding, QualityToolsPan,
                         ::testing::Values(TPanCase{"Progressive", false}, TPanCase{"Interlaced", true}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(QualityTools, ThreadsAndTheMotionCacheLeaveTheStreamAlone) {
    constexpr int32_t kCount = 30;
    TMPEGVideoEncoder_EncodeConfig base = PanConfig(true, true);
    base.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    base.MultipassVBRAlgorithm = MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS;
    base.MaxBitRate = 4000000;
    base.VBVBufferSize = 0;
    std::string streams[3];
    for (int variant = 0; variant < 3; ++variant) {
        TMPEGVideoEncoder_EncodeConfig c = base;
        if (variant == 1) {
            c.UseEncodeThread = 1;
            c.AnalyzeThreadCount = 2;
        }
        if (variant == 2)
            c.MotionCacheLimit = 64 << 20;
        TLargeMemoryStream output;
        TMPEGVideoEncoder encoder(&output, c, testing::TestKernelTable());
        testing::EncodeChangingClip(encoder, kCount);
        EXPECT_EQ(encoder.GetMotionCachePictureCount(), 0);
        EXPECT_EQ(encoder.GetVBVErrorCount(), 0);
        streams[variant].assign(reinterpret_cast<const char*>(output.GetMemory()), static_cast<size_t>(output.GetSize()));
        if (variant == 0) {
            // Two-pass VBR meets its average rate.
            const double seconds = kCount / 25.0;
            EXPECT_NEAR(8.0 * static_cast<double>(output.GetSize()) / seconds, c.AvgBitRate, 0.08 * c.AvgBitRate);
        }
    }
    ASSERT_GT(streams[0].size(), 1000u);
    EXPECT_TRUE(streams[1] == streams[0]) << "threads changed the stream";
    EXPECT_TRUE(streams[2] == streams[0]) << "the motion cache changed the stream";
}

// Pictures are coded in parts only where it buys speed that one-pass encoding needs: MPEG-2 with
// the quality tools and enough rows; a multipass encoding codes each picture whole.
TEST(QualityTools, PicturesAreCodedInPartsOnlyInOnePassMPEG2) {
    struct Case {
        const char* name;
        int mode;
        bool tools;
        bool mpeg1;
        bool parts;
    };
    const Case cases[] = {
        {"CBR with the tools", MPEGVideoEncoder_RateControlMode_CBR, true, false, true},
        {"CBR without the tools", MPEGVideoEncoder_RateControlMode_CBR, false, false, false},
        {"MPEG-1", MPEGVideoEncoder_RateControlMode_CBR, true, true, false},
        {"two-pass VBR", MPEGVideoEncoder_RateControlMode_VBR_2PASS, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TMPEGVideoEncoder_EncodeConfig c = PanConfig(false, k.tools);
        c.RateControlMode = static_cast<uint8_t>(k.mode);
        if (k.mpeg1) {
            c.StreamType = MPEGVideoEncoder_StreamType_MPEG1;
            c.AvgBitRate = c.MaxBitRate = 1150000;
        }
        const TPictureParts parts = PictureParts(ValidateVideoEncodeConfig(c));
        EXPECT_EQ(parts.LowerRow > 0, k.parts);
    }
}

// The slice rows of every picture of an MPEG-2 stream, in stream order (one list per picture).
std::vector<std::vector<int32_t>> SliceRowsPerPicture(const std::string& stream) {
    std::vector<std::vector<int32_t>> pictures;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const auto code = static_cast<uint8_t>(stream[i + 3]);
        if (code == 0x00)
            pictures.emplace_back();
        else if (code >= 0x01 && code <= 0xAF && !pictures.empty())
            pictures.back().push_back(code);
    }
    return pictures;
}

// With the quality tools each picture is coded in two parts that may run side by side: the bytes
// do not depend on the threads or their timing, and the parts join with every slice in order.
TEST(QualityTools, PicturesCodedInPartsGiveOneStreamWhateverTheThreads) {
    constexpr int32_t kCount = 12;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const SyntheticScene scene = GrainyPan(352, 288);
        std::string streams[3];
        for (int variant = 0; variant < 3; ++variant) {
            TMPEGVideoEncoder_EncodeConfig c = PanConfig(interlaced, true);
            c.UseEncodeThread = variant > 0 ? 1 : 0;
            c.AnalyzeThreadCount = variant > 0 ? 2 : 0;
            VideoEncodeRun run(c);
            run.Encode(scene, kCount);
            EXPECT_EQ(run.Encoder->GetVBVErrorCount(), 0);
            streams[variant] = run.Stream();
        }
        EXPECT_TRUE(streams[1] == streams[0]) << "the threads changed the stream";
        EXPECT_TRUE(streams[2] == streams[1]) << "two threaded runs differ";
        const std::vector<std::vector<int32_t>> rows = SliceRowsPerPicture(streams[1]);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kCount));
        std::vector<int32_t> expected(288 / 16);
        for (size_t r = 0; r < expected.size(); ++r)
            expected[r] = static_cast<int32_t>(r) + 1;
        for (const std::vector<int32_t>& picture : rows)
            EXPECT_EQ(picture, expected);
    }
}

} // namespace
} // namespace quillset
