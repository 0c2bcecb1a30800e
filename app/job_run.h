// The encode run of a job: the job's movie (its tracks), one output for the whole movie or one per
// track named by the job, with the application settings' temporary folder, threads, motion cache
// and encode log; and the command a user may have run after a finished encode (to shut the
// computer down, for example).
#pragma once

#include <functional>
#include <string>

#include "app/encode_run.h"
#include "app/job_movie.h"

namespace quillset {

class TMPEGEncodeJob;
struct TApplicationSettings;

// The run's options for the job: its output names (per track in multi-file mode), the extra WAVE
// file, the sources as files no output may replace, and the settings' parts.
TEncodeRunOptions MakeJobRunOptions(const TMPEGEncodeJob& job, const TApplicationSettings& settings);
// How the job's movie reads ahead: in a thread when multithreading is on, within FetchVideoSize.
TJobMovieOptions MakeJobMovieOptions(const TApplicationSettings& settings);

// Builds the job's movie and runs the encode of it (run was made with the job's configuration and
// MakeJobRunOptions). Raises what BuildJobMovie and the run raise.
TEncodeSummary RunEncodeJob(TEncodeRun& run, const TMPEGEncodeJob& job, const TApplicationSettings& settings);

// After a finished encode: waits delaySeconds (counting down through countdown, once a second, with
// the seconds left), then runs command through /bin/sh. cancelled is asked while waiting; when it
// says true nothing is run. Returns the command's exit status, -1 when it was cancelled or could
// not be started.
int RunCommandAfterEncode(const std::string& command, int delaySeconds, const std::function<bool()>& cancelled,
                          const std::function<void(int secondsLeft)>& countdown);

} // namespace quillset
