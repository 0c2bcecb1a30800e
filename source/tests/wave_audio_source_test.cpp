/*
 * Builds WAVE files in memory byte by byte, writes them to a temporary folder and checks what
 * TWaveAudioSource reports and reads from them. WaveBytes lays out the RIFF header, a format chunk
 * and a data chunk in little-endian order with Put16 and Put32. The first test checks block
 * reading, including silence past the end of the data. The second checks that unsupported formats,
 * damaged headers and a missing file each raise EAudioSourceError whose message holds the expected
 * text.
 */
#include "source/wave_audio_source.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// Appends the low 16 bits of v as two bytes, low byte first; any higher bits are dropped.
void Put16(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Little-endian 32-bit write as two 16-bit halves, low half first.
void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<int>(v & 0xFFFF));
    Put16(s, static_cast<int>(v >> 16));
}

// A WAVE file with the given format fields (and, for tag 0xFFFE, an extensible record whose
// sub-format is subTag) and data bytes.
std::string WaveBytes(int tag, int channels, uint32_t rate, int bits, const std::string& data, int subTag = 1) {
    std::string fmt;
    Put16(fmt, tag);
    Put16(fmt, channels);
    Put32(fmt, rate);
    // Byte rate and then block alignment are derived from the other fields; for 2 channels of 16
    // bits at 44100 Hz they are 176400 and 4.
    Put32(fmt, rate * channels * bits / 8);
    Put16(fmt, channels * bits / 8);
    Put16(fmt, bits);
    if (tag == 0xFFFE) {
        // Extension size 22, then valid bits, a channel mask of 3 and the sub-format tag; the 14
        // fixed bytes after it fill out the sub-format field.
        Put16(fmt, 22);
        Put16(fmt, bits);
        Put32(fmt, 3);
        Put16(fmt, subTag);
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string s = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 4-byte "WAVE", the format chunk's
    // 8-byte header and body, and the data chunk's 8-byte header and body.
    Put32(s, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    s += "WAVEfmt ";
    Put32(s, static_cast<uint32_t>(fmt.size()));
    s += fmt + "data";
    Put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

TEST(WaveAudioSource, ReadsBlocksAndPadsWithSilence) {
    testing::TempDir dir;
    std::string data;
    for (int i = 0; i < 6; ++i)
        Put16(data, 1000 * (i + 1)); // three stereo sample times
    testing::WriteFileBytes(dir.File("a.wav"), WaveBytes(1, 2, 44100, 16, data));
    TWaveAudioSource source(dir.File("a.wav"));
    EXPECT_EQ(source.GetSampleCount(), 3);
    EXPECT_EQ(source.GetChannels(), 2);
    EXPECT_EQ(source.GetSamplingFrequency(), 44100);
    // Starts at sample time 1 and asks for 4 while only 2 remain, so values 0..3 are the 2nd and
    // 3rd stereo pairs (3000..6000) and values 4..7 are padding.
    const TMPEGAudioEncoder_Samples block = source.ReadBlock(1, 4);
    ASSERT_EQ(block.Count, 4);
    EXPECT_EQ(block.SampleFormat, AudioSampleFormat_16Bit);
    const auto* samples = static_cast<const int16_t*>(block.Data);
    EXPECT_EQ(samples[0], 3000);
    EXPECT_EQ(samples[3], 6000);
    EXPECT_EQ(samples[4], 0); // past the end
    EXPECT_EQ(samples[7], 0);

    std::string bytes8 = "\x10\x20\x30";
    testing::WriteFileBytes(dir.File("b.wav"), WaveBytes(1, 1, 8000, 8, bytes8));
    TWaveAudioSource mono(dir.File("b.wav"));
    const TMPEGAudioEncoder_Samples b8 = mono.ReadBlock(2, 3);
    // Sample time 2 is the last 8-bit byte; the next value is 128, so 8-bit silence is the
    // unsigned midpoint, not zero.
    EXPECT_EQ(static_cast<const uint8_t*>(b8.Data)[0], 0x30);
    EXPECT_EQ(static_cast<const uint8_t*>(b8.Data)[1], 128);
}

TEST(WaveAudioSource, RefusesFormatsTheEncodersCannotTake) {
    testing::TempDir dir;
    const std::string data(96, '\0');
    struct Case {
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {WaveBytes(1, 2, 48000, 24, data), "24-bit samples cannot be encoded"},
        {WaveBytes(1, 6, 48000, 16, data), "6 channels cannot be encoded"},
        {WaveBytes(3, 2, 48000, 32, data), "not PCM but floating point (format tag 0x0003)"},
        {WaveBytes(0xFFFE, 2, 48000, 16, data, 3),
         "not PCM but floating point (format tag 0x0003 in an extensible format record)"},
        {WaveBytes(0xFFFE, 6, 48000, 16, data), "6 channels"},
        {WaveBytes(1, 2, 10, 16, data), "sampling frequency of 10 Hz"},
        {std::string("RIFF\x04\0\0\0WAVE", 12), "Illegal WAVE file: it has no format"},
        {"", "Illegal WAVE file: it does not begin with \"RIFF\" and \"WAVE\""},
        {std::string("RIFF\x1C\0\0\0WAVEfmt \x04\0\0\0\x01\0\x02\0data\x04\0\0\0\0\0\0\0", 36),
         "its format chunk has 4 bytes, fewer than the 16 of a PCM format"},
    };
    // Each case must throw from the constructor; SCOPED_TRACE names the case that fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testing::WriteFileBytes(dir.File("x.wav"), c.bytes);
        try {
            TWaveAudioSource source(dir.File("x.wav"));
            ADD_FAILURE() << "accepted";
        } catch (const EAudioSourceError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(TWaveAudioSource(dir.File("missing.wav")), EAudioSourceError);
    // An extensible record of plain PCM is fine.
    testing::WriteFileBytes(dir.File("ext.wav"), WaveBytes(0xFFFE, 2, 48000, 16, data));
    // 96 data bytes at 2 channels of 16 bits make 24 sample times.
    EXPECT_EQ(TWaveAudioSource(dir.File("ext.wav")).GetSampleCount(), 24);
}

} // namespace
} // namespace quillset
