/*
 * Plans sizes and bit rates for an encode job. Each source range becomes a frame count at the
 * output frame rate, the counts add up to the movie's duration, and that duration times a rate
 * summary's totals gives byte sizes and the share of the target medium's capacity. GetRatePlan
 * gathers these into one plan, and GetRatePlanTexts turns a plan into the texts of the fields. The
 * setters change the video rate, audio rate or target medium; on success they clear
 * WizardAutoCalcVideoBitRate, which AutoCalcVideoBitRate sets again after filling the medium.
 * CheckTrackList and LeaveRatePlanning check the job before and when leaving the planning step.
 */
#include "app/rate_planning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/track_builder.h"
#include "config/model/mpeg_tables.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// CheckTrackList compares the movie's duration with this limit; 10800 seconds is the three hours
// its message names.
constexpr long double kLinearPCMLongest = 10800; // seconds
constexpr int64_t kMiB = 1048576;
// Caps frame counts, and stands for the end of a source whose length is not known when sub-ranges
// are built.
constexpr int64_t kLastPlannedFrame = int64_t{1} << 40;

// value truncated toward zero and held in [low, high]; NaN gives low.
template <typename T>
T TruncClamped(long double value, T low, T high) {
    // Written as a negated comparison so that NaN also fails the test and gives low.
    if (!(value > static_cast<long double>(low)))
        return low;
    if (value >= static_cast<long double>(high))
        return high;
    // For example, with low -1 and high 10, -2.7 gives -1 and 3.9 gives 3.
    return static_cast<T>(value);
}

int64_t CeilSize(long double duration, int64_t rate) {
    // Bits per second times seconds, divided by 8 and rounded up, gives bytes: 60 s at 1,000,000
    // bit/s gives 7,500,000 bytes.
    return TruncClamped<int64_t>(std::ceil(duration * static_cast<long double>(rate) / 8),
                                 std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// Only these three media have their sizes measured with the elementary stream overhead added,
// through GetMediaRateSummary.
bool MeasuresWithOverhead(TMPEGConfig_TargetMediaType media) {
    return media == MPEGConfig_TargetMediaType_CD_74min || media == MPEGConfig_TargetMediaType_CD_80min ||
           media == MPEGConfig_TargetMediaType_DVD_47GB;
}

double PercentOf(int64_t size, int64_t capacity) {
    // A capacity of zero or less gives 0 rather than a division by zero; 2,350,000,000 bytes of
    // 4,700,000,000 gives 50.
    return capacity > 0 ? static_cast<double>(size) / static_cast<double>(capacity) * 100 : 0;
}

bool HasAverage(const TMPEGVideoConfig_RateSettings& rates) {
    // A negative average means there is none, the same reading GetVideoRatePlan uses; a CBR stream
    // always has one.
    return rates.IsCBR || rates.AvgBitRate >= 0;
}

// Stores rate as the video field's value (the average or the maximum) and lets the configuration
// follow it.
void StoreVideoRate(TMPEGConfig& config, int32_t rate) {
    const TVideoRatePlan plan = GetVideoRatePlan(config);
    const TMPEGVideoConfig_RateSettings rates = config.Video.GetRateSettings();
    // Clearing the flag marks the rate as no longer the one the medium fill chose.
    config.WizardAutoCalcVideoBitRate = false;
    if (plan.VideoRateIsAverage)
        config.Video.SetBitRates(rate, rates.MaxBitRate, rates.MinBitRate);
    else
        config.Video.SetBitRates(rates.AvgBitRate, rate, rates.MinBitRate);
    config.AutoChooseByBitRate();
}

// The video rate that, with the audio of summary, makes bytes over the movie.
bool SetVideoRateForBytes(TMPEGEncodeJob& job, int64_t bytes, const TMPEGConfig_RateSummary& summary) {
    const long double duration = GetMovieDuration(job);
    if (!(duration > 0))
        return false;
    // Total bits per second the movie may use: 12,500,000 bytes over 100 s give 1,000,000 bit/s.
    const long double total = std::ceil(static_cast<long double>(bytes) / duration * 8);
    // The audio's share, scaled by its overhead, is taken out and the remainder divided by the
    // video overhead; with 224,000 bit/s of audio and both overheads 1 this leaves 776,000.
    const long double video = std::ceil(
        (total - static_cast<long double>(summary.AudioAvgBitRate) * summary.AudioOverhead) / summary.VideoOverhead);
    const TVideoRatePlan plan = GetVideoRatePlan(job.MPEG);
    // Rounds down to whole kbit/s, then lifts to at least 1000 and to the plan's lowest; the
    // plan's highest is applied last, so it wins if the two limits cross.
    int64_t rate = TruncClamped<int64_t>(video / 1000, -1, int64_t{1} << 40) * 1000;
    rate = std::max<int64_t>(rate, 1000);
    rate = std::max<int64_t>(rate, plan.VideoRateLowest);
    rate = std::min<int64_t>(rate, plan.VideoRateHighest);
    StoreVideoRate(job.MPEG, static_cast<int32_t>(rate));
    return true;
}

std::string MissingSourcesMessage(const std::vector<TMPEGEncodeJob_MissingSource>& missing) {
    std::string text = "These source files do not exist:\n";
    for (const auto& source : missing)
        text += FormatText("\n%s (clip \"%s\")", source.FileName.c_str(), source.Caption.c_str());
    return text + "\n\nPlease correct the names of all of them.";
}

} // namespace

// A range without sub-ranges counts rate times its length, rounded at a quarter frame: 4.0 s at
// 29.97 gives 119.88 + 0.25, so 120 frames. The result is never below 1.
int64_t GetTrackFrameCount(const TMPEGEncodeJob_Source_Range& range, long double rate) {
    long double length = range.Length();
    if (range.SubRangeList.Count() > 0) {
        // The source's end is not known here: the sub-ranges are kept whole up to the range's end.
        int64_t frames = 0;
        for (const TReaderSourceRange& part : BuildSourceFrameRanges(range, rate, false, kLastPlannedFrame))
            frames += part.Last - part.First + 1;
        // Turning the summed frames back into seconds lets the common formula below give that sum
        // back.
        length = static_cast<long double>(frames) / rate;
    }
    return std::max<int64_t>(1, TruncClamped<int64_t>(rate * length + 0.25L, 0, kLastPlannedFrame));
}

// Each track is counted in whole frames at the output rate before dividing, so the duration
// matches what the tracks will hold; an empty source list gives 0.
long double GetMovieDuration(const TMPEGEncodeJob& job) {
    const long double rate = GetFrameRateValue(job.MPEG.Video.FrameRate);
    int64_t frames = 0;
    for (int i = 0; i < job.SourceList.Count(); ++i)
        frames += GetTrackFrameCount(job.SourceList[i].SourceRange, rate);
    return static_cast<long double>(frames) / rate;
}

std::string GetJobSummaryText(const TMPEGEncodeJob& job) {
    const TMPEGConfig& config = job.MPEG;
    const std::string video = OutputHasVideo(config.OutputStreamType)
                                  ? FormatText("%dx%d %.5g fps", config.Video.Width, config.Video.Height,
                                               GetFrameRateValue(config.Video.FrameRate))
                                  : "No video";
    const std::string audio =
        OutputHasAudio(config.OutputStreamType)
            ? FormatText("%d Hz %s", config.Audio.SamplingFrequency, ChannelModeName(config.Audio.ChannelMode))
            : "No audio";
    // Seconds are rounded up, so 125.2 s shows as 2 min 06 sec.
    const auto seconds = TruncClamped<int64_t>(std::ceil(GetMovieDuration(job)), 0, int64_t{1} << 40);
    return video + " / " + audio + " / " +
           FormatText("%lld min %.2lld sec", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
}

// The checks run in order: an empty list, then Linear PCM length, then missing files; the first
// two return at once, so MissingSources is only filled when both pass.
TTrackListCheck CheckTrackList(const TMPEGEncodeJob& job) {
    TTrackListCheck check;
    if (job.SourceList.Count() == 0) {
        // Assigning through the base part sets the failure fields and leaves the derived
        // MissingSources as it is.
        static_cast<TPlanningCheck&>(check) = PlanningFailure(
            "There is no clip available.\n\nPlease add at least one clip to the list by \"add\" button.");
        return check;
    }
    // The limit keeps the Linear PCM data within what its files can hold; an output without sound
    // writes none.
    if (OutputHasAudio(job.MPEG.OutputStreamType) &&
        job.MPEG.Audio.StreamType == MPEGAudioEncoder_StreamType_LinearPCM &&
        GetMovieDuration(job) > kLinearPCMLongest) {
        static_cast<TPlanningCheck&>(check) = PlanningFailure("The movie is too long to output.\n\nThe file can not "
                                                              "exceed 3 hours(180 min) if audio format is Linear PCM.");
        return check;
    }
    std::vector<TMPEGEncodeJob_MissingSource> missing = job.FindMissingSources();
    if (!missing.empty()) {
        static_cast<TPlanningCheck&>(check) =
            PlanningFailure(MissingSourcesMessage(missing), "Correct source file name");
        check.MissingSources = std::move(missing);
    }
    return check;
}

// CBR plans on the average between the limits; VBR without an average plans on the maximum, from
// the set minimum; VBR with an average keeps it between the larger of the minimum and lowest
// average, and the set maximum.
TVideoRatePlan GetVideoRatePlan(const TMPEGConfig& config) {
    const TMPEGVideoConfig_BitRateLimits limits = config.Video.GetBitRateLimits(true);
    const TMPEGVideoConfig_RateSettings rates = config.GetRateSummary(0).Video;
    if (rates.IsCBR)
        return {true, rates.AvgBitRate, limits.MinAvgRate, limits.MaxRate};
    if (rates.AvgBitRate < 0)
        return {false, rates.MaxBitRate, rates.MinBitRate, limits.MaxRate};
    return {true, rates.AvgBitRate, std::max(rates.MinBitRate, limits.MinAvgRate), rates.MaxBitRate};
}

// The three cases follow GetVideoRatePlan, but use the totals of all streams and turn each rate
// into bytes over the duration.
TSizePlan GetSizePlan(const TMPEGConfig_RateSummary& summary, long double duration) {
    TSizePlan plan;
    if (summary.IsConstant) {
        plan = {CeilSize(duration, summary.TotalAvgBitRate), true, CeilSize(duration, summary.TotalMinAvgLimit),
                CeilSize(duration, summary.TotalMaxLimit)};
    } else if (summary.TotalAvgBitRate < 0) {
        plan = {CeilSize(duration, summary.TotalMaxBitRate), false, CeilSize(duration, summary.TotalMinBitRate),
                CeilSize(duration, summary.TotalMaxLimit)};
    } else {
        plan = {CeilSize(duration, summary.TotalAvgBitRate), true,
                CeilSize(duration, std::max(summary.TotalMinBitRate, summary.TotalMinAvgLimit)),
                CeilSize(duration, summary.TotalMaxBitRate)};
    }
    return plan;
}

TMPEGConfig_RateSummary GetMediaRateSummary(const TMPEGConfig& config) {
    return config.GetRateSummary(MeasuresWithOverhead(config.WizardTargetMedia) ? MPEGRateFlag_ElementaryOverhead : 0);
}

double FillPercent(const TMPEGEncodeJob& job) {
    const TSizePlan media = GetSizePlan(GetMediaRateSummary(job.MPEG), GetMovieDuration(job));
    return PercentOf(media.EstimatedSize, GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity);
}

TAudioRateChoice GetAudioRateChoice(const TMPEGConfig& config) {
    TAudioRateChoice choice;
    if (!OutputHasAudio(config.OutputStreamType))
        return choice;
    for (const int32_t rate :
         GetAudioBitRateList(config.Audio.StreamType, config.Audio.ChannelMode, config.Audio.SamplingFrequency))
        if (rate != 0)
            choice.Rates.push_back(rate);
    if (choice.Rates.empty())
        return choice;
    const auto [lowest, highest] = std::minmax_element(choice.Rates.begin(), choice.Rates.end());
    // A stored rate outside the list is pulled to its nearest end; a rate inside the range but not
    // in the list selects index 0.
    const int32_t shown = std::clamp(config.Audio.BitRate, *lowest, *highest);
    const auto found = std::find(choice.Rates.begin(), choice.Rates.end(), shown);
    choice.SelectedIndex = found == choice.Rates.end() ? 0 : static_cast<int>(found - choice.Rates.begin());
    return choice;
}

bool IsSizePlanningOffered(const TMPEGConfig& config) {
    if (!OutputHasVideo(config.OutputStreamType))
        return true;
    const auto mode = config.Video.RateControlMode;
    return mode == MPEGVideoEncoder_RateControlMode_CBR || mode == MPEGVideoEncoder_RateControlMode_VBR_2PASS ||
           mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
}

bool IsVideoRateEditable(const TMPEGConfig& config) {
    return OutputHasVideo(config.OutputStreamType) && IsSizePlanningOffered(config) &&
           !config.Video.RateControlMode_ReadOnly;
}

bool IsAudioRateEditable(const TMPEGConfig& config) {
    return OutputHasAudio(config.OutputStreamType) && IsSizePlanningOffered(config) && !config.Audio.BitRate_ReadOnly;
}

TRatePlan GetRatePlan(const TMPEGEncodeJob& job) {
    TRatePlan plan;
    plan.Duration = GetMovieDuration(job);
    plan.Video = GetVideoRatePlan(job.MPEG);
    // Size is the file size without media overhead, for the size field, while MediaSize, with it
    // where the medium asks, drives the percentages.
    plan.Size = GetSizePlan(job.MPEG.GetRateSummary(0), plan.Duration);
    plan.MediaSize = GetSizePlan(GetMediaRateSummary(job.MPEG), plan.Duration);
    plan.Capacity = GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity;
    plan.FillPercent = PercentOf(plan.MediaSize.EstimatedSize, plan.Capacity);
    plan.LowestPercent = PercentOf(plan.MediaSize.LowestSize, plan.Capacity);
    plan.HighestPercent = PercentOf(plan.MediaSize.HighestSize, plan.Capacity);
    plan.Audio = GetAudioRateChoice(job.MPEG);
    return plan;
}

TRatePlanTexts GetRatePlanTexts(const TMPEGEncodeJob& job, const TRatePlan& plan) {
    TRatePlanTexts texts;
    texts.VideoRateLabel = plan.Video.VideoRateIsAverage ? "Average &video bitrate:" : "Max &video bitrate:";
    texts.VideoRate =
        OutputHasVideo(job.MPEG.OutputStreamType) ? FormatText("%d", plan.Video.VideoRate / 1000) : "(None)";
    texts.SizeLabel = plan.Size.EstimateIsAverage ? "Estimated &file size:" : "Estimated max &file size:";
    texts.Size = FormatText("%.2f", static_cast<double>(plan.Size.EstimatedSize) / kMiB);
    texts.Percent = FormatText("%.2f", plan.FillPercent);
    texts.PercentOverfull = plan.FillPercent > 100;
    for (const int32_t rate : plan.Audio.Rates)
        texts.AudioRates.push_back(FormatText("%d", rate / 1000));
    if (texts.AudioRates.empty())
        texts.AudioRates.push_back("(None)");
    return texts;
}

int32_t RateFromKbitEntry(double kbit) {
    // An entry of 192.5 kbit/s gives 192,500 bit/s; negative entries give 0.
    return TruncClamped<int32_t>(static_cast<long double>(kbit) * 1000, 0, std::numeric_limits<int32_t>::max());
}

int64_t SizeFromMiBEntry(double mib) {
    // An entry of 1.5 MiB gives 1,572,864 bytes.
    return TruncClamped<int64_t>(static_cast<long double>(mib) * kMiB, 0, int64_t{1} << 60);
}

bool SetVideoRateForSize(TMPEGEncodeJob& job, int64_t bytes) {
    if (!IsVideoRateEditable(job.MPEG))
        return false;
    return SetVideoRateForBytes(job, bytes, job.MPEG.GetRateSummary(0));
}

bool SetVideoRateForPercent(TMPEGEncodeJob& job, double percent) {
    // A rate the template fixes (Video-CD) stays: another one would make a stream the medium's
    // players do not take.
    if (!IsVideoRateEditable(job.MPEG))
        return false;
    const int64_t capacity = GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity;
    // The percentage of the capacity in bytes, rounded up: 50 percent of 4,700,000,000 gives
    // 2,350,000,000.
    const int64_t bytes = TruncClamped<int64_t>(
        std::ceil(static_cast<long double>(percent) / 100 * static_cast<long double>(capacity)), 0, int64_t{1} << 60);
    return SetVideoRateForBytes(job, bytes, GetMediaRateSummary(job.MPEG));
}

// Returns true only when the fill moves by at least 0.01 percentage points, so a fill that does
// not change reports nothing.
bool AutoCalcVideoBitRate(TMPEGEncodeJob& job) {
    // Without a capacity there is nothing to fill: the rates stay as the user set them.
    if (GetTargetMediaTypeInfo(job.MPEG.WizardTargetMedia).Capacity <= 0)
        return false;
    const TRatePlan before = GetRatePlan(job);
    // Aims at the highest fill the current limits allow, never above a full medium.
    if (!SetVideoRateForPercent(job, std::min(before.HighestPercent, 100.0)))
        return false;
    job.MPEG.WizardAutoCalcVideoBitRate = true;
    return std::fabs(FillPercent(job) - before.FillPercent) >= 0.01;
}

bool SetVideoRate(TMPEGEncodeJob& job, int32_t rate) {
    if (!IsVideoRateEditable(job.MPEG))
        return false;
    // Rates below 10,000 bit/s are raised to it.
    StoreVideoRate(job.MPEG, std::max(rate, 10000));
    return true;
}

bool SetAudioBitRate(TMPEGEncodeJob& job, int32_t rate) {
    const TAudioRateChoice choice = GetAudioRateChoice(job.MPEG);
    // Only a rate from the list of the current stream type, channel mode and sampling frequency is
    // taken.
    if (!IsAudioRateEditable(job.MPEG) ||
        std::find(choice.Rates.begin(), choice.Rates.end(), rate) == choice.Rates.end())
        return false;
    job.MPEG.Audio.BitRate = rate;
    job.MPEG.WizardAutoCalcVideoBitRate = false;
    return true;
}

bool SetTargetMedia(TMPEGEncodeJob& job, TMPEGConfig_TargetMediaType media) {
    // Values at or beyond the table's count are not media and are refused.
    if (!IsSizePlanningOffered(job.MPEG) || media >= kTargetMediaTypeCount)
        return false;
    job.MPEG.WizardTargetMedia = media;
    job.MPEG.WizardAutoCalcVideoBitRate = false;
    return true;
}

// Returns true only when a rate changed; then the configuration follows through
// AutoChooseByBitRate.
bool ClampVideoBitRates(TMPEGConfig& config) {
    const TMPEGVideoConfig_BitRateLimits limits = config.Video.GetBitRateLimits(true);
    const TMPEGVideoConfig_RateSettings rates = config.Video.GetRateSettings();
    int32_t avg = rates.AvgBitRate, max = rates.MaxBitRate, min = rates.MinBitRate;
    if (rates.IsCBR) {
        // One rate: it must reach the lowest average itself, or nothing would lift it there.
        avg = std::min(std::max({avg, limits.MinRate, limits.MinAvgRate}), limits.MaxRate);
        max = min = avg;
    } else {
        max = std::min(std::max(max, limits.MinRate), limits.MaxRate);
        // The minimum is also kept at or below the clamped maximum.
        min = std::min({std::max(min, limits.MinRate), limits.MaxRate, max});
        if (HasAverage(rates)) {
            avg = std::min(std::max({avg, limits.MinRate, limits.MinAvgRate}), limits.MaxRate);
            // The average is put between minimum and maximum last, so the three stay ordered.
            avg = std::min(std::max(avg, min), max);
        }
    }
    if (avg == rates.AvgBitRate && max == rates.MaxBitRate && min == rates.MinBitRate)
        return false;
    config.Video.SetBitRates(avg, max, min);
    config.AutoChooseByBitRate();
    return true;
}

// Rates are clamped first so the fill check sees the rates that will be used; Passed is only set
// from the answer when the fill exceeds 100 percent.
TPlanningCheck LeaveRatePlanning(TMPEGEncodeJob& job, const TPlanningAsker& ask) {
    TPlanningCheck check;
    if (OutputHasVideo(job.MPEG.OutputStreamType))
        check.JobChanged = ClampVideoBitRates(job.MPEG);
    if (FillPercent(job) > 100) {
        const TPlanningQuestion question{
            TPlanningTopic::DiskCapacity, TPlanningQuestionKind::Warning,
            "The file you are going to create may exceed the size of disk\nyou have chosen, as a result, the MPEG file "
            "may not be written\non the disk.\n\nDo you wish to continue?",
            kPlanningCaption, TPlanningButtons::YesNo};
        check.Passed = AskQuestion(ask, question) == TPlanningAnswer::Yes;
    }
    return check;
}

} // namespace quillset
