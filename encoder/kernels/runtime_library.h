// Finding the run-time libraries the program ships (the motion-search packages, the noise
// reduction plug-ins, the AC-3 library): beside the program, as they are built, then in the
// folder an installation puts them in ("../lib/quillset" from the program's folder: bin/quillset
// and lib/quillset/*.so), then by bare name through the system's search path.
#pragma once

#include <string>
#include <vector>

namespace quillset {

// The folder of the running program (from /proc/self/exe); "." when it cannot be told.
std::string ProgramFolder();

// The folders searched in turn: the program's folder and the installed library folder.
std::vector<std::string> RuntimeLibraryFolders();

// Loads fileName (dlopen, symbols resolved at once and kept local): from `folder` when one is
// given, else from each of RuntimeLibraryFolders in turn; then by bare name. nullptr when it
// loads from none of them.
void* OpenRuntimeLibrary(const std::string& fileName, const std::string& folder);

// The folder fileName would be loaded from: `folder` when given, else the first of
// RuntimeLibraryFolders that holds the file (the program's folder when none does).
std::string RuntimeLibraryFolderOf(const std::string& fileName, const std::string& folder);

} // namespace quillset
