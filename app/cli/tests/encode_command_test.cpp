/*
 * Runs the encode and info commands in-process on small WAVE and YUV4MPEG2 sources written to a
 * temporary folder, then checks the bytes of the files they write. The tests cover the output
 * types, identical streams across thread counts and with the motion cache, and reading through
 * named pipes and /dev/fd paths fed by TPipeWriter threads. They also cover the notes on what a
 * run changes on its own, the progress file, projects and their questions, the command run after
 * an encode, and the refusal of bad input. The pipe tests ignore SIGPIPE, so a writer whose reader
 * has gone gets a failed write instead of ending the test process.
 */
#include "app/cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/cli/tests/cli_test_support.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// The full name of a 720x480 DVD template with LPCM sound; the sound-only runs switch its output
// type with --set.
constexpr const char* kLpcmTemplate = "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps LPCM";

using testing::Wave;
using testing::Y4MClip;

struct Result {
    int code;
    std::string out, err;
};

// Puts the command name first, so each call lists only the encode options and inputs.
Result RunEncode(std::vector<std::string> args) {
    args.insert(args.begin(), "encode");
    std::ostringstream out, err;
    const int code = RunCommandLine(args, out, err);
    return {code, out.str(), err.str()};
}

TEST(EncodeCommand, WritesTheFilesTheOutputTypeAsksFor) {
    testing::TempDir dir;
    // One second at 44.1 kHz, which the 48 kHz template resamples; the run adds ".wav" to the
    // output name "out".
    testing::WriteFileBytes(dir.File("in.wav"), Wave(2, 44100, 16, 44100));
    const Result r = RunEncode({"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_AudioOnly",
                          "-o", dir.File("out"), dir.File("in.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    // One second of 48 kHz stereo 16-bit samples in a WAVE file with an 18-byte format.
    EXPECT_EQ(testing::ReadFileBytes(dir.File("out.wav")).size(), 46u + 192000u);
    // The name of the written file is reported on standard output.
    EXPECT_NE(r.out.find("out.wav"), std::string::npos) << r.out;
}

// Compares bytes as unsigned, because a char holding 0xB3 may be negative and would never equal
// the uint8_t 0xB3.
bool StartsWith(const std::string& bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

TEST(EncodeCommand, WritesVideoAndAudioElementaryStreams) {
    testing::TempDir dir;
    // Six pictures at 29.97 frames/s and 9600 sample times at 48 kHz both last about 0.2 s.
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(720, 480, 6));
    testing::WriteFileBytes(dir.File("clip.wav"), Wave(2, 48000, 16, 9600));
    struct Case {
        const char* templateName;
        const char* output;
        const char* audioFile;
        std::initializer_list<uint8_t> audioStart;
    };
    // Each sound format is recognised by the bytes its file starts with: a RIFF header for LPCM,
    // and the leading bytes of the stream itself for the other two.
    const Case cases[] = {
        {kLpcmTemplate, "lpcm", "lpcm.wav", {'R', 'I', 'F', 'F'}},
        {"DVD (NTSC 4_3) - MPEG2 720x480 VBR 4Mbps AC3", "ac3", "ac3.ac3", {0x0B, 0x77}},
        {"DVD (NTSC 4_3) - MPEG2 720x480 VBR 4Mbps MPA", "mpa", "mpa.mpa", {0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateName);
        // The VideoAudio type without "System" writes video and sound as separate files, each
        // named from -o with its own extension.
        const Result r = RunEncode({"-t", c.templateName, "--set", "OutputStreamType=MPEG_OutputStreamType_VideoAudio",
                                    "-q", "-o", dir.File(c.output), dir.File("clip.y4m"), dir.File("clip.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string video = testing::ReadFileBytes(dir.File(std::string(c.output) + ".m2v"));
        EXPECT_TRUE(StartsWith(video, {0x00, 0x00, 0x01, 0xB3})) << "a sequence header first";
        ASSERT_GE(video.size(), 4u);
        EXPECT_EQ(video.substr(video.size() - 4), std::string("\x00\x00\x01\xB7", 4)) << "a sequence end last";
        EXPECT_TRUE(StartsWith(testing::ReadFileBytes(dir.File(c.audioFile)), c.audioStart));
    }
}

TEST(EncodeCommand, EncodesTheDemoSourceIntoASystemStreamThatInfoLists) {
    testing::TempDir dir;
    // --demo=1 makes its own source in place of inputs, and the system stream gets ".mpg".
    const Result r = RunEncode({"-t", "VideoCD (PAL) - MPEG1 352x288 CBR 1150kbps", "--demo=1", "-q", "-o", dir.File("demo")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string file = dir.File("demo.mpg");
    // Video-CD packs are 2324 bytes; the demo inputs are gone again.
    EXPECT_EQ(testing::ReadFileBytes(file).size() % 2324, 0u);

    std::ostringstream out, err;
    // info must list the streams of the file just written, with the picture size and rate of the
    // Video-CD template.
    ASSERT_EQ(RunCommandLine({"info", file}, out, err), ExitSuccess) << err.str();
    EXPECT_NE(out.str().find("stream 0xE0 MPEG video #0"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("352x288 25.000 fps MPEG-1"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("stream 0xC0 MPEG audio #0"), std::string::npos) << out.str();
}

TEST(EncodeCommand, ThreadsDoNotChangeTheStream) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(720, 480, 12));
    std::string streams[3];
    // 0, 1 and 2 are the thread counts --threads accepts, and all three must give the same bytes.
    for (int threads = 0; threads <= 2; ++threads) {
        const std::string name = dir.File("t" + std::to_string(threads));
        const Result r = RunEncode({"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_VideoOnly",
                                    "--threads", std::to_string(threads), "-q", "-o", name, dir.File("clip.y4m")});
        ASSERT_EQ(r.code, 0) << r.err;
        streams[threads] = testing::ReadFileBytes(name + ".m2v");
    }
    // Guards against all three runs giving equal empty or tiny streams, which would pass the
    // comparisons below.
    ASSERT_GT(streams[0].size(), 1000u);
    EXPECT_EQ(streams[1], streams[0]);
    EXPECT_EQ(streams[2], streams[0]);
}

// The quality tools are on unless --design-quality (or the setting) turns them off.
TEST(EncodeCommand, DesignQualityTurnsTheQualityToolsOff) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(720, 480, 12));
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--design-quality"}, {"--set", "Video.QualityTools=False"}};
    std::string streams[3];
    for (size_t i = 0; i < variants.size(); ++i) {
        const std::string name = dir.File("q" + std::to_string(i));
        std::vector<std::string> args = {"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_VideoOnly",
                                         "--threads", "0", "-q", "-o", name, dir.File("clip.y4m")};
        // Each variant's options go before the common ones.
        args.insert(args.begin(), variants[i].begin(), variants[i].end());
        const Result r = RunEncode(args);
        ASSERT_EQ(r.code, 0) << r.err;
        streams[i] = testing::ReadFileBytes(name + ".m2v");
    }
    ASSERT_GT(streams[0].size(), 1000u);
    // The default stream must differ from the design-quality one, and the flag and the setting
    // must give identical streams.
    EXPECT_FALSE(streams[0] == streams[1]);
    EXPECT_TRUE(streams[2] == streams[1]);
}

// Two-pass VBR keeps the analysis pass's motion in a temporary file; the stream is the same as
// when the final pass searches again, and the file is gone afterwards.
TEST(EncodeCommand, MotionCacheKeepsTheStreamAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(720, 480, 12));
    const std::string temp = dir.File("temp");
    std::filesystem::create_directory(temp);
    // TMPDIR is pointed at a folder of the test's own, so an empty folder afterwards shows the
    // temporary motion file was removed; the old value is restored, or the variable unset, after
    // the runs.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    std::string streams[2];
    for (int cached = 0; cached < 2; ++cached) {
        const std::string name = dir.File(cached ? "cached" : "searched");
        std::vector<std::string> args = {"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_VideoOnly",
                                         "--set", "Video.RateControlMode=MPEGVideoEncoder_RateControlMode_VBR_2PASS",
                                         "--set", "Video.VBR_MultipassVBRAlgorithm=MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS",
                                         "-q", "-o", name, dir.File("clip.y4m")};
        // The reference run searches for motion again in the final pass.
        if (!cached)
            args.insert(args.begin(), "--no-motion-cache");
        const Result r = RunEncode(args);
        // EXPECT rather than ASSERT, so a failed run still reaches the code that restores TMPDIR.
        EXPECT_EQ(r.code, 0) << r.err;
        streams[cached] = testing::ReadFileBytes(name + ".m2v");
    }
    if (saved)
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_GT(streams[0].size(), 1000u);
    EXPECT_TRUE(streams[0] == streams[1]);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

TEST(EncodeCommand, EndsACutShortPictureSourceWithItsLastWholePicture) {
    testing::TempDir dir;
    std::string clip = Y4MClip(720, 480, 4);
    // Each 720x480 picture takes 6 + 518400 bytes, so dropping the last 1000 bytes leaves three
    // whole pictures and part of the fourth.
    clip.resize(clip.size() - 1000); // the fourth picture is cut short
    testing::WriteFileBytes(dir.File("cut.y4m"), clip);
    const Result r = RunEncode({"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_VideoOnly", "-o",
                                dir.File("cut"), dir.File("cut.y4m")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The short picture is reported as a note, not an error, and the stream still ends properly.
    EXPECT_NE(r.err.find("Note: Truncated YUV4MPEG2 frame 4"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 frames"), std::string::npos) << r.out;
    const std::string video = testing::ReadFileBytes(dir.File("cut.m2v"));
    ASSERT_GE(video.size(), 4u);
    EXPECT_EQ(video.substr(video.size() - 4), std::string("\x00\x00\x01\xB7", 4)) << "a finished stream";
}

// Writes bytes into a pipe from a thread of its own, as the program at the other end of a named
// pipe or a process substitution would.
class TPipeWriter {
public:
    // A named pipe: opened for writing when its reader opens it. Once the bytes are written, a
    // reader that opens the pipe again gets its end at once (the writing program is gone; a
    // program that opens a pipe twice must fail, not wait for ever).
    TPipeWriter(const std::string& fifo, std::string bytes) : Fifo(fifo) {
        // The thread keeps its own copy of the bytes, and its first open blocks until a reader
        // opens the FIFO.
        Thread = std::thread([this, bytes = std::move(bytes)] {
            WriteAll(::open(Fifo.c_str(), O_WRONLY), bytes);
            while (!Stop.load()) {
                // A non-blocking open for writing fails while no reader has the FIFO open, so this
                // loop never waits; the 5 ms sleep keeps it from spinning until Stop is set.
                const int late = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (late >= 0)
                    ::close(late);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // A pipe as bash hands one over for "<(...)": the reader gets "/dev/fd/N".
    explicit TPipeWriter(std::string bytes) {
        int ends[2];
        // The read end stays open in this process so Name() can give it as /dev/fd/N; the thread
        // takes the write end and closes it once everything is written, which gives the reader end
        // of file.
        EXPECT_EQ(::pipe(ends), 0);
        ReadEnd = ends[0];
        Thread = std::thread([end = ends[1], bytes = std::move(bytes)] { WriteAll(end, bytes); });
    }
    ~TPipeWriter() {
        // Set first, so the FIFO loop ends after its current round.
        Stop.store(true);
        // A reader that never came (the run failed first) would leave the writer waiting.
        if (!Fifo.empty())
            ::close(::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK));
        // And a writer into a pipe nobody reads any more stops.
        if (ReadEnd >= 0)
            ::close(ReadEnd);
        // Joined only after every way the thread could be blocked has been released.
        Thread.join();
    }
    // Only the anonymous-pipe form sets ReadEnd, so only its name is usable.
    std::string Name() const { return "/dev/fd/" + std::to_string(ReadEnd); }

private:
    // Loops because write may take fewer bytes than asked; a failed open gives a negative handle
    // and skips the writes.
    static void WriteAll(int handle, const std::string& bytes) {
        for (size_t done = 0; handle >= 0 && done < bytes.size();) {
            const ssize_t put = ::write(handle, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break; // the reader stopped early
            done += static_cast<size_t>(put);
        }
        ::close(handle);
    }
    // Left empty by the anonymous-pipe form, which is how the destructor tells the two forms
    // apart.
    std::string Fifo;
    int ReadEnd = -1;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// Sources other than MPEG are described by the reader plug-ins, from a file or read once through
// a pipe.
TEST(EncodeCommand, InfoDescribesOtherSourcesThroughTheReaderPlugins) {
    // Ignored so that a write into a pipe whose reader has stopped fails instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::TempDir dir;
    const std::string clip = Y4MClip(352, 240, 3);
    testing::WriteFileBytes(dir.File("clip.y4m"), clip);
    std::ostringstream out, err;
    // A Y4M file is described by the plug-in that reads it; 3 pictures at 30000/1001 frames/s last
    // 3 * 1001 / 30000 = 0.100 s.
    ASSERT_EQ(RunCommandLine({"info", dir.File("clip.y4m")}, out, err), ExitSuccess) << err.str();
    EXPECT_NE(out.str().find("plug-in Y4M: YUV4MPEG2 File Reader"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("video: 352x240, 29.97 fps (30000/1001), 3 frames, 0.100 s, YUV4MPEG2 4:2:0, top field "
                             "first, pixel aspect 10:11"),
              std::string::npos)
        << out.str();

    // Small enough for the pipe's buffer: the description reads only the beginning.
    std::ostringstream piped, pipeErr;
    {
        // The block destroys the writer before the output is checked; at 64x48 the pictures are
        // plain grey, since the square starts at 100.
        TPipeWriter pictures(Y4MClip(64, 48, 3));
        ASSERT_EQ(RunCommandLine({"info", pictures.Name()}, piped, pipeErr), ExitSuccess) << pipeErr.str();
    }
    // Read through a pipe, the length is reported as unknown instead of as a frame count.
    EXPECT_NE(piped.str().find("video: 64x48, 29.97 fps (30000/1001), length unknown (a pipe)"), std::string::npos)
        << piped.str();
}

// Pictures and sound through named pipes (with and without a telling name) and process
// substitutions give the same streams as the same files.
TEST(EncodeCommand, ReadsSourcesThroughPipes) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::TempDir dir;
    const std::string clip = Y4MClip(352, 240, 6);
    // 8820 sample times at 44.1 kHz last 0.2 s, which matches the six pictures.
    std::string sound = Wave(2, 44100, 16, 8820);
    testing::WriteFileBytes(dir.File("clip.y4m"), clip);
    testing::WriteFileBytes(dir.File("clip.wav"), sound);
    const std::string vcd = "VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps";
    // The output made from files is the reference that every pipe variant must match byte for
    // byte.
    Result r = RunEncode({"-t", vcd, "-q", "-o", dir.File("files"), dir.File("clip.y4m"), dir.File("clip.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string expected = testing::ReadFileBytes(dir.File("files.mpg"));
    ASSERT_GT(expected.size(), 10000u);

    r = RunEncode({"-t", vcd, "-q", "-o", dir.File("alone"), dir.File("clip.y4m")});
    ASSERT_EQ(r.code, 0) << r.err;
    {
        TPipeWriter pictures(clip);
        // The writer is destroyed at the end of the block, before the result is checked.
        r = RunEncode({"-t", vcd, "-q", "-o", dir.File("alone-substituted"), pictures.Name()});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir.File("alone-substituted.mpg")) == testing::ReadFileBytes(dir.File("alone.mpg")))
        << "pictures alone through a process substitution";

    for (const char* name : {"pictures", "sound", "named.y4m", "named.wav"})
        ASSERT_EQ(::mkfifo(dir.File(name).c_str(), 0600), 0);
    {
        TPipeWriter pictures(dir.File("pictures"), clip);
        TPipeWriter sounds(dir.File("sound"), sound);
        r = RunEncode({"-t", vcd, "-q", "-o", dir.File("fifos"), dir.File("pictures"), dir.File("sound")});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir.File("fifos.mpg")) == expected) << "named pipes";
    {
        TPipeWriter pictures(dir.File("named.y4m"), clip);
        TPipeWriter sounds(dir.File("named.wav"), sound);
        r = RunEncode({"-t", vcd, "-q", "-o", dir.File("named"), dir.File("named.y4m"), dir.File("named.wav")});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir.File("named.mpg")) == expected) << "named pipes with extensions";
    // ffmpeg writes 0xFFFFFFFF for the sizes it cannot fill in on a pipe.
    std::fill(sound.begin() + 4, sound.begin() + 8, '\xFF');
    std::fill(sound.begin() + 40, sound.begin() + 44, '\xFF');
    {
        TPipeWriter pictures(clip);
        TPipeWriter sounds(sound);
        // The sound is given before the pictures, yet the stream must equal the one made from
        // files, so the inputs are told apart by their content, not their position.
        r = RunEncode({"-t", vcd, "-q", "-o", dir.File("substituted"), sounds.Name(), pictures.Name()});
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::ReadFileBytes(dir.File("substituted.mpg")) == expected) << "process substitutions";

    // Two-pass rate control cannot read a pipe twice: the message says what to do, before
    // anything is written.
    {
        TPipeWriter pictures(clip);
        // A two-pass template must refuse the pipe at once with the usage exit code, and leave no
        // output file.
        r = RunEncode({"-t", "svcd-ntsc-vbr", "-o", dir.File("twice"), pictures.Name()});
    }
    EXPECT_EQ(r.code, ExitUsage);
    EXPECT_NE(r.err.find("reads the pictures twice, and \"/dev/fd/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Give the pictures as a file, or choose a one-pass rate control: "
                         "--set Video.RateControlMode=CBR, =VBR_Auto (one-pass VBR) or =CQ"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(testing::FileExists(dir.File("twice.mpg")));
}

// Sound alone from a pipe that does not say its length ends where the pipe does.
TEST(EncodeCommand, SoundOfUnknownLengthFromAPipeKeepsItsLength) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::TempDir dir;
    struct Case {
        uint32_t rate;
        size_t expectedTimes; // at 48 kHz
    };
    // The data size is zeroed. Expected sample times are at the template's 48 kHz: 9601 stay 9601,
    // and 9601 at 44.1 kHz become 9601 * 48000 / 44100 = 10450.07, or 10450.
    for (const Case c : {Case{48000, 9601}, Case{44100, 10450}}) {
        SCOPED_TRACE(c.rate);
        std::string sound = Wave(2, c.rate, 16, 9601);
        std::fill(sound.begin() + 40, sound.begin() + 44, '\0');
        Result r;
        {
            TPipeWriter writer(sound);
            r = RunEncode({"-t", kLpcmTemplate, "--set", "OutputStreamType=MPEG_OutputStreamType_AudioOnly", "-q",
                           "-o", dir.File("out"), writer.Name()});
        }
        ASSERT_EQ(r.code, 0) << r.err;
        // 46 header bytes plus 4 bytes per stereo 16-bit sample time.
        EXPECT_EQ(testing::ReadFileBytes(dir.File("out.wav")).size(), 46u + c.expectedTimes * 4);
    }
}

// Every change the run makes on its own gets a note; sources that fit get none.
TEST(EncodeCommand, NotesWhatTheRunChangesOnItsOwn) {
    testing::TempDir dir;
    const std::string vcd = "vcd-ntsc"; // 352x240, 29.97 frames/s, 4:3, 44100 Hz stereo
    testing::WriteFileBytes(dir.File("fits.y4m"), Y4MClip(352, 240, 6));
    // 8829 sample times at 44.1 kHz and 6 pictures at 29.97 frames/s both last about 0.2002 s, so
    // this pair draws no note.
    testing::WriteFileBytes(dir.File("fits.wav"), Wave(2, 44100, 16, 8829));
    // 25 frames/s and a 40:33 pixel aspect give 352 * 40 / (240 * 33) = 1.78, the wide picture one
    // note names.
    testing::WriteFileBytes(dir.File("wide.y4m"), Y4MClip(352, 240, 6, "25:1", "40:33"));
    // Mono at 48 kHz for 0.1 s, which draws the resampling, mono and shorter-sound notes; the six
    // wide pictures at 25 frames/s last 0.24 s.
    testing::WriteFileBytes(dir.File("short.wav"), Wave(1, 48000, 16, 4800));
    testing::WriteFileBytes(dir.File("long.wav"), Wave(2, 44100, 16, 44100));
    struct Case {
        const char* pictures;
        const char* sound;
        std::vector<const char*> notes;
    };
    const Case cases[] = {
        {"fits.y4m", "fits.wav", {}},
        {"wide.y4m",
         "short.wav",
         {"Note: The sound is resampled from 48000 Hz to 44100 Hz.\n", "Note: The sound is mono: it is put on both channels.\n",
          "Note: The pictures come at 25 frames/s; the template codes 29.97 frames/s: about 1 picture in 5 is shown twice.\n",
          "Note: The pictures are 1.78:1 (wide, 16:9); the template codes 4:3 pictures: they are shown squeezed.",
          "Note: The sound (0.10 s) is shorter than the pictures (0.24 s): 0.14 s of silence end it.\n"}},
        {"fits.y4m", "long.wav", {"Note: The sound (1.00 s) is longer than the pictures (0.20 s): its last 0.80 s are left out.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pictures) + " " + c.sound);
        const Result r = RunEncode({"-t", vcd, "-q", "-o", dir.File("out"), dir.File(c.pictures), dir.File(c.sound)});
        ASSERT_EQ(r.code, 0) << r.err;
        size_t count = 0;
        // Counts every "Note: " on standard error, so a note a case does not list makes the count
        // fail.
        for (size_t at = r.err.find("Note: "); at != std::string::npos; at = r.err.find("Note: ", at + 1))
            ++count;
        EXPECT_EQ(count, c.notes.size()) << r.err;
        for (const char* note : c.notes)
            EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
    }
}

// --progress writes ffmpeg's key=value blocks, the last one with the sizes of the files.
TEST(EncodeCommand, WritesProgressForFrontEnds) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(352, 240, 6));
    // Progress goes to a file, while standard error, not a terminal here, gets the line form.
    const Result r = RunEncode({"-t", "vcd-ntsc", "--progress", dir.File("progress.txt"), "-o", dir.File("out"),
                                dir.File("clip.y4m")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string size = std::to_string(testing::ReadFileBytes(dir.File("out.mpg")).size());
    const std::string progress = testing::ReadFileBytes(dir.File("progress.txt"));
    EXPECT_TRUE(progress.starts_with("frame=1\ntotal_frames=6\nfps=")) << progress;
    // The speed differs from run to run, so it is cut out of the file itself and put into the
    // expected ending.
    EXPECT_TRUE(progress.ends_with("total_size=" + size + "\nspeed=" + progress.substr(progress.rfind("speed=") + 6,
                                   progress.find('\n', progress.rfind("speed=")) - progress.rfind("speed=") - 6) +
                                   "\npass=done\nremaining=0\nprogress=end\n"))
        << progress;
    EXPECT_NE(progress.find("frame=6\ntotal_frames=6\n"), std::string::npos);
    // Six pictures at 30000/1001 frames/s end at 6 * 1001 / 30000 = 0.2002 s.
    EXPECT_NE(progress.find("out_time=00:00:00.200200\n"), std::string::npos) << progress;
    // Standard error got the line form (not a terminal) with its final line.
    EXPECT_NE(r.err.find("Encoding: frame=1/6 (16.7%) fps="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Done: frame=6 time=00:00:00.20 fps="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" size=" + size + "\n"), std::string::npos) << r.err;
}

// A project is checked (its questions answered by --yes or --no) before its movie is built, and
// its file stays as it was. Its output lies in a folder still to be made: creating the file needs
// no question, creating the folder does.
TEST(EncodeCommand, EncodesAProjectAfterItsQuestions) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("clip.y4m"), Y4MClip(352, 240, 6));
    const std::string project = dir.File("p.qsp");
    Result r;
    {
        std::ostringstream out, err;
        // Makes a project from the template and the clip, then points its output into a folder
        // that does not exist yet.
        ASSERT_EQ(RunCommandLine({"job", "new", project, "-t", "vcd-ntsc", dir.File("clip.y4m")}, out, err), 0)
            << err.str();
        ASSERT_EQ(RunCommandLine({"job", "set", project, "OutputFileName=" + dir.File("new/out.mpg")}, out, err), 0)
            << err.str();
    }
    // Saved so the test can show afterwards that encoding left the project file byte for byte as
    // it was.
    const std::string saved = testing::ReadFileBytes(project);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Answering no exits 1 with the answer noted, a template given with a project or --yes with
    // --no are usage errors, and a missing project exits 1 naming the file; none of these creates
    // the output folder.
    const Case cases[] = {
        {{"--no", project}, 1, "The job was not started: a question was answered with no."},
        {{"-t", "vcd-ntsc", project}, 2, "a project carries its template"},
        {{"--yes", "--no", project}, 2, "excludes"},
        {{"--yes", dir.File("missing.qsp")}, 1, "missing.qsp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        r = RunEncode(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testing::FileExists(dir.File("new")));
        if (c.args.front() == "--no") {
            EXPECT_NE(r.err.find("do you wish to create?\nAnswered no (--no)."), std::string::npos) << r.err;
        }
    }
    // With --yes the folder is created and the movie written.
    r = RunEncode({"--yes", "-q", project});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(testing::FileExists(dir.File("new/out.mpg")));
    EXPECT_EQ(testing::ReadFileBytes(project), saved);
}

// The command after the encode runs after a finished encode only.
TEST(EncodeCommand, RunsTheCommandAfterAFinishedEncodeOnly) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("in.wav"), Wave(2, 48000, 16, 4800));
    // The command writes a marker file whose presence shows whether it ran.
    const std::string command = "echo ran > '" + dir.File("marker") + "'";
    const std::string audioOnly = "OutputStreamType=MPEG_OutputStreamType_AudioOnly";
    // Writing into a missing folder makes the encode fail with exit 1, and the command must not
    // run.
    Result r = RunEncode({"-t", kLpcmTemplate, "--set", audioOnly, "-q", "--then-run", command, "--then-run-delay",
                          "0", "-o", dir.File("no/such/folder/x"), dir.File("in.wav")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(testing::FileExists(dir.File("marker")));
    r = RunEncode({"-t", kLpcmTemplate, "--set", audioOnly, "-q", "--then-run", command, "--then-run-delay", "0",
                   "-o", dir.File("x"), dir.File("in.wav")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testing::ReadFileBytes(dir.File("marker")), "ran\n");
}

TEST(InfoCommand, RefusesWhatIsNotAnMPEGFile) {
    testing::TempDir dir;
    // 3000 bytes of text under an .mpg name, which opens but is no system stream.
    testing::WriteFileBytes(dir.File("text.mpg"), std::string(3000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"info"}, ExitUsage, "FILE is required"},
        {{"info", dir.File("missing.mpg")}, ExitFailure, "can not be opened"},
        {{"info", dir.File("text.mpg")}, ExitFailure, "Illegal MPEG system stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ostringstream out, err;
        EXPECT_EQ(RunCommandLine(c.args, out, err), c.code);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
}

TEST(EncodeCommand, RefusesBadInputWithClearMessages) {
    testing::TempDir dir;
    testing::WriteFileBytes(dir.File("in.wav"), Wave(2, 48000, 16, 4800));
    testing::WriteFileBytes(dir.File("deep.wav"), Wave(2, 48000, 24, 4800));
    testing::WriteFileBytes(dir.File("six.wav"), Wave(6, 48000, 16, 4800));
    // One 16x16 4:2:0 picture takes 256 luma + 128 chroma = 384 bytes, against the template's
    // 720x480.
    testing::WriteFileBytes(dir.File("small.y4m"), "YUV4MPEG2 W16 H16 F25:1 C420\nFRAME\n" + std::string(384, '\x80'));
    const std::string audioOnly = "OutputStreamType=MPEG_OutputStreamType_AudioOnly";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Problems with templates, settings, files and sources exit 1, and problems with the options
    // and inputs as written exit 2; the first case has no -o, so the output name taken from the
    // input would be the input itself.
    const Case cases[] = {
        {{"-t", kLpcmTemplate, "--set", audioOnly, dir.File("in.wav")}, 1, "would overwrite the input"},
        {{"-t", kLpcmTemplate, "--set", audioOnly, dir.File("missing.wav")}, 1, "can not be opened"},
        {{"-t", kLpcmTemplate, "--set", audioOnly, "-o", dir.File("x"), dir.File("deep.wav")}, 1,
         "24-bit samples cannot be encoded"},
        {{"-t", kLpcmTemplate, "--set", audioOnly, "-o", dir.File("x"), dir.File("six.wav")}, 1,
         "6 channels cannot be encoded"},
        {{"-t", "No such template", dir.File("in.wav")}, 1, "Unknown template \"No such template\""},
        {{"-t", kLpcmTemplate, "--set", "Video.Nothing=1", dir.File("in.wav")}, 1, "Unknown setting"},
        {{"-t", kLpcmTemplate, "--set", "Video.RateControlMode=VBR", dir.File("in.wav")}, 1,
         "it takes CBR, VBR_2PASS, VBR_Manual, VBR_Auto, CQ, Realtime_CBR or Realtime_CQ"},
        {{"-t", kLpcmTemplate, "--set", "Video.Width=wide", dir.File("in.wav")}, 1, "cannot be set for Video.Width"},
        {{"-t", kLpcmTemplate, "--set", audioOnly, "-o", dir.File("no/such/folder/x"), dir.File("in.wav")}, 1,
         "can not be created"},
        {{"-t", kLpcmTemplate, "-o", dir.File("x"), dir.File("small.y4m")}, 1,
         "are 16x16; the template encodes 720x480"},
        {{"-t", kLpcmTemplate, "-o", dir.File("x"), dir.File("in.wav")}, 1, "give a YUV4MPEG2 (.y4m) picture source"},
        {{"-t", kLpcmTemplate}, 2, "give a picture source"},
        {{dir.File("in.wav")}, 2, "choose a template"},
        {{"-t", kLpcmTemplate, "--frobnicate", dir.File("in.wav")}, 2, "unknown option \"--frobnicate\""},
        {{"-t"}, 2, "--template: 1 required TEMPLATE missing"},
        {{"-t", kLpcmTemplate, dir.File("in.wav"), dir.File("in.wav")}, 2, "more than one sound input"},
        {{"-t", kLpcmTemplate, "--demo", dir.File("in.wav")}, 2, "give no inputs with it"},
        {{"-t", kLpcmTemplate, "--demo=0"}, 2, "--demo: Value 0 not in range 1 to 3600"},
        {{"-t", kLpcmTemplate, "--demo=2x"}, 2, "--demo"},
        {{"-t", kLpcmTemplate, "--threads", "3", dir.File("in.wav")}, 2, "--threads: 3 not in {0,1,2}"},
        {{"-t", "VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps", "--dvd-video", dir.File("in.wav")}, 1,
         "needs a template with MPEG-2 program stream output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = RunEncode(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Nothing was left behind by the failed runs, and the input is untouched.
    EXPECT_FALSE(testing::FileExists(dir.File("x.wav")));
    EXPECT_FALSE(testing::FileExists(dir.File("x.m2v")));
    // Wave always builds the same bytes, so a fresh copy is what the input must still hold.
    EXPECT_EQ(testing::ReadFileBytes(dir.File("in.wav")), Wave(2, 48000, 16, 4800));
}

} // namespace
} // namespace quillset
