// The disc options of "quillset encode": chapter points (--chapters-every, --chapters-at,
// --no-track-chapters) and authoring (--author, --titles, --iso), and what they do to a job
// before its encode and its plan.
#pragma once

#include <string>
#include <vector>

#include "app/authoring/disc_author.h"
#include "app/cli/encode_plan.h"
#include "app/cli/job_from_sources.h"

namespace CLI {
class App;
}

namespace quillset {

struct TDiscOptions {
    std::string ChaptersEvery; // a time
    std::string ChaptersAt;    // times separated by commas
    bool NoTrackChapters = false;
    std::string Author;        // "dvd", "vcd" or "svcd"
    std::string Titles;        // "job" or "track"
    bool Image = false;        // --iso
};

void AddDiscOptions(CLI::App& command, TDiscOptions& options);

// A chapter time: seconds ("90", "2.5") or a time code ("1:30", "0:01:30.5"). Raises EUsageError
// naming option for anything else.
double ParseChapterTime(const std::string& option, const std::string& text);
// Times separated by commas, each as ParseChapterTime reads it, in the order given.
std::vector<double> ParseChapterTimes(const std::string& option, const std::string& text);

// The disc asked for; raises EUsageError for an unknown kind, for --titles or --iso without
// --author, and for a template whose output the disc cannot take.
TDiscKind CheckDiscOptions(const TDiscOptions& options, const TMPEGEncodeJob& job);

// The chapter options into the job's chapters (those given replace the project's). With a disc,
// the outputs it needs: a program stream per track for Video-CD, Super Video-CD and a title per
// track, next to the output name.
void ApplyDiscOptions(TMPEGEncodeJob& job, const TDiscOptions& options, TDiscKind kind);

// Raises EUsageError naming the Debian packages to install when a tool of the disc is missing.
void CheckAuthoringToolsInstalled(TDiscKind kind, bool image);

// The disc of the plan: titles, chapters, sizes, the overhead and the fill of capacity (the
// medium's or the fit's size, 0 for none).
TPlanDisc PlanDisc(const TEncodePlan& plan, const TMPEGEncodeJob& job, TDiscKind kind, bool titlePerTrack,
                   int64_t capacity);

// A fit that leaves room for the authoring overhead on the medium (or in the size).
TFitTarget FitWithAuthoringRoom(TMPEGEncodeJob& job, const TFitTarget& fit, int64_t overhead);

// The name the disc's files are made of: the output name without its extension.
std::string DiscBaseName(const TMPEGEncodeJob& job);

} // namespace quillset
