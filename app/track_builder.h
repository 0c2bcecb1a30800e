// One track of a job's movie: a job source read through its video and audio readers, its frame
// and sample ranges taken from the track's range and sub-ranges, its pictures filtered and scaled
// to the movie's picture, its sound converted to the movie's format with channel choice, volume
// and fades. The track plays at the movie's frame rate: track frames map onto source frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/job/bitmap.h"
#include "config/job/encode_job_source.h"
#include "encoder/audio/lpcm/wave_file.h"
#include "source/filter/video_filter.h"
#include "source/reader/audio_reader.h"
#include "source/reader/image_cache.h"
#include "source/reader/video_reader.h"
#include "stream/exceptions.h"

namespace quillset {

class TAudioResampler;
class TVideoFilter;

class EMPEGEncodeJobMovieBuilderError : public Exception {
public:
    using Exception::Exception;
};

extern const char* const SMovieBuilderAudioFormatNotSupported; // "This audio format is not supported."
extern const char* const SMovieBuilderCanNotReadVideo;         // "Can not read video"

// The picture every track delivers.
struct TMPEGEncodeJob_PictureFormat {
    long double FrameRate = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool FieldBased = false;     // pictures stay interlaced for field coding
    bool TopFieldFirst = true;   // the order of the pictures delivered
    bool ForceDoubleDeinterlace = false;
    bool FastMode = false;       // no noise reduction
    bool WholeSource = false;    // each source whole instead of its range
};

// One picture request: the frame (movie frame for the movie, track frame for a track), the
// picture, and whether the encoder is to start a new group of pictures with it.
// A picture that needs no processing but scaling may come instead as the source's own YUV 4:2:0
// planes, scaled to the picture size (Planes given by the caller, PlanesRead set): no round trip
// through BGR. Planes that are scaled go to PlanesTarget instead when the caller gives one
// (room for the picture's tightly packed planes; PlanesAtTarget then set), sparing a copy.
struct TMPEGEncodeJob_MoviePicture {
    int64_t Frame = 0;
    TBitmap* Bitmap = nullptr;
    bool ForceIPicture = false;
    std::vector<uint8_t>* Planes = nullptr;
    bool PlanesRead = false;
    uint8_t* PlanesTarget = nullptr;
    bool PlanesAtTarget = false;
};

// Track arithmetic, shared with the tests.

// Output frames of a track: max(1, trunc(rate × seconds + 0.25)).
int64_t TrackFrameCount(long double trackRate, long double seconds);
// The source frame shown at track frame t: exact multiples of the rates truncate, other rates
// round half away from zero; limited to 0 .. sourceFrameCount - 1.
int64_t MapTrackFrame(int64_t trackFrame, long double sourceRate, long double trackRate, int64_t sourceFrameCount);
// Source frames of the track's range at `rate` (inclusive ranges; sourceLast: the source's last
// frame). Without sub-ranges one range (the whole source when wholeSource or the rate is 0),
// with them one per sub-range that keeps frames, limited to the main range.
TVideoReader_SourceRangeList BuildSourceFrameRanges(const TMPEGEncodeJob_Source_Range& range, long double rate,
                                                    bool wholeSource, int64_t sourceLast);
// Source samples of the range at `frequency`; sub-ranges end on frames of videoRate. `offset`
// (samples) is where the source's sample 0 lies on the pictures' clock: positions move back by
// it, so that a sound that starts late stays under its pictures.
TAudioReader_SourceRangeList BuildSourceSampleRanges(const TMPEGEncodeJob_Source_Range& range, long double frequency,
                                                     long double videoRate, bool wholeSource, int64_t sourceLast,
                                                     int64_t offset);

// Channel choice and volume of `count` sample frames of 16-bit samples; gain is
// round(volume × 4096). Input and output may be one buffer when the channel counts are equal.
void ConvertTrackSamples(const int16_t* input, int32_t sourceChannels, int16_t* output, int32_t outputChannels,
                         int64_t count, int32_t gain, TMPEGEncodeJob_Source_ActiveAudioChannel channel);
// Fade-in over the track's first fadeInSamples sample frames, fade-out from fadeOutStart on over
// fadeOutSamples; `position` is the track position of the block's first sample frame.
void ApplyTrackFades(int16_t* samples, int32_t channels, int64_t count, int64_t position, int64_t fadeInSamples,
                     int64_t fadeOutStart, int64_t fadeOutSamples);
// Every line moves up by one, the last line becomes black: the pictures of a bottom-field-first
// source in a top-field-first movie.
void ShiftPictureUp(TBitmap& picture);

class TMPEGEncodeJob_TrackBuilder {
public:
    // Opens the source's readers (the video reader's error when its pictures cannot be opened; a
    // sound that cannot be opened leaves the track silent).
    TMPEGEncodeJob_TrackBuilder(const TMPEGEncodeJob_Source& source, const TWavePCMFormat& audioFormat,
                                const TMPEGEncodeJob_PictureFormat& pictureFormat);
    ~TMPEGEncodeJob_TrackBuilder();
    TMPEGEncodeJob_TrackBuilder(const TMPEGEncodeJob_TrackBuilder&) = delete;
    TMPEGEncodeJob_TrackBuilder& operator=(const TMPEGEncodeJob_TrackBuilder&) = delete;

    // Opens the readers' files again after Release.
    void Prepare();
    // Closes the readers' files. The readers open them again on their next read; pictures and
    // sound are read by different threads and close apart.
    void Release();
    void ReleaseVideo() { Video->Release(); }
    void ReleaseAudio() { Audio->Release(); }

    void SetVideoFormat(const TMPEGEncodeJob_PictureFormat& format);
    // An empty format (no tag) takes the source's. Raises "This audio format is not supported."
    void SetAudioFormat(const TWavePCMFormat& format);

    // The picture of track frame picture.Frame into *picture.Bitmap (the track's size).
    void ReadPicture(TMPEGEncodeJob_MoviePicture& picture);
    // Up to count sample frames from the track position on into buffer (bytes long, interleaved
    // 16-bit in the output format); returns the sample frames written.
    int64_t ReadSamples(int64_t count, int16_t* buffer, int64_t bytes, int64_t position);

    int64_t FrameCount() const { return TrackFrames; }
    int64_t SampleCount() const { return TrackSamples; }
    long double GetFrameRate() const { return TrackRate; }
    long double GetSourceFrameRate() const { return SourceRate; }
    int64_t GetSourceFrameCount() const { return SourceFrameCount; }
    const TMPEGEncodeJob_Source& GetSource() const { return Source; }
    const TVideoReader& GetVideoReader() const { return *Video; }
    TVideoReader& GetVideoReader() { return *Video; }
    // The track's own facts the user should hear of: it has no sound, its rate is mapped, its
    // fields are moved. Valid after SetVideoFormat.
    bool HasSound() const { return Audio->GetInfo().HasStream(); }
    bool RateMapped() const;
    bool ShiftsFields() const;
    // The pictures need no filter, no clipping, no scaling and no field shift.
    bool PassesThrough();
    // The pictures need nothing but making smaller, and not by fields: their YUV planes can be
    // scaled.
    bool ScalesPlanes();
    // The source frame of a track frame and the range that holds it (-1 outside the ranges).
    int64_t SourceFrameOf(int64_t trackFrame) const;
    // The source's own picture of a track frame (no filter, no scaling) and its frame number in
    // the source file (-1 when it lies outside the source); false when it cannot be read.
    bool ReadUnfilteredPicture(int64_t trackFrame, TBitmap& bitmap, int64_t& fileFrame);
    // The frame number in the source file of the picture a track frame shows (-1 outside).
    int64_t FileFrameOf(int64_t trackFrame) const;

    // Seconds of the sound's first sample after the first picture on the file's clock.
    double SoundOffset() const;

private:
    bool FieldType() const; // the deinterlace type reads fields through the reader
    int32_t RangeOf(int64_t sourceFrame) const;
    void SetUpFilter();
    bool ReadSourcePicture(TBitmap& bitmap, int64_t frame);
    // The picture as YUV 4:2:0 planes of the track's size, when it needs no other processing and
    // the source holds it so.
    // target: see TMPEGEncodeJob_MoviePicture::PlanesTarget; atTarget tells where the planes went.
    bool ReadPlanes(std::vector<uint8_t>& planes, uint8_t* target, bool& atTarget, int64_t frame);
    void ReadFilteredPicture(int64_t frame, TBitmap& result, bool& interlaced);
    int64_t DecodeSamples(int64_t count, uint8_t* buffer, int64_t position);

    const TMPEGEncodeJob_Source& Source;
    std::unique_ptr<TVideoReader> Video;
    std::unique_ptr<TAudioReader> Audio;
    std::unique_ptr<TVideoFilter> Filter;
    bool FilterReady = false;
    TVideoFilter_DeinterlaceType Deinterlace = VideoFilter_Deinterlace_None;

    TMPEGEncodeJob_PictureFormat Format;
    long double TrackRate = 30;
    long double SourceRate = 30;
    int64_t FieldFactor = 1; // 2 when source frames are fields
    int64_t SourceFrameCount = 0;
    std::vector<int64_t> RangeStarts; // reader frame of each range's first
    int64_t TrackFrames = 1;
    int64_t TrackSamples = 0;

    TWavePCMFormat OutputFormat;
    bool HasOutputFormat = false;
    int32_t DecodeChannels = 2;
    std::unique_ptr<TAudioResampler> Converter;
    std::vector<uint8_t> ConverterBlock;
    std::vector<int16_t> Intermediate; // 8192 bytes
    int64_t FadeInSamples = 0;
    int64_t FadeOutStart = 0;
    int64_t FadeOutSamples = 0;

    TImageCache Neighbours{3};
    TBitmap Work;
    TBitmap Filtered;
    std::vector<uint8_t> SourcePlanes; // the source's planes before they are scaled
    TYUV420PlaneScaler PlaneScaler;
};

} // namespace quillset
