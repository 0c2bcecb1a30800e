// Owners of FFmpeg's objects and the checks of its return codes, for the files of this folder only
// (this header includes FFmpeg's; no header outside the folder may include it).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "source/ffmpeg/movie_file.h"

namespace quillset::ffmpeg {

struct TFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct TCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TParametersFreer {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
struct TSwsFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct TSwrFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using TFormatContext = std::unique_ptr<AVFormatContext, TFormatCloser>;
using TCodecContext = std::unique_ptr<AVCodecContext, TCodecFreer>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFreer>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFreer>;
using TParameters = std::unique_ptr<AVCodecParameters, TParametersFreer>;
using TSwsContext = std::unique_ptr<SwsContext, TSwsFreer>;
using TSwrContext = std::unique_ptr<SwrContext, TSwrFreer>;

// FFmpeg's libraries print nothing: their failures come back as return codes and become messages.
void SilenceLibraries();

// New frames and packets; an allocation failure raises std::bad_alloc.
TFramePtr NewFrame();
TPacketPtr NewPacket();

// A copy of stream parameters.
TParameters CopyParameters(const AVCodecParameters& parameters);

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string ErrorText(int code);

// EMovieError "'name': problem".
[[noreturn]] void Fail(const std::string& name, const std::string& problem);
// EMovieError "'name': problem (FFmpeg's text for code)".
[[noreturn]] void Fail(const std::string& name, const std::string& problem, int code);
// Raises Fail(name, problem, code) when code is negative; returns code.
int Check(int code, const std::string& name, const char* problem);

// A decoder for the stream parameters with the thread count (0 = by processor count), opened.
// Raises EMovieError when libavcodec has no decoder for the codec or cannot open it.
TCodecContext OpenDecoder(const AVCodecParameters& parameters, int32_t threads, const std::string& name);

// The rational as the interface gives it (0/0 when not positive).
TMovieRational ToRational(AVRational value);
// The reduced product a × b / c (0/0 when an operand is not positive).
TMovieRational ReducedAspect(TMovieRational sample, int32_t width, int32_t height);

// FFmpeg's field order of a stream as the interface names it.
TMovieFieldOrder ToFieldOrder(AVFieldOrder order);
// The field order of a decoded picture.
TMovieFieldOrder FrameFieldOrder(const AVFrame& frame);
bool FrameIsKey(const AVFrame& frame);

// The name of the channel layout ("stereo") or "N channels".
std::string DescribeLayout(const AVChannelLayout& layout);

} // namespace quillset::ffmpeg
