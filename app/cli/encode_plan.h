// The plan of a job without encoding it: its tracks, the bit rates, the files it writes with their
// estimated sizes, and how full the medium gets. Printed as text for a terminal or as one JSON
// object for programs (the web wizard).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/job_from_sources.h"
#include "app/rate_planning.h"
#include "config/job/encode_job.h"

namespace quillset {

struct TPlanTrack {
    int Number = 0; // from 1
    std::string Caption;
    std::string Source;      // the file
    double Start = 0;        // seconds of the source
    double End = 0;          // below 0: the source's end
    int64_t Frames = 0;      // pictures the timeline gives the track
    long double Seconds = 0; // Frames over the frame rate
};

// One file the encode writes.
struct TPlanFile {
    std::string Name;
    std::string Kind;           // "system", "video", "audio" or "wave"
    int64_t EstimatedSize = 0;  // at the average rate where there is one, else at the highest
    int64_t ReservedSize = 0;   // the disk space the encode reserves for it (with its margin)
};

// One title of the authored disc.
struct TPlanTitle {
    std::string Caption;
    std::vector<double> Chapters; // seconds from the title's start
    double Seconds = 0;
    int64_t EstimatedSize = 0;    // of its streams
};

// The disc the encode is authored into (Kind empty: no disc).
struct TPlanDisc {
    std::string Kind; // "DVD", "Video-CD", "Super Video-CD"
    std::vector<TPlanTitle> Titles;
    int64_t StreamSize = 0;    // the streams' estimated sizes
    int64_t Overhead = 0;      // navigation files, file system, gaps
    int64_t Capacity = 0;      // of the medium or the fit's size, 0 without
    double FillPercent = 0;    // streams and overhead of Capacity
};

struct TEncodePlan {
    std::vector<TPlanTrack> Tracks;
    double FrameRate = 0;
    int64_t Frames = 0;
    long double Duration = 0; // seconds, as GetMovieDuration
    bool HasVideo = false;
    bool HasAudio = false;
    TVideoRatePlan Video;     // the video field: average or maximum rate, and its allowed range
    bool VideoRateFixed = false; // the template does not let the rate change (Video-CD)
    int32_t AudioRate = 0;    // bits per second, 0 without sound
    int32_t TotalRate = 0;    // of the output, with its multiplex overhead
    TSizePlan Size;           // of the output as a whole
    std::vector<TPlanFile> Files;
    int64_t EstimatedTotal = 0; // over Files
    int64_t ReservedTotal = 0;
    std::string MediumName; // the job's target medium, empty without one
    int64_t Capacity = 0;
    double FillPercent = 0;
    std::string FitName; // what --fit aimed at, empty without a fit
    int64_t FitBytes = 0;
    TPlanDisc Disc;
};

// The plan of the job as it stands (after ApplyFit when there is a fit).
TEncodePlan GetEncodePlan(const TMPEGEncodeJob& job, const TFitTarget& fit = {});

// "4200.00 MiB" and "2520 kbit/s", as the plan and the fit's messages show sizes and rates.
std::string MiBText(int64_t bytes);
std::string KbitText(int32_t rate);

// Lines for a terminal.
std::string FormatPlanText(const TEncodePlan& plan);
// One JSON object with the same numbers (sizes in bytes, rates in bits per second, times in
// seconds).
std::string FormatPlanJson(const TEncodePlan& plan);

} // namespace quillset
