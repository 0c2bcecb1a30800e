// Project files (".qsp"): one encode job as a property stream with the resource header "JOB" and
// the root class TMPEGEncodeJobFile, the job's properties under paths beginning "Job."
// ("Job.MPEG.Video.Width", "Job.SourceList", "Job.OutputFileName"). The text form of the same
// tree loads as well, and so do older projects that name their sources by a plain path
// ("SourceFileName").
#pragma once

#include <string>
#include <vector>

#include "config/persist/persistent.h"

namespace quillset {

class TLargeStream;
class TMPEGEncodeJob;

extern const char* const MPEGEncodeJobResourceName; // "JOB"

// The root object of project files; Job is the job being read or written.
class TMPEGEncodeJobFile : public TComponent {
public:
    explicit TMPEGEncodeJobFile(TMPEGEncodeJob& job) : Job(job) {}
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    TMPEGEncodeJob& Job;
};

// Stream forms. Loading resets the job first and reads what the stream holds; the errors of a
// damaged stream propagate as the property stream raises them (EInvalidImage "Illegal stream
// format", EReadError "Stream reading error"). skipped, when given, receives a line per skipped
// property ("property "Job.OutputFileType" skipped: Illegal property value").
void LoadMPEGEncodeJobFromStream(TLargeStream& stream, TMPEGEncodeJob& job,
                                 std::vector<std::string>* skipped = nullptr);
void SaveMPEGEncodeJobToStream(TLargeStream& stream, const TMPEGEncodeJob& job);

// Reads a project file into job; on any error the job is left unchanged. The errors keep their
// classes (EFOpenError for a file that cannot be opened; EInvalidImage for a file that is not a
// project, or a damaged text form; EReadError for one cut short) and their messages name the
// file and the problem, for example
//   Project file "/home/me/a.qsp": Illegal stream format (not a project file, or damaged)
//   Project file "/home/me/a.qsp": Stream reading error (the file is cut short or damaged)
//   Project file "/home/me/a.qsp", line 7: Illegal stream format (expected "=")
// Properties skipped while reading are described in notes, one line each:
//   Project file "/home/me/a.qsp": property "Job.SourceList[1].Clipping.Left" skipped: Illegal property value
// and every track whose native source file does not exist adds a line:
//   Project file "/home/me/a.qsp": track 2 "Intro": the source file "/video/intro.avi" does not exist
void LoadMPEGEncodeJobFromFile(const std::string& fileName, TMPEGEncodeJob& job,
                               std::vector<std::string>* notes = nullptr);
// Replaces the file atomically (a failed or interrupted save leaves the old one readable).
void SaveMPEGEncodeJobToFile(const std::string& fileName, const TMPEGEncodeJob& job);

} // namespace quillset
