/*
 * Builds and shares the per-picture search buffers. A base buffer records a picture's source luma
 * plane and sizes, and a handle whose neighbour entries let outside packages reach the same-class
 * buffer of the previous or next picture in display order. Each picture keeps one slot per buffer
 * kind in its buffer set, and GetMotionSearchBuffer fills a slot under the set's lock the first
 * time it is asked, so later callers get the same object. Derived buffers take their memory once
 * through AllocateMemory, from the pool when there is one, and the destructor gives it back the
 * same way.
 */
#include "encoder/video/motion/motion_search_buffer.h"

#include <cassert>

#include "encoder/framework/yuv_image.h"
#include "encoder/framework/aligned_memory.h"

namespace quillset {

namespace {

// The plain class's builder: a base buffer that allocates no memory of its own.
std::unique_ptr<TMotionSearchBuffer> NewPlainBuffer(TMotionSearchBufferPool* pool, const TKernelTable& kernels,
                                                    TMotionSearchPicture& picture) {
    return std::make_unique<TMotionSearchBuffer>(pool, kernels, picture);
}

// Every buffer derives from TMotionSearchBuffer, so the root class's instance test accepts any
// buffer.
bool IsAnyBuffer(const TMotionSearchBuffer&) { return true; }

// Shared by both handle entries: it follows the picture's display-order link and asks for that
// picture's buffer of the same class, built with the same kernels when missing. A null handle, a
// handle without a buffer, or a picture with no such neighbour gives null.
TMotionSearchBufferHandle* NeighbourHandle(TMotionSearchBufferHandle* handle, bool next) {
    if (handle == nullptr || handle->Buffer == nullptr)
        return nullptr;
    TMotionSearchBuffer& buffer = *handle->Buffer;
    TMotionSearchPicture* neighbour =
        next ? buffer.GetPicture().GetNextInDisplay() : buffer.GetPicture().GetPrevInDisplay();
    if (neighbour == nullptr)
        return nullptr;
    // GetClass is virtual, so a zoom buffer's neighbour is a zoom buffer of the same kind, not a
    // plain one.
    return GetMotionSearchBuffer(*neighbour, buffer.GetClass(), buffer.GetKernels())->GetHandle();
}

TMotionSearchBufferHandle* GetPrevBuffer(TMotionSearchBufferHandle* handle) { return NeighbourHandle(handle, false); }
TMotionSearchBufferHandle* GetNextBuffer(TMotionSearchBufferHandle* handle) { return NeighbourHandle(handle, true); }

} // namespace

const TMotionSearchBufferClassInfo TMotionSearchBuffer::ClassInfo = {
    "TMotionSearchBuffer", MotionSearchBufferKind_Plain, NewPlainBuffer, IsAnyBuffer};

TMotionSearchBuffer::TMotionSearchBuffer(TMotionSearchBufferPool* pool, const TKernelTable& kernels,
                                         TMotionSearchPicture& picture)
    : Pool(pool), Kernels(kernels), Picture(&picture), Source(picture.GetSearchSource()) {
    assert(Source != nullptr);
    Width = Source->Format.Width;
    Height = Source->Format.Height;
    // Later code steps through luma as unpadded W-byte rows and reads whole 4x4 blocks; for
    // example, 720x576 passes, while a width of 1366 fails.
    assert(Width % 16 == 0 && Height % 16 == 0 && Source->LumaStride == Width);
    Handle.Buffer = this;
    Handle.DisplayNumber = static_cast<int32_t>(static_cast<uint32_t>(picture.GetSearchDisplayNumber()));
    Handle.GetPrevBuffer = GetPrevBuffer;
    Handle.GetNextBuffer = GetNextBuffer;
    Handle.Y = Source->Y;
}

// Memory goes back to wherever AllocateMemory took it from: to the pool, which may keep it for a
// later buffer of equal size, or to the aligned allocator.
TMotionSearchBuffer::~TMotionSearchBuffer() {
    if (Pool != nullptr)
        Pool->Release(Memory, MemorySize);
    else
        FreeAligned(Memory);
}

const uint8_t* TMotionSearchBuffer::GetY() const { return Source->Y; }

// Only one allocation per buffer is allowed (asserted); its size is kept so the pool can match the
// block to a later request of exactly that size.
uint8_t* TMotionSearchBuffer::AllocateMemory(size_t size) {
    assert(Memory == nullptr);
    Memory = Pool != nullptr ? Pool->Acquire(size) : AllocAligned(size);
    MemorySize = size;
    return static_cast<uint8_t*>(Memory);
}

TMotionSearchBufferSet::TMotionSearchBufferSet() = default;

TMotionSearchBufferSet::~TMotionSearchBufferSet() { Release(); }

// The lock keeps a lookup from seeing a slot while GetOrCreate is filling it; an empty slot gives
// null.
TMotionSearchBuffer* TMotionSearchBufferSet::Get(int32_t kind) const {
    assert(kind >= 0 && kind < SlotCount);
    std::lock_guard<std::mutex> guard(Lock);
    return Buffers[static_cast<size_t>(kind)].get();
}

// Resetting each slot runs the buffers' destructors, which return their memory to the pool; the
// set's destructor calls this too.
void TMotionSearchBufferSet::Release() {
    std::lock_guard<std::mutex> guard(Lock);
    for (auto& buffer : Buffers)
        buffer.reset();
}

// The check and the build both happen under the lock, so two threads asking for one kind get a
// single buffer; the second waits while `create` runs, sum computations included.
TMotionSearchBuffer* TMotionSearchBufferSet::GetOrCreate(
    int32_t kind, const std::function<std::unique_ptr<TMotionSearchBuffer>()>& create) {
    assert(kind >= 0 && kind < SlotCount);
    std::lock_guard<std::mutex> guard(Lock);
    auto& slot = Buffers[static_cast<size_t>(kind)];
    if (!slot)
        slot = create();
    return slot.get();
}

// The class's Kind picks the slot; the assert catches a slot already holding a buffer that is not
// of the requested class or a descendant.
TMotionSearchBuffer* GetMotionSearchBuffer(TMotionSearchPicture& picture, TMotionSearchBufferClass bufferClass,
                                           const TKernelTable& kernels) {
    assert(bufferClass != nullptr);
    TMotionSearchBuffer* buffer = picture.GetSearchBuffers().GetOrCreate(
        bufferClass->Kind, [&] { return bufferClass->New(picture.GetSearchBufferPool(), kernels, picture); });
    assert(bufferClass->IsInstance(*buffer));
    return buffer;
}

} // namespace quillset
