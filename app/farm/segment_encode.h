// The three tasks of an encode farm over a project: making the plan, encoding one segment (any
// machine, any order, retried at will), and joining the finished segments.
//
// Every task finds its files through the plan: the project and the segment folder are named
// relative to the plan's folder, so the plan and its folder can sit on a shared disk mounted
// anywhere. A task that dies leaves at most a temporary file behind ("*.tmp*" or "*.part" in the
// segment folder); a segment counts as done only once its record is written, last. The next task
// of that segment on the same machine, or "join --resume", removes the temporary streams of dead
// tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/farm/segment_plan.h"
#include "app/farm/video_join.h"

namespace quillset {

class TMPEGEncodeJob;
class TEncodeRun;
struct TApplicationSettings;

struct TPlanRequest {
    std::string ProjectName;
    std::string PlanName; // empty: "<project>.plan.json" next to the project
    int32_t Segments = 0;       // the segment count, or 0 and...
    double SegmentSeconds = 0;  // ...the segments' length in seconds
    std::function<void(const std::string&)> OnStatus; // progress of the scene search, by lines
};

// Reads the project, cuts its movie and writes the plan (atomically). Returns the plan as written.
// Two-pass VBR runs its analysis pass over the whole movie here (`prepare` may set up that run's
// events) and stores the statistics next to the segments.
TSegmentPlan MakeProjectSegmentPlan(const TPlanRequest& request, const TApplicationSettings& settings,
                                    std::string* planName = nullptr,
                                    const std::function<void(TEncodeRun&)>& prepare = {});

// The plan of a plan file, with Project and Folder resolved against the plan's folder.
TSegmentPlan LoadSegmentPlan(const std::string& planName);

// The project of the plan, refused when it changed since the plan was made.
void LoadPlannedProject(const TSegmentPlan& plan, TMPEGEncodeJob& job);

// The project's configuration for one segment: the video alone, at the segment's budget (within
// the template's rate limits) when the rate control has an average target.
void SetSegmentConfig(TMPEGEncodeJob& job, const TSegmentPlan& plan, const TPlannedSegment& segment);

// Encodes segment `index` of the plan (the same bytes on every machine). Nothing happens when
// its record already matches its stream (a retried task), unless `force`. `prepare` may set up
// the run's events before it starts.
TSegmentRecord EncodePlannedSegment(const TSegmentPlan& plan, int32_t index, const TApplicationSettings& settings,
                                    bool force, const std::function<void(TEncodeRun&)>& prepare = {});

// The temporary name a task of this process writes segment `index` under until it is complete:
// the stream's name with ".tmp<process>.<host>" for ".m2v", so that no two tasks, on this machine
// or another sharing the folder, ever write one file, and a file left behind names its writer.
std::string SegmentWorkName(const TSegmentPlan& plan, int32_t index);
// Removes the temporary files of segment `index` that a task on this machine left when it died
// (killed, or its machine restarted): those of this host whose process no longer runs (and their
// ".part" while the encode wrote them). Files of
// live tasks, of other hosts, and names of another form stay. Returns how many went.
int32_t RemoveStaleSegmentFiles(const TSegmentPlan& plan, int32_t index);

// The state of a segment as the join sees it: its record, or why it does not count as done.
struct TSegmentCheck {
    bool Done = false;
    std::string Problem; // "missing", or what does not match
    TSegmentRecord Record;
};
TSegmentCheck CheckPlannedSegment(const TSegmentPlan& plan, int32_t index);

// Joins the plan's segments into the video stream `outputName`. Raises ESegmentPlanError naming
// every segment that is missing or does not match its record and the plan.
TVideoJoinResult JoinPlannedSegments(const TSegmentPlan& plan, const std::string& outputName);

} // namespace quillset
