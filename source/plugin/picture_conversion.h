// Uncompressed pictures as they are stored in AVI chunks and picture files, converted to the
// 24-bit BGR pictures the reader plug-ins deliver (rows top-down).
//
// YUV pictures are taken as ITU-R BT.601 studio range (Y 16..235) and converted by the
// program's conversion kernels (each chroma sample serves the two or four pixels it covers);
// RGB rows are copied, palettes looked up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillset {

struct TKernelTable;

// The conversion kernels of this processor (no outside library bound), for the plug-ins.
const TKernelTable& PluginConversionKernels();

enum class TRawPixelFormat : uint8_t {
    BGR24,  // rows padded to 4 bytes, as in bitmaps
    BGRA32, // the fourth byte is ignored
    PAL8,   // one byte per pixel into a palette of BGRx quads; rows padded to 4 bytes
    YUY2,   // Y0 Cb Y1 Cr, (width + 1) / 2 pairs per row, top-down
    UYVY,   // Cb Y0 Cr Y1
    I420,   // planes Y, Cb, Cr; chroma (width + 1) / 2 by (height + 1) / 2; top-down
    YV12,   // planes Y, Cr, Cb
};

struct TRawPicture {
    TRawPixelFormat Format = TRawPixelFormat::BGR24;
    int32_t Width = 0;
    int32_t Height = 0;
    bool BottomUp = false; // RGB and palette pictures: the first row in memory is the bottom one
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    const uint8_t* Palette = nullptr; // PAL8: PaletteCount BGRx quads
    int32_t PaletteCount = 0;
};

// The fields of a BITMAPINFOHEADER (as in bitmap files and the video formats of AVI files).
struct TBitmapInfo {
    uint32_t HeaderSize = 0;
    int32_t Width = 0;
    int32_t Height = 0; // negative: rows top-down
    uint16_t BitCount = 0;
    uint32_t Compression = 0; // 0: RGB, else a FourCC
    uint32_t ClrUsed = 0;
    const uint8_t* Palette = nullptr; // the quads after the header, for 8-bit pictures
    int32_t PaletteCount = 0;
};

// Reads a BITMAPINFOHEADER (at least 40 bytes) and the palette after it; false when the block
// is too short or the sizes are impossible.
bool ParseBitmapInfo(const uint8_t* block, size_t size, TBitmapInfo& info);

// The raw picture of an uncompressed bitmap format (RGB 8/24/32-bit, YUY2, UYVY, I420, YV12
// and their aliases); false for compressed and other formats.
bool DescribeRawPicture(const TBitmapInfo& info, TRawPicture& picture);

// Bytes of one picture of the format (rows padded as stored); -1 for sizes that cannot be.
int64_t RawPictureSize(TRawPixelFormat format, int32_t width, int32_t height);

// Converts a picture to BGR24 rows at bgr, pitch bytes apart. False (and nothing written) when
// the data is shorter than the picture needs. Pictures that hold exactly their unpadded size
// are read without row padding (some writers leave it out).
bool ConvertRawPicture(const TRawPicture& picture, uint8_t* bgr, int32_t pitch);

} // namespace quillset
