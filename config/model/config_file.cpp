#include "config/model/config_file.h"

#include "config/model/mpeg_config.h"
#include "config/persist/object_stream.h"

namespace quillset {

const char* const MPEGConfigResourceName = "MPEGCONFIG";

void LoadMPEGConfigFromStream(TLargeStream& stream, TMPEGConfig& config) {
    LoadObjectStream(stream, config, MPEGConfigResourceName);
}

void SaveMPEGConfigToStream(TLargeStream& stream, const TMPEGConfig& config) {
    SaveObjectStream(stream, config, MPEGConfigResourceName);
}

void LoadMPEGConfigFromFile(const std::string& fileName, TMPEGConfig& config) {
    LoadObjectStreamFromFile(fileName, config, MPEGConfigResourceName);
}

void SaveMPEGConfigToFile(const std::string& fileName, const TMPEGConfig& config) {
    SaveObjectStreamToFile(fileName, config, MPEGConfigResourceName);
}

} // namespace quillset
