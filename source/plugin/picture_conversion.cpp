/*
 * Turns raw pictures described by a bitmap header into 24-bit BGR rows. ParseBitmapInfo reads the
 * header fields and the palette from a format block, and DescribeRawPicture maps compression and
 * bit count to a TRawPixelFormat. ConvertRawPicture first checks the data against the sizes from
 * PictureBytes, then dispatches: 4:2:0 planar and packed 4:2:2 pictures go through encoder
 * conversion kernels from the table PluginConversionKernels builds once, while RGB and palette
 * rows are copied directly.
 */
#include "source/plugin/picture_conversion.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "encoder/kernels/color_conversion.h"
#include "encoder/kernels/kernel_sets.h"
#include "encoder/framework/kernel_table.h"
#include "source/plugin/byte_order.h"

namespace quillset {

namespace {

int32_t BytesPerPixel(TRawPixelFormat format) {
    switch (format) {
    case TRawPixelFormat::BGR24: return 3;
    case TRawPixelFormat::BGRA32: return 4;
    case TRawPixelFormat::PAL8: return 1;
    default: return 2;
    }
}

bool IsPlanar(TRawPixelFormat format) {
    return format == TRawPixelFormat::I420 || format == TRawPixelFormat::YV12;
}

bool IsPacked422(TRawPixelFormat format) {
    return format == TRawPixelFormat::YUY2 || format == TRawPixelFormat::UYVY;
}

// Stored bytes of a row; padded to 4 bytes for the bitmap formats when padded is set.
int64_t RowBytes(TRawPixelFormat format, int32_t width, bool padded) {
    // Packed 4:2:2 stores two pixels in 4 bytes, and an odd width rounds up: width 5 gives 3
    // pairs, or 12 bytes. These rows are never padded.
    if (IsPacked422(format))
        return int64_t{(width + 1) / 2} * 4;
    const int64_t bytes = int64_t{width} * BytesPerPixel(format);
    // Padding rounds up to a multiple of 4: a BGR24 row of width 5 is 15 bytes, stored in 16.
    return padded ? (bytes + 3) / 4 * 4 : bytes;
}

int64_t PictureBytes(TRawPixelFormat format, int32_t width, int32_t height, bool padded) {
    // A 4:2:0 picture is a full luma plane plus two chroma planes of half width and half height,
    // both rounded up. For 5×3 that is 15 + 2 × (3 × 2) = 27 bytes, the same padded or not.
    if (IsPlanar(format))
        return int64_t{width} * height + 2 * (int64_t{(width + 1) / 2} * ((height + 1) / 2));
    return RowBytes(format, width, padded) * height;
}

void ConvertPlanar(const TRawPicture& p, uint8_t* bgr, int32_t pitch) {
    const int32_t chromaWidth = (p.Width + 1) / 2;
    const int64_t chromaBytes = int64_t{chromaWidth} * ((p.Height + 1) / 2);
    // The kernel signature takes non-const plane pointers.
    auto* y = const_cast<uint8_t*>(p.Data);
    uint8_t* first = y + int64_t{p.Width} * p.Height;
    uint8_t* second = first + chromaBytes;
    // I420 stores Cb before Cr, and YV12 stores Cr before Cb. Picking the planes here hands the
    // kernel both in the same order for either format.
    uint8_t* cb = p.Format == TRawPixelFormat::I420 ? first : second;
    uint8_t* cr = p.Format == TRawPixelFormat::I420 ? second : first;
    PluginConversionKernels().Yuv420ToRgb24(bgr, p.Width, p.Height, false, &StudioRangeConversionTable(), chromaWidth,
                                      p.Width, cr, cb, y, pitch);
}

void ConvertPacked422(const TRawPicture& p, uint8_t* bgr, int32_t pitch) {
    const TKernelTable& k = PluginConversionKernels();
    const int32_t chromaWidth = (p.Width + 1) / 2;
    // The import kernels read the packed rows and write 4:2:2 planes; the export writes BGR.
    std::vector<uint8_t> planes(static_cast<size_t>(p.Height) * (p.Width + 2 * chromaWidth));
    uint8_t* y = planes.data();
    uint8_t* cb = y + int64_t{p.Width} * p.Height;
    uint8_t* cr = cb + int64_t{chromaWidth} * p.Height;
    const auto import = p.Format == TRawPixelFormat::YUY2 ? k.Yuy2ToYuv422 : k.UyvyToYuv422;
    // The packed source rows are read unpadded, exactly RowBytes apart.
    const auto rowBytes = static_cast<int32_t>(RowBytes(p.Format, p.Width, false));
    import(const_cast<uint8_t*>(p.Data), p.Width, p.Height, false, nullptr, chromaWidth, p.Width, cr, cb, y, rowBytes);
    k.Yuv422ToRgb24(bgr, p.Width, p.Height, false, &StudioRangeConversionTable(), chromaWidth, p.Width, cr, cb, y,
                    pitch);
}

void ConvertRgb(const TRawPicture& p, bool padded, uint8_t* bgr, int32_t pitch) {
    const int64_t rowBytes = RowBytes(p.Format, p.Width, padded);
    for (int32_t row = 0; row < p.Height; ++row) {
        // Bottom-up bitmaps store the last displayed row first, so output row 0 reads stored row
        // Height - 1.
        const uint8_t* src = p.Data + (p.BottomUp ? p.Height - 1 - row : row) * rowBytes;
        uint8_t* dst = bgr + int64_t{row} * pitch;
        switch (p.Format) {
        case TRawPixelFormat::BGR24:
            std::memcpy(dst, src, static_cast<size_t>(p.Width) * 3);
            break;
        case TRawPixelFormat::BGRA32:
            // BGRA keeps the first three bytes of each pixel and drops the fourth.
            for (int32_t x = 0; x < p.Width; ++x)
                std::memcpy(dst + 3 * x, src + 4 * x, 3);
            break;
        default: // PAL8; an index past the palette is black
            for (int32_t x = 0; x < p.Width; ++x) {
                static const uint8_t kBlack[4] = {};
                // Palette entries are 4 bytes each, and the first three are copied. An index at or
                // past PaletteCount reads the all-zero kBlack entry instead of reading beyond the
                // palette.
                const uint8_t* quad = src[x] < p.PaletteCount ? p.Palette + 4 * src[x] : kBlack;
                std::memcpy(dst + 3 * x, quad, 3);
            }
            break;
        }
    }
}

// Packs four characters with the first one in the low byte, the order biCompression stores them
// in, so the switch below compares codes directly.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

} // namespace

const TKernelTable& PluginConversionKernels() {
    // The table is filled on the first call, with the normal kernel set and then the kernels for
    // the processor's active features. Concurrent first callers wait for that single
    // initialisation.
    static const TKernelTable table = [] {
        TKernelTable t;
        MPEGEncoder_FuncSet_Normal(t);
        FillProcessorKernels(t, ActiveFeatures());
        return t;
    }();
    return table;
}

// Needs at least the 40-byte BITMAPINFOHEADER. Width is read at offset 4, height at 8, bit count
// at 14, compression at 16 and colours used at 32.
bool ParseBitmapInfo(const uint8_t* block, size_t size, TBitmapInfo& info) {
    if (block == nullptr || size < 40)
        return false;
    info = {};
    info.HeaderSize = riff::LE32(block);
    info.Width = static_cast<int32_t>(riff::LE32(block + 4));
    info.Height = static_cast<int32_t>(riff::LE32(block + 8));
    info.BitCount = riff::LE16(block + 14);
    info.Compression = riff::LE32(block + 16);
    info.ClrUsed = riff::LE32(block + 32);
    // Rejects a header larger than the block, a width of zero or less and a height of zero. It
    // also rejects INT32_MIN, whose negation in DescribeRawPicture would overflow.
    if (info.HeaderSize < 40 || info.HeaderSize > size || info.Width <= 0 || info.Height == 0 ||
        info.Height == INT32_MIN)
        return false;
    if (info.BitCount <= 8) {
        // The palette follows the header, and ClrUsed 0 means 2^BitCount entries, 256 for 8 bits.
        // The count is clamped to the 4-byte entries that fit: a 40-byte header in a 1064-byte
        // block holds 256.
        const size_t wanted = info.ClrUsed != 0 ? info.ClrUsed : size_t{1} << info.BitCount;
        info.Palette = block + info.HeaderSize;
        info.PaletteCount = static_cast<int32_t>(std::min(wanted, (size - info.HeaderSize) / 4));
    }
    return true;
}

bool DescribeRawPicture(const TBitmapInfo& info, TRawPicture& picture) {
    picture = {};
    picture.Width = info.Width;
    // A negative height means rows stored top-down. The picture keeps the magnitude, and only the
    // RGB branch records BottomUp.
    picture.Height = info.Height < 0 ? -info.Height : info.Height;
    switch (info.Compression) {
    case 0: // BI_RGB
        picture.BottomUp = info.Height > 0;
        if (info.BitCount == 24)
            picture.Format = TRawPixelFormat::BGR24;
        else if (info.BitCount == 32)
            picture.Format = TRawPixelFormat::BGRA32;
        else if (info.BitCount == 8 && info.PaletteCount > 0)
            picture.Format = TRawPixelFormat::PAL8;
        else
            return false;
        picture.Palette = info.Palette;
        picture.PaletteCount = info.PaletteCount;
        return true;
    case FourCC("YUY2"):
    case FourCC("YUYV"):
    case FourCC("YUNV"):
    case FourCC("V422"):
        picture.Format = TRawPixelFormat::YUY2;
        return true;
    case FourCC("UYVY"):
    case FourCC("UYNV"):
    case FourCC("HDYC"):
        picture.Format = TRawPixelFormat::UYVY;
        return true;
    case FourCC("I420"):
    case FourCC("IYUV"):
        picture.Format = TRawPixelFormat::I420;
        return true;
    case FourCC("YV12"):
        picture.Format = TRawPixelFormat::YV12;
        return true;
    default:
        return false;
    }
}

// Each dimension must be 1 to 32768. The result is the padded size: BGR24 at 5×3 is 16 × 3 = 48
// bytes.
int64_t RawPictureSize(TRawPixelFormat format, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768)
        return -1;
    return PictureBytes(format, width, height, true);
}

bool ConvertRawPicture(const TRawPicture& picture, uint8_t* bgr, int32_t pitch) {
    const int64_t padded = RawPictureSize(picture.Format, picture.Width, picture.Height);
    if (padded < 0 || picture.Data == nullptr)
        return false;
    const int64_t unpadded = PictureBytes(picture.Format, picture.Width, picture.Height, false);
    const auto size = static_cast<int64_t>(picture.Size);
    // The data needs only the unpadded size. Padded rows are used only when Size reaches the
    // padded size, so a 5×3 BGR24 picture of 45 bytes is read as 15-byte rows, and one of 48 bytes
    // as 16-byte rows.
    if (size < unpadded)
        return false;
    if (IsPlanar(picture.Format))
        ConvertPlanar(picture, bgr, pitch);
    else if (IsPacked422(picture.Format))
        ConvertPacked422(picture, bgr, pitch);
    else
        ConvertRgb(picture, size >= padded, bgr, pitch);
    return true;
}

} // namespace quillset
