// Project files from outside (binary, text form, older versions) must load or fail with the
// stream errors, never crash; what loads must save, load back equal, and save again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/job/encode_job.h"
#include "config/job/encode_job_file.h"
#include "stream/exceptions.h"
#include "stream/memory_stream.h"

namespace {

using namespace quillset;

std::string Save(const TMPEGEncodeJob& job) {
    TLargeMemoryStream stream;
    SaveMPEGEncodeJobToStream(stream, job);
    return std::string(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
}

void Load(const std::string& bytes, TMPEGEncodeJob& job) {
    TLargeMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    LoadMPEGEncodeJobFromStream(stream, job);
}

// What the wizard and the encode run compute from a loaded job.
void Exercise(const TMPEGEncodeJob& job) {
    (void)job.GetOutputTypeText();
    (void)job.GetWaveFormat();
    for (int i = 0; i < job.SourceList.Count() && i < 8; ++i) {
        (void)job.GetTrackOutputFileName(1, i);
        (void)job.SourceList[i].SourceFileAccessIdentifier.GetNativePath();
        (void)job.SourceList[i].ThumbnailImage.SaveToDIB();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every empty track item costs two bytes of input and a whole track in memory.
    if (size > (1u << 16))
        return 0;
    TMPEGEncodeJob job;
    try {
        Load(std::string(reinterpret_cast<const char*>(data), size), job);
    } catch (const Exception&) {
        return 0;
    }
    Exercise(job);
    const std::string saved = Save(job);
    TMPEGEncodeJob again;
    Load(saved, again);
    if (!again.Equals(job) || Save(again) != saved)
        std::abort();
    return 0;
}
