// What the reader plug-in layer sees of a source, as text lines for people: the plug-in that
// opened it, its size, and per stream the picture size, rate, frames, duration, aspect and field
// order, or the sound format, channels, samples and duration.
#pragma once

#include <string>
#include <vector>

namespace quillset {

// Opens path through the reader plug-ins registered with the process-wide list (a picture
// file that no plug-in takes is tried as a picture sequence) and describes it. Raises the
// plug-in layer's error when nothing opens it.
std::vector<std::string> DescribeSource(const std::string& path);

} // namespace quillset
