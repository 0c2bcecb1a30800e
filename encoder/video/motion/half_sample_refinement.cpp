/*
 * Refines a full-sample search result to half-sample precision and writes the whole
 * TMotionSearchResult. The frame function measures 16x16 blocks at pitch Width, optionally through
 * a TFrameSadMemo. The field function measures 16x8 blocks at the field pitch in the reference
 * field picked by the parity of by. Both first ask ShouldRefine, so a zero cost, disabled half
 * samples or too small a gain over the zero vector leave the full-sample vector as the result.
 */
#include "encoder/video/motion/half_sample_refinement.h"

#include "encoder/video/motion/motion_search_tables.h"

namespace quillset {

namespace {

// A cost of 0 cannot be beaten. Example: with zeroCost 1000 and margin 256, a cost of 700 refines
// (700 < 744), but 800 refines only when AlwaysHalfPel is set.
bool ShouldRefine(const TSearchArea& a, int32_t cost, int32_t zeroCost, int32_t margin) {
    return cost > 0 && a.HalfPel && (cost < zeroCost - margin || a.AlwaysHalfPel);
}

} // namespace

void RefineFrameHalfSample(const TKernelTable& k, const TSearchArea& a, int32_t x, int32_t y, int32_t bx, int32_t by,
                           int32_t cost, int32_t zeroCost, TMotionSearchResult& result) {
    RefineFrameHalfSampleWithMargin(k, a, x, y, bx, by, cost, zeroCost, kFrameHalfSampleMargin, result);
}

void RefineFrameHalfSampleWithMargin(const TKernelTable& k, const TSearchArea& a, int32_t x, int32_t y, int32_t bx,
                                     int32_t by, int32_t cost, int32_t zeroCost, int32_t margin,
                                     TMotionSearchResult& result, TFrameSadMemo* memo) {
    // The full-sample best in half-sample units (bx 10 gives 20), kept when no neighbour is
    // strictly cheaper.
    int32_t bestHx = 2 * bx;
    int32_t bestHy = 2 * by;
    if (ShouldRefine(a, cost, zeroCost, margin)) {
        // Variant index 2 * horizontal half + vertical half: full, V, H, HV.
        const TBlockMeasureKernel variants[4] = {k.Sad16x16, k.Sad16x16V, k.Sad16x16H, k.Sad16x16HV};
        const uint8_t* cur = a.CurrentAt(x, y);
        for (const TSearchOffset& n : HalfPelNeighbours) {
            const int32_t hx = 2 * bx + n.X;
            const int32_t hy = 2 * by + n.Y;
            // A neighbour whose block would reach past the plane is skipped, not clamped.
            if (hx < 0 || hx > a.MaxHalfX() || hy < 0 || hy > a.MaxHalfY())
                continue;
            const auto measure = [&] {
                // The low bits choose the kernel: hx 21, hy 40 gives index 2, the H variant, at
                // full-sample reference position (10, 20).
                return variants[2 * (hx & 1) + (hy & 1)](cur, a.ReferenceAt(hx >> 1, hy >> 1), a.Width);
            };
            // With a memo, a position the search already measured for this macroblock returns the
            // recorded SAD instead of being measured again.
            const int32_t c = memo != nullptr ? memo->Get(hx, hy, measure) : measure();
            // Strict comparison keeps the earlier neighbour on ties, and keeps the full-sample
            // best when nothing is cheaper.
            if (c < cost) {
                cost = c;
                bestHx = hx;
                bestHy = hy;
            }
        }
    }
    result.FieldSelect = 0;
    // The vector is taken relative to the macroblock in half samples: x 32 and bestHx 67 give MvX
    // 3.
    result.MvX = bestHx - 2 * x;
    result.MvY = bestHy - 2 * y;
    result.BestX = bx;
    result.BestY = by;
    result.Cost = cost;
}

void RefineFieldHalfSample(const TKernelTable& k, const TSearchArea& a, int32_t x, int32_t y, int32_t parity,
                           int32_t bx, int32_t by, int32_t cost, int32_t zeroCost, int32_t margin,
                           TMotionSearchResult& result) {
    // by 7 selects the bottom field (1), and f is 6, which is field row 3 in half rows.
    const int32_t fieldSelect = by & 1;
    const int32_t f = 2 * (by >> 1);
    int32_t bestHx = 2 * bx;
    int32_t bestG = f;
    if (ShouldRefine(a, cost, zeroCost, margin)) {
        const TBlockMeasureKernel variants[4] = {k.Sad16x8, k.Sad16x8V, k.Sad16x8H, k.Sad16x8HV};
        // The current field starts parity rows down; FieldPitch then steps over every other frame
        // row.
        const uint8_t* cur = a.CurrentAt(x, y + parity);
        for (const TSearchOffset& n : HalfPelNeighbours) {
            const int32_t hx = 2 * bx + n.X;
            const int32_t g = f + n.Y;
            // An odd g also reads the next field row, so the bound rounds up: g 7 gives 2 * (3 +
            // 1) + fieldSelect.
            if (hx < 0 || hx > a.MaxHalfX() || g < 0 || 2 * ((g >> 1) + (g & 1)) + fieldSelect > a.MaxY())
                continue;
            // Field row g div 2 of reference field `fieldSelect` is frame row 2 * (g div 2) + fieldSelect.
            const uint8_t* ref = a.ReferenceAt(hx >> 1, 2 * (g >> 1) + fieldSelect);
            // The vertical half bit comes from g, because g counts half field rows.
            const int32_t c = variants[2 * (hx & 1) + (g & 1)](cur, ref, a.FieldPitch());
            if (c < cost) {
                cost = c;
                bestHx = hx;
                bestG = g;
            }
        }
    }
    result.FieldSelect = fieldSelect;
    result.MvX = bestHx - 2 * x;
    // g is in half field rows, so MvY is a field vector, unlike the frame one above.
    result.MvY = bestG - y;
    result.BestX = bx;
    result.BestY = by;
    result.Cost = cost;
}

} // namespace quillset
