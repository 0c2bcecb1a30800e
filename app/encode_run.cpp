/*
 * Drives an encode from a movie source to finished output files. It plans the outputs (one for the
 * whole movie, or one per track), reserves their disk space and creates each file under its part
 * name. For each output in turn it builds the system, video and audio encoders, runs any analysis
 * passes, then the encoding pass, and finally publishes the files, leaves them partial, or
 * discards them. Pictures are pushed one frame at a time, while sound is delivered in blocks
 * running up to kAudioLeadFrames frames ahead. A stop requested through the static AbortRequested
 * flag, or caused by a nearly full disk, ends the streams together and finishes them. Progress,
 * notes, status, previews and log lines leave through the run's callbacks.
 */
#include "app/encode_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/encode_preview.h"
#include "app/encoder_factory.h"
#include "app/movie.h"
#include "app/output_planning.h"
#include "app/output_safety.h"
#include "config/model/mpeg_tables.h"
#include "encoder/audio/lpcm/lpcm_encoder.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/processor.h"
#include "encoder/mux/mpeg_system_base.h"
#include "encoder/mux/stream_kinds.h"
#include "encoder/mux/system_encoder.h"
#include "encoder/video/video_encoder.h"
#include "encoder/framework/audio_types.h"
#include "stream/file_stream.h"
#include "stream/safe_disk_capacity_stream.h"
#include "stream/temp_file.h"

namespace quillset {

// Static, so one request stops every run at its next check. Begin does not reset it; only
// ClearAbort does.
std::atomic<bool> TEncodeRun::AbortRequested{false};

namespace {

// Added on top of the motion cache's own limit, both in the disk request and in the size reserved
// for the cache stream.
constexpr int64_t kMotionCacheSlack = 1048576; // reserved beyond the motion cache's limit
constexpr int32_t kAudioLeadFrames = 10;   // the sound runs this many frames ahead of the pictures
// With 16-bit samples this gives 16384/(2 × channels) sample times per block: 4096 for stereo,
// 8192 for mono.
constexpr int32_t kMaxAudioBlockBytes = 16384;
// Free space below which an encode that outgrew its reserve stops and finishes its streams.
constexpr int64_t kLowSpaceMargin = 16 * 1048576;

int64_t NowMilliseconds() {
    using namespace std::chrono;
    // A steady clock, so elapsed and remaining times are unaffected by changes to the wall clock.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    // Compares device and inode, so two different paths or hard links to one file match. A name
    // that does not exist yet never matches.
    struct stat first{};
    struct stat second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A stop of the encode: the streams are finished (or, during the analysis pass, nothing is kept).
struct TEncodeStopped {};

} // namespace

// Log can be reached from encoder OnLog callbacks; the mutex keeps each line whole in the file.
struct TLogFile {
    std::mutex Lock;
    std::ofstream Out;
};


// One output file: written under its ".part" name, locked, known to the signal handler.
struct TOutputFile {
    std::string FileName;
    std::unique_ptr<TOutputLock> Lock;
    std::unique_ptr<TLargeSafeDiskCapacitySizeStream> Stream;
    // The registration with PartialOutputs, or -1 when the file is not registered.
    int32_t Slot = -1;

    // The lock is created first, because the part name comes from it.
    TOutputFile(const std::string& fileName, int64_t size) : FileName(fileName) {
        Lock = std::make_unique<TOutputLock>(fileName);
        std::unique_ptr<TLargeFileStream> file = GetLargeFileStreamClass()(Lock->GetPartName(), 0, fmCreate);
        // The handle is taken before the file stream is moved into the capacity stream, for the
        // PartialOutputs registration below.
        const int handle = file->GetHandle();
        try {
            // A negative planned size reserves nothing. If the reservation fails, the part file
            // just created is removed and the error passes on to CreateFiles.
            Stream = std::make_unique<TLargeSafeDiskCapacitySizeStream>(std::move(file), std::max<int64_t>(size, 0));
        } catch (...) {
            ::unlink(Lock->GetPartName().c_str()); // the reserve does not fit: no file is left
            throw;
        }
        // Registered only once the file exists with its reserve. Close is the one place that
        // unregisters it.
        Slot = PartialOutputs::Register(handle, Lock->GetPartName(), Stream->GetWrittenSize(), 1);
        Stream->SetLowSpaceMargin(kLowSpaceMargin);
    }
    ~TOutputFile() { Close(); }

    // Gives the unused reserve back, and cuts the file to whole units of `unit` bytes.
    void Close(int32_t unit = 1) {
        if (!Stream)
            return;
        // The size is read before the stream is reset, because the reset closes the file and gives
        // back the unused reserve.
        const int64_t written = Stream->GetSize();
        Stream.reset();
        // Truncation happens after the close. For example, with unit 2048 and 10000 bytes written,
        // the file is cut to 8192.
        if (unit > 1 && written % unit != 0)
            (void)::truncate(Lock->GetPartName().c_str(), static_cast<off_t>(written - written % unit));
        PartialOutputs::Unregister(Slot);
        Slot = -1;
    }
    // Removes the file whatever it holds; returns -1.
    int64_t Discard() {
        // Close unregisters the file first, so the registry never refers to a file that has been
        // unlinked.
        Close();
        ::unlink(Lock->GetPartName().c_str());
        return -1;
    }
    // The closed file takes its own name (replacing an older file at once), or goes when empty.
    // Returns its size, -1 when it was removed or is missing.
    int64_t Publish(bool keepPartial) {
        // Close does nothing when the file is already closed, so CloseOutput can close Main with
        // its unit first.
        Close();
        const std::string& part = Lock->GetPartName();
        struct stat info{};
        if (::stat(part.c_str(), &info) != 0)
            return -1;
        // An empty part file is removed and counts as no output.
        if (info.st_size == 0) {
            ::unlink(part.c_str());
            return -1;
        }
        // With keepPartial the file stays under its part name, but its size is still returned. A
        // failed rename throws, leaving the part file in place.
        if (!keepPartial && ::rename(part.c_str(), FileName.c_str()) != 0)
            throw EFCreateError(FormatText(SFCreateError, FileName.c_str()));
        return static_cast<int64_t>(info.st_size);
    }
};

// One planned output and its encoders. Its files are created in CreateFiles, and its encoders in
// CreateEncoders, one output at a time.
struct TEncodeRun::TOutput {
    TOutputFileInfo Files;
    // The output covers tracks FirstTrack to FirstTrack+TrackCount−1: every track for a single
    // output, or one track each when there are per-track names.
    int32_t FirstTrack = 0;
    int32_t TrackCount = 0;
    std::unique_ptr<TOutputFile> Main, Second, Wave;
    // A system stream output: the multiplexer owns the encoders that write into it.
    std::unique_ptr<TMPEGSystemEncoder> System;
    std::unique_ptr<TMPEGBaseVideoEncoder> OwnedVideo;
    std::unique_ptr<TMPEGBaseAudioEncoder> OwnedAudio;
    // These stay valid after OwnedVideo and OwnedAudio are moved into System, until
    // ReleaseEncoders clears them.
    TMPEGBaseVideoEncoder* Video = nullptr;
    TMPEGBaseAudioEncoder* Audio = nullptr; // the audio encoder or the Linear PCM wrapper
    // A separate WAVE copy of the sound, written alongside whatever the template produces.
    std::unique_ptr<TMPEGBaseAudioEncoder> WaveWriter;
    // The sound of the current track, delivered up to (not including) AudioDelivered.
    std::vector<int16_t> AudioBlock;
    // An index into the current track's samples. EncodeTrack resets it to 0 at the start of each
    // track.
    int64_t AudioDelivered = 0;
    int64_t SamplesDelivered = 0; // of all tracks
    int64_t AudioMark = 0;        // the movie frame the sound has been delivered for
    // Decides, after an error, whether the current output's files are kept as partial or
    // discarded.
    bool SourceEncoded = false;   // a picture or a sample block has reached the encoders

    bool HasSound() const { return Audio != nullptr || WaveWriter != nullptr; }
    // A stop by the user or by a disk that is nearly full: the streams end together and are finished.
    bool Stopping() const { return AbortRequested.load() || LowOnSpace() != nullptr; }
    void ReleaseEncoders() {
        // The raw pointers are cleared first; then System, which may own the encoders, is
        // destroyed before any directly owned encoder.
        Video = nullptr;
        Audio = nullptr;
        System.reset();
        OwnedVideo.reset();
        OwnedAudio.reset();
        WaveWriter.reset();
    }
    // The files in order (main, second, wave), those that are open.
    std::vector<TOutputFile*> OpenFiles() const {
        std::vector<TOutputFile*> files;
        for (TOutputFile* file : {Main.get(), Second.get(), Wave.get()})
            if (file != nullptr)
                files.push_back(file);
        return files;
    }
    // The first file whose disk is nearly full, or null.
    TOutputFile* LowOnSpace() const {
        for (TOutputFile* file : OpenFiles())
            if (file->Stream && file->Stream->IsLowOnSpace())
                return file;
        return nullptr;
    }
    // A system stream is cut to whole packs, so that a decoder and an authoring tool read it.
    int32_t MainUnit() const {
        if (System)
            if (auto* engine = dynamic_cast<TMultiplexEngine_MPEGSystemBase*>(System->GetEngine()))
                return engine->PackSize;
        return 1;
    }
    std::vector<std::string> FileNames() const {
        // Used for the input-overwrite check in CreateFiles. A second file that shares the main
        // name is listed only once.
        std::vector<std::string> names{Files.MainFileName};
        if (Files.SecondFileName != Files.MainFileName)
            names.push_back(Files.SecondFileName);
        if (!Files.WaveFileName.empty())
            names.push_back(Files.WaveFileName);
        return names;
    }
};

namespace {

// The read-ahead of a track, stopped however the pass ends.
class TReadAheadScope {
public:
    TReadAheadScope(TMovie& movie, TMPEGBaseVideoEncoder* encoder, const TMovieTrack& track) : Movie(movie) {
        // Audio-only outputs start no read-ahead. A negative frame count, meaning the length is
        // unknown, is passed as 0.
        if (encoder == nullptr)
            return;
        Movie.StartReadAhead(*encoder, track.FirstFrame, std::max<int64_t>(track.FrameCount, 0));
        Started = true;
    }
    ~TReadAheadScope() {
        if (Started)
            Movie.StopReadAhead();
    }
    TReadAheadScope(const TReadAheadScope&) = delete;
    TReadAheadScope& operator=(const TReadAheadScope&) = delete;

private:
    TMovie& Movie;
    bool Started = false;
};

// Sample times of `frames` frames at the movie's rate.
int64_t SamplesOfFrames(int64_t frames, double frameRate, double frequency) {
    // Truncates toward zero. For example, 11 frames at 25 frames/s and 48000 Hz give 21120.
    return static_cast<int64_t>(static_cast<double>(frames) / frameRate * frequency);
}

} // namespace

void UseDVDVideoForm(TMPEGConfig& config) {
    // The check runs before any change, so a throw leaves the config as it was.
    if (config.System.StreamType != MPEGSystemEncoder_StreamType_MPEG2_Program)
        throw Exception("The DVD-Video form needs a template with MPEG-2 program stream output (a DVD template).");
    // Elementary output types become their system equivalents. Types that are already system
    // output are left unchanged.
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
        config.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
        break;
    case MPEG_OutputStreamType_AudioOnly:
        config.OutputStreamType = MPEG_OutputStreamType_System_AudioOnly;
        break;
    case MPEG_OutputStreamType_VideoAudio:
        config.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
        break;
    default:
        break;
    }
}

TEncodeRun::TEncodeRun(const TMPEGConfig& config, const TEncodeRunOptions& options) : Options(options) {
    // The copy is the one changed below, so the caller's config keeps its own GOP and output type.
    Config.Assign(config);
    // A player jumps into the stream at a chapter: its GOP needs the sequence header.
    if (Options.Chapters.Enabled)
        Config.Video.GOP_SeqHeaderInterval = 1;
    if (Options.DVDVideo)
        UseDVDVideoForm(Config);
}

TEncodeRun::~TEncodeRun() = default;

void TEncodeRun::RequestAbort() {
    AbortRequested.store(true);
}

void TEncodeRun::ClearAbort() {
    AbortRequested.store(false);
}

void TEncodeRun::OpenLog(const std::string& fileName) {
    // The new log replaces any open one only after it opens successfully, so a failure leaves the
    // previous log in use.
    auto log = std::make_unique<TLogFile>();
    log->Out.open(fileName, std::ios::out | std::ios::trunc);
    if (!log->Out)
        throw EFCreateError(FormatText(SFCreateError, fileName.c_str()));
    LogFile = std::move(log);
}

void TEncodeRun::Log(const std::string& line) {
    if (!LogFile)
        return;
    std::lock_guard lock(LogFile->Lock);
    LogFile->Out << line << '\n';
    // Flushed after each line, so the log stays complete when the run ends abnormally.
    LogFile->Out.flush();
}

void TEncodeRun::Note(const std::string& text) {
    // Recorded in the summary even when no OnNote callback is set.
    Summary.Notes.push_back(text);
    if (OnNote)
        OnNote(text);
}

void TEncodeRun::Status(const char* format, const std::string& caption) {
    if (OnStatus)
        OnStatus(FormatText(format, caption.c_str()));
}

void TEncodeRun::Report(const char* pass, int64_t done, int64_t total) {
    const int64_t now = NowMilliseconds();
    TEncodeProgress progress;
    progress.Pass = pass;
    // During analysis the count starts afresh for each pass. During encoding it adds the frames of
    // outputs already completed.
    progress.Done = Analysing ? done : CompletedFrames + done;
    progress.Total = total;
    progress.Seconds = ProgressRate > 0 ? static_cast<double>(progress.Done) / ProgressRate : 0;
    progress.Elapsed = static_cast<double>(now - StartTick) / 1000.0;
    // Remaining time over all passes, refreshed at most once a second after the first ten.
    const int64_t position = ProgressOffset + done;
    // Every output counts its analysis passes plus the encoding pass against Passes. An unknown
    // total (−1) leaves Remaining at its last value, which is −1 until one is found.
    const int64_t maximum = TotalFrames >= 0 ? TotalFrames * Passes : -1;
    if (position > ProgressPosition) {
        ProgressPosition = position;
        if (position > 0 && maximum >= 0 &&
            (now - LastRemainingUpdate > 1000 || LastRemainingUpdate - TimingBase < 10000)) {
            LastRemainingUpdate = now;
            // Elapsed per picture times the pictures still to go. For example, 10 s for 250 of
            // 1000 pictures gives ⌈10/250 × 750⌉ = 30 s.
            LastRemaining = std::ceil(static_cast<double>(now - TimingBase) / 1000.0 / static_cast<double>(position) *
                                      static_cast<double>(std::max<int64_t>(0, maximum - position)));
        }
    }
    progress.Remaining = LastRemaining;
    const double passSeconds = static_cast<double>(now - TimingBase) / 1000.0;
    progress.PicturesPerSecond = passSeconds > 0 ? static_cast<double>(position) / passSeconds : 0;
    if (OnProgress)
        OnProgress(progress);
}

void TEncodeRun::PlanOutputs(TMovie& movie, std::vector<TOutput>& outputs,
                             std::vector<TRequestDiskCapacitySizeItem>& requests) {
    const double rate = movie.GetPictureFormat().FrameRate;
    const int32_t tracks = movie.GetTrackCount();
    const bool perTrack = !Options.TrackOutputNames.empty();
    // Per-track names must match the track count one for one. Without them there is a single
    // output for the whole movie.
    if (perTrack && static_cast<int32_t>(Options.TrackOutputNames.size()) != tracks)
        throw Exception(FormatText("The movie has %d tracks and %d output names were given.", tracks,
                                   static_cast<int32_t>(Options.TrackOutputNames.size())));
    if (tracks <= 0)
        throw Exception("The movie has no tracks: there is nothing to encode.");
    outputs.resize(perTrack ? static_cast<size_t>(tracks) : 1);
    for (size_t i = 0; i < outputs.size(); ++i) {
        TOutput& output = outputs[i];
        int64_t frames = movie.FrameCount();
        int64_t samples = movie.SampleCount();
        int64_t firstFrame = 0;
        int64_t firstSample = 0;
        output.FirstTrack = 0;
        output.TrackCount = tracks;
        if (perTrack) {
            const TMovieTrack track = movie.GetTrack(static_cast<int32_t>(i));
            output.FirstTrack = static_cast<int32_t>(i);
            output.TrackCount = 1;
            frames = track.FrameCount;
            samples = track.SampleCount;
            firstFrame = track.FirstFrame;
            firstSample = track.FirstSample;
        }
        // An unknown length (frames < 0) or an unknown rate plans the file sizes from
        // GuessedSeconds instead.
        const double seconds = frames >= 0 && rate > 0 ? static_cast<double>(frames) / rate : GuessedSeconds;
        // PlanOutputFiles adds each file's disk need to requests, which CreateFiles later uses for
        // the capacity message.
        output.Files = PlanOutputFiles(Config, perTrack ? Options.TrackOutputNames[i] : Options.OutputName, seconds,
                                       Options.WaveFile, requests);
        output.Files.FirstFrame = firstFrame;
        output.Files.FrameCount = frames;
        output.Files.FirstSample = firstSample;
        output.Files.SampleCount = samples;
    }
}

int64_t TEncodeRun::MotionCacheLimit(int64_t frames) const {
    const TMPEGVideoEncoder_EncodeConfig video = Config.GetVideoEncodeConfig();
    // Only two-pass VBR with video and a known positive length uses the cache; everything else
    // returns 0, meaning no cache.
    if (!Options.MotionCache || !OutputHasVideo(Config.OutputStreamType) || frames <= 0 ||
        video.RateControlMode != MPEGVideoEncoder_RateControlMode_VBR_2PASS)
        return 0;
    int64_t limit = Options.MaxMotionCacheSize;
    if (Options.MotionCacheAutomaticSize) {
        // Bytes per pixel of a picture's motion: field vectors take about twice as many.
        const bool fields =
            video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 && IsInterlacedCodingMode(video.VideoEncodeMode);
        // For example, 1000 progressive 720×576 frames need ⌈1000 × 414720 × 0.0525⌉ = 21772800
        // bytes, unless the configured maximum is smaller.
        const double need = std::ceil(static_cast<double>(frames) * video.Width * video.Height * (fields ? 0.105 : 0.0525));
        limit = std::min(limit, static_cast<int64_t>(need));
    }
    return std::max<int64_t>(limit, 0);
}

void TEncodeRun::CreateFiles(std::vector<TOutput>& outputs, std::vector<TRequestDiskCapacitySizeItem>& requests) {
    std::string cacheName;
    // The cache is sized from the first output's frame count and shared by all outputs.
    MotionCacheBytes = MotionCacheLimit(outputs.front().Files.FrameCount);
    if (MotionCacheBytes > 0) {
        cacheName = MakeTempFileName(TempFolder->GetPath(), "vbr", "tmp");
        // If no temporary name can be made, the encode goes ahead without a cache instead of
        // failing.
        if (cacheName.empty())
            MotionCacheBytes = 0;
        else
            requests.push_back({cacheName, MotionCacheBytes + kMotionCacheSlack});
    }
    // Runs before any output file is created, so a clash leaves nothing on disk.
    for (const TOutput& output : outputs)
        for (const std::string& name : output.FileNames())
            for (const std::string& input : InputFiles)
                if (SameFile(name, input))
                    throw Exception("The output \"" + name + "\" would overwrite the input \"" + input +
                                    "\": choose another output name.");
    try {
        if (MotionCacheBytes > 0)
            MotionCache = std::make_unique<TLargeSafeDiskCapacitySizeStream>(
                GetLargeFileStreamClass()(cacheName, FILE_FLAG_DELETE_ON_CLOSE, fmCreate),
                MotionCacheBytes + kMotionCacheSlack);
        for (TOutput& output : outputs) {
            output.Main = std::make_unique<TOutputFile>(output.Files.MainFileName, output.Files.MainFileSize);
            if (output.Files.SecondFileName != output.Files.MainFileName)
                output.Second = std::make_unique<TOutputFile>(output.Files.SecondFileName, output.Files.SecondFileSize);
            if (!output.Files.WaveFileName.empty())
                output.Wave = std::make_unique<TOutputFile>(output.Files.WaveFileName, output.Files.WaveFileSize);
        }
    } catch (const EDiskFullError&) {
        throw EAppDiskCapacitySizeError(BuildDiskCapacityMessage(requests));
    }
}

TMPEGSystemEncoder_EncodeConfig TEncodeRun::SystemRecord() const {
    TMPEGSystemEncoder_EncodeConfig record = Config.GetSystemEncodeConfig();
    // The DVD-Video form changes only the record given to the multiplexer. Config keeps the
    // program stream type.
    if (Options.DVDVideo && record.StreamType == MPEGSystemEncoder_StreamType_MPEG2_Program)
        record.StreamType = MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB;
    return record;
}

void TEncodeRun::CreateEncoders(TOutput& output, TMovie& movie, bool first) {
    auto installLog = [this](TMPEGBaseEncoder& encoder) {
        encoder.OnLog = [this](TMPEGBaseEncoder*, const std::string& line) { Log(line); };
    };
    // The system encoder is created first, because the video and audio streams are added to it.
    if (IsSystemOutput(Config.OutputStreamType)) {
        output.System = std::make_unique<TMPEGSystemEncoder>(output.Main->Stream.get(), SystemRecord());
        output.System->TempDirectory = TempFolder->GetPath();
        installLog(*output.System);
    }
    if (OutputHasVideo(Config.OutputStreamType)) {
        TMPEGVideoEncoder_EncodeConfig record = Config.GetVideoEncodeConfig();
        // The picture format is set only for the first output, so every later output receives
        // pictures in that format.
        if (first) {
            // Field-based coding (MPEG-2 video, or an interlaced mode) takes its pictures as frames
            // of two fields.
            TMoviePictureFormat format;
            format.FrameRate = GetFrameRateValue(record.FrameRate);
            format.Width = record.Width;
            format.Height = record.Height;
            format.FieldBased =
                record.StreamType == MPEGVideoEncoder_StreamType_MPEG2 || IsInterlacedCodingMode(record.VideoEncodeMode);
            format.TopFieldFirst = true;
            movie.SetPictureFormat(format);
        }
        if (!record.CommentText.empty())
            record.CommentText += "\r\n\r\n";
        record.CommentText += FormatText("encoded by Quillset (ver. %s)", QUILLSET_VERSION);
        // These three settings are fixed here whatever the template holds.
        record.RateControlAlgorithm = 0;
        record.DetectSceneChange = 1;
        record.SceneChangeRateReset = 0;
        record.TopFieldFirst = movie.GetPictureFormat().TopFieldFirst ? 1 : 0;
        // A given thread count is capped at 2. A negative count means choosing 2 on a
        // multiprocessor machine and 0 otherwise; 0 also turns off the encode thread.
        const int32_t threads = Options.Threads >= 0 ? std::min(Options.Threads, 2)
                                                     : (ProcessorCount() > 1 ? 2 : 0);
        record.AnalyzeThreadCount = threads;
        record.UseEncodeThread = threads > 0 ? 1 : 0;
        record.MotionCacheLimit = MotionCacheBytes;
        TLargeStream* stream = output.Main->Stream.get();
        if (output.System)
            stream = output.System->AddStream({MPEGSystemEncoder_StreamKind_MPEGVideo, 0, 0});
        output.OwnedVideo = CreateVideoEncoder(*stream, record);
        output.Video = output.OwnedVideo.get();
        output.Video->SetTempDirectory(TempFolder->GetPath()); // the statistics of the analysis pass
        if (MotionCache)
            if (auto* encoder = dynamic_cast<TMPEGVideoEncoder*>(output.Video)) {
                // A later output clears the cache before reusing it.
                if (!first)
                    MotionCache->SetSize(0); // the motion of the output before is of no use
                encoder->SetMotionCacheStream(MotionCache.get());
            }
        installLog(*output.Video);
        output.Video->SetPreviewInterval(10);
        output.Video->SetPreviewsPerBatch(1);
        output.Video->PreviewAllPasses = true;
        if (OnPreview)
            output.Video->OnPreview = [this](TMPEGBaseEncoder*, TMPEGVideo_YUVImage* image, int64_t displayNumber) {
                if (image != nullptr)
                    OnPreview(YUVImageToBGR(*image), displayNumber);
            };
    }
    if (OutputHasAudio(Config.OutputStreamType)) {
        const TMPEGAudioEncoder_EncodeConfig record = Config.GetAudioEncodeConfig();
        // Sound goes to the second file when the plan separates it, and to the main file
        // otherwise.
        TLargeSafeDiskCapacitySizeStream& file = *(output.Second ? output.Second : output.Main)->Stream;
        // Linear PCM alone is written as a WAVE file; in a system stream it is the bare samples.
        if (output.System)
            output.OwnedAudio = CreateAudioEncoder(
                *output.System->AddStream({GetStreamKindOfAudioType(record.StreamType), 0, 0}), record);
        else if (record.StreamType == MPEGAudioEncoder_StreamType_LinearPCM)
            output.OwnedAudio = std::make_unique<TLinearPCMAudioEncoder_WaveFileWriterWrapper>(file, record);
        else
            output.OwnedAudio = CreateAudioEncoder(file, record);
        output.Audio = output.OwnedAudio.get();
        installLog(*output.Audio);
    }
    if (output.System) {
        // Ownership moves into the multiplexer, but the Video and Audio pointers are still used to
        // push data and to begin and end the encoders.
        if (output.OwnedVideo)
            output.System->AddEncoder(std::move(output.OwnedVideo));
        if (output.OwnedAudio)
            output.System->AddEncoder(std::move(output.OwnedAudio));
    }
    if (output.Wave) {
        TMPEGAudioEncoder_EncodeConfig record = Config.GetAudioEncodeConfig();
        record.StreamType = MPEGAudioEncoder_StreamType_LinearPCM;
        // Uncompressed 16-bit PCM. For example, stereo at 48000 Hz gives 2 × 48000 × 16 = 1536000
        // bit/s.
        record.BitRate = ChannelsOfMode(record.ChannelMode) * record.SamplingFrequency * 16;
        output.WaveWriter = std::make_unique<TLinearPCMAudioEncoder_WaveFileWriterWrapper>(*output.Wave->Stream, record);
    }
}

// upTo is an inclusive sample index within the track, and each call continues from AudioDelivered.
// A call with upTo below AudioDelivered delivers nothing.
void TEncodeRun::DeliverAudio(TOutput& output, TMovie& movie, const TMovieTrack& track, int64_t upTo) {
    const TMovieSoundFormat sound = movie.GetSoundFormat();
    const int32_t channels = std::max(sound.Channels, 1);
    const int32_t blockTimes = kMaxAudioBlockBytes / (2 * channels);
    while (output.AudioDelivered <= upTo) {
        const int64_t count = std::min<int64_t>(blockTimes, upTo - output.AudioDelivered + 1);
        output.AudioBlock.resize(static_cast<size_t>(count) * channels);
        // A reader that returns more than it was asked for is clamped to count, so the block never
        // reads past its buffer.
        const int64_t got = std::min(movie.ReadSamples(track.FirstSample + output.AudioDelivered, count,
                                                       output.AudioBlock.data()),
                                     count);
        // A short source simply stops here. Its later calls try again from the same position.
        if (got <= 0)
            return; // the sound ended
        const TMPEGAudioEncoder_Samples block{AudioSampleFormat_16Bit, sound.SamplingFrequency, channels,
                                              output.AudioBlock.data(), static_cast<int32_t>(got)};
        // The same block feeds both the template's audio encoder and the WAVE copy, so the two
        // hold the same sound.
        if (output.Audio)
            output.Audio->PutSamples(block);
        if (output.WaveWriter)
            output.WaveWriter->PutSamples(block);
        output.AudioDelivered += got;
        output.SamplesDelivered += got;
        output.SourceEncoded = true;
    }
}

void TEncodeRun::AnalysisPasses(TOutput& output, TMovie& movie) {
    // Only encoders that ask for analysis run it, and the loop below stops early once an encoder
    // no longer needs further passes.
    if (!output.Video || !output.Video->NeedsAnalysisPass())
        return;
    // Each analysis pass reads the pictures again, and the encoding pass reads them once more.
    if (!movie.CanReadAgain())
        throw Exception("This rate control reads the pictures twice, and the pictures of \"" +
                        movie.GetTrack(output.FirstTrack).Caption +
                        "\" can be read only once: give the pictures as a file, not through a pipe or standard input.");
    Analysing = true;
    const int32_t count = output.Video->GetAnalysisPassCount();
    for (int32_t pass = 0; pass < count && output.Video->NeedsAnalysisPass(); ++pass) {
        output.Video->BeginAnalysisPass();
        int64_t done = 0;
        for (int32_t t = output.FirstTrack; t < output.FirstTrack + output.TrackCount; ++t) {
            const TMovieTrack track = movie.GetTrack(t);
            movie.SelectTrack(t);
            Status("Analyzing \"%s\"...", track.Caption);
            TReadAheadScope readAhead(movie, output.Video, track);
            for (int64_t f = track.FirstFrame; track.FrameCount < 0 || f < track.FirstFrame + track.FrameCount; ++f) {
                TMoviePicture picture;
                if (!movie.ReadPicture(*output.Video, f, picture))
                    break;
                PushVideoPicture(*output.Video, *picture.Image, picture.SourceRate, true, picture.ForceIPicture,
                             StartsChapter(picture.Frame));
                picture.Image.reset();
                Report("Analyzing", ++done, output.Files.FrameCount);
                // A stop during analysis throws TEncodeStopped, so nothing of this output or any
                // later one is kept.
                if (AbortRequested.load())
                    throw TEncodeStopped();
            }
        }
        output.Video->EndAnalysisPass();
        // ProgressOffset makes the remaining-time estimate count completed analysis passes.
        ProgressOffset += done;
    }
    Analysing = false;
}

// Returns true when a stop ended the track. done accumulates pictures across the output's tracks.
bool TEncodeRun::EncodeTrack(TOutput& output, TMovie& movie, int32_t t, int64_t& done) {
    const bool hasSound = output.HasSound();
    const double frequency = Config.Audio.SamplingFrequency;
    const double rate = movie.GetPictureFormat().FrameRate;
    auto stopping = [&output] { return output.Stopping(); };
    bool stopped = false;
    const TMovieTrack declared = movie.GetTrack(t);
    movie.SelectTrack(t);
    Status("Encoding clip \"%s\"...", declared.Caption);
    TReadAheadScope readAhead(movie, output.Video, declared);
    const int64_t first = declared.FirstFrame;
    const int64_t end = declared.FrameCount >= 0 ? first + declared.FrameCount : -1;
    // The sound of the track starts again at its first sample.
    output.AudioDelivered = 0;
    // No sound has been delivered for this track yet. The first frame triggers a delivery.
    output.AudioMark = first;
    // The pictures are read as far ahead as the sound runs, so that the sound never runs past
    // the track's last picture, also of a source that does not tell its length (a pipe).
    std::deque<TMoviePicture> ahead;
    int64_t nextRead = first;
    int64_t picturesEnd = -1; // where the pictures were found to end
    // The track's sample times: its own, or those of its pictures when they end early.
    auto soundEnd = [&] {
        if (!output.Video)
            return movie.GetTrack(t).SampleCount; // sound alone keeps its length (found on the way)
        // Pictures that end before the declared count, or that have no count, cut the sound to
        // their own length.
        if (picturesEnd >= 0 && (end < 0 || picturesEnd < end))
            return SamplesOfFrames(picturesEnd - first, rate, frequency);
        return declared.SampleCount;
    };
    for (int64_t f = first;; ++f) {
        TMoviePicture picture;
        if (output.Video) {
            // Reads ahead up to f + kAudioLeadFrames when there is sound. The end of the pictures
            // is then found before sound for that span has been delivered.
            while (picturesEnd < 0 && nextRead <= f + (hasSound ? kAudioLeadFrames : 0) &&
                   (end < 0 || nextRead < end)) {
                TMoviePicture next;
                if (movie.ReadPicture(*output.Video, nextRead, next)) {
                    ahead.push_back(std::move(next));
                    ++nextRead;
                } else {
                    picturesEnd = nextRead;
                }
            }
            // With no picture buffered, the pictures have ended, so the track ends.
            if (ahead.empty())
                break;
            picture = std::move(ahead.front());
            ahead.pop_front();
        } else if (end >= 0 ? f >= end : [&] {
                       const int64_t samples = soundEnd();
                       return samples >= 0 && output.AudioDelivered >= samples;
                   }()) {
            break;
        }
        // The sound of the next ten frames goes first, and all of it with the track's last frame.
        const int64_t trackEnd = picturesEnd >= 0 ? picturesEnd : end;
        const bool lastFrame = trackEnd >= 0 && f == trackEnd - 1;
        // After a stop the mark stays where it is, so that the pictures catch up with the sound.
        if (hasSound && ((f - first) % kAudioLeadFrames == 0 || lastFrame) && !stopping()) {
            output.AudioMark = f + kAudioLeadFrames;
            // The sound runs through the end of frame AudioMark. At 25 frames/s and 48000 Hz,
            // frame first gives SamplesOfFrames(11) − 1 = 21119 as the last index delivered.
            int64_t n = SamplesOfFrames(output.AudioMark - first + 1, rate, frequency) - 1;
            const int64_t samples = soundEnd();
            if (samples >= 0)
                n = std::min(n, samples - 1);
            DeliverAudio(output, movie, declared, n);
        }
        if (picture.Image) {
            PushVideoPicture(*output.Video, *picture.Image, picture.SourceRate, false, picture.ForceIPicture,
                             StartsChapter(picture.Frame));
            picture.Image.reset();
            output.SourceEncoded = true;
        }
        Report("Encoding", ++done, TotalFrames);
        // With both pictures and sound, the stop waits until the pictures reach AudioMark, so both
        // streams end at the same point.
        if (stopping() && (!output.Video || !hasSound || f >= output.AudioMark)) {
            stopped = true;
            break;
        }
    }
    // The sound ends with the track's last picture; without pictures it keeps its own length.
    if (hasSound && !stopped) {
        // The final delivery completes the sound only on an unstopped track. A stopped track keeps
        // what had been delivered so far.
        const int64_t samples = soundEnd();
        if (samples > 0)
            DeliverAudio(output, movie, declared, samples - 1);
    }
    return stopped;
}

void TEncodeRun::EncodingPass(TOutput& output, TMovie& movie) {
    if (output.System) {
        output.System->BeginEncode();
        // Tells the partial-output registry the pack size, so a file left by a stop or a signal
        // can be cut to whole packs.
        PartialOutputs::SetUnit(output.Main->Slot, output.MainUnit());
    } else {
        if (output.Video)
            output.Video->BeginEncode();
        if (output.Audio)
            output.Audio->BeginEncode();
    }
    if (output.WaveWriter)
        output.WaveWriter->BeginEncode();
    // A stop asked for at the end of a track ends the output there.
    bool stopped = false;
    int64_t done = 0;
    // A stop is checked between tracks before a new one starts; EncodeTrack checks it between
    // frames.
    for (int32_t t = output.FirstTrack; t < output.FirstTrack + output.TrackCount && !stopped; ++t)
        stopped = (t > output.FirstTrack && output.Stopping()) ||
                  EncodeTrack(output, movie, t, done);
    if (stopped) {
        Summary.Aborted = true;
        DiskFull = output.LowOnSpace();
    }
    // A stopped run with no pictures is allowed. An unstopped video output that saw no picture is
    // an error.
    if (output.Video && done == 0 && !stopped)
        throw Exception("\"" + movie.GetTrack(output.FirstTrack).Caption +
                        "\" holds no whole picture: there is nothing to encode.");
    // Called before the encoders end, while done and stopped still describe this pass.
    if (PassEnded)
        PassEnded(done, stopped);
    if (output.System) {
        output.System->EndEncode(); // the encoders' ends, then the multiplexer completes the file
    } else {
        if (output.Video)
            output.Video->EndEncode();
        if (output.Audio)
            output.Audio->EndEncode();
    }
    if (output.WaveWriter)
        output.WaveWriter->EndEncode();
    if (output.Video)
        Summary.VBVErrors += output.Video->GetVBVErrorCount();
    Summary.Frames += done;
    // Duration comes from the pictures, or, when the output has only sound, from the sound samples
    // delivered.
    Summary.Seconds += output.Video || !output.HasSound()
                           ? static_cast<double>(done) / movie.GetPictureFormat().FrameRate
                           : static_cast<double>(output.SamplesDelivered) / Config.Audio.SamplingFrequency;
    ProgressOffset += done;
    CompletedFrames += done;
}

void TEncodeRun::CloseOutput(TOutput& output, TOutputEnd end) {
    const bool finished = end == TOutputEnd::Finished;
    // A finished system stream ends as its multiplexer wrote it; a partial one at its last whole pack.
    const int32_t unit = finished ? 1 : output.MainUnit();
    // Releasing the encoders ends their threads and writes, so the streams can be closed safely
    // afterwards.
    output.ReleaseEncoders(); // their threads end before the files close
    if (output.Main)
        output.Main->Close(unit);
    for (TOutputFile* file : output.OpenFiles()) {
        // Publish here closes nothing further, because Main was already closed with its unit. A
        // partial end keeps the files under their part names.
        const int64_t size = end == TOutputEnd::Discarded ? file->Discard() : file->Publish(!finished);
        // Only finished, non-empty files are listed in the summary.
        if (finished && size > 0)
            Summary.Files.push_back({file->FileName, size});
    }
    output.Main.reset();
    output.Second.reset();
    output.Wave.reset();
}

void TEncodeRun::Begin() {
    // Resets all per-run state so a TEncodeRun can be run again. AbortRequested is left as it is.
    Summary = TEncodeSummary();
    DiskFull = nullptr;
    InputFiles = Options.InputFiles;
    GuessedSeconds = 0;
    PassEnded = nullptr;
    ProgressPosition = -1;
    LastRemaining = -1;
    Passes = 1;
    ProgressOffset = 0;
    CompletedFrames = 0;
    Analysing = false;
    // TimingBase is taken again once the first output is ready, so setup time does not count
    // toward pictures per second.
    StartTick = TimingBase = LastRemainingUpdate = NowMilliseconds();
    LogFile.reset();
    if (!Options.LogFileName.empty())
        OpenLog(Options.LogFileName);
}

TEncodeSummary TEncodeRun::Run(const TVideoInput* video, TWaveAudioSource* audio) {
    Begin();
    TStreamMovie movie(Config, video, audio);
    movie.OnNote = [this](const std::string& text) { Note(text); };
    movie.Open();
    // The stream movie's own files are added to InputFiles, so they are protected by the overwrite
    // check.
    for (const std::string& file : movie.GetInputFiles())
        InputFiles.push_back(file);
    GuessedSeconds = movie.GetGuessedSeconds();
    // The movie's closing notes run at the end of each encoding pass, while the movie is still
    // alive.
    PassEnded = [&movie](int64_t frames, bool stopped) { movie.FinishNotes(frames, stopped); };
    TEncodeSummary summary = RunMovie(movie);
    PassEnded = nullptr;
    return summary;
}

TEncodeSummary TEncodeRun::Run(TMovie& movie) {
    Begin();
    // The callback captures this, so it is removed on both the normal and the exceptional path.
    movie.OnNote = [this](const std::string& text) { Note(text); };
    try {
        TEncodeSummary summary = RunMovie(movie);
        movie.OnNote = nullptr;
        return summary;
    } catch (...) {
        movie.OnNote = nullptr;
        throw;
    }
}

bool TEncodeRun::StartsChapter(int64_t frame) const {
    // binary_search relies on ChapterStarts being in ascending order.
    return std::binary_search(ChapterStarts.begin(), ChapterStarts.end(), frame);
}

TEncodeSummary TEncodeRun::RunMovie(TMovie& movie) {
    ProgressRate = movie.GetPictureFormat().FrameRate;
    TotalFrames = movie.FrameCount();
    Summary.FrameRate = ProgressRate;
    for (int32_t t = 0; t < movie.GetTrackCount(); ++t)
        Summary.Tracks.push_back(movie.GetTrack(t));
    Summary.ChapterFrames = ChapterFrames(Options.Chapters, Summary.Tracks, ProgressRate);
    // Chapter frames are always reported in the summary, but they mark pictures only when chapters
    // are enabled.
    if (Options.Chapters.Enabled)
        ChapterStarts = Summary.ChapterFrames;
    // The settings' folder of temporary files is made when missing, and goes again when it is
    // left empty; a folder that cannot be made leaves the files in the system's.
    bool madeTempDir = false;
    if (!Options.TempDir.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(Options.TempDir, error))
            madeTempDir = std::filesystem::create_directories(Options.TempDir, error);
    }
    const std::string tempParent =
        Options.TempDir.empty() || !std::filesystem::is_directory(Options.TempDir) ? std::string() : Options.TempDir;
    auto removeTempDir = [&] {
        // The motion cache file lives in the temporary folder, so it is closed before the folder
        // goes.
        MotionCache.reset();
        TempFolder.reset();
        std::error_code ignored;
        // Only a folder this run created, and only when it is empty.
        if (madeTempDir && std::filesystem::is_empty(Options.TempDir, ignored))
            std::filesystem::remove(Options.TempDir, ignored);
    };
    std::vector<TOutput> outputs;
    size_t current = 0;
    try {
        // Temporary folders left behind by earlier runs are removed before a new one is made.
        TRunTempFolder::RemoveAbandoned(tempParent);
        TempFolder = std::make_unique<TRunTempFolder>(tempParent);
        std::vector<TRequestDiskCapacitySizeItem> requests;
        PlanOutputs(movie, outputs, requests);
        CreateFiles(outputs, requests);
        // Outputs run one after another. Summary.Aborted, set by a stop, leaves the remaining
        // outputs unwritten.
        for (; current < outputs.size() && !Summary.Aborted; ++current) {
            TOutput& output = outputs[current];
            if (Options.LogNextToOutput)
                OpenLog(ChangeFileExtension(output.Files.MainFileName, "log"));
            CreateEncoders(output, movie, current == 0);
            if (OnVideoEncoder && output.Video)
                OnVideoEncoder(*output.Video);
            if (current == 0) {
                // Only the first output's analysis pass count sizes the progress total.
                Passes = 1 + (output.Video && output.Video->NeedsAnalysisPass() ? output.Video->GetAnalysisPassCount() : 0);
                TimingBase = LastRemainingUpdate = NowMilliseconds();
            }
            AnalysisPasses(output, movie);
            // A false answer from the callback stops the run before anything is encoded, so the
            // output's files are discarded.
            if (OnAnalysisDone && output.Video && !OnAnalysisDone(*output.Video))
                throw TEncodeStopped();
            EncodingPass(output, movie);
            // The name is taken before CloseOutput, which destroys the file DiskFull points to.
            const std::string fullFile = DiskFull != nullptr ? DiskFull->FileName : std::string();
            CloseOutput(output, TOutputEnd::Finished);
            if (Options.LogNextToOutput)
                LogFile.reset();
            // A stop asked for after the output's last picture leaves the later outputs unwritten.
            if (AbortRequested.load())
                Summary.Aborted = true;
            if (!fullFile.empty()) {
                struct stat info{};
                // A file that can no longer be read is reported as 0 bytes.
                const auto size = static_cast<long long>(::stat(fullFile.c_str(), &info) == 0 ? info.st_size : 0);
                // This throw reaches the general handler. current still points at the finished
                // output, whose files are already gone, so only the later outputs are discarded.
                throw Exception(FormatText("The disk %s is nearly full: the encode stopped after %lld pictures (%s) "
                                           "and finished its streams; \"%s\" has %lld bytes.",
                                           GetMountPointOfPath(fullFile).c_str(), static_cast<long long>(Summary.Frames),
                                           FormatDuration(Summary.Seconds).c_str(), fullFile.c_str(), size));
            }
        }
        // Outputs a stop left unwritten hold nothing.
        for (; current < outputs.size(); ++current)
            CloseOutput(outputs[current], TOutputEnd::Discarded);
    } catch (const TEncodeStopped&) {
        // Stopped before the encoding pass wrote anything: no file of this output or the later
        // ones is kept.
        Summary.Aborted = true;
        // current is the output being worked on, so its files go along with those of the outputs
        // after it.
        for (; current < outputs.size(); ++current)
            CloseOutput(outputs[current], TOutputEnd::Discarded);
        removeTempDir();
    } catch (...) {
        // What was written stays under its ".part" name, unless no picture or sound got as far as
        // the encoders (a source refused at its start); files that stayed empty go.
        for (size_t i = current; i < outputs.size(); ++i)
            CloseOutput(outputs[i], i == current && outputs[i].SourceEncoded ? TOutputEnd::Partial
                                                                              : TOutputEnd::Discarded);
        LogFile.reset();
        removeTempDir();
        throw;
    }
    // Reached after a normal end or a stop. The folder goes on the error paths inside the handlers
    // instead.
    removeTempDir();
    return Summary;
}

} // namespace quillset
