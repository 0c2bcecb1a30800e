// "quillset encode --fit SIZE" on photographs panned with grain and cut hard: the system stream
// the multiplexer writes (navigation packs and padding of DVD-Video, pack headers, the 2324-byte
// packs of the Super Video-CD) ends within the size asked and close below it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/tests/cli_test_support.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Quote;

// 3 s of PAL pictures (photographs, a cut every 1.5 s; the template scales them up) with a tone,
// made once for the suite.
class EncodeFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<testing::TempDir>(); }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { QS_REQUIRE_TOOLS("ffmpeg"); }

    static std::string Clip() {
        const std::string clip = folder->File("clip.mkv");
        if (testing::FileExists(clip))
            return clip;
        const std::string material =
            (std::filesystem::path(QS_MOVIE_SOURCES_SCRIPT).parent_path() / "../../tests/support/make_material.sh")
                .lexically_normal()
                .string();
        const std::string pictures = folder->File("clip.y4m");
        EXPECT_EQ(testing::RunCommand(Quote(material) + " progressive " + Quote(pictures) +
                                      " --seconds 3 --scene 1.5 --rate 25 --size 352x288 >/dev/null"),
                  0);
        EXPECT_EQ(testing::RunCommand("ffmpeg -v error -nostdin -y -i " + Quote(pictures) +
                                      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v mjpeg -q:v 3 "
                                      "-c:a pcm_s16le -ac 2 " + Quote(clip)),
                  0);
        std::filesystem::remove(pictures);
        return clip;
    }

    // The size of the stream encoded with args and --fit fit.
    int64_t EncodedSize(std::vector<std::string> args, const std::string& fit) const {
        const std::string output = out.File("fit.mpg");
        args.insert(args.begin(), {"encode", "-q", "--fit", fit, "-o", output});
        args.push_back(Clip());
        const testing::TRun run = testing::RunQuillset(args);
        EXPECT_EQ(run.Code, ExitSuccess) << run.Err;
        std::error_code error;
        const auto size = static_cast<int64_t>(std::filesystem::file_size(output, error));
        std::filesystem::remove(output, error);
        return error ? -1 : size;
    }

    static inline std::unique_ptr<testing::TempDir> folder;
    testing::TempDir out;
};

struct TFitCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Fit;
    int64_t Bytes;
    double Below; // how far below the size the stream may end, in percent
};

TEST_F(EncodeFit, ConstantRateStreamsEndWithinOnePercentBelowTheSize) {
    const TFitCase cases[] = {
        // Six groups of pictures, each with its navigation pack and the padding before it.
        {"dvd-video", {"-t", "dvd-pal-4:3-mpa", "--dvd-video"}, "2MB", 2000000, 1},
        {"program-stream", {"-t", "dvd-pal-4:3-mpa"}, "2MB", 2000000, 1},
        {"super-video-cd", {"-t", "svcd-pal"}, "1MB", 1000000, 1},
    };
    for (const TFitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t size = EncodedSize(c.Args, c.Fit);
        EXPECT_LE(size, c.Bytes);
        EXPECT_GE(static_cast<double>(size), static_cast<double>(c.Bytes) * (1 - c.Below / 100));
    }
}

// Two-pass VBR: the plan of the size holds only when the rate control meets its own average,
// also on a clip of a few seconds.
TEST_F(EncodeFit, TwoPassVariableRateEndsWithinTwoPercentBelowTheSize) {
    const int64_t size = EncodedSize({"-t", "dvd-pal-4:3-vbr-mpa", "--dvd-video"}, "2MB");
    EXPECT_LE(size, 2000000);
    EXPECT_GE(size, 1960000);
}

} // namespace
} // namespace quillset
