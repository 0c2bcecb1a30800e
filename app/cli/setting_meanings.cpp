/*
 * Turns the coded numbers of a configuration into words. SettingMeaning picks a table or formatter
 * by the setting's last name and looks the value up. AnnotateSettingsText splits a settings text
 * into lines, takes the name and whole-number value of each "path = value" line, and appends the
 * meaning found. The configuration is read only to choose between the MPEG-1 and MPEG-2 aspect
 * tables.
 */
#include "app/cli/setting_meanings.h"

#include <cstdlib>
#include <sstream>

#include "config/model/mpeg_config.h"
#include "config/model/mpeg_tables.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

struct TCode {
    int64_t Value;
    const char* Meaning;
};

// A linear search that returns the first matching entry's meaning, or an empty string when none
// matches.
template <size_t N>
std::string Lookup(const TCode (&codes)[N], int64_t value) {
    for (const TCode& code : codes)
        if (code.Value == value)
            return code.Meaning;
    return std::string();
}

std::string FrameRateMeaning(int64_t value) {
    // Only 1 to 8, and 65536 up to INT32_MAX, reach GetFrameRateValue; every other value has no
    // meaning.
    if (value < 1 || value > INT32_MAX || (value > 8 && value < 65536))
        return std::string();
    std::string rate = FormatText("%.3f", GetFrameRateValue(static_cast<int32_t>(value)));
    // Trailing zeros, and then a bare point, are removed: 25.000 gives "25", and 29.970 gives
    // "29.97".
    while (rate.back() == '0')
        rate.pop_back();
    if (rate.back() == '.')
        rate.pop_back();
    return rate + " frames/s";
}

std::string AspectMeaning(int64_t value, bool mpeg1) {
    // MPEG-1: pel aspect ratio codes (ISO/IEC 11172-2, 2.4.3.2); MPEG-2: aspect_ratio_information
    // (ISO/IEC 13818-2, 6.3.3).
    static const TCode mpeg1Codes[] = {{1, "square pixels"},   {3, "625-line 16:9 pixels"}, {6, "525-line 16:9 pixels"},
                                       {8, "625-line 4:3 pixels"}, {12, "525-line 4:3 pixels"}};
    static const TCode mpeg2Codes[] = {{1, "square pixels"}, {2, "4:3 picture"}, {3, "16:9 picture"}, {4, "2.21:1 picture"}};
    return mpeg1 ? Lookup(mpeg1Codes, value) : Lookup(mpeg2Codes, value);
}

} // namespace

std::string SettingMeaning(const std::string& name, int64_t value, const TMPEGConfig& config) {
    static const TCode chroma[] = {{1, "4:2:0"}, {2, "4:2:2"}, {3, "4:4:4"}};
    static const TCode profiles[] = {{1, "High profile"}, {2, "Spatially scalable profile"}, {3, "SNR scalable profile"},
                                     {4, "Main profile"}, {5, "Simple profile"}, {133, "4:2:2 profile"}};
    static const TCode levels[] = {{4, "High level"}, {6, "High-1440 level"}, {8, "Main level"}, {10, "Low level"}};
    static const TCode formats[] = {{0, "component"}, {1, "PAL"}, {2, "NTSC"}, {3, "SECAM"}, {4, "MAC"}, {5, "unspecified"}};
    static const TCode channels[] = {{0, "stereo"}, {1, "joint stereo"}, {2, "dual channel"}, {3, "mono"}};
    static const TCode emphasis[] = {{0, "no emphasis"}, {1, "50/15 microseconds"}, {3, "CCITT J.17"}};
    // Names must match exactly, case included; an unknown name gives an empty meaning.
    if (name == "FrameRate")
        return FrameRateMeaning(value);
    if (name == "AspectRatio")
        return AspectMeaning(value, config.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG1);
    if (name == "YUVFormat")
        return Lookup(chroma, value);
    if (name == "DC_prec")
        return value >= 0 && value <= 3 ? FormatText("%d-bit intra DC", static_cast<int>(8 + value)) : std::string();
    if (name == "Profile")
        return Lookup(profiles, value);
    if (name == "Level")
        return Lookup(levels, value);
    if (name == "VideoFormat")
        return Lookup(formats, value);
    if (name == "ChannelMode")
        return Lookup(channels, value);
    if (name == "EmphasisType")
        return Lookup(emphasis, value);
    return std::string();
}

std::string AnnotateSettingsText(const std::string& text, const TMPEGConfig& config) {
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        result += line;
        // "  Path.Name = 123": the last name of the path and a whole number.
        const size_t equals = line.find(" = ");
        if (equals != std::string::npos) {
            // The path runs from the first non-space character to " = ": "  Video.FrameRate = 4"
            // gives "Video.FrameRate", whose last name "FrameRate" is looked up. A path without a
            // dot is used whole.
            const std::string path = line.substr(line.find_first_not_of(' '), equals - line.find_first_not_of(' '));
            const std::string value = line.substr(equals + 3);
            char* end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            // The value must be a whole number filling the rest of the line: "4" is looked up,
            // while "4.0" or "4 fps" is not. An empty value is refused as well, since strtoll
            // would stop at its end and read 0.
            const std::string meaning = value.empty() || *end != '\0'
                                            ? std::string()
                                            : SettingMeaning(path.substr(path.rfind('.') + 1), number, config);
            if (!meaning.empty())
                result += "    (" + meaning + ")";
        }
        // Every line, annotated or not, ends with a newline, even when the text's last line had
        // none.
        result += '\n';
    }
    return result;
}

} // namespace quillset
