/*
 * Chooses how to read a source from what its name refers to. "-" is standard input, a regular file
 * becomes a file stream, and anything else is opened by file descriptor and wrapped as a
 * forward-only stream. CanReadSourceAgain uses the same regular-file test, so it agrees with the
 * stream type chosen here.
 */
#include "source/source_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stream/file_stream.h"
#include "stream/forward_stream.h"

namespace quillset {

namespace {

bool IsRegularFile(const std::string& fileName) {
    struct stat info{};
    // stat follows symbolic links, so a link to a regular file counts as a regular file.
    return ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::unique_ptr<TLargeStream> OpenSourceStream(const std::string& fileName) {
    if (fileName == "-")
        return std::make_unique<TLargeForwardStream>(STDIN_FILENO, false);
    if (IsRegularFile(fileName))
        return std::make_unique<TLargeFileStream>(fileName, 0, fmOpenRead | fmShareDenyWrite);
    // Opening a named pipe waits for its writer, as reading it would.
    const int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        throw EFOpenError(FormatText(SFOpenError, fileName.c_str()));
    return std::make_unique<TLargeForwardStream>(handle, true);
}

bool CanReadSourceAgain(const std::string& fileName) {
    return fileName != "-" && IsRegularFile(fileName);
}

} // namespace quillset
