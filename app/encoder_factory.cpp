/*
 * Builds the run's encoders and feeds pictures to the video one. CreateVideoEncoder always returns
 * the MPEG video encoder. CreateAudioEncoder picks the audio encoder class from the configured
 * stream type. PushVideoPicture wraps a YUV picture in an encoder image record and sends it to
 * either the analysis or the encoding entry point.
 */
#include "app/encoder_factory.h"

#include "encoder/audio/ac3/ac3_library.h"
#include "encoder/audio/ac3/dolby_ac3_encoder.h"
#include "encoder/audio/lpcm/lpcm_encoder.h"
#include "encoder/audio/mpeg/mpeg_audio_encoder.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/video/encoder_image.h"
#include "encoder/video/video_encoder.h"

namespace quillset {

std::unique_ptr<TMPEGBaseVideoEncoder> CreateVideoEncoder(TLargeStream& stream,
                                                          const TMPEGVideoEncoder_EncodeConfig& config) {
    return std::make_unique<TMPEGVideoEncoder>(&stream, config);
}

std::unique_ptr<TMPEGBaseAudioEncoder> CreateAudioEncoder(TLargeStream& stream,
                                                          const TMPEGAudioEncoder_EncodeConfig& config) {
    // Linear PCM is tested first. An AC-3 request falls back to the MPEG audio encoder when
    // IsAC3EncoderAvailable reports false, and so does every other stream type.
    if (config.StreamType == MPEGAudioEncoder_StreamType_LinearPCM)
        return std::make_unique<TLinearPCMAudioEncoder>(stream, "", config);
    if (config.StreamType == MPEGAudioEncoder_StreamType_Dolby_AC3 && IsAC3EncoderAvailable())
        return std::make_unique<TDolbyAC3AudioEncoder>(stream, "", config);
    return std::make_unique<TMPEGAudioEncoder>(stream, config);
}

void PushVideoPicture(TMPEGBaseVideoEncoder& encoder, TMPEGVideo_YUVImage& picture, double sourceRate,
                      bool analysis, bool forceIPicture, bool startGOP) {
    TMPEGVideoEncoder_Image image;
    image.Tag = kMPEGVideoEncoder_YUVImageTag;
    // The image holds only the address of picture, so picture has to stay alive through the call
    // below.
    image.YUVImage = &picture;
    image.SourceRate = sourceRate;
    // Only forceIPicture touches the picture type fields; it also clears the repeat flag, and
    // without it the image's own values are left as they are.
    if (forceIPicture) {
        image.ForcePictureType = 1;
        image.PictureType = 0;
        image.IsRepeat = 0;
    }
    // The batch ends before it, so the picture opens a GOP whose pictures refer to none before.
    image.SegmentStart = startGOP ? 1 : 0;
    if (analysis)
        encoder.AnalyzePicture(image);
    else
        encoder.EncodePicture(image);
}

} // namespace quillset
