/*
 * Builds a TEncodePlan for an encode job. It collects the tracks with frame counts, takes rates
 * and sizes from the rate plan, and lists each output file with its estimated and reserved size.
 * The plan can then be rendered as readable text or as JSON. GetEncodePlan fills the structure;
 * FormatPlanText and FormatPlanJson only read it, through one small helper per section. The Disc
 * part is read by both formatters but not filled here, and an empty Kind leaves it out of both.
 */
#include "app/cli/encode_plan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "app/cli/job_tracks.h"
#include "app/multiplex_size.h"
#include "app/output_planning.h"
#include "config/model/mpeg_tables.h"

namespace quillset {

namespace {

int64_t EstimateOf(const TMPEGConfig& config, int flags, long double seconds) {
    // The flags select which streams the rate summary counts, so a caller can estimate video alone
    // or audio alone.
    return GetSizePlan(config.GetRateSummary(flags), seconds).EstimatedSize;
}

// The files of one output named name over seconds of frames pictures; a system stream as the
// multiplexer lays it out.
void AddOutputFiles(const TMPEGEncodeJob& job, const std::string& name, long double seconds, int64_t frames,
                    bool dvdVideo, TEncodePlan& plan) {
    const TMPEGConfig& config = job.MPEG;
    std::vector<TRequestDiskCapacitySizeItem> requests;
    const TOutputFileInfo info = PlanOutputFiles(config, name, static_cast<double>(seconds),
                                                 job.OutputOptionWaveFile, requests);
    // Separate video and audio files: each is estimated with the other stream's rate left out, and
    // each gets its own reserved size.
    if (config.OutputStreamType == MPEG_OutputStreamType_VideoAudio) {
        plan.Files.push_back({info.MainFileName, "video", EstimateOf(config, MPEGRateFlag_NoAudio, seconds),
                              info.MainFileSize});
        plan.Files.push_back({info.SecondFileName, "audio", EstimateOf(config, MPEGRateFlag_NoVideo, seconds),
                              info.SecondFileSize});
    } else {
        const char* kind = IsSystemOutput(config.OutputStreamType) ? "system"
                           : OutputHasVideo(config.OutputStreamType) ? "video"
                                                                     : "audio";
        // A system stream uses the multiplexer's estimate, which depends on the frame count and
        // the DVD layout. Elementary streams use the plain rate estimate.
        const int64_t estimate = IsSystemOutput(config.OutputStreamType)
                                     ? EstimateMultiplexedSize(config, dvdVideo, frames, seconds)
                                     : EstimateOf(config, 0, seconds);
        plan.Files.push_back({info.MainFileName, kind, estimate, info.MainFileSize});
    }
    // The wave file's size is already known, so its estimate and its reservation are the same
    // number.
    if (!info.WaveFileName.empty())
        plan.Files.push_back({info.WaveFileName, "wave", info.WaveFileSize, info.WaveFileSize});
}

std::string SizeText(int64_t bytes) {
    // For example, 1048576 bytes gives "1.00 MiB (1048576 bytes)".
    return MiBText(bytes) + FormatText(" (%lld bytes)", static_cast<long long>(bytes));
}

std::string TrackLine(const TPlanTrack& track) {
    // A negative End means the track runs to the end of its source, and it is shown as "end".
    return FormatText("  %d \"%s\": %s\n      %s - %s, %.3f s, %lld frames\n", track.Number, track.Caption.c_str(),
                      track.Source.c_str(), TimeCode(track.Start).c_str(),
                      track.End < 0 ? "end" : TimeCode(track.End).c_str(), static_cast<double>(track.Seconds),
                      static_cast<long long>(track.Frames));
}

std::string RateLines(const TEncodePlan& plan) {
    std::string text;
    // A fixed video rate says so; otherwise the range the template allows is shown after the
    // chosen rate.
    if (plan.HasVideo)
        text += "Video rate: " + KbitText(plan.Video.VideoRate) + (plan.Video.VideoRateIsAverage ? " average" : " at most") +
                (plan.VideoRateFixed ? std::string(" (fixed by the template)\n")
                                     : " (the template allows " + KbitText(plan.Video.VideoRateLowest) + " to " +
                                           KbitText(plan.Video.VideoRateHighest) + ")\n");
    else
        text += "Video rate: none (no video)\n";
    text += plan.HasAudio ? "Audio rate: " + KbitText(plan.AudioRate) + "\n" : std::string("Audio rate: none (no audio)\n");
    // "at most" marks a total that is a ceiling rather than an average, matching the size
    // estimate's kind.
    text += "Total rate: " + KbitText(plan.TotalRate) + (plan.Size.EstimateIsAverage ? "" : " at most") +
            " (with the multiplex overhead)\n";
    return text;
}

std::string ChapterList(const std::vector<double>& chapters) {
    std::string text;
    for (const double c : chapters)
        text += (text.empty() ? "" : ", ") + TimeCode(c);
    return text;
}

std::string DiscLines(const TPlanDisc& disc) {
    // An empty Kind means no disc is planned, and the text gets no disc section.
    if (disc.Kind.empty())
        return {};
    std::string text = FormatText("%s disc: %zu title%s\n", disc.Kind.c_str(), disc.Titles.size(),
                                  disc.Titles.size() == 1 ? "" : "s");
    for (size_t t = 0; t < disc.Titles.size(); ++t) {
        const TPlanTitle& title = disc.Titles[t];
        text += FormatText("  Title %zu%s: %.3f s, %s, %zu chapter%s at %s\n", t + 1,
                           title.Caption.empty() ? "" : (" \"" + title.Caption + "\"").c_str(), title.Seconds,
                           MiBText(title.EstimatedSize).c_str(), title.Chapters.size(),
                           title.Chapters.size() == 1 ? "" : "s", ChapterList(title.Chapters).c_str());
    }
    text += "  Authoring overhead: " + SizeText(disc.Overhead) + "\n";
    text += "  Disc in all: " + SizeText(disc.StreamSize + disc.Overhead);
    // The fill percentage is shown only with a known capacity, and it is flagged when above 100.
    if (disc.Capacity > 0)
        text += FormatText(", %.2f %% of %s%s", disc.FillPercent, SizeText(disc.Capacity).c_str(),
                           disc.FillPercent > 100 ? " (more than fits)" : "");
    return text + "\n";
}

nlohmann::json DiscJson(const TPlanDisc& disc) {
    // JSON null plays the part of the sections the text leaves out; capacity and fill also become
    // null when there is no capacity.
    if (disc.Kind.empty())
        return nullptr;
    nlohmann::json titles = nlohmann::json::array();
    for (const TPlanTitle& title : disc.Titles)
        titles.push_back({{"caption", title.Caption},
                          {"seconds", title.Seconds},
                          {"estimatedSize", title.EstimatedSize},
                          {"chapters", title.Chapters}});
    return {{"kind", disc.Kind},
            {"titles", titles},
            {"streamSize", disc.StreamSize},
            {"overhead", disc.Overhead},
            {"capacity", disc.Capacity > 0 ? nlohmann::json(disc.Capacity) : nlohmann::json()},
            {"fillPercent", disc.Capacity > 0 ? nlohmann::json(disc.FillPercent) : nlohmann::json()}};
}

nlohmann::json TrackJson(const TPlanTrack& track) {
    return {{"number", track.Number},
            {"caption", track.Caption},
            {"source", track.Source},
            {"start", track.Start},
            {"end", track.End < 0 ? nlohmann::json() : nlohmann::json(track.End)},
            {"frames", track.Frames},
            {"seconds", static_cast<double>(track.Seconds)}};
}

} // namespace

std::string MiBText(int64_t bytes) {
    // Binary mebibytes, 2^20 bytes each.
    return FormatText("%.2f MiB", static_cast<double>(bytes) / 1048576);
}

std::string KbitText(int32_t rate) {
    // Integer division truncates: 224999 bit/s prints as "224 kbit/s".
    return FormatText("%d kbit/s", rate / 1000);
}

TEncodePlan GetEncodePlan(const TMPEGEncodeJob& job, const TFitTarget& fit) {
    TEncodePlan plan;
    const TMPEGConfig& config = job.MPEG;
    const long double rate = GetFrameRateValue(config.Video.FrameRate);
    plan.FrameRate = static_cast<double>(rate);
    for (int i = 0; i < job.SourceList.Count(); ++i) {
        const TMPEGEncodeJob_Source& source = job.SourceList[i];
        TPlanTrack track;
        track.Number = i + 1;
        track.Caption = source.Caption;
        const std::string path = source.SourceFileAccessIdentifier.GetNativePath();
        // The source falls back to the stored file name when there is no native path.
        track.Source = path.empty() ? source.SourceFileAccessIdentifier.FileName : path;
        track.Start = source.SourceRange.StartTime;
        track.End = source.SourceRange.EndTime;
        track.Frames = GetTrackFrameCount(source.SourceRange, rate);
        // Seconds come from whole frames, so 100 frames at 25 fps is exactly 4 s whatever the
        // range's own ends are.
        track.Seconds = static_cast<long double>(track.Frames) / rate;
        plan.Frames += track.Frames;
        plan.Tracks.push_back(track);
    }
    const TRatePlan rates = GetRatePlan(job);
    // The movie duration is taken from the rate plan; the frame total is the sum of the tracks.
    plan.Duration = rates.Duration;
    plan.HasVideo = OutputHasVideo(config.OutputStreamType);
    plan.HasAudio = OutputHasAudio(config.OutputStreamType);
    plan.Video = rates.Video;
    plan.VideoRateFixed = plan.HasVideo && !IsVideoRateEditable(config);
    const TMPEGConfig_RateSummary summary = config.GetRateSummary(0);
    plan.AudioRate = plan.HasAudio ? summary.AudioAvgBitRate : 0;
    plan.Size = rates.Size;
    // The average or the maximum total rate is chosen to match the kind of the size estimate.
    plan.TotalRate = rates.Size.EstimateIsAverage ? summary.TotalAvgBitRate : summary.TotalMaxBitRate;
    // One output gets the whole duration and frame total. Otherwise each track gets its own files,
    // named by a zero-based index, hence Number - 1.
    if (job.OutputFileType == MPEGEncodeJob_OutputFileType_SingleFile)
        AddOutputFiles(job, job.OutputFileName, plan.Duration, plan.Frames, fit.DVDVideo, plan);
    else
        for (const TPlanTrack& track : plan.Tracks)
            AddOutputFiles(job, job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, track.Number - 1),
                           track.Seconds, track.Frames, fit.DVDVideo, plan);
    for (const TPlanFile& file : plan.Files) {
        plan.EstimatedTotal += file.EstimatedSize;
        plan.ReservedTotal += file.ReservedSize;
    }
    plan.Capacity = rates.Capacity;
    // A medium name is looked up only when the rate plan gives a capacity.
    plan.MediumName = rates.Capacity > 0 ? GetTargetMediaTypeInfo(config.WizardTargetMedia).Name : "";
    plan.FillPercent = rates.FillPercent;
    plan.FitName = FitName(job, fit);
    plan.FitBytes = FitBytes(job, fit);
    return plan;
}

std::string FormatPlanText(const TEncodePlan& plan) {
    std::string text = plan.Tracks.size() == 1 ? "1 track:\n" : FormatText("%zu tracks:\n", plan.Tracks.size());
    for (const TPlanTrack& track : plan.Tracks)
        text += TrackLine(track);
    // The readable duration is rounded up to whole seconds: 61.2 s is formatted from 62.
    text += FormatText("Movie: %.3f s (%s), %lld frames at %.5g fps\n", static_cast<double>(plan.Duration),
                       FormatDuration(static_cast<double>(std::ceil(plan.Duration))).c_str(),
                       static_cast<long long>(plan.Frames), plan.FrameRate);
    text += RateLines(plan);
    text += "Files:\n";
    for (const TPlanFile& file : plan.Files)
        text += "  " + file.Name + " (" + file.Kind + "): " + SizeText(file.EstimatedSize) + "\n";
    // The reserved total can differ from the estimate, since it comes from the disk-space requests
    // of the output planning.
    text += "Estimated size in all: " + SizeText(plan.EstimatedTotal) + "; the encode reserves " +
            MiBText(plan.ReservedTotal) + " of disk space\n";
    if (plan.Capacity > 0)
        text += FormatText("Medium: %s, %s, %.2f %% full%s\n", plan.MediumName.c_str(), SizeText(plan.Capacity).c_str(),
                           plan.FillPercent, plan.FillPercent > 100 ? " (more than fits)" : "");
    else
        text += "Medium: none chosen\n";
    if (!plan.FitName.empty())
        text += "Fitted to: " + plan.FitName + ", " + SizeText(plan.FitBytes) + "\n";
    return text + DiscLines(plan.Disc);
}

std::string FormatPlanJson(const TEncodePlan& plan) {
    nlohmann::json tracks = nlohmann::json::array();
    for (const TPlanTrack& track : plan.Tracks)
        tracks.push_back(TrackJson(track));
    nlohmann::json files = nlohmann::json::array();
    for (const TPlanFile& file : plan.Files)
        files.push_back({{"name", file.Name},
                         {"kind", file.Kind},
                         {"estimatedSize", file.EstimatedSize},
                         {"reservedSize", file.ReservedSize}});
    nlohmann::json json = {
        {"tracks", tracks},
        {"frameRate", plan.FrameRate},
        {"frames", plan.Frames},
        {"duration", static_cast<double>(plan.Duration)},
        {"video", plan.HasVideo ? nlohmann::json{{"rate", plan.Video.VideoRate},
                                                  {"isAverage", plan.Video.VideoRateIsAverage},
                                                  {"fixed", plan.VideoRateFixed},
                                                  {"lowest", plan.Video.VideoRateLowest},
                                                  {"highest", plan.Video.VideoRateHighest}}
                                : nlohmann::json()},
        {"audio", plan.HasAudio ? nlohmann::json{{"rate", plan.AudioRate}} : nlohmann::json()},
        {"totalRate", plan.TotalRate},
        {"size",
         {{"estimated", plan.Size.EstimatedSize},
          {"isAverage", plan.Size.EstimateIsAverage},
          {"lowest", plan.Size.LowestSize},
          {"highest", plan.Size.HighestSize}}},
        {"files", files},
        {"estimatedTotal", plan.EstimatedTotal},
        {"reservedTotal", plan.ReservedTotal},
        {"medium", plan.Capacity > 0 ? nlohmann::json{{"name", plan.MediumName},
                                                       {"capacity", plan.Capacity},
                                                       {"fillPercent", plan.FillPercent}}
                                     : nlohmann::json()},
        {"fit", plan.FitName.empty() ? nlohmann::json()
                                     : nlohmann::json{{"target", plan.FitName}, {"bytes", plan.FitBytes}}},
        {"disc", DiscJson(plan.Disc)},
    };
    // Indented by two spaces and ended with a newline for printing.
    return json.dump(2) + "\n";
}

} // namespace quillset
