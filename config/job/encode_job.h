// The encode job: what one encode run turns into output files. It owns a copy of the encoding
// configuration, the ordered list of tracks and says where the output goes. Jobs are kept in
// project files (".qsp"), see encode_job_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/job/encode_job_source.h"
#include "config/model/mpeg_config.h"
#include "config/persist/persistent.h"
#include "encoder/audio/lpcm/wave_file.h"

namespace quillset {

// Modes of GetTrackOutputFileName.
constexpr int MPEGEncodeJob_TrackOutputName_Single = 0; // OutputFileName
constexpr int MPEGEncodeJob_TrackOutputName_Multi = 1;  // one file per track in OutputFolderName

// A track whose source file is missing (see FindMissingSources).
struct TMPEGEncodeJob_MissingSource {
    int TrackIndex = 0; // from 0
    std::string Caption;
    std::string FileName;
};

// Loudness normalisation of the sound, off by default. Each track is measured on its own
// (integrated loudness and true peak of the part the job uses) and its volume set so that it
// plays at TargetLoudness (LUFS) with its true peak at or under TruePeakCeiling (dBTP); the
// tracks of a disc then play equally loud. One setting for the job, not per track: the target
// belongs to the production (its disc, its audience), and a track keeps its own Volume as a
// trim on top of it.
class TMPEGEncodeJob_LoudnessNormalization : public TPersistent {
public:
    TMPEGEncodeJob_LoudnessNormalization() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool Enabled = false;
    double TargetLoudness = -23.0;
    double TruePeakCeiling = -1.0;
};

// The chapter points of the job's disc. Each point starts a closed GOP with a sequence header in
// the video (and so a navigation pack on a DVD-Video stream), and an authored disc lets the viewer
// jump there. The first picture of the job is always one. Without an interval and without listed
// times the encode is the same as a job without chapters.
class TMPEGEncodeJob_Chapters : public TPersistent {
public:
    TMPEGEncodeJob_Chapters() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool AtTrackStarts = true; // every track's first picture
    double Interval = 0.0;     // seconds between points within each track, from its start; 0: none
    // Points on the job's timeline: seconds from its start, separated by commas ("300,612.5").
    std::string Times;
};

class TMPEGEncodeJob : public TPersistent {
public:
    TMPEGEncodeJob() { ResetDefaults(); }

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    // Project files (LoadMPEGEncodeJobFromFile in encode_job_file.h tells what they raise).
    // Loading replaces this job only when the file could be read; otherwise the job is left as it
    // was. Properties that cannot be read (unknown to this version, or of a wrong type) are
    // skipped. When notes is given it receives one line per skipped property and per track whose
    // source file does not exist, each naming the file.
    void LoadFromFile(const std::string& fileName, std::vector<std::string>* notes = nullptr);
    // Replaces the file atomically: a failed save leaves the old file as it was.
    void SaveToFile(const std::string& fileName) const;

    // Mode 0: OutputFileName. Mode 1: OutputFolderName with a trailing "/" ensured (nothing added
    // to an empty folder), then "Movie_%.2d (%s).%s" with the track index from 0, the track's
    // Caption ("/" replaced by "_", so that a caption never names another folder) and the
    // configuration's output extension.
    std::string GetTrackOutputFileName(int mode, int trackIndex) const;
    // The output holds audio, and is not Linear PCM in an elementary stream (a WAVE already).
    bool CanMakeWaveFile() const;
    // The output's extensions: "m2v", "mpg", "[m2v+wav]", "[mpg+wav]" and so on.
    std::string GetOutputTypeText() const;
    // The extra WAVE file: 16-bit PCM at the configuration's sampling frequency, one channel for
    // mono (channel mode 3), else two.
    TWavePCMFormat GetWaveFormat() const;

    // The tracks whose source is a native file that does not exist (any more), in track order.
    std::vector<TMPEGEncodeJob_MissingSource> FindMissingSources() const;

    TMPEGConfig MPEG;
    TMPEGEncodeJob_SourceList SourceList;
    TMPEGEncodeJob_OutputFileType OutputFileType{};
    std::string OutputFileName;   // SingleFile: the output
    std::string OutputFolderName; // MultiFile: the folder of the per-track outputs
    bool OutputOptionWaveFile = false;
    TMPEGEncodeJob_LoudnessNormalization LoudnessNormalization;
    TMPEGEncodeJob_Chapters Chapters;
};

} // namespace quillset
