// The libraries the program loads at run time (the motion-search packages, the noise reduction
// plug-ins, the AC-3 library) and the one way they are loaded: beside the program, as they are
// built, then in the folder an installation puts them in ("../lib/quillset" from the program's
// folder: bin/quillset and lib/quillset/*.so), then by bare name through the system's search path.
// A name with a '/' is loaded as it stands.
#pragma once

#include <string>
#include <vector>

namespace quillset {

// The folder of the running program (from /proc/self/exe); "." when it cannot be told.
std::string ProgramFolder();

// The folders searched in turn: the program's folder and the installed library folder.
std::vector<std::string> RuntimeLibraryFolders();

// The folder fileName would be loaded from: `folder` when given, else the first of
// RuntimeLibraryFolders that holds the file (the program's folder when none does).
std::string RuntimeLibraryFolderOf(const std::string& fileName, const std::string& folder);

// One loaded library. Symbols are resolved when it loads and kept local to it. The object holds
// one reference to the library and gives it back when unloaded or destroyed; the system shares
// one copy of a library between all its holders, so two objects loading the same file get the
// same handle. Not synchronised: its owner serialises calls.
class TRuntimeLibrary {
public:
    TRuntimeLibrary() = default;
    ~TRuntimeLibrary();
    TRuntimeLibrary(TRuntimeLibrary&& other) noexcept;
    TRuntimeLibrary& operator=(TRuntimeLibrary&& other) noexcept;
    TRuntimeLibrary(const TRuntimeLibrary&) = delete;
    TRuntimeLibrary& operator=(const TRuntimeLibrary&) = delete;

    // Loads fileName from `folder` when one is given, else from each of RuntimeLibraryFolders in
    // turn; then by bare name. A library this object already holds under that name is not loaded
    // again; one under another name is unloaded first. False, with Error() telling why, when it
    // loads from none of them.
    bool Load(const std::string& fileName, const std::string& folder = {});

    // Gives the library back (nothing when none is held).
    void Unload();

    bool Loaded() const { return handle_ != nullptr; }
    void* Handle() const { return handle_; }
    // The name Load was given.
    const std::string& FileName() const { return fileName_; }

    // The address of the entry `name` of the loaded library; null, with Error() naming the
    // library and the entry, when it has none (or nothing is loaded).
    void* Symbol(const std::string& name);
    template <typename T>
    T Entry(const std::string& name) {
        return reinterpret_cast<T>(Symbol(name));
    }

    // The message of the last failed Load or Symbol: 'Can't load "X.so": <reason>',
    // '"X.so" has no entry "name"'; empty after a success.
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string fileName_;
    std::string error_;
};

} // namespace quillset
