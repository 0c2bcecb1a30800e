/*
 * Produces the sound and the final system stream of a joined farm encode. EncodeWholeSound reruns
 * the job as a sound-only encode. PlannedSound wraps it with a reuse check against a JSON record
 * of the file's size and SHA-256, so a repeated join skips a sound that is already complete.
 * MultiplexJoined then feeds the joined video and that sound to the system encoder. The sound's
 * record uses the segment record format with index -1.
 */
#include "app/farm/segment_mux.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>

#include "app/encode_run.h"
#include "app/farm/segment_plan.h"
#include "app/farm/sha256.h"
#include "app/job_movie.h"
#include "app/job_run.h"
#include "app/settings.h"
#include "config/job/encode_job.h"
#include "encoder/mux/stream_kinds.h"
#include "encoder/mux/system_encoder.h"
#include "stream/atomic_file.h"
#include "stream/file_stream.h"

namespace quillset {

namespace {

// Reads the whole file, as bytes, into a string for the JSON reader.
std::string SaveableText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string EncodeWholeSound(TMPEGEncodeJob& job, const std::string& baseName, const TApplicationSettings& settings) {
    if (!OutputHasAudio(job.MPEG.OutputStreamType))
        return {};
    // An alias, not a copy: the caller's job is switched to sound-only output and stays that way
    // after the call.
    TMPEGEncodeJob& soundJob = job;
    soundJob.MPEG.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    TEncodeRunOptions options = MakeJobRunOptions(soundJob, settings);
    options.OutputName = baseName;
    // Only the single elementary sound file is wanted, so per-track names, wave output, chapters
    // and a log beside the output are all turned off.
    options.TrackOutputNames.clear();
    options.WaveFile = false;
    options.Chapters = {};
    options.LogNextToOutput = false;
    TEncodeRun run(soundJob.MPEG, options);
    const TEncodeSummary summary = RunEncodeJob(run, soundJob, settings);
    // An aborted run, or one that produced no file, must not pass for a finished sound.
    if (summary.Aborted || summary.Files.empty())
        throw Exception("the sound's encode was stopped");
    return summary.Files.front().FileName;
}

std::string PlannedSound(TMPEGEncodeJob& job, const TSegmentPlan& plan, const TApplicationSettings& settings) {
    if (!OutputHasAudio(job.MPEG.OutputStreamType))
        return {};
    const std::string expected = plan.Sound + "." + job.MPEG.Audio.GetFileExtension();
    const std::string recordName = plan.Sound + ".json";
    std::error_code error;
    // Reuse needs both files to exist, a size equal to the recorded one and a matching SHA-256.
    // Any other case falls through to a new encode.
    if (std::filesystem::exists(recordName, error) && std::filesystem::exists(expected, error)) {
        try {
            const TSegmentRecord record = SegmentRecordFromJson(SaveableText(recordName));
            if (record.Size == static_cast<int64_t>(std::filesystem::file_size(expected)) &&
                record.Sha256 == Sha256OfFile(expected))
                return expected;
        } catch (const Exception&) {
            // A damaged record: the sound is encoded again.
        }
    }
    // The old record is removed before encoding starts, so a task that dies mid-encode leaves no
    // record vouching for a partial sound.
    std::filesystem::remove(recordName, error);
    const std::string sound = EncodeWholeSound(job, plan.Sound, settings);
    TSegmentRecord record;
    // -1 is outside every segment index, since the plan's tiling numbers segments from 0.
    record.Index = -1;
    record.Size = static_cast<int64_t>(std::filesystem::file_size(sound));
    record.Sha256 = Sha256OfFile(sound);
    // A record is written only when the file got the expected name. Otherwise the next join finds
    // no match and encodes the sound again.
    if (sound == expected)
        SaveFileAtomically(recordName, SegmentRecordToJson(record));
    return sound;
}

void MultiplexJoined(const TMPEGEncodeJob& job, const std::string& videoName, const std::string& soundName,
                     const std::string& outputName, bool dvdVideo) {
    TMPEGSystemEncoder_EncodeConfig config = job.MPEG.GetSystemEncodeConfig();
    // Only an MPEG-2 program stream is switched to the DVD VOB form; other stream types ignore
    // `dvdVideo`.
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
    // The output name appears only once the file is complete. If the rename fails, the partial
    // file is removed and an error is raised.
    if (std::rename(partName.c_str(), outputName.c_str()) != 0) {
        std::remove(partName.c_str());
        throw EFCreateError("File " + outputName + " can not be created.");
    }
}

} // namespace quillset
