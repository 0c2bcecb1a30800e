// The video reader: random access to the pictures of one source, restricted to a list of source
// frame ranges presented as one sequence. Pictures are 24-bit BGR bitmaps of the source's size.
// Positions outside the ranges or the source give no picture (the read fails quietly; the caller
// paints black).
//
// Field pictures: ReadFieldPicture serves the field-based deinterlace types at twice the frame
// rate, from a four-picture cache and a video filter of the reader's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/job/bitmap.h"
#include "config/model/mpeg_enums.h"
#include "source/reader/image_cache.h"
#include "source/reader/source_reader.h"

namespace quillset {

class TVideoFilter;

// The pictures of a source shown at uneven times (a variable frame rate), on an even grid of
// `rate` pictures per second: entry k is the source picture on screen at k / rate, the last one
// that starts no later than half a grid step after it. times: the start of each picture in
// presentation order, picture 0 at 0, in units of secondsPerUnit seconds; the grid runs to the
// last picture's start and one step more. Empty when the times are not in order or the grid
// would be absurdly long (more than 2^23 steps).
std::vector<int64_t> EvenPictureTimeline(const std::vector<int64_t>& times, long double secondsPerUnit,
                                         long double rate);

class TVideoReader : public TSourceReader {
public:
    static constexpr int32_t kCacheCapacity = 4;

    // Opens the identifier's video (flags: ReaderFlag_*). Raises EVideoError when nothing opens
    // it; an empty identifier gives a reader without stream.
    TVideoReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags);
    ~TVideoReader() override;

    // True: the source is recorded top field first.
    bool FieldOrder = true;
    // The fast preview state: the plug-ins are asked for their quickest picture.
    bool RawMode = false;
    // Browsing (the wizard's preview): the plug-ins are told that the next pictures are likely to
    // be asked for after a jump (VF_READ_OPTION_BROWSE); the pictures stay the same.
    bool Browsing = false;

    const std::vector<std::string>& GetMemberNames() const { return MemberNames; }
    bool IsMultiFile() const { return MemberNames.size() > 1; }

    // A source with a variable frame rate is presented at its nominal rate: reader frame n is the
    // picture on screen at n / rate (EvenPictureTimeline), so that frames keep their times.

    // Ranges whose Last is below their First run to the source's last frame; drops the cache.
    void SetSourceRanges(const TVideoReader_SourceRangeList& ranges);
    const TVideoReader_SourceRangeList& GetSourceRanges() const { return Ranges.Ranges(); }
    int64_t FrameCount() const { return Ranges.Total(); }

    // The source frame of a reader frame; false outside the ranges or the source.
    bool MapFrame(int64_t frame, int64_t& sourceFrame) const;
    // One picture, read from the source. False when the frame is outside or the read fails;
    // raises EVideoError when the source has no readable video.
    bool ReadSourceFrame(TBitmap& bitmap, int64_t frame);
    // The cached picture of a reader frame, locked while the reference lives; NeedsLoad stays
    // set when it could not be read. Switches the reader to cached reads.
    TImageCacheRef GetCachedFrame(int64_t frame);
    // One picture: through the cache once the reader has served cached pictures, else directly.
    bool ReadFrame(TBitmap& bitmap, int64_t frame);
    // One picture as the source's own YUV 4:2:0 planes (see VF_QUERY_YUV420_PICTURE), for
    // pictures that need no processing; false when the source does not hold it so.
    bool ReadYUV420Frame(std::vector<uint8_t>& planes, int64_t frame);
    // The same picture lent to `use` without a copy (see TSourceReader::UseVideoYUV420); false,
    // without a call to `use`, when the source cannot lend it.
    bool UseYUV420Frame(int64_t frame, const std::function<void(const TVF_YUV420Planes&)>& use);
    // The field order of the source's pictures as its reader knows it (the pictures' own when they
    // are interlaced, else the container's); false when it does not say.
    bool GetSourceFieldOrder(TVF_FieldOrder& order);
    // The pixel and picture aspect of the source's pictures as its reader knows them; false when
    // it does not say.
    bool GetSourceAspect(TVF_Aspect& aspect);
    // The source frame of the key picture decoding of source frame `sourceFrame` starts from
    // (VF_QUERY_KEY_FRAME); false when the source's reader does not say.
    bool GetSourceKeyFrame(int64_t sourceFrame, int64_t& key);
    // The picture of field `field` (two per reader frame, the first in time even) for a
    // deinterlace type; raw: the picture at that field without deinterlacing. False when a
    // picture it needs cannot be read.
    bool ReadFieldPicture(TVideoFilter_DeinterlaceType type, TBitmap& bitmap, bool raw, int64_t field);

protected:
    [[noreturn]] void RaiseError(const std::string& message, const std::string& detail) const override;
    void Opened(TVFFile& file) override;

private:
    TImageCache& Cache();
    TVideoFilter& Filter();
    // The picture of an odd field: woven from the reader frames frame and frame + 1.
    bool WeavePicture(TBitmap& bitmap, int64_t frame);

    TReaderRangeMap Ranges;
    std::vector<std::string> MemberNames;
    std::vector<int64_t> Timeline; // the source picture of each even frame; empty: frame n is picture n
    std::unique_ptr<TImageCache> ImageCache;
    std::unique_ptr<TVideoFilter> FieldFilter;
    bool CachedMode = false;
    TBitmap WovenPrevious; // neighbours of a woven picture
    TBitmap WovenNext;
};

} // namespace quillset
