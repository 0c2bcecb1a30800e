// The reader plug-in "SEQ" ("Sequence Plexo File Reader"): numbered picture files as one video
// (sequence_name.h). Bitmaps are read by the program's own code, other picture kinds through
// the picture file decoder when one is registered (decoder_hooks.h). It is registered for
// explicit use only: callers that want a sequence ask for its class GUID.
#pragma once

#include <cstdint>
#include <memory>

#include "source/plugin/reader_plugin.h"
#include "stream/exceptions.h"

namespace quillset {

constexpr TGUID SequencePluginClassGUID = MakeGUID("{90D8AAE5-CD30-48C3-98C9-20B085FD0C5C}");

class ESequenceReaderError : public Exception {
public:
    using Exception::Exception;
};

// The picture rate of sequences (pictures per second = rate / scale), set by the user;
// 30000/1001 until set. Applies to sequences opened afterwards.
void SetSequenceFrameRate(uint32_t rate, uint32_t scale);
void GetSequenceFrameRate(uint32_t& rate, uint32_t& scale);

std::unique_ptr<TVFReaderFile> OpenSequenceReaderFile(const TVFS_FileAccessIdentifier& identifier);

TVF_PluginClass SequencePluginClass();

} // namespace quillset
