// Turns the sound of a source into 16-bit samples at the output's sampling frequency and channel
// count, as the audio encoders and the WAVE writer take them: band-limited (windowed-sinc)
// resampling, mono to stereo by copying, stereo to mono by averaging.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/framework/audio_types.h"

namespace quillset {

class TWaveAudioSource;

// A source other than a WAVE file: `count` sample times from sample time `first` on (8- or
// 16-bit PCM of the given frequency and channels; silence where there is no sound).
struct TAudioResamplerInput {
    int32_t SamplingFrequency = 0;
    int32_t Channels = 0;
    std::function<TMPEGAudioEncoder_Samples(int64_t first, int32_t count)> ReadBlock;
};

class TAudioResampler {
public:
    // source may be null: the output is then silence. source must outlive the resampler.
    TAudioResampler(TWaveAudioSource* source, int32_t outputFrequency, int32_t outputChannels);
    // Over blocks pulled from input (its length is not known: GetSampleCount gives -1).
    TAudioResampler(TAudioResamplerInput input, int32_t outputFrequency, int32_t outputChannels);

    int32_t GetFrequency() const { return OutputFrequency; }
    int32_t GetChannels() const { return OutputChannels; }
    // Output sample times that carry the source's sound; beyond them the output is silence.
    // -1 while the source's length is not known (a pipe that has not ended yet).
    int64_t GetSampleCount() const;

    // Reads the source as far as the next `count` output sample times need, so that a source of
    // unknown length tells whether it ends within them.
    void LookAhead(int32_t count);
    // The next `count` sample times, interleaved 16-bit, into out (count x channels values).
    void Read(int16_t* out, int32_t count);
    // The next output sample time (a source read at any place, not only front to back).
    int64_t GetPosition() const { return Position; }
    void Seek(int64_t position);

private:
    void BuildFilter();
    // Makes sure source sample times [first, last] are in the window.
    void Fetch(int64_t first, int64_t last);
    // The first and last source sample times that output sample time `position` reads.
    int64_t FirstSourceTime(int64_t position) const;
    int64_t LastSourceTime(int64_t position) const;
    float Sample(int64_t index, int32_t channel) const;

    TWaveAudioSource* Source;
    std::function<TMPEGAudioEncoder_Samples(int64_t first, int32_t count)> ReadBlock; // empty: silence
    int32_t SourceFrequency;
    int32_t SourceChannels;
    int32_t OutputFrequency;
    int32_t OutputChannels;
    int64_t Position = 0; // next output sample time

    // Filter: Phases + 1 rows of 2 x HalfTaps coefficients, for fractional offsets 0 .. 1.
    int32_t HalfTaps = 0;
    int32_t Phases = 0;
    std::vector<float> Coefficients;

    // The source window: sample times [WindowStart, WindowStart + size / channels), float, 1.0 = full scale.
    int64_t WindowStart = 0;
    std::vector<float> Window;
};

} // namespace quillset
