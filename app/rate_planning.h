// Fitting a job to its target medium: the length of the movie, the video bit rate and its allowed
// range, the estimated output size and its range, how full the medium gets, the video rate that
// fills a wanted size or share of the medium, and the checks when the track list and the rate
// step are left. Rates are bits per second, sizes bytes, lengths seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/planning_questions.h"
#include "config/job/encode_job.h"
#include "config/model/mpeg_config.h"

namespace quillset {

// The pictures a track's range gives at the frame rate r, as the timeline gives them:
// max(1, trunc(r x length + 0.25)), where the length of a range with sub-ranges is that of the
// frames its sub-ranges keep inside the range (as the track builder reads them).
int64_t GetTrackFrameCount(const TMPEGEncodeJob_Source_Range& range, long double rate);

// The movie's length: the sum of the tracks' frames (GetTrackFrameCount) at the configuration's
// frame rate r, over r.
long double GetMovieDuration(const TMPEGEncodeJob& job);

// "720x480 29.97 fps / 48000 Hz Stereo / 12 min 05 sec" ("No video", "No audio" for outputs
// without them; the length rounded up to whole seconds).
std::string GetJobSummaryText(const TMPEGEncodeJob& job);

// The checks when the track list is left, in order: at least one track; Linear PCM sound at most
// 3 hours; every native source file exists (the missing ones are listed in the message and in
// MissingSources, for the front end to let the user locate them again).
struct TTrackListCheck : TPlanningCheck {
    std::vector<TMPEGEncodeJob_MissingSource> MissingSources;
};
TTrackListCheck CheckTrackList(const TMPEGEncodeJob& job);

// The video rate field: the average rate (CBR, two-pass VBR) or the maximum rate (the modes
// without an average), with the range the wizard allows for it.
struct TVideoRatePlan {
    bool VideoRateIsAverage = false;
    int32_t VideoRate = 0;
    int32_t VideoRateLowest = 0;
    int32_t VideoRateHighest = 0;
    bool operator==(const TVideoRatePlan&) const = default;
};
TVideoRatePlan GetVideoRatePlan(const TMPEGConfig& config);

// Estimated size and its range for a rate summary over duration seconds; every size is
// ceil(duration x rate / 8).
struct TSizePlan {
    int64_t EstimatedSize = 0;
    bool EstimateIsAverage = false; // from the average rate, else from the maximum
    int64_t LowestSize = 0;
    int64_t HighestSize = 0;
    bool operator==(const TSizePlan&) const = default;
};
TSizePlan GetSizePlan(const TMPEGConfig_RateSummary& summary, long double duration);

// The rate summary the medium is measured with: on the CD-R 74/80 min and DVD media the
// multiplex overhead counts even for elementary output.
TMPEGConfig_RateSummary GetMediaRateSummary(const TMPEGConfig& config);

// The medium's estimate as a percentage of its capacity (0 for a medium without one).
double FillPercent(const TMPEGEncodeJob& job);

// The audio rates offered for the configuration's stream type, frequency and channel mode, with
// the one selected for its BitRate; no rates for outputs without audio.
struct TAudioRateChoice {
    std::vector<int32_t> Rates;
    int SelectedIndex = -1;
};
TAudioRateChoice GetAudioRateChoice(const TMPEGConfig& config);

// Which fields the rate step offers: size planning (rates, size, medium, percentage) only for
// outputs without video or the CBR, two-pass VBR and real-time CBR modes; the video rate and the
// size further need a changeable rate-control mode, the audio rate a changeable bit rate.
bool IsSizePlanningOffered(const TMPEGConfig& config);
bool IsVideoRateEditable(const TMPEGConfig& config);
bool IsAudioRateEditable(const TMPEGConfig& config);

// Everything the rate step shows.
struct TRatePlan {
    long double Duration = 0;
    TVideoRatePlan Video;
    TSizePlan Size;      // of the output itself
    TSizePlan MediaSize; // of the output measured for the medium
    int64_t Capacity = 0;
    double FillPercent = 0;
    double LowestPercent = 0;
    double HighestPercent = 0;
    TAudioRateChoice Audio;
};
TRatePlan GetRatePlan(const TMPEGEncodeJob& job);

// The plan as the rate step's fields show it: labels, "%.2f" MiB and percent, kbit/s, "(None)".
struct TRatePlanTexts {
    std::string VideoRateLabel; // "Average &video bitrate:" or "Max &video bitrate:"
    std::string VideoRate;      // kbit/s, "(None)" without video
    std::string SizeLabel;      // "Estimated &file size:" or "Estimated max &file size:"
    std::string Size;           // MiB
    std::string Percent;
    bool PercentOverfull = false;        // shown red and bold
    std::vector<std::string> AudioRates; // kbit/s; "(None)" alone without audio
};
TRatePlanTexts GetRatePlanTexts(const TMPEGEncodeJob& job, const TRatePlan& plan);

// Entries of the fields: kbit/s and MiB, truncated to whole bits and bytes (and kept in range).
int32_t RateFromKbitEntry(double kbit);
int64_t SizeFromMiBEntry(double mib);

// The edits of the rate step. Each one clears WizardAutoCalcVideoBitRate and stores the video
// rate through SetBitRates, followed by the automatic choice by bit rate. They return false (and
// change nothing) where the step does not offer the field.
//
// The video rate that fills bytes (the size field): the total rate minus the audio, over the
// overhead, rounded down to a multiple of 1000 and kept in the allowed range.
bool SetVideoRateForSize(TMPEGEncodeJob& job, int64_t bytes);
// The same for a percentage of the medium, measured as the medium counts it (nothing where the
// video rate is not editable, IsVideoRateEditable).
bool SetVideoRateForPercent(TMPEGEncodeJob& job, double percent);
// Fills the medium as far as the allowed range lets it (at most 100 %) and sets
// WizardAutoCalcVideoBitRate again. Returns true when the percentage moved by 0.01 or more (the
// job counts as changed). Does nothing on a medium without a capacity.
bool AutoCalcVideoBitRate(TMPEGEncodeJob& job);
// A direct entry in the video field (at least 10000).
bool SetVideoRate(TMPEGEncodeJob& job, int32_t rate);
// One of the offered audio rates.
bool SetAudioBitRate(TMPEGEncodeJob& job, int32_t rate);
bool SetTargetMedia(TMPEGEncodeJob& job, TMPEGConfig_TargetMediaType media);

// Holds the video rates inside the limits when the rate step is left; true when they changed
// (then the automatic choice by bit rate has run).
bool ClampVideoBitRates(TMPEGConfig& config);

// Leaving the rate step: clamps the rates of outputs with video, then asks whether to go on when
// the output may not fit on the medium.
TPlanningCheck LeaveRatePlanning(TMPEGEncodeJob& job, const TPlanningAsker& ask);

} // namespace quillset
