/*
 * Holds the TMotionSearch base and the choice and creation of search classes.
 * ChooseMotionSearchClass maps a speed to a built class and its designated name;
 * CreateMotionSearch obtains both pictures' buffers of that class's buffer class and calls its
 * factory. The base derives sizes from the current buffer, drives field-mode searches through
 * SearchFieldModeWith, and offers two refinements that run after a search: field searches near a
 * frame result, and a rate-weighted refinement that reuses SadMemo.
 */
#include "encoder/video/motion/motion_search.h"

#include <bit>
#include <cassert>
#include <limits>

#include "encoder/video/motion/fast_search.h"
#include "encoder/video/motion/fast_zoom_search.h"
#include "encoder/video/motion/grid_pass.h"
#include "encoder/video/motion/half_sample_refinement.h"
#include "encoder/video/motion/motion_estimate.h"
#include "encoder/video/motion/rgb_zoom_search.h"
#include "encoder/video/motion/zoom_search.h"
#include "encoder/video/syntax/vlc_tables.h"

namespace quillset {

namespace {

// The class each speed stands for, frame-mode and field-mode.
struct TDesignatedClasses {
    const char* FrameMode;
    const char* FieldMode;
};

// Indexed by speed 0 to 7; speeds 6 and 7 name the same classes as speed 0, and speed 4 pairs an
// RGB frame-mode class with a plain field-mode one.
constexpr TDesignatedClasses kDesignatedClasses[] = {
    {"TMotionSearch_FrameMode_FastSearch", "TMotionSearch_FieldMode_FastSearch"},
    {"TMotionSearch_FrameMode_FastZoomSearch", "TMotionSearch_FieldMode_FastZoomSearch"},
    {"TMotionSearch_FrameMode_ZoomSearch_Normal", "TMotionSearch_FieldMode_ZoomSearch_Normal"},
    {"TMotionSearch_FrameMode_ZoomSearch_Slow", "TMotionSearch_FieldMode_ZoomSearch_Slow"},
    {"TMotionSearch_FrameMode_RGBZoomSearch_HighCQ", "TMotionSearch_FieldMode_ZoomSearch_HighCQ"},
    {"TMotionSearch_FrameMode_MotionEstimate", "TMotionSearch_FieldMode_MotionEstimate"},
    {"TMotionSearch_FrameMode_FastSearch", "TMotionSearch_FieldMode_FastSearch"},
    {"TMotionSearch_FrameMode_FastSearch", "TMotionSearch_FieldMode_FastSearch"},
};
// Speeds at or beyond this count fall back to FastSearch.
constexpr int32_t kSpeedCount = static_cast<int32_t>(sizeof(kDesignatedClasses) / sizeof(kDesignatedClasses[0]));

// The class of each speed, frame-mode and field-mode.
TMotionSearchClass BuiltClass(int32_t speed, bool fieldMode) {
    // Every speed below kSpeedCount has a built class here, so the default case is reached only by
    // larger speeds.
    switch (speed) {
    case 0:
    case 6:
    case 7:
        return fieldMode ? &TMotionSearch_FieldMode_FastSearch::ClassInfo
                         : &TMotionSearch_FrameMode_FastSearch::ClassInfo;
    case 1:
        return fieldMode ? &TMotionSearch_FieldMode_FastZoomSearch::ClassInfo
                         : &TMotionSearch_FrameMode_FastZoomSearch::ClassInfo;
    case 2:
        return fieldMode ? &TMotionSearch_FieldMode_ZoomSearch_Normal::ClassInfo
                         : &TMotionSearch_FrameMode_ZoomSearch_Normal::ClassInfo;
    case 3:
        return fieldMode ? &TMotionSearch_FieldMode_ZoomSearch_Slow::ClassInfo
                         : &TMotionSearch_FrameMode_ZoomSearch_Slow::ClassInfo;
    case 4:
        return fieldMode ? &TMotionSearch_FieldMode_ZoomSearch_HighCQ::ClassInfo
                         : &TMotionSearch_FrameMode_RGBZoomSearch_HighCQ::ClassInfo;
    case 5:
        return fieldMode ? &TMotionSearch_FieldMode_MotionEstimate::ClassInfo
                         : &TMotionSearch_FrameMode_MotionEstimate::ClassInfo;
    default: return nullptr;
    }
}

} // namespace

// Example: Width 720 gives WidthMinus16 704, HalfWidthLimit 1408, FieldPitch 1440 and MBWidth 45.
TMotionSearch::TMotionSearch(const TKernelTable& kernels, TMotionSearchBuffer* reference, TMotionSearchBuffer* current,
                             const TMotionSearchParams& params)
    : Kernels(kernels), HalfPel(params.HalfPel), AlwaysHalfPel(params.AlwaysHalfPel), Reference(reference),
      Current(current) {
    assert(reference != nullptr && current != nullptr);
    assert(reference->GetWidth() == current->GetWidth() && reference->GetHeight() == current->GetHeight());
    Width = current->GetWidth();
    Height = current->GetHeight();
    WidthMinus16 = Width - 16;
    HalfWidthLimit = 2 * Width - 32;
    HeightMinus16 = Height - 16;
    HalfHeightLimit = 2 * Height - 32;
    Pitch = Width;
    FieldPitch = 2 * Width;
    MBWidth = Width / 16;
    MBHeight = Height / 16;
}

// The base SearchFrame leaves the result untouched; classes that search frames override it.
void TMotionSearch::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}

void TMotionSearch::SearchFieldMode(int32_t, int32_t, int32_t, TMotionSearchResult&, TMotionSearchResult&,
                                    TMotionSearchResult&) {}

// Both luma planes with the search's sizes and flags; callers may change the flags on their copy.
TSearchArea TMotionSearch::LumaArea() const {
    TSearchArea a;
    a.Current = Current->GetY();
    a.Reference = Reference->GetY();
    a.Width = Width;
    a.Height = Height;
    a.HalfPel = HalfPel != 0;
    a.AlwaysHalfPel = AlwaysHalfPel != 0;
    return a;
}

void TMotionSearch::SearchFieldModeWith(int32_t x, int32_t y, int32_t mode, int32_t threshold,
                                        TMotionSearchResult& frameResult, TMotionSearchResult& topResult,
                                        TMotionSearchResult& bottomResult) {
    // Field-only mode skips the frame search and marks its result not searched.
    if (mode == MotionSearchFieldMode_FieldOnly) {
        SetNotSearched(frameResult, x, y);
    } else {
        SearchFrameForFieldMode(x, y, frameResult);
        // Frame-only mode, or a frame cost below the threshold, marks both field results not
        // searched and returns before any field search.
        if (mode == MotionSearchFieldMode_FrameOnly || frameResult.Cost < threshold) {
            SetNotSearched(topResult, x, y);
            SetNotSearched(bottomResult, x, y);
            return;
        }
    }
    SearchOneField(x, y, 0, topResult);
    SearchOneField(x, y, 1, bottomResult);
}

void TMotionSearch::SearchFieldsNearFrame(int32_t x, int32_t y, const TMotionSearchResult& frame,
                                          TMotionSearchResult& topResult, TMotionSearchResult& bottomResult) const {
    // Half samples are forced on for this copy only, so the refinement below always runs on a
    // nonzero cost.
    TSearchArea a = LumaArea();
    a.HalfPel = a.AlwaysHalfPel = true;
    TMotionSearchResult* results[2] = {&topResult, &bottomResult};
    for (int32_t parity = 0; parity < 2; ++parity) {
        TMotionSearchResult& result = *results[parity];
        const auto cost = [&](int32_t u, int32_t v) { return FieldCandidateCost(Kernels, a, x, y, parity, u, v); };
        // Row y + parity + 2k of the macroblock matches frame row BestY + parity + 2k: that row's
        // field, and the other field half a field line above and below; and the field's own
        // search result where there is one.
        TSearchBest best;
        for (int32_t dv = -1; dv <= 1; ++dv) {
            // Candidates are the frame best's row plus parity, and the rows one above and one
            // below it, which lie in the other field.
            const int32_t v = frame.BestY + parity + dv;
            if (a.IsValidCandidate(frame.BestX, v))
                best.Offer(frame.BestX, v, cost(frame.BestX, v));
        }
        // A field result with a cost of at least 0 and a valid position is also offered.
        if (result.Cost >= 0 && a.IsValidCandidate(result.BestX, result.BestY))
            best.Offer(result.BestX, result.BestY, cost(result.BestX, result.BestY));
        // A cost still at the int maximum means no candidate was valid, so the field is marked not
        // searched.
        if (best.Cost == std::numeric_limits<int32_t>::max()) {
            SetNotSearched(result, x, y);
            continue;
        }
        // Step-1 grid passes around the best candidate.
        GridPasses(best, 1, a.MaxX(), a.MaxY(), false, cost);
        // Passing best.Cost as zeroCost with margin 0 means only a zero cost skips the refinement.
        RefineFieldHalfSample(Kernels, a, x, y, parity, best.X, best.Y, best.Cost, best.Cost, 0, result);
    }
}

namespace {

// The most steps of the full-sample walk of RefineFrameByRate.
constexpr int32_t kRateRefineSteps = 4;

// The bits of a vector difference component of d half samples, as f_code 1 codes it (longer
// differences counted as the longest code plus their excess bits).
int32_t VectorDifferenceBits(int32_t d) {
    // The plus one is the sign bit. Example: d 0 gives 1 bit, and d -40 gives 40 >> 4 = 2, a 2-bit
    // width, so 4 bits are added to the longest code's length plus 1.
    const int32_t magnitude = d < 0 ? -d : d;
    if (magnitude == 0)
        return 1;
    if (magnitude <= 16)
        return kMotionCodeCodes[static_cast<size_t>(magnitude)].Length + 1;
    return kMotionCodeCodes[16].Length + 1 + 2 * (32 - std::countl_zero(static_cast<uint32_t>(magnitude >> 4)));
}

} // namespace

// Chooses the frame vector that minimises SAD plus lambda times the bits of its difference from
// predictor, starting from the current result and the given starts. It then walks a small
// full-sample diamond and finally tries the half-sample neighbours.
void TMotionSearch::RefineFrameByRate(int32_t x, int32_t y, const TSearchOffset* starts, int32_t startCount,
                                      TSearchOffset predictor, double lambda, TMotionSearchResult& result) const {
    const TSearchArea a = LumaArea();
    const TBlockMeasureKernel variants[4] = {Kernels.Sad16x16, Kernels.Sad16x16V, Kernels.Sad16x16H, Kernels.Sad16x16HV};
    const uint8_t* cur = a.CurrentAt(x, y);
    struct TBest {
        int32_t Hx, Hy, Sad;
        double Cost;
    } best{0, 0, 0, std::numeric_limits<double>::infinity()};
    // Positions the search or this walk measured already come from the memo. The offer is
    // inlined at each of its calls: out of line it kept everything it reads in memory.
    SadMemo.Begin(x, y);
    const auto offer = [&](int32_t hx, int32_t hy) __attribute__((always_inline)) {
        if (hx < 0 || hx > a.MaxHalfX() || hy < 0 || hy > a.MaxHalfY())
            return;
        const int32_t sad = SadMemo.Get(hx, hy, [&] {
            return variants[2 * (hx & 1) + (hy & 1)](cur, a.ReferenceAt(hx >> 1, hy >> 1), a.Width);
        });
        // The bits are counted on the half-sample vector minus the predictor, per component.
        const double cost = sad + lambda * (VectorDifferenceBits(hx - 2 * x - predictor.X) +
                                            VectorDifferenceBits(hy - 2 * y - predictor.Y));
        if (cost < best.Cost)
            best = {hx, hy, sad, cost};
    };
    // The current vector goes first, so on equal cost it beats later starts.
    offer(2 * x + result.MvX, 2 * y + result.MvY);
    for (int32_t i = 0; i < startCount; ++i)
        offer(2 * x + starts[i].X, 2 * y + starts[i].Y);
    // When every start falls outside the picture, the result is left unchanged.
    if (!(best.Cost < std::numeric_limits<double>::infinity()))
        return;
    // A small diamond walk at full samples from the best start.
    for (int32_t step = 0; step < kRateRefineSteps; ++step) {
        // The centre is rounded down to a full sample: Hx 67 gives 66.
        const int32_t cx = 2 * (best.Hx >> 1), cy = 2 * (best.Hy >> 1);
        const TBest before = best;
        offer(cx + 2, cy);
        offer(cx - 2, cy);
        offer(cx, cy + 2);
        offer(cx, cy - 2);
        // The walk stops as soon as a step brings no cheaper position, or after kRateRefineSteps
        // steps.
        if (best.Hx == before.Hx && best.Hy == before.Hy)
            break;
    }
    // The half-sample neighbours of the best full-sample position.
    const int32_t fx = 2 * (best.Hx >> 1), fy = 2 * (best.Hy >> 1);
    // The full-sample position itself is offered too, in case the best so far was a half-sample
    // one.
    offer(fx, fy);
    for (const TSearchOffset& n : HalfPelNeighbours)
        offer(fx + n.X, fy + n.Y);
    result.FieldSelect = 0;
    result.MvX = best.Hx - 2 * x;
    result.MvY = best.Hy - 2 * y;
    // BestX and BestY are full-sample positions rounded down from the half-sample best.
    result.BestX = best.Hx >> 1;
    result.BestY = best.Hy >> 1;
    // Cost receives the plain SAD, not the rate-weighted cost.
    result.Cost = best.Sad;
}

// A not-searched result has a zero vector at the macroblock's own position and the
// kMotionCostNotSearched cost.
void SetNotSearched(TMotionSearchResult& result, int32_t x, int32_t y) {
    result.FieldSelect = 0;
    result.MvX = 0;
    result.MvY = 0;
    result.BestX = x;
    result.BestY = y;
    result.Cost = kMotionCostNotSearched;
}

// Returns the class, its designated name and whether FastSearch was substituted. Example: speed 9
// gives FastSearch, an empty name and true; speed 5 gives the MotionEstimate class and false.
TMotionSearchClassChoice ChooseMotionSearchClass(uint8_t speed, bool fieldMode) {
    const TMotionSearchClass fast = BuiltClass(0, fieldMode);
    if (speed >= kSpeedCount)
        return {fast, "", true};
    const TDesignatedClasses& designated = kDesignatedClasses[speed];
    const TMotionSearchClass built = BuiltClass(speed, fieldMode);
    return {built != nullptr ? built : fast, fieldMode ? designated.FieldMode : designated.FrameMode,
            built == nullptr};
}

TMotionSearchClass GetMotionSearchClass(const TMotionSearchPicture& picture, bool fieldMode) {
    return ChooseMotionSearchClass(picture.GetSearchSpeed(), fieldMode).Class;
}

std::unique_ptr<TMotionSearch> CreateMotionSearch(TMotionSearchClass searchClass, const TKernelTable& kernels,
                                                  TMotionSearchPicture& reference, TMotionSearchPicture& current,
                                                  const TMotionSearchParams& params) {
    // Both pictures must provide buffers of the buffer class the chosen search class declares.
    TMotionSearchBuffer* referenceBuffer = GetMotionSearchBuffer(reference, searchClass->BufferClass, kernels);
    TMotionSearchBuffer* currentBuffer = GetMotionSearchBuffer(current, searchClass->BufferClass, kernels);
    return searchClass->Create(kernels, referenceBuffer, currentBuffer, params);
}

} // namespace quillset
