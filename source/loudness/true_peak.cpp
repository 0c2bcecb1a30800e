#include "source/loudness/true_peak.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace quillset {

namespace {

constexpr double kFullScale = 32768.0;

// The Kaiser window's zeroth-order modified Bessel function (its series converges fast).
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace

double TTruePeakMeter::Coefficient(int32_t phase, int32_t k) {
    // A Kaiser-windowed sinc at the original Nyquist frequency, spanning the 16 input samples
    // around the point, each phase scaled to unit gain at 0 Hz: every phase is flat to within
    // 0.03 dB up to 0.4 of the sampling frequency (19.2 kHz at 48 kHz), so a tone's peak between
    // samples reads within 0.03 dB of its crest.
    constexpr double kBeta = 5.0;
    constexpr double kHalfSpan = Taps / 2.0;
    double sum = 0.0, value = 0.0;
    for (int32_t j = 0; j < Taps; ++j) {
        const double u = (Taps / 2 - 1) + static_cast<double>(phase) / Factor - j;
        const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = u / kHalfSpan;
        const double window = BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(kBeta);
        sum += sinc * window;
        if (j == k)
            value = sinc * window;
    }
    return value / sum;
}

TTruePeakMeter::TTruePeakMeter(int32_t channels) : Channels(channels) {
    if (channels < 1 || channels > MaxChannels)
        throw std::invalid_argument("true peak meter: 1 to 6 channels");
    for (int32_t p = 0; p < Factor; ++p)
        for (int32_t k = 0; k < Taps; ++k)
            Coefficients[k][p] = static_cast<float>(Coefficient(p, k));
}

double TTruePeakMeter::IntervalPeak(const float* history) const {
    // Four sums per phase, over every fourth tap, so that the additions do not wait on each other.
    constexpr int32_t kSums = 4;
    float sums[kSums][Factor] = {};
    for (int32_t k = 0; k < Taps; k += kSums)
        for (int32_t s = 0; s < kSums; ++s)
            for (int32_t p = 0; p < Factor; ++p)
                sums[s][p] += Coefficients[k + s][p] * history[k + s];
    float peak = 0.0f;
    for (int32_t p = 0; p < Factor; ++p)
        peak = std::max(peak, std::fabs((sums[0][p] + sums[1][p]) + (sums[2][p] + sums[3][p])));
    return peak;
}

void TTruePeakMeter::Add(const int16_t* samples, int64_t count) {
    double peak = Peak;
    for (int64_t i = 0; i < count; ++i) {
        for (int32_t c = 0; c < Channels; ++c) {
            const float x = static_cast<float>(samples[i * Channels + c] / kFullScale);
            History[c][Head] = x;
            History[c][Head + Taps] = x;
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
            peak = std::max(peak, IntervalPeak(&History[c][Head + 1]));
        }
        Head = Head + 1 == Taps ? 0 : Head + 1;
    }
    Peak = peak;
}

double TTruePeakMeter::PeakValue() const {
    // The intervals still waiting for the samples after them: the sound ends in silence.
    double peak = Peak;
    for (int32_t c = 0; c < Channels; ++c) {
        float window[2 * Taps] = {};
        for (int32_t k = 0; k < Taps; ++k)
            window[k] = History[c][Head + k];
        for (int32_t shift = 1; shift <= Taps / 2; ++shift)
            peak = std::max(peak, IntervalPeak(window + shift));
    }
    return peak;
}

double TTruePeakMeter::PeakDecibels() const {
    const double peak = PeakValue();
    return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

} // namespace quillset
