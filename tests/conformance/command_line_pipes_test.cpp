// The program as users start it from a shell, with sources from ffmpeg through process
// substitutions and named pipes: the streams are those of the same sources as files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;

using testing::QuillsetProgram;

TEST(CommandLinePipes, FfmpegThroughProcessSubstitutionsAndNamedPipes) {
    QS_REQUIRE_TOOLS("ffmpeg", "bash");
    testing::TempDir dir;
    // ffmpeg's WAVE on a pipe has a LIST chunk before the samples and 0xFFFFFFFF for its sizes.
    const std::string script =
        "set -e\ncd " + Quote(dir.Path()) + "\nQ=" + Quote(QuillsetProgram()) +
        "\n"
        "pictures() { ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -t 1 "
        "-pix_fmt yuv420p -f yuv4mpegpipe -; }\n"
        "sound() { ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=$1 -ac 2 -t 1 -f wav -; }\n"
        "pictures > pictures.y4m; sound 44100 > sound.wav\n"
        "\"$Q\" encode -q -t vcd-ntsc -o files pictures.y4m sound.wav\n"
        "\"$Q\" encode -q -t vcd-ntsc -o substituted <(pictures) <(sound 44100)\n"
        "mkfifo p s\n"
        "pictures > p & sound 44100 > s &\n"
        "\"$Q\" encode -q -t vcd-ntsc -o named s p\n"
        "wait\n"
        "cmp files.mpg substituted.mpg\n"
        "cmp files.mpg named.mpg\n"
        "# Sound alone on standard input, of unknown length: every sample, no more.\n"
        "sound 48000 > sound48.wav\n"
        "sound 48000 | \"$Q\" encode -q -t dvd-ntsc-4:3-lpcm --set OutputStreamType=AudioOnly -o standard - 2> /dev/null\n"
        "test \"$(stat -c %s standard.wav)\" = 192046\n"
        "cmp <(tail -c 192000 standard.wav) <(tail -c 192000 sound48.wav)\n"
        "echo all-done\n";
    testing::WriteFileBytes(dir.File("run.sh"), script);
    const std::string log = Capture("bash " + Quote(dir.File("run.sh")));
    EXPECT_EQ(log, "all-done\n");
}

} // namespace
} // namespace quillset
