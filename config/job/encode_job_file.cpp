/*
 * Reads and writes encode jobs as property streams under the resource name "JOB". Each job is
 * wrapped in a TMPEGEncodeJobFile root whose one property, "Job", hands the stream the job object,
 * which is why every property path begins with "Job.". The stream functions load straight into the
 * caller's job. The file loader instead reads into a fresh job and assigns it only once the read
 * has succeeded, rewraps error messages so they name the file, and then turns skipped properties
 * and missing sources into notes.
 */
#include "config/job/encode_job_file.h"

#include "config/job/encode_job.h"
#include "config/persist/filer_errors.h"
#include "config/persist/object_stream.h"
#include "config/persist/property_info.h"

namespace quillset {

const char* const MPEGEncodeJobResourceName = "JOB";

namespace {

constexpr TPropertyInfo JobProperty() {
    auto p = property_detail::Blank("Job", TPropertyKind::Object);
    // The root handed in is the TMPEGEncodeJobFile whose class lists this property, so the cast
    // reaches its Job reference.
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
    // Any other stream error, such as an EReadError from a file that ends early.
    return FilePrefix(fileName) + ": " + error.what() + " (the file is cut short or damaged)";
}

// Describes each skipped property in lines (nothing when lines is nullptr).
TSkippedPropertyHook SkippedLines(std::vector<std::string>* lines) {
    // Without a vector the loader gets no hook at all, rather than one that would have nowhere to
    // write.
    if (lines == nullptr)
        return nullptr;
    return [lines](const std::string& name, const std::string& reason) {
        lines->push_back("property " + Quoted(name) + " skipped: " + reason);
    };
}

} // namespace

const TClassInfo& TMPEGEncodeJobFile::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJobFile", &TComponent::StaticClassInfo(), kRootProperties};
    return info;
}

void LoadMPEGEncodeJobFromStream(TLargeStream& stream, TMPEGEncodeJob& job, std::vector<std::string>* skipped) {
    TMPEGEncodeJobFile root(job);
    LoadObjectStream(stream, root, MPEGEncodeJobResourceName, SkippedLines(skipped));
}

void SaveMPEGEncodeJobToStream(TLargeStream& stream, const TMPEGEncodeJob& job) {
    // The root holds a non-const reference, so the const job is cast to build it.
    const TMPEGEncodeJobFile root(const_cast<TMPEGEncodeJob&>(job));
    SaveObjectStream(stream, root, MPEGEncodeJobResourceName);
}

void LoadMPEGEncodeJobFromFile(const std::string& fileName, TMPEGEncodeJob& job, std::vector<std::string>* notes) {
    std::vector<std::string> skipped;
    // Reading into a separate job keeps the caller's job as it was if any exception escapes below;
    // skipped lines are gathered here and turned into notes only after success.
    TMPEGEncodeJob loaded;
    try {
        TMPEGEncodeJobFile root(loaded);
        LoadObjectStreamFromFile(fileName, root, MPEGEncodeJobResourceName, SkippedLines(&skipped));
    } catch (const EFOpenError&) {
        // EFOpenError is rethrown as it is, with its own message.
        throw; // names the file already
    } catch (const EInvalidImage& error) {
        // Rethrown with the same class, so callers can still tell the cases apart, but with a
        // message naming the file and adding a hint.
        throw EInvalidImage(DescribeLoadError(fileName, error));
    } catch (const EReadError& error) {
        throw EReadError(DescribeLoadError(fileName, error));
    }
    // Reached only when the read raised nothing.
    job.Assign(loaded);
    if (notes == nullptr)
        return;
    for (const auto& line : skipped)
        notes->push_back(FilePrefix(fileName) + ": " + line);
    // Missing sources are looked up on the assigned job; TrackIndex counts from 0, so index 1 is
    // reported as "track 2".
    for (const auto& missing : job.FindMissingSources())
        notes->push_back(FilePrefix(fileName) + FormatText(": track %d ", missing.TrackIndex + 1) +
                         Quoted(missing.Caption) + ": the source file " + Quoted(missing.FileName) +
                         " does not exist");
}

void SaveMPEGEncodeJobToFile(const std::string& fileName, const TMPEGEncodeJob& job) {
    const TMPEGEncodeJobFile root(const_cast<TMPEGEncodeJob&>(job));
    SaveObjectStreamToFile(fileName, root, MPEGEncodeJobResourceName);
}

} // namespace quillset
