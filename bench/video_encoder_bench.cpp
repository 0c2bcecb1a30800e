// Speed of the whole video encoder per picture: 720 x 480 MPEG-2 at 4 Mbit/s (the DVD template
// shape) with FastSearch, progressive and interlaced, over a panning synthetic clip, without and
// with the quality tools. Items are pictures; the rate shown is pictures per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "encoder/tests/video/core/synthetic_pictures.h"
#include "encoder/tests/video/core/video_test_config.h"
#include "encoder/video/video_encoder.h"
#include "stream/memory_stream.h"

namespace quillset {
namespace {

// Each benchmark shares this body and differs only in the encode mode and whether the quality
// tools are on. The test configuration is forced to 4 Mbit/s for both the average and the maximum
// rate.
void EncodeDVDPictures(benchmark::State& state, uint8_t mode, bool qualityTools = false) {
    TMPEGVideoEncoder_EncodeConfig config = testing::MakeTestVideoConfig();
    config.VideoEncodeMode = mode;
    config.QualityTools = qualityTools ? 1 : 0;
    config.AvgBitRate = config.MaxBitRate = 4000000;
    const testing::SyntheticScene scene{720, 480, 36};
    constexpr int32_t kPictures = 72;
    const TKernelTable kernels = testing::TestKernelTable(true);
    std::vector<std::unique_ptr<TMPEGVideo_YUVImage>> pictures;
    int64_t coded = 0;
    for (auto _ : state) {
        // The stream and encoder are built while timing is paused, so the measured time runs only
        // from BeginEncode to EndEncode.
        state.PauseTiming();
        TLargeMemoryStream output;
        TMPEGVideoEncoder encoder(&output, config, kernels);
        encoder.SetPreviewInterval(10);
        // The pictures are allocated through the first iteration's encoder and filled only once.
        // Every later iteration feeds the same clip to a fresh encoder, so filling is never timed
        // and each iteration codes identical input.
        if (pictures.empty())
            for (int32_t i = 0; i < kPictures; ++i) {
                pictures.push_back(encoder.NewImage());
                testing::FillSyntheticPicture(*pictures.back(), scene, i);
            }
        state.ResumeTiming();
        encoder.BeginEncode();
        for (const auto& picture : pictures) {
            // Each picture goes in as a YUV-tagged record pointing at the shared image, while the
            // vector keeps ownership of it.
            TMPEGVideoEncoder_Image record;
            record.Tag = kMPEGVideoEncoder_YUVImageTag;
            record.YUVImage = picture.get();
            encoder.EncodePicture(record);
        }
        encoder.EndEncode();
        // Pictures are counted per iteration, so the reported rate is pictures per second; for
        // example, 3 iterations report 216 items.
        coded += kPictures;
        // Keeps the written stream observable so the encode cannot be optimised away.
        benchmark::DoNotOptimize(output.GetMemory());
    }
    state.SetItemsProcessed(coded);
}

void BM_VideoEncoder_DVD_Progressive(benchmark::State& state) {
    EncodeDVDPictures(state, MPEGVideoEncoder_VideoEncodeMode_Progressive);
}
void BM_VideoEncoder_DVD_Interlaced(benchmark::State& state) {
    EncodeDVDPictures(state, MPEGVideoEncoder_VideoEncodeMode_Interlace);
}

void BM_VideoEncoder_DVD_Progressive_QualityTools(benchmark::State& state) {
    EncodeDVDPictures(state, MPEGVideoEncoder_VideoEncodeMode_Progressive, true);
}
void BM_VideoEncoder_DVD_Interlaced_QualityTools(benchmark::State& state) {
    EncodeDVDPictures(state, MPEGVideoEncoder_VideoEncodeMode_Interlace, true);
}

// Milliseconds, because one iteration encodes 72 full-size pictures.
BENCHMARK(BM_VideoEncoder_DVD_Progressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoEncoder_DVD_Interlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoEncoder_DVD_Progressive_QualityTools)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoEncoder_DVD_Interlaced_QualityTools)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillset
