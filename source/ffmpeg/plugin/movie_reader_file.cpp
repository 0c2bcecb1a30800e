// The open files of "DSHOW", "VFWAVI" and "MPEGDEC": a TMovieFile behind the plug-in interface.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "source/ffmpeg/movie_file.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"
#include "source/plugin/plugin_list.h"
#include "source/vfs/pipe_stream.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

// How far before a picture that cannot be decoded a picture to show in its place is looked for.
constexpr int64_t kStandInReach = 25;
// Notes kept per file; the last one says that more were left out.
constexpr size_t kMaxNotes = 100;
// Frame times are given in microseconds.
constexpr TVF_TimeBase kTimeBase{1, 1000000};
// The speaker bits FFmpeg and WAVE_FORMAT_EXTENSIBLE share (front left to top back right).
constexpr uint64_t kWaveSpeakerBits = 0x3FFFF;

// Unknown, and any value not listed, is given as progressive. Query asks only when the order is
// known.
TVF_FieldOrder ToFieldOrder(TMovieFieldOrder order) {
    switch (order) {
    case TMovieFieldOrder::TopFieldFirst: return VF_FieldOrder_TopFieldFirst;
    case TMovieFieldOrder::BottomFieldFirst: return VF_FieldOrder_BottomFieldFirst;
    default: return VF_FieldOrder_Progressive;
    }
}

// Puts a TMovieFile behind the reader interface. The stream and info answers come from the video
// and audio info taken at construction. A picture that fails to decode is replaced by an earlier
// one and noted, and the YUV queries hand out the decoder's planes when they already have the
// required form.
class TMovieReaderFile : public TVFReaderFile {
public:
    // stream: the bytes the movie reads, when it does not read a file of its own.
    TMovieReaderFile(std::unique_ptr<TMovieFile> movie, std::unique_ptr<TLargeStream> stream)
        : Stream(std::move(stream)), Movie(std::move(movie)), Video(Movie->GetVideoInfo()),
          Audio(Movie->GetAudioInfo()) {}

    uint32_t GetStreams() override {
        // A stream counts only when it is present and has a nonzero length and shape. Every other
        // method asks this before touching the stream.
        const bool video = Video.Present && Video.FrameCount > 0 && Video.Width > 0 && Video.Height > 0;
        const bool audio = Audio.Present && Audio.SampleCount > 0 && Audio.SampleRate > 0 && Audio.Channels > 0;
        return (video ? VF_STREAM_VIDEO : 0) | (audio ? VF_STREAM_AUDIO : 0);
    }

    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        if ((GetStreams() & VF_STREAM_VIDEO) == 0)
            return false;
        SetStreamLength(info, static_cast<uint64_t>(Video.FrameCount));
        // A missing or invalid frame rate is given as 25/1.
        const TMovieRational rate = Video.FrameRate.Valid() ? Video.FrameRate : TMovieRational{25, 1};
        info.dwRate = static_cast<uint32_t>(rate.Num);
        info.dwScale = static_cast<uint32_t>(rate.Den);
        info.dwWidth = static_cast<uint32_t>(Video.Width);
        info.dwHeight = static_cast<uint32_t>(Video.Height);
        // Pictures are always delivered as 24-bit BGR, whatever the source format.
        info.dwBitCount = 24;
        return true;
    }

    bool GetAudioInfo(TVF_StreamInfo_Audio& info) override {
        if ((GetStreams() & VF_STREAM_AUDIO) == 0)
            return false;
        // Samples are delivered as 16-bit integers, so one sample frame takes channels × 2 bytes.
        FillAudioStreamInfo(info, static_cast<uint64_t>(Audio.SampleCount), static_cast<uint32_t>(Audio.SampleRate),
                            static_cast<uint32_t>(Audio.Channels), 16, static_cast<uint32_t>(Audio.Channels) * 2);
        return true;
    }

    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags) override {
        // Only the magnitude of the pitch is checked, because a negative pitch means bottom-up
        // rows.
        if ((GetStreams() & VF_STREAM_VIDEO) == 0 || frame < 0 || frame >= Video.FrameCount ||
            std::abs(int64_t{pitch}) < int64_t{Video.Width} * 3)
            return false;
        // The browse flag is passed on before every read, so each read uses the mode its caller
        // asked for.
        Movie->SetBrowsing((flags & VF_READ_OPTION_BROWSE) != 0);
        try {
            Movie->ReadPicture(frame, data, pitch);
            return true;
        } catch (const EMovieError& error) {
            // A decode error is not passed on. An earlier picture is shown instead, and a note
            // records the problem.
            return ReadStandIn(frame, data, pitch, error.what());
        }
    }

    bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) override {
        if ((GetStreams() & VF_STREAM_AUDIO) == 0 || first < 0 || first >= Audio.SampleCount)
            return false;
        const int64_t frameBytes = int64_t{Audio.Channels} * 2;
        // The count is limited by the request, by whole frames in the buffer, and by what remains.
        // With stereo and a 1000-byte buffer, at most 250 frames are read.
        const int64_t wanted = std::min({int64_t{count}, int64_t{bufferSize} / frameBytes, Audio.SampleCount - first});
        if (wanted <= 0)
            return false;
        auto* pcm = static_cast<int16_t*>(buffer);
        // When the caller's buffer is not aligned for int16_t, samples are decoded into Unaligned
        // and copied over afterwards.
        if (reinterpret_cast<uintptr_t>(buffer) % alignof(int16_t) != 0) {
            Unaligned.resize(static_cast<size_t>(wanted * Audio.Channels));
            pcm = Unaligned.data();
        }
        read = static_cast<uint32_t>(Movie->ReadSamples(first, static_cast<int32_t>(wanted), pcm));
        if (pcm != buffer)
            std::memcpy(buffer, pcm, static_cast<size_t>(read * frameBytes));
        return read > 0;
    }

    bool Query(const TGUID& query, uint32_t index, void* buffer, uint32_t bufferSize) override {
        const uint32_t streams = GetStreams();
        if (query == VF_QUERY_NOTE)
            return index < Notes.size() && AnswerQueryText(buffer, bufferSize, Notes[index]);
        // Answered only for a stream that is absent, and the text tells whether the stream is
        // missing or cannot be decoded.
        if (query == VF_QUERY_MISSING_STREAM_TEXT && (streams & index) == 0)
            return AnswerQueryText(buffer, bufferSize, MissingStreamText(index));
        if (query == VF_QUERY_FORMAT_TEXT) {
            if (index == VF_STREAM_VIDEO && (streams & VF_STREAM_VIDEO) != 0)
                return AnswerQueryText(buffer, bufferSize, Video.Codec + (Video.FullRange ? " (full range)" : ""));
            if (index == VF_STREAM_AUDIO && (streams & VF_STREAM_AUDIO) != 0)
                return AnswerQueryText(buffer, bufferSize, Audio.Codec);
            return false;
        }
        if (query == VF_QUERY_YUV420_PICTURE && (streams & VF_STREAM_VIDEO) != 0)
            return ReadPlanes(index, buffer, bufferSize);
        if (query == VF_QUERY_YUV420_PLANES && (streams & VF_STREAM_VIDEO) != 0)
            return PlanesOf(index, buffer, bufferSize);
        // The index must name exactly one stream that is present. The start time in seconds is
        // answered as rounded microseconds.
        if (query == VF_QUERY_START_TIME && (streams & index) != 0 && index != 0 &&
            (index == VF_STREAM_VIDEO || index == VF_STREAM_AUDIO)) {
            const double seconds = index == VF_STREAM_VIDEO ? Video.StartTime : Audio.StartTime;
            return AnswerQuery(buffer, bufferSize, static_cast<int64_t>(std::llround(seconds * 1e6)));
        }
        if ((streams & VF_STREAM_VIDEO) != 0) {
            if (query == VF_QUERY_FIELD_ORDER && Video.FieldOrder != TMovieFieldOrder::Unknown)
                return AnswerQuery(buffer, bufferSize, int32_t{ToFieldOrder(Video.FieldOrder)});
            if (query == VF_QUERY_ASPECT)
                return QueryAspect(buffer, bufferSize);
            if (query == VF_QUERY_KEY_FRAME && index < Video.FrameCount) {
                const int64_t key = Movie->GetKeyPicture(index);
                // A negative key picture means the movie knows none, and the query then fails.
                return key >= 0 && AnswerQuery(buffer, bufferSize, key);
            }
            // Time base and frame times are offered only for variable frame rate video. Constant
            // rate video is timed by dwRate and dwScale.
            if (query == VF_QUERY_TIME_BASE && Video.VariableFrameRate)
                return AnswerQuery(buffer, bufferSize, kTimeBase);
            if (query == VF_QUERY_FRAME_TIMES && Video.VariableFrameRate)
                return QueryFrameTimes(index, buffer, bufferSize);
        }
        if (query == VF_QUERY_CHANNEL_LAYOUT && (streams & VF_STREAM_AUDIO) != 0)
            return QueryChannelLayout(buffer, bufferSize);
        return false;
    }

private:
    // The decoder's picture of the frame when it serves as 8-bit studio-range BT.601 4:2:0 planes
    // of the stream's even size.
    bool PictureYUV(int64_t frame, TMovieYUVPicture& picture) {
        const int64_t w = Video.Width, h = Video.Height;
        // Full-range video and odd sizes are rejected before decoding. The decoder's picture must
        // also be studio range, BT.601 and of the stream's size.
        if (Video.FullRange || w % 2 != 0 || h % 2 != 0 || frame >= Video.FrameCount)
            return false;
        try {
            picture = Movie->ReadPictureYUV(frame);
            return !picture.FullRange && picture.Bt601Matrix && picture.Width == w && picture.Height == h;
        } catch (const EMovieError&) {
            // Read errors are not noted here. The BGR read of the same frame reports them.
            return false; // read as BGR, with a stand-in picture
        }
    }

    bool ReadPlanes(int64_t frame, void* buffer, uint32_t bufferSize) {
        const int64_t w = Video.Width, h = Video.Height;
        TMovieYUVPicture picture;
        // The buffer must be exactly one planar 4:2:0 picture: 720 × 576 needs 414,720 + 2 ×
        // 103,680 = 622,080 bytes.
        if (buffer == nullptr || bufferSize != w * h * 3 / 2 || !PictureYUV(frame, picture))
            return false;
        auto* out = static_cast<uint8_t*>(buffer);
        // Plane 0 is copied at full size, then planes 1 and 2 at half width and half height, each
        // row packed without padding.
        for (int plane = 0; plane < 3; ++plane) {
            const int64_t width = plane == 0 ? w : w / 2, rows = plane == 0 ? h : h / 2;
            for (int64_t y = 0; y < rows; ++y, out += width)
                std::memcpy(out, picture.Planes[plane] + y * picture.Pitches[plane], static_cast<size_t>(width));
        }
        return true;
    }

    bool PlanesOf(int64_t frame, void* buffer, uint32_t bufferSize) {
        TMovieYUVPicture picture;
        if (buffer == nullptr || bufferSize != sizeof(TVF_YUV420Planes) || !PictureYUV(frame, picture))
            return false;
        // Hands out the decoder's plane pointers and pitches as they are, without copying any
        // pixels.
        TVF_YUV420Planes planes{};
        for (int plane = 0; plane < 3; ++plane) {
            planes.Planes[plane] = picture.Planes[plane];
            planes.Pitches[plane] = picture.Pitches[plane];
        }
        std::memcpy(buffer, &planes, sizeof planes);
        return true;
    }

    // A picture that cannot be decoded is shown as the nearest picture before it that decodes.
    bool ReadStandIn(int64_t frame, uint8_t* data, int32_t pitch, const std::string& problem) {
        // Tries the pictures before the frame, nearest first, up to kStandInReach of them and
        // never below 0. For frame 10 that is 9 down to 0, and frame 0 has none to try.
        for (int64_t before = frame - 1; before >= std::max<int64_t>(0, frame - kStandInReach); --before) {
            try {
                // Each failed attempt writes into the caller's buffer, so only the picture that
                // succeeds is left there.
                Movie->ReadPicture(before, data, pitch);
                Note(frame, FormatText("%s; picture %lld is shown in its place", problem.c_str(),
                                       static_cast<long long>(before)));
                return true;
            } catch (const EMovieError&) {
            }
        }
        Note(frame, FormatText("%s; no picture shortly before it can be shown in its place either", problem.c_str()));
        return false;
    }

    void Note(int64_t frame, const std::string& text) {
        // Each frame is noted at most once. After kMaxNotes notes, one more note replaces the text
        // with a general one, and later notes are dropped.
        if (!NotedPictures.insert(frame).second || Notes.size() > kMaxNotes)
            return;
        Notes.push_back(Notes.size() < kMaxNotes ? text
                                                 : "'" + Movie->GetName() + "': more pictures cannot be decoded");
    }

    std::string MissingStreamText(uint32_t kind) const {
        if (kind == VF_STREAM_VIDEO)
            return Video.Present ? "The video of the file has no picture that can be decoded." : "The file has no video.";
        if (kind == VF_STREAM_AUDIO)
            return Audio.Present ? "The sound of the file has no sample that can be decoded." : "The file has no sound.";
        return "";
    }

    // A ratio that is not valid is left as zeros in the answer.
    bool QueryAspect(void* buffer, uint32_t bufferSize) const {
        TVF_Aspect aspect{};
        if (Video.SampleAspect.Valid()) {
            aspect.SampleNumerator = static_cast<uint32_t>(Video.SampleAspect.Num);
            aspect.SampleDenominator = static_cast<uint32_t>(Video.SampleAspect.Den);
        }
        if (Video.DisplayAspect.Valid()) {
            aspect.PictureNumerator = static_cast<uint32_t>(Video.DisplayAspect.Num);
            aspect.PictureDenominator = static_cast<uint32_t>(Video.DisplayAspect.Den);
        }
        return AnswerQuery(buffer, bufferSize, aspect);
    }

    // Times from picture 0 on (its own time is 0), as the time base counts them.
    bool QueryFrameTimes(uint32_t first, void* buffer, uint32_t bufferSize) const {
        // The buffer must hold whole int64_t times. Times are written from picture `first` on, as
        // many as fit or as remain.
        if (buffer == nullptr || bufferSize < sizeof(int64_t) || bufferSize % sizeof(int64_t) != 0 ||
            first >= Video.FrameCount)
            return false;
        const int64_t count = std::min<int64_t>(bufferSize / sizeof(int64_t), Video.FrameCount - first);
        const double origin = Movie->GetPictureTime(0);
        for (int64_t i = 0; i < count; ++i) {
            // Each time is relative to picture 0 and rounded to microseconds: 0.50 s with an
            // origin of 0.04 s gives 460,000.
            const double seconds = Movie->GetPictureTime(first + i) - origin;
            const auto time = static_cast<int64_t>(std::llround(seconds * kTimeBase.Denominator / kTimeBase.Numerator));
            std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof time, &time, sizeof time);
        }
        return true;
    }

    // The samples come in the decoder's channel order, which for a known layout is FFmpeg's bit
    // order, the order of the WAVE speaker bits.
    bool QueryChannelLayout(void* buffer, uint32_t bufferSize) const {
        uint64_t mask = Audio.ChannelMask;
        // The decoder's mask is used only when it is nonzero, uses only WAVE speaker bits and has
        // one bit per channel. Otherwise mono and stereo get a fixed mask and other channel counts
        // get none.
        if (mask == 0 || (mask & ~kWaveSpeakerBits) != 0 || std::popcount(mask) != Audio.Channels)
            mask = Audio.Channels == 1 ? 0x4 : Audio.Channels == 2 ? 0x3 : 0;
        return mask != 0 && AnswerQuery(buffer, bufferSize, mask);
    }

    // Declared before Movie, so it is destroyed after it. It is null when FFmpeg reads a native
    // file by its path.
    std::unique_ptr<TLargeStream> Stream; // outlives the movie that reads it
    std::unique_ptr<TMovieFile> Movie;
    // Refers to info inside Movie, which is initialized first because it is declared earlier.
    const TMovieVideoInfo& Video;
    const TMovieAudioInfo& Audio;
    std::vector<int16_t> Unaligned;
    std::vector<std::string> Notes;
    // The frames already noted, so that repeated reads of a broken picture add no further notes.
    std::set<int64_t> NotedPictures;
};

enum class TMovieReaderKind { Movie, CompatibleAVI, MPEG };

// The error names the source in quotes, followed by the reason.
[[noreturn]] void Refuse(const std::string& name, const std::string& problem) {
    throw EMovieError("'" + name + "': " + problem);
}

// The first bytes of a stream, for a look at the file's kind; the stream is put back at its start.
std::vector<uint8_t> Head(TLargeStream& stream, int32_t count) {
    std::vector<uint8_t> head(static_cast<size_t>(count));
    stream.Seek(0, soFromBeginning);
    // A short stream yields fewer bytes, and a negative read yields none. Seeking back afterwards
    // leaves the stream at its start for the movie reader.
    head.resize(static_cast<size_t>(std::max(0, stream.Read(head.data(), count))));
    stream.Seek(0, soFromBeginning);
    return head;
}

bool IsAVIHead(const std::vector<uint8_t>& head) {
    // Needs 12 bytes, and accepts a RIFF form of type "AVI " or "AVIX".
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           (std::memcmp(head.data() + 8, "AVI ", 4) == 0 || std::memcmp(head.data() + 8, "AVIX", 4) == 0);
}

// Picture files are read as picture sequences ("SEQ"); a movie reader leaves them alone.
bool HasPictureName(const std::string& name) {
    return VFHasExtensionIn(name, {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".jpe", ".tif", ".tiff", ".tga",
                                   ".gif", ".webp", ".ppm", ".pgm", ".pbm", ".pnm"});
}

// MPEG sources go to the program's own demultiplexer, and the others go to the general movie
// opener, from the stream when there is one, else from the path.
std::unique_ptr<TMovieFile> OpenMovie(TMovieReaderKind reader, const std::string& path, TLargeStream* stream,
                                      const std::string& name) {
    const TMovieOpenOptions options;
    if (reader == TMovieReaderKind::MPEG)
        return stream ? OpenMPEGFile(*stream, name, options) : OpenMPEGFile(path, options);
    return stream ? OpenMovieFile(*stream, name, options) : OpenMovieFile(path, options);
}

std::unique_ptr<TVFReaderFile> OpenReaderFile(const TVFS_FileAccessIdentifier& identifier, TMovieReaderKind reader) {
    const std::string& name = identifier.FileName;
    // A pipe is left whole for the plug-ins that read pipes: a native one is known by its path
    // and not opened at all, another by its unknown size, before a byte is read.
    const bool native = identifier.IsNativeFile();
    const std::string path = native ? identifier.GetNativePath() : "";
    if (native && IsPipePath(path))
        Refuse(name, "a movie needs random access and cannot be read from a pipe");
    std::unique_ptr<TLargeStream> stream;
    // A non-native source is always read through a stream. CompatibleAVI also opens a native file
    // as a stream, so its first bytes can be checked.
    if (!native || reader == TMovieReaderKind::CompatibleAVI) {
        stream = identifier.OpenStream();
        // A negative size means the length is unknown, which is how a pipe that is not native
        // shows itself.
        if (stream->GetSize() < 0)
            Refuse(name, "a movie needs random access and cannot be read from a pipe");
    }
    if (reader == TMovieReaderKind::CompatibleAVI && !IsAVIHead(Head(*stream, 12)))
        Refuse(name, "not an AVI file");
    if (native)
        stream.reset(); // FFmpeg reads the file by its path
    std::unique_ptr<TMovieFile> movie = OpenMovie(reader, path, stream.get(), name);
    const TMovieVideoInfo& video = movie->GetVideoInfo();
    // Only the general movie reader hands over single pictures without sound, and only when the
    // name looks like a picture file.
    if (reader == TMovieReaderKind::Movie && HasPictureName(name) && video.FrameCount <= 1 && !movie->GetAudioInfo().Present)
        Refuse(name, "a single picture, read as a picture sequence rather than as a movie");
    return std::make_unique<TMovieReaderFile>(std::move(movie), std::move(stream));
}

} // namespace

// Reads any file FFmpeg can open as a movie.
std::unique_ptr<TVFReaderFile> OpenMovieReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return OpenReaderFile(identifier, TMovieReaderKind::Movie);
}

// Reads only files whose first bytes mark them as AVI.
std::unique_ptr<TVFReaderFile> OpenCompatibleAVIReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return OpenReaderFile(identifier, TMovieReaderKind::CompatibleAVI);
}

// Reads through the program's own MPEG demultiplexer.
std::unique_ptr<TVFReaderFile> OpenMPEGReaderFile(const TVFS_FileAccessIdentifier& identifier) {
    return OpenReaderFile(identifier, TMovieReaderKind::MPEG);
}

} // namespace quillset
