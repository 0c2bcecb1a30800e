/*
 * Decodes the first header of an elementary stream into plain fields, using the tables of the MPEG
 * audio and AC-3 standards, and converts video field counts into 90 kHz clock ticks. The two audio
 * parsers test the sync word and reject reserved codes before filling a local copy, so the
 * caller's struct is written only on success. The video parser makes no checks and always writes.
 * Frame sizes are derived here from the bit rate and sampling frequency, with padding where the
 * standard has it.
 */
#include "encoder/demux/elementary_headers.h"

#include <cmath>

namespace quillset {

namespace {

// kbit/s by [version 1 or lower frequencies][layer - 1][bit-rate index] (ISO/IEC 11172-3
// Table 2.4.2.3, ISO/IEC 13818-3 Table 2.4.2.3).
constexpr int32_t kAudioBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Hz by [version 1 or 2][sampling index]; index 3 is rejected before the lookup.
constexpr int32_t kAudioFrequencies[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// AC-3 nominal kbit/s by frmsizecod / 2, and words per frame at 48, 44.1 and 32 kHz
// (ATSC A/52 Table 5.18).
constexpr int32_t kAC3BitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
// 16-bit words per frame at 44.1 kHz, indexed by frmsizecod itself. The two codes of a pair differ
// by one word of padding, e.g. 69 and 70 at 32 kbit/s.
constexpr int32_t kAC3Words44[38] = {69,  70,  87,  88,  104, 105, 121, 122, 139, 140, 174, 175, 208,
                                     209, 243, 244, 278, 279, 348, 349, 417, 418, 487, 488, 557, 558,
                                     696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394};
constexpr int32_t kAC3Frequencies[3] = {48000, 44100, 32000};
// Full-bandwidth channels by acmod; acmod 0 is two independent channels.
constexpr int32_t kAC3FullChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

} // namespace

bool ParseMPEGAudioFrameHeader(const uint8_t* data, TMPEGAudioFrameHeader& header) {
    if (data[0] != 0xFF || (data[1] & 0xF0) != 0xF0)
        return false;
    // Bit 3 of the second byte: 1 selects the 11172-3 tables, 0 the lower frequencies. Table rows
    // are indexed by Version - 1.
    const int32_t id = (data[1] >> 3) & 1;
    const int32_t layerBits = (data[1] >> 1) & 3;
    const int32_t bitRateIndex = data[2] >> 4;
    const int32_t frequencyIndex = (data[2] >> 2) & 3;
    if (layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || frequencyIndex == 3)
        return false;
    TMPEGAudioFrameHeader h;
    h.Version = id == 1 ? 1 : 2;
    // The layer field counts down: bits 3 mean layer 1 and bits 1 mean layer 3; 0 was rejected
    // above.
    h.Layer = 4 - layerBits;
    // The protection bit is 0 when a CRC follows the header.
    h.Protected = (data[1] & 1) == 0;
    h.BitRateIndex = bitRateIndex;
    h.BitRate = kAudioBitRates[h.Version - 1][h.Layer - 1][bitRateIndex] * 1000;
    h.SamplingFrequency = kAudioFrequencies[h.Version - 1][frequencyIndex];
    h.Padding = (data[2] >> 1) & 1;
    h.ChannelMode = data[3] >> 6;
    h.Emphasis = data[3] & 3;
    if (h.Layer == 1) {
        h.SamplesPerFrame = 384;
        // Layer 1 counts in 4-byte slots: 32 kbit/s at 32 kHz gives (12 * 32000 / 32000 + 0) * 4 =
        // 48 bytes.
        h.FrameSize = (12 * h.BitRate / h.SamplingFrequency + h.Padding) * 4;
    } else if (h.Layer == 3 && h.Version == 2) {
        h.SamplesPerFrame = 576;
        // Half as many samples as layer 3 of version 1, hence 72 instead of 144.
        h.FrameSize = 72 * h.BitRate / h.SamplingFrequency + h.Padding;
    } else {
        h.SamplesPerFrame = 1152;
        // Example FF FB 90 64: version 1, layer 3, index 9 gives 128000 bit/s at 44100 Hz with no
        // padding, so 144 * 128000 / 44100 = 417 bytes after integer division.
        h.FrameSize = 144 * h.BitRate / h.SamplingFrequency + h.Padding;
    }
    header = h;
    return true;
}

bool ParseAC3SyncInfo(const uint8_t* data, TAC3SyncInfo& info) {
    if (data[0] != 0x0B || data[1] != 0x77)
        return false;
    const int32_t fscod = data[4] >> 6;
    const int32_t frmsizecod = data[4] & 0x3F;
    const int32_t bsid = data[5] >> 3;
    if (fscod == 3 || frmsizecod > 37 || bsid > 10)
        return false;
    TAC3SyncInfo i;
    i.SamplingFrequency = kAC3Frequencies[fscod];
    i.FrameSizeCode = frmsizecod;
    // The rate depends only on the pair, so frmsizecod 10 and 11 both give 80 kbit/s.
    i.BitRate = kAC3BitRates[frmsizecod / 2] * 1000;
    int32_t words = 0;
    switch (fscod) {
    // At 48 kHz a frame lasts 32 ms, which is 2 words per kbit/s: 192 kbit/s gives 384 words, 768
    // bytes. At 32 kHz it is 3 words per kbit/s.
    case 0: words = kAC3BitRates[frmsizecod / 2] * 2; break;
    case 1: words = kAC3Words44[frmsizecod]; break;
    default: words = kAC3BitRates[frmsizecod / 2] * 3; break;
    }
    i.FrameSize = words * 2;
    i.BitStreamId = bsid;
    i.AudioCodingMode = data[6] >> 5;
    // The lfeon bit follows acmod after the optional cmixlev/surmixlev/dsurmod fields.
    int32_t bit = 3; // bits of data[6] used by acmod
    const int32_t acmod = i.AudioCodingMode;
    // cmixlev is present with three front channels (acmod 3, 5, 7), surmixlev with surround (acmod
    // 4 to 7), and dsurmod only for acmod 2.
    if ((acmod & 1) != 0 && acmod != 1)
        bit += 2;
    if ((acmod & 4) != 0)
        bit += 2;
    if (acmod == 2)
        bit += 2;
    // At most 3 + 2 + 2 = 7 bits come first, so lfeon always lies in data[6]; for acmod 7 it is
    // the lowest bit.
    const int32_t lfeByte = 6 + bit / 8;
    const int32_t lfeShift = 7 - bit % 8;
    const bool lfe = ((data[lfeByte] >> lfeShift) & 1) != 0;
    i.Channels = kAC3FullChannels[acmod] + (lfe ? 1 : 0);
    info = i;
    return true;
}

void ParseMPEGVideoSequenceHeader(const uint8_t* data, TMPEGVideoSequenceHeader& header) {
    // The fields follow bit by bit: 12 width, 12 height, 4 aspect, 4 frame rate, 18 bit rate, a
    // marker, 10 VBV size and 1 constrained flag. Bytes 2D 01 E0 give 720 by 480.
    header.Width = data[0] << 4 | data[1] >> 4;
    header.Height = (data[1] & 0x0F) << 8 | data[2];
    header.AspectRatioCode = data[3] >> 4;
    header.FrameRateCode = data[3] & 0x0F;
    header.BitRateValue = data[4] << 10 | data[5] << 2 | data[6] >> 6;
    header.VBVBufferSizeValue = (data[6] & 0x1F) << 5 | data[7] >> 3;
    header.ConstrainedParameters = ((data[7] >> 2) & 1) != 0;
}

double GetMPEGFrameRate(int32_t frameRateCode) {
    static constexpr double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    // Codes outside 1..8 yield 0, for which FieldsToTicks answers 0.
    return frameRateCode >= 1 && frameRateCode <= 8 ? kRates[frameRateCode] : 0;
}

int64_t FieldsToTicks(int64_t fields, int32_t frameRateCode, double frameRate) {
    // A field is half a frame: at 25 Hz a frame is 3600 ticks, hence fields * 3600 / 2. At 23.976
    // Hz a field is 15015 / 8 = 1876.875 ticks. Integer division truncates, so 3 fields at code 4
    // give 9009 / 2 = 4504.
    switch (frameRateCode) {
    case 1: return fields * 15015 / 8;
    case 2: return fields * 3750 / 2;
    case 3: return fields * 3600 / 2;
    case 4: return fields * 3003 / 2;
    case 5: return fields * 3000 / 2;
    case 6: return fields * 1800 / 2;
    case 7: return fields * 3003 / 4;
    case 8: return fields * 1500 / 2;
    default:
        if (frameRate <= 0)
            return 0;
        // Other rates are floored after adding 0.6: 1 field at 12.5 Hz gives 3600.
        return static_cast<int64_t>(std::floor(static_cast<double>(fields) / (2 * frameRate) * 90000 + 0.1 + 0.5));
    }
}

} // namespace quillset
