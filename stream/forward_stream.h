// Reading pipes, process substitutions ("/dev/fd/63"), terminals and devices: streams that can
// only be read front to back, once.
#pragma once

#include <cstdint>
#include <vector>

#include "stream/large_stream.h"

namespace quillset {

// A read-only stream over a descriptor that cannot seek. It counts its position itself, so that
// readers that seek forward (to skip a chunk, to the next record) work: a forward seek skips the
// bytes on the next read. Reads are buffered, and the first bytes stay in the buffer until a read
// goes beyond the first kHeadSize bytes or more, so that a reader can look at the head of the stream and start again from
// its beginning. Any other backward seek, and every seek from the end, fails (-1); GetSize is -1.
// Reads are whole: a short count means the end of the stream (or a read error).
class TLargeForwardStream : public TLargeStream {
public:
    static constexpr int32_t kHeadSize = 65536;

    // With owned the descriptor is closed when the stream is destroyed.
    TLargeForwardStream(int handle, bool owned);
    ~TLargeForwardStream() override;

    int64_t GetSize() override { return -1; }
    void GetPositionAndSize(int64_t& position, int64_t& size) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override;

    int GetHandle() const { return Handle; }

private:
    // Reads the next piece of the descriptor into the buffer; false at its end.
    bool Fill();

    int Handle;
    bool Owned;
    std::vector<uint8_t> Buffer; // bytes [BufferStart, BufferStart + Buffer.size()) of the stream
    int64_t BufferStart = 0;
    int64_t Position = 0;
    bool AtEnd = false;
};

} // namespace quillset
