// Loudness normalisation of a job before its encode: each track's sound measured over the part
// the track plays, then its volume set on the job so that the encode comes out at the target.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "source/loudness/loudness_meter.h"

namespace quillset {

class TMPEGEncodeJob;

// What the scan reports: a track starts (done and total 0), then the sample frames measured so
// far and in all.
struct TLoudnessScanEvent {
    int Track = 0; // from 0
    std::string Source;
    int64_t Done = 0;
    int64_t Total = 0;
};

// The result for one track.
struct TTrackLoudness {
    int Track = 0;
    std::string Source;
    bool HasSound = false;
    TLoudnessMeasure Measure{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    double VolumeBefore = 1.0; // the factor the track played at (1 without a volume)
    double VolumeAfter = 1.0;
};

// Measures every track of the job (when its loudness normalisation is on) and sets the tracks'
// volumes in the job. Tracks without sound are left alone. Raises std::invalid_argument for a
// target out of range (check it with IsValidLoudnessTarget first), and what the readers raise.
std::vector<TTrackLoudness> NormalizeJobLoudness(TMPEGEncodeJob& job,
                                                 const std::function<void(const TLoudnessScanEvent&)>& progress = {});

// "\"a.mp4\": -35.2 LUFS, true peak -22.0 dBTP: volume +12.2 dB" (or why nothing changed).
std::string LoudnessResultText(const TTrackLoudness& result);

} // namespace quillset
