/*
 * Runs a job's loudness normalisation one track at a time. For each source it opens a sound reader
 * limited to the ranges the track plays, measures it with MeasureTrackLoudness, and lets
 * ApplyLoudnessNormalization change the track's audio effect inside the job. The played volume is
 * read before and after, so LoudnessResultText can report the change in decibels. Progress goes
 * out once per track with zero counts, then for each step of the measurement.
 */
#include "app/cli/job_loudness.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/track_builder.h"
#include "config/job/encode_job.h"
#include "config/model/mpeg_tables.h"
#include "source/loudness/loudness_scan.h"
#include "source/reader/audio_reader.h"
#include "source/reader/video_reader.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// The factor the track plays at: the effect's volume only when both the effect and its volume are
// enabled, otherwise 1.
double PlayedVolume(const TMPEGEncodeJob_Source_Audio_Effect& effect) {
    return effect.Enabled && effect.EnableVolume ? effect.Volume : 1.0;
}

// The track's sound reader, its ranges those the track builder plays: the track's range on the
// pictures' clock, the sound moved by its start time against the pictures'. Null without sound.
std::unique_ptr<TAudioReader> OpenTrackSound(const TMPEGEncodeJob_Source& source, long double movieRate) {
    const uint8_t flags = source.SourceFileSequenceMode ? 0 : ReaderFlag_NotSequence;
    std::unique_ptr<TAudioReader> audio;
    try {
        audio = std::make_unique<TAudioReader>(source.SourceFileAccessIdentifier, flags);
    } catch (const Exception&) {
        return nullptr; // no sound the readers can open: the track plays silence
    }
    const TReaderSourceInfo& sound = audio->GetInfo();
    if (!sound.HasStream())
        return nullptr;
    // Without a readable picture stream, the ranges stay on the movie's rate and the sound gets no
    // offset.
    long double pictureRate = movieRate;
    double offsetSeconds = 0;
    try {
        const TVideoReader video(source.SourceFileAccessIdentifier, flags);
        const TReaderSourceInfo& pictures = video.GetInfo();
        if (pictures.HasStream()) {
            if (pictures.FrameRate > 0)
                pictureRate = pictures.FrameRate;
            // Positive when the sound starts after the pictures: sound at 0.5 s and pictures at
            // 0.0 s give 0.5 s.
            offsetSeconds = sound.StartTime - pictures.StartTime;
        }
    } catch (const Exception&) {
        // Sound alone: its own clock.
    }
    const long double frequency = sound.WaveFormat.SamplesPerSec;
    // The offset in sample frames: 0.5 s at 48000 Hz rounds to 24000.
    const auto offset = static_cast<int64_t>(std::llround(offsetSeconds * static_cast<double>(frequency)));
    audio->SetSourceRanges(
        BuildSourceSampleRanges(source.SourceRange, frequency, pictureRate, false, sound.LastSample, offset));
    return audio;
}

} // namespace

std::vector<TTrackLoudness> NormalizeJobLoudness(TMPEGEncodeJob& job,
                                                 const std::function<void(const TLoudnessScanEvent&)>& progress) {
    std::vector<TTrackLoudness> results;
    const TMPEGEncodeJob_LoudnessNormalization& setting = job.LoudnessNormalization;
    // With normalisation off the result is empty and the job is left untouched.
    if (!setting.Enabled)
        return results;
    const int32_t channels = job.GetWaveFormat().Channels;
    const long double movieRate = GetFrameRateValue(job.MPEG.Video.FrameRate);
    for (int i = 0; i < job.SourceList.Count(); ++i) {
        TMPEGEncodeJob_Source& source = job.SourceList[i];
        TTrackLoudness result;
        result.Track = i;
        result.Source = source.SourceFileAccessIdentifier.IsNativeFile() ? source.SourceFileAccessIdentifier.GetNativePath()
                                                                         : source.SourceFileAccessIdentifier.ToText();
        result.VolumeBefore = PlayedVolume(source.AudioEffect);
        // A zero-count event marks the start of every track, including one without sound.
        if (progress)
            progress({i, result.Source, 0, 0});
        const std::unique_ptr<TAudioReader> audio = OpenTrackSound(source, movieRate);
        if (audio) {
            result.HasSound = true;
            result.Measure = MeasureTrackLoudness(*audio, channels, source.ActiveAudioChannel,
                                                  [&](int64_t done, int64_t total) {
                                                      if (progress)
                                                          progress({i, result.Source, done, total});
                                                  });
            // Only tracks with sound have their effect changed; for the others VolumeAfter equals
            // VolumeBefore.
            ApplyLoudnessNormalization(setting, result.Measure, source.AudioEffect);
        }
        result.VolumeAfter = PlayedVolume(source.AudioEffect);
        results.push_back(result);
    }
    return results;
}

std::string LoudnessResultText(const TTrackLoudness& result) {
    const std::string name = "\"" + result.Source + "\": ";
    if (!result.HasSound)
        return name + "no sound to measure";
    // A non-finite integrated loudness, such as the minus-infinity default, is reported as
    // silence.
    if (!std::isfinite(result.Measure.IntegratedLoudness))
        return name + "silent, the volume stays as it is";
    std::string text = name + FormatText("%.1f LUFS, true peak %.1f dBTP", result.Measure.IntegratedLoudness,
                                         result.Measure.TruePeak);
    // Exact equality: any change to the factor is reported.
    if (result.VolumeAfter == result.VolumeBefore)
        return text + ", the volume stays as it is";
    // The ratio in decibels: a factor going from 1.0 to 2.0 gives 20·log10(2), about +6.0 dB.
    return text + FormatText(": volume %+.1f dB", 20 * std::log10(result.VolumeAfter / result.VolumeBefore));
}

} // namespace quillset
