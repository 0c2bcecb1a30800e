// The encode run: from a movie (the tracks of a job, or one picture stream and one sound stream)
// to the output files a template asks for, one for the whole movie or one per track. It plans the
// files and reserves their space, creates the encoders, runs the analysis pass when the rate
// control needs one, pumps pictures and sample blocks (the sound about ten frames ahead of the
// pictures within each track), reports progress, can be stopped cleanly and removes files that
// stayed empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/authoring/chapters.h"
#include "app/stream_movie.h"
#include "config/model/mpeg_config.h"
#include "source/bgr_picture.h"
#include "stream/exceptions.h"

namespace quillset {

class TLargeSafeDiskCapacitySizeStream;
class TMovie;
class TMPEGBaseVideoEncoder;

struct TRequestDiskCapacitySizeItem;
class TRunTempFolder;
class TWaveAudioSource;

struct TEncodeRunOptions {
    std::string OutputName;  // the output's name; extensions are added as the output type needs
    // One output per track, named so (in track order); empty: one output named OutputName.
    std::vector<std::string> TrackOutputNames;
    bool WaveFile = false;   // also write the sound as a WAVE file next to the output
    std::string LogFileName; // the encoders' log, empty for none
    // Each output's log in a ".log" file next to its main file.
    bool LogNextToOutput = false;
    // The folder of the run's temporary files, empty for the system's: created when missing (and
    // then removed at the end when it is empty).
    std::string TempDir;
    // Files the outputs must not replace (the sources).
    std::vector<std::string> InputFiles;
    // The DVD-Video form of an MPEG-2 program stream output (navigation packs, 2048-byte packs),
    // the form DVD authoring tools read. Templates whose sound cannot go into a plain program
    // stream (Linear PCM) and therefore write separate streams are multiplexed in this form too.
    bool DVDVideo = false;
    // Pipeline threads of the video encoder: -1 chooses (on when the machine has more than one
    // processor), 0 runs everything in the caller's thread, 1 and 2 are the analysis workers
    // (with an encoding thread). The output is the same either way.
    int32_t Threads = -1;
    // Two-pass VBR keeps the analysis pass's motion search in a temporary file for the final
    // pass: at most MaxMotionCacheSize bytes, or with MotionCacheAutomaticSize only as much as
    // the clip's size needs.
    bool MotionCache = true;
    int64_t MaxMotionCacheSize = int64_t{4096} * 1048576;
    bool MotionCacheAutomaticSize = true;
    // Chapter points: when enabled, each starts a closed GOP with a sequence header.
    TChapterPoints Chapters;
};

// The outputs do not fit on their disks: the message says how much room each disk needs.
class EAppDiskCapacitySizeError : public Exception {
public:
    using Exception::Exception;
};

// What the progress display shows.
struct TEncodeProgress {
    const char* Pass = "Encoding"; // "Analyzing" or "Encoding"
    // Analyzing: frames of this pass of the output; encoding: frames of the movie done.
    int64_t Done = 0;
    int64_t Total = -1;            // -1 when unknown
    double Seconds = 0;            // movie time this pass has reached
    double Elapsed = 0;            // seconds since the run started
    double Remaining = -1;         // seconds, -1 when unknown
    double PicturesPerSecond = 0;
};

struct TEncodedFile {
    std::string FileName;
    int64_t Size = 0;
};

struct TEncodeSummary {
    std::vector<TEncodedFile> Files;
    int64_t Frames = 0;
    double Seconds = 0; // duration of the encoded movie
    int32_t VBVErrors = 0;
    bool Aborted = false;
    // What the run changed on its own and the user should know (silent audio, ignored input, rate
    // conversion, picture shape, resampling, channels, the sound's length), in order.
    std::vector<std::string> Notes;
    // Where the movie's chapters begin (movie frames, from frame 0), and the tracks' spans.
    std::vector<int64_t> ChapterFrames;
    std::vector<TMovieTrack> Tracks;
    double FrameRate = 0;
};

// The DVD-Video form of a DVD template: its separate streams (Linear PCM or AC-3 sound) become one
// program stream, so that the names and sizes planned are those of the file written. Raises
// Exception for a template without MPEG-2 program stream output.
void UseDVDVideoForm(TMPEGConfig& config);

class TEncodeRun {
public:
    using TProgressEvent = std::function<void(const TEncodeProgress&)>;

    TEncodeRun(const TMPEGConfig& config, const TEncodeRunOptions& options);
    ~TEncodeRun();

    // Runs the whole encode of a picture stream and a sound stream (a TStreamMovie). Either
    // source may be absent (an empty file name / null); the output type decides which are
    // needed. Raises the encoders' and readers' errors, and the disk-space message when the
    // outputs do not fit.
    TEncodeSummary Run(const TVideoInput* video, TWaveAudioSource* audio);
    // Runs the whole encode of a movie; its notes go to OnNote.
    TEncodeSummary Run(TMovie& movie);

    TProgressEvent OnProgress;
    // Each note as soon as the run knows it (it is in the summary as well).
    std::function<void(const std::string&)> OnNote;
    // The status line: "Analyzing \"caption\"..." and "Encoding clip \"caption\"..." as the
    // passes reach each track.
    std::function<void(const std::string&)> OnStatus;

    // Every tenth picture the video encoder codes (at most one a batch, analysis passes too), as
    // BGR with its display number. Called on the encoder's threads: keep it short.
    std::function<void(const TBGRPicture&, int64_t displayNumber)> OnPreview;

    // The video encoder of each output once it is made, before its passes (a caller hands it the
    // statistics of an analysis made elsewhere).
    std::function<void(TMPEGBaseVideoEncoder&)> OnVideoEncoder;
    // After an output's analysis passes: false ends the run there, its files discarded and the
    // summary marked Aborted (a run made for its analysis alone).
    std::function<bool(TMPEGBaseVideoEncoder&)> OnAnalysisDone;

    // Asks a running encode to stop after the current picture and finish its streams. Safe to
    // call from a signal handler.
    static void RequestAbort();
    static void ClearAbort();

private:
    struct TOutput;
    struct TTrackPass;

    void Begin();
    TEncodeSummary RunMovie(TMovie& movie);
    void PlanOutputs(TMovie& movie, std::vector<TOutput>& outputs, std::vector<TRequestDiskCapacitySizeItem>& requests);
    // The byte limit of the motion cache of this run, 0 for none.
    int64_t MotionCacheLimit(int64_t frames) const;
    void CreateFiles(std::vector<TOutput>& outputs, std::vector<TRequestDiskCapacitySizeItem>& requests);
    TMPEGSystemEncoder_EncodeConfig SystemRecord() const;
    void CreateEncoders(TOutput& output, TMovie& movie, bool first);
    void AnalysisPasses(TOutput& output, TMovie& movie);
    void EncodingPass(TOutput& output, TMovie& movie);
    // One track of the encoding pass; done counts the output's frames. True when a stop ended it.
    bool EncodeTrack(TOutput& output, TMovie& movie, int32_t t, int64_t& done);
    // The track's sound from where it stands up to (and including) its sample time upTo.
    void DeliverAudio(TOutput& output, TMovie& movie, const TMovieTrack& track, int64_t upTo);
    // The movie frame begins a chapter: its picture starts a closed GOP.
    bool StartsChapter(int64_t frame) const;
    void Report(const char* pass, int64_t done, int64_t total);
    void Status(const char* format, const std::string& caption);
    void Note(const std::string& text);
    void Log(const std::string& line);
    void OpenLog(const std::string& fileName);
    // Ends the output's encoders and files. Finished streams take their names (replacing older
    // files); partial ones stay under their ".part" names, system streams cut to whole packs;
    // discarded ones and files that stayed empty are removed.
    enum class TOutputEnd { Finished, Partial, Discarded };
    void CloseOutput(TOutput& output, TOutputEnd end);

    TMPEGConfig Config;
    TEncodeRunOptions Options;
    std::unique_ptr<struct TLogFile> LogFile;
    int64_t StartTick = 0;
    int64_t TimingBase = 0;
    int64_t LastRemainingUpdate = 0;
    double LastRemaining = -1;
    int64_t ProgressPosition = -1;
    int32_t Passes = 1;
    int64_t ProgressOffset = 0;
    double ProgressRate = 0; // movie frames per second
    int64_t TotalFrames = -1;
    int64_t CompletedFrames = 0; // of the outputs finished before the current one
    bool Analysing = false;
    // The direct sources' part: the length to plan for when the movie does not know its own, and
    // the notes once the encoding pass has ended.
    double GuessedSeconds = 0;
    std::function<void(int64_t frames, bool stopped)> PassEnded;
    TEncodeSummary Summary;
    std::vector<int64_t> ChapterStarts; // ascending movie frames; empty without chapters
    std::vector<std::string> InputFiles; // the outputs must not replace them
    std::unique_ptr<TRunTempFolder> TempFolder; // this run's temporary files
    // The video encoder's motion cache between the passes of two-pass VBR (a temporary file).
    std::unique_ptr<TLargeSafeDiskCapacitySizeStream> MotionCache;
    int64_t MotionCacheBytes = 0;
    struct TOutputFile* DiskFull = nullptr;      // the file whose disk stopped the encode

    static std::atomic<bool> AbortRequested;
};

} // namespace quillset
