// The reader plug-ins registered at start-up, in this order: "SEQ" (explicit use only), "AVI",
// "MPEGDEC", "DSHOW" and "VFWAVI" (each only when its reader has been set through
// SetMovieReaderOpeners), then "Y4M" and "WAVE". Decoder targets set their hooks
// (decoder_hooks.h) before the registration.
#pragma once

namespace quillset {

class TVFPluginList;

extern const char* const SDShowPluginDescription;
extern const char* const SVFWAVIPluginDescription;

void RegisterBuiltInReaderPlugins(TVFPluginList& list);

// Registers the built-in plug-ins with the process-wide list, once.
void EnsureBuiltInReaderPlugins();

} // namespace quillset
