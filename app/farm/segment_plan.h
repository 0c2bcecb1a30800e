// The plan of an encode spread over many machines ("encode farm"): one movie cut into segments
// that any scheduler (GNU parallel, Slurm arrays, Kubernetes indexed jobs, cloud batch arrays)
// encodes as independent tasks by index, and a final task that joins them.
//
// How the work is divided:
// - `quillset plan PROJECT.qsp --segments N` reads the project once and writes the plan (JSON,
//   below). Segments are cut near equal lengths, each cut moved to the nearest scene change within
//   a tenth of a segment's length (a cut there costs nothing: the encoder starts an I picture
//   there anyway); the scene changes come from a reading of the whole movie before its analysis. Every segment starts with a sequence header and a closed GOP, so it decodes on
//   its own and the joined stream can be cut there again.
// - Bit budget: the whole movie's rate is shared out by the analysis pass of two-pass VBR (its
//   per-batch target rates after the finisher). A segment's budget is the sum of the target bits
//   of the batches it holds (a batch that straddles a cut is shared by frames), so segments of
//   hard scenes get more, exactly as in a single-machine two-pass encode. Without analysis
//   figures (CBR and one-pass modes) the budget is the average rate times the segment's duration.
//   The plan runs that analysis pass once over the whole movie, with a closed GOP forced at
//   every cut, so that the batches of the whole movie end at the cuts exactly as each segment's
//   encode plans them (every segment starts a closed GOP at its first picture the same way). The
//   finished records go to FOLDER/analysis.stats (232 bytes per batch, their SHA-256 in the plan);
//   a segment's encode takes its slice of them instead of an analysis of its own, so every batch
//   is coded at the rate the whole movie gave it. The cuts are chosen (at scene changes) before
//   the analysis, so a segment's budget is the bits of exactly the pictures it holds.
//   Where the batches do not meet the cuts (inverse pulldown may move a batch end by a field)
//   the plan keeps even budgets and each segment analyses itself, as in a version 1 plan.
//   A segment settles its own rate debt: the final pass misses single batches' targets by
//   several per cent and pays the difference back over the batches after them; a single-machine
//   encode does so across the whole movie, a segment codes its last quarter of batches to their
//   planned rates less the debt so far (from earlier on when the debt is more than those batches
//   can pay within the rate limits, as in a segment that ends in a scene planned near the
//   maximum rate), so that it ends at its budget (the join checks the sum).
// - VBV: each segment's encode starts with its buffer model at the level planned for its first
//   boundary (VbvStartBits) and codes its last second so that the buffer holds at least the
//   level planned for the next (VbvEndBits) when the next segment's first picture is decoded
//   (two-pass VBR, from the movie's statistics). The same level on both sides of a cut: the
//   decoder's buffer at every join holds at least what the next segment's encode counted on,
//   so the joined stream never empties it where the segments' own models did not. The join
//   follows the decoder's buffer across the joins and reports its lowest level.
// - Sound: encoded once for the whole movie by the join (never per segment), so no audio frame is
//   cut or repeated at a segment boundary.
//
// The plan file, version 2 (sizes in bytes, rates in bit/s, frames in movie frames):
//   { "format": "quillset segment plan", "version": 1,
//     "project": "film.qsp",              the project, relative to the plan's folder
//     "projectSha256": "...",             the project as planned (a changed project is refused)
//     "frames": 1500, "frameRate": 25,
//     "averageBitRate": 5000000, "maxBitRate": 8000000, "vbvBufferBits": 1835008,
//     "folder": "film.segments",          segment files and their records, relative to the plan
//     "sound": "film.segments/sound",     the whole movie's sound, written by the join
//     "analysis": { "statistics": "film.segments/analysis.stats", "sha256": "...", "batches": 100 },
//                                          two-pass VBR only; absent: each segment analyses itself
//     "segments": [ { "index": 0, "firstFrame": 0, "frames": 250, "targetBits": 1250000,
//                     "vbvStartBits": ..., "vbvEndBits": ...,
//                     "firstBatch": 0, "batches": 17 }, ... ] }   (the batches with "analysis")
// Version 1 is version 2 without "analysis" and the batch fields; it is still read.
// A segment's stream is FOLDER/segment-III.m2v; once it is complete its record
// FOLDER/segment-III.json holds its size, picture count and SHA-256. Both are written under a
// temporary name and renamed, the record last: a segment counts as done only when its record
// exists and matches the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream/exceptions.h"

namespace quillset {

// A plan file that cannot be read, is of a newer version, or does not fit its project or segments.
class ESegmentPlanError : public Exception {
public:
    using Exception::Exception;
};

inline constexpr int32_t kSegmentPlanVersion = 2;

struct TPlannedSegment {
    int32_t Index = 0;
    int64_t FirstFrame = 0;
    int64_t Frames = 0;
    int64_t TargetBits = 0;
    int64_t VbvStartBits = 0;
    int64_t VbvEndBits = 0;
    int64_t FirstBatch = 0; // its records in the whole movie's analysis statistics
    int64_t Batches = 0;    // 0: no analysis in the plan
};

struct TSegmentPlan {
    std::string Project; // relative to the plan's folder (or absolute)
    std::string ProjectSha256;
    int64_t Frames = 0;
    double FrameRate = 0;
    int64_t AverageBitRate = 0;
    int64_t MaxBitRate = 0;
    int64_t VbvBufferBits = 0;
    std::string Folder; // relative to the plan's folder
    std::string Sound;
    std::string Statistics;       // the analysis statistics, relative to the plan's folder; empty: none
    std::string StatisticsSha256;
    int64_t StatisticsBatches = 0;
    std::vector<TPlannedSegment> Segments;
};

// The finished segment's record, next to its stream.
struct TSegmentRecord {
    int32_t Index = 0;
    int64_t Size = 0;
    int64_t Pictures = 0;
    std::string Sha256;
};

// The first frame of every segment (ascending, the first 0): `count` segments of near equal
// length over `frames` frames, each cut moved to the nearest of `sceneChanges` (ascending movie
// frames) within a tenth of the mean segment length. Fewer segments come back when the movie
// has fewer frames than `count`. Raises ESegmentPlanError for count < 1 or frames < 1.
std::vector<int64_t> CutSegments(int64_t frames, int32_t count, const std::vector<int64_t>& sceneChanges);

// The segment count for segments of about `seconds` each (at least 1).
int32_t SegmentCountForLength(int64_t frames, double frameRate, double seconds);

// A stretch of the movie coded at one target rate: the analysis pass's batches after the
// finisher.
struct TRateSpan {
    int64_t FirstFrame = 0;
    int64_t Frames = 0;
    double BitRate = 0; // bits per second
};

// Fills the segments' TargetBits from the spans (each span's bits shared out by frames among the
// segments it overlaps); frames no span covers are counted at `averageBitRate`. The budgets add
// up to the whole movie's bits, rounded per segment.
void AllocateSegmentBits(std::vector<TPlannedSegment>& segments, const std::vector<TRateSpan>& spans,
                         double frameRate, double averageBitRate);

// Fills VbvStartBits / VbvEndBits: every boundary at the level a VBR stream's buffer settles at
// between scenes (the buffer full, less one mean picture's bits), so both sides of a cut agree;
// 0 at the stream's start (the encoder's usual level) and end (nothing follows).
void PlanVbvLevels(std::vector<TPlannedSegment>& segments, int64_t vbvBufferBits, double averageBitRate,
                   double frameRate);

// The bytes the plan gives the whole video: its segments' budgets added up.
int64_t PlannedVideoBytes(const TSegmentPlan& plan);
// The join's size line: "<bytes> bytes, <+x.x> % against the plan's <planned>", and a warning on
// a line of its own when the joined video is more than 1 % off its plan.
std::string PlannedSizeReport(const TSegmentPlan& plan, int64_t bytes);

// Segments from the first frames of CutSegments.
std::vector<TPlannedSegment> MakeSegments(const std::vector<int64_t>& starts, int64_t frames);

std::string SegmentPlanToJson(const TSegmentPlan& plan);
// Raises ESegmentPlanError naming what is wrong (not JSON, another format, a newer version, a
// missing field, segments that do not tile the movie).
TSegmentPlan SegmentPlanFromJson(const std::string& text);

std::string SegmentRecordToJson(const TSegmentRecord& record);
TSegmentRecord SegmentRecordFromJson(const std::string& text);

// File names of a segment: the stream and its record, as given to the plan's folder.
std::string SegmentStreamName(const TSegmentPlan& plan, int32_t index);
std::string SegmentRecordName(const TSegmentPlan& plan, int32_t index);

} // namespace quillset
