/*
 * Allocates frame memory for YUV images and shares it between them. NewPlaneBuffer rounds the
 * picture to whole macroblocks and lays the Y, Cb and Cr planes back to back in one aligned block.
 * A pool keeps its buffers in a list and hands out an idle one with a matching format. Images
 * count their references on a buffer, and the last one to go returns the buffer to its pool or
 * frees it. One process-wide recursive lock guards the counts and the pool lists.
 */
#include "encoder/framework/yuv_image.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "encoder/framework/mpeg_errors.h"
#include "encoder/framework/aligned_memory.h"

namespace quillset {

namespace {
// Kernels may read a little beyond the last row of a plane.
constexpr int64_t kPlaneSlack = 128;
} // namespace

// Recursive because the image constructor holds it while Acquire and Attach take it again, and the
// image destructor holds it while calling Release.
std::recursive_mutex& ImageLock() {
    // Never destroyed: images may still be freed by other static objects at exit.
    static auto* const lock = new std::recursive_mutex();
    return *lock;
}

// Only 4:2:0 and 4:2:2 are accepted; any other code, 4:4:4 included, returns false and leaves the
// shifts untouched.
bool GetChromaShifts(int32_t chromaFormat, int32_t& horizontalShift, int32_t& verticalShift) {
    switch (chromaFormat) {
    case 1: // 4:2:0
        horizontalShift = 1;
        verticalShift = 1;
        return true;
    case 2: // 4:2:2
        horizontalShift = 1;
        verticalShift = 0;
        return true;
    default:
        return false;
    }
}

TMPEGVideo_YUVPlaneBuffer* NewPlaneBuffer(const TMPEGVideo_YUVImageFormat& format) {
    int32_t horizontalShift = 0;
    int32_t verticalShift = 0;
    if (!GetChromaShifts(format.ChromaFormat, horizontalShift, verticalShift) || format.Width < 0 ||
        format.Height < 0)
        throw EMPEGVideoEncoderYUVError(MPEGError_IllegalPicture);
    // Rounded to whole macroblocks; computed in 64 bits so that no request can overflow.
    const int64_t width = (int64_t{format.Width} + 15) & ~int64_t{15};
    const int64_t height = (int64_t{format.Height} + 15) & ~int64_t{15};
    const int64_t chromaWidth = width >> horizontalShift;
    const int64_t chromaHeight = height >> verticalShift;
    // For 1920x1080 in 4:2:0 the planes are 1920x1088 luma and 960x544 per chroma plane, so Size
    // is 2088960 + 2*522240 = 3133440 bytes.
    const int64_t size = width * height + 2 * chromaWidth * chromaHeight;
    // The bound leaves room for the slack, so the allocation size also fits in 32 bits.
    if (size > std::numeric_limits<int32_t>::max() - kPlaneSlack)
        throw EMPEGVideoEncoderYUVError(MPEGError_IllegalPicture);

    auto* buffer = new TMPEGVideo_YUVPlaneBuffer();
    buffer->Format = format;
    buffer->Format.Width = static_cast<int32_t>(width);
    buffer->Format.Height = static_cast<int32_t>(height);
    buffer->Format.ChromaWidth = static_cast<int32_t>(chromaWidth);
    buffer->Format.ChromaHeight = static_cast<int32_t>(chromaHeight);
    buffer->Size = static_cast<int32_t>(size);
    // If the allocation throws, the descriptor is deleted before rethrowing so that it does not
    // leak.
    try {
        buffer->Memory = static_cast<uint8_t*>(AllocAligned(static_cast<size_t>(size + kPlaneSlack)));
    } catch (...) {
        delete buffer;
        throw;
    }
    return buffer;
}

void FreePlaneBuffer(TMPEGVideo_YUVPlaneBuffer* buffer) {
    if (buffer == nullptr)
        return;
    FreeAligned(buffer->Memory);
    delete buffer;
}

TMPEGVideo_YUVImagePool::TMPEGVideo_YUVImagePool(int32_t capacity) : Capacity(capacity) {}

TMPEGVideo_YUVImagePool::~TMPEGVideo_YUVImagePool() {
    std::lock_guard lock(ImageLock());
    for (TMPEGVideo_YUVPlaneBuffer* buffer : Buffers) {
        // Clearing Pool keeps the image destructor from calling Release on this pool once it is
        // gone.
        if (buffer->RefCount > 0)
            buffer->Pool = nullptr; // its last image frees it
        else
            FreePlaneBuffer(buffer);
    }
    Buffers.clear();
}

TMPEGVideo_YUVPlaneBuffer* TMPEGVideo_YUVImagePool::Acquire(const TMPEGVideo_YUVImageFormat& format) {
    std::lock_guard lock(ImageLock());
    for (TMPEGVideo_YUVPlaneBuffer* buffer : Buffers)
        if (buffer->RefCount == 0 && buffer->Format == format)
            return buffer;
    Buffers.reserve(Buffers.size() + 1); // so that appending cannot fail after the allocation
    TMPEGVideo_YUVPlaneBuffer* buffer = NewPlaneBuffer(format);
    buffer->Pool = this;
    Buffers.push_back(buffer);
    return buffer;
}

void TMPEGVideo_YUVImagePool::Release(TMPEGVideo_YUVPlaneBuffer* buffer) {
    std::lock_guard lock(ImageLock());
    // A released buffer is freed only while the pool holds more than Capacity buffers. With
    // Capacity 3 and four in the list it is erased and freed, leaving three. A Capacity of 0 or
    // less never frees one here.
    if (Capacity <= 0 || Buffers.size() <= static_cast<size_t>(Capacity))
        return; // stays idle in the list
    const auto it = std::find(Buffers.begin(), Buffers.end(), buffer);
    if (it == Buffers.end())
        return;
    Buffers.erase(it);
    FreePlaneBuffer(buffer);
}

TMPEGVideo_YUVImage::TMPEGVideo_YUVImage(TMPEGVideo_YUVImagePool* pool, const TMPEGVideo_YUVImageFormat& format) {
    // The lock spans Acquire and Attach, so no other thread can take the same idle buffer before
    // its count rises above zero.
    std::lock_guard lock(ImageLock());
    Attach(pool != nullptr ? pool->Acquire(format) : NewPlaneBuffer(format));
}

TMPEGVideo_YUVImage::TMPEGVideo_YUVImage(TMPEGVideo_YUVPlaneBuffer* buffer) {
    Attach(buffer);
}

std::unique_ptr<TMPEGVideo_YUVImage> TMPEGVideo_YUVImage::CreateShared(const TMPEGVideo_YUVImage& source) {
    // The new image attaches to the same buffer and raises its count, so both images read and
    // write the same pixels.
    return std::unique_ptr<TMPEGVideo_YUVImage>(new TMPEGVideo_YUVImage(source.Buffer));
}

TMPEGVideo_YUVImage::~TMPEGVideo_YUVImage() {
    std::lock_guard lock(ImageLock());
    if (--Buffer->RefCount > 0)
        return;
    if (Buffer->Pool != nullptr)
        Buffer->Pool->Release(Buffer);
    else
        FreePlaneBuffer(Buffer);
}

void TMPEGVideo_YUVImage::Attach(TMPEGVideo_YUVPlaneBuffer* buffer) {
    std::lock_guard lock(ImageLock());
    Buffer = buffer;
    ++Buffer->RefCount;
    Format = buffer->Format;
    LumaStride = Format.Width;
    LumaHeight = Format.Height;
    ChromaStride = Format.ChromaWidth;
    ChromaHeight = Format.ChromaHeight;
    Memory = buffer->Memory;
    Size = buffer->Size;
    Y = Memory;
    // For the 1920x1088 4:2:0 buffer, Cb starts at byte 2088960 and Cr at byte 2611200.
    Cb = Y + static_cast<ptrdiff_t>(LumaStride) * LumaHeight;
    Cr = Cb + static_cast<ptrdiff_t>(ChromaStride) * ChromaHeight;
}

} // namespace quillset
