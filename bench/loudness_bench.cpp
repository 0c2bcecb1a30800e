// Speed of the loudness meter (K-weighted gating and 4x true peak) on one second of sound, fed
// in blocks of 4096 sample frames as the quick scan and the analysis pass feed it. The items
// are sample frames: at 48 kHz, real time is 48,000 items per second, so the rate divided by
// 48,000 is how many times faster than real time one core measures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "source/loudness/loudness_meter.h"
#include "source/loudness/true_peak.h"

namespace {

using namespace quillset;

std::vector<int16_t> Noise(size_t values) {
    std::vector<int16_t> out(values);
    uint32_t state = 2718;
    for (auto& v : out) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) / 4);
    }
    return out;
}

template <typename Meter>
void FeedSecond(benchmark::State& state, Meter& meter, const std::vector<int16_t>& second, int32_t frames,
                int32_t channels) {
    for (auto _ : state) {
        for (int32_t at = 0; at < frames; at += 4096)
            meter.Add(second.data() + static_cast<size_t>(at) * channels, std::min(4096, frames - at));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{frames});
}

// Args: channels.
void BM_LoudnessMeter_Add(benchmark::State& state) {
    const auto channels = static_cast<int32_t>(state.range(0));
    const std::vector<int16_t> second = Noise(48000u * channels);
    TLoudnessMeter meter(48000, channels);
    FeedSecond(state, meter, second, 48000, channels);
    benchmark::DoNotOptimize(meter.IntegratedLoudness());
}
BENCHMARK(BM_LoudnessMeter_Add)->Arg(1)->Arg(2)->Arg(6);

// The true peak alone: the larger share of the work.
void BM_TruePeakMeter_Add(benchmark::State& state) {
    const std::vector<int16_t> second = Noise(96000);
    TTruePeakMeter meter(2);
    FeedSecond(state, meter, second, 48000, 2);
    benchmark::DoNotOptimize(meter.PeakValue());
}
BENCHMARK(BM_TruePeakMeter_Add);

} // namespace
