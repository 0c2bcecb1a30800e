/*
 * Estimates output file sizes from a configuration's rates and plans the file names an encode
 * writes. PlanOutputFiles chooses the main, second and WAVE names by output stream type, sizes
 * each one, and appends one disk-space request per distinct file. BuildDiskCapacityMessage then
 * sums such requests per mount point for the not-enough-space message. The extension helpers treat
 * only the last "/" as the folder boundary.
 */
#include "app/output_planning.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sys/stat.h>

#include "config/model/mpeg_config.h"
#include "stream/exceptions.h"
#include "stream/file_stream.h"

namespace quillset {

namespace {

constexpr int64_t kMaxMargin = 10485760;

} // namespace

int64_t EstimateFileSize(const TMPEGConfig_RateSummary& summary, double seconds) {
    // The average rate is used unless it is negative on a non-constant output, in which case the
    // maximum is used.
    const double rate =
        summary.IsConstant || summary.TotalAvgBitRate >= 0 ? summary.TotalAvgBitRate : summary.TotalMaxBitRate;
    const auto bytes = static_cast<int64_t>(std::ceil(seconds * rate / 8));
    // A 5% margin capped at kMaxMargin: 60 s at 1,000,000 bit/s is 7,500,000 bytes plus 375,000;
    // two hours at 8,000,000 bit/s is 7.2e9 bytes, whose 5% exceeds the cap, so only 10,485,760 is
    // added.
    const auto margin = static_cast<int64_t>(std::ceil(static_cast<double>(bytes) * 0.05));
    return bytes + std::min(kMaxMargin, std::max<int64_t>(0, margin));
}

int64_t EstimateWaveFileSize(const TMPEGAudioConfig& audio, double seconds) {
    // ChannelMode 3 gives one channel, any other value two; samples are 16-bit, so 60 s of 48,000
    // Hz stereo is 11,520,000 bytes.
    const int32_t channels = audio.ChannelMode == 3 ? 1 : 2;
    return static_cast<int64_t>(std::ceil(channels * static_cast<double>(audio.SamplingFrequency) * 16 * seconds / 8));
}

std::string FormatDuration(double seconds) {
    // Negative durations show as zero; 3725 seconds gives "01:02:05", the precision padding each
    // field to two digits.
    const auto total = static_cast<int64_t>(std::max(0.0, seconds));
    return FormatText("%.2lld:%.2lld:%.2lld", static_cast<long long>(total / 3600),
                      static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
}

bool CanMakeWaveFile(const TMPEGConfig& config) {
    // An elementary-stream output whose audio is already Linear PCM gets no extra WAVE file.
    return OutputHasAudio(config.OutputStreamType) &&
           !(!IsSystemOutput(config.OutputStreamType) &&
             config.Audio.StreamType == MPEGAudioEncoder_StreamType_LinearPCM);
}

std::string GetDriveOfPath(const std::string& path) {
    return GetMountPointOfPath(path);
}

std::string BuildDiskCapacityMessage(const std::vector<TRequestDiskCapacitySizeItem>& requests) {
    std::map<std::string, int64_t> drives;
    int64_t total = 0;
    for (const auto& request : requests) {
        // The map groups requests per mount point and lists the drives in sorted order.
        drives[GetDriveOfPath(request.FileName)] += request.Size;
        total += request.Size;
    }
    // Sizes round up: a request of 1.75 MB needs 2 MB, not 1.
    auto roundUp = [](int64_t size, int64_t unit) { return static_cast<long long>((size + unit - 1) / unit); };
    std::string text = "There is not enough space on HDD.\r\n\r\n";
    for (const auto& [drive, size] : drives) {
        text += FormatText("In %s drive, you need %lldGB (%lldMB) as free space.", drive.c_str(),
                           roundUp(size, 1073741824), roundUp(size, 1048576));
        const int64_t free = GetFreeDiskSpace(drive);
        // A negative free size is taken as unknown and left out of that drive's line.
        if (free >= 0)
            text += FormatText(" It has %lldMB free.", static_cast<long long>(free / 1048576));
        text += "\r\n";
    }
    text += FormatText("\r\nYou need total %lldGB (%lldMB) as free space.", roundUp(total, 1073741824),
                       roundUp(total, 1048576));
    return text;
}

bool HasFileExtension(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // The dot must come after the last "/", not end the name and not start the file part:
    // "/a/c.mpg" has one, while "/a/.cfg", "/a/b." and "/a.b/c" do not.
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < name.size() &&
           dot != (slash == std::string::npos ? 0 : slash + 1);
}

std::string ChangeFileExtension(const std::string& name, const std::string& extension) {
    if (!HasFileExtension(name))
        return name + "." + extension;
    return name.substr(0, name.find_last_of('.') + 1) + extension;
}

TOutputFileInfo PlanOutputFiles(const TMPEGConfig& config, const std::string& name, double seconds, bool waveFile,
                                 std::vector<TRequestDiskCapacitySizeItem>& requests) {
    TOutputFileInfo info;
    // The WAVE file is planned only when the configuration allows one, whatever waveFile says.
    const bool wave = waveFile && CanMakeWaveFile(config);
    // Separate streams give two files, the video sized without audio and the audio without video.
    if (config.OutputStreamType == MPEG_OutputStreamType_VideoAudio) {
        info.MainFileName = ChangeFileExtension(name, config.Video.GetFileExtension());
        info.MainFileSize = EstimateFileSize(config.GetRateSummary(MPEGRateFlag_NoAudio), seconds);
        info.SecondFileName = ChangeFileExtension(name, config.Audio.GetFileExtension());
        info.SecondFileSize = EstimateFileSize(config.GetRateSummary(MPEGRateFlag_NoVideo), seconds);
    } else {
        const std::string extension = config.GetOutputFileExtension();
        // The user's own extension is kept unless a WAVE file is planned or the name has none.
        info.MainFileName = wave || !HasFileExtension(name) ? ChangeFileExtension(name, extension) : name;
        info.MainFileSize = EstimateFileSize(config.GetRateSummary(0), seconds);
        // The second file mirrors the main one, so the check below adds no second request.
        info.SecondFileName = info.MainFileName;
        info.SecondFileSize = info.MainFileSize;
    }
    if (wave) {
        info.WaveFileName = ChangeFileExtension(name, "wav");
        info.WaveFileSize = EstimateWaveFileSize(config.Audio, seconds);
    }
    requests.push_back({info.MainFileName, info.MainFileSize});
    if (info.SecondFileName != info.MainFileName)
        requests.push_back({info.SecondFileName, info.SecondFileSize});
    if (!info.WaveFileName.empty())
        requests.push_back({info.WaveFileName, info.WaveFileSize});
    return info;
}

} // namespace quillset
