// Loudness of a programme's sound as ITU-R BS.1770-4 and EBU R128 define it: the integrated
// loudness (K-weighted mean square over gated 400 ms blocks) and the true peak (the largest
// value of the signal reconstructed between its samples, by 4x oversampling).
//
// The meter is fed interleaved 16-bit PCM in pieces of any length and can be asked at any time;
// it keeps one value per 100 ms of sound for the gating, and nothing else grows.
#pragma once

#include <cstdint>
#include <vector>

#include "source/loudness/true_peak.h"

namespace quillset {

// The measures of a sound; both are -infinity for digital silence and for sound shorter than
// one 400 ms block (the loudness) or without samples (the peak).
struct TLoudnessMeasure {
    double IntegratedLoudness; // LUFS
    double TruePeak;           // dBTP
};

// A second-order IIR section in direct form I, run in double precision (the high-pass's poles
// lie very close to 1 at high sampling frequencies).
struct TBiquad {
    double B0 = 1.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
};

// The two stages of the K-weighting filter for a sampling frequency, recomputed from their
// analog prototypes (a high shelf of about +4 dB above 1.5 kHz, then the RLB high-pass near
// 38 Hz), so that the meter reads the same at every frequency.
TBiquad KWeightingShelf(double samplingFrequency);
TBiquad KWeightingHighPass(double samplingFrequency);

class TLoudnessMeter {
public:
    static constexpr int32_t MaxChannels = 6;

    // channels 1 to 6 in WAVE order: 1 mono, 2 L R, 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs,
    // 6 L R C LFE Ls Rs. Surround channels weigh 1.41, the LFE channel 0. Raises
    // std::invalid_argument for another count or a frequency below 1000 Hz.
    TLoudnessMeter(int32_t samplingFrequency, int32_t channels);

    // count sample frames (count x channels values).
    void Add(const int16_t* samples, int64_t count);

    // LUFS; -infinity while no block passes the absolute gate of -70 LUFS.
    double IntegratedLoudness() const;
    // dBTP; -infinity while every sample was 0.
    double TruePeak() const;
    TLoudnessMeasure Measure() const { return {IntegratedLoudness(), TruePeak()}; }

    int64_t SampleCount() const { return Samples; }

private:
    struct TChannelState {
        double Weight = 1.0;
        double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0; // shelf
        double Z1 = 0, Z2 = 0;                  // high-pass (its input is the shelf's output)
        double W1 = 0, W2 = 0;
    };
    double Filter(TChannelState& state, double x) const;
    void EndSubBlock();

    int32_t Channels;
    TBiquad Shelf;
    TBiquad HighPass;
    TChannelState State[MaxChannels];
    TTruePeakMeter Peak;

    // The gating blocks are 400 ms long and start every 100 ms: the weighted sums of squares
    // of the last four 100 ms sub-blocks make one block.
    int32_t SubBlockLength;
    int32_t SubBlockFill = 0;
    double SubBlockEnergy = 0.0;
    double Recent[4] = {};
    int32_t RecentCount = 0;
    std::vector<double> BlockPowers; // mean weighted square of each complete block
    int64_t Samples = 0;
};

} // namespace quillset
