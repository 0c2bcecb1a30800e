/*
 * Tests TLargeForwardStream on a pipe fed by TTrickle, whose thread writes 7 bytes at a time. The
 * stream's reads of the descriptor therefore come back short and must be joined into whole counts.
 * Counting makes bytes that depend on their index, so a read at a wrong offset fails the
 * comparison.
 */
#include "stream/forward_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

namespace quillset {
namespace {

// A pipe filled from a thread in small writes, so that reads come back short.
class TTrickle {
public:
    explicit TTrickle(const std::string& bytes) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        Read = ends[0];
        // The write end moves into the thread and is closed there after the last piece; that close
        // is what gives the reader its end of stream.
        Writer = std::thread([end = ends[1], bytes] {
            for (size_t i = 0; i < bytes.size(); i += 7)
                (void)!::write(end, bytes.data() + i, std::min<size_t>(7, bytes.size() - i));
            ::close(end);
        });
    }
    ~TTrickle() { Writer.join(); }
    int Read = -1;

private:
    std::thread Writer;
};

std::string Counting(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

TEST(ForwardStream, ReadsWholeCountsFromShortPipeReads) {
    const std::string bytes = Counting(200000);
    TTrickle pipe(bytes);
    TLargeForwardStream stream(pipe.Read, true);
    std::string got(bytes.size() + 10, '\0');
    EXPECT_EQ(stream.Read(got.data(), 3), 3);
    EXPECT_EQ(stream.Read(got.data() + 3, 150000), 150000);
    EXPECT_EQ(stream.GetPosition(), 150003);
    // 150003 + 49997 = 200000, the whole stream, so the count is short only because the pipe was
    // closed.
    EXPECT_EQ(stream.Read(got.data() + 150003, 60000), 49997) << "a short count only at the end";
    got.resize(bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(stream.GetSize(), -1);
}

TEST(ForwardStream, LooksAtItsHeadAndSkipsForward) {
    const std::string bytes = Counting(300000);
    TTrickle pipe(bytes);
    TLargeForwardStream stream(pipe.Read, true);
    char head[12];
    ASSERT_EQ(stream.Read(head, sizeof head), 12);
    // After 12 bytes the stream is still within its first kHeadSize (65536) bytes, so this
    // backward seek to 0 is allowed.
    EXPECT_EQ(stream.Seek(0, soFromBeginning), 0) << "the head can be read again";
    char again[20];
    ASSERT_EQ(stream.Read(again, sizeof again), 20);
    EXPECT_EQ(std::string(again, 12), std::string(head, 12));
    // A forward seek returns the new position at once; the bytes up to 200000 are skipped by the
    // next read.
    EXPECT_EQ(stream.Seek(200000, soFromBeginning), 200000) << "forward seeks skip";
    char later[4];
    ASSERT_EQ(stream.Read(later, 4), 4);
    EXPECT_EQ(std::string(later, 4), bytes.substr(200000, 4));
    // The read at 200000 went beyond the head, so the buffered head was dropped and any backward
    // seek now fails.
    EXPECT_EQ(stream.Seek(5, soFromBeginning), -1) << "the head is gone once a read went beyond it";
    EXPECT_EQ(stream.Seek(0, soFromEnd), -1);
    // The position was 200004 after the 4-byte read, and 10 more gives 200014.
    EXPECT_EQ(stream.Seek(10, soFromCurrent), 200014);
    ASSERT_EQ(stream.Read(later, 4), 4);
    EXPECT_EQ(std::string(later, 4), bytes.substr(200014, 4));
    // With the size unknown, a seek beyond the end is accepted; the following read then reaches
    // the end and returns 0.
    EXPECT_EQ(stream.Seek(400000, soFromBeginning), 400000);
    EXPECT_EQ(stream.Read(later, 4), 0) << "past the end";
}

} // namespace
} // namespace quillset
