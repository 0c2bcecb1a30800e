// The program stopped by signals, racing another encode for its output name and running out of
// disk: what it leaves behind is a finished stream or a file marked as partial, never a file of
// reserved zeros, and no temporary file outlives the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/small_disk.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace quillset {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFedPictures = 500; // 20 s: far more than any stopped encode may take
constexpr int32_t kPicturesBeforeStop = 40;

using testing::QuillsetProgram;

// A 352x288 4:2:0 picture: a gradient moving with the picture number, with grain.
std::string Picture(int32_t number) {
    std::string frame = "FRAME\n";
    const size_t header = frame.size();
    frame.resize(header + kWidth * kHeight * 3 / 2, static_cast<char>(128));
    uint32_t noise = 12345u + static_cast<uint32_t>(number);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            frame[header + y * kWidth + x] = static_cast<char>((x + y + 3 * number) % 200 + 16 + (noise >> 29));
        }
    return frame;
}

// A stereo 48 kHz tone of `seconds` as a WAVE file.
void WriteTone(const std::string& path, int32_t seconds) {
    const uint32_t frames = 48000u * static_cast<uint32_t>(seconds);
    std::string bytes = "RIFF0000WAVEfmt ";
    auto put32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    bytes += "data";
    put32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 48000));
        put16(static_cast<uint16_t>(sample));
        put16(static_cast<uint16_t>(sample));
    }
    const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    std::memcpy(&bytes[4], &riff, 4);
    testing::WriteFileBytes(path, bytes);
}

// The program running with its pictures on a pipe that the test feeds.
class TRunningEncode {
public:
    TRunningEncode(const std::vector<std::string>& arguments, const std::string& folder, const std::string& name)
        : Out(folder + "/" + name + ".out"), Err(folder + "/" + name + ".err") {
        int pipeHandles[2];
        EXPECT_EQ(::pipe2(pipeHandles, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeHandles[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> words{QuillsetProgram()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // Temporary files go to a folder of the test, where the test can look for leftovers.
        std::vector<std::string> variables{"TMPDIR=" + folder + "/tmp"};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "TMPDIR=", 7) != 0)
                variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeHandles[0]);
        Pictures = pipeHandles[1];
    }
    ~TRunningEncode() {
        ClosePictures();
        if (Pid > 0 && !Ended) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }

    // Writes the stream header and pictures up to (not including) `end`; false once the program
    // stopped reading.
    bool Feed(int32_t end) {
        if (Fed == 0 && !Write("YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\n"))
            return false;
        for (; Fed < end; ++Fed)
            if (!Write(Picture(Fed)))
                return false;
        return true;
    }
    void ClosePictures() {
        if (Pictures >= 0)
            ::close(Pictures);
        Pictures = -1;
    }
    void Signal(int signal) const { ::kill(Pid, signal); }

    // The exit status, -1 when the program had to be killed after `limit`.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (::waitpid(Pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(Pid, SIGKILL);
                ::waitpid(Pid, &status, 0);
                Ended = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return testing::ReadFileBytes(Out); }
    std::string Errors() const { return testing::ReadFileBytes(Err); }

private:
    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(Pictures, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }

    pid_t Pid = -1;
    int Pictures = -1;
    int32_t Fed = 0;
    bool Ended = false;
    std::string Out, Err;
};

// The whole number written just before the first `suffix` in text, -1 without one.
int64_t NumberBefore(const std::string& text, const std::string& suffix) {
    const size_t end = text.find(suffix);
    size_t begin = end;
    while (begin != std::string::npos && begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
        --begin;
    return end == std::string::npos || begin == end ? -1 : std::stoll(text.substr(begin, end - begin));
}

// The pictures counted in the program's closing summary ("N frames, ..."), -1 without one.
int64_t SummaryFrames(const std::string& output) {
    return NumberBefore(output, " frames, ");
}

// True when every line of the program's own on standard error is a warning.
bool OnlyWarnings(const std::string& errors) {
    std::istringstream lines(errors);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("quillset: ") && !line.starts_with("quillset: warning"))
            return false;
    return true;
}

// libmpeg2's messages decoding the video of a file and, when asked or for sound alone, ffmpeg's
// (-v error); "" when they decode it silently. (ffmpeg takes half a second to start.)
std::string DecoderMessages(const std::string& file, bool systemStream, bool ffmpeg) {
    const std::string name = file.ends_with(".part") ? file.substr(0, file.size() - 5) : file;
    const bool video = name.ends_with(".mpg") || name.ends_with(".m1v");
    std::string messages;
    if (ffmpeg || !video)
        messages += testing::Capture("ffmpeg -hide_banner -nostdin -v error -i " + testing::Quote(file) + " -f null -");
    if (video)
        messages += testing::Libmpeg2Messages(testing::Capture(std::string("mpeg2dec ") + (systemStream ? "-s " : "") +
                                                               "-o null " + testing::Quote(file)));
    return messages;
}

std::vector<std::string> TemporaryLeftovers(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename());
    return names;
}

class StopAndFail : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "mpeg2dec", "dvdauthor", "vcdimager");
        std::signal(SIGPIPE, SIG_IGN);
        std::filesystem::create_directory(dir.File("tmp"));
        WriteTone(dir.File("tone.wav"), 20);
        WriteTone(dir.File("short.wav"), 1);
    }

    testing::TempDir dir;
};

TEST_F(StopAndFail, SignalsEndEveryKindOfOutputWithFinishedOrPartialStreams) {
    struct Output {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> extensions; // of the files the output writes
        int32_t pack;                   // bytes of a pack of a system stream, 1 for elementary streams
        const char* judge;              // "video", "vcd", "dvd" or "elementary"
    };
    const Output outputs[] = {
        {"elementary", {"-t", "vcd-pal", "--set", "OutputStreamType=VideoAudio"}, {".m1v", ".mpa"},
         1, "elementary"},
        {"mpeg1", {"-t", "vcd-pal", "--set", "System.StreamType=MPEGSystemEncoder_StreamType_MPEG1"}, {".mpg"},
         2048, "video"},
        {"vcd", {"-t", "vcd-pal"}, {".mpg"}, 2324, "vcd"},
        {"dvd", {"-t", "dvd-pal-4:3-mpa", "--dvd-video", "--set", "Video.Width=352", "--set", "Video.Height=288"},
         {".mpg"}, 2048, "dvd"},
    };
    struct Stop {
        const char* name;
        std::vector<int> signals;
    };
    const Stop stops[] = {
        {"int", {SIGINT}}, {"int-twice", {SIGINT, SIGINT}}, {"term", {SIGTERM}}, {"hup", {SIGHUP}}};
    for (const Output& output : outputs)
        for (const Stop& stop : stops) {
            const std::string name = std::string(output.name) + "-" + stop.name;
            SCOPED_TRACE(name);
            std::vector<std::string> arguments{"encode", "-o", name};
            arguments.insert(arguments.end(), output.arguments.begin(), output.arguments.end());
            arguments.insert(arguments.end(), {"-", "tone.wav"});
            TRunningEncode encode(arguments, dir.Path(), name);
            // The program has read these pictures (the pipe holds less than one) and encodes
            // about ten behind them, the sound running ahead.
            ASSERT_TRUE(encode.Feed(kPicturesBeforeStop));
            const auto signalled = Clock::now();
            for (int signal : stop.signals) {
                encode.Signal(signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::thread feeder([&encode] { encode.Feed(kFedPictures); });
            const int status = encode.Wait(std::chrono::seconds(20));
            const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
            encode.ClosePictures();
            feeder.join();
            EXPECT_EQ(status, 130) << encode.Errors();
            EXPECT_LT(seconds, 5.0);
            std::cout << name << ": ended " << seconds << " s after the signal\n";

            const bool atOnce = stop.signals.size() > 1;
            std::vector<std::string> files;
            for (const std::string& extension : output.extensions)
                files.push_back(name + extension);
            for (const std::string& file : files) {
                const std::string partial = dir.File(file + ".part");
                if (!atOnce) {
                    // Finished streams under their own names.
                    EXPECT_FALSE(testing::FileExists(partial)) << file;
                    ASSERT_TRUE(testing::FileExists(dir.File(file))) << file;
                    continue;
                }
                // Cut where the program stopped to whole packs and marked as partial, or gone when
                // nothing had been written yet.
                EXPECT_FALSE(testing::FileExists(dir.File(file))) << file;
                const std::string bytes = testing::ReadFileBytes(partial);
                if (!testing::FileExists(partial))
                    continue;
                EXPECT_EQ(bytes.size() % output.pack, 0u) << file;
                const size_t tail = std::min<size_t>(bytes.size(), 2048);
                EXPECT_NE(bytes.substr(bytes.size() - tail).find_first_not_of('\0'), std::string::npos)
                    << file << ": " << bytes.size() << " bytes ending in zeros";
            }
            if (atOnce)
                continue;
            EXPECT_NE(encode.Errors().find("Stopped:"), std::string::npos) << encode.Errors();
            const int64_t frames = SummaryFrames(encode.Output());
            EXPECT_GT(frames, 0) << encode.Output();
            EXPECT_LE(frames, kPicturesBeforeStop + 15) << "the encode went on after the stop";
            const std::string first = dir.File(files[0]);
            const std::string judge = output.judge;
            for (const std::string& file : files)
                EXPECT_EQ(DecoderMessages(dir.File(file), judge != "elementary", stop.signals[0] == SIGINT), "")
                    << file;
            if (judge == "vcd") {
                EXPECT_EQ(testing::VcdimagerComplaints("vcd2", first, dir.File(name + "-disc")), "");
            }
            if (judge == "dvd") {
                EXPECT_EQ(testing::DvdauthorComplaints(first, dir.File(name + "-disc"), "pal"), "");
            }
        }
    // The next run removes the temporary files of the runs that were stopped at once.
    TRunningEncode next({"encode", "-q", "-t", "vcd-pal", "--set", "OutputStreamType=AudioOnly", "-o", "next",
                         "short.wav"},
                        dir.Path(), "next");
    next.ClosePictures();
    EXPECT_EQ(next.Wait(std::chrono::seconds(30)), 0) << next.Errors();
    EXPECT_EQ(TemporaryLeftovers(dir.File("tmp")), std::vector<std::string>());
}


TEST_F(StopAndFail, ASecondEncodeIntoTheSameNameFailsAtOnceAndTheFirstFinishes) {
    const std::string onePicture = "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\n" + Picture(0);
    testing::WriteFileBytes(dir.File("one.y4m"), onePicture);
    const std::vector<std::string> arguments{"encode", "-t", "vcd-pal", "-o", "same"};
    auto withInputs = [&arguments](std::initializer_list<const char*> inputs) {
        std::vector<std::string> words = arguments;
        words.insert(words.end(), inputs.begin(), inputs.end());
        return words;
    };
    TRunningEncode first(withInputs({"-", "short.wav"}), dir.Path(), "first");
    ASSERT_TRUE(first.Feed(kPicturesBeforeStop));
    {
        TRunningEncode second(withInputs({"one.y4m", "short.wav"}), dir.Path(), "second");
        EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 1);
        EXPECT_NE(second.Errors().find("\"same.mpg\" is being written by another encode"), std::string::npos)
            << second.Errors();
    }
    ASSERT_TRUE(first.Feed(kPicturesBeforeStop + 10));
    first.ClosePictures();
    EXPECT_EQ(first.Wait(std::chrono::seconds(30)), 0) << first.Errors();
    EXPECT_EQ(DecoderMessages(dir.File("same.mpg"), true, false), "");
    EXPECT_EQ(SummaryFrames(first.Output()), kPicturesBeforeStop + 10);
}

using testing::TSmallDisk;

TEST_F(StopAndFail, AFullDiskStopsTheEncodeWithItsStreamsFinishedOrCutToWholePacks) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // Pictures without sound from a pipe: nothing tells the length, so nothing is reserved and
    // the stream grows into the disk's free space.
    struct Case {
        const char* name;
        int64_t diskBytes;
        bool finished; // room enough to finish the streams once the disk is nearly full
    };
    const Case cases[] = {{"room-to-finish", (16 << 20) + (1536 << 10), true}, {"no-room", 300 << 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(c.name);
        TSmallDisk disk(folder, c.diskBytes);
        ASSERT_TRUE(disk.IsMounted());
        const std::string output = std::string(c.name) + "/movie";
        TRunningEncode encode({"encode", "-q", "-t", "dvd-pal-4:3-mpa", "--dvd-video", "--set", "Video.Width=352",
                               "--set", "Video.Height=288", "--set", "Video.CBR_BitRate=8000000", "-o", output, "-"},
                              dir.Path(), c.name);
        std::thread feeder([&encode] { encode.Feed(300); encode.ClosePictures(); });
        const int status = encode.Wait(std::chrono::seconds(60));
        feeder.join();
        EXPECT_EQ(status, 1);
        const std::string file = output + ".mpg" + (c.finished ? "" : ".part");
        const std::string message = encode.Errors();
        EXPECT_NE(message.find("The disk " + folder + " is "), std::string::npos) << message;
        EXPECT_NE(message.find("\"" + file + "\""), std::string::npos) << message;
        EXPECT_GT(NumberBefore(message, " bytes"), 0) << message;
        const std::string bytes = testing::ReadFileBytes(dir.File(file));
        ASSERT_GT(bytes.size(), 0u) << file;
        EXPECT_EQ(bytes.size() % 2048, 0u);
        EXPECT_EQ(DecoderMessages(dir.File(file), true, c.finished), "");
        if (c.finished) {
            EXPECT_EQ(testing::DvdauthorComplaints(dir.File(file), dir.File("disc"), "pal"), "");
        }
    }
}

TEST_F(StopAndFail, AStopDuringTheAnalysisPassKeepsNothingAndAKilledRunsFilesGoWithTheNextRun) {
    std::string pictures = "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg\n";
    for (int32_t i = 0; i < 150; ++i)
        pictures += Picture(i);
    testing::WriteFileBytes(dir.File("pictures.y4m"), pictures);
    const std::string temporary = dir.File("tmp");
    struct Case {
        int signal;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGKILL, 128 + SIGKILL}}) {
        SCOPED_TRACE(c.signal);
        TRunningEncode encode({"encode", "-t", "dvd-pal-4:3-vbr-mpa", "--set", "Video.Width=352", "--set",
                               "Video.Height=288", "-o", "analysed", "pictures.y4m", "short.wav"},
                              dir.Path(), "analysed");
        // The analysis pass has begun when its statistics file appears.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (testing::Capture("ls " + testing::Quote(temporary) + "/*/vbr_* 2>/dev/null").empty() &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        encode.Signal(c.signal);
        EXPECT_EQ(encode.Wait(std::chrono::seconds(20)), c.status) << encode.Errors();
        EXPECT_FALSE(testing::FileExists(dir.File("analysed.mpg")));
        if (c.signal == SIGINT) {
            // Silent: no message beyond the stop, no output, no temporary file.
            EXPECT_TRUE(OnlyWarnings(encode.Errors())) << encode.Errors();
            EXPECT_FALSE(testing::FileExists(dir.File("analysed.mpg.part")));
            EXPECT_EQ(TemporaryLeftovers(temporary), std::vector<std::string>());
        }
    }
    // The killed run's statistics and motion cache go with the next run; its output stays marked.
    EXPECT_EQ(TemporaryLeftovers(temporary).size(), 1u);
    TRunningEncode next({"encode", "-q", "-t", "vcd-pal", "--set", "OutputStreamType=AudioOnly", "-o", "next",
                         "short.wav"},
                        dir.Path(), "next");
    EXPECT_EQ(next.Wait(std::chrono::seconds(30)), 0) << next.Errors();
    EXPECT_EQ(TemporaryLeftovers(temporary), std::vector<std::string>());
}

} // namespace
} // namespace quillset
