// The movie file both openers build: the stream indexes, the packet sources and parameters of one
// video and one audio stream, and the decoders made on first use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "source/ffmpeg/audio_sample_decoder.h"
#include "source/ffmpeg/ffmpeg_support.h"
#include "source/ffmpeg/packet_index.h"
#include "source/ffmpeg/picture_converter.h"
#include "source/ffmpeg/video_frame_decoder.h"

namespace quillset::ffmpeg {

class TDecodedMovie : public TMovieFile {
public:
    TDecodedMovie(const std::string& name, int32_t threads) : Name(name), Threads(threads) {}

    const std::string& GetName() const override { return Name; }
    const TMovieVideoInfo& GetVideoInfo() const override { return VideoInfo; }
    const TMovieAudioInfo& GetAudioInfo() const override { return AudioInfo; }
    double GetPictureTime(int64_t picture) const override;
    void ReadPicture(int64_t picture, uint8_t* bgr, int32_t pitch) override;
    TMovieYUVPicture ReadPictureYUV(int64_t picture) override;
    int64_t ReadSamples(int64_t first, int32_t count, int16_t* pcm) override;
    void SetBrowsing(bool browsing) override;
    int64_t GetKeyPicture(int64_t picture) const override;

    // Set by the openers.
    std::string Name;
    int32_t Threads;
    TMovieVideoInfo VideoInfo;
    TMovieAudioInfo AudioInfo;
    TVideoIndex VideoIndex;
    std::vector<double> PictureTimes;   // seconds on the file's clock
    TParameters VideoParameters;
    std::unique_ptr<TPacketSource> VideoSource;
    TAudioIndex AudioIndex;
    TParameters AudioParameters;
    std::function<std::unique_ptr<TPacketSource>()> MakeAudioSource;
    // The file may end inside its last picture (the index ended at damage, or the last packet
    // reaches the end of the file): its last picture is decoded at open to know.
    bool TailSuspect = false;

    // Decodes picture 0 and completes the video information with what the decoded picture says:
    // its size, pixel aspect, field order and range. `containerOrder` and `containerAspect` are the
    // container's.
    void CompleteVideoInfo(TMovieFieldOrder containerOrder, TMovieRational containerAspect);
    // The nominal rate (when the container gives none) and the variable-rate flag from the times.
    void CompleteVideoTiming(TMovieRational nominal, double lastDuration);
    // Decodes the first audio frame: the layout and format the decoder gives become the stream's,
    // and the audio information is filled from the index.
    void CompleteAudioInfo();

private:
    const AVFrame& DecodePicture(int64_t picture);
    // Pictures at the start a decoder cannot give (a stream cut before its first key picture) and
    // at the end (a cut last picture) are no pictures of the file: as ffmpeg, the reader leaves
    // them out. The end is checked when it is suspect or cheap to decode. Returns the first
    // picture, decoded.
    const AVFrame& DropUndecodableEnds();
    void DropPictures(int32_t head, int32_t tail);

    std::unique_ptr<TVideoFrameDecoder> Video;
    bool Browsing = false;
    std::unique_ptr<TPacketSource> AudioSource;
    std::unique_ptr<TAudioSampleDecoder> Audio;
    TPictureConverter Converter;
};

} // namespace quillset::ffmpeg
