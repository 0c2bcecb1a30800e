// YUV4MPEG2 ("Y4M") input: the uncompressed picture stream of mjpegtools and ffmpeg.
//
// A stream is one header line "YUV4MPEG2 W.. H.. F..:.. I. A..:.. C..." followed by frames, each
// a "FRAME" line (with optional parameters) and the planes Y, Cb, Cr. 4:2:0 (every siting),
// 4:2:2, 4:4:4 and mono 8-bit pictures are read; the reader turns them into the chroma format
// the encoder asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/exceptions.h"

namespace quillset {

class TLargeStream;
class TMPEGVideo_YUVImage;

// A damaged or unsupported YUV4MPEG2 stream; the message says what is wrong.
class EY4MError : public Exception {
public:
    using Exception::Exception;
};

// The stream ends inside a frame: the frames before it are whole.
class EY4MTruncatedError : public EY4MError {
public:
    using EY4MError::EY4MError;
};

enum class TY4MChroma : uint8_t { Yuv420, Yuv422, Yuv444, Mono };
enum class TY4MInterlace : uint8_t { Progressive, TopFieldFirst, BottomFieldFirst, Mixed };

struct TY4MHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RateNumerator = 0;   // 0/0 when the stream gives no rate
    int32_t RateDenominator = 0;
    int32_t AspectNumerator = 0; // pixel aspect; 0:0 unknown
    int32_t AspectDenominator = 0;
    TY4MInterlace Interlace = TY4MInterlace::Progressive;
    TY4MChroma Chroma = TY4MChroma::Yuv420;

    // Pictures per second, 0 when unknown.
    double FrameRate() const;
    // Bytes of one frame's planes.
    int64_t FrameBytes() const;
};

// Parses the header line (without the trailing newline). Raises EY4MError.
TY4MHeader ParseY4MHeader(const std::string& line);

class TY4MReader {
public:
    // Reads the header from the stream's current position. The stream is read front to back
    // only, so standard input works; it is not owned. Errors name fileName when it is given.
    explicit TY4MReader(TLargeStream& stream, const std::string& fileName = std::string());

    const TY4MHeader& Header() const { return HeaderInfo; }

    // The number of frames when the stream's size is known (a file), else -1.
    int64_t FrameCountHint() const { return FrameCount; }

    // Reads the next frame into image, converting its chroma to the image's format (4:2:0 or
    // 4:2:2) and clearing the margin when the image is larger. Returns false at the end of the
    // stream; a frame cut short raises EY4MTruncatedError "Truncated YUV4MPEG2 frame ...".
    bool ReadFrame(TMPEGVideo_YUVImage& image);

    int64_t FramesRead() const { return Frames; }

    // The field order of the frame read last: in a mixed stream ("Im") the frame's own
    // ("FRAME Itpi", "FRAME Ibii", "FRAME I1pp" ...; top field first when it gives none), else the
    // header's.
    TY4MInterlace FrameInterlace() const { return LastInterlace; }

    // With `on`, frames recorded bottom field first are delivered top field first, as field-based
    // coding needs them: every line moves up by one, so that the first field in time becomes the
    // top field, and the last line is black.
    void SetTopFieldFirstOutput(bool on) { TopFieldFirstOutput = on; }
    // The number of frames moved so far.
    int64_t FramesMovedUp() const { return MovedUp; }

private:
    // A line of at most `limit` bytes; one that does not begin with `start` is returned as soon as
    // that shows.
    std::string ReadLine(size_t limit, bool& atEnd, const char* start);
    std::string Named(const std::string& message) const;
    void StoreFrame(TMPEGVideo_YUVImage& image) const;

    TLargeStream& Stream;
    std::string FileName;
    TY4MHeader HeaderInfo;
    int64_t FrameCount = -1;
    int64_t Frames = 0;
    TY4MInterlace LastInterlace = TY4MInterlace::Progressive;
    bool TopFieldFirstOutput = false;
    int64_t MovedUp = 0;
    std::vector<uint8_t> FrameBuffer;
};

} // namespace quillset
