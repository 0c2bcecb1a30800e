// Fills a job for the planning tests: MPEG-1 CBR 4000000 bit/s video at 25 frames/s and
// MPEG audio layer II 224000 bit/s stereo at 44100 Hz, in an MPEG-1 system stream unless the
// output type says otherwise, with tracks of the given length.
#pragma once

#include <string>

#include "config/job/encode_job.h"

namespace quillset::testing {

inline void FillPlanningJob(TMPEGEncodeJob& job, TMPEGConfig_OutputStreamType type, double seconds, int tracks = 1) {
    TMPEGConfig& config = job.MPEG;
    config.OutputStreamType = type;
    config.System.StreamType =
        IsSystemOutput(type) ? MPEGSystemEncoder_StreamType_MPEG1 : MPEGSystemEncoder_StreamType_ElementaryStream;
    config.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG1;
    config.Video.FrameRate = 3; // 25 frames/s
    config.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    config.Video.CBR_BitRate = 4000000;
    config.Video.MaxBitRate = 0; // no upper limit of its own
    config.Video.MinBitRate = 0;
    config.Video.MinAvgBitRate = 0;
    config.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    config.Audio.SamplingFrequency = 44100;
    config.Audio.ChannelMode = 0;
    config.Audio.BitRate = 224000;
    for (int i = 0; i < tracks; ++i) {
        TMPEGEncodeJob_Source& track = job.SourceList.Add();
        track.Caption = "Clip " + std::to_string(i);
        track.SourceRange.StartTime = 0;
        track.SourceRange.EndTime = seconds;
    }
}

} // namespace quillset::testing
