// The reconstruction filters of the image resizer: two direct scalers (nearest neighbour and
// bilinear) and eleven separable kernels, each described by one constant record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "source/vfs/guid.h"

namespace quillset {

class TResizeImage;
struct TResizeImageDesc;

// A scaler that writes the destination itself, without contribution lists.
using TResizeDirectScaler = void (*)(TResizeImage& resizer, const TResizeImageDesc& destination,
                                     const TResizeImageDesc& source);
// A filter kernel k(x); 0 outside its support unless the filter says otherwise.
using TResizeKernelFunction = double (*)(double x);

struct TResizeFilterInfo {
    TResizeDirectScaler DirectScaler; // empty for kernel filters
    int32_t SplitRows;                // direct scalers: 1 = rows may be processed in ranges
    TResizeKernelFunction Kernel;     // empty for direct scalers
    double Support;                   // the kernel's half-width in source pixels
    const char* Name;
    TGUID ID;
};

// The thirteen built-in filters, in this order.
extern const TResizeFilterInfo ResizeFilter_NearestNeighbor; // "Nearest neighbor"
extern const TResizeFilterInfo ResizeFilter_Bilinear;        // "Bi-linear"
extern const TResizeFilterInfo ResizeFilter_Filter;          // "Filter": 2t^3 - 3t^2 + 1
extern const TResizeFilterInfo ResizeFilter_Box;
extern const TResizeFilterInfo ResizeFilter_Triangle;        // 0.8 - t (support 1.0)
extern const TResizeFilterInfo ResizeFilter_Bell;
extern const TResizeFilterInfo ResizeFilter_BSpline;
extern const TResizeFilterInfo ResizeFilter_Sine;
extern const TResizeFilterInfo ResizeFilter_Sine2;
extern const TResizeFilterInfo ResizeFilter_Sine3;
extern const TResizeFilterInfo ResizeFilter_Lanczos3;
extern const TResizeFilterInfo ResizeFilter_Mitchell;
extern const TResizeFilterInfo ResizeFilter_BattleLemarie;

std::span<const TResizeFilterInfo* const> ResizeFilters();

// The filter of that name (as in the table, "Lanczos-3") or null.
const TResizeFilterInfo* FindResizeFilter(std::string_view name);

// The direct scalers (they run on the calling thread, without the resizer's lock). Every
// channel byte of a pixel is scaled alike, so any format works.
void ResizeNearestScaler(TResizeImage& resizer, const TResizeImageDesc& destination, const TResizeImageDesc& source);
void ResizeBilinearScaler(TResizeImage& resizer, const TResizeImageDesc& destination, const TResizeImageDesc& source);

} // namespace quillset
