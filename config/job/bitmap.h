// Pictures of 24 bits per pixel in blue, green, red byte order, rows top-down and packed
// (pitch = 3 × width): track thumbnails and the pictures shown to the user.
//
// A bitmap is persistent: it streams its picture as the binary property "Data", a
// device-independent bitmap laid out as a ".bmp" file without its 14-byte file header
// (BITMAPINFOHEADER, then the rows bottom-up, each padded to a multiple of 4 bytes). An empty
// bitmap writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/persist/persistent.h"

namespace quillset {

class TBitmap : public TPersistent {
public:
    // Pictures larger than this on either side are refused when read from a stream.
    static constexpr int32_t kMaxSide = 16384;

    TBitmap() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    int32_t Width() const { return PictureWidth; }
    int32_t Height() const { return PictureHeight; }
    int32_t Pitch() const { return PictureWidth * 3; }
    bool IsEmpty() const { return PictureWidth == 0 || PictureHeight == 0; }

    // A black picture of the size; 0 on either side empties it. Sides must be 0 .. kMaxSide.
    void SetSize(int32_t width, int32_t height);
    uint8_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Pitch()); }
    const uint8_t* Row(int32_t y) const {
        return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Pitch());
    }

    // The device-independent bitmap form of "Data" (24 bits, bottom-up); empty for an empty
    // picture.
    std::string SaveToDIB() const;
    // Reads uncompressed 24-bit and 32-bit device-independent bitmaps (bottom-up or top-down,
    // any info header of 40 bytes or more). Returns false, leaving the picture unchanged, for
    // anything else or a block too short for its picture.
    bool LoadFromDIB(const void* data, int64_t size);

    void DefineProperties(TFiler& filer) override;

protected:
    void AssignUnpublished(const TPersistent& source) override;
    void ResetUnpublished() override;
    bool EqualsUnpublished(const TPersistent& other) const override;

private:
    int32_t PictureWidth = 0;
    int32_t PictureHeight = 0;
    std::vector<uint8_t> Pixels;
};

} // namespace quillset
