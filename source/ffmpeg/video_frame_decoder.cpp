#include "source/ffmpeg/video_frame_decoder.h"

#include <algorithm>

namespace quillset::ffmpeg {

namespace {

// Packets the decoder reads on through rather than restarting at a key packet further ahead.
constexpr int32_t kForwardWindow = 48;
// The same while browsing: a restart at the key packet ahead decodes nothing the picture does not
// need, where reading on decodes every reference picture up to it (at 1080p 4 to 8 ms each, a
// quarter of a second for a group of 50).
constexpr int32_t kBrowseForwardWindow = 1;
// How far back the last try to decode a missing picture starts.
constexpr int32_t kFarBackPackets = 600;

} // namespace

TVideoFrameDecoder::TVideoFrameDecoder(TPacketSource& source, const TVideoIndex& index,
                                       const AVCodecParameters& parameters, int32_t threads, const std::string& name)
    : Source(source), Index(index), Name(name), Codec(OpenDecoder(parameters, threads, name)), Packet(NewPacket()),
      Frame(NewFrame()), Current(NewFrame()) {}

void TVideoFrameDecoder::Restart(int32_t packet) {
    LastFed = -1; // not in step should the seek fail
    Source.SeekTo(packet);
    avcodec_flush_buffers(Codec.get());
    LastFed = packet - 1;
    LastShown = -1;
    Flushed = false;
}

bool TVideoFrameDecoder::Feed(int32_t target) {
    if (Flushed)
        return false;
    int32_t number = -1;
    if (!Source.Next(Packet.get(), number)) {
        Flushed = true;
        avcodec_send_packet(Codec.get(), nullptr);
        return true;
    }
    LastFed = number;
    // Pictures shown before the target are decoded only when other pictures refer to them.
    const int32_t shows =
        number >= 0 && number < static_cast<int32_t>(Index.Display.size()) ? Index.Display[number] : -1;
    Codec->skip_frame = shows >= 0 && shows < target ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    Packet->pts = number;
    Packet->dts = number;
    // A packet the decoder refuses is damage: the pictures after it still come.
    avcodec_send_packet(Codec.get(), Packet.get());
    av_packet_unref(Packet.get());
    if (DrainEarly && number == Index.Shown[target]) {
        // A jump: the pictures after this one are not wanted, so the stream ends here and the
        // decoder gives the picture without decoding the packets it would wait for.
        avcodec_send_packet(Codec.get(), nullptr);
        Flushed = DrainedEarly = true;
    }
    return true;
}

TVideoFrameDecoder::TStep TVideoFrameDecoder::Receive() {
    const int result = avcodec_receive_frame(Codec.get(), Frame.get());
    if (result == AVERROR(EAGAIN))
        return TStep::NeedInput;
    if (result < 0)
        return TStep::Ended;
    return TStep::Picture;
}

TVideoFrameDecoder::TResult TVideoFrameDecoder::TryDecode(int32_t picture, int32_t start, bool jump) {
    // Decoding on from where the decoder is (draining its last pictures after the end of the
    // stream included) stays right as long as the picture is still ahead; a restart pays only when
    // its key packet is far ahead.
    const bool inStep =
        LastFed >= 0 && LastShown < picture && start <= LastFed + (Browsing ? kBrowseForwardWindow : kForwardWindow);
    DrainEarly = false;
    if (!inStep) {
        Restart(start);
        DrainEarly = jump && !Browsing;
    }
    for (;;) {
        switch (Receive()) {
        case TStep::NeedInput:
            if (Feed(picture))
                continue;
            [[fallthrough]];
        case TStep::Ended:
            LastFed = -1;
            PassedTo = DrainedEarly ? picture + 1 : Index.PictureCount();
            DrainedEarly = false;
            return TResult::Missing;
        case TStep::Picture:
            break;
        }
        const int64_t number = Frame->pts;
        const int32_t shows =
            number >= 0 && number < static_cast<int64_t>(Index.Display.size()) ? Index.Display[number] : -1;
        if (shows < picture) {
            LastShown = std::max(LastShown, shows);
            av_frame_unref(Frame.get());
            continue;
        }
        // The picture asked for, or one after it when the decoder passed over it; that one is kept
        // for the next read.
        LastShown = shows;
        const bool damaged = (Frame->flags & AV_FRAME_FLAG_CORRUPT) || Frame->decode_error_flags;
        av_frame_unref(Current.get());
        av_frame_move_ref(Current.get(), Frame.get());
        CurrentPicture = shows;
        if (DrainedEarly) {
            LastFed = -1; // the decoder has ended: the next picture restarts
            DrainedEarly = false;
        }
        if (shows > picture) {
            PassedTo = shows;
            return TResult::Missing;
        }
        return damaged ? TResult::Damaged : TResult::Done;
    }
}

const AVFrame& TVideoFrameDecoder::Decode(int32_t picture) {
    if (picture < 0 || picture >= Index.PictureCount())
        Fail(Name, "picture " + std::to_string(picture) + " does not exist (the video has " +
                       std::to_string(Index.PictureCount()) + " pictures)");
    const bool jump = picture != LastAsked + 1;
    LastAsked = picture;
    if (picture == CurrentPicture)
        return *Current;
    if (Undecodable.count(picture))
        Fail(Name, "picture " + std::to_string(picture) + " cannot be decoded (the file is damaged there)");
    // The picture's key packet; then the key packet before (a picture missing or damaged may lack
    // what comes before its key packet); then further back, for files whose key flags are wrong.
    // Damage that stays is the file's.
    const int32_t own = Index.StartPacket(picture);
    const int32_t starts[] = {own, Index.PreviousKey(own),
                              Index.KeyAtOrBefore(std::max(0, Index.Shown[picture] - kFarBackPackets))};
    int32_t tried = -1;
    for (int32_t start : starts) {
        if (tried >= 0 && start >= tried)
            continue;
        tried = start;
        LastFed = start == own ? LastFed : -1;
        const TResult result = TryDecode(picture, start, jump);
        if (result == TResult::Done || (result == TResult::Damaged && start == 0))
            return *Current;
        if (start == 0)
            break;
    }
    if (CurrentPicture == picture)
        return *Current; // damaged wherever decoding starts
    for (int32_t passed = picture; passed < PassedTo; ++passed)
        Undecodable.insert(passed);
    Fail(Name, "picture " + std::to_string(picture) + " cannot be decoded (the file is damaged there)");
}

std::vector<int32_t> TVideoFrameDecoder::ShowOrder(TPacketSource& source, const AVCodecParameters& parameters,
                                                   int32_t threads, const std::string& name) {
    TCodecContext codec = OpenDecoder(parameters, threads, name);
    TPacketPtr packet = NewPacket();
    TFramePtr frame = NewFrame();
    std::vector<int32_t> order;
    source.SeekTo(0);
    bool ended = false;
    for (;;) {
        const int result = avcodec_receive_frame(codec.get(), frame.get());
        if (result == 0) {
            if (frame->pts >= 0)
                order.push_back(static_cast<int32_t>(frame->pts));
            av_frame_unref(frame.get());
            continue;
        }
        if (result != AVERROR(EAGAIN) || ended)
            break;
        int32_t number = -1;
        if (!source.Next(packet.get(), number)) {
            ended = true;
            avcodec_send_packet(codec.get(), nullptr);
            continue;
        }
        packet->pts = packet->dts = number;
        avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    return order;
}

} // namespace quillset::ffmpeg
