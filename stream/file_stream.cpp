/*
 * Implements the POSIX file streams and the disk-space helpers. TLargeHandleStream moves bytes
 * through a descriptor, retrying on EINTR, and grows files through ReserveFileSpace, so a full
 * disk is reported at SetSize. TLargeFileStream opens a path from the mode word and closes the
 * descriptor when it is destroyed. GetFreeDiskSpace finds the file system through
 * GetMountPointOfPath, which climbs from the nearest existing folder.
 */
#include "stream/file_stream.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>


namespace quillset {

const char* const SFCreateError = "File %s can not be created.";
const char* const SFOpenError = "File %s can not be opened.";

namespace {

// Atomic so that it can be set and read from different threads without a lock.
std::atomic<bool> useNoBufferingFileStream{false};

// "a" gives ".", "/a" gives "/", "/a/b" gives "/a"; "/" and "." are their own parents, which ends
// the climbs that use this.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The nearest existing folder at or above path.
std::string ExistingAncestor(std::string path) {
    struct stat info{};
    // When the climb reaches "/" or "." without finding a folder, or the guard runs out, "/" is
    // returned.
    for (int guard = 0; guard < 4096; ++guard) {
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return path;
        const std::string parent = ParentFolder(path);
        if (parent == path)
            break;
        path = parent;
    }
    return "/";
}

int AccessFlags(uint16_t mode) {
    if (mode == fmCreate)
        return O_RDWR | O_CREAT | O_TRUNC;
    // Sharing bits are dropped; access value 3 has no name and opens read-write like 2.
    switch (mode & 3) {
    case fmOpenRead:
        return O_RDONLY;
    case fmOpenWrite:
        return O_WRONLY;
    default:
        return O_RDWR;
    }
}

} // namespace

int32_t TLargeHandleStream::Read(void* buffer, int32_t count) {
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(Handle, bytes + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or an error ends the loop; the caller sees only a short count, and errno is
        // not passed on.
        if (got <= 0)
            break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t TLargeHandleStream::Write(const void* buffer, int32_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(Handle, bytes + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<int32_t>(put);
    }
    return done;
}

int64_t TLargeHandleStream::Seek(int64_t offset, uint16_t origin) {
    const int whence = origin == soFromBeginning ? SEEK_SET : origin == soFromCurrent ? SEEK_CUR : SEEK_END;
    // Origins past soFromEnd are refused; the whence computed above is used only after this check.
    if (origin > soFromEnd)
        return -1;
    return ::lseek(Handle, static_cast<off_t>(offset), whence);
}

void TLargeHandleStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw ELargeStreamError(SStreamSizeNotCorrect);
    struct stat info{};
    if (::fstat(Handle, &info) != 0)
        RaiseOSError(errno);
    // Growing goes through ReserveFileSpace, which itself sets the end at newSize; shrinking or
    // keeping the size truncates. Either way the position ends at newSize.
    if (newSize > info.st_size)
        ReserveFileSpace(Handle, info.st_size, newSize);
    else if (::ftruncate(Handle, static_cast<off_t>(newSize)) != 0)
        RaiseOSError(errno);
    if (::lseek(Handle, static_cast<off_t>(newSize), SEEK_SET) < 0)
        RaiseOSError(errno);
}

std::string GetMountPointOfPath(const std::string& path) {
    // For "/home/u/new.mpg" that does not exist yet, the climb starts at "/home/u"; if "/home" is
    // a separate file system, "/" has another device and "/home" is returned.
    std::string folder = ExistingAncestor(path.empty() ? "." : path);
    char resolved[PATH_MAX];
    // Resolving links first makes the climb follow the real folders, so a link into another file
    // system is judged by its target.
    if (::realpath(folder.c_str(), resolved) != nullptr)
        folder = resolved;
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0)
        return "/";
    const dev_t device = info.st_dev;
    // Climb while the parent is on the same file system; the last folder is the mount point.
    while (folder != "/") {
        const std::string parent = ParentFolder(folder);
        struct stat parentInfo{};
        if (::stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

int64_t GetFreeDiskSpace(const std::string& path) {
    struct statvfs volume{};
    if (::statvfs(GetMountPointOfPath(path).c_str(), &volume) != 0)
        return -1;
    // f_bavail counts the blocks free to unprivileged users; multiplied by the fragment size it
    // gives bytes.
    return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

void ReserveFileSpace(int handle, int64_t from, int64_t to) {
    if (to <= from)
        return;
    // Mode 0 allocates the range and moves the end of file to `to` when that lies past it.
    int result = ::fallocate(handle, 0, static_cast<off_t>(from), static_cast<off_t>(to - from));
    if (result == 0)
        return;
    const int error = errno;
    // Other failures, ENOSPC among them, are raised; ENOSPC comes out as EDiskFullError.
    if (error != EOPNOTSUPP && error != ENOSYS)
        RaiseOSError(error);
    // The file system cannot preallocate: at least refuse what cannot fit, then extend sparsely.
    struct statvfs volume{};
    // When fstatvfs fails the space check is skipped and the file is still extended.
    if (::fstatvfs(handle, &volume) == 0 &&
        static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize < static_cast<uint64_t>(to - from))
        RaiseOSError(ENOSPC);
    if (::ftruncate(handle, static_cast<off_t>(to)) != 0)
        RaiseOSError(errno);
}

TLargeFileStream::TLargeFileStream(NoOpen, const std::string& fileName, uint32_t flagsAndAttributes)
    : TLargeHandleStream(-1), FileName(fileName), FlagsAndAttributes(flagsAndAttributes | FILE_ATTRIBUTE_NORMAL) {}

TLargeFileStream::TLargeFileStream(const std::string& fileName, uint32_t flagsAndAttributes, uint16_t mode)
    : TLargeFileStream(NoOpen{}, fileName, flagsAndAttributes) {
    Handle = OpenDescriptor(fileName, FlagsAndAttributes, mode);
    if (Handle < 0)
        RaiseOpenError(fileName, mode);
}

TLargeFileStream::~TLargeFileStream() {
    if (Handle >= 0)
        ::close(Handle);
    if (GetDeleteOnClose())
        ::unlink(FileName.c_str());
}

std::unique_ptr<TLargeFileStream> TLargeFileStream::New(const std::string& fileName, uint32_t flagsAndAttributes,
                                                        uint16_t mode) {
    return std::make_unique<TLargeFileStream>(fileName, flagsAndAttributes, mode);
}

int TLargeFileStream::OpenDescriptor(const std::string& fileName, uint32_t flagsAndAttributes, uint16_t mode) {
    const int flags = AccessFlags(mode) | O_CLOEXEC;
    if ((flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0) {
        const int handle = ::open(fileName.c_str(), flags | O_DIRECT, 0666);
        // Only EINVAL leads to the plain open; any other failure, such as a missing file, returns
        // -1 with errno as set.
        if (handle >= 0 || errno != EINVAL)
            return handle;
        // tmpfs and a few others refuse O_DIRECT; the block logic of the caller still holds.
    }
    // The 0666 permission applies only when the file is created and is reduced by the umask.
    return ::open(fileName.c_str(), flags, 0666);
}

void TLargeFileStream::RaiseOpenError(const std::string& fileName, uint16_t mode) {
    if (mode == fmCreate)
        throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    throw EFOpenError(FormatText(SFOpenError, fileName.c_str()));
}

std::unique_ptr<TLargeFileStream> CreateTemporaryFileStream(TLargeFileStreamClass fileClass,
                                                            const std::string& fileName) {
    // fmCreate truncates any file already at fileName.
    return fileClass(fileName, FILE_FLAG_DELETE_ON_CLOSE, fmCreate);
}

void SetUseNoBufferingFileStream(bool value) {
    useNoBufferingFileStream = value;
}

bool GetUseNoBufferingFileStream() {
    return useNoBufferingFileStream;
}

} // namespace quillset
