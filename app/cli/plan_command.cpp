// "quillset plan": what an encode of a project, or of movie files on a template, would write,
// without encoding: tracks, rates, files with their sizes and how full the medium gets.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <ostream>

#include "app/cli/cli_support.h"
#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/cli/encode_plan.h"
#include "app/cli/job_from_sources.h"
#include "app/encode_run.h"
#include "app/farm/local_executor.h"
#include "app/farm/scheduler_scripts.h"
#include "app/farm/segment_encode.h"
#include "app/settings.h"
#include "config/job/encode_job_file.h"

namespace quillset {

namespace {

// A name counts as a project only when it ends in ".qsp" with at least one character before it,
// compared case by case: "film.qsp" is one, while ".qsp" and "film.QSP" are not.
bool IsProjectName(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".qsp") == 0;
}

class TPlanCommand : public TCommand {
public:
    const char* Name() const override { return "plan"; }
    const char* Summary() const override { return "show what an encode would write and how full the disc gets"; }
    std::string Usage() const override {
        return "quillset plan PROJECT.qsp [options]   or   quillset plan -t TEMPLATE [options] SOURCE...";
    }

    // Options fill the fields below. Zero in Segments, SegmentSeconds and MaxRunning means the
    // option was not given, which Run relies on, since the checks keep any given value above zero.
    void Define(CLI::App& command) override {
        command.add_option("SOURCE", Inputs, "a project (.qsp), or with -t the movie files, one track each, in order");
        command.add_option("-t,--template", TemplateName,
                           "the template: a number, a short name, a file name or a .mcf file");
        AddSettingOption(command, Settings);
        command.add_option("-o,--output", OutputName, "the output's name (default: the first source's, next to it)")
            ->type_name("FILE");
        AddJobSourceOptions(command, SourceOptions);
        command.add_option("--segments", Segments, "plan an encode farm: cut the project's movie into N segments")
            ->check(CLI::Range(1, 100000));
        command.add_option("--segment-length", SegmentSeconds, "plan an encode farm of segments of about SECONDS each")
            ->check(CLI::PositiveNumber);
        command.add_flag("--slurm", Slurm, "with --segments: also write NAME.slurm.sh, which submits the farm to Slurm");
        command.add_option("--max-running", MaxRunning, "with --slurm: at most K segment tasks at once")
            ->check(CLI::Range(1, 100000));
        command.add_flag("--dvd-video", DVDVideo,
                         "with --segments: the join in the printed recipe and the Slurm script multiplexes in the "
                         "DVD-Video form (navigation packs) for DVD authoring");
        command.add_flag("--json", Json, "print the plan as one JSON object (sizes in bytes, rates in bit/s)");
        command.footer(TemplateNameHelp() +
                       "\n\nExamples:\n"
                       "  quillset plan film.qsp --fit dvd5\n"
                       "  quillset plan -t dvd-pal-4:3-mpa --fit 95% part1.avi part2.avi\n"
                       "  quillset plan -t svcd-pal --fit cd80 --trim 1=0:10-42:30 --json holiday.mp4");
    }

    // Farm planning is checked first, so --segments or --segment-length takes over the whole
    // command. The farm-only flags are refused on their own because the single plan below would
    // ignore them.
    int Run(TCommandContext& context) override {
        if (Segments > 0 || SegmentSeconds > 0)
            return RunSegments(context);
        if (Slurm || DVDVideo || MaxRunning > 0)
            throw EUsageError("--slurm, --max-running and --dvd-video plan an encode farm: give --segments or --segment-length");
        TMPEGEncodeJob job;
        // With no template the one input must be a project; with a template, every input is a
        // movie file.
        if (TemplateName.empty())
            LoadProject(job, context.Err);
        else
            FromSources(job, context.Err);
        // An empty --fit leaves a default-built target. The fit is applied to the job before the
        // plan is computed, so the printed rates and sizes are those the fit left.
        const TFitTarget fit = SourceOptions.Fit.empty() ? TFitTarget() : ParseFit(SourceOptions.Fit);
        ApplyFit(job, fit);
        const TEncodePlan plan = GetEncodePlan(job, fit);
        context.Out << (Json ? FormatPlanJson(plan) : FormatPlanText(plan));
        return ExitSuccess;
    }

private:
    // Writes a segment plan for one project and prints how to run it. The farm works only from a
    // project file, so movie files or -t are refused.
    int RunSegments(TCommandContext& context) {
        if (Inputs.size() != 1 || !IsProjectName(Inputs.front()) || !TemplateName.empty())
            throw EUsageError("--segments and --segment-length plan the encode of one project (.qsp)");
        TPlanRequest request;
        request.ProjectName = Inputs.front();
        request.PlanName = OutputName;
        request.Segments = Segments;
        request.SegmentSeconds = SegmentSeconds;
        // Status lines go to standard error, both from planning and from each encode run it
        // starts, leaving standard output for the summary.
        request.OnStatus = [&context](const std::string& line) { context.Err << line << '\n'; };
        std::string planName;
        // MakeProjectSegmentPlan fills planName, which every printed command and the Slurm
        // script's name use.
        const TSegmentPlan plan = MakeProjectSegmentPlan(request, LoadSettings(), &planName, [&context](TEncodeRun& run) {
            run.OnStatus = [&context](const std::string& line) { context.Err << line << '\n'; };
        });
        const auto count = static_cast<int32_t>(plan.Segments.size());
        const std::string joinOptions = DVDVideo ? "--dvd-video" : "";
        context.Out << "Wrote \"" << planName << "\": " << count << " segments, " << plan.Frames << " frames in all.\n"
                    << "Encode each with \"quillset encode-segment " << planName << " --index I\" (I from 0 to "
                    << count - 1 << "), then join them with \"quillset join " << planName << (DVDVideo ? " --dvd-video" : "")
                    << "\"; with GNU parallel "
                    << "over ssh, for example:\n  " << ParallelRecipe("quillset", planName, count, joinOptions) << "\n";
        if (Slurm) {
            // The script sits beside the plan, with ".plan.json" swapped for ".slurm.sh":
            // "film.plan.json" gives "film.slurm.sh", while "film.json" gives
            // "film.json.slurm.sh".
            std::string script = planName.ends_with(".plan.json") ? planName.substr(0, planName.size() - 10) : planName;
            script += ".slurm.sh";
            WriteFileAtomically(script, SlurmScript(OwnProgramPath(), planName, count, MaxRunning, joinOptions));
            // The execute bits are added to whatever permissions the atomic write left, so the
            // script can be run directly.
            std::filesystem::permissions(script, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec,
                                         std::filesystem::perm_options::add);
            context.Out << "Wrote \"" << script << "\": run it to submit the segments and the join to Slurm.\n";
        }
        return ExitSuccess;
    }

    // Loads the project as it stands. --set and --output are refused because a project is changed
    // with "quillset job set". The loader's notes become warnings, and trims from the command line
    // are applied last.
    void LoadProject(TMPEGEncodeJob& job, std::ostream& err) {
        if (Inputs.size() != 1 || !IsProjectName(Inputs.front()))
            throw EUsageError(Inputs.empty() ? "give a project (.qsp), or a template (-t) and the movie files"
                                             : "movie files need a template (-t); without one give a single project (.qsp)");
        if (!Settings.empty() || !OutputName.empty())
            throw EUsageError("--set and --output are for a job of movie files; change a project with \"quillset job set\"");
        std::vector<std::string> notes;
        LoadMPEGEncodeJobFromFile(Inputs.front(), job, &notes);
        for (const std::string& note : notes)
            PrintWarning(err, note);
        ApplyTrims(job, SourceOptions.Trims);
    }

    // Builds a job from movie files on a template. A project among them is refused, since it would
    // bring a second template. The settings are applied to the template before the job is made.
    void FromSources(TMPEGEncodeJob& job, std::ostream& err) {
        if (Inputs.empty())
            throw EUsageError("give the movie files to plan, one track each");
        for (const std::string& input : Inputs)
            if (IsProjectName(input))
                throw EUsageError("\"" + input + "\" is a project: it brings its own template, leave out -t");
        TMPEGConfig config;
        LoadTemplateWithSettings(TemplateName, Settings, config, err);
        MakeJobFromSources(job, config, Inputs, SourceOptions, OutputName);
    }

    std::vector<std::string> Inputs;
    std::string TemplateName;
    std::vector<std::string> Settings;
    std::string OutputName;
    TJobSourceOptions SourceOptions;
    bool Json = false;
    int32_t Segments = 0;
    double SegmentSeconds = 0;
    bool Slurm = false;
    bool DVDVideo = false;
    // Zero when --max-running is not given; it is only passed on to the Slurm script.
    int32_t MaxRunning = 0;
};

} // namespace

// Each call returns a new plan command, with its options at the defaults above.
std::unique_ptr<TCommand> MakePlanCommand() {
    return std::make_unique<TPlanCommand>();
}

} // namespace quillset
