// The colour-correction engine of the video filter: an ordered list of items run on every
// picture — spatial noise reduction (type 18), temporal noise reduction (type 19) and colour
// correction entries (compiled into one program, color_program.h).
//
// Each item works on the result of the items before it. The temporal item also needs that result
// for the previous and next pictures; it keeps such results in a cache of four pictures keyed by
// frame number, emptied whenever the item list is rebuilt. The noise reduction items call the
// libraries through the engine's kernel table (slots 131 and 132) and, where a slot is empty,
// the program's built-in equivalents, which run the libraries' own filter code with the built-in
// arithmetic (plugins/nr2d/filter_arithmetic.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encoder/framework/kernel_table.h"
#include "source/filter/color_program.h"
#include "source/filter/deinterlace.h"
#include "source/filter/filter_kernels.h"

namespace quillset {

namespace noise_reduction {
class TSpatialFilter;
class TTemporalFilter;
} // namespace noise_reduction

enum : int32_t {
    ColorCorrectionItem_Entry = 13,
    ColorCorrectionItem_SpatialNoiseReduction = 18,
    ColorCorrectionItem_TemporalNoiseReduction = 19,
};

class TColorCorrectionMachine {
public:
    struct TItem {
        int32_t Type = 0;
        int32_t Strength = 0;
        int32_t Radius = 0; // spatial
        bool Enabled = true; // temporal: the flag
        TVideoFilter_ColorCorrection Entry;
    };

    // With a kernel table filled for this processor (FillKernelTable; binding the noise reduction
    // libraries may raise EMPEGError) and this processor's filter kernels.
    TColorCorrectionMachine();
    // With the given tables: tests fill them with the plain sets to reach the built-in filters.
    TColorCorrectionMachine(const TKernelTable& table, const TVideoFilterKernels& kernels);
    ~TColorCorrectionMachine();
    TColorCorrectionMachine(const TColorCorrectionMachine&) = delete;
    TColorCorrectionMachine& operator=(const TColorCorrectionMachine&) = delete;

    void SetFastMode(bool fastMode) { fastMode_ = fastMode; }
    // Drops every item (and the temporal cache).
    void Clear();
    void AddItem(const TItem& item);
    // Compiles the colour programs after the items have changed.
    void Prepare();
    bool Empty() const { return items_.empty(); }
    const std::vector<TItem>& Items() const { return items_; }

    // Runs the items on the picture in place. previous and next are the source pictures n - 1 and
    // n + 1 as read (null when absent; ignored unless of the picture's size). Pictures of 4 pixels'
    // width or less stay as they are.
    void Run(const TFilterPicture& picture, const TFilterPicture* previous, const TFilterPicture* next, int64_t frame,
             bool interlaced);

    // Raised with the row count at rows 0, 16, 32, ... of each noise reduction pass.
    std::function<void(int32_t rows)> OnProgress;

    const TKernelTable& KernelTable() const { return table_; }
    const TVideoFilterKernels& Kernels() const { return kernels_; }

private:
    struct TCached {
        int64_t Frame = 0;
        int32_t Width = 0, Height = 0;
        std::vector<uint8_t> Pixels;
        uint64_t Use = 0;
    };

    void RunItem(size_t index, const TFilterPicture& picture, const TFilterPicture* previous,
                 const TFilterPicture* next, int64_t frame, bool interlaced);
    void Spatial(const TItem& item, const TFilterPicture& picture, bool interlaced);
    void Temporal(const TItem& item, const TFilterPicture& picture, const TFilterPicture& current,
                  const TFilterPicture* previous, const TFilterPicture* next, bool interlaced);
    // The result of items 0 .. index - 1 for `frame` from its source picture, from the cache or
    // made and cached.
    TFilterPicture ResultBefore(size_t index, int64_t frame, const TFilterPicture& source, bool interlaced);
    TCached& CacheSlot(int64_t frame, const TFilterPicture& like, bool& found);
    static void ProgressEntry(int32_t row, void* context);

    TKernelTable table_;
    TVideoFilterKernels kernels_;
    bool fastMode_ = false;
    std::vector<TItem> items_;
    std::vector<std::unique_ptr<TColorProgram>> programs_; // per colour correction item
    std::vector<TCached> cache_;
    uint64_t useCounter_ = 0;
    int32_t rowCount_ = 0;
    std::unique_ptr<noise_reduction::TSpatialFilter> spatial_;   // built-in equivalents
    std::unique_ptr<noise_reduction::TTemporalFilter> temporal_;
};

} // namespace quillset
