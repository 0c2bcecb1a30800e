/*
 * Keeps one process-wide record of the AC-3 library: a load count, so that the library is loaded
 * on the first acquire and unloaded on the last release, and an in-use flag, so that only one
 * encoder claim is granted at a time, each claim also holding one acquisition. The name and folder
 * sit under their own mutex, so they can be read and set without the main lock. Where both locks
 * are needed, the main lock is taken first and NameLock second.
 */
#include "encoder/audio/ac3/ac3_library.h"

#include <mutex>

#include "encoder/framework/runtime_library.h"

namespace quillset {

const char* const AC3DefaultLibraryFileName = "AC3SUBE.so";

namespace {

// Shared state for every function below, reached only through Binding.
struct TAC3Binding {
    // Recursive because ClaimAC3Encoder and ReturnAC3Encoder call AcquireAC3Library and
    // ReleaseAC3Library while already holding it.
    std::recursive_mutex Lock;       // the load count, the in-use flag, the handle
    std::mutex NameLock;             // the name and the folder
    std::string LibraryFileName = AC3DefaultLibraryFileName;
    std::string Folder;
    TRuntimeLibrary Library;         // at program end freed if still loaded
    TAC3SubEntry Entry = nullptr;
    int LoadCount = 0;
    bool EncoderInUse = false;
};

// A function-local static is built on first use (thread-safe in C++11) and destroyed at program
// end.
TAC3Binding& Binding() {
    static TAC3Binding binding;
    return binding;
}

} // namespace

std::string GetAC3LibraryFileName() {
    std::lock_guard<std::mutex> guard(Binding().NameLock);
    return Binding().LibraryFileName;
}

void SetAC3LibraryFileName(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(Binding().NameLock);
    Binding().LibraryFileName = fileName;
}

void SetAC3LibraryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(Binding().NameLock);
    Binding().Folder = folder;
}

std::string AC3LibraryFolder() {
    std::lock_guard<std::mutex> guard(Binding().NameLock);
    // Resolves from the default name and the set folder, whatever LibraryFileName currently holds.
    return RuntimeLibraryFolderOf(AC3DefaultLibraryFileName, Binding().Folder);
}

// On success the acquisition is released at once, so the load count ends where it started; on
// failure the cleared name makes IsAC3EncoderAvailable false from then on.
bool ProbeAC3Library() {
    const bool loaded = AcquireAC3Library(GetAC3LibraryFileName());
    if (loaded)
        ReleaseAC3Library();
    else
        SetAC3LibraryFileName("");
    return loaded;
}

bool IsAC3EncoderAvailable() { return !GetAC3LibraryFileName().empty(); }

bool AcquireAC3Library(const std::string& fileName) {
    TAC3Binding& b = Binding();
    std::lock_guard<std::recursive_mutex> guard(b.Lock);
    // Only the first acquire loads; later ones only count and ignore fileName, so acquiring "a.so"
    // and then "b.so" leaves a.so loaded with a count of 2.
    if (b.LoadCount == 0) {
        std::string folder;
        {
            // NameLock is taken inside Lock, matching the lock order used everywhere else.
            std::lock_guard<std::mutex> nameGuard(b.NameLock);
            folder = b.Folder;
        }
        if (!b.Library.Load(fileName, folder))
            return false;
        auto entry = b.Library.Entry<TAC3SubEntry>("dolby_sub");
        if (entry == nullptr) {
            // Unloading here keeps "count 0" and "not loaded" in agreement after a failed lookup.
            b.Library.Unload();
            return false;
        }
        b.Entry = entry;
    }
    ++b.LoadCount;
    return true;
}

void ReleaseAC3Library() {
    TAC3Binding& b = Binding();
    std::lock_guard<std::recursive_mutex> guard(b.Lock);
    // Surplus releases are ignored, so the count never goes below 0.
    if (b.LoadCount <= 0)
        return;
    if (--b.LoadCount == 0) {
        b.Library.Unload();
        b.Entry = nullptr;
    }
}

TAC3EncoderClaim ClaimAC3Encoder(const std::string& fileName) {
    TAC3Binding& b = Binding();
    std::lock_guard<std::recursive_mutex> guard(b.Lock);
    // Checked before acquiring, so a refused claim leaves the load count unchanged.
    if (b.EncoderInUse)
        return TAC3EncoderClaim::InUse;
    if (!AcquireAC3Library(fileName))
        return TAC3EncoderClaim::LibraryMissing;
    b.EncoderInUse = true;
    return TAC3EncoderClaim::Granted;
}

void ReturnAC3Encoder() {
    TAC3Binding& b = Binding();
    std::lock_guard<std::recursive_mutex> guard(b.Lock);
    if (!b.EncoderInUse)
        return;
    // Only a granted claim releases, so each claim gives back exactly the one acquisition it took.
    b.EncoderInUse = false;
    ReleaseAC3Library();
}

TAC3SubEntry AC3LibraryEntry() {
    std::lock_guard<std::recursive_mutex> guard(Binding().Lock);
    return Binding().Entry;
}

int AC3LibraryLoadCount() {
    std::lock_guard<std::recursive_mutex> guard(Binding().Lock);
    return Binding().LoadCount;
}

bool IsAC3LibraryLoaded() {
    std::lock_guard<std::recursive_mutex> guard(Binding().Lock);
    return Binding().Library.Loaded();
}

bool IsAC3EncoderInUse() {
    std::lock_guard<std::recursive_mutex> guard(Binding().Lock);
    return Binding().EncoderInUse;
}

} // namespace quillset
