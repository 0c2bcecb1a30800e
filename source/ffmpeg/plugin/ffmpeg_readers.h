// The readers behind the reader plug-ins that decode with FFmpeg's libraries: "DSHOW" (any movie
// file libavformat reads), "VFWAVI" (AVI files through libavformat), "MPEGDEC" (MPEG files through
// the program's own demultiplexer, also from streams of other file systems), the decoder of
// compressed AVI video chunks for "AVI", and the picture decoder of "SEQ".
//
// The program calls RegisterFFmpegReaders once at start-up, before the built-in plug-ins are
// registered (they register "DSHOW", "VFWAVI" and "MPEGDEC" only when their reader is set).
//
// None of these readers takes a pipe: a movie needs random access, so they refuse "-" and named
// pipes before reading a byte, and the pipe stays whole for the YUV4MPEG2 and WAVE plug-ins.
//
// A picture that cannot be decoded in the middle of a stream (damage) is given as the nearest
// picture before it that decodes, and a note says so (VFQueryNotes): the video keeps its length
// and its sync with the sound, and the encode goes on with the closest picture there is, as a
// player shows it. Only when no picture close before it decodes does the read fail (the caller
// paints black), with a note as well.
#pragma once

#include <memory>

#include "source/plugin/decoder_hooks.h"
#include "source/plugin/reader_plugin.h"

namespace quillset {

// Sets the readers and decoders of decoder_hooks.h.
void RegisterFFmpegReaders();

// The openers behind the plug-ins (each raises an error that says why it cannot read the source).
std::unique_ptr<TVFReaderFile> OpenMovieReaderFile(const TVFS_FileAccessIdentifier& identifier);
std::unique_ptr<TVFReaderFile> OpenCompatibleAVIReaderFile(const TVFS_FileAccessIdentifier& identifier);
std::unique_ptr<TVFReaderFile> OpenMPEGReaderFile(const TVFS_FileAccessIdentifier& identifier);

// Compressed video chunks of an AVI stream. Codecs that show pictures in another order than their
// chunks (B-frames) are not taken (nullptr): chunk numbers cannot say which picture is which, and
// the movie reader behind "DSHOW" reads such files frame-exactly by their time stamps.
std::unique_ptr<TVideoChunkDecoder> MakeAVIChunkDecoder(const TVideoChunkFormat& format, TVideoChunkSource& source);

// PNG, JPEG, TIFF, TGA (by its name), GIF, WebP and PNM pictures for the sequence reader.
bool DecodeSequencePicture(const uint8_t* data, size_t size, const std::string& name, TBGRPicture& picture);

} // namespace quillset
