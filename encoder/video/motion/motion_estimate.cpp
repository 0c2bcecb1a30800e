/*
 * Connects the two MotionEstimate search classes to the shared telescopic core. Each class builds
 * its package parameter block once, in the constructor, from the zoom buffers of both pictures.
 * Each search first offers that block to the package entry of its slot and runs the built-in core
 * only when the entry is not taken or when a fine scan count is set. Field-mode searches are
 * driven by SearchFieldModeWith, which calls SearchFrameForFieldMode and then SearchOneField once
 * per parity.
 */
#include "encoder/video/motion/motion_estimate.h"

#include "encoder/video/motion/search_class_support.h"

namespace quillset {

namespace {

// Fills planes, sums, sizes and half-sample flags from the zoom buffers. It then adds the buffer
// handles the walk follows and the coarse radius, 28 sum units for MPEG-2 and 7 for MPEG-1.
TMotionEstimatePackageParams MakeBlock(TMotionSearchBuffer* reference, TMotionSearchBuffer* current,
                                       const TMotionSearchParams& params, bool fieldMode) {
    TMotionEstimatePackageParams b;
    FillZoomBlock(b, ZoomBuffer(current), ZoomBuffer(reference), fieldMode, params.HalfPel != 0,
                  params.AlwaysHalfPel != 0);
    b.CurrentHandle = current->GetHandle();
    b.ReferenceHandle = reference->GetHandle();
    b.Radius = params.IsMpeg2 ? kMotionEstimateRadiusMpeg2 : kMotionEstimateRadiusMpeg1;
    return b;
}

} // namespace

// Registers the class name, the zoom buffer class its pictures must provide and the factory that
// CreateMotionSearch calls.
const TMotionSearchClassInfo TMotionSearch_FrameMode_MotionEstimate::ClassInfo = {
    "TMotionSearch_FrameMode_MotionEstimate", &TMotionSearchBuffer_FrameMode_ZoomSearch::ClassInfo, false,
    CreateSearchOf<TMotionSearch_FrameMode_MotionEstimate>};

const TMotionSearchClassInfo TMotionSearch_FieldMode_MotionEstimate::ClassInfo = {
    "TMotionSearch_FieldMode_MotionEstimate", &TMotionSearchBuffer_FieldMode_ZoomSearch::ClassInfo, true,
    CreateSearchOf<TMotionSearch_FieldMode_MotionEstimate>};

TMotionSearch_FrameMode_MotionEstimate::TMotionSearch_FrameMode_MotionEstimate(const TKernelTable& kernels,
                                                                               TMotionSearchBuffer* reference,
                                                                               TMotionSearchBuffer* current,
                                                                               const TMotionSearchParams& params)
    : TMotionSearch(kernels, reference, current, params), PackageParams(MakeBlock(reference, current, params, false)),
      FineScanCount(params.FineScanCount) {}

void TMotionSearch_FrameMode_MotionEstimate::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& result) {
    // The block carries no fine scan count, so a nonzero FineScanCount goes straight to the core.
    // Otherwise the core runs only when CallPackage reports false. The memo handed to the core
    // lets a later rate refinement reuse the SADs measured here.
    if (FineScanCount > 0 || !CallPackage(Kernels.MotionEstimateSearch_FrameSearch, &PackageParams, x, y, &result))
        MotionEstimateFrame(Kernels, PackageParams, false, x, y, result, FineScanCount, SearchMemo(FineScanCount));
}

TMotionSearch_FieldMode_MotionEstimate::TMotionSearch_FieldMode_MotionEstimate(const TKernelTable& kernels,
                                                                               TMotionSearchBuffer* reference,
                                                                               TMotionSearchBuffer* current,
                                                                               const TMotionSearchParams& params)
    : TMotionSearch(kernels, reference, current, params), PackageParams(MakeBlock(reference, current, params, true)),
      FineScanCount(params.FineScanCount) {}

void TMotionSearch_FieldMode_MotionEstimate::SearchFieldMode(int32_t x, int32_t y, int32_t mode,
                                                             TMotionSearchResult& frameResult,
                                                             TMotionSearchResult& topResult,
                                                             TMotionSearchResult& bottomResult) {
    // FrameCostThreshold 4096: a frame result cheaper than this skips both field searches.
    SearchFieldModeWith(x, y, mode, FrameCostThreshold, frameResult, topResult, bottomResult);
}

void TMotionSearch_FieldMode_MotionEstimate::SearchFrameForFieldMode(int32_t x, int32_t y,
                                                                     TMotionSearchResult& result) {
    // The field-mode frame search searches only when the zero vector costs more than 256, stops
    // its final scan at a cost of 256 or less, and refines half samples with margin 128.
    if (FineScanCount > 0 || !CallPackage(Kernels.MotionEstimateSearch_FieldSearch_Frame, &PackageParams, x, y, &result))
        MotionEstimateFrame(Kernels, PackageParams, true, x, y, result, FineScanCount, SearchMemo(FineScanCount));
}

void TMotionSearch_FieldMode_MotionEstimate::SearchOneField(int32_t x, int32_t y, int32_t parity,
                                                            TMotionSearchResult& result) {
    // The current field's sums are what the coarse walk compares against the top and bottom field
    // sums of each picture it visits.
    const uint16_t* sums = CurrentFieldSums(Current, parity);
    // Field searches take no memo, because the memo records only frame candidates.
    if (FineScanCount > 0 ||
        !CallPackage(Kernels.MotionEstimateSearch_FieldSearch_Field, &PackageParams, sums, x, y, parity, &result))
        MotionEstimateField(Kernels, PackageParams, sums, x, y, parity, result, FineScanCount);
}

} // namespace quillset
