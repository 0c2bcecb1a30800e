/*
 * Tests the progress text of an encode: the line and bar forms that TProgressDisplay formats from
 * a TEncodeProgress, the lines it prints away from a terminal, and the key=value blocks a
 * TProgressReport writes. Each test builds progress values with the Progress helper, feeds them
 * in, and compares the exact text written to a string stream.
 */
#include "app/cli/progress_output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/encode_run.h"

namespace quillset {
namespace {

// Builds a progress value at 25 pictures a second of stream time, so 150 pictures give 6 s
// (time=00:00:06.00). fps is pictures over elapsed time, 150 / 3 = 50. A total or remaining of -1
// stands for unknown.
TEncodeProgress Progress(int64_t done, int64_t total, double elapsed, double remaining) {
    TEncodeProgress p;
    p.Done = done;
    p.Total = total;
    p.Seconds = static_cast<double>(done) / 25;
    p.Elapsed = elapsed;
    p.Remaining = remaining;
    p.PicturesPerSecond = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    return p;
}

TEST(ProgressOutput, LinesSayWhatIsKnown) {
    EXPECT_EQ(TProgressDisplay::FormatLine(Progress(150, 300, 3, 3)),
              "Encoding: frame=150/300 (50.0%) fps=50.0 time=00:00:06.00 elapsed=00:00:03 left=00:00:03");
    // With the total and the remaining time unknown, the fraction and the left= part are left out.
    EXPECT_EQ(TProgressDisplay::FormatLine(Progress(150, -1, 3, -1)),
              "Encoding: frame=150 fps=50.0 time=00:00:06.00 elapsed=00:00:03");
    // Half of 300 frames fills 10 of the bar's 20 cells.
    EXPECT_EQ(TProgressDisplay::FormatBar(Progress(150, 300, 3, 3)),
              "Encoding [##########----------] 150/300 frames  00:00:06.00  50.0 fps  00:00:03 elapsed  00:00:03 left");
    TProgressEnd end;
    end.Frames = 300;
    end.Seconds = 12;
    end.Elapsed = 6;
    end.TotalSize = 12345;
    // fps is 300 frames over 6 s elapsed, and speed is 12 s of stream over 6 s, 2.00x.
    EXPECT_EQ(TProgressDisplay::FormatEnd(end),
              "Done: frame=300 time=00:00:12.00 fps=50.0 speed=2.00x elapsed=00:00:06 size=12345");
}

// Away from a terminal: a line when a pass starts, one every few seconds, and a final one, also
// when the total was never known.
TEST(ProgressOutput, LineFormIsSteadyAndEnds) {
    std::ostringstream out;
    TProgressDisplay display(out, false);
    TEncodeProgress p = Progress(0, -1, 0, -1);
    p.Pass = "Analyzing";
    // Updates at seconds 0 to 12 print lines only at 0, 5 and 10 s (frames 0, 50 and 100). The
    // change of pass at 12.5 s then prints at once.
    for (int second = 0; second <= 12; ++second) {
        p.Done = second * 10;
        p.Elapsed = second;
        display.Update(p);
    }
    p.Pass = "Encoding";
    p.Elapsed = 12.5;
    display.Update(p);
    display.Print("Note: a note");
    TProgressEnd end;
    end.Frames = 120;
    display.Finish(end);
    std::istringstream lines(out.str());
    std::vector<std::string> shown;
    // Cutting each line at " fps=" leaves out the times, so only frames and pass names are
    // compared.
    for (std::string line; std::getline(lines, line);)
        shown.push_back(line.substr(0, line.find(" fps=")));
    EXPECT_EQ(shown, (std::vector<std::string>{"Analyzing: frame=0", "Analyzing: frame=50", "Analyzing: frame=100",
                                               "Encoding: frame=120", "Note: a note", "Done: frame=120 time=00:00:00.00"}));
}

TEST(ProgressOutput, ReportBlocksEndWithProgressEnd) {
    std::ostringstream out;
    TProgressReport report(out);
    // At 1 s elapsed, 50 frames at 25 a second are 2 s of stream, which gives 50.00 fps and speed
    // 2.00x in the first block.
    report.Update(Progress(50, -1, 1, -1));
    report.Update(Progress(51, -1, 1.2, -1)); // within half a second: no block
    TProgressEnd end;
    end.Frames = 100;
    end.Seconds = 4;
    end.Elapsed = 2;
    end.TotalSize = 999;
    // Finish writes a last block that ends with progress=end. It gives the end's frame count as
    // the total and 0 remaining.
    report.Finish(end);
    EXPECT_EQ(out.str(), "frame=50\ntotal_frames=N/A\nfps=50.00\nout_time_us=2000000\nout_time_ms=2000000\n"
                         "out_time=00:00:02.000000\ntotal_size=N/A\nspeed=2.00x\npass=encoding\nremaining=N/A\n"
                         "progress=continue\n"
                         "frame=100\ntotal_frames=100\nfps=50.00\nout_time_us=4000000\nout_time_ms=4000000\n"
                         "out_time=00:00:04.000000\ntotal_size=999\nspeed=2.00x\npass=done\nremaining=0\nprogress=end\n");
}

} // namespace
} // namespace quillset
