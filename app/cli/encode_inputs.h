// The sources of "quillset encode": picture and sound inputs told apart by name or by their first
// bytes (pipes are opened once and kept open), and the built-in demo source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stream/large_stream.h"

namespace quillset {

class TRunTempFolder;

class TMPEGConfig;

struct TEncodeInputs {
    std::string VideoFile;
    std::string AudioFile;
    // The streams of inputs read once (pipes, process substitutions, "-"), already opened.
    std::shared_ptr<TLargeStream> VideoStream;
    std::unique_ptr<TLargeStream> AudioStream;
};

// Sorts up to one picture input (YUV4MPEG2: ".y4m" or "YUV4MPEG2" first) and one sound input
// (".wav", or anything else). Raises EUsageError for a second input of a kind.
TEncodeInputs SortInputs(const std::vector<std::string>& names);

// The output name when none is given: the first input's (next to it, without its extension).
std::string DefaultOutputName(const TEncodeInputs& inputs, bool demo);

// The built-in demo source in temporary files, in the template's picture size and rate; removed
// again when the object goes.
class TDemoFiles {
public:
    TDemoFiles(const TMPEGConfig& config, int seconds);
    ~TDemoFiles();
    TDemoFiles(const TDemoFiles&) = delete;
    TDemoFiles& operator=(const TDemoFiles&) = delete;

    std::string VideoFile;
    std::string AudioFile;

private:
    void Remove();

    // The files carry this process's id in their folder, so that a later run removes them when
    // this one is killed.
    std::unique_ptr<TRunTempFolder> Folder;
};

} // namespace quillset
