/*
 * Runs the resizes: Resize and ResizePhased check the pictures, copy equal sizes and dispatch
 * either to a direct scaler or to ResizeWithKernel. Under the lock, ResizeWithKernel rebuilds the
 * cached contribution lists only when the geometry key changes, then runs the passes through a
 * reusable intermediate buffer, or fuses them row by row with prefetching. ResizeRect turns 24-bit
 * rectangles, optionally split into fields, into sub-pictures and resizes each one.
 */
#include "source/resize/resize_image.h"

#include <algorithm>
#include <cstring>

#include "encoder/framework/aligned_memory.h"

namespace quillset {

namespace {

// Decoded pictures come from memory, and rows of a few cache lines are too short for the
// processor to see their streams coming: the source rows of the vertical pass are asked into the
// cache this many output rows ahead, a piece of kChunk bytes at a time, interleaved with the
// pass's own pieces.
constexpr int32_t kPrefetchRows = 2;
constexpr int32_t kChunk = 256;

} // namespace

// The 0 returned for unknown formats is what makes Resize and ResizePhased return without touching
// anything.
int32_t ResizeBytesPerPixel(uint8_t format) {
    switch (format) {
    case ResizeImageFormat_RGB24: return 3;
    case ResizeImageFormat_RGB32:
    case ResizeImageFormat_RGBA32: return 4;
    case ResizeImageFormat_Gray8: return 1;
    default: return 0;
    }
}

TResizeImage::TResizeImage() : TResizeImage(ResizeKernelsFor(ActiveFeatures())) {}

TResizeImage::TResizeImage(const TResizeKernels& kernels) : kernels_(kernels) {}

TResizeImage::~TResizeImage() { FreeAligned(intermediate_); }

void TResizeImage::ProcessRows(TRowRoutine routine, void* context, int32_t first, int32_t count) {
    routine(context, first, count);
}

void TResizeImage::Resize(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                          const TResizeFilterInfo& filter) {
    const int32_t bpp = ResizeBytesPerPixel(source.Format);
    // Every early return leaves the destination untouched; a zero destination size would otherwise
    // divide by zero in the direct scalers' position steps.
    if (destination.Format != source.Format || bpp == 0 || destination.Width <= 0 || destination.Height <= 0 ||
        source.Width <= 0 || source.Height <= 0)
        return;
    // memmove tolerates a row overlapping its own source row, as when a picture is copied onto
    // itself.
    if (destination.Width == source.Width && destination.Height == source.Height) {
        const size_t rowBytes = static_cast<size_t>(source.Width) * static_cast<size_t>(bpp);
        for (int32_t y = 0; y < source.Height; ++y)
            std::memmove(destination.Row(y), source.Row(y), rowBytes);
        return;
    }
    // With one source pixel, every position step maps to pixel 0, so the nearest scaler fills the
    // destination with it whatever filter was asked for.
    if (source.Width == 1 && source.Height == 1) {
        ResizeNearestScaler(*this, destination, source);
        return;
    }
    if (filter.DirectScaler != nullptr)
        filter.DirectScaler(*this, destination, source);
    else if (filter.Kernel != nullptr)
        ResizeWithKernel(destination, source, filter);
}

void TResizeImage::ResizePhased(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                                const TResizeFilterInfo& filter, double phaseX, double phaseY) {
    if (destination.Format != source.Format || ResizeBytesPerPixel(source.Format) == 0 || destination.Width <= 0 ||
        destination.Height <= 0 || source.Width <= 0 || source.Height <= 0 || filter.Kernel == nullptr)
        return;
    if (destination.Width == source.Width && destination.Height == source.Height)
        Resize(destination, source, filter); // a copy
    else
        // Shrinking rows first leaves the horizontal pass fewer rows to filter.
        ResizeWithKernel(destination, source, filter, phaseX, phaseY, destination.Height < source.Height);
}

void TResizeImage::ResizeWithKernel(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                                    const TResizeFilterInfo& filter, double phaseX, double phaseY,
                                    bool verticalFirst) {
    // The lists, their key and the intermediate buffer are members shared by every caller, so
    // building the lists and filtering both run under the lock.
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t bpp = ResizeBytesPerPixel(source.Format);
    const TListKey key{source.Format, destination.Width, destination.Height, source.Width, source.Height,
                       filter.Kernel, filter.Support, phaseX, phaseY};
    PrepareLists(key, bpp, filter);
    const bool widthChanges = destination.Width != source.Width;
    const bool heightChanges = destination.Height != source.Height;
    // With one size unchanged, a single pass writes straight into the destination and no
    // intermediate is needed.
    if (!widthChanges || !heightChanges) {
        if (widthChanges)
            HorizontalPass(destination, source, bpp);
        if (heightChanges)
            VerticalPass(destination, source, bpp);
        return;
    }
    if (verticalFirst) {
        VerticalThenHorizontal(destination, source, bpp);
        return;
    }
    // Both change: through an intermediate picture of the first pass's output.
    TResizeImageDesc middle = destination;
    middle.Width = destination.Width;
    middle.Height = source.Height;
    // Intermediate rows are rounded up to 4 bytes: width 5 at 3 bytes gives (15 + 3) / 4 * 4 = 16.
    middle.Pitch = (middle.Width * bpp + 3) / 4 * 4;
    middle.Bits = Intermediate(static_cast<size_t>(middle.Pitch) * static_cast<size_t>(middle.Height));
    // The intermediate has the destination's width and the source's height, and VerticalPass then
    // reads it as its source.
    HorizontalPass(middle, source, bpp);
    VerticalPass(destination, middle, bpp);
}

// Row by row: each row the vertical pass makes is filtered across while it is still in the cache,
// so the intermediate picture shrinks to one row.
void TResizeImage::VerticalThenHorizontal(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                                          int32_t bpp) {
    const int32_t rowBytes = source.Width * bpp;
    // A single row of source width holds the vertical pass's output for the current destination
    // row.
    uint8_t* const row = Intermediate(static_cast<size_t>(rowBytes));
    const THorizontalTaps taps = horizontal_.Horizontal(bpp);
    const THorizontalRowKernel across = bpp == 1 ? kernels_.HorizontalGrayRow : kernels_.HorizontalRow;
    // fetched only grows, so no row is asked for twice; at y = 0 rows 0 through the last tap row
    // of output 2 are requested.
    int32_t fetched = -1; // the last source row asked into the cache
    for (int32_t y = 0; y < destination.Height; ++y) {
        const int32_t ahead = std::min(y + kPrefetchRows, destination.Height - 1);
        const int32_t from = fetched + 1, last = vertical_.Tap(ahead).First + vertical_.Tap(ahead).Count - 1;
        fetched = std::max(fetched, last);
        const TResizeTap& tap = vertical_.Tap(y);
        for (int32_t x = 0; x < rowBytes; x += kChunk) {
            const int32_t bytes = std::min(kChunk, rowBytes - x);
            // When last < from there is nothing new to fetch, so this loop is empty and only the
            // filtering runs.
            for (int32_t r = from; r <= last; ++r) {
                const uint8_t* piece = source.Row(r) + x;
                // The prefetch is only a hint; results do not depend on it.
                for (int32_t c = 0; c < bytes; c += 64)
                    __builtin_prefetch(piece + c);
            }
            // Blends tap.Count rows from row tap.First, stepping by source.Pitch, into this piece
            // of the row buffer.
            kernels_.VerticalRow(row + x, source.Row(tap.First) + x, source.Pitch, vertical_.Weights(y), tap.Count,
                                 bytes);
        }
        // The vertical result, still of source width, is filtered across into the destination row.
        across(destination.Row(y), row, taps);
    }
}

void TResizeImage::HorizontalPass(const TResizeImageDesc& destination, const TResizeImageDesc& source, int32_t bpp) {
    const THorizontalTaps taps = horizontal_.Horizontal(bpp);
    // Gray pictures take the separate 1-byte row kernel, matching the shuffle form that
    // BuildVectorForm adds only for 1-byte pixels.
    const THorizontalRowKernel row = bpp == 1 ? kernels_.HorizontalGrayRow : kernels_.HorizontalRow;
    for (int32_t y = 0; y < source.Height; ++y)
        row(destination.Row(y), source.Row(y), taps);
}

void TResizeImage::VerticalPass(const TResizeImageDesc& destination, const TResizeImageDesc& source, int32_t bpp) {
    // The width comes from the destination because any horizontal pass run before this one already
    // gave its source that width.
    const int32_t rowBytes = destination.Width * bpp;
    for (int32_t y = 0; y < destination.Height; ++y) {
        const TResizeTap& tap = vertical_.Tap(y);
        kernels_.VerticalRow(destination.Row(y), source.Row(tap.First), source.Pitch, vertical_.Weights(y), tap.Count,
                             rowBytes);
    }
}

// Successive pictures of a track share their geometry, so the lists are kept until it changes.
void TResizeImage::PrepareLists(const TListKey& key, int32_t bytesPerPixel, const TResizeFilterInfo& filter) {
    if (key == listKey_)
        return;
    listKey_ = TListKey{}; // an exception below leaves no half-built lists behind a valid key
    // Only a direction whose size changes is rebuilt; a list left from an earlier geometry stays,
    // but no pass reads it.
    if (key.DestinationWidth != key.SourceWidth) {
        horizontal_.Build(key.DestinationWidth, key.SourceWidth, filter, key.PhaseX);
        horizontal_.BuildVectorForm(key.SourceWidth, bytesPerPixel);
    }
    if (key.DestinationHeight != key.SourceHeight)
        vertical_.Build(key.DestinationHeight, key.SourceHeight, filter, key.PhaseY);
    listKey_ = key;
}

uint8_t* TResizeImage::Intermediate(size_t bytes) {
    // The buffer only grows; a smaller request reuses it, so repeated frames allocate once.
    if (bytes > intermediateSize_ || intermediate_ == nullptr) {
        FreeAligned(intermediate_);
        // Cleared before allocating, so that if AllocAligned throws, no freed pointer is left for
        // the destructor.
        intermediate_ = nullptr;
        intermediateSize_ = 0;
        intermediate_ = static_cast<uint8_t*>(AllocAligned(bytes));
        intermediateSize_ = bytes;
    }
    return intermediate_;
}

void TResizeImage::ResizeNearest(const TResizeImageDesc& destination, const TResizeImageDesc& source) {
    Resize(destination, source, ResizeFilter_NearestNeighbor);
}

void TResizeImage::ResizeBilinear(const TResizeImageDesc& destination, const TResizeImageDesc& source) {
    Resize(destination, source, ResizeFilter_Bilinear);
}

void TResizeImage::ResizeSmooth(const TResizeImageDesc& destination, const TResizeImageDesc& source) {
    // Both dimensions must grow or stay the same; 640x480 to 800x400 shrinks the height and so
    // picks Triangle.
    const bool enlarges = destination.Width >= source.Width && destination.Height >= source.Height;
    Resize(destination, source, enlarges ? ResizeFilter_Bilinear : ResizeFilter_Triangle);
}

namespace {

bool RectInside(const TResizeRect& r, const TResizeImageDesc& picture) {
    // Empty rectangles pass; their sub-pictures have zero width or height, and Resize then does
    // nothing.
    return r.Left >= 0 && r.Top >= 0 && r.Left <= r.Right && r.Top <= r.Bottom && r.Right <= picture.Width &&
           r.Bottom <= picture.Height;
}

// The rows of `r` from row `first` on, every `step`-th (1 or 2), as a picture of its own.
TResizeImageDesc SubPicture(const TResizeImageDesc& picture, const TResizeRect& r, int32_t first, int32_t step) {
    TResizeImageDesc sub = picture;
    // The fixed 3 bytes per pixel hold because ResizeRect accepts only RGB24.
    sub.Bits = picture.Row(r.Top + first) + static_cast<ptrdiff_t>(r.Left) * 3;
    sub.Width = r.Right - r.Left;
    // Field rows rounded up: 5 rows with step 2 give 3 for field 0 and (5 - 1 + 1) / 2 = 2 for
    // field 1.
    sub.Height = (r.Bottom - r.Top - first + step - 1) / step;
    // Doubling the pitch skips the other field's rows and keeps its sign for bottom-up pictures.
    sub.Pitch = picture.Pitch * step;
    return sub;
}

} // namespace

void TResizeImage::ResizeRect(const TResizeImageDesc& sourcePicture, const TResizeImageDesc& destinationPicture,
                              const TResizeRect& sourceRect, bool fieldMode, bool smooth,
                              const TResizeRect& destinationRect, const TResizeFilterInfo* filter) {
    if (sourcePicture.Format != ResizeImageFormat_RGB24 || destinationPicture.Format != ResizeImageFormat_RGB24 ||
        !RectInside(sourceRect, sourcePicture) || !RectInside(destinationRect, destinationPicture))
        return;
    const int32_t step = fieldMode ? 2 : 1;
    for (int32_t field = 0; field < step; ++field) {
        const TResizeImageDesc source = SubPicture(sourcePicture, sourceRect, field, step);
        const TResizeImageDesc destination = SubPicture(destinationPicture, destinationRect, field, step);
        if (filter != nullptr)
            Resize(destination, source, *filter);
        else if (smooth)
            ResizeSmooth(destination, source);
        else
            ResizeNearest(destination, source);
    }
}

TResizeImage& ProcessResizeImage() {
    static TResizeImage instance;
    return instance;
}

} // namespace quillset
