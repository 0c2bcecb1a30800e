// The preview service as the wizard uses it: pictures fitted into a box in their display aspect,
// JPEG for the browser, the frame's facts, sources kept open and closed, clear messages for what
// cannot be shown.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/preview_display.h"
#include "app/preview/preview_service.h"
#include "config/job/encode_job.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "tests/support/stream_oracles.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using namespace quillset::testing;

// Registers the FFmpeg readers during static initialisation, before any test opens a file. The
// bool exists only so that the call runs.
const bool kFFmpegReaders = (RegisterFFmpegReaders(), true);

// Worked examples. For 1920 x 1080 shown 16:9 in 480 x 120, the height limits, and 120 * 16 / 9 =
// 213.3 gives 213. For 720 x 480 shown 4:3, the width shrinks to 640 so the height stays 480. For
// 720 x 576 shown 16:9, 576 * 16 / 9 = 1024.
TEST(PreviewDisplayTest, PicturesFitTheBoxInTheirDisplayAspect) {
    struct TCase {
        int32_t Width, Height;
        TPreviewAspect Aspect;
        int32_t MaxWidth, MaxHeight;
        TPreviewSize Expected;
    } const cases[] = {
        {1920, 1080, {}, 960, 540, {960, 540}},        // square pixels, halved
        {1920, 1080, {}, 640, 640, {640, 360}},        // the width limits
        {1920, 1080, {16, 9}, 480, 120, {213, 120}},   // the height limits
        {720, 480, {4, 3}, 2000, 2000, {640, 480}},    // NTSC DV: never taller than it is
        {720, 576, {16, 9}, 2000, 2000, {1024, 576}},  // wide PAL: wider than stored
        {352, 288, {}, 960, 540, {352, 288}},          // small pictures are not enlarged
        {352, 240, {4, 3}, 960, 540, {320, 240}},
        {720, 576, {4, 3}, 1, 1, {1, 1}},              // the smallest box
        {4000, 10, {}, 100, 100, {100, 1}},            // at least one line
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(FormatText("%dx%d aspect %d:%d in %dx%d", c.Width, c.Height, c.Aspect.Numerator,
                                c.Aspect.Denominator, c.MaxWidth, c.MaxHeight));
        EXPECT_EQ(FitPreviewSize(c.Width, c.Height, c.Aspect, c.MaxWidth, c.MaxHeight), c.Expected);
    }
}

// For MPEG-2 the code names the display aspect directly. For MPEG-1 the expected value divides the
// width by the height times the code's pixel ratio. Codes 1 (MPEG-2), 0 and 15 (MPEG-1) give
// square pixels.
TEST(PreviewDisplayTest, TemplatesGiveTheDisplayAspectOfTheirCode) {
    struct TCase {
        TMPEGVideoEncoder_StreamType Type;
        int32_t Width, Height, Code;
        double Expected; // width / height as seen; 0: square pixels
    } const cases[] = {
        {MPEGVideoEncoder_StreamType_MPEG2, 720, 576, 2, 4.0 / 3},
        {MPEGVideoEncoder_StreamType_MPEG2, 720, 480, 3, 16.0 / 9},
        {MPEGVideoEncoder_StreamType_MPEG2, 720, 576, 4, 2.21},
        {MPEGVideoEncoder_StreamType_MPEG2, 720, 576, 1, 0},
        {MPEGVideoEncoder_StreamType_MPEG1, 352, 288, 8, 352 / (288 * 0.9157)}, // Video-CD PAL: 4:3
        {MPEGVideoEncoder_StreamType_MPEG1, 352, 240, 12, 352 / (240 * 1.0950)}, // Video-CD NTSC: 4:3
        {MPEGVideoEncoder_StreamType_MPEG1, 352, 240, 0, 0},
        {MPEGVideoEncoder_StreamType_MPEG1, 352, 240, 15, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(FormatText("type %d %dx%d code %d", c.Type, c.Width, c.Height, c.Code));
        TMPEGVideoConfig video;
        video.StreamType = c.Type;
        video.Width = c.Width;
        video.Height = c.Height;
        video.AspectRatio = c.Code;
        const TPreviewAspect aspect = TemplateDisplayAspect(video);
        if (c.Expected == 0) {
            EXPECT_FALSE(aspect.Valid());
            continue;
        }
        ASSERT_TRUE(aspect.Valid());
        // The aspect is a fraction of integers, so the comparison allows a small tolerance.
        EXPECT_NEAR(static_cast<double>(aspect.Numerator) / aspect.Denominator, c.Expected, 1e-4);
    }
}

class PreviewServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QS_REQUIRE_TOOLS("ffmpeg", "flock");
        // Being static, the sources are made once per process and shared by every test of this
        // fixture. An empty folder means making them failed.
        static const std::string folder = MakeOnce(QS_PREVIEW_SOURCES_DIR, QS_PREVIEW_SOURCES_SCRIPT);
        ASSERT_FALSE(folder.empty()) << "see make.log of " << QS_PREVIEW_SOURCES_DIR;
        Folder = folder;
    }

    // The JPEG decoded: width, height and BGR pixels.
    static TBGRPicture DecodeJpeg(const std::vector<uint8_t>& jpeg) {
        // When the header cannot be read, the picture keeps its default size, so the caller's size
        // asserts fail.
        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        TBGRPicture picture;
        if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
            picture.Pixels.resize(static_cast<size_t>(width) * height * 3);
            // The output is packed BGR, with rows of width * 3 bytes and no padding, matching the
            // size of Pixels.
            if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), picture.Pixels.data(), width, width * 3, height,
                              TJPF_BGR, 0) == 0) {
                picture.Width = width;
                picture.Height = height;
            }
        }
        tjDestroy(decoder);
        return picture;
    }

    std::string Folder;
};

TEST_F(PreviewServiceTest, SourcePictureComesAsJpegWithTheFramesFacts) {
    TPreviewService service;
    const TPreviewPicture picture = service.GetSourcePicture(Folder + "/dv.avi", 30, 480, 480);
    EXPECT_EQ(picture.MediaType, "image/jpeg");
    EXPECT_EQ(picture.Frame, 30);
    EXPECT_EQ(picture.SourceFrame, 30);
    EXPECT_EQ(picture.FrameCount, 45);
    EXPECT_NEAR(picture.FrameRate, 30000.0 / 1001, 1e-9);
    // At 30000/1001 frames per second, frame 30 starts at 30 * 1001 / 30000 = 1.001 s.
    EXPECT_NEAR(picture.Time, 30 * 1001 / 30000.0, 1e-9);
    EXPECT_EQ(picture.FullWidth, 720);
    EXPECT_EQ(picture.FullHeight, 480);
    EXPECT_TRUE(picture.Read);
    // 720 × 480 shown 4:3 in a 480 × 480 box.
    EXPECT_EQ(picture.Picture.Width, 480);
    EXPECT_EQ(picture.Picture.Height, 360);
    const TBGRPicture decoded = DecodeJpeg(picture.Encoded);
    ASSERT_EQ(decoded.Width, 480);
    ASSERT_EQ(decoded.Height, 360);
    // The JPEG is the picture, up to its coding: a small mean difference, and a picture that is
    // not flat (the decoded photograph, not black).
    double difference = 0;
    int minimum = 255, maximum = 0;
    for (size_t i = 0; i < decoded.Pixels.size(); ++i) {
        // The mean absolute difference per byte must stay below 4, and the source picture's range
        // must exceed 100, so a flat or black frame fails.
        difference += std::abs(decoded.Pixels[i] - picture.Picture.Pixels[i]);
        minimum = std::min<int>(minimum, picture.Picture.Pixels[i]);
        maximum = std::max<int>(maximum, picture.Picture.Pixels[i]);
    }
    EXPECT_LT(difference / static_cast<double>(decoded.Pixels.size()), 4.0);
    EXPECT_GT(maximum - minimum, 100);

    // Asked again, the same picture; another box, the same frame scaled anew.
    const TPreviewPicture again = service.GetSourcePicture(Folder + "/dv.avi", 30, 480, 480);
    // The second request must give byte-identical JPEG data. The 160 x 160 box gives 160 x 120 by
    // the same 4:3 aspect.
    EXPECT_EQ(again.Encoded, picture.Encoded);
    const TPreviewPicture small = service.GetSourcePicture(Folder + "/dv.avi", 30, 160, 160);
    EXPECT_EQ(small.Picture.Width, 160);
    EXPECT_EQ(small.Picture.Height, 120);
}

TEST_F(PreviewServiceTest, TrackPictureIsShownInTheTemplatesAspect) {
    TMPEGEncodeJob job;
    job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    job.MPEG.Video.Width = 720;
    job.MPEG.Video.Height = 576;
    // Going by the expectations below, frame-rate code 3 gives 25 frames per second and aspect
    // code 3 gives 16:9.
    job.MPEG.Video.FrameRate = 3;
    job.MPEG.Video.AspectRatio = 3;
    job.MPEG.Audio.SamplingFrequency = 48000;
    TMPEGEncodeJob_Source& source = job.SourceList.Add();
    source.SourceFileAccessIdentifier.SetNativePath(Folder + "/gop50.mp4");
    source.SourceRange.StartTime = 2;
    source.SourceRange.EndTime = 4;
    TPreviewService service;
    const TPreviewPicture filtered = service.GetTrackPicture(job, 0, 10, true, 640, 640);
    // The range of 2 to 4 s at 25 frames per second gives 50 track frames. Track frame 10 is at
    // 0.4 s and is source frame 2 * 25 + 10 = 60.
    EXPECT_EQ(filtered.FrameCount, 50);
    EXPECT_DOUBLE_EQ(filtered.FrameRate, 25.0);
    EXPECT_DOUBLE_EQ(filtered.Time, 0.4);
    EXPECT_EQ(filtered.SourceFrame, 60);
    EXPECT_EQ(filtered.FullWidth, 720);
    EXPECT_EQ(filtered.FullHeight, 576);
    EXPECT_EQ(filtered.Picture.Width, 640);
    // The template's 720 x 576, shown 16:9 in a 640 box, gives 640 x 360.
    EXPECT_EQ(filtered.Picture.Height, 360);
    const TPreviewPicture unfiltered = service.GetTrackPicture(job, 0, 10, false, 640, 640);
    EXPECT_EQ(unfiltered.SourceFrame, 60);
    // The source's own pictures are 320 wide and shown 4:3 at 320 x 240, not enlarged to the box.
    EXPECT_EQ(unfiltered.FullWidth, 320);
    EXPECT_EQ(unfiltered.Picture.Width, 320);
    EXPECT_EQ(unfiltered.Picture.Height, 240);
    // Filtered and unfiltered reads of the track share one open source.
    EXPECT_EQ(service.OpenSourceCount(), 1);

    // A trim moves the frame: the picture kept for it is not shown again.
    job.SourceList[0].SourceRange.StartTime = 3;
    // With the start moved to 3 s, track frame 10 becomes source frame 3 * 25 + 10 = 85.
    EXPECT_EQ(service.GetTrackPicture(job, 0, 10, true, 640, 640).SourceFrame, 85);
}

// gop50.mp4 has its key pictures at frames 0, 50 and 100.
TEST_F(PreviewServiceTest, QuickPicturesStandInForFramesOfALongDecode) {
    const std::string path = Folder + "/gop50.mp4";
    TPreviewService reference;
    // The exact pictures come from a separate service, so what it has shown never affects the
    // service under test.
    auto exact = [&](int64_t frame) { return reference.GetSourcePicture(path, frame, 160, 120).Encoded; };
    const TPreviewRequest quick{TPreviewMode::Quick};
    struct TCase {
        std::vector<int64_t> ShownBefore; // exact pictures asked for first
        int64_t Asked;
        int64_t Shown; // the frame of the quick picture
    };
    const TCase cases[] = {
        {{}, 49, 0},       // the key picture of the frame's group
        {{}, 75, 50},      //
        {{}, 100, 100},    // a key picture is as quick as any
        {{}, 0, 0},        //
        {{60, 20}, 70, 60},    // the nearest picture shown already, within the group
        {{60, 65}, 62, 60},    // not one after the frame
        {{60}, 40, 0},     // nor one of another group
        {{70}, 70, 70},    // the exact picture kept
    };
    for (const TCase& c : cases) {
        TPreviewService service;
        // Each case gets a fresh service, so only its own earlier pictures are known.
        for (int64_t frame : c.ShownBefore)
            service.GetSourcePicture(path, frame, 160, 120);
        const TPreviewPicture picture = service.GetSourcePicture(path, c.Asked, 160, 120, quick);
        EXPECT_EQ(picture.Frame, c.Shown) << c.Asked;
        EXPECT_EQ(picture.AskedFrame, c.Asked);
        EXPECT_EQ(picture.Exact, c.Shown == c.Asked) << c.Asked;
        EXPECT_EQ(picture.SourceFrame, c.Shown);
        EXPECT_EQ(picture.Encoded, exact(c.Shown)) << c.Asked << ": not the picture of frame " << c.Shown;
        // The exact picture then comes, the same as read without the quick one first.
        const TPreviewPicture then = service.GetSourcePicture(path, c.Asked, 160, 120);
        EXPECT_TRUE(then.Exact);
        EXPECT_EQ(then.Frame, c.Asked);
        EXPECT_EQ(then.Encoded, exact(c.Asked)) << c.Asked;
    }

    // A track's frames: the quick picture is the track frame that shows the group's key picture.
    TMPEGEncodeJob job;
    job.MPEG.Video.Width = 352;
    job.MPEG.Video.Height = 288;
    job.MPEG.Video.FrameRate = 3;
    TMPEGEncodeJob_Source& source = job.SourceList.Add();
    source.SourceFileAccessIdentifier.SetNativePath(path);
    // At 25 frames per second, 1.6 s is source frame 40. Track frame 30 is then source frame 70,
    // whose group key is source frame 50, which is track frame 50 - 40 = 10.
    source.SourceRange.StartTime = 1.6; // source frame 40
    source.SourceRange.EndTime = 4;
    TPreviewService tracks;
    for (const bool filtered : {false, true}) {
        const TPreviewPicture picture = tracks.GetTrackPicture(job, 0, 30, filtered, 160, 120, quick);
        EXPECT_FALSE(picture.Exact);
        EXPECT_EQ(picture.Frame, 10) << filtered;
        EXPECT_EQ(picture.SourceFrame, 50) << filtered;
        const TPreviewPicture then = tracks.GetTrackPicture(job, 0, 30, filtered, 160, 120);
        EXPECT_TRUE(then.Exact);
        EXPECT_EQ(then.SourceFrame, 70) << filtered;
    }
}

TEST_F(PreviewServiceTest, ALaterRequestDropsTheOneStillWaiting) {
    const std::string path = Folder + "/gop50.mp4";
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, release = false;
    TPreviewOptions options;
    // Only the read of frame 10 blocks. It signals holding, then waits until the test sets
    // release, which keeps the first request busy while others arrive.
    options.BeforeRead = [&](int64_t frame) {
        if (frame != 10)
            return;
        std::unique_lock guard(lock);
        holding = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    };
    TPreviewService service(options);
    // Exact pictures, with the second field set, which the expected outcomes show may be dropped.
    const TPreviewRequest latest{TPreviewMode::Exact, true};
    auto waitFor = [&](int32_t count) {
        // Polls every millisecond for up to about 5 s, then asserts the count.
        for (int i = 0; i < 5000 && service.WaitingRequestCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(service.WaitingRequestCount(), count);
    };
    // The first is being read; the second waits; the third comes while it waits.
    std::vector<std::string> outcome(4);
    auto ask = [&](size_t i, int64_t frame) {
        try {
            const TPreviewPicture picture = service.GetSourcePicture(path, frame, 160, 120, latest);
            outcome[i] = FormatText("frame %lld", static_cast<long long>(picture.Frame));
        } catch (const EPreviewSuperseded&) {
            outcome[i] = "dropped";
        }
    };
    std::thread first(ask, 0, 10);
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return holding; });
    }
    std::thread second(ask, 1, 120);
    waitFor(1);
    std::thread third(ask, 2, 130);
    waitFor(2);
    // Requests that may not be dropped are never dropped.
    std::thread other([&] {
        outcome[3] = FormatText("frame %lld", static_cast<long long>(service.GetSourcePicture(path, 20, 160, 120).Frame));
    });
    waitFor(3);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    for (std::thread* thread : {&first, &second, &third, &other})
        thread->join();
    // The held first request completes, the waiting second one is dropped for the third, and the
    // other request is served.
    EXPECT_EQ(outcome[0], "frame 10");
    EXPECT_EQ(outcome[1], "dropped");
    EXPECT_EQ(outcome[2], "frame 130");
    EXPECT_EQ(outcome[3], "frame 20");
    EXPECT_EQ(service.WaitingRequestCount(), 0);
}

TEST_F(PreviewServiceTest, SourcesStayOpenUpToTheLimitAndCloseWhenIdle) {
    TPreviewOptions options;
    // A limit of two with three files opened must leave exactly two open.
    options.MaxOpenSources = 2;
    TPreviewService service(options);
    for (const char* file : {"gop50.mp4", "gop50.mkv", "dv.avi"})
        service.GetSourcePicture(Folder + "/" + file, 3, 64, 64);
    EXPECT_EQ(service.OpenSourceCount(), 2);

    options.IdleTime = std::chrono::milliseconds(50);
    TPreviewService idle(options);
    idle.GetSourcePicture(Folder + "/gop50.mp4", 3, 64, 64);
    // Polls every 20 ms, for up to about 5 s, until the 50 ms idle time has closed the source.
    for (int i = 0; i < 250 && idle.OpenSourceCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(idle.OpenSourceCount(), 0);
    // Closed sources open again.
    EXPECT_EQ(service.GetSourcePicture(Folder + "/gop50.mp4", 149, 64, 64).Frame, 149);
    service.CloseAll();
    EXPECT_EQ(service.OpenSourceCount(), 0);
}

TEST_F(PreviewServiceTest, ThreadsAskingAtOnceGetTheRightPictures) {
    TPreviewService reference;
    std::vector<std::vector<uint8_t>> expected;
    // Every seventh frame from 0 to 147 gives 22 reference pictures, made before any threads
    // start.
    for (int64_t frame = 0; frame < 150; frame += 7)
        expected.push_back(reference.GetSourcePicture(Folder + "/gop50.mp4", frame, 160, 120).Encoded);
    // Two threads read one movie (forward and backward), a third another source meanwhile.
    TPreviewService service;
    std::vector<std::string> failures(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < expected.size(); ++i) {
                // Thread 0 walks the frames forward and thread 1 backward, so the two often ask
                // for frames far apart in the same movie.
                const size_t k = t == 0 ? i : expected.size() - 1 - i;
                const int64_t frame = static_cast<int64_t>(k) * 7;
                if (service.GetSourcePicture(Folder + "/gop50.mp4", frame, 160, 120).Encoded != expected[k])
                    failures[static_cast<size_t>(t)] += FormatText(" %lld", static_cast<long long>(frame));
            }
        });
    threads.emplace_back([&] {
        // Meanwhile a third thread reads dv.avi backward from 44 to 0, four frames at a time.
        for (int64_t frame = 44; frame >= 0; frame -= 4)
            service.GetSourcePicture(Folder + "/dv.avi", frame, 160, 120);
    });
    for (std::thread& thread : threads)
        thread.join();
    // Each thread lists the frames whose bytes differed, so an empty total means every picture
    // matched.
    EXPECT_EQ(failures[0] + failures[1], "") << "frames that differ";
}

TEST_F(PreviewServiceTest, WhatCannotBeShownIsSaidClearly) {
    TMPEGEncodeJob job;
    job.SourceList.Add().SourceFileAccessIdentifier.SetNativePath(Folder + "/gop50.mp4");
    TMPEGEncodeJob sizeless;
    // With a width of 0, the track opens but its filtered read is refused by the size check.
    sizeless.MPEG.Video.Width = 0;
    sizeless.SourceList.Add().SourceFileAccessIdentifier.SetNativePath(Folder + "/dv.avi");
    struct TCase {
        const char* Name;
        std::function<void(TPreviewService&)> Ask;
        const char* Message; // a part of the message
    } const cases[] = {
        {"missing file", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/none.mp4", 0, 64, 64); },
         "'none.mp4': no such file"},
        {"folder", [&](TPreviewService& s) { s.GetSourcePicture(Folder, 0, 64, 64); }, "not a file"},
        {"MP4 cut before its index", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/cut.mp4", 0, 64, 64); },
         "cut.mp4"},
        {"sound only", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/sound.wav", 0, 64, 64); },
         "'sound.wav': the file holds sound only, no pictures to show"},
        {"past the end", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/gop50.mp4", 150, 64, 64); },
         "'gop50.mp4': frame 150 is past the end (the source has 150 frames, 0 to 149)"},
        {"before the start", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/gop50.mp4", -1, 64, 64); },
         "frame -1 is before the start"},
        {"still past its picture", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/still.png", 1, 64, 64); },
         "'still.png': frame 1 is past the end (the source has 1 frames, 0 to 0)"},
        {"empty box", [&](TPreviewService& s) { s.GetSourcePicture(Folder + "/gop50.mp4", 0, 0, 64); },
         "a picture cannot be shown in 0 x 64 pixels"},
        {"no such track", [&](TPreviewService& s) { s.GetTrackPicture(job, 1, 0, true, 64, 64); },
         "there is no track 2 (the job has 1)"},
        {"track frame past the end", [&](TPreviewService& s) { s.GetTrackPicture(job, 0, 1000000, true, 64, 64); },
         "frame 1000000 is past the end"},
        {"template without a size", [&](TPreviewService& s) { s.GetTrackPicture(sizeless, 0, 0, true, 64, 64); },
         "'dv.avi': the template's picture size 0 x"},
    };
    TPreviewService service;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Ask(service);
            ADD_FAILURE() << "no error";
        } catch (const EPreviewError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
    // Sources that did not open are not kept; the good ones still serve.
    EXPECT_EQ(service.OpenSourceCount(), 4);
    // still.png has one frame, so frame 0 reads even though frame 1 was refused.
    EXPECT_TRUE(service.GetSourcePicture(Folder + "/still.png", 0, 64, 64).Read);
}

TEST_F(PreviewServiceTest, CutMovieShowsWhatIsLeftToItsLastFrame) {
    TPreviewService service;
    const TPreviewPicture first = service.GetSourcePicture(Folder + "/cut.mkv", 0, 64, 64);
    // The cut file keeps more than 10 frames but fewer than the full movie's 150.
    ASSERT_GT(first.FrameCount, 10);
    EXPECT_LT(first.FrameCount, 150);
    // The last frame the count allows must still give a picture.
    const TPreviewPicture last = service.GetSourcePicture(Folder + "/cut.mkv", first.FrameCount - 1, 64, 64);
    EXPECT_EQ(last.Frame, first.FrameCount - 1);
    EXPECT_FALSE(last.Encoded.empty());
}

} // namespace
} // namespace quillset
