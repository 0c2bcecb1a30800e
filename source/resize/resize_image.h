// The image resizer: scales a picture, or a rectangle of one, to another size with one of the
// filters of resize_filters.h.
//
// Kernel filters work in two passes over cached contribution lists: a horizontal pass (only when
// the widths differ) from the source into an intermediate picture (or straight into the
// destination when only the width changes), then a vertical pass (only when the heights differ)
// into the destination. Every channel byte is filtered alike, the fourth byte of 32-bit pixels
// included. The lists and the intermediate picture are shared, so kernel-filter resizing takes
// the resizer's lock; the direct scalers take none.
#pragma once

#include <cstdint>
#include <mutex>

#include "source/resize/contribution_list.h"
#include "source/resize/resize_filters.h"
#include "source/resize/resize_kernels.h"

namespace quillset {

enum : uint8_t {
    ResizeImageFormat_RGB24 = 0, // 3 bytes per pixel: B, G, R
    ResizeImageFormat_RGB32 = 1, // 4 bytes, the fourth without meaning
    ResizeImageFormat_RGBA32 = 2,
    ResizeImageFormat_Gray8 = 3,
};

// A picture as the caller holds it. Row y starts at Bits + y * Pitch (a negative pitch for
// bottom-up storage).
struct TResizeImageDesc {
    uint8_t Format = ResizeImageFormat_RGB24;
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t* Bits = nullptr;
    int32_t Pitch = 0;

    uint8_t* Row(int32_t y) const { return Bits + static_cast<ptrdiff_t>(y) * Pitch; }
};

// Bytes per pixel of a format; 0 for unknown formats.
int32_t ResizeBytesPerPixel(uint8_t format);

// A rectangle of pixels: columns Left .. Right - 1, rows Top .. Bottom - 1.
struct TResizeRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

class TResizeImage {
public:
    // Rows routine of ProcessRows: handles rows first .. first + count - 1.
    using TRowRoutine = void (*)(void* context, int32_t first, int32_t count);

    // With the kernels of this processor.
    TResizeImage();
    explicit TResizeImage(const TResizeKernels& kernels);
    virtual ~TResizeImage();
    TResizeImage(const TResizeImage&) = delete;
    TResizeImage& operator=(const TResizeImage&) = delete;

    // Scales the source picture into the destination. Nothing happens when the formats differ or
    // are unknown, or a width or height is 0 or less. Equal sizes copy the rows; a 1 x 1 source
    // fills the destination.
    void Resize(const TResizeImageDesc& destination, const TResizeImageDesc& source, const TResizeFilterInfo& filter);

    // Resize with a kernel filter whose output pixels are centred as TContributionList::Build's
    // phase says, across (phaseX) and down (phaseY); pictures that lose rows are filtered down
    // first, then across. Nothing happens for direct scalers.
    void ResizePhased(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                      const TResizeFilterInfo& filter, double phaseX, double phaseY);

    // Runs routine(context, first, count); this class runs all rows at once on the calling thread.
    virtual void ProcessRows(TRowRoutine routine, void* context, int32_t first, int32_t count);

    void ResizeNearest(const TResizeImageDesc& destination, const TResizeImageDesc& source);
    void ResizeBilinear(const TResizeImageDesc& destination, const TResizeImageDesc& source);
    // Bi-linear when the destination is at least as large as the source both ways, else Triangle.
    void ResizeSmooth(const TResizeImageDesc& destination, const TResizeImageDesc& source);

    // Scales sourceRect of a 24-bit picture onto destinationRect of another (ResizeSmooth when
    // smooth, else ResizeNearest; rows copied when the sizes match). Does nothing unless both
    // pictures are 24-bit and both rectangles lie inside them, not inverted. With fieldMode the
    // two fields are scaled separately, so lines of the two fields never mix: the rows of the
    // rectangles' own parity (the first rows) and then the others, each half the rows of the
    // rectangle (the first field takes the odd one out). `filter`, when given, is used instead of
    // the smooth or nearest-neighbour choice.
    void ResizeRect(const TResizeImageDesc& sourcePicture, const TResizeImageDesc& destinationPicture,
                    const TResizeRect& sourceRect, bool fieldMode, bool smooth, const TResizeRect& destinationRect,
                    const TResizeFilterInfo* filter = nullptr);

    const TResizeKernels& Kernels() const { return kernels_; }

private:
    struct TListKey {
        uint8_t Format = 0xFF;
        int32_t DestinationWidth = 0, DestinationHeight = 0, SourceWidth = 0, SourceHeight = 0;
        TResizeKernelFunction Kernel = nullptr;
        double Support = 0.0;
        double PhaseX = 0.0, PhaseY = 0.0;
        bool operator==(const TListKey&) const = default;
    };

    // verticalFirst: when both sizes change, the vertical pass runs first (into an intermediate
    // picture of the source's width).
    void ResizeWithKernel(const TResizeImageDesc& destination, const TResizeImageDesc& source,
                          const TResizeFilterInfo& filter, double phaseX = 0.0, double phaseY = 0.0,
                          bool verticalFirst = false);
    // The passes over whole pictures (source and destination of the pass's sizes).
    void HorizontalPass(const TResizeImageDesc& destination, const TResizeImageDesc& source, int32_t bpp);
    void VerticalPass(const TResizeImageDesc& destination, const TResizeImageDesc& source, int32_t bpp);
    // Both passes when both sizes change, the vertical one first.
    void VerticalThenHorizontal(const TResizeImageDesc& destination, const TResizeImageDesc& source, int32_t bpp);
    void PrepareLists(const TListKey& key, int32_t bytesPerPixel, const TResizeFilterInfo& filter);
    uint8_t* Intermediate(size_t bytes);

    TResizeKernels kernels_;
    std::mutex lock_;
    TListKey listKey_;
    TContributionList horizontal_;
    TContributionList vertical_;
    uint8_t* intermediate_ = nullptr;
    size_t intermediateSize_ = 0;
};

// The process-wide resizer, created on first use.
TResizeImage& ProcessResizeImage();

} // namespace quillset
