/*
 * Delivers decoded audio by sample position as interleaved 16-bit samples in the stream's channel
 * layout. Read copies what it can from a window of recently decoded samples. It restarts the
 * decoder for a position behind the window or far ahead of it, and otherwise calls DecodeNext.
 * DecodeNext pulls packets through Feed and hands frames to Append, which converts them with
 * libswresample. A frame lying wholly before the wanted position is counted but not converted. For
 * restartable codecs, the Sent queue ties each frame back to its packet's index entry.
 */
#include "source/ffmpeg/audio_sample_decoder.h"

#include <algorithm>
#include <cstring>

namespace quillset::ffmpeg {

namespace {

// Seconds of decoded samples kept behind the decoder, so that ranges that overlap the last one
// need no restart.
constexpr int kWindowSeconds = 2;
// A position further ahead than this restarts a restartable codec rather than decoding on.
constexpr int kForwardSeconds = 4;

// Relies on the ffmpeg codec id enum listing the PCM ids in one block that ends just before
// AV_CODEC_ID_ADPCM_IMA_QT.
bool IsPCM(AVCodecID codec) { return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT; }

} // namespace

int32_t AudioRestartPackets(AVCodecID codec) {
    // PCM packets and FLAC frames decode on their own.
    return IsPCM(codec) || codec == AV_CODEC_ID_FLAC ? 0 : -1;
}

TAudioSampleDecoder::TAudioSampleDecoder(TPacketSource& source, const TAudioIndex& index,
                                         const AVCodecParameters& parameters, const std::string& name)
    : Source(source), Index(index), Name(name), Parameters(&parameters), Codec(OpenDecoder(parameters, 1, name)),
      Packet(NewPacket()), Frame(NewFrame()), Rate(parameters.sample_rate),
      RestartPackets(AudioRestartPackets(parameters.codec_id)) {
    // An unspecified or empty layout becomes the default layout for its channel count, with at
    // least one channel.
    if (parameters.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || parameters.ch_layout.nb_channels <= 0)
        av_channel_layout_default(&Layout, std::max(1, parameters.ch_layout.nb_channels));
    else
        Check(av_channel_layout_copy(&Layout, &parameters.ch_layout), name, "the channel layout cannot be copied");
    // Without exact sample counts in the index, a packet cannot be mapped to a position, so only a
    // restart from the start is allowed.
    if (!index.CountsExact)
        RestartPackets = -1;
}

void TAudioSampleDecoder::Restart(int64_t sample) {
    int32_t packet = 0;
    // With RestartPackets 0 (PCM, FLAC), decoding resumes at the packet holding the sample. With
    // -1 it always resumes at packet 0.
    if (RestartPackets >= 0 && Index.PacketCount() > 0)
        packet = std::max(0, Index.PacketOfSample(sample) - RestartPackets);
    Started = false; // restart again next time should the seek fail
    Source.SeekTo(packet);
    // A new decoder rather than a flushed one: some keep state through a flush (noise generators).
    Codec = OpenDecoder(*Parameters, 1, Name);
    // The index gives the first sample of the packet, so the window begins exactly where decoding
    // resumes.
    NextPosition = packet < Index.PacketCount() ? Index.FirstSample[packet] : 0;
    Window.clear();
    WindowStart = NextPosition;
    Sent.clear();
    Started = true;
    Flushed = false;
    Ended = false;
}

bool TAudioSampleDecoder::Feed() {
    int32_t number = -1;
    // At the end of the packets, a null packet puts the decoder into draining mode. After that,
    // EAGAIN in DecodeNext means no frames remain.
    if (!Source.Next(Packet.get(), number)) {
        Flushed = true;
        avcodec_send_packet(Codec.get(), nullptr);
        return true;
    }
    const int sent = avcodec_send_packet(Codec.get(), Packet.get());
    av_packet_unref(Packet.get());
    // Packet numbers are queued only when the send succeeded, so the queue matches the frames that
    // will come out.
    if (sent >= 0 && RestartPackets >= 0)
        Sent.push_back(number);
    return true;
}

bool TAudioSampleDecoder::DecodeNext(int64_t wanted) {
    while (!Ended) {
        const int result = avcodec_receive_frame(Codec.get(), Frame.get());
        if (result == AVERROR(EAGAIN)) {
            if (Flushed) {
                Ended = true;
                break;
            }
            Feed();
            continue;
        }
        if (result < 0) {
            Ended = true;
            break;
        }
        int64_t position = NextPosition;
        if (!Sent.empty()) {
            // Restartable codecs give one frame per packet: its position is the packet's.
            const int32_t number = Sent.front();
            Sent.pop_front();
            if (number >= 0 && number < Index.PacketCount()) {
                position = Index.FirstSample[number];
                // A frame whose sample count differs from the index makes restarting from a
                // mid-stream packet unreliable. Later restarts then go back to the start.
                if (Frame->nb_samples != Index.Samples[number])
                    RestartPackets = -1; // the index does not hold for this file: restart from the start
            }
        }
        // With wanted 10000, a frame at 8192 of 1024 samples ends at 9216 and is skipped, and the
        // window becomes empty at 9216. The next frame, 9216 to 10240, is converted. A frame at a
        // different sample rate is always converted.
        if (position + Frame->nb_samples <= wanted && Frame->sample_rate == Rate) {
            Window.clear();
            WindowStart = NextPosition = position + Frame->nb_samples;
        } else {
            Append(*Frame, position);
        }
        av_frame_unref(Frame.get());
        return true;
    }
    return false;
}

void TAudioSampleDecoder::Append(const AVFrame& frame, int64_t position) {
    // The converter is rebuilt whenever the input format, rate or layout changes. Its output is
    // always S16 in Layout, at the stream rate or at the frame's rate when the stream rate is 0.
    if (!Swr || SwrFormat != frame.format || SwrRate != frame.sample_rate ||
        av_channel_layout_compare(&SwrLayout, &frame.ch_layout) != 0) {
        AVChannelLayout input{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&input, frame.ch_layout.nb_channels);
        else
            av_channel_layout_copy(&input, &frame.ch_layout);
        SwrContext* swr = nullptr;
        const int made = swr_alloc_set_opts2(&swr, &Layout, AV_SAMPLE_FMT_S16, Rate > 0 ? Rate : frame.sample_rate,
                                             &input, static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&input);
        Swr.reset(swr);
        Check(made, Name, "the sound cannot be converted to 16-bit samples");
        Check(swr_init(Swr.get()), Name, "the sound cannot be converted to 16-bit samples");
        SwrFormat = frame.format;
        SwrRate = frame.sample_rate;
        av_channel_layout_uninit(&SwrLayout);
        av_channel_layout_copy(&SwrLayout, &frame.ch_layout);
    }
    const int capacity = swr_get_out_samples(Swr.get(), frame.nb_samples);
    Converted.resize(static_cast<size_t>(std::max(capacity, 0)) * Layout.nb_channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Converted.data())};
    const int got = swr_convert(Swr.get(), out, capacity, const_cast<const uint8_t**>(frame.extended_data),
                                frame.nb_samples);
    if (got <= 0)
        return;
    const int64_t windowEnd = WindowStart + static_cast<int64_t>(Window.size()) / Layout.nb_channels;
    // A frame that does not continue the window starts a new one, so the window always holds
    // consecutive samples.
    if (position != windowEnd) {
        Window.clear();
        WindowStart = position;
    }
    // At 48000 Hz stereo the limit is 2*48000*2 = 192000 values. Beyond it, the oldest whole
    // samples are dropped until half the limit, one second, is left before the new samples are
    // added.
    const size_t limit = static_cast<size_t>(kWindowSeconds) * std::max(Rate, 8000) * Layout.nb_channels;
    if (Window.size() > limit) {
        const size_t drop = Window.size() - limit / 2;
        const size_t dropSamples = drop / Layout.nb_channels;
        Window.erase(Window.begin(), Window.begin() + static_cast<ptrdiff_t>(dropSamples * Layout.nb_channels));
        WindowStart += static_cast<int64_t>(dropSamples);
    }
    Window.insert(Window.end(), Converted.begin(),
                  Converted.begin() + static_cast<ptrdiff_t>(got) * Layout.nb_channels);
    NextPosition = position + got;
}

// Fills `count` samples starting at `first` and returns how many came from the file. Negative
// positions, gaps after a restart and positions past the end are filled with silence.
int64_t TAudioSampleDecoder::Read(int64_t first, int32_t count, int16_t* pcm) {
    const int channels = Layout.nb_channels;
    const auto silence = [&](int32_t at, int64_t samples) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - at, samples));
        std::memset(pcm + static_cast<size_t>(at) * channels, 0, static_cast<size_t>(n) * channels * sizeof(int16_t));
        return n;
    };
    int64_t fromFile = 0;
    int32_t done = 0;
    // A Read restarts at most once, so a position the restart cannot reach ends in silence rather
    // than a loop of restarts.
    bool restarted = false;
    while (done < count) {
        const int64_t position = first + done;
        if (position < 0) {
            done += silence(done, -position);
            continue;
        }
        const int64_t windowEnd = WindowStart + static_cast<int64_t>(Window.size()) / channels;
        if (Started && position >= WindowStart && position < windowEnd) {
            const int32_t take = static_cast<int32_t>(std::min<int64_t>(count - done, windowEnd - position));
            std::memcpy(pcm + static_cast<size_t>(done) * channels,
                        Window.data() + static_cast<size_t>(position - WindowStart) * channels,
                        static_cast<size_t>(take) * channels * sizeof(int16_t));
            done += take;
            fromFile += take;
            continue;
        }
        if (Started && position < WindowStart && restarted) {
            // The decoder's first samples after the restart lie past the position: a gap in the file.
            done += silence(done, WindowStart - position);
            continue;
        }
        // Only restartable codecs jump forward. At 48000 Hz they restart when the position is more
        // than 192000 samples past the decoder; other codecs decode on.
        const bool farAhead = RestartPackets >= 0 && position - NextPosition > int64_t{kForwardSeconds} * Rate;
        if (!Started || (!restarted && (position < WindowStart || farAhead))) {
            Restart(position);
            restarted = true;
        }
        if (!DecodeNext(position)) {
            done += silence(done, count - done);
            break;
        }
    }
    return fromFile;
}

} // namespace quillset::ffmpeg
