// The progress of an encode on standard error, and as key=value lines for front ends and scripts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace quillset {

struct TEncodeProgress;
struct TEncodeSummary;

// What was encoded when the run ended, for the last progress line.
struct TProgressEnd {
    int64_t Frames = 0;
    double Seconds = 0;   // movie time encoded
    double Elapsed = 0;   // seconds the run took
    int64_t TotalSize = 0; // bytes of every output file
    bool Stopped = false;  // stopped by the user
};

// The human progress line. On a terminal it is redrawn in place a few times a second; elsewhere
// (a log, a pipe) a line is written every few seconds, each of "key=value" words:
//   "Encoding: frame=150/300 (50.0%) fps=48.2 time=00:00:05.00 speed=1.61x elapsed=00:00:03 left=00:00:03"
// A pass that starts gets a line at once, and the end gets a final line.
class TProgressDisplay {
public:
    static constexpr double kTerminalInterval = 0.2;
    static constexpr double kLineInterval = 5.0;

    TProgressDisplay(std::ostream& out, bool terminal);

    void Update(const TEncodeProgress& progress);
    // A line of text (a note) between progress lines; a terminal's progress line is cleared first.
    void Print(const std::string& line);
    void Finish(const TProgressEnd& end);
    // Ends a terminal's line after a failure.
    void Abandon();

    static std::string FormatBar(const TEncodeProgress& progress);
    static std::string FormatLine(const TEncodeProgress& progress);
    static std::string FormatEnd(const TProgressEnd& end);

private:
    void Show(const std::string& line);

    std::ostream& Out;
    bool Terminal;
    double LastShown = -1e9;
    std::string LastPass;
    size_t LastLength = 0;
    bool Shown = false;
};

// "--progress FILE|-": blocks of key=value lines as ffmpeg's -progress writes them, one block
// every half second and one at the end:
//   frame=150 / total_frames=300 / fps=48.20 / out_time_us=5005000 / out_time_ms=5005000 /
//   out_time=00:00:05.005000 / total_size=N/A / speed=1.61x / pass=encoding / remaining=3 /
//   progress=continue
// total_size is known at the end ("progress=end"); total_frames and remaining are N/A while the
// length is not known.
class TProgressReport {
public:
    static constexpr double kInterval = 0.5;

    explicit TProgressReport(std::ostream& out);

    void Update(const TEncodeProgress& progress);
    void Finish(const TProgressEnd& end);

private:
    std::ostream& Out;
    double LastShown = -1e9;
};

} // namespace quillset
