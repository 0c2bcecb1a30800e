// Chapter points of a job: where on the movie's timeline chapters begin, as frames for the encoder
// (each starts a closed GOP with a sequence header) and as times for the authoring tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/movie.h"

namespace quillset {

class TMPEGEncodeJob_Chapters;

struct TChapterPoints {
    // The encode starts a closed GOP at every point. Off for a job that asks for no chapters, so
    // that its streams stay as they were.
    bool Enabled = false;
    bool AtTrackStarts = true;
    double Interval = 0;        // seconds, within each track from its start; 0: none
    std::vector<double> Times;  // seconds on the movie's timeline
};

// The stored list "300,612.5": seconds, separated by commas, each finite and not negative. Raises
// Exception naming the item that is not one.
std::vector<double> ParseChapterSeconds(const std::string& text);
// The stored form of times: each with at most three decimals, in the order given.
std::string ChapterSecondsText(const std::vector<double>& seconds);

// The job's points; Enabled when it has an interval or listed times. Raises what
// ParseChapterSeconds raises.
TChapterPoints ChapterPointsOf(const TMPEGEncodeJob_Chapters& chapters);

// The movie frames where chapters begin, ascending, without repeats: always frame 0, then the
// points that fall inside the movie (a time lands on the frame that shows it, rounded to the
// nearest frame start). A track whose length is not known (FrameCount below 0) reaches to the end
// and has no interval points.
std::vector<int64_t> ChapterFrames(const TChapterPoints& points, const std::vector<TMovieTrack>& tracks,
                                   double frameRate);

// The chapter starts of the part [firstFrame, firstFrame + frameCount) of the movie, in seconds
// from that part's start; the part's first frame is always one.
std::vector<double> ChapterSecondsWithin(const std::vector<int64_t>& chapterFrames, int64_t firstFrame,
                                         int64_t frameCount, double frameRate);

} // namespace quillset
