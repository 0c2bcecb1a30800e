// "Y4M": YUV4MPEG2 pictures through the program's YUV4MPEG2 reader, converted to BGR.
#include <algorithm>
#include <vector>

#include "encoder/framework/yuv_image.h"
#include "encoder/kernels/color_conversion.h"
#include "source/plugin/picture_conversion.h"
#include "source/plugin/stream_reader_plugins.h"
#include "source/y4m_reader.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

class TY4MReaderFile : public TVFReaderFile {
public:
    explicit TY4MReaderFile(const TVFS_FileAccessIdentifier& identifier) : File(identifier.OpenStream()) {
        Reader = std::make_unique<TY4MReader>(*File);
        const TY4MHeader& h = Reader->Header();
        TMPEGVideo_YUVImageFormat format;
        // ChromaFormat 2 is used for 4:2:2 and 4:4:4, and 1 for 4:2:0 and mono; the coded size and
        // the picture size are the same.
        format.ChromaFormat = h.Chroma == TY4MChroma::Yuv422 || h.Chroma == TY4MChroma::Yuv444 ? 2 : 1;
        format.Width = h.Width;
        format.Height = h.Height;
        format.PictureWidth = h.Width;
        format.PictureHeight = h.Height;
        Image = std::make_unique<TMPEGVideo_YUVImage>(nullptr, format);
        // The position right after the reader is built is kept as the offset of frame 0, which is
        // the only seek target Load has at first.
        Offsets.push_back(File->GetPosition());
        // A negative hint leaves the length unknown, and ReadVideo and ReadPlanes then bound
        // frames only by what the stream yields.
        Length = Reader->FrameCountHint() >= 0 ? static_cast<uint64_t>(Reader->FrameCountHint()) : VF_UNKNOWN_LENGTH;
    }

    uint32_t GetStreams() override { return VF_STREAM_VIDEO; }

    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        const TY4MHeader& h = Reader->Header();
        SetStreamLength(info, Length);
        info.dwRate = static_cast<uint32_t>(h.RateNumerator);
        info.dwScale = static_cast<uint32_t>(h.RateDenominator);
        info.dwWidth = static_cast<uint32_t>(h.Width);
        info.dwHeight = static_cast<uint32_t>(h.Height);
        // Pictures are always delivered as 24-bit BGR, whatever the stream's chroma format.
        info.dwBitCount = 24;
        return true;
    }

    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t) override {
        // With an unknown length any non-negative frame is tried, and Load fails at the end of the
        // stream.
        if (frame < 0 || (Length != VF_UNKNOWN_LENGTH && frame >= static_cast<int64_t>(Length)))
            return false;
        // Image still holds CurrentFrame, so reading the same frame again converts it without
        // touching the stream.
        if (frame != CurrentFrame && !Load(frame))
            return false;
        TMPEGVideo_PictureDesc desc;
        desc.PixelFormat = PictureDesc_RGB24;
        desc.Width = Reader->Header().Width;
        desc.Height = Reader->Header().Height;
        desc.Pixels = data;
        desc.Pitch = pitch;
        // Converts the YUV picture in Image into the caller's rows, using the studio-range
        // conversion table.
        Image->Export(desc, &StudioRangeConversionTable(), &PluginConversionKernels());
        return true;
    }

    bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) override {
        const TY4MHeader& h = Reader->Header();
        if (query == VF_QUERY_FIELD_ORDER) {
            // Indexed by the header's interlace value, so the order must follow that enum:
            // progressive, top first, bottom first, mixed.
            static constexpr int32_t kOrder[] = {VF_FieldOrder_Progressive, VF_FieldOrder_TopFieldFirst,
                                                 VF_FieldOrder_BottomFieldFirst, VF_FieldOrder_Mixed};
            return AnswerQuery(buffer, bufferSize, kOrder[static_cast<int>(h.Interlace)]);
        }
        // The aspect is answered only when both parts are positive; otherwise the query falls
        // through and answers nothing.
        if (query == VF_QUERY_ASPECT && h.AspectNumerator > 0 && h.AspectDenominator > 0) {
            TVF_Aspect aspect{};
            aspect.SampleNumerator = static_cast<uint32_t>(h.AspectNumerator);
            aspect.SampleDenominator = static_cast<uint32_t>(h.AspectDenominator);
            return AnswerQuery(buffer, bufferSize, aspect);
        }
        if (query == VF_QUERY_YUV420_PICTURE)
            return ReadPlanes(index, buffer, bufferSize);
        if (query == VF_QUERY_FORMAT_TEXT && index == VF_STREAM_VIDEO) {
            // Indexed by the header's chroma value, in the same order as its enum.
            static const char* const kChroma[] = {"4:2:0", "4:2:2", "4:4:4", "mono"};
            return AnswerQueryText(buffer, bufferSize,
                                   std::string("YUV4MPEG2 ") + kChroma[static_cast<int>(h.Chroma)]);
        }
        return false;
    }

private:
    // The 4:2:0 pictures of the stream as they are (no round trip through BGR).
    bool ReadPlanes(int64_t frame, void* buffer, uint32_t bufferSize) {
        const TY4MHeader& h = Reader->Header();
        // Computed in 64 bits: 640 × 480 gives 460800 bytes, the luma plane plus two quarter-size
        // chroma planes.
        const int64_t size = int64_t{h.Width} * h.Height * 3 / 2;
        // Only 4:2:0 streams with even sides qualify, and the buffer must hold exactly one
        // picture.
        if (h.Chroma != TY4MChroma::Yuv420 || h.Width % 2 != 0 || h.Height % 2 != 0 || buffer == nullptr ||
            bufferSize != size || (Length != VF_UNKNOWN_LENGTH && frame >= static_cast<int64_t>(Length)))
            return false;
        if (frame != CurrentFrame && !Load(frame))
            return false;
        TMPEGVideo_PictureDesc desc;
        desc.PixelFormat = PictureDesc_YUV420Planar;
        desc.Width = h.Width;
        desc.Height = h.Height;
        desc.Pixels = static_cast<uint8_t*>(buffer);
        // A planar copy needs no conversion table or kernels.
        Image->Export(desc, nullptr, nullptr);
        return true;
    }

    // Reads frame into Image: from the offset of the nearest frame at or before it that has
    // been passed, forward. On a pipe only frames still in the kept head can be read again.
    bool Load(int64_t frame) {
        try {
            // The nearest known offset at or before frame: with offsets for frames 0 to 4, frame 7
            // starts at 4 and reads 4, 5, 6 and 7.
            const int64_t start = std::min<int64_t>(frame, static_cast<int64_t>(Offsets.size()) - 1);
            // A seek is needed only when the stream is already past frame or still before start;
            // otherwise reading goes on forward from NextFrame. A NextFrame of -1 after an error
            // always seeks.
            if (NextFrame < start || NextFrame > frame) {
                File->Seek(Offsets[static_cast<size_t>(start)], soFromBeginning);
                NextFrame = start;
            }
            // Image is marked empty first, so a failed read never leaves it claimed as an earlier
            // frame.
            CurrentFrame = -1;
            while (NextFrame <= frame) {
                if (!Reader->ReadFrame(*Image))
                    return false;
                // Offsets only grows at its end, so each frame's offset is recorded once, when the
                // stream first passes it.
                if (++NextFrame == static_cast<int64_t>(Offsets.size()))
                    Offsets.push_back(File->GetPosition());
            }
            CurrentFrame = frame;
            return true;
        } catch (const EY4MError&) {
            NextFrame = -1; // the stream stands somewhere inside a frame
            return false;
        }
    }

    std::unique_ptr<TLargeStream> File;
    std::unique_ptr<TY4MReader> Reader;
    std::unique_ptr<TMPEGVideo_YUVImage> Image;
    std::vector<int64_t> Offsets; // of frames 0, 1, ... as far as they have been passed
    uint64_t Length = 0;
    int64_t NextFrame = 0;     // the frame the stream stands at
    int64_t CurrentFrame = -1; // the frame Image holds
};

constexpr TVFReaderPluginDesc kY4MPlugin{"Y4M", "YUV4MPEG2 File Reader", "YUV4MPEG2 file(*.y4m)|*.y4m",
                                         VF_STREAM_VIDEO, &OpenY4MReaderFile};

} // namespace

std::unique_ptr<TVFReaderFile> OpenY4MReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return std::make_unique<TY4MReaderFile>(identifier);
}

TVF_PluginClass Y4MPluginClass() {
    return TVFReaderPlugin<kY4MPlugin>::MakeClass(0, "YUV4MPEG2 pictures, also from a pipe (\"-\" is standard input).");
}

} // namespace quillset
