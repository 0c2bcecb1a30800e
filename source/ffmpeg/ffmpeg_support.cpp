/*
 * Helpers shared by the ffmpeg folder. Allocators turn FFmpeg's null returns into std::bad_alloc,
 * and negative return codes become EMovieError messages through ErrorText, Fail and Check.
 * OpenDecoder opens a decoder, and further helpers convert FFmpeg's rationals, field orders, frame
 * flags and channel layouts into the interface's terms. SilenceLibraries, called by OpenDecoder
 * and by the opening of inputs, sets the log level only once per process.
 */
#include "source/ffmpeg/ffmpeg_support.h"

#include <mutex>
#include <new>
#include <numeric>

extern "C" {
#include <libavutil/error.h>
}

namespace quillset::ffmpeg {

void SilenceLibraries() {
    static std::once_flag once;
    // call_once keeps concurrent first openings from racing on the log level.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

TFramePtr NewFrame() {
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw std::bad_alloc();
    return TFramePtr(frame);
}

TPacketPtr NewPacket() {
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        throw std::bad_alloc();
    return TPacketPtr(packet);
}

TParameters CopyParameters(const AVCodecParameters& parameters) {
    TParameters copy(avcodec_parameters_alloc());
    // A failed copy is reported as an allocation failure; TParameters frees a partly made copy.
    if (!copy || avcodec_parameters_copy(copy.get(), &parameters) < 0)
        throw std::bad_alloc();
    return copy;
}

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror is negative for codes it cannot describe, which then read "error N".
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

void Fail(const std::string& name, const std::string& problem) {
    // For example, Fail("a.mp4", "x") raises "'a.mp4': x".
    throw EMovieError("'" + name + "': " + problem);
}

void Fail(const std::string& name, const std::string& problem, int code) {
    Fail(name, problem + " (" + ErrorText(code) + ")");
}

int Check(int code, const std::string& name, const char* problem) {
    if (code < 0)
        Fail(name, problem, code);
    return code;
}

TCodecContext OpenDecoder(const AVCodecParameters& parameters, int32_t threads, const std::string& name) {
    SilenceLibraries();
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec)
        Fail(name, std::string("no decoder for ") + avcodec_get_name(parameters.codec_id));
    TCodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        throw std::bad_alloc();
    Check(avcodec_parameters_to_context(context.get(), &parameters), name, "the decoder refuses the stream");
    // Thread count and type take effect only at avcodec_open2, so they are set before it; 0 lets
    // libavcodec choose.
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Check(avcodec_open2(context.get(), codec, nullptr), name,
          (std::string("the ") + codec->name + " decoder cannot open the stream").c_str());
    return context;
}

TMovieRational ToRational(AVRational value) {
    if (value.num <= 0 || value.den <= 0)
        return {};
    return {value.num, value.den};
}

TMovieRational ReducedAspect(TMovieRational sample, int32_t width, int32_t height) {
    if (!sample.Valid() || width <= 0 || height <= 0)
        return {};
    AVRational out;
    // For example, sample aspect 8/9 at 720x480 gives 5760/4320, reduced to 4/3; the terms are
    // bounded by INT32_MAX.
    av_reduce(&out.num, &out.den, int64_t{sample.Num} * width, int64_t{sample.Den} * height, INT32_MAX);
    return ToRational(out);
}

TMovieFieldOrder ToFieldOrder(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
        return TMovieFieldOrder::Progressive;
    case AV_FIELD_TT:
    // Orders are grouped by the field named first in FFmpeg's name.
    case AV_FIELD_TB:
        return TMovieFieldOrder::TopFieldFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
        return TMovieFieldOrder::BottomFieldFirst;
    default:
        return TMovieFieldOrder::Unknown;
    }
}

// The frame flags replaced the separate fields in libavutil 58.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
TMovieFieldOrder FrameFieldOrder(const AVFrame& frame) {
    if (!(frame.flags & AV_FRAME_FLAG_INTERLACED))
        return TMovieFieldOrder::Progressive;
    return (frame.flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) ? TMovieFieldOrder::TopFieldFirst
                                                          : TMovieFieldOrder::BottomFieldFirst;
}
bool FrameIsKey(const AVFrame& frame) { return (frame.flags & AV_FRAME_FLAG_KEY) != 0; }
#else
TMovieFieldOrder FrameFieldOrder(const AVFrame& frame) {
    if (!frame.interlaced_frame)
        return TMovieFieldOrder::Progressive;
    return frame.top_field_first ? TMovieFieldOrder::TopFieldFirst : TMovieFieldOrder::BottomFieldFirst;
}
bool FrameIsKey(const AVFrame& frame) { return frame.key_frame != 0; }
#endif

std::string DescribeLayout(const AVChannelLayout& layout) {
    AVChannelLayout described{};
    // An unspecified order is replaced by the default layout for its channel count; where none
    // exists the order stays unspecified and the text falls back to "N channels".
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&described, layout.nb_channels);
    else if (av_channel_layout_copy(&described, &layout) < 0)
        return std::to_string(layout.nb_channels) + " channels";
    char text[128] = {};
    const bool named = described.order != AV_CHANNEL_ORDER_UNSPEC &&
                       av_channel_layout_describe(&described, text, sizeof text) > 0;
    // Uninitialised because a copied custom layout owns an allocated channel map.
    av_channel_layout_uninit(&described);
    return named ? std::string(text) : std::to_string(layout.nb_channels) + " channels";
}

} // namespace quillset::ffmpeg
