// Feeds arbitrary text to the file access identifier's text form. Only its own error may come
// out, and whatever reads must write back to a text that reads as the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "source/vfs/file_access_identifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillset;
    // Most inputs would fail the prefix; give the hex dump behind it a fair share of the runs.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == '!')
        text.replace(0, 1, SVirtualFileSystemTextPrefix);
    TVFS_FileAccessIdentifier id;
    try {
        id.FromText(text);
    } catch (const EVFSIdentifierError&) {
        return 0;
    }
    TVFS_FileAccessIdentifier back;
    back.FromText(id.ToText());
    if (!back.Equals(id))
        std::abort();
    (void)id.GetNativePath();
    return 0;
}
