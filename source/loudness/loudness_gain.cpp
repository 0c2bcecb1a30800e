/*
 * Turns a loudness measure and a target into a volume factor. A bad target raises. Silence, or a
 * user volume that is not positive, comes back unchanged. Otherwise the decibel gap becomes a
 * factor, which is capped by the true-peak ceiling and then snapped to the builder's integer gain
 * steps.
 */
#include "source/loudness/loudness_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quillset {

namespace {

// Decibels to an amplitude factor: 0 dB gives 1, and +20 dB gives 10.
double FromDecibels(double decibels) {
    return std::pow(10.0, decibels / 20.0);
}

} // namespace

bool IsValidLoudnessTarget(const TLoudnessTarget& target) {
    // Written so that NaN fails every comparison.
    return target.Loudness >= LoudnessTarget_MinLoudness && target.Loudness <= LoudnessTarget_MaxLoudness &&
           target.TruePeakCeiling >= LoudnessTarget_MinCeiling && target.TruePeakCeiling <= LoudnessTarget_MaxCeiling;
}

double LoudnessNormalizedVolume(const TLoudnessMeasure& measure, const TLoudnessTarget& target, double userVolume) {
    if (!IsValidLoudnessTarget(target)) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "Loudness target %.1f LUFS with a true-peak ceiling of %.1f dBTP is out of range "
                      "(target %.0f to %.0f LUFS, ceiling %.0f to %.0f dBTP).",
                      target.Loudness, target.TruePeakCeiling, LoudnessTarget_MinLoudness, LoudnessTarget_MaxLoudness,
                      LoudnessTarget_MinCeiling, LoudnessTarget_MaxCeiling);
        throw std::invalid_argument(message);
    }
    // The negated comparison also returns a NaN user volume as it is, and an infinite loudness
    // (silence) lands here too.
    if (!std::isfinite(measure.IntegratedLoudness) || !(userVolume > 0.0))
        return userVolume;

    double volume = userVolume * FromDecibels(target.Loudness - measure.IntegratedLoudness);
    // A peak of -infinity (no samples) counts as 0, so neither the ceiling cap nor the step-down
    // loop ever binds.
    const double peak = std::isfinite(measure.TruePeak) ? FromDecibels(measure.TruePeak) : 0.0;
    const double ceiling = FromDecibels(target.TruePeakCeiling);
    // Example: loudness -20, peak -3, target -16, ceiling -1. The volume 10^(4/20) = 1.585 puts
    // the peak at 0.708 x 1.585 = 1.122, over 0.891, so the volume becomes 0.891 / 0.708 = 1.259
    // (+2 dB).
    if (peak * volume > ceiling)
        volume = ceiling / peak;
    // To the builder's nearest step, one step down at a time while that puts the peak over the
    // ceiling.
    double gain = std::round(std::min(volume * LoudnessVolume_Scale, double{LoudnessVolume_MaxGain}));
    // Rounding can step over the ceiling: 1.259 x 4096 rounds to 5157, which puts the peak a hair
    // over the ceiling, so the gain drops to 5156. The loop stops at 0, so the result never goes
    // negative.
    while (gain > 0.0 && peak * gain / LoudnessVolume_Scale > ceiling)
        gain -= 1.0;
    return gain / LoudnessVolume_Scale;
}

} // namespace quillset
