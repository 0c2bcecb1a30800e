/*
 * Turns the bytes of a bitmap file into a BGR picture of 3 bytes per pixel. It checks the "BM"
 * signature and parses the info header that follows the 14-byte file header. It then describes the
 * raw pixel layout and converts the pixel bits found at the offset stored in the file header.
 */
#include "source/seq/bmp_picture.h"

#include "source/plugin/byte_order.h"
#include "source/plugin/picture_conversion.h"

namespace quillset {

namespace {

constexpr size_t kFileHeaderSize = 14;

} // namespace

bool ReadBMPPicture(const uint8_t* data, size_t size, TBGRPicture& picture) {
    // Only a missing signature returns false. Every later failure throws, so callers can tell "not
    // a bitmap" apart from "a bitmap this reader rejects".
    if (size < 2 || data[0] != 'B' || data[1] != 'M')
        return false;
    TBitmapInfo info;
    // The size check leaves room for the file header plus a 40-byte info header before
    // ParseBitmapInfo looks at it.
    if (size < kFileHeaderSize + 40 || !ParseBitmapInfo(data + kFileHeaderSize, size - kFileHeaderSize, info))
        throw EBMPPictureError("The bitmap header is damaged.");
    TRawPicture raw;
    if (info.Compression != 0 || !DescribeRawPicture(info, raw))
        throw EBMPPictureError(FormatText("Bitmaps of %d bits per pixel%s cannot be read; save the pictures as "
                                          "24-bit bitmaps.",
                                          info.BitCount, info.Compression != 0 ? " with compression" : ""));
    const uint32_t bitsOffset = riff::LE32(data + 10);
    // A negative RawPictureSize for the described format and dimensions is reported as a damaged
    // header.
    if (bitsOffset > size || RawPictureSize(raw.Format, raw.Width, raw.Height) < 0)
        throw EBMPPictureError("The bitmap header is damaged.");
    raw.Data = data + bitsOffset;
    raw.Size = size - bitsOffset;
    picture.Width = raw.Width;
    picture.Height = raw.Height;
    // Rows are packed with no padding, so width 5 and height 2 give 30 bytes.
    picture.Pixels.resize(static_cast<size_t>(raw.Width) * 3 * static_cast<size_t>(raw.Height));
    // Any conversion failure is reported as a file that is cut short.
    if (!ConvertRawPicture(raw, picture.Pixels.data(), raw.Width * 3))
        throw EBMPPictureError("The bitmap file is cut short.");
    return true;
}

} // namespace quillset
