/*
 * Presents a run of numbered picture files in one folder as a single 24-bit video stream. The
 * constructor parses the named file and finds the gap-free members. It takes the frame rate from
 * the process-wide setting at that moment and reads member 0 to fix the width and height that
 * every later frame must match. Each ReadVideo call opens and reads one member file into the
 * reused Bytes buffer and Picture. Bitmaps are decoded here, other kinds through the registered
 * picture decoder, and the rows are then copied into the caller's buffer.
 */
#include "source/seq/seq_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "source/plugin/decoder_hooks.h"
#include "source/seq/bmp_picture.h"
#include "source/seq/sequence_name.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

// Rate sits in the high 32 bits and scale in the low 32, so one atomic load or store always moves
// a matching pair.
std::atomic<uint64_t> sequenceRate{uint64_t{30000} << 32 | 1001};

// Picture files larger than this are not pictures.
constexpr int64_t kMaxPictureFileSize = int64_t{1} << 30;

class TSequenceReaderFile : public TVFReaderFile {
public:
    explicit TSequenceReaderFile(const TVFS_FileAccessIdentifier& identifier) {
        if (!identifier.IsNativeFile())
            throw ESequenceReaderError("Picture sequences are read from folders only.");
        Name = ParseSequenceName(identifier.GetNativePath());
        FindMembers();
        GetSequenceFrameRate(Rate, Scale);
        TBGRPicture first;
        // Reading member 0 sets the size of the whole video, and failure is raised with that
        // member's file name.
        if (!ReadMember(0, first))
            throw ESequenceReaderError(FormatText("%s is not a picture this reader can read.",
                                                  Name.MemberName(Name.First).c_str()));
        Width = first.Width;
        Height = first.Height;
    }

    uint32_t GetStreams() override { return VF_STREAM_VIDEO; }

    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        // The stream is Count frames long, one per member file.
        SetStreamLength(info, static_cast<uint64_t>(Count));
        info.dwRate = Rate;
        info.dwScale = Scale;
        info.dwWidth = static_cast<uint32_t>(Width);
        info.dwHeight = static_cast<uint32_t>(Height);
        info.dwBitCount = 24;
        return true;
    }

    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t) override {
        // A member whose picture size differs from the first one fails the frame instead of being
        // copied into a buffer laid out for another size.
        if (frame < 0 || frame >= Count || !ReadMember(frame, Picture) || Picture.Width != Width ||
            Picture.Height != Height)
            return false;
        // Rows go from the tightly packed Width*3 source to the caller's pitch. With width 4 and
        // pitch 16, row r moves from offset 12r to 16r. The int64_t products keep row*pitch from
        // overflowing 32 bits.
        for (int32_t row = 0; row < Height; ++row)
            std::memcpy(data + int64_t{row} * pitch, Picture.Pixels.data() + int64_t{row} * Width * 3,
                        static_cast<size_t>(Width) * 3);
        return true;
    }

    bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) override {
        if (query == VF_QUERY_MEMBER_COUNT)
            return AnswerQuery(buffer, bufferSize, static_cast<uint32_t>(std::min<int64_t>(Count, UINT32_MAX)));
        if (query == VF_QUERY_MEMBER_NAME && index < Count)
            return AnswerQueryText(buffer, std::min<uint32_t>(bufferSize, 1024), Name.MemberName(Name.First + index));
        if (query == VF_QUERY_FIELD_ORDER)
            return AnswerQuery(buffer, bufferSize, int32_t{VF_FieldOrder_Progressive});
        if (query == VF_QUERY_FORMAT_TEXT && index == VF_STREAM_VIDEO)
            return AnswerQueryText(buffer, bufferSize, "picture sequence " + Name.Pattern());
        return false;
    }

private:
    // The members are the numbers from the first on without a gap; a gap with later members
    // behind it is an error, so that a missing picture never shortens the video unnoticed.
    void FindMembers() {
        if (Name.Digits == 0) {
            Count = 1;
            return;
        }
        const std::vector<int64_t> numbers = ListSequenceMembers(Name);
        // Numbers below the named file's number are ignored, because the sequence starts at the
        // file that was opened.
        auto it = std::lower_bound(numbers.begin(), numbers.end(), Name.First);
        Count = 0;
        // For First 12 and numbers {3, 12, 13, 14, 16}, Count ends at 3, it stops at 16, and the
        // error reports 15 as missing with 16 following.
        while (it != numbers.end() && *it == Name.First + Count) {
            ++Count;
            ++it;
        }
        if (Count == 0)
            Count = 1; // the named file alone; reading it says what is wrong with it
        // Members below First never get here, because the lower_bound skips them.
        if (it != numbers.end())
            throw ESequenceReaderError(FormatText(
                "The picture sequence %s has a gap: %s is missing, but %s follows.", Name.Pattern().c_str(),
                Name.MemberName(Name.First + Count).c_str(), Name.MemberName(*it).c_str()));
    }

    bool ReadMember(int64_t index, TBGRPicture& picture) {
        TVFS_FileAccessIdentifier member;
        member.SetNativePath(Name.MemberName(Name.First + index));
        const std::unique_ptr<TLargeStream> file = member.OpenStream();
        const int64_t size = file->GetSize();
        // An empty file, or one over 1 GiB, is not read. The cap also keeps the int32_t cast on
        // the next read in range.
        if (size <= 0 || size > kMaxPictureFileSize)
            return false;
        Bytes.resize(static_cast<size_t>(size));
        file->ReadBuffer(Bytes.data(), static_cast<int32_t>(size));
        // Bitmaps are tried first. A damaged bitmap throws from ReadBMPPicture, so the decoder
        // only sees files without the "BM" signature.
        if (ReadBMPPicture(Bytes.data(), Bytes.size(), picture))
            return true;
        // The decoder is looked up on every read, so a decoder registered after opening is still
        // used.
        const TPictureFileDecoder decoder = GetPictureFileDecoder();
        return decoder != nullptr && decoder(Bytes.data(), Bytes.size(), picture);
    }

    TSequenceName Name;
    int64_t Count = 0;
    uint32_t Rate = 0;
    uint32_t Scale = 1;
    int32_t Width = 0;
    int32_t Height = 0;
    // Reused by every ReadMember call, so memory is held at the size of the largest member read so
    // far.
    std::vector<uint8_t> Bytes;
    // The decoded frame for ReadVideo, reused across calls.
    TBGRPicture Picture;
};

constexpr TVFReaderPluginDesc kSequencePlugin{"SEQ", "Sequence Plexo File Reader", "All files(*.*)|*.*",
                                              VF_STREAM_VIDEO | VF_STREAM_AUDIO, &OpenSequenceReaderFile};

} // namespace

void SetSequenceFrameRate(uint32_t rate, uint32_t scale) {
    // A zero rate or scale is ignored and the previous rate stays.
    if (rate != 0 && scale != 0)
        sequenceRate = uint64_t{rate} << 32 | scale;
}

void GetSequenceFrameRate(uint32_t& rate, uint32_t& scale) {
    // One load reads both halves from the same stored value.
    const uint64_t value = sequenceRate;
    rate = static_cast<uint32_t>(value >> 32);
    scale = static_cast<uint32_t>(value);
}

std::unique_ptr<TVFReaderFile> OpenSequenceReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return std::make_unique<TSequenceReaderFile>(identifier);
}

TVF_PluginClass SequencePluginClass() {
    // The class built from the descriptor gets the sequence GUID, which callers use to ask for
    // this reader explicitly.
    TVF_PluginClass c = TVFReaderPlugin<kSequencePlugin>::MakeClass(1);
    c.ClassGUID = SequencePluginClassGUID;
    return c;
}

} // namespace quillset
