/*
 * Converts a video encoder's planar YCbCr preview image into packed 24-bit BGR, one row at a time.
 * Each luma row finds its chroma row from the format's chroma shifts and field setting, and each
 * pixel finds its chroma column by the horizontal shift. The conversion uses fixed-point
 * arithmetic in units of 1/65536. An unknown chroma format returns the picture with no pixels.
 */
#include "app/encode_preview.h"

#include <algorithm>

#include "encoder/framework/yuv_image.h"

namespace quillset {

namespace {

// The fixed-point sums can fall below 0 or above 255 for colours outside the studio range. This
// saturates them instead of letting them wrap.
uint8_t Clamp(int32_t value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The chroma row of luma row y: by the frame, or within the row's field.
int32_t ChromaRowOf(int32_t y, int32_t verticalShift, bool fieldChroma) {
    // Without vertical subsampling, luma and chroma rows line up one to one.
    if (verticalShift == 0)
        return y;
    if (!fieldChroma)
        return y >> verticalShift;
    // Field chroma assumes vertical halving, as in 4:2:0. Luma rows 0 and 2 use chroma row 0, rows
    // 1 and 3 use row 1, and rows 4 and 5 use rows 2 and 3, so each field reads only its own
    // chroma lines.
    return ((y >> 2) << 1) | (y & 1);
}

} // namespace

TBGRPicture YUVImageToBGR(const TMPEGVideo_YUVImage& image) {
    const TMPEGVideo_YUVImageFormat& format = image.Format;
    int32_t horizontalShift = 0;
    int32_t verticalShift = 0;
    TBGRPicture picture;
    // If the chroma format has no known shifts, Pixels is never sized, so a caller sees an empty
    // picture.
    if (!GetChromaShifts(format.ChromaFormat, horizontalShift, verticalShift))
        return picture;
    // A zero visible size falls back to the coded size, which also covers images that carry no
    // separate visible area.
    picture.Width = format.PictureWidth > 0 ? format.PictureWidth : format.Width;
    picture.Height = format.PictureHeight > 0 ? format.PictureHeight : format.Height;
    picture.Pixels.resize(static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height) * 3);
    // Coefficients in 1/65536: 1.164 (255/219), 1.596, 0.392, 0.813, 2.017.
    for (int32_t y = 0; y < picture.Height; ++y) {
        const uint8_t* luma = image.LumaRow(y);
        const int32_t chromaRow = ChromaRowOf(y, verticalShift, format.FieldChroma != 0);
        const uint8_t* cb = image.CbRow(chromaRow);
        const uint8_t* cr = image.CrRow(chromaRow);
        uint8_t* out = picture.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.Width) * 3;
        for (int32_t x = 0; x < picture.Width; ++x) {
            // Luma is offset by 16 and scaled by 255/219. Luma 235 gives 76309 × 219 ≈ 255 ×
            // 65536, which is full white.
            const int32_t l = 76309 * (luma[x] - 16);
            const int32_t u = cb[x >> horizontalShift] - 128;
            const int32_t v = cr[x >> horizontalShift] - 128;
            // The 32768 added before the shift rounds to nearest. Blue depends only on Cb, red
            // only on Cr, and green subtracts both.
            out[3 * x + 0] = Clamp((l + 132201 * u + 32768) >> 16);
            out[3 * x + 1] = Clamp((l - 25675 * u - 53279 * v + 32768) >> 16);
            out[3 * x + 2] = Clamp((l + 104597 * v + 32768) >> 16);
        }
    }
    return picture;
}

} // namespace quillset
