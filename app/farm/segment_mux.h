// The last step of a farm's join: the whole movie's sound, encoded once on the joining machine
// (never per segment, so no audio frame is cut or repeated at a join), and the multiplex of the
// joined video with it into the template's system stream.
#pragma once

#include <string>

namespace quillset {

class TMPEGEncodeJob;
struct TApplicationSettings;

// Encodes the sound of the job's whole movie into an elementary stream named `baseName` plus the
// audio type's extension; returns the file's name. Empty when the template has no sound. The job
// is left set to an output of sound alone.
std::string EncodeWholeSound(TMPEGEncodeJob& job, const std::string& baseName, const TApplicationSettings& settings);

// The sound of the plan's movie: reused when an earlier join left it complete (its record matches
// it), else encoded by EncodeWholeSound and recorded. Empty when the template has no sound.
struct TSegmentPlan;
std::string PlannedSound(TMPEGEncodeJob& job, const TSegmentPlan& plan, const TApplicationSettings& settings);

// Multiplexes the video elementary stream and the sound (empty: none) into `outputName` as the
// job's template says (the DVD-Video form with `dvdVideo`), written under a temporary name and
// renamed when complete.
void MultiplexJoined(const TMPEGEncodeJob& job, const std::string& videoName, const std::string& soundName,
                     const std::string& outputName, bool dvdVideo);

} // namespace quillset
