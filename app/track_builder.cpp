/*
 * Turns one source's time range and sub-ranges into frame and sample ranges for its video and
 * audio readers, and maps each track frame onto a source picture. Pictures are delivered either as
 * YUV 4:2:0 planes or as filtered, clipped and scaled bitmaps. Sound comes out as 16-bit PCM with
 * channel choice, volume and fades applied. The free functions hold the arithmetic, and
 * TMPEGEncodeJob_TrackBuilder wires them to the readers. SetVideoFormat must run before
 * SetAudioFormat, because the sample side reads TrackRate, TrackFrames, SourceRate and
 * FieldFactor. SetVideoFormat re-runs SetAudioFormat once an output format exists.
 */
#include "app/track_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/audio_resampler.h"
#include "source/filter/video_filter.h"

namespace quillset {

// Message of the error thrown when the requested or the source sound format can't be produced.
const char* const SMovieBuilderAudioFormatNotSupported = "This audio format is not supported.";
const char* const SMovieBuilderCanNotReadVideo = "Can not read video";

namespace {

// Buffer used when the decoded channel count differs from the output's: 4096 16-bit values, which
// is 2048 stereo sample frames per pass.
constexpr int32_t kIntermediateBytes = 8192;
// Sample frames decoded at once (the readers count in 32 bits).
constexpr int64_t kDecodeBlock = 65536;
// Track rate used when neither the picture format nor the video reader gives one.
constexpr long double kDefaultRate = 30;

// Half away from zero.
int64_t RoundAway(long double value) { return static_cast<int64_t>(std::llroundl(value)); }

// Relies on the field deinterlace kinds forming one contiguous run of enum values.
bool IsFieldDeinterlace(TVideoFilter_DeinterlaceType type) {
    return type >= VideoFilter_Deinterlace_Field_Double && type <= VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2;
}

// g × sample (or a sum already multiplied) back to 16 bits: 12 fraction bits, toward zero.
int16_t Saturate12(int64_t x) {
    // Adding 4095 to negative values makes the arithmetic shift round toward zero instead of down.
    // For example, −6144 becomes −2049, and −2049 >> 12 is −1 rather than −2.
    if (x < 0)
        x += 4095;
    // The bounds are ±32768 × 4096, so every value that passes them shifts into the 16-bit range;
    // anything beyond saturates.
    if (x < -134217728)
        return -32768;
    if (x < 134217728)
        return static_cast<int16_t>(x >> 12);
    return 32767;
}

// One channel scaled, rounded to nearest: ± 2048 by the product's sign, then 12 bits off.
int16_t ScaleChannel(int32_t gain, int16_t sample) {
    int64_t x = int64_t{gain} * sample;
    // Adding half of 4096 with the product's sign, before Saturate12 truncates, rounds half away
    // from zero. Gain 2048 on −999 gives −2045952, then −2048000, which ends at −500.
    x += x < 0 ? -2048 : 2048;
    return Saturate12(x);
}

// Both channels mixed: g × (L + R) with 13 fraction bits (the sum halves), toward zero.
int16_t MixChannels(int32_t gain, int16_t left, int16_t right) {
    // Shifting by 13 instead of 12 divides by 8192, applying the gain and halving the sum in one
    // step. Gain 4096 on 1000 + 3001 gives 16388096, and 16388096 >> 13 is 2000.
    int64_t y = int64_t{gain} * (int64_t{left} + right);
    if (y < 0)
        y += 8191;
    // The limits are ±32768 × 8192, so the shift lands within int16. The clamp comes after the
    // toward-zero adjustment.
    y = std::clamp<int64_t>(y, -268435456, 268435455);
    return static_cast<int16_t>(y >> 13);
}

// Fade factor f of 4096 on one sample, toward zero.
int16_t FadeSample(int16_t sample, int64_t factor) {
    // Truncates toward zero like Saturate12, for example 3 × 1024 = 3072 shifts to 0.
    int64_t x = factor * sample;
    if (x < 0)
        x += 4095;
    return static_cast<int16_t>(x >> 12);
}

// Clips [first, last] to [low, high]; false when nothing is left.
bool ClipRange(TReaderSourceRange& range, int64_t low, int64_t high) {
    range.First = std::max(range.First, low);
    range.Last = std::min(range.Last, high);
    return range.Last >= range.First;
}

} // namespace

// Truncating after adding 0.25 rounds up only from a fraction of 0.75: 29.97 × 10 = 299.7 gives
// 299, and 25 × 0.991 = 24.775 gives 25. The result is at least one frame, even for zero or
// negative seconds.
int64_t TrackFrameCount(long double trackRate, long double seconds) {
    return std::max<int64_t>(1, static_cast<int64_t>(trackRate * seconds + 0.25L));
}

int64_t MapTrackFrame(int64_t trackFrame, long double sourceRate, long double trackRate, int64_t sourceFrameCount) {
    int64_t frame = 0;
    const long double up = sourceRate / trackRate;
    const long double down = trackRate / sourceRate;
    // Only a fractional part just above a whole number counts, as with 50 and 25, whose quotients
    // are 2 and 0.5.
    const bool multiple = (up - std::floor(up)) < 0.01L || (down - std::floor(down)) < 0.01L;
    // Rates such as 60000/1001 and 30000/1001 are not exact: their quotient may fall a hair short
    // of the whole number it stands for.
    constexpr long double kRateDust = 1e-6L;
    // Multiples at least one frame per second apart truncate, so a half-rate source shows each
    // picture twice: track frames 6 and 7 both give 3. All other pairs round half away from zero,
    // so 30 in 29.97 maps 1000 to 1001.
    if (std::fabs(sourceRate - trackRate) >= 1 && multiple)
        frame = static_cast<int64_t>(static_cast<long double>(trackFrame) * sourceRate / trackRate + kRateDust);
    else
        frame = RoundAway(up * static_cast<long double>(trackFrame));
    // Clamped to the last source picture. A count of zero gives −1 here, which the next line lifts
    // to 0.
    if (frame >= sourceFrameCount)
        frame = sourceFrameCount - 1;
    return std::max<int64_t>(frame, 0);
}

TVideoReader_SourceRangeList BuildSourceFrameRanges(const TMPEGEncodeJob_Source_Range& range, long double rate,
                                                    bool wholeSource, int64_t sourceLast) {
    // A rate of zero can't place seconds on frames, so the whole source is taken.
    if (wholeSource || rate == 0)
        return {{0, sourceLast}};
    // Seconds round half away from zero to frames, and both ends are included: 1–2 s at 25 gives
    // 25–50.
    TReaderSourceRange main{RoundAway(range.StartTime * rate), RoundAway(range.EndTime * rate)};
    // A negative end time, or any end before the start, runs to the source's last frame.
    if (main.Last < main.First)
        main.Last = sourceLast;
    if (range.SubRangeList.Count() == 0)
        return {main};
    TVideoReader_SourceRangeList list;
    for (int i = 0; i < range.SubRangeList.Count(); ++i) {
        const TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList[i];
        TReaderSourceRange part;
        // Start and length round separately, so a length of 0.4 at 25 is always 10 frames: (0.6,
        // 0.4) gives 15–24.
        part.First = static_cast<int64_t>(sub.StartTime * rate + 0.5L);
        part.Last = part.First + static_cast<int64_t>(sub.Length * rate + 0.5L) - 1;
        // Kept only if something remains after clipping to the source and then to the main range.
        // When none survive, the list is empty.
        if (ClipRange(part, 0, sourceLast) && ClipRange(part, main.First, main.Last))
            list.push_back(part);
    }
    return list;
}

TAudioReader_SourceRangeList BuildSourceSampleRanges(const TMPEGEncodeJob_Source_Range& range, long double frequency,
                                                     long double videoRate, bool wholeSource, int64_t sourceLast,
                                                     int64_t offset) {
    // Positions on the pictures' clock; the source's sample 0 sits at `offset` on it.
    const int64_t soundEnd = sourceLast + offset;
    TAudioReader_SourceRangeList list;
    // Whole-source mode also goes through the shift below, which yields −offset to sourceLast.
    if (wholeSource || frequency == 0) {
        list.push_back({0, soundEnd});
    } else {
        // Times truncate to samples here, and the end sample is included: 1–2 s at 48000 gives
        // 48000–96000.
        TReaderSourceRange main{static_cast<int64_t>(range.StartTime * frequency),
                                static_cast<int64_t>(range.EndTime * frequency)};
        // Only a negative end marks an open end. It reaches the sound's end, or shrinks to the
        // single start sample when the start already lies past that end.
        if (range.EndTime < 0)
            main.Last = std::max(soundEnd, main.First);
        if (range.SubRangeList.Count() == 0) {
            list.push_back(main);
        } else {
            // Without a usable video rate, 100000 per second makes lengths sample-accurate: 0.5 s
            // becomes 50000 frames and 24000 samples at 48000.
            const long double rate = videoRate <= 0.001L ? 100000 : videoRate;
            for (int i = 0; i < range.SubRangeList.Count(); ++i) {
                const TMPEGEncodeJob_Source_SubRange& sub = range.SubRangeList[i];
                TReaderSourceRange part;
                part.First = static_cast<int64_t>(sub.StartTime * frequency + 0.5L);
                // Lengths are cut to whole video frames so that sound and pictures cover the same
                // span. For 0.4 s at 29.97, 11.99 + 0.5 gives 12 frames, and 12 / 29.97 × 48000 =
                // 19219.2 gives 19219 samples.
                const auto frames = static_cast<int64_t>(sub.Length * rate + 0.5L);
                part.Last = part.First + static_cast<int64_t>(frames / rate * frequency) - 1;
                // Sub-ranges are clipped only to the main range, not to the sound's end.
                if (ClipRange(part, main.First, main.Last))
                    list.push_back(part);
            }
        }
    }
    // Subtracting the offset turns positions on the pictures' clock back into source samples. With
    // the sound 0.3 s late, 1–2 s becomes 33600–81600, and a range can begin at a negative sample
    // before the sound starts.
    for (TReaderSourceRange& part : list) {
        part.First -= offset;
        part.Last -= offset;
    }
    return list;
}

void ConvertTrackSamples(const int16_t* input, int32_t sourceChannels, int16_t* output, int32_t outputChannels,
                         int64_t count, int32_t gain, TMPEGEncodeJob_Source_ActiveAudioChannel channel) {
    // Frames are sourceChannels apart in input and outputChannels apart in output, and only the
    // first two source channels are read. Every frame is read before it is written, so with equal
    // counts input and output may be one buffer.
    for (int64_t i = 0; i < count; ++i) {
        const int16_t* in = input + i * sourceChannels;
        int16_t* out = output + i * outputChannels;
        if (sourceChannels == 1) {
            // Mono input only truncates toward zero, without ScaleChannel's ±2048: gain 2048 gives
            // 1 for 3 and −1 for −3. The value fills every output channel.
            const int16_t value = Saturate12(int64_t{gain} * in[0]);
            for (int32_t c = 0; c < outputChannels; ++c)
                out[c] = value;
            continue;
        }
        int16_t left = 0;
        int16_t right = 0;
        switch (channel) {
        case MPEGEncodeJob_Source_ActiveAudioChannel_All:
            // When all channels are wanted but the output is mono, both sides are mixed. Otherwise
            // each side keeps its own channel.
            if (outputChannels == 1) {
                left = MixChannels(gain, in[0], in[1]);
            } else {
                left = ScaleChannel(gain, in[0]);
                right = ScaleChannel(gain, in[1]);
            }
            break;
        case MPEGEncodeJob_Source_ActiveAudioChannel_Mono: left = right = MixChannels(gain, in[0], in[1]); break;
        case MPEGEncodeJob_Source_ActiveAudioChannel_LeftChannel: left = right = ScaleChannel(gain, in[0]); break;
        // Right, and any value not listed above, puts the second channel on both sides.
        default: left = right = ScaleChannel(gain, in[1]); break;
        }
        out[0] = left;
        // Only the first two output channels are written.
        if (outputChannels > 1)
            out[1] = right;
    }
}

void ApplyTrackFades(int16_t* samples, int32_t channels, int64_t count, int64_t position, int64_t fadeInSamples,
                     int64_t fadeOutStart, int64_t fadeOutSamples) {
    // Weights depend on each sample's absolute index k, so splitting the track into calls doesn't
    // change the fade. With a fade-in of 4, k = 1 weighs 1024 and k = 3 weighs 3072. Blocks at or
    // past fadeInSamples skip this loop.
    for (int64_t k = position; fadeInSamples > 0 && k < std::min(position + count, fadeInSamples); ++k) {
        const int64_t w = k * 4096 / fadeInSamples;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t& s = samples[(k - position) * channels + c];
            s = FadeSample(s, w);
        }
    }
    if (fadeOutSamples <= 0)
        return;
    // Runs from fadeOutStart to the block's end with weight 4096 − (k − fadeOutStart) × 4096 /
    // fadeOutSamples. Start 6 and length 4 give 4096, 3072, 2048 and 1024 for k = 6 to 9. Samples
    // inside both fades receive both weights.
    for (int64_t k = std::max(position, fadeOutStart); k < position + count; ++k) {
        const int64_t o = (k - fadeOutStart) * 4096 / fadeOutSamples;
        for (int32_t c = 0; c < channels; ++c) {
            int16_t& s = samples[(k - position) * channels + c];
            s = FadeSample(s, 4096 - o);
        }
    }
}

void ShiftPictureUp(TBitmap& picture) {
    if (picture.IsEmpty())
        return;
    const auto pitch = static_cast<size_t>(picture.Pitch());
    // Rows are treated as one block laid out Pitch bytes apart. Each row takes the one below it,
    // and the areas overlap, which is why this is a memmove.
    if (picture.Height() > 1)
        std::memmove(picture.Row(0), picture.Row(1), pitch * static_cast<size_t>(picture.Height() - 1));
    // The freed last row becomes zero bytes.
    std::memset(picture.Row(picture.Height() - 1), 0, pitch);
}

TMPEGEncodeJob_TrackBuilder::TMPEGEncodeJob_TrackBuilder(const TMPEGEncodeJob_Source& source,
                                                         const TWavePCMFormat& audioFormat,
                                                         const TMPEGEncodeJob_PictureFormat& pictureFormat)
    : Source(source) {
    const uint8_t flags = source.SourceFileSequenceMode ? 0 : ReaderFlag_NotSequence;
    Video = std::make_unique<TVideoReader>(source.SourceFileAccessIdentifier, flags);
    // If the audio reader can't open the source, a reader on an empty identifier takes its place,
    // so Audio is always set. Later code checks HasStream before using it.
    try {
        Audio = std::make_unique<TAudioReader>(source.SourceFileAccessIdentifier, flags);
    } catch (const Exception&) {
        Audio = std::make_unique<TAudioReader>(TVFS_FileAccessIdentifier(), flags);
    }
    // Video comes first because SetAudioFormat uses the rates and frame counts that SetVideoFormat
    // computes.
    SetVideoFormat(pictureFormat);
    SetAudioFormat(audioFormat);
}

TMPEGEncodeJob_TrackBuilder::~TMPEGEncodeJob_TrackBuilder() = default;

void TMPEGEncodeJob_TrackBuilder::Prepare() {
    Video->Prepare();
    // A source without sound prepares only the video reader.
    if (Audio->GetInfo().HasStream())
        Audio->Prepare();
}

void TMPEGEncodeJob_TrackBuilder::Release() {
    Video->Release();
    Audio->Release();
}

bool TMPEGEncodeJob_TrackBuilder::FieldType() const { return IsFieldDeinterlace(Deinterlace); }

void TMPEGEncodeJob_TrackBuilder::SetVideoFormat(const TMPEGEncodeJob_PictureFormat& format) {
    Format = format;
    Video->FieldOrder = Source.TopFieldFirst;
    // ForceDoubleDeinterlace overrides the source's own deinterlace choice.
    Deinterlace = format.ForceDoubleDeinterlace ? VideoFilter_Deinterlace_Double : Source.Deinterlace;
    const TReaderSourceInfo& info = Video->GetInfo();
    const long double readerRate = info.HasStream() && info.FrameRate > 0 ? info.FrameRate : 0;
    // The track rate is the format's, then the reader's, then 30. Source frames are counted at the
    // reader's rate, or at the track rate when the reader has none.
    TrackRate = format.FrameRate > 0 ? format.FrameRate : readerRate > 0 ? readerRate : kDefaultRate;
    const long double frameRate = readerRate > 0 ? readerRate : TrackRate;

    // Ranges are set on the reader and then read back, so RangeStarts follows exactly what the
    // reader holds.
    Video->SetSourceRanges(BuildSourceFrameRanges(Source.SourceRange, frameRate, format.WholeSource, info.LastFrame));
    RangeStarts.clear();
    int64_t start = 0;
    // Each range's first index in the played sequence: ranges 0–4 and 15–24 give starts 0 and 5.
    // An empty range adds nothing.
    for (const TReaderSourceRange& range : Video->GetSourceRanges()) {
        RangeStarts.push_back(start);
        start += std::max<int64_t>(0, range.Last - range.First + 1);
    }
    // The field types deliver two pictures per source frame.
    FieldFactor = FieldType() ? 2 : 1;
    // For example, 25 frames per second become 50 pictures per second, and 100 frames become 200
    // pictures.
    SourceRate = frameRate * static_cast<long double>(FieldFactor);
    SourceFrameCount = Video->FrameCount() * FieldFactor;

    // What the readers hold is the track's length; the range's own length only where it is the
    // whole of it (an open end or sub-ranges leave it short of or beyond what is played).
    const TMPEGEncodeJob_Source_Range& range = Source.SourceRange;
    const bool counted = format.WholeSource || range.SubRangeList.Count() > 0 || range.EndTime < 0;
    const long double seconds =
        counted ? static_cast<long double>(Video->FrameCount()) / frameRate : static_cast<long double>(range.Length());
    TrackFrames = TrackFrameCount(TrackRate, seconds);
    // The filter is rebuilt on the next read, and cached neighbour pictures are dropped, since
    // picture numbers may now refer to different frames.
    FilterReady = false;
    if (Filter != nullptr)
        Filter->MarkRebuild();
    Neighbours.Clear();
    // An audio format set earlier is applied again so that the sample ranges and TrackSamples
    // follow the new frame count.
    if (HasOutputFormat)
        SetAudioFormat(OutputFormat);
}

double TMPEGEncodeJob_TrackBuilder::SoundOffset() const {
    const TReaderSourceInfo& video = Video->GetInfo();
    const TReaderSourceInfo& audio = Audio->GetInfo();
    // In seconds, and positive when the sound starts after the pictures. Zero when either stream
    // is missing.
    return video.HasStream() && audio.HasStream() ? audio.StartTime - video.StartTime : 0.0;
}

void TMPEGEncodeJob_TrackBuilder::SetAudioFormat(const TWavePCMFormat& format) {
    const TReaderSourceInfo& info = Audio->GetInfo();
    TWavePCMFormat wanted = format;
    // A zero tag asks for the source's own format, or for 16-bit stereo at 44100 Hz when there is
    // no sound. Either choice must still pass the check below.
    if (wanted.FormatTag == 0)
        wanted = info.HasStream() ? info.WaveFormat : TWavePCMFormat{WaveFormatTag_PCM, 2, 44100, 176400, 4, 16};
    // The movie's sound is 16-bit: 8-bit output is not made here.
    const bool supported = wanted.FormatTag == WaveFormatTag_PCM && (wanted.Channels == 1 || wanted.Channels == 2) &&
                           wanted.BitsPerSample == 16 && wanted.SamplesPerSec > 0 &&
                           wanted.BlockAlign == wanted.Channels * wanted.BitsPerSample / 8 &&
                           wanted.AvgBytesPerSec == uint32_t{wanted.BlockAlign} * wanted.SamplesPerSec;
    // Only 16-bit PCM with one or two channels and consistent block size and byte rate is
    // accepted. Anything else throws before any member changes.
    if (!supported)
        throw EMPEGEncodeJobMovieBuilderError(SMovieBuilderAudioFormatNotSupported);
    OutputFormat = wanted;
    HasOutputFormat = true;

    const int32_t frequency = static_cast<int32_t>(wanted.SamplesPerSec);
    // A converter from an earlier format is dropped; it is rebuilt below only when needed.
    Converter.reset();
    // Without sound the decoded channel count equals the output's, so the silence filled in later
    // needs no conversion.
    DecodeChannels = wanted.Channels;
    if (info.HasStream()) {
        const TWavePCMFormat& source = info.WaveFormat;
        // Sources other than 8 or 16 bits per sample are refused.
        if (source.BitsPerSample != 8 && source.BitsPerSample != 16)
            throw EMPEGEncodeJobMovieBuilderError(SMovieBuilderAudioFormatNotSupported);
        // Sounds of more channels give their first two (front left and right).
        DecodeChannels = std::min<int32_t>(source.Channels, 2);
        // A converter resamples and reformats when frequency, bit depth or channel count differ
        // from what is decoded directly. Otherwise the reader's 16-bit samples are used as they
        // come.
        if (static_cast<int32_t>(source.SamplesPerSec) != frequency || source.BitsPerSample != 16 ||
            source.Channels != DecodeChannels) {
            TAudioResamplerInput input;
            input.SamplingFrequency = static_cast<int32_t>(source.SamplesPerSec);
            input.Channels = source.Channels;
            input.ReadBlock = [this](int64_t first, int32_t count) {
                const TReaderSourceInfo& sound = Audio->GetInfo();
                // The block is filled with silence first, 0x80 for unsigned 8-bit and 0 for
                // 16-bit, so samples the reader doesn't deliver stay silent.
                ConverterBlock.assign(static_cast<size_t>(count) * sound.BlockAlign,
                                      sound.WaveFormat.BitsPerSample == 8 ? 0x80 : 0);
                // Reading repeats until the count is met or the reader returns nothing.
                for (int32_t done = 0; done < count;) {
                    const int32_t got = Audio->ReadSamples(count - done, ConverterBlock.data() + done * sound.BlockAlign,
                                                           (count - done) * sound.BlockAlign, first + done);
                    if (got <= 0)
                        break;
                    done += got;
                }
                TMPEGAudioEncoder_Samples block;
                block.SampleFormat = sound.WaveFormat.BitsPerSample == 8 ? AudioSampleFormat_8Bit : AudioSampleFormat_16Bit;
                block.SamplingFrequency = static_cast<int32_t>(sound.WaveFormat.SamplesPerSec);
                block.Channels = sound.WaveFormat.Channels;
                // Data points into ConverterBlock, which the next ReadBlock call overwrites.
                block.Data = ConverterBlock.data();
                block.Count = count;
                return block;
            };
            // The lambda captures this, and the builder owns the converter that holds it.
            Converter = std::make_unique<TAudioResampler>(std::move(input), frequency, DecodeChannels);
        }
        // SourceRate includes the field factor. Dividing it out gives the frame rate that
        // sub-range lengths are cut to.
        const long double videoRate = SourceRate / static_cast<long double>(FieldFactor);
        // The start difference in source samples: 0.3 s at 48000 Hz is 14400.
        const auto offset = static_cast<int64_t>(std::llround(SoundOffset() * source.SamplesPerSec));
        Audio->SetSourceRanges(BuildSourceSampleRanges(Source.SourceRange, source.SamplesPerSec, videoRate,
                                                       Format.WholeSource, info.LastSample, offset));
    }
    Intermediate.assign(kIntermediateBytes / sizeof(int16_t), 0);
    // The sample count follows the frame count and is truncated: 300 frames at 30 per second and
    // 48000 Hz give 480000.
    TrackSamples = static_cast<int64_t>(static_cast<long double>(TrackFrames) / TrackRate * frequency);

    const TMPEGEncodeJob_Source_Audio_Effect& effect = Source.AudioEffect;
    // Fade times are in milliseconds and counted in output samples: 500 ms at 48000 Hz is 24000.
    FadeInSamples = effect.EnableFadeIn ? static_cast<int64_t>(effect.FadeInTime / 1000.0L * frequency) : 0;
    FadeOutSamples = effect.EnableFadeOut ? static_cast<int64_t>(effect.FadeOutTime / 1000.0L * frequency) : 0;
    // The fade-out ends at the track's last sample.
    FadeOutStart = TrackSamples - FadeOutSamples;
}

bool TMPEGEncodeJob_TrackBuilder::RateMapped() const {
    // Rates more than 0.05% apart count as mapped. 30 and 29.97 differ by 0.03, which is above the
    // 0.015 limit.
    return std::fabs(SourceRate - TrackRate) > 0.0005L * TrackRate;
}

bool TMPEGEncodeJob_TrackBuilder::ShiftsFields() const {
    // Field order is corrected by shifting when the movie is field-based, the source is interlaced
    // and kept so, and the two field orders differ.
    return Format.FieldBased && Source.InterlaceImage && !FieldType() && Deinterlace == VideoFilter_Deinterlace_None &&
           Source.TopFieldFirst != Format.TopFieldFirst;
}

int64_t TMPEGEncodeJob_TrackBuilder::SourceFrameOf(int64_t trackFrame) const {
    return MapTrackFrame(trackFrame, SourceRate, TrackRate, SourceFrameCount);
}

int64_t TMPEGEncodeJob_TrackBuilder::FileFrameOf(int64_t trackFrame) const {
    int64_t fileFrame = -1;
    // Pictures are divided back to reader frames before the reader maps them to file frames. The
    // result is −1 when that mapping fails.
    return Video->MapFrame(SourceFrameOf(trackFrame) / FieldFactor, fileFrame) ? fileFrame : -1;
}

bool TMPEGEncodeJob_TrackBuilder::ReadUnfilteredPicture(int64_t trackFrame, TBitmap& bitmap, int64_t& fileFrame) {
    fileFrame = FileFrameOf(trackFrame);
    // fileFrame is set even when no read is attempted.
    return fileFrame >= 0 && Video->ReadFrame(bitmap, SourceFrameOf(trackFrame) / FieldFactor);
}

int32_t TMPEGEncodeJob_TrackBuilder::RangeOf(int64_t sourceFrame) const {
    const int64_t frame = sourceFrame / FieldFactor;
    // RangeStarts is ascending, and the last start not above the frame picks the range. Starts 0
    // and 5 give range 0 for frame 4 and range 1 for frame 5, and −1 when there are no ranges.
    const auto after = std::upper_bound(RangeStarts.begin(), RangeStarts.end(), frame);
    return static_cast<int32_t>(after - RangeStarts.begin()) - 1;
}

void TMPEGEncodeJob_TrackBuilder::SetUpFilter() {
    // The filter is created once and reused; each call reapplies every setting.
    if (Filter == nullptr)
        Filter = std::make_unique<TVideoFilter>();
    TVideoFilter& filter = *Filter;
    const TMPEGEncodeJob_Source_Video_NoiseReduction& nr = Source.NoiseReduction;
    // Noise reduction is off in fast mode.
    const bool noiseReduction = nr.Enabled && !Format.FastMode;
    const TNoiseReductionSettings settings = NoiseReductionSettingsFor(
        noiseReduction ? nr.Power : MPEGEncodeJob_Source_Video_NoiseReduction_Power_None);
    filter.SetFastMode(Format.FastMode);
    filter.SetNoiseReduction2DStrength(settings.Strength2D);
    filter.SetNoiseReduction2DRadius(settings.Radius2D);
    filter.SetNoiseReduction3DStrength(settings.Strength3D);
    filter.SetNoiseReduction3DEnabled(noiseReduction);
    const TMPEGEncodeJob_Source_Video_ColorCorrection& cc = Source.ColorCorrection;
    filter.SetColorCorrectionEnabled(cc.Enabled);
    TVideoFilter_ColorCorrectionList list;
    // Settings of all zeros change nothing: no entry, so that such pictures need no processing.
    const bool identity = cc.Brightness == 0 && cc.Contrast == 0 && cc.Gamma == 0 && cc.RedContrast == 0 &&
                          cc.BlueContrast == 0;
    if (cc.Enabled && !identity)
        list.push_back(
            MakeBasicColorCorrection(cc.Brightness, cc.Contrast, cc.Gamma, cc.RedContrast, cc.BlueContrast));
    filter.SetColorCorrectionList(list);
    // The field types are applied by the reader as it reads the fields.
    filter.DeinterlaceType = FieldType() ? VideoFilter_Deinterlace_None : Deinterlace;
    filter.MarkRebuild();
    // Stays true until SetVideoFormat clears it.
    FilterReady = true;
}

bool TMPEGEncodeJob_TrackBuilder::ReadSourcePicture(TBitmap& bitmap, int64_t frame) {
    // Numbers out of range read nothing, including −1 and SourceFrameCount, which are the
    // neighbours at the ends.
    if (frame < 0 || frame >= SourceFrameCount)
        return false;
    // For field types the reader builds one picture per field, so frame here is a picture number,
    // up to twice the reader's frame count.
    if (FieldType())
        return Video->ReadFieldPicture(Deinterlace, bitmap, false, frame);
    return Video->ReadFrame(bitmap, frame);
}

void TMPEGEncodeJob_TrackBuilder::ReadFilteredPicture(int64_t frame, TBitmap& result, bool& interlaced) {
    // Requires SetUpFilter to have run.
    TVideoFilter& filter = *Filter;
    interlaced = Source.InterlaceImage && !FieldType();
    filter.Interlaced = interlaced;
    filter.TopFieldFirst = Source.TopFieldFirst;
    // Deinterlacers that use the pictures before and after get them from the Neighbours cache.
    const bool neighbours = filter.NeedsPrevious(filter.DeinterlaceType) || filter.NeedsNext(filter.DeinterlaceType);
    TVideoFilter_Request request;
    request.FrameNumber = frame;
    bool read = false;
    if (neighbours) {
        TImageCacheRef items[3];
        for (int64_t i = 0; i < 3; ++i) {
            // Each entry is read once. A failed read leaves the entry marked for loading, so it is
            // tried again on the next request.
            items[i] = Neighbours.Lookup(frame - 1 + i);
            if (items[i]->NeedsLoad)
                items[i]->NeedsLoad = !ReadSourcePicture(items[i]->Bitmap, frame - 1 + i);
        }
        request.Previous = items[0].Loaded();
        request.Next = items[2].Loaded();
        read = items[1].Loaded() != nullptr;
        // The cached picture is copied before filtering, so the cache keeps the unfiltered one.
        if (read)
            result.Assign(items[1]->Bitmap);
        if (read && filter.NeedsProcessing(request))
            filter.Apply(result, request);
    } else {
        read = ReadSourcePicture(result, frame);
        if (read && filter.NeedsProcessing(request))
            filter.Apply(result, request);
    }
    // When nothing was read, the result is only sized, to the reader's size or else the format's.
    if (!read) {
        const TReaderSourceInfo& info = Video->GetInfo();
        result.SetSize(info.Width > 0 ? info.Width : Format.Width, info.Height > 0 ? info.Height : Format.Height);
    }
}

bool TMPEGEncodeJob_TrackBuilder::ScalesPlanes() {
    // The filter is set up first because NeedsProcessing below depends on its settings.
    if (!FilterReady)
        SetUpFilter();
    const TMPEGEncodeJob_Source_Video_Clipping& c = Source.Clipping;
    const bool uncut = !c.Enabled || (c.Left == 0 && c.Right == 0 && c.Top == 0 && c.Bottom == 0);
    // Interlaced pictures of field-based movies are scaled field by field (from 480 lines on); pictures
    // are only made smaller.
    const bool byFields = Format.FieldBased && Source.InterlaceImage && Format.Height >= 480;
    const TReaderSourceInfo& info = Video->GetInfo();
    // Planes are scaled only when nothing else alters the picture. That means no field or
    // deinterlace work, no clipping, no field shift and even output sizes. The size must also pass
    // TYUV420PlaneScaler::Shrinks, and the filter must have nothing to do.
    return !FieldType() && Deinterlace == VideoFilter_Deinterlace_None && uncut && !ShiftsFields() && !byFields &&
           Format.Width % 2 == 0 && Format.Height % 2 == 0 &&
           TYUV420PlaneScaler::Shrinks(Format.Width, Format.Height, info.Width, info.Height) &&
           !Filter->NeedsProcessing({});
}

bool TMPEGEncodeJob_TrackBuilder::PassesThrough() {
    const TReaderSourceInfo& info = Video->GetInfo();
    // Equal sizes as well mean the planes are read without scaling.
    return ScalesPlanes() && info.Width == Format.Width && info.Height == Format.Height;
}

bool TMPEGEncodeJob_TrackBuilder::ReadPlanes(std::vector<uint8_t>& planes, uint8_t* target, bool& atTarget,
                                             int64_t frame) {
    // Becomes true only after a scale straight into target.
    atTarget = false;
    if (PassesThrough())
        return Video->ReadYUV420Frame(planes, frame);
    const TReaderSourceInfo& info = Video->GetInfo();
    // false tells the caller to take the bitmap path.
    if (!ScalesPlanes())
        return false;
    // Scaled straight from the decoder's picture where the source lends it (and straight into the
    // target when there is one), else from a copy.
    if (Video->UseYUV420Frame(frame, [&](const TVF_YUV420Planes& source) {
            if (target != nullptr)
                PlaneScaler.Scale(target, Format.Width, Format.Height, source.Planes, source.Pitches, info.Width,
                                  info.Height);
            else
                PlaneScaler.Scale(planes, Format.Width, Format.Height, source.Planes, source.Pitches, info.Width,
                                  info.Height);
        })) {
        atTarget = target != nullptr;
        return true;
    }
    // Fallback: the planes are copied first and the copy is scaled into planes.
    if (!Video->ReadYUV420Frame(SourcePlanes, frame))
        return false;
    PlaneScaler.Scale(planes, Format.Width, Format.Height, SourcePlanes, info.Width, info.Height);
    return true;
}

void TMPEGEncodeJob_TrackBuilder::ReadPicture(TMPEGEncodeJob_MoviePicture& picture) {
    const int64_t t = picture.Frame;
    const int64_t s = SourceFrameOf(t);
    // A track frame starts an I-picture when it is the first frame, or when its source picture
    // lies in a different range from the previous track frame's.
    picture.ForceIPicture = t <= 0 || RangeOf(s) != RangeOf(SourceFrameOf(t - 1));
    // Planes are tried first. The bitmap path below runs only when planes are not requested or
    // can't be produced.
    picture.PlanesRead =
        picture.Planes != nullptr && ReadPlanes(*picture.Planes, picture.PlanesTarget, picture.PlanesAtTarget, s);
    if (picture.PlanesRead)
        return;
    if (!FilterReady)
        SetUpFilter();
    bool interlaced = false;
    ReadFilteredPicture(s, Filtered, interlaced);
    // A deinterlaced picture has no fields left.
    interlaced = interlaced && Deinterlace == VideoFilter_Deinterlace_None;
    Filter->ClipAndScale(*picture.Bitmap, Format.Width, Format.Height, Work, true, Source.Clipping,
                         Format.FieldBased && interlaced, Filtered);
    // Field order is corrected by moving the picture up one line.
    if (Format.FieldBased && interlaced && Source.TopFieldFirst != Format.TopFieldFirst)
        ShiftPictureUp(*picture.Bitmap);
}

int64_t TMPEGEncodeJob_TrackBuilder::DecodeSamples(int64_t count, uint8_t* buffer, int64_t position) {
    // Readers take 32-bit counts, so each call decodes at most kDecodeBlock samples and the caller
    // loops.
    count = std::min<int64_t>(count, kDecodeBlock);
    if (Converter != nullptr) {
        // The converter path reports the whole count as delivered.
        Converter->Seek(position);
        Converter->Read(reinterpret_cast<int16_t*>(buffer), static_cast<int32_t>(count));
        return count;
    }
    if (!Audio->GetInfo().HasStream())
        return 0;
    // Two bytes per sample for each decoded channel.
    const int64_t bytes = count * DecodeChannels * 2;
    return Audio->ReadSamples(static_cast<int32_t>(count), buffer, static_cast<int32_t>(bytes), position);
}

int64_t TMPEGEncodeJob_TrackBuilder::ReadSamples(int64_t count, int16_t* buffer, int64_t bytes, int64_t position) {
    const int32_t channels = OutputFormat.Channels;
    // Cut to what remains of the track and to what fits in the buffer.
    count = std::min({count, TrackSamples - position, bytes / (channels * 2)});
    if (count <= 0 || position < 0)
        return 0;
    const TMPEGEncodeJob_Source_Audio_Effect& effect = Source.AudioEffect;
    const long double volume = effect.Enabled && effect.EnableVolume ? effect.Volume : 1.0L;
    // Volume becomes a gain in units of 1/4096: 0.5 gives 2048.
    const auto gain = static_cast<int32_t>(RoundAway(volume * 4096));
    // Conversion is skipped when volume is within 0.001 of 1, the channel counts match and all
    // channels are wanted. The samples are then used as decoded.
    const bool convert = std::fabs(volume - 1) > 0.001L || DecodeChannels != channels ||
                         Source.ActiveAudioChannel != MPEGEncodeJob_Source_ActiveAudioChannel_All;
    // Different channel counts need a separate buffer because decoded and output frames differ in
    // size. Otherwise decoding and conversion both happen in place in the output.
    const bool viaIntermediate = DecodeChannels != channels;
    int64_t done = 0;
    while (done < count) {
        int16_t* out = buffer + done * channels;
        int16_t* decoded = viaIntermediate ? Intermediate.data() : out;
        int64_t block = count - done;
        // Each pass then holds at most 4096 / DecodeChannels frames.
        if (viaIntermediate)
            block = std::min<int64_t>(block, static_cast<int64_t>(Intermediate.size()) / DecodeChannels);
        int64_t got = DecodeSamples(block, reinterpret_cast<uint8_t*>(decoded), position + done);
        // A failed or empty read yields a silent block, so the track keeps its length.
        if (got <= 0) {
            got = block;
            std::fill(decoded, decoded + got * DecodeChannels, int16_t{0});
        }
        if (convert)
            ConvertTrackSamples(decoded, DecodeChannels, out, channels, got, gain, Source.ActiveAudioChannel);
        if (effect.Enabled)
            ApplyTrackFades(out, channels, got, position + done, FadeInSamples, FadeOutStart, FadeOutSamples);
        done += got;
    }
    // Returns the requested count even where silence stood in for missing sound.
    return count;
}

} // namespace quillset
