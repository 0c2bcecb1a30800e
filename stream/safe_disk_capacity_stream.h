// A stream that reserves the disk space of an output before anything is written, so that a
// full disk shows up when the encode starts and not hours later, and gives the unused reserve
// back when it is destroyed.
#pragma once

#include <atomic>
#include <memory>

#include "stream/large_stream.h"

namespace quillset {

class TLargeSafeDiskCapacitySizeStream : public TLargeRandomStream {
public:
    // Owns target. Sets the target's size to `reserved` at once (a file stream raises
    // EDiskFullError when the space is not there); the stream itself starts empty, and whatever
    // the target held before is discarded.
    TLargeSafeDiskCapacitySizeStream(std::unique_ptr<TLargeStream> target, int64_t reserved);
    // Cuts the target to the bytes written (errors cannot be reported), then frees it.
    ~TLargeSafeDiskCapacitySizeStream() override;

    int64_t GetSize() override { return Size.load(); }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // A write that fails because the disk is full raises EDiskFullError naming the disk, the file
    // and the bytes written so far.
    // The target keeps at least the reserve; sizes below 0 raise ELargeStreamError.
    void SetSize(int64_t newSize) override;

    // Beyond its reserve the stream watches the free space of the target's disk (a file stream's):
    // once less than `margin` bytes are free, IsLowOnSpace() turns true, so that the writer can
    // finish its streams in the space that is left. 0 (the default) watches nothing.
    void SetLowSpaceMargin(int64_t margin) { LowSpaceMargin = margin; }
    bool IsLowOnSpace() const { return LowOnSpace.load(); }

    TLargeStream& GetTarget() const { return *Target; }
    int64_t GetReserved() const { return Reserved; }
    // The bytes written, readable from a signal handler or another thread at any time.
    const std::atomic<int64_t>& GetWrittenSize() const { return Size; }

private:
    std::unique_ptr<TLargeStream> Target;
    int64_t Reserved;
    int64_t Position = 0;
    std::atomic<int64_t> Size{0};
    int64_t LowSpaceMargin = 0;
    int64_t NextSpaceCheck = 0; // the size at which the free space is looked at again
    std::atomic<bool> LowOnSpace{false};

    void CheckFreeSpace();
};

} // namespace quillset
