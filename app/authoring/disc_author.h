// The authoring stage after an encode: the encoded program streams become a disc. For DVD-Video
// a dvdauthor project is written and dvdauthor run, leaving a folder with VIDEO_TS (and on request
// an ISO image made with xorriso or genisoimage); for Video-CD and Super Video-CD a vcdxbuild
// project is written and vcdxbuild run, leaving a .bin/.cue image. Whatever the stage writes
// replaces older results only when it succeeded; a failure leaves the streams as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/authoring/disc_project.h"
#include "app/movie.h"
#include "stream/exceptions.h"

namespace quillset {

class EDiscAuthoringError : public Exception {
public:
    using Exception::Exception;
};

// The programs a disc needs that are not installed, by program name ("dvdauthor", "vcdxbuild",
// "xorriso" for the image when neither xorriso nor genisoimage is there).
std::vector<std::string> MissingAuthoringTools(TDiscKind kind, bool image);

// The encoded movie the disc is made of.
struct TDiscSource {
    std::vector<std::string> StreamFiles; // one per output, in order
    std::vector<TMovieTrack> Tracks;      // the movie's tracks
    std::vector<int64_t> ChapterFrames;   // movie frames where chapters begin
    double FrameRate = 0;
    bool FilePerTrack = false;            // one output per track, else one for the whole movie
};

// The titles: one per track (titlePerTrack, which needs a file per track), else one title of all
// streams. Video-CD and Super Video-CD play one sequence per stream. Raises EDiscAuthoringError
// when the streams do not match the tracks.
TDiscLayout MakeDiscLayout(TDiscKind kind, const TDiscSource& source, bool titlePerTrack);

// What the authored disc takes on the medium beyond its streams, in bytes of the medium: the
// navigation files (IFO and their backups, VIDEO_TS.VOB) and the file system for DVD; the
// file system, the Video-CD's own files and the track gaps for Video-CD and Super Video-CD
// (counted in bytes of stream payload, 2324 to a sector). Titles' Seconds and Chapters are used.
int64_t AuthoringOverhead(const TDiscLayout& layout);

struct TAuthoredDisc {
    std::string Folder;      // DVD: the folder holding VIDEO_TS
    std::vector<std::string> Files; // the image files (.iso, or .bin and .cue) and the projects
};

struct TAuthoringEvents {
    std::function<void(const std::string&)> Status; // "Authoring DVD...", "Making the disc image..."
    std::function<void(const std::string&)> Log;     // the tools' command lines and output
};

// What AuthorDisc writes, and replaces when it is there: the DVD's folder "<base>.dvd" and its
// project "<base>.dvd.xml" (with image "<base>.iso"); "<base>.bin", "<base>.cue" and
// "<base>.vcd.xml" for Video-CD and Super Video-CD.
std::vector<std::string> AuthoredDiscOutputs(TDiscKind kind, const std::string& outputBase, bool image);

// Authors the disc named after outputBase: "<base>.dvd/VIDEO_TS" with "<base>.dvd.xml", and
// "<base>.iso" with image; "<base>.bin", "<base>.cue" with "<base>.vcd.xml". Raises
// EDiscAuthoringError naming the step and the tool's last lines when a tool fails.
TAuthoredDisc AuthorDisc(const TDiscLayout& layout, const std::string& outputBase, bool image,
                         const TAuthoringEvents& events);

} // namespace quillset
