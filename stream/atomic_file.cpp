#include "stream/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "stream/exceptions.h"
#include "stream/file_stream.h"

namespace quillset {

namespace {

std::atomic<TAtomicSaveFaultHook> faultHook{nullptr};

void CallFaultHook(TAtomicSaveStep step, const std::string& tempFileName) {
    if (const TAtomicSaveFaultHook hook = faultHook.load())
        hook(step, tempFileName);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at (the name itself when it is no link), so that a
// save replaces the file the user sees through the link and keeps the link.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return path;
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' ? target : FolderOf(path) + target;
    }
    return path;
}

// Creates "<folder>.<name>.<random>.tmp" exclusively; returns its descriptor and name.
int CreateTempFile(const std::string& fileName, std::string& tempName) {
    const size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = folder + "." + base + "." + FormatText("%08x", static_cast<unsigned>(device())) + ".tmp";
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            RaiseOSError(errno);
        if (put == 0)
            throw EWriteError(SStreamWriteError);
        data += put;
        size -= static_cast<size_t>(put);
    }
}

// The old file's permission bits and owner go to the new one (failures to change the owner are
// normal for other users' files and ignored).
void KeepAttributes(int fd, const std::string& fileName) {
    struct stat old{};
    if (::stat(fileName.c_str(), &old) != 0)
        return;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not the owner: the file becomes ours, as any editor's save makes it.
    }
    ::fchmod(fd, old.st_mode & 07777);
}

void SyncFolder(const std::string& fileName) {
    const std::string folder = FolderOf(fileName);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // the rename is done; a folder that cannot be flushed changes nothing about it
    ::close(fd);
}

} // namespace

void SaveFileAtomically(const std::string& fileName, std::string_view bytes) {
    const std::string target = FollowLinks(fileName);
    std::string tempName;
    const int fd = CreateTempFile(target, tempName);
    if (fd < 0)
        throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    bool open = true;
    try {
        KeepAttributes(fd, target);
        const size_t half = bytes.size() / 2;
        WriteAll(fd, bytes.data(), half);
        CallFaultHook(TAtomicSaveStep::HalfWritten, tempName);
        WriteAll(fd, bytes.data() + half, bytes.size() - half);
        if (::fsync(fd) != 0)
            RaiseOSError(errno);
        open = false;
        if (::close(fd) != 0 && errno != EINTR)
            RaiseOSError(errno);
        CallFaultHook(TAtomicSaveStep::BeforeRename, tempName);
        if (::rename(tempName.c_str(), target.c_str()) != 0)
            throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    } catch (...) {
        if (open)
            ::close(fd);
        ::unlink(tempName.c_str());
        throw;
    }
    SyncFolder(target);
}

void SetAtomicSaveFaultHook(TAtomicSaveFaultHook hook) {
    faultHook = hook;
}

} // namespace quillset
