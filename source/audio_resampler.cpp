/*
 * Converts audio read from a wave source or a read callback into 16-bit samples at another
 * sampling rate and channel count. When the rates differ and a reader exists, BuildFilter fills a
 * table of Kaiser-windowed sinc filters, one row per fractional phase. Read walks the output
 * positions, has Fetch keep a sliding window of source frames as floats, blends the two nearest
 * phase rows and then maps channels. Seek drops the window, and LookAhead fetches ahead without
 * moving Position.
 */
#include "source/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "source/wave_audio_source.h"

namespace quillset {

namespace {

// The table holds kPhases + 1 rows, so row p + 1 exists even when p = kPhases - 1.
constexpr int32_t kPhases = 512;
constexpr int32_t kBaseHalfTaps = 16;
constexpr double kKaiserBeta = 8.0;
// Smallest number of frames per read, and the number of stale frames that must build up before the
// window is trimmed.
constexpr int32_t kFetchBlock = 4096;

// Zeroth-order modified Bessel function of the first kind (power series).
double BesselI0(double x) {
    // Sums the series of ((x/2)^k / k!)^2, each term made from the last by the factor (x/2k)^2,
    // and stops once a term falls below 1e-12 of the sum.
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

} // namespace

// Without a source, the source rate and channel count fall back to the output values and ReadBlock
// stays empty, so Read yields silence.
TAudioResampler::TAudioResampler(TWaveAudioSource* source, int32_t outputFrequency, int32_t outputChannels)
    : Source(source), SourceFrequency(source != nullptr ? source->GetSamplingFrequency() : outputFrequency),
      SourceChannels(source != nullptr ? source->GetChannels() : outputChannels), OutputFrequency(outputFrequency),
      OutputChannels(outputChannels) {
    if (source != nullptr)
        ReadBlock = [source](int64_t first, int32_t count) { return source->ReadBlock(first, count); };
    // Without a reader, or with equal rates, Coefficients stays empty and every position maps one
    // to one onto a source frame.
    if (ReadBlock && SourceFrequency != OutputFrequency)
        BuildFilter();
}

TAudioResampler::TAudioResampler(TAudioResamplerInput input, int32_t outputFrequency, int32_t outputChannels)
    : Source(nullptr), ReadBlock(std::move(input.ReadBlock)), SourceFrequency(input.SamplingFrequency),
      SourceChannels(input.Channels), OutputFrequency(outputFrequency), OutputChannels(outputChannels) {
    if (ReadBlock && SourceFrequency != OutputFrequency)
        BuildFilter();
}

// A seek to the current position keeps the window; any other position refetches from scratch.
void TAudioResampler::Seek(int64_t position) {
    if (position == Position)
        return;
    Position = position;
    Window.clear();
    WindowStart = 0;
}

// Without a wave source the length is unknown (-1) when a reader exists, else 0.
int64_t TAudioResampler::GetSampleCount() const {
    if (Source == nullptr)
        return ReadBlock ? -1 : 0;
    const int64_t count = Source->GetSampleCount();
    return count < 0 ? -1
                     : static_cast<int64_t>(static_cast<double>(count) * OutputFrequency / SourceFrequency);
}

// With HalfTaps 16 and 44100 to 48000 Hz, position 100 gives 100 * 44100 / 48000 = 91, so frames
// 76 through 107 are read; the floor of 0 works because Sample returns 0 before the stream.
int64_t TAudioResampler::FirstSourceTime(int64_t position) const {
    if (Coefficients.empty())
        return position;
    return std::max<int64_t>(position * SourceFrequency / OutputFrequency - HalfTaps + 1, 0);
}

int64_t TAudioResampler::LastSourceTime(int64_t position) const {
    if (Coefficients.empty())
        return position;
    return position * SourceFrequency / OutputFrequency + HalfTaps;
}

// Fetches the source frames of the next count outputs so that later reads find them in the window.
void TAudioResampler::LookAhead(int32_t count) {
    if (ReadBlock && count > 0)
        Fetch(FirstSourceTime(Position), LastSourceTime(Position + count - 1));
}

void TAudioResampler::BuildFilter() {
    // Cut off a little below the lower of the two Nyquist frequencies; widen the filter when
    // reducing the rate so that its transition band stays as narrow in output terms.
    const double ratio = static_cast<double>(OutputFrequency) / SourceFrequency;
    // From 48000 to 22050 Hz the ratio is 0.459375, the cutoff 0.432 and HalfTaps ceil(34.83) =
    // 35, so 70 taps; when raising the rate the cutoff is 0.94 and HalfTaps 16.
    const double cutoff = std::min(1.0, ratio) * 0.94;
    HalfTaps = static_cast<int32_t>(std::ceil(kBaseHalfTaps / std::min(1.0, ratio)));
    Phases = kPhases;
    const int32_t taps = 2 * HalfTaps;
    // Row p holds the taps for the fraction p / Phases.
    Coefficients.assign(static_cast<size_t>(Phases + 1) * taps, 0.0f);
    const double i0Beta = BesselI0(kKaiserBeta);
    for (int32_t p = 0; p <= Phases; ++p) {
        const double fraction = static_cast<double>(p) / Phases;
        double sum = 0;
        std::vector<double> row(static_cast<size_t>(taps));
        for (int32_t k = 0; k < taps; ++k) {
            // Tap k weighs source sample (integer position - HalfTaps + 1 + k).
            const double t = static_cast<double>(k - HalfTaps + 1) - fraction;
            const double x = M_PI * cutoff * t;
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
            // The window is 0 wherever |t| reaches HalfTaps.
            const double w = t / HalfTaps;
            const double window = std::abs(w) >= 1.0 ? 0.0 : BesselI0(kKaiserBeta * std::sqrt(1.0 - w * w)) / i0Beta;
            row[static_cast<size_t>(k)] = sinc * window;
            sum += row[static_cast<size_t>(k)];
        }
        // Each row is scaled to sum to 1, so a constant signal passes at gain 1 at every phase.
        for (int32_t k = 0; k < taps; ++k)
            Coefficients[static_cast<size_t>(p) * taps + k] = static_cast<float>(row[static_cast<size_t>(k)] / sum);
    }
}

// Keeps the frames from first through last in Window, interleaved by channel, with WindowStart the
// frame of its first entry.
void TAudioResampler::Fetch(int64_t first, int64_t last) {
    // Drop what lies before `first`, in large steps so that the window is not shifted for every
    // output sample.
    const int64_t stale = std::min<int64_t>(first - WindowStart, static_cast<int64_t>(Window.size()) / SourceChannels);
    if (stale >= kFetchBlock) {
        Window.erase(Window.begin(), Window.begin() + stale * SourceChannels);
        WindowStart += stale;
    }
    if (Window.empty() && WindowStart < first)
        WindowStart = first;
    int64_t next = WindowStart + static_cast<int64_t>(Window.size()) / SourceChannels;
    while (next <= last) {
        // Reads at least kFetchBlock frames: with next 1000 and last 1107 the read asks for 4096.
        const auto count = static_cast<int32_t>(std::max<int64_t>(kFetchBlock, last - next + 1));
        const TMPEGAudioEncoder_Samples block = ReadBlock(next, count);
        const size_t values = static_cast<size_t>(count) * SourceChannels;
        // Unsigned 8-bit samples are centred on 128; any other format is read as signed 16-bit;
        // both are scaled to [-1, 1).
        if (block.SampleFormat == AudioSampleFormat_8Bit) {
            const auto* in = static_cast<const uint8_t*>(block.Data);
            for (size_t i = 0; i < values; ++i)
                Window.push_back((static_cast<float>(in[i]) - 128.0f) / 128.0f);
        } else {
            const auto* in = static_cast<const int16_t*>(block.Data);
            for (size_t i = 0; i < values; ++i)
                Window.push_back(static_cast<float>(in[i]) / 32768.0f);
        }
        next += count;
    }
}

// Frames before the stream start read as silence.
float TAudioResampler::Sample(int64_t index, int32_t channel) const {
    if (index < 0)
        return 0.0f;
    return Window[static_cast<size_t>((index - WindowStart) * SourceChannels + channel)];
}

void TAudioResampler::Read(int16_t* out, int32_t count) {
    // Without a reader, Read writes zeros and still advances Position.
    if (!ReadBlock) {
        std::fill(out, out + static_cast<size_t>(count) * OutputChannels, int16_t{0});
        Position += count;
        return;
    }
    std::vector<float> frame(static_cast<size_t>(SourceChannels));
    for (int32_t i = 0; i < count; ++i, ++Position) {
        if (Coefficients.empty()) {
            Fetch(Position, Position);
            for (int32_t c = 0; c < SourceChannels; ++c)
                frame[static_cast<size_t>(c)] = Sample(Position, c);
        } else {
            // Source position of this output sample as integer + fraction, exactly.
            const int64_t numerator = Position * SourceFrequency;
            // Position 100 from 44100 to 48000 Hz: numerator 4410000, base 91, fraction 42000 /
            // 48000 = 0.875.
            const int64_t base = numerator / OutputFrequency;
            const double fraction = static_cast<double>(numerator % OutputFrequency) / OutputFrequency;
            const int64_t first = base - HalfTaps + 1;
            Fetch(FirstSourceTime(Position), LastSourceTime(Position));
            // Fraction 0.875 gives phase 448, p 448 and mix 0; a phase of 448.25 would blend a
            // quarter of row 449 into row 448.
            const double phase = fraction * Phases;
            const auto p = static_cast<int32_t>(phase);
            const auto mix = static_cast<float>(phase - p);
            const int32_t taps = 2 * HalfTaps;
            const float* row0 = &Coefficients[static_cast<size_t>(p) * taps];
            const float* row1 = row0 + taps;
            for (int32_t c = 0; c < SourceChannels; ++c) {
                float acc = 0.0f;
                for (int32_t k = 0; k < taps; ++k)
                    acc += (row0[k] + mix * (row1[k] - row0[k])) * Sample(first + k, c);
                frame[static_cast<size_t>(c)] = acc;
            }
        }
        for (int32_t c = 0; c < OutputChannels; ++c) {
            float v;
            // Equal counts copy each channel, mono output averages every source channel, and any
            // other case maps channel c to source channel min(c, last), so mono to stereo
            // duplicates.
            if (OutputChannels == SourceChannels)
                v = frame[static_cast<size_t>(c)];
            else if (OutputChannels == 1)
                v = std::accumulate(frame.begin(), frame.end(), 0.0f) / static_cast<float>(SourceChannels);
            else
                v = frame[static_cast<size_t>(std::min(c, SourceChannels - 1))];
            // Rounds to the 16-bit range and clamps, so 1.0 becomes 32768 and is limited to 32767.
            const float scaled = std::round(v * 32768.0f);
            out[static_cast<size_t>(i) * OutputChannels + c] =
                static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        }
    }
}

} // namespace quillset
