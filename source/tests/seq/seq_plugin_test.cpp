/*
 * Checks how a numbered file name becomes a printf-style pattern plus a first number, and how
 * sequences opened through the sequence plug-in match ffmpeg's decode or report gaps, unreadable
 * pictures and damaged headers. The fixture registers the built-in plug-ins in its own list and
 * opens files with the sequence class only. The frame rate and the picture decoder are shared
 * settings that tests set and then put back.
 */
#include "source/seq/seq_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "source/plugin/builtin_plugins.h"
#include "source/plugin/decoder_hooks.h"
#include "source/seq/sequence_name.h"
#include "source/tests/plugin/plugin_test_support.h"

namespace quillset {
namespace {

using namespace testing;

TEST(SequenceNameTest, NumberBeforeTheExtensionNamesTheSequence) {
    struct Case {
        const char* member;
        const char* pattern;
        int64_t first;
        const char* next;
    };
    // The number is the run of up to eight digits just before the extension. "shot9999" grows to
    // shot10000 because %.4d sets only a minimum width, "100%_7" takes 7 and doubles the literal
    // %, "img123456789" keeps the leading 1 as text, and names with no such digits keep the whole
    // name with First 0.
    const Case cases[] = {
        {"/a/shot0012.bmp", "/a/shot%.4d.bmp", 12, "/a/shot0013.bmp"},
        {"/a/shot9999.bmp", "/a/shot%.4d.bmp", 9999, "/a/shot10000.bmp"},
        {"/a/100%_7.png", "/a/100%%_%.1d.png", 7, "/a/100%_8.png"},
        {"/a/img123456789.bmp", "/a/img1%.8d.bmp", 23456789, "/a/img123456790.bmp"},
        {"/a/v2/logo.bmp", "/a/v2/logo.bmp", 0, "/a/v2/logo.bmp"},
        {"/a/v2.0/clip", "/a/v2.0/clip", 0, "/a/v2.0/clip"},
        {"frame07", "frame%.2d", 7, "frame08"},
    };
    for (const auto& c : cases) {
        const TSequenceName name = ParseSequenceName(c.member);
        EXPECT_EQ(name.Pattern(), c.pattern) << c.member;
        EXPECT_EQ(name.First, c.first) << c.member;
        // MemberName of First must give back the input exactly, zero padding included.
        EXPECT_EQ(name.MemberName(name.First), c.member);
        EXPECT_EQ(name.MemberName(name.First + 1), c.next) << c.member;
    }
}

class SequencePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg");
        RegisterBuiltInReaderPlugins(List);
    }

    TVFFile* OpenSequence(const std::string& member) {
        TVFS_FileAccessIdentifier id;
        id.SetNativePath(member);
        // Naming the sequence plug-in's class means only that plug-in tries the file.
        return List.OpenFileWithClass(id, VF_STREAM_VIDEO, SequencePluginClassGUID);
    }

    std::string SequenceError(const std::string& member) {
        try {
            // TVFFileRef releases the opened file at the end of the try block, so only the message
            // leaves this function.
            TVFFileRef file(OpenSequence(member));
        } catch (const Exception& e) {
            return e.what();
        }
        return "(opened)";
    }

    TempDir Dir;
    TVFPluginList List;
};

TEST_F(SequencePluginTest, BitmapSequencesEqualFfmpegDecode) {
    SetSequenceFrameRate(25, 1);
    for (const char* format : {"bgr24", "bgra", "pal8"}) {
        SCOPED_TRACE(format);
        const std::string pattern = Dir.File(std::string(format) + "_%04d.bmp");
        // A width of 62 gives 186-byte rows in the 24-bit files and 62-byte rows in the 8-bit
        // ones, neither a multiple of 4, so row padding is exercised. ffmpeg numbers the files
        // 0001 to 0005.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=62x46:rate=25 -frames:v 5 -pix_fmt " + std::string(format) + " " +
                           Quote(pattern)));
        // Named by its second member: the sequence starts there.
        TVFFileRef file(OpenSequence(Dir.File(std::string(format) + "_0002.bmp")));
        EXPECT_EQ(VFVideoLength(*file), 4);
        EXPECT_EQ(file->GetVideoInfo().dwWidth, 62u);
        EXPECT_EQ(file->GetVideoInfo().dwRate, 25u);
        EXPECT_EQ(file->GetVideoInfo().dwScale, 1u);
        const std::string raw = Dir.File("decoded.raw");
        // -start_number 2 decodes the same four files, _0002 to _0005, at 62*46*3 = 8556 bytes
        // each.
        ASSERT_TRUE(Ffmpeg("-start_number 2 -i " + Quote(pattern) + " -f rawvideo -pix_fmt bgr24 " + Quote(raw)));
        const std::vector<uint8_t> expected = FileBytes(raw);
        const size_t bytes = 62 * 46 * 3;
        ASSERT_EQ(expected.size(), 4 * bytes);
        // Frames are read out of order, so no read may rely on the one before it.
        for (int64_t f : {3, 0, 2, 1}) {
            const std::vector<uint8_t> picture = ReadPicture(*file, f);
            ASSERT_EQ(picture.size(), bytes);
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), expected.begin() + f * bytes)) << f;
        }
        uint32_t count = 0;
        TVF_QueryRecord q{sizeof q, VF_QUERY_MEMBER_COUNT, 0, sizeof count, &count};
        ASSERT_EQ(file->Query(q), 0);
        EXPECT_EQ(count, 4u);
        char name[1024];
        TVF_QueryRecord member{sizeof member, VF_QUERY_MEMBER_NAME, 3, sizeof name, name};
        ASSERT_EQ(file->Query(member), 0);
        EXPECT_EQ(std::string(name), Dir.File(std::string(format) + "_0005.bmp"));
    }
    SetSequenceFrameRate(30000, 1001);
}

TEST_F(SequencePluginTest, MissingNumbersAndUnknownPicturesAreNamed) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=32x16 -frames:v 5 -pix_fmt bgr24 " + Quote(Dir.File("g%02d.bmp"))));
    // Removing g04 from g01 to g05 leaves a gap, so starting at g01 fails.
    ASSERT_EQ(unlink(Dir.File("g04.bmp").c_str()), 0);
    EXPECT_EQ(SequenceError(Dir.File("g01.bmp")),
              "File " + Dir.File("g01.bmp") + " can not be opened.\r\rThe picture sequence " + Dir.File("g%.2d.bmp") +
                  " has a gap: " + Dir.File("g04.bmp") + " is missing, but " + Dir.File("g05.bmp") + " follows.");
    {
        TVFFileRef tail(OpenSequence(Dir.File("g05.bmp"))); // after the gap: one picture
        EXPECT_EQ(VFVideoLength(*tail), 1);
    }

    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=32x16 -frames:v 2 " + Quote(Dir.File("p%d.png"))));
    // Without a decoder hook the plug-in refuses PNG files.
    EXPECT_EQ(SequenceError(Dir.File("p1.png")), "File " + Dir.File("p1.png") + " can not be opened.\r\r" +
                                                     Dir.File("p1.png") + " is not a picture this reader can read.");
    SetPictureFileDecoder([](const uint8_t* data, size_t size, TBGRPicture& picture) {
        // The hook accepts data of at least 8 bytes whose second byte is 'P', as in a PNG
        // signature, and returns a 2x1 picture.
        if (size < 8 || data[1] != 'P')
            return false;
        picture.Width = 2;
        picture.Height = 1;
        picture.Pixels.assign(6, static_cast<uint8_t>(size));
        return true;
    });
    TVFFileRef png(OpenSequence(Dir.File("p1.png")));
    // The hook is cleared right after opening so that it cannot reach other tests. The open had
    // already counted both p1 and p2.
    SetPictureFileDecoder(nullptr);
    EXPECT_EQ(VFVideoLength(*png), 2);
    EXPECT_EQ(png->GetVideoInfo().dwWidth, 2u);

    // The first two bytes pass for a bitmap, but the header after them is 60 bytes of 0x01.
    WriteFileBytes(Dir.File("bad1.bmp"), "BM" + std::string(60, '\x01'));
    EXPECT_EQ(SequenceError(Dir.File("bad1.bmp")),
              "File " + Dir.File("bad1.bmp") + " can not be opened.\r\rThe bitmap header is damaged.");
}

} // namespace
} // namespace quillset
