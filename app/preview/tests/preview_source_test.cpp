// Preview pictures are the encode run's pictures: a source or track frame read at random, after
// jumps back and forth and next-frame steps, is byte for byte the picture a sequential read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/job_movie_builder.h"
#include "app/preview/preview_source.h"
#include "app/track_builder.h"
#include "config/job/encode_job.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/reader/video_reader.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace quillset::testing;

const bool kFFmpegReaders = (RegisterFFmpegReaders(), true);

std::string Bytes(const TBitmap& bitmap) {
    return FormatText("%dx%d:", bitmap.Width(), bitmap.Height()) +
           std::string(reinterpret_cast<const char*>(bitmap.Row(0)), static_cast<size_t>(bitmap.Pitch()) *
                                                                          static_cast<size_t>(bitmap.Height()));
}

// Jumps that matter for groups of 50 pictures (the last picture of a group, the key picture, the
// B-pictures before and after it), next-frame steps, backward steps, then seeded random frames.
std::vector<int64_t> VisitOrder(int64_t count, uint32_t seed) {
    std::vector<int64_t> order = {49, 50, 51, 52, 53, 48, 0, 1, 2, count - 1, 99, 100, 98, 97, 10, 11, 12};
    std::mt19937 random(seed);
    for (int i = 0; i < 24; ++i)
        order.push_back(static_cast<int64_t>(random() % static_cast<uint32_t>(count)));
    order.erase(std::remove_if(order.begin(), order.end(), [count](int64_t f) { return f < 0 || f >= count; }),
                order.end());
    return order;
}

class PreviewSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "flock");
        static const std::string folder = MakeOnce(QS_PREVIEW_SOURCES_DIR, QS_PREVIEW_SOURCES_SCRIPT);
        ASSERT_FALSE(folder.empty()) << "see make.log of " << QS_PREVIEW_SOURCES_DIR;
        Folder = folder;
    }

    // Every picture of a source as the encode run's reader gives it, read in order.
    static std::vector<std::string> SequentialPictures(const std::string& path) {
        static std::map<std::string, std::vector<std::string>> known;
        std::vector<std::string>& pictures = known[path];
        if (!pictures.empty())
            return pictures;
        TVFS_FileAccessIdentifier identifier;
        identifier.SetNativePath(path);
        TVideoReader reader(identifier, ReaderFlag_NotSequence);
        TBitmap bitmap;
        for (int64_t frame = 0; frame < reader.FrameCount(); ++frame) {
            EXPECT_TRUE(reader.ReadFrame(bitmap, frame)) << path << " frame " << frame;
            pictures.push_back(Bytes(bitmap));
        }
        return pictures;
    }

    std::string Folder;
};

TEST_F(PreviewSourceTest, PicturesAtRandomFramesAreTheSequentialOnes) {
    for (const char* file : {"gop50.mp4", "gop50.mkv", "dv.avi"}) {
        SCOPED_TRACE(file);
        const std::string path = Folder + "/" + file;
        const std::vector<std::string> expected = SequentialPictures(path);
        TPreviewSource source(path);
        ASSERT_EQ(source.FrameCount(), static_cast<int64_t>(expected.size()));
        TPreviewFrame read;
        for (int64_t frame : VisitOrder(source.FrameCount(), 19)) {
            source.ReadFrame(frame, read);
            EXPECT_TRUE(read.Read) << "frame " << frame;
            EXPECT_EQ(read.SourceFrame, frame);
            EXPECT_TRUE(Bytes(read.Picture) == expected[static_cast<size_t>(frame)]) << "frame " << frame;
        }
    }
}

TEST_F(PreviewSourceTest, SourceFactsComeFromTheFile) {
    TPreviewSource movie(Folder + "/gop50.mp4");
    EXPECT_EQ(movie.FrameCount(), 150);
    EXPECT_DOUBLE_EQ(movie.FrameRate(), 25.0);
    TPreviewSource dv(Folder + "/dv.avi");
    EXPECT_NEAR(dv.FrameRate(), 30000.0 / 1001, 1e-9);
    // NTSC DV: 720 × 480 samples of 8:9 (as the file says), shown 4:3.
    const TPreviewAspect aspect = dv.GetDisplayAspect();
    ASSERT_TRUE(aspect.Valid());
    EXPECT_EQ(int64_t{aspect.Numerator} * 3, int64_t{aspect.Denominator} * 4);
}

// One track of a job as the wizard edits it, and the pictures the encode run reads for it.
struct TTrackCase {
    const char* Name;
    const char* File;
    int32_t StreamType; // 0: MPEG-1, 1: MPEG-2
    int32_t Width, Height, FrameRateCode;
    bool Interlaced, TopFieldFirst;
    TVideoFilter_DeinterlaceType Deinterlace;
    bool Filters; // clipping, colour correction and noise reduction
    std::vector<std::pair<double, double>> SubRanges; // start, length in seconds
};

class PreviewTrackTest : public PreviewSourceTest, public ::testing::WithParamInterface<TTrackCase> {
protected:
    void MakeJob(const TTrackCase& c) {
        Job.MPEG.Video.StreamType = static_cast<TMPEGVideoEncoder_StreamType>(c.StreamType);
        Job.MPEG.Video.Width = c.Width;
        Job.MPEG.Video.Height = c.Height;
        Job.MPEG.Video.FrameRate = c.FrameRateCode;
        Job.MPEG.Video.AspectRatio = 2;
        Job.MPEG.Audio.SamplingFrequency = 48000;
        TMPEGEncodeJob_Source& source = Job.SourceList.Add();
        source.SourceFileAccessIdentifier.SetNativePath(Folder + "/" + c.File);
        source.SourceRange.StartTime = 0.2;
        source.SourceRange.EndTime = -1;
        for (const auto& [start, length] : c.SubRanges) {
            TMPEGEncodeJob_Source_SubRange& sub = source.SourceRange.SubRangeList.Add();
            sub.StartTime = start;
            sub.Length = length;
        }
        source.InterlaceImage = c.Interlaced;
        source.TopFieldFirst = c.TopFieldFirst;
        source.Deinterlace = c.Deinterlace;
        if (c.Filters) {
            source.Clipping.Enabled = true;
            source.Clipping.Left = 8;
            source.Clipping.Top = 6;
            source.Clipping.Right = 4;
            source.ColorCorrection.Enabled = true;
            source.ColorCorrection.Brightness = 12;
            source.ColorCorrection.Contrast = -8;
            source.NoiseReduction.Enabled = true;
            source.NoiseReduction.Power = MPEGEncodeJob_Source_Video_NoiseReduction_Power_Middle;
        }
    }

    // The track's pictures as the encode run reads them: the job's movie, given the coded picture's
    // format, read frame after frame.
    std::vector<std::string> EncodeRunPictures() {
        TMPEGEncodeJob_MovieBuilder movie(Job, {false, 0});
        const TMPEGEncodeJob_PictureFormat format = PreviewPictureFormat(Job);
        movie.SetPictureFormat({static_cast<double>(format.FrameRate), format.Width, format.Height,
                                format.FieldBased, true});
        TMPEGEncodeJob_TrackBuilder& track = movie.GetTrackBuilder(0);
        std::vector<std::string> pictures;
        TBitmap bitmap;
        for (int64_t frame = 0; frame < track.FrameCount(); ++frame) {
            TMPEGEncodeJob_MoviePicture record;
            record.Frame = frame;
            record.Bitmap = &bitmap;
            track.ReadPicture(record);
            pictures.push_back(Bytes(bitmap));
        }
        return pictures;
    }

    TMPEGEncodeJob Job;
};

TEST_P(PreviewTrackTest, FilteredAndSourcePicturesAreTheEncodeRunsAtAnyFrame) {
    const TTrackCase& c = GetParam();
    MakeJob(c);
    const std::vector<std::string> expected = EncodeRunPictures();
    const std::vector<std::string> source = SequentialPictures(Folder + "/" + c.File);
    TPreviewTrack track(Job, 0);
    ASSERT_EQ(track.FrameCount(), static_cast<int64_t>(expected.size()));
    TPreviewFrame filtered;
    TPreviewFrame unfiltered;
    for (int64_t frame : VisitOrder(track.FrameCount(), 7)) {
        track.ReadFrame(frame, true, filtered);
        EXPECT_TRUE(Bytes(filtered.Picture) == expected[static_cast<size_t>(frame)]) << "filtered frame " << frame;
        track.ReadFrame(frame, false, unfiltered);
        ASSERT_GE(unfiltered.SourceFrame, 0) << "frame " << frame;
        EXPECT_EQ(unfiltered.SourceFrame, filtered.SourceFrame);
        EXPECT_TRUE(Bytes(unfiltered.Picture) == source[static_cast<size_t>(unfiltered.SourceFrame)])
            << "source picture of frame " << frame;
    }

    // The wizard changes the settings: the next pictures follow them.
    Job.SourceList[0].ColorCorrection.Enabled = true;
    Job.SourceList[0].ColorCorrection.Brightness = 40;
    Job.SourceList[0].SourceRange.StartTime = 0.6;
    EXPECT_TRUE(track.Update(Job, 0));
    EXPECT_FALSE(track.Update(Job, 0));
    const std::vector<std::string> changed = EncodeRunPictures();
    ASSERT_EQ(track.FrameCount(), static_cast<int64_t>(changed.size()));
    for (int64_t frame : {int64_t{5}, int64_t{0}, track.FrameCount() - 1}) {
        track.ReadFrame(frame, true, filtered);
        EXPECT_TRUE(Bytes(filtered.Picture) == changed[static_cast<size_t>(frame)]) << "changed frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, PreviewTrackTest,
    ::testing::Values(
        // 25 pictures/s mapped onto 29.97, two sub-ranges, every filter (3D noise reduction reads
        // the neighbours).
        TTrackCase{"H264RateMappedFiltered", "gop50.mp4", 1, 352, 288, 4, false, true, VideoFilter_Deinterlace_None,
                   true, {{0.4, 1.6}, {3.0, 2.2}}},
        // Interlaced DV, a deinterlace type that reads the neighbours, scaled to a field-based
        // MPEG-2 picture.
        TTrackCase{"DVDeinterlacedByNeighbours", "dv.avi", 1, 720, 480, 4, true, false,
                   VideoFilter_Deinterlace_BottomFieldEx, false, {}},
        // The reader's field pictures: twice the source's rate onto MPEG-1 at 29.97.
        TTrackCase{"DVFieldPictures", "dv.avi", 0, 352, 240, 4, true, false, VideoFilter_Deinterlace_Field_Double,
                   false, {}}),
    [](const ::testing::TestParamInfo<TTrackCase>& param) { return std::string(param.param.Name); });

} // namespace
} // namespace quillset
