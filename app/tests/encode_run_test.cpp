// The encode run over a movie of several tracks: the outputs per track or for the whole movie,
// the pictures and the sound each output gets, a stop in the middle, the log and the temporary
// folder.
#include "app/encode_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/job_run.h"
#include "app/movie.h"
#include "app/output_planning.h"
#include "app/output_safety.h"
#include "app/settings.h"
#include "app/tests/planning_test_job.h"
#include "app/cli/tests/cli_test_support.h"
#include "encoder/video/video_encoder.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

constexpr double kRate = 25;
constexpr int32_t kFrequency = 44100;
constexpr int64_t kSamplesPerFrame = kFrequency / 25;

// The sample a movie position holds: the left channel counts, the right names the track.
int16_t LeftAt(int64_t position) {
    return static_cast<int16_t>(position % 32000);
}
int16_t RightOf(int32_t track) {
    return static_cast<int16_t>(1000 * (track + 1));
}

// A movie of tracks of made-up pictures and sound that checks how the run reads it: pictures and
// samples only of the selected track, pictures in order while its read-ahead runs.
class TFakeMovie : public TMovie {
public:
    TFakeMovie(const std::vector<std::pair<std::string, int64_t>>& tracks) {
        int64_t frame = 0;
        for (const auto& [caption, frames] : tracks) {
            Tracks.push_back({caption, frame, frames, frame * kSamplesPerFrame, frames * kSamplesPerFrame});
            frame += frames;
        }
    }

    TMoviePictureFormat GetPictureFormat() const override { return {kRate, 160, 112, false, true}; }
    void SetPictureFormat(const TMoviePictureFormat& format) override { Format = format; }
    TMovieSoundFormat GetSoundFormat() const override { return {kFrequency, 2}; }
    int32_t GetTrackCount() const override { return static_cast<int32_t>(Tracks.size()); }
    TMovieTrack GetTrack(int32_t index) const override { return Tracks.at(index); }
    int64_t FrameCount() const override { return Tracks.back().FirstFrame + Tracks.back().FrameCount; }
    int64_t SampleCount() const override { return Tracks.back().FirstSample + Tracks.back().SampleCount; }
    int32_t FindTrack(int64_t frame) const override {
        for (int32_t i = GetTrackCount() - 1; i > 0; --i)
            if (frame >= Tracks[i].FirstFrame)
                return i;
        return 0;
    }
    void SelectTrack(int32_t index) override {
        Selected = index;
        Events.push_back("select " + std::to_string(index));
    }
    bool CanReadAgain() const override { return true; }
    void StartReadAhead(TMPEGBaseVideoEncoder&, int64_t first, int64_t count) override {
        Expect(ReadAheadFirst < 0, "read-ahead started twice");
        Events.push_back("start " + std::to_string(first) + "+" + std::to_string(count));
        ReadAheadFirst = first;
    }
    void StopReadAhead() override {
        Expect(ReadAheadFirst >= 0, "read-ahead stopped without a start");
        Events.push_back("stop");
        ReadAheadFirst = -1;
    }
    bool ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) override {
        const TMovieTrack& track = Tracks.at(Selected);
        Expect(frame >= track.FirstFrame && frame < track.FirstFrame + track.FrameCount, "a picture of another track");
        Expect(ReadAheadFirst >= 0 && frame == ReadAheadFirst, "a picture out of the read-ahead's order");
        ReadAheadFirst = frame + 1;
        picture.Frame = frame;
        picture.Image = encoder.NewImage();
        TMPEGVideo_YUVImage& image = *picture.Image;
        for (int32_t y = 0; y < image.LumaHeight; ++y)
            for (int32_t x = 0; x < image.LumaStride; ++x)
                image.LumaRow(y)[x] = static_cast<uint8_t>(16 + (x + y + 5 * frame) % 200);
        for (int32_t y = 0; y < image.ChromaHeight; ++y) {
            std::memset(image.CbRow(y), 128, static_cast<size_t>(image.ChromaStride));
            std::memset(image.CrRow(y), 128, static_cast<size_t>(image.ChromaStride));
        }
        picture.ForceIPicture = frame == track.FirstFrame;
        ++PicturesRead;
        return true;
    }
    int64_t ReadSamples(int64_t position, int64_t count, int16_t* buffer) override {
        const TMovieTrack& track = Tracks.at(Selected);
        Expect(position >= track.FirstSample && position + count <= track.FirstSample + track.SampleCount,
               "samples outside the selected track");
        for (int64_t i = 0; i < count; ++i) {
            buffer[2 * i] = LeftAt(position + i);
            buffer[2 * i + 1] = RightOf(Selected);
        }
        return count;
    }

    void Expect(bool condition, const char* what) {
        if (!condition)
            Faults.push_back(what);
    }

    std::vector<TMovieTrack> Tracks;
    TMoviePictureFormat Format;
    int32_t Selected = -1;
    int64_t ReadAheadFirst = -1;
    int64_t PicturesRead = 0;
    std::vector<std::string> Events;
    std::vector<std::string> Faults;
};

// Pictures of an elementary video stream (picture start codes).
int CountPictures(const std::string& video) {
    int count = 0;
    for (size_t at = video.find(std::string("\0\0\1\0", 4)); at != std::string::npos;
         at = video.find(std::string("\0\0\1\0", 4), at + 4))
        ++count;
    return count;
}

// The 16-bit stereo samples of a WAVE file's data chunk.
std::vector<int16_t> WaveSamples(const std::string& wave) {
    const size_t data = wave.find("data");
    if (data == std::string::npos)
        return {};
    std::vector<int16_t> samples((wave.size() - data - 8) / 2);
    std::memcpy(samples.data(), wave.data() + data + 8, samples.size() * 2);
    return samples;
}

// A job of three tracks on an MPEG-1 template with video and MPEG audio in separate files and the
// extra WAVE file, so that the pictures and the samples of each output can be counted.
struct TJobFixture {
    explicit TJobFixture(const testing::TempDir& dir, bool multiFile, bool twoPass = false) {
        testing::FillPlanningJob(job, MPEG_OutputStreamType_VideoAudio, 1.0, 3);
        job.MPEG.Video.Width = 160;
        job.MPEG.Video.Height = 112;
        job.MPEG.Video.CBR_BitRate = 1000000;
        if (twoPass) {
            job.MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
            job.MPEG.Video.VBR_MultipassVBRAlgorithm = MPEGVideoEncoder_MultipassVBRAlgorithm_2PASS;
            job.MPEG.Video.VBR_AvgBitRate = 1000000;
            job.MPEG.Video.VBR_MaxBitRate = 1800000;
        }
        job.SourceList[0].Caption = "A";
        job.SourceList[1].Caption = "B";
        job.SourceList[2].Caption = "C";
        job.OutputFileType = multiFile ? MPEGEncodeJob_OutputFileType_MultiFile : MPEGEncodeJob_OutputFileType_SingleFile;
        job.OutputFolderName = dir.Path();
        job.OutputFileName = dir.File("movie.m1v");
        job.OutputOptionWaveFile = true;
        settings.EnableMultithread = false;
        settings.TempDir = dir.File("temp/run");
    }
    TEncodeRunOptions Options() const { return MakeJobRunOptions(job, settings); }

    TMPEGEncodeJob job;
    TApplicationSettings settings;
};

const std::vector<std::pair<std::string, int64_t>> kTracks = {{"A", 6}, {"B", 27}, {"C", 4}};

// Every output gets its tracks' pictures and their sound from each track's first sample to its
// last, named by the job; the movie is read only where the run selected.
TEST(EncodeRunOverMovie, OutputsGetTheirTracksPicturesAndSound) {
    struct Case {
        const char* name;
        bool multiFile;
        bool twoPass;
        std::vector<std::vector<int32_t>> outputTracks; // the tracks of each output
    };
    const Case cases[] = {
        {"one file per track", true, false, {{0}, {1}, {2}}},
        {"one file", false, false, {{0, 1, 2}}},
        {"one file per track, two passes", true, true, {{0}, {1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        TJobFixture fixture(dir, c.multiFile, c.twoPass);
        TFakeMovie movie(kTracks);
        TEncodeRun run(fixture.job.MPEG, fixture.Options());
        std::vector<std::string> status;
        run.OnStatus = [&](const std::string& line) { status.push_back(line); };
        // While the run goes, each file holds the space reserved for it: sized from its tracks.
        std::map<std::string, int64_t> reserved;
        run.OnProgress = [&](const TEncodeProgress&) {
            if (reserved.empty())
                for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                    if (entry.path().extension() == ".part")
                        reserved[entry.path().string()] = static_cast<int64_t>(entry.file_size());
        };
        const TEncodeSummary summary = run.Run(movie);
        EXPECT_TRUE(movie.Faults.empty()) << movie.Faults.front();
        EXPECT_FALSE(summary.Aborted);
        EXPECT_EQ(summary.Frames, 37);
        EXPECT_EQ(summary.Files.size(), 3 * c.outputTracks.size());

        for (size_t o = 0; o < c.outputTracks.size(); ++o) {
            const std::vector<int32_t>& tracks = c.outputTracks[o];
            const std::string base =
                c.multiFile ? fixture.job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi,
                                                                 tracks.front())
                            : fixture.job.OutputFileName;
            const std::string stem = base.substr(0, base.rfind('.'));
            SCOPED_TRACE(stem);
            int64_t frames = 0;
            std::vector<int16_t> expected;
            for (int32_t t : tracks) {
                const TMovieTrack& track = movie.Tracks[t];
                frames += track.FrameCount;
                for (int64_t i = 0; i < track.SampleCount; ++i) {
                    expected.push_back(LeftAt(track.FirstSample + i));
                    expected.push_back(RightOf(t));
                }
            }
            std::vector<TRequestDiskCapacitySizeItem> requests;
            const TOutputFileInfo planned = PlanOutputFiles(fixture.job.MPEG, base, static_cast<double>(frames) / kRate,
                                                            true, requests);
            EXPECT_EQ(reserved[PartialFileName(stem + ".m1v")], planned.MainFileSize);
            EXPECT_EQ(CountPictures(testing::ReadFileBytes(stem + ".m1v")), frames);
            EXPECT_GT(testing::ReadFileBytes(stem + ".mpa").size(), 0u);
            EXPECT_TRUE(WaveSamples(testing::ReadFileBytes(stem + ".wav")) == expected);
        }
        if (c.multiFile) {
            EXPECT_EQ(status.front(), c.twoPass ? "Analyzing \"A\"..." : "Encoding clip \"A\"...");
            EXPECT_EQ(status.back(), "Encoding clip \"C\"...");
            EXPECT_EQ(status.size(), c.twoPass ? 6u : 3u);
        } else {
            EXPECT_EQ(status, (std::vector<std::string>{"Encoding clip \"A\"...", "Encoding clip \"B\"...",
                                                        "Encoding clip \"C\"..."}));
        }
        // Each pass reads each track once, its read-ahead started at the track's first frame.
        const int passes = c.twoPass ? 2 : 1;
        EXPECT_EQ(movie.PicturesRead, 37 * passes);
        EXPECT_EQ(std::count(movie.Events.begin(), movie.Events.end(), "start 6+27"), passes);
        EXPECT_EQ(std::count(movie.Events.begin(), movie.Events.end(), "stop"), 3 * passes);
        EXPECT_TRUE(movie.Format.FieldBased == false && movie.Format.Width == 160);
        // The temporary folder was made for the run and is gone with it.
        EXPECT_FALSE(std::filesystem::exists(fixture.settings.TempDir));
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("temp")));
    }
}

// A stop asked for in the middle of a track ends that output with complete streams (the pictures
// catch up with the sound delivered ten frames ahead); the later outputs are not written.
TEST(EncodeRunOverMovie, StopDuringTheEncodingPassFinishesTheStreams) {
    testing::TempDir dir;
    TJobFixture fixture(dir, true);
    TFakeMovie movie(kTracks);
    TEncodeRun run(fixture.job.MPEG, fixture.Options());
    TEncodeRun::ClearAbort();
    run.OnProgress = [](const TEncodeProgress& progress) {
        if (progress.Done == 6 + 3) // the third picture of the second track
            TEncodeRun::RequestAbort();
    };
    const TEncodeSummary summary = run.Run(movie);
    TEncodeRun::ClearAbort();
    EXPECT_TRUE(movie.Faults.empty()) << movie.Faults.front();
    EXPECT_TRUE(summary.Aborted);
    EXPECT_EQ(summary.Frames, 6 + 11);
    auto name = [&](int track, const char* extension) {
        const std::string base = fixture.job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, track);
        return base.substr(0, base.rfind('.')) + extension;
    };
    const std::string video = testing::ReadFileBytes(name(1, ".m1v"));
    EXPECT_EQ(CountPictures(video), 11);
    ASSERT_GE(video.size(), 4u);
    EXPECT_EQ(video.substr(video.size() - 4), std::string("\0\0\1\xB7", 4)) << "a finished stream";
    // The sound up to the eleventh picture, where the pictures caught up with it.
    EXPECT_EQ(WaveSamples(testing::ReadFileBytes(name(1, ".wav"))).size(), static_cast<size_t>(2 * 11 * kSamplesPerFrame));
    EXPECT_EQ(CountPictures(testing::ReadFileBytes(name(0, ".m1v"))), 6);
    for (const char* extension : {".m1v", ".mpa", ".wav"}) {
        EXPECT_FALSE(testing::FileExists(name(2, extension))) << extension;
        EXPECT_FALSE(testing::FileExists(name(2, extension) + ".part")) << extension;
    }
}

// With the encode log on, each output gets the encoders' lines in a ".log" file next to it; a
// temporary folder that exists stays.
TEST(EncodeRunOverMovie, WritesALogNextToEachOutput) {
    testing::TempDir dir;
    TJobFixture fixture(dir, true);
    fixture.settings.OutputEncodeLog = true;
    fixture.settings.TempDir = dir.Path();
    TFakeMovie movie({{"A", 3}, {"B", 2}});
    fixture.job.SourceList.Delete(2);
    TEncodeRun run(fixture.job.MPEG, fixture.Options());
    bool tempFolderUsed = false;
    run.OnProgress = [&](const TEncodeProgress&) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            tempFolderUsed |= entry.path().filename().string().starts_with("quillset-");
    };
    run.Run(movie);
    EXPECT_TRUE(tempFolderUsed);
    for (int track = 0; track < 2; ++track) {
        const std::string base = fixture.job.GetTrackOutputFileName(MPEGEncodeJob_TrackOutputName_Multi, track);
        const std::string log = testing::ReadFileBytes(base.substr(0, base.rfind('.')) + ".log");
        EXPECT_FALSE(log.empty()) << base;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
}

} // namespace
} // namespace quillset

namespace quillset {
namespace {

// The GOPs of an elementary video stream: the display frame of each (from its time code at 25
// pictures a second), whether it is closed and whether a sequence header comes right before it.
struct TGOPStart {
    int64_t Frame = 0;
    bool Closed = false;
    bool AfterSequenceHeader = false;
};

std::vector<TGOPStart> GOPStarts(const std::string& video) {
    std::vector<TGOPStart> starts;
    const std::string code("\0\0\1\xB8", 4);
    size_t lastSequence = std::string::npos;
    for (size_t at = 0; (at = video.find(std::string("\0\0\1", 3), at)) != std::string::npos && at + 8 <= video.size();
         at += 3) {
        const auto id = static_cast<uint8_t>(video[at + 3]);
        if (id == 0xB3)
            lastSequence = at;
        if (id != 0xB8)
            continue;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = bits << 8 | static_cast<uint8_t>(video[at + 4 + i]);
        const int64_t hours = bits >> 26 & 31, minutes = bits >> 20 & 63, seconds = bits >> 13 & 63,
                      pictures = bits >> 7 & 63;
        starts.push_back({((hours * 60 + minutes) * 60 + seconds) * 25 + pictures, (bits >> 6 & 1) != 0,
                          lastSequence != std::string::npos && lastSequence + 200 > at});
        lastSequence = std::string::npos;
    }
    return starts;
}

// Chapter points start closed GOPs with a sequence header wherever they fall, also a few pictures
// after another GOP's start, where a forced I picture alone would stay inside that GOP; a job
// without chapter points keeps the GOPs it had.
TEST(EncodeRunOverMovie, ChapterPointsStartClosedGOPsWithASequenceHeader) {
    struct Case {
        const char* name;
        double interval;
        const char* times;
        std::vector<int64_t> chapters; // movie frames
    };
    const Case cases[] = {
        {"every 0.2 s within each track, and at 1.0 s", 0.2, "1.0", {0, 5, 6, 11, 16, 21, 25, 26, 31, 33}},
        {"listed times only", 0.0, "0.12,1.36", {0, 3, 6, 33, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        TJobFixture fixture(dir, false);
        fixture.job.Chapters.Interval = c.interval;
        fixture.job.Chapters.Times = c.times;
        TFakeMovie movie(kTracks);
        TEncodeRun run(fixture.job.MPEG, fixture.Options());
        const TEncodeSummary summary = run.Run(movie);
        EXPECT_EQ(summary.ChapterFrames, c.chapters);
        const std::vector<TGOPStart> starts = GOPStarts(testing::ReadFileBytes(dir.File("movie.m1v")));
        for (const int64_t chapter : c.chapters) {
            SCOPED_TRACE(chapter);
            const auto found = std::find_if(starts.begin(), starts.end(),
                                            [&](const TGOPStart& s) { return s.Frame == chapter; });
            ASSERT_NE(found, starts.end());
            EXPECT_TRUE(found->Closed);
            EXPECT_TRUE(found->AfterSequenceHeader);
        }
    }
    // Without chapter points the stream is the one the job always made.
    testing::TempDir plain, marked;
    TJobFixture before(plain, false), after(marked, false);
    after.job.Chapters.AtTrackStarts = false; // a setting alone asks for no point
    TFakeMovie first(kTracks), second(kTracks);
    TEncodeRun(before.job.MPEG, before.Options()).Run(first);
    TEncodeRun(after.job.MPEG, after.Options()).Run(second);
    EXPECT_EQ(testing::ReadFileBytes(plain.File("movie.m1v")), testing::ReadFileBytes(marked.File("movie.m1v")));
}

} // namespace
} // namespace quillset
