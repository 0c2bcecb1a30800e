// The reference kernels of the video filter and the choice of kernels by processor.
#include "source/filter/filter_kernels.h"

#include <algorithm>

#include "encoder/kernels/lookup_tables.h"

namespace quillset {

// Weights 4, 16 and 9 apply to bytes 0, 1 and 2, that is B, G and R. Each difference, from -255 to
// 255, is moved by kLookupCenter to a non-negative table index. Example: pixels differing by 10 in
// every channel give 4·100 + 16·100 + 9·100 = 2900.
int32_t ColorDistance(const uint8_t* p, const uint8_t* q) {
    return 4 * SquareTable[p[0] - q[0] + kLookupCenter] + 16 * SquareTable[p[1] - q[1] + kLookupCenter] +
           9 * SquareTable[p[2] - q[2] + kLookupCenter];
}

namespace {

// Byte k of entry b takes bit k / 3 of b, so the three bytes of pixel k are all 0xFF or all 0.
// Example: b = 5 (bits 0 and 2) gives 0xFF in bytes 0..2 and 6..8 and zero elsewhere.
constexpr auto MakePixelMaskBytes() {
    std::array<std::array<uint8_t, 24>, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 24; ++k)
            table[b][k] = (b >> (k / 3) & 1) != 0 ? 0xFF : 0;
    return table;
}

} // namespace

const std::array<std::array<uint8_t, 24>, 256> PixelMaskBytes = MakePixelMaskBytes();

namespace {

// Rounds halves up, so Avg(3, 4) = 4. The largest sum, 255 + 255 + 1 = 511, shifts to 255, so the
// cast never truncates.
inline uint8_t Avg(int32_t x, int32_t y) { return static_cast<uint8_t>((x + y + 1) >> 1); }

// Sorts a local copy and takes the third of five values; equal values count once for each time
// they appear.
inline uint8_t Median5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    uint8_t v[5] = {a, b, c, d, e};
    std::sort(v, v + 5);
    return v[2];
}

inline int16_t Saturate16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }

// Each byte is read before its own output is written, and no other index is touched, which is why
// dst may be a or b.
void AverageLine_Reference(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i)
        dst[i] = Avg(a[i], b[i]);
}

void SmoothLine_Reference(uint8_t* dst, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                          int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i)
        dst[i] = Avg(Avg(above[i], below[i]), line[i]);
}

// Because avg(a, b) lies between a and b, at least three of the five values are at least min(a, b)
// and three at most max(a, b), so the result stays within a..b. Example: a 10, b 20, e = l = 100
// sorts to 10, 15, 20, 100, 100 and gives 20.
void MedianLine_Reference(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e, const uint8_t* l,
                          int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i)
        dst[i] = Median5(a[i], b[i], Avg(a[i], b[i]), e[i], l[i]);
}

void MaskedMedianLine_Reference(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* e,
                                const uint8_t* l, const uint8_t* const masks[3], int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        // Masks hold one byte per pixel while picture lines hold three, hence index x for the
        // masks and 3x + c for the bytes.
        const bool moving = (masks[0][x] | masks[1][x] | masks[2][x]) != 0;
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t i = 3 * x + c;
            // A still pixel's centre comes from the candidates, which lets the result leave the
            // a..b range. With a 10, b 20 and e = l = 100, the centre is 100 and the median is
            // 100, where a moving pixel would get 20.
            const uint8_t centre = moving ? Avg(a[i], b[i]) : Avg(e[i], l[i]);
            dst[i] = Median5(a[i], b[i], centre, e[i], l[i]);
        }
    }
}

// Pixel x of every line of `lines`.
struct TPixels {
    // Each pointer is advanced by 3x bytes to pixel x. Only the Up lines go through At, so only
    // they may be null; pUp and pDown stay null unless previous is set, and AnimeMask passes false
    // since it never reads them.
    const uint8_t *a, *b, *e, *l, *eUp, *eDown, *lUp, *lDown, *pUp, *pDown;
    TPixels(const TMotionLines& m, int32_t x, bool previous)
        : a(m.A + 3 * x), b(m.B + 3 * x), e(m.E + 3 * x), l(m.L + 3 * x), eUp(At(m.EUp, x)), eDown(m.EDown + 3 * x),
          lUp(At(m.LUp, x)), lDown(m.LDown + 3 * x), pUp(previous ? At(m.PUp, x) : nullptr),
          pDown(previous ? m.PDown + 3 * x : nullptr) {}
    static const uint8_t* At(const uint8_t* line, int32_t x) { return line != nullptr ? line + 3 * x : nullptr; }
};

void AnimeMask_Reference(uint8_t* mask, const TMotionLines& lines, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const TPixels p(lines, x, false);
        bool moving = ColorDistance(p.e, p.l) > 2900;
        if (!moving) {
            // v is the largest distance between lines of one source (l and e against their lines
            // two away, a against b); m is the smallest between a candidate and a current
            // neighbour. With v = 100, m = 401 marks the pixel and m = 400 does not; in integers m
            // > 4v matches the real-valued test exactly.
            const int32_t v = std::max({ColorDistance(p.l, p.lDown), ColorDistance(p.l, p.lUp), ColorDistance(p.a, p.b),
                                        ColorDistance(p.e, p.eDown), ColorDistance(p.e, p.eUp)});
            const int32_t m = std::min({ColorDistance(p.l, p.b), ColorDistance(p.l, p.a), ColorDistance(p.e, p.b),
                                        ColorDistance(p.e, p.a)});
            moving = m > 4 * v; // M * 0.25 > V
        }
        mask[x] = moving ? 0xFF : 0;
    }
}

// The three Up distances come from the carry rows when carry.Valid is set and are computed
// otherwise. Entry x of each row is read before being overwritten with this line's Down distance,
// so one set of rows serves a chain of calls two lines apart. The kernel never sets Valid itself.
void Anime2Mask_Reference(uint8_t* mask, const TMotionLines& lines, int32_t width, TMaskCarry& carry) {
    for (int32_t x = 0; x < width; ++x) {
        const TPixels p(lines, x, true);
        const int32_t eUp = carry.Valid ? carry.E[x] : ColorDistance(p.eUp, p.e);
        const int32_t lUp = carry.Valid ? carry.L[x] : ColorDistance(p.lUp, p.l);
        const int32_t pUp = carry.Valid ? carry.P[x] : ColorDistance(p.pUp, p.a);
        const int32_t eDown = ColorDistance(p.e, p.eDown), lDown = ColorDistance(p.l, p.lDown);
        const int32_t pDown = ColorDistance(p.pDown, p.b);
        const int32_t m = std::min({ColorDistance(p.l, p.b), ColorDistance(p.e, p.b), ColorDistance(p.a, p.l),
                                    ColorDistance(p.a, p.e)});
        const int32_t v = std::max({ColorDistance(p.a, p.b), lUp, eDown, eUp, lDown});
        const int32_t w = 2 * ColorDistance(p.e, p.l) + pUp + pDown;
        // A pixel is marked only if v < m and 4v < w, where w counts the candidates' own distance
        // twice plus the previous picture's distances to a and b. Example: v 100, m 150, w 401
        // marks the pixel; w 400 does not. D is at most 29 · 65025 = 1885725, so w and 4v stay
        // below 8 million and fit int32.
        mask[x] = v < m && 4 * v < w ? 0xFF : 0;
        carry.E[x] = eDown;
        carry.L[x] = lDown;
        carry.P[x] = pDown;
    }
}

// Applies the same test as Anime2Mask but computes every distance on each call. Here m uses only e
// against a and b, v uses only e's lines two away and a against b, and l enters only through w.
void DoubleExMask_Reference(uint8_t* mask, const TMotionLines& lines, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const TPixels p(lines, x, true);
        const int32_t m = std::min(ColorDistance(p.e, p.b), ColorDistance(p.a, p.e));
        const int32_t v = std::max({ColorDistance(p.eUp, p.e), ColorDistance(p.e, p.eDown), ColorDistance(p.a, p.b)});
        const int32_t w = 2 * ColorDistance(p.e, p.l) + ColorDistance(p.pUp, p.a) + ColorDistance(p.pDown, p.b);
        mask[x] = v < m && 4 * v < w ? 0xFF : 0;
    }
}

// A pixel unmarked in all five masks is copied. A marked one takes a single truncating quarter:
// (2·10 + 11 + 12) >> 2 = 43 >> 2 = 10, at most 1020 >> 2 = 255. Each byte of line is read before
// dst at the same index is written, so dst may be line.
void MaskedSmoothLine_Reference(uint8_t* dst, const uint8_t* above, const uint8_t* line, const uint8_t* below,
                                const uint8_t* const masks[5], int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        if ((masks[0][x] | masks[1][x] | masks[2][x] | masks[3][x] | masks[4][x]) == 0) {
            for (int32_t c = 0; c < 3; ++c)
                dst[3 * x + c] = line[3 * x + c];
            continue;
        }
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t i = 3 * x + c;
            dst[i] = static_cast<uint8_t>((2 * line[i] + above[i] + below[i]) >> 2);
        }
    }
}

// planes[c] receives byte c of each pixel (B, G, R), and the + 127 rounds to nearest. Examples:
// 255 becomes 16383, and 128 becomes 2097151 / 255 = 8224.
void ToEngine_Reference(int16_t* const planes[3], const uint8_t* in, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c)
            planes[c][x] = static_cast<int16_t>((in[3 * x + c] * 16383 + 127) / 255);
}

// The clamp sends values below 0 to byte 0 and values above 16383 to 255. Example: 8224 becomes
// (2097120 + 8191) / 16383 = 128, so byte 128 survives the round trip through ToEngine.
void FromEngine_Reference(uint8_t* out, const int16_t* const planes[3], int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<uint8_t>((std::clamp<int32_t>(planes[c][x], 0, 16383) * 255 + 8191) / 16383);
}

// The sum is formed in int32 before saturating, so 32000 + 1000 gives 32767 rather than a wrapped
// negative.
void Offset_Reference(int16_t* plane, int32_t offset, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        plane[i] = Saturate16(plane[i] + offset);
}

// Factor 4096 is the identity, since ((x − 8192) · 4096 + 2048) >> 12 = x − 8192 when 2048 < 4096.
// Factor 0 collapses every value to 8192, and factor 2048 halves the distance from 8192, taking 0
// to 4096.
void Scale_Reference(int16_t* plane, int32_t factor, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        plane[i] = Saturate16(8192 + (((plane[i] - 8192) * factor + 2048) >> 12));
}

// Adding 32768 maps −32768..32767 onto 0..65535, so shift 0 indexes up to 65535 and shift 6 up to
// 1023.
void Table_Reference(int16_t* plane, const int16_t* table, int32_t shift, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        plane[i] = table[(plane[i] + 32768) >> shift];
}

void ColorDifference_Reference(int16_t* const planes[3], int32_t blue, int32_t red, int32_t count) {
    int16_t* b = planes[0];
    int16_t* g = planes[1];
    int16_t* r = planes[2];
    for (int32_t i = 0; i < count; ++i) {
        // The luma weights sum to 16384, so equal r, g and b of value v give y = v. With blue and
        // red both 0, cb = cr = 0 and every pixel becomes grey y; with both at 4096, b and r come
        // back unchanged. All three stores use only the locals, so their order does not matter.
        const int32_t y = (4899 * r[i] + 9617 * g[i] + 1868 * b[i] + 8192) >> 14;
        const int32_t cb = ((b[i] - y) * blue + 2048) >> 12;
        const int32_t cr = ((r[i] - y) * red + 2048) >> 12;
        b[i] = Saturate16(y + cb);
        r[i] = Saturate16(y + cr);
        g[i] = Saturate16(y - ((2087 * cr + 796 * cb + 2048) >> 12));
    }
}

} // namespace

const char* VideoFilterKernelName(int index) {
    static const char* const kNames[kVideoFilterKernelCount] = {
        "AverageLine", "SmoothLine",       "MedianLine", "MaskedMedianLine", "AnimeMask",
        "Anime2Mask",  "DoubleExMask",     "MaskedSmoothLine", "ToEngine", "FromEngine",
        "Offset",      "Scale",            "Table",      "ColorDifference"};
    // Any index outside 0 .. kVideoFilterKernelCount − 1 returns the empty literal instead of
    // reading past kNames.
    return index >= 0 && index < kVideoFilterKernelCount ? kNames[index] : "";
}

// Sets all fourteen members, so a set built from it has no null entry.
TVideoFilterKernels VideoFilterKernels_Reference() {
    TVideoFilterKernels k;
    k.AverageLine = &AverageLine_Reference;
    k.SmoothLine = &SmoothLine_Reference;
    k.MedianLine = &MedianLine_Reference;
    k.MaskedMedianLine = &MaskedMedianLine_Reference;
    k.AnimeMask = &AnimeMask_Reference;
    k.Anime2Mask = &Anime2Mask_Reference;
    k.DoubleExMask = &DoubleExMask_Reference;
    k.MaskedSmoothLine = &MaskedSmoothLine_Reference;
    k.ToEngine = &ToEngine_Reference;
    k.FromEngine = &FromEngine_Reference;
    k.Offset = &Offset_Reference;
    k.Scale = &Scale_Reference;
    k.Table = &Table_Reference;
    k.ColorDifference = &ColorDifference_Reference;
    return k;
}

// The SSE2 and then AVX2 fills overwrite reference entries, so an entry that both fills leave
// untouched keeps the earlier kernel. Without SSE2 the reference set is returned even when AVX2 is
// reported, and builds without QS_FILTER_X86 ignore features.
TVideoFilterKernels VideoFilterKernelsFor(TProcessorFeatures features) {
    TVideoFilterKernels kernels = VideoFilterKernels_Reference();
#if QS_FILTER_X86
    if (!(features & ProcessorFeature_SSE2))
        return kernels;
    x86::FillSse2VideoFilterKernels(kernels);
    if (!(features & ProcessorFeature_AVX2))
        return kernels;
    x86::FillAvx2VideoFilterKernels(kernels);
#else
    (void)features;
#endif
    return kernels;
}

} // namespace quillset
