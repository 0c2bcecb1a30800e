// The movie: the one thing the encode run reads. A timeline of tracks at one picture rate and
// one sound format; the run asks for the picture of a movie frame and for the samples from a
// movie sample position on, and knows nothing of the files, readers and filters behind them.
//
// Two kinds of movie stand behind this: a job's movie (its tracks' sources opened through the
// reader plug-ins, trimmed, filtered and scaled to the coded picture) and a stream movie (one
// YUV4MPEG2 picture stream and one WAVE sound stream, perhaps pipes read once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillset {

class TMPEGBaseVideoEncoder;
class TMPEGVideo_YUVImage;

struct TMoviePictureFormat {
    double FrameRate = 0; // movie frames per second
    int32_t Width = 0;
    int32_t Height = 0;
    bool FieldBased = false;   // pictures stay interlaced for field coding
    bool TopFieldFirst = true; // the field order of the pictures handed out
};

// The sound of the movie: interleaved 16-bit PCM.
struct TMovieSoundFormat {
    int32_t SamplingFrequency = 0;
    int32_t Channels = 0;
};

struct TMovieTrack {
    std::string Caption; // as status lines name the track
    int64_t FirstFrame = 0;
    int64_t FrameCount = 0; // -1 while not known (a stream read once, until its pictures end)
    int64_t FirstSample = 0;
    int64_t SampleCount = 0; // -1 while FrameCount is not known
};

// One picture, ready for the encoder.
struct TMoviePicture {
    int64_t Frame = 0;                          // movie frame
    std::unique_ptr<TMPEGVideo_YUVImage> Image; // from the encoder's pool, in its colour conversion
    bool ForceIPicture = false;                 // a track's first picture, the first after a cut
    // The rate at which the movie delivers pictures when the encoder converts the rate itself
    // (a stream movie hands its pictures over as they come); 0: pictures at the coded rate.
    double SourceRate = 0;
};

class TMovie {
public:
    virtual ~TMovie() = default;

    virtual TMoviePictureFormat GetPictureFormat() const = 0;
    // The coded picture (size, rate, field-based coding, top field first) before the first
    // picture is read; the movie scales, converts rates and orders fields to it.
    virtual void SetPictureFormat(const TMoviePictureFormat& format) = 0;
    virtual TMovieSoundFormat GetSoundFormat() const = 0;

    virtual int32_t GetTrackCount() const = 0;
    virtual TMovieTrack GetTrack(int32_t index) const = 0;
    // Sums over the tracks; -1 while not known.
    virtual int64_t FrameCount() const = 0;
    virtual int64_t SampleCount() const = 0;
    // The track whose frames hold the movie frame; frames at or beyond the end give the last.
    virtual int32_t FindTrack(int64_t frame) const = 0;
    // Only the selected track keeps its sources open.
    virtual void SelectTrack(int32_t index) = 0;

    // True when the pictures can be read more than once (analysis passes read them twice).
    virtual bool CanReadAgain() const = 0;
    // Pictures of [first, first + count) are prepared ahead of the encoder (count 0: to the end
    // of the movie) when the movie was made with read-ahead; reads must then come in order.
    virtual void StartReadAhead(TMPEGBaseVideoEncoder& encoder, int64_t first, int64_t count) = 0;
    virtual void StopReadAhead() = 0;
    // The picture of a movie frame into an image of the encoder's pool. False only after the last
    // picture of a movie whose length is not known; a picture that cannot be read comes black.
    virtual bool ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) = 0;
    // Up to count sample frames from the movie sample position on; the number written, 0 at the
    // end of a movie whose length is not known. Gaps without sound come as silence.
    virtual int64_t ReadSamples(int64_t position, int64_t count, int16_t* buffer) = 0;

    // What the movie changed on its own and the user should know, as soon as it knows it.
    std::function<void(const std::string&)> OnNote;
};

} // namespace quillset
