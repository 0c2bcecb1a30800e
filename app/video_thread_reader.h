// The read-ahead of a job's movie: a thread that reads, filters and converts the pictures of a
// span of movie frames into images of the video encoder's pool while the encoder codes the ones
// before. The queue of ready pictures is bounded by the memory the pictures may take and by the
// memory the machine has available.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "app/movie.h"

namespace quillset {

class TMPEGEncodeJob_MovieBuilder;
struct TMPEGVideo_YUVImageFormat;

// Bytes of one queued picture: the YUV planes (4:2:0 or 4:2:2) of the encoder's format, or a
// 24-bit bitmap of width × height when format is null.
int64_t ReadAheadPictureBytes(const TMPEGVideo_YUVImageFormat* format, int32_t width, int32_t height);
// Pictures the queue may hold: max(1, fetchBytes / pictureBytes).
int64_t ReadAheadQueueLimit(int64_t fetchBytes, int64_t pictureBytes);
// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
int64_t AvailablePhysicalMemory();

class TVideoThreadReader {
public:
    // Starts reading the movie frames [first, end).
    TVideoThreadReader(TMPEGEncodeJob_MovieBuilder& movie, TMPEGBaseVideoEncoder& encoder, int64_t first,
                       int64_t end, int64_t fetchBytes);
    // Stops the thread and frees the pictures not handed out.
    ~TVideoThreadReader();
    TVideoThreadReader(const TVideoThreadReader&) = delete;
    TVideoThreadReader& operator=(const TVideoThreadReader&) = delete;

    // The picture of `frame`, which must be the next to hand out: "Can not read video" otherwise
    // (and when the thread ended without it; an error that ended the thread is raised again).
    void ReadPicture(int64_t frame, TMoviePicture& picture);

    int64_t GetQueueLimit() const { return QueueLimit; }

private:
    struct TQueued {
        int64_t Frame = 0;
        std::unique_ptr<TMPEGVideo_YUVImage> Image;
        bool ForceIPicture = false;
    };

    void Run();
    // Under the lock: the thread may read one more picture now.
    bool MayProduce() const;

    TMPEGEncodeJob_MovieBuilder& Movie;
    TMPEGBaseVideoEncoder& Encoder;
    int64_t NextProduce;
    int64_t NextHandOut;
    int64_t End;
    int64_t FetchBytes;
    int64_t PictureBytes = 0;
    int64_t QueueLimit = 1;

    std::mutex Lock;
    std::condition_variable Changed; // a picture is ready, one was taken, or the thread ends
    std::deque<TQueued> Queue;
    bool StopRequested = false;
    bool Ended = false;
    std::exception_ptr Failure;
    std::thread Thread;
};

} // namespace quillset
