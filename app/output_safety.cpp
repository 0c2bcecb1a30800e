/*
 * Keeps the files of an interrupted encode recognisable and bounded. TOutputLock creates the
 * output's ".part" file and flock-locks it, so a second encode into the same name fails at once.
 * PartialOutputs keeps duplicated descriptors, names, written-byte counters and units in fixed
 * static slots, so that CutNow, run from a signal handler, can truncate or unlink each file
 * without allocating. TRunTempFolder makes a per-run folder named with the process id and a
 * counter, locked through a file inside it. RemoveAbandoned deletes such folders when their
 * process is gone and their lock is free.
 */
#include "app/output_safety.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "stream/exceptions.h"
#include "stream/file_stream.h"
#include "stream/temp_file.h"

namespace quillset {

namespace {

constexpr const char* kTempFolderPrefix = "quillset-";
constexpr const char* kLockFileName = "lock";

// An exclusive lock without waiting; false when another open file holds it.
bool TryLock(int handle) {
    // With LOCK_NB, flock fails at once instead of waiting when the lock is held. Only an
    // interrupted call (EINTR) is retried; any other error also counts as not locked.
    while (::flock(handle, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// True when no process has the id (a process of another user still counts as living).
bool ProcessEnded(long pid) {
    // Signal 0 sends nothing and only checks the id. ESRCH means no such process, while EPERM
    // leaves the result false. A pid of 0 or less is excluded because kill would then address
    // process groups.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

// The suffix goes after the whole name: "movie.mpg" becomes "movie.mpg.part".
std::string PartialFileName(const std::string& fileName) {
    return fileName + ".part";
}

TOutputLock::TOutputLock(const std::string& fileName) : PartName(PartialFileName(fileName)) {
    // The lock is on the file the name leads to; when the name was moved to another file between
    // the open and the lock (a finished encode renamed it), the new file is locked instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // O_CREAT without O_TRUNC, so opening a .part file another encode is writing does not
        // empty it before the lock is even tried.
        Handle = ::open(PartName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (Handle < 0)
            throw EFCreateError(FormatText(SFCreateError, PartName.c_str()));
        // The descriptor is closed before throwing because the destructor does not run when a
        // constructor throws.
        if (!TryLock(Handle)) {
            ::close(Handle);
            Handle = -1;
            throw Exception("\"" + fileName + "\" is being written by another encode (it holds \"" + PartName +
                            "\"): wait for it to end, or choose another output name with -o.");
        }
        struct stat opened{};
        struct stat named{};
        // Device and inode of the open descriptor are compared with what the name resolves to now.
        // A mismatch, or a name that no longer exists, means the file was renamed between open and
        // lock, so the loop reopens. After 100 tries it fails as a create error.
        if (::fstat(Handle, &opened) == 0 && ::stat(PartName.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return;
        ::close(Handle);
        Handle = -1;
    }
    throw EFCreateError(FormatText(SFCreateError, PartName.c_str()));
}

TOutputLock::~TOutputLock() {
    // Closing releases the flock; the .part file itself stays on disk.
    if (Handle >= 0)
        ::close(Handle);
}

namespace PartialOutputs {
namespace {

// Static fixed-size slots, because CutNow reads them inside a signal handler where allocating is
// not allowed. A slot is free while its handle is -1.
constexpr int32_t kSlots = 16;
std::atomic<int> handles[kSlots] = {};
std::atomic<const std::atomic<int64_t>*> sizes[kSlots] = {};
std::atomic<int32_t> units[kSlots] = {};
char names[kSlots][PATH_MAX] = {}; // written before the slot's handle is published
std::atomic<bool> slotsReady{false};

void PrepareSlots() {
    // The zero-initialised handles would read as descriptor 0, a taken slot, so they are set to -1
    // once. The exchange lets only the first caller do it.
    if (slotsReady.exchange(true))
        return;
    for (auto& handle : handles)
        handle.store(-1);
}

} // namespace

int32_t Register(int handle, const std::string& fileName, const std::atomic<int64_t>& written, int32_t unit) {
    PrepareSlots();
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        if (handles[slot].load() >= 0)
            continue;
        // The descriptor is duplicated so the slot can still truncate the file after the caller
        // closes its own. A failed duplicate returns -1, like a full table.
        const int copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return -1;
        // A name longer than PATH_MAX - 1 is cut, leaving room for the terminating zero.
        const size_t length = std::min(fileName.size(), sizeof names[slot] - 1);
        std::memcpy(names[slot], fileName.data(), length);
        names[slot][length] = '\0';
        sizes[slot].store(&written);
        // A unit of 0 or less becomes 1, so the modulo in CutNow never divides by zero.
        units[slot].store(unit > 0 ? unit : 1);
        // The handle is stored last; until then CutNow skips the slot, so it never sees a
        // half-filled slot.
        handles[slot].store(copy);
        return slot;
    }
    return -1;
}

void SetUnit(int32_t slot, int32_t unit) {
    if (slot >= 0 && slot < kSlots)
        units[slot].store(unit > 0 ? unit : 1);
}

void Unregister(int32_t slot) {
    if (slot < 0 || slot >= kSlots)
        return;
    // The exchange takes the handle and frees the slot in one step, so a repeated Unregister
    // closes nothing.
    const int handle = handles[slot].exchange(-1);
    if (handle >= 0)
        ::close(handle);
}

void CutNow() {
    // Before the first Register the handles still hold 0, so the slots are not read at all.
    if (!slotsReady.load())
        return;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        const int handle = handles[slot].load();
        const std::atomic<int64_t>* written = sizes[slot].load();
        if (handle < 0 || written == nullptr)
            continue;
        int64_t size = written->load();
        // Rounds down to whole units. With unit 188 and 1000 bytes written, 1000 % 188 = 60, so
        // the file is cut to 940.
        size -= size % units[slot].load();
        // Less than one unit written leaves nothing to keep, so the file is unlinked by its stored
        // name. A failed ftruncate is ignored.
        if (size == 0)
            ::unlink(names[slot]);
        else
            (void)::ftruncate(handle, static_cast<off_t>(size));
    }
}

} // namespace PartialOutputs

namespace {

// The parent folder with a trailing "/", the system's temporary folder when none is given.
std::string TempParent(const std::string& parent) {
    // An empty parent gives the system temporary folder. Otherwise one "/" is added unless already
    // there: "/tmp/x" becomes "/tmp/x/".
    if (parent.empty())
        return GetSystemTempFolder();
    return parent.back() == '/' ? parent : parent + "/";
}

} // namespace

TRunTempFolder::TRunTempFolder(const std::string& parent) {
    // The counter keeps one process's folders apart: the second folder made by process 4242 is
    // "quillset-4242-2".
    static std::atomic<int32_t> counter{0};
    const std::string base = TempParent(parent);
    const std::string folder =
        base + FormatText("%s%ld-%d", kTempFolderPrefix, static_cast<long>(::getpid()), ++counter);
    // On failure Owned stays false, so the destructor removes nothing from the shared parent.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        Path = base; // the encoders' temporary files go to the common folder, as without this one
        return;
    }
    Owned = true;
    Path = folder + "/";
    // The lock is held open for the object's life; RemoveAbandoned skips a folder whose lock is
    // taken. A failed open or lock does not stop the run.
    LockHandle = ::open((Path + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockHandle >= 0)
        TryLock(LockHandle);
}

TRunTempFolder::~TRunTempFolder() {
    if (Owned) {
        std::error_code ignored;
        // Errors are collected into ignored and dropped.
        std::filesystem::remove_all(Path, ignored);
    }
    if (LockHandle >= 0)
        ::close(LockHandle);
}

int32_t TRunTempFolder::RemoveAbandoned(const std::string& parent) {
    const std::string base = TempParent(parent);
    DIR* folder = ::opendir(base.c_str());
    if (folder == nullptr)
        return 0;
    std::vector<std::string> ended;
    const size_t prefixLength = std::char_traits<char>::length(kTempFolderPrefix);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefixLength, kTempFolderPrefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefixLength, &end, 10);
        // strtol parses the digits after the prefix. The following character must be '-', which
        // rejects a name like "quillset-abc", where no digits are read.
        if (end == nullptr || *end != '-' || !ProcessEnded(pid))
            continue;
        // A folder whose lock is held belongs to a living run, whatever its name says.
        const std::string path = base + name;
        struct stat info{};
        // lstat rather than stat, so a symbolic link with the prefix is not followed. Only folders
        // owned by the current user are removed.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        // O_NOFOLLOW refuses a symbolic link as lock file. A folder whose lock file does not open
        // is removed as well; one whose lock is taken is skipped.
        const int lock = ::open((path + "/" + kLockFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock >= 0 && !TryLock(lock)) {
            ::close(lock);
            continue;
        }
        std::error_code ignored;
        // A folder is counted only when something was removed and no error arose, so a partly
        // removed folder is not counted.
        if (std::filesystem::remove_all(path, ignored) > 0 && !ignored)
            ended.push_back(path);
        if (lock >= 0)
            ::close(lock);
    }
    ::closedir(folder);
    return static_cast<int32_t>(ended.size());
}

} // namespace quillset
