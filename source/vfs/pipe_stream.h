// Standard input and named pipes, read by several readers in turn.
//
// A source is offered to one reader plug-in after another until one takes it; on a pipe every
// reader that gave up would have eaten the bytes it looked at. So each pipe has one
// process-wide record that keeps its head (the first kPipeHeadLimit bytes read), and every
// stream opened on the pipe starts at position 0 again and reads the head from memory. Beyond
// the head a stream reads the pipe itself, in order; a forward seek there reads and drops the
// bytes in between. A stream asked for bytes that are gone (behind the pipe's position and
// beyond the head) gets nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream/large_stream.h"

namespace quillset {

constexpr int64_t kPipeHeadLimit = int64_t{1} << 20;

// True for "-" (standard input) and for paths of pipes, sockets and character devices.
bool IsPipePath(const std::string& path);

// A new stream at position 0 of the pipe ("-": standard input), or nullptr when it cannot be
// opened. Opening a named pipe waits for its writer, as any reader of it does.
std::unique_ptr<TLargeStream> OpenPipeStream(const std::string& path);

} // namespace quillset
