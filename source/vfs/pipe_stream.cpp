#include "source/vfs/pipe_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace quillset {

namespace {

// One pipe: its descriptor, the bytes read from it so far and the head kept of them.
struct TPipe {
    std::mutex Lock;
    int Handle = -1;
    bool OwnsHandle = false;
    bool AtEnd = false;
    int64_t Consumed = 0; // bytes read from the descriptor
    std::vector<uint8_t> Head;

    ~TPipe() {
        if (OwnsHandle)
            ::close(Handle);
    }

    // Reads up to count bytes from the descriptor (whole count unless the pipe ends).
    int64_t ReadPipe(uint8_t* buffer, int64_t count) {
        int64_t done = 0;
        while (done < count && !AtEnd) {
            const ssize_t got = ::read(Handle, buffer + done, static_cast<size_t>(count - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                AtEnd = true;
                break;
            }
            const int64_t keep = std::min<int64_t>(got, std::max<int64_t>(0, kPipeHeadLimit - Consumed));
            Head.insert(Head.end(), buffer + done, buffer + done + keep);
            Consumed += got;
            done += got;
        }
        return done;
    }

    // Moves the descriptor forward to position, dropping what lies in between.
    bool SkipTo(int64_t position) {
        uint8_t scratch[65536];
        while (Consumed < position) {
            if (ReadPipe(scratch, std::min<int64_t>(sizeof scratch, position - Consumed)) <= 0)
                return false;
        }
        return true;
    }
};

using TPipeKey = std::pair<dev_t, ino_t>;

std::mutex pipesLock;
std::map<TPipeKey, std::shared_ptr<TPipe>>& Pipes() {
    static std::map<TPipeKey, std::shared_ptr<TPipe>> pipes;
    return pipes;
}

class TPipeHeadStream : public TLargeStream {
public:
    explicit TPipeHeadStream(std::shared_ptr<TPipe> pipe) : Pipe(std::move(pipe)) {}

    int64_t GetSize() override {
        std::lock_guard lock(Pipe->Lock);
        return Pipe->AtEnd ? Pipe->Consumed : -1;
    }

    void GetPositionAndSize(int64_t& position, int64_t& size) override {
        position = Position;
        size = GetSize();
    }

    int32_t Read(void* buffer, int32_t count) override {
        if (count <= 0)
            return 0;
        std::lock_guard lock(Pipe->Lock);
        auto* bytes = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        const auto headSize = static_cast<int64_t>(Pipe->Head.size());
        if (Position < headSize) {
            done = std::min<int64_t>(count, headSize - Position);
            std::memcpy(bytes, Pipe->Head.data() + Position, static_cast<size_t>(done));
        }
        if (done < count && Position + done >= Pipe->Consumed) {
            if (Pipe->SkipTo(Position + done))
                done += Pipe->ReadPipe(bytes + done, count - done);
        }
        Position += done;
        return static_cast<int32_t>(done);
    }

    int32_t Write(const void*, int32_t) override { return 0; }

    int64_t Seek(int64_t offset, uint16_t origin) override {
        if (origin == soFromEnd) {
            const int64_t size = GetSize();
            if (size < 0)
                return -1;
            Position = std::max<int64_t>(0, size + offset);
            return Position;
        }
        const int64_t target = origin == soFromCurrent ? Position + offset : offset;
        if (target < 0)
            return -1;
        Position = target;
        return Position;
    }

private:
    std::shared_ptr<TPipe> Pipe;
    int64_t Position = 0;
};

} // namespace

bool IsPipePath(const std::string& path) {
    if (path == "-")
        return true;
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode));
}

std::unique_ptr<TLargeStream> OpenPipeStream(const std::string& path) {
    const bool standardInput = path == "-";
    struct stat status;
    if ((standardInput ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status)) != 0)
        return nullptr;
    const TPipeKey key{status.st_dev, status.st_ino};
    std::lock_guard lock(pipesLock);
    std::shared_ptr<TPipe>& pipe = Pipes()[key];
    if (!pipe) {
        auto opened = std::make_shared<TPipe>();
        if (standardInput) {
            opened->Handle = STDIN_FILENO;
        } else {
            opened->Handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            opened->OwnsHandle = true;
            if (opened->Handle < 0) {
                Pipes().erase(key);
                return nullptr;
            }
        }
        pipe = std::move(opened);
    }
    return std::make_unique<TPipeHeadStream>(pipe);
}

} // namespace quillset
