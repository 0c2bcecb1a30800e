// The loudness meter's command-line driver for comparing its speed and results with other
// meters: reads raw interleaved 16-bit little-endian PCM and prints the integrated loudness and
// the true peak.
//   loudness_meter_tool FILE RATE CHANNELS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "source/loudness/loudness_meter.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: loudness_meter_tool FILE RATE CHANNELS\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const int channels = std::atoi(argv[3]);
    quillset::TLoudnessMeter meter(std::atoi(argv[2]), channels);
    std::vector<int16_t> block(static_cast<size_t>(4096) * channels);
    size_t values;
    while ((values = std::fread(block.data(), sizeof(int16_t), block.size(), file)) > 0)
        meter.Add(block.data(), static_cast<int64_t>(values / channels));
    std::fclose(file);
    std::printf("I: %.2f LUFS\nPeak: %.2f dBTP\n", meter.IntegratedLoudness(), meter.TruePeak());
    return 0;
}
