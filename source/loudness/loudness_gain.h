// The gain that brings a measured sound to a loudness target, as the volume factor v of a
// track's audio effect. The movie builder applies v as the integer gain g = round(v x 4096) with
// saturation; this gain is chosen so that exactly that g is used: v x 4096 is a whole number.
// There is no limiter: when the target would push the true peak over the ceiling, the gain is
// lowered until the peak stays under it, and the sound ends quieter than the target.
#pragma once

#include <cstdint>

#include "source/loudness/loudness_meter.h"

namespace quillset {

struct TLoudnessTarget {
    double Loudness = -23.0;       // LUFS (EBU R128; -24 for ATSC A/85, -16 is common on the web)
    double TruePeakCeiling = -1.0; // dBTP
};

// Accepted ranges of a target (inclusive).
constexpr double LoudnessTarget_MinLoudness = -60.0;
constexpr double LoudnessTarget_MaxLoudness = 0.0;
constexpr double LoudnessTarget_MinCeiling = -20.0;
constexpr double LoudnessTarget_MaxCeiling = 0.0;

// The builder's volume arithmetic: g = round(v x 4096). g stays at or below 32767 so that its
// products with a sample, or with the sum of two (the mono mix), fit 32 bits: a raise is
// limited to +18 dB.
constexpr int32_t LoudnessVolume_Scale = 4096;
constexpr int32_t LoudnessVolume_MaxGain = 32767;

// True when both values are finite and within the ranges above.
bool IsValidLoudnessTarget(const TLoudnessTarget& target);

// The volume factor for a sound measured at `measure` while played at `userVolume` (the
// factor the user set, 1.0 for none; the measure is of the sound before it): the user's factor
// times the gain to the target, lowered so that the true peak times the factor stays at or under
// the ceiling, then rounded to the builder's steps (down where the ceiling needs it). A sound whose loudness does not pass
// the absolute gate (silence) keeps userVolume. Raises std::invalid_argument for a target that
// is not valid.
double LoudnessNormalizedVolume(const TLoudnessMeasure& measure, const TLoudnessTarget& target, double userVolume);

} // namespace quillset
