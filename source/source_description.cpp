/*
 * Opens a source through the reader plug-in list and describes it as text lines. A picture file
 * that the plug-ins reject falls back to the sequence reader. The lines give the plug-in name and
 * info, the byte size of a regular file, and the member range when there is more than one member.
 * One line follows for each video and audio stream. Each optional property comes from a query that
 * may fail, and a failed query either leaves that part out or prints "unknown".
 */
#include "source/source_description.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <numeric>

#include "source/plugin/plugin_list.h"
#include "source/plugin/plugin_queries.h"
#include "source/seq/seq_plugin.h"

namespace quillset {

namespace {

// The picture kinds that a picture sequence may be made of.
bool IsPictureFile(const std::string& path) {
    return VFHasExtensionIn(path, {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".tga"});
}

// Duration is count*scale/rate. For example, 300 frames at 30000/1001 give "10.010 s".
std::string Seconds(int64_t count, uint64_t rate, uint64_t scale) {
    if (rate == 0 || scale == 0)
        return "duration unknown";
    return FormatText("%.3f s", static_cast<double>(count) * static_cast<double>(scale) / static_cast<double>(rate));
}

std::string Rate(uint32_t rate, uint32_t scale) {
    if (rate == 0 || scale == 0)
        return "rate unknown";
    // For example, 30000/1001 prints "29.97 fps (30000/1001)".
    return FormatText("%.6g fps (%u/%u)", static_cast<double>(rate) / scale, rate, scale);
}

std::string Ratio(uint32_t numerator, uint32_t denominator) {
    // 1920 and 1080 reduce by gcd 120 to "16:9". The gcd is 0 only when both values are 0, which
    // gives "?".
    const uint32_t g = std::gcd(numerator, denominator);
    return g == 0 ? "?" : FormatText("%u:%u", numerator / g, denominator / g);
}

const char* FieldOrderText(TVF_FieldOrder order) {
    switch (order) {
    case VF_FieldOrder_Progressive: return "progressive";
    case VF_FieldOrder_TopFieldFirst: return "top field first";
    case VF_FieldOrder_BottomFieldFirst: return "bottom field first";
    // Any value other than the three fixed orders is reported as changing.
    default: return "field order changes";
    }
}

std::string ChannelText(uint64_t mask) {
    // Bits 0 to 10 have names, and higher bits print their number. Mask 0x3 gives "FL FR", and bit
    // 40 gives "speaker40".
    static const char* const kNames[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
    std::string text;
    for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit & 1) == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += bit < 11 ? kNames[bit] : FormatText("speaker%d", bit);
    }
    return text;
}

std::string VideoLine(TVFFile& file) {
    const TVF_StreamInfo_Video& v = file.GetVideoInfo();
    const int64_t frames = VFVideoLength(file);
    std::string line = FormatText("video: %ux%u, %s", v.dwWidth, v.dwHeight, Rate(v.dwRate, v.dwScale).c_str());
    // The signed length is compared as unsigned against the unknown-length marker.
    if (static_cast<uint64_t>(frames) == VF_UNKNOWN_LENGTH)
        line += ", length unknown (a pipe)";
    else
        line += FormatText(", %" PRId64 " frames, %s", frames, Seconds(frames, v.dwRate, v.dwScale).c_str());
    if (const std::string format = VFQueryFormatText(file, VF_STREAM_VIDEO); !format.empty())
        line += ", " + format;
    TVF_FieldOrder order;
    // A failed query prints "field order unknown" rather than leaving the part out.
    line += VFQueryFieldOrder(file, order) ? std::string(", ") + FieldOrderText(order) : ", field order unknown";
    TVF_Aspect aspect{};
    if (VFQueryAspect(file, aspect)) {
        if (aspect.PictureNumerator != 0 && aspect.PictureDenominator != 0)
            line += ", picture aspect " + Ratio(aspect.PictureNumerator, aspect.PictureDenominator);
        if (aspect.SampleNumerator != 0 && aspect.SampleDenominator != 0)
            line += ", pixel aspect " + Ratio(aspect.SampleNumerator, aspect.SampleDenominator);
    }
    TVF_TimeBase timeBase{};
    // Only the success of the time-base query is used. Its contents are not printed.
    if (VFQueryTimeBase(file, timeBase))
        line += ", variable frame rate";
    return line;
}

std::string AudioLine(TVFFile& file) {
    const TVF_StreamInfo_Audio& a = file.GetAudioInfo();
    const int64_t samples = VFAudioLength(file);
    std::string format = VFQueryFormatText(file, VF_STREAM_AUDIO);
    if (format.empty())
        format = FormatText("%u-bit", a.dwBitsPerSample);
    std::string line = FormatText("audio: %s, %.6g Hz, %u channel%s", format.c_str(),
                                  a.dwScale != 0 ? static_cast<double>(a.dwRate) / a.dwScale : 0.0, a.dwChannels,
                                  a.dwChannels == 1 ? "" : "s");
    uint64_t mask = 0;
    if (VFQueryChannelLayout(file, mask))
        line += " (" + ChannelText(mask) + ")";
    if (static_cast<uint64_t>(samples) == VF_UNKNOWN_LENGTH)
        return line + ", length unknown (a pipe)";
    return line + FormatText(", %" PRId64 " samples, %s", samples, Seconds(samples, a.dwRate, a.dwScale).c_str());
}

TVFFile* OpenAnySource(const std::string& path) {
    const uint32_t kinds = VF_STREAM_VIDEO | VF_STREAM_AUDIO;
    try {
        // Only an EVFFileError on a file with a picture extension falls through to the sequence
        // reader. Any other exception, or any other file, is rethrown.
        return VFPluginList().OpenNativeFile(path, kinds);
    } catch (const EVFFileError&) {
        if (!IsPictureFile(path))
            throw;
    }
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(path);
    // The sequence reader is asked for by its class GUID, since it is not picked by ordinary
    // opening.
    return VFPluginList().OpenFileWithClass(identifier, kinds, SequencePluginClassGUID);
}

} // namespace

std::vector<std::string> DescribeSource(const std::string& path) {
    TVFFileRef file(OpenAnySource(path));
    const TVF_PluginClass& plugin = file->GetItem().GetClass();
    std::vector<std::string> lines;
    lines.push_back(FormatText("plug-in %s: %s", plugin.Name.c_str(), file->GetItem().GetInfo().cPluginInfo));
    struct stat status;
    // Standard input is skipped, and pipes or devices give no size line.
    if (path != "-" && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        lines.push_back(FormatText("size: %" PRId64 " bytes", static_cast<int64_t>(status.st_size)));
    // The files line appears only when the source has more than one member, as a picture sequence
    // does.
    if (const std::vector<std::string> members = VFQueryMemberNames(*file); members.size() > 1)
        lines.push_back(FormatText("files: %zu, %s to %s", members.size(), members.front().c_str(),
                                   members.back().c_str()));
    if (file->HasStream(VF_STREAM_VIDEO))
        lines.push_back(VideoLine(*file));
    if (file->HasStream(VF_STREAM_AUDIO))
        lines.push_back(AudioLine(*file));
    return lines;
}

} // namespace quillset
