// The movie of the plain sources: one YUV4MPEG2 picture stream and one WAVE sound stream, either
// perhaps a pipe read once and of unknown length, as one track. The sound is resampled to the
// template's sampling frequency and channels; the pictures go to the encoder at their own rate
// (the encoder converts the rate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/movie.h"
#include "config/model/mpeg_config.h"

namespace quillset {

class TAudioResampler;
class TLargeStream;
class TMPEGVideo_YUVImage;
class TWaveAudioSource;
class TY4MReader;

// The picture source: a YUV4MPEG2 stream that can be opened again for a second pass when it is a
// regular file ("-" is standard input; pipes and process substitutions are read once too).
struct TVideoInput {
    std::string FileName;
    // The stream the caller already opened on FileName (a pipe whose first bytes it has looked
    // at), or null: the movie opens FileName itself.
    std::shared_ptr<TLargeStream> Stream;
};

class TStreamMovie : public TMovie {
public:
    // Either source may be absent (null); the template's output type decides which are needed.
    // Nothing is read before Open. audio must outlive the movie.
    TStreamMovie(const TMPEGConfig& config, const TVideoInput* video, TWaveAudioSource* audio);
    ~TStreamMovie() override;

    // Checks the sources against the template and opens them; what the movie changes on its own
    // goes to OnNote. Raises a message naming what is missing or does not fit.
    void Open();

    // The files read (not standard input), which no output may replace.
    std::vector<std::string> GetInputFiles() const;
    // The length to plan the outputs' space for when the pictures do not tell theirs.
    double GetGuessedSeconds() const;
    // Notes once the encoding pass has ended after `frames` pictures: the pictures moved to the
    // top field, and (unless stopped) the sound against the pictures.
    void FinishNotes(int64_t frames, bool stopped);

    TMoviePictureFormat GetPictureFormat() const override;
    void SetPictureFormat(const TMoviePictureFormat& format) override;
    TMovieSoundFormat GetSoundFormat() const override;
    int32_t GetTrackCount() const override { return 1; }
    TMovieTrack GetTrack(int32_t index) const override;
    int64_t FrameCount() const override { return Frames; }
    int64_t SampleCount() const override;
    int32_t FindTrack(int64_t) const override { return 0; }
    void SelectTrack(int32_t) override {}
    bool CanReadAgain() const override;
    void StartReadAhead(TMPEGBaseVideoEncoder&, int64_t, int64_t) override {}
    void StopReadAhead() override {}
    bool ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) override;
    int64_t ReadSamples(int64_t position, int64_t count, int16_t* buffer) override;

private:
    void Note(const std::string& text);
    // The picture stream from its start.
    void OpenPictures();
    // The next picture of the stream; false at its end, also when it ends inside a picture.
    bool ReadFrame(TMPEGVideo_YUVImage& image);

    TMPEGConfig Config;
    const TVideoInput* Video;
    TWaveAudioSource* Audio;
    bool WantsVideo = false;
    bool WantsAudio = false;
    std::string Caption;
    double FrameRate = 0;
    double SourceRate = 0;
    int64_t Frames = -1;
    double GuessedSeconds = 0;
    bool TopFieldFirstOutput = false;
    std::shared_ptr<TLargeStream> PictureStream;
    std::unique_ptr<TY4MReader> Reader;
    int64_t NextFrame = 0;
    bool TruncationNoted = false;
    std::unique_ptr<TAudioResampler> Resampler;
    bool SoundLengthOpen = false;
    int64_t NextSample = 0;
};

} // namespace quillset
