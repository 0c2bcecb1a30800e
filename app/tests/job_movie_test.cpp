// The job's movie over real sources made with ffmpeg: the plan of frames and samples, pictures
// and sound read end to end, sub-range cuts, the field shift, silence where a source has no
// sound, the read-ahead, and sound that starts after the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/job_movie.h"
#include "app/job_movie_builder.h"
#include "app/track_builder.h"
#include "config/job/encode_job.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/color_conversion.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/filter/video_filter.h"
#include "source/reader/video_reader.h"
#include "tests/support/image_only_encoder.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// The FFmpeg readers must be known before the first source opens.
const bool kFFmpegReaders = (RegisterFFmpegReaders(), true);

// The source pictures are 64 by 48 pixels; SetUp checks that tone.bgr holds 25 such frames at 3
// bytes a pixel, so source frame n starts at byte n * 64 * 48 * 3 = n * 9216.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
// The rate behind frame-rate code 4; the tests derive their expected frame and sample counts from
// it, so one second of tone.avi becomes TrackFrameCount(kNtsc, 1.0L) frames, which is 30 by the
// comment in the first test.
constexpr long double kNtsc = 30000.0L / 1001;
// Sample rate of both the job and tone.pcm: one second of 16-bit stereo is 48000 * 4 = 192000
// bytes, which SetUp checks.
constexpr int32_t kFrequency = 48000;

// A video encoder that only hands out images: 4:2:0 of the movie's size.
class TImageEncoder : public quillset::testing::TImageOnlyEncoder {
public:
    // Hands the base class the movie's own width and height, so the images it gives out match the
    // job's picture size.
    TImageEncoder() : TImageOnlyEncoder(kWidth, kHeight, 4) {}
};

// Copies all Size bytes of the image into a vector, so pictures from separate reads can be
// compared byte for byte after the picture objects are gone.
std::vector<uint8_t> ImageBytes(const TMPEGVideo_YUVImage& image) {
    return std::vector<uint8_t>(image.Memory, image.Memory + image.Size);
}

// SetUp makes the ffmpeg sources once and loads their decoded reference bytes; MakeJob and
// AddTrack fill the job that BuildJobMovie reads; SamePicture and SourceSamples compare output
// against that reference.
class JobMovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every source here is made by running these tools, so the tests need both.
        QS_REQUIRE_TOOLS("ffmpeg", "flock");
        // Static, so the sources are made once per process and every test shares the folder; an
        // empty result means making them failed.
        static const std::string folder = MakeOnce(QS_MOVIE_SOURCES_DIR, QS_MOVIE_SOURCES_SCRIPT);
        ASSERT_FALSE(folder.empty()) << "see make.log of " << QS_MOVIE_SOURCES_DIR;
        Folder = folder;
        // Reference decodes of the tone source: raw BGR frames back to back, and interleaved
        // 16-bit stereo samples.
        Pictures = ReadFileBytes(Folder + "/tone.bgr");
        Sound = ReadFileBytes(Folder + "/tone.pcm");
        // 25 * 64 * 48 * 3 = 230400 bytes: exactly 25 packed frames, no header.
        ASSERT_EQ(Pictures.size(), size_t{25} * kWidth * kHeight * 3);
        // 48000 sample frames * 2 channels * 2 bytes = 192000: exactly one second.
        ASSERT_EQ(Sound.size(), size_t{kFrequency} * 4);
    }

    // frameRate: the configuration's code (3: 25, 4: 30000/1001).
    void MakeJob(int32_t frameRate) {
        // Only the video and audio settings that the movie's plan of frames and samples reads are
        // set here.
        Job.MPEG.Video.FrameRate = frameRate;
        Job.MPEG.Video.Width = kWidth;
        Job.MPEG.Video.Height = kHeight;
        Job.MPEG.Audio.SamplingFrequency = kFrequency;
        Job.MPEG.Audio.ChannelMode = 0;
    }

    TMPEGEncodeJob_Source& AddTrack(const std::string& file) {
        // Each call appends a source, so tracks appear in the movie in the order AddTrack was
        // called.
        TMPEGEncodeJob_Source& source = Job.SourceList.Add();
        source.Caption = file;
        source.SourceFileAccessIdentifier.SetNativePath(Folder + "/" + file);
        // StartTime 0 and EndTime -1 are how every test here asks for the whole source; sub-ranges
        // are added to this range afterwards.
        source.SourceRange.StartTime = 0;
        source.SourceRange.EndTime = -1;
        return source;
    }

    // Compares from Row(0) over the whole frame as one block, so it matches only when the bitmap's
    // rows lie back to back at 3 bytes a pixel.
    bool SamePicture(const TBitmap& bitmap, int64_t sourceFrame) const {
        const size_t size = size_t{kWidth} * kHeight * 3;
        return bitmap.Width() == kWidth && bitmap.Height() == kHeight &&
               std::memcmp(bitmap.Row(0), Pictures.data() + static_cast<size_t>(sourceFrame) * size, size) == 0;
    }

    const int16_t* SourceSamples(int64_t first) const {
        // Each sample frame is two int16 values, left then right, so sample frame 28800 starts at
        // element 57600.
        return reinterpret_cast<const int16_t*>(Sound.data()) + first * 2;
    }

    std::string Folder;
    std::string Pictures;
    std::string Sound;
    TMPEGEncodeJob Job;
};

TEST_F(JobMovieTest, TwoTracksOfDifferentSourcesReadEndToEnd) {
    MakeJob(4);
    AddTrack("tone.avi");
    AddTrack("mute.avi");
    std::unique_ptr<TMovie> movie = BuildJobMovie(Job, {false, 0});
    std::vector<std::string> notes;
    movie->OnNote = [&notes](const std::string& note) { notes.push_back(note); };
    // Setting the same format twice checks that notes are not repeated: the test later expects
    // exactly two, one per track.
    for (int round = 0; round < 2; ++round)
        movie->SetPictureFormat({static_cast<double>(kNtsc), kWidth, kHeight, false, true});

    // The builder's per-track view is needed to learn mute.avi's source frame count, which the
    // movie interface does not give.
    auto& builder = dynamic_cast<TMPEGEncodeJob_MovieBuilder&>(*movie);
    const int64_t muteFrames = builder.GetTrackBuilder(1).GetSourceFrameCount();
    // Each track's length in seconds goes to TrackFrameCount: tone.avi lasts one second;
    // mute.avi's length is its source frame count over kNtsc.
    const int64_t frames[2] = {TrackFrameCount(kNtsc, 1.0L), TrackFrameCount(kNtsc, muteFrames / kNtsc)};
    // Sample counts follow the frame counts: 30 frames / (30000/1001) = 1.001 s, times 48000 =
    // 48048 samples, truncated.
    const int64_t samples[2] = {static_cast<int64_t>(frames[0] / kNtsc * kFrequency),
                                static_cast<int64_t>(frames[1] / kNtsc * kFrequency)};
    ASSERT_EQ(movie->GetTrackCount(), 2);
    EXPECT_EQ(movie->FrameCount(), frames[0] + frames[1]);
    EXPECT_EQ(movie->SampleCount(), samples[0] + samples[1]);
    EXPECT_EQ(movie->GetTrack(1).FirstFrame, frames[0]);
    EXPECT_EQ(movie->GetTrack(1).FirstSample, samples[0]);
    // The boundary belongs to the later track: frame 29 is track 0, frame 30 starts track 1, and
    // frames past the end still map to the last track.
    EXPECT_EQ(movie->FindTrack(frames[0] - 1), 0);
    EXPECT_EQ(movie->FindTrack(frames[0]), 1);
    EXPECT_EQ(movie->FindTrack(movie->FrameCount() + 5), 1);

    TImageEncoder encoder;
    std::vector<int64_t> forced;
    for (int64_t frame = 0; frame < movie->FrameCount(); ++frame) {
        TMoviePicture picture;
        ASSERT_TRUE(movie->ReadPicture(encoder, frame, picture));
        ASSERT_NE(picture.Image, nullptr);
        EXPECT_EQ(picture.Frame, frame);
        // An I-picture is forced only at the first frame of each track, here 0 and 30.
        if (picture.ForceIPicture)
            forced.push_back(frame);
    }
    EXPECT_EQ(forced, (std::vector<int64_t>{0, frames[0]}));

    // The sound, read in uneven blocks: the first track's samples as they are (volume 1, all
    // channels, same format), then silence for the track without sound.
    std::vector<int16_t> sound(static_cast<size_t>(movie->SampleCount() + 100) * 2, 77);
    int64_t read = 0;
    while (read < movie->SampleCount() + 100) {
        // Blocks of 1777 fit neither the frame size nor the track length, so some reads cross the
        // seam between the two tracks; a return of 0 ends the loop.
        const int64_t got = movie->ReadSamples(read, 1777, sound.data() + read * 2);
        if (got == 0)
            break;
        read += got;
    }
    // All samples are read and not one more, although 100 extra were asked for.
    EXPECT_EQ(read, movie->SampleCount());
    // The track (30 frames at 29.97) lasts 48 samples longer than its source's sound: silence.
    ASSERT_GT(samples[0], kFrequency);
    // The first 48000 samples match the source's samples exactly, with no volume, channel or
    // format change.
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + kFrequency * 2, SourceSamples(0)));
    // Everything after the source's sound, the 48 extra samples of track 0 and all of track 1, is
    // silence.
    EXPECT_TRUE(std::all_of(sound.begin() + kFrequency * 2, sound.begin() + read * 2, [](int16_t s) { return s == 0; }));
    // A position inside the silent track: silence up to its end, no further.
    std::vector<int16_t> gap(static_cast<size_t>(samples[1]) * 2 + 20, 77);
    // Starting 10 samples into track 1 and asking for 10 more than it holds gives back only
    // samples[1] - 10 samples, because track 1 ends the movie.
    EXPECT_EQ(movie->ReadSamples(samples[0] + 10, samples[1] + 10, gap.data()), samples[1] - 10);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.begin() + (samples[1] - 10) * 2, [](int16_t s) { return s == 0; }));
    // The slot right after the returned samples still holds 77, so nothing was written past the
    // count returned.
    EXPECT_EQ(gap[static_cast<size_t>(samples[1] - 10) * 2], 77);

    // Each note once: the first track's rate is mapped, the second has no sound.
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
    EXPECT_NE(notes[0].find("Track 1 \"tone.avi\": the source's 25.000 pictures per second"), std::string::npos);
    EXPECT_NE(notes[1].find("Track 2 \"mute.avi\": the source has no sound"), std::string::npos);
}

TEST_F(JobMovieTest, SubRangesCutPicturesAndSoundOnFrameBoundaries) {
    TMPEGEncodeJob_Source& source = AddTrack("tone.avi");
    // Frames 0 to 4 and 15 to 24 of the 25 fps source: 5 + 10 = 15 track frames.
    source.SourceRange.AddFrameSubRange(0, 4, 25);
    source.SourceRange.AddFrameSubRange(15, 24, 25);
    // Format fields in order: tag, channels, rate, bytes per second (48000 * 4), block size 4, 16
    // bits.
    const TWavePCMFormat stereo{WaveFormatTag_PCM, 2, kFrequency, kFrequency * 4, 4, 16};
    TMPEGEncodeJob_PictureFormat format;
    format.FrameRate = 25;
    format.Width = kWidth;
    format.Height = kHeight;
    TMPEGEncodeJob_TrackBuilder track(source, stereo, format);
    ASSERT_EQ(track.FrameCount(), 15);
    // 48000 / 25 = 1920 samples per frame, so the 15 frames carry 28800 samples.
    ASSERT_EQ(track.SampleCount(), 15 * 1920);

    TBitmap bitmap;
    std::vector<int64_t> forced;
    for (int64_t frame = 0; frame < 15; ++frame) {
        TMPEGEncodeJob_MoviePicture picture{frame, &bitmap};
        track.ReadPicture(picture);
        // Track frames 0 to 4 are source frames 0 to 4; track frame 5 onward skips the ten cut
        // frames, so track frame 5 shows source frame 15.
        EXPECT_TRUE(SamePicture(bitmap, frame < 5 ? frame : frame + 10)) << "track frame " << frame;
        if (picture.ForceIPicture)
            forced.push_back(frame);
    }
    // The start of each sub-range, track frames 0 and 5, forces an I-picture.
    EXPECT_EQ(forced, (std::vector<int64_t>{0, 5}));

    std::vector<int16_t> sound(15 * 1920 * 2);
    // The third argument is the buffer size in bytes: 28800 stereo samples * 4 bytes.
    ASSERT_EQ(track.ReadSamples(15 * 1920, sound.data(), static_cast<int64_t>(sound.size()) * 2, 0), 15 * 1920);
    // The first 5 frames (9600 samples) come from the source's start; the rest from source frame
    // 15, which is sample 15 * 1920 = 28800.
    EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + 9600 * 2, SourceSamples(0)));
    EXPECT_TRUE(std::equal(sound.begin() + 9600 * 2, sound.end(), SourceSamples(28800)));
}

TEST_F(JobMovieTest, ChannelChoiceAndFadesApplyToTheTracksSound) {
    TMPEGEncodeJob_Source& source = AddTrack("tone.avi");
    source.ActiveAudioChannel = MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel;
    source.AudioEffect.Enabled = true;
    source.AudioEffect.EnableVolume = true;
    source.AudioEffect.Volume = 0.5;
    source.AudioEffect.EnableFadeIn = true;
    // FadeInTime 100 matches the 4800-sample fade passed to ApplyTrackFades below, which is 100 ms
    // at 48 kHz.
    source.AudioEffect.FadeInTime = 100;
    const TWavePCMFormat mono{WaveFormatTag_PCM, 1, kFrequency, kFrequency * 2, 2, 16};
    TMPEGEncodeJob_PictureFormat format;
    format.FrameRate = 25;
    format.Width = kWidth;
    format.Height = kHeight;
    TMPEGEncodeJob_TrackBuilder track(source, mono, format);
    std::vector<int16_t> sound(kFrequency);
    // Mono output, so the byte size is 48000 samples * 2 bytes.
    ASSERT_EQ(track.ReadSamples(kFrequency, sound.data(), kFrequency * 2, 0), kFrequency);
    // A step of 997 checks samples both inside the 4800-sample fade and after it.
    for (int64_t k = 0; k < kFrequency; k += 997) {
        int16_t expected = 0;
        // The expected sample is built with the same conversion and fade helpers, so the track's
        // sound must match them bit for bit.
        ConvertTrackSamples(SourceSamples(k), 2, &expected, 1, 1, 2048,
                            MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel);
        ApplyTrackFades(&expected, 1, 1, k, 4800, kFrequency, 0);
        ASSERT_EQ(sound[static_cast<size_t>(k)], expected) << "sample " << k;
    }
}

TEST_F(JobMovieTest, OnlySixteenBitPCMOfOneOrTwoChannelsIsMade) {
    const TMPEGEncodeJob_Source& source = AddTrack("tone.avi");
    TMPEGEncodeJob_PictureFormat format;
    format.FrameRate = 25;
    format.Width = kWidth;
    format.Height = kHeight;
    const TWavePCMFormat stereo{WaveFormatTag_PCM, 2, kFrequency, kFrequency * 4, 4, 16};
    TMPEGEncodeJob_TrackBuilder track(source, stereo, format);
    struct {
        const char* Name;
        TWavePCMFormat Format;
    } const refused[] = {
        {"three channels", {WaveFormatTag_PCM, 3, kFrequency, kFrequency * 6, 6, 16}},
        {"not PCM", {2, 2, kFrequency, kFrequency * 4, 4, 16}},
        {"block alignment", {WaveFormatTag_PCM, 2, kFrequency, kFrequency * 2, 2, 16}},
        {"byte rate", {WaveFormatTag_PCM, 2, kFrequency, kFrequency, 4, 16}},
        {"24 bits", {WaveFormatTag_PCM, 2, kFrequency, kFrequency * 6, 6, 24}},
    };
    // Each refused format must throw the builder error with this exact message; one that is
    // accepted counts as a failure, and the loop goes on with the next case.
    for (const auto& c : refused) {
        try {
            track.SetAudioFormat(c.Format);
            ADD_FAILURE() << c.Name << " was taken";
        } catch (const EMPEGEncodeJobMovieBuilderError& error) {
            EXPECT_STREQ(error.what(), "This audio format is not supported.") << c.Name;
        }
    }
    // The source's own format when none is given; 44.1 kHz is made by resampling.
    track.SetAudioFormat({});
    EXPECT_EQ(track.SampleCount(), kFrequency);
    // Mono at 44.1 kHz: one second now has 44100 samples, made by resampling.
    track.SetAudioFormat({WaveFormatTag_PCM, 1, 44100, 88200, 2, 16});
    EXPECT_EQ(track.SampleCount(), 44100);
    std::vector<int16_t> sound(44100);
    EXPECT_EQ(track.ReadSamples(44100, sound.data(), 88200, 0), 44100);
    // The tones rise above 8000, so the resampled output is sound and not silence.
    EXPECT_GT(*std::max_element(sound.begin(), sound.end()), 8000); // the mixed tones, not silence
}

TEST_F(JobMovieTest, BottomFieldFirstPicturesMoveUpALineInFieldCoding) {
    struct {
        const char* Name;
        bool SourceTopFirst, FieldBased, Shifted;
    } const cases[] = {
        {"bottom first, field coding", false, true, true},
        {"top first, field coding", true, true, false},
        {"bottom first, frame coding", false, false, false},
    };
    const TWavePCMFormat stereo{WaveFormatTag_PCM, 2, kFrequency, kFrequency * 4, 4, 16};
    // Only a source whose bottom field comes first, coded with field-based pictures, is moved up a
    // line; the other two cases leave the picture as it is.
    for (const auto& c : cases) {
        // The list is cleared so each case builds its track from a single source.
        Job.SourceList.Clear();
        TMPEGEncodeJob_Source& source = AddTrack("tone.avi");
        source.InterlaceImage = true;
        source.TopFieldFirst = c.SourceTopFirst;
        TMPEGEncodeJob_PictureFormat format;
        format.FrameRate = 25;
        format.Width = kWidth;
        format.Height = kHeight;
        format.FieldBased = c.FieldBased;
        TMPEGEncodeJob_TrackBuilder track(source, stereo, format);
        EXPECT_EQ(track.ShiftsFields(), c.Shifted) << c.Name;
        TBitmap bitmap;
        // No sub-range is set, so track frame 3 is source frame 3 of the reference.
        TMPEGEncodeJob_MoviePicture picture{3, &bitmap};
        track.ReadPicture(picture);
        TBitmap expected;
        expected.SetSize(kWidth, kHeight);
        std::memcpy(expected.Row(0), Pictures.data() + size_t{3} * kWidth * kHeight * 3, size_t{kWidth} * kHeight * 3);
        if (c.Shifted)
            ShiftPictureUp(expected);
        ASSERT_EQ(bitmap.Width(), kWidth);
        EXPECT_EQ(std::memcmp(bitmap.Row(0), expected.Row(0), size_t{kWidth} * kHeight * 3), 0) << c.Name;
        if (c.Shifted) {
            EXPECT_TRUE(std::all_of(bitmap.Row(kHeight - 1), bitmap.Row(kHeight - 1) + bitmap.Pitch(),
                                    [](uint8_t v) { return v == 0; }));
        }
    }
}

TEST_F(JobMovieTest, ReadAheadHandsOutTheDirectPicturesInOrderOnly) {
    MakeJob(4);
    AddTrack("tone.avi");
    AddTrack("mute.avi");
    TImageEncoder encoder;
    // The second value equals three 4:2:0 pictures of the movie's size, 64 * 48 * 3 / 2 = 4608
    // bytes each.
    std::unique_ptr<TMovie> movie = BuildJobMovie(Job, {true, 3 * kWidth * kHeight * 3 / 2});
    std::vector<std::vector<uint8_t>> direct;
    // Direct reads, before any read-ahead starts, give the reference bytes for every frame.
    for (int64_t frame = 0; frame < movie->FrameCount(); ++frame) {
        TMoviePicture picture;
        movie->ReadPicture(encoder, frame, picture);
        direct.push_back(ImageBytes(*picture.Image));
    }
    // Two passes, as analysis and encoding read them, the second from a later frame on.
    for (const int64_t first : {int64_t{0}, int64_t{20}}) {
        movie->StartReadAhead(encoder, first, 0);
        for (int64_t frame = first; frame < movie->FrameCount(); ++frame) {
            TMoviePicture picture;
            movie->ReadPicture(encoder, frame, picture);
            ASSERT_EQ(ImageBytes(*picture.Image), direct[static_cast<size_t>(frame)]) << "frame " << frame;
        }
        TMoviePicture past;
        EXPECT_THROW(movie->ReadPicture(encoder, movie->FrameCount(), past), EMPEGEncodeJobMovieBuilderError);
    }
    // After starting at frame 10, frame 12 cannot follow frame 10: skipping 11 is refused with
    // "Can not read video".
    movie->StartReadAhead(encoder, 10, 5);
    TMoviePicture picture;
    movie->ReadPicture(encoder, 10, picture);
    try {
        movie->ReadPicture(encoder, 12, picture);
        FAIL() << "a frame out of order was read";
    } catch (const EMPEGEncodeJobMovieBuilderError& error) {
        EXPECT_STREQ(error.what(), "Can not read video");
    }
    // Once the read-ahead stops, frames may be read in any order again, and frame 12 matches its
    // direct read.
    movie->StopReadAhead();
    movie->ReadPicture(encoder, 12, picture);
    EXPECT_EQ(ImageBytes(*picture.Image), direct[12]);
}

// The planes of tone.y4m, frame by frame (after the stream header and each "FRAME\n").
std::vector<std::string> Y4MFrames(const std::string& file) {
    const std::string y4m = ReadFileBytes(file);
    // A 4:2:0 frame of 64x48 is 3072 luma bytes plus two 768-byte chroma planes: 4608 bytes.
    const size_t planes = size_t{kWidth} * kHeight * 3 / 2;
    std::vector<std::string> frames;
    // Each search resumes after the previous frame's planes, so pixel bytes that happen to spell
    // "FRAME" are not taken for a header; at most 25 frames are kept.
    for (size_t at = y4m.find("FRAME"); at != std::string::npos && frames.size() < 25; at = y4m.find("FRAME", at)) {
        at = y4m.find('\n', at) + 1;
        frames.push_back(y4m.substr(at, planes));
        at += planes;
    }
    return frames;
}

// The planes of an encoder image of width x height, tightly packed.
std::string PlaneBytes(const TMPEGVideo_YUVImage& image, int32_t width, int32_t height) {
    // Packs luma rows, then Cb rows, then Cr rows without the image's row padding, in the same
    // layout as a y4m frame, so the strings compare directly.
    std::string bytes;
    for (int32_t y = 0; y < height; ++y)
        bytes.append(reinterpret_cast<const char*>(image.LumaRow(y)), static_cast<size_t>(width));
    for (const bool cb : {true, false})
        for (int32_t y = 0; y < height / 2; ++y)
            bytes.append(reinterpret_cast<const char*>(cb ? image.CbRow(y) : image.CrRow(y)),
                         static_cast<size_t>(width / 2));
    return bytes;
}

TEST_F(JobMovieTest, PicturesThatNeedNothingKeepTheSourcesOwnPlanes) {
    // Checks that registration of the FFmpeg readers ran before any source is opened.
    ASSERT_TRUE(kFFmpegReaders);
    const std::vector<std::string> frames = Y4MFrames(Folder + "/tone.y4m");
    ASSERT_EQ(frames.size(), 25u);
    // late.mkv holds the same pictures, losslessly compressed, read by the FFmpeg readers.
    struct {
        const char* File;
        int32_t Brightness;
        bool Exact;
    } const cases[] = {{"tone.y4m", 0, true}, {"tone.y4m", 20, false}, {"late.mkv", 0, true}};
    TImageEncoder encoder;
    for (const auto& c : cases) {
        Job.SourceList.Clear();
        MakeJob(3);
        AddTrack(c.File).ColorCorrection.Brightness = c.Brightness;
        std::unique_ptr<TMovie> movie = BuildJobMovie(Job, {true, 1 << 20});
        ASSERT_EQ(movie->FrameCount(), 25);
        movie->StartReadAhead(encoder, 0, 0);
        int64_t exact = 0;
        for (int64_t frame = 0; frame < 25; ++frame) {
            TMoviePicture picture;
            movie->ReadPicture(encoder, frame, picture);
            const TMPEGVideo_YUVImage& image = *picture.Image;
            const std::string& source = frames[static_cast<size_t>(frame)];
            bool same = true;
            // Luma rows compare at the image's own row pointers against the packed y4m planes,
            // whose rows are 64 bytes apart.
            for (int32_t y = 0; y < kHeight && same; ++y)
                same = std::memcmp(image.LumaRow(y), source.data() + y * kWidth, kWidth) == 0;
            // In the y4m frame Cb starts at 64 * 48 = 3072 and Cr at 3072 * 5 / 4 = 3840, with
            // rows 32 bytes apart.
            for (int32_t y = 0; y < kHeight / 2 && same; ++y)
                same = std::memcmp(image.CbRow(y), source.data() + kWidth * kHeight + y * kWidth / 2, kWidth / 2) == 0 &&
                       std::memcmp(image.CrRow(y), source.data() + kWidth * kHeight * 5 / 4 + y * kWidth / 2,
                                   kWidth / 2) == 0;
            exact += same ? 1 : 0;
        }
        // All or none: untouched sources keep their own planes in every frame, while a brightness
        // change alters every frame.
        EXPECT_EQ(exact, c.Exact ? 25 : 0) << c.File << ", brightness " << c.Brightness;
    }
}

// Pictures that need only making smaller are scaled in YUV, plane by plane, from the source's own
// planes; a source whose matrix is BT.709 keeps the BGR route, which converts it to the encoder's.
TEST_F(JobMovieTest, PicturesThatOnlyShrinkAreScaledFromTheirPlanes) {
    ASSERT_TRUE(kFFmpegReaders);
    const std::vector<std::string> frames = Y4MFrames(Folder + "/tone.y4m");
    ASSERT_EQ(frames.size(), 25u);
    TempDir dir;
    const std::string hd = dir.File("bt709.mkv");
    // With -v error, Capture returning nothing is taken as success; the copy is re-encoded as ffv1
    // and tagged BT.709 throughout.
    ASSERT_EQ(Capture("ffmpeg -v error -nostdin -i " + Quote(Folder + "/tone.y4m") +
                      " -c:v ffv1 -colorspace bt709 -color_primaries bt709 -color_trc bt709 " + Quote(hd)),
              "");
    struct {
        std::string File;
        int32_t Width, Height;
        bool Planes; // the pictures are the source's planes, scaled
    } const cases[] = {{Folder + "/late.mkv", 32, 24, true}, {Folder + "/late.mkv", 48, 48, true},
                       {hd, 32, 24, false}, {hd, kWidth, kHeight, false}};
    for (const auto& c : cases) {
        Job.SourceList.Clear();
        MakeJob(3);
        Job.MPEG.Video.Width = c.Width;
        Job.MPEG.Video.Height = c.Height;
        TMPEGEncodeJob_Source& source = Job.SourceList.Add();
        source.SourceFileAccessIdentifier.SetNativePath(c.File);
        source.SourceRange.EndTime = -1;
        std::unique_ptr<TMovie> movie = BuildJobMovie(Job, {true, 1 << 20});
        ASSERT_EQ(movie->FrameCount(), 25);
        quillset::testing::TImageOnlyEncoder encoder(c.Width, c.Height, 4);
        movie->StartReadAhead(encoder, 0, 0);
        TYUV420PlaneScaler scaler;
        int64_t same = 0;
        for (int64_t frame = 0; frame < 25; ++frame) {
            TMoviePicture picture;
            movie->ReadPicture(encoder, frame, picture);
            const std::string& own = frames[static_cast<size_t>(frame)];
            std::vector<uint8_t> expected;
            // The expected picture is the y4m frame scaled with the same plane scaler; equality
            // shows the plane route was taken.
            scaler.Scale(expected, c.Width, c.Height, std::vector<uint8_t>(own.begin(), own.end()), kWidth, kHeight);
            same += PlaneBytes(*picture.Image, c.Width, c.Height) == std::string(expected.begin(), expected.end());
        }
        EXPECT_EQ(same, c.Planes ? 25 : 0) << c.File << " to " << c.Width << "x" << c.Height;
    }
}

// The decoder's planes lent for scaling are the bytes the copying read gives, taken row by row
// at the decoder's pitch (72 pixels: rows lie wider apart than their width); frames outside the
// source lend nothing.
TEST_F(JobMovieTest, LentPlanesAreTheCopiedPlanes) {
    ASSERT_TRUE(kFFmpegReaders);
    TempDir dir;
    const std::string file = dir.File("wide.mp4");
    // 0.4 s at 25 fps gives 10 frames, numbered 0 to 9, so frame 10 lies outside the source.
    ASSERT_EQ(Capture("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=72x48:rate=25 -t 0.4 -c:v libx264 "
                      "-pix_fmt yuv420p " + Quote(file)),
              "");
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(file);
    TVideoReader reader(identifier, ReaderFlag_NotSequence);
    const int32_t w = reader.GetInfo().Width, h = reader.GetInfo().Height;
    ASSERT_EQ(w, 72);
    int32_t widest = 0;
    for (int64_t frame = 0; frame < 10; ++frame) {
        std::vector<uint8_t> copied, lent;
        // The copying read fills copied with packed planes; UseYUV420Frame lends the decoder's
        // planes to the callback instead.
        ASSERT_TRUE(reader.ReadYUV420Frame(copied, frame)) << frame;
        ASSERT_TRUE(reader.UseYUV420Frame(frame, [&](const TVF_YUV420Planes& planes) {
            for (int plane = 0; plane < 3; ++plane) {
                const int32_t width = plane == 0 ? w : w / 2, rows = plane == 0 ? h : h / 2;
                // Records how far a plane's pitch exceeds its width; the test later requires this
                // to be above zero so the row skipping is exercised.
                widest = std::max(widest, planes.Pitches[plane] - width);
                for (int32_t y = 0; y < rows; ++y)
                    lent.insert(lent.end(), planes.Planes[plane] + static_cast<ptrdiff_t>(y) * planes.Pitches[plane],
                                planes.Planes[plane] + static_cast<ptrdiff_t>(y) * planes.Pitches[plane] + width);
            }
        })) << frame;
        EXPECT_EQ(lent, copied) << "frame " << frame;
    }
    EXPECT_GT(widest, 0) << "the decoder's rows were as wide as the picture: the pitch went untested";
    bool used = false;
    // For a frame outside the source the call returns false and the callback never runs.
    EXPECT_FALSE(reader.UseYUV420Frame(10, [&](const TVF_YUV420Planes&) { used = true; }));
    EXPECT_FALSE(used);
}

TEST_F(JobMovieTest, SoundThatStartsLateStaysUnderItsPictures) {
    ASSERT_TRUE(kFFmpegReaders);
    MakeJob(3);
    AddTrack("late.mkv");
    std::unique_ptr<TMovie> movie = BuildJobMovie(Job, {false, 0});
    // One second of 48 kHz sound under 25 pictures at 25 fps, despite the sound's late start.
    ASSERT_EQ(movie->SampleCount(), kFrequency);
    std::vector<int16_t> sound(static_cast<size_t>(kFrequency) * 2);
    ASSERT_EQ(movie->ReadSamples(0, kFrequency, sound.data()), kFrequency);
    const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t s) { return std::abs(s) > 100; });
    // The index into the interleaved buffer is halved to give the sample frame.
    const int64_t first = (loud - sound.begin()) / 2;
    // The first loud sample must lie from 10 before to 48 after sample 14400; the upper slack
    // covers a sine rising from near zero.
    EXPECT_GE(first, 14400 - 10);
    EXPECT_LE(first, 14400 + 48); // the first samples of a sine start near zero
    // The last 100 sample frames are still loud, so the late start did not cut off the end of the
    // sound.
    EXPECT_TRUE(std::any_of(sound.end() - 200, sound.end(), [](int16_t s) { return std::abs(s) > 1000; }));
}

} // namespace
} // namespace quillset
