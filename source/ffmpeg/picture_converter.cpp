#include "source/ffmpeg/picture_converter.h"

#include <cstdlib>
#include <cstring>

namespace quillset::ffmpeg {

namespace {

bool IsYUV420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The picture's colour space as the stream describes it: decoders keep the stream's matrix number
// as it is, also numbers the enumeration does not name (a damaged or unusual stream), so the field
// is read as its bytes and such numbers count as unspecified.
AVColorSpace ColorSpaceOf(const AVFrame& frame) {
    static_assert(sizeof frame.colorspace == sizeof(int));
    int value = 0;
    std::memcpy(&value, &frame.colorspace, sizeof value);
    return value >= 0 && value < AVCOL_SPC_NB ? static_cast<AVColorSpace>(value) : AVCOL_SPC_UNSPECIFIED;
}

bool IsFullRange(const AVFrame& frame) {
    return frame.format == AV_PIX_FMT_YUVJ420P || frame.format == AV_PIX_FMT_YUVJ422P ||
           frame.format == AV_PIX_FMT_YUVJ444P || frame.color_range == AVCOL_RANGE_JPEG;
}

// The picture's colour space converts with BT.601's coefficients (unspecified spaces do too).
bool HasBt601Matrix(const AVFrame& frame) {
    const int* own = sws_getCoefficients(ColorSpaceOf(frame));
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    return std::memcmp(own, bt601, 4 * sizeof(int)) == 0;
}

// swscale's vector paths write whole blocks of pixels; rows of a width that is a multiple of the
// block take them exactly, other widths go through a padded row buffer.
constexpr int kDirectWidthMultiple = 16;

} // namespace

TPictureConverter::TPictureConverter() : YuvFrame(NewFrame()) {}

SwsContext* TPictureConverter::Prepare(TSwsContext& context, TSetup& setup, const AVFrame& frame, int width,
                                       int height, AVPixelFormat target) {
    const AVColorSpace colorSpace = ColorSpaceOf(frame);
    const TSetup wanted{frame.width, frame.height, width, height, frame.format, colorSpace, frame.color_range};
    if (context && setup == wanted)
        return context.get();
    context.reset(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                                 target, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!context)
        Fail("picture conversion", std::string("libswscale cannot convert ") +
                                       av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format)) + " pictures");
    // The matrix of the picture's colour space both ways and its range, as ffmpeg's scale filter
    // sets them for every picture.
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceFull = 0, targetFull = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(context.get(), &inverse, &sourceFull, &table, &targetFull, &brightness, &contrast,
                             &saturation);
    const int* coefficients = sws_getCoefficients(colorSpace);
    if (frame.color_range != AVCOL_RANGE_UNSPECIFIED)
        sourceFull = frame.color_range == AVCOL_RANGE_JPEG;
    if (target != AV_PIX_FMT_BGR24)
        targetFull = sourceFull; // YUV to YUV keeps the range
    sws_setColorspaceDetails(context.get(), coefficients, sourceFull, coefficients, targetFull, brightness, contrast,
                             saturation);
    setup = wanted;
    return context.get();
}

void TPictureConverter::ToBGR(const AVFrame& frame, int width, int height, uint8_t* bgr, int32_t pitch) {
    SwsContext* context = Prepare(Bgr, BgrSetup, frame, width, height, AV_PIX_FMT_BGR24);
    if (pitch > 0 && width % kDirectWidthMultiple == 0) {
        uint8_t* planes[4] = {bgr, nullptr, nullptr, nullptr};
        int pitches[4] = {pitch, 0, 0, 0};
        sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, pitches);
        return;
    }
    const int rowBytes = width * 3;
    const int rowsPitch = (rowBytes + kDirectWidthMultiple * 3 + 63) & ~63;
    Rows.resize(static_cast<size_t>(rowsPitch) * height);
    uint8_t* planes[4] = {Rows.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {rowsPitch, 0, 0, 0};
    sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, pitches);
    for (int y = 0; y < height; ++y)
        std::memcpy(bgr + static_cast<ptrdiff_t>(y) * pitch, Rows.data() + static_cast<size_t>(y) * rowsPitch,
                    static_cast<size_t>(rowBytes));
}

TMovieYUVPicture TPictureConverter::ToYUV420(const AVFrame& frame, int width, int height) {
    const AVFrame* source = &frame;
    if (!IsYUV420(frame.format) || frame.width != width || frame.height != height) {
        SwsContext* context = Prepare(Yuv, YuvSetup, frame, width, height, AV_PIX_FMT_YUV420P);
        if (YuvFrame->width != width || YuvFrame->height != height) {
            av_frame_unref(YuvFrame.get());
            YuvFrame->width = width;
            YuvFrame->height = height;
            YuvFrame->format = AV_PIX_FMT_YUV420P;
            Check(av_frame_get_buffer(YuvFrame.get(), 0), "picture conversion", "no memory for a picture");
        }
        sws_scale(context, frame.data, frame.linesize, 0, frame.height, YuvFrame->data, YuvFrame->linesize);
        source = YuvFrame.get();
    }
    TMovieYUVPicture picture;
    for (int plane = 0; plane < 3; ++plane) {
        picture.Planes[plane] = source->data[plane];
        picture.Pitches[plane] = source->linesize[plane];
    }
    picture.Width = width;
    picture.Height = height;
    picture.FullRange = IsFullRange(frame);
    picture.Bt601Matrix = HasBt601Matrix(frame);
    return picture;
}

} // namespace quillset::ffmpeg
