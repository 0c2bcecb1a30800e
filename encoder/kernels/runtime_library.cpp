/*
 * Locates and opens shared libraries relative to the running executable. ProgramFolder derives the
 * base, RuntimeLibraryFolders adds the installed folder beside it, and OpenRuntimeLibrary and
 * RuntimeLibraryFolderOf search those folders in order.
 */
#include "encoder/kernels/runtime_library.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace quillset {

namespace {

constexpr const char* kInstalledFolder = "/../lib/quillset";

} // namespace

std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink does not terminate the text, so the string is built from the returned length; a
    // failure or empty result falls back to ".".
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

void* OpenRuntimeLibrary(const std::string& fileName, const std::string& folder) {
    // A given folder replaces the default list instead of preceding it; the bare-name attempt
    // follows either way.
    const std::vector<std::string> folders = folder.empty() ? RuntimeLibraryFolders() : std::vector{folder};
    for (const std::string& place : folders)
        if (void* handle = dlopen((place + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string RuntimeLibraryFolderOf(const std::string& fileName, const std::string& folder) {
    if (!folder.empty())
        return folder;
    for (const std::string& place : RuntimeLibraryFolders())
        if (access((place + "/" + fileName).c_str(), F_OK) == 0)
            return place;
    return ProgramFolder();
}

} // namespace quillset
