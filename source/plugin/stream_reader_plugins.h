// Reader plug-ins over the stream formats that other tools pipe into the program: YUV4MPEG2
// pictures ("Y4M") and WAVE sound ("WAVE"). They read through the identifier's stream, so "-"
// (standard input) and named pipes work as well as files (pipes are read front to back: a
// picture behind the pipe's position can only be read again while it lies in the kept head).
#pragma once

#include <memory>

#include "source/plugin/reader_plugin.h"

namespace quillset {

std::unique_ptr<TVFReaderFile> OpenY4MReaderFile(const TVFS_FileAccessIdentifier& identifier);
std::unique_ptr<TVFReaderFile> OpenWaveReaderFile(const TVFS_FileAccessIdentifier& identifier);

TVF_PluginClass Y4MPluginClass();
TVF_PluginClass WavePluginClass();

} // namespace quillset
