// "quillset job": building, changing and showing a project (".qsp") from the command line. Every
// change loads the project, changes a copy and saves it in one step, so that a refused change or a
// failed save leaves the file as it was.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/cli/config_override.h"
#include "app/cli/job_tracks.h"
#include "app/output_checks.h"
#include "app/rate_planning.h"
#include "config/job/encode_job_file.h"

namespace quillset {

namespace {

// Loads the project; notes about it (skipped properties, and with sourceNotes the missing sources)
// become warnings.
void LoadProject(const std::string& fileName, TMPEGEncodeJob& job, std::ostream& err, bool sourceNotes = true) {
    std::vector<std::string> notes;
    LoadMPEGEncodeJobFromFile(fileName, job, &notes);
    for (const std::string& note : notes)
        if (sourceNotes || note.find(" skipped: ") != std::string::npos)
            PrintWarning(err, note);
}

// The track index (from 0) of a track number as users give it (from 1).
int TrackIndex(const TMPEGEncodeJob& job, int number) {
    const int count = job.SourceList.Count();
    // Numbers count from 1 against the current count. With 3 tracks, 2 gives index 1, while 4
    // raises "there is no track 4: the project has 3 tracks (1 to 3)".
    if (number < 1 || number > count)
        throw EUsageError("there is no track " + std::to_string(number) + ": the project has " +
                          (count == 0 ? std::string("no tracks")
                                      : count == 1 ? std::string("one track (1)")
                                                   : std::to_string(count) + " tracks (1 to " + std::to_string(count) + ")"));
    return number - 1;
}

void SetDefaultOutput(TMPEGEncodeJob& job) {
    // Names the output after track 0 only when no name is set yet, so adding tracks keeps a name
    // that was already chosen.
    if (job.OutputFileName.empty() && job.SourceList.Count() > 0)
        SetDefaultOutputFileName(job, 0, std::string());
}

// The job's own settable names (the configuration's go under their own paths).
std::vector<std::string> JobSettingNames() {
    // The default job serves only to list the published names. Names under "MPEG." are removed
    // because those go through ApplyConfigSetting instead.
    TMPEGEncodeJob job;
    std::vector<std::string> names = PublishedSettingNames(job);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("MPEG."); });
    return names;
}

bool IsJobSetting(const std::string& assignment) {
    // Only the text before the first '=' is compared; an assignment without '=' is compared as a
    // whole, since substr takes the rest of the text.
    const std::string name = assignment.substr(0, assignment.find('='));
    for (const std::string& known : JobSettingNames())
        if (SameIdentifier(known, name))
            return true;
    return false;
}

void ApplyJobSetting(TMPEGEncodeJob& job, const std::string& assignment, std::ostream& err) {
    if (IsJobSetting(assignment)) {
        ApplyPublishedSetting(job, assignment, JobSettingNames(), "");
        return;
    }
    // Anything that is not a job setting goes to the template. An optional "MPEG." prefix is
    // stripped, so "MPEG.Video.CBR_BitRate" and "Video.CBR_BitRate" reach the same path.
    const std::string setting = assignment.starts_with("MPEG.") ? assignment.substr(5) : assignment;
    const TAppliedSetting applied = ApplyConfigSetting(job.MPEG, setting);
    // A read-only mark does not stop the change: the value is applied and only a warning is
    // printed.
    if (applied.MarkedReadOnly)
        PrintWarning(err, applied.Path + " is read-only in the project's template; it is changed all the same.");
}

std::string OutputLines(const TMPEGEncodeJob& job) {
    // A single-file output prints one line, or "(none yet)" without a name. Any other type prints
    // one line per track, in track order, with that track's multi-output name.
    if (job.OutputFileType == MPEGEncodeJob_OutputFileType_SingleFile)
        return "Output: " + (job.OutputFileName.empty() ? std::string("(none yet)") : job.OutputFileName) + "\n";
    std::string text = "Outputs:\n";
    for (int i = 0; i < job.SourceList.Count(); ++i)
        text += "  " + job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, i) + "\n";
    return text;
}

const char* const kSettingNamesHelp =
    "Without --track NAME is a setting of the template (as \"quillset templates --show NAME\" lists them: "
    "Video.CBR_BitRate, Audio.BitRate, ...) or of the project's output (OutputFileName, OutputFileType, "
    "OutputFolderName, OutputOptionWaveFile). With --track N it is a setting of that track: Range=START-END and "
    "SubRanges=START-END,... (time codes hh:mm:ss.fff or frame numbers from 0, the end frame included; "
    "START- runs to the end; SubRanges=none clears them), FieldOrder=progressive|top|bottom, Caption, "
    "Deinterlace, Clipping.Left/Right/Top/Bottom, NoiseReduction.Power, ColorCorrection.Brightness/Contrast/"
    "Gamma/RedContrast/BlueContrast, ActiveAudioChannel, AudioEffect.Volume/FadeInTime/FadeOutTime and their "
    "Enabled switches.";

class TJobCommand : public TCommand {
public:
    const char* Name() const override { return "job"; }
    const char* Summary() const override { return "build, change and show a project of several tracks (.qsp)"; }
    std::string Usage() const override { return "quillset job new|add|remove|move|set|show PROJECT.qsp ..."; }

    void Define(CLI::App& command) override {
        // Exactly one of new, add, remove, move, set or show must be given, and Run relies on this
        // to pick one branch.
        command.require_subcommand(1);
        New = command.add_subcommand("new", "create a project from a template and sources (one track each)");
        New->add_option("PROJECT", Project, "the project file to create")->required();
        New->add_option("SOURCE", Sources, "the sources, one track each, in order");
        New->add_option("-t,--template", TemplateName, "the template: a number, a short name, a file name or a .mcf file")
            ->required();
        AddSettingOption(*New, Settings);
        New->add_flag("-f,--force", Force, "replace an existing project");
        New->footer(TemplateNameHelp());

        Add = command.add_subcommand("add", "append tracks, one per source");
        Add->add_option("PROJECT", Project, "the project")->required();
        Add->add_option("SOURCE", Sources, "the sources")->required();

        Remove = command.add_subcommand("remove", "remove track N (from 1)");
        Remove->add_option("PROJECT", Project, "the project")->required();
        Remove->add_option("N", Track, "the track's number")->required();

        Move = command.add_subcommand("move", "move track N to place M; the others close up");
        Move->add_option("PROJECT", Project, "the project")->required();
        Move->add_option("N", Track, "the track's number")->required();
        Move->add_option("M", Place, "its new place")->required();

        Set = command.add_subcommand("set", "change settings of the project or of one track");
        Set->add_option("PROJECT", Project, "the project")->required();
        Set->add_option("NAME=VALUE", Settings, "the settings, applied in order; all or none are saved")->required();
        // --track fills the same Track field that remove and move take as a positional argument.
        // ApplySettings therefore tests Set->count("--track") rather than the value.
        Set->add_option("--track", Track, "change track N (from 1) instead of the project")->type_name("N");
        Set->footer(std::string(kSettingNamesHelp) +
                    "\n\nExamples:\n"
                    "  quillset job set film.qsp Video.CBR_BitRate=6000000\n"
                    "  quillset job set film.qsp --track 2 Range=00:01:00-00:02:30.5 Deinterlace=DoubleEx\n"
                    "  quillset job set film.qsp --track 1 Range=0-1499 SubRanges=0-299,600-1499");

        Show = command.add_subcommand("show", "the tracks, their ranges, formats and settings, the outputs and the summary");
        Show->add_option("PROJECT", Project, "the project")->required();

        command.footer("Run \"quillset job COMMAND --help\" for one of them.\n\n"
                       "Examples:\n"
                       "  quillset job new film.qsp -t dvd-pal-4:3-mpa part1.avi part2.avi\n"
                       "  quillset job move film.qsp 2 1\n"
                       "  quillset job set film.qsp --track 1 Range=00:00:10-00:05:00\n"
                       "  quillset job show film.qsp");
    }

    int Run(TCommandContext& context) override {
        // new and show do not load, copy and save: new builds the file from the template, and show
        // only reads it.
        if (New->parsed())
            return RunNew(context);
        if (Show->parsed())
            return RunShow(context);
        TMPEGEncodeJob job;
        LoadProject(Project, job, context.Err);
        TMPEGEncodeJob changed;
        // Every change below is made on this copy. An exception from TrackIndex, AddSourceTrack or
        // a setting leaves Run before SaveToFile, so the project file is not written.
        changed.Assign(job);
        if (Add->parsed()) {
            for (const std::string& source : Sources)
                AddSourceTrack(changed, source);
            SetDefaultOutput(changed);
        } else if (Remove->parsed()) {
            // The number is checked against the current count before the track is deleted.
            changed.SourceList.Delete(TrackIndex(changed, Track));
        } else if (Move->parsed()) {
            // Both numbers are checked against the same count before SourceList.Move gets the two
            // indices; "move 2 1" passes 1 and 0.
            changed.SourceList.Move(TrackIndex(changed, Track), TrackIndex(changed, Place));
        } else {
            // Given require_subcommand(1), set is the only subcommand left at this point.
            ApplySettings(changed, context.Err);
        }
        changed.SaveToFile(Project);
        return ExitSuccess;
    }

private:
    int RunNew(TCommandContext& context) {
        // Without --force, an existing file is refused before the template or any source is read.
        if (!Force && std::filesystem::exists(Project))
            throw EUsageError("\"" + Project + "\" exists already; give --force to replace it");
        TMPEGEncodeJob job;
        // The template and its --set overrides go into job.MPEG before any track is added.
        LoadTemplateWithSettings(TemplateName, Settings, job.MPEG, context.Err);
        for (const std::string& source : Sources)
            AddSourceTrack(job, source);
        SetDefaultOutput(job);
        job.SaveToFile(Project);
        return ExitSuccess;
    }

    void ApplySettings(TMPEGEncodeJob& job, std::ostream& err) {
        // Without --track, each setting goes to the job or its template. With --track, all
        // settings go to that one track, whose number is checked once before any setting is
        // applied.
        if (Set->count("--track") == 0) {
            for (const std::string& setting : Settings)
                ApplyJobSetting(job, setting, err);
            return;
        }
        // A reference into the list, so each setting changes the copy's track in place.
        TMPEGEncodeJob_Source& track = job.SourceList[TrackIndex(job, Track)];
        for (const std::string& setting : Settings)
            ApplyTrackSetting(track, setting);
    }

    int RunShow(TCommandContext& context) {
        TMPEGEncodeJob job;
        // Loaded with sourceNotes false, so only notes about skipped properties appear as
        // warnings.
        LoadProject(Project, job, context.Err, false);
        std::ostream& out = context.Out;
        out << "Project: " << Project << "\n";
        out << job.SourceList.Count() << (job.SourceList.Count() == 1 ? " track\n" : " tracks\n");
        for (int i = 0; i < job.SourceList.Count(); ++i)
            for (const std::string& line : DescribeTrack(job, i))
                out << MessageForTerminal(line) << "\n";
        out << OutputLines(job);
        out << "Summary: " << GetJobSummaryText(job) << "\n";
        return ExitSuccess;
    }

    // Set in Define and tested in Run through parsed(). CLI11's parent App owns these subcommands;
    // the pointers only refer to them.
    CLI::App* New = nullptr;
    CLI::App* Add = nullptr;
    CLI::App* Remove = nullptr;
    CLI::App* Move = nullptr;
    CLI::App* Set = nullptr;
    CLI::App* Show = nullptr;
    std::string Project;
    std::string TemplateName;
    std::vector<std::string> Sources;
    std::vector<std::string> Settings;
    // Track is the track number (from 1) for remove, move and set --track; Place is the new place
    // for move.
    int Track = 0;
    int Place = 0;
    bool Force = false;
};

} // namespace

std::unique_ptr<TCommand> MakeJobCommand() {
    return std::make_unique<TJobCommand>();
}

} // namespace quillset
