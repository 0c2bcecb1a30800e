#include "config/job/encode_job_file.h"

#include <sys/stat.h>

#include "config/job/encode_job.h"
#include "config/persist/filer_errors.h"
#include "config/persist/object_stream.h"
#include "config/persist/property_info.h"
#include "stream/atomic_file.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"

namespace quillset {

const char* const MPEGEncodeJobResourceName = "JOB";

namespace {

constexpr TPropertyInfo JobProperty() {
    auto p = property_detail::Blank("Job", TPropertyKind::Object);
    p.GetObject = [](TPersistent& root) -> TPersistent& { return static_cast<TMPEGEncodeJobFile&>(root).Job; };
    return p;
}

constexpr TPropertyInfo kRootProperties[] = {JobProperty()};

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string FilePrefix(const std::string& fileName) {
    return "Project file " + Quoted(fileName);
}

// The message of a load error, naming the file.
std::string DescribeLoadError(const std::string& fileName, const EStreamError& error) {
    if (const auto* parser = dynamic_cast<const EParserError*>(&error))
        return FilePrefix(fileName) + FormatText(", line %d: ", parser->Line) + error.what() + " (" + parser->Detail +
               ")";
    if (dynamic_cast<const EInvalidImage*>(&error) != nullptr)
        return FilePrefix(fileName) + ": " + error.what() + " (not a project file, or damaged)";
    return FilePrefix(fileName) + ": " + error.what() + " (the file is cut short or damaged)";
}

std::string ReadWholeFile(const std::string& fileName) {
    // A folder or a pipe is no project; opening a pipe would wait for a writer.
    struct stat info{};
    if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw EFOpenError(FormatText(SFOpenError, fileName.c_str()));
    TLargeFileStream file(fileName, FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyWrite);
    const int64_t size = file.GetSize();
    // Project files are small; anything near the memory stream's limit is not one.
    if (size < 0 || size > (int64_t{1} << 30))
        throw EInvalidImage(SInvalidImage);
    std::string bytes(static_cast<size_t>(size), '\0');
    file.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    return bytes;
}

} // namespace

const TClassInfo& TMPEGEncodeJobFile::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJobFile", &TComponent::StaticClassInfo(), kRootProperties};
    return info;
}

void LoadMPEGEncodeJobFromStream(TLargeStream& stream, TMPEGEncodeJob& job, std::vector<std::string>* skipped) {
    TMPEGEncodeJobFile root(job);
    TSkippedPropertyHook onSkipped;
    if (skipped != nullptr)
        onSkipped = [skipped](const std::string& name, const std::string& reason) {
            skipped->push_back("property " + Quoted(name) + " skipped: " + reason);
        };
    LoadObjectStream(stream, root, MPEGEncodeJobResourceName, onSkipped);
}

void SaveMPEGEncodeJobToStream(TLargeStream& stream, const TMPEGEncodeJob& job) {
    const TMPEGEncodeJobFile root(const_cast<TMPEGEncodeJob&>(job));
    SaveObjectStream(stream, root, MPEGEncodeJobResourceName);
}

void LoadMPEGEncodeJobFromFile(const std::string& fileName, TMPEGEncodeJob& job, std::vector<std::string>* notes) {
    std::vector<std::string> skipped;
    TMPEGEncodeJob loaded;
    try {
        const std::string bytes = ReadWholeFile(fileName);
        TLargeMemoryStream memory;
        memory.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        memory.SetPosition(0);
        LoadMPEGEncodeJobFromStream(memory, loaded, &skipped);
    } catch (const EFOpenError&) {
        throw; // names the file already
    } catch (const EInvalidImage& error) {
        throw EInvalidImage(DescribeLoadError(fileName, error));
    } catch (const EReadError& error) {
        throw EReadError(DescribeLoadError(fileName, error));
    }
    job.Assign(loaded);
    if (notes == nullptr)
        return;
    for (const auto& line : skipped)
        notes->push_back(FilePrefix(fileName) + ": " + line);
    for (const auto& missing : job.FindMissingSources())
        notes->push_back(FilePrefix(fileName) + FormatText(": track %d ", missing.TrackIndex + 1) +
                         Quoted(missing.Caption) + ": the source file " + Quoted(missing.FileName) +
                         " does not exist");
}

void SaveMPEGEncodeJobToFile(const std::string& fileName, const TMPEGEncodeJob& job) {
    TLargeMemoryStream memory;
    SaveMPEGEncodeJobToStream(memory, job);
    SaveFileAtomically(fileName, std::string_view(reinterpret_cast<const char*>(memory.GetMemory()),
                                                  static_cast<size_t>(memory.GetSize())));
}

} // namespace quillset
