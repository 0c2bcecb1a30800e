// Seams for decoders that live outside the plug-in layer (the FFmpeg-backed target registers
// them at start-up, before the built-in plug-ins are registered):
//
// - a video chunk decoder for compressed video inside containers this program parses itself
//   (AVI): it pulls the chunks it needs from a TVideoChunkSource, so that it can go back to a
//   key frame and decode forward to any picture;
// - a picture file decoder for picture kinds the sequence reader does not read itself;
// - the openers of the movie, Video for Windows compatible and MPEG reader plug-ins ("DSHOW",
//   "VFWAVI", "MPEGDEC"), which are registered only when their opener is set.
//
// Nothing here links a decoder library; an empty hook means "not available".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/plugin/reader_plugin.h"

namespace quillset {

// The video stream of a container, chunk by chunk (chunk n holds frame n).
class TVideoChunkSource {
public:
    virtual ~TVideoChunkSource() = default;
    virtual int64_t GetFrameCount() = 0;
    // The nearest key frame at or before frame (frame itself for streams of key frames only);
    // -1 when there is none.
    virtual int64_t FindKeyFrame(int64_t frame) = 0;
    // The bytes of frame's chunk. An empty chunk is a dropped frame that repeats the picture
    // before it. False when the frame is outside the stream or its bytes cannot be read.
    virtual bool ReadChunk(int64_t frame, std::vector<uint8_t>& data, bool& keyFrame) = 0;
};

// How the container describes the stream: its BITMAPINFOHEADER (strf) with any extra data, the
// handler and the compression codes, the picture size (height as stored: negative top-down).
struct TVideoChunkFormat {
    std::vector<uint8_t> FormatBlock;
    uint32_t Handler = 0;     // strh fccHandler
    uint32_t Compression = 0; // biCompression
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t BitCount = 0;
    uint32_t Rate = 0; // frames per second = Rate / Scale
    uint32_t Scale = 0;
};

class TVideoChunkDecoder {
public:
    virtual ~TVideoChunkDecoder() = default;
    // Picture `frame` as 24-bit BGR, rows top-down, pitch bytes apart. The same picture for
    // the same frame whatever was decoded before. False when it cannot be decoded.
    virtual bool DecodeFrame(int64_t frame, uint8_t* bgr, int32_t pitch) = 0;
};

// Returns nullptr for formats it does not decode; may raise an error that says why a format it
// knows cannot be decoded. The source outlives the decoder.
using TVideoChunkDecoderFactory = std::unique_ptr<TVideoChunkDecoder> (*)(const TVideoChunkFormat& format,
                                                                           TVideoChunkSource& source);
void SetVideoChunkDecoderFactory(TVideoChunkDecoderFactory factory);
TVideoChunkDecoderFactory GetVideoChunkDecoderFactory();

// A decoded picture: 24-bit BGR, rows top-down, Width * 3 bytes each.
struct TBGRPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
};

// Decodes a whole picture file held in memory. Returns false when the bytes are no picture kind
// it knows; raises an error that says what is wrong with a damaged picture of a kind it knows.
using TPictureFileDecoder = bool (*)(const uint8_t* data, size_t size, TBGRPicture& picture);
void SetPictureFileDecoder(TPictureFileDecoder decoder);
TPictureFileDecoder GetPictureFileDecoder();

// The readers behind "DSHOW" (any movie file), "VFWAVI" (AVI files through a general movie
// reader) and "MPEGDEC" (MPEG program, system and Video-CD files and elementary streams).
struct TMovieReaderOpeners {
    TVFReaderOpener Movie = nullptr;
    TVFReaderOpener CompatibleAVI = nullptr;
    TVFReaderOpener MPEG = nullptr;
};
void SetMovieReaderOpeners(const TMovieReaderOpeners& openers);
const TMovieReaderOpeners& GetMovieReaderOpeners();

} // namespace quillset
