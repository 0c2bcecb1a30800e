/*
 * Implements an AVI and OpenDML reader plug-in over the program's own RIFF parser. Opening a file
 * picks the "vids" and "auds" streams the reader finds and keeps each one only when it can be
 * delivered. Video is either a raw picture layout converted straight to BGR, or compressed chunks
 * passed through TAVIChunkSource to a registered chunk decoder. Audio must be PCM. A stream that
 * is turned down leaves a text reason that the missing-stream query returns, and the open fails
 * only when neither stream is kept.
 */
#include "source/avi/avi_plugin.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <vector>

#include "source/avi/avi_file_reader.h"
#include "source/plugin/byte_order.h"
#include "source/plugin/decoder_hooks.h"
#include "source/plugin/picture_conversion.h"
#include "stream/large_stream.h"

namespace quillset {

const char* const SAVIPluginDescription =
    "Access to AVI and AVI2 (Open DML) format with Vidmaro's own routine.\rBut can not access to Type-1 DV format "
    "with this routine.";

namespace {

using riff::LE16;
using riff::LE32;

constexpr uint16_t kWaveFormatPCM = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// DV compressions: their pictures are bottom field first (IEC 61834, SMPTE 314M).
bool IsDV(uint32_t code) {
    // Each code is built with MakeFourCC from its four letters, so one table holds both the lower-
    // and upper-case spellings that occur.
    static constexpr uint32_t kDV[] = {MakeFourCC("dvsd"), MakeFourCC("dvsl"), MakeFourCC("dv25"),
                                       MakeFourCC("dv50"), MakeFourCC("dvh1"), MakeFourCC("dvhd"),
                                       MakeFourCC("DVSD"), MakeFourCC("CDVC"), MakeFourCC("dvcp")};
    return std::find(std::begin(kDV), std::end(kDV), code) != std::end(kDV);
}

// The PCM format of an audio stream, when it is one this plug-in delivers.
struct TPCMFormat {
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint32_t ChannelMask = 0; // 0: not given
};

// Reads a WAVEFORMATEX block, or a WAVEFORMATEXTENSIBLE block of at least 40 bytes, whose channel
// mask sits at offset 20 and whose sub-format begins with the real format tag at offset 24.
bool DescribePCM(const std::vector<uint8_t>& format, TPCMFormat& pcm) {
    if (format.size() < 16)
        return false;
    const uint8_t* f = format.data();
    uint16_t tag = LE16(f);
    if (tag == kWaveFormatExtensible && format.size() >= 40) {
        pcm.ChannelMask = LE32(f + 20);
        tag = LE16(f + 24);
    }
    pcm.Channels = LE16(f + 2);
    pcm.SamplesPerSec = LE32(f + 4);
    pcm.BlockAlign = LE16(f + 12);
    pcm.BitsPerSample = LE16(f + 14);
    // Bytes per sample are rounded up, so 12-bit samples take 2 bytes and 24-bit samples take 3;
    // only 1 to 4 bytes are accepted.
    const int bytes = (pcm.BitsPerSample + 7) / 8;
    // BlockAlign must equal one frame of interleaved samples, for example 2 channels of 16 bits
    // give 4. This also keeps BlockAlign non-zero for the division in ReadAudio.
    return tag == kWaveFormatPCM && pcm.Channels >= 1 && pcm.Channels <= 32 && pcm.SamplesPerSec > 0 &&
           bytes >= 1 && bytes <= 4 && pcm.BlockAlign == pcm.Channels * bytes;
}

// The video chunks of the file, for a decoder of compressed video.
class TAVIChunkSource : public TVideoChunkSource {
public:
    TAVIChunkSource(TAVIFileReader& reader, int stream) : Reader(reader), Stream(stream) {}

    int64_t GetFrameCount() override { return Reader.GetStreamLength(Stream); }

    // Returns `frame` as it stands after the reader's search, or -1 when the reader reports no key
    // frame.
    int64_t FindKeyFrame(int64_t frame) override {
        return Reader.FindKeyFrame(Stream, 0, frame) ? frame : -1;
    }

    bool ReadChunk(int64_t frame, std::vector<uint8_t>& data, bool& keyFrame) override {
        TAVIChunk chunk;
        int64_t first = 0;
        if (!Reader.GetChunk(Stream, frame, chunk, first))
            return false;
        data.resize(chunk.Size);
        keyFrame = chunk.KeyFrame;
        // An empty chunk succeeds with empty data and no read from the file.
        return chunk.Size == 0 || Reader.ReadAt(chunk.Position, data.data(), chunk.Size);
    }

private:
    TAVIFileReader& Reader;
    int Stream;
};

class TAVIReaderFile : public TVFReaderFile {
public:
    // File is declared before Reader, so the stream outlives the parser that refers to it. A
    // negative size means the stream has no known length and cannot seek.
    explicit TAVIReaderFile(const TVFS_FileAccessIdentifier& identifier) : File(identifier.OpenStream()) {
        if (File->GetSize() < 0)
            throw EAVIFileReaderError("An AVI file needs random access and cannot be read from a pipe.");
        Reader = std::make_unique<TAVIFileReader>(*File);
        SetUpVideo();
        SetUpAudio();
        // With neither stream kept, the video problem wins over the audio problem, and a file with
        // no streams of either kind gets the generic message.
        if (VideoStream < 0 && AudioStream < 0) {
            const std::string& problem = !VideoProblem.empty() ? VideoProblem : AudioProblem;
            throw EAVIFileReaderError(problem.empty() ? "The AVI file has no video or audio stream." : problem);
        }
    }

    uint32_t GetStreams() override {
        return (VideoStream >= 0 ? VF_STREAM_VIDEO : 0) | (AudioStream >= 0 ? VF_STREAM_AUDIO : 0);
    }

    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        if (VideoStream < 0)
            return false;
        const TAVIStreamHeader& h = Reader->GetStreamInfo(VideoStream).Header;
        SetStreamLength(info, static_cast<uint64_t>(Reader->GetStreamLength(VideoStream)));
        info.dwRate = h.Rate;
        info.dwScale = h.Scale;
        // Without a stream rate, the main header's microseconds per frame become the rate, so
        // 40000 gives 1000000/40000 = 25 frames per second.
        if (h.Rate == 0 || h.Scale == 0) { // the main header's frame time instead
            info.dwRate = 1000000;
            info.dwScale = Reader->GetMainHeader().MicroSecPerFrame;
        }
        info.dwWidth = static_cast<uint32_t>(Bitmap.Width);
        // A negative bitmap height marks top-down rows, so only its size is reported. Output is
        // always 24-bit BGR, whatever the source depth.
        info.dwHeight = static_cast<uint32_t>(Bitmap.Height < 0 ? -Bitmap.Height : Bitmap.Height);
        info.dwBitCount = 24;
        return true;
    }

    bool GetAudioInfo(TVF_StreamInfo_Audio& info) override {
        if (AudioStream < 0)
            return false;
        FillAudioStreamInfo(info, static_cast<uint64_t>(Reader->GetStreamLength(AudioStream)), PCM.SamplesPerSec,
                            PCM.Channels, PCM.BitsPerSample, PCM.BlockAlign);
        return true;
    }

    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t) override {
        if (VideoStream < 0)
            return false;
        // Compressed video goes to the decoder. Raw video is read as one chunk into ChunkBuffer
        // and converted using the picture layout found when the file was opened.
        if (Decoder)
            return Decoder->DecodeFrame(frame, data, pitch);
        // A dropped frame repeats the last frame that has a picture.
        if (!Reader->FindKeyFrame(VideoStream, 1, frame))
            return false;
        int64_t bytes = 0;
        int64_t units = 0;
        TAVIChunk chunk;
        int64_t first = 0;
        if (!Reader->GetChunk(VideoStream, frame, chunk, first))
            return false;
        ChunkBuffer.resize(chunk.Size);
        if (!Reader->ReadStreamData(VideoStream, frame, 1, chunk.Size, ChunkBuffer.data(), bytes, units))
            return false;
        // Copies the stored layout so that only the data pointer and the byte count of this frame
        // change.
        TRawPicture picture = Raw;
        picture.Data = ChunkBuffer.data();
        picture.Size = static_cast<size_t>(bytes);
        return ConvertRawPicture(picture, data, pitch);
    }

    bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) override {
        if (AudioStream < 0)
            return false;
        // Limits the request to whole blocks that fit in the buffer, so 4000 bytes of 16-bit
        // stereo hold at most 1000 samples. A buffer smaller than one block yields false.
        const int64_t wanted = std::min<int64_t>(count, bufferSize / PCM.BlockAlign);
        int64_t bytes = 0;
        int64_t units = 0;
        if (wanted <= 0 ||
            !Reader->ReadStreamData(AudioStream, first, wanted, wanted * PCM.BlockAlign, buffer, bytes, units))
            return false;
        read = static_cast<uint32_t>(units);
        return true;
    }

    bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) override {
        if (query == VF_QUERY_FIELD_ORDER && VideoStream >= 0)
            return QueryFieldOrder(buffer, bufferSize);
        if (query == VF_QUERY_ASPECT && VideoStream >= 0)
            return QueryAspect(buffer, bufferSize);
        if (query == VF_QUERY_CHANNEL_LAYOUT && AudioStream >= 0) {
            uint64_t mask = PCM.ChannelMask;
            // A mono or stereo stream without a mask gets a fixed default mask. Wider streams
            // without a mask give no answer.
            if (mask == 0 && PCM.Channels <= 2)
                mask = PCM.Channels == 1 ? 0x4 : 0x3;
            return mask != 0 && AnswerQuery(buffer, bufferSize, mask);
        }
        // Answers only for a stream that is not offered. Any index other than the video flag
        // reports the audio problem.
        if (query == VF_QUERY_MISSING_STREAM_TEXT && (GetStreams() & index) == 0) {
            const std::string& problem = index == VF_STREAM_VIDEO ? VideoProblem : AudioProblem;
            return !problem.empty() && AnswerQueryText(buffer, bufferSize, problem);
        }
        if (query == VF_QUERY_FORMAT_TEXT) {
            if (index == VF_STREAM_VIDEO && VideoStream >= 0)
                return AnswerQueryText(buffer, bufferSize, VideoFormatText);
            if (index == VF_STREAM_AUDIO && AudioStream >= 0)
                return AnswerQueryText(buffer, bufferSize, FormatText("PCM %d-bit", PCM.BitsPerSample));
        }
        return false;
    }

private:
    void SetUpVideo() {
        const int stream = Reader->FindStream(MakeFourCC("vids"));
        if (stream < 0)
            return;
        const TAVIFileReader_Stream& s = Reader->GetStreamInfo(stream);
        // The format block is parsed first. A damaged block stops the setup before either the raw
        // path or the decoder path is tried.
        if (!ParseBitmapInfo(s.Format.data(), s.Format.size(), Bitmap)) {
            VideoProblem = "The video format of the AVI file is damaged.";
            return;
        }
        // A layout that ConvertRawPicture can handle directly needs no decoder. Compression 0 is
        // labelled by its bit depth, anything else by its four-character code.
        if (DescribeRawPicture(Bitmap, Raw)) {
            VideoFormatText = Bitmap.Compression == 0 ? FormatText("RGB %d-bit", Bitmap.BitCount)
                                                      : FourCCText(Bitmap.Compression);
            VideoStream = stream;
            return;
        }
        VideoFormatText = FourCCText(Bitmap.Compression);
        TVideoChunkFormat format;
        format.FormatBlock = s.Format;
        format.Handler = s.Header.Handler;
        format.Compression = Bitmap.Compression;
        format.Width = Bitmap.Width;
        format.Height = Bitmap.Height;
        format.BitCount = Bitmap.BitCount;
        format.Rate = s.Header.Rate;
        format.Scale = s.Header.Scale;
        // Chunks is a member because the decoder keeps a reference to it. It is declared before
        // Decoder, so the decoder is destroyed first.
        Chunks = std::make_unique<TAVIChunkSource>(*Reader, stream);
        // The factory may be missing. The stream is then refused with a message naming the
        // compression.
        if (const TVideoChunkDecoderFactory factory = GetVideoChunkDecoderFactory())
            Decoder = factory(format, *Chunks);
        if (Decoder)
            VideoStream = stream;
        else
            VideoProblem = FormatText("The video of the AVI file is compressed as '%s', which this reader cannot decode.",
                                 VideoFormatText.c_str());
    }

    void SetUpAudio() {
        const int stream = Reader->FindStream(MakeFourCC("auds"));
        if (stream < 0)
            return;
        // The stream also needs a positive block size from the reader, on top of a valid PCM
        // format.
        if (DescribePCM(Reader->GetStreamInfo(stream).Format, PCM) && Reader->GetStreamInfo(stream).BlockSize > 0)
            AudioStream = stream;
        else
            AudioProblem = "The sound of the AVI file is not PCM, which this reader cannot decode.";
    }

    bool QueryFieldOrder(void* buffer, uint32_t bufferSize) {
        const TAVIFileReader_Stream& s = Reader->GetStreamInfo(VideoStream);
        // A DV code in either the bitmap compression or the stream handler counts. One field per
        // frame in the video properties means progressive; otherwise the query is left unanswered.
        if (IsDV(Bitmap.Compression) || IsDV(s.Header.Handler))
            return AnswerQuery(buffer, bufferSize, int32_t{VF_FieldOrder_BottomFieldFirst});
        if (s.VideoProperties.Present && s.VideoProperties.FieldsPerFrame == 1)
            return AnswerQuery(buffer, bufferSize, int32_t{VF_FieldOrder_Progressive});
        return false;
    }

    bool QueryAspect(void* buffer, uint32_t bufferSize) {
        const TAVIVideoProperties& v = Reader->GetStreamInfo(VideoStream).VideoProperties;
        // Without video properties or with a zero frame aspect, no aspect is reported.
        if (!v.Present || v.FrameAspectX == 0 || v.FrameAspectY == 0)
            return false;
        TVF_Aspect aspect{};
        aspect.PictureNumerator = v.FrameAspectX;
        aspect.PictureDenominator = v.FrameAspectY;
        const int64_t height = Bitmap.Height < 0 ? -int64_t{Bitmap.Height} : Bitmap.Height;
        // Sample aspect = picture aspect x height / width, reduced.
        uint64_t num = uint64_t{v.FrameAspectX} * static_cast<uint64_t>(height);
        uint64_t den = uint64_t{v.FrameAspectY} * static_cast<uint64_t>(Bitmap.Width);
        // For a 4:3 picture at 720x480, num = 4*480 = 1920 and den = 3*720 = 2160. Their gcd of
        // 240 gives a sample aspect of 8/9. If either reduced term exceeds 32 bits, the sample
        // fields keep their zero value and only the picture aspect is answered.
        const uint64_t g = std::gcd(num, den);
        if (g != 0 && num / g <= UINT32_MAX && den / g <= UINT32_MAX) {
            aspect.SampleNumerator = static_cast<uint32_t>(num / g);
            aspect.SampleDenominator = static_cast<uint32_t>(den / g);
        }
        return AnswerQuery(buffer, bufferSize, aspect);
    }

    std::unique_ptr<TLargeStream> File;
    std::unique_ptr<TAVIFileReader> Reader;
    int VideoStream = -1;
    int AudioStream = -1;
    std::string VideoProblem; // why a stream is not offered
    std::string AudioProblem;
    TBitmapInfo Bitmap;
    TRawPicture Raw;
    std::string VideoFormatText;
    std::unique_ptr<TAVIChunkSource> Chunks;
    std::unique_ptr<TVideoChunkDecoder> Decoder;
    std::vector<uint8_t> ChunkBuffer;
    TPCMFormat PCM;
};

constexpr TVFReaderPluginDesc kAVIPlugin{"AVI", "AVI2(OpenDML) File Reader", "AVI file(*.avi)|*.avi",
                                         VF_STREAM_VIDEO | VF_STREAM_AUDIO, &OpenAVIReaderFile};

} // namespace

std::unique_ptr<TVFReaderFile> OpenAVIReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return std::make_unique<TAVIReaderFile>(identifier);
}

TVF_PluginClass AVIPluginClass() {
    return TVFReaderPlugin<kAVIPlugin>::MakeClass(0, SAVIPluginDescription);
}

} // namespace quillset
