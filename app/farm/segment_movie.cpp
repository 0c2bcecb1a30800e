#include "app/farm/segment_movie.h"

#include <algorithm>
#include <cstring>

#include "stream/exceptions.h"

namespace quillset {

TSegmentMovie::TSegmentMovie(TMovie& movie, int64_t first, int64_t count) : Inner(movie), First(first), Count(count) {
    const int64_t end = first + count;
    for (int32_t t = 0; t < movie.GetTrackCount(); ++t) {
        const TMovieTrack track = movie.GetTrack(t);
        // Clips the track to the stretch: with first 100, count 50 and a track covering frames
        // 80..119, begin is 100 and stop 120, so the part covers segment frames 0..19.
        const int64_t begin = std::max(first, track.FirstFrame);
        const int64_t stop = std::min(end, track.FirstFrame + track.FrameCount);
        if (stop <= begin)
            continue;
        TPart part;
        part.InnerTrack = t;
        part.Track.Caption = track.Caption;
        part.Track.FirstFrame = begin - first;
        part.Track.FrameCount = stop - begin;
        Tracks.push_back(part);
    }
    // A stretch that meets no track, or has no frames, cannot be encoded.
    if (Tracks.empty() || count < 1)
        throw Exception("the segment lies outside the movie");
}

TMovieTrack TSegmentMovie::GetTrack(int32_t index) const { return Tracks.at(static_cast<size_t>(index)).Track; }

int32_t TSegmentMovie::FindTrack(int64_t frame) const {
    for (size_t i = 0; i < Tracks.size(); ++i)
        if (frame < Tracks[i].Track.FirstFrame + Tracks[i].Track.FrameCount)
            return static_cast<int32_t>(i);
    // A frame beyond every part's end falls to the last part.
    return static_cast<int32_t>(Tracks.size()) - 1;
}

void TSegmentMovie::SelectTrack(int32_t index) { Inner.SelectTrack(Tracks.at(static_cast<size_t>(index)).InnerTrack); }

void TSegmentMovie::StartReadAhead(TMPEGBaseVideoEncoder& encoder, int64_t first, int64_t count) {
    // A count of 0 or less reads to the segment's end, counted from `first` in segment frames.
    Inner.StartReadAhead(encoder, First + first, count > 0 ? count : Count - first);
}

bool TSegmentMovie::ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) {
    if (!Inner.ReadPicture(encoder, First + frame, picture))
        return false;
    picture.Frame -= First;
    // Only the segment's own frame 0 is forced; the same inner frame read through the whole movie
    // is left as the encoder chooses.
    if (frame == 0)
        picture.ForceIPicture = true;
    return true;
}

int64_t TSegmentMovie::ReadSamples(int64_t /*position*/, int64_t count, int16_t* buffer) {
    const TMovieSoundFormat sound = Inner.GetSoundFormat();
    // Zeroes `count` samples for every channel, treating a channel count below 1 as one, and
    // reports them all as read. `position` plays no part because the segment has no sound of its
    // own.
    std::memset(buffer, 0, static_cast<size_t>(count) * static_cast<size_t>(std::max(1, sound.Channels)) * sizeof(int16_t));
    return count;
}

} // namespace quillset
