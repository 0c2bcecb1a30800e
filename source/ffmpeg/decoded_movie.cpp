/*
 * Implements the decoding side of TDecodedMovie. The video frame decoder and the audio sample
 * decoder are created only on first use, and the video one is dropped whenever picture numbers
 * shift. Opening-time steps fill in the public info. CompleteVideoInfo first drops undecodable
 * pictures at either end and then reads size, aspect, field order and range from the first decoded
 * picture. CompleteVideoTiming derives the frame count, rate and duration from PictureTimes.
 * CompleteAudioInfo decodes a few packets to learn the real sample layout.
 */
#include "source/ffmpeg/decoded_movie.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillset::ffmpeg {

namespace {

// Picture durations further than this from the nominal one make a rate variable (10 %, and more
// than the rounding of millisecond time stamps).
constexpr double kRateTolerance = 0.1;

} // namespace

double TDecodedMovie::GetPictureTime(int64_t picture) const {
    if (picture < 0 || picture >= static_cast<int64_t>(PictureTimes.size()))
        Fail(Name, "picture " + std::to_string(picture) + " does not exist (the video has " +
                       std::to_string(PictureTimes.size()) + " pictures)");
    return PictureTimes[static_cast<size_t>(picture)];
}

const AVFrame& TDecodedMovie::DecodePicture(int64_t picture) {
    if (!VideoInfo.Present)
        Fail(Name, "the file has no video");
    if (picture < 0 || picture >= VideoInfo.FrameCount)
        Fail(Name, "picture " + std::to_string(picture) + " does not exist (the video has " +
                       std::to_string(VideoInfo.FrameCount) + " pictures)");
    if (!Video) {
        // The decoder is built on first use and takes the browsing setting made before it existed.
        Video = std::make_unique<TVideoFrameDecoder>(*VideoSource, VideoIndex, *VideoParameters, Threads, Name);
        Video->SetBrowsing(Browsing);
    }
    return Video->Decode(static_cast<int32_t>(picture));
}

void TDecodedMovie::SetBrowsing(bool browsing) {
    Browsing = browsing;
    if (Video)
        Video->SetBrowsing(browsing);
}

int64_t TDecodedMovie::GetKeyPicture(int64_t picture) const {
    if (!VideoInfo.Present || picture < 0 || picture >= VideoIndex.PictureCount())
        return -1;
    // The packet a picture's decoding starts from shows some picture. That picture is the key
    // picture only if it does not come after the one asked for.
    const int32_t shows = VideoIndex.Display[VideoIndex.StartPacket(static_cast<int32_t>(picture))];
    return shows >= 0 && shows <= picture ? shows : -1;
}

void TDecodedMovie::ReadPicture(int64_t picture, uint8_t* bgr, int32_t pitch) {
    // The pitch may be negative for bottom-up rows, but its size must hold a full row, so a width
    // of 720 needs at least 2160 bytes.
    if (!bgr || std::abs(static_cast<int64_t>(pitch)) < int64_t{VideoInfo.Width} * 3)
        Fail(Name, "the picture rows given are too short (" + std::to_string(pitch) + " bytes for " +
                       std::to_string(VideoInfo.Width) + " pixels)");
    Converter.ToBGR(DecodePicture(picture), VideoInfo.Width, VideoInfo.Height, bgr, pitch);
}

TMovieYUVPicture TDecodedMovie::ReadPictureYUV(int64_t picture) {
    return Converter.ToYUV420(DecodePicture(picture), VideoInfo.Width, VideoInfo.Height);
}

int64_t TDecodedMovie::ReadSamples(int64_t first, int32_t count, int16_t* pcm) {
    if (!AudioInfo.Present)
        Fail(Name, "the file has no sound");
    // A count of 0 is allowed with a null buffer.
    if (count < 0 || (count > 0 && !pcm))
        Fail(Name, "no room for the samples asked for");
    if (!Audio) {
        AudioSource = MakeAudioSource();
        Audio = std::make_unique<TAudioSampleDecoder>(*AudioSource, AudioIndex, *AudioParameters, Name);
    }
    return Audio->Read(first, count, pcm);
}

void TDecodedMovie::DropPictures(int32_t head, int32_t tail) {
    // Keeps the shown order from `head` to `size - tail`. The caller must keep `head + tail`
    // within the picture count.
    std::vector<int32_t> shown(VideoIndex.Shown.begin() + head, VideoIndex.Shown.end() - tail);
    VideoIndex.OrderAsShown(shown);
    PictureTimes.erase(PictureTimes.end() - tail, PictureTimes.end());
    PictureTimes.erase(PictureTimes.begin(), PictureTimes.begin() + head);
    // Recomputes the timing using the frame rate already set. The last picture then lasts one
    // nominal frame.
    CompleteVideoTiming(VideoInfo.FrameRate, 0);
    Video.reset(); // its numbers are gone
}

const AVFrame& TDecodedMovie::DropUndecodableEnds() {
    constexpr int32_t kTailTries = 8;
    constexpr int32_t kCheapTail = 16; // packets from the last key packet to the last picture's
    const int32_t last = VideoIndex.PictureCount() - 1;
    // The tail is checked when it is already suspected, or when the last picture is cheap to
    // reach, within 16 packets of its start packet.
    const bool checkTail =
        TailSuspect || (last > 0 && VideoIndex.Shown[last] - VideoIndex.StartPacket(last) <= kCheapTail);
    // Each failure drops the last picture, up to 8 times, while more than one picture is left.
    for (int32_t i = 0; checkTail && i < kTailTries && VideoInfo.FrameCount > 1; ++i) {
        try {
            DecodePicture(VideoInfo.FrameCount - 1);
            break;
        } catch (const EMovieError&) {
            DropPictures(0, 1);
        }
    }
    try {
        return DecodePicture(0);
    } catch (const EMovieError&) {
        // The number the decoder reports from GetPassedTo becomes the new first picture. The error
        // is rethrown when that number is not between 0 and the picture count, exclusive.
        const int32_t first = Video ? Video->GetPassedTo() : 0;
        if (first <= 0 || first >= VideoInfo.FrameCount)
            throw;
        DropPictures(first, 0);
        return DecodePicture(0);
    }
}

void TDecodedMovie::CompleteVideoInfo(TMovieFieldOrder containerOrder, TMovieRational containerAspect) {
    const AVFrame& first = DropUndecodableEnds();
    if (VideoInfo.Width <= 0 || VideoInfo.Height <= 0) {
        VideoInfo.Width = first.width;
        VideoInfo.Height = first.height;
    }
    VideoInfo.ContainerSampleAspect = containerAspect;
    VideoInfo.StreamSampleAspect = ToRational(first.sample_aspect_ratio);
    // The container's aspect takes priority over the stream's, and 1:1 is used when neither is
    // valid.
    VideoInfo.SampleAspect = containerAspect.Valid()                  ? containerAspect
                             : VideoInfo.StreamSampleAspect.Valid() ? VideoInfo.StreamSampleAspect
                                                                      : TMovieRational{1, 1};
    VideoInfo.DisplayAspect = ReducedAspect(VideoInfo.SampleAspect, VideoInfo.Width, VideoInfo.Height);
    VideoInfo.ContainerFieldOrder = containerOrder;
    VideoInfo.StreamFieldOrder = FrameFieldOrder(first);
    // An explicit top- or bottom-first flag in the stream takes priority over the container. The
    // container's order is used only when the stream's is neither of these and the container's is
    // known.
    if (VideoInfo.StreamFieldOrder == TMovieFieldOrder::TopFieldFirst ||
        VideoInfo.StreamFieldOrder == TMovieFieldOrder::BottomFieldFirst)
        VideoInfo.FieldOrder = VideoInfo.StreamFieldOrder;
    else if (containerOrder != TMovieFieldOrder::Unknown)
        VideoInfo.FieldOrder = containerOrder;
    else
        VideoInfo.FieldOrder = VideoInfo.StreamFieldOrder;
    // Standard-definition DV is always coded bottom field first (IEC 61834), whatever is flagged.
    if (VideoParameters->codec_id == AV_CODEC_ID_DVVIDEO && (VideoInfo.Height == 480 || VideoInfo.Height == 576))
        VideoInfo.FieldOrder = TMovieFieldOrder::BottomFieldFirst;
    // Full range comes either from the frame's color range or from one of the JPEG-range pixel
    // formats.
    VideoInfo.FullRange = first.color_range == AVCOL_RANGE_JPEG || first.format == AV_PIX_FMT_YUVJ420P ||
                          first.format == AV_PIX_FMT_YUVJ422P || first.format == AV_PIX_FMT_YUVJ444P;
}

void TDecodedMovie::CompleteVideoTiming(TMovieRational nominal, double lastDuration) {
    const size_t count = PictureTimes.size();
    // Without a nominal rate, the average spacing gives one, rounded by av_d2q with denominators
    // up to 1001000. For example, 241 pictures spanning 9.6 s give 0.04 s, which is 25/1. Zero
    // spacing gives 25 frames per second.
    if (!nominal.Valid() && count > 1) {
        const double average = (PictureTimes.back() - PictureTimes.front()) / static_cast<double>(count - 1);
        AVRational rate = av_d2q(average > 0 ? 1.0 / average : 25.0, 1001000);
        nominal = ToRational(rate);
    }
    VideoInfo.FrameRate = nominal;
    const double step = nominal.Valid() ? 1.0 / nominal.Value() : 0.0;
    VideoInfo.VariableFrameRate = false;
    // At 25 frames per second the step is 0.04 s and the tolerance 0.004 s. The tolerance is never
    // below 1.5 ms.
    for (size_t i = 1; i < count && step > 0; ++i)
        if (std::fabs(PictureTimes[i] - PictureTimes[i - 1] - step) > std::max(kRateTolerance * step, 0.0015))
            VideoInfo.VariableFrameRate = true;
    VideoInfo.FrameCount = static_cast<int64_t>(count);
    VideoInfo.StartTime = count > 0 ? PictureTimes.front() : 0.0;
    if (lastDuration <= 0)
        lastDuration = step;
    // The duration runs from the first picture time to the last one plus one more picture, by
    // default one nominal step.
    VideoInfo.Duration = count > 0 ? PictureTimes.back() - PictureTimes.front() + lastDuration : 0.0;
}

void TDecodedMovie::CompleteAudioInfo() {
    AVCodecParameters& parameters = *AudioParameters;
    {
        std::unique_ptr<TPacketSource> source = MakeAudioSource();
        TCodecContext codec = OpenDecoder(parameters, 1, Name);
        TPacketPtr packet = NewPacket();
        TFramePtr frame = NewFrame();
        int32_t number = 0;
        // Up to 16 packets are sent. The first frame that comes out replaces the stored layout,
        // format and rate with what the decoder really produces.
        for (int32_t tries = 0; tries < 16 && source->Next(packet.get(), number); ++tries) {
            avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                av_channel_layout_uninit(&parameters.ch_layout);
                Check(av_channel_layout_copy(&parameters.ch_layout, &frame->ch_layout), Name,
                      "the channel layout cannot be copied");
                parameters.format = frame->format;
                parameters.sample_rate = frame->sample_rate;
                break;
            }
        }
    }
    // The sources made from here on start afresh.
    TMovieAudioInfo& info = AudioInfo;
    info.Present = parameters.sample_rate > 0 && parameters.ch_layout.nb_channels > 0;
    info.Codec = avcodec_get_name(parameters.codec_id);
    info.SampleRate = parameters.sample_rate;
    info.Channels = parameters.ch_layout.nb_channels;
    info.ChannelLayout = DescribeLayout(parameters.ch_layout);
    // A channel mask is reported only for a layout in native order.
    info.ChannelMask = parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0;
    const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters.format));
    info.SampleFormat = format ? format : "";
    info.SampleCount = AudioIndex.TotalSamples;
    info.Duration = info.SampleRate > 0 ? static_cast<double>(info.SampleCount) / info.SampleRate : 0.0;
}

} // namespace quillset::ffmpeg
