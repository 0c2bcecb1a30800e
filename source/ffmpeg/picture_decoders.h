// Single pictures decoded with libavcodec to the plug-in picture format (24-bit BGR, rows
// top-down): compressed chunks of an AVI video stream, given the stream's BITMAPINFOHEADER, and
// picture files (PNG, JPEG, TIFF, TGA, BMP, GIF, WebP, PNM). The AVI and sequence readers call them.
// The conversion is libswscale's, as ffmpeg's -pix_fmt bgr24 -sws_flags bicubic; an alpha channel
// is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/ffmpeg/movie_file.h"

namespace quillset {

struct TBGRPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels; // rows of Width × 3 bytes, top row first
};

// A picture file; `name` (its file name) tells the format where the bytes do not (TGA). Raises
// EMovieError naming the file and the problem.
TBGRPicture DecodePictureFile(const std::string& path);
TBGRPicture DecodePicture(const uint8_t* data, size_t size, const std::string& name);

// The compressed chunks of one AVI video stream: MJPEG, DV, H.264, MPEG-4 part 2, Cinepak, Indeo,
// HuffYUV and whatever else libavcodec knows by the stream's FOURCC (biCompression). Chunks go in
// in file order; pictures come out in presentation order, each with the tag of the chunk it was
// decoded from (decoders with B-frames hold some back until later chunks arrive).
class TAVIChunkDecoder {
public:
    // `bitmapInfo` is the stream format ("strf"): a BITMAPINFOHEADER, then the codec's own data.
    // Raises EMovieError when the header is short or no decoder knows the FOURCC. threads: 0 lets
    // FFmpeg choose (more pictures are then held back).
    TAVIChunkDecoder(const uint8_t* bitmapInfo, size_t size, int32_t threads = 1, const std::string& name = "AVI");
    ~TAVIChunkDecoder();
    TAVIChunkDecoder(const TAVIChunkDecoder&) = delete;
    TAVIChunkDecoder& operator=(const TAVIChunkDecoder&) = delete;

    int32_t GetWidth() const { return Width; }
    int32_t GetHeight() const { return Height; }
    uint32_t GetFourCC() const { return FourCC; }
    const std::string& GetCodec() const { return Codec; }

    // One chunk and its tag (the chunk's number). An empty chunk (a dropped frame) is not sent.
    // A chunk the decoder refuses is passed over.
    void Send(const uint8_t* data, size_t size, int64_t tag);
    // No more chunks: the pictures still held come out.
    void Drain();
    // The next picture into `bgr` (Width × Height, `pitch` bytes per row, at least 3 × Width) and
    // the tag of its chunk; false when none is ready.
    bool Receive(uint8_t* bgr, int32_t pitch, int64_t& tag);
    // Forgets everything sent, for a restart at a key chunk.
    void Reset();

private:
    struct TState;
    std::unique_ptr<TState> State;
    std::string Name;
    std::string Codec;
    uint32_t FourCC = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

} // namespace quillset
