// The quick scan: the loudness of a track's sound measured before the encode run, and the
// track's volume set from it when the job asks for loudness normalisation.
#pragma once

#include <cstdint>
#include <functional>

#include "config/job/encode_job.h"
#include "source/loudness/loudness_gain.h"
#include "source/reader/audio_reader.h"

namespace quillset {

// Called after each block read: sample frames measured so far and in all.
using TLoudnessScanProgress = std::function<void(int64_t done, int64_t total)>;

// Measures what the reader delivers from position 0 to its SampleCount (the caller gives it
// the track's sample ranges first, as the track builder does), with the builder's channel
// conversion to outputChannels (1 or 2) by `active`: a mono source played on two channels
// counts twice, a stereo source mixed to mono counts its mean. Sources of 3 to 6 channels are
// measured as they are, with the surround weights.
//
// The meter runs at the source's sampling frequency: its filters are designed for any
// frequency, so the loudness equals that of the sound converted to the output frequency, and
// the true peak is that of the reconstructed signal, which the conversion keeps.
//
// A reader without sound gives -infinity for both measures. Raises EAudioError for a format
// other than 8- or 16-bit PCM of 1 to 6 channels, and whatever the reader raises.
TLoudnessMeasure MeasureTrackLoudness(TAudioReader& reader, int32_t outputChannels,
                                      TMPEGEncodeJob_Source_ActiveAudioChannel active,
                                      const TLoudnessScanProgress& progress = {});

// The job's loudness target.
TLoudnessTarget LoudnessTargetOf(const TMPEGEncodeJob_LoudnessNormalization& setting);

// Sets the volume of `effect` to bring a sound measured at `measure` to the job's target,
// keeping the user's volume (when set) as a factor on top. Switching the effect on for it leaves
// fades that were not in force off. Does nothing when the setting is off or the sound is
// silent. Raises std::invalid_argument for a target out of range (loudness_gain.h).
void ApplyLoudnessNormalization(const TMPEGEncodeJob_LoudnessNormalization& setting, const TLoudnessMeasure& measure,
                                TMPEGEncodeJob_Source_Audio_Effect& effect);

} // namespace quillset
