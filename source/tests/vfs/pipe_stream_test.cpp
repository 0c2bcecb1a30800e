#include "source/vfs/pipe_stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "source/vfs/file_access_identifier.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

std::string Content(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

std::string ReadSome(TLargeStream& stream, int32_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), count)));
    return bytes;
}

// Several readers of one named pipe each see it from its start, as far as the kept head goes.
TEST(PipeStreamTest, EveryStreamOfAPipeStartsAtItsHead) {
    testing::TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string content = Content(static_cast<size_t>(kPipeHeadLimit + kPipeHeadLimit / 2));
    std::thread writer([&] {
        const int handle = ::open(fifo.c_str(), O_WRONLY);
        for (size_t done = 0; done < content.size();) {
            const ssize_t put = ::write(handle, content.data() + done, content.size() - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        ::close(handle);
    });
    EXPECT_TRUE(IsPipePath(fifo));
    EXPECT_TRUE(IsPipePath("-"));
    EXPECT_FALSE(IsPipePath(dir.Path()));

    TVFS_FileAccessIdentifier id;
    id.SetNativePath(fifo);
    std::unique_ptr<TLargeStream> first = id.OpenStream();
    EXPECT_EQ(ReadSome(*first, 100), content.substr(0, 100));
    std::unique_ptr<TLargeStream> second = id.OpenStream();
    EXPECT_EQ(second->GetSize(), -1);
    EXPECT_EQ(ReadSome(*second, 300), content.substr(0, 300));
    // A forward seek past what has been read drops the bytes in between.
    ASSERT_EQ(second->Seek(5000, soFromCurrent), 5300);
    EXPECT_EQ(ReadSome(*second, 10), content.substr(5300, 10));
    // Read the rest through the first stream, past the kept head.
    first->SetPosition(kPipeHeadLimit + 1000);
    std::string rest;
    for (std::string piece; !(piece = ReadSome(*first, 65536)).empty();)
        rest += piece;
    writer.join();
    EXPECT_EQ(rest, content.substr(static_cast<size_t>(kPipeHeadLimit + 1000)));
    EXPECT_EQ(first->GetSize(), static_cast<int64_t>(content.size()));
    // The head is still there; what lies between the head and the pipe's end is gone.
    second->SetPosition(kPipeHeadLimit - 4);
    EXPECT_EQ(ReadSome(*second, 8), content.substr(static_cast<size_t>(kPipeHeadLimit - 4), 4));
    second->SetPosition(kPipeHeadLimit + 10);
    EXPECT_EQ(ReadSome(*second, 8), "");
}

} // namespace
} // namespace quillset
