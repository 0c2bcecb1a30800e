// The whole movie's analysis pass in a segment plan: two-pass VBR analysed once on the planning
// machine, its finished per-batch records shared out to the segments' encodes.
//
// The analysis runs with a closed GOP forced at every cut (the same start each segment's own
// encode makes at its first picture), so the batches end at the cuts. Each batch record holds
// the batch's length (Frames) and the rate the pass finisher gave it (TargetRate): the batches
// laid end to end are the movie, and a segment's budget is the bits of its batches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/farm/segment_plan.h"
#include "encoder/video/rate_control/multipass_stats.h"

namespace quillset {

class TEncodeRun;
class TMPEGEncodeJob;
struct TApplicationSettings;

using TMultipassRecords = std::vector<TMPEGVideoEncoder_MultipassStats>;

// The first movie frame of every batch, and after the last one the movie's end (so size + 1
// values): the batches' lengths summed and rounded to whole frames.
std::vector<int64_t> BatchStarts(const TMultipassRecords& records);

// Each batch as a stretch of the movie at its final target rate.
std::vector<TRateSpan> RateSpansOfRecords(const TMultipassRecords& records);

// Gives every segment its slice of the batches (FirstBatch, Batches). False, the segments left
// unchanged, when a segment does not start at a batch start or the batches do not end with the
// movie.
bool AssignSegmentBatches(std::vector<TPlannedSegment>& segments, const TMultipassRecords& records,
                          int64_t movieFrames);

// The scene changes of the job's movie (ascending movie frames, never frame 0): the pictures the
// video encoder's own detector would code as the first of a new scene, and the first picture
// after every cut between the movie's tracks and sources. Reads every picture once without coding
// it (a fraction of an analysis pass); `status` receives a line now and then.
std::vector<int64_t> FindSceneChanges(const TMPEGEncodeJob& job, const TApplicationSettings& settings,
                                      const std::function<void(const std::string&)>& status = {});

// Runs the analysis pass of the job (set up as for its segments: the video alone) over the whole
// movie, a closed GOP forced at every one of `cuts` (movie frames), and returns the finished
// records; empty when the job's rate control has no analysis pass. `prepare` may set up the
// run's events. Nothing stays in `workFolder`.
TMultipassRecords AnalyseWholeMovie(TMPEGEncodeJob& job, const TApplicationSettings& settings,
                                    const std::vector<int64_t>& cuts, const std::string& workFolder,
                                    const std::function<void(TEncodeRun&)>& prepare = {});

// The records as stored in the plan's folder: 232 bytes each, in batch order.
void SaveMultipassRecords(const std::string& name, const TMultipassRecords& records);
// Raises ESegmentPlanError when the file is missing, its SHA-256 is not `sha256`, or it does not
// hold `count` records.
TMultipassRecords LoadMultipassRecords(const std::string& name, const std::string& sha256, int64_t count);

} // namespace quillset
