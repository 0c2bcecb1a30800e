// Field order and telecined film through the command line, on material rendered from real
// photographs (tests/support/make_material.sh and make_telecine_edits.sh: pans and zooms with
// grain and hard cuts). Interlaced DVD and Super Video-CD outputs are top field first and show
// the source's fields in their order (a bottom-field-first source moved up by one line).
// Telecined film through the DVD Film template, edited so that its cadence breaks at every cut
// and with a section of true interlaced video, comes out as its film frames, flagged so that
// every source field is shown in its place, and recovers within a few frames of each break; true
// interlaced video never has a field repeated. ffmpeg and libmpeg2 decode every stream silently.
//
// Set QUILLSET_KEEP_VIDEO to a folder to keep the material and the streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;
using testing::TProbedFrame;

constexpr const char* kFilmTemplate = "DVD Film (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA";

std::string Support(const std::string& script) { return Quote(std::string(QUILLSET_TEST_SUPPORT_DIR) + "/" + script); }

using testing::QuillsetProgram;

void Keep(const std::string& path, const std::string& name) {
    if (const char* keep = std::getenv("QUILLSET_KEEP_VIDEO"))
        Capture("cp " + Quote(path) + " " + Quote(std::string(keep) + "/" + name));
}

// The luminance planes of a 4:2:0 YUV4MPEG2 file (as the material scripts write it). Frames of a
// bottom-field-first file, or all frames with `moveUp`, are moved up by one line with a black last
// line, as the encoder codes bottom-field-first pictures.
struct TClip {
    int32_t Width = 0, Height = 0;
    bool BottomFieldFirst = false;
    std::vector<std::string> Frames;
};

TClip ReadLuma(const std::string& path, bool moveUp = false) {
    const std::string bytes = testing::ReadFileBytes(path);
    TClip clip;
    const std::string header = bytes.substr(0, bytes.find('\n'));
    clip.BottomFieldFirst = header.find(" Ib") != std::string::npos;
    const bool bottomFirst = clip.BottomFieldFirst || moveUp;
    clip.Width = std::atoi(header.c_str() + header.find(" W") + 2);
    clip.Height = std::atoi(header.c_str() + header.find(" H") + 2);
    const size_t width = static_cast<size_t>(clip.Width), luma = width * clip.Height;
    for (size_t at = header.size() + 1; at < bytes.size();) {
        const size_t start = bytes.find('\n', at) + 1; // after the "FRAME" line
        if (start == 0 || start + luma * 3 / 2 > bytes.size())
            break;
        clip.Frames.push_back(bottomFirst ? bytes.substr(start + width, luma - width) + std::string(width, '\x10')
                                          : bytes.substr(start, luma));
        at = start + luma * 3 / 2;
    }
    return clip;
}

// The decoded luminance of a stream's pictures in display order.
std::vector<std::string> DecodeLuma(const std::string& stream, const TClip& like, testing::TempDir& dir) {
    const std::string raw = dir.File("decoded.yuv");
    Capture("ffmpeg -nostdin -v error -i " + Quote(stream) +
            " -map 0:v -vsync passthrough -enc_time_base 1/90000 -pix_fmt yuv420p -f rawvideo -y " + Quote(raw));
    const std::string bytes = testing::ReadFileBytes(raw);
    const size_t luma = static_cast<size_t>(like.Width) * like.Height;
    std::vector<std::string> frames;
    for (size_t at = 0; at + luma * 3 / 2 <= bytes.size(); at += luma * 3 / 2)
        frames.push_back(bytes.substr(at, luma));
    return frames;
}

std::string Field(const std::string& frame, int32_t width, int32_t parity) {
    std::string field;
    for (size_t row = static_cast<size_t>(parity); (row + 1) * width <= frame.size(); row += 2)
        field.append(frame, row * width, static_cast<size_t>(width));
    return field;
}

double PSNR(const std::string& a, const std::string& b) {
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        squared += d * d;
    }
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

// One shown field: the picture it belongs to and its parity.
struct TShown {
    size_t Picture;
    int32_t Parity;
};

// The fields a decoder shows, in order: per picture its first field, its second, and the first
// again when repeat_first_field is set.
std::vector<TShown> ShownFields(const std::vector<TProbedFrame>& flags) {
    std::vector<TShown> shown;
    for (size_t i = 0; i < flags.size(); ++i) {
        const int32_t first = flags[i].TopFieldFirst ? 0 : 1;
        shown.push_back({i, first});
        shown.push_back({i, 1 - first});
        if (flags[i].RepeatPict > 0)
            shown.push_back({i, first});
    }
    return shown;
}

// Luminance PSNR of each shown field against the source field shown at the same time (the source
// top field first); `swap` pairs each source frame's fields the other way round.
std::vector<double> FieldPSNRs(const TClip& source, const std::vector<std::string>& decoded,
                               const std::vector<TShown>& shown, bool swap = false) {
    std::vector<double> values;
    for (size_t k = 0; k < shown.size() && k / 2 < source.Frames.size(); ++k) {
        const int32_t sourceParity = static_cast<int32_t>(k % 2) ^ (swap ? 1 : 0);
        values.push_back(PSNR(Field(decoded[shown[k].Picture], source.Width, shown[k].Parity),
                              Field(source.Frames[k / 2], source.Width, sourceParity)));
    }
    return values;
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Encodes a YUV4MPEG2 file with a built-in template; "" on success, else the program's messages.
std::string Encode(const std::string& templateName, const std::string& input, const std::string& output) {
    const std::string log = Capture(Quote(QuillsetProgram()) + " encode -q -t " + Quote(templateName) + " -o " +
                                    Quote(output) + " " + Quote(input) + "; echo rc=$?");
    return log.ends_with("rc=0\n") ? "" : log;
}

class FieldOrderFilm : public ::testing::Test {
protected:
    void SetUp() override { QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "mpeg2dec"); }

    // Runs a material script; the test fails when it does.
    void Render(const std::string& commandLine) {
        const std::string log = Capture(commandLine + "; echo rc=$?");
        ASSERT_TRUE(log.ends_with("rc=0\n")) << commandLine << "\n" << log;
    }

    testing::TempDir dir;
};

struct TInterlacedCase {
    const char* Template;
    const char* Kind;
    const char* Options;
    bool AlsoFilmTemplate = false; // true interlaced video through inverse pulldown too
};

class InterlacedOutputs : public FieldOrderFilm, public ::testing::WithParamInterface<TInterlacedCase> {};

TEST_P(InterlacedOutputs, AreTopFieldFirstAndShowTheSourceFieldsInOrder) {
    const TInterlacedCase& c = GetParam();
    const std::string source = dir.File("source.y4m"), output = dir.File("out");
    ASSERT_NO_FATAL_FAILURE(Render(Support("make_material.sh") + " " + c.Kind + " " + Quote(source) +
                                   " --seconds 1 --scene 0.5 " + c.Options));
    ASSERT_EQ(Encode(c.Template, source, output), "");
    const std::string stream = output + ".mpg";
    Keep(stream, std::string(c.Kind) + ".mpg");
    EXPECT_EQ(testing::VideoDecoderMessages(stream, true), "");

    const TClip clip = ReadLuma(source);
    const std::vector<TProbedFrame> flags = testing::ProbeFrameFlags(stream);
    ASSERT_EQ(flags.size(), clip.Frames.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_EQ(flags[i].TopFieldFirst, 1) << "picture " << i;
        EXPECT_EQ(flags[i].RepeatPict, 0) << "picture " << i;
    }
    const std::vector<std::string> decoded = DecodeLuma(stream, clip, dir);
    ASSERT_EQ(decoded.size(), clip.Frames.size());
    const std::vector<TShown> shown = ShownFields(flags);
    const std::vector<double> inOrder = FieldPSNRs(clip, decoded, shown);
    const double mean = Mean(inOrder), lowest = *std::min_element(inOrder.begin(), inOrder.end());
    // Shown in the other order the fields would stand one field apart from their moments (and
    // lines): far below.
    const double swapped = Mean(FieldPSNRs(clip, decoded, shown, true));
    std::printf("%s from %s: fields against the source's, mean %.2f dB, lowest %.2f dB (the other order: %.2f dB)\n",
                c.Template, c.Kind, mean, lowest, swapped);
    EXPECT_GT(lowest, 27.0);
    EXPECT_LT(swapped, mean - 4.0);

    if (!c.AlsoFilmTemplate)
        return;
    // Through inverse pulldown, true interlaced video keeps every field: no field is ever taken
    // for a repeat.
    ASSERT_EQ(Encode(kFilmTemplate, source, output), "");
    const std::vector<TProbedFrame> film = testing::ProbeFrameFlags(stream);
    EXPECT_EQ(film.size(), clip.Frames.size());
    for (size_t i = 0; i < film.size(); ++i) {
        EXPECT_EQ(film[i].RepeatPict, 0) << "picture " << i;
        EXPECT_EQ(film[i].TopFieldFirst, 1) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Templates, InterlacedOutputs,
    ::testing::Values(TInterlacedCase{"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA", "interlaced", "--seconds 2", true},
                      TInterlacedCase{"DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA", "interlaced-bff", ""},
                      TInterlacedCase{"SuperVideoCD (NTSC) - MPEG2 480x480 CBR", "interlaced", "--size 480x480"}),
    [](const ::testing::TestParamInfo<TInterlacedCase>& param) {
        return std::string(param.index == 2 ? "SuperVideoCD" : "DVD") + "_" +
               (std::string(param.param.Kind) == "interlaced-bff" ? "BottomFieldFirstSource" : "TopFieldFirstSource");
    });

// Which film frame each source field was copied from (-1: a field of true video), the source
// top field first.
std::vector<int32_t> TraceFields(const TClip& film, const TClip& source) {
    std::map<std::string, int32_t> frameOf[2];
    for (size_t n = 0; n < film.Frames.size(); ++n)
        for (int32_t parity : {0, 1})
            frameOf[parity].emplace(Field(film.Frames[n], film.Width, parity), static_cast<int32_t>(n));
    std::vector<int32_t> origin;
    for (const std::string& frame : source.Frames)
        for (int32_t parity : {0, 1}) {
            const auto found = frameOf[parity].find(Field(frame, source.Width, parity));
            origin.push_back(found == frameOf[parity].end() ? -1 : found->second);
        }
    return origin;
}

struct TFilmCase {
    const char* Name;
    const char* Script; // renders film.y4m and source.y4m in the folder given as $1
    int32_t Breaks;     // cuts in the cadence, and between film and video
};

class TelecinedFilm : public FieldOrderFilm, public ::testing::WithParamInterface<TFilmCase> {};

TEST_P(TelecinedFilm, ComesOutAsItsFilmFrames) {
    const TFilmCase& c = GetParam();
    const std::string film = dir.File("film.y4m"), source = dir.File("source.y4m"), output = dir.File("out");
    std::string script = c.Script;
    for (size_t at; (at = script.find("$S")) != std::string::npos;)
        script.replace(at, 2, std::string(QUILLSET_TEST_SUPPORT_DIR));
    ASSERT_NO_FATAL_FAILURE(Render("cd " + Quote(dir.File("")) + " && " + script));
    ASSERT_EQ(Encode(kFilmTemplate, source, output), "");
    const std::string stream = output + ".mpg";
    Keep(source, std::string(c.Name) + ".y4m");
    Keep(stream, std::string(c.Name) + ".mpg");
    EXPECT_EQ(testing::VideoDecoderMessages(stream, true), "");

    const TClip clip = ReadLuma(source), filmClip = ReadLuma(film, clip.BottomFieldFirst);
    const std::vector<int32_t> origin = TraceFields(filmClip, clip);
    const std::vector<TProbedFrame> flags = testing::ProbeFrameFlags(stream);
    const std::vector<std::string> decoded = DecodeLuma(stream, clip, dir);
    ASSERT_EQ(decoded.size(), flags.size());

    // The flags: repeat_first_field only on progressive frames, and it inverts the field order of
    // the pictures after it.
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i].RepeatPict > 0) {
            EXPECT_EQ(flags[i].Progressive, 1) << "picture " << i;
        }
        if (i > 0) {
            EXPECT_EQ(flags[i].TopFieldFirst, flags[i - 1].RepeatPict > 0 ? 1 - flags[i - 1].TopFieldFirst
                                                                          : flags[i - 1].TopFieldFirst)
                << "picture " << i;
        }
    }
    // Every source field is shown in its place; only the last picture may show one field less,
    // the repeat no later picture could confirm.
    const std::vector<TShown> shown = ShownFields(flags);
    ASSERT_LE(shown.size(), origin.size());
    ASSERT_GE(shown.size() + 1, origin.size());
    const std::vector<double> fields = FieldPSNRs(clip, decoded, shown);
    EXPECT_GT(*std::min_element(fields.begin(), fields.end()), 28.0);

    // Pictures woven from two film frames come only right after a break in the cadence, and the
    // fields of true video are never taken for repeats.
    std::vector<size_t> breaks{0}; // source fields where the cadence starts again
    for (size_t f = 1; f < origin.size(); ++f)
        if ((origin[f] < 0) != (origin[f - 1] < 0) || (origin[f] >= 0 && origin[f] != origin[f - 1] &&
                                                       origin[f] != origin[f - 1] + 1))
            breaks.push_back(f);
    EXPECT_EQ(static_cast<int32_t>(breaks.size()) - 1, c.Breaks);
    std::vector<size_t> starts; // the first shown field of each picture
    for (size_t next = 0; const TProbedFrame& f : flags) {
        starts.push_back(next);
        next += f.RepeatPict > 0 ? 3 : 2;
    }
    std::set<int32_t> filmFrames;
    size_t woven = 0, latest = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        const size_t end = std::min(starts[i] + (flags[i].RepeatPict > 0 ? 3 : 2), origin.size());
        const std::set<int32_t> kinds(origin.begin() + static_cast<ptrdiff_t>(std::min(starts[i], end)),
                                      origin.begin() + static_cast<ptrdiff_t>(end));
        if (kinds.count(-1)) {
            EXPECT_EQ(flags[i].RepeatPict, 0) << "picture " << i << " repeats a field of true video";
        } else if (kinds.size() > 1) {
            ++woven;
            // Counted from the picture that holds the last break before this picture's end.
            size_t lastBreak = 0;
            for (size_t b : breaks)
                if (b < end)
                    lastBreak = b;
            size_t first = i;
            while (first > 0 && starts[first] > lastBreak)
                --first;
            latest = std::max(latest, i - first + 1);
        } else if (!kinds.empty()) {
            filmFrames.insert(*kinds.begin());
        }
    }
    std::printf("%s: %zu pictures, %zu film frames whole, %zu woven, recovered within %zu pictures of a break\n", c.Name,
                flags.size(), filmFrames.size(), woven, latest);
    EXPECT_LE(latest, 5u) << "pictures from a break until the film frames are whole again";
    // Every film frame that kept both fields, whole, and nothing woven beyond the breaks.
    int32_t whole = 0;
    for (int32_t n = 0; n < static_cast<int32_t>(filmClip.Frames.size()); ++n) {
        std::set<int32_t> parities;
        for (size_t f = 0; f < origin.size(); ++f)
            if (origin[f] == n)
                parities.insert(static_cast<int32_t>(f % 2));
        whole += parities.size() == 2;
    }
    EXPECT_GE(static_cast<int32_t>(filmFrames.size()) + 2 * (c.Breaks + 1), whole);
    EXPECT_LE(woven, 2u * (static_cast<size_t>(c.Breaks) + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Material, TelecinedFilm,
    ::testing::Values(
        // The film telecined whole, starting two frames into the cadence.
        TFilmCase{"Continuous", "$S/make_telecine_edits.sh film.y4m source.y4m --seconds 2.5 --scene 2.5 --phases 2",
                  0},
        // Scenes telecined on their own and cut at other phases, a dark scene, half a second of
        // true video after the second scene.
        TFilmCase{"Edited",
                  "$S/make_telecine_edits.sh film.y4m source.y4m --seconds 3 --scene 0.75 --dark --video 0.5", 4},
        TFilmCase{"EditedBottomFieldFirst",
                  "$S/make_telecine_edits.sh film.y4m source.y4m --seconds 3 --scene 0.75 --bff --phases '1 3 4 2'",
                  3}),
    [](const ::testing::TestParamInfo<TFilmCase>& param) { return std::string(param.param.Name); });

} // namespace
} // namespace quillset
