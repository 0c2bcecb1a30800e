// The true peak of interleaved 16-bit PCM (ITU-R BS.1770-4, Annex 2): the signal is oversampled
// four times by a polyphase FIR interpolator, and the largest absolute value of the original and
// the interpolated samples is the peak. Floating point needs none of the Annex's 12 dB headroom.
#pragma once

#include <cstdint>

namespace quillset {

class TTruePeakMeter {
public:
    static constexpr int32_t MaxChannels = 6;
    static constexpr int32_t Factor = 4; // oversampling
    static constexpr int32_t Taps = 16;  // per phase: 8 samples each side of the interpolated point

    explicit TTruePeakMeter(int32_t channels);

    void Add(const int16_t* samples, int64_t count);
    // The peak as a linear value (1.0 = full scale, 32768), including the interpolated points
    // after the last sample (the sound followed by silence).
    double PeakValue() const;
    // 20 log10(PeakValue()), -infinity for silence.
    double PeakDecibels() const;

    // Coefficient k of interpolation phase p (1 .. 3): the point p/4 of a sample interval after
    // input sample n weighs sample n - 7 + k.
    static double Coefficient(int32_t phase, int32_t k);

private:
    // The interpolated points of the interval after the window's sample Taps / 2 - 1 (from 0).
    double IntervalPeak(const float* history) const;

    int32_t Channels;
    // By tap, then by phase (phase 0 passes the sample itself): the four phases of a tap side by
    // side, so that one vector operation serves them all.
    float Coefficients[Taps][Factor];
    // Per channel the last Taps samples, newest last, twice over so that any window is contiguous.
    float History[MaxChannels][2 * Taps] = {};
    int32_t Head = 0; // where the next sample goes, 0 .. Taps - 1
    double Peak = 0.0; // largest absolute value so far, 1.0 = full scale
};

} // namespace quillset
