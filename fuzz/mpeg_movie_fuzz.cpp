// Feeds arbitrary bytes to the MPEG movie reader: the scans of video pictures and audio frames
// (whose units must lie inside the data, one after the other), then the whole reader over the
// bytes as a file: open through the demultiplexer, decode some pictures and sample ranges with
// libavcodec. Only the reader's own error classes may come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/framework/mpeg_errors.h"
#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/mpeg_elementary_scan.h"
#include "stream/exceptions.h"
#include "stream/memory_stream.h"

namespace {

using namespace quillset;

void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void Scan(const uint8_t* data, size_t size) {
    const ffmpeg::TMPEGVideoScan video = ffmpeg::ScanMPEGVideo(data, size);
    int64_t end = 0;
    for (const ffmpeg::TMPEGPictureUnit& unit : video.Units) {
        Require(unit.Offset >= end && unit.Size > 0 && unit.Offset + unit.Size <= static_cast<int64_t>(size));
        end = unit.Offset + unit.Size;
    }
    for (int32_t shown : video.DisplayOrder())
        Require(shown >= 0 && shown < static_cast<int32_t>(video.Units.size()));
    for (const bool ac3 : {false, true}) {
        end = 0;
        for (const ffmpeg::TMPEGAudioFrame& frame : ffmpeg::ScanMPEGAudio(data, size, ac3).Frames) {
            Require(frame.Offset >= end && frame.Size > 0 && frame.Offset + frame.Size <= static_cast<int64_t>(size));
            end = frame.Offset + frame.Size;
        }
    }
}

void Read(const uint8_t* data, size_t size) {
    TLargeMemoryStream stream;
    if (size > 0)
        stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    try {
        std::unique_ptr<TMovieFile> movie = OpenMPEGFile(stream, "fuzz.mpg", TMovieOpenOptions{}, 0, 0);
        const TMovieVideoInfo& video = movie->GetVideoInfo();
        if (video.Present && int64_t{video.Width} * video.Height <= (1 << 20)) {
            std::vector<uint8_t> picture(static_cast<size_t>(video.Width) * video.Height * 3);
            for (int64_t number : {video.FrameCount - 1, int64_t{0}, video.FrameCount / 2}) {
                try {
                    movie->ReadPicture(number, picture.data(), video.Width * 3);
                } catch (const EMovieError&) {
                }
            }
        }
        const TMovieAudioInfo& audio = movie->GetAudioInfo();
        if (audio.Present && audio.Channels <= 8) {
            std::vector<int16_t> samples(static_cast<size_t>(2000) * audio.Channels);
            for (int64_t first : {audio.SampleCount / 2, int64_t{-100}, audio.SampleCount - 10})
                movie->ReadSamples(first, 2000, samples.data());
        }
    } catch (const EMovieError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18))
        return 0;
    Scan(data, size);
    Read(data, size);
    return 0;
}
