// The direct scalers: nearest neighbour and bilinear, on source positions in units of 1/16384
// pixel that start at 0 and grow by (source size * 16384) div destination size per output.
#include <cstring>

#include "source/resize/resize_image.h"

namespace quillset {

namespace {

int64_t PositionStep(int32_t source, int32_t destination) {
    return static_cast<int64_t>(source) * 16384 / destination;
}

struct TBilinearJob {
    const TResizeImageDesc* Destination;
    const TResizeImageDesc* Source;
    int32_t BytesPerPixel;
};

// Rows first .. first + count - 1; weights u, t in 1/256 from the fractions of the positions,
// the right and lower neighbours being the pixels themselves in the last column and row.
void BilinearRows(void* context, int32_t first, int32_t count) {
    const auto& job = *static_cast<const TBilinearJob*>(context);
    const TResizeImageDesc& dst = *job.Destination;
    const TResizeImageDesc& src = *job.Source;
    const int32_t bpp = job.BytesPerPixel;
    const int64_t stepX = PositionStep(src.Width, dst.Width), stepY = PositionStep(src.Height, dst.Height);
    for (int32_t y = first; y < first + count; ++y) {
        const int64_t posY = stepY * y;
        const auto sy = static_cast<int32_t>(posY >> 14);
        const auto t = static_cast<int32_t>((posY >> 6) & 255);
        const uint8_t* above = src.Row(sy);
        const uint8_t* below = src.Row(sy + 1 < src.Height ? sy + 1 : sy);
        uint8_t* out = dst.Row(y);
        int64_t posX = 0;
        for (int32_t x = 0; x < dst.Width; ++x, posX += stepX, out += bpp) {
            const auto sx = static_cast<int32_t>(posX >> 14);
            const auto u = static_cast<int32_t>((posX >> 6) & 255);
            const ptrdiff_t left = static_cast<ptrdiff_t>(sx) * bpp;
            const ptrdiff_t right = sx + 1 < src.Width ? left + bpp : left;
            for (int32_t c = 0; c < bpp; ++c) {
                const int32_t top = above[left + c] * (256 - u) + above[right + c] * u;
                const int32_t bottom = below[left + c] * (256 - u) + below[right + c] * u;
                out[c] = static_cast<uint8_t>((top * (256 - t) + bottom * t) >> 16);
            }
        }
    }
}

} // namespace

void ResizeNearestScaler(TResizeImage& resizer, const TResizeImageDesc& destination, const TResizeImageDesc& source) {
    (void)resizer;
    const int32_t bpp = ResizeBytesPerPixel(source.Format);
    const int64_t stepX = PositionStep(source.Width, destination.Width);
    const int64_t stepY = PositionStep(source.Height, destination.Height);
    int64_t posY = 0;
    for (int32_t y = 0; y < destination.Height; ++y, posY += stepY) {
        const uint8_t* in = source.Row(static_cast<int32_t>(posY >> 14));
        uint8_t* out = destination.Row(y);
        int64_t posX = 0;
        for (int32_t x = 0; x < destination.Width; ++x, posX += stepX, out += bpp)
            std::memcpy(out, in + (posX >> 14) * bpp, static_cast<size_t>(bpp));
    }
}

void ResizeBilinearScaler(TResizeImage& resizer, const TResizeImageDesc& destination, const TResizeImageDesc& source) {
    TBilinearJob job{&destination, &source, ResizeBytesPerPixel(source.Format)};
    resizer.ProcessRows(&BilinearRows, &job, 0, destination.Height);
}

} // namespace quillset
