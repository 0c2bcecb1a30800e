/*
 * Turns decoded pictures into what the preview page shows. FitPreviewSize computes the shown size
 * from the picture size, its display aspect and the box. ScalePreviewPicture fills a packed BGR
 * buffer of that size, TemplateDisplayAspect derives the aspect from a video configuration's
 * aspect code, and EncodePreviewJpeg compresses the BGR result with TurboJPEG. Callers size, then
 * scale, then encode.
 */
#include "app/preview/preview_display.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "config/model/video_config.h"
#include "source/resize/resize_image.h"

namespace quillset {

namespace {

// MPEG-1's pel_aspect_ratio: the height of a pixel over its width, × 10000, for codes 1 .. 14.
constexpr int32_t kPelAspect[] = {10000, 6735, 7031, 7615, 8055, 8437, 8935, 9157, 9815, 10255, 10695, 10950, 11575, 12015};

int32_t Clamp(double value, int32_t high) {
    // A high below 1 is raised to 1, so the bounds of std::clamp stay ordered and the result is at
    // least 1.
    return std::clamp(static_cast<int32_t>(std::lround(value)), 1, std::max(1, high));
}

} // namespace

TPreviewSize FitPreviewSize(int32_t width, int32_t height, TPreviewAspect aspect, int32_t maxWidth,
                            int32_t maxHeight) {
    // Degenerate sizes skip the aspect arithmetic and only clamp each side into 1 .. box.
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0)
        return {std::max(1, std::min(width, maxWidth)), std::max(1, std::min(height, maxHeight))};
    // The picture as it is seen: its height kept, its width from the aspect.
    const double ratio = aspect.Valid() ? static_cast<double>(aspect.Numerator) / aspect.Denominator
                                        : static_cast<double>(width) / height;
    double shownHeight = height;
    double shownWidth = shownHeight * ratio;
    // The scale never exceeds 1, so pictures only shrink. A 720 × 576 picture at 16:9 is seen as
    // 1024 × 576. In a 960 × 540 box the scale is min(1, 0.9375, 0.9375) = 0.9375, giving 960 ×
    // 540.
    const double scale = std::min({1.0, maxWidth / shownWidth, maxHeight / shownHeight});
    return {Clamp(shownWidth * scale, maxWidth), Clamp(shownHeight * scale, maxHeight)};
}

void ScalePreviewPicture(const TBitmap& picture, TPreviewSize size, TBGRPicture& shown) {
    shown.Width = size.Width;
    shown.Height = size.Height;
    // Zeroed first, so an empty picture yields a black picture of the requested size.
    shown.Pixels.assign(static_cast<size_t>(size.Width) * 3 * static_cast<size_t>(size.Height), 0);
    if (picture.IsEmpty())
        return;
    if (picture.Width() == size.Width && picture.Height() == size.Height) {
        std::copy(picture.Row(0), picture.Row(0) + shown.Pixels.size(), shown.Pixels.begin());
        return;
    }
    TResizeImageDesc source;
    source.Width = picture.Width();
    source.Height = picture.Height();
    source.Bits = const_cast<uint8_t*>(picture.Row(0));
    source.Pitch = picture.Pitch();
    TResizeImageDesc destination;
    destination.Width = size.Width;
    destination.Height = size.Height;
    destination.Bits = shown.Pixels.data();
    destination.Pitch = size.Width * 3;
    // thread_local gives each request thread its own resizer, reused across calls and never
    // shared.
    thread_local TResizeImage resizer;
    resizer.ResizeSmooth(destination, source);
}

TPreviewAspect TemplateDisplayAspect(const TMPEGVideoConfig& video) {
    const int32_t code = video.AspectRatio;
    // MPEG-2 codes name the display aspect directly. Code 1 and unknown codes give an invalid
    // aspect, which callers treat as square pixels.
    if (video.StreamType == MPEGVideoEncoder_StreamType_MPEG2) {
        switch (code) {
        case 2: return {4, 3};
        case 3: return {16, 9};
        case 4: return {221, 100};
        default: return {};
        }
    }
    if (code < 1 || code > 14 || video.Width <= 0 || video.Height <= 0)
        return {};
    // MPEG-1 codes give the pixel's height over width, so the display aspect is width × 10000 :
    // height × table value. Code 1 on 352 × 288 gives 3520000 : 2880000, that is 352 : 288.
    return {video.Width * 10000, video.Height * kPelAspect[code - 1]};
}

std::vector<uint8_t> EncodePreviewJpeg(const TBGRPicture& picture, int32_t quality) {
    if (picture.Width <= 0 || picture.Height <= 0 ||
        picture.Pixels.size() < static_cast<size_t>(picture.Width) * 3 * static_cast<size_t>(picture.Height))
        throw EPreviewError("an empty picture cannot be shown");
    // The unique_ptr with tjDestroy frees the compressor on every path, including the throws
    // below.
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    if (!encoder)
        throw EPreviewError("the JPEG encoder cannot be started");
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // The pitch is Width × 3 because Pixels is packed BGR; TurboJPEG allocates the output buffer
    // itself.
    const int result = tjCompress2(encoder.get(), picture.Pixels.data(), picture.Width, picture.Width * 3, picture.Height,
                                   TJPF_BGR, &data, &size, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
    // Taken over before the result is checked, so the buffer is freed with tjFree even when
    // compression failed. The returned vector holds a copy of the bytes.
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(data, &tjFree);
    if (result != 0 || data == nullptr)
        throw EPreviewError(std::string("the picture cannot be encoded as JPEG: ") + tjGetErrorStr2(encoder.get()));
    return {data, data + size};
}

} // namespace quillset
