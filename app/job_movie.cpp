/*
 * Builds an encode job's movie as a timeline of track builders laid end to end. Sum records each
 * track's first movie frame and first sample, so FindTrack and FindSampleTrack can turn a movie
 * position into a track and an offset within it. Picture reads go either through the read-ahead
 * thread or through ReadMovieImage, which maps the frame onto its track and converts the result
 * into an encoder image. Sample reads walk the tracks and fill silence where none comes.
 * UseForPictures and UseForSound, under SelectLock, keep only the tracks last used for each open,
 * and Notes, under NoteLock, reports each track's changes once.
 */
#include "app/job_movie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/job_movie_builder.h"
#include "config/job/encode_job.h"
#include "config/model/mpeg_tables.h"
#include "encoder/framework/base_encoder.h"
#include "encoder/kernels/color_conversion.h"
#include "source/plugin/picture_conversion.h"

namespace quillset {

namespace {

// The track's caption, or its file's name when it has none.
std::string TrackCaption(const TMPEGEncodeJob_Source& source) {
    // A track without its own caption falls back to its source file's name; a path ending in
    // "clip.mpg" yields "clip.mpg".
    if (!source.Caption.empty())
        return source.Caption;
    return std::filesystem::path(source.SourceFileAccessIdentifier.GetNativePath()).filename().string();
}

// Track numbers shown to the user count from 1, so index 0 reads as Track 1 followed by the quoted
// caption.
std::string TrackLabel(const TMPEGEncodeJob_Source& source, int32_t index) {
    return FormatText("Track %d \"%s\"", index + 1, TrackCaption(source).c_str());
}

// Whether the image's planes are a width x height 4:2:0 picture's Y, Cb and Cr planes packed
// tightly one after another, as the planes a track reads are, so that they can be written in place.
bool HoldsPackedPlanes(const TMPEGVideo_YUVImage& image, int32_t width, int32_t height) {
    // Worked: for 720x480, luma is 345600 and chroma 86400, so the image must be exactly 518400
    // bytes, with Cb at offset 345600 and Cr at 432000.
    const ptrdiff_t luma = static_cast<ptrdiff_t>(width) * height, chroma = luma / 4;
    // Every condition must hold: chroma format 1, even sizes so the halved chroma sizes are exact,
    // strides equal to the widths with no padding, and the three planes back to back from Memory
    // with nothing after Cr.
    return image.Format.ChromaFormat == 1 && width % 2 == 0 && height % 2 == 0 && image.LumaStride == width &&
           image.LumaHeight == height && image.ChromaStride == width / 2 && image.ChromaHeight == height / 2 &&
           image.Y == image.Memory && image.Cb == image.Y + luma && image.Cr == image.Cb + chroma &&
           image.Size == luma + 2 * chroma;
}

} // namespace

TMPEGEncodeJob_MovieBuilder::TMPEGEncodeJob_MovieBuilder(const TMPEGEncodeJob& job, const TJobMovieOptions& options)
    : Job(job), Options(options), SoundFormat(job.GetWaveFormat()) {
    Format.FrameRate = GetFrameRateValue(job.MPEG.Video.FrameRate);
    Format.Width = job.MPEG.Video.Width;
    Format.Height = job.MPEG.Video.Height;
    // One track builder per job source, in source order, each built against the movie's current
    // sound and picture formats.
    for (int i = 0; i < job.SourceList.Count(); ++i) {
        Tracks.push_back(std::make_unique<TMPEGEncodeJob_TrackBuilder>(job.SourceList[i], SoundFormat, Format));
        // The first track is read first: its files stay open rather than being opened (and
        // indexed) once more on the first read. The others close until they are selected.
        if (i > 0)
            Tracks.back()->Release();
    }
    // One flag per track, all false at first, so Notes gives each track's notes once.
    Noted.assign(Tracks.size(), false);
    // Sum can only run once every track is built, since it asks each track for its lengths.
    Sum();
}

// The read-ahead thread reads through this object, so it is stopped before any member is
// destroyed.
TMPEGEncodeJob_MovieBuilder::~TMPEGEncodeJob_MovieBuilder() { StopReadAhead(); }

// Worked: tracks of 100, 50 and 200 frames give FirstFrames 0, 100, 150 and TotalFrames 350;
// samples are summed the same way.
void TMPEGEncodeJob_MovieBuilder::Sum() {
    FirstFrames.clear();
    FirstSamples.clear();
    TotalFrames = 0;
    TotalSamples = 0;
    for (const auto& track : Tracks) {
        FirstFrames.push_back(TotalFrames);
        FirstSamples.push_back(TotalSamples);
        TotalFrames += track->FrameCount();
        TotalSamples += track->SampleCount();
    }
}

void TMPEGEncodeJob_MovieBuilder::SetVideoFormat(const TMPEGEncodeJob_PictureFormat& format) {
    // The read-ahead is stopped before the format changes under it and is not started again here;
    // a caller wanting it must call StartReadAhead anew.
    StopReadAhead();
    Format = format;
    for (const auto& track : Tracks)
        track->SetVideoFormat(format);
    Sum();
}

// Unlike SetVideoFormat, this leaves the read-ahead running; only the sums are rebuilt afterwards.
void TMPEGEncodeJob_MovieBuilder::SetAudioFormat(const TWavePCMFormat& format) {
    for (const auto& track : Tracks)
        track->SetAudioFormat(format);
    SoundFormat = format;
    Sum();
}

TMoviePictureFormat TMPEGEncodeJob_MovieBuilder::GetPictureFormat() const {
    return {static_cast<double>(Format.FrameRate), Format.Width, Format.Height, Format.FieldBased,
            Format.TopFieldFirst};
}

void TMPEGEncodeJob_MovieBuilder::SetPictureFormat(const TMoviePictureFormat& format) {
    // Starts from the current format: a rate of 0 or less keeps the old rate, and a width or
    // height of 0 or less keeps the old size. The field settings are always taken from the
    // argument.
    TMPEGEncodeJob_PictureFormat next = Format;
    if (format.FrameRate > 0)
        next.FrameRate = format.FrameRate;
    if (format.Width > 0 && format.Height > 0) {
        next.Width = format.Width;
        next.Height = format.Height;
    }
    next.FieldBased = format.FieldBased;
    next.TopFieldFirst = format.TopFieldFirst;
    SetVideoFormat(next);
    // Every track's notes are given once the coded format is set; Notes skips tracks already
    // reported.
    for (int32_t i = 0; i < GetTrackCount(); ++i)
        Notes(i);
}

TMovieSoundFormat TMPEGEncodeJob_MovieBuilder::GetSoundFormat() const {
    return {static_cast<int32_t>(SoundFormat.SamplesPerSec), SoundFormat.Channels};
}

// The index is not checked; it must lie in 0 to GetTrackCount() - 1.
TMovieTrack TMPEGEncodeJob_MovieBuilder::GetTrack(int32_t index) const {
    const auto i = static_cast<size_t>(index);
    TMovieTrack track;
    track.Caption = TrackCaption(Job.SourceList[index]);
    track.FirstFrame = FirstFrames[i];
    track.FrameCount = Tracks[i]->FrameCount();
    track.FirstSample = FirstSamples[i];
    track.SampleCount = Tracks[i]->SampleCount();
    return track;
}

// With the sums above (0, 100, 150; 350 frames), frame 120 is below 150 and lies in track 1, while
// frame 400 passes every track and falls through to the last. With no tracks the result is -1.
int32_t TMPEGEncodeJob_MovieBuilder::FindTrack(int64_t frame) const {
    for (size_t i = 0; i < Tracks.size(); ++i)
        if (frame < FirstFrames[i] + Tracks[i]->FrameCount())
            return static_cast<int32_t>(i);
    return GetTrackCount() - 1;
}

// The same walk over the sample sums: positions at or past the end give the last track, and an
// empty movie gives -1.
int32_t TMPEGEncodeJob_MovieBuilder::FindSampleTrack(int64_t position) const {
    for (size_t i = 0; i < Tracks.size(); ++i)
        if (position < FirstSamples[i] + Tracks[i]->SampleCount())
            return static_cast<int32_t>(i);
    return GetTrackCount() - 1;
}

void TMPEGEncodeJob_MovieBuilder::SelectTrack(int32_t index) {
    UseForPictures(index);
    UseForSound(index);
}

void TMPEGEncodeJob_MovieBuilder::UseForPictures(int32_t index) {
    std::lock_guard guard(SelectLock);
    // Selecting the track already in use releases nothing.
    if (index == PictureTrack)
        return;
    PictureTrack = index;
    // Every other track gives up its video reader; the audio of the sound track is left alone.
    for (int32_t i = 0; i < GetTrackCount(); ++i)
        if (i != index)
            Tracks[static_cast<size_t>(i)]->ReleaseVideo();
}

void TMPEGEncodeJob_MovieBuilder::UseForSound(int32_t index) {
    std::lock_guard guard(SelectLock);
    if (index == SoundTrack)
        return;
    SoundTrack = index;
    for (int32_t i = 0; i < GetTrackCount(); ++i)
        if (i != index)
            Tracks[static_cast<size_t>(i)]->ReleaseAudio();
}

// Skipped are indices out of range (such as -1 from an empty movie), tracks already reported, and
// a movie with no OnNote listener. In that last case the flag stays unset, so the notes still come
// once a listener is set.
void TMPEGEncodeJob_MovieBuilder::Notes(int32_t index) {
    std::lock_guard guard(NoteLock);
    if (index < 0 || index >= GetTrackCount() || Noted[static_cast<size_t>(index)] || !OnNote)
        return;
    Noted[static_cast<size_t>(index)] = true;
    const TMPEGEncodeJob_TrackBuilder& track = *Tracks[static_cast<size_t>(index)];
    const std::string label = TrackLabel(track.GetSource(), index);
    if (!track.HasSound())
        OnNote(label + ": the source has no sound; the track is silent.");
    if (track.RateMapped())
        OnNote(FormatText("%s: the source's %.3f pictures per second are mapped onto the movie's %.3f.",
                          label.c_str(), static_cast<double>(track.GetSourceFrameRate()),
                          static_cast<double>(track.GetFrameRate())));
    // The source's order is named as the opposite of the coded one: with top-field-first coding
    // the note reads bottom field first, to be coded top field first.
    if (track.ShiftsFields())
        OnNote(label + FormatText(": the source is %s field first; its pictures move up one line (the last line "
                                  "black) to be coded %s field first.",
                                  Format.TopFieldFirst ? "bottom" : "top", Format.TopFieldFirst ? "top" : "bottom"));
}

void TMPEGEncodeJob_MovieBuilder::StartReadAhead(TMPEGBaseVideoEncoder& encoder, int64_t first, int64_t count) {
    StopReadAhead();
    // Any earlier read-ahead is already stopped; without multithreading or a positive FetchBytes
    // none starts, and reads go straight to the tracks.
    if (!Options.Multithread || Options.FetchBytes <= 0)
        return;
    // Worked: first 100 with count 0 on a 350-frame movie prepares frames 100 to 349; count 50
    // prepares 100 to 149.
    const int64_t end = count == 0 ? TotalFrames : first + count;
    ReadAhead = std::make_unique<TVideoThreadReader>(*this, encoder, first, end, Options.FetchBytes);
}

void TMPEGEncodeJob_MovieBuilder::StopReadAhead() { ReadAhead.reset(); }

void TMPEGEncodeJob_MovieBuilder::ReadMoviePicture(TMPEGEncodeJob_MoviePicture& record) {
    const int64_t frame = record.Frame;
    const int32_t index = FindTrack(frame);
    // FindTrack gives -1 only when the movie has no tracks.
    if (index < 0)
        throw EMPEGEncodeJobMovieBuilderError(SMovieBuilderCanNotReadVideo); // a movie without tracks
    UseForPictures(index);
    // The frame is turned into the track's own frame for the read and set back afterwards; movie
    // frame 120 is read as frame 20 of track 1.
    record.Frame = frame - FirstFrames[static_cast<size_t>(index)];
    Tracks[static_cast<size_t>(index)]->ReadPicture(record);
    record.Frame = frame;
}

std::unique_ptr<TMPEGVideo_YUVImage> TMPEGEncodeJob_MovieBuilder::ReadMovieImage(TMPEGBaseVideoEncoder& encoder,
                                                                                int64_t frame, TBitmap& bitmap,
                                                                                std::vector<uint8_t>& planes,
                                                                                bool& forceIPicture) {
    // The source's own planes serve an encoder that takes 4:2:0 in studio range, as they are.
    TMPEGVideo_YUVImageFormat format;
    encoder.GetImageFormat(format);
    const TColorConversionTable* conversion = encoder.GetColorConversion();
    const bool planar = format.ChromaFormat == 1 && conversion != nullptr &&
                        conversion->Coefficients == StudioRangeCoefficients;
    std::unique_ptr<TMPEGVideo_YUVImage> image = encoder.NewImage();
    TMPEGEncodeJob_MoviePicture record;
    record.Frame = frame;
    record.Bitmap = &bitmap;
    record.Planes = planar ? &planes : nullptr;
    // Planes are written straight into the image only when its memory is laid out as packed planes
    // of the coded size; otherwise they go to the caller's planes vector and are imported below.
    record.PlanesTarget = planar && HoldsPackedPlanes(*image, Format.Width, Format.Height) ? image->Memory : nullptr;
    ReadMoviePicture(record);
    forceIPicture = record.ForceIPicture;
    if (record.PlanesRead && record.PlanesAtTarget)
        return image; // scaled into the image itself
    TMPEGVideo_PictureDesc desc;
    desc.Width = Format.Width;
    desc.Height = Format.Height;
    // Planes in the work vector are imported as 4:2:0 at the coded size; otherwise the bitmap is
    // imported as RGB24 at its own size and pitch.
    if (record.PlanesRead) {
        desc.PixelFormat = PictureDesc_YUV420Planar;
        desc.Pixels = planes.data();
    } else {
        desc.PixelFormat = PictureDesc_RGB24;
        desc.Width = bitmap.Width();
        desc.Height = bitmap.Height();
        desc.Pixels = bitmap.Row(0);
        desc.Pitch = bitmap.Pitch();
    }
    image->Import(desc, conversion, &PluginConversionKernels());
    return image;
}

bool TMPEGEncodeJob_MovieBuilder::ReadPicture(TMPEGBaseVideoEncoder& encoder, int64_t frame, TMoviePicture& picture) {
    // A track's notes are given before its first picture, whichever way the picture is read.
    Notes(FindTrack(frame));
    if (ReadAhead != nullptr) {
        // With the read-ahead running, the picture comes from its thread, and frames must be asked
        // for in order.
        ReadAhead->ReadPicture(frame, picture);
        return true;
    }
    picture.Frame = frame;
    // Without the read-ahead, the builder's own Picture and Planes serve as work space.
    picture.Image = ReadMovieImage(encoder, frame, Picture, Planes, picture.ForceIPicture);
    picture.SourceRate = 0;
    return true;
}

int64_t TMPEGEncodeJob_MovieBuilder::ReadSamples(int64_t position, int64_t count, int16_t* buffer) {
    const int32_t channels = SoundFormat.Channels;
    // Count is cut to what remains before TotalSamples; at or past the end it becomes zero or
    // negative and nothing is written.
    count = std::min(count, TotalSamples - position);
    int64_t written = 0;
    while (count > 0) {
        int16_t* out = buffer + written * channels;
        int64_t n = 0;
        if (position < 0) {
            // Positions before the movie are silence: position -10 with count 30 writes 10 silent
            // sample frames, then reads from position 0.
            n = std::min(count, -position);
            std::fill(out, out + n * channels, int16_t{0});
        } else {
            const int32_t index = FindSampleTrack(position);
            Notes(index);
            UseForSound(index);
            TMPEGEncodeJob_TrackBuilder& track = *Tracks[static_cast<size_t>(index)];
            const int64_t trackPosition = position - FirstSamples[static_cast<size_t>(index)];
            const int64_t left = std::min(count, track.SampleCount() - trackPosition);
            // The byte size passed is left sample frames of channels 16-bit values, two bytes
            // each.
            n = left > 0 ? track.ReadSamples(left, out, left * channels * 2, trackPosition) : 0;
            if (n <= 0) {
                // When the track gives nothing, silence fills the rest of that track, at least one
                // frame so the loop always moves on.
                n = std::max<int64_t>(left, 1);
                std::fill(out, out + n * channels, int16_t{0});
            }
        }
        written += n;
        position += n;
        count -= n;
    }
    return written;
}

std::unique_ptr<TMovie> BuildJobMovie(const TMPEGEncodeJob& job, const TJobMovieOptions& options) {
    return std::make_unique<TMPEGEncodeJob_MovieBuilder>(job, options);
}

} // namespace quillset
