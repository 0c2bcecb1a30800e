#include "app/multiplex_size.h"

#include <algorithm>
#include <cmath>

namespace quillset {

namespace {

// Header sizes as the multiplexer writes them.
constexpr int32_t kMPEG1PackHeader = 12;
constexpr int32_t kMPEG2PackHeader = 14;
constexpr int32_t kMPEG2PacketHeader = 9 + 3; // fixed part and the P-STD buffer field, every packet
constexpr int32_t kPTSBytes = 5;
constexpr int32_t kPTSDTSBytes = 10;
constexpr int32_t kVideoCDAudioPack = 2304;     // audio packs end in zero bytes up to the sector
constexpr int32_t kVideoCDSectorsPerSecond = 75;
constexpr double kSceneChangeSeconds = 4.0;     // a cut every this many seconds, on average
constexpr double kTwoPassAllowance = 1.01;      // the two-pass rate control ends within 1 % of its average
constexpr double kConstantAllowance = 1.002;    // constant rate: the last pictures' stuffing

// Bytes a private stream 1 packet spends on its substream header.
int32_t SubstreamHeaderBytes(TMPEGAudioEncoder_StreamType type) {
    switch (type) {
    case MPEGAudioEncoder_StreamType_Dolby_AC3:
        return 4;
    case MPEGAudioEncoder_StreamType_LinearPCM:
        return 7 + 3; // and up to one sample frame (at most 4 bytes) cut off at the pack's end
    default:
        return 0;
    }
}

TMultiplexLayout MPEG2Layout(const TMPEGConfig& config, int32_t packSize) {
    TMultiplexLayout layout;
    layout.PackSize = packSize;
    layout.VideoPayload = packSize - kMPEG2PackHeader - kMPEG2PacketHeader;
    layout.PictureStampBytes = kPTSDTSBytes;
    layout.AudioPayload =
        packSize - kMPEG2PackHeader - kMPEG2PacketHeader - kPTSBytes - SubstreamHeaderBytes(config.Audio.StreamType);
    layout.FixedPacks = 2;
    return layout;
}

// MPEG-1 packet headers are stuffed to their largest size: the standard buffer field and both
// time stamps for video, one for audio.
TMultiplexLayout MPEG1Layout(int32_t packSize, int32_t audioPackBytes) {
    TMultiplexLayout layout;
    layout.PackSize = packSize;
    layout.VideoPayload = packSize - kMPEG1PackHeader - (6 + 2 + kPTSDTSBytes);
    layout.AudioPayload = audioPackBytes - kMPEG1PackHeader - (6 + 2 + kPTSBytes);
    layout.FixedPacks = 4; // the Video-CD's header packs per stream, and their end packs
    return layout;
}

int64_t GroupLength(const TMPEGVideoConfig& video) {
    const int64_t i = std::max(video.GOP_I_FrameCount, 1);
    const int64_t p = std::max(video.GOP_P_FrameCount, 0);
    const int64_t b = p == 0 ? 0 : std::max(video.GOP_B_FrameCount, 0);
    return std::max<int64_t>(1, (p * (b + 1) + 1) * i);
}

} // namespace

TMultiplexLayout GetMultiplexLayout(const TMPEGConfig& config, bool dvdVideo) {
    switch (config.System.StreamType) {
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD: {
        TMultiplexLayout layout = MPEG1Layout(2324, kVideoCDAudioPack);
        layout.SectorsPerSecond = kVideoCDSectorsPerSecond;
        return layout;
    }
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_StillPicture:
        return MPEG1Layout(2324, kVideoCDAudioPack);
    case MPEGSystemEncoder_StreamType_MPEG1:
    case MPEGSystemEncoder_StreamType_MPEG1_VBR:
        return MPEG1Layout(2048, 2048);
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR: {
        TMultiplexLayout layout = MPEG2Layout(config, 2324);
        layout.GroupOpensPack = true;
        return layout;
    }
    default: {
        TMultiplexLayout layout = MPEG2Layout(config, 2048);
        layout.NavigationPacks = layout.GroupOpensPack =
            dvdVideo || config.System.StreamType == MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB;
        return layout;
    }
    }
}

double ExpectedGroupCount(const TMPEGConfig& config, int64_t frames, long double seconds) {
    const double groups = std::ceil(static_cast<double>(frames) / static_cast<double>(GroupLength(config.Video))) +
                          std::ceil(static_cast<double>(seconds) / kSceneChangeSeconds);
    return groups + std::sqrt(groups) / 2;
}

int64_t EstimateMultiplexedSize(const TMPEGConfig& config, bool dvdVideo, int64_t frames, long double seconds) {
    const TMultiplexLayout layout = GetMultiplexLayout(config, dvdVideo);
    const TMPEGConfig_RateSummary summary = config.GetRateSummary(MPEGRateFlag_NoOverhead);
    long double packs = layout.FixedPacks;
    if (OutputHasVideo(config.OutputStreamType)) {
        const TMPEGVideoConfig_RateSettings& video = summary.Video;
        long double rate = video.IsCBR || video.AvgBitRate >= 0 ? video.AvgBitRate : video.MaxBitRate;
        rate *= config.Video.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS ? kTwoPassAllowance
                                                                                         : kConstantAllowance;
        const long double bytes = rate * seconds / 8 + static_cast<long double>(frames) * layout.PictureStampBytes;
        const double groups = ExpectedGroupCount(config, frames, seconds);
        // The pack that ends a group is padded where the next group must open a pack: half of
        // one on average.
        const double packsPerGroup = (layout.NavigationPacks ? 1 : 0) + (layout.GroupOpensPack ? 0.5 : 0);
        packs += bytes / layout.VideoPayload + groups * packsPerGroup;
    }
    if (OutputHasAudio(config.OutputStreamType))
        packs += static_cast<long double>(summary.AudioAvgBitRate) * seconds / 8 / layout.AudioPayload;
    if (layout.SectorsPerSecond > 0)
        packs = std::max(packs, std::ceil(seconds * layout.SectorsPerSecond) + layout.FixedPacks +
                                    layout.SectorsPerSecond / 4);
    // The last pack may be followed by the end code.
    return static_cast<int64_t>(std::ceil(packs)) * layout.PackSize + 4;
}

} // namespace quillset
