// Saving the files a user keeps (projects, configurations, settings) without ever losing the old
// one: the new content goes to a temporary file in the same folder, is flushed to the disk, and
// then renamed over the old file in one step. A failed or interrupted save leaves the old file as
// it was (and, except after a hard kill, no temporary file behind).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillset {

// Replaces fileName with the bytes. The temporary file is "." + name + ".<random>.tmp" next to the
// final file (a symbolic link is followed: the file it points to is replaced). The new file
// keeps the old one's permission bits (and owner, where allowed); a new file gets 0666 less the
// umask. Raises EFCreateError "File %s can not be created." when the temporary file cannot be
// created or renamed, EDiskFullError when the disk is full, EWriteError or EOSError when
// writing or flushing fails.
void SaveFileAtomically(const std::string& fileName, std::string_view bytes);

// The moments of a save at which the fault hook is called: after the first half of the bytes
// has been written, and after everything has been written and flushed, just before the rename.
enum class TAtomicSaveStep : uint8_t { HalfWritten, BeforeRename };

// For tests: called at each step with the temporary file's name. It may throw (the save then
// fails as it would on an error there) or end the process (as a kill would). nullptr removes it.
using TAtomicSaveFaultHook = void (*)(TAtomicSaveStep step, const std::string& tempFileName);
void SetAtomicSaveFaultHook(TAtomicSaveFaultHook hook);

} // namespace quillset
