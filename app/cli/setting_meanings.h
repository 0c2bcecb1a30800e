// What the coded numbers of a configuration mean, for people: "Video.FrameRate = 4" is
// 29.97 frames per second, "Audio.ChannelMode = 3" is mono.
#pragma once

#include <cstdint>
#include <string>

namespace quillset {

class TMPEGConfig;

// The meaning of a coded setting's value, by the setting's last name ("FrameRate", "AspectRatio",
// "YUVFormat", "DC_prec", "Profile", "Level", "VideoFormat", "ChannelMode", "EmphasisType");
// empty for other settings and unknown codes. config tells MPEG-1 aspect codes from MPEG-2 ones.
std::string SettingMeaning(const std::string& name, int64_t value, const TMPEGConfig& config);

// The text form of a configuration with the meaning of every coded value after its line
// ("  Video.FrameRate = 4  (29.97 frames/s)").
std::string AnnotateSettingsText(const std::string& text, const TMPEGConfig& config);

} // namespace quillset
