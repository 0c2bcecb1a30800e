// What keeps an encode's files sound when it ends early: outputs are written under a ".part"
// name and locked, so that a second encode into the same name is refused and a file cut short is
// told apart from a finished one; the files being written are known to the signal handler, which
// cuts them to what was written when the user insists on stopping at once; temporary files live
// in a folder that carries the process id and is removed by a later run when its process is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quillset {

// The name an output has while it is being written.
std::string PartialFileName(const std::string& fileName);

// An exclusive lock on an output name, held on its ".part" file for the whole encode.
class TOutputLock {
public:
    // Creates (without emptying) and locks fileName + ".part". Raises an error naming the file when
    // another encode holds the lock.
    explicit TOutputLock(const std::string& fileName);
    ~TOutputLock();
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

    const std::string& GetPartName() const { return PartName; }

private:
    std::string PartName;
    int Handle = -1;
};

// Files being written, cut to their written size by CutNow(). Registration is not signal-safe;
// CutNow() is.
namespace PartialOutputs {
// Remembers an open file (its descriptor is duplicated) with the counter of its written bytes;
// the cut leaves a whole number of `unit` bytes (1 for any length), and removes the file when
// that is none. Returns the slot, -1 when all slots are taken.
int32_t Register(int handle, const std::string& fileName, const std::atomic<int64_t>& written, int32_t unit);
void SetUnit(int32_t slot, int32_t unit);
void Unregister(int32_t slot);
// Cuts every registered file to its written bytes (whole units). Async-signal-safe.
void CutNow();
} // namespace PartialOutputs

// A folder for one run's temporary files: "quillset-PID-N" in the given folder (the system's
// temporary folder when empty), locked while the run lives and removed with its contents at the
// end.
class TRunTempFolder {
public:
    explicit TRunTempFolder(const std::string& parent = std::string());
    ~TRunTempFolder();
    TRunTempFolder(const TRunTempFolder&) = delete;
    TRunTempFolder& operator=(const TRunTempFolder&) = delete;

    // With a trailing "/"; the parent folder when the folder could not be made.
    const std::string& GetPath() const { return Path; }

    // Removes the folders of runs whose process has ended (their lock is free); returns how many.
    static int32_t RemoveAbandoned(const std::string& parent = std::string());

private:
    std::string Path;
    bool Owned = false;
    int LockHandle = -1;
};

} // namespace quillset
