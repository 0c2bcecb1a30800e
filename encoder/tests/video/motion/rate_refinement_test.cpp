// The quality tools' refinements of searched vectors: refinement by rate finds a pan's true
// half-sample vector from a neighbour's start that the search missed, keeps a vector whose rate
// saving outweighs a slightly better match, and never reaches outside the picture; the field
// vectors near a frame vector follow fields that moved apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "encoder/tests/video/motion/motion_test_support.h"
#include "encoder/video/motion/fast_search.h"
#include "encoder/video/motion/motion_estimate.h"
#include "encoder/video/motion/motion_search.h"

namespace quillset {
namespace {

using testing::PaintScene;
using testing::TScene;
using testing::TTestPicture;

struct TRefinementFixture {
    TTestPicture Reference{128, 96, MotionSearchPictureType_I, 0};
    TTestPicture Current{128, 96, MotionSearchPictureType_P, 1};
    TKernelTable Kernels = testing::ProcessorKernels();
    std::unique_ptr<TMotionSearch> Search;

    explicit TRefinementFixture(const TScene& moved, bool fieldMode = false) {
        PaintScene(Reference, TScene{});
        PaintScene(Current, moved);
        TMotionSearchParams params;
        params.IsMpeg2 = 1;
        params.HalfPel = 1;
        const TMotionSearchClass cls = fieldMode ? &TMotionSearch_FieldMode_FastSearch::ClassInfo
                                                 : &TMotionSearch_FrameMode_FastSearch::ClassInfo;
        Search = CreateMotionSearch(cls, Kernels, Reference, Current, params);
    }
};

// The MotionEstimate classes of the quality tools (shortened final scan) on a panned, noisy scene
// with an object that moved differently.
struct TQualitySearchFixture {
    TTestPicture Reference{128, 96, MotionSearchPictureType_I, 0};
    TTestPicture Current{128, 96, MotionSearchPictureType_P, 1};
    TKernelTable Kernels = testing::ProcessorKernels();
    TMotionSearchParams Params;

    TQualitySearchFixture() {
        PaintScene(Reference, TScene{0.0, 0.0, 40, 24, 32, 7});
        PaintScene(Current, TScene{3.5, -2.5, 52, 30, 32, 11});
        Params.IsMpeg2 = 1;
        Params.HalfPel = 1;
        Params.FineScanCount = 9;
    }
    std::unique_ptr<TMotionSearch> Create(bool fieldMode) {
        const TMotionSearchClass cls = fieldMode ? &TMotionSearch_FieldMode_MotionEstimate::ClassInfo
                                                 : &TMotionSearch_FrameMode_MotionEstimate::ClassInfo;
        return CreateMotionSearch(cls, Kernels, Reference, Current, Params);
    }
};

// A searched result at the zero vector (what a search with too short a reach returns).
TMotionSearchResult ZeroResult(int32_t x, int32_t y) {
    TMotionSearchResult r;
    r.BestX = x;
    r.BestY = y;
    return r;
}

TEST(RateRefinement, FindsThePanFromANeighboursStartAtHalfSamples) {
    // The current picture shows the reference moved by (-9.5, -4.5) samples: vector (19, 9) half.
    TRefinementFixture f(TScene{9.5, 4.5});
    TMotionSearchResult result = ZeroResult(48, 32);
    const TSearchOffset starts[] = {{16, 10}}; // a neighbour's vector close to the truth
    f.Search->RefineFrameByRate(48, 32, starts, 1, TSearchOffset{16, 10}, 4.0, result);
    EXPECT_EQ(result.MvX, 19);
    EXPECT_EQ(result.MvY, 9);
    EXPECT_EQ(result.BestX, 48 + 9);
    EXPECT_EQ(result.BestY, 32 + 4);
    EXPECT_LT(result.Cost, 256 * 3);
}

TEST(RateRefinement, PrefersThePredictedVectorWhenTheMatchesAreAlike) {
    // A flat picture: every vector matches alike, so the predictor (the left neighbour's vector,
    // also a start) costs the fewest bits and wins over the searched one.
    TRefinementFixture f(TScene{});
    for (TTestPicture* p : {&f.Reference, &f.Current})
        for (int32_t y = 0; y < p->Height(); ++y)
            for (int32_t x = 0; x < p->Width(); ++x)
                p->Luma(x, y) = 100;
    TMotionSearchResult result = ZeroResult(32, 32);
    result.MvX = 6;
    result.MvY = -4;
    result.BestX = 35;
    result.BestY = 30;
    const TSearchOffset starts[] = {{2, 2}};
    f.Search->RefineFrameByRate(32, 32, starts, 1, TSearchOffset{2, 2}, 4.0, result);
    EXPECT_EQ(result.MvX, 2);
    EXPECT_EQ(result.MvY, 2);
    EXPECT_EQ(result.Cost, 0);
}

TEST(RateRefinement, StaysInsideThePicture) {
    TRefinementFixture f(TScene{3.0, 2.0});
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{112, 80}, std::pair{112, 0}, std::pair{0, 80}}) {
        TMotionSearchResult result = ZeroResult(x, y);
        const TSearchOffset starts[] = {{-40, -40}, {40, 40}, {-1, 31}};
        f.Search->RefineFrameByRate(x, y, starts, 3, TSearchOffset{0, 0}, 4.0, result);
        const int32_t hx = 2 * x + result.MvX, hy = 2 * y + result.MvY;
        EXPECT_GE(hx, 0);
        EXPECT_LE(hx, 2 * (128 - 16));
        EXPECT_GE(hy, 0);
        EXPECT_LE(hy, 2 * (96 - 16));
    }
}

TEST(RateRefinement, RightAfterTheSearchRefinesAsAFreshSearchObject) {
    // The refinement following a search of the same macroblock reuses what the search measured;
    // a search object that never searched measures everything itself. Both refine alike, for
    // every macroblock in coding order with the neighbours' vectors as starts.
    for (bool fieldMode : {false, true}) {
        TQualitySearchFixture f;
        auto searched = f.Create(fieldMode), fresh = f.Create(fieldMode);
        const int32_t mbWidth = 8, mbHeight = 6;
        std::vector<TMotionSearchResult> refined(static_cast<size_t>(mbWidth * mbHeight));
        for (int32_t my = 0; my < mbHeight; ++my)
            for (int32_t mx = 0; mx < mbWidth; ++mx) {
                const int32_t x = 16 * mx, y = 16 * my;
                TMotionSearchResult frame, top, bottom;
                if (fieldMode)
                    searched->SearchFieldMode(x, y, MotionSearchFieldMode_FrameOnly, frame, top, bottom);
                else
                    searched->SearchFrame(x, y, frame);
                TSearchOffset starts[3];
                int32_t count = 0;
                for (const auto& [nx, ny] : {std::pair{mx - 1, my}, std::pair{mx, my - 1}, std::pair{mx + 1, my - 1}})
                    if (nx >= 0 && ny >= 0 && nx < mbWidth) {
                        const TMotionSearchResult& n = refined[static_cast<size_t>(ny * mbWidth + nx)];
                        starts[count++] = {n.MvX, n.MvY};
                    }
                const TSearchOffset predictor = mx > 0 ? starts[0] : TSearchOffset{0, 0};
                TMotionSearchResult alone = frame;
                searched->RefineFrameByRate(x, y, starts, count, predictor, 4.0, frame);
                fresh->RefineFrameByRate(x, y, starts, count, predictor, 4.0, alone);
                SCOPED_TRACE(::testing::Message() << "field mode " << fieldMode << " at " << x << ", " << y);
                EXPECT_EQ(frame.MvX, alone.MvX);
                EXPECT_EQ(frame.MvY, alone.MvY);
                EXPECT_EQ(frame.BestX, alone.BestX);
                EXPECT_EQ(frame.BestY, alone.BestY);
                EXPECT_EQ(frame.Cost, alone.Cost);
                refined[static_cast<size_t>(my * mbWidth + mx)] = frame;
            }
    }
}

TEST(FieldsNearFrame, FollowFieldsThatMovedApart) {
    // The top field of the current picture shows the reference's top field moved down one field
    // row; the bottom field shows the reference's bottom field unmoved. The frame vector (0, 0)
    // fits neither field exactly; the fields near it do.
    TRefinementFixture f(TScene{}, true);
    for (int32_t y = 0; y < f.Current.Height(); ++y)
        for (int32_t x = 0; x < f.Current.Width(); ++x)
            f.Current.Luma(x, y) = (y & 1) == 0 ? f.Reference.Luma(x, std::max(0, y - 2)) : f.Reference.Luma(x, y);
    TMotionSearchResult top, bottom;
    top.Cost = bottom.Cost = kMotionCostNotSearched;
    f.Search->SearchFieldsNearFrame(48, 32, ZeroResult(48, 32), top, bottom);
    EXPECT_EQ(top.FieldSelect, 0);
    EXPECT_EQ(top.MvX, 0);
    EXPECT_EQ(top.MvY, -2); // one field row up, in half samples of field rows
    EXPECT_EQ(top.Cost, 0);
    EXPECT_EQ(bottom.FieldSelect, 1);
    EXPECT_EQ(bottom.MvY, 0);
    EXPECT_EQ(bottom.Cost, 0);
}

} // namespace
} // namespace quillset
