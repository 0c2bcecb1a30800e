/*
 * Wraps an owned target stream and keeps the target at least Reserved bytes long, while counting
 * its own logical Size and Position, so that reads stop at Size even though the target is longer.
 * Writes go to the target at the wrapper's position. A short write with a disk-full errno becomes
 * EDiskFullError. With a margin set, the free space of the target's file system is checked at most
 * once per 262144 bytes beyond the reserve. SetSize and the destructor bring the target back to
 * the logical size, and SetSize keeps the reserve while the stream lives.
 */
#include "stream/safe_disk_capacity_stream.h"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

#include "stream/file_stream.h"

namespace quillset {

TLargeSafeDiskCapacitySizeStream::TLargeSafeDiskCapacitySizeStream(std::unique_ptr<TLargeStream> target,
                                                                   int64_t reserved)
    : Target(std::move(target)), Reserved(std::max<int64_t>(reserved, 0)) {
    // Emptied first: old bytes inside the reserve would otherwise come back as data when the
    // stream is later grown with SetSize.
    if (Target->GetSize() != 0)
        Target->SetSize(0);
    Target->SetSize(Reserved);
}

TLargeSafeDiskCapacitySizeStream::~TLargeSafeDiskCapacitySizeStream() {
    try {
        // Gives back the unused reserve by cutting the target to the bytes written; below Reserved
        // the file simply ends at Size.
        Target->SetSize(Size);
    } catch (...) {
        // The output keeps its reserve; nothing else can be done in a destructor.
    }
}

int32_t TLargeSafeDiskCapacitySizeStream::Read(void* buffer, int32_t count) {
    // The count is capped by the bytes left before Size and never goes below 0: with Size 100,
    // Position 90 and count 50 it is 10, so the zeroed reserve past Size is never returned as
    // data.
    const auto n = static_cast<int32_t>(std::clamp<int64_t>(Size - Position, 0, std::max(count, 0)));
    if (n == 0 || Target->Seek(Position, soFromBeginning) != Position)
        return 0;
    const int32_t done = std::max(0, Target->Read(buffer, n));
    Position += done;
    return done;
}

int32_t TLargeSafeDiskCapacitySizeStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || Target->Seek(Position, soFromBeginning) != Position)
        return 0;
    // Cleared so that a value left by an earlier call is not taken for this write's failure.
    errno = 0;
    const int32_t done = std::max(0, Target->Write(buffer, count));
    const int error = errno;
    Position += done;
    // Size only grows here; rewriting bytes already written leaves it as it is.
    Size = std::max(Size.load(), Position);
    // Only these errors raise; any other short write just returns its short count.
    if (done < count && (error == ENOSPC || error == EFBIG || error == EDQUOT)) {
        const auto* file = dynamic_cast<const TLargeFileStream*>(Target.get());
        const std::string name = file != nullptr ? file->GetFileName() : std::string("the output");
        throw EDiskFullError(error, FormatText("The disk %s is full: \"%s\" could not be written beyond %lld bytes.",
                                               GetMountPointOfPath(name).c_str(), name.c_str(),
                                               static_cast<long long>(Size.load())));
    }
    // While the stream is still inside the reserve, that space is already held, so nothing is
    // checked.
    if (LowSpaceMargin > 0 && Size.load() > Reserved && Size.load() >= NextSpaceCheck)
        CheckFreeSpace();
    return done;
}

void TLargeSafeDiskCapacitySizeStream::CheckFreeSpace() {
    constexpr int64_t kCheckInterval = 262144;
    // The next check is set before fstatvfs is called, so a failing call still waits a full
    // interval: at Size 300000 the next check comes at 562144.
    NextSpaceCheck = Size.load() + kCheckInterval;
    const auto* file = dynamic_cast<const TLargeHandleStream*>(Target.get());
    struct statvfs volume{};
    if (file == nullptr || ::fstatvfs(file->GetHandle(), &volume) != 0)
        return;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; LowOnSpace is
    // never set back to false.
    if (static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize) < LowSpaceMargin)
        LowOnSpace = true;
}

int64_t TLargeSafeDiskCapacitySizeStream::Seek(int64_t offset, uint16_t origin) {
    // The position is clamped against the logical Size, not against the longer target.
    Position = ClampPosition(SeekTarget(offset, origin, Position, Size.load()), Size.load());
    return Position;
}

void TLargeSafeDiskCapacitySizeStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw ELargeStreamError(SStreamSizeNotCorrect);
    if (newSize == Size)
        return;
    // Shrinking drops the bytes past the new end in the target before the reserve is restored,
    // so that growing again shows zeros and not the old bytes.
    if (newSize < Size)
        Target->SetSize(newSize);
    // With Reserved 1000, shrinking from 1500 to 200 first cuts the target to 200, which drops the
    // old bytes, and then grows it back to 1000.
    const int64_t targetSize = std::max(newSize, Reserved);
    if (targetSize != newSize || newSize > Size)
        Target->SetSize(targetSize);
    Size = newSize;
    Position = ClampPosition(Position, Size.load());
}

} // namespace quillset
