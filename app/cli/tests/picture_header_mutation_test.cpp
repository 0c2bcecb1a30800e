// Damaged YUV4MPEG2 headers given to the encode: each is refused with a message that names the
// file and what is wrong, or encoded with bounded work; none runs away with a small file.
#include <gtest/gtest.h>

#include <string>

#include "app/cli/tests/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::Y4MClip;

// The number of pictures in each clip; the bound on coded pictures in the test below is counted
// from it.
constexpr int kPictures = 3;

// The clip of the VCD template's size with one header field replaced (or a suffix added).
std::string Mutated(const std::string& field, const std::string& value) {
    // The base clip, 352x288 to match the template, from which one header tag is changed.
    std::string clip = Y4MClip(352, 288, kPictures, "25:1", "1:1");
    // The header is the first line. Everything from its newline on, including the pictures, is
    // kept as it is.
    const size_t end = clip.find('\n');
    std::string header = clip.substr(0, end);
    // Searching with a leading space matches a tag only at the start of a word, so a letter inside
    // another tag's value is not found.
    const size_t at = header.find(" " + field);
    // An empty value removes the tag from its leading space up to the next space. For the last
    // tag, find gives npos, and erase's count then runs to the end of the header.
    if (value.empty() && at != std::string::npos) {
        header.erase(at, header.find(' ', at + 1) - at);
    } else if (at != std::string::npos) {
        // The tag letter and its value are replaced up to the next space or the end of the header;
        // the leading space stays.
        const size_t next = header.find(' ', at + 1);
        header.replace(at + 1, (next == std::string::npos ? header.size() : next) - at - 1, field + value);
    } else {
        // A tag the header lacks is appended. The value "yz Q7" for X so adds two unknown tags,
        // "Xyz" and "Q7".
        header += " " + field + value;
    }
    return header + clip.substr(end);
}

// Each damaged header must be refused with a message naming the file, or encoded with bounded
// work.
TEST(PictureHeaderMutation, EachDamageIsNamedOrTheWorkStaysBounded) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message; // part of the refusal, or "" when the clip is encoded
    };
    const std::string clip = Y4MClip(352, 288, kPictures, "25:1", "1:1");
    // The 4:2:2 tag asks for 352 x 288 x 2 = 202752 bytes a picture, while the data holds 4:2:0
    // pictures of 152064 bytes, so the second picture's FRAME marker is not where the header puts
    // it. "RIFF" replaces the first four bytes of "YUV4MPEG2". "half a picture" keeps the header
    // line and 1006 bytes more, less than one picture. The carriage return must appear as the two
    // characters \r. The last three cases must encode.
    const Case cases[] = {
        {"zero width", Mutated("W", "0"), "the picture width W0 is not a whole number from 1 to 1920"},
        {"huge width", Mutated("W", "99999"), "the picture width W99999"},
        {"width not a number", Mutated("W", "35x"), "the picture width W35x"},
        {"huge height", Mutated("H", "4000000000"), "the picture height H4000000000"},
        {"no height", Mutated("H", ""), "gives no picture size"},
        {"other size", Mutated("W", "176"), "are 176x288; the template encodes 352x288"},
        {"carriage return", Mutated("H", "288\r"), "the picture height H288\\r is not"},
        {"slow rate", Mutated("F", "1:1000"), "come at 0.001 per second (F1:1000)"},
        {"fast rate", Mutated("F", "1000:1"), "rates more than 16 times apart are refused"},
        {"rate without denominator", Mutated("F", "25:0"), "the picture rate F25:0 is not"},
        {"rate not a ratio", Mutated("F", "25"), "the picture rate F25 is not"},
        {"aspect not a ratio", Mutated("A", "1-1"), "the pixel aspect A1-1 is not"},
        {"interlacing", Mutated("I", "x"), "the interlacing Ix is not one of"},
        {"10-bit colour", Mutated("C", "420p10"), "the colour space C420p10 is not supported"},
        {"4:2:2 tag on 4:2:0 data", Mutated("C", "422"),
         "picture 2 does not start with \"FRAME\": the pictures do not hold the 202752 bytes that the header's "
         "W352 H288 C422 give"},
        {"not a picture stream", "RIFF" + clip.substr(4), "does not start with \"YUV4MPEG2\""},
        {"header only", clip.substr(0, clip.find('\n') + 1), "holds no whole picture"},
        {"half a picture", clip.substr(0, clip.find('\n') + 6 + 1000), "holds no whole picture"},
        {"no rate", Mutated("F", "0:0"), ""},
        {"slowest rate allowed", Mutated("F", "25:16"), ""},
        {"unknown tags", Mutated("X", "yz Q7"), ""},
    };
    // One folder for all cases; the same input name is overwritten each time.
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = dir.File("mutated.y4m");
        testing::WriteFileBytes(input, c.bytes);
        const testing::TRun run =
            RunQuillset({"encode", "-t", "vcd-pal", "--threads", "0", "-o", dir.File("out"), input});
        // An empty message means the clip must be encoded.
        if (*c.message == '\0') {
            ASSERT_EQ(run.Code, 0) << run.Err;
            // Work bounded by the pictures given: at most 16 coded pictures for each.
            const size_t end = run.Out.find(" frames, ");
            const size_t begin = run.Out.find_last_not_of("0123456789", end - 1) + 1;
            ASSERT_TRUE(end != std::string::npos && begin < end) << run.Out;
            // At the slowest rate allowed, 25/16 pictures a second against the template's 25, each
            // picture may be repeated up to 16 times, so 3 pictures give at most 48.
            EXPECT_LE(std::stoi(run.Out.substr(begin, end - begin)), 16 * kPictures);
            continue;
        }
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        // The message must name the input file in quotes.
        EXPECT_NE(run.Err.find("\"" + input + "\""), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find('\r'), std::string::npos) << "a raw carriage return in the message";
        // A refused encode leaves neither the output nor its partial file behind.
        EXPECT_FALSE(testing::FileExists(dir.File("out.mpg")));
        EXPECT_FALSE(testing::FileExists(dir.File("out.mpg.part")));
    }
}

} // namespace
} // namespace quillset
