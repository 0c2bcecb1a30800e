#include "app/encode_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/encode_notes.h"
#include "app/encoder_factory.h"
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
#include "source/audio_resampler.h"
#include "source/source_stream.h"
#include "source/wave_audio_source.h"
#include "source/y4m_reader.h"
#include "stream/file_stream.h"
#include "stream/safe_disk_capacity_stream.h"
#include "stream/temp_file.h"

namespace quillset {

std::atomic<bool> TEncodeRun::AbortRequested{false};

namespace {

constexpr int64_t kMotionCacheSlack = 1048576; // reserved beyond the motion cache's limit
constexpr int32_t kAudioLeadFrames = 10;   // the sound runs this many frames ahead of the pictures
constexpr int32_t kMaxAudioBlockBytes = 16384;
constexpr double kMaxRateRatio = 16;      // between the pictures' rate and the coded one
// Free space below which an encode that outgrew its reserve stops and finishes its streams.
constexpr int64_t kLowSpaceMargin = 16 * 1048576;

int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A source's name as messages show it.
std::string SourceName(const std::string& fileName) {
    return fileName == "-" ? std::string("standard input") : fileName;
}

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first{};
    struct stat second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The caller's stream when it opened one, else the source opened by name.
std::shared_ptr<TLargeStream> OpenVideoStream(const TVideoInput& video) {
    if (video.Stream)
        return video.Stream;
    return OpenSourceStream(video.FileName);
}

// A stop of the encode: the streams are finished (or, during the analysis pass, nothing is kept).
struct TEncodeStopped {};

// Field-based coding (MPEG-2 video, or an interlaced mode) is always top field first: pictures
// recorded bottom field first are moved up by one line, so that their first field becomes the top
// field.
void SetFieldOrder(TY4MReader& reader, const TMPEGVideoEncoder_EncodeConfig& video) {
    reader.SetTopFieldFirstOutput(video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 ||
                                  IsInterlacedCodingMode(video.VideoEncodeMode));
}

} // namespace

struct TLogFile {
    std::mutex Lock;
    std::ofstream Out;
};

struct TEncodeRun::TTimeline {
    double FrameRate = 0;     // movie frames per second
    double SourceRate = 0;    // the picture source's rate handed to the encoder (0: the coded rate)
    int64_t Frames = -1;      // -1: not known before the pictures end
    int64_t SampleCount = -1; // sample times of the movie's sound, -1 when Frames is unknown
    int32_t SamplingFrequency = 0;
    bool Video = false;       // pictures are encoded
    bool Audio = false;       // sound is encoded (perhaps silence)
    bool SoundGiven = false;  // ... from a sound source
    double Seconds = 0;
    std::string PictureSource; // the pictures' file as messages name it
};

// One output file: written under its ".part" name, locked, known to the signal handler.
struct TOutputFile {
    std::string FileName;
    std::unique_ptr<TOutputLock> Lock;
    std::unique_ptr<TLargeSafeDiskCapacitySizeStream> Stream;
    int32_t Slot = -1;

    TOutputFile(const std::string& fileName, int64_t size) : FileName(fileName) {
        Lock = std::make_unique<TOutputLock>(fileName);
        std::unique_ptr<TLargeFileStream> file = GetLargeFileStreamClass()(Lock->GetPartName(), 0, fmCreate);
        const int handle = file->GetHandle();
        try {
            Stream = std::make_unique<TLargeSafeDiskCapacitySizeStream>(std::move(file), std::max<int64_t>(size, 0));
        } catch (...) {
            ::unlink(Lock->GetPartName().c_str()); // the reserve does not fit: no file is left
            throw;
        }
        Slot = PartialOutputs::Register(handle, Lock->GetPartName(), Stream->GetWrittenSize(), 1);
        Stream->SetLowSpaceMargin(kLowSpaceMargin);
    }
    ~TOutputFile() { Close(); }

    // Gives the unused reserve back, and cuts the file to whole units of `unit` bytes.
    void Close(int32_t unit = 1) {
        if (!Stream)
            return;
        const int64_t written = Stream->GetSize();
        Stream.reset();
        if (unit > 1 && written % unit != 0)
            (void)::truncate(Lock->GetPartName().c_str(), static_cast<off_t>(written - written % unit));
        PartialOutputs::Unregister(Slot);
        Slot = -1;
    }
    // Removes the file whatever it holds; returns -1.
    int64_t Discard() {
        Close();
        ::unlink(Lock->GetPartName().c_str());
        return -1;
    }
    // The closed file takes its own name (replacing an older file at once), or goes when empty.
    // Returns its size, -1 when it was removed or is missing.
    int64_t Publish(bool keepPartial) {
        Close();
        const std::string& part = Lock->GetPartName();
        struct stat info{};
        if (::stat(part.c_str(), &info) != 0)
            return -1;
        if (info.st_size == 0) {
            ::unlink(part.c_str());
            return -1;
        }
        if (!keepPartial && ::rename(part.c_str(), FileName.c_str()) != 0)
            throw EFCreateError(FormatText(SFCreateError, FileName.c_str()));
        return static_cast<int64_t>(info.st_size);
    }
};

struct TEncodeRun::TOutput {
    TOutputFileInfo Files;
    std::vector<TRequestDiskCapacitySizeItem> Requests;
    std::unique_ptr<TOutputFile> Main, Second, Wave;
    // The video encoder's motion cache between the passes of two-pass VBR (a temporary file).
    std::unique_ptr<TLargeSafeDiskCapacitySizeStream> MotionCache;
    int64_t MotionCacheLimit = 0;
    // A system stream output: the multiplexer owns the encoders that write into it.
    std::unique_ptr<TMPEGSystemEncoder> System;
    std::unique_ptr<TMPEGBaseVideoEncoder> OwnedVideo;
    std::unique_ptr<TMPEGBaseAudioEncoder> OwnedAudio;
    TMPEGBaseVideoEncoder* Video = nullptr;
    TMPEGBaseAudioEncoder* Audio = nullptr; // the audio encoder or the Linear PCM wrapper
    std::unique_ptr<TMPEGBaseAudioEncoder> WaveWriter;
    // The sound in the output's format, delivered up to (not including) AudioDelivered.
    std::unique_ptr<TAudioResampler> Resampler;
    std::vector<int16_t> AudioBlock;
    int64_t AudioDelivered = 0;
    int64_t AudioMark = 0;
    bool SoundLengthOpen = false; // the sound's length is found on the way (a pipe)
    bool SourceEncoded = false;   // a picture or a sample block has reached the encoders

    // All of the sound has been delivered (false while its length is not known).
    bool SoundEnded() const {
        const int64_t end = Resampler ? Resampler->GetSampleCount() : 0;
        return end >= 0 && AudioDelivered >= end;
    }

    void ReleaseEncoders() {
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
            if (file->Stream->IsLowOnSpace())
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
        std::vector<std::string> names{Files.MainFileName};
        if (Files.SecondFileName != Files.MainFileName)
            names.push_back(Files.SecondFileName);
        if (!Files.WaveFileName.empty())
            names.push_back(Files.WaveFileName);
        return names;
    }
};

TEncodeRun::TEncodeRun(const TMPEGConfig& config, const TEncodeRunOptions& options) : Options(options) {
    Config.Assign(config);
    if (Options.DVDVideo) {
        if (Config.System.StreamType != MPEGSystemEncoder_StreamType_MPEG2_Program)
            throw Exception("The DVD-Video form needs a template with MPEG-2 program stream output (a DVD template).");
        switch (Config.OutputStreamType) {
        case MPEG_OutputStreamType_VideoOnly:
            Config.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
            break;
        case MPEG_OutputStreamType_AudioOnly:
            Config.OutputStreamType = MPEG_OutputStreamType_System_AudioOnly;
            break;
        case MPEG_OutputStreamType_VideoAudio:
            Config.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
            break;
        default:
            break;
        }
    }
}

TEncodeRun::~TEncodeRun() = default;

void TEncodeRun::RequestAbort() {
    AbortRequested.store(true);
}

void TEncodeRun::ClearAbort() {
    AbortRequested.store(false);
}

void TEncodeRun::Log(const std::string& line) {
    if (!LogFile)
        return;
    std::lock_guard lock(LogFile->Lock);
    LogFile->Out << line << '\n';
    LogFile->Out.flush();
}

bool TEncodeRun::ReadSourcePicture(TY4MReader& reader, TMPEGVideo_YUVImage& picture) {
    try {
        return reader.ReadFrame(picture);
    } catch (const EY4MTruncatedError& error) {
        const std::string note = std::string(error.what()) + ": the encode ends with the last whole picture.";
        if (std::find(Summary.Notes.begin(), Summary.Notes.end(), note) == Summary.Notes.end())
            Note(note);
        return false;
    }
}

void TEncodeRun::Note(const std::string& text) {
    Summary.Notes.push_back(text);
    if (OnNote)
        OnNote(text);
}

void TEncodeRun::Report(const char* pass, int64_t done, int64_t total) {
    const int64_t now = NowMilliseconds();
    TEncodeProgress progress;
    progress.Pass = pass;
    progress.Done = done;
    progress.Total = total;
    progress.Seconds = ProgressRate > 0 ? static_cast<double>(done) / ProgressRate : 0;
    progress.Elapsed = static_cast<double>(now - StartTick) / 1000.0;
    // Remaining time over all passes, refreshed at most once a second after the first ten.
    const int64_t position = ProgressOffset + done;
    const int64_t maximum = total >= 0 ? total * Passes : -1;
    if (position > ProgressPosition) {
        ProgressPosition = position;
        if (position > 0 && maximum >= 0 &&
            (now - LastRemainingUpdate > 1000 || LastRemainingUpdate - TimingBase < 10000)) {
            LastRemainingUpdate = now;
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

TEncodeRun::TTimeline TEncodeRun::PlanTimeline(const TVideoInput* video, TWaveAudioSource* audio,
                                               std::unique_ptr<TY4MReader>& reader,
                                               std::shared_ptr<TLargeStream>& readerStream) {
    TTimeline timeline;
    const bool wantsVideo = OutputHasVideo(Config.OutputStreamType);
    const bool wantsAudio = OutputHasAudio(Config.OutputStreamType);
    if (wantsVideo && video == nullptr)
        throw Exception("The template's output has video: give a YUV4MPEG2 (.y4m) picture source.");
    if (!wantsAudio && video == nullptr)
        throw Exception("The template's output has no audio and no pictures were given.");
    if (wantsAudio && audio == nullptr && video == nullptr)
        throw Exception("The template's output is audio: give a WAVE (.wav) sound source.");
    if (!wantsVideo && video != nullptr)
        Note("The template's output has no video: the pictures are not used.");
    if (!wantsAudio && audio != nullptr)
        Note("The template's output has no audio: the sound is not used.");
    timeline.Video = wantsVideo;
    timeline.Audio = wantsAudio;
    timeline.SoundGiven = wantsAudio && audio != nullptr;
    if (wantsAudio && audio == nullptr && wantsVideo)
        Note("No sound was given: the audio stream is silent.");
    if (wantsAudio && audio != nullptr)
        for (const std::string& note : SoundNotes(*audio, Config))
            Note(note);

    const double codedRate = GetFrameRateValue(Config.Video.FrameRate);
    if (wantsVideo) {
        readerStream = OpenVideoStream(*video);
        reader = std::make_unique<TY4MReader>(*readerStream, SourceName(video->FileName));
        const TY4MHeader& h = reader->Header();
        const TMPEGVideoEncoder_EncodeConfig record = Config.GetVideoEncodeConfig();
        if (h.Width != record.Width || h.Height != record.Height)
            throw Exception(FormatText("The pictures of \"%s\" are %dx%d; the template encodes %dx%d. Scale them "
                                       "first (for example with ffmpeg -vf scale=%d:%d).",
                                       SourceName(video->FileName).c_str(), h.Width, h.Height, record.Width, record.Height,
                                       record.Width, record.Height));
        for (const std::string& note : PictureNotes(h, Config))
            Note(note);
        SetFieldOrder(*reader, record);
        timeline.SourceRate = h.FrameRate();
        timeline.FrameRate = timeline.SourceRate > 0 ? timeline.SourceRate : codedRate;
        timeline.PictureSource = SourceName(video->FileName);
        // Each source picture becomes at most kMaxRateRatio coded ones (or the other way round):
        // beyond that the header's rate is surely wrong, and a small file would ask for hours.
        if (timeline.SourceRate > 0 && codedRate > 0 &&
            std::max(timeline.SourceRate / codedRate, codedRate / timeline.SourceRate) > kMaxRateRatio)
            throw Exception(FormatText("The pictures of \"%s\" come at %g per second (F%d:%d) and the template "
                                       "encodes %g per second: rates more than %g times apart are refused. Check "
                                       "the rate of the YUV4MPEG2 header.",
                                       timeline.PictureSource.c_str(), timeline.SourceRate, h.RateNumerator,
                                       h.RateDenominator, codedRate, kMaxRateRatio));
        timeline.Frames = reader->FrameCountHint();
    } else {
        // Sound of unknown length (a pipe) ends where it ends.
        timeline.FrameRate = codedRate > 0 ? codedRate : 25.0;
        const double seconds = audio->GetDuration();
        timeline.Frames = seconds < 0 ? -1 : static_cast<int64_t>(std::ceil(seconds * timeline.FrameRate));
    }
    timeline.SamplingFrequency = Config.Audio.SamplingFrequency;
    if (timeline.Frames >= 0) {
        timeline.Seconds = static_cast<double>(timeline.Frames) / timeline.FrameRate;
        timeline.SampleCount = static_cast<int64_t>(timeline.Seconds * Config.Audio.SamplingFrequency);
    } else if (audio != nullptr) {
        timeline.Seconds = std::max(audio->GetDuration(), 0.0); // the best guess for the space to reserve
    }
    return timeline;
}

int64_t TEncodeRun::MotionCacheLimit(const TTimeline& timeline) const {
    const TMPEGVideoEncoder_EncodeConfig video = Config.GetVideoEncodeConfig();
    if (!Options.MotionCache || !timeline.Video || timeline.Frames <= 0 ||
        video.RateControlMode != MPEGVideoEncoder_RateControlMode_VBR_2PASS)
        return 0;
    int64_t limit = Options.MaxMotionCacheSize;
    if (Options.MotionCacheAutomaticSize) {
        // Bytes per pixel of a picture's motion: field vectors take about twice as many.
        const bool fields =
            video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 && IsInterlacedCodingMode(video.VideoEncodeMode);
        const double need = std::ceil(static_cast<double>(timeline.Frames) * video.Width * video.Height *
                                      (fields ? 0.105 : 0.0525));
        limit = std::min(limit, static_cast<int64_t>(need));
    }
    return std::max<int64_t>(limit, 0);
}

void TEncodeRun::CreateFiles(TOutput& output, const TTimeline& timeline) {
    output.Files = PlanOutputFiles(Config, Options.OutputName, timeline.Seconds, Options.WaveFile, output.Requests);
    std::string cacheName;
    output.MotionCacheLimit = MotionCacheLimit(timeline);
    if (output.MotionCacheLimit > 0) {
        cacheName = MakeTempFileName(TempFolder->GetPath(), "vbr", "tmp");
        if (cacheName.empty())
            output.MotionCacheLimit = 0;
        else
            output.Requests.push_back({cacheName, output.MotionCacheLimit + kMotionCacheSlack});
    }
    for (const std::string& name : output.FileNames())
        for (const std::string& input : InputFiles)
            if (SameFile(name, input))
                throw Exception("The output \"" + name + "\" would overwrite the input \"" + input +
                                "\": choose another output name with -o.");
    try {
        if (output.MotionCacheLimit > 0)
            output.MotionCache = std::make_unique<TLargeSafeDiskCapacitySizeStream>(
                GetLargeFileStreamClass()(cacheName, FILE_FLAG_DELETE_ON_CLOSE, fmCreate),
                output.MotionCacheLimit + kMotionCacheSlack);
        output.Main = std::make_unique<TOutputFile>(output.Files.MainFileName, output.Files.MainFileSize);
        if (output.Files.SecondFileName != output.Files.MainFileName)
            output.Second = std::make_unique<TOutputFile>(output.Files.SecondFileName, output.Files.SecondFileSize);
        if (!output.Files.WaveFileName.empty())
            output.Wave = std::make_unique<TOutputFile>(output.Files.WaveFileName, output.Files.WaveFileSize);
    } catch (const EDiskFullError&) {
        throw Exception(BuildDiskCapacityMessage(output.Requests));
    }
}

TMPEGSystemEncoder_EncodeConfig TEncodeRun::SystemRecord() const {
    TMPEGSystemEncoder_EncodeConfig record = Config.GetSystemEncodeConfig();
    if (Options.DVDVideo && record.StreamType == MPEGSystemEncoder_StreamType_MPEG2_Program)
        record.StreamType = MPEGSystemEncoder_StreamType_MPEG2_DVD_VOB;
    return record;
}

void TEncodeRun::CreateEncoders(TOutput& output, const TTimeline& timeline, TWaveAudioSource* audio) {
    auto installLog = [this](TMPEGBaseEncoder& encoder) {
        encoder.OnLog = [this](TMPEGBaseEncoder*, const std::string& line) { Log(line); };
    };
    if (IsSystemOutput(Config.OutputStreamType)) {
        output.System = std::make_unique<TMPEGSystemEncoder>(output.Main->Stream.get(), SystemRecord());
        output.System->TempDirectory = TempFolder->GetPath();
        installLog(*output.System);
    }
    if (timeline.Video) {
        TMPEGVideoEncoder_EncodeConfig record = Config.GetVideoEncodeConfig();
        if (!record.CommentText.empty())
            record.CommentText += "\r\n\r\n";
        record.CommentText += FormatText("encoded by Quillset (ver. %s)", QUILLSET_VERSION);
        record.RateControlAlgorithm = 0;
        record.DetectSceneChange = 1;
        record.SceneChangeRateReset = 0;
        record.TopFieldFirst = 1; // the pictures reach the encoder top field first (SetFieldOrder)
        const int32_t threads = Options.Threads >= 0 ? std::min(Options.Threads, 2)
                                                     : (ProcessorCount() > 1 ? 2 : 0);
        record.AnalyzeThreadCount = threads;
        record.UseEncodeThread = threads > 0 ? 1 : 0;
        record.MotionCacheLimit = output.MotionCacheLimit;
        TLargeStream* stream = output.Main->Stream.get();
        if (output.System)
            stream = output.System->AddStream({MPEGSystemEncoder_StreamKind_MPEGVideo, 0, 0});
        output.OwnedVideo = CreateVideoEncoder(*stream, record);
        output.Video = output.OwnedVideo.get();
        output.Video->SetTempDirectory(TempFolder->GetPath()); // the statistics of the analysis pass
        if (output.MotionCache)
            if (auto* encoder = dynamic_cast<TMPEGVideoEncoder*>(output.Video))
                encoder->SetMotionCacheStream(output.MotionCache.get());
        installLog(*output.Video);
        output.Video->SetPreviewInterval(10);
        output.Video->SetPreviewsPerBatch(1);
        output.Video->PreviewAllPasses = true;
    }
    if (timeline.Audio) {
        const TMPEGAudioEncoder_EncodeConfig record = Config.GetAudioEncodeConfig();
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
        if (output.OwnedVideo)
            output.System->AddEncoder(std::move(output.OwnedVideo));
        if (output.OwnedAudio)
            output.System->AddEncoder(std::move(output.OwnedAudio));
    }
    if (output.Wave) {
        TMPEGAudioEncoder_EncodeConfig record = Config.GetAudioEncodeConfig();
        record.StreamType = MPEGAudioEncoder_StreamType_LinearPCM;
        record.BitRate = ChannelsOfMode(record.ChannelMode) * record.SamplingFrequency * 16;
        output.WaveWriter = std::make_unique<TLinearPCMAudioEncoder_WaveFileWriterWrapper>(*output.Wave->Stream, record);
    }
    if (output.Audio || output.WaveWriter) {
        output.Resampler = std::make_unique<TAudioResampler>(audio, Config.Audio.SamplingFrequency,
                                                              ChannelsOfMode(Config.Audio.ChannelMode));
        output.SoundLengthOpen = output.Resampler->GetSampleCount() < 0;
    }
}

void TEncodeRun::DeliverAudio(TOutput& output, int64_t upTo) {
    if (!output.Resampler)
        return;
    const int32_t channels = output.Resampler->GetChannels();
    const int32_t blockTimes = kMaxAudioBlockBytes / (2 * channels);
    while (output.AudioDelivered <= upTo) {
        auto count = static_cast<int32_t>(std::min<int64_t>(blockTimes, upTo - output.AudioDelivered + 1));
        if (!output.Video && output.SoundLengthOpen) {
            // Sound alone, of a length found on the way: it ends where the source does.
            output.Resampler->LookAhead(count);
            const int64_t end = output.Resampler->GetSampleCount();
            if (end >= 0)
                count = static_cast<int32_t>(std::clamp<int64_t>(end - output.AudioDelivered, 0, count));
            if (count == 0)
                return;
        }
        output.AudioBlock.resize(static_cast<size_t>(count) * channels);
        output.Resampler->Read(output.AudioBlock.data(), count);
        const TMPEGAudioEncoder_Samples block{AudioSampleFormat_16Bit, output.Resampler->GetFrequency(), channels,
                                              output.AudioBlock.data(), count};
        if (output.Audio)
            output.Audio->PutSamples(block);
        if (output.WaveWriter)
            output.WaveWriter->PutSamples(block);
        output.AudioDelivered += count;
        output.SourceEncoded = true;
    }
}

void TEncodeRun::AnalysisPasses(TOutput& output, const TTimeline& timeline, const TVideoInput* video) {
    if (!output.Video || !output.Video->NeedsAnalysisPass())
        return;
    if (video->Stream || !CanReadSourceAgain(video->FileName))
        throw Exception("This rate control reads the pictures twice: give the pictures as a file, not through "
                        "a pipe or standard input.");
    const int32_t count = output.Video->GetAnalysisPassCount();
    for (int32_t pass = 0; pass < count && output.Video->NeedsAnalysisPass(); ++pass) {
        std::unique_ptr<TLargeStream> stream = OpenSourceStream(video->FileName);
        TY4MReader reader(*stream, SourceName(video->FileName));
        SetFieldOrder(reader, Config.GetVideoEncodeConfig());
        output.Video->BeginAnalysisPass();
        int64_t f = 0;
        for (;;) {
            std::unique_ptr<TMPEGVideo_YUVImage> picture = output.Video->NewImage();
            if (!ReadSourcePicture(reader, *picture))
                break;
            PushVideoPicture(*output.Video, *picture, timeline.SourceRate, true);
            Report("Analyzing", ++f, timeline.Frames);
            if (AbortRequested.load())
                throw TEncodeStopped();
        }
        output.Video->EndAnalysisPass();
        ProgressOffset += f;
    }
}

void TEncodeRun::EncodingPass(TOutput& output, const TTimeline& timeline, TY4MReader* reader) {
    if (output.System) {
        output.System->BeginEncode();
        PartialOutputs::SetUnit(output.Main->Slot, output.MainUnit());
    } else {
        if (output.Video)
            output.Video->BeginEncode();
        if (output.Audio)
            output.Audio->BeginEncode();
    }
    if (output.WaveWriter)
        output.WaveWriter->BeginEncode();
    const bool hasAudio = output.Resampler != nullptr;
    const double frequency = Config.Audio.SamplingFrequency;
    // The pictures are read as far ahead as the sound runs, so that the sound never runs past the
    // last picture, also of a source that does not tell its length (a pipe).
    std::deque<std::unique_ptr<TMPEGVideo_YUVImage>> ahead;
    int64_t frames = output.Video ? -1 : timeline.Frames;
    int64_t f = 0;
    // A stop by the user or by a disk that is nearly full: the streams end together and are finished.
    auto stopping = [&output] { return AbortRequested.load() || output.LowOnSpace() != nullptr; };
    for (;; ++f) {
        std::unique_ptr<TMPEGVideo_YUVImage> picture;
        if (output.Video) {
            while (frames < 0 && static_cast<int64_t>(ahead.size()) <= (hasAudio ? kAudioLeadFrames : 0)) {
                ahead.push_back(output.Video->NewImage());
                if (!ReadSourcePicture(*reader, *ahead.back())) {
                    ahead.pop_back();
                    frames = f + static_cast<int64_t>(ahead.size());
                }
            }
            if (ahead.empty())
                break;
            picture = std::move(ahead.front());
            ahead.pop_front();
        } else if (frames >= 0 ? f >= frames : output.SoundEnded()) {
            break;
        }
        // The sound of the next ten frames goes first, and all of it with the last frame.
        const bool lastFrame = frames >= 0 && f == frames - 1;
        // After a stop the mark stays where it is, so that the pictures catch up with the sound.
        if (hasAudio && (f % kAudioLeadFrames == 0 || lastFrame) && !stopping()) {
            output.AudioMark = f + kAudioLeadFrames;
            int64_t n = static_cast<int64_t>(static_cast<double>(output.AudioMark + 1) / timeline.FrameRate *
                                             frequency) - 1;
            const int64_t end = !output.Video ? output.Resampler->GetSampleCount()
                                : frames >= 0 ? static_cast<int64_t>(static_cast<double>(frames) / timeline.FrameRate *
                                                                     frequency)
                                              : -1;
            if (end >= 0)
                n = std::min(n, end - 1);
            DeliverAudio(output, n);
        }
        if (picture) {
            PushVideoPicture(*output.Video, *picture, timeline.SourceRate, false);
            output.SourceEncoded = true;
        }
        Report("Encoding", f + 1, timeline.Frames);
        if (stopping() && (!output.Video || !hasAudio || f >= output.AudioMark)) {
            Summary.Aborted = true;
            DiskFull = output.LowOnSpace();
            ++f;
            break;
        }
    }
    Summary.Frames = f;
    if (output.Video && f == 0 && !Summary.Aborted)
        throw Exception("\"" + timeline.PictureSource + "\" holds no whole picture: there is nothing to encode.");
    if (reader != nullptr && reader->FramesMovedUp() > 0)
        Note(FormatText("%lld pictures were recorded bottom field first: each was moved up by one line to be coded "
                        "top field first.",
                        static_cast<long long>(reader->FramesMovedUp())));
    // The sound ends with the last picture; without pictures it keeps its own length.
    if (hasAudio && !Summary.Aborted) {
        const int64_t total = output.Video ? static_cast<int64_t>(static_cast<double>(f) / timeline.FrameRate * frequency)
                                           : output.Resampler->GetSampleCount();
        DeliverAudio(output, total - 1);
        if (output.Video && timeline.SoundGiven) {
            const std::string note = SoundLengthNote(output.Resampler->GetSampleCount(), total,
                                                     Config.Audio.SamplingFrequency, timeline.FrameRate);
            if (!note.empty())
                Note(note);
        }
    }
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
        Summary.VBVErrors = output.Video->GetVBVErrorCount();
    Summary.Seconds = output.Video || !output.Resampler
                          ? static_cast<double>(f) / timeline.FrameRate
                          : static_cast<double>(output.AudioDelivered) / frequency;
}

void TEncodeRun::CloseOutput(TOutput& output, TOutputEnd end) {
    const bool finished = end == TOutputEnd::Finished;
    // A finished system stream ends as its multiplexer wrote it; a partial one at its last whole pack.
    const int32_t unit = finished ? 1 : output.MainUnit();
    output.ReleaseEncoders(); // their threads end before the files close
    output.MotionCache.reset();
    if (output.Main)
        output.Main->Close(unit);
    for (TOutputFile* file : output.OpenFiles()) {
        const int64_t size = end == TOutputEnd::Discarded ? file->Discard() : file->Publish(!finished);
        if (finished && size > 0)
            Summary.Files.push_back({file->FileName, size});
    }
}

TEncodeSummary TEncodeRun::Run(const TVideoInput* video, TWaveAudioSource* audio) {
    Summary = TEncodeSummary();
    DiskFull = nullptr;
    InputFiles.clear();
    if (video != nullptr && video->FileName != "-")
        InputFiles.push_back(video->FileName);
    if (audio != nullptr)
        InputFiles.push_back(audio->GetFileName());
    StartTick = TimingBase = LastRemainingUpdate = NowMilliseconds();
    if (!Options.LogFileName.empty()) {
        LogFile = std::make_unique<TLogFile>();
        LogFile->Out.open(Options.LogFileName, std::ios::out | std::ios::trunc);
        if (!LogFile->Out)
            throw EFCreateError(FormatText(SFCreateError, Options.LogFileName.c_str()));
    }
    std::shared_ptr<TLargeStream> readerStream;
    std::unique_ptr<TY4MReader> reader;
    const TTimeline timeline = PlanTimeline(video, audio, reader, readerStream);
    ProgressRate = timeline.FrameRate;
    TRunTempFolder::RemoveAbandoned();
    TempFolder = std::make_unique<TRunTempFolder>();
    TOutput output;
    try {
        CreateFiles(output, timeline);
        CreateEncoders(output, timeline, audio);
        Passes = 1 + (output.Video && output.Video->NeedsAnalysisPass() ? output.Video->GetAnalysisPassCount() : 0);
        AnalysisPasses(output, timeline, video);
        EncodingPass(output, timeline, reader.get());
        const std::string fullFile = DiskFull != nullptr ? DiskFull->FileName : std::string();
        CloseOutput(output, TOutputEnd::Finished);
        if (!fullFile.empty()) {
            struct stat info{};
            const auto size = static_cast<long long>(::stat(fullFile.c_str(), &info) == 0 ? info.st_size : 0);
            throw Exception(FormatText("The disk %s is nearly full: the encode stopped after %lld pictures (%s) "
                                       "and finished its streams; \"%s\" has %lld bytes.",
                                       GetMountPointOfPath(fullFile).c_str(), static_cast<long long>(Summary.Frames),
                                       FormatDuration(Summary.Seconds).c_str(), fullFile.c_str(), size));
        }
    } catch (const TEncodeStopped&) {
        // Stopped before the encoding pass wrote anything: no file is kept.
        Summary.Aborted = true;
        CloseOutput(output, TOutputEnd::Discarded);
    } catch (...) {
        // What was written stays under its ".part" name, unless no picture or sound got as far as
        // the encoders (a source refused at its start); files that stayed empty go.
        CloseOutput(output, output.SourceEncoded ? TOutputEnd::Partial : TOutputEnd::Discarded);
        TempFolder.reset();
        throw;
    }
    TempFolder.reset();
    return Summary;
}

} // namespace quillset
