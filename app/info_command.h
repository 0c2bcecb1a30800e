// "quillset info FILE": the elementary streams of an MPEG file as the demultiplexer sees them,
// and for any other source what the reader plug-ins see (the command line is read in
// app/cli/info_command.cpp).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quillset {

// MPEG files: the form and one line per elementary stream (kind, ids, size, first time stamps);
// other sources ("-" is standard input): plug-in, size, streams.
// Returns the process exit code.
int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace quillset
