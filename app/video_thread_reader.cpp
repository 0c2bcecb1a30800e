/*
 * Runs the read-ahead of a span of movie frames. The constructor sizes one queued picture from the
 * encoder's image format, caps the queue by the fetch budget, and then starts Run on its own
 * thread. Run takes the next frame number under the lock, reads the image through the movie
 * builder outside it, and appends it to the queue. ReadPicture hands pictures out strictly in
 * order from the front of the queue. One mutex and one condition variable guard the queue,
 * counters and flags, and wake both sides on every change; the destructor sets the stop flag and
 * joins the thread.
 */
#include "app/video_thread_reader.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "app/job_movie_builder.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/framework/thread_name.h"

namespace quillset {

namespace {

// What stays free for everything else while pictures queue up.
constexpr int64_t kMemoryReserve = 5242880;

} // namespace

int64_t ReadAheadPictureBytes(const TMPEGVideo_YUVImageFormat* format, int32_t width, int32_t height) {
    // Without a format, three bytes per pixel are counted: 720×576 gives 1,244,160 bytes.
    if (format == nullptr)
        return int64_t{width} * height * 3;
    const int64_t luma = int64_t{format->Width} * format->Height;
    // Chroma format 2 adds two half-size chroma planes, any other value two quarter-size ones. For
    // 720×576 the luma plane is 414,720 bytes, which gives 622,080 bytes for 4:2:0 and 829,440 for
    // 4:2:2.
    return luma + (format->ChromaFormat == 2 ? luma / 2 : luma / 4) * 2;
}

int64_t ReadAheadQueueLimit(int64_t fetchBytes, int64_t pictureBytes) {
    // A picture size of zero or less, or a budget below one picture, still allows one picture. An
    // 8 MiB budget (8,388,608 bytes) over 622,080-byte pictures gives 13.
    return std::max<int64_t>(1, pictureBytes > 0 ? fetchBytes / pictureBytes : 1);
}

int64_t AvailablePhysicalMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (!line.starts_with("MemAvailable:"))
            continue;
        // The number after the 13-character label is in kilobytes and is scaled to bytes.
        std::istringstream fields(line.substr(13));
        int64_t kilobytes = -1;
        fields >> kilobytes;
        return kilobytes < 0 ? -1 : kilobytes * 1024;
    }
    // With no MemAvailable line or no readable file the result is -1, which MayProduce treats as
    // no memory limit.
    return -1;
}

TVideoThreadReader::TVideoThreadReader(TMPEGEncodeJob_MovieBuilder& movie, TMPEGBaseVideoEncoder& encoder,
                                       int64_t first, int64_t end, int64_t fetchBytes)
    : Movie(movie), Encoder(encoder), NextProduce(first), NextHandOut(first), End(end), FetchBytes(fetchBytes) {
    TMPEGVideo_YUVImageFormat format;
    encoder.GetImageFormat(format);
    PictureBytes = ReadAheadPictureBytes(&format, format.Width, format.Height);
    QueueLimit = ReadAheadQueueLimit(fetchBytes, PictureBytes);
    // The thread starts last because Run reads PictureBytes and QueueLimit, which must already be
    // set.
    Thread = std::thread([this] { Run(); });
}

TVideoThreadReader::~TVideoThreadReader() {
    {
        std::lock_guard guard(Lock);
        // The flag is set under the lock, so a Run between its predicate check and its sleep
        // cannot miss it. The join then waits for any picture read in progress.
        StopRequested = true;
    }
    Changed.notify_all();
    Thread.join();
}

bool TVideoThreadReader::MayProduce() const {
    // Nothing is left to read, or the queue is at its cap.
    if (NextProduce >= End || static_cast<int64_t>(Queue.size()) >= QueueLimit)
        return false;
    // An empty queue may always take one picture, whatever memory is free, and a fetch budget of
    // zero or less skips the memory check.
    if (Queue.empty() || FetchBytes <= 0)
        return true;
    const int64_t available = AvailablePhysicalMemory();
    // Each further picture needs room for two pictures beyond the 5 MiB reserve. For 622,080-byte
    // pictures, MemAvailable must exceed 6,485,060 bytes.
    return available < 0 || available - kMemoryReserve > 2 * PictureBytes;
}

void TVideoThreadReader::Run() {
    NameThisThread("qs-read-ahead");
    try {
        TBitmap bitmap;
        std::vector<uint8_t> planes;
        for (;;) {
            int64_t frame = 0;
            {
                std::unique_lock lock(Lock);
                // When memory is short the predicate stays false until a notification, usually
                // from ReadPicture taking a picture, makes it check again.
                Changed.wait(lock, [this] { return StopRequested || MayProduce(); });
                if (StopRequested)
                    break;
                frame = NextProduce;
            }
            TQueued queued;
            queued.Frame = frame;
            // The read runs outside the lock so that ReadPicture can hand out queued pictures
            // meanwhile. The bitmap and the planes are scratch buffers reused from frame to frame.
            queued.Image = Movie.ReadMovieImage(Encoder, frame, bitmap, planes, queued.ForceIPicture);
            {
                std::lock_guard guard(Lock);
                Queue.push_back(std::move(queued));
                ++NextProduce;
            }
            Changed.notify_all();
        }
    } catch (...) {
        // The error ends the thread and is kept for ReadPicture, which raises it only once the
        // queue has drained.
        std::lock_guard guard(Lock);
        Failure = std::current_exception();
    }
    {
        std::lock_guard guard(Lock);
        // Ended is set after a stop and after a failure alike. This releases a ReadPicture that is
        // waiting on an empty queue.
        Ended = true;
    }
    Changed.notify_all();
}

void TVideoThreadReader::ReadPicture(int64_t frame, TMoviePicture& picture) {
    std::unique_lock lock(Lock);
    // Pictures come only in order: asking for a frame out of turn is an error, not a seek.
    if (frame != NextHandOut || frame >= End)
        throw EMPEGEncodeJobMovieBuilderError(SMovieBuilderCanNotReadVideo);
    Changed.wait(lock, [this] { return !Queue.empty() || Ended; });
    // An empty queue here means the thread has ended. The kept error is raised if there is one,
    // otherwise the general read error.
    if (Queue.empty()) {
        if (Failure)
            std::rethrow_exception(Failure);
        throw EMPEGEncodeJobMovieBuilderError(SMovieBuilderCanNotReadVideo);
    }
    TQueued& queued = Queue.front();
    picture.Frame = queued.Frame;
    picture.Image = std::move(queued.Image);
    picture.ForceIPicture = queued.ForceIPicture;
    picture.SourceRate = 0;
    Queue.pop_front();
    ++NextHandOut;
    // The lock is released before notifying, so the woken producer can take it at once and fill
    // the freed slot.
    lock.unlock();
    Changed.notify_all();
}

} // namespace quillset
