// The deinterlacers of the video filter: each rebuilds a picture's lines from its other lines
// and, for the temporal types, from the previous and next pictures.
//
// Arithmetic is per byte (each colour byte of a pixel separately) on the input values, with
// avg(x, y) = (x + y + 1) >> 1 and D the colour distance of filter_kernels.h. The Top types
// (1 to 4) keep the top field (the even lines) and rebuild the odd lines; the Bottom types (5 to
// 8) keep the bottom field and rebuild the even lines; start = 1 for Top and 0 for Bottom. For
// the temporal types two candidates give the rebuilt line its own values from other moments:
// with f = 1 for a top-field-first source and 0 otherwise, the earlier candidate is the previous
// picture and the later one the current picture when start equals f, else the earlier one is
// the current picture and the later one the next picture. Lines outside the picture are replaced
// by the line being built.
//   1, 5  line doubling: avg of the lines above and below; at an edge a copy of the one neighbour.
//   2, 6  median of a, b, avg(a, b), e, l (e, l: the candidates' line; with a neighbour missing,
//         the current picture's line for both).
//   3, 7  motion-adaptive median: a pixel moves when D(e, l) > 2900, or when 4 times the largest
//         of D(l, l2 below), D(l, l2 above), D(a, b), D(e, e2 below), D(e, e2 above) is below the
//         smallest of D(l, b), D(l, a), D(e, b), D(e, a); the median's centre is avg(a, b) for a
//         moving pixel, avg(e, l) for a still one. Needs both neighbours, else type 2/6.
//   4, 8  as 3, 7 with a mask: a pixel is marked when V < M and 4V < W, M the smallest of D(l,
//         b), D(e, b), D(a, l), D(a, e), V the largest of D(a, b) and the four two-line
//         distances of e and l, W = 2 D(e, l) + D(P above, a) + D(P below, b) with P the previous
//         picture's lines L - 1, L + 1; the centre is avg(a, b) where the pixel is marked in line
//         L, L - 2 or L + 2. Needs both neighbours, else type 2/6.
//   9     vertical smoothing of every line: avg(avg(above, below), line), the first and last lines
//         avg of themselves and their one neighbour. Pictures of one line stay as they are.
//   10    motion-adaptive smoothing: per line i (candidates by i's parity) a mask marked where V <
//         M and 4V < W, M the smaller of D(e, b), D(a, e), V the largest of D(e, e2 above), D(e,
//         e2 below), D(a, b), W as for type 4; lines 2 .. h - 3 then become (2 line + above +
//         below) >> 2 where the pixel is marked in any of lines i - 2 .. i + 2. Needs both
//         neighbours, else type 9.
#pragma once

#include <cstdint>
#include <vector>

#include "source/filter/filter_kernels.h"

namespace quillset {

// A picture of packed 24-bit pixels, rows of Width * 3 bytes without gaps, line 0 at the top.
struct TFilterPicture {
    uint8_t* Bits = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;

    uint8_t* Row(int32_t y) const { return Bits + static_cast<ptrdiff_t>(y) * Width * 3; }
    bool SameSize(const TFilterPicture& other) const { return Width == other.Width && Height == other.Height; }
};

// Working memory of the deinterlacers, kept between pictures.
struct TDeinterlaceScratch {
    std::vector<uint8_t> Lines; // line buffers
    std::vector<uint8_t> Masks; // one byte per pixel
    std::vector<int32_t> Carry; // distances shared by the masks of successive rebuilt lines
    std::vector<uint8_t> Copy;  // a picture copy (type 10)
};

// Deinterlaces `picture` in place with type 1 to 10 (other types do nothing). previous and next
// may be null (absent); they must have the picture's size.
void DeinterlacePicture(const TVideoFilterKernels& kernels, int32_t type, bool topFieldFirst,
                        const TFilterPicture& picture, const TFilterPicture* previous, const TFilterPicture* next,
                        TDeinterlaceScratch& scratch);

} // namespace quillset
