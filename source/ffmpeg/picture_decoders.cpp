/*
 * Decodes single pictures and AVI video chunks with libavcodec and turns each decoded frame into
 * top-down 24-bit BGR through TPictureConverter. For a picture file, the codec is chosen from the
 * leading bytes or the file name. The whole file goes to the decoder as one packet, followed by
 * the end of the stream, and the first frame that comes out is converted. TAVIChunkDecoder reads
 * the stream format once to open a decoder. After that, Send, Drain and Receive share a queue of
 * waiting chunks in TState, and Reset empties that queue.
 */
#include "source/ffmpeg/picture_decoders.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

#include "source/ffmpeg/ffmpeg_support.h"
#include "source/ffmpeg/picture_converter.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace quillset {

using namespace ffmpeg;

namespace {

// The fixed size of a BITMAPINFOHEADER, which is both the smallest stream format accepted and the
// smallest header size taken from the block.
constexpr size_t kBitmapInfoSize = 40;

// Checks the size first, so input shorter than the signature gives false without reading past its
// end.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// Returns "" when there is no dot, or when a slash follows the last dot so that the dot belongs to
// a directory: "dir.v2/file" gives "". The cast to unsigned char keeps std::tolower defined for
// bytes above 127.
std::string LowerExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return "";
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The picture codec by the file's first bytes, else by its extension.
AVCodecID PictureCodec(const uint8_t* data, size_t size, const std::string& name) {
    // The signatures are tried before the name, so a file whose content and extension disagree is
    // decoded by its content.
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return AV_CODEC_ID_PNG;
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3))
        return AV_CODEC_ID_MJPEG;
    if (StartsWith(data, size, "BM", 2))
        return AV_CODEC_ID_BMP;
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4))
        return AV_CODEC_ID_TIFF;
    if (StartsWith(data, size, "GIF8", 4))
        return AV_CODEC_ID_GIF;
    // The size test comes before reading data + 8, because StartsWith only guarantees the first
    // four bytes.
    if (size >= 12 && StartsWith(data, size, "RIFF", 4) && std::memcmp(data + 8, "WEBP", 4) == 0)
        return AV_CODEC_ID_WEBP;
    // Any of P1 to P6 is a PNM picture. P5 goes to the PGM decoder and the other five go to the
    // PPM one.
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
        return data[1] == '5' ? AV_CODEC_ID_PGM : AV_CODEC_ID_PPM;
    const std::string extension = LowerExtension(name);
    // Only TGA is chosen by name, and only after every signature has failed.
    if (extension == "tga" || extension == "targa")
        return AV_CODEC_ID_TARGA;
    return AV_CODEC_ID_NONE;
}

} // namespace

TBGRPicture DecodePicture(const uint8_t* data, size_t size, const std::string& name) {
    const AVCodecID codecId = PictureCodec(data, size, name);
    if (codecId == AV_CODEC_ID_NONE)
        Fail(name, "not a picture file of a known kind (PNG, JPEG, TIFF, TGA, BMP, GIF, WebP, PNM)");
    // av_new_packet takes an int and adds padding, so the size plus padding must fit in an int.
    if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        Fail(name, "the picture file is too large");
    TParameters parameters(avcodec_parameters_alloc());
    if (!parameters)
        throw std::bad_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codecId;
    TCodecContext codec = OpenDecoder(*parameters, 1, name);
    TPacketPtr packet = NewPacket();
    // av_new_packet zeroes the padding after the data, which decoders may read past the end.
    Check(av_new_packet(packet.get(), static_cast<int>(size)), name, "no memory for the picture");
    std::memcpy(packet->data, data, size);
    packet->flags = AV_PKT_FLAG_KEY;
    // Sending the end of the stream right after the one packet makes a decoder that holds pictures
    // back give its picture out. Only the first frame received is used.
    const int sent = avcodec_send_packet(codec.get(), packet.get());
    avcodec_send_packet(codec.get(), nullptr);
    TFramePtr frame = NewFrame();
    const int received = avcodec_receive_frame(codec.get(), frame.get());
    // When sending already failed, that error code is reported, since it says more than the
    // receive error that follows from it.
    if (received < 0)
        Fail(name, "the picture cannot be decoded", sent < 0 ? sent : received);
    if (frame->width <= 0 || frame->height <= 0)
        Fail(name, "the picture has no pixels");
    TBGRPicture picture;
    picture.Width = frame->width;
    picture.Height = frame->height;
    // The size is computed in size_t so large pictures do not overflow int: 1920 × 1080 gives
    // 6,220,800 bytes.
    picture.Pixels.resize(static_cast<size_t>(picture.Width) * 3 * picture.Height);
    TPictureConverter converter;
    converter.ToBGR(*frame, picture.Width, picture.Height, picture.Pixels.data(), picture.Width * 3);
    return picture;
}

// Reads the whole file into memory, then decodes it with the path as the name, so the extension
// can still pick TGA.
TBGRPicture DecodePictureFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(path, "the file cannot be opened");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as a failure here, because reaching end-of-file is how the iterator copy
    // finishes.
    if (in.bad())
        Fail(path, "the file cannot be read");
    return DecodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
}

// The decoder and its pending input. Send and Drain only queue work and call Pass once, while
// Receive calls Pass again each time the decoder wants more input.
struct TAVIChunkDecoder::TState {
    TCodecContext Codec;
    TFramePtr Frame = NewFrame();
    TPictureConverter Converter;
    std::deque<TPacketPtr> Waiting; // chunks sent while the decoder had pictures to give
    // DrainAsked is set by Drain, and DrainSent makes sure the end of the stream is sent once,
    // only after every waiting chunk has been taken.
    bool DrainAsked = false;
    bool DrainSent = false;

    // Hands waiting chunks (then the end) to the decoder; false when it takes nothing more now.
    bool Pass() {
        if (!Waiting.empty()) {
            // EAGAIN leaves the chunk at the front, to be retried after pictures have been
            // received. Any other result removes it.
            if (avcodec_send_packet(Codec.get(), Waiting.front().get()) == AVERROR(EAGAIN))
                return false;
            Waiting.pop_front(); // taken, or refused as damaged
            return true;
        }
        if (DrainAsked && !DrainSent) {
            DrainSent = true;
            avcodec_send_packet(Codec.get(), nullptr);
            return true;
        }
        return false;
    }
};

TAVIChunkDecoder::TAVIChunkDecoder(const uint8_t* bitmapInfo, size_t size, int32_t threads, const std::string& name)
    : Name(name) {
    if (!bitmapInfo || size < kBitmapInfoSize)
        Fail(Name, "the video stream format is shorter than a BITMAPINFOHEADER (" + std::to_string(size) + " bytes)");
    // Clamping keeps the offset of the codec data inside the block. A biSize of 0 becomes 40, and
    // a biSize of 1000 in a 60-byte block becomes 60, leaving no extra data.
    const uint32_t headerSize = std::clamp<uint32_t>(AV_RL32(bitmapInfo), kBitmapInfoSize, static_cast<uint32_t>(size));
    Width = static_cast<int32_t>(AV_RL32(bitmapInfo + 4));
    const int32_t height = static_cast<int32_t>(AV_RL32(bitmapInfo + 8));
    // A negative height marks top-down rows, so its magnitude is used. INT32_MIN has no positive
    // counterpart, so it becomes 0 and fails the size check below.
    Height = height == INT32_MIN ? 0 : std::abs(height);
    const int bitCount = AV_RL16(bitmapInfo + 14);
    FourCC = AV_RL32(bitmapInfo + 16);
    if (Width <= 0 || Height <= 0 || Width > 16384 || Height > 16384)
        Fail(Name, "the video stream format gives no usable picture size (" + std::to_string(Width) + "x" +
                       std::to_string(height) + ")");
    // av_codec_get_id takes a list of tag tables ending in nullptr.
    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecID codecId = av_codec_get_id(tags, FourCC);
    char fourcc[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(fourcc, FourCC);
    if (codecId == AV_CODEC_ID_NONE)
        Fail(Name, std::string("no decoder knows the video FOURCC ") + fourcc);
    TParameters parameters(avcodec_parameters_alloc());
    if (!parameters)
        throw std::bad_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codecId;
    parameters->codec_tag = FourCC;
    parameters->width = Width;
    parameters->height = Height;
    parameters->bits_per_coded_sample = bitCount;
    // The bytes after the header are passed to the decoder as extradata: a 60-byte block with a
    // 40-byte header gives 20 bytes.
    const size_t extra = size - headerSize;
    if (extra > 0) {
        // av_mallocz zeroes the padding the decoder may read past the end of the extradata.
        parameters->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata)
            throw std::bad_alloc();
        std::memcpy(parameters->extradata, bitmapInfo + headerSize, extra);
        parameters->extradata_size = static_cast<int>(extra);
    }
    // State is created only after every check on the header has passed, so a failed constructor
    // opens no decoder.
    State = std::make_unique<TState>();
    State->Codec = OpenDecoder(*parameters, threads, Name);
    Codec = avcodec_get_name(codecId);
}

TAVIChunkDecoder::~TAVIChunkDecoder() = default;

// The tag travels in pts and dts and comes back in the pts of the frame decoded from this chunk.
void TAVIChunkDecoder::Send(const uint8_t* data, size_t size, int64_t tag) {
    if (!data || size == 0)
        return;
    if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        Fail(Name, "a video chunk is too large");
    TPacketPtr packet = NewPacket();
    Check(av_new_packet(packet.get(), static_cast<int>(size)), Name, "no memory for a video chunk");
    std::memcpy(packet->data, data, size);
    packet->pts = packet->dts = tag;
    State->Waiting.push_back(std::move(packet));
    // One attempt only: if the decoder is busy, the chunk waits in the queue until Receive frees
    // room.
    State->Pass();
}

void TAVIChunkDecoder::Drain() {
    State->DrainAsked = true;
    State->Pass();
}

// Keeps receiving, and after each EAGAIN hands over one more waiting chunk or the end of the
// stream. It gives false once there is nothing left to hand over, or on the end of the stream or
// an error.
bool TAVIChunkDecoder::Receive(uint8_t* bgr, int32_t pitch, int64_t& tag) {
    if (!bgr || std::abs(static_cast<int64_t>(pitch)) < int64_t{Width} * 3)
        Fail(Name, "the picture rows given are too short");
    AVFrame* frame = State->Frame.get();
    for (;;) {
        const int result = avcodec_receive_frame(State->Codec.get(), frame);
        if (result == 0)
            break;
        if (result != AVERROR(EAGAIN) || !State->Pass())
            return false;
    }
    tag = frame->pts;
    State->Converter.ToBGR(*frame, Width, Height, bgr, pitch);
    // Releases the frame's buffers so the same AVFrame can take the next picture.
    av_frame_unref(frame);
    return true;
}

// Flushes the decoder's own buffered pictures and clears both drain flags, so Drain can end the
// stream again after a restart.
void TAVIChunkDecoder::Reset() {
    avcodec_flush_buffers(State->Codec.get());
    State->Waiting.clear();
    State->DrainAsked = State->DrainSent = false;
}

} // namespace quillset
