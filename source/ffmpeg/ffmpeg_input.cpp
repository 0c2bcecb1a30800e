/*
 * Opens a libavformat input either from a path or over a shared TLargeStream through a custom
 * read-only AVIOContext, and hands out packets of the streams a reader keeps. Open builds and
 * probes a new context and commits Format and Io only after both succeed; Reopen repeats this and
 * reapplies the kept list that KeepStreams and ReadPacket both use. Format must go before Io,
 * because closing the input still works through the I/O context that Io owns.
 */
#include "source/ffmpeg/ffmpeg_input.h"

#include <algorithm>
#include <cstdio>

#include "stream/large_stream.h"

namespace quillset::ffmpeg {

namespace {

// Read buffer of each stream-backed input: 64 KiB, handed to avio and freed through
// Context->buffer.
constexpr int kIoBufferSize = 1 << 16;

} // namespace

// libavformat's I/O over a program stream. Each input keeps its own position, so that inputs that
// share a stream do not disturb each other; nothing thrown may cross FFmpeg's C code.
struct TFFmpegInput::TStreamIo {
    explicit TStreamIo(TLargeStream& stream) : Stream(stream) {
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer)
            throw std::bad_alloc();
        // Write flag 0 and no write callback make the context read-only; `this` is the opaque
        // pointer, so each callback works on its own input's Position.
        Context = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
        if (!Context) {
            av_free(buffer);
            throw std::bad_alloc();
        }
    }
    ~TStreamIo() {
        // Frees Context->buffer rather than the first buffer, since avio may replace the buffer it
        // was given.
        av_freep(&Context->buffer);
        avio_context_free(&Context);
    }

    static int ReadCallback(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<TStreamIo*>(opaque);
        try {
            // Seeks before every read because other inputs sharing the stream may have moved it
            // since.
            self->Stream.Seek(self->Position, soFromBeginning);
            const int32_t got = self->Stream.Read(buffer, size);
            // A read of zero bytes or fewer ends the input: avio wants AVERROR_EOF, not 0, at the
            // end.
            if (got <= 0)
                return AVERROR_EOF;
            self->Position += got;
            return got;
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    static int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<TStreamIo*>(opaque);
        try {
            const int64_t size = self->Stream.GetSize();
            // AVSEEK_FORCE is only a hint and is masked off; AVSEEK_SIZE asks for the size and
            // leaves Position alone.
            switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += self->Position;
                break;
            case SEEK_END:
                offset += size;
                break;
            default:
                return AVERROR(EINVAL);
            }
            // Only a negative target is refused, so positions past the end are kept and the next
            // read there returns AVERROR_EOF. For example, SEEK_END with -100 on a 1000-byte
            // stream sets Position to 900.
            if (offset < 0)
                return AVERROR(EINVAL);
            self->Position = offset;
            return offset;
        } catch (...) {
            return AVERROR(EIO);
        }
    }

    TLargeStream& Stream;
    int64_t Position = 0;
    AVIOContext* Context = nullptr;
};

TFFmpegInput::TFFmpegInput(const std::string& path, TInputProbe probe) : Path(path), Name_(path), Probe(probe) {
    Open();
}

TFFmpegInput::TFFmpegInput(TLargeStream& stream, const std::string& name, TInputProbe probe)
    : Name_(name), Stream(&stream), Probe(probe) {
    Open();
}

TFFmpegInput::~TFFmpegInput() {
    Format.reset(); // before the I/O it reads through
}

void TFFmpegInput::Open() {
    SilenceLibraries();
    // The new input replaces the old one only once it is open: a failed reopen leaves the old
    // input (at its end) in place.
    std::unique_ptr<TStreamIo> io;
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        throw std::bad_alloc();
    if (Stream) {
        try {
            io = std::make_unique<TStreamIo>(*Stream);
        } catch (...) {
            avformat_free_context(context);
            throw;
        }
        context->pb = io->Context;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // With custom I/O, the name serves only as the format hint and for messages.
    const int opened = avformat_open_input(&context, Stream ? Name_.c_str() : Path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        // Fail never returns, so unreadable data gets its own message and every other error falls
        // through to the general one.
        if (opened == AVERROR_INVALIDDATA)
            Fail(Name_, "not a movie file FFmpeg can read", opened);
        Fail(Name_, "the file cannot be opened", opened);
    }
    // Ownership is taken only here, because avformat_open_input frees the context itself when it
    // fails.
    TFormatContext format(context);
    // Probing decodes the first pictures of a video stream, at high resolutions as long as the
    // decoding of many pictures; an opening for the packets of a known stream does without.
    if (Probe == TInputProbe::Streams || (context->ctx_flags & AVFMTCTX_NOHEADER) || context->nb_streams == 0)
        Check(avformat_find_stream_info(context, nullptr), Name_, "the streams of the file cannot be read");
    Format = std::move(format);
    Io = std::move(io);
}

void TFFmpegInput::KeepStreams(const std::vector<int>& streams) {
    Kept = streams;
    for (unsigned i = 0; i < Format->nb_streams; ++i) {
        const bool keep = std::find(streams.begin(), streams.end(), static_cast<int>(i)) != streams.end();
        // AVDISCARD_ALL lets the demuxer skip those streams' packets.
        Format->streams[i]->discard = keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

void TFFmpegInput::Reopen() {
    Open();
    if (!Kept.empty())
        KeepStreams(Kept);
}

bool TFFmpegInput::ReadPacket(AVPacket* packet) {
    for (int retries = 0;;) {
        const int result = av_read_frame(Format.get(), packet);
        if (result == AVERROR_EOF)
            return false;
        // EAGAIN is retried up to 999 times before it is treated as damage.
        if (result == AVERROR(EAGAIN) && ++retries < 1000)
            continue;
        if (result < 0) {
            DamageText = "the file is damaged after byte " + std::to_string(BytesRead()) + " (" +
                         ErrorText(result) + ")";
            return false;
        }
        // An empty Kept list keeps every stream; any packet of a discarded stream that still
        // arrives is dropped here.
        if (Kept.empty() || std::find(Kept.begin(), Kept.end(), packet->stream_index) != Kept.end())
            return true;
        av_packet_unref(packet);
    }
}

// Formats that open no byte I/O have no pb; they report 0.
int64_t TFFmpegInput::BytesRead() const { return Format->pb ? avio_tell(Format->pb) : 0; }

int64_t TFFmpegInput::FileSize() const {
    if (!Format->pb)
        return 0;
    // avio_size is negative when the size is unknown, which becomes 0.
    return std::max<int64_t>(0, avio_size(Format->pb));
}

} // namespace quillset::ffmpeg
