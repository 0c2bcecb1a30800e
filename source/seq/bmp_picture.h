// Bitmap (.bmp) picture files: uncompressed 8-bit (palette), 24-bit and 32-bit pictures, bottom-up
// or top-down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/plugin/decoder_hooks.h"
#include "stream/exceptions.h"

namespace quillset {

class EBMPPictureError : public Exception {
public:
    using Exception::Exception;
};

// False when the bytes are not a bitmap file (no "BM"); raises EBMPPictureError for a bitmap
// that is damaged or of a kind this reader does not take (compressed, 1/4/16-bit).
bool ReadBMPPicture(const uint8_t* data, size_t size, TBGRPicture& picture);

} // namespace quillset
