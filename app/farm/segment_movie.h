// One segment of a movie as a movie of its own: frames [first, first + count) of the whole
// movie, frame 0 forced to an I picture (so the segment starts a closed GOP with a sequence
// header), the tracks it overlaps cut to it. It has no sound: the sound is encoded once for the
// whole movie.
#pragma once

#include <cstdint>
#include <vector>

#include "app/movie.h"

namespace quillset {

class TSegmentMovie : public TMovie {
public:
    // `movie` stays owned by the caller and must outlive this one.
    TSegmentMovie(TMovie& movie, int64_t first, int64_t count);

    TMoviePictureFormat GetPictureFormat() const override { return Inner.GetPictureFormat(); }
    void SetPictureFormat(const TMoviePictureFormat& format) override { Inner.SetPictureFormat(format); }
    TMovieSoundFormat GetSoundFormat() const override { return Inner.GetSoundFormat(); }
    int32_t GetTrackCount() const override { return static_cast<int32_t>(Tracks.size()); }
    TMovieTrack GetTrack(int32_t index) const override;
    int64_t FrameCount() const override { return Count; }
    int64_t SampleCount() const override { return 0; }
    int32_t FindTrack(int64_t frame) const override;
    void SelectTrack(int32_t index) override;
    bool CanReadAgain() const override { return Inner.CanReadAgain(); }
    void StartReadAhead(TMPEGBaseVideoEncoder& encoder, int64_t first, int64_t count) override;
    void StopReadAhead() override { Inner.StopReadAhead(); }
    bool ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) override;
    int64_t ReadSamples(int64_t position, int64_t count, int16_t* buffer) override;

private:
    struct TPart {
        int32_t InnerTrack = 0;
        TMovieTrack Track; // in segment frames
    };

    TMovie& Inner;
    int64_t First = 0;
    int64_t Count = 0;
    std::vector<TPart> Tracks;
};

} // namespace quillset
