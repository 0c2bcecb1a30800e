/*
 * Registers the persistent property tables of the encode job and its loudness-normalisation and
 * chapter objects, and answers questions about the job's output: per-track file names, whether a
 * WAVE side file is possible, the output type label, the WAVE format, and which native source
 * files are missing. Loading and saving are passed through to the encode-job file functions. Each
 * table entry binds a member to its stream name, with a default where one is given.
 */
#include "config/job/encode_job.h"

#include <sys/stat.h>

#include "config/job/encode_job_file.h"
#include "config/persist/property_info.h"

namespace quillset {

namespace {

using Job = TMPEGEncodeJob;
using LoudnessNormalization = TMPEGEncodeJob_LoudnessNormalization;
using Chapters = TMPEGEncodeJob_Chapters;

constexpr TPropertyInfo kLoudnessNormalizationProperties[] = {
    BooleanProperty<&LoudnessNormalization::Enabled>("Enabled", false),
    FloatProperty<&LoudnessNormalization::TargetLoudness>("TargetLoudness", -23.0),
    FloatProperty<&LoudnessNormalization::TruePeakCeiling>("TruePeakCeiling", -1.0),
};

constexpr TPropertyInfo kChaptersProperties[] = {
    BooleanProperty<&Chapters::AtTrackStarts>("AtTrackStarts", true),
    FloatProperty<&Chapters::Interval>("Interval", 0.0),
    StringProperty<&Chapters::Times>("Times"),
};

constexpr TPropertyInfo kJobProperties[] = {
    ObjectProperty<&Job::MPEG>("MPEG"),
    CollectionProperty<&Job::SourceList>("SourceList"),
    EnumProperty<&Job::OutputFileType>("OutputFileType", MPEGEncodeJob_OutputFileType_Info,
                                       MPEGEncodeJob_OutputFileType_SingleFile),
    StringProperty<&Job::OutputFileName>("OutputFileName"),
    StringProperty<&Job::OutputFolderName>("OutputFolderName"),
    BooleanProperty<&Job::OutputOptionWaveFile>("OutputOptionWaveFile", false),
    ObjectProperty<&Job::LoudnessNormalization>("LoudnessNormalization"),
    ObjectProperty<&Job::Chapters>("Chapters"),
};

// Any failure of stat counts as absent, including a path that exists but cannot be examined.
bool FileExists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

const TClassInfo& LoudnessNormalization::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_LoudnessNormalization", &TPersistent::StaticClassInfo(),
                                 kLoudnessNormalizationProperties};
    return info;
}

const TClassInfo& Chapters::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Chapters", &TPersistent::StaticClassInfo(), kChaptersProperties};
    return info;
}

const TClassInfo& TMPEGEncodeJob::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob", &TPersistent::StaticClassInfo(), kJobProperties};
    return info;
}

void TMPEGEncodeJob::LoadFromFile(const std::string& fileName, std::vector<std::string>* notes) {
    LoadMPEGEncodeJobFromFile(fileName, *this, notes);
}

void TMPEGEncodeJob::SaveToFile(const std::string& fileName) const {
    SaveMPEGEncodeJobToFile(fileName, *this);
}

// Modes other than multi return OutputFileName unchanged. In multi mode, the name is the folder
// plus a slash, then the track index zero-padded to two digits, then the caption with each '/'
// turned into '_' so it cannot add folders. Track 3 captioned "A/B" with extension mpg in folder
// "out" gives "out/Movie_03 (A_B).mpg".
std::string TMPEGEncodeJob::GetTrackOutputFileName(int mode, int trackIndex) const {
    if (mode != MPEGEncodeJob_TrackOutputName_Multi)
        return OutputFileName;
    std::string folder = OutputFolderName;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string caption = SourceList[trackIndex].Caption;
    for (char& c : caption)
        if (c == '/')
            c = '_';
    const std::string extension = MPEG.GetOutputFileExtension();
    return folder + FormatText("Movie_%.2d (%s).%s", trackIndex, caption.c_str(), extension.c_str());
}

// Only stream types that carry audio qualify. System outputs always allow a WAVE file, and
// elementary outputs allow one unless the audio is linear PCM.
bool TMPEGEncodeJob::CanMakeWaveFile() const {
    switch (MPEG.OutputStreamType) {
    case MPEG_OutputStreamType_AudioOnly:
    case MPEG_OutputStreamType_VideoAudio:
    case MPEG_OutputStreamType_System_AudioOnly:
    case MPEG_OutputStreamType_System_VideoAudio:
        // Linear PCM in an elementary stream is written as a WAVE file already.
        return IsSystemOutput(MPEG.OutputStreamType) ||
               MPEG.Audio.StreamType != MPEGAudioEncoder_StreamType_LinearPCM;
    default:
        return false;
    }
}

// Video plus audio joins both extensions with "+". System types give "mpg", or an empty text when
// the system stream type is elementary. The text is bracketed whenever it names more than one
// file, for example when "+wav" is appended.
std::string TMPEGEncodeJob::GetOutputTypeText() const {
    std::string text;
    bool several = false;
    switch (MPEG.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
        text = MPEG.Video.GetFileExtension();
        break;
    case MPEG_OutputStreamType_AudioOnly:
        text = MPEG.Audio.GetFileExtension();
        break;
    case MPEG_OutputStreamType_VideoAudio:
        text = std::string(MPEG.Video.GetFileExtension()) + "+" + MPEG.Audio.GetFileExtension();
        several = true;
        break;
    default:
        text = MPEG.System.StreamType == MPEGSystemEncoder_StreamType_ElementaryStream ? "" : "mpg";
        break;
    }
    if (OutputOptionWaveFile && CanMakeWaveFile()) {
        text += "+wav";
        several = true;
    }
    return several ? "[" + text + "]" : text;
}

TWavePCMFormat TMPEGEncodeJob::GetWaveFormat() const {
    TWavePCMFormat format;
    format.FormatTag = WaveFormatTag_PCM;
    // ChannelMode 3 gives one channel and any other value gives two. Samples are always 16-bit, so
    // 48000 Hz stereo gives BlockAlign 4 and 192000 bytes per second.
    format.Channels = MPEG.Audio.ChannelMode == 3 ? 1 : 2;
    format.SamplesPerSec = static_cast<uint32_t>(MPEG.Audio.SamplingFrequency);
    format.BitsPerSample = 16;
    format.BlockAlign = static_cast<uint16_t>(format.Channels * 2);
    format.AvgBytesPerSec = format.SamplesPerSec * format.BlockAlign;
    return format;
}

// Only sources with a native path are checked; others are skipped. Each missing entry records the
// track index, caption and path.
std::vector<TMPEGEncodeJob_MissingSource> TMPEGEncodeJob::FindMissingSources() const {
    std::vector<TMPEGEncodeJob_MissingSource> missing;
    for (int i = 0; i < SourceList.Count(); ++i) {
        const TVFS_FileAccessIdentifier& identifier = SourceList[i].SourceFileAccessIdentifier;
        if (!identifier.IsNativeFile())
            continue;
        const std::string path = identifier.GetNativePath();
        if (!FileExists(path))
            missing.push_back({i, SourceList[i].Caption, path});
    }
    return missing;
}

} // namespace quillset
