/*
 * Loads and saves a TMPEGConfig as an object stream tagged with MPEGConfigResourceName, either
 * through an open stream or through a named file. Each loader turns its optional vector into a
 * hook that collects skipped properties; the savers take no hook.
 */
#include "config/model/config_file.h"

#include "config/model/mpeg_config.h"
#include "config/persist/object_stream.h"

namespace quillset {

const char* const MPEGConfigResourceName = "MPEGCONFIG";

namespace {

// Lists each skipped property as "name: reason" (nothing when skipped is nullptr).
TSkippedPropertyHook SkippedList(std::vector<std::string>* skipped) {
    if (skipped == nullptr)
        return nullptr;
    // The lambda keeps the raw pointer, so the vector must outlive the load call that is handed
    // this hook.
    return [skipped](const std::string& name, const std::string& reason) { skipped->push_back(name + ": " + reason); };
}

} // namespace

void LoadMPEGConfigFromStream(TLargeStream& stream, TMPEGConfig& config, std::vector<std::string>* skipped) {
    LoadObjectStream(stream, config, MPEGConfigResourceName, SkippedList(skipped));
}

void SaveMPEGConfigToStream(TLargeStream& stream, const TMPEGConfig& config) {
    SaveObjectStream(stream, config, MPEGConfigResourceName);
}

void LoadMPEGConfigFromFile(const std::string& fileName, TMPEGConfig& config, std::vector<std::string>* skipped) {
    LoadObjectStreamFromFile(fileName, config, MPEGConfigResourceName, SkippedList(skipped));
}

void SaveMPEGConfigToFile(const std::string& fileName, const TMPEGConfig& config) {
    SaveObjectStreamToFile(fileName, config, MPEGConfigResourceName);
}

} // namespace quillset
