/*
 * Turns the encode command's disc options into checks and changes on a job. AddDiscOptions binds
 * the flags to a TDiscOptions as raw text. CheckDiscOptions picks the disc kind and matches it
 * against the template's system stream type. ApplyDiscOptions takes that kind, writes the chapter
 * points and, for discs with a title per track, switches the job to one output file per track.
 * PlanDisc lays the plan's tracks and system files out as the disc's titles, both for a dry run
 * and to learn the authoring overhead, which FitWithAuthoringRoom then takes out of a --fit
 * target.
 */
#include "app/cli/disc_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/authoring/chapters.h"
#include "app/cli/command.h"
#include "app/cli/job_tracks.h"
#include "app/rate_planning.h"
#include "config/model/mpeg_tables.h"
#include "encoder/mux/system_encode_config.h"

namespace quillset {

namespace {

// The Debian package of each program the disc may need.
const char* PackageOf(const std::string& tool) {
    // Any tool other than vcdxbuild and xorriso is taken as dvdauthor's, so the default branch
    // also answers for a name this function does not know.
    if (tool == "vcdxbuild")
        return "vcdimager";
    if (tool == "xorriso")
        return "xorriso";
    return "dvdauthor";
}

std::string ChapterTimeHelp() {
    return "seconds (90, 2.5) or a time code (1:30, 0:01:30.5)";
}

} // namespace

// The options stay raw text here. They are parsed and checked only later, by CheckDiscOptions and
// ApplyDiscOptions, once the job is known.
void AddDiscOptions(CLI::App& command, TDiscOptions& options) {
    command.add_option("--chapters-every", options.ChaptersEvery,
                       "a chapter point every TIME within each track, from its start: " + ChapterTimeHelp())
        ->type_name("TIME");
    command.add_option("--chapters-at", options.ChaptersAt,
                       "chapter points at these times of the job's timeline, separated by commas: " + ChapterTimeHelp())
        ->type_name("TIME,...");
    command.add_flag("--no-track-chapters", options.NoTrackChapters,
                     "no chapter point at each track's start (the first picture always starts one)");
    command.add_option("--author", options.Author,
                       "after the encode, author the disc: dvd (a VIDEO_TS folder with dvdauthor), vcd or svcd (a "
                       ".bin/.cue image with vcdimager)")
        ->type_name("dvd|vcd|svcd");
    command.add_option("--titles", options.Titles,
                       "with --author dvd: one title for the whole job (job, the default) or one per track (track)")
        ->type_name("job|track");
    command.add_flag("--iso", options.Image, "with --author dvd: also make an ISO image of the disc (with xorriso)");
}

// A colon chooses the time-code form through ParseTimeCode. Otherwise only digits and dots pass to
// strtod, which must use the whole text, raise no range error and give a finite number. "2.5"
// gives 2.5, while "-5", "+2", "1e3" and an empty text fall through to the usage error. "1.2.3"
// passes the character filter, but strtod stops at the second dot, so it is refused too.
double ParseChapterTime(const std::string& option, const std::string& text) {
    double seconds = 0;
    if (text.find(':') != std::string::npos) {
        if (ParseTimeCode(text, seconds))
            return seconds;
    } else if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        seconds = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size() && errno == 0 && std::isfinite(seconds))
            return seconds;
    }
    throw EUsageError(option + " \"" + text + "\": a chapter time is " + ChapterTimeHelp());
}

// Splits at every comma, a trailing one included. "10,20," leaves an empty last piece that
// ParseChapterTime refuses, so the whole option fails.
std::vector<double> ParseChapterTimes(const std::string& option, const std::string& text) {
    std::vector<double> times;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos and comma - start wraps to a huge count, which substr
        // clamps to the rest of the text.
        times.push_back(ParseChapterTime(option, text.substr(start, comma - start)));
        if (comma == std::string::npos)
            return times;
        start = comma + 1;
    }
}

// Without --author no disc is made, and --titles or --iso alone are refused. With it, the kind
// fixes the system stream type the template must already produce, so "vcd" with a DVD template
// fails here, before any work.
TDiscKind CheckDiscOptions(const TDiscOptions& options, const TMPEGEncodeJob& job) {
    if (options.Author.empty()) {
        if (!options.Titles.empty() || options.Image)
            throw EUsageError("--titles and --iso go with --author dvd");
        return TDiscKind::None;
    }
    TDiscKind kind = TDiscKind::None;
    uint8_t needed = 0;
    if (options.Author == "dvd") {
        kind = TDiscKind::DVD;
        needed = MPEGSystemEncoder_StreamType_MPEG2_Program;
    } else if (options.Author == "vcd") {
        kind = TDiscKind::VideoCD;
        needed = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    } else if (options.Author == "svcd") {
        kind = TDiscKind::SuperVideoCD;
        needed = MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    } else {
        throw EUsageError("--author \"" + options.Author + "\": choose dvd, vcd or svcd");
    }
    if (kind != TDiscKind::DVD && (!options.Titles.empty() || options.Image))
        throw EUsageError("--titles and --iso are for DVD; a Video-CD image plays one sequence per track");
    if (!options.Titles.empty() && options.Titles != "job" && options.Titles != "track")
        throw EUsageError("--titles \"" + options.Titles + "\": choose job or track");
    // Both the stream type and a video output are required, so a sound-only output of the right
    // stream type is refused as well.
    if (job.MPEG.System.StreamType != needed || !OutputHasVideo(job.MPEG.OutputStreamType))
        throw EUsageError(FormatText("--author %s needs a %s template with video (\"quillset templates\" lists them)",
                                     options.Author.c_str(), DiscKindName(kind)));
    return kind;
}

// Only the chapter options that were given replace the job's; an interval under 1 s is refused.
// Both CD kinds, and DVD with --titles track, take one stream file per track. A single-file job is
// therefore made multi-file, with its folder taken from the output name's directory, or "." for a
// bare name such as "movie".
void ApplyDiscOptions(TMPEGEncodeJob& job, const TDiscOptions& options, TDiscKind kind) {
    if (!options.ChaptersEvery.empty()) {
        const double every = ParseChapterTime("--chapters-every", options.ChaptersEvery);
        if (every < 1)
            throw EUsageError("--chapters-every \"" + options.ChaptersEvery + "\": chapters are at least 1 s apart");
        job.Chapters.Interval = every;
    }
    if (!options.ChaptersAt.empty())
        job.Chapters.Times = ChapterSecondsText(ParseChapterTimes("--chapters-at", options.ChaptersAt));
    if (options.NoTrackChapters)
        job.Chapters.AtTrackStarts = false;
    const bool perTrack = kind == TDiscKind::VideoCD || kind == TDiscKind::SuperVideoCD || options.Titles == "track";
    if (perTrack && job.OutputFileType != MPEGEncodeJob_OutputFileType_MultiFile) {
        job.OutputFileType = MPEGEncodeJob_OutputFileType_MultiFile;
        const std::filesystem::path folder = std::filesystem::path(job.OutputFileName).parent_path();
        job.OutputFolderName = folder.empty() ? "." : folder.string();
    }
}

// Joins all missing tools with " and " and puts every package on one apt-get line. For example,
// missing dvdauthor and xorriso gives "dvdauthor and xorriso" and " dvdauthor xorriso", and the
// verb becomes "are".
void CheckAuthoringToolsInstalled(TDiscKind kind, bool image) {
    const std::vector<std::string> missing = MissingAuthoringTools(kind, image);
    if (missing.empty())
        return;
    std::string names;
    std::string packages;
    for (const std::string& tool : missing) {
        names += (names.empty() ? "" : " and ") + tool;
        packages += std::string(" ") + PackageOf(tool);
    }
    throw EUsageError(FormatText("the %s needs %s, which %s not installed: install it with \"apt-get install%s\"",
                                 DiscKindName(kind), names.c_str(), missing.size() > 1 ? "are" : "is",
                                 packages.c_str()));
}

// Builds the disc from the plan, not from encoded files. Tracks are laid end to end in frames, so
// tracks of 100 and 50 frames start at 0 and 100. Only files of kind "system" become the disc's
// streams, each with its estimated size. With kind None an empty disc is returned.
TPlanDisc PlanDisc(const TEncodePlan& plan, const TMPEGEncodeJob& job, TDiscKind kind, bool titlePerTrack,
                   int64_t capacity) {
    TPlanDisc disc;
    if (kind == TDiscKind::None)
        return disc;
    TDiscSource source;
    int64_t first = 0;
    for (const TPlanTrack& track : plan.Tracks) {
        source.Tracks.push_back({track.Caption, first, track.Frames, 0, 0});
        first += track.Frames;
    }
    std::vector<int64_t> sizes;
    for (const TPlanFile& file : plan.Files)
        if (file.Kind == "system") {
            source.StreamFiles.push_back(file.Name);
            sizes.push_back(file.EstimatedSize);
        }
    TChapterPoints points = ChapterPointsOf(job.Chapters);
    source.ChapterFrames = ChapterFrames(points, source.Tracks, plan.FrameRate);
    source.FrameRate = plan.FrameRate;
    source.FilePerTrack = job.OutputFileType == MPEGEncodeJob_OutputFileType_MultiFile;
    TDiscLayout layout = MakeDiscLayout(kind, source, titlePerTrack);
    size_t stream = 0;
    for (TDiscTitle& title : layout.Titles) {
        TPlanTitle shown;
        shown.Caption = title.Caption;
        for (TDiscStream& s : title.Streams) {
            // The layout's streams take the plan's system-file sizes in order, one each; this
            // relies on the layout listing one stream per system file, in the same order.
            s.Bytes = sizes[stream++];
            // A stream's chapter times are shifted by the seconds of the title's earlier streams:
            // a chapter at 5 s in the second stream, after a 60 s first one, shows at 65 s.
            for (const double c : s.Chapters)
                shown.Chapters.push_back(shown.Seconds + c);
            shown.Seconds += s.Seconds;
            shown.EstimatedSize += s.Bytes;
        }
        disc.StreamSize += shown.EstimatedSize;
        disc.Titles.push_back(std::move(shown));
    }
    disc.Kind = DiscKindName(kind);
    disc.Overhead = AuthoringOverhead(layout);
    disc.Capacity = capacity;
    // A capacity of 0 (no medium and no fit) leaves FillPercent as it was. Otherwise the fill is
    // streams plus overhead over capacity: 4.0e9 + 0.1e9 bytes on 4.7e9 is about 87%.
    if (capacity > 0)
        disc.FillPercent = 100.0 * static_cast<double>(disc.StreamSize + disc.Overhead) / static_cast<double>(capacity);
    return disc;
}

// A size fit loses the overhead in bytes. A medium fit first becomes the job's target medium, a
// change to job that stays, so that its capacity can be read. The medium or percent fit then
// becomes a percent fit reduced by the overhead's share: 100% of 4.7e9 bytes with 47e6 bytes of
// overhead gives 99%. An unknown capacity returns the fit unchanged.
TFitTarget FitWithAuthoringRoom(TMPEGEncodeJob& job, const TFitTarget& fit, int64_t overhead) {
    TFitTarget room = fit;
    if (fit.Kind == TFitKind::Size) {
        room.Bytes = fit.Bytes - overhead;
    } else if (fit.Kind == TFitKind::Medium || fit.Kind == TFitKind::Percent) {
        if (fit.Kind == TFitKind::Medium)
            SetTargetMedia(job, fit.Media);
        const int64_t capacity = GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity;
        if (capacity <= 0)
            return fit;
        const double percent = fit.Kind == TFitKind::Medium ? 100.0 : fit.Percent;
        room.Kind = TFitKind::Percent;
        room.Percent = percent - 100.0 * static_cast<double>(overhead) / static_cast<double>(capacity);
    }
    // Refused when the overhead alone uses the whole target, since nothing would be left for the
    // streams.
    if ((room.Kind == TFitKind::Size && room.Bytes <= 0) || (room.Kind == TFitKind::Percent && room.Percent <= 0))
        throw EUsageError(FormatText("--fit %s: the disc's navigation files and file system alone take %s",
                                     fit.Text.c_str(), MiBText(overhead).c_str()));
    return room;
}

// Only the last extension goes: "out/movie.mpg" gives "out/movie", and "movie.part1.mpg" gives
// "movie.part1".
std::string DiscBaseName(const TMPEGEncodeJob& job) {
    std::filesystem::path name = job.OutputFileName;
    if (name.has_extension())
        name.replace_extension();
    return name.string();
}

} // namespace quillset
