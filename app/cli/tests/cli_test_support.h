// Running the program in-process and the small sources its tests feed it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/command_line.h"

namespace quillset::testing {

// The exit code and everything the program wrote to standard output and standard error during one
// in-process run.
struct TRun {
    int Code = 0;
    std::string Out;
    std::string Err;
};

// The arguments leave out the program name, so the first one is the command or a top-level option
// such as "--help".
inline TRun RunQuillset(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunCommandLine(args, out, err);
    return {code, out.str(), err.str()};
}

// Appends the low 16 bits of v, low byte first, as a WAVE header's little-endian fields need.
inline void Put16(std::string& s, int v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0x00010002 appends the bytes 02 00 01 00.
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, static_cast<int>(v & 0xFFFF));
    Put16(s, static_cast<int>(v >> 16));
}

// A WAVE file of constant samples.
inline std::string Wave(int channels, uint32_t rate, int bits, size_t sampleTimes) {
    // Wave(2, 44100, 16, 44100) gives 44100 * 2 * 16 / 8 = 176400 data bytes.
    const std::string data(sampleTimes * channels * bits / 8, '\x11');
    std::string s = "RIFF";
    // The RIFF size counts everything after its own field, which is the 36 header bytes that
    // follow plus the data; the whole file is 44 bytes longer than its data.
    Put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    Put32(s, 16);
    // Format tag 1 is uncompressed PCM.
    Put16(s, 1);
    Put16(s, channels);
    Put32(s, rate);
    // Bytes per second, then bytes per sample time: 176400 and 4 for 44.1 kHz 16-bit stereo.
    Put32(s, rate * channels * bits / 8);
    Put16(s, channels * bits / 8);
    Put16(s, bits);
    s += "data";
    Put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

// A YUV4MPEG2 clip of grey pictures with a bright square that moves a little each picture.
inline std::string Y4MClip(int width, int height, int pictures, const std::string& rate = "30000:1001",
                           const std::string& aspect = "10:11") {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + rate + " It A" +
                    aspect + " C420jpeg\n";
    for (int n = 0; n < pictures; ++n) {
        std::string luma(static_cast<size_t>(width) * height, '\x50');
        // The square spans rows and columns 100 to 199, moves 4 pixels right per picture and is
        // clipped at the edges, so a picture 100 pixels high or less has none.
        for (int y = 100; y < 200 && y < height; ++y)
            for (int x = 100 + 4 * n; x < 200 + 4 * n && x < width; ++x)
                luma[static_cast<size_t>(y) * width + x] = '\xC0';
        // After the luma plane, width * height / 2 bytes of mid-value chroma fill the two
        // quarter-size 4:2:0 planes, 172800 bytes for 720x480.
        s += "FRAME\n" + luma + std::string(static_cast<size_t>(width) * height / 2, '\x80');
    }
    return s;
}

} // namespace quillset::testing
