/*
 * Turns the sources, --trim and --fit texts of a command line into a job and fits its video rate.
 * ParseTrim and ParseFit read the texts. MakeJobFromSources copies the template, adds one track
 * per source and applies the trims. ApplyFit lets the rate helpers aim at the medium, share or
 * size and clamps the rates to the template. SettleVideoRateToFit then searches in whole kbit/s,
 * measuring each rate with FittedSize against FitBytes. When the job still does not fit,
 * RefuseTooLarge raises an EUsageError built from the same measures.
 */
#include "app/cli/job_from_sources.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/cli/command.h"
#include "app/cli/config_override.h"
#include "app/cli/encode_plan.h"
#include "app/cli/job_tracks.h"
#include "app/cli/suggestions.h"
#include "app/multiplex_size.h"
#include "app/output_checks.h"
#include "app/output_planning.h"
#include "app/rate_planning.h"
#include "config/model/mpeg_tables.h"
#include "config/persist/persistent.h"

namespace quillset {

namespace {

struct TMediumName {
    const char* Name;
    TMPEGConfig_TargetMediaType Media;
};

// Media that the configuration describes. dvd9 is kept apart because no configured medium matches
// it, so ParseFit turns it into a size.
constexpr TMediumName kMediumNames[] = {
    {"dvd5", MPEGConfig_TargetMediaType_DVD_47GB},  {"cd650", MPEGConfig_TargetMediaType_CD_650MB},
    {"cd700", MPEGConfig_TargetMediaType_CD_700MB}, {"cd800", MPEGConfig_TargetMediaType_CD_800MB},
    {"cd74", MPEGConfig_TargetMediaType_CD_74min},  {"cd80", MPEGConfig_TargetMediaType_CD_80min},
};
constexpr const char* kDualLayerName = "dvd9";

struct TSizeUnit {
    const char* Name;
    int64_t Bytes;
};

// Decimal prefixes as disc and drive makers count; the binary ones as file systems do.
constexpr TSizeUnit kSizeUnits[] = {
    {"", 1},
    {"b", 1},
    {"k", 1000},
    {"kb", 1000},
    {"m", 1000000},
    {"mb", 1000000},
    {"g", 1000000000},
    {"gb", 1000000000},
    {"kib", int64_t{1} << 10},
    {"mib", int64_t{1} << 20},
    {"gib", int64_t{1} << 30},
};

// Sizes past this are typing mistakes, and keep the arithmetic far from overflow.
constexpr long double kLargestSize = static_cast<long double>(int64_t{1} << 50);

const char* const kFitHelp =
    "dvd5, dvd9, cd650, cd700, cd800, cd74, cd80; a size such as 700MB, 4.3GB or 4480MiB (kB, MB, GB count "
    "powers of 1000, KiB, MiB, GiB powers of 1024, a bare number bytes); or a share of the template's medium "
    "such as 95%";

std::string Trimmed(const std::string& text) {
    // Strips spaces only, not tabs; empty or all-space text gives an empty string.
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A plain decimal number ("4", "4.3", ".5"); the rest of the text after it goes to rest.
bool ParseNumber(const std::string& text, long double& value, std::string& rest) {
    size_t end = 0;
    // Takes the longest run of digits and dots: "4.3GB" splits into "4.3" and the rest "GB", and
    // "95 %" into "95" and "%".
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    const std::string number = text.substr(0, end);
    // An empty run, a lone dot or a second dot ("1.2.3") is refused before parsing. A sign or an
    // exponent never gets here, because the scan stops at it.
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        return false;
    double parsed = 0;
    // The number is parsed as a double and then widened to long double.
    const auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (error != std::errc() || last != number.data() + number.size())
        return false;
    value = parsed;
    rest = Trimmed(text.substr(end));
    return true;
}

[[noreturn]] void RefuseFit(const std::string& text, const std::string& why) {
    throw EUsageError("--fit \"" + text + "\": " + why);
}

std::vector<std::string> MediumNames() {
    std::vector<std::string> names;
    for (const TMediumName& medium : kMediumNames)
        names.emplace_back(medium.Name);
    // dvd9 is added last, so the suggestions cover every name that ParseFit accepts.
    names.emplace_back(kDualLayerName);
    return names;
}

// Moves the video rate, in whole kbit/s inside the allowed range, to the highest one at which the
// job fits bytes (or to the lowest when none does). The size grows with the rate, so each step
// goes by the room or the excess the size shows.
void SettleVideoRateToFit(TMPEGEncodeJob& job, const TFitTarget& fit, int64_t bytes) {
    const long double duration = GetMovieDuration(job);
    // Nothing is searched when the template does not let the rate change, or when the movie has no
    // positive duration, which the room formula divides by.
    if (!IsVideoRateEditable(job.MPEG) || !(duration > 0))
        return;
    int64_t fits = -1;                                  // the highest rate known to fit
    int64_t over = std::numeric_limits<int64_t>::max(); // the lowest rate known not to
    // At most 64 steps. Each step measures the current rate, records it as fitting or not, and
    // jumps by the room that the measured size shows.
    for (int step = 0; step < 64; ++step) {
        const TVideoRatePlan video = GetVideoRatePlan(job.MPEG);
        const int64_t rate = video.VideoRate;
        const int64_t size = FittedSize(job, fit);
        if (size <= bytes)
            fits = std::max(fits, rate);
        else
            over = std::min(over, rate);
        // Room (or, below 0, excess) in kbit/s; an excess steps down by at least one.
        long double room = std::floor(static_cast<long double>(bytes - size) * 8 / duration / 1000);
        if (size > bytes)
            room = std::min(room, -1.0L);
        int64_t next = rate + static_cast<int64_t>(room) * 1000;
        // The next try stays at least 1 kbit/s below the lowest rate known not to fit and inside
        // the template's range. With over at 5,000,000, the next try is at most 4,999,000.
        next = std::clamp<int64_t>(std::min(next, over - 1000), video.VideoRateLowest, video.VideoRateHighest);
        // Stops when the clamp pins the rate or when the next try would be at or below a rate
        // already known to fit, so the search cannot go back and forth.
        if (next == rate || next <= fits)
            break;
        SetVideoRate(job, static_cast<int32_t>(next));
    }
    // Ends on the highest rate that was measured to fit. When no rate fit, the rate stays where
    // the loop stopped, and ApplyFit measures it again.
    if (fits >= 0 && GetVideoRatePlan(job.MPEG).VideoRate != fits)
        SetVideoRate(job, static_cast<int32_t>(fits));
}

std::string RateControlName(const TMPEGConfig& config) {
    // Falls back to the number when the mode has no name, and strips the enum prefix so the
    // message shows only the mode's own name.
    const char* name = MPEGVideoEncoder_RateControlMode_Info.NameOf(config.Video.RateControlMode);
    if (name == nullptr)
        return std::to_string(config.Video.RateControlMode);
    const std::string text = name;
    const std::string prefix = "MPEGVideoEncoder_RateControlMode_";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

[[noreturn]] void RefuseTooLarge(const TMPEGEncodeJob& job, const TFitTarget& fit, bool rateFixed) {
    const int64_t wanted = FitBytes(job, fit);
    const int64_t size = FittedSize(job, fit);
    const TVideoRatePlan video = GetVideoRatePlan(job.MPEG);
    std::string rateText;
    // The message has three wordings: sound-only output, a rate that the fit did not change, or
    // the lowest rate the template allows.
    if (!OutputHasVideo(job.MPEG.OutputStreamType))
        rateText = "the sound alone";
    else if (rateFixed)
        rateText = "at the video rate the template fixes, " + KbitText(video.VideoRate) + ", it";
    else
        rateText = "at the lowest video rate the template allows, " + KbitText(video.VideoRateLowest) + ", it";
    // A size fit reads "in", a medium or share reads "on". The percentage is guarded against a
    // zero target: 5,000,000,000 bytes against 4,700,000,000 prints 106.4 %.
    throw EUsageError(FormatText("the job does not fit %s %s (%lld bytes, %s): %s of movie ",
                                 fit.Kind == TFitKind::Size ? "in" : "on", FitName(job, fit).c_str(), static_cast<long long>(wanted), MiBText(wanted).c_str(),
                                 FormatDuration(static_cast<double>(std::ceil(GetMovieDuration(job)))).c_str()) +
                      rateText +
                      FormatText(" makes %lld bytes (%s, %.1f %% of it). Trim the sources (--trim), leave some "
                                 "out or fit a larger medium; nothing was written.",
                                 static_cast<long long>(size), MiBText(size).c_str(),
                                 wanted > 0 ? static_cast<double>(size) / static_cast<double>(wanted) * 100 : 0.0));
}

} // namespace

TFitTarget ParseFit(const std::string& given) {
    TFitTarget fit;
    fit.Text = given;
    // Matching uses the trimmed text, while fit.Text keeps the text as given, which FitName shows
    // for a size.
    const std::string text = Trimmed(given);
    for (const TMediumName& medium : kMediumNames)
        if (SameIdentifier(text, medium.Name)) {
            fit.Kind = TFitKind::Medium;
            fit.Media = medium.Media;
            return fit;
        }
    if (SameIdentifier(text, kDualLayerName)) {
        fit.Kind = TFitKind::Size;
        fit.Bytes = kDualLayerDVDCapacity;
        return fit;
    }
    long double value = 0;
    std::string unit;
    if (!ParseNumber(text, value, unit))
        RefuseFit(given, std::string("it takes ") + kFitHelp + "." + DidYouMean(NearestNames(text, MediumNames())));
    if (unit == "%") {
        // A share must be above 0 and at most 100; "0%" and "150%" are refused.
        if (!(value > 0 && value <= 100))
            RefuseFit(given, "a share of the medium is above 0 % and at most 100 %");
        fit.Kind = TFitKind::Percent;
        fit.Percent = static_cast<double>(value);
        return fit;
    }
    // The rest is compared with every unit name. An empty rest matches the "" entry, so a bare
    // number counts bytes.
    for (const TSizeUnit& size : kSizeUnits)
        if (SameIdentifier(unit, size.Name)) {
            // Nearest whole byte: "4.3GB" is 4300000000 bytes, not a binary fraction below it.
            const long double bytes = std::round(value * static_cast<long double>(size.Bytes));
            // "0.4" rounds to 0 bytes and is refused, and so is anything above 2^50 bytes.
            if (!(bytes >= 1) || bytes > kLargestSize)
                RefuseFit(given, "a size is at least 1 byte and at most 1 PiB");
            fit.Kind = TFitKind::Size;
            fit.Bytes = static_cast<int64_t>(bytes);
            return fit;
        }
    // Reached for a rest that matches no unit in the table, such as "TB".
    RefuseFit(given, "\"" + unit + "\" is not a unit: sizes take B, kB, MB, GB (powers of 1000) or KiB, MiB, GiB "
                                   "(powers of 1024), a share of the medium %");
}

TSourceTrim ParseTrim(const std::string& text) {
    const size_t equals = text.find('=');
    int track = 0;
    // last points at the '='. Without one, it points at the start of the text, so the empty parse
    // fails the check below.
    const char* last = text.data() + (equals == std::string::npos ? 0 : equals);
    const auto [end, error] = std::from_chars(text.data(), last, track);
    // Refuses a missing or leading '=', text before it that is not a whole number, a track below
    // 1, or an empty range. "2=0:10-2:30" gives track 2 and the range "0:10-2:30".
    if (equals == std::string::npos || equals == 0 || error != std::errc() || end != last || track < 1 ||
        equals + 1 == text.size())
        throw EUsageError("--trim \"" + text + "\": it takes N=START-END, N the track (from 1), START and END time "
                          "codes hh:mm:ss.fff or mm:ss.fff or frame numbers (START- runs to the end), e.g. "
                          "--trim 1=0:10-2:30");
    return {track, text.substr(equals + 1)};
}

void AddJobSourceOptions(CLI::App& command, TJobSourceOptions& options) {
    command
        .add_option("--trim", options.Trims,
                    "use only START to END of track N (from 1): time codes hh:mm:ss.fff or mm:ss.fff, or frame "
                    "numbers from 0 with the end frame included; START- runs to the end. Once per track, e.g. "
                    "--trim 1=0:10-2:30 --trim 2=00:01:00-")
        ->type_name("N=START-END")
        ->allow_extra_args(false);
    command
        .add_option("--fit", options.Fit,
                    std::string("set the video rate so that the output fills a medium, a size or a share of the "
                                "template's medium: ") +
                        kFitHelp)
        ->type_name("MEDIUM|SIZE|PERCENT");
}

void ApplyTrims(TMPEGEncodeJob& job, const std::vector<std::string>& trims) {
    // One flag per track, indexed from 0 while trims count from 1, so that a second trim of the
    // same track is caught.
    std::vector<bool> trimmed(static_cast<size_t>(job.SourceList.Count()), false);
    for (const std::string& text : trims) {
        const TSourceTrim trim = ParseTrim(text);
        // Only the upper bound is checked here, because ParseTrim has already refused numbers
        // below 1.
        if (trim.Track > job.SourceList.Count())
            throw EUsageError("--trim \"" + text + "\": there is no track " + std::to_string(trim.Track) + " (the job has " +
                              std::to_string(job.SourceList.Count()) + ")");
        if (trimmed[trim.Track - 1])
            throw EUsageError("--trim \"" + text + "\": track " + std::to_string(trim.Track) + " is trimmed twice");
        trimmed[trim.Track - 1] = true;
        try {
            // The range is applied as the track's Range setting, and its ESettingError comes back
            // as a usage error that names the --trim text.
            ApplyTrackSetting(job.SourceList[trim.Track - 1], "Range=" + trim.Range);
        } catch (const ESettingError& error) {
            throw EUsageError("--trim \"" + text + "\": " + error.what());
        }
    }
}

void MakeJobFromSources(TMPEGEncodeJob& job, const TMPEGConfig& templateConfig,
                        const std::vector<std::string>& sources, const TJobSourceOptions& options,
                        const std::string& outputName) {
    // The template is copied before any track is added, so the tracks are added on its settings.
    job.MPEG.Assign(templateConfig);
    for (const std::string& source : sources)
        AddSourceTrack(job, source);
    // Trims run after every source is added, so a trim may name any of the tracks.
    ApplyTrims(job, options.Trims);
    if (!outputName.empty())
        SetChosenOutputFileName(job, std::filesystem::absolute(outputName).lexically_normal().string());
    else if (job.SourceList.Count() > 0)
        SetDefaultOutputFileName(job, 0, std::string());
}

int64_t FitBytes(const TMPEGEncodeJob& job, const TFitTarget& fit) {
    switch (fit.Kind) {
    case TFitKind::None:
        return 0;
    case TFitKind::Medium:
        return GetTargetMediaTypeInfo(fit.Media).Capacity;
    case TFitKind::Size:
        return fit.Bytes;
    case TFitKind::Percent:
        break;
    }
    const int64_t capacity = GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity;
    // A share is of the template's WizardTargetMedia capacity, rounded up: 50 % of 1,000,000,000
    // bytes gives 500,000,000.
    return static_cast<int64_t>(std::ceil(static_cast<long double>(fit.Percent) / 100 * capacity));
}

int64_t FittedSize(const TMPEGEncodeJob& job, const TFitTarget& fit) {
    const long double duration = GetMovieDuration(job);
    if (IsSystemOutput(job.MPEG.OutputStreamType)) {
        const auto frames =
            static_cast<int64_t>(std::llround(duration * GetFrameRateValue(job.MPEG.Video.FrameRate)));
        return EstimateMultiplexedSize(job.MPEG, fit.DVDVideo, frames, duration);
    }
    const TMPEGConfig_RateSummary summary =
        fit.Kind == TFitKind::Size ? job.MPEG.GetRateSummary(0) : GetMediaRateSummary(job.MPEG);
    return GetSizePlan(summary, duration).EstimatedSize;
}

std::string FitName(const TMPEGEncodeJob& job, const TFitTarget& fit) {
    switch (fit.Kind) {
    case TFitKind::None:
        return {};
    case TFitKind::Medium:
        return GetTargetMediaTypeInfo(fit.Media).Name;
    case TFitKind::Size:
        return fit.Text;
    case TFitKind::Percent:
        break;
    }
    // %g drops trailing zeros, so a share of 95 prints "95% of " followed by the medium's name.
    return FormatText("%g%% of ", fit.Percent) + GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Name;
}

void ApplyFit(TMPEGEncodeJob& job, const TFitTarget& fit) {
    if (fit.Kind == TFitKind::None)
        return;
    // Refused before anything changes when the rate control offers no size planning; the message
    // names the current mode.
    if (!IsSizePlanningOffered(job.MPEG))
        throw EUsageError("--fit needs a template with constant or two-pass variable video bit rate; this one uses " +
                          RateControlName(job.MPEG) +
                          " (change it with --set Video.RateControlMode=CBR or VBR_2PASS)");
    // A share needs the template's medium to have a capacity, because FitBytes takes the share of
    // it.
    if (fit.Kind == TFitKind::Percent && GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity <= 0)
        throw EUsageError("--fit " + fit.Text + ": the template names no medium to take a share of; fit a medium "
                          "(dvd5, cd80, ...) or a size instead");
    bool changed = false;
    if (fit.Kind == TFitKind::Medium) {
        // A medium fit first switches the job's target medium and then aims at 100 % of it, so
        // FitBytes below reads the new medium.
        SetTargetMedia(job, fit.Media);
        changed = SetVideoRateForPercent(job, 100);
    } else if (fit.Kind == TFitKind::Percent) {
        changed = SetVideoRateForPercent(job, fit.Percent);
    } else {
        changed = SetVideoRateForSize(job, fit.Bytes);
    }
    if (OutputHasVideo(job.MPEG.OutputStreamType))
        ClampVideoBitRates(job.MPEG);
    // The search runs only when a rate helper reported a change; the target bytes are recomputed
    // after any medium switch.
    if (changed)
        SettleVideoRateToFit(job, fit, FitBytes(job, fit));
    const TVideoRatePlan video = GetVideoRatePlan(job.MPEG);
    // An unchanged rate counts as being at the lowest, so a job that does not fit is refused both
    // when the rate could not move and when it reached the bottom.
    const bool atLowest = !changed || video.VideoRate <= video.VideoRateLowest;
    // Measured once more after all the adjustments; a job that fits is left with its adjusted
    // rates.
    if (atLowest && FittedSize(job, fit) > FitBytes(job, fit))
        RefuseTooLarge(job, fit, !changed);
}

} // namespace quillset
