/*
 * Implements the ten deinterlace types in place on packed 24-bit pictures, leaving the per-line
 * arithmetic to the filter kernels. DeinterlacePicture rejects empty pictures, maps types 1 to 8
 * to a start parity and one of four line-rebuilding variants, and falls back to the plain median
 * or smoothing when a neighbour is missing. The motion variants choose their candidate pictures
 * through Candidates and gather nearby lines through MotionLines. The in-place passes keep the
 * input lines they still need in TDeinterlaceScratch buffers, which grow to the picture's size and
 * are reused across calls.
 */
#include "source/filter/deinterlace.h"

#include <cstring>

namespace quillset {

namespace {

// The picture's line y, or line `instead` where y lies outside the picture.
inline const uint8_t* LineOr(const TFilterPicture& p, int32_t y, int32_t instead) {
    // Above the top, y = -1 reads line `instead`; the callers pass the line being built there.
    return p.Row(y >= 0 && y < p.Height ? y : instead);
}

void LineDoubling(const TVideoFilterKernels& k, const TFilterPicture& p, int32_t start) {
    const int32_t bytes = p.Width * 3;
    // Rebuilt lines read only lines of the kept parity, so writing in place never feeds a later
    // read.
    for (int32_t y = start; y < p.Height; y += 2) {
        // With start 0 and a one-line picture there is no neighbour, so that line stays unchanged.
        const bool above = y > 0, below = y + 1 < p.Height;
        if (above && below)
            k.AverageLine(p.Row(y), p.Row(y - 1), p.Row(y + 1), bytes);
        else if (above || below)
            std::memcpy(p.Row(y), p.Row(above ? y - 1 : y + 1), static_cast<size_t>(bytes));
    }
}

// The two candidates of the rebuilt parity (see the file comment of deinterlace.h).
struct TCandidates {
    const TFilterPicture* Earlier;
    const TFilterPicture* Later;
};

TCandidates Candidates(int32_t start, bool topFieldFirst, const TFilterPicture& current, const TFilterPicture* previous,
                       const TFilterPicture* next) {
    // Example: a top-field-first source with a Top type (start 1 = f) pairs the previous picture
    // with the current one.
    if (start == (topFieldFirst ? 1 : 0))
        return {previous, &current};
    return {&current, next};
}

void Median(const TVideoFilterKernels& k, const TFilterPicture& p, int32_t start, TCandidates c) {
    // When a candidate is missing, both e and l become the line itself, so the median draws only
    // on the current picture.
    const bool complete = c.Earlier != nullptr && c.Later != nullptr;
    for (int32_t y = start; y < p.Height; y += 2) {
        const uint8_t* e = complete ? c.Earlier->Row(y) : p.Row(y);
        const uint8_t* l = complete ? c.Later->Row(y) : p.Row(y);
        k.MedianLine(p.Row(y), LineOr(p, y - 1, y), LineOr(p, y + 1, y), e, l, p.Width * 3);
    }
}

TMotionLines MotionLines(const TFilterPicture& p, int32_t y, TCandidates c, const TFilterPicture* previous) {
    TMotionLines m;
    m.A = LineOr(p, y - 1, y);
    m.B = LineOr(p, y + 1, y);
    m.E = c.Earlier->Row(y);
    m.L = c.Later->Row(y);
    // The two-line distances reach y ± 2, lines of the same parity as y within each candidate.
    m.EUp = LineOr(*c.Earlier, y - 2, y);
    m.EDown = LineOr(*c.Earlier, y + 2, y);
    m.LUp = LineOr(*c.Later, y - 2, y);
    m.LDown = LineOr(*c.Later, y + 2, y);
    if (previous != nullptr) {
        m.PUp = LineOr(*previous, y - 1, y);
        m.PDown = LineOr(*previous, y + 1, y);
    }
    return m;
}

// Type 3/7. A line's result is written back once the next rebuilt line, which reads its input
// values when the current picture is a candidate, is done.
void MotionMedian(const TVideoFilterKernels& k, const TFilterPicture& p, int32_t start, TCandidates c,
                  TDeinterlaceScratch& s) {
    const size_t bytes = static_cast<size_t>(p.Width) * 3;
    s.Lines.resize(2 * bytes);
    s.Masks.resize(static_cast<size_t>(p.Width));
    uint8_t* mask = s.Masks.data();
    // One mask, the current line's own, stands in for all three positions.
    const uint8_t* const masks[3] = {mask, mask, mask};
    int32_t pending = -1;
    for (int32_t y = start; y < p.Height; y += 2) {
        const TMotionLines m = MotionLines(p, y, c, nullptr);
        k.AnimeMask(mask, m, p.Width);
        uint8_t* out = s.Lines.data() + static_cast<size_t>((y >> 1) & 1) * bytes;
        k.MaskedMedianLine(out, m.A, m.B, m.E, m.L, masks, p.Width);
        if (pending >= 0)
            std::memcpy(p.Row(pending), s.Lines.data() + static_cast<size_t>((pending >> 1) & 1) * bytes, bytes);
        pending = y;
    }
    // Writes back the last rebuilt line, which the loop leaves pending.
    if (pending >= 0)
        std::memcpy(p.Row(pending), s.Lines.data() + static_cast<size_t>((pending >> 1) & 1) * bytes, bytes);
}

// Type 4/8. The masks run one rebuilt line ahead of the medians: a line's mask reads the input
// values of the rebuilt lines around it, and a median only its own line.
void MaskedMotionMedian(const TVideoFilterKernels& k, const TFilterPicture& p, int32_t start, TCandidates c,
                        const TFilterPicture& previous, TDeinterlaceScratch& s) {
    const size_t width = static_cast<size_t>(p.Width);
    s.Masks.resize(3 * width);
    s.Carry.resize(3 * width);
    TMaskCarry carry{s.Carry.data(), s.Carry.data() + width, s.Carry.data() + 2 * width, false};
    auto maskOf = [&](int32_t y) { return s.Masks.data() + static_cast<size_t>((y >> 1) % 3) * width; };
    // Rebuilt lines come in order, so after the first the carry holds the line two above.
    auto computeMask = [&](int32_t y) {
        k.Anime2Mask(maskOf(y), MotionLines(p, y, c, &previous), p.Width, carry);
        carry.Valid = true;
    };
    if (start < p.Height)
        computeMask(start);
    for (int32_t y = start; y < p.Height; y += 2) {
        const bool below = y + 2 < p.Height;
        // Line y + 2's mask is computed before line y is written, because its two-line distances
        // may read line y's input values when the current picture is a candidate.
        if (below)
            computeMask(y + 2);
        // At the edges, the missing neighbour's mask is replaced by line y's own mask.
        const uint8_t* const masks[3] = {maskOf(y - 2 >= 0 ? y - 2 : y), maskOf(y), maskOf(below ? y + 2 : y)};
        k.MaskedMedianLine(p.Row(y), LineOr(p, y - 1, y), LineOr(p, y + 1, y), c.Earlier->Row(y), c.Later->Row(y),
                           masks, p.Width);
    }
}

// Type 9, in place: the input values of the line above are kept in a line buffer.
void Smoothing(const TVideoFilterKernels& k, const TFilterPicture& p, TDeinterlaceScratch& s) {
    // A one-line picture has no neighbour and stays as it is.
    if (p.Height < 2)
        return;
    const size_t bytes = static_cast<size_t>(p.Width) * 3;
    s.Lines.resize(2 * bytes);
    uint8_t* const saved = s.Lines.data();
    for (int32_t y = 0; y < p.Height; ++y) {
        // saved holds the input of lines y and y - 1 alternately. above must come from there
        // because p.Row(y - 1) has already been smoothed.
        uint8_t* line = saved + static_cast<size_t>(y & 1) * bytes;
        std::memcpy(line, p.Row(y), bytes);
        const uint8_t* above = y > 0 ? saved + static_cast<size_t>((y - 1) & 1) * bytes : nullptr;
        const auto n = static_cast<int32_t>(bytes);
        if (y == 0)
            k.AverageLine(p.Row(0), line, p.Row(1), n);
        else if (y == p.Height - 1)
            k.AverageLine(p.Row(y), above, line, n);
        else
            k.SmoothLine(p.Row(y), above, line, p.Row(y + 1), n);
    }
}

// Type 10: masks for every line (candidates by the line's parity), then smoothing from a copy of
// the input picture.
void MotionSmoothing(const TVideoFilterKernels& k, const TFilterPicture& p, bool topFieldFirst,
                     const TFilterPicture& previous, const TFilterPicture& next, TDeinterlaceScratch& s) {
    const size_t width = static_cast<size_t>(p.Width), bytes = width * 3;
    const size_t rows = static_cast<size_t>(p.Height);
    s.Masks.resize(rows * width);
    // Every mask is taken from the picture before any line is written.
    for (int32_t y = 0; y < p.Height; ++y) {
        const TCandidates c = Candidates(y & 1, topFieldFirst, p, &previous, &next);
        k.DoubleExMask(s.Masks.data() + static_cast<size_t>(y) * width, MotionLines(p, y, c, &previous), p.Width);
    }
    s.Copy.resize(rows * bytes);
    // The smoothing below reads the copy, so lines written earlier in the loop do not feed later
    // ones.
    std::memcpy(s.Copy.data(), p.Bits, rows * bytes);
    const TFilterPicture in{s.Copy.data(), p.Width, p.Height};
    for (int32_t y = 2; y + 2 < p.Height; ++y) {
        const uint8_t* masks[5];
        for (int32_t k5 = 0; k5 < 5; ++k5)
            masks[k5] = s.Masks.data() + static_cast<size_t>(y - 2 + k5) * width;
        k.MaskedSmoothLine(p.Row(y), in.Row(y - 1), in.Row(y), in.Row(y + 1), masks, p.Width);
    }
}

} // namespace

void DeinterlacePicture(const TVideoFilterKernels& k, int32_t type, bool topFieldFirst, const TFilterPicture& picture,
                        const TFilterPicture* previous, const TFilterPicture* next, TDeinterlaceScratch& scratch) {
    // Empty pictures are returned before any kernel runs.
    if (picture.Width <= 0 || picture.Height <= 0)
        return;
    const bool both = previous != nullptr && next != nullptr;
    if (type >= 1 && type <= 8) {
        // Example: type 6 gives start 0 and variant 1 (median); type 4 gives start 1 and variant 3
        // (masked).
        const int32_t start = type <= 4 ? 1 : 0;
        const int32_t variant = (type - 1) % 4; // 0 doubling, 1 median, 2 motion median, 3 masked
        const TCandidates c = Candidates(start, topFieldFirst, picture, previous, next);
        if (variant == 0)
            LineDoubling(k, picture, start);
        else if (variant == 1 || !both)
            Median(k, picture, start, c);
        else if (variant == 2)
            MotionMedian(k, picture, start, c, scratch);
        else
            MaskedMotionMedian(k, picture, start, c, *previous, scratch);
    } else if (type == 9 || (type == 10 && !both)) {
        Smoothing(k, picture, scratch);
    } else if (type == 10) {
        MotionSmoothing(k, picture, topFieldFirst, *previous, *next, scratch);
    }
}

} // namespace quillset
