// The texts the wizard shows for a template: its place in the template tree, its variant label,
// caption and description.
#include <string>

#include "config/model/mpeg_config.h"
#include "config/model/mpeg_tables.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// The file name without folder and extension.
std::string BaseName(const std::string& fileName) {
    // Only '/' separates folders, and the dot is searched for after the folder is cut off. So
    // "/a.d/tpl" stays "tpl", and "/t/ntsc.dvd.mcf" gives "ntsc.dvd".
    const size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

// Appends CR LF unless the text is empty or already ends in CR or LF, so parts never get a doubled
// or a leading break.
void NewLine(std::string& text) {
    if (!text.empty() && text.back() != '\r' && text.back() != '\n')
        text += "\r\n";
}

// Makes a blank line between parts. On empty text nothing is added, so when the output line is
// empty the video part starts the description.
void NewParagraph(std::string& text) {
    if (text.empty())
        return;
    NewLine(text);
    text += "\r\n";
}

} // namespace

// Any value other than the three named modes, out-of-range ones included, is shown as "Mono".
const char* ChannelModeName(int32_t mode) {
    switch (mode) {
    case MPEGAudio_ChannelMode_Stereo:
        return "Stereo";
    case MPEGAudio_ChannelMode_JointStereo:
        return "Joint-stereo";
    case MPEGAudio_ChannelMode_DualChannel:
        return "Dual channel";
    default:
        return "Mono";
    }
}

namespace {

// The first line: what kind of file is made, with its extension as %s; empty when the output
// is a system stream of the elementary-stream type, which makes no file of its own kind.
const char* OutputLineFormat(const TMPEGConfig& config) {
    static const char* const kMPEG1Video = "Creates MPEG-1 Video file.\rThe file extension is \".%s\".";
    static const char* const kMPEG2Video = "Creates MPEG-2 Video file.\rThe file extension is \".%s\".";
    // Video-only and video-plus-audio outputs follow the video stream type, and audio-only follows
    // the audio stream type. Every other output follows the system stream type, where the three
    // MPEG-2 system types reuse the MPEG-2 video text.
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
    case MPEG_OutputStreamType_VideoAudio:
        return config.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 ? kMPEG2Video : kMPEG1Video;
    case MPEG_OutputStreamType_AudioOnly:
        switch (config.Audio.StreamType) {
        case MPEGAudioEncoder_StreamType_MPEG1_Layer1:
            return "Creates MPEG-Audio layer I file.\rThe file extension is \".%s\".";
        case MPEGAudioEncoder_StreamType_MPEG1_Layer2:
            return "Creates MPEG-Audio layer II file.\rThe file extension is \".%s\".";
        case MPEGAudioEncoder_StreamType_MPEG1_Layer3:
            return "Creates MPEG-Audio layer III file.\rThe file extension is \".%s\".";
        case MPEGAudioEncoder_StreamType_Dolby_AC3:
            return "Creates Dolby Digital (AC-3) file.\rThe file extension is \".%s\".";
        default:
            return "Creates Linear PCM file.\rThe file extension is \".%s\".";
        }
    default:
        switch (config.System.StreamType) {
        case MPEGSystemEncoder_StreamType_ElementaryStream:
            return "";
        case MPEGSystemEncoder_StreamType_MPEG2_Program:
        case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
        case MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB:
            return kMPEG2Video;
        default:
            return "Creates MPEG-1 file.\rThe file extension is \".%s\".";
        }
    }
}

void AppendVideoPart(const TMPEGConfig& config, std::string& text) {
    if (!OutputHasVideo(config.OutputStreamType)) {
        text += "Video part will not be included in the file.";
        return;
    }
    const TMPEGVideoConfig_RateSettings rates = config.Video.GetRateSettings();
    text += "Video Information";
    NewLine(text);
    text += FormatText("    Resolution: %dx%d pixel", config.Video.Width, config.Video.Height);
    NewLine(text);
    text += FormatText("    Framerate: %.5g fps", GetShownFrameRate(config.Video));
    NewLine(text);
    // A negative average means the mode has no average target, so the maximum is shown instead; a
    // MaxBitRate of 8000000 prints "Bitrate: MAX 8000 kbps".
    if (rates.AvgBitRate < 0)
        text += FormatText("    Bitrate: MAX %.0f kbps", rates.MaxBitRate / 1000.0);
    else
        text += FormatText("    Bitrate: average %.0f kbps", rates.AvgBitRate / 1000.0);
}

void AppendAudioPart(const TMPEGConfig& config, std::string& text) {
    if (!OutputHasAudio(config.OutputStreamType)) {
        text += "Audio part will not be included in the file.";
        return;
    }
    const TMPEGAudioConfig& audio = config.Audio;
    text += "Audio Information";
    NewLine(text);
    text += FormatText("    Sampling Frequency: %d Hz", audio.SamplingFrequency);
    NewLine(text);
    text += FormatText("    Number of channels: %dch %s", ChannelsOfMode(audio.ChannelMode),
                       ChannelModeName(audio.ChannelMode));
    NewLine(text);
    text += FormatText("    Bitrate: %.0f kbps", audio.BitRate / 1000.0);
}

void AppendSizePart(const TMPEGConfig& config, std::string& text) {
    const TMPEGConfig_RateSummary summary = config.GetRateSummary(0);
    // Same rule as the video part: a negative total average switches to the total maximum, and the
    // text says MAX.
    const bool maximum = summary.TotalAvgBitRate < 0;
    const double rate = maximum ? summary.TotalMaxBitRate : summary.TotalAvgBitRate;
    // Converts bits per second to kilobytes per minute. For example, 1150000 bps gives 1150000 / 8
    // / 1024 * 60 ≈ 8422.9 KB, shown as "8.23 MB", while 96000 bps gives 703.125 KB, shown as "703
    // KB".
    const double kilobytes = rate / 8.0 / 1024.0 * 60.0;
    if (kilobytes > 1024.0)
        text += FormatText(maximum ? "Produces %.2f MB (MAX) per 1 minute." : "Produces %.2f MB (average) per 1 minute.",
                           kilobytes / 1024.0);
    else
        text += FormatText(maximum ? "Produces %.0f KB (MAX) per 1 minute." : "Produces %.0f KB (average) per 1 minute.",
                           kilobytes);
}

// Builds the output line, then the video, audio and size parts, each separated from the last by a
// blank line.
std::string GenerateDescription(const TMPEGConfig& config) {
    std::string text;
    const char* format = OutputLineFormat(config);
    if (format[0] != '\0')
        text += FormatText(format, config.GetOutputFileExtension().c_str());
    NewParagraph(text);
    AppendVideoPart(config, text);
    NewParagraph(text);
    AppendAudioPart(config, text);
    NewParagraph(text);
    AppendSizePart(config, text);
    return text;
}

} // namespace

std::string TMPEGConfig::GetWizardCategoryPath(const std::string& fileName) const {
    // The marker is checked on the raw name before expansion, and its presence anywhere in it
    // yields an empty path.
    if (WizardCategoryName.find("$$HIDE") != std::string::npos)
        return "";
    std::string path = ExpandText(WizardCategoryName);
    // A name with no backslash is filed under "Other". An empty name becomes "Other\" and then,
    // through the next step, "Other\" followed by the file's base name.
    if (path.find('\\') == std::string::npos)
        path = "Other\\" + path;
    // A path ending in a backslash names a folder, so the template is listed there under its
    // file's base name; for example, "DVD\" with "/t/ntsc.mcf" gives "DVD\ntsc".
    if (path.back() == '\\')
        path += BaseName(fileName);
    return path;
}

std::string TMPEGConfig::GetWizardSubFormatText() const {
    return ExpandText(WizardSubFormatName);
}

std::string TMPEGConfig::GetWizardCaptionText(const std::string& fileName) const {
    const std::string caption = ExpandText(WizardCaption);
    // An empty expanded caption falls back to the file's base name.
    return caption.empty() ? BaseName(fileName) : caption;
}

std::string TMPEGConfig::GetWizardDescriptionText() const {
    const std::string description = ExpandText(WizardDescription);
    // A text is built from the current settings only when the expanded description is empty.
    return description.empty() ? GenerateDescription(*this) : description;
}

} // namespace quillset
