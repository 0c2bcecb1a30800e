// The video filter: the fixed chain every source picture passes before it is encoded — noise
// reduction, colour correction and deinterlacing (Apply), then clipping, edge masks and scaling to
// the encoded picture size (ClipAndScale).
//
// Pictures are 24-bit BGR bitmaps, line 0 at the top; the top field is the even lines. The owner
// (the track builder, or the video reader for field pictures) writes DeinterlaceType, Interlaced
// and TopFieldFirst before each picture; a filter serves one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/job/bitmap.h"
#include "config/job/encode_job_source.h"
#include "config/model/mpeg_enums.h"
#include "source/filter/color_correction_machine.h"
#include "source/filter/color_program.h"
#include "source/filter/deinterlace.h"
#include "source/resize/resize_filters.h"
#include "source/resize/resize_image.h"

namespace quillset {

// One picture's request: the source frame, a deinterlace type that overrides the filter's own
// (None: use the filter's), and the previous and next source pictures as read (each may be
// absent).
struct TVideoFilter_Request {
    int64_t FrameNumber = 0;
    TVideoFilter_DeinterlaceType DeinterlaceType = VideoFilter_Deinterlace_None;
    const TBitmap* Previous = nullptr;
    const TBitmap* Next = nullptr;
};

class TVideoFilter {
public:
    // The engine fills its kernel table for this processor, which binds the noise reduction
    // libraries (EMPEGError when they cannot be loaded).
    TVideoFilter();
    // With the given tables (tests fill them with the plain sets to reach the built-in filters).
    TVideoFilter(const TKernelTable& table, const TVideoFilterKernels& kernels);

    // Each setter stores its value and marks the engine for rebuilding only when it changes.
    void SetFastMode(bool value);
    void SetNoiseReduction2DStrength(int32_t value);
    void SetNoiseReduction2DRadius(int32_t value);
    void SetNoiseReduction3DStrength(int32_t value);
    void SetNoiseReduction3DEnabled(bool value);
    void SetColorCorrectionEnabled(bool value);
    void SetColorCorrectionList(const TVideoFilter_ColorCorrectionList& value);
    // The track builder after every format change.
    void MarkRebuild() { rebuild_ = true; }

    bool FastMode() const { return fastMode_; }
    int32_t NoiseReduction2DStrength() const { return nr2DStrength_; }
    int32_t NoiseReduction2DRadius() const { return nr2DRadius_; }
    int32_t NoiseReduction3DStrength() const { return nr3DStrength_; }
    bool NoiseReduction3DEnabled() const { return nr3DEnabled_; }
    bool ColorCorrectionEnabled() const { return colorCorrectionEnabled_; }
    const TVideoFilter_ColorCorrectionList& ColorCorrectionList() const { return colorCorrectionList_; }
    bool Rebuild() const { return rebuild_; }

    // True when temporal noise reduction is on or `type` is one of the temporal deinterlace types
    // (2, 3, 4, 6, 7, 8, 10, 12, 14, 15, 16): the owner then reads frames s - 1 and s + 1.
    bool NeedsPrevious(TVideoFilter_DeinterlaceType type) const;
    bool NeedsNext(TVideoFilter_DeinterlaceType type) const;

    // Rebuilds the engine when marked; then true when the filter's deinterlace type is not None,
    // the engine holds any item, or the request overrides the type. When false the owner uses the
    // picture as read.
    bool NeedsProcessing(const TVideoFilter_Request& request);

    // Runs the chain on the picture in place: the engine's items, then the deinterlacer of the
    // request's type (or the filter's), mapped for bottom-field-first sources.
    void Apply(TBitmap& picture, const TVideoFilter_Request& request);

    // Clips `source` (w x h) and scales it into `destination` (width x height): edges with their
    // mask set are painted black instead of cut; the rest of the clipping is cut, the crop's top
    // rounded up to even in field mode (dropped below 480 output lines); then ResizeRect with the
    // smooth filter (or nearest neighbour), field by field in field mode. An empty crop or size
    // gives a black picture; an uncut source of the right size is copied. `filter`, when given,
    // replaces the smooth filter (benchmarks and previews; the encode path passes none).
    void ClipAndScale(TBitmap& destination, int32_t width, int32_t height, TBitmap& work, bool smooth,
                      const TMPEGEncodeJob_Source_Video_Clipping& clipping, bool fieldMode, const TBitmap& source,
                      const TResizeFilterInfo* filter = nullptr);

    // The deinterlace type used for `type` by a source of the given field order.
    static TVideoFilter_DeinterlaceType MapFieldOrder(TVideoFilter_DeinterlaceType type, bool topFieldFirst);

    // The engine's progress event (rows of a noise reduction pass, every 16 rows).
    void SetProgress(std::function<void(int32_t rows)> progress) { engine_->OnProgress = std::move(progress); }

    TColorCorrectionMachine& Engine() { return *engine_; }

    TVideoFilter_DeinterlaceType DeinterlaceType = VideoFilter_Deinterlace_None;
    bool Interlaced = false;
    bool TopFieldFirst = true;

private:
    void RebuildItems();
    bool NeedsNeighbours(TVideoFilter_DeinterlaceType type) const;
    template <typename T>
    void Store(T& field, const T& value) {
        if (!(field == value)) {
            field = value;
            rebuild_ = true;
        }
    }

    bool fastMode_ = false;
    int32_t nr2DStrength_ = 0;
    int32_t nr2DRadius_ = 0;
    int32_t nr3DStrength_ = 0;
    bool nr3DEnabled_ = false;
    bool colorCorrectionEnabled_ = false;
    TVideoFilter_ColorCorrectionList colorCorrectionList_;
    bool rebuild_ = true;
    std::unique_ptr<TColorCorrectionMachine> engine_;
    TDeinterlaceScratch scratch_;
};

// Scales pictures held as tightly packed 8-bit YUV 4:2:0 planes (Y of w x h, then Cb and Cr of
// w / 2 x h / 2; even sizes) to smaller ones, so that pictures that need nothing but scaling skip
// the round trip through BGR. The filter is the smooth one ClipAndScale shrinks with (Triangle),
// with the pixel centres of both sizes lined up (the chroma samples as 4:2:0 sites them: with the
// left luma sample across, between the two rows down) instead of pixel 0 on pixel 0, which would
// move the picture up and left by (source / output - 1) / 2 source pixels.
class TYUV420PlaneScaler {
public:
    // False, with nothing done, when the output is larger than the source either way.
    static bool Shrinks(int32_t width, int32_t height, int32_t w, int32_t h) { return width <= w && height <= h; }
    // `destination` gets the planes of width x height.
    void Scale(std::vector<uint8_t>& destination, int32_t width, int32_t height, const std::vector<uint8_t>& source,
               int32_t w, int32_t h);
    // The same from planes anywhere in memory: Y, Cb, Cr with rows `pitches[i]` bytes apart.
    void Scale(std::vector<uint8_t>& destination, int32_t width, int32_t height, const uint8_t* const planes[3],
               const int32_t pitches[3], int32_t w, int32_t h);
    // The same into width * height * 3 / 2 bytes at `destination`.
    void Scale(uint8_t* destination, int32_t width, int32_t height, const uint8_t* const planes[3],
               const int32_t pitches[3], int32_t w, int32_t h);

private:
    TResizeImage Luma;
    TResizeImage Chroma;
};

// The noise reduction settings of a track's power: None 0, 0, 0; Low 0, 1, 30; Middle 15, 1, 45;
// High 30, 2, 60 (2D strength, 2D radius, 3D strength).
struct TNoiseReductionSettings {
    int32_t Strength2D = 0, Radius2D = 0, Strength3D = 0;
};
TNoiseReductionSettings NoiseReductionSettingsFor(TMPEGEncodeJob_Source_Video_NoiseReduction_Power power);

} // namespace quillset
