/*
 * Implements the video reader. Each reader frame goes through the range map and, for a
 * variable-rate source, through the even picture timeline to a source picture. That picture is
 * read into a bitmap either straight from the file or through a small picture cache.
 * ReadFieldPicture builds on the cache: a deinterlace type picks a field, even fields use one
 * frame's picture, odd fields weave two consecutive frames, and the reader's own filter then
 * processes the result with its neighbours. The reading methods hold the recursive lock, so nested
 * calls such as GetCachedFrame inside ReadFrame re-enter it on the same thread.
 */
#include "source/reader/video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "source/filter/video_filter.h"
#include "source/plugin/plugin_queries.h"

namespace quillset {

namespace {

// How a field type reads field f: f rounded down to even plus Offset, then deinterlaced with
// Type (by the parity of f).
struct TFieldTypeRule {
    TVideoFilter_DeinterlaceType FieldType;
    int32_t Offset[2];
    TVideoFilter_DeinterlaceType Type[2];
};

// Double-style rules keep an odd field odd (offset 1), so that field is read as a woven picture.
// TopBottom rules always return an even field and only switch the type between top and bottom by
// parity. Example: Field_TopBottomField at field 7 reads field 6, which is frame 3, as
// BottomField.
constexpr TFieldTypeRule kFieldTypeRules[] = {
    {VideoFilter_Deinterlace_Field_Double, {0, 1}, {VideoFilter_Deinterlace_Double, VideoFilter_Deinterlace_Double}},
    {VideoFilter_Deinterlace_Field_DoubleEx,
     {0, 1},
     {VideoFilter_Deinterlace_DoubleEx, VideoFilter_Deinterlace_DoubleEx}},
    {VideoFilter_Deinterlace_Field_TopBottomField,
     {0, 0},
     {VideoFilter_Deinterlace_TopField, VideoFilter_Deinterlace_BottomField}},
    {VideoFilter_Deinterlace_Field_TopBottomFieldEx,
     {0, 0},
     {VideoFilter_Deinterlace_TopFieldEx, VideoFilter_Deinterlace_BottomFieldEx}},
    {VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime,
     {0, 0},
     {VideoFilter_Deinterlace_TopFieldEx_Anime, VideoFilter_Deinterlace_BottomFieldEx_Anime}},
    {VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2,
     {0, 0},
     {VideoFilter_Deinterlace_TopFieldEx_Anime2, VideoFilter_Deinterlace_BottomFieldEx_Anime2}},
};

// The field (and type) a deinterlace type reads for field f.
int64_t FieldToRead(TVideoFilter_DeinterlaceType& type, int64_t f) {
    const int parity = static_cast<int>(f & 1);
    // An odd field of these types becomes an even one (f ± 1), so these types always read whole
    // frame pictures and keep their type.
    if ((type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_BottomFieldEx_Anime2) ||
        type == VideoFilter_Deinterlace_DoubleEx) {
        // One picture per frame: the Top types take the later frame, the others the earlier.
        return parity == 0 ? f : f + (type <= VideoFilter_Deinterlace_TopFieldEx_Anime2 ? 1 : -1);
    }
    for (const TFieldTypeRule& rule : kFieldTypeRules) {
        if (rule.FieldType == type) {
            type = rule.Type[parity];
            // Example: Field_Double at field 7 gives 6 + 1 = 7, which is odd, so frames 3 and 4
            // are woven with type Double; at field 6 it gives 6 + 0, frame 3's own picture.
            return (f & ~int64_t{1}) + rule.Offset[parity];
        }
    }
    // Any other type reads field f itself with its type unchanged.
    return f;
}

// The size is reset only when it differs. The pixels are copied in one block of Pitch × Height
// bytes from Row(0), so both bitmaps must hold their rows contiguously with the same pitch.
void CopyPicture(TBitmap& to, const TBitmap& from) {
    if (to.Width() != from.Width() || to.Height() != from.Height())
        to.SetSize(from.Width(), from.Height());
    if (!from.IsEmpty())
        std::memcpy(to.Row(0), from.Row(0), static_cast<size_t>(from.Pitch()) * static_cast<size_t>(from.Height()));
}

// A damaged time far out would ask for a grid no movie has (over 38 hours at 60 frames/s); such a
// source is read picture by picture.
constexpr int64_t kMostTimelineSteps = int64_t{1} << 23;

} // namespace

TVideoReader::TVideoReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags)
    : TSourceReader(identifier, flags, VF_STREAM_VIDEO) {
    Open();
    // Opened may change Info.LastFrame to the timeline's last grid step during Open, so the
    // initial range is built only after it.
    Ranges.Set({{Info.FirstFrame, Info.LastFrame}}, Info.LastFrame);
}

TVideoReader::~TVideoReader() = default;

// The plug-in layer's detail travels in the exception's Detail field, not in its message.
void TVideoReader::RaiseError(const std::string& message, const std::string& detail) const {
    EVideoError error(message);
    error.Detail = detail;
    throw error;
}

std::vector<int64_t> EvenPictureTimeline(const std::vector<int64_t>& times, long double secondsPerUnit,
                                         long double rate) {
    // Rejects a NaN or non-positive scale or rate (the negated comparisons catch NaN), a first
    // time other than 0, and unsorted times. Equal neighbouring times are allowed, and the later
    // of them wins.
    if (times.empty() || !(secondsPerUnit > 0) || !(rate > 0) || times.front() != 0 ||
        !std::is_sorted(times.begin(), times.end()))
        return {};
    // Example: times {0, 1, 3} at 0.5 s per unit and rate 2 give 3 × 0.5 × 2 = 3, so 4 steps. The
    // limits 0.25, 0.75, 1.25 and 1.75 s then give the timeline {0, 1, 1, 2}.
    const long double steps = std::round(static_cast<long double>(times.back()) * secondsPerUnit * rate) + 1;
    // The negated test also rejects an infinite or NaN step count.
    if (!(steps <= static_cast<long double>(kMostTimelineSteps)))
        return {};
    std::vector<int64_t> timeline(static_cast<size_t>(steps));
    size_t picture = 0;
    for (size_t k = 0; k < timeline.size(); ++k) {
        const long double limit = (static_cast<long double>(k) + 0.5L) / rate;
        // picture only moves forward, so the walk is linear in steps plus pictures.
        while (picture + 1 < times.size() && static_cast<long double>(times[picture + 1]) * secondsPerUnit <= limit)
            ++picture;
        timeline[k] = static_cast<int64_t>(picture);
    }
    return timeline;
}

void TVideoReader::Opened(TVFFile& file) {
    // Member names are asked for on every open, including reopenings.
    MemberNames = VFQueryMemberNames(file);
    // Once: a reopened file is the same file (Prepare restores the information).
    TVF_TimeBase base{};
    // Skips sources of fewer than two pictures, sources too long for the grid, and files without a
    // time base. A failed attempt leaves the timeline empty, so a later reopening tries again.
    if (!Timeline.empty() || Info.LastFrame < 1 || Info.LastFrame >= kMostTimelineSteps ||
        !VFQueryTimeBase(file, base))
        return;
    std::vector<int64_t> times(static_cast<size_t>(Info.LastFrame + 1));
    if (!VFQueryFrameTimes(file, 0, times))
        return;
    // Numerator / Denominator serves as seconds per unit. A frame rate of 0 yields an empty
    // timeline.
    Timeline = EvenPictureTimeline(times, static_cast<long double>(base.Numerator) / base.Denominator, Info.FrameRate);
    if (!Timeline.empty())
        Info.LastFrame = static_cast<int64_t>(Timeline.size()) - 1;
}

TImageCache& TVideoReader::Cache() {
    if (ImageCache == nullptr)
        ImageCache = std::make_unique<TImageCache>(kCacheCapacity);
    return *ImageCache;
}

TVideoFilter& TVideoReader::Filter() {
    if (FieldFilter == nullptr)
        FieldFilter = std::make_unique<TVideoFilter>();
    return *FieldFilter;
}

void TVideoReader::SetSourceRanges(const TVideoReader_SourceRangeList& ranges) {
    std::lock_guard guard(Lock);
    Ranges.Set(ranges, Info.LastFrame);
    // Cached pictures are keyed by reader frame, which may now name other source frames, so they
    // are dropped.
    if (ImageCache != nullptr)
        ImageCache->Clear();
}

// This method does not lock; its callers hold Lock. Example: with ranges {10..19, 40..49}, reader
// frame 12 is offset 2 in the second range, which is source frame 42.
bool TVideoReader::MapFrame(int64_t frame, int64_t& sourceFrame) const {
    size_t index = 0;
    int64_t offset = 0;
    if (!Ranges.Find(frame, index, offset))
        return false;
    const int64_t source = Ranges.Ranges()[index].First + offset;
    // A range may reach past the source (an explicit Last beyond LastFrame), so the source frame
    // is checked again here.
    if (source < Info.FirstFrame || source > Info.LastFrame)
        return false;
    sourceFrame = Timeline.empty() ? source : Timeline[static_cast<size_t>(source)];
    return true;
}

bool TVideoReader::ReadSourceFrame(TBitmap& bitmap, int64_t frame) {
    std::lock_guard guard(Lock);
    int64_t source = 0;
    // An unmapped frame fails quietly before the stream check; only a mapped frame without a
    // stream raises EVideoError.
    if (!MapFrame(frame, source))
        return false;
    if (!Info.HasStream())
        throw EVideoError(SReaderNoVideoReading);
    if (bitmap.Width() != Info.Width || bitmap.Height() != Info.Height)
        bitmap.SetSize(Info.Width, Info.Height);
    // RawMode takes precedence and sets all option bits; otherwise browsing adds
    // VF_READ_OPTION_BROWSE.
    return ReadVideo(source, bitmap.Row(0), bitmap.Pitch(),
                     RawMode ? 0xFFFFFFFF : Browsing ? VF_READ_OPTION_BROWSE : 0);
}

TImageCacheRef TVideoReader::GetCachedFrame(int64_t frame) {
    std::lock_guard guard(Lock);
    // Once this is set, later ReadFrame calls go through the cache.
    CachedMode = true;
    TImageCacheRef item = Cache().Lookup(frame);
    // A failed read leaves NeedsLoad set, so the next lookup of the frame tries again.
    if (item->NeedsLoad)
        item->NeedsLoad = !ReadSourceFrame(item->Bitmap, frame);
    return item;
}

bool TVideoReader::ReadFrame(TBitmap& bitmap, int64_t frame) {
    std::lock_guard guard(Lock);
    if (!CachedMode) {
        // In direct mode any cached pictures are dropped, and the picture is read straight into
        // the caller's bitmap.
        if (ImageCache != nullptr)
            ImageCache->Clear();
        return ReadSourceFrame(bitmap, frame);
    }
    const TImageCacheRef item = GetCachedFrame(frame);
    // Loaded() is null when the item could not be read; otherwise the caller gets a copy, and the
    // cache item is released when item goes out of scope.
    if (item.Loaded() == nullptr)
        return false;
    CopyPicture(bitmap, item->Bitmap);
    return true;
}

bool TVideoReader::ReadYUV420Frame(std::vector<uint8_t>& planes, int64_t frame) {
    std::lock_guard guard(Lock);
    int64_t source = 0;
    // 4:2:0 halves the chroma in both directions, so an odd width or height is refused before the
    // file is asked.
    if (!Info.HasStream() || Info.Width % 2 != 0 || Info.Height % 2 != 0 || !MapFrame(frame, source))
        return false;
    // The buffer holds luma plus two quarter-size chroma planes: 1920 × 1080 gives 2,073,600 + 2 ×
    // 518,400 = 3,110,400 bytes.
    planes.resize(static_cast<size_t>(Info.Width) * static_cast<size_t>(Info.Height) * 3 / 2);
    return ReadVideoYUV420(source, planes.data(), static_cast<uint32_t>(planes.size()));
}

bool TVideoReader::UseYUV420Frame(int64_t frame, const std::function<void(const TVF_YUV420Planes&)>& use) {
    std::lock_guard guard(Lock);
    int64_t source = 0;
    if (!Info.HasStream() || Info.Width % 2 != 0 || Info.Height % 2 != 0 || !MapFrame(frame, source))
        return false;
    // The lock stays held while use runs; because it is recursive, use may call back into the
    // reader on the same thread.
    return UseVideoYUV420(source, use);
}

bool TVideoReader::GetSourceFieldOrder(TVF_FieldOrder& order) {
    int32_t value = 0;
    // An answer outside the enumeration's range from Progressive to Mixed counts as not known.
    if (!Info.HasStream() || !QueryFile(VF_QUERY_FIELD_ORDER, 0, &value, sizeof value) ||
        value < VF_FieldOrder_Progressive || value > VF_FieldOrder_Mixed)
        return false;
    order = static_cast<TVF_FieldOrder>(value);
    return true;
}

bool TVideoReader::GetSourceAspect(TVF_Aspect& aspect) {
    return Info.HasStream() && QueryFile(VF_QUERY_ASPECT, 0, &aspect, sizeof aspect);
}

bool TVideoReader::GetSourceKeyFrame(int64_t sourceFrame, int64_t& key) {
    std::lock_guard guard(Lock);
    int64_t answer = -1;
    // sourceFrame is not mapped through the ranges or the timeline. The query index is 32-bit, so
    // larger frames are refused. answer starts at -1, so a success that writes nothing still fails
    // the range test, and a key after the frame is refused too.
    if (!Info.HasStream() || sourceFrame < 0 || sourceFrame > UINT32_MAX ||
        !QueryFile(VF_QUERY_KEY_FRAME, static_cast<uint32_t>(sourceFrame), &answer, sizeof answer) || answer < 0 ||
        answer > sourceFrame)
        return false;
    key = answer;
    return true;
}

bool TVideoReader::WeavePicture(TBitmap& bitmap, int64_t frame) {
    const TImageCacheRef first = GetCachedFrame(frame);
    if (first.Loaded() == nullptr)
        return false;
    const TImageCacheRef second = GetCachedFrame(frame + 1);
    int64_t source = 0;
    // If frame + 1 maps to a source frame, its read failed and the weave fails. If it maps
    // nowhere, past the ranges, the frame's own picture stands in.
    if (second.Loaded() == nullptr) {
        // The second field of the last frame has no later picture to weave with: the frame
        // itself is the closest picture there is.
        if (MapFrame(frame + 1, source))
            return false;
        CopyPicture(bitmap, first->Bitmap);
        return true;
    }
    // The later field of frame (lines of parity FieldOrder: odd lines top field first) with the
    // earlier field of frame + 1.
    const TBitmap& a = first->Bitmap;
    const TBitmap& b = second->Bitmap;
    bitmap.SetSize(a.Width(), a.Height());
    const int32_t laterParity = FieldOrder ? 1 : 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        std::memcpy(bitmap.Row(y), ((y & 1) == laterParity ? a : b).Row(y), static_cast<size_t>(a.Pitch()));
    return true;
}

bool TVideoReader::ReadFieldPicture(TVideoFilter_DeinterlaceType type, TBitmap& bitmap, bool raw, int64_t field) {
    std::lock_guard guard(Lock);
    // raw skips FieldToRead, so the field is used as given: an even field gives a frame picture,
    // an odd one a woven picture.
    const int64_t f = raw ? field : FieldToRead(type, field);
    const int64_t frame = f >> 1; // rounds down, also for negative fields
    const bool woven = (f & 1) != 0;
    if (woven) {
        if (!WeavePicture(bitmap, frame))
            return false;
    } else {
        const TImageCacheRef current = GetCachedFrame(frame);
        if (current.Loaded() == nullptr)
            return false;
        CopyPicture(bitmap, current->Bitmap);
    }
    // Raw reads, None, and types ordered after VideoFilter_Deinterlace_DoubleEx get no filtering;
    // the picture read so far is the result.
    if (raw || type == VideoFilter_Deinterlace_None || type > VideoFilter_Deinterlace_DoubleEx)
        return true;

    TVideoFilter& filter = Filter();
    // A woven picture shows the later field of its first frame first: its field order is the
    // source's inverted.
    filter.TopFieldFirst = woven ? !FieldOrder : FieldOrder;
    TVideoFilter_Request request;
    // The filter gets the field asked for, not the field FieldToRead chose.
    request.FrameNumber = field;
    request.DeinterlaceType = type;
    // These references are declared outside the branch so their cache items stay held until Apply
    // has used their bitmaps. At most three cache references are alive at once, within the
    // capacity of four.
    TImageCacheRef previous, next;
    if (filter.NeedsPrevious(type) || filter.NeedsNext(type)) {
        // The neighbours are the pictures of the fields two before and two after.
        if (woven) {
            // A neighbour that cannot be woven stays absent from the request. Woven neighbours go
            // into member bitmaps, which outlive this call.
            if (WeavePicture(WovenPrevious, frame - 1))
                request.Previous = &WovenPrevious;
            if (WeavePicture(WovenNext, frame + 1))
                request.Next = &WovenNext;
        } else {
            previous = GetCachedFrame(frame - 1);
            next = GetCachedFrame(frame + 1);
            request.Previous = previous.Loaded();
            request.Next = next.Loaded();
        }
    }
    filter.Apply(bitmap, request);
    return true;
}

} // namespace quillset
