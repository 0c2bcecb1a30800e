/*
 * Converts TBitmap pictures to and from the device-independent bitmap block that the "Data"
 * property streams, and supplies the copy, reset and compare hooks over the packed pixel buffer.
 * Saving always writes 24-bit rows bottom-up. Loading accepts uncompressed 24-bit or 32-bit blocks
 * in either row order, decodes into a temporary bitmap and swaps it in only on success.
 * DefineProperties connects both directions to the filer: empty pictures are not written, and an
 * empty block read back empties the bitmap.
 */
#include "config/job/bitmap.h"

#include <cassert>
#include <cstring>

#include "config/persist/filer_errors.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

constexpr int32_t kInfoHeaderSize = 40; // BITMAPINFOHEADER
constexpr uint32_t kCompressionRGB = 0; // BI_RGB

// Header fields are little-endian, assembled byte by byte.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutU16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Rows of device-independent bitmaps are padded to whole 32-bit words.
int64_t DIBRowBytes(int64_t width, int bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

} // namespace

const TClassInfo& TBitmap::StaticClassInfo() {
    static const TClassInfo info{"TBitmap", &TPersistent::StaticClassInfo(), {}};
    return info;
}

// A zero side collapses both sides to zero so that IsEmpty and the buffer agree; SetSize(100, 0)
// leaves 0 x 0 with no pixels. Otherwise every byte is zero, which is black.
void TBitmap::SetSize(int32_t width, int32_t height) {
    assert(width >= 0 && width <= kMaxSide && height >= 0 && height <= kMaxSide);
    if (width == 0 || height == 0)
        width = height = 0;
    PictureWidth = width;
    PictureHeight = height;
    Pixels.assign(static_cast<size_t>(width) * 3 * static_cast<size_t>(height), 0);
}

std::string TBitmap::SaveToDIB() const {
    if (IsEmpty())
        return std::string();
    // Rows are padded to 4 bytes: width 5 gives 15 pixel bytes and rowBytes (5·24 + 31) / 32 · 4 =
    // 16.
    const int64_t rowBytes = DIBRowBytes(PictureWidth, 24);
    std::string out;
    out.reserve(static_cast<size_t>(kInfoHeaderSize + rowBytes * PictureHeight));
    PutU32(out, kInfoHeaderSize);
    PutU32(out, static_cast<uint32_t>(PictureWidth));
    PutU32(out, static_cast<uint32_t>(PictureHeight)); // positive: rows bottom-up
    PutU16(out, 1);                                    // planes
    PutU16(out, 24);                                   // bits per pixel
    PutU32(out, kCompressionRGB);
    // Image size field: padded row length times row count.
    PutU32(out, static_cast<uint32_t>(rowBytes * PictureHeight));
    PutU32(out, 0); // pixels per metre, horizontal and vertical
    PutU32(out, 0);
    PutU32(out, 0); // colours used and important
    PutU32(out, 0);
    // Zero bytes filling each row out to rowBytes; one byte in the width-5 example.
    const std::string padding(static_cast<size_t>(rowBytes - Pitch()), '\0');
    // Rows go out last to first, matching the positive height written in the header.
    for (int32_t y = PictureHeight - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char*>(Row(y)), static_cast<size_t>(Pitch()));
        out += padding;
    }
    return out;
}

bool TBitmap::LoadFromDIB(const void* data, int64_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < kInfoHeaderSize)
        return false;
    const uint32_t headerSize = GetU32(bytes);
    const auto width = static_cast<int32_t>(GetU32(bytes + 4));
    const auto rawHeight = static_cast<int32_t>(GetU32(bytes + 8));
    const int bits = GetU16(bytes + 14);
    // Refuses a header shorter than 40 bytes or longer than the block, planes other than 1, depths
    // other than 24 or 32, and any compression.
    if (headerSize < static_cast<uint32_t>(kInfoHeaderSize) || headerSize > static_cast<uint64_t>(size) ||
        GetU16(bytes + 12) != 1 || (bits != 24 && bits != 32) || GetU32(bytes + 16) != kCompressionRGB)
        return false;
    // INT32_MIN has no positive counterpart; any height that large is refused below anyway.
    const int64_t height = rawHeight < 0 ? -int64_t{rawHeight} : rawHeight;
    // Both sides are capped at kMaxSide, so rowBytes·height below cannot overflow int64.
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide)
        return false;
    const int64_t rowBytes = DIBRowBytes(width, bits);
    // Pixel rows are taken to start right after the info header. The subtraction cannot go
    // negative because headerSize ≤ size was checked.
    if (size - headerSize < rowBytes * height)
        return false;
    // A negative stored height means rows are stored top-down.
    const bool bottomUp = rawHeight > 0;
    const int step = bits / 8;
    TBitmap picture;
    picture.SetSize(width, static_cast<int32_t>(height));
    for (int64_t y = 0; y < height; ++y) {
        // For 32-bit input the step is 4, so each pixel's first three bytes are copied and the
        // fourth is dropped.
        const uint8_t* from = bytes + headerSize + (bottomUp ? height - 1 - y : y) * rowBytes;
        uint8_t* to = picture.Row(static_cast<int32_t>(y));
        for (int32_t x = 0; x < width; ++x, from += step, to += 3)
            std::memcpy(to, from, 3);
    }
    // Fields are replaced only after the whole picture decodes, so any earlier return leaves this
    // bitmap untouched.
    PictureWidth = picture.PictureWidth;
    PictureHeight = picture.PictureHeight;
    Pixels.swap(picture.Pixels);
    return true;
}

void TBitmap::DefineProperties(TFiler& filer) {
    // The final argument tells the filer whether there is data to write, so an empty bitmap writes
    // no "Data". On read, an empty block empties the picture and an unreadable one raises a
    // property error.
    filer.DefineBinaryProperty(
        "Data",
        [this](TLargeStream& data) {
            // The whole block is read into memory before decoding.
            std::vector<uint8_t> block(static_cast<size_t>(data.GetSize()));
            data.ReadBuffer(block.data(), static_cast<int32_t>(block.size()));
            if (block.empty()) {
                SetSize(0, 0);
                return;
            }
            // A picture this program cannot show is dropped; the rest of the track still loads.
            if (!LoadFromDIB(block.data(), static_cast<int64_t>(block.size())))
                throw EPropertyError(SInvalidPropertyValue);
        },
        [this](TLargeStream& data) {
            // SaveToDIB returns an empty string for an empty picture.
            const std::string dib = SaveToDIB();
            data.WriteBuffer(dib.data(), static_cast<int32_t>(dib.size()));
        },
        !IsEmpty());
}

void TBitmap::AssignUnpublished(const TPersistent& source) {
    // Copies both sides and the entire pixel buffer as a unit.
    const auto& from = static_cast<const TBitmap&>(source);
    PictureWidth = from.PictureWidth;
    PictureHeight = from.PictureHeight;
    Pixels = from.Pixels;
}

void TBitmap::ResetUnpublished() {
    SetSize(0, 0);
}

// Equal only when both sides and every pixel byte match.
bool TBitmap::EqualsUnpublished(const TPersistent& other) const {
    const auto& that = static_cast<const TBitmap&>(other);
    return PictureWidth == that.PictureWidth && PictureHeight == that.PictureHeight && Pixels == that.Pixels;
}

} // namespace quillset
