// OpenMovieFile: any container libavformat reads. The file is indexed by one pass over the packets
// of its video and audio stream; when the video's time stamps cannot give the presentation order
// (missing or repeated), one decoding pass gives it.
#include <algorithm>
#include <functional>

#include "source/ffmpeg/decoded_movie.h"
#include "source/ffmpeg/ffmpeg_input.h"
#include "source/ffmpeg/ffmpeg_packet_source.h"
#include "source/ffmpeg/mpeg_elementary_scan.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace quillset {

namespace ffmpeg {
namespace {

// The progress callback runs when the packet count is a multiple of 64, so a cancel takes effect
// within 64 packets.
constexpr int32_t kProgressPackets = 64;
// Bytes a container puts in front of a packet at most where the packet ends the file (an AVI chunk
// header); a last packet that reaches that close to the end may be cut.
constexpr int64_t kChunkHeader = 16;

// A cover image stored in the file is flagged as an attached picture; FindVideo skips such streams
// so cover art is not taken for the movie.
bool IsStillPicture(const AVStream& stream) { return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// Takes libavformat's best video stream unless it is a still picture, else the first video stream
// that is not one; -1 when there is none.
int FindVideo(AVFormatContext* format) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && !IsStillPicture(*format->streams[best]))
        return best;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsStillPicture(*format->streams[i]))
            return static_cast<int>(i);
    return -1;
}

// The chosen video is passed as the related stream (-1 when there is none). A stream without a
// sample rate or channel count is refused rather than replaced by another audio stream, because
// sample counts and start times divide by the rate.
int FindAudio(AVFormatContext* format, int video) {
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    if (best < 0)
        return -1;
    const AVCodecParameters& parameters = *format->streams[best]->codecpar;
    return parameters.sample_rate > 0 && parameters.ch_layout.nb_channels > 0 ? best : -1;
}

// FFmpeg's AV_NOPTS_VALUE becomes the index's kNoTime; Pos is -1 where the container does not know
// the packet's offset.
TPacketEntry EntryOf(const AVPacket& packet) {
    TPacketEntry entry;
    entry.Pts = packet.pts == AV_NOPTS_VALUE ? kNoTime : packet.pts;
    entry.Dts = packet.dts == AV_NOPTS_VALUE ? kNoTime : packet.dts;
    entry.Pos = packet.pos;
    entry.Size = packet.size;
    entry.Key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    return entry;
}

// Samples one audio packet decodes to, from its size where the codec fixes it, else from its
// duration; the samples the container marks to be skipped at the start (carried over packets)
// and discarded at the end are taken off.
class TAudioCounter {
public:
    TAudioCounter(AVCodecParameters& parameters, AVRational timeBase) : Parameters(parameters), TimeBase(timeBase) {}

    // Example with AAC at 48000 Hz, 1024 samples per packet and a start skip of 2112: packet 1
    // gives 0 and carries 1088, packet 2 gives 0 and carries 64, packet 3 gives 960. A count taken
    // from the duration (e.g. 1024 ticks of 1/48000) is marked not exact.
    void Add(TAudioIndex& index, const AVPacket& packet) {
        int64_t samples = av_get_audio_frame_duration2(&Parameters, packet.size);
        bool exact = samples > 0;
        if (!exact && packet.duration > 0)
            samples = av_rescale_q(packet.duration, TimeBase, AVRational{1, Parameters.sample_rate});
        size_t size = 0;
        const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
        // The side data holds two little-endian 32-bit counts, samples to skip at the start and
        // samples to discard at the end; under 8 bytes it is ignored.
        if (skip && size >= 8) {
            Skip += AV_RL32(skip);
            // The index is still empty only for the stream's first packet, so StartSkip is that
            // packet's skip alone; OpenAudio moves the start time by it.
            if (index.PacketCount() == 0)
                StartSkip = AV_RL32(skip);
            // The end discard is capped at the packet's samples so the count cannot go negative.
            samples -= std::min<int64_t>(samples, AV_RL32(skip + 4));
        }
        // A packet loses at most its own samples to the skip; the rest carries over to later
        // packets.
        const int64_t skipped = std::min<int64_t>(Skip, std::max<int64_t>(samples, 0));
        Skip -= skipped;
        samples = std::max<int64_t>(samples - skipped, 0);
        index.Add(EntryOf(packet), static_cast<int32_t>(samples), exact);
    }

    // Samples skipped at the start of the stream.
    int64_t StartSkip = 0;

private:
    // Held by reference into the format context's stream, which outlives the counter: it lives
    // only inside ScanPackets.
    AVCodecParameters& Parameters;
    AVRational TimeBase;
    int64_t Skip = 0;
};

// OpenAudio and OpenVideo move Video and Audio out of it, so each is used once.
struct TScan {
    TVideoIndex Video;
    TAudioIndex Audio;
    // Seconds of the last video packet that carried a duration, used by CompleteVideoTiming for
    // the last picture's end.
    double LastVideoDuration = 0;
    int64_t AudioStartSkip = 0;
    // MPEG-1/MPEG-2 video: each packet's picture type and whether its group is open, which give
    // the presentation order where time stamps are missing.
    std::vector<uint8_t> MPEGTypes;
    // One entry per video packet, in the order of Video's packets; a type of 0 means no picture
    // header was found in the packet.
    std::vector<bool> MPEGOpenGOP;
};

bool IsMPEGVideo(AVCodecID codec) { return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO; }

// One pass over the packets of the kept streams only. Progress is reported at 0, every 64 packets
// and at the end, and a false answer throws through Fail from inside the loop.
TScan ScanPackets(TFFmpegInput& input, int video, int audio, const TMovieOpenOptions& options) {
    AVFormatContext* format = input.Context();
    std::vector<int> kept;
    for (int stream : {video, audio})
        if (stream >= 0)
            kept.push_back(stream);
    input.KeepStreams(kept);
    TScan scan;
    std::unique_ptr<TAudioCounter> counter;
    if (audio >= 0)
        counter = std::make_unique<TAudioCounter>(*format->streams[audio]->codecpar, format->streams[audio]->time_base);
    const auto progress = [&](int64_t done) {
        if (options.Progress && !options.Progress(done, input.FileSize()))
            Fail(input.Name(), "opening was cancelled");
    };
    progress(0);
    const bool mpegVideo = video >= 0 && IsMPEGVideo(format->streams[video]->codecpar->codec_id);
    // Carried from packet to packet: a packet without a group header takes the state of the last
    // group seen, and true before any.
    bool openGOP = true;
    TPacketPtr packet = NewPacket();
    for (int32_t count = 1; input.ReadPacket(packet.get()); ++count) {
        if (packet->stream_index == video) {
            scan.Video.Add(EntryOf(*packet), !(packet->flags & AV_PKT_FLAG_DISCARD));
            if (mpegVideo) {
                const TMPEGUnitHeader header = ReadMPEGUnitHeader(packet->data, static_cast<size_t>(packet->size));
                // ClosedGOP is negative when the packet holds no group header.
                if (header.ClosedGOP >= 0)
                    openGOP = header.ClosedGOP == 0;
                scan.MPEGTypes.push_back(header.Type);
                scan.MPEGOpenGOP.push_back(openGOP);
            }
            if (packet->duration > 0)
                scan.LastVideoDuration =
                    static_cast<double>(packet->duration) * av_q2d(format->streams[video]->time_base);
        } else if (counter) {
            counter->Add(scan.Audio, *packet);
        }
        // Releases the packet's data so the same packet can take the next read.
        av_packet_unref(packet.get());
        if (count % kProgressPackets == 0)
            progress(input.BytesRead());
    }
    // At least the file size, so the last report reaches the total even when fewer bytes were
    // counted as read.
    progress(std::max(input.BytesRead(), input.FileSize()));
    if (counter)
        scan.AudioStartSkip = counter->StartSkip;
    return scan;
}

using TInputOpener = std::function<std::unique_ptr<TFFmpegInput>(TInputProbe)>;

// An opening for the packets of `stream`, which the first opening probed: probed again only when
// the header alone does not show that stream as it was.
std::unique_ptr<TFFmpegInput> OpenForPackets(const TInputOpener& openInput, int stream, AVCodecID codec) {
    // A header-only probe first, as it is cheaper; when it does not show the stream at that index
    // with the same codec, a full stream probe replaces it, destroying the first opening.
    std::unique_ptr<TFFmpegInput> input = openInput(TInputProbe::Header);
    const AVFormatContext* format = input->Context();
    if (stream < 0 || stream >= static_cast<int>(format->nb_streams) ||
        format->streams[stream]->codecpar->codec_id != codec)
        input = openInput(TInputProbe::Streams);
    return input;
}

// start_time is in AV_TIME_BASE units (microseconds); when it is unknown the file starts at 0.
double FileStart(AVFormatContext* format) {
    return format->start_time == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(format->start_time) / AV_TIME_BASE;
}

// Takes the scanning input, which ends up as the video source; OpenAudio must run before this,
// since it needs that input too.
void OpenVideo(TDecodedMovie& movie, std::unique_ptr<TFFmpegInput> scanInput, const TInputOpener& openInput, int video,
               TScan& scan, const TMovieOpenOptions& options) {
    AVFormatContext* format = scanInput->Context();
    const AVStream& stream = *format->streams[video];
    movie.VideoIndex = std::move(scan.Video);
    TVideoIndex& index = movie.VideoIndex;
    movie.VideoParameters = CopyParameters(*stream.codecpar);
    // The presentation order from the time stamps; where they are missing, from the picture types
    // of MPEG video, else from one decoding pass.
    if (!index.OrderByTimes()) {
        // Picture types serve only when every packet's type is known; a single unknown type leads
        // to the decoding pass.
        const bool typed = !scan.MPEGTypes.empty() &&
                           std::find(scan.MPEGTypes.begin(), scan.MPEGTypes.end(), 0) == scan.MPEGTypes.end();
        if (typed) {
            index.OrderAsShown(MPEGDisplayOrder(scan.MPEGTypes, scan.MPEGOpenGOP));
        } else {
            // The decoding pass reads through its own opening, leaving the scan input for the
            // video source.
            TFFmpegPacketSource source(OpenForPackets(openInput, video, stream.codecpar->codec_id), video,
                                       index.Packets, true);
            index.OrderAsShown(
                TVideoFrameDecoder::ShowOrder(source, *stream.codecpar, options.DecoderThreads, movie.Name));
        }
    }
    // With no pictures, VideoInfo stays absent and no video source is made.
    if (index.PictureCount() == 0)
        return;
    const double timeBase = av_q2d(stream.time_base);
    const double start = FileStart(format);
    TMovieRational nominal = ToRational(stream.avg_frame_rate);
    if (!nominal.Valid())
        nominal = ToRational(stream.r_frame_rate);
    // A picture without a time stamp is one nominal picture after the one before it.
    const double step = 1.0 / (nominal.Valid() ? nominal.Value() : 25.0);
    movie.PictureTimes.resize(static_cast<size_t>(index.PictureCount()));
    for (int32_t picture = 0; picture < index.PictureCount(); ++picture) {
        const TPacketEntry& entry = index.Packets[index.Shown[picture]];
        // Example: Pts 3003 in a 1/90000 time base with a file start of 0 gives 0.03337 s; a
        // picture 0 without a time stamp is at 0.
        movie.PictureTimes[picture] = entry.Pts != kNoTime ? static_cast<double>(entry.Pts) * timeBase - start
                                      : picture > 0     ? movie.PictureTimes[picture - 1] + step
                                                        : 0.0;
    }
    movie.VideoInfo.Present = true;
    movie.VideoInfo.Codec = avcodec_get_name(stream.codecpar->codec_id);
    movie.VideoInfo.Width = stream.codecpar->width;
    movie.VideoInfo.Height = stream.codecpar->height;
    movie.CompleteVideoTiming(nominal, scan.LastVideoDuration);
    // Example: a file of 1000000 bytes whose last video packet sits at 999900 with 90 bytes:
    // 999990 + 16 reaches the size, so the tail counts as suspect.
    const TPacketEntry& lastPacket = index.Packets.back();
    const int64_t size = scanInput->FileSize();
    movie.TailSuspect = !scanInput->DamageText.empty() ||
                        (size > 0 && lastPacket.Pos >= 0 && lastPacket.Pos + lastPacket.Size + kChunkHeader >= size);
    movie.VideoSource = std::make_unique<TFFmpegPacketSource>(std::move(scanInput), video, index.Packets, false);
    movie.CompleteVideoInfo(ToFieldOrder(stream.codecpar->field_order), ToRational(stream.sample_aspect_ratio));
}

void OpenAudio(TDecodedMovie& movie, const TFFmpegInput& scanInput, const TInputOpener& openInput, int audio,
               TScan& scan) {
    AVFormatContext* format = scanInput.Context();
    const AVStream& stream = *format->streams[audio];
    movie.AudioIndex = std::move(scan.Audio);
    if (movie.AudioIndex.PacketCount() == 0)
        return;
    const AVCodecParameters& parameters = *stream.codecpar;
    movie.AudioParameters = CopyParameters(parameters);
    const std::vector<TPacketEntry>& packets = movie.AudioIndex.Packets;
    // The lambda holds a reference to the vector inside movie.AudioIndex, so that vector must stay
    // in place while the movie lives; each call makes a new opening.
    movie.MakeAudioSource = [openInput, audio, codec = parameters.codec_id, &packets]() -> std::unique_ptr<TPacketSource> {
        return std::make_unique<TFFmpegPacketSource>(OpenForPackets(openInput, audio, codec), audio, packets, true);
    };
    movie.CompleteAudioInfo();
    TMovieAudioInfo& info = movie.AudioInfo;
    // The raw sample depth when it is given, else the coded one; 0 when neither is.
    info.SourceBits = parameters.bits_per_raw_sample > 0 ? parameters.bits_per_raw_sample
                                                         : parameters.bits_per_coded_sample;
    const TPacketEntry& first = movie.AudioIndex.Packets.front();
    // Example: a first Pts of 1024 at 1/48000 (0.02133 s), a file start of 0 and a start skip of
    // 2112 samples (0.044 s) give 0.06533 s.
    if (first.Pts != kNoTime && info.SampleRate > 0)
        info.StartTime = static_cast<double>(first.Pts) * av_q2d(stream.time_base) - FileStart(format) +
                         static_cast<double>(scan.AudioStartSkip) / info.SampleRate;
}

// Probes the streams, picks them, indexes once, then opens the audio before the video, which takes
// the input away.
std::unique_ptr<TMovieFile> Open(const TInputOpener& openInput, const TMovieOpenOptions& options) {
    std::unique_ptr<TFFmpegInput> input = openInput(TInputProbe::Streams);
    AVFormatContext* format = input->Context();
    const int video = FindVideo(format);
    const int audio = FindAudio(format, video);
    if (video < 0 && audio < 0)
        Fail(input->Name(), "the file has no video or audio stream");
    auto movie = std::make_unique<TDecodedMovie>(input->Name(), options.DecoderThreads);
    TScan scan = ScanPackets(*input, video, audio, options);
    // Copied before OpenVideo moves the input, so the message can still name the damage.
    const std::string damage = input->DamageText;
    if (audio >= 0)
        OpenAudio(*movie, *input, openInput, audio, scan);
    if (video >= 0)
        OpenVideo(*movie, std::move(input), openInput, video, scan, options);
    // Both can be absent though streams were found, e.g. when a stream yields no packets or no
    // pictures.
    if (!movie->VideoInfo.Present && !movie->AudioInfo.Present)
        Fail(movie->Name,
             "no pictures or sound can be read from the file" + (damage.empty() ? std::string() : " (" + damage + ")"));
    return movie;
}

} // namespace
} // namespace ffmpeg

// Each opening reopens the path; OpenForPackets and the audio source call the opener again after
// open.
std::unique_ptr<TMovieFile> OpenMovieFile(const std::string& path, const TMovieOpenOptions& options) {
    return ffmpeg::Open(
        [path](ffmpeg::TInputProbe probe) { return std::make_unique<ffmpeg::TFFmpegInput>(path, probe); }, options);
}

std::unique_ptr<TMovieFile> OpenMovieFile(TLargeStream& stream, const std::string& name,
                                          const TMovieOpenOptions& options) {
    // The stream is captured by reference, so it must outlive the movie: the audio source reopens
    // it later.
    return ffmpeg::Open([&stream, name](ffmpeg::TInputProbe probe) {
        return std::make_unique<ffmpeg::TFFmpegInput>(stream, name, probe);
    }, options);
}

const char* GetMovieFieldOrderName(TMovieFieldOrder order) {
    switch (order) {
    case TMovieFieldOrder::Progressive:
        return "progressive";
    case TMovieFieldOrder::TopFieldFirst:
        return "top field first";
    case TMovieFieldOrder::BottomFieldFirst:
        return "bottom field first";
    default:
        return "unknown";
    }
}

} // namespace quillset
