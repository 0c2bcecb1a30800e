// Preview pictures for the wizard: the picture of a source frame or of a track frame, exactly the
// one the encode run reads for that frame, scaled to fit a box on the page with the right display
// aspect and encoded for the browser.
//
// One service per wizard session. It is thread-safe: the web server's threads may ask at the same
// time (requests for one source wait for each other; the plug-in layer serialises the reads). A
// source is opened (and indexed) once and kept open in a small cache by its path, so that the next
// picture costs one seek, or one decode when it is the next frame; sources not asked for a while
// are closed. The pictures shown last are kept as well: a picture asked for again costs nothing.
//
// While a slider is dragged the page may ask for a quick picture first (TPreviewMode::Quick): a
// picture of the same group of pictures that costs no long decode (the nearest one shown already,
// else the group's key picture), marked as not exact; it then asks for the exact picture when the
// slider stops. Reading the key picture is no lost work: the exact picture's decode starts there
// and goes on from it. A request that waits for a source still reading an earlier picture is
// dropped (EPreviewSuperseded) when a later request of the same view arrives meanwhile and asks
// for that (DropWhenSuperseded); the picture being decoded is finished, and the decoder stays
// where it stopped for the next one.
//
// Pictures go to the browser as JPEG (libjpeg-turbo): a few milliseconds to encode and tens of
// kilobytes for a 1080p frame shown at 960 × 540, where PNG takes ten times the time and the bytes
// and BMP a megabyte and more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "source/bgr_picture.h"
#include "stream/exceptions.h"

namespace quillset {

class TMPEGEncodeJob;

// A picture that cannot be shown: the message says which source and why, e.g.
// "'clip.mp4': frame 900 is past the end (the source has 750 frames)".
class EPreviewError : public Exception {
public:
    using Exception::Exception;
};

// The request was dropped: a later one of the same view came while it waited.
class EPreviewSuperseded : public EPreviewError {
public:
    using EPreviewError::EPreviewError;
};

enum class TPreviewMode : uint8_t {
    Exact, // the picture of the frame asked for
    Quick, // a picture of the same group of pictures that is at hand or cheap (Exact is false)
};

struct TPreviewRequest {
    TPreviewMode Mode = TPreviewMode::Exact;
    // Dropped with EPreviewSuperseded when a later request of the same source (track) and view
    // (raw or filtered) with this flag arrives before this one starts reading.
    bool DropWhenSuperseded = false;
};

struct TPreviewOptions {
    // Sources kept open at most; the one used longest ago is closed first.
    int32_t MaxOpenSources = 4;
    // A source not asked for this long is closed.
    std::chrono::milliseconds IdleTime = std::chrono::seconds(120);
    // Display pictures kept per source (the last ones shown).
    int32_t MaxCachedPictures = 24;
    // JPEG quality, 1 .. 100.
    int32_t JpegQuality = 85;
    // Called before a picture is read from its source (the frame), with the source held: lets a
    // test keep a read going while other requests arrive.
    std::function<void(int64_t frame)> BeforeRead;
};

// The display aspect of a picture (width : height as the viewer sees it).
struct TPreviewAspect {
    int32_t Numerator = 0;
    int32_t Denominator = 0;
    bool Valid() const { return Numerator > 0 && Denominator > 0; }
};

struct TPreviewPicture {
    // The picture as shown: 24-bit BGR, at most the box asked for, in the display aspect.
    TBGRPicture Picture;
    // Picture encoded for the browser, and its media type ("image/jpeg").
    std::vector<uint8_t> Encoded;
    std::string MediaType;
    // The frame shown: a source frame (GetSourcePicture) or a track frame (GetTrackPicture).
    int64_t Frame = 0;
    // The frame asked for, and whether the picture is its own: false for a quick picture of
    // another frame (Frame) that stands in for it until the exact one comes.
    int64_t AskedFrame = 0;
    bool Exact = true;
    // The frames there are (source frames or track frames) and their rate (frames per second).
    int64_t FrameCount = 0;
    double FrameRate = 0;
    // Seconds of the frame from the first one (frame / rate; a source of variable rate is shown
    // on the even grid of its nominal rate, as the encode run reads it).
    double Time = 0;
    // The source frame behind the picture (the frame itself for source pictures).
    int64_t SourceFrame = 0;
    // The size of the picture before it was scaled for display (the source's size, or the
    // template's for a filtered track picture), and the aspect it is shown in.
    int32_t FullWidth = 0;
    int32_t FullHeight = 0;
    TPreviewAspect DisplayAspect;
    // False when the source could not deliver the picture (damage): it is black, as the encode
    // run codes it. A filtered track picture is always marked read: the track builder paints what
    // it cannot read black without saying so.
    bool Read = true;
};

class TPreviewService {
public:
    explicit TPreviewService(const TPreviewOptions& options = {});
    ~TPreviewService();
    TPreviewService(const TPreviewService&) = delete;
    TPreviewService& operator=(const TPreviewService&) = delete;

    // Source frame `frame` of the file at `path` (a native path, as the wizard's file browser gives
    // it), opened through the reader plug-ins as a job source is, fitted into maxWidth × maxHeight.
    // Raises EPreviewError for a source that does not open, has no pictures, or a frame outside
    // 0 .. FrameCount - 1, and for a box smaller than 1 × 1.
    TPreviewPicture GetSourcePicture(const std::string& path, int64_t frame, int32_t maxWidth, int32_t maxHeight,
                                     const TPreviewRequest& request = {});

    // Track frame `trackFrame` of the job's track `trackIndex` (its source, range, sub-ranges and
    // rate mapping as the encode run reads them). filtered: through the track's filter chain
    // (deinterlace, clipping, colour correction, noise reduction, resize to the template's size)
    // and shown in the template's display aspect; else the source picture of that frame as it is.
    // The job is read during the call only; its settings may change between calls. Raises
    // EPreviewError as GetSourcePicture does, and for a track that does not exist.
    TPreviewPicture GetTrackPicture(const TMPEGEncodeJob& job, int32_t trackIndex, int64_t trackFrame, bool filtered,
                                    int32_t maxWidth, int32_t maxHeight, const TPreviewRequest& request = {});

    // Closes every source (the wizard's project was closed); the next request opens them again.
    void CloseAll();
    // The sources open now (for tests and the wizard's status).
    int32_t OpenSourceCount() const;
    // The requests waiting for a source that another request is reading.
    int32_t WaitingRequestCount() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> Impl;
};

} // namespace quillset
