// The reader plug-in "AVI" ("AVI2(OpenDML) File Reader"): AVI and OpenDML files through the
// program's own parser. It decodes uncompressed video (RGB, YUY2, UYVY, I420, YV12) and PCM
// sound itself and hands compressed video chunks to the video chunk decoder when one is
// registered (decoder_hooks.h). A stream it cannot decode is not offered, so that the open
// moves on to the next plug-in for it.
#pragma once

#include <memory>

#include "source/plugin/reader_plugin.h"

namespace quillset {

extern const char* const SAVIPluginDescription;

// Opens an AVI source; raises EAVIFileReaderError or a message saying which stream cannot be
// decoded when the file has nothing to offer.
std::unique_ptr<TVFReaderFile> OpenAVIReaderFile(const TVFS_FileAccessIdentifier& identifier);

TVF_PluginClass AVIPluginClass();

} // namespace quillset
