// A movie file goes through the reader plug-ins, the job's movie and its read-ahead before it is
// encoded; YUV4MPEG2 pictures go to the encoder directly. When no filter and no scaling is asked
// for, both must give the encoder the same pictures: the two streams of a clip of photographs
// (tests/support/make_material.sh) held once as YUV4MPEG2 and once as a movie file with the same
// planes are equally close to the source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;

using testing::QuillsetProgram;

// Luma PSNR of a stream's pictures against the YUV4MPEG2 source, both from their first picture;
// -1 when ffmpeg prints none.
double LumaPSNR(const std::string& stream, const std::string& source) {
    const std::string log = Capture("ffmpeg -nostdin -i " + Quote(stream) + " -i " + Quote(source) +
                                    " -lavfi '[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr' "
                                    "-f null - 2>&1");
    const size_t at = log.rfind("PSNR y:");
    return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + 7);
}

struct TPathCase {
    const char* Kind;     // make_material.sh's kind of clip
    const char* Template;
};

void PrintTo(const TPathCase& c, std::ostream* out) { *out << c.Kind << " clip, " << c.Template; }

class MoviePathQuality : public ::testing::TestWithParam<TPathCase> {};

TEST_P(MoviePathQuality, JobPathIsAsCloseToTheSourceAsTheDirectPath) {
    QS_REQUIRE_TOOLS("ffmpeg", "bash");
    const TPathCase& c = GetParam();
    testing::TempDir dir;
    const std::string source = dir.File("clip.y4m"), movie = dir.File("clip.nut");
    const std::string script = std::string("set -e\n") + Quote(QUILLSET_TEST_SUPPORT_DIR "/make_material.sh") + " " +
                               c.Kind + " " + Quote(source) + " --seconds 0.4 --scene 0.4\n" +
                               // The same planes in a movie file, which the program reads as a job's track.
                               "ffmpeg -nostdin -v error -i " + Quote(source) + " -c:v rawvideo " + Quote(movie) + "\n" +
                               "Q=" + Quote(QuillsetProgram()) + "\n" +
                               "\"$Q\" encode -q -y -t " + c.Template + " -o " + Quote(dir.File("direct")) + " " +
                               Quote(source) + "\n" +
                               "\"$Q\" encode -q -y -t " + c.Template + " -o " + Quote(dir.File("job")) + " " +
                               Quote(movie) + "\n" + "echo done\n";
    testing::WriteFileBytes(dir.File("run.sh"), script);
    const std::string log = Capture("bash " + Quote(dir.File("run.sh")) + " 2>&1");
    ASSERT_NE(log.find("done\n"), std::string::npos) << log;
    const double direct = LumaPSNR(dir.File("direct.mpg"), source);
    const double job = LumaPSNR(dir.File("job.mpg"), source);
    ASSERT_GT(direct, 30.0) << c.Kind;
    EXPECT_NEAR(job, direct, 0.05) << c.Kind << ": the job path's pictures differ from the source's";
}

INSTANTIATE_TEST_SUITE_P(Clips, MoviePathQuality,
                         ::testing::Values(TPathCase{"progressive", "dvd-ntsc-4:3-mpa"},
                                           TPathCase{"interlaced", "dvd-ntsc-4:3-mpa"}),
                         [](const ::testing::TestParamInfo<TPathCase>& param) { return std::string(param.param.Kind); });

} // namespace
} // namespace quillset
