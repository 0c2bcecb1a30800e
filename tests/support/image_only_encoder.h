// A video encoder that only hands out images of its pool (4:2:0 of a picture size, padded to whole
// macroblocks, studio-range colour conversion) and encodes nothing: what a movie needs to hand out
// pictures outside an encode.
#pragma once

#include <cstdint>

#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/color_conversion.h"

namespace quillset::testing {

class TImageOnlyEncoder : public TMPEGBaseVideoEncoder {
public:
    TImageOnlyEncoder(int32_t width, int32_t height, int32_t poolSize)
        : Width(width), Height(height), PoolSize(poolSize) {}

    void BeginEncode() override {}
    void EndEncode() override {}
    void GetEncodeConfig(TMPEGVideoEncoder_EncodeConfig&) override {}
    int32_t GetStartedPictureCount() override { return 0; }
    long double GetPictureRate() override { return 0; }
    int32_t GetProcessedPictureCount() override { return 0; }
    bool NeedsAnalysisPass() override { return false; }
    int32_t GetAnalysisPassCount() override { return 0; }
    void GetImageFormat(TMPEGVideo_YUVImageFormat& format) override {
        format = {};
        format.ChromaFormat = 1;
        format.Width = (Width + 15) / 16 * 16;
        format.Height = (Height + 15) / 16 * 16;
        format.ChromaWidth = format.Width / 2;
        format.ChromaHeight = format.Height / 2;
        format.PictureWidth = Width;
        format.PictureHeight = Height;
    }
    const TColorConversionTable* GetColorConversion() override { return &StudioRangeConversionTable(); }
    int32_t GetImagePoolSize() override { return PoolSize; }
    void BeginAnalysisPass() override {}
    void AnalyzePicture(const TMPEGVideoEncoder_Image&) override {}
    void EndAnalysisPass() override {}
    void EncodePicture(const TMPEGVideoEncoder_Image&) override {}

private:
    int32_t Width;
    int32_t Height;
    int32_t PoolSize;
};

} // namespace quillset::testing
