// "quillset encode" with movie files of any kind: the job made of them, its fit and trims, the
// plan of a dry run, loudness normalisation, and the refusals before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/job_tracks.h"
#include "app/cli/tests/cli_test_support.h"
#include "source/loudness/loudness_meter.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/plugin_list.h"
#include "stream/exceptions.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::Capture;
using testing::Quote;

// Sources made with the ffmpeg program when a test first asks for them (each test may run in a
// process of its own): "a.mp4" (H.264 and AAC, 1.2 s at 25 fps), "b.mpg" (MPEG-2 and MPEG audio at
// 44.1 kHz, 1.2 s), "c.avi" (RIFF like a WAVE file, pictures only, 0.2 s), "quiet.mkv" (a 1 kHz tone at about -34 LUFS, 1 s).
class EncodeMovieFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = std::make_unique<testing::TempDir>(); }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { QS_REQUIRE_TOOLS("ffmpeg", "ffprobe"); }

    static std::string Source(const std::string& name) {
        const std::string file = folder->File(name);
        if (testing::FileExists(file))
            return file;
        const std::string pictures = "-f lavfi -i testsrc=size=64x48:rate=25 ";
        const std::map<std::string, std::string> recipes = {
            {"a.mp4", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:v libx264 -pix_fmt yuv420p "
                      "-c:a aac "},
            {"b.mpg", "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 1.2 -c:v mpeg2video -c:a mp2 "},
            {"c.avi", "-t 0.2 -c:v rawvideo -pix_fmt bgr24 "},
            {"quiet.mkv", "-f lavfi -i 'aevalsrc=0.02*sin(2*PI*1000*t)|0.02*sin(2*PI*1000*t):s=48000' -t 1 "
                          "-c:v mpeg4 -c:a pcm_s16le "},
        };
        const int status = testing::RunCommand("ffmpeg -v error -nostdin -y " + pictures + recipes.at(name) +
                                               Quote(file));
        EXPECT_EQ(status, 0) << "the ffmpeg program could not make " << name;
        return file;
    }

    testing::TRun Encode(std::vector<std::string> args) const {
        args.insert(args.begin(), "encode");
        return testing::RunQuillset(args);
    }

    // The files of the output folder.
    std::set<std::string> Written() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    static inline std::unique_ptr<testing::TempDir> folder;
    testing::TempDir out;
};

// The planning's probe keeps the first source open for the run that follows only while a keeper
// lives: one file at most, closed with the keeper; the probe finds the same either way.
TEST_F(EncodeMovieFiles, AKeeperHoldsTheFirstProbedSourceOpenUntilItEnds) {
    EnsureBuiltInReaderPlugins();
    TMPEGEncodeJob_Source first, second;
    first.SourceFileAccessIdentifier.SetNativePath(Source("a.mp4"));
    second.SourceFileAccessIdentifier.SetNativePath(Source("b.mpg"));
    const int before = VFPluginList().GetOpenFileCount();
    const TSourceProbe alone = ProbeSource(first);
    EXPECT_EQ(VFPluginList().GetOpenFileCount(), before);
    {
        const TProbedSourceKeeper keeper;
        const TSourceProbe kept = ProbeSource(first);
        EXPECT_TRUE(keeper.Keeps());
        EXPECT_EQ(VFPluginList().GetOpenFileCount(), before + 1);
        ProbeSource(second);
        EXPECT_EQ(VFPluginList().GetOpenFileCount(), before + 1) << "a second source is not kept";
        EXPECT_EQ(kept.VideoSeconds, alone.VideoSeconds);
        EXPECT_EQ(kept.AudioSeconds, alone.AudioSeconds);
        EXPECT_EQ(kept.FrameRate, alone.FrameRate);
    }
    EXPECT_EQ(VFPluginList().GetOpenFileCount(), before);
}

// An MP4 and an MPEG file, the second trimmed, fitted to 2 MB: one DVD program stream that
// decodes cleanly with the pictures the dry run planned, and a file within the fit and close to it.
TEST_F(EncodeMovieFiles, MakeOneProgramStreamOfThePlannedPicturesWithinTheFit) {
    const std::vector<std::string> job = {"-t",          "dvd-pal-4:3-mpa", "--fit",         "2MB",
                                          "--trim",      "2=5-24",          "-o",            out.File("movie"),
                                          Source("a.mp4"), Source("b.mpg")};
    std::vector<std::string> dryRun = job;
    dryRun.insert(dryRun.begin(), "--dry-run");
    const testing::TRun text = Encode(dryRun);
    ASSERT_EQ(text.Code, ExitSuccess) << text.Err;
    EXPECT_NE(text.Out.find("2 tracks:"), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("movie.mpg (system)"), std::string::npos) << text.Out;
    dryRun.insert(dryRun.begin(), "--json");
    const testing::TRun json = Encode(dryRun);
    ASSERT_EQ(json.Code, ExitSuccess) << json.Err;
    const nlohmann::json plan = nlohmann::json::parse(json.Out);
    const int64_t frames = plan["frames"].get<int64_t>();
    EXPECT_EQ(frames, 30 + 20) << "1.2 s at 25 fps, then frames 5 to 24";
    EXPECT_EQ(plan["fit"]["bytes"], 2000000);
    EXPECT_TRUE(Written().empty()) << "a dry run writes nothing";

    std::vector<std::string> encode = job;
    encode.insert(encode.begin(), {"--yes", "-q"});
    const testing::TRun run = Encode(encode);
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    const std::string movie = out.File("movie.mpg");
    EXPECT_EQ(Written(), (std::set<std::string>{"movie.mpg"}));
    const auto size = static_cast<int64_t>(std::filesystem::file_size(movie));
    EXPECT_LE(size, 2000000);
    EXPECT_GE(size, 1800000) << "the fit raises the rate to what the size allows";
    EXPECT_EQ(testing::FfmpegStrictDecodeMessages(movie), "");
    const std::string decoded = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " + Quote(movie));
    EXPECT_EQ(std::atoll(decoded.c_str()), frames) << decoded;
    EXPECT_EQ(Capture("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " +
                      Quote(movie)),
              "mp2\n");
}

// The DVD-Video form of a DVD template that writes separate streams (AC-3 or Linear PCM sound) is
// one program stream, planned and written as NAME.mpg; other templates have no such form.
TEST_F(EncodeMovieFiles, TheDVDVideoFormIsOneProgramStreamNamedSo) {
    struct Case {
        const char* name;
        int code;
        std::string expected; // in the plan, or the message
    };
    const Case cases[] = {
        {"dvd-pal-4:3-ac3", ExitSuccess, out.File("movie.mpg") + " (system)"},
        {"dvd-pal-4:3-lpcm", ExitSuccess, out.File("movie.mpg") + " (system)"},
        {"vcd-pal", ExitFailure, "The DVD-Video form needs a template with MPEG-2 program stream output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TRun run =
            Encode({"--dry-run", "-t", c.name, "--dvd-video", "-o", out.File("movie"), Source("a.mp4")});
        EXPECT_EQ(run.Code, c.code) << run.Err;
        EXPECT_NE((run.Out + run.Err).find(c.expected), std::string::npos) << run.Out << run.Err;
    }
    const testing::TRun run =
        Encode({"--yes", "-q", "-t", "dvd-pal-4:3-ac3", "--dvd-video", "-o", out.File("movie"), Source("a.mp4")});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    EXPECT_EQ(Written(), (std::set<std::string>{"movie.mpg"}));
    EXPECT_EQ(testing::FfmpegStrictDecodeMessages(out.File("movie.mpg")), "");
}

// The contents decide the form, not only the names: YUV4MPEG2 and WAVE under other names are
// encoded as they are (where a dry run is refused), an AVI file, RIFF like WAVE, is a movie file.
TEST_F(EncodeMovieFiles, TheInputsContentsChooseTheForm) {
    testing::WriteFileBytes(out.File("pictures.bin"), testing::Y4MClip(64, 48, 3));
    testing::WriteFileBytes(out.File("sound.data"), testing::Wave(2, 48000, 16, 4800));
    struct Case {
        std::vector<std::string> inputs;
        bool movieFiles;
    };
    const Case cases[] = {
        {{out.File("pictures.bin")}, false},
        {{out.File("sound.data"), out.File("pictures.bin")}, false},
        {{Source("c.avi")}, true},
        {{out.File("pictures.bin"), Source("c.avi")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs.back());
        std::vector<std::string> args = {"-t", "vcd-pal", "--dry-run", "-o", out.File("movie")};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const testing::TRun run = Encode(args);
        if (c.movieFiles) {
            EXPECT_EQ(run.Code, ExitSuccess) << run.Err;
            EXPECT_NE(run.Out.find(FormatText("%d track", static_cast<int>(c.inputs.size()))), std::string::npos)
                << run.Out;
        } else {
            EXPECT_EQ(run.Code, ExitUsage);
            EXPECT_NE(run.Err.find("not for YUV4MPEG2 pictures and WAVE sound"), std::string::npos) << run.Err;
        }
    }
}

// The integrated loudness of the encoded sound, decoded by the ffmpeg program.
double DecodedLoudness(const std::string& file) {
    const std::string pcm = Capture("ffmpeg -v error -nostdin -i " + Quote(file) + " -map 0:a -f s16le -ac 2 -ar "
                                    "48000 -");
    TLoudnessMeter meter(48000, 2);
    meter.Add(reinterpret_cast<const int16_t*>(pcm.data()), static_cast<int64_t>(pcm.size() / 4));
    return meter.IntegratedLoudness();
}

// A quiet tone comes out at the target, given on the command line or set in a project (whose
// file stays as it was).
TEST_F(EncodeMovieFiles, LoudnessNormalizationBringsAQuietToneToTheTarget) {
    ASSERT_LT(DecodedLoudness(Source("quiet.mkv")), -32.0);
    const std::string audioOnly = "OutputStreamType=MPEG_OutputStreamType_AudioOnly";
    const std::string project = out.File("tone.qsp");
    ASSERT_EQ(testing::RunQuillset({"job", "new", project, "-t", "dvd-pal-4:3-mpa", "--set", audioOnly,
                                    Source("quiet.mkv")})
                  .Code,
              ExitSuccess);
    ASSERT_EQ(testing::RunQuillset({"job", "set", project, "LoudnessNormalization.Enabled=True",
                                    "LoudnessNormalization.TargetLoudness=-20", "OutputFileName=" + out.File("p.mpa")})
                  .Code,
              ExitSuccess);
    const std::string projectBytes = testing::ReadFileBytes(project);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        double target;
    };
    const Case cases[] = {
        {"the default target", {"-t", "dvd-pal-4:3-mpa", "--set", audioOnly, "--normalize-loudness", "-o",
                                out.File("d"), Source("quiet.mkv")}, out.File("d.mpa"), -23.0},
        {"a target and a ceiling", {"-t", "dvd-pal-4:3-mpa", "--set", audioOnly, "--normalize-loudness=-18",
                                    "--true-peak-ceiling=-3", "-o", out.File("t"), Source("quiet.mkv")},
         out.File("t.mpa"), -18.0},
        {"a project", {project}, out.File("p.mpa"), -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--yes");
        const testing::TRun run = Encode(args);
        ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
        EXPECT_NE(run.Err.find("Measuring loudness of \"" + Source("quiet.mkv") + "\"..."), std::string::npos)
            << run.Err;
        EXPECT_NEAR(DecodedLoudness(c.output), c.target, 1.0);
    }
    EXPECT_TRUE(testing::ReadFileBytes(project) == projectBytes) << "the project file is not changed";
}

// What cannot be encoded stops with a message before anything is written.
TEST_F(EncodeMovieFiles, BadInputStopsWithAMessageAndWritesNothing) {
    testing::WriteFileBytes(out.File("clip.y4m"), testing::Y4MClip(64, 48, 3));
    testing::WriteFileBytes(out.File("film.qsp"), "");
    const std::string a = Source("a.mp4");
    const std::string missing = out.File("missing.mp4");
    const std::string o = out.File("movie");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"-t", "dvd-pal-4:3-mpa", "--yes", "-o", o, a, missing}, ExitFailure, "\"" + missing + "\" does not exist."},
        {{"-t", "dvd-pal-4:3-mpa", "--yes", "--fit", "100kB", "-o", o, a}, ExitUsage,
         "the job does not fit in 100kB (100000 bytes"},
        {{"-t", "dvd-pal-4:3-mpa", "--fit", "a lot", a}, ExitUsage, "--fit"},
        {{"-t", "dvd-pal-4:3-mpa", "--yes", "-o", o, a, "-"}, ExitUsage, "\"-\" is read through a pipe"},
        {{"-t", "dvd-pal-4:3-mpa", "--yes", "-o", o, a, out.File("film.qsp")}, ExitUsage, "is a project"},
        {{"--yes", "-o", o, a}, ExitUsage, "choose a template with -t"},
        {{"-t", "dvd-pal-4:3-mpa", "--json", "-o", o, a}, ExitUsage, "give it with --dry-run"},
        {{"-t", "dvd-pal-4:3-mpa", "--normalize-loudness=5", "-o", o, a}, ExitUsage,
         "the loudness target goes from -60 to 0 LUFS"},
        {{"-t", "dvd-pal-4:3-mpa", "--normalize-loudness", "-16", "-o", o, a}, ExitUsage,
         "give the loudness target as --normalize-loudness=-16"},
        {{"-t", "dvd-pal-4:3-mpa", "--true-peak-ceiling=-2", "-o", o, a}, ExitUsage,
         "--true-peak-ceiling goes with --normalize-loudness"},
        {{"-t", "dvd-pal-4:3-mpa", "--dry-run", "-o", o, out.File("clip.y4m")}, ExitUsage,
         "not for YUV4MPEG2 pictures and WAVE sound encoded as they are"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const testing::TRun run = Encode(c.args);
        EXPECT_EQ(run.Code, c.code) << run.Err;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        EXPECT_EQ(Written(), (std::set<std::string>{"clip.y4m", "film.qsp"}));
    }
}

// Running encode asks for its output: a new file is created without a question, while overwriting
// a file and creating a folder are still asked (and declined here by --no).
TEST_F(EncodeMovieFiles, TheNewOutputIsCreatedByTheCommandsIntentOtherQuestionsAreStillAsked) {
    const std::string c = Source("c.avi");
    const std::string existing = out.File("old.mpg");
    testing::WriteFileBytes(existing, "kept");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* question; // shown, or nullptr for none
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"new-file", {"-o", out.File("new.mpg")}, ExitSuccess, nullptr, {"new.mpg", "old.mpg"}},
        {"new-file-with-no", {"--no", "-o", out.File("new2.mpg")}, ExitSuccess, nullptr, {"new2.mpg", "old.mpg"}},
        {"existing-file", {"--no", "-o", existing}, ExitFailure, "already exists.", {"old.mpg"}},
        {"missing-folder",
         {"--no", "-o", out.File("folder/new.mpg")},
         ExitFailure,
         "does not exist, do you wish to create?",
         {"old.mpg"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = {"-q", "-t", "dvd-pal-4:3-mpa"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back(c);
        const testing::TRun run = Encode(args);
        EXPECT_EQ(run.Code, k.code) << run.Err;
        EXPECT_EQ(run.Err.find("Do you wish to create?"), std::string::npos) << run.Err;
        if (k.question != nullptr) {
            EXPECT_NE(run.Err.find(k.question), std::string::npos) << run.Err;
        }
        EXPECT_EQ(Written(), k.written);
        for (const std::string& name : k.written)
            if (name != "old.mpg")
                std::filesystem::remove(out.File(name));
    }
    EXPECT_EQ(testing::ReadFileBytes(existing), "kept");
}

// A file per track: the run's intent creates the new files (with --no too, and without a terminal
// to ask on), while a track's file that is there already is overwritten only by --yes.
TEST_F(EncodeMovieFiles, TheFilesPerTrackAreCreatedByTheCommandsIntentAndOverwrittenOnlyWhenAnswered) {
    const std::string project = out.File("two.qsp");
    ASSERT_EQ(testing::RunQuillset({"job", "new", project, "-t", "dvd-pal-4:3-mpa", Source("c.avi"), Source("c.avi")})
                  .Code,
              ExitSuccess);
    const testing::TRun set = testing::RunQuillset(
        {"job", "set", project, "OutputFileType=MPEGEncodeJob_OutputFileType_MultiFile", "OutputFolderName=" + out.Path()});
    ASSERT_EQ(set.Code, ExitSuccess) << set.Err;
    const std::set<std::string> before = Written();
    struct Case {
        const char* name;
        const char* answer;
        int code;
        bool asksToOverwrite;
        bool kept; // the first track's file as it was
    };
    const Case cases[] = {
        {"new files", "--no", ExitSuccess, false, false},
        {"an existing file declined", "--no", ExitFailure, true, true},
        {"an existing file accepted", "--yes", ExitSuccess, true, false},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first.empty())
            testing::WriteFileBytes(first, "kept");
        const testing::TRun run = Encode({"-q", c.answer, project});
        EXPECT_EQ(run.Code, c.code) << run.Err;
        EXPECT_EQ(run.Err.find("Do you wish to create the following file"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("already exists.") != std::string::npos, c.asksToOverwrite) << run.Err;
        std::set<std::string> made;
        for (const std::string& name : Written())
            if (!before.count(name))
                made.insert(name);
        ASSERT_EQ(made.size(), 2u) << run.Err;
        if (first.empty())
            first = out.File(*made.begin());
        EXPECT_EQ(testing::ReadFileBytes(first) == "kept", c.kept);
    }
}

// A track of two sub-ranges: the plan counts the pictures the encode makes of them, not the
// whole range.
TEST_F(EncodeMovieFiles, ATrackOfSubRangesIsPlannedWithThePicturesItEncodes) {
    const std::string project = out.File("film.qsp");
    const std::string movie = out.File("film.mpg");
    ASSERT_EQ(testing::RunQuillset({"job", "new", project, "-t", "dvd-pal-4:3-mpa", Source("a.mp4")}).Code,
              ExitSuccess);
    for (const std::vector<std::string>& change : {std::vector<std::string>{"OutputFileName=" + movie},
                                                   std::vector<std::string>{"--track", "1", "SubRanges=2-9,15-26"}}) {
        std::vector<std::string> args = {"job", "set", project};
        args.insert(args.end(), change.begin(), change.end());
        const testing::TRun set = testing::RunQuillset(args);
        ASSERT_EQ(set.Code, ExitSuccess) << set.Err;
    }
    const testing::TRun plan = Encode({"--dry-run", "--json", project});
    ASSERT_EQ(plan.Code, ExitSuccess) << plan.Err;
    const int64_t planned = nlohmann::json::parse(plan.Out)["frames"].get<int64_t>();
    EXPECT_EQ(planned, 8 + 12);
    const testing::TRun run = Encode({"-q", project});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    const std::string decoded = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 " + Quote(movie));
    EXPECT_EQ(std::atoll(decoded.c_str()), planned) << decoded;
}

// The DVD-Video form of a template that writes its streams separately (AC-3) is one program
// stream: planned, named and written as one.
TEST_F(EncodeMovieFiles, TheDVDVideoFormOfSeparateStreamsIsOneProgramStreamAsPlanned) {
    const std::vector<std::string> job = {"-t", "dvd-pal-4:3-ac3", "--dvd-video", "-o", out.File("film"),
                                          Source("c.avi")};
    std::vector<std::string> dryRun = {"--dry-run", "--json"};
    dryRun.insert(dryRun.end(), job.begin(), job.end());
    const testing::TRun plan = Encode(dryRun);
    ASSERT_EQ(plan.Code, ExitSuccess) << plan.Err;
    const nlohmann::json files = nlohmann::json::parse(plan.Out)["files"];
    ASSERT_EQ(files.size(), 1u) << files;
    EXPECT_EQ(files[0]["name"], out.File("film.mpg"));
    EXPECT_EQ(files[0]["kind"], "system");
    std::vector<std::string> encode = {"-q"};
    encode.insert(encode.end(), job.begin(), job.end());
    const testing::TRun run = Encode(encode);
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    EXPECT_EQ(Written(), (std::set<std::string>{"film.mpg"}));
}

} // namespace
} // namespace quillset
