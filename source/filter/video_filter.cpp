/*
 * Holds a picture filter whose settings are stored lazily: each setter only flags a rebuild, and
 * NeedsProcessing or Apply turn the settings into the colour correction engine's item list before
 * the next picture. Apply then works in place on a 24-bit picture. It first runs the engine's
 * items, given the previous and next pictures when they match the picture's size, and then
 * deinterlaces. ClipAndScale is a separate step that masks, crops and resizes a picture into an
 * output of a given size. The file also scales packed YUV 4:2:0 planes one plane at a time and
 * maps a noise reduction power to its three settings.
 */
#include "source/filter/video_filter.h"

#include <algorithm>
#include <cstring>

#include "source/resize/resize_image.h"

namespace quillset {

namespace {

// Wraps the first row and the size; an empty bitmap gives a null data pointer instead of a row.
TFilterPicture View(const TBitmap& picture) {
    // Neighbour pictures are only read; the view is writable for the picture being filtered.
    return {const_cast<uint8_t*>(picture.IsEmpty() ? nullptr : picture.Row(0)), picture.Width(), picture.Height()};
}

// Describes the bitmap to the resizer as RGB24 with its own pitch, so padded rows are stepped
// over; an empty bitmap gives null data.
TResizeImageDesc Desc(const TBitmap& picture) {
    return {ResizeImageFormat_RGB24, picture.Width(), picture.Height(),
            const_cast<uint8_t*>(picture.IsEmpty() ? nullptr : picture.Row(0)), picture.Pitch()};
}

// Black rows first .. end - 1 and columns left .. right - 1 of a picture, clipped to it.
void PaintBlack(TBitmap& picture, int32_t first, int32_t end, int32_t left, int32_t right) {
    // Clipping first makes out-of-range bounds harmless, e.g. first = -4, end = 8 paints rows 0 to
    // 7; rows hold 3 bytes per pixel, so painting starts at byte left * 3.
    first = std::max(first, 0);
    end = std::min(end, picture.Height());
    left = std::max(left, 0);
    right = std::min(right, picture.Width());
    // Nothing to paint across; an empty row range needs no check because the loop below then never
    // runs.
    if (left >= right)
        return;
    for (int32_t y = first; y < end; ++y)
        std::memset(picture.Row(y) + static_cast<ptrdiff_t>(left) * 3, 0, static_cast<size_t>(right - left) * 3);
}

// Sizes the picture through SetSize, each side capped at TBitmap::kMaxSide; if either side is zero
// or negative both become 0, so 720 x 0 gives 0 x 0.
void MakeBlack(TBitmap& picture, int32_t width, int32_t height) {
    const bool empty = width <= 0 || height <= 0;
    picture.SetSize(empty ? 0 : std::min(width, TBitmap::kMaxSide), empty ? 0 : std::min(height, TBitmap::kMaxSide));
}

} // namespace

TVideoFilter::TVideoFilter() : engine_(std::make_unique<TColorCorrectionMachine>()) {}

TVideoFilter::TVideoFilter(const TKernelTable& table, const TVideoFilterKernels& kernels)
    : engine_(std::make_unique<TColorCorrectionMachine>(table, kernels)) {}

// Store compares first, so setting the value the filter already holds leaves rebuild_ as it was
// and keeps the built engine.
void TVideoFilter::SetFastMode(bool value) { Store(fastMode_, value); }
void TVideoFilter::SetNoiseReduction2DStrength(int32_t value) { Store(nr2DStrength_, value); }
void TVideoFilter::SetNoiseReduction2DRadius(int32_t value) { Store(nr2DRadius_, value); }
void TVideoFilter::SetNoiseReduction3DStrength(int32_t value) { Store(nr3DStrength_, value); }
void TVideoFilter::SetNoiseReduction3DEnabled(bool value) { Store(nr3DEnabled_, value); }
void TVideoFilter::SetColorCorrectionEnabled(bool value) { Store(colorCorrectionEnabled_, value); }
// The whole list is compared with ==, so changing any entry rebuilds every item.
void TVideoFilter::SetColorCorrectionList(const TVideoFilter_ColorCorrectionList& value) {
    Store(colorCorrectionList_, value);
}

// Any positive temporal strength asks for neighbours whatever the type, even with nr3DEnabled_
// false, because RebuildItems adds the temporal item on strength alone.
bool TVideoFilter::NeedsNeighbours(TVideoFilter_DeinterlaceType type) const {
    if (nr3DStrength_ > 0)
        return true;
    switch (type) {
    case VideoFilter_Deinterlace_TopFieldEx:
    case VideoFilter_Deinterlace_TopFieldEx_Anime:
    case VideoFilter_Deinterlace_TopFieldEx_Anime2:
    case VideoFilter_Deinterlace_BottomFieldEx:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime2:
    case VideoFilter_Deinterlace_DoubleEx:
    case VideoFilter_Deinterlace_Field_DoubleEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2: return true;
    default: return false;
    }
}

// Previous and next are always wanted together.
bool TVideoFilter::NeedsPrevious(TVideoFilter_DeinterlaceType type) const { return NeedsNeighbours(type); }
bool TVideoFilter::NeedsNext(TVideoFilter_DeinterlaceType type) const { return NeedsNeighbours(type); }

// Items go in a fixed order: spatial, temporal, then each list entry in list order, with Prepare
// run once after the last. Clearing rebuild_ here lets later calls reuse the items until a setter
// or MarkRebuild flags again.
void TVideoFilter::RebuildItems() {
    TColorCorrectionMachine& engine = *engine_;
    engine.SetFastMode(fastMode_);
    engine.Clear();
    if (nr2DStrength_ > 0) {
        TColorCorrectionMachine::TItem item;
        item.Type = ColorCorrectionItem_SpatialNoiseReduction;
        item.Strength = nr2DStrength_;
        item.Radius = nr2DRadius_;
        engine.AddItem(item);
    }
    // The temporal item is added even when disabled, carrying nr3DEnabled_ as its Enabled flag.
    if (nr3DStrength_ > 0) {
        TColorCorrectionMachine::TItem item;
        item.Type = ColorCorrectionItem_TemporalNoiseReduction;
        item.Strength = nr3DStrength_;
        item.Enabled = nr3DEnabled_;
        engine.AddItem(item);
    }
    // When correction is off the list is kept but adds nothing; switching it on later rebuilds
    // from the stored list.
    if (colorCorrectionEnabled_) {
        for (const TVideoFilter_ColorCorrection& entry : colorCorrectionList_) {
            TColorCorrectionMachine::TItem item;
            item.Type = ColorCorrectionItem_Entry;
            item.Entry = entry;
            engine.AddItem(item);
        }
    }
    engine.Prepare();
    rebuild_ = false;
}

bool TVideoFilter::NeedsProcessing(const TVideoFilter_Request& request) {
    // The rebuild happens here too, because Empty below must reflect the current settings.
    if (rebuild_)
        RebuildItems();
    return DeinterlaceType != VideoFilter_Deinterlace_None || !engine_->Empty() ||
           request.DeinterlaceType != VideoFilter_Deinterlace_None;
}

TVideoFilter_DeinterlaceType TVideoFilter::MapFieldOrder(TVideoFilter_DeinterlaceType type, bool topFieldFirst) {
    // Bottom-field-first sources swap the Top and Bottom variants; the other types stay.
    static constexpr uint8_t kSwapped[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
    // Only the first nine codes go through the table; any higher type returns unchanged, which
    // also keeps the index inside the table.
    if (topFieldFirst || type > VideoFilter_Deinterlace_BottomFieldEx_Anime2)
        return type;
    return static_cast<TVideoFilter_DeinterlaceType>(kSwapped[type]);
}

void TVideoFilter::Apply(TBitmap& picture, const TVideoFilter_Request& request) {
    // Rebuilds even for an empty picture, which then returns before any pixel work.
    if (rebuild_)
        RebuildItems();
    if (picture.IsEmpty())
        return;
    const TFilterPicture view = View(picture);
    TFilterPicture previous, next;
    const TFilterPicture* p = nullptr;
    const TFilterPicture* n = nullptr;
    // A neighbour is passed only when present, non-empty and the same size as the picture;
    // otherwise the engine and the deinterlacer get null for it.
    if (request.Previous != nullptr && !request.Previous->IsEmpty() && (previous = View(*request.Previous)).SameSize(view))
        p = &previous;
    if (request.Next != nullptr && !request.Next->IsEmpty() && (next = View(*request.Next)).SameSize(view))
        n = &next;
    // Engine items run before deinterlacing, so the deinterlacer works on the corrected picture in
    // place.
    if (!engine_->Empty())
        engine_->Run(view, p, n, request.FrameNumber, Interlaced);
    // A request type other than None wins over the filter's own DeinterlaceType.
    const TVideoFilter_DeinterlaceType type =
        request.DeinterlaceType != VideoFilter_Deinterlace_None ? request.DeinterlaceType : DeinterlaceType;
    const TVideoFilter_DeinterlaceType used = MapFieldOrder(type, TopFieldFirst);
    // The field types (11 to 16) are the video reader's; it asks for codes 1 to 10.
    if (used >= VideoFilter_Deinterlace_TopField && used <= VideoFilter_Deinterlace_DoubleEx)
        DeinterlacePicture(engine_->Kernels(), used, TopFieldFirst, view, p, n, scratch_);
}

void TVideoFilter::ClipAndScale(TBitmap& destination, int32_t width, int32_t height, TBitmap& work, bool smooth,
                                const TMPEGEncodeJob_Source_Video_Clipping& clipping, bool fieldMode,
                                const TBitmap& source, const TResizeFilterInfo* filter) {
    // Below 480 output lines the resize ignores fields, so the crop's top is not rounded to even
    // either.
    if (height < 480)
        fieldMode = false;
    const int32_t w = source.Width(), h = source.Height();
    TResizeRect crop{0, 0, w, h};
    const TBitmap* from = &source;
    if (clipping.Enabled) {
        // An edge is masked only when its mask is set and its amount is positive; a masked edge
        // with a zero amount paints nothing.
        const bool top = clipping.TopMask && clipping.Top > 0, bottom = clipping.BottomMask && clipping.Bottom > 0;
        const bool left = clipping.LeftMask && clipping.Left > 0, right = clipping.RightMask && clipping.Right > 0;
        if (top || bottom || left || right) {
            // Masked edges are painted, not cut (the edges that are cut never reach the output).
            work.Assign(source);
            // With Top = 8, rows 0 to 7 are painted; PaintBlack clips amounts that reach past the
            // picture.
            if (top)
                PaintBlack(work, 0, clipping.Top, 0, w);
            if (bottom)
                PaintBlack(work, h - clipping.Bottom, h, 0, w);
            if (left)
                PaintBlack(work, 0, h, 0, clipping.Left);
            if (right)
                PaintBlack(work, 0, h, w - clipping.Right, w);
            from = &work;
        }
        // Masked edges keep their full extent in the crop; only unmasked amounts move the crop
        // inward.
        crop.Left = clipping.LeftMask ? 0 : clipping.Left;
        crop.Top = clipping.TopMask ? 0 : clipping.Top;
        // For example, a top clip of 5 becomes 6 in field mode.
        if (fieldMode && crop.Top % 2 != 0)
            ++crop.Top; // both fields keep their parity
        crop.Right = w - (clipping.RightMask ? 0 : clipping.Right);
        crop.Bottom = h - (clipping.BottomMask ? 0 : clipping.Bottom);
        // Clamping keeps the crop inside the picture. Oversized clipping, such as Left and Right
        // 400 on a 720-wide source, gives Left 400 and Right 320, which the empty check below
        // catches.
        crop.Left = std::clamp(crop.Left, 0, w);
        crop.Right = std::clamp(crop.Right, 0, w);
        crop.Top = std::clamp(crop.Top, 0, h);
        crop.Bottom = std::clamp(crop.Bottom, 0, h);
    }
    if (crop.Left >= crop.Right || crop.Top >= crop.Bottom || width <= 0 || height <= 0) {
        MakeBlack(destination, width, height);
        return;
    }
    // The copy is made from `from`, so painted masks come along when nothing is cut and the size
    // already matches.
    if (crop.Left == 0 && crop.Top == 0 && crop.Right == w && crop.Bottom == h && w == width && h == height) {
        destination.Assign(*from);
        return;
    }
    // The scaling writes every pixel of the destination: only a new size needs a new picture.
    if (destination.Width() != width || destination.Height() != height)
        MakeBlack(destination, width, height);
    // The target rectangle uses the destination's actual size, which MakeBlack may have capped
    // below width x height.
    const TResizeRect whole{0, 0, destination.Width(), destination.Height()};
    ProcessResizeImage().ResizeRect(Desc(*from), Desc(destination), crop, fieldMode, smooth, whole, filter);
}

void TYUV420PlaneScaler::Scale(std::vector<uint8_t>& destination, int32_t width, int32_t height,
                               const std::vector<uint8_t>& source, int32_t w, int32_t h) {
    // For a 720 x 480 source, luma is 345600 bytes, Cb starts at 345600 and Cr at 432000, and each
    // chroma row is 360 bytes.
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const uint8_t* const planes[3] = {source.data(), source.data() + luma, source.data() + luma + luma / 4};
    const int32_t pitches[3] = {w, w / 2, w / 2};
    Scale(destination, width, height, planes, pitches, w, h);
}

void TYUV420PlaneScaler::Scale(std::vector<uint8_t>& destination, int32_t width, int32_t height,
                               const uint8_t* const planes[3], const int32_t pitches[3], int32_t w, int32_t h) {
    // When the output would grow, destination keeps its old size and contents.
    if (!Shrinks(width, height, w, h))
        return;
    // For 360 x 240 this is 129600 bytes: 86400 of luma plus two 21600-byte chroma planes.
    destination.resize(static_cast<size_t>(width) * height * 3 / 2);
    Scale(destination.data(), width, height, planes, pitches, w, h);
}

void TYUV420PlaneScaler::Scale(uint8_t* destination, int32_t width, int32_t height, const uint8_t* const planes[3],
                               const int32_t pitches[3], int32_t w, int32_t h) {
    if (!Shrinks(width, height, w, h))
        return;
    uint8_t* to = destination;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half size each way, by shifting the sizes right one bit.
        const int32_t shift = plane == 0 ? 0 : 1;
        auto* from = const_cast<uint8_t*>(planes[plane]); // only read: the descriptions hold writable rows
        const TResizeImageDesc out{ResizeImageFormat_Gray8, width >> shift, height >> shift, to, width >> shift};
        const TResizeImageDesc in{ResizeImageFormat_Gray8, w >> shift, h >> shift, from, pitches[plane]};
        // Luma and chroma each use their own resizer object.
        if (plane == 0)
            Luma.ResizePhased(out, in, ResizeFilter_Triangle, 0.5, 0.5);
        else
            Chroma.ResizePhased(out, in, ResizeFilter_Triangle, 0.25, 0.5);
        // Planes are written back to back with no padding, each output row exactly as wide as its
        // plane.
        to += static_cast<size_t>(out.Width) * out.Height;
    }
}

// Unknown powers give zero settings. A zero strength makes RebuildItems add no item of that kind,
// so once these values reach the setters, Low (2D strength 0) yields only the temporal item.
TNoiseReductionSettings NoiseReductionSettingsFor(TMPEGEncodeJob_Source_Video_NoiseReduction_Power power) {
    switch (power) {
    case MPEGEncodeJob_Source_Video_NoiseReduction_Power_Low: return {0, 1, 30};
    case MPEGEncodeJob_Source_Video_NoiseReduction_Power_Middle: return {15, 1, 45};
    case MPEGEncodeJob_Source_Video_NoiseReduction_Power_High: return {30, 2, 60};
    default: return {0, 0, 0};
    }
}

} // namespace quillset
