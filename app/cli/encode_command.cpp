// "quillset encode": encodes a YUV4MPEG2 picture source and a WAVE sound source with a template,
// movie files of any kind as the tracks of a job made on the fly, or the tracks of a project.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <unistd.h>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/cli/disc_options.h"
#include "app/cli/encode_inputs.h"
#include "app/cli/encode_plan.h"
#include "app/cli/job_from_sources.h"
#include "app/cli/job_loudness.h"
#include "app/cli/job_tracks.h"
#include "app/cli/progress_output.h"
#include "app/cli/terminal_questions.h"
#include "app/encode_run.h"
#include "app/job_run.h"
#include "app/output_checks.h"
#include "app/output_safety.h"
#include "app/output_planning.h"
#include "app/settings.h"
#include "config/job/encode_job_file.h"
#include "config/model/mpeg_config.h"
#include "source/loudness/loudness_scan.h"
#include "source/source_stream.h"
#include "source/wave_audio_source.h"
#include "stream/file_stream.h"

namespace quillset {

namespace {

// Counts the stop signals since the guard was installed, so the handler can tell the first signal
// from later ones. It is atomic because the signal handler changes it.
std::atomic<int> stopSignals{0};

// The first Ctrl-C (or SIGTERM, SIGHUP) stops the encode after the current picture and finishes
// the streams; a second one stops at once, the files cut to what was written and left under their
// ".part" names.
extern "C" void StopOnSignal(int) {
    // fetch_add returns the count before the increment, so only the first signal takes this path.
    // The handler uses only write and _exit, not streams, because those two are async-signal-safe.
    if (stopSignals.fetch_add(1) == 0) {
        TEncodeRun::RequestAbort();
        static const char text[] =
            "\nStopping: the streams are being finished (press Ctrl-C again to stop at once)\n";
        (void)!write(STDERR_FILENO, text, sizeof text - 1);
        return;
    }
    // A later signal cuts the partial outputs and leaves at once with ExitStopped, skipping
    // destructors and the finishing of the streams.
    PartialOutputs::CutNow();
    static const char text[] = "\nStopped at once: the files written so far end in \".part\"\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(ExitStopped);
}

// Stops the command after the encode before it runs: Ctrl-C (or SIGTERM, SIGHUP) while it waits.
std::atomic<bool> commandCancelled{false};

// Only sets the flag. The wait in RunCommandAfter polls it through the callback it passes to
// RunCommandAfterEncode.
extern "C" void CancelOnSignal(int) {
    commandCancelled.store(true);
}

// Installs a handler for the stop signals while it lives.
class TInterruptGuard {
public:
    // Clears the abort request and both flags first, so a signal from an earlier run is not
    // counted against this one. SA_RESTART lets interrupted system calls resume instead of failing
    // with EINTR. Each signal's previous action is saved in Previous at the same index.
    explicit TInterruptGuard(void (*handler)(int) = StopOnSignal) {
        TEncodeRun::ClearAbort();
        stopSignals.store(0);
        commandCancelled.store(false);
        struct sigaction action{};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &Previous[i]);
    }
    // Puts back the saved actions, so leaving the scope, by an exception as well, restores the
    // handlers that were there before.
    ~TInterruptGuard() {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &Previous[i], nullptr);
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    // Previous[i] holds the action that kSignals[i] had before the guard was installed.
    struct sigaction Previous[std::size(kSignals)]{};
};

// Compares the last four characters without regard to case. A name that is only ".qsp", four
// characters long, does not count as a project.
bool IsProjectFile(const std::string& name) {
    if (name.size() <= 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".qsp";
}

// extension must be given in lower case, since only the name's characters are folded: ".y4m"
// matches "MOVIE.Y4M", but ".Y4M" as the argument would never match.
bool HasExtension(const std::string& name, const char* extension) {
    const size_t length = std::char_traits<char>::length(extension);
    if (name.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) != extension[i])
            return false;
    return true;
}

// A source read once: standard input, a named pipe, a process substitution.
bool IsReadOnce(const std::string& name) {
    std::error_code error;
    return name == "-" || (std::filesystem::exists(name, error) && !std::filesystem::is_regular_file(name, error));
}

// An input of the direct form: YUV4MPEG2 pictures or WAVE sound by name (".y4m", ".wav") or by
// their first bytes, and whatever is read once (it cannot be looked at without reading it, and
// movie files are read as files). A missing file is not one: the job form names it.
bool IsDirectInput(const std::string& name) {
    // Decides by name first, without opening the file, then by its first 12 bytes: "YUV4MPEG2" at
    // the start, or a RIFF or RF64 header with "WAVE" at bytes 8 to 11. A file shorter than 12
    // bytes can still match YUV4MPEG2 but never WAVE. A missing file reads nothing and is not
    // direct.
    if (HasExtension(name, ".y4m") || HasExtension(name, ".wav") || IsReadOnce(name))
        return true;
    std::ifstream in(name, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    const std::string bytes(head, static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes.starts_with("YUV4MPEG2") ||
           (bytes.size() == 12 && (bytes.starts_with("RIFF") || bytes.starts_with("RF64")) &&
            bytes.compare(8, 4, "WAVE") == 0);
}

void PrintSummary(const TEncodeSummary& summary, std::ostream& out) {
    for (const auto& file : summary.Files) {
        // Each file's rate is its bits over the whole encode's seconds, in kbit/s: 7,500,000 bytes
        // over 60 s give 1000 kbit/s. With zero seconds the rate is shown as 0.
        const double rate = summary.Seconds > 0 ? static_cast<double>(file.Size) * 8 / summary.Seconds / 1000 : 0;
        out << FormatText("%s  %lld bytes  %.0f kbit/s\n", file.FileName.c_str(), static_cast<long long>(file.Size),
                          rate);
    }
    out << FormatText("%lld frames, %s", static_cast<long long>(summary.Frames),
                      FormatDuration(summary.Seconds).c_str());
    if (summary.VBVErrors > 0)
        out << FormatText(", %d VBV errors", summary.VBVErrors);
    out << (summary.Aborted ? ", stopped by the user\n" : "\n");
}

class TEncodeCommand : public TCommand {
public:
    const char* Name() const override { return "encode"; }
    const char* Summary() const override {
        return "encode movie files, or pictures (YUV4MPEG2) and sound (WAVE), with a template, or a project";
    }
    std::string Usage() const override {
        return "quillset encode -t TEMPLATE [options] [PICTURES.y4m | -] [SOUND.wav]\n"
               "       quillset encode -t TEMPLATE [--fit WHAT] [--trim N=START-END] [options] MOVIE...\n"
               "       quillset encode [--yes | --no] [options] PROJECT.qsp";
    }

    // Binds each option to a member only. The rules between options are checked later, in
    // CheckArguments, RunProject, RunSources and RunJob, because which rules apply depends on the
    // form of the input.
    void Define(CLI::App& command) override {
        command.add_option("-t,--template", TemplateName, "the template: a number, a short name, a file name or a .mcf file")
            ->type_name("TEMPLATE");
        AddSettingOption(command, Settings);
        command.add_option("-o,--output", OutputName,
                           "output name (default: the first input's, next to it); extensions are added")
            ->type_name("NAME");
        command.add_flag("--dvd-video", DVDVideo,
                         "write the DVD templates' program stream in the DVD-Video form (navigation packs) that "
                         "dvdauthor reads");
        // With the {10} default, "--demo" alone gives 10 s and "--demo=5" gives 5 s. The range
        // keeps the value from 1 to 3600.
        command.add_flag("--demo{10}", DemoSeconds, "encode the built-in demo source (test picture and tone), 10 s "
                                                    "unless --demo=SECONDS says otherwise")
            ->check(CLI::Range(1, 3600).description(""));
        command.add_option("--threads", Threads,
                           "video encoder threads: 0 none, 1 or 2 analysis workers (default: 2 with more than one "
                           "processor); the output is the same")
            ->type_name("N")
            ->check(CLI::IsMember({0, 1, 2}).description(""));
        command.add_flag("--no-motion-cache", NoMotionCache,
                         "two-pass VBR: search motion again in the final pass instead of keeping it in a "
                         "temporary file (same output, slower)");
        command.add_flag("--design-quality", DesignQuality,
                         "code the video without the quality tools (as --set Video.QualityTools=False)");
        command.add_flag("--wave", WaveFile, "also write the sound as a WAVE file");
        command.add_option("--log", LogFileName, "write the encoders' log to FILE")->type_name("FILE");
        command.add_option("--progress", ProgressFileName,
                           "write progress as key=value lines (frame=, fps=, out_time=, total_size=, speed=, "
                           "progress=continue|end) to FILE, or to standard output for -")
            ->type_name("FILE|-");
        command.add_flag("-q,--quiet", Quiet, "no progress display and no summary (notes and warnings still show)");
        AddQuestionOptions(command, Questions);
        command.add_option("--then-run", ThenRun,
                           "after a finished encode (not a stopped or failed one) wait --then-run-delay seconds, "
                           "then run COMMAND through /bin/sh, for example \"systemctl poweroff\"; Ctrl-C while "
                           "waiting cancels it")
            ->type_name("COMMAND");
        command.add_option("--then-run-delay", ThenRunDelay, "seconds to wait before --then-run's command (default 30)")
            ->type_name("SECONDS")
            ->check(CLI::Range(0, 3600).description(""));
        AddJobSourceOptions(command, SourceOptions);
        command.add_flag("--dry-run", DryRun,
                         "print the plan of a job of movie files or of a project (tracks, rates, files and their "
                         "sizes) and stop: nothing is written");
        command.add_flag("--json", Json, "with --dry-run: the plan as one JSON object (sizes in bytes, rates in bit/s)");
        // The option pointer is kept so that count() can tell whether the flag was given at all,
        // since TargetLoudness always holds a value (-23 by default).
        NormalizeOption =
            command
                .add_flag("--normalize-loudness{-23}", TargetLoudness,
                          "bring each track's sound to TARGET LUFS (-60 to 0; default -23, EBU R128; "
                          "--normalize-loudness=-16 for example) by its volume, measured before the encode; with movie "
                          "files or a project (the project file is not changed)")
                ->type_name("[=TARGET]");
        // Kept for the same reason: RunJob refuses the ceiling when --normalize-loudness was not
        // given.
        CeilingOption = command
                            .add_option("--true-peak-ceiling", TruePeakCeiling,
                                        "with --normalize-loudness: the highest true peak in dBTP (default -1); a "
                                        "track whose peak would pass it is raised less")
                            ->type_name("DBTP");
        AddDiscOptions(command, Disc);
        command.add_option("INPUT", Inputs,
                           "a YUV4MPEG2 picture source and/or a WAVE sound source: files, named pipes, process "
                           "substitutions <(...), or - for standard input; movie files of any other kind, one track "
                           "each; or a project (.qsp), whose template, tracks and output it encodes (the project "
                           "file is not changed)")
            ->type_name("");
        command.footer(TemplateNameHelp() +
                       "\n\nWhen every input is YUV4MPEG2 pictures or WAVE sound (by the name .y4m or .wav, or by "
                       "their first bytes), or is read through a pipe, they are encoded as they are: one picture "
                       "and one sound source. Otherwise the inputs are movie files: a job is made of them with one "
                       "track each, in order, scaled and converted to the template (as \"quillset job\" makes it), "
                       "and --fit, --trim and --dry-run apply (to a project as well; its file is not changed).\n"
                       "\nTwo-pass templates read the pictures twice: give them as a file, not through a pipe.\n"
                       "\nExamples:\n"
                       "  quillset encode -t dvd-pal-4:3-mpa --dvd-video -o movie movie.y4m movie.wav\n"
                       "  quillset encode -t dvd-pal-4:3-vbr-mpa --fit dvd5 --normalize-loudness part1.mp4 part2.mkv\n"
                       "  quillset encode -t svcd-pal --trim 1=0:10-42:30 --dry-run holiday.mp4\n"
                       "  quillset encode -t dvd-ntsc-4:3-mpa -o movie \\\n"
                       "      <(ffmpeg -i movie.mkv -vf scale=720:480 -pix_fmt yuv420p -f yuv4mpegpipe -) \\\n"
                       "      <(ffmpeg -i movie.mkv -ac 2 -ar 48000 -f wav -)\n"
                       "  quillset encode -t svcd-pal --demo=5\n"
                       "  quillset encode --yes wedding.qsp");
    }

    int Run(TCommandContext& context) override;

private:
    int RunProject(TCommandContext& context);
    int RunSources(TCommandContext& context);
    // Fits, plans or normalises and encodes the job of movie files or of a project.
    int RunJob(TCommandContext& context, TMPEGEncodeJob& job);
    void MeasureLoudness(TCommandContext& context, TMPEGEncodeJob& job) const;
    // The disc after a finished encode (--author).
    void AuthorAfterEncode(TEncodeRun& run, const TEncodeRunOptions& options, const TMPEGEncodeJob& job,
                           TDiscKind kind, const TEncodeSummary& summary) const;
    // Runs the encode with the progress display, the notes (and with statusLines the track each
    // pass is at), then the command after it.
    int Encode(TCommandContext& context, TEncodeRun& run, const std::function<TEncodeSummary()>& body,
               bool statusLines);
    int RunCommandAfter(TCommandContext& context);

    // These rules hold only for the direct form. Options that need a job are refused, and the
    // inputs must be either --demo alone or one or two sources.
    void CheckArguments() const {
        if (!SourceOptions.Fit.empty() || !SourceOptions.Trims.empty() || DryRun || NormalizeOption->count() > 0)
            throw EUsageError("--fit, --trim, --dry-run and --normalize-loudness are for movie files and projects, "
                              "not for YUV4MPEG2 pictures and WAVE sound encoded as they are");
        if (!Disc.Author.empty() || !Disc.ChaptersEvery.empty() || !Disc.ChaptersAt.empty())
            throw EUsageError("--author and the chapter options are for movie files and projects, not for YUV4MPEG2 "
                              "pictures and WAVE sound encoded as they are");
        if (TemplateName.empty())
            throw EUsageError("choose a template with -t (\"quillset templates\" lists them)");
        if (DemoSeconds > 0 && !Inputs.empty())
            throw EUsageError("--demo encodes the built-in demo source: give no inputs with it");
        if (DemoSeconds == 0 && Inputs.empty())
            throw EUsageError("give a picture source (.y4m) and/or a sound source (.wav), or --demo");
        if (Inputs.size() > 2)
            throw EUsageError("give at most one picture source and one sound source");
    }

    // Two-pass rate control cannot read a pipe twice: say what to do before anything is written.
    void CheckPicturesTwice(const TMPEGConfig& config, const TEncodeInputs& inputs) const {
        // Nothing is refused without a picture file or when the rate control reads the pictures
        // once. A file that can be opened again is accepted; an already opened stream, or a source
        // that cannot be read again, is refused with the one-pass alternatives named.
        if (inputs.VideoFile.empty() || !ReadsPicturesTwice(config) ||
            (!inputs.VideoStream && CanReadSourceAgain(inputs.VideoFile)))
            return;
        throw EUsageError("the template's rate control (two-pass VBR) reads the pictures twice, and \"" +
                          inputs.VideoFile +
                          "\" can be read only once. Give the pictures as a file, or choose a one-pass rate "
                          "control: --set Video.RateControlMode=CBR, =VBR_Auto (one-pass VBR) or =CQ (constant "
                          "quality).");
    }

    std::string TemplateName;
    std::vector<std::string> Settings;
    std::string OutputName;
    std::string LogFileName;
    std::string ProgressFileName;
    std::vector<std::string> Inputs;
    bool WaveFile = false;
    bool Quiet = false;
    bool DVDVideo = false;
    int DemoSeconds = 0;
    // -1 means not given. RunJob overrides the job's thread count only for 0 or more, while the
    // direct form passes the value on as it is.
    int Threads = -1;
    bool NoMotionCache = false;
    bool DesignQuality = false;
    TJobSourceOptions SourceOptions;
    bool DryRun = false;
    bool Json = false;
    double TargetLoudness = -23.0;
    double TruePeakCeiling = -1.0;
    CLI::Option* NormalizeOption = nullptr;
    CLI::Option* CeilingOption = nullptr;
    TQuestionPolicy Questions = TQuestionPolicy::Ask; // the questions before a job's encode
    std::string ThenRun;
    int ThenRunDelay = 30;
    TDiscOptions Disc;
};

// A project carries its own template, settings and output, so each option that would set them is
// refused rather than ignored. Warnings from loading are printed, --trim is applied to the
// project's tracks, and the rest goes through RunJob like movie files.
int TEncodeCommand::RunProject(TCommandContext& context) {
    if (!TemplateName.empty() || !Settings.empty() || !OutputName.empty() || DVDVideo || DemoSeconds > 0 ||
        WaveFile || DesignQuality)
        throw EUsageError("a project carries its template, settings and output: give no -t, --set, -o, --dvd-video, "
                          "--demo, --wave or --design-quality with it");
    TMPEGEncodeJob job;
    std::vector<std::string> notes;
    LoadMPEGEncodeJobFromFile(Inputs.front(), job, &notes);
    for (const std::string& note : notes)
        PrintWarning(context.Err, note);
    ApplyTrims(job, SourceOptions.Trims);
    return RunJob(context, job);
}

// Every input must exist and be neither a project nor a pipe. The first missing input is reported
// either as a loudness number that was left among the inputs or as a missing file.
int TEncodeCommand::RunSources(TCommandContext& context) {
    if (TemplateName.empty())
        throw EUsageError("choose a template with -t (\"quillset templates\" lists them)");
    if (DemoSeconds > 0)
        throw EUsageError("--demo encodes the built-in demo source: give no inputs with it");
    for (const std::string& input : Inputs) {
        if (IsProjectFile(input))
            throw EUsageError("\"" + input + "\" is a project: encode it alone, without -t");
        if (IsReadOnce(input))
            throw EUsageError("\"" + input +
                              "\" is read through a pipe: with movie files every input must be a file (only "
                              "YUV4MPEG2 pictures and WAVE sound encoded as they are can come through pipes)");
    }
    for (const std::string& input : Inputs) {
        std::error_code error;
        if (std::filesystem::exists(input, error))
            continue;
        // "--normalize-loudness -16" leaves the number among the inputs.
        char* end = nullptr;
        // strtod using the whole text (end moved, and at the terminator) means the input is a
        // number such as "-16", so the error points to the --normalize-loudness=VALUE form.
        std::strtod(input.c_str(), &end);
        if (NormalizeOption->count() > 0 && end != input.c_str() && *end == '\0')
            throw EUsageError("\"" + input + "\" is not a file: give the loudness target as --normalize-loudness=" +
                              input);
        throw Exception("\"" + input + "\" does not exist.");
    }
    TMPEGConfig config;
    // The callback sets QualityTools on the loaded template from --design-quality.
    LoadTemplateWithSettings(TemplateName, Settings, config, context.Err,
                             [this](TMPEGConfig& loaded) { loaded.Video.QualityTools = !DesignQuality; });
    // Before the output is named and planned: the form decides the files.
    if (DVDVideo || Disc.Author == "dvd")
        UseDVDVideoForm(config);
    TMPEGEncodeJob job;
    // The run shares the first source's file the planning opened.
    const TProbedSourceKeeper keeper;
    MakeJobFromSources(job, config, Inputs, SourceOptions, OutputName);
    job.OutputOptionWaveFile = WaveFile;
    return RunJob(context, job);
}

// The steps run in a fixed order: option checks, the track list's checks, the disc kind and its
// output changes, then the fit reduced by the authoring overhead. Only then comes either the
// dry-run plan, or the questions, the loudness measurement and the encode. Nothing is written
// before the outputs are confirmed.
int TEncodeCommand::RunJob(TCommandContext& context, TMPEGEncodeJob& job) {
    if (Json && !DryRun)
        throw EUsageError("--json prints the plan: give it with --dry-run");
    if (CeilingOption->count() > 0 && NormalizeOption->count() == 0)
        throw EUsageError("--true-peak-ceiling goes with --normalize-loudness");
    // The given option replaces a project's loudness settings. Without it, a project's own
    // normalization stays and is checked by the range test below.
    if (NormalizeOption->count() > 0) {
        job.LoudnessNormalization.Enabled = true;
        job.LoudnessNormalization.TargetLoudness = TargetLoudness;
        job.LoudnessNormalization.TruePeakCeiling = TruePeakCeiling;
    }
    if (job.LoudnessNormalization.Enabled &&
        !IsValidLoudnessTarget(LoudnessTargetOf(job.LoudnessNormalization)))
        throw EUsageError(FormatText("the loudness target goes from %.0f to %.0f LUFS and the true-peak ceiling "
                                     "from %.0f to %.0f dBTP (asked: %g LUFS, %g dBTP)",
                                     LoudnessTarget_MinLoudness, LoudnessTarget_MaxLoudness,
                                     LoudnessTarget_MinCeiling, LoudnessTarget_MaxCeiling,
                                     job.LoudnessNormalization.TargetLoudness,
                                     job.LoudnessNormalization.TruePeakCeiling));
    // The track list's checks come first: no tracks, Linear PCM over its longest, missing sources.
    RaiseFailedCheck(CheckTrackList(job));
    TFitTarget fit = SourceOptions.Fit.empty() ? TFitTarget() : ParseFit(SourceOptions.Fit);
    // The disc: its chapters and outputs first, then a fit that leaves room for its overhead.
    const TDiscKind disc = CheckDiscOptions(Disc, job);
    fit.DVDVideo = DVDVideo || disc == TDiscKind::DVD;
    const bool titlePerTrack = Disc.Titles == "track";
    ApplyDiscOptions(job, Disc, disc);
    TFitTarget room = fit;
    // The overhead comes from a plan of the job before the fit, with capacity 0, since only its
    // Overhead is read. The unreduced fit is kept for the dry-run plan, so the fill there is
    // measured against the full target.
    if (disc != TDiscKind::None && fit.Kind != TFitKind::None)
        room = FitWithAuthoringRoom(job, fit, PlanDisc(GetEncodePlan(job), job, disc, titlePerTrack, 0).Overhead);
    ApplyFit(job, room);
    if (DryRun) {
        TEncodePlan plan = GetEncodePlan(job, fit);
        // The disc's fill is measured against the fit's byte size when a fit was given, and
        // otherwise against the plan's capacity.
        plan.Disc = PlanDisc(plan, job, disc, titlePerTrack, fit.Kind != TFitKind::None ? plan.FitBytes : plan.Capacity);
        context.Out << (Json ? FormatPlanJson(plan) : FormatPlanText(plan));
        return ExitSuccess;
    }
    if (disc != TDiscKind::None)
        CheckAuthoringToolsInstalled(disc, Disc.Image);

    std::vector<std::string> settingNotes;
    TApplicationSettings settings = LoadSettings(DefaultSettingsFiles(), &settingNotes);
    for (const std::string& note : settingNotes)
        PrintWarning(context.Err, note);
    // The last argument tells the asker whether standard input is a terminal.
    TTerminalQuestions questions(Questions, std::cin, context.Err, ::isatty(STDIN_FILENO) == 1);
    // Running encode asks for its outputs: new files need no confirmation (an existing one does),
    // the first output's as well as the list of a file per track.
    questions.AnswerByIntent(TPlanningTopic::CreateFile);
    questions.AnswerByIntent(TPlanningTopic::CreateFiles);
    RaiseFailedCheck(CheckOutputs(job, questions.Asker(), settings));
    // The disc replaces an earlier one of its name only when the user agrees, before anything is encoded.
    if (disc != TDiscKind::None)
        RaiseFailedCheck(ConfirmOverwrites(AuthoredDiscOutputs(disc, DiscBaseName(job), Disc.Image), questions.Asker()));
    // Measured only after the outputs were confirmed, so a refused overwrite stops the command
    // before any source is scanned.
    MeasureLoudness(context, job);
    TEncodeRunOptions options = MakeJobRunOptions(job, settings);
    // Command-line values override those made from the job and the settings only when they were
    // given.
    if (Threads >= 0)
        options.Threads = Threads;
    if (NoMotionCache)
        options.MotionCache = false;
    options.LogFileName = LogFileName;
    options.DVDVideo = DVDVideo || disc == TDiscKind::DVD;
    // Any disc turns the chapter option on, even when the job's options have it off.
    options.Chapters.Enabled = options.Chapters.Enabled || disc != TDiscKind::None;
    TEncodeRun run(job.MPEG, options);
    // Authoring runs inside the encode body, so it shares the interrupt guard and the status
    // lines. A stopped encode is not authored, and its summary reports the stop.
    return Encode(context, run, [&] {
        TEncodeSummary summary = RunEncodeJob(run, job, settings);
        if (disc != TDiscKind::None && !summary.Aborted)
            AuthorAfterEncode(run, options, job, disc, summary);
        return summary;
    }, true);
}

void TEncodeCommand::AuthorAfterEncode(TEncodeRun& run, const TEncodeRunOptions& options, const TMPEGEncodeJob& job,
                                       TDiscKind kind, const TEncodeSummary& summary) const {
    // The disc is built from what was written: the .mpg files among the outputs, with the
    // summary's tracks, chapter frames and frame rate instead of the plan's estimates.
    TDiscSource source;
    for (const TEncodedFile& file : summary.Files)
        if (HasExtension(file.FileName, ".mpg"))
            source.StreamFiles.push_back(file.FileName);
    source.Tracks = summary.Tracks;
    source.ChapterFrames = summary.ChapterFrames;
    source.FrameRate = summary.FrameRate;
    source.FilePerTrack = job.OutputFileType == MPEGEncodeJob_OutputFileType_MultiFile;
    const std::string base = DiscBaseName(job);
    TDiscLayout layout = MakeDiscLayout(kind, source, Disc.Titles == "track");
    layout.Widescreen = job.MPEG.Video.AspectRatio == 3;
    // The volume label is made from the base name without its directory.
    layout.VolumeLabel = VolumeLabelOf(std::filesystem::path(base).filename().string());
    // The tools' output goes into the encode log.
    std::string logName = options.LogFileName;
    if (logName.empty() && options.LogNextToOutput)
        logName = base + ".log";
    TAuthoringEvents events;
    events.Status = [&run](const std::string& line) {
        if (run.OnStatus)
            run.OnStatus(line);
    };
    if (!logName.empty())
        events.Log = [logName](const std::string& text) {
            // The log is opened in append mode for each piece of text, and a newline is added only
            // when the text lacks one.
            std::ofstream log(logName, std::ios::app);
            log << text << (text.ends_with('\n') ? "" : "\n");
        };
    TAuthoredDisc authored;
    // On failure the same error type is thrown again, with the kept stream files listed after the
    // original message.
    try {
        authored = AuthorDisc(layout, base, Disc.Image, events);
    } catch (const EDiscAuthoringError& error) {
        std::string kept;
        for (const std::string& file : source.StreamFiles)
            kept += "\r  " + file;
        throw EDiscAuthoringError(std::string(error.what()) + "\r\rThe encoded streams are kept:" + kept);
    }
    // A non-empty Folder means a VIDEO_TS folder was made. Each written file is then reported on
    // its own status line.
    if (!authored.Folder.empty())
        events.Status("The DVD is in \"" + authored.Folder + "/VIDEO_TS\".");
    for (const std::string& file : authored.Files)
        events.Status("Wrote \"" + file + "\".");
}

// On a terminal, an event with Total 0 closes any open line and starts a new one. Later events
// rewrite that line with "\r" only when the percent changes: Done 30 of Total 120 shows 25%.
// Elsewhere only the Total 0 events are printed, one line each.
void TEncodeCommand::MeasureLoudness(TCommandContext& context, TMPEGEncodeJob& job) const {
    // On a terminal the line counts up; elsewhere it is written once per track.
    bool lineOpen = false;
    int shownPercent = -1;
    const auto show = [&](const TLoudnessScanEvent& event) {
        if (Quiet)
            return;
        const std::string line = FormatText("Measuring loudness of \"%s\"...", event.Source.c_str());
        if (!context.ErrIsTerminal) {
            if (event.Total == 0)
                context.Err << line << "\n";
            return;
        }
        const int percent = event.Total > 0 ? static_cast<int>(event.Done * 100 / event.Total) : 0;
        if (event.Total == 0 && lineOpen)
            context.Err << "\n";
        if (event.Total == 0 || percent != shownPercent)
            context.Err << "\r" << line << FormatText(" %d%%", percent) << std::flush;
        lineOpen = true;
        shownPercent = percent;
    };
    // The job's tracks get their volumes from the measurements. The results are printed as notes
    // after any open progress line has been closed.
    const std::vector<TTrackLoudness> results = NormalizeJobLoudness(job, show);
    if (lineOpen)
        context.Err << "\n";
    for (const TTrackLoudness& result : results)
        context.Err << NoteLine(LoudnessResultText(result)) << "\n";
}

int TEncodeCommand::RunCommandAfter(TCommandContext& context) {
    // CancelOnSignal replaces the stop handler while waiting, so Ctrl-C only sets
    // commandCancelled, which the wait polls. The guard restores the earlier handlers on return.
    TInterruptGuard guard(CancelOnSignal);
    context.Err << FormatText("Running \"%s\" in %d s; press Ctrl-C to cancel.\n", ThenRun.c_str(), ThenRunDelay);
    context.Err.flush();
    const int code = RunCommandAfterEncode(ThenRun, ThenRunDelay, [] { return commandCancelled.load(); }, nullptr);
    // Both a cancel and a failing command still exit with success, since the encode itself
    // finished; a failure only prints a warning.
    if (commandCancelled.load()) {
        context.Err << "The command after the encode was cancelled.\n";
        return ExitSuccess;
    }
    if (code != 0)
        PrintWarning(context.Err, FormatText("\"%s\" failed (exit status %d).", ThenRun.c_str(), code));
    return ExitSuccess;
}

// A single .qsp input is a project. Any input not in the direct form makes the whole list a job of
// movie files, so movie.mp4 with sound.wav goes to RunSources. Otherwise, or with --demo, the
// inputs are encoded as they are.
int TEncodeCommand::Run(TCommandContext& context) {
    if (Inputs.size() == 1 && IsProjectFile(Inputs.front()))
        return RunProject(context);
    if (DemoSeconds == 0 && !Inputs.empty() && !std::all_of(Inputs.begin(), Inputs.end(), IsDirectInput))
        return RunSources(context);
    CheckArguments();
    TEncodeInputs inputs = SortInputs(Inputs);
    TMPEGConfig config;
    // The quality tools are on unless asked otherwise; a --set may still change them.
    LoadTemplateWithSettings(TemplateName, Settings, config, context.Err,
                             [this](TMPEGConfig& loaded) { loaded.Video.QualityTools = !DesignQuality; });
    // Checked before any output is opened, so a pipe given to a two-pass template fails with
    // advice instead of failing partway through the encode.
    CheckPicturesTwice(config, inputs);

    std::optional<TDemoFiles> demo;
    // The demo files are made from the loaded config, and demo keeps them for the rest of Run,
    // past the encode.
    if (DemoSeconds > 0) {
        demo.emplace(config, DemoSeconds);
        inputs.VideoFile = demo->VideoFile;
        inputs.AudioFile = demo->AudioFile;
    }
    std::unique_ptr<TWaveAudioSource> audio;
    // A stream already opened while sorting the inputs is handed over to the source; otherwise the
    // source opens the file by name.
    if (inputs.AudioStream)
        audio = std::make_unique<TWaveAudioSource>(inputs.AudioFile, std::move(inputs.AudioStream));
    else if (!inputs.AudioFile.empty())
        audio = std::make_unique<TWaveAudioSource>(inputs.AudioFile);
    TVideoInput video{inputs.VideoFile, inputs.VideoStream};

    TEncodeRunOptions options;
    options.OutputName = OutputName.empty() ? DefaultOutputName(inputs, DemoSeconds > 0) : OutputName;
    options.WaveFile = WaveFile;
    options.LogFileName = LogFileName;
    options.DVDVideo = DVDVideo;
    options.Threads = Threads;
    options.MotionCache = !NoMotionCache;
    TEncodeRun run(config, options);
    // An empty picture file means sound only, so a null video is passed to the run.
    return Encode(context, run, [&] { return run.Run(inputs.VideoFile.empty() ? nullptr : &video, audio.get()); },
                  false);
}

// Sets up the progress outputs and the callbacks on run, then runs body under a guard with the
// stop handler and reports the end. The guard is gone before the summary is printed and before the
// command after the encode runs.
int TEncodeCommand::Encode(TCommandContext& context, TEncodeRun& run, const std::function<TEncodeSummary()>& body,
                           bool statusLines) {
    // Progress: the display on standard error, key=value lines for --progress.
    std::ofstream progressFile;
    // With --progress -, the key=value lines take standard output, so the summary below moves to
    // standard error.
    const bool progressOnOut = ProgressFileName == "-";
    if (!ProgressFileName.empty() && !progressOnOut) {
        progressFile.open(ProgressFileName, std::ios::out | std::ios::trunc);
        if (!progressFile)
            throw EFCreateError(FormatText(SFCreateError, ProgressFileName.c_str()));
    }
    std::optional<TProgressReport> report;
    if (!ProgressFileName.empty())
        report.emplace(progressOnOut ? context.Out : progressFile);
    TProgressDisplay display(context.Err, context.ErrIsTerminal);
    run.OnProgress = [&](const TEncodeProgress& progress) {
        if (!Quiet)
            display.Update(progress);
        if (report)
            report->Update(progress);
    };
    // Notes are printed even with --quiet.
    run.OnNote = [&](const std::string& note) { display.Print(NoteLine(note)); };
    if (statusLines && !Quiet)
        run.OnStatus = [&](const std::string& line) { display.Print(line); };

    const auto started = std::chrono::steady_clock::now();
    TEncodeSummary summary;
    {
        // The guard covers only body: a signal after the encode meets the handlers that were there
        // before.
        TInterruptGuard guard;
        try {
            summary = body();
        } catch (...) {
            // The display gives up its progress line before the error is thrown on.
            display.Abandon();
            throw;
        }
    }
    TProgressEnd end;
    end.Frames = summary.Frames;
    end.Seconds = summary.Seconds;
    // Elapsed is wall-clock time, measured from before the guard was installed, not the length of
    // the encoded material.
    end.Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const TEncodedFile& file : summary.Files)
        end.TotalSize += file.Size;
    end.Stopped = summary.Aborted;
    if (!Quiet)
        display.Finish(end);
    if (report)
        report->Finish(end);
    if (!Quiet)
        PrintSummary(summary, progressOnOut ? context.Err : context.Out);
    // The command after the encode runs only when the encode was not stopped, and its return
    // value, always success, becomes the exit status.
    if (!ThenRun.empty() && !summary.Aborted)
        return RunCommandAfter(context);
    return summary.Aborted ? ExitStopped : ExitSuccess;
}

} // namespace

std::unique_ptr<TCommand> MakeEncodeCommand() {
    return std::make_unique<TEncodeCommand>();
}

} // namespace quillset
