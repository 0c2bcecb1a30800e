// Whole jobs through the command line, on movie files like users have (tests/support/
// make_job_sources.sh): an H.264 MP4 with AAC sound, a DV AVI (bottom field first) and numbered
// PNG pictures without sound, joined and trimmed, on a DVD, a Super Video-CD and a Video-CD
// template; and pictures and sound kept together across track joins for a variable frame rate
// and a sound that starts after the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;

using testing::QuillsetProgram;

class WholeJob : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "ffprobe", "mpeg2dec", "dvdauthor", "vcdimager", "flock");
        static const std::string folder = testing::MakeOnce(QS_JOB_SOURCES_DIR, QS_JOB_SOURCES_SCRIPT);
        ASSERT_FALSE(folder.empty()) << "see make.log of " << QS_JOB_SOURCES_DIR;
        Sources = folder;
    }

    std::string Source(const std::string& name) const { return Sources + "/" + name; }

    // "quillset encode ARGS": "" when it exits with 0, else its messages and exit status.
    static std::string Encode(const std::string& args) {
        const std::string log = Capture(Quote(QuillsetProgram()) + " encode -q --yes " + args + "; echo rc=$?");
        return log.ends_with("rc=0\n") ? "" : log;
    }

    // The plan of "quillset encode --dry-run --json ARGS".
    static nlohmann::json Plan(const std::string& args) {
        const std::string out = Capture(Quote(QuillsetProgram()) + " encode --dry-run --json " + args + " 2>/dev/null");
        return nlohmann::json::parse(out, nullptr, false);
    }

    std::string Sources;
    testing::TempDir Dir;
};

// Pictures ffprobe decodes from the video of a file.
int64_t DecodedPictures(const std::string& file) {
    return std::atoll(Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of default=nw=1:nk=1 " + Quote(file))
                          .c_str());
}

// A number ffprobe gives for one stream ("a:0", "v:0") of a file.
double ProbeNumber(const std::string& file, const std::string& stream, const std::string& entry) {
    return std::atof(Capture("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                             " -of default=nw=1:nk=1 " + Quote(file))
                         .c_str());
}

// The sound of a file as ffmpeg decodes it: 16-bit samples at its own rate, channels mixed to one.
std::vector<int16_t> DecodedSound(const std::string& file) {
    const std::string bytes =
        Capture("ffmpeg -v error -nostdin -i " + Quote(file) + " -map 0:a -ac 1 -f s16le - 2>/dev/null");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Every decoded picture shrunk to 32x24 luma, in display order.
constexpr size_t kThumbnailSize = 32 * 24;
std::vector<std::string> Thumbnails(const std::string& file) {
    const std::string bytes = Capture("ffmpeg -v error -nostdin -i " + Quote(file) +
                                      " -map 0:v -vf scale=32:24 -fps_mode passthrough -pix_fmt gray -f rawvideo - "
                                      "2>/dev/null");
    std::vector<std::string> pictures;
    for (size_t at = 0; at + kThumbnailSize <= bytes.size(); at += kThumbnailSize)
        pictures.push_back(bytes.substr(at, kThumbnailSize));
    return pictures;
}

double MeanLuma(const std::string& thumbnail) {
    int64_t sum = 0;
    for (const char value : thumbnail)
        sum += static_cast<uint8_t>(value);
    return static_cast<double>(sum) / static_cast<double>(thumbnail.size());
}

// The pictures that differ from the one before by more than a pan and grain do (a mean of 15
// luma levels; they stay below 4): cuts in the sources and joins of tracks.
std::vector<int64_t> Changes(const std::vector<std::string>& pictures) {
    std::vector<int64_t> changes;
    for (size_t i = 1; i < pictures.size(); ++i) {
        int64_t sum = 0;
        for (size_t k = 0; k < kThumbnailSize; ++k)
            sum += std::abs(static_cast<uint8_t>(pictures[i][k]) - static_cast<uint8_t>(pictures[i - 1][k]));
        if (static_cast<double>(sum) / kThumbnailSize > 15)
            changes.push_back(static_cast<int64_t>(i));
    }
    return changes;
}

double Rms(const std::vector<int16_t>& samples, size_t first, size_t end) {
    double sum = 0;
    for (size_t i = first; i < end; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
}

// The field timing of interlaced pictures first .. first + count - 1 of a file's video (width x
// height): the mean luma distance of each top field to the bottom field of the picture before,
// over its distance to its own bottom field. With the motion of a pan, fields shown in their time
// order put the top field half-way between (about 1); a field order that is swapped in time puts
// it next to its own bottom field (about 1.5); progressive pictures give about 2.
double FieldTimingRatio(const std::string& file, int width, int height, int first, int count) {
    const std::string bytes =
        Capture("ffmpeg -v error -nostdin -i " + Quote(file) + " -map 0:v -vf 'select=between(n\\," +
                std::to_string(first - 1) + "\\," + std::to_string(first + count - 1) +
                ")' -fps_mode passthrough -pix_fmt gray -f rawvideo - 2>/dev/null");
    const auto size = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (bytes.size() != size * static_cast<size_t>(count + 1))
        return -1;
    // Field row r, column x of picture i (parity 0: top).
    auto at = [&](int i, int parity, int r, int x) {
        return static_cast<uint8_t>(bytes[static_cast<size_t>(i) * size + static_cast<size_t>(2 * r + parity) * width + x]);
    };
    double before = 0, own = 0;
    for (int i = 1; i <= count; ++i)
        for (int r = height / 20; r < height / 2 - height / 20; ++r)
            for (int x = width / 6; x < width - width / 6; x += 2) {
                before += std::abs(at(i, 0, r, x) - at(i - 1, 1, r, x));
                own += std::abs(at(i, 0, r, x) - at(i, 1, r, x));
            }
    return own > 0 ? before / own : -1;
}

// The pitch of a steady tone in samples first .. end: rising zero crossings a second.
double TonePitch(const std::vector<int16_t>& samples, size_t first, size_t end, double frequency) {
    int64_t rising = 0;
    for (size_t i = first + 1; i < end; ++i)
        rising += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    return end > first ? static_cast<double>(rising) * frequency / static_cast<double>(end - first) : 0.0;
}

struct TDiscCase {
    const char* Template;
    const char* Options;   // besides the template
    const char* Authoring; // "dvd", "svcd" or "vcd2"
    int Width = 0;
    int Height = 0;
    bool FieldCoded = false; // interlaced pictures stay interlaced (MPEG-2)
};

// One job of the three kinds of source, each trimmed: the template's stream passes both decoders
// and the authoring tool, holds the pictures the dry run planned, carries the two sounds, and is
// silent under the pictures without sound.
TEST_F(WholeJob, ThreeKindsOfSourceOnEachDiscFormat) {
    const TDiscCase cases[] = {
        {"dvd-pal-16:9-mpa", "--dvd-video", "dvd", 720, 576, true},
        {"svcd-pal", "", "svcd", 480, 576, true},
        {"vcd-pal", "", "vcd2", 352, 288, false},
    };
    // 1.2 s of each: by time code, by frame numbers (25 a second), by picture numbers (the
    // pictures are read at 30000/1001 a second: 36 of them).
    const std::string job = "--trim 1=0:00.4-0:01.6 --trim 2=10-39 --trim 3=5-40 " + Quote(Source("hd.mp4")) + " " +
                            Quote(Source("dv.avi")) + " " + Quote(Source("png/p001.png"));
    for (const TDiscCase& c : cases) {
        SCOPED_TRACE(c.Template);
        const std::string output = Dir.File(c.Template);
        const std::string args = std::string("-t ") + c.Template + " " + c.Options + " -o " + Quote(output) + " " + job;
        const nlohmann::json plan = Plan(args);
        ASSERT_TRUE(plan.is_object() && plan["tracks"].size() == 3) << "no plan for " << args;
        const int64_t frames = plan["frames"].get<int64_t>();
        EXPECT_EQ(frames, 90) << "three tracks of 1.2 s at 25 frames/s";
        ASSERT_EQ(Encode(args), "");
        const std::string file = output + ".mpg";

        EXPECT_EQ(testing::FfmpegStrictDecodeMessages(file), "");
        EXPECT_EQ(testing::VideoDecoderMessages(file, true), "");
        if (std::string(c.Authoring) == "dvd")
            EXPECT_EQ(testing::DvdauthorComplaints(file, Dir.File("dvd"), "pal"), "");
        else
            EXPECT_EQ(testing::VcdimagerComplaints(c.Authoring, file, Dir.File(c.Authoring)), "");
        EXPECT_EQ(DecodedPictures(file), frames);
        // Each track from its first planned picture on: the cut of the MP4's photographs (after
        // its picture 37) at 28, the join at 30, the DV file's cut (between its pictures 37 and
        // 38, a field apart) at 57 and 58, the join at 60, and the cut between the 38th and 39th
        // PNG picture, read at 30000/1001 a second, at 60 + 28.
        EXPECT_EQ(Changes(Thumbnails(file)), (std::vector<int64_t>{28, 30, 57, 58, 60, 88}));
        // The DV file is bottom field first; the stream's pictures are top field first and show its
        // fields in their time order.
        if (c.FieldCoded) {
            const double ratio = FieldTimingRatio(file, c.Width, c.Height, 32, 10);
            EXPECT_GT(ratio, 0.8) << "the DV file's fields";
            EXPECT_LT(ratio, 1.25) << "the DV file's fields";
        }

        // The sound starts with the pictures; the third track's stretch is silence. A Layer II
        // frame that holds only zeros is coded without any sample bits and decodes to exact zeros:
        // only the frame across the join may carry the tone's end (the coder's filter bank delays
        // and spreads it by about 500 samples), so the silence is checked from one frame (1152
        // samples) after the join on, and must be exactly zero.
        const std::vector<int16_t> sound = DecodedSound(file);
        const double frequency = ProbeNumber(file, "a:0", "sample_rate");
        ASSERT_GT(frequency, 0);
        EXPECT_NEAR(ProbeNumber(file, "a:0", "start_time"), ProbeNumber(file, "v:0", "start_time"), 0.036);
        const int64_t soundFrames = plan["tracks"][0]["frames"].get<int64_t>() + plan["tracks"][1]["frames"].get<int64_t>();
        const auto join = static_cast<size_t>(std::llround(static_cast<double>(soundFrames) / 25 * frequency));
        const auto end = static_cast<size_t>(static_cast<double>(frames) / 25 * frequency);
        ASSERT_GE(sound.size(), end - 1152) << "the sound lasts as long as the pictures";
        // The MP4's 440 Hz tone (44.1 kHz AAC), then the DV file's 660 Hz (48 kHz PCM), each at its
        // pitch after the conversion to the template's rate.
        const auto first = static_cast<size_t>(0.1 * frequency);
        EXPECT_GT(Rms(sound, first, join / 2), 500) << "the MP4's tone";
        EXPECT_NEAR(TonePitch(sound, first, join / 2 - 2400, frequency), 440, 4);
        EXPECT_GT(Rms(sound, join / 2 + 2400, join - 2400), 500) << "the DV file's tone";
        EXPECT_NEAR(TonePitch(sound, join / 2 + 2400, join - 2400, frequency), 660, 4);
        size_t loud = 0;
        for (size_t i = join + 1152; i < sound.size(); ++i)
            loud += sound[i] != 0 ? 1 : 0;
        EXPECT_EQ(loud, 0U) << "samples not zero under the pictures without sound";
    }
}

// The flashes: the first picture of each bright run.
std::vector<int64_t> Flashes(const std::vector<std::string>& pictures) {
    std::vector<int64_t> flashes;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (MeanLuma(pictures[i]) > 128 && (i == 0 || MeanLuma(pictures[i - 1]) <= 128))
            flashes.push_back(static_cast<int64_t>(i));
    return flashes;
}

// Beep onsets: the first millisecond whose level passes a quarter of the beep's after at least
// half a second below it, in seconds from the first sample.
std::vector<double> Beeps(const std::vector<int16_t>& sound, double frequency) {
    const auto block = static_cast<size_t>(frequency / 1000);
    std::vector<double> times;
    double quietSince = -1; // quiet before the start
    bool loud = false;
    for (size_t at = 0; at + block <= sound.size(); at += block) {
        const double seconds = static_cast<double>(at) / frequency;
        if (Rms(sound, at, at + block) > 0.25 * 0.5 * 32767 / std::sqrt(2.0)) {
            if (!loud && seconds - quietSince >= 0.5)
                times.push_back(seconds);
            loud = true;
        } else if (loud) {
            loud = false;
            quietSince = seconds;
        }
    }
    return times;
}

// Black pictures with a white one each second and a beep of one picture's length with each:
// a source of irregular picture times, one whose sound starts 0.3 s after its pictures, and the
// first again from 0.52 s on. Every flash in the DVD stream, with Layer II and with AC-3 sound,
// has its beep within one frame of the sound's coding, across the joins; the flash before the
// late sound starts has none.
TEST_F(WholeJob, FlashesAndBeepsStayTogetherAcrossJoins) {
    struct Case {
        const char* Template;
        int32_t FrameSamples; // of the sound's coding frame
    };
    // The AC-3 template writes separate streams; its DVD-Video form is one program stream too.
    const Case cases[] = {{"dvd-pal-4:3-mpa", 1152}, {"dvd-pal-4:3-ac3", 1536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Template);
        const std::string output = Dir.File(c.Template);
        const std::string args = std::string("-t ") + c.Template + " --dvd-video --trim 3=0:00.52- -o " +
                                 Quote(output) + " " + Quote(Source("vfr.mkv")) + " " + Quote(Source("late.mkv")) +
                                 " " + Quote(Source("vfr.mkv"));
        const nlohmann::json plan = Plan(args);
        ASSERT_TRUE(plan.is_object() && plan["tracks"].size() == 3) << "no plan for " << args;
        ASSERT_EQ(Encode(args), "");
        const std::string file = output + ".mpg";
        EXPECT_EQ(testing::FfmpegStrictDecodeMessages(file), "");
        EXPECT_EQ(testing::VideoDecoderMessages(file, true), "");
        EXPECT_EQ(DecodedPictures(file), plan["frames"].get<int64_t>());

        // Track 1 at 0 s, 3 s long; track 2 at 3 s, 3 s; track 3 at 6 s, its source from 0.52 s on.
        const std::vector<int64_t> flashes = Flashes(Thumbnails(file));
        EXPECT_EQ(flashes, (std::vector<int64_t>{0, 25, 50, 75, 100, 125, 162, 187}))
            << "the flashes at their source times";
        const double frequency = ProbeNumber(file, "a:0", "sample_rate");
        ASSERT_EQ(frequency, 48000);
        const double soundStart = ProbeNumber(file, "a:0", "start_time") - ProbeNumber(file, "v:0", "start_time");
        std::vector<double> beeps = Beeps(DecodedSound(file), frequency);
        for (double& beep : beeps)
            beep += soundStart;

        const double audioFrame = c.FrameSamples / frequency;
        std::ostringstream offsets;
        size_t paired = 0;
        for (const int64_t picture : flashes) {
            const double flash = static_cast<double>(picture) / 25;
            const auto nearest = std::min_element(beeps.begin(), beeps.end(), [flash](double a, double b) {
                return std::fabs(a - flash) < std::fabs(b - flash);
            });
            const double offset = nearest == beeps.end() ? 1e9 : *nearest - flash;
            if (picture == 75) {
                // Before the late sound's first sample: no beep near it.
                EXPECT_GT(std::fabs(offset), 0.3) << "a beep at the flash before the sound starts";
                continue;
            }
            EXPECT_LE(std::fabs(offset), audioFrame) << "flash at " << flash << " s";
            offsets << " " << flash << " s: " << std::lround(offset * 1000) << " ms;";
            ++paired;
        }
        EXPECT_EQ(beeps.size(), paired) << "every beep belongs to a flash";
        std::cout << c.Template << ", beep after flash:" << offsets.str() << "\n";
    }
}

} // namespace
} // namespace quillset
