// The movie of an encode job: one track per job source, in source order, at the movie's frame
// rate and sound format. Picture requests find their track, map the frame onto it and convert
// the track's picture into an image of the encoder's pool; sample requests are served track by
// track, with silence before the movie and where a track has no sound.
//
// Pictures and sound may be read by two threads (the read-ahead and the encode run): at most
// the track being read for pictures and the one being read for sound keep their files open.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/job_movie.h"
#include "app/track_builder.h"
#include "app/video_thread_reader.h"

namespace quillset {

class TMPEGEncodeJob;

class TMPEGEncodeJob_MovieBuilder : public TMovie {
public:
    // Opens every track (the video reader's error when a source's pictures cannot be opened).
    TMPEGEncodeJob_MovieBuilder(const TMPEGEncodeJob& job, const TJobMovieOptions& options);
    ~TMPEGEncodeJob_MovieBuilder() override;

    TMoviePictureFormat GetPictureFormat() const override;
    void SetPictureFormat(const TMoviePictureFormat& format) override;
    TMovieSoundFormat GetSoundFormat() const override;
    int32_t GetTrackCount() const override { return static_cast<int32_t>(Tracks.size()); }
    TMovieTrack GetTrack(int32_t index) const override;
    int64_t FrameCount() const override { return TotalFrames; }
    int64_t SampleCount() const override { return TotalSamples; }
    int32_t FindTrack(int64_t frame) const override;
    void SelectTrack(int32_t index) override;
    bool CanReadAgain() const override { return true; }
    void StartReadAhead(TMPEGBaseVideoEncoder& encoder, int64_t first, int64_t count) override;
    void StopReadAhead() override;
    bool ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) override;
    int64_t ReadSamples(int64_t position, int64_t count, int16_t* buffer) override;

    long double GetFrameRate() const { return Format.FrameRate; }
    const TMPEGEncodeJob_PictureFormat& VideoFormat() const { return Format; }
    const TWavePCMFormat& AudioFormat() const { return SoundFormat; }
    TMPEGEncodeJob_TrackBuilder& GetTrackBuilder(int32_t index) { return *Tracks[static_cast<size_t>(index)]; }
    void SetVideoFormat(const TMPEGEncodeJob_PictureFormat& format);
    void SetAudioFormat(const TWavePCMFormat& format);

    // The picture of record.Frame (a movie frame) into *record.Bitmap, without the read-ahead.
    void ReadMoviePicture(TMPEGEncodeJob_MoviePicture& record);
    // The picture of a movie frame as an image of the encoder's pool, without the read-ahead;
    // bitmap and planes are the caller's work space.
    std::unique_ptr<TMPEGVideo_YUVImage> ReadMovieImage(TMPEGBaseVideoEncoder& encoder, int64_t frame,
                                                        TBitmap& bitmap, std::vector<uint8_t>& planes,
                                                        bool& forceIPicture);

private:
    void Sum();
    // The track of a sample position (0 .. SampleCount - 1).
    int32_t FindSampleTrack(int64_t position) const;
    // Only the tracks read for pictures and for sound keep their readers open.
    void UseForPictures(int32_t index);
    void UseForSound(int32_t index);
    void Notes(int32_t index);

    const TMPEGEncodeJob& Job;
    TJobMovieOptions Options;
    TMPEGEncodeJob_PictureFormat Format;
    TWavePCMFormat SoundFormat;
    std::vector<std::unique_ptr<TMPEGEncodeJob_TrackBuilder>> Tracks;
    std::vector<int64_t> FirstFrames;
    std::vector<int64_t> FirstSamples;
    int64_t TotalFrames = 0;
    int64_t TotalSamples = 0;

    std::mutex SelectLock;
    int32_t PictureTrack = -1;
    int32_t SoundTrack = -1;
    std::mutex NoteLock;
    std::vector<bool> Noted;

    std::unique_ptr<TVideoThreadReader> ReadAhead;
    TBitmap Picture; // pictures read without the read-ahead
    std::vector<uint8_t> Planes;
};

} // namespace quillset
