// The pictures the encode run shows while it codes: a video encoder's preview image (planar
// YCbCr) as a 24-bit BGR picture for a front end.
#pragma once

#include "source/bgr_picture.h"

namespace quillset {

class TMPEGVideo_YUVImage;

// The image's visible part (PictureWidth x PictureHeight) as BGR, studio-range YCbCr turned into
// RGB with the ITU-R BT.601 matrix (ISO/IEC 13818-2, 6.3.6, matrix_coefficients 5/6). 4:2:0
// images whose chroma is subsampled per field take each line's chroma from its own field.
TBGRPicture YUVImageToBGR(const TMPEGVideo_YUVImage& image);

} // namespace quillset
