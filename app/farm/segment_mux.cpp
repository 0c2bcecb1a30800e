#include "app/farm/segment_mux.h"

#include <cstdio>
#include <memory>

#include "app/encode_run.h"
#include "app/job_movie.h"
#include "app/job_run.h"
#include "app/settings.h"
#include "config/job/encode_job.h"
#include "encoder/mux/stream_kinds.h"
#include "encoder/mux/system_encoder.h"
#include "stream/file_stream.h"

namespace quillset {

std::string EncodeWholeSound(TMPEGEncodeJob& job, const std::string& baseName, const TApplicationSettings& settings) {
    if (!OutputHasAudio(job.MPEG.OutputStreamType))
        return {};
    TMPEGEncodeJob& soundJob = job;
    soundJob.MPEG.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    TEncodeRunOptions options = MakeJobRunOptions(soundJob, settings);
    options.OutputName = baseName;
    options.TrackOutputNames.clear();
    options.WaveFile = false;
    options.Chapters = {};
    options.LogNextToOutput = false;
    TEncodeRun run(soundJob.MPEG, options);
    const TEncodeSummary summary = RunEncodeJob(run, soundJob, settings);
    if (summary.Aborted || summary.Files.empty())
        throw Exception("the sound's encode was stopped");
    return summary.Files.front().FileName;
}

void MultiplexJoined(const TMPEGEncodeJob& job, const std::string& videoName, const std::string& soundName,
                     const std::string& outputName, bool dvdVideo) {
    TMPEGSystemEncoder_EncodeConfig config = job.MPEG.GetSystemEncodeConfig();
    if (dvdVideo && config.StreamType == MPEGSystemEncoder_StreamType_MPEG2_Program)
        config.StreamType = MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB;
    const std::string partName = outputName + ".part";
    {
        TLargeFileStream output(partName, FILE_ATTRIBUTE_NORMAL, fmCreate);
        TLargeFileStream video(videoName, FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyWrite);
        std::unique_ptr<TLargeFileStream> sound;
        TMPEGSystemEncoder system(&output, config);
        system.GetEngine()->AddStream({MPEGSystemEncoder_StreamKind_MPEGVideo, 0, 0}, &video);
        if (!soundName.empty()) {
            sound = std::make_unique<TLargeFileStream>(soundName, FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyWrite);
            const uint8_t kind = GetStreamKindOfAudioType(job.MPEG.GetAudioEncodeConfig().StreamType);
            system.GetEngine()->AddStream({kind, 0, 0}, sound.get());
        }
        system.BeginEncode();
        system.EndEncode();
    }
    if (std::rename(partName.c_str(), outputName.c_str()) != 0) {
        std::remove(partName.c_str());
        throw EFCreateError("File " + outputName + " can not be created.");
    }
}

} // namespace quillset
