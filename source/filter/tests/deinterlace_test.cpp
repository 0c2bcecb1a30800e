// The deinterlacers against a per-pixel statement of each rule (reading the input pictures,
// writing a separate output), with every kernel set, both field orders and every combination of
// neighbours, on noise, smooth moving scenes and extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "source/filter/tests/filter_test_support.h"
#include "source/filter/video_filter.h"

namespace quillset::testing {
namespace {

// Computes the colour distance straight from the channel bytes (0 = B, 1 = G, 2 = R), using
// ColorDistance's weights but not its lookup table.
int32_t D(const TPic& p, int32_t py, const TPic& q, int32_t qy, int32_t x) {
    const int32_t db = p.At(x, py, 0) - q.At(x, qy, 0), dg = p.At(x, py, 1) - q.At(x, qy, 1),
                  dr = p.At(x, py, 2) - q.At(x, qy, 2);
    return 9 * dr * dr + 16 * dg * dg + 4 * db * db;
}

int32_t Avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

int32_t Median5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    int32_t v[5] = {a, b, c, d, e};
    std::sort(v, v + 5);
    return v[2];
}

// The model of one deinterlace type (1..10) on the input pictures.
TPic Model(int32_t type, bool tff, const TPic& cur, const TPic* prev, const TPic* next) {
    // out starts as a copy, so every line the rule does not rebuild keeps cur's bytes.
    TPic out = cur;
    const int32_t h = cur.H, w = cur.W;
    // at replaces a line outside 0..h − 1 with instead, usually the rebuilt line itself; for y =
    // 0, at(y − 1, y) is 0.
    auto at = [h](int32_t y, int32_t instead) { return y >= 0 && y < h ? y : instead; };
    const bool both = prev != nullptr && next != nullptr;
    if (type >= 1 && type <= 8) {
        // Types 1–4 rebuild the odd lines and types 5–8 the even ones. The variant 0..3 picks the
        // same rule within each group, so types 3 and 7 share the AnimeMask test.
        const int32_t start = type <= 4 ? 1 : 0, variant = (type - 1) % 4;
        // When the start parity is the one tff names, prev and cur are the candidates; otherwise
        // cur and next are. With tff set and odd lines, early is prev and late is cur.
        const TPic* early = start == (tff ? 1 : 0) ? prev : &cur;
        const TPic* late = start == (tff ? 1 : 0) ? &cur : next;
        // A missing candidate makes e and l both the rebuilt line's own bytes.
        const bool candidates = early != nullptr && late != nullptr;
        for (int32_t y = start; y < h; y += 2)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t ya = at(y - 1, y), yb = at(y + 1, y);
                bool moving = false;
                // Variants 2 and 3 use motion only with both neighbours and reduce to variant 1
                // otherwise. The double m * 0.25 > v states the rule the kernel evaluates as m >
                // 4v.
                if (variant == 2 && both) {
                    const int32_t up = at(y - 2, y), down = at(y + 2, y);
                    moving = D(*early, y, *late, y, x) > 2900;
                    const int32_t v = std::max({D(*late, y, *late, down, x), D(*late, y, *late, up, x),
                                                D(cur, ya, cur, yb, x), D(*early, y, *early, down, x),
                                                D(*early, y, *early, up, x)});
                    const int32_t m = std::min({D(*late, y, cur, yb, x), D(*late, y, cur, ya, x),
                                                D(*early, y, cur, yb, x), D(*early, y, cur, ya, x)});
                    moving = moving || m * 0.25 > v;
                }
                if (variant == 3 && both) {
                    auto marked = [&](int32_t yy) {
                        const int32_t a = at(yy - 1, yy), b = at(yy + 1, yy), up = at(yy - 2, yy), down = at(yy + 2, yy);
                        const int32_t m = std::min({D(*late, yy, cur, b, x), D(*early, yy, cur, b, x),
                                                    D(cur, a, *late, yy, x), D(cur, a, *early, yy, x)});
                        const int32_t v = std::max({D(cur, a, cur, b, x), D(*late, up, *late, yy, x),
                                                    D(*early, yy, *early, down, x), D(*early, up, *early, yy, x),
                                                    D(*late, yy, *late, down, x)});
                        const int32_t ww = 2 * D(*early, yy, *late, yy, x) + D(*prev, at(yy - 1, yy), cur, a, x) +
                                           D(*prev, at(yy + 1, yy), cur, b, x);
                        return v < m && 4 * v < ww;
                    };
                    // The pixel counts as moving when the mark holds on its own line or on the
                    // lines two above or below, clamped to the picture. The w term always reads
                    // prev, even when early is cur.
                    moving = marked(y) || marked(at(y - 2, y)) || marked(at(y + 2, y));
                }
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t a = cur.At(x, ya, c), b = cur.At(x, yb, c);
                    if (variant == 0) {
                        // Variant 0 averages the neighbours, and an edge line copies its single
                        // neighbour. When h = 1 neither neighbour exists and the line keeps its
                        // bytes.
                        if (y - 1 >= 0 && y + 1 < h)
                            out.At(x, y, c) = static_cast<uint8_t>(Avg(a, b));
                        else if (y - 1 >= 0 || y + 1 < h)
                            out.At(x, y, c) = cur.At(x, y - 1 >= 0 ? y - 1 : y + 1, c);
                        continue;
                    }
                    const int32_t e = candidates ? early->At(x, y, c) : cur.At(x, y, c);
                    const int32_t l = candidates ? late->At(x, y, c) : cur.At(x, y, c);
                    // Variant 1 and moving pixels take avg(a, b) as the centre. Only a still pixel
                    // of variant 2 or 3 with both neighbours takes avg(e, l).
                    const int32_t centre = variant >= 2 && both && !moving ? Avg(e, l) : Avg(a, b);
                    out.At(x, y, c) = static_cast<uint8_t>(Median5(a, b, centre, e, l));
                }
            }
        return out;
    }
    // Type 9, and type 10 with a neighbour missing, smooth every line from cur rather than out, so
    // smoothed lines never feed later ones. The first and last lines average with their one
    // neighbour, and pictures under two lines come back unchanged.
    if (type == 9 || (type == 10 && !both)) {
        if (h < 2)
            return out;
        for (int32_t y = 0; y < h; ++y)
            for (size_t i = 0; i < static_cast<size_t>(w) * 3; ++i) {
                const int32_t line = cur.Row(y)[i];
                int32_t v;
                if (y == 0)
                    v = Avg(line, cur.Row(1)[i]);
                else if (y == h - 1)
                    v = Avg(cur.Row(h - 2)[i], line);
                else
                    v = Avg(Avg(cur.Row(y - 1)[i], cur.Row(y + 1)[i]), line);
                out.Row(y)[i] = static_cast<uint8_t>(v);
            }
        return out;
    }
    if (type == 10) {
        auto marked = [&](int32_t y, int32_t x) {
            // Candidates are chosen from the parity of each tested line, since the five lines
            // around y include lines of both fields.
            const TPic& early = (y & 1) == (tff ? 1 : 0) ? *prev : cur;
            const TPic& late = (y & 1) == (tff ? 1 : 0) ? cur : *next;
            const int32_t a = at(y - 1, y), b = at(y + 1, y);
            const int32_t m = std::min(D(early, y, cur, b, x), D(cur, a, early, y, x));
            const int32_t v = std::max({D(early, at(y - 2, y), early, y, x), D(early, y, early, at(y + 2, y), x),
                                        D(cur, a, cur, b, x)});
            const int32_t ww = 2 * D(early, y, late, y, x) + D(*prev, a, cur, a, x) + D(*prev, b, cur, b, x);
            return v < m && 4 * v < ww;
        };
        for (int32_t y = 2; y + 2 < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                bool any = false;
                for (int32_t k = y - 2; k <= y + 2; ++k)
                    any = any || marked(k, x);
                if (any)
                    for (int32_t c = 0; c < 3; ++c)
                        out.At(x, y, c) = static_cast<uint8_t>(
                            (2 * cur.At(x, y, c) + cur.At(x, y - 1, c) + cur.At(x, y + 1, c)) >> 2);
            }
    }
    return out;
}

struct TSceneCase {
    int32_t W, H;
    TContent Content;
};

TEST(Deinterlace, EveryTypeEqualsItsRule) {
    const uint32_t seed = FilterSeed(0xDE1A7u);
    const TSceneCase scenes[] = {{17, 13, TContent::Smooth}, {40, 9, TContent::Noise}, {5, 2, TContent::Smooth},
                                 {3, 1, TContent::Noise},    {23, 8, TContent::Extremes}, {96, 22, TContent::Smooth},
                                 {1, 7, TContent::Smooth}};
    // Every kernel set restarts the generator from the same seed, so all sets meet the same
    // pictures. The scenes include one row, two rows and one column to reach the edges.
    for (const TKernelSetCase& set : FilterKernelSets()) {
        const TVideoFilterKernels kernels = VideoFilterKernelsFor(set.Features);
        // scratch is reused across sizes and types, so a result must not depend on what an earlier
        // call left in it.
        TDeinterlaceScratch scratch;
        std::mt19937 rng(seed);
        for (const TSceneCase& scene : scenes)
            for (int32_t type = 1; type <= 10; ++type)
                for (int neighbours = 0; neighbours < 4; ++neighbours)
                    for (bool tff : {true, false}) {
                        const int32_t shift = static_cast<int32_t>(rng() % 7);
                        const TPic prev = MakeContent(rng, scene.W, scene.H, scene.Content, shift);
                        // Some scenes stand still: the neighbours repeat the picture.
                        const bool still = rng() % 4 == 0;
                        const TPic cur = still ? prev : MakeContent(rng, scene.W, scene.H, scene.Content, shift + 2);
                        const TPic next = still ? prev : MakeContent(rng, scene.W, scene.H, scene.Content, shift + 4);
                        // Bit 0 of neighbours supplies prev and bit 1 supplies next, so the four
                        // values cover none, previous only, next only and both.
                        const TPic* p = (neighbours & 1) != 0 ? &prev : nullptr;
                        const TPic* n = (neighbours & 2) != 0 ? &next : nullptr;
                        // The neighbours are passed as copies and compared afterwards, which
                        // catches a kernel that writes into a neighbour.
                        TPic got = cur, prevCopy = prev, nextCopy = next;
                        const TFilterPicture pv = prevCopy.View(), nv = nextCopy.View();
                        DeinterlacePicture(kernels, type, tff, got.View(), p != nullptr ? &pv : nullptr,
                                           n != nullptr ? &nv : nullptr, scratch);
                        std::ostringstream what;
                        // The message carries the seed, kernel set and case, so a failure can be
                        // reproduced.
                        what << "set " << set.Name << ", seed 0x" << std::hex << seed << std::dec << ": type " << type
                             << (tff ? " tff" : " bff") << ", " << scene.W << "x" << scene.H << ", neighbours "
                             << neighbours << (still ? ", still" : "");
                        ASSERT_TRUE(got == Model(type, tff, cur, p, n)) << what.str();
                        ASSERT_TRUE(prevCopy == prev && nextCopy == next) << what.str() << ": a neighbour changed";
                    }
    }
}

// The design's own examples.
TEST(Deinterlace, DocumentedCases) {
    std::mt19937 rng(5);
    const TVideoFilterKernels k = VideoFilterKernelsFor(ActiveFeatures());
    TDeinterlaceScratch scratch;
    // BottomField on a 480-line picture: line 0 equals line 1, even lines from 2 to 478 the rounded
    // average of their neighbours, odd lines unchanged.
    const TPic in = MakeContent(rng, 64, 480, TContent::Noise, 0);
    TPic out = in;
    DeinterlacePicture(k, VideoFilter_Deinterlace_BottomField, true, out.View(), nullptr, nullptr, scratch);
    for (int32_t x = 0; x < 64 * 3; ++x) {
        ASSERT_EQ(out.Row(0)[x], in.Row(1)[x]);
        for (int32_t y = 2; y <= 478; y += 2)
            ASSERT_EQ(out.Row(y)[x], (in.Row(y - 1)[x] + in.Row(y + 1)[x] + 1) >> 1);
        for (int32_t y = 1; y < 480; y += 2)
            ASSERT_EQ(out.Row(y)[x], in.Row(y)[x]);
    }
    // TopFieldEx on a top-field-first picture without a previous picture: per byte the median of
    // a, b, avg(a, b) and the rebuilt line's own value counted twice.
    const TPic next = MakeContent(rng, 31, 9, TContent::Noise, 0);
    TPic ex = in;
    // ex keeps in's first 31 · 9 · 3 bytes, reshaped into a 31 × 9 picture of noise.
    ex.H = 9;
    ex.W = 31;
    ex.Bytes.resize(31 * 9 * 3);
    const TPic source = ex;
    TPic nextCopy = next;
    const TFilterPicture nv = nextCopy.View();
    // With tff set and the odd lines rebuilt, prev is the earlier candidate. Its absence makes e
    // and l the line's own bytes, which gives the median with own counted twice.
    DeinterlacePicture(k, VideoFilter_Deinterlace_TopFieldEx, true, ex.View(), nullptr, &nv, scratch);
    for (int32_t y = 1; y < 9; y += 2)
        for (int32_t i = 0; i < 31 * 3; ++i) {
            const int32_t a = source.Row(y - 1)[i], b = source.Row(y + 1 < 9 ? y + 1 : y)[i], own = source.Row(y)[i];
            ASSERT_EQ(ex.Row(y)[i], Median5(a, b, Avg(a, b), own, own)) << y;
        }
    // DoubleEx with a missing neighbour gives exactly the Double result.
    TPic dbl = in, dblEx = in;
    DeinterlacePicture(k, VideoFilter_Deinterlace_Double, true, dbl.View(), nullptr, nullptr, scratch);
    TPic prevCopy = in;
    const TFilterPicture pv = prevCopy.View();
    // DoubleEx given only prev falls to the whole-picture smoothing of Double, so the two outputs
    // must match byte for byte.
    DeinterlacePicture(k, VideoFilter_Deinterlace_DoubleEx, true, dblEx.View(), &pv, nullptr, scratch);
    EXPECT_TRUE(dbl == dblEx);
}

} // namespace
} // namespace quillset::testing
