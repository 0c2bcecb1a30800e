// Typed calls of the plug-in queries (extended function 8) for the facts the stream information
// records do not carry. Each returns false when the plug-in does not know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source/plugin/plugin_list.h"

namespace quillset {

bool VFQueryFieldOrder(TVFFile& file, TVF_FieldOrder& order);
bool VFQueryAspect(TVFFile& file, TVF_Aspect& aspect);
bool VFQueryChannelLayout(TVFFile& file, uint64_t& mask);
bool VFQueryTimeBase(TVFFile& file, TVF_TimeBase& timeBase);
// The presentation times of frames first, first + 1, ... into times (its size says how many).
bool VFQueryFrameTimes(TVFFile& file, int64_t first, std::vector<int64_t>& times);
// Empty when the plug-in gives none.
std::string VFQueryFormatText(TVFFile& file, uint32_t streamKind);
// The member files of a source made of several files; empty for a single file.
std::vector<std::string> VFQueryMemberNames(TVFFile& file);

// The stream lengths of the information records, as 64-bit counts.
int64_t VFVideoLength(const TVFFile& file);
int64_t VFAudioLength(const TVFFile& file);

} // namespace quillset
