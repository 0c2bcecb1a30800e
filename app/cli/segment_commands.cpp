// "quillset encode-segment" and "quillset join": the tasks of an encode farm that follow
// "quillset plan PROJECT.qsp --segments N". Any scheduler runs them: one encode-segment task per
// index (in any order, on any machine that sees the plan's folder), then one join.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>
#include <ostream>

#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/encode_run.h"
#include "app/farm/local_executor.h"
#include "app/farm/segment_encode.h"
#include "app/farm/segment_mux.h"
#include "config/job/encode_job.h"
#include "app/settings.h"

namespace quillset {

namespace {

// The index a scheduler's array task was started with, when it says so in its environment.
int32_t IndexFromEnvironment() {
    // The variables are tried in this order, and the first that holds a whole non-negative number
    // wins: "7" gives 7, while "7a", "-1" or an empty value is skipped for the next. Without one,
    // the result is -1, meaning no index.
    for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
        if (const char* value = std::getenv(name); value && *value) {
            char* end = nullptr;
            const long index = std::strtol(value, &end, 10);
            if (*end == '\0' && index >= 0)
                return static_cast<int32_t>(index);
        }
    return -1;
}

class TEncodeSegmentCommand : public TCommand {
public:
    const char* Name() const override { return "encode-segment"; }
    const char* Summary() const override { return "encode one segment of a plan (a task of an encode farm)"; }
    std::string Usage() const override { return "quillset encode-segment PLAN --index I [options]"; }

    void Define(CLI::App& command) override {
        command.add_option("PLAN", PlanName, "the plan made by \"quillset plan PROJECT.qsp --segments N\"")->required();
        command.add_option("-i,--index", Index,
                           "the segment, from 0 (default: the array index of a Slurm, Kubernetes or AWS Batch task)");
        command.add_flag("--all", All, "every segment that is not done yet, as tasks on this machine");
        command.add_option("-j,--jobs", Jobs, "with --all: tasks at once (default: one per processor)")
            ->check(CLI::Range(1, 1024));
        command.add_flag("--force", Force, "encode again even when the segment is already done");
        command.add_flag("-q,--quiet", Quiet, "no status lines");
        command.footer("The segment is written under a temporary name and renamed when complete; a segment that is\n"
                       "already done is left alone, so a retried task costs nothing.\n\n"
                       "Examples:\n"
                       "  quillset encode-segment film.plan.json --index 3\n"
                       "  parallel quillset encode-segment film.plan.json --index {} ::: 0 1 2 3 4 5");
    }

    // --all runs its own way; otherwise an --index given on the command line takes precedence over
    // the scheduler's environment.
    int Run(TCommandContext& context) override {
        if (All)
            return RunAll(context);
        if (Index < 0)
            Index = IndexFromEnvironment();
        if (Index < 0)
            throw EUsageError("give the segment with --index (no scheduler's array index is set)");
        const TSegmentPlan plan = LoadSegmentPlan(PlanName);
        // The done check guards only indices within the plan, and --force skips it. A done segment
        // costs one check and nothing else, so a retried task returns at once.
        if (!Force && Index < static_cast<int32_t>(plan.Segments.size()) && CheckPlannedSegment(plan, Index).Done) {
            if (!Quiet)
                context.Err << "Segment " << Index << " is already done.\n";
            return ExitSuccess;
        }
        const TApplicationSettings settings = LoadSettings();
        // Force is passed on as well; with --quiet, no status callback is set on the run.
        const TSegmentRecord record = EncodePlannedSegment(plan, Index, settings, Force, [&](TEncodeRun& run) {
            if (!Quiet)
                run.OnStatus = [&context](const std::string& line) { context.Err << line << '\n'; };
        });
        if (!Quiet)
            context.Err << "Segment " << Index << ": " << record.Pictures << " pictures, " << record.Size << " bytes.\n";
        return ExitSuccess;
    }

private:
    int RunAll(TCommandContext& context) {
        // --all picks its own indices from the segments that are not done, so an --index or
        // --force would contradict it.
        if (Index >= 0 || Force)
            throw EUsageError("--all runs the segments that are not done: give no --index or --force with it");
        const TSegmentPlan plan = LoadSegmentPlan(PlanName);
        std::vector<int32_t> pending;
        for (int32_t i = 0; i < static_cast<int32_t>(plan.Segments.size()); ++i)
            if (!CheckPlannedSegment(plan, i).Done)
                pending.push_back(i);
        // hardware_concurrency may report 0, so at least one task runs at a time.
        const int32_t jobs = Jobs > 0 ? Jobs : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        if (!Quiet)
            context.Err << pending.size() << " of " << plan.Segments.size() << " segments to encode, " << jobs
                        << " at a time.\n";
        // Each pending segment runs as a child of this same program with "-q", so only the done or
        // failed lines below are printed. Failures are printed even with --quiet.
        const std::vector<int32_t> failed = RunTasksLocally(
            OwnProgramPath(), pending, jobs,
            [&](int32_t index) {
                return std::vector<std::string>{"encode-segment", PlanName, "--index", std::to_string(index), "-q"};
            },
            [&](int32_t index, bool succeeded) {
                if (!Quiet || !succeeded)
                    context.Err << "Segment " << index << (succeeded ? " done.\n" : " failed.\n");
            });
        if (failed.empty())
            return ExitSuccess;
        // Done segments are skipped on the next run, so running again retries only the failed
        // ones.
        context.Err << "quillset: " << failed.size() << " segments failed; run the same command again to retry them.\n";
        return ExitFailure;
    }

    std::string PlanName;
    bool All = false;
    int32_t Jobs = 0;
    // -1 until --index is given or the environment supplies one.
    int32_t Index = -1;
    bool Force = false;
    bool Quiet = false;
};

class TJoinCommand : public TCommand {
public:
    const char* Name() const override { return "join"; }
    const char* Summary() const override { return "join the encoded segments of a plan into one stream"; }
    std::string Usage() const override { return "quillset join PLAN [options]"; }

    void Define(CLI::App& command) override {
        command.add_option("PLAN", PlanName, "the plan whose segments are encoded")->required();
        command.add_option("-o,--output", OutputName,
                           "the multiplexed stream (default: next to the plan, \"NAME.mpg\"); the joined video is "
                           "\"NAME.m2v\" next to it")
            ->type_name("FILE");
        command.add_flag("--resume", Resume, "first encode here the segments that are missing or damaged");
        command.add_flag("--dvd-video", DVDVideo, "multiplex in the DVD-Video form (navigation packs) for DVD authoring");
        command.footer("Every segment must be present and match the plan (its picture count, size and checksum);\n"
                       "the command names those that do not.");
    }

    // Joins the encoded segments into one video and checks its buffer. When the project writes a
    // system stream, it multiplexes the video with the sound.
    int Run(TCommandContext& context) override {
        const TSegmentPlan plan = LoadSegmentPlan(PlanName);
        std::string output = OutputName;
        // Default output: "film.plan.json" gives "film.mpg"; a plan not ending in ".plan.json"
        // just gets ".mpg" added.
        if (output.empty()) {
            output = PlanName;
            if (output.ends_with(".plan.json"))
                output.resize(output.size() - 10);
            output += ".mpg";
        }
        // The video takes the output's name with its last extension replaced by ".m2v": "film.mpg"
        // gives "film.m2v", and a name with no dot gets ".m2v" appended.
        const std::string video = output.substr(0, output.rfind('.') == std::string::npos ? output.size() : output.rfind('.')) + ".m2v";
        // Missing segments are encoded before the join, which needs every segment.
        if (Resume)
            EncodeMissingSegments(context, plan);
        const TVideoJoinResult result = JoinPlannedSegments(plan, video);
        context.Err << "Wrote \"" << video << "\": " << result.Pictures << " pictures of " << plan.Segments.size()
                    << " segments, " << PlannedSizeReport(plan, result.Bytes) << ".\n";
        ReportJoinedVbv(context, plan, video);
        TMPEGEncodeJob job;
        LoadPlannedProject(plan, job);
        // For a project without a system stream output, the joined .m2v is the result and nothing
        // is multiplexed.
        if (!IsSystemOutput(job.MPEG.OutputStreamType))
            return ExitSuccess;
        const TApplicationSettings settings = LoadSettings();
        const bool dvd = DVDVideo;
        const std::string sound = PlannedSound(job, plan, settings);
        LoadPlannedProject(plan, job);
        MultiplexJoined(job, video, sound, output, dvd);
        context.Err << "Wrote \"" << output << "\".\n";
        return ExitSuccess;
    }

private:
    std::string PlanName;
    // The decoder's buffer across the joins of a variable-rate video: its lowest level, or where
    // it runs empty (the segment named), which a player shows as a stall.
    static void ReportJoinedVbv(TCommandContext& context, const TSegmentPlan& plan, const std::string& video) {
        const TVbvCheck vbv = CheckVariableRateVbvFile(video);
        if (!vbv.Checked)
            return;
        if (vbv.Underflows == 0) {
            // The lowest level is shown as a whole percent of the buffer; the max with 1 avoids
            // dividing by zero when the buffer size is 0.
            context.Err << "The decoder's buffer stays at " << vbv.LowestBits * 100 / std::max<int64_t>(vbv.BufferBits, 1)
                        << " % or more across the joins.\n";
            return;
        }
        size_t segment = 0;
        // The segment named is the last one whose first frame is at or before the underflow
        // picture: with segments starting at 0, 1000 and 2000 and an underflow at picture 1500, it
        // names segment 1.
        while (segment + 1 < plan.Segments.size() && plan.Segments[segment + 1].FirstFrame <= vbv.FirstUnderflowPicture)
            ++segment;
        context.Err << "Warning: the decoder's buffer runs empty " << vbv.Underflows << " times, first at picture "
                    << vbv.FirstUnderflowPicture << " (segment " << segment << "): players may stall there.\n";
    }
    // Clears each index's left-over files, then encodes here each segment that is not done. The
    // list of failures RunTasksLocally returns is not used; the join that follows checks every
    // segment against the plan.
    void EncodeMissingSegments(TCommandContext& context, const TSegmentPlan& plan) const {
        std::vector<int32_t> missing;
        for (int32_t i = 0; i < static_cast<int32_t>(plan.Segments.size()); ++i) {
            RemoveStaleSegmentFiles(plan, i); // what killed tasks of this machine left
            if (!CheckPlannedSegment(plan, i).Done)
                missing.push_back(i);
        }
        if (missing.empty())
            return;
        context.Err << "Encoding " << missing.size() << " missing segments here.\n";
        // The same default as encode-segment --all uses: one task per processor, and at least one.
        const auto jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        RunTasksLocally(OwnProgramPath(), missing, jobs, [&](int32_t index) {
            return std::vector<std::string>{"encode-segment", PlanName, "--index", std::to_string(index), "-q"};
        });
    }

    std::string OutputName;
    bool DVDVideo = false;
    bool Resume = false;
};

} // namespace

// Each call returns a new encode-segment command, with its options at their defaults.
std::unique_ptr<TCommand> MakeEncodeSegmentCommand() {
    return std::make_unique<TEncodeSegmentCommand>();
}

// Each call returns a new join command.
std::unique_ptr<TCommand> MakeJoinCommand() {
    return std::make_unique<TJoinCommand>();
}

} // namespace quillset
