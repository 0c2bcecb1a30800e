// The meter against ffmpeg's ebur128 filter (peak=true) on speech-like sound: band-limited
// noise with a syllable rhythm, pauses and loud bursts, at the sampling frequencies of the
// discs. ffmpeg prints its results to 0.1, so they agree within 0.2 LU and 0.3 dB.
#include "source/loudness/loudness_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// The number after the last `label` in ffmpeg's summary, or NaN.
double SummaryValue(const std::string& log, const std::string& label) {
    const size_t at = log.rfind(label);
    return at == std::string::npos ? NAN : std::strtod(log.c_str() + at + label.size(), nullptr);
}

TEST(LoudnessConformance, AgreesWithFfmpegOnSpeechLikeSound) {
    QS_REQUIRE_TOOLS("ffmpeg");
    // Syllables about 1.3 a second, phrases with pauses every 4 s.
    const std::string speech = "volume='0.1+0.9*abs(sin(2*PI*1.3*t))*gt(sin(2*PI*0.23*t)\\,-0.5)':eval=frame,"
                               "highpass=f=100,lowpass=f=6000";
    const struct {
        const char* Name;
        int32_t Rate;
        int32_t Channels;
        std::string Graph; // an ffmpeg filter graph of 6 s of sound
    } cases[] = {
        {"stereo at 48 kHz", 48000, 2,
         "anoisesrc=d=6:c=pink:r=48000:a=0.4:s=7[a];anoisesrc=d=6:c=brown:r=48000:a=0.4:s=9[b];"
         "[a][b]amerge=inputs=2," + speech},
        {"mono at 44.1 kHz, loud", 44100, 1, "anoisesrc=d=6:c=pink:r=44100:a=0.9:s=3," + speech},
        {"stereo at 32 kHz with peaks between samples", 32000, 2,
         "anoisesrc=d=6:c=white:r=32000:a=0.2:s=5," + speech +
             ",aformat=channel_layouts=stereo[n];"
             "aevalsrc='0.8*sin(2*PI*8000*t+PI/4)*lt(mod(t\\,3)\\,0.5)|0.3*sin(2*PI*440*t)':s=32000:d=6[t];"
             "[n][t]amix=inputs=2:normalize=0"},
    };
    TempDir dir;
    const std::string raw = dir.File("sound.raw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string format = " -f s16le -ar " + std::to_string(c.Rate) + " -ac " + std::to_string(c.Channels);
        ASSERT_EQ(RunCommand("ffmpeg -v error -filter_complex \"" + c.Graph + "\"" + format + " -y " + Quote(raw)), 0);
        const std::string log = Capture("ffmpeg -nostats -hide_banner" + format + " -i " + Quote(raw) +
                                        " -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
        const std::string bytes = ReadFileBytes(raw);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        TLoudnessMeter meter(c.Rate, c.Channels);
        meter.Add(samples.data(), static_cast<int64_t>(samples.size()) / c.Channels);
        EXPECT_NEAR(meter.IntegratedLoudness(), SummaryValue(log, "I:"), 0.2) << log;
        EXPECT_NEAR(meter.TruePeak(), SummaryValue(log, "Peak:"), 0.3) << log;
    }
}

} // namespace
} // namespace quillset
