// What the preview reads pictures from: a source file opened through the reader plug-ins as a job
// source is (TPreviewSource), or one track of a job read by the encode run's own track builder
// (TPreviewTrack). Both keep their source open and their decoder where it stopped, so that the
// next frame costs one decode. Neither is thread-safe; the service locks them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/preview/preview_service.h"
#include "app/track_builder.h"
#include "config/job/bitmap.h"
#include "config/job/encode_job_source.h"
#include "source/reader/video_reader.h"

namespace quillset {

class TMPEGEncodeJob;

// A picture as read, before it is scaled for display.
struct TPreviewFrame {
    TBitmap Picture;
    int64_t SourceFrame = -1; // the frame's picture number in the source file (-1: outside it)
    bool Read = false;        // false: black, the source could not deliver it
};

class TPreviewSource {
public:
    // Opens the native file at path; raises EPreviewError when its pictures cannot be read.
    explicit TPreviewSource(const std::string& path);

    const std::string& GetName() const { return Name; }
    int64_t FrameCount() const { return Reader->FrameCount(); }
    double FrameRate() const { return static_cast<double>(Reader->GetInfo().FrameRate); }
    // The display aspect the source gives (invalid: square pixels).
    TPreviewAspect GetDisplayAspect() const { return Aspect; }

    // The source's picture of frame 0 .. FrameCount - 1, as the encode run's reader gives it
    // (EPreviewError for other frames).
    void ReadFrame(int64_t frame, TPreviewFrame& result);
    // The file's picture number of a frame (-1: none) and the key picture decoding of a file
    // picture starts from (-1: the reader does not say).
    int64_t FileFrameOf(int64_t frame) const;
    int64_t KeyFileFrameOf(int64_t fileFrame) const;

private:
    std::string Name;
    std::unique_ptr<TVideoReader> Reader;
    TPreviewAspect Aspect;
};

class TPreviewTrack {
public:
    // Track `index` of the job; raises EPreviewError when there is no such track or its source's
    // pictures cannot be read.
    TPreviewTrack(const TMPEGEncodeJob& job, int32_t index);
    ~TPreviewTrack();

    // Whether this track reads the same file as the job's track `index` does now (the settings
    // may differ: Update takes them).
    bool SameFile(const TMPEGEncodeJob& job, int32_t index) const;
    // Takes the job's settings of the track and of the movie; true when they changed.
    bool Update(const TMPEGEncodeJob& job, int32_t index);

    int64_t FrameCount() const { return Builder->FrameCount(); }
    double FrameRate() const { return static_cast<double>(Builder->GetFrameRate()); }
    // The display aspect of the filtered pictures (the template's) and of the source's own.
    TPreviewAspect GetFilteredAspect() const { return FilteredAspect; }
    TPreviewAspect GetSourceAspect() const { return SourceAspect; }

    // Track frame 0 .. FrameCount - 1: filtered, the picture the encode run codes (before its
    // conversion to YUV); else the source's own picture of that frame. EPreviewError for other
    // frames.
    void ReadFrame(int64_t frame, bool filtered, TPreviewFrame& result);
    // As TPreviewSource's, for track frames.
    int64_t FileFrameOf(int64_t frame) const;
    int64_t KeyFileFrameOf(int64_t fileFrame) const;

private:
    std::string Name;
    TMPEGEncodeJob_Source Source; // the builder reads it
    TMPEGEncodeJob_PictureFormat Format;
    std::unique_ptr<TMPEGEncodeJob_TrackBuilder> Builder;
    TPreviewAspect FilteredAspect;
    TPreviewAspect SourceAspect;
};

// The picture format the encode run gives a job's tracks.
TMPEGEncodeJob_PictureFormat PreviewPictureFormat(const TMPEGEncodeJob& job);

} // namespace quillset
