/*
 * Formats encode progress in two ways. TProgressDisplay writes a line for people: on a terminal,
 * one bar line redrawn in place with carriage returns and space padding; elsewhere, plain lines.
 * Both are throttled by the elapsed time of the last shown update, Print slips notes in between,
 * and Finish or Abandon end the line. TProgressReport writes ffmpeg-style key=value blocks
 * throttled the same way, plus a last block from Finish. Both take movie time and speed from the
 * same helpers below.
 */
#include "app/cli/progress_output.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/encode_run.h"
#include "app/output_planning.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

constexpr int kBarWidth = 20;

// "00:00:05.00": movie time with hundredths.
std::string MovieTime(double seconds) {
    // Negative times count as zero for the whole seconds. The hundredths are truncated, not
    // rounded: 65.257 gives FormatDuration(65) followed by ".25".
    const double whole = std::floor(std::max(seconds, 0.0));
    return FormatDuration(whole) + FormatText(".%02d", static_cast<int>((seconds - whole) * 100));
}

std::string Speed(double movieSeconds, double elapsed) {
    // Speed is movie seconds per real second: 5 s of movie in 3.1 s gives "1.61x". Before any time
    // has passed it is "N/A".
    return elapsed > 0 ? FormatText("%.2fx", movieSeconds / elapsed) : std::string("N/A");
}

std::string Lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TProgressDisplay::TProgressDisplay(std::ostream& out, bool terminal) : Out(out), Terminal(terminal) {}

std::string TProgressDisplay::FormatBar(const TEncodeProgress& p) {
    std::string line = std::string(p.Pass) + " ";
    if (p.Total > 0) {
        // Filled cells are Done * 20 / Total, clamped to the bar: 150 of 300 gives 10 '#' and 10
        // '-', and a Done beyond Total still fills only 20. With no known total, the bar is left
        // out.
        const auto filled = static_cast<int>(std::clamp<int64_t>(p.Done * kBarWidth / p.Total, 0, kBarWidth));
        line += '[';
        line.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kBarWidth - filled), '-') += "] ";
        line += FormatText("%lld/%lld frames", static_cast<long long>(p.Done), static_cast<long long>(p.Total));
    } else {
        line += FormatText("%lld frames", static_cast<long long>(p.Done));
    }
    line += FormatText("  %s  %.1f fps  %s elapsed", MovieTime(p.Seconds).c_str(), p.PicturesPerSecond,
                       FormatDuration(p.Elapsed).c_str());
    // A negative Remaining means there is no estimate, and the words are left out.
    if (p.Remaining >= 0)
        line += "  " + FormatDuration(p.Remaining) + " left";
    return line;
}

std::string TProgressDisplay::FormatLine(const TEncodeProgress& p) {
    std::string line = std::string(p.Pass) + ": frame=" + std::to_string(p.Done);
    if (p.Total > 0)
        line += FormatText("/%lld (%.1f%%)", static_cast<long long>(p.Total),
                           100.0 * static_cast<double>(std::min(p.Done, p.Total)) / static_cast<double>(p.Total));
    line += FormatText(" fps=%.1f time=%s elapsed=%s", p.PicturesPerSecond, MovieTime(p.Seconds).c_str(),
                       FormatDuration(p.Elapsed).c_str());
    if (p.Remaining >= 0)
        line += " left=" + FormatDuration(p.Remaining);
    return line;
}

std::string TProgressDisplay::FormatEnd(const TProgressEnd& end) {
    return FormatText("%s: frame=%lld time=%s fps=%.1f speed=%s elapsed=%s size=%lld", end.Stopped ? "Stopped" : "Done",
                      static_cast<long long>(end.Frames), MovieTime(end.Seconds).c_str(),
                      end.Elapsed > 0 ? static_cast<double>(end.Frames) / end.Elapsed : 0.0,
                      Speed(end.Seconds, end.Elapsed).c_str(), FormatDuration(end.Elapsed).c_str(),
                      static_cast<long long>(end.TotalSize));
}

void TProgressDisplay::Show(const std::string& line) {
    if (Terminal) {
        Out << '\r' << line;
        // The carriage return goes back to the start of the line. A shorter line is padded with
        // spaces to cover what the longer one left: 60 then 55 characters gives 5 spaces.
        if (line.size() < LastLength)
            Out << std::string(LastLength - line.size(), ' ');
        LastLength = line.size();
    } else {
        Out << line << '\n';
    }
    Out.flush();
    Shown = true;
}

void TProgressDisplay::Update(const TEncodeProgress& progress) {
    const bool newPass = LastPass != progress.Pass;
    // A pass that starts is shown at once; otherwise an update is dropped until the interval has
    // passed in elapsed run time. LastShown starting at -1e9 makes the very first update show.
    if (!newPass && progress.Elapsed - LastShown < (Terminal ? kTerminalInterval : kLineInterval))
        return;
    LastShown = progress.Elapsed;
    LastPass = progress.Pass;
    Show(Terminal ? FormatBar(progress) : FormatLine(progress));
}

void TProgressDisplay::Print(const std::string& line) {
    if (Terminal && Shown) {
        // Spaces over the whole last line, then a return, clear the bar so the note starts at
        // column one.
        Out << '\r' << std::string(LastLength, ' ') << '\r';
        LastLength = 0;
    }
    Out << line << '\n';
    Out.flush();
    // The progress line comes back with the next update.
    LastShown = -1e9;
}

void TProgressDisplay::Finish(const TProgressEnd& end) {
    Show(FormatEnd(end));
    // On a terminal, Show leaves the cursor on the line, so the final line needs its newline here.
    // Resetting Shown keeps a later Print from blanking that line.
    if (Terminal)
        Out << '\n';
    Out.flush();
    Shown = false;
    LastLength = 0;
}

void TProgressDisplay::Abandon() {
    // A newline is only needed when a bar is still on the terminal's line; otherwise nothing is
    // left open.
    if (Terminal && Shown)
        Out << '\n';
    Out.flush();
    Shown = false;
    LastLength = 0;
}

TProgressReport::TProgressReport(std::ostream& out) : Out(out) {}

namespace {

// One block of --progress lines.
struct TReportBlock {
    int64_t Frame = 0;
    std::string TotalFrames;
    double PicturesPerSecond = 0;
    double Seconds = 0;
    std::string TotalSize;
    std::string Speed;
    std::string Pass;
    std::string Remaining;
    const char* Progress = "continue";
};

void WriteBlock(std::ostream& out, const TReportBlock& b) {
    // The time is rounded once to whole microseconds. out_time_ms gets that same number, and
    // out_time's fraction is its remainder: 5.005 s gives 5005000 and ".005000".
    const auto microseconds = static_cast<long long>(std::llround(b.Seconds * 1e6));
    out << "frame=" << b.Frame << "\ntotal_frames=" << b.TotalFrames << "\n"
        << FormatText("fps=%.2f\n", b.PicturesPerSecond) << "out_time_us=" << microseconds
        << "\nout_time_ms=" << microseconds << "\nout_time=" << FormatDuration(b.Seconds)
        << FormatText(".%06lld", microseconds % 1000000) << "\ntotal_size=" << b.TotalSize << "\nspeed=" << b.Speed
        << "\npass=" << b.Pass << "\nremaining=" << b.Remaining << "\nprogress=" << b.Progress << "\n";
    out.flush();
}

} // namespace

void TProgressReport::Update(const TEncodeProgress& p) {
    // Only the half-second interval gates a block; a new pass does not force one, unlike in the
    // display.
    if (p.Elapsed - LastShown < kInterval)
        return;
    LastShown = p.Elapsed;
    WriteBlock(Out, {.Frame = p.Done,
                     .TotalFrames = p.Total >= 0 ? std::to_string(p.Total) : "N/A",
                     .PicturesPerSecond = p.PicturesPerSecond,
                     .Seconds = p.Seconds,
                     .TotalSize = "N/A",
                     .Speed = Speed(p.Seconds, p.Elapsed),
                     .Pass = Lowered(p.Pass),
                     .Remaining = p.Remaining >= 0 ? FormatText("%.0f", p.Remaining) : "N/A"});
}

void TProgressReport::Finish(const TProgressEnd& end) {
    // Not throttled. At the end, the frame count stands as the total, remaining is 0 and
    // total_size is known.
    WriteBlock(Out, {.Frame = end.Frames,
                     .TotalFrames = std::to_string(end.Frames),
                     .PicturesPerSecond = end.Elapsed > 0 ? static_cast<double>(end.Frames) / end.Elapsed : 0.0,
                     .Seconds = end.Seconds,
                     .TotalSize = std::to_string(end.TotalSize),
                     .Speed = Speed(end.Seconds, end.Elapsed),
                     .Pass = end.Stopped ? "stopped" : "done",
                     .Remaining = "0",
                     .Progress = "end"});
}

} // namespace quillset
