#include "app/stream_movie.h"

#include <algorithm>
#include <cmath>

#include "app/encode_notes.h"
#include "config/model/mpeg_tables.h"
#include "encoder/framework/audio_types.h"
#include "encoder/video/video_encoder.h"
#include "source/audio_resampler.h"
#include "source/source_stream.h"
#include "source/wave_audio_source.h"
#include "source/y4m_reader.h"

namespace quillset {

namespace {

constexpr double kMaxRateRatio = 16; // between the pictures' rate and the coded one

// A source's name as messages show it.
std::string SourceName(const std::string& fileName) {
    return fileName == "-" ? std::string("standard input") : fileName;
}

} // namespace

TStreamMovie::TStreamMovie(const TMPEGConfig& config, const TVideoInput* video, TWaveAudioSource* audio)
    : Video(video), Audio(audio) {
    Config.Assign(config);
}

TStreamMovie::~TStreamMovie() = default;

void TStreamMovie::Note(const std::string& text) {
    if (OnNote)
        OnNote(text);
}

void TStreamMovie::OpenPictures() {
    PictureStream = Video->Stream && !Reader ? Video->Stream : std::shared_ptr<TLargeStream>(OpenSourceStream(Video->FileName));
    Reader = std::make_unique<TY4MReader>(*PictureStream, SourceName(Video->FileName));
    Reader->SetTopFieldFirstOutput(TopFieldFirstOutput);
    NextFrame = 0;
}

void TStreamMovie::Open() {
    WantsVideo = OutputHasVideo(Config.OutputStreamType);
    WantsAudio = OutputHasAudio(Config.OutputStreamType);
    if (WantsVideo && Video == nullptr)
        throw Exception("The template's output has video: give a YUV4MPEG2 (.y4m) picture source.");
    if (!WantsAudio && Video == nullptr)
        throw Exception("The template's output has no audio and no pictures were given.");
    if (WantsAudio && Audio == nullptr && Video == nullptr)
        throw Exception("The template's output is audio: give a WAVE (.wav) sound source.");
    if (!WantsVideo && Video != nullptr)
        Note("The template's output has no video: the pictures are not used.");
    if (!WantsAudio && Audio != nullptr)
        Note("The template's output has no audio: the sound is not used.");
    if (WantsAudio && Audio == nullptr && WantsVideo)
        Note("No sound was given: the audio stream is silent.");
    if (WantsAudio && Audio != nullptr)
        for (const std::string& note : SoundNotes(*Audio, Config))
            Note(note);

    const double codedRate = GetFrameRateValue(Config.Video.FrameRate);
    if (WantsVideo) {
        OpenPictures();
        const TY4MHeader& h = Reader->Header();
        const TMPEGVideoEncoder_EncodeConfig record = Config.GetVideoEncodeConfig();
        Caption = SourceName(Video->FileName);
        if (h.Width != record.Width || h.Height != record.Height)
            throw Exception(FormatText("The pictures of \"%s\" are %dx%d; the template encodes %dx%d. Scale them "
                                       "first (for example with ffmpeg -vf scale=%d:%d).",
                                       Caption.c_str(), h.Width, h.Height, record.Width, record.Height, record.Width,
                                       record.Height));
        for (const std::string& note : PictureNotes(h, Config))
            Note(note);
        SourceRate = h.FrameRate();
        FrameRate = SourceRate > 0 ? SourceRate : codedRate;
        // Each source picture becomes at most kMaxRateRatio coded ones (or the other way round):
        // beyond that the header's rate is surely wrong, and a small file would ask for hours.
        if (SourceRate > 0 && codedRate > 0 && std::max(SourceRate / codedRate, codedRate / SourceRate) > kMaxRateRatio)
            throw Exception(FormatText("The pictures of \"%s\" come at %g per second (F%d:%d) and the template "
                                       "encodes %g per second: rates more than %g times apart are refused. Check "
                                       "the rate of the YUV4MPEG2 header.",
                                       Caption.c_str(), SourceRate, h.RateNumerator, h.RateDenominator, codedRate,
                                       kMaxRateRatio));
        Frames = Reader->FrameCountHint();
    } else {
        // Sound of unknown length (a pipe) ends where it ends.
        Caption = Audio->GetFileName();
        FrameRate = codedRate > 0 ? codedRate : 25.0;
        const double seconds = Audio->GetDuration();
        Frames = seconds < 0 ? -1 : static_cast<int64_t>(std::ceil(seconds * FrameRate));
    }
    if (Frames < 0 && Audio != nullptr)
        GuessedSeconds = std::max(Audio->GetDuration(), 0.0);
    if (WantsAudio) {
        Resampler = std::make_unique<TAudioResampler>(Audio, Config.Audio.SamplingFrequency,
                                                      ChannelsOfMode(Config.Audio.ChannelMode));
        SoundLengthOpen = Resampler->GetSampleCount() < 0;
    }
}

std::vector<std::string> TStreamMovie::GetInputFiles() const {
    std::vector<std::string> files;
    if (Video != nullptr && Video->FileName != "-")
        files.push_back(Video->FileName);
    if (Audio != nullptr)
        files.push_back(Audio->GetFileName());
    return files;
}

double TStreamMovie::GetGuessedSeconds() const {
    return GuessedSeconds;
}

void TStreamMovie::FinishNotes(int64_t frames, bool stopped) {
    if (Reader && Reader->FramesMovedUp() > 0)
        Note(FormatText("%lld pictures were recorded bottom field first: each was moved up by one line to be coded "
                        "top field first.",
                        static_cast<long long>(Reader->FramesMovedUp())));
    if (stopped || !WantsVideo || !Resampler || Audio == nullptr)
        return;
    const double frequency = Config.Audio.SamplingFrequency;
    const auto total = static_cast<int64_t>(static_cast<double>(frames) / FrameRate * frequency);
    const std::string note = SoundLengthNote(Resampler->GetSampleCount(), total, Config.Audio.SamplingFrequency, FrameRate);
    if (!note.empty())
        Note(note);
}

TMoviePictureFormat TStreamMovie::GetPictureFormat() const {
    TMoviePictureFormat format;
    format.FrameRate = FrameRate;
    if (Reader) {
        format.Width = Reader->Header().Width;
        format.Height = Reader->Header().Height;
    }
    format.FieldBased = TopFieldFirstOutput;
    format.TopFieldFirst = true;
    return format;
}

// Field-based coding is always top field first: pictures recorded bottom field first are moved up
// by one line, so that their first field becomes the top field.
void TStreamMovie::SetPictureFormat(const TMoviePictureFormat& format) {
    TopFieldFirstOutput = format.FieldBased;
    if (Reader)
        Reader->SetTopFieldFirstOutput(TopFieldFirstOutput);
}

TMovieSoundFormat TStreamMovie::GetSoundFormat() const {
    return {Config.Audio.SamplingFrequency, ChannelsOfMode(Config.Audio.ChannelMode)};
}

TMovieTrack TStreamMovie::GetTrack(int32_t) const {
    return {Caption, 0, Frames, 0, SampleCount()};
}

int64_t TStreamMovie::SampleCount() const {
    // Sound alone keeps its own length (found on the way from a pipe); with pictures it ends with them.
    if (!WantsVideo)
        return Resampler ? Resampler->GetSampleCount() : -1;
    if (Frames < 0)
        return -1;
    return static_cast<int64_t>(static_cast<double>(Frames) / FrameRate * Config.Audio.SamplingFrequency);
}

bool TStreamMovie::CanReadAgain() const {
    return Video != nullptr && !Video->Stream && CanReadSourceAgain(Video->FileName);
}

bool TStreamMovie::ReadFrame(TMPEGVideo_YUVImage& image) {
    try {
        return Reader->ReadFrame(image);
    } catch (const EY4MTruncatedError& error) {
        // A source cut short inside a picture ends with the last whole one (noted once), so that
        // the streams written so far are finished.
        if (!TruncationNoted)
            Note(std::string(error.what()) + ": the encode ends with the last whole picture.");
        TruncationNoted = true;
        return false;
    }
}

bool TStreamMovie::ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) {
    if (!Reader)
        return false;
    if (frame != NextFrame) {
        if (frame != 0 || !CanReadAgain())
            throw Exception("The pictures of \"" + Caption + "\" can be read only once, in order.");
        OpenPictures();
    }
    std::unique_ptr<TMPEGVideo_YUVImage> image = encoder.NewImage();
    if (!ReadFrame(*image))
        return false;
    ++NextFrame;
    // The length told by the file's size leaves out a last picture cut short: it is looked for,
    // so that the user learns the file is damaged.
    if (NextFrame == Frames)
        (void)ReadFrame(*encoder.NewImage());
    picture.Frame = frame;
    picture.Image = std::move(image);
    picture.ForceIPicture = false;
    picture.SourceRate = SourceRate;
    return true;
}

int64_t TStreamMovie::ReadSamples(int64_t position, int64_t count, int16_t* buffer) {
    if (!Resampler || position != NextSample)
        return 0;
    if (!WantsVideo && SoundLengthOpen) {
        // Sound alone, of a length found on the way: it ends where the source does.
        Resampler->LookAhead(static_cast<int32_t>(count));
        const int64_t end = Resampler->GetSampleCount();
        if (end >= 0)
            count = std::clamp<int64_t>(end - position, 0, count);
        if (count == 0)
            return 0;
    }
    Resampler->Read(buffer, static_cast<int32_t>(count));
    NextSample += count;
    return count;
}

} // namespace quillset
