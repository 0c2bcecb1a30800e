// Decoded pictures to the plug-in picture format (24-bit BGR into a caller's rows) and to YUV 4:2:0,
// with libswscale set up as ffmpeg sets up its scale filter for -pix_fmt bgr24 -sws_flags bicubic:
// the colour matrix and range each picture states, so both give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "source/ffmpeg/ffmpeg_support.h"

namespace quillset::ffmpeg {

class TPictureConverter {
public:
    TPictureConverter();

    // A picture of width × height (a decoded picture of another size is scaled to it); `pitch` at
    // least 3 × width in magnitude, negative for bottom-up rows.
    void ToBGR(const AVFrame& frame, int width, int height, uint8_t* bgr, int32_t pitch);
    // The frame itself when it is 8-bit 4:2:0 of that size, else a converted copy kept here.
    TMovieYUVPicture ToYUV420(const AVFrame& frame, int width, int height);

    // The scaler flags, for tests and benchmarks that convert with ffmpeg the same way.
    static constexpr const char* kSwsFlags = "bicubic";

private:
    struct TSetup {
        int Width = 0;
        int Height = 0;
        int TargetWidth = 0;
        int TargetHeight = 0;
        int Format = -1;
        int ColorSpace = -1;
        int Range = -1;
        bool operator==(const TSetup&) const = default;
    };

    SwsContext* Prepare(TSwsContext& context, TSetup& setup, const AVFrame& frame, int width, int height,
                        AVPixelFormat target);

    TSwsContext Bgr;
    TSetup BgrSetup;
    TSwsContext Yuv;
    TSetup YuvSetup;
    TFramePtr YuvFrame;
    std::vector<uint8_t> Rows; // BGR rows converted apart when the caller's rows may not take it directly
};

} // namespace quillset::ffmpeg
