/*
 * Holds the telescopic search shared by the built-in MotionEstimate classes and the packages. Walk
 * follows the macroblock's coarse sum block from the current picture to the reference, one linked
 * picture per step, each step starting from motion predicted from earlier steps.
 * MotionEstimateFrame and MotionEstimateField measure the zero vector, run the walk only when that
 * cost is above their threshold, scan full-sample candidates around four times the coarse result,
 * and end with half-sample refinement.
 */
#include "encoder/video/motion/motion_estimate_core.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/video/motion/half_sample_refinement.h"
#include "encoder/video/motion/search_area.h"
#include "encoder/video/motion/search_scan.h"

namespace quillset {

namespace {

// Scan lengths: 64 entries on the first picture of the walk, 32 on each later one, and 64 in the
// final full-sample scan.
constexpr int32_t kFirstStepCount = 64;
constexpr int32_t kLaterStepCount = 32;
constexpr int32_t kFineCount = 64;
// The field-mode class's frame search searches only above this zero-vector cost and stops its
// final scan at or below it.
constexpr int32_t kFieldModeFrameThreshold = 256;

// Follows the coarse block at (cx, cy) from the current picture to the reference one picture
// at a time; `cost(handle, i, j)` measures the block against position (i, j) of a visited
// picture. Returns the position found in the reference.
template <typename Cost>
TSearchBest Walk(const TMotionEstimatePackageParams& p, int32_t cx, int32_t cy, Cost&& cost) {
    // The window is clamped to the sum picture: with cx 3 and radius 7, left is 0 and right is 10
    // when SumMaxX allows.
    const int32_t left = std::max(cx - p.Radius, 0), right = std::min(cx + p.Radius, p.SumMaxX);
    const int32_t topRow = std::max(cy - p.Radius, 0), bottomRow = std::min(cy + p.Radius, p.SumMaxY);
    const auto inWindow = [&](int32_t i, int32_t j) { return i >= left && i <= right && j >= topRow && j <= bottomRow; };
    const auto goodEnough = [](int32_t c) { return c <= kCoarseGoodEnough; };

    TMotionSearchBufferHandle* const target = p.ReferenceHandle;
    // Walking forward uses GetNextBuffer and walking backward uses GetPrevBuffer; steps counts the
    // pictures still to go.
    const bool forward = target->DisplayNumber > p.CurrentHandle->DisplayNumber;
    int32_t steps = std::abs(target->DisplayNumber - p.CurrentHandle->DisplayNumber);
    TMotionSearchBufferHandle* visited = p.CurrentHandle;
    TSearchBest found{cx, cy, kLargestCost};
    int32_t motion = 0, motionY = 0, previousMotion = 0, previousMotionY = 0;
    for (int32_t k = 0; visited != target; ++k) {
        TMotionSearchBufferHandle* next = nullptr;
        // When only one step remains, no link is followed, so the last step always lands on the
        // reference.
        if (--steps > 0)
            next = forward ? visited->GetNextBuffer(visited) : visited->GetPrevBuffer(visited);
        // The reference ends the walk, also when the pictures in between are not linked.
        visited = next != nullptr ? next : target;
        // The first picture has no motion to predict from, so its scan is centred on the block
        // itself.
        if (k == 0) {
            found = {cx, cy, kLargestCost};
            SpiralScan(
                found, 0, kFirstStepCount, cx, cy, inWindow, [&](int32_t i, int32_t j) { return cost(visited, i, j); },
                goodEnough);
        } else {
            // p_1 = b_0 + D_0; p_k = b_(k-1) + (D_(k-1) + D_(k-2)) div 2.
            const int32_t px = found.X + (k == 1 ? motion : (motion + previousMotion) / 2);
            // Example: earlier motions of 4 and 2 predict found.X + 3.
            const int32_t py = found.Y + (k == 1 ? motionY : (motionY + previousMotionY) / 2);
            // The scan restarts from the block's own position measured in the newly visited
            // picture, so an earlier picture's cost never survives into this one.
            found = {cx, cy, cost(visited, cx, cy)};
            SpiralScan(
                found, 0, kLaterStepCount, px, py, inWindow, [&](int32_t i, int32_t j) { return cost(visited, i, j); },
                goodEnough);
        }
        previousMotion = motion;
        previousMotionY = motionY;
        // Motion is measured from the block's own position, not from the previous step.
        motion = found.X - cx;
        motionY = found.Y - cy;
    }
    return found;
}

} // namespace

void MotionEstimateFrame(const TKernelTable& k, const TMotionEstimatePackageParams& p, bool fieldModeClass, int32_t x,
                         int32_t y, TMotionSearchResult& result, int32_t fineCount, TFrameSadMemo* memo) {
    const TSearchArea a = SearchAreaOf(p);
    const auto candidateCost = [&](int32_t u, int32_t v) {
        const auto measure = [&] { return FrameCandidateCost(k, a, x, y, u, v); };
        // Memo keys are half-sample positions, so full candidate (u, v) is stored at (2u, 2v), the
        // same key the half-sample refinement uses for that position.
        return memo == nullptr ? measure() : memo->Get(2 * u, 2 * v, measure);
    };
    // Begin must come before the first measurement so that entries from another macroblock are
    // dropped.
    if (memo != nullptr)
        memo->Begin(x, y);
    const int32_t zeroCost = candidateCost(x, y);
    TSearchBest best{x, y, zeroCost};
    // The frame-mode class searches on any nonzero cost, while the field-mode class keeps a zero
    // vector costing 256 or less.
    if (zeroCost > (fieldModeClass ? kFieldModeFrameThreshold : 0)) {
        const TSumPicture sums{p.CurrentSums, p.SumPitch, p.SumMaxX, p.SumMaxY, 1};
        // Sum-picture coordinates are the frame ones divided by 4: x 48 gives 12.
        const uint16_t* cur = sums.At(x / 4, y / 4);
        const TSearchBest coarse = Walk(p, x / 4, y / 4, [&](TMotionSearchBufferHandle* h, int32_t i, int32_t j) {
            return k.SseSums4x4(cur, sums.With(h->FrameSums).At(i, j), p.SumPitch);
        });
        const int32_t stopAt = fieldModeClass ? kFieldModeFrameThreshold : 0;
        // The final scan is centred on the coarse result scaled back to samples: coarse (13, 5)
        // gives (52, 20).
        SpiralScan(
            best, 0, fineCount > 0 ? fineCount : kFineCount, 4 * coarse.X, 4 * coarse.Y,
            [&](int32_t u, int32_t v) { return a.IsValidCandidate(u, v); },
            candidateCost, [&](int32_t c) { return c <= stopAt; });
    }
    RefineFrameHalfSampleWithMargin(k, a, x, y, best.X, best.Y, best.Cost, zeroCost,
                                    fieldModeClass ? kFieldHalfSampleMargin : kFrameHalfSampleMargin, result, memo);
}

void MotionEstimateField(const TKernelTable& k, const TMotionEstimatePackageParams& p, const uint16_t* fieldSums,
                         int32_t x, int32_t y, int32_t parity, TMotionSearchResult& result, int32_t fineCount) {
    const TSearchArea a = SearchAreaOf(p);
    // The zero vector is tried in both reference fields: an even candidate row y selects the top
    // field and y + 1 selects the bottom field.
    const int32_t top = FieldCandidateCost(k, a, x, y, parity, x, y);
    const int32_t bottom = k.Sad16x8(a.CurrentAt(x, y + parity), a.ReferenceAt(x, y + 1), a.FieldPitch());
    // On equal costs the bottom field wins.
    TSearchBest best = bottom <= top ? TSearchBest{x, y + 1, bottom} : TSearchBest{x, y, top};
    const int32_t zeroCost = best.Cost;
    // A zero cost is already exact, so no walk or scan runs.
    if (zeroCost > 0) {
        const TSumPicture sums{fieldSums, p.SumPitch, p.SumMaxX, p.SumMaxY, 1};
        const uint16_t* cur = sums.At(x / 4, y / 4);
        const TSearchBest coarse = Walk(p, x / 4, y / 4, [&](TMotionSearchBufferHandle* h, int32_t i, int32_t j) {
            return k.SseSums4x4(cur, sums.With(h->TopFieldSums).At(i, j), p.SumPitch) +
                   k.SseSums4x4(cur, sums.With(h->BottomFieldSums).At(i, j), p.SumPitch);
        });
        SpiralScan(
            best, 0, fineCount > 0 ? fineCount : kFineCount, 4 * coarse.X, 4 * coarse.Y,
            [&](int32_t u, int32_t v) { return a.IsValidCandidate(u, v); },
            [&](int32_t u, int32_t v) { return FieldCandidateCost(k, a, x, y, parity, u, v); },
            [](int32_t c) { return c == 0; });
    }
    RefineFieldHalfSample(k, a, x, y, parity, best.X, best.Y, best.Cost, zeroCost, kFieldHalfSampleMargin, result);
}

} // namespace quillset
