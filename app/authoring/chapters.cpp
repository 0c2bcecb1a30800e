/*
 * Turns a job's chapter settings into chapter start frames on the movie's timeline, then into
 * second offsets within each output part. ParseChapterSeconds and ChapterSecondsText convert the
 * stored comma list. ChapterPointsOf turns a job's settings into TChapterPoints. ChapterFrames
 * merges track starts, per-track interval points and listed times into one sorted frame list,
 * which ChapterSecondsWithin cuts down to one part. Every time becomes a frame through the same
 * nearest-frame rounding.
 */
#include "app/authoring/chapters.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "config/job/encode_job.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// Rounds half up to the nearest frame: 1.02 s at 25 frames a second is 25.5, which gives frame 26.
int64_t FrameAt(double seconds, double frameRate) {
    return static_cast<int64_t>(std::floor(seconds * frameRate + 0.5));
}

} // namespace

std::vector<double> ParseChapterSeconds(const std::string& text) {
    std::vector<double> seconds;
    size_t start = 0;
    // Empty text yields no times. An empty item, such as the one after a trailing comma in "300,",
    // fails the check below and raises.
    while (start <= text.size() && !text.empty()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(item.c_str(), &end);
        // strtod skips leading blanks and stops at the first character it cannot use, so an item
        // counts only when it was consumed to its end and holds no blank. errno catches values out
        // of range.
        const bool whole = !item.empty() && end == item.c_str() + item.size() && item.find_first_of(" \t") == std::string::npos;
        if (!whole || errno != 0 || !std::isfinite(value) || value < 0)
            throw Exception("The chapter time \"" + item + "\" is not a number of seconds (0 or more).");
        seconds.push_back(value);
        start = comma + 1;
    }
    return seconds;
}

std::string ChapterSecondsText(const std::vector<double>& seconds) {
    std::string text;
    for (const double s : seconds) {
        std::string item = FormatText("%.3f", s);
        // Trims trailing zeros and then a bare point: "612.500" becomes "612.5" and "300.000"
        // becomes "300".
        item.erase(item.find_last_not_of('0') + 1);
        if (item.back() == '.')
            item.pop_back();
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

TChapterPoints ChapterPointsOf(const TMPEGEncodeJob_Chapters& chapters) {
    TChapterPoints points;
    points.AtTrackStarts = chapters.AtTrackStarts;
    // A non-finite or non-positive interval means no interval points. AtTrackStarts on its own
    // does not set Enabled.
    points.Interval = std::isfinite(chapters.Interval) && chapters.Interval > 0 ? chapters.Interval : 0.0;
    points.Times = ParseChapterSeconds(chapters.Times);
    points.Enabled = points.Interval > 0 || !points.Times.empty();
    return points;
}

std::vector<int64_t> ChapterFrames(const TChapterPoints& points, const std::vector<TMovieTrack>& tracks,
                                   double frameRate) {
    std::vector<int64_t> frames{0};
    int64_t movieEnd = 0;
    // A single track of unknown length makes the end unknown, and then every frame from 0 up
    // counts as inside the movie.
    bool endKnown = true;
    for (const TMovieTrack& track : tracks) {
        if (track.FrameCount < 0)
            endKnown = false;
        else
            movieEnd = std::max(movieEnd, track.FirstFrame + track.FrameCount);
    }
    const auto inMovie = [&](int64_t frame) { return frame >= 0 && (!endKnown || frame < movieEnd); };
    for (const TMovieTrack& track : tracks) {
        if (points.AtTrackStarts && inMovie(track.FirstFrame))
            frames.push_back(track.FirstFrame);
        // A track whose end is not known yet (pictures read once through a pipe) gets no
        // interval points: there is no end to count them to.
        if (points.Interval <= 0 || frameRate <= 0 || track.FrameCount < 0)
            continue;
        for (int64_t k = 1;; ++k) {
            // Each point comes from k times the interval rather than from a running sum, so
            // rounding does not drift. For 300 s at 25 fps in a track from frame 1000 lasting
            // 20000 frames, the points are 8500 and 16000, and 23500 ends the loop.
            const int64_t frame = track.FirstFrame + FrameAt(points.Interval * static_cast<double>(k), frameRate);
            if (frame >= track.FirstFrame + track.FrameCount)
                break;
            frames.push_back(frame);
        }
    }
    if (frameRate > 0)
        for (const double seconds : points.Times) {
            const int64_t frame = FrameAt(seconds, frameRate);
            if (inMovie(frame))
                frames.push_back(frame);
        }
    std::sort(frames.begin(), frames.end());
    // Sorting first lets unique drop every repeat, such as a track start that is also a listed
    // time.
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

std::vector<double> ChapterSecondsWithin(const std::vector<int64_t>& chapterFrames, int64_t firstFrame,
                                         int64_t frameCount, double frameRate) {
    std::vector<double> seconds{0.0};
    // Frames at or before the part's first frame are left out, because that start is the 0 already
    // there. From {0, 7500, 16000}, with a part starting at 7500, 10000 frames long, at 25 fps,
    // the result is {0, 340}.
    for (const int64_t frame : chapterFrames)
        if (frame > firstFrame && (frameCount < 0 || frame < firstFrame + frameCount))
            seconds.push_back(static_cast<double>(frame - firstFrame) / frameRate);
    return seconds;
}

} // namespace quillset
