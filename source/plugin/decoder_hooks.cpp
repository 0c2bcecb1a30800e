/*
 * Keeps the process-wide decoder hooks. Both function pointers sit in std::atomic, so a set and a
 * get on different threads do not race. The reader openers are a function-local static struct,
 * created on first use, overwritten whole by SetMovieReaderOpeners and returned by reference.
 */
#include "source/plugin/decoder_hooks.h"

#include <atomic>

namespace quillset {

namespace {

std::atomic<TVideoChunkDecoderFactory> videoChunkDecoderFactory{nullptr};
std::atomic<TPictureFileDecoder> pictureFileDecoder{nullptr};

TMovieReaderOpeners& Openers() {
    static TMovieReaderOpeners openers;
    return openers;
}

} // namespace

void SetVideoChunkDecoderFactory(TVideoChunkDecoderFactory factory) { videoChunkDecoderFactory = factory; }
TVideoChunkDecoderFactory GetVideoChunkDecoderFactory() { return videoChunkDecoderFactory; }

void SetPictureFileDecoder(TPictureFileDecoder decoder) { pictureFileDecoder = decoder; }
TPictureFileDecoder GetPictureFileDecoder() { return pictureFileDecoder; }

// The struct is replaced as a whole, so unset members of the argument clear earlier openers.
void SetMovieReaderOpeners(const TMovieReaderOpeners& openers) { Openers() = openers; }
const TMovieReaderOpeners& GetMovieReaderOpeners() { return Openers(); }

} // namespace quillset
