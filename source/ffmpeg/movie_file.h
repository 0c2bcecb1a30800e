// Compressed movie files decoded with FFmpeg's libraries: what a file holds (one video and one audio
// stream), pictures by number and samples by position, each the same whatever was read before.
//
// Two ways in: OpenMovieFile reads any container libavformat knows (MP4, MKV, MOV, AVI, TS, DV,
// WebM, ...); OpenMPEGFile reads MPEG system, program and Video CD files and elementary streams
// through the program's own demultiplexer and decodes their pictures and sound with libavcodec.
// Neither header of this folder includes an FFmpeg header: the libraries stay inside this target.
//
// Picture N is the N-th picture a decoder shows when it decodes the stream from its start (the
// pictures in presentation order); sample S is the S-th sample it delivers. A file is indexed once
// when it opens (one pass over its packets, no decoding), and the index stays with the open file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/exceptions.h"

namespace quillset {

class TLargeStream;

// A movie file that cannot be opened, indexed or decoded. The message names the file and the
// problem, e.g. "'clip.mp4': the file has no video or audio stream".
class EMovieError : public Exception {
public:
    using Exception::Exception;
};

struct TMovieRational {
    int32_t Num = 0;
    int32_t Den = 0;

    bool Valid() const { return Num > 0 && Den > 0; }
    double Value() const { return Valid() ? static_cast<double>(Num) / Den : 0.0; }
    bool operator==(const TMovieRational&) const = default;
};

enum class TMovieFieldOrder : uint8_t { Unknown, Progressive, TopFieldFirst, BottomFieldFirst };

// "unknown", "progressive", "top field first", "bottom field first".
const char* GetMovieFieldOrderName(TMovieFieldOrder order);

struct TMovieVideoInfo {
    bool Present = false;
    std::string Codec;              // libavcodec's short name: "h264", "mpeg2video", "dvvideo"
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t FrameCount = 0;
    TMovieRational FrameRate;       // nominal pictures per second
    bool VariableFrameRate = false; // the pictures' times do not follow one rate: see GetPictureTime
    double StartTime = 0;           // seconds of picture 0 on the file's clock (0 = the file's start)
    double Duration = 0;            // seconds from picture 0 to the end of the last picture
    // Pixel aspect as the container and as the coded stream give it (0/0 when absent), and the one
    // that counts (the container's when it gives one, else the stream's, else square).
    TMovieRational ContainerSampleAspect;
    TMovieRational StreamSampleAspect;
    TMovieRational SampleAspect;
    TMovieRational DisplayAspect;   // picture aspect: SampleAspect × Width / Height, reduced
    // Field order as the container and as the decoded pictures give it, and the one that counts:
    // the pictures' own when they are interlaced, else the container's; DV is bottom field first.
    TMovieFieldOrder ContainerFieldOrder = TMovieFieldOrder::Unknown;
    TMovieFieldOrder StreamFieldOrder = TMovieFieldOrder::Unknown;
    TMovieFieldOrder FieldOrder = TMovieFieldOrder::Unknown;
    bool FullRange = false;         // luma 0-255 (JPEG) rather than 16-235
};

struct TMovieAudioInfo {
    bool Present = false;
    std::string Codec;              // "aac", "ac3", "mp2", "pcm_s16le"
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    std::string ChannelLayout;      // "mono", "stereo", "5.1(side)", or "N channels"
    uint64_t ChannelMask = 0;       // FFmpeg's channel bits (AV_CH_*), 0 when the order is unknown
    std::string SampleFormat;       // the decoder's: "fltp", "s16", "s32p"
    int32_t SourceBits = 0;         // bits per sample of the source when it says, else 0
    int64_t SampleCount = 0;        // samples per channel
    double StartTime = 0;           // seconds of sample 0 on the file's clock
    double Duration = 0;
};

// A decoded picture in YUV 4:2:0 (8 bits, chroma halved both ways, rounded up), valid until the
// next read from the same file.
struct TMovieYUVPicture {
    const uint8_t* Planes[3] = {};
    int32_t Pitches[3] = {};
    int32_t Width = 0;
    int32_t Height = 0;
    bool FullRange = false;
    // The picture's matrix is ITU-R BT.601's (also when the stream names none), the one MPEG video
    // of standard definition takes: its planes serve as they are, without a conversion.
    bool Bt601Matrix = true;
};

struct TMovieOpenOptions {
    // Called now and then while the file is indexed: bytes read and the file's size (0 when it is
    // not known). Returning false stops the open with EMovieError.
    std::function<bool(int64_t done, int64_t total)> Progress;
    // Decoder threads; 0 lets FFmpeg choose by the processor count.
    int32_t DecoderThreads = 0;
};

// One open movie: its video and audio stream. Not thread-safe; one caller at a time.
class TMovieFile {
public:
    TMovieFile() = default;
    TMovieFile(const TMovieFile&) = delete;
    TMovieFile& operator=(const TMovieFile&) = delete;
    virtual ~TMovieFile() = default;

    virtual const std::string& GetName() const = 0;
    virtual const TMovieVideoInfo& GetVideoInfo() const = 0;
    virtual const TMovieAudioInfo& GetAudioInfo() const = 0;

    // Seconds of the picture on the file's clock (its real time stamp; for a variable rate the
    // times are uneven). picture in 0 .. FrameCount-1.
    virtual double GetPictureTime(int64_t picture) const = 0;
    // The picture as 24-bit BGR, rows top-down, `pitch` bytes apart (at least 3 × Width; negative
    // for bottom-up rows, `bgr` then pointing at the top row). Converted with libswscale exactly as
    // ffmpeg converts to -pix_fmt bgr24 with -sws_flags bicubic. Raises EMovieError for a number
    // out of range or a picture the decoder cannot deliver.
    virtual void ReadPicture(int64_t picture, uint8_t* bgr, int32_t pitch) = 0;
    // The decoded picture as YUV 4:2:0; other chroma formats are converted with libswscale.
    virtual TMovieYUVPicture ReadPictureYUV(int64_t picture) = 0;
    // Samples [first, first + count) as 16-bit interleaved PCM, Channels per sample, into `pcm`
    // (count × Channels values). Positions past the end give silence; returns the samples that
    // came from the file.
    virtual int64_t ReadSamples(int64_t first, int32_t count, int16_t* pcm) = 0;
    // Browsing: after a jump the next pictures are likely to be read, so the decoder keeps going
    // instead of ending the stream early for the one picture (which then makes the next picture
    // start again at its key packet). The pictures are the same either way. Off at open.
    virtual void SetBrowsing(bool browsing) {}
    // The key picture decoding of `picture` starts from (at most `picture`); -1 when the reader
    // cannot say or the number is out of range.
    virtual int64_t GetKeyPicture(int64_t picture) const { return -1; }
};

// Any container libavformat reads, from a path or from a random-access stream (not owned; `name`
// is used in messages and to help recognise the format). Raises EMovieError.
std::unique_ptr<TMovieFile> OpenMovieFile(const std::string& path, const TMovieOpenOptions& options = {});
std::unique_ptr<TMovieFile> OpenMovieFile(TLargeStream& stream, const std::string& name,
                                          const TMovieOpenOptions& options = {});

// MPEG-1 system, MPEG-2 program and Video CD files and MPEG video / audio / AC-3 elementary streams
// through the program's own demultiplexer; the video stream `videoNumber` (0xE0 + number) and the
// audio stream `audioNumber` of the first audio kind present (MPEG audio, then AC-3). Raises
// EMovieError (for a file of no MPEG form with the demultiplexer's message).
std::unique_ptr<TMovieFile> OpenMPEGFile(const std::string& path, const TMovieOpenOptions& options = {},
                                         int32_t videoNumber = 0, int32_t audioNumber = 0);
std::unique_ptr<TMovieFile> OpenMPEGFile(TLargeStream& stream, const std::string& name,
                                         const TMovieOpenOptions& options = {}, int32_t videoNumber = 0,
                                         int32_t audioNumber = 0);

} // namespace quillset
