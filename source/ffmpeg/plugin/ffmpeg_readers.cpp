/*
 * Hands the FFmpeg-based movie openers, the AVI chunk decoder factory and the picture decoder to
 * the program's hooks. DecodeSequencePicture gives false for bytes it does not take and otherwise
 * decodes through DecodePicture.
 */
#include "source/ffmpeg/plugin/ffmpeg_readers.h"

#include "source/ffmpeg/picture_decoders.h"

namespace quillset {

bool DecodeSequencePicture(const uint8_t* data, size_t size, const std::string& name, TBGRPicture& picture) {
    if (!IsKnownPictureFile(data, size, name))
        return false;
    picture = DecodePicture(data, size, name);
    return true;
}

void RegisterFFmpegReaders() {
    TMovieReaderOpeners openers;
    openers.Movie = &OpenMovieReaderFile;
    openers.CompatibleAVI = &OpenCompatibleAVIReaderFile;
    openers.MPEG = &OpenMPEGReaderFile;
    SetMovieReaderOpeners(openers);
    SetVideoChunkDecoderFactory(&MakeAVIChunkDecoder);
    SetPictureFileDecoder(&DecodeSequencePicture);
}

} // namespace quillset
