#include "app/farm/segment_encode.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cerrno>
#include <memory>
#include <signal.h>
#include <unistd.h>

#include "app/encode_run.h"
#include "app/farm/segment_analysis.h"
#include "app/farm/segment_movie.h"
#include "app/farm/sha256.h"
#include "app/job_movie.h"
#include "app/job_run.h"
#include "app/settings.h"
#include "config/job/encode_job.h"
#include "config/job/encode_job_file.h"
#include "config/model/mpeg_tables.h"
#include "encoder/video/video_encoder.h"
#include "stream/atomic_file.h"

namespace quillset {

namespace fs = std::filesystem;

namespace {

std::string ReadWholeFile(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        throw EFOpenError("File " + name + " can not be opened.");
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw EReadError("File " + name + " can not be read.");
    return bytes;
}

// `name` as the plan stores it: relative to the plan's folder when it lies inside it.
std::string RelativeToPlan(const std::string& name, const std::string& planName) {
    const fs::path folder = fs::absolute(planName).parent_path();
    const fs::path relative = fs::absolute(name).lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..")
        return relative.string();
    return fs::absolute(name).lexically_normal().string();
}

std::string ResolveAgainstPlan(const std::string& name, const std::string& planName) {
    if (fs::path(name).is_absolute())
        return name;
    return (fs::absolute(planName).parent_path() / name).lexically_normal().string();
}

// The batches at a segment's end that pay its rate debt: its last quarter, at least 3. The
// debt is mostly the overshoot of the segment's first batches, where the quality correction
// starts afresh (about a third of a second of bits), so it costs little quality when it is
// shared by a quarter of a segment of minutes, and the end of a short segment loses some.
int32_t SettleBatches(int64_t batches) {
    return static_cast<int32_t>(std::max<int64_t>(3, batches / 4));
}

// This machine's name as far as a file name can carry it (the farm's machines share the folder).
std::string ThisHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0)
        return "localhost";
    std::string host = name;
    for (char& c : host)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return host;
}

double PlanFrameRate(const TMPEGEncodeJob& job) {
    return GetFrameRateValue(job.MPEG.GetVideoEncodeConfig().FrameRate);
}

} // namespace

TSegmentPlan MakeProjectSegmentPlan(const TPlanRequest& request, const TApplicationSettings& settings,
                                    std::string* planName, const std::function<void(TEncodeRun&)>& prepare) {
    TMPEGEncodeJob job;
    LoadMPEGEncodeJobFromFile(request.ProjectName, job, nullptr);
    std::string name = request.PlanName;
    if (name.empty())
        name = (fs::path(request.ProjectName).parent_path() / fs::path(request.ProjectName).stem()).string() + ".plan.json";
    TJobMovieOptions movieOptions = MakeJobMovieOptions(settings);
    movieOptions.Multithread = false;
    const std::unique_ptr<TMovie> movie = BuildJobMovie(job, movieOptions);
    TSegmentPlan plan;
    plan.Frames = movie->FrameCount();
    if (plan.Frames < 1)
        throw ESegmentPlanError("the project's movie has no frames to plan (or its length is not known)");
    plan.FrameRate = PlanFrameRate(job);
    const TMPEGVideoConfig_RateSettings rates = job.MPEG.Video.GetRateSettings();
    plan.MaxBitRate = rates.MaxBitRate;
    plan.AverageBitRate = rates.AvgBitRate > 0 ? rates.AvgBitRate : rates.MaxBitRate;
    plan.VbvBufferBits = int64_t{job.MPEG.Video.VBVBufferSize} * 8;
    plan.Project = RelativeToPlan(request.ProjectName, name);
    plan.ProjectSha256 = Sha256OfFile(request.ProjectName);
    const std::string stem = fs::path(name).filename().string();
    const std::string base = stem.ends_with(".plan.json") ? stem.substr(0, stem.size() - 10) : fs::path(stem).stem().string();
    plan.Folder = base + ".segments";
    plan.Sound = plan.Folder + "/sound";
    const int32_t count = request.Segments > 0 ? request.Segments
                                               : SegmentCountForLength(plan.Frames, plan.FrameRate, request.SegmentSeconds);
    // The cuts go to scene changes, where the encoder starts an I picture anyway, so that the
    // closed GOP each segment starts with costs nothing; the whole movie's analysis below then
    // ends its batches at these cuts, and every segment's budget is the bits of its own pictures.
    const std::vector<int64_t> cuts = CutSegments(plan.Frames, count, FindSceneChanges(job, settings, request.OnStatus));
    plan.Segments = MakeSegments(cuts, plan.Frames);
    const fs::path folder = fs::absolute(name).parent_path() / plan.Folder;
    fs::create_directories(folder);
    // Two-pass VBR: the whole movie analysed here once; its batches' rates are the budgets.
    const TMultipassRecords records = AnalyseWholeMovie(job, settings, cuts, folder.string(), prepare);
    std::vector<TRateSpan> spans;
    if (AssignSegmentBatches(plan.Segments, records, plan.Frames)) {
        plan.Statistics = plan.Folder + "/analysis.stats";
        const std::string statisticsName = (folder / "analysis.stats").string();
        SaveMultipassRecords(statisticsName, records);
        plan.StatisticsSha256 = Sha256OfFile(statisticsName);
        plan.StatisticsBatches = static_cast<int64_t>(records.size());
        spans = RateSpansOfRecords(records);
    }
    AllocateSegmentBits(plan.Segments, spans, plan.FrameRate, static_cast<double>(plan.AverageBitRate));
    PlanVbvLevels(plan.Segments, plan.VbvBufferBits, static_cast<double>(plan.AverageBitRate), plan.FrameRate);
    SaveFileAtomically(name, SegmentPlanToJson(plan));
    if (planName)
        *planName = name;
    plan.Project = ResolveAgainstPlan(plan.Project, name);
    plan.Folder = ResolveAgainstPlan(plan.Folder, name);
    plan.Sound = ResolveAgainstPlan(plan.Sound, name);
    if (!plan.Statistics.empty())
        plan.Statistics = ResolveAgainstPlan(plan.Statistics, name);
    return plan;
}

TSegmentPlan LoadSegmentPlan(const std::string& planName) {
    TSegmentPlan plan = SegmentPlanFromJson(ReadWholeFile(planName));
    plan.Project = ResolveAgainstPlan(plan.Project, planName);
    plan.Folder = ResolveAgainstPlan(plan.Folder, planName);
    plan.Sound = ResolveAgainstPlan(plan.Sound, planName);
    if (!plan.Statistics.empty())
        plan.Statistics = ResolveAgainstPlan(plan.Statistics, planName);
    return plan;
}

void LoadPlannedProject(const TSegmentPlan& plan, TMPEGEncodeJob& job) {
    if (Sha256OfFile(plan.Project) != plan.ProjectSha256)
        throw ESegmentPlanError("the project \"" + plan.Project +
                                "\" changed since the plan was made: make the plan again");
    LoadMPEGEncodeJobFromFile(plan.Project, job, nullptr);
}

void SetSegmentConfig(TMPEGEncodeJob& job, const TSegmentPlan& plan, const TPlannedSegment& segment) {
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    const TMPEGVideoConfig_RateSettings rates = job.MPEG.Video.GetRateSettings();
    if (rates.IsCBR || rates.AvgBitRate <= 0)
        return;
    const double seconds = static_cast<double>(segment.Frames) / plan.FrameRate;
    const double rate = static_cast<double>(segment.TargetBits) / seconds;
    const double low = std::max<double>(rates.MinBitRate, 1);
    const auto average = static_cast<int32_t>(std::clamp(std::llround(rate), static_cast<long long>(low),
                                                         static_cast<long long>(std::max<int32_t>(rates.MaxBitRate, 1))));
    job.MPEG.Video.SetBitRates(average, rates.MaxBitRate, rates.MinBitRate);
}

std::string SegmentWorkName(const TSegmentPlan& plan, int32_t index) {
    const std::string streamName = SegmentStreamName(plan, index);
    return streamName.substr(0, streamName.size() - 4) + ".tmp" + std::to_string(::getpid()) + "." + ThisHostName();
}

int32_t RemoveStaleSegmentFiles(const TSegmentPlan& plan, int32_t index) {
    const std::string streamName = fs::path(SegmentStreamName(plan, index)).filename().string();
    const std::string prefix = streamName.substr(0, streamName.size() - 4) + ".tmp";
    const std::string host = ThisHostName();
    std::error_code error;
    fs::directory_iterator it(plan.Folder, error);
    if (error)
        return 0;
    int32_t removed = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        // "<prefix><process>.<host>", and ".part" after it while the encode writes: a process
        // number of this host, and nothing else.
        const size_t digits = name.find_first_not_of("0123456789", prefix.size());
        if (digits == prefix.size() || digits == std::string::npos || digits - prefix.size() > 9 || name[digits] != '.')
            continue;
        const std::string writer = name.substr(digits + 1);
        if (writer != host && writer != host + ".part")
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), digits - prefix.size())));
        // Only a process known not to exist; one of another user (EPERM) may be the writer.
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        if (fs::remove(entry.path(), error))
            ++removed;
    }
    return removed;
}

TSegmentCheck CheckPlannedSegment(const TSegmentPlan& plan, int32_t index) {
    TSegmentCheck check;
    const std::string recordName = SegmentRecordName(plan, index);
    const std::string streamName = SegmentStreamName(plan, index);
    if (!fs::exists(recordName) || !fs::exists(streamName)) {
        check.Problem = "missing";
        return check;
    }
    check.Record = SegmentRecordFromJson(ReadWholeFile(recordName));
    const auto expected = plan.Segments.at(static_cast<size_t>(index)).Frames;
    if (check.Record.Index != index)
        check.Problem = "its record is of segment " + std::to_string(check.Record.Index);
    else if (check.Record.Pictures != expected)
        check.Problem = "it holds " + std::to_string(check.Record.Pictures) + " pictures, the plan " + std::to_string(expected);
    else if (static_cast<int64_t>(fs::file_size(streamName)) != check.Record.Size)
        check.Problem = "its size is not the one recorded";
    else if (Sha256OfFile(streamName) != check.Record.Sha256)
        check.Problem = "its checksum is not the one recorded";
    check.Done = check.Problem.empty();
    return check;
}

TSegmentRecord EncodePlannedSegment(const TSegmentPlan& plan, int32_t index, const TApplicationSettings& settings,
                                    bool force, const std::function<void(TEncodeRun&)>& prepare) {
    if (index < 0 || static_cast<size_t>(index) >= plan.Segments.size())
        throw ESegmentPlanError("the plan has segments 0 to " + std::to_string(plan.Segments.size() - 1) + ", not " +
                                std::to_string(index));
    RemoveStaleSegmentFiles(plan, index);
    if (!force) {
        const TSegmentCheck check = CheckPlannedSegment(plan, index);
        if (check.Done)
            return check.Record;
    }
    const TPlannedSegment& segment = plan.Segments[static_cast<size_t>(index)];
    TMPEGEncodeJob job;
    LoadPlannedProject(plan, job);
    SetSegmentConfig(job, plan, segment);
    fs::create_directories(plan.Folder);
    const std::string streamName = SegmentStreamName(plan, index);
    // A name of this task alone: two tasks of the same segment (a retry while the first still
    // runs) never write into one file.
    const std::string workName = SegmentWorkName(plan, index);
    fs::remove(SegmentRecordName(plan, index));

    TEncodeRunOptions options = MakeJobRunOptions(job, settings);
    options.OutputName = workName;
    options.TrackOutputNames.clear();
    options.WaveFile = false;
    // The segment's first picture starts a closed GOP the way the whole movie's analysis started
    // one at the cut, so that the segment's batches are those of the analysis.
    options.Chapters = {};
    options.Chapters.Enabled = true;
    options.Chapters.AtTrackStarts = false;
    options.LogNextToOutput = false;
    TJobMovieOptions movieOptions = MakeJobMovieOptions(settings);
    const std::unique_ptr<TMovie> movie = BuildJobMovie(job, movieOptions);
    TSegmentMovie part(*movie, segment.FirstFrame, segment.Frames);
    TEncodeRun run(job.MPEG, options);
    if (prepare)
        prepare(run);
    if (!plan.Statistics.empty()) {
        // The segment's slice of the whole movie's analysis, instead of an analysis of its own.
        const TMultipassRecords all = LoadMultipassRecords(plan.Statistics, plan.StatisticsSha256, plan.StatisticsBatches);
        const TMultipassRecords slice(all.begin() + segment.FirstBatch,
                                      all.begin() + segment.FirstBatch + segment.Batches);
        // A segment of several pays its own rate debt before it ends (no batch after it does);
        // a plan of one segment is the single-machine encode.
        const int32_t settle = plan.Segments.size() > 1 ? SettleBatches(segment.Batches) : 0;
        run.OnVideoEncoder = [slice, settle, segment](TMPEGBaseVideoEncoder& video) {
            if (auto* encoder = dynamic_cast<TMPEGVideoEncoder*>(&video); encoder && encoder->NeedsAnalysisPass()) {
                encoder->SetAnalysisStatistics(slice);
                encoder->SetSettleRateDebt(settle);
                // The buffer level at its boundaries, as the segments on either side count on it.
                encoder->SetSegmentVbvLevels(segment.VbvStartBits, segment.VbvEndBits);
            }
        };
    }
    const TEncodeSummary summary = run.Run(part);
    if (summary.Aborted || summary.Files.empty())
        throw ESegmentPlanError("the encode of segment " + std::to_string(index) + " was stopped");
    const std::string written = summary.Files.front().FileName;

    TSegmentRecord record;
    record.Index = index;
    const TVideoStreamScan scan = ScanVideoFile(written);
    if (scan.Pictures != segment.Frames || !scan.StartsWithSequenceHeader || !scan.FirstGOPClosed) {
        fs::remove(written);
        throw ESegmentPlanError("segment " + std::to_string(index) + " came out with " + std::to_string(scan.Pictures) +
                                " pictures instead of " + std::to_string(segment.Frames) +
                                ", or without a closed GOP at its start");
    }
    record.Size = static_cast<int64_t>(fs::file_size(written));
    record.Pictures = scan.Pictures;
    record.Sha256 = Sha256OfFile(written);
    fs::rename(written, streamName);
    SaveFileAtomically(SegmentRecordName(plan, index), SegmentRecordToJson(record));
    return record;
}

TVideoJoinResult JoinPlannedSegments(const TSegmentPlan& plan, const std::string& outputName) {
    std::string problems;
    std::vector<std::string> names;
    for (size_t i = 0; i < plan.Segments.size(); ++i) {
        const TSegmentCheck check = CheckPlannedSegment(plan, static_cast<int32_t>(i));
        if (!check.Done)
            problems += "\r  segment " + std::to_string(i) + ": " + check.Problem;
        names.push_back(SegmentStreamName(plan, static_cast<int32_t>(i)));
    }
    if (!problems.empty())
        throw ESegmentPlanError("These segments are not ready to join:" + problems);
    return JoinVideoSegments(names, outputName);
}

} // namespace quillset
