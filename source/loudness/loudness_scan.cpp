/*
 * Reads a track's sound through the reader in blocks of up to 8192 frames. Each block is decoded
 * from 8- or 16-bit PCM to 16-bit values, and 1- and 2-channel sources are converted to the output
 * channel count. The frames are fed to a meter at the source's sampling rate. The resulting
 * measure is turned into a volume by LoudnessNormalizedVolume, which ApplyLoudnessNormalization
 * writes into the track's audio effect.
 */
#include "source/loudness/loudness_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "source/loudness/loudness_meter.h"

namespace quillset {

namespace {

constexpr int32_t kBlockFrames = 8192;

using Active = TMPEGEncodeJob_Source_ActiveAudioChannel;

// 8-bit PCM is unsigned around 128: 0 gives -32768, and 255 gives 32512. 16-bit samples are
// assembled little-endian from their two bytes.
int16_t SampleAt(const uint8_t* frame, int32_t channel, int32_t bits) {
    if (bits == 8)
        return static_cast<int16_t>((frame[channel] - 128) * 256);
    return static_cast<int16_t>(frame[2 * channel] | frame[2 * channel + 1] << 8);
}

// One output frame of a mono or stereo source, as the track builder converts it.
int32_t ConvertFrame(const int16_t* in, int32_t inChannels, int32_t outChannels, Active active, int16_t* out) {
    // A mono source is copied to every output channel, so on two channels it counts twice.
    if (inChannels == 1) {
        std::fill(out, out + outChannels, in[0]);
        return outChannels;
    }
    // The sum is taken in int, so it cannot overflow int16. The division truncates toward zero: -3
    // and 0 give -1.
    const int16_t mix = static_cast<int16_t>((in[0] + in[1]) / 2);
    int16_t left = in[0], right = in[1];
    switch (active) {
    case MPEGEncodeJob_Source_ActiveAudioChannel_Mono:
        left = right = mix;
        break;
    case MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel:
        right = left;
        break;
    case MPEGEncodeJob_Source_ActiveAudioChannel_RightChannel:
        left = right;
        break;
    default:
        break;
    }
    // On a single output, All takes the mix; Left and Right take that side; Mono's left already
    // holds the mix.
    if (outChannels == 1) {
        out[0] = active == MPEGEncodeJob_Source_ActiveAudioChannel_All ? mix : left;
        return 1;
    }
    out[0] = left;
    out[1] = right;
    return 2;
}

} // namespace

TLoudnessMeasure MeasureTrackLoudness(TAudioReader& reader, int32_t outputChannels, Active active,
                                      const TLoudnessScanProgress& progress) {
    const TReaderSourceInfo& info = reader.GetInfo();
    const double none = -std::numeric_limits<double>::infinity();
    if (!info.HasStream())
        return {none, none};
    const TWavePCMFormat& format = info.WaveFormat;
    const int32_t channels = format.Channels;
    const int32_t bits = format.BitsPerSample;
    // Frames are walked by BlockAlign below and read as channels x bytes each, so the two must
    // match exactly.
    if (format.FormatTag != WaveFormatTag_PCM || (bits != 8 && bits != 16) || channels < 1 ||
        channels > TLoudnessMeter::MaxChannels || info.BlockAlign != channels * bits / 8)
        throw EAudioError("The sound of \"" + reader.GetIdentifier().FileName +
                          "\" is not 8- or 16-bit PCM of 1 to 6 channels.");
    const bool converted = channels <= 2;
    // On converted sources the meter gets 1 or 2 channels: an outputChannels of 0 becomes 1, and
    // one of 6 becomes 2.
    const int32_t meterChannels = converted ? std::clamp(outputChannels, 1, 2) : channels;
    TLoudnessMeter meter(static_cast<int32_t>(format.SamplesPerSec), meterChannels);

    const int64_t total = reader.SampleCount();
    std::vector<uint8_t> raw(static_cast<size_t>(kBlockFrames) * info.BlockAlign);
    std::vector<int16_t> in(static_cast<size_t>(channels)), out(static_cast<size_t>(kBlockFrames) * meterChannels);
    for (int64_t position = 0; position < total;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(kBlockFrames, total - position));
        const int32_t got = reader.ReadSamples(want, raw.data(), static_cast<int32_t>(raw.size()), position);
        // A failed or empty read ends the scan early, and the measure covers only what was read.
        if (got <= 0)
            break;
        int16_t* next = out.data();
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t* frame = raw.data() + static_cast<size_t>(i) * info.BlockAlign;
            for (int32_t c = 0; c < channels; ++c)
                in[c] = SampleAt(frame, c, bits);
            if (converted)
                next += ConvertFrame(in.data(), channels, meterChannels, active, next);
            else
                next = std::copy(in.begin(), in.end(), next);
        }
        // The meter takes got frames, that is got x meterChannels values from out.
        meter.Add(out.data(), got);
        position += got;
        if (progress)
            progress(position, total);
    }
    return meter.Measure();
}

TLoudnessTarget LoudnessTargetOf(const TMPEGEncodeJob_LoudnessNormalization& setting) {
    return {setting.TargetLoudness, setting.TruePeakCeiling};
}

void ApplyLoudnessNormalization(const TMPEGEncodeJob_LoudnessNormalization& setting, const TLoudnessMeasure& measure,
                                TMPEGEncodeJob_Source_Audio_Effect& effect) {
    if (!setting.Enabled)
        return;
    // The user's volume only counts when both the effect and its volume are on; otherwise the base
    // factor is 1.
    const bool userVolume = effect.Enabled && effect.EnableVolume;
    const double before = userVolume ? effect.Volume : 1.0;
    const double volume = LoudnessNormalizedVolume(measure, LoudnessTargetOf(setting), before);
    // Silence returns the base unchanged, so the effect stays as it was; so does a result that
    // lands on the same factor.
    if (volume == before)
        return;
    // Fades stored while the effect was off stay off when it is switched on only for the volume.
    if (!effect.Enabled) {
        effect.Enabled = true;
        effect.EnableFadeIn = false;
        effect.EnableFadeOut = false;
    }
    effect.EnableVolume = true;
    effect.Volume = volume;
}

} // namespace quillset
