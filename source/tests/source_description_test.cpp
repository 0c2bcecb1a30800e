/*
 * DescribeSource turns a file into lines as the reader plug-ins see it: the plug-in, the size,
 * then each stream. The test covers an AVI with one video and one audio stream, numbered bitmaps
 * that only the sequence plug-in reads, and a missing file.
 */
#include "source/source_description.h"

#include <gtest/gtest.h>

#include "source/plugin/builtin_plugins.h"
#include "source/plugin/plugin_list.h"
#include "source/seq/seq_plugin.h"
#include "source/tests/avi/avi_builder.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace testing;

TEST(SourceDescriptionTest, DescribesStreamsAsThePluginsSeeThem) {
    EnsureBuiltInReaderPlugins();
    TempDir dir;
    TTestStream video;
    // 16<<16|9 puts 16 in the upper half and 9 in the lower, and the description reports picture
    // aspect 16:9. For a 4x2 picture that makes the pixel aspect (16/9)/(4/2) = 8:9.
    video.ExtraStrl = Chunk("vprp", U32(0) + U32(0) + U32(50) + U32(4) + U32(2) + U32(16 << 16 | 9) + U32(4) +
                                        U32(2) + U32(1) + std::string(32, '\0'));
    TTestStream audio;
    audio.Video = false;
    // The 4800-byte audio chunk at 16-bit stereo holds 4800/4 = 1200 samples, 0.025 s at 48000 Hz.
    // Two pictures at 25 fps last 0.080 s.
    const std::string avi = BuildAVI({video, audio},
                                     {{"00db", TestPicture(0)}, {"01wb", std::string(4800, '\0')}, {"00db", TestPicture(1)}},
                                     TIdx1::Relative);
    WriteFileBytes(dir.File("clip.avi"), avi);
    EXPECT_EQ(DescribeSource(dir.File("clip.avi")),
              (std::vector<std::string>{
                  "plug-in AVI: AVI2(OpenDML) File Reader",
                  "size: " + std::to_string(avi.size()) + " bytes",
                  "video: 4x2, 25 fps (25/1), 2 frames, 0.080 s, RGB 24-bit, progressive, picture aspect 16:9, "
                  "pixel aspect 8:9",
                  "audio: PCM 16-bit, 48000 Hz, 2 channels (FL FR), 1200 samples, 0.025 s",
              }));

    // Bitmaps that no other plug-in reads are described as the sequence they start.
    std::string bmp = "BM" + U32(54 + 24) + U32(0) + U32(54) + U32(40) + U32(4) + U32(2) + U16(1) + U16(24) + U32(0) +
                      U32(24) + U32(0) + U32(0) + U32(0) + U32(0) + TestPicture(0);
    for (int i = 7; i <= 9; ++i)
        WriteFileBytes(dir.File("still" + std::to_string(i) + ".bmp"), bmp);
    uint32_t rate = 0;
    uint32_t scale = 0;
    // The shared rate is read, not assumed. At 30000/1001, three frames last 3*1001/30000 = 0.100
    // s.
    GetSequenceFrameRate(rate, scale);
    const std::vector<std::string> lines = DescribeSource(dir.File("still7.bmp"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "plug-in SEQ: Sequence Plexo File Reader");
    EXPECT_EQ(lines[2], "files: 3, " + dir.File("still7.bmp") + " to " + dir.File("still9.bmp"));
    EXPECT_EQ(lines[3], FormatText("video: 4x2, %.6g fps (%u/%u), 3 frames, %.3f s, picture sequence ", 1.0 * rate / scale,
                                   rate, scale, 3.0 * scale / rate) +
                            dir.File("still%.1d.bmp") + ", progressive");

    try {
        DescribeSource(dir.File("missing.avi"));
        FAIL() << "no error";
    } catch (const EVFFileError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + dir.File("missing.avi") + " can not be opened.\r\rCan not open file '" +
                                             dir.File("missing.avi") + "' .");
    }
}

} // namespace
} // namespace quillset
