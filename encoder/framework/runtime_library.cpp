/*
 * Finds and loads shared libraries at run time and looks up their entries. The folder helpers take
 * the search folders from the running program's own path. TRuntimeLibrary::Load tries those
 * folders before falling back to the system's search. Each object owns at most one dlopen
 * reference, which Unload, the destructor or a move-assignment gives back. It keeps the message of
 * its last failed Load or Symbol.
 */
#include "encoder/framework/runtime_library.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

#include <utility>

namespace quillset {

namespace {

// Appended to the program folder, so a program in /opt/q/bin also searches
// /opt/q/bin/../lib/quillset.
constexpr const char* kInstalledFolder = "/../lib/quillset";

// The loader's message for the failure just seen (dlerror also clears it).
std::string LastLoadError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

} // namespace

std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure or an empty result falls back to the current folder.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return ".";
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::vector<std::string> RuntimeLibraryFolders() {
    const std::string program = ProgramFolder();
    return {program, program + kInstalledFolder};
}

std::string RuntimeLibraryFolderOf(const std::string& fileName, const std::string& folder) {
    if (!folder.empty())
        return folder;
    for (const std::string& place : RuntimeLibraryFolders())
        if (access((place + "/" + fileName).c_str(), F_OK) == 0)
            return place;
    return ProgramFolder();
}

TRuntimeLibrary::~TRuntimeLibrary() { Unload(); }

// Taking the handle with exchange leaves other empty, so its destructor cannot dlclose the library
// this object now holds.
TRuntimeLibrary::TRuntimeLibrary(TRuntimeLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fileName_(std::move(other.fileName_)),
      error_(std::move(other.error_)) {}

TRuntimeLibrary& TRuntimeLibrary::operator=(TRuntimeLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        fileName_ = std::move(other.fileName_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool TRuntimeLibrary::Load(const std::string& fileName, const std::string& folder) {
    // The same name already held is kept without a second dlopen, so no extra reference is taken.
    if (handle_ != nullptr && fileName == fileName_)
        return true;
    Unload();
    fileName_ = fileName;
    error_.clear();
    if (fileName.empty()) {
        error_ = "Can't load a library without a name";
        return false;
    }
    // The reason reported is that of the first copy found that would not load (a damaged file or
    // one missing what it needs says more than "not found"), else that of the last attempt.
    std::string reason;
    if (fileName.find('/') == std::string::npos) {
        const std::vector<std::string> folders = folder.empty() ? RuntimeLibraryFolders() : std::vector{folder};
        for (const std::string& place : folders) {
            const std::string path = place + "/" + fileName;
            handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle_ != nullptr)
                return true;
            const std::string failure = LastLoadError();
            // Only the failure of a file that exists is kept, so a later "not found" from another
            // folder cannot hide it.
            if (reason.empty() && access(path.c_str(), F_OK) == 0)
                reason = failure;
        }
    }
    // A bare name here goes through the system's search path, and a name with '/' is opened as
    // given.
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr)
        return true;
    const std::string failure = LastLoadError();
    error_ = "Can't load \"" + fileName + "\": " + (reason.empty() ? failure : reason);
    return false;
}

void TRuntimeLibrary::Unload() {
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
}

void* TRuntimeLibrary::Symbol(const std::string& name) {
    void* address = handle_ != nullptr ? dlsym(handle_, name.c_str()) : nullptr;
    if (address == nullptr)
        error_ = "\"" + fileName_ + "\" has no entry \"" + name + "\"";
    else
        error_.clear();
    return address;
}

} // namespace quillset
