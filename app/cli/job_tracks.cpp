/*
 * Implements the track editing behind "quillset job". It probes a track's source with the video
 * and audio readers, adds or relinks tracks, parses ranges given as time codes or frame numbers,
 * applies NAME=VALUE settings and describes a track as text. Range settings probe the source
 * first, so that frame numbers can become seconds and bounds can be checked against the source's
 * length. ProbeSource can hand its open video reader to a thread-local TProbedSourceKeeper.
 * Keepers nest: each one restores the keeper it replaced when it is destroyed. Settings other than
 * the three extra names go to the published-setting functions.
 */
#include "app/cli/job_tracks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/cli/config_override.h"
#include "source/reader/audio_reader.h"
#include "source/reader/video_reader.h"
#include "source/source_description.h"

namespace quillset {

namespace {

// Sequence mode reads numbered pictures; otherwise the readers get ReaderFlag_NotSequence.
uint8_t ReaderFlags(const TMPEGEncodeJob_Source& track) {
    return track.SourceFileSequenceMode ? 0 : ReaderFlag_NotSequence;
}

std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts only a whole, non-negative decimal number that fills the whole text; a space or any
// trailing character makes it fail.
bool ParseWhole(std::string_view text, int64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && number >= 0;
}

} // namespace

// Splits the part before the first dot on colons into two or three numbers, then adds the digits
// after the dot as a fraction. For example, "01:02:03.5" gives 1·3600 + 2·60 + 3 + 0.5 = 3723.5.
bool ParseTimeCode(const std::string& text, double& seconds) {
    int64_t parts[3] = {0, 0, 0};
    size_t count = 0;
    size_t start = 0;
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    for (;;) {
        const size_t colon = whole.find(':', start);
        // Fails on a fourth field, an empty field or a non-number; when no colon is left, npos
        // minus start still takes the rest of the text.
        if (count == 3 || !ParseWhole(std::string_view(whole).substr(start, colon - start), parts[count]) ||
            colon == start)
            return false;
        ++count;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // The last field must be below 60, and with three fields the middle one too; the first field
    // has no bound, so "90:00" is 5400 s. A lone number is no time code and is left for frame
    // numbers.
    if (count < 2 || parts[count - 1] >= 60 || (count == 3 && parts[1] >= 60))
        return false;
    double fraction = 0;
    if (dot != std::string::npos) {
        int64_t digits = 0;
        const std::string decimals = text.substr(dot + 1);
        // One to nine digits after the dot: "1:00." fails, and "1:00.25" adds 25/100.
        if (decimals.empty() || decimals.size() > 9 || !ParseWhole(decimals, digits))
            return false;
        fraction = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(decimals.size()));
    }
    seconds = fraction;
    for (size_t i = 0; i < count; ++i)
        seconds += static_cast<double>(parts[i]) * std::pow(60.0, static_cast<double>(count - 1 - i));
    return true;
}

namespace {

[[noreturn]] void RefuseRange(const std::string& name, const std::string& value, const std::string& why) {
    throw ESettingError("The value \"" + value + "\" cannot be set for " + name + ": " + why + ".");
}

struct TRangeSeconds {
    double Start = 0;
    double End = -1; // below 0: the source's end
};

// One bound in seconds. Frame numbers need the source's frame rate; the times they give land
// inside the frame meant when rounded to a frame.
double BoundSeconds(const std::string& name, const std::string& value, const std::string& bound, bool isEnd,
                    const TSourceProbe* probe, const std::string& probeError) {
    double seconds = 0;
    if (ParseTimeCode(bound, seconds))
        return seconds;
    int64_t frame = 0;
    if (!ParseWhole(bound, frame))
        RefuseRange(name, value,
                    "\"" + bound + "\" is neither a time code (hh:mm:ss.fff) nor a frame number");
    // Frame numbers without a usable rate are refused, with the probe's error or the lack of
    // pictures as the reason.
    if (probe == nullptr || probe->FrameRate <= 0)
        RefuseRange(name, value,
                    "frame numbers need the frame rate of the source, and " +
                        (probe == nullptr ? probeError : std::string("it has no pictures")));
    const double rate = probe->FrameRate;
    // An end frame is included: at 25 fps, frame 24 ends at 25/25 - 0.0001 = 0.9999 s, still
    // inside frame 24.
    if (isEnd)
        return static_cast<double>(frame + 1) / rate - 0.0001;
    // A start frame lands just after its own start: frame 25 at 25 fps gives 1.0001 s, and frame 0
    // stays exactly 0.
    return frame == 0 ? 0.0 : static_cast<double>(frame) / rate + 0.0001;
}

TRangeSeconds ParseRange(const std::string& name, const std::string& value, const std::string& text,
                         const TSourceProbe* probe, const std::string& probeError) {
    // Only the first dash splits, so a bound cannot carry a minus sign; "START-" leaves End at -1.
    const size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0)
        RefuseRange(name, value, "a range is START-END or START- (to the end), each a time code hh:mm:ss.fff or a frame number");
    TRangeSeconds range;
    range.Start = BoundSeconds(name, value, text.substr(0, dash), false, probe, probeError);
    const std::string end = text.substr(dash + 1);
    if (!end.empty()) {
        range.End = BoundSeconds(name, value, end, true, probe, probeError);
        if (range.End <= range.Start)
            RefuseRange(name, value, "its end is not after its start");
    }
    // Without a probe, no bound is checked against the length; the end gets 1 ms of leeway because
    // time codes are rounded.
    const double length = probe != nullptr ? probe->Seconds() : -1;
    if (length >= 0 && range.Start >= length)
        RefuseRange(name, value, "the source is only " + TimeCode(length) + " long");
    if (length >= 0 && range.End > length + 0.001)
        RefuseRange(name, value, "it ends after the source (" + TimeCode(length) + ")");
    return range;
}

// Always yields at least one item, and empty pieces are kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

void SetFieldOrder(TMPEGEncodeJob_Source& track, const std::string& value) {
    const std::string order = Lowered(value);
    // Compared in lower case; "top" and "bottom" turn interlacing on and pick the first field.
    if (order == "progressive") {
        track.InterlaceImage = false;
    } else if (order == "top" || order == "bottom") {
        track.InterlaceImage = true;
        track.TopFieldFirst = order == "top";
    } else {
        RefuseRange("FieldOrder", value, "it takes progressive, top or bottom (top or bottom field first)");
    }
}

// The range settings need the source: its length and its frame rate.
void SetRange(TMPEGEncodeJob_Source& track, const std::string& name, const std::string& value) {
    TSourceProbe probe;
    std::string probeError;
    bool probed = false;
    // A source that cannot be opened does not stop the setting: time codes still work, and only
    // frame numbers and length checks need the probe.
    try {
        probe = ProbeSource(track);
        probed = true;
    } catch (const Exception& error) {
        probeError = error.what();
    }
    const TSourceProbe* known = probed ? &probe : nullptr;
    if (name == "Range") {
        const TRangeSeconds range = ParseRange(name, value, value, known, probeError);
        track.SourceRange.StartTime = range.Start;
        // An open end is stored as the source's length when that is known, and as -1 otherwise.
        track.SourceRange.EndTime = range.End >= 0 ? range.End : (probed ? probe.Seconds() : -1.0);
        return;
    }
    std::vector<TRangeSeconds> ranges;
    // "none", in any case, leaves the list empty, which clears the sub-ranges.
    if (Lowered(value) != "none")
        for (const std::string& item : SplitList(value)) {
            TRangeSeconds range = ParseRange(name, value, item, known, probeError);
            // Sub-ranges are stored as a start and a length, so an open end must become the
            // source's length.
            if (range.End < 0) {
                if (!probed)
                    RefuseRange(name, value, "a sub-range needs its end while the source cannot be opened");
                range.End = probe.Seconds();
            }
            ranges.push_back(range);
        }
    // The list is replaced only after every item has parsed, so a refused sub-range leaves the old
    // list in place.
    track.SourceRange.SubRangeList.Clear();
    for (const TRangeSeconds& range : ranges) {
        TMPEGEncodeJob_Source_SubRange& sub = track.SourceRange.SubRangeList.Add();
        sub.StartTime = range.Start;
        sub.Length = range.End - range.Start;
    }
}

// The published paths of a track a user sets by name (not the source, its picture or its range,
// which have commands and names of their own).
std::vector<std::string> PublishedTrackNames() {
    // A default-made track supplies the names; the source, thumbnail, range and sequence mode are
    // removed.
    TMPEGEncodeJob_Source track;
    std::vector<std::string> names = PublishedSettingNames(track);
    std::erase_if(names, [](const std::string& name) {
        return name.starts_with("SourceFileAccessIdentifier") || name.starts_with("ThumbnailImage") ||
               name.starts_with("SourceRange") || name == "SourceFileSequenceMode";
    });
    return names;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string RangeText(double start, double end) {
    return TimeCode(start) + " - " + (end < 0 ? std::string("end") : TimeCode(end));
}

// The part of the source the track uses, in seconds (below 0: unknown).
double UsedSeconds(const TMPEGEncodeJob_Source_Range& range, double sourceSeconds) {
    // When both the range's end and the source's length are below 0, the length used is unknown.
    const double end = range.EndTime >= 0 ? range.EndTime : sourceSeconds;
    if (end < 0)
        return -1;
    if (range.SubRangeList.Count() == 0)
        return std::max(0.0, end - range.StartTime);
    double used = 0;
    for (int i = 0; i < range.SubRangeList.Count(); ++i) {
        const TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList[i];
        // Each sub-range counts only its overlap with the range: for a range from 10 to 60 and a
        // sub-range of 20 s starting at 50, it counts 60 - 50 = 10 s.
        used += std::max(0.0, std::min(end, sub.StartTime + sub.Length) - std::max(range.StartTime, sub.StartTime));
    }
    return used;
}

std::string ChangedSettings(const TMPEGEncodeJob_Source& track) {
    TMPEGEncodeJob_Source defaults;
    // PublishedValueText is called with a non-const reference, so the const is cast away.
    TMPEGEncodeJob_Source& shown = const_cast<TMPEGEncodeJob_Source&>(track);
    std::string text;
    for (const std::string& name : PublishedTrackNames()) {
        // The caption is never listed among the changed settings.
        if (name == "Caption")
            continue;
        const std::string value = PublishedValueText(shown, name);
        if (value != PublishedValueText(defaults, name))
            text += (text.empty() ? "" : ", ") + name + "=" + value;
    }
    // A track that matches a default track in every listed setting is shown as "as a new track".
    return text.empty() ? "as a new track" : text;
}

} // namespace

namespace {
// The innermost live keeper on this thread; each thread has its own, so a probe on one thread
// never offers to a keeper on another.
thread_local TProbedSourceKeeper* ActiveKeeper = nullptr;
} // namespace

TSourceProbe ProbeSource(const TMPEGEncodeJob_Source& track) {
    TSourceProbe probe;
    std::string videoError;
    // The video reader stays open while the sound is probed: the audio reader shares its file
    // instead of opening (and indexing) it once more.
    std::unique_ptr<TVideoReader> video;
    try {
        video = std::make_unique<TVideoReader>(track.SourceFileAccessIdentifier, ReaderFlags(track));
        const TReaderSourceInfo& info = video->GetInfo();
        probe.HasVideo = info.HasStream();
        probe.FrameRate = static_cast<double>(info.FrameRate);
        // The length comes from the inclusive frame span: frames 0 to 249 at 25 fps give 250/25 =
        // 10 s.
        if (probe.HasVideo && probe.FrameRate > 0 && info.LastFrame >= info.FirstFrame)
            probe.VideoSeconds = static_cast<double>(info.LastFrame - info.FirstFrame + 1) / probe.FrameRate;
        TVF_FieldOrder order = VF_FieldOrder_Progressive;
        // Only a field order the reader reports as top or bottom first marks the probe interlaced;
        // any other answer leaves it progressive.
        if (video->GetSourceFieldOrder(order) &&
            (order == VF_FieldOrder_TopFieldFirst || order == VF_FieldOrder_BottomFieldFirst)) {
            probe.Interlaced = true;
            probe.TopFieldFirst = order == VF_FieldOrder_TopFieldFirst;
        }
    } catch (const EVideoError& error) {
        videoError = error.what();
    }
    try {
        const TAudioReader audio(track.SourceFileAccessIdentifier, ReaderFlags(track));
        const TReaderSourceInfo& info = audio.GetInfo();
        probe.HasAudio = info.HasStream();
        if (probe.HasAudio && info.WaveFormat.SamplesPerSec > 0 && info.LastSample >= info.FirstSample)
            probe.AudioSeconds = static_cast<double>(info.LastSample - info.FirstSample + 1) /
                                 static_cast<double>(info.WaveFormat.SamplesPerSec);
    } catch (const EAudioError& error) {
        // A sound-reader failure matters only when there are no pictures; then the video error, if
        // there was one, is raised as an EVideoError.
        if (!probe.HasVideo)
            throw EVideoError(videoError.empty() ? error.what() : videoError);
    }
    // Readers that opened but found no stream also fail, and the video reader's message is
    // preferred.
    if (!probe.HasVideo && !probe.HasAudio)
        throw EVideoError(videoError.empty() ? "The source holds neither pictures nor sound." : videoError);
    // Only a reader with pictures is offered; otherwise the video reader closes when this function
    // returns.
    if (ActiveKeeper != nullptr && probe.HasVideo)
        ActiveKeeper->Offer(std::move(video));
    return probe;
}

// The new keeper becomes the active one and remembers the keeper it replaced.
TProbedSourceKeeper::TProbedSourceKeeper() : Outer(ActiveKeeper) { ActiveKeeper = this; }

// Restores the replaced keeper, so keepers on a thread must end in the reverse order of their
// creation.
TProbedSourceKeeper::~TProbedSourceKeeper() { ActiveKeeper = Outer; }

void TProbedSourceKeeper::Offer(std::unique_ptr<TVideoReader> reader) {
    // The first reader offered stays; later ones are dropped here and closed.
    if (!Kept)
        Kept = std::move(reader);
}

namespace {

// Points track at path and opens it as a movie, or, when no movie reader takes it, as numbered
// pictures from it on (a picture file, the first of "p001.png", "p002.png", ... or a still). The
// movie readers' message when it is no picture either.
TSourceProbe OpenNewSource(TMPEGEncodeJob_Source& track, const std::string& path) {
    // The path is stored absolute and lexically normalised; the first attempt reads it as a movie.
    track.SourceFileAccessIdentifier.SetNativePath(std::filesystem::absolute(path).lexically_normal().string());
    track.SourceFileSequenceMode = false;
    try {
        return ProbeSource(track);
    } catch (const EVideoError&) {
        // The movie error is saved so that it, and not the error from the sequence attempt, is
        // what escapes.
        const std::exception_ptr movieError = std::current_exception();
        // The second attempt reads numbered pictures, starting at this file.
        track.SourceFileSequenceMode = true;
        try {
            return ProbeSource(track);
        } catch (const Exception&) {
            std::rethrow_exception(movieError);
        }
    }
}

} // namespace

std::string RangeSettingText(const TMPEGEncodeJob_Source_Range& range) {
    // An open end is written as "START-", which ParseRange reads back as running to the end.
    return TimeCode(range.StartTime) + "-" + (range.EndTime < 0 ? std::string() : TimeCode(range.EndTime));
}

std::string SubRangesSettingText(const TMPEGEncodeJob_Source_Range& range) {
    std::string text;
    for (int i = 0; i < range.SubRangeList.Count(); ++i) {
        const TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList[i];
        text += (text.empty() ? "" : ",") + TimeCode(sub.StartTime) + "-" + TimeCode(sub.StartTime + sub.Length);
    }
    // "none" when the list is empty, which SetRange reads as clearing the list.
    return text.empty() ? std::string("none") : text;
}

void AddSourceTrack(TMPEGEncodeJob& job, const std::string& path) {
    TMPEGEncodeJob_Source track;
    const TSourceProbe probe = OpenNewSource(track, path);
    // The caption is the file name without its folder and extension: "/x/clip.mp4" gives "clip".
    track.Caption = std::filesystem::path(path).stem().string();
    track.SourceRange.SetWholeSource(probe.VideoSeconds, probe.AudioSeconds);
    // Interlaced pictures keep their fields in their order (a bottom-field-first source, DV, is
    // turned to the output's order); the user may still say otherwise (FieldOrder).
    if (probe.Interlaced) {
        track.InterlaceImage = true;
        track.TopFieldFirst = probe.TopFieldFirst;
    }
    job.SourceList.Add().Assign(track);
}

void RelinkSourceTrack(TMPEGEncodeJob_Source& track, const std::string& path) {
    TMPEGEncodeJob_Source moved;
    // All the work happens on copies, so a failed open or a refused range leaves track unchanged.
    moved.Assign(track);
    OpenNewSource(moved, path);
    // The range is checked on a copy: written as time codes it would lose its finer digits.
    TMPEGEncodeJob_Source checked;
    checked.Assign(moved);
    // The range goes through the same checks "job set" applies, now against the new file; a
    // mismatch raises ESettingError before track is assigned.
    ApplyTrackSetting(checked, "Range=" + RangeSettingText(moved.SourceRange));
    ApplyTrackSetting(checked, "SubRanges=" + SubRangesSettingText(moved.SourceRange));
    track.Assign(moved);
}

std::string TimeCode(double seconds) {
    // Negative times clamp to 0, and the value is rounded to milliseconds: 3723.5 s gives
    // 01:02:03.500, and hours can grow past two digits.
    const int64_t millis = std::llround(std::max(0.0, seconds) * 1000.0);
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(millis / 3600000),
                  static_cast<long long>(millis / 60000 % 60), static_cast<long long>(millis / 1000 % 60),
                  static_cast<long long>(millis % 1000));
    return text;
}

std::vector<std::string> TrackSettingNames() {
    // The three extra names come first, ahead of the published ones.
    std::vector<std::string> names = {"Range", "SubRanges", "FieldOrder"};
    for (const std::string& name : PublishedTrackNames())
        names.push_back(name);
    return names;
}

void ApplyTrackSetting(TMPEGEncodeJob_Source& track, const std::string& assignment) {
    const size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : assignment.substr(equals + 1);
    const std::string lowered = Lowered(name);
    // Only the three extra names with a non-empty value are handled here; everything else,
    // including those names with no value, goes to ApplyPublishedSetting with the full name list.
    if (equals != std::string::npos && !value.empty()) {
        if (lowered == "range" || lowered == "subranges")
            return SetRange(track, lowered == "range" ? "Range" : "SubRanges", value);
        if (lowered == "fieldorder")
            return SetFieldOrder(track, value);
    }
    ApplyPublishedSetting(track, assignment, TrackSettingNames(),
                          "\"quillset job show PROJECT\" shows the tracks; \"quillset job set --help\" lists the names.");
}

std::vector<std::string> DescribeTrack(const TMPEGEncodeJob& job, int index) {
    const TMPEGEncodeJob_Source& track = job.SourceList[index];
    const std::string path = track.SourceFileAccessIdentifier.GetNativePath();
    std::vector<std::string> lines;
    // The track number is shown from 1; a track without a native path shows its file name instead.
    lines.push_back("Track " + std::to_string(index + 1) + " \"" + track.Caption + "\": " +
                    (path.empty() ? track.SourceFileAccessIdentifier.FileName : path));
    double sourceSeconds = -1;
    try {
        // A probe failure becomes a line of the description, and the length stays unknown unless
        // the range gives its own end.
        const TSourceProbe probe = ProbeSource(track);
        sourceSeconds = probe.Seconds();
        // Of DescribeSource's lines, only the video and audio format lines are kept, indented
        // under the track.
        if (!path.empty())
            for (const std::string& line : DescribeSource(path))
                if (line.starts_with("video:") || line.starts_with("audio:"))
                    lines.push_back("  " + line);
    } catch (const Exception& error) {
        lines.push_back("  source cannot be opened: " + std::string(error.what()));
    }
    const TMPEGEncodeJob_Source_Range& range = track.SourceRange;
    lines.push_back("  range: " + RangeText(range.StartTime, range.EndTime));
    for (int i = 0; i < range.SubRangeList.Count(); ++i) {
        const TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList[i];
        lines.push_back("  sub-range " + std::to_string(i + 1) + ": " +
                        RangeText(sub.StartTime, sub.StartTime + sub.Length));
    }
    const double used = UsedSeconds(range, sourceSeconds);
    lines.push_back("  duration: " + (used < 0 ? std::string("unknown") : Seconds(used)));
    lines.push_back("  field order: " + std::string(!track.InterlaceImage   ? "progressive"
                                                    : track.TopFieldFirst ? "top field first"
                                                                          : "bottom field first"));
    lines.push_back("  settings: " + ChangedSettings(track));
    return lines;
}

} // namespace quillset
