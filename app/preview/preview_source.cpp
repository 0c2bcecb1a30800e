/*
 * Gives the preview its pictures in two ways. A plain file is read through a TVideoReader, and a
 * job's track is read through the encode run's track builder using the job's picture format. Both
 * constructors turn open failures into EPreviewError, using RaiseOpenError to tell a sound-only
 * file apart from one that cannot be read, then set Browsing on the reader and record the source's
 * display aspect. Every read first checks the frame against the count with CheckFrame. A picture
 * the reader cannot deliver becomes a black one of the source's stored size, with Read false.
 * SameFile and Update compare the job's current state with the copy a track holds, so a caller can
 * keep an open track across job edits.
 */
#include "app/preview/preview_source.h"

#include <filesystem>
#include <optional>

#include "config/job/encode_job.h"
#include "config/model/mpeg_tables.h"
#include "app/preview/preview_display.h"
#include "encoder/video/video_encode_config.h"
#include "source/reader/audio_reader.h"

namespace quillset {

namespace {

// Uses the last component of the native path when there is one, so "/media/a/dv.avi" gives
// "dv.avi"; without a native path it uses the identifier's FileName field.
std::string DisplayName(const TVFS_FileAccessIdentifier& identifier) {
    const std::string path = identifier.GetNativePath();
    return path.empty() ? identifier.FileName : std::filesystem::path(path).filename().string();
}

// Always throws. The audio probe uses the same identifier and flags as the failed video open, and
// any EAudioError counts as no sound. Otherwise the video error's text is kept, with its Detail
// appended in parentheses when set.
[[noreturn]] void RaiseOpenError(const TVFS_FileAccessIdentifier& identifier, uint8_t flags, const EVideoError& error) {
    // A file with sound and no pictures opens for sound: say so rather than that it does not open.
    bool sound = false;
    try {
        sound = TAudioReader(identifier, flags).GetInfo().HasStream();
    } catch (const EAudioError&) {
    }
    if (sound)
        throw EPreviewError("'" + DisplayName(identifier) + "': the file holds sound only, no pictures to show");
    std::string message = error.what();
    if (!error.Detail.empty())
        message += " (" + error.Detail + ")";
    throw EPreviewError(message);
}

// The count is checked first, so an empty source gets its own message rather than a range one. For
// frame 150 of 150 the message reads "past the end (the source has 150 frames, 0 to 149)".
void CheckFrame(const std::string& name, int64_t frame, int64_t count) {
    if (count <= 0)
        throw EPreviewError("'" + name + "': the source has no pictures");
    if (frame < 0 || frame >= count)
        throw EPreviewError(FormatText("'%s': frame %lld is %s (the source has %lld frames, 0 to %lld)", name.c_str(),
                                       static_cast<long long>(frame), frame < 0 ? "before the start" : "past the end",
                                       static_cast<long long>(count), static_cast<long long>(count - 1)));
}

// The display aspect a reader's source gives; invalid (square pixels) when it says nothing.
TPreviewAspect SourceDisplayAspect(TVideoReader& reader) {
    TVF_Aspect aspect{};
    if (!reader.GetSourceAspect(aspect))
        return {};
    const TReaderSourceInfo& info = reader.GetInfo();
    // A picture aspect wins. Otherwise the sample aspect is multiplied by the stored size: 16:15
    // on 720 x 576 gives 11520:8640, which is 4:3. Sample terms above 1000, or an unknown size,
    // give square pixels.
    if (aspect.PictureNumerator > 0 && aspect.PictureDenominator > 0)
        return {static_cast<int32_t>(aspect.PictureNumerator), static_cast<int32_t>(aspect.PictureDenominator)};
    if (aspect.SampleNumerator > 0 && aspect.SampleDenominator > 0 && info.Width > 0 && info.Height > 0 &&
        aspect.SampleNumerator <= 1000 && aspect.SampleDenominator <= 1000)
        return {static_cast<int32_t>(aspect.SampleNumerator) * info.Width,
                static_cast<int32_t>(aspect.SampleDenominator) * info.Height};
    return {};
}

// The size is at least 1 x 1, so a source reporting zero size still yields a picture. The fill
// covers Pitch * Height bytes from row 0, row padding included.
void Blacken(TPreviewFrame& result, int32_t width, int32_t height) {
    result.Picture.SetSize(std::max(1, width), std::max(1, height));
    std::fill(result.Picture.Row(0), result.Picture.Row(0) + result.Picture.Pitch() * result.Picture.Height(),
              uint8_t{0});
}

} // namespace

TPreviewSource::TPreviewSource(const std::string& path) {
    TVFS_FileAccessIdentifier identifier;
    identifier.SetNativePath(path);
    Name = DisplayName(identifier);
    std::error_code code;
    // This is checked before any reader is made, so a missing path or a folder gets a plain
    // message. The error_code overloads report failure without throwing.
    if (!std::filesystem::is_regular_file(path, code))
        throw EPreviewError("'" + Name + "': " + (std::filesystem::exists(path, code) ? "not a file" : "no such file"));
    // As a job takes a source: a movie, else a picture file (or the first of numbered pictures).
    try {
        // The file is tried as a movie first, then with no flags as a picture file. When both
        // fail, the movie attempt's error is the one reported.
        Reader = std::make_unique<TVideoReader>(identifier, ReaderFlag_NotSequence);
    } catch (const EVideoError& movieError) {
        try {
            Reader = std::make_unique<TVideoReader>(identifier, uint8_t{0});
        } catch (const EVideoError&) {
            RaiseOpenError(identifier, ReaderFlag_NotSequence, movieError);
        }
    }
    // A reader that opens but has no picture stream, or no frames, is refused here, so later reads
    // can rely on FrameCount being positive.
    if (!Reader->GetInfo().HasStream() || Reader->FrameCount() <= 0)
        throw EPreviewError("'" + Name + "': the source has no pictures");
    Reader->Browsing = true;
    Aspect = SourceDisplayAspect(*Reader);
}

void TPreviewSource::ReadFrame(int64_t frame, TPreviewFrame& result) {
    CheckFrame(Name, frame, FrameCount());
    // The field is reset so it stays -1 when MapFrame leaves it untouched. MapFrame's own result
    // is not used here.
    result.SourceFrame = -1;
    Reader->MapFrame(frame, result.SourceFrame);
    result.Read = Reader->ReadFrame(result.Picture, frame);
    if (!result.Read)
        Blacken(result, Reader->GetInfo().Width, Reader->GetInfo().Height);
}

int64_t TPreviewSource::FileFrameOf(int64_t frame) const {
    int64_t file = -1;
    // -1 when the reader cannot map the frame, whatever it wrote into file.
    return Reader->MapFrame(frame, file) ? file : -1;
}

int64_t TPreviewSource::KeyFileFrameOf(int64_t fileFrame) const {
    int64_t key = -1;
    // Asks the reader in file picture numbers. When the reader has no answer the result is -1.
    return Reader->GetSourceKeyFrame(fileFrame, key) ? key : -1;
}

TMPEGEncodeJob_PictureFormat PreviewPictureFormat(const TMPEGEncodeJob& job) {
    const TMPEGVideoConfig& video = job.MPEG.Video;
    TMPEGEncodeJob_PictureFormat format;
    // The job stores a frame-rate code, which GetFrameRateValue turns into the rate itself.
    format.FrameRate = GetFrameRateValue(video.FrameRate);
    format.Width = video.Width;
    format.Height = video.Height;
    // Field-based coding (MPEG-2 video, or an interlaced mode) takes its pictures as frames of two
    // fields, top field first.
    format.FieldBased =
        video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 || IsInterlacedCodingMode(video.VideoEncodeMode);
    // Top field first is always set here and never taken from the job.
    format.TopFieldFirst = true;
    return format;
}

TPreviewTrack::TPreviewTrack(const TMPEGEncodeJob& job, int32_t index) {
    // The message numbers tracks from 1: index 1 in a one-track job reads "there is no track 2
    // (the job has 1)".
    if (index < 0 || index >= job.SourceList.Count())
        throw EPreviewError(FormatText("there is no track %d (the job has %d)", index + 1, job.SourceList.Count()));
    // The track keeps its own copy, which the builder reads and which Update and SameFile compare
    // against.
    Source.Assign(job.SourceList[index]);
    Name = DisplayName(Source.SourceFileAccessIdentifier);
    Format = PreviewPictureFormat(job);
    FilteredAspect = TemplateDisplayAspect(job.MPEG.Video);
    try {
        // The first attempt uses the job's wave format. On a video error, the flags passed for the
        // sound probe follow the source's sequence mode: 0 for numbered pictures, else
        // ReaderFlag_NotSequence.
        Builder = std::make_unique<TMPEGEncodeJob_TrackBuilder>(Source, job.GetWaveFormat(), Format);
    } catch (const EVideoError& error) {
        RaiseOpenError(Source.SourceFileAccessIdentifier, Source.SourceFileSequenceMode ? 0 : ReaderFlag_NotSequence,
                       error);
    } catch (const EMPEGEncodeJobMovieBuilderError&) {
        // The sound's format: pictures need none of it.
        Builder = std::make_unique<TMPEGEncodeJob_TrackBuilder>(Source, TWavePCMFormat{}, Format);
    }
    Builder->GetVideoReader().Browsing = true;
    SourceAspect = SourceDisplayAspect(Builder->GetVideoReader());
}

TPreviewTrack::~TPreviewTrack() = default;

// Returns false for an index out of range. Only the file identity and the sequence mode are
// compared, not the range or other settings.
bool TPreviewTrack::SameFile(const TMPEGEncodeJob& job, int32_t index) const {
    if (index < 0 || index >= job.SourceList.Count())
        return false;
    const TMPEGEncodeJob_Source& source = job.SourceList[index];
    return source.SourceFileSequenceMode == Source.SourceFileSequenceMode &&
           source.SourceFileAccessIdentifier.Equals(Source.SourceFileAccessIdentifier);
}

bool TPreviewTrack::Update(const TMPEGEncodeJob& job, int32_t index) {
    const TMPEGEncodeJob_PictureFormat format = PreviewPictureFormat(job);
    const TMPEGEncodeJob_Source& source = job.SourceList[index];
    // TopFieldFirst is left out of the comparison; PreviewPictureFormat always sets it true.
    const bool sameFormat = format.FrameRate == Format.FrameRate && format.Width == Format.Width &&
                            format.Height == Format.Height && format.FieldBased == Format.FieldBased;
    // The aspect is refreshed even when nothing else changed, because the template's aspect code
    // is not part of the format compared here.
    FilteredAspect = TemplateDisplayAspect(job.MPEG.Video);
    if (sameFormat && source.Equals(Source))
        return false;
    Source.Assign(source);
    Format = format;
    // The existing builder is given the new format rather than being rebuilt.
    Builder->SetVideoFormat(Format);
    return true;
}

int64_t TPreviewTrack::FileFrameOf(int64_t frame) const {
    // Frames outside 0 .. FrameCount - 1 give -1 without asking the builder.
    return frame >= 0 && frame < FrameCount() ? Builder->FileFrameOf(frame) : -1;
}

int64_t TPreviewTrack::KeyFileFrameOf(int64_t fileFrame) const {
    int64_t key = -1;
    return Builder->GetVideoReader().GetSourceKeyFrame(fileFrame, key) ? key : -1;
}

void TPreviewTrack::ReadFrame(int64_t frame, bool filtered, TPreviewFrame& result) {
    CheckFrame(Name, frame, FrameCount());
    if (!filtered) {
        // Unfiltered reads give the source's own picture and its file frame. A failure gets black
        // at the source's stored size, not the template's.
        result.Read = Builder->ReadUnfilteredPicture(frame, result.Picture, result.SourceFrame);
        if (!result.Read) {
            const TReaderSourceInfo& info = Builder->GetVideoReader().GetInfo();
            Blacken(result, info.Width, info.Height);
        }
        return;
    }
    // A filtered picture is drawn at the template's size, so a zero or negative size is refused
    // before the builder is asked.
    if (Format.Width <= 0 || Format.Height <= 0)
        throw EPreviewError(FormatText("'%s': the template's picture size %d x %d cannot be filled", Name.c_str(),
                                       Format.Width, Format.Height));
    result.SourceFrame = Builder->FileFrameOf(frame);
    TMPEGEncodeJob_MoviePicture record;
    record.Frame = frame;
    // The builder draws straight into result.Picture through this pointer.
    record.Bitmap = &result.Picture;
    Builder->ReadPicture(record);
    // The builder paints what it cannot read black, as the encode run codes it.
    result.Read = true;
}

} // namespace quillset
