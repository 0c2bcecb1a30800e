// The quality tools' refinements of searched vectors: refinement by rate finds a pan's true
// half-sample vector from a neighbour's start that the search missed, keeps a vector whose rate
// saving outweighs a slightly better match, and never reaches outside the picture; the field
// vectors near a frame vector follow fields that moved apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "encoder/tests/video/motion/motion_test_support.h"
#include "encoder/video/motion/fast_search.h"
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
