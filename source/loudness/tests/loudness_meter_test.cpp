// The loudness meter against cases whose result is known exactly: tones at known levels on
// known channels (EBU Tech 3341 style), the gates, the filters against the published 48 kHz
// coefficients, and true peaks between samples.
#include "source/loudness/loudness_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace quillset {
namespace {

constexpr double kPi = std::numbers::pi;

// A sine of `level` dBFS (0 dBFS: amplitude 32768) on the channels whose bit is set in `mask`.
struct TTone {
    double Frequency;
    double Level;
    double Seconds;
    uint32_t Mask;
    double Phase = 0.0; // radians
    bool Ramped = false; // starts and ends with a 20 ms raised cosine: no overshoot at the ends
};

void AppendTone(std::vector<int16_t>& out, int32_t rate, int32_t channels, const TTone& tone) {
    const double amplitude = 32768.0 * std::pow(10.0, tone.Level / 20.0);
    const auto frames = static_cast<int64_t>(std::lround(tone.Seconds * rate));
    // A rotating phasor: far quicker than a sine per sample under the sanitizers.
    const std::complex<double> step = std::polar(1.0, 2.0 * kPi * tone.Frequency / rate);
    std::complex<double> phasor = std::polar(1.0, tone.Phase);
    out.reserve(out.size() + static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i, phasor *= step) {
        if (i % 4096 == 0)
            phasor = std::polar(1.0, std::fmod(2.0 * kPi * tone.Frequency * i / rate + tone.Phase, 2.0 * kPi));
        double v = amplitude * phasor.imag();
        if (tone.Ramped) {
            const double edge = std::min(i, frames - 1 - i) / (0.02 * rate);
            v *= edge < 1.0 ? 0.5 - 0.5 * std::cos(kPi * edge) : 1.0;
        }
        const auto sample = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
        for (int32_t c = 0; c < channels; ++c)
            out.push_back(tone.Mask >> c & 1 ? sample : int16_t{0});
    }
}

TLoudnessMeasure MeasureTones(int32_t rate, int32_t channels, const std::vector<TTone>& tones) {
    std::vector<int16_t> samples;
    for (const TTone& tone : tones)
        AppendTone(samples, rate, channels, tone);
    TLoudnessMeter meter(rate, channels);
    meter.Add(samples.data(), static_cast<int64_t>(samples.size() / channels));
    return meter.Measure();
}

TEST(LoudnessMeter, FiltersAtFortyEightKilohertzAreThePublishedOnes) {
    // ITU-R BS.1770-4, tables 1 and 2.
    const TBiquad shelf = KWeightingShelf(48000.0);
    EXPECT_NEAR(shelf.B0, 1.53512485958697, 1e-8);
    EXPECT_NEAR(shelf.B1, -2.69169618940638, 1e-8);
    EXPECT_NEAR(shelf.B2, 1.19839281085285, 1e-8);
    EXPECT_NEAR(shelf.A1, -1.69065929318241, 1e-8);
    EXPECT_NEAR(shelf.A2, 0.73248077421585, 1e-8);
    const TBiquad highPass = KWeightingHighPass(48000.0);
    EXPECT_EQ(highPass.B0, 1.0);
    EXPECT_EQ(highPass.B1, -2.0);
    EXPECT_EQ(highPass.B2, 1.0);
    EXPECT_NEAR(highPass.A1, -1.99004745483398, 1e-8);
    EXPECT_NEAR(highPass.A2, 0.99007225036621, 1e-8);
}

TEST(LoudnessMeter, TonesReadTheirLevelOnEveryLayoutAndFrequency) {
    const struct {
        const char* Name;
        int32_t Rate;
        int32_t Channels;
        TTone Tone;
        double Expected; // LUFS
    } cases[] = {
        {"1 kHz -23 dBFS stereo", 48000, 2, {1000, -23, 1, 0b11}, -23.0},
        {"1 kHz -33 dBFS stereo", 48000, 2, {1000, -33, 1, 0b11}, -33.0},
        {"997 Hz -23 dBFS stereo at 44.1 kHz", 44100, 2, {997, -23, 1, 0b11}, -23.0},
        {"997 Hz -23 dBFS stereo at 32 kHz", 32000, 2, {997, -23, 1, 0b11}, -23.0},
        {"997 Hz -23 dBFS stereo at 96 kHz", 96000, 2, {997, -23, 1, 0b11}, -23.0},
        {"997 Hz -20 dBFS mono: one channel", 48000, 1, {997, -20, 1, 0b1}, -23.01},
        {"left channel alone", 44100, 2, {1000, -20, 1, 0b01}, -23.01},
        {"5.1: centre", 48000, 6, {1000, -20, 1, 0b000100}, -23.01},
        {"5.1: a surround channel weighs 1.41", 48000, 6, {1000, -20, 1, 0b010000}, -23.01 + 10 * std::log10(1.41)},
        {"5.1: every channel but LFE", 48000, 6, {1000, -20, 1, 0b110111}, -23.01 + 10 * std::log10(3 + 2 * 1.41)},
        {"5.1: LFE does not count", 48000, 6, {1000, -20, 1, 0b001000}, -INFINITY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const double loudness = MeasureTones(c.Rate, c.Channels, {c.Tone}).IntegratedLoudness;
        if (std::isinf(c.Expected))
            EXPECT_EQ(loudness, c.Expected);
        else
            EXPECT_NEAR(loudness, c.Expected, 0.05);
    }
}

TEST(LoudnessMeter, GatesLeaveOutSilenceAndQuietPassages) {
    // Tech 3341 case 4, shortened: the -72 dBFS parts fall under the absolute gate, the
    // -36 dBFS parts under the relative gate (-33 LUFS).
    const TLoudnessMeasure gated =
        MeasureTones(48000, 2,
                     {{1000, -72, 1, 0b11}, {1000, -36, 1, 0b11}, {1000, -23, 20, 0b11}, {1000, -36, 1, 0b11},
                      {1000, -72, 1, 0b11}});
    EXPECT_NEAR(gated.IntegratedLoudness, -23.0, 0.1);
    // Quiet passages that pass the relative gate count: -26 and -20 dBFS halves average to -23.
    EXPECT_NEAR(MeasureTones(24000, 2, {{1000, -26, 10, 0b11}, {1000, -20, 10.1, 0b11}, {1000, -26, 10, 0b11}})
                    .IntegratedLoudness,
                -23.0, 0.1);
    // Only quiet sound, digital silence, or less than one block: nothing to measure.
    EXPECT_EQ(MeasureTones(48000, 2, {{1000, -72, 1, 0b11}}).IntegratedLoudness, -INFINITY);
    const TLoudnessMeasure silence = MeasureTones(48000, 2, {{1000, -200, 1, 0b11}});
    EXPECT_EQ(silence.IntegratedLoudness, -INFINITY);
    EXPECT_EQ(silence.TruePeak, -INFINITY);
    EXPECT_EQ(MeasureTones(48000, 2, {{1000, -23, 0.39, 0b11}}).IntegratedLoudness, -INFINITY);
    EXPECT_NEAR(MeasureTones(48000, 2, {{1000, -23, 0.4, 0b11}}).IntegratedLoudness, -23.0, 0.2);
}

TEST(LoudnessMeter, PiecesOfAnySizeMeasureAsOne) {
    std::vector<int16_t> samples;
    AppendTone(samples, 44100, 2, {440, -18, 1, 0b01});
    AppendTone(samples, 44100, 2, {3000, -30, 1, 0b10});
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    TLoudnessMeter whole(44100, 2);
    whole.Add(samples.data(), frames);
    TLoudnessMeter pieces(44100, 2);
    std::mt19937 random(18);
    for (int64_t at = 0; at < frames;) {
        const int64_t count = std::min<int64_t>(frames - at, random() % 9000);
        pieces.Add(samples.data() + at * 2, count);
        at += count;
    }
    EXPECT_EQ(pieces.SampleCount(), frames);
    EXPECT_NEAR(pieces.IntegratedLoudness(), whole.IntegratedLoudness(), 1e-9);
    EXPECT_EQ(pieces.TruePeak(), whole.TruePeak());
}

TEST(LoudnessMeter, TruePeakFindsPeaksBetweenSamples) {
    const struct {
        const char* Name;
        TTone Tone;
        double Expected; // dBTP
        double SamplePeak; // dBFS, the largest sample
    } cases[] = {
        // fs/4 at 45 degrees: every sample at 0.707 of the crest.
        {"fs/4, 45 degrees", {12000, -6, 0.3, 0b11, kPi / 4, true}, -6.0, -9.01},
        {"fs/4, 0 degrees", {12000, -6, 0.3, 0b11, 0.0, true}, -6.0, -6.0},
        {"fs/6, 0 degrees", {8000, -3, 0.3, 0b01, 0.0, true}, -3.0, -3.0 + 20 * std::log10(std::cos(kPi / 6))},
        {"1 kHz at full scale", {1000, 0, 0.3, 0b10, 0.0, true}, 0.0, 0.0},
        {"fs/4 at 45 degrees over full scale", {12000, 3.01, 0.3, 0b11, kPi / 4, true}, 3.01, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLoudnessMeasure measure = MeasureTones(48000, 2, {c.Tone});
        EXPECT_NEAR(measure.TruePeak, c.Expected, 0.05);
        EXPECT_GT(measure.TruePeak, c.SamplePeak - 0.01);
    }
}

TEST(LoudnessMeter, RefusesLayoutsItCannotWeigh) {
    EXPECT_THROW(TLoudnessMeter(48000, 0), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, 7), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(0, 2), std::invalid_argument);
}

} // namespace
} // namespace quillset
