/*
 * Reads a descriptor front to back, as a pipe allows, in 64 KiB pieces, and lets callers seek
 * within what is still buffered. The first bytes, up to kHeadSize, stay buffered so the start can
 * be read again; after that each fill drops the piece before. The size is always reported as -1.
 */
#include "stream/forward_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quillset {

namespace {
constexpr size_t kPiece = 65536;
} // namespace

TLargeForwardStream::TLargeForwardStream(int handle, bool owned) : Handle(handle), Owned(owned) {}

TLargeForwardStream::~TLargeForwardStream() {
    if (Owned && Handle >= 0)
        ::close(Handle);
}

void TLargeForwardStream::GetPositionAndSize(int64_t& position, int64_t& size) {
    position = Position;
    size = -1;
}

bool TLargeForwardStream::Fill() {
    if (AtEnd)
        return false;
    const int64_t end = BufferStart + static_cast<int64_t>(Buffer.size());
    // The head stays until it holds kHeadSize bytes; later pieces replace what was read before.
    if (BufferStart != 0 || Buffer.size() >= static_cast<size_t>(kHeadSize)) {
        BufferStart = end;
        Buffer.clear();
    }
    const size_t old = Buffer.size();
    Buffer.resize(old + kPiece);
    ssize_t got;
    do {
        got = ::read(Handle, Buffer.data() + old, kPiece);
    } while (got < 0 && errno == EINTR);
    Buffer.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    // A read error counts as end of stream, like end of file.
    AtEnd = got <= 0;
    return !AtEnd;
}

int32_t TLargeForwardStream::Read(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t end = BufferStart + static_cast<int64_t>(Buffer.size());
        if (Position >= BufferStart && Position < end) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, end - Position));
            std::memcpy(out + done, Buffer.data() + (Position - BufferStart), static_cast<size_t>(n));
            done += n;
            Position += n;
        } else if (!Fill()) {
            break;
        }
    }
    return done;
}

int64_t TLargeForwardStream::Seek(int64_t offset, uint16_t origin) {
    int64_t target = -1;
    if (origin == soFromBeginning)
        target = offset;
    else if (origin == soFromCurrent)
        target = Position + offset;
    // soFromEnd leaves target at -1 and is refused here, as is any position already dropped from
    // the buffer.
    if (target < BufferStart)
        return -1;
    Position = target;
    return Position;
}

} // namespace quillset
