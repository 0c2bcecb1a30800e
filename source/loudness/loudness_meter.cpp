/*
 * Measures loudness and true peak from interleaved 16-bit frames. Each sample is scaled to full
 * scale and run through the shelf and the high-pass of its channel. Its square is added, times the
 * channel weight, into a 100 ms sub-block. Each finished sub-block enters a four-slot ring, and
 * from the fourth sub-block on, every new one yields a 400 ms block power, so blocks overlap by
 * three quarters. IntegratedLoudness gates the stored powers in two passes; the true peak comes
 * from a separate meter fed the same raw samples.
 */
#include "source/loudness/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace quillset {

namespace {

// Maps int16 samples onto [-1, 1); -32768 becomes exactly -1.
constexpr double kFullScale = 32768.0;
constexpr double kAbsoluteGate = -70.0; // LUFS
constexpr double kRelativeGate = -10.0; // LU below the loudness of the blocks above the absolute gate
// Below this a filter state is worth nothing: flushing it keeps silence from running into
// denormal numbers, which are very slow.
constexpr double kNegligible = 1e-30;

// The analog prototypes of the two K-weighting stages: the bilinear transform with their centre
// frequency pre-warped reproduces the published 48 kHz coefficients to better than 1e-8.
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfGain = 3.999843853973347; // dB
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// A power of 1 gives -0.691 LUFS; a power of 0 gives -infinity from log10, which is why the gating
// loops test power > 0 first.
double BlockLoudness(double power) {
    return -0.691 + 10.0 * std::log10(power);
}

// Counts 1 to 3 weigh every channel 1. For 6 channels the LFE at index 3 weighs 0, and Add skips
// such a channel entirely.
double ChannelWeight(int32_t channels, int32_t channel) {
    constexpr double kSurround = 1.41;
    switch (channels) {
    case 4: // L R Ls Rs
        return channel >= 2 ? kSurround : 1.0;
    case 5: // L R C Ls Rs
        return channel >= 3 ? kSurround : 1.0;
    case 6: // L R C LFE Ls Rs
        return channel == 3 ? 0.0 : channel >= 4 ? kSurround : 1.0;
    default:
        return 1.0;
    }
}

double Flushed(double value) {
    return std::fabs(value) < kNegligible ? 0.0 : value;
}

} // namespace

TBiquad KWeightingShelf(double samplingFrequency) {
    // k = tan(pi f0 / fs) is the pre-warped bilinear substitution, so the digital filter hits the
    // prototype's centre frequency exactly at any sampling rate.
    const double k = std::tan(std::numbers::pi * kShelfFrequency / samplingFrequency);
    const double vh = std::pow(10.0, kShelfGain / 20.0);
    const double vb = std::pow(vh, kShelfBandExponent);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    // Every coefficient is divided by a0, so the implicit A0 is 1 and only A1 and A2 are kept.
    return {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / kShelfQ + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / kShelfQ + k * k) / a0};
}

TBiquad KWeightingHighPass(double samplingFrequency) {
    const double k = std::tan(std::numbers::pi * kHighPassFrequency / samplingFrequency);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    // The numerator 1, -2, 1 puts both zeros at DC. Filter hard-codes B2 = 1 by adding Z2 unscaled
    // and uses the input directly for B0, so only B1 is read.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

TLoudnessMeter::TLoudnessMeter(int32_t samplingFrequency, int32_t channels)
    : Channels(channels), Peak(channels >= 1 && channels <= MaxChannels ? channels : 1) {
    if (channels < 1 || channels > MaxChannels)
        throw std::invalid_argument("loudness meter: 1 to 6 channels");
    if (samplingFrequency < 1000)
        throw std::invalid_argument("loudness meter: sampling frequency below 1000 Hz");
    Shelf = KWeightingShelf(samplingFrequency);
    HighPass = KWeightingHighPass(samplingFrequency);
    for (int32_t c = 0; c < channels; ++c)
        State[c].Weight = ChannelWeight(channels, c);
    // Frames per 100 ms sub-block: 48000 Hz gives 4800 and 44100 Hz gives 4410, with rounding for
    // rates not divisible by 10.
    SubBlockLength = static_cast<int32_t>(std::lround(samplingFrequency / 10.0));
}

// Direct form I, shelf first. Its output y is the high-pass's input, so Z1 and Z2 hold past y
// values and W1 and W2 past outputs.
double TLoudnessMeter::Filter(TChannelState& s, double x) const {
    const double y = Shelf.B0 * x + Shelf.B1 * s.X1 + Shelf.B2 * s.X2 - Shelf.A1 * s.Y1 - Shelf.A2 * s.Y2;
    s.X2 = s.X1;
    s.X1 = x;
    s.Y2 = s.Y1;
    s.Y1 = y;
    const double z = y + HighPass.B1 * s.Z1 + s.Z2 - HighPass.A1 * s.W1 - HighPass.A2 * s.W2;
    s.Z2 = s.Z1;
    s.Z1 = y;
    s.W2 = s.W1;
    s.W1 = z;
    return z;
}

void TLoudnessMeter::Add(const int16_t* samples, int64_t count) {
    Peak.Add(samples, count);
    Samples += count;
    while (count > 0) {
        // The run never crosses a sub-block boundary. With 4800-frame sub-blocks, 1000 already
        // filled and 10000 frames given, it runs 3800, then 4800, then 1400.
        const int64_t run = std::min<int64_t>(count, SubBlockLength - SubBlockFill);
        for (int32_t c = 0; c < Channels; ++c) {
            TChannelState& state = State[c];
            // A zero-weight channel is not even filtered, so its state stays at 0.
            if (state.Weight == 0.0)
                continue;
            double sum = 0.0;
            for (int64_t i = 0; i < run; ++i) {
                const double z = Filter(state, samples[i * Channels + c] / kFullScale);
                sum += z * z;
            }
            SubBlockEnergy += state.Weight * sum;
        }
        samples += run * Channels;
        count -= run;
        SubBlockFill += static_cast<int32_t>(run);
        if (SubBlockFill == SubBlockLength)
            EndSubBlock();
    }
}

void TLoudnessMeter::EndSubBlock() {
    // RecentCount % 4 overwrites the oldest slot, so after the fourth sub-block the ring always
    // holds the latest four.
    Recent[RecentCount % 4] = SubBlockEnergy;
    ++RecentCount;
    SubBlockEnergy = 0.0;
    SubBlockFill = 0;
    if (RecentCount >= 4)
        BlockPowers.push_back((Recent[0] + Recent[1] + Recent[2] + Recent[3]) / (4.0 * SubBlockLength));
    for (int32_t c = 0; c < Channels; ++c) {
        TChannelState& s = State[c];
        // Flushing once per sub-block rather than per sample keeps the check off the inner loop.
        for (double* value : {&s.X1, &s.X2, &s.Y1, &s.Y2, &s.Z1, &s.Z2, &s.W1, &s.W2})
            *value = Flushed(*value);
    }
}

double TLoudnessMeter::IntegratedLoudness() const {
    // Two passes over the blocks: the absolute gate gives the relative gate's reference.
    double sum = 0.0;
    int64_t count = 0;
    for (double power : BlockPowers)
        if (power > 0.0 && BlockLoudness(power) > kAbsoluteGate) {
            sum += power;
            ++count;
        }
    if (count == 0)
        return -std::numeric_limits<double>::infinity();
    // The relative gate is the loudness of the mean power of the blocks above -70 LUFS, less 10
    // LU: a mean of -20 LUFS sets it at -30.
    const double gate = BlockLoudness(sum / static_cast<double>(count)) + kRelativeGate;
    sum = 0.0;
    count = 0;
    for (double power : BlockPowers)
        if (power > 0.0 && BlockLoudness(power) > kAbsoluteGate && BlockLoudness(power) > gate) {
            sum += power;
            ++count;
        }
    // The loudest block of the first pass is at or above that mean, so it clears a gate 10 LU
    // lower, and count is never 0 here.
    return BlockLoudness(sum / static_cast<double>(count));
}

double TLoudnessMeter::TruePeak() const {
    return Peak.PeakDecibels();
}

} // namespace quillset
