// Opening a picture or sound source by name: a file, standard input ("-"), a named pipe or a
// process substitution ("/dev/fd/63").
#pragma once

#include <memory>
#include <string>

namespace quillset {

class TLargeStream;

// "-" is standard input. A regular file is opened as a file stream; anything else (a pipe, a
// terminal, a device) as a forward-only stream, which reads it once, front to back. Raises
// EFOpenError "File ... can not be opened." when it cannot be opened.
std::unique_ptr<TLargeStream> OpenSourceStream(const std::string& fileName);

// True when the source can be opened again and read from its start: a regular file. Pipes,
// process substitutions and standard input are read once.
bool CanReadSourceAgain(const std::string& fileName);

} // namespace quillset
