// The tracks of a project as "quillset job" edits and shows them: what a source holds, ranges
// written as time codes or frame numbers, and a track's settings by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/job/encode_job.h"

namespace quillset {

// What the readers find in a track's source.
struct TSourceProbe {
    bool HasVideo = false;
    bool HasAudio = false;
    double FrameRate = 0;        // of the video, 0 without
    double VideoSeconds = -1;    // below 0: no video, or its length is unknown
    double AudioSeconds = -1;    // below 0: no sound, or its length is unknown
    bool Interlaced = false;     // the reader says the pictures are interlaced, in one field order
    bool TopFieldFirst = true;   // that order
    double Seconds() const { return VideoSeconds > AudioSeconds ? VideoSeconds : AudioSeconds; }
};

// Opens the track's source with the video and the audio reader. Raises the reader's error (the
// video reader's when neither opens) when it holds neither pictures nor sound.
TSourceProbe ProbeSource(const TMPEGEncodeJob_Source& track);

class TVideoReader;

// While one lives on a thread, ProbeSource there keeps the first source whose pictures it opened
// open (one file at most), so that the encode run that follows shares the open file instead of
// opening, indexing and probing it once more.
class TProbedSourceKeeper {
public:
    TProbedSourceKeeper();
    ~TProbedSourceKeeper();
    TProbedSourceKeeper(const TProbedSourceKeeper&) = delete;
    TProbedSourceKeeper& operator=(const TProbedSourceKeeper&) = delete;

    // Takes the reader when it keeps none yet; a reader it does not take is closed.
    void Offer(std::unique_ptr<TVideoReader> reader);
    bool Keeps() const { return Kept != nullptr; }

private:
    TProbedSourceKeeper* Outer;
    std::unique_ptr<TVideoReader> Kept;
};

// A new track of the native file path (made absolute), its range the whole source, interlaced in
// the source's field order when the reader knows the pictures are interlaced. A picture file
// no movie reader takes is read as numbered pictures from it on (a track in sequence mode). Raises
// the movie readers' error when the file cannot be opened either way.
void AddSourceTrack(TMPEGEncodeJob& job, const std::string& path);

// Points track at the native file path (a source that moved): the file is read as AddSourceTrack
// reads it, and the track's range and sub-ranges must fit it (ESettingError with the message
// "job set" gives for them otherwise). The track's settings and range stay as they were. Raises
// the movie readers' error when the file cannot be opened; track is then unchanged.
void RelinkSourceTrack(TMPEGEncodeJob_Source& track, const std::string& path);

// "hh:mm:ss.fff".
std::string TimeCode(double seconds);
// A track's range and sub-ranges as "Range" and "SubRanges" take them ("none" without any).
std::string RangeSettingText(const TMPEGEncodeJob_Source_Range& range);
std::string SubRangesSettingText(const TMPEGEncodeJob_Source_Range& range);
// "hh:mm:ss[.fff]" or "mm:ss[.fff]" in seconds; false for anything else.
bool ParseTimeCode(const std::string& text, double& seconds);

// The names a track takes besides its published properties: "Range", "SubRanges" and
// "FieldOrder".
std::vector<std::string> TrackSettingNames();

// Applies "NAME=VALUE" to track (a failure raises ESettingError and may leave it half changed:
// apply to a copy). Ranges are "START-END" (END left out: to the source's end), each bound a
// time code "hh:mm:ss[.fff]" or "mm:ss[.fff]", or a frame number (a whole number, from 0; an end
// frame is included); "SubRanges" takes such ranges separated by commas, or "none".
// "FieldOrder" takes progressive, top or bottom.
void ApplyTrackSetting(TMPEGEncodeJob_Source& track, const std::string& assignment);

// The lines "job show" prints for track index (from 0): its source, formats, range, length and
// the settings that differ from a new track's. A source that cannot be opened is reported in its
// lines.
std::vector<std::string> DescribeTrack(const TMPEGEncodeJob& job, int index);

} // namespace quillset
