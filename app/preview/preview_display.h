// Preview pictures made ready for the page: the size a picture is shown at in a box, scaling to
// that size, the display aspect of a template's pictures, and JPEG encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "app/preview/preview_service.h"
#include "config/job/bitmap.h"

namespace quillset {

class TMPEGVideoConfig;

struct TPreviewSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TPreviewSize&) const = default;
};

// The size a width × height picture of display aspect `aspect` (invalid: square pixels) is shown at
// inside a box of maxWidth × maxHeight: as large as fits, never larger than the picture's height
// nor (for square pixels) its width, at least 1 × 1. The box must be at least 1 × 1.
TPreviewSize FitPreviewSize(int32_t width, int32_t height, TPreviewAspect aspect, int32_t maxWidth,
                            int32_t maxHeight);

// The picture scaled into `shown` (smoothly; copied when the size is the same).
void ScalePreviewPicture(const TBitmap& picture, TPreviewSize size, TBGRPicture& shown);

// The display aspect of the pictures a video configuration codes: its aspect code read as MPEG-2's
// aspect_ratio_information (square pixels, 4:3, 16:9, 2.21:1) or MPEG-1's pel_aspect_ratio. Square
// pixels when the code says nothing.
TPreviewAspect TemplateDisplayAspect(const TMPEGVideoConfig& video);

// The picture as a baseline JPEG (4:2:0, quality 1 .. 100). Raises EPreviewError when the
// encoder fails.
std::vector<uint8_t> EncodePreviewJpeg(const TBGRPicture& picture, int32_t quality);

} // namespace quillset
