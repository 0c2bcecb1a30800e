// The quick scan through the audio reader: the track's ranges, the builder's channel
// conversion, 8-bit sources, progress, and sources without sound.
#include "source/loudness/loudness_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// Writes the low `bytes` bytes of value, least significant first, as RIFF fields are stored. A
// negative sample cast to uint32_t keeps its two's-complement low bytes, so -1 written with 2
// bytes gives two 0xFF bytes.
void PutLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// A PCM WAVE file of `channels` channels: `seconds` of a 1 kHz sine per level on the left
// channel (and on the others silence).
std::string WaveFile(int32_t rate, int32_t channels, int32_t bits, const std::vector<double>& levels, double seconds) {
    std::string data;
    for (double level : levels) {
        const double amplitude = 32768.0 * std::pow(10.0, level / 20.0);
        // Each level gets lround(seconds * rate) frames, for example 2 s at 48 kHz is 96000
        // frames. Because i restarts at 0, the sine restarts at phase 0 for every level.
        for (int64_t i = 0; i < std::lround(seconds * rate); ++i) {
            const auto v = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
            for (int32_t c = 0; c < channels; ++c) {
                // Only channel 0 carries the tone, and the clamp keeps a level at or above 0 dBFS
                // inside 16 bits.
                const int32_t sample = c == 0 ? std::clamp(v, -32768, 32767) : 0;
                // 8-bit WAVE samples are unsigned: the top byte of the 16-bit value plus 128.
                // Silence becomes 128 and -32768 becomes 0.
                if (bits == 8)
                    data += static_cast<char>((sample >> 8) + 128);
                else
                    PutLittle(data, static_cast<uint32_t>(sample), 2);
            }
        }
    }
    // Bytes per frame: 2 channels of 16 bits make 4, which gives a byte rate of 48000 × 4 =
    // 192000.
    const int32_t align = channels * bits / 8;
    std::string file = "RIFF";
    // The RIFF size counts everything after its first 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // with its header, 8 for the data chunk header, and then the data.
    PutLittle(file, static_cast<uint32_t>(36 + data.size()), 4);
    file += "WAVEfmt ";
    // A 16-byte fmt body with format tag 1, plain PCM.
    PutLittle(file, 16, 4);
    PutLittle(file, 1, 2);
    PutLittle(file, static_cast<uint32_t>(channels), 2);
    PutLittle(file, static_cast<uint32_t>(rate), 4);
    PutLittle(file, static_cast<uint32_t>(rate * align), 4);
    PutLittle(file, static_cast<uint32_t>(align), 2);
    PutLittle(file, static_cast<uint32_t>(bits), 2);
    file += "data";
    PutLittle(file, static_cast<uint32_t>(data.size()), 4);
    return file + data;
}

// Builds an identifier for a path on the local file system.
TVFS_FileAccessIdentifier Native(const std::string& path) {
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(path);
    return identifier;
}

TEST(LoudnessScan, MeasuresTheTracksRangesAsTheBuilderConvertsThem) {
    TempDir dir;
    // Left channel only: 2 s at -20 dBFS, then 2 s at -40 dBFS that the ranges leave out.
    const std::string stereo = dir.File("stereo.wav");
    WriteFileBytes(stereo, WaveFile(48000, 2, 16, {-20.0, -40.0}, 2.0));
    const std::string mono8 = dir.File("mono8.wav");
    WriteFileBytes(mono8, WaveFile(22050, 1, 8, {-20.0, -40.0}, 2.0));
    // A -20 dBFS tone on one channel reads -23.01 LUFS. On both channels the power doubles, which
    // adds 3.01 dB and gives -20.0. Mixing the left tone with a silent right halves its amplitude,
    // which takes off 6.02 dB.
    const double one = -23.01; // a -20 dBFS tone on one channel
    const double both = -20.0; // on both
    const struct {
        const char* Name;
        const std::string& File;
        int32_t Rate;
        int32_t OutputChannels;
        TMPEGEncodeJob_Source_ActiveAudioChannel Active;
        double Expected; // LUFS
    } cases[] = {
        {"stereo as it is", stereo, 48000, 2, MPEGEncodeJob_Source_ActiveAudioChannel_All, one},
        {"left on both", stereo, 48000, 2, MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel, both},
        {"right on both: silence", stereo, 48000, 2, MPEGEncodeJob_Source_ActiveAudioChannel_RightChannel, -INFINITY},
        {"mono mix on both", stereo, 48000, 2, MPEGEncodeJob_Source_ActiveAudioChannel_Mono, both - 6.02},
        {"stereo mixed to mono", stereo, 48000, 1, MPEGEncodeJob_Source_ActiveAudioChannel_All, one - 6.02},
        {"left to mono", stereo, 48000, 1, MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel, one},
        {"8-bit mono on two channels", mono8, 22050, 2, MPEGEncodeJob_Source_ActiveAudioChannel_All, both},
        {"8-bit mono on one", mono8, 22050, 1, MPEGEncodeJob_Source_ActiveAudioChannel_All, one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAudioReader reader(Native(c.File), ReaderFlag_NotSequence);
        // Ranges are inclusive frame indices. 0 .. rate/2 - 1 is the first half second and rate ..
        // 2 rate - 1 is the second second, so 1.5 s in all lies inside the -20 dBFS part. At 48
        // kHz that is 24000 + 48000 = 72000 frames, which is rate * 3 / 2.
        reader.SetSourceRanges({{0, c.Rate / 2 - 1}, {c.Rate, 2 * c.Rate - 1}}); // 1.5 s of the loud part
        int64_t last = 0, calls = 0;
        const TLoudnessMeasure measure =
            MeasureTrackLoudness(reader, c.OutputChannels, c.Active, [&](int64_t done, int64_t total) {
                EXPECT_GT(done, last);
                EXPECT_EQ(total, c.Rate * 3 / 2);
                last = done;
                ++calls;
            });
        // A silent result is exactly -infinity, which EXPECT_NEAR cannot compare, so it is checked
        // for equality.
        if (std::isinf(c.Expected))
            EXPECT_EQ(measure.IntegratedLoudness, c.Expected);
        else
            EXPECT_NEAR(measure.IntegratedLoudness, c.Expected, 0.1); // 8-bit samples: a little noise
        EXPECT_EQ(last, c.Rate * 3 / 2);
        EXPECT_GE(calls, 1);
    }
}

TEST(LoudnessScan, ASourceWithoutSoundMeasuresSilence) {
    // A default identifier names no file. The scan still has to return a measure, with -infinity
    // for both loudness and true peak.
    TAudioReader none(TVFS_FileAccessIdentifier{}, ReaderFlag_NotSequence);
    const TLoudnessMeasure measure = MeasureTrackLoudness(none, 2, MPEGEncodeJob_Source_ActiveAudioChannel_All);
    EXPECT_EQ(measure.IntegratedLoudness, -INFINITY);
    EXPECT_EQ(measure.TruePeak, -INFINITY);
}

} // namespace
} // namespace quillset
