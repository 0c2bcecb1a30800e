/*
 * Opens one stream kind, video or audio, of a source and routes reads and queries to the file it
 * holds. That file is either a decoder file from the MPEG reader opener over a demultiplexed
 * elementary stream, or a plug-in file from the plug-in list. Open tries the demultiplexer route
 * first and the plug-ins second, and TakeInfo records the accepted stream's format in Info.
 * Release drops the files. Every read and query first calls Prepare, which reopens by the same
 * route and insists on the same format. TReaderRangeMap maps a position in a list of concatenated
 * source ranges to a range and an offset.
 */
#include "source/reader/source_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <span>

#include "config/job/bitmap.h"
#include "encoder/demux/mpeg_demultiplexor_stream.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/decoder_hooks.h"
#include "source/seq/seq_plugin.h"

namespace quillset {

const char* const SReaderCanNotOpen = "File \"%s\" can not open, or unsupported.";
const char* const SReaderNoVideoReading = "The stream does not support reading video.";
const char* const SReaderNoAudioReading = "The stream does not support reading audio.";
// DemultiplexedPathOf matches this prefix case-insensitively at the start of a trimmed name; the
// comparison lowers only the name, so this prefix must stay lowercase.
const char* const SDemultiplexerPrefix = "mux://";

namespace {

std::string Trimmed(const std::string& text) {
    // Spaces and all control characters count as blank, and an all-blank text gives an empty
    // string.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool IsRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A native source the plug-ins may read: a file, or a pipe read front to back.
bool SourceFileExists(const std::string& path) {
    struct stat status;
    // "-" stands for standard input and is accepted without stat.
    return path == "-" || stat(path.c_str(), &status) == 0;
}

int64_t StreamLength(uint32_t low, uint32_t high) {
    // High 1 and low 5 give 4294967301; values above the int64 maximum are clamped to it.
    const uint64_t length = uint64_t{high} << 32 | low;
    return static_cast<int64_t>(std::min<uint64_t>(length, std::numeric_limits<int64_t>::max()));
}

// The demultiplexer finds the first header of an elementary stream of the kind in the file.
bool HasElementaryStream(const std::string& path, uint32_t streamKind) {
    // Video: MPEG video; sound: MPEG audio, AC-3, Linear PCM.
    static constexpr uint8_t kVideoKinds[] = {0};
    static constexpr uint8_t kAudioKinds[] = {1, 2, 3};
    const auto& kinds = streamKind == VF_STREAM_VIDEO ? std::span<const uint8_t>(kVideoKinds)
                                                      : std::span<const uint8_t>(kAudioKinds);
    // Each kind is tried in turn, and a constructor that throws only means this kind is not found.
    for (const uint8_t kind : kinds) {
        try {
            TMPEGDemultiplexorStream stream(path, kind, 0);
            if (stream.GetStreamInfo().Valid)
                return true;
        } catch (const Exception&) {
            // a file of another form, or an elementary stream of another kind
        }
    }
    return false;
}

} // namespace

std::string DemultiplexedPathOf(const std::string& name) {
    const std::string prefix = SDemultiplexerPrefix;
    const std::string head = Trimmed(name).substr(0, prefix.size());
    const bool match = head.size() == prefix.size() &&
                       std::equal(head.begin(), head.end(), prefix.begin(), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) == b;
                       });
    return match ? Trimmed(Trimmed(name).substr(prefix.size())) : std::string();
}

void TReaderRangeMap::Set(const std::vector<TReaderSourceRange>& ranges, int64_t sourceLast) {
    List = ranges;
    Starts.clear();
    TotalCount = 0;
    for (TReaderSourceRange& range : List) {
        if (range.Last < range.First)
            range.Last = sourceLast;
        // Starts[i] is the sequence position of range i: ranges 0..99 and an open range from 50
        // with source last 199 give Starts 0 and 100 and a total of 250.
        Starts.push_back(TotalCount);
        // A range past the end of the source is still empty: it adds nothing.
        if (range.Last >= range.First)
            TotalCount += range.Last - range.First + 1;
    }
}

bool TReaderRangeMap::Find(int64_t position, size_t& index, int64_t& offset) const {
    if (position < 0 || position >= TotalCount)
        return false;
    // The last range starting at or before position that holds it (empty ranges share starts).
    const auto after = std::upper_bound(Starts.begin(), Starts.end(), position);
    for (auto it = after; it != Starts.begin();) {
        --it;
        const size_t i = static_cast<size_t>(it - Starts.begin());
        if (List[i].Last >= List[i].First && position - *it <= List[i].Last - List[i].First) {
            index = i;
            offset = position - *it;
            return true;
        }
    }
    return false;
}

TSourceReader::TSourceReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags, uint32_t streamKind)
    : Identifier(identifier), Flags(flags), StreamKind(streamKind) {}

TSourceReader::~TSourceReader() = default;

void TSourceReader::Open() {
    std::lock_guard guard(Lock);
    // Without an identifier the reader stays without a stream and raises nothing.
    if (Identifier.IsEmpty())
        return;
    EnsureBuiltInReaderPlugins();
    std::string detail;
    if (!OpenDemultiplexed(detail) && !OpenWithPlugins(detail))
        RaiseError(FormatText(SReaderCanNotOpen, Identifier.FileName.c_str()), detail);
}

bool TSourceReader::Accepts(uint32_t streams, const TVF_StreamInfo_Video& video,
                            const TVF_StreamInfo_Audio& audio) const {
    if ((streams & StreamKind) == 0)
        return false;
    // Video must be 24-bit with both sides from 1 to TBitmap::kMaxSide; audio block align and
    // channel count must fit the 16-bit fields that TakeInfo casts them to.
    if (StreamKind == VF_STREAM_VIDEO)
        return video.dwBitCount == 24 && video.dwWidth >= 1 && video.dwWidth <= uint32_t{TBitmap::kMaxSide} &&
               video.dwHeight >= 1 && video.dwHeight <= uint32_t{TBitmap::kMaxSide};
    return audio.dwBlockAlign > 0 && audio.dwBlockAlign <= 0xFFFF && audio.dwChannels > 0 && audio.dwChannels <= 0xFFFF;
}

void TSourceReader::TakeInfo(const TVF_StreamInfo_Video& video, const TVF_StreamInfo_Audio& audio) {
    if (StreamKind == VF_STREAM_VIDEO) {
        Info.Width = static_cast<int32_t>(video.dwWidth);
        Info.Height = static_cast<int32_t>(video.dwHeight);
        Info.Rate = video.dwRate;
        Info.Scale = video.dwScale;
        // A zero scale leaves the frame rate at 0 rather than dividing by it.
        Info.FrameRate = video.dwScale != 0 ? static_cast<long double>(video.dwRate) / video.dwScale : 0;
        Info.FirstFrame = 0;
        // A stream length of 0 gives LastFrame -1, an empty range.
        Info.LastFrame = StreamLength(video.dwLengthL, video.dwLengthH) - 1;
        return;
    }
    TWavePCMFormat& format = Info.WaveFormat;
    format.FormatTag = WaveFormatTag_PCM; // the plug-ins deliver PCM of the stream's format
    format.Channels = static_cast<uint16_t>(audio.dwChannels);
    // Integer division: rate 88200 over scale 2 gives 44100 samples per second.
    format.SamplesPerSec = audio.dwScale != 0 ? audio.dwRate / audio.dwScale : 0;
    format.BlockAlign = static_cast<uint16_t>(audio.dwBlockAlign);
    // 44100 samples per second at BlockAlign 4 give 176400.
    format.AvgBytesPerSec = format.SamplesPerSec * format.BlockAlign;
    format.BitsPerSample = static_cast<uint16_t>(audio.dwBitsPerSample);
    Info.BlockAlign = static_cast<int32_t>(audio.dwBlockAlign);
    Info.FirstSample = 0;
    Info.LastSample = StreamLength(audio.dwLengthL, audio.dwLengthH) - 1;
}

bool TSourceReader::OpenDemultiplexed(std::string& detail) {
    const TVFReaderOpener decoder = GetMovieReaderOpeners().MPEG;
    if (decoder == nullptr || !Identifier.IsNativeFile())
        return false;
    const std::string name = Identifier.GetNativePath();
    std::string path = DemultiplexedPathOf(name);
    if (path.empty()) {
        // A name without the prefix goes through the demultiplexer only when
        // ReaderFlag_Demultiplexer is set.
        if ((Flags & ReaderFlag_Demultiplexer) == 0)
            return false;
        path = name;
    }
    // Only regular files are probed, and only when an elementary stream of the wanted kind is
    // found in them.
    if (!IsRegularFile(path) || !HasElementaryStream(path, StreamKind))
        return false;
    try {
        TVFS_FileAccessIdentifier file;
        file.SetNativePath(path);
        std::unique_ptr<TVFReaderFile> opened = decoder(file);
        if (opened == nullptr)
            return false;
        TVF_StreamInfo_Video video{};
        TVF_StreamInfo_Audio audio{};
        video.dwSize = sizeof video;
        audio.dwSize = sizeof audio;
        const uint32_t streams = opened->GetStreams();
        // The other kind's record stays zeroed, because Accepts only reads the record for
        // StreamKind.
        if ((StreamKind == VF_STREAM_VIDEO && !opened->GetVideoInfo(video)) ||
            (StreamKind == VF_STREAM_AUDIO && !opened->GetAudioInfo(audio)) || !Accepts(streams, video, audio))
            return false;
        Info.Kind = ReaderSourceKind_Demultiplexer;
        TakeInfo(video, audio);
        // For video the file is probed again for an audio elementary stream.
        Info.AlsoHasAudio = StreamKind == VF_STREAM_VIDEO && HasElementaryStream(path, VF_STREAM_AUDIO);
        int64_t microseconds = 0;
        // The start time comes in microseconds: 1500000 gives 1.5 seconds. Without an answer,
        // StartTime is left as it was.
        if (opened->Query(VF_QUERY_START_TIME, StreamKind, &microseconds, sizeof microseconds))
            Info.StartTime = static_cast<double>(microseconds) / 1e6;
        // The file is kept only after every check has passed; on any earlier return it is
        // destroyed here.
        DecoderFile = std::move(opened);
        return true;
    } catch (const Exception& e) {
        detail = e.what();
        return false;
    }
}

namespace {

double QueryStartTime(TVFFile& file, uint32_t streamKind) {
    int64_t microseconds = 0;
    TVF_QueryRecord query{};
    query.dwSize = sizeof query;
    query.Query = VF_QUERY_START_TIME;
    query.dwIndex = streamKind;
    query.dwBufSize = sizeof microseconds;
    query.lpBuf = &microseconds;
    // A Query result of 0 means the query was answered; anything else gives a start time of 0.
    return file.Query(query) == 0 ? static_cast<double>(microseconds) / 1e6 : 0.0;
}

} // namespace

bool TSourceReader::OpenWithPlugins(std::string& detail) {
    TVFPluginList& list = VFPluginList();
    try {
        TVFFileRef file;
        // Non-native identifiers go straight to the plug-in list. A native path must exist, and
        // unless ReaderFlag_NotSequence is set, the sequence plug-in class is asked for it.
        if (!Identifier.IsNativeFile())
            file = TVFFileRef(list.OpenFile(Identifier, StreamKind));
        else if (!SourceFileExists(Identifier.GetNativePath()))
            return false;
        else if ((Flags & ReaderFlag_NotSequence) == 0)
            file = TVFFileRef(list.OpenFileWithClass(Identifier, StreamKind, SequencePluginClassGUID));
        else
            file = TVFFileRef(list.OpenFile(Identifier, StreamKind));
        // A file without the stream is released again as the reference goes.
        if (!Accepts(file->GetFileInfo().dwHasStreams, file->GetVideoInfo(), file->GetAudioInfo()))
            return false;
        Info.Kind = ReaderSourceKind_Plugin;
        TakeInfo(file->GetVideoInfo(), file->GetAudioInfo());
        Info.AlsoHasAudio = StreamKind == VF_STREAM_VIDEO && file->HasStream(VF_STREAM_AUDIO);
        Info.StartTime = QueryStartTime(*file, StreamKind);
        Opened(*file);
        PluginFile = std::move(file);
        return true;
    } catch (const Exception& e) {
        detail = e.what();
        return false;
    }
}

bool TSourceReader::SameFormat(const TReaderSourceInfo& before) const {
    if (StreamKind == VF_STREAM_VIDEO)
        return Info.Width == before.Width && Info.Height == before.Height;
    const TWavePCMFormat &a = Info.WaveFormat, &b = before.WaveFormat;
    return a.Channels == b.Channels && a.SamplesPerSec == b.SamplesPerSec && a.BlockAlign == b.BlockAlign &&
           a.BitsPerSample == b.BitsPerSample;
}

void TSourceReader::Prepare() {
    std::lock_guard guard(Lock);
    // Prepare only reopens a reader that had a stream and has been released; otherwise it returns
    // at once.
    if (!Info.HasStream() || PluginFile || DecoderFile)
        return;
    const TReaderSourceInfo before = Info;
    std::string detail;
    const bool opened = before.Kind == ReaderSourceKind_Demultiplexer ? OpenDemultiplexed(detail)
                                                                      : OpenWithPlugins(detail);
    // A file that changed its pictures or sound since it was read is not the source any more.
    const bool same = opened && Info.Kind == before.Kind && SameFormat(before);
    // The recorded info is restored whatever the reopen found, so lengths and start time never
    // change; only Kind and format are compared.
    Info = before;
    if (!same) {
        // A reopen that fails or differs leaves the reader released before raising.
        Release();
        RaiseError(FormatText(SReaderCanNotOpen, Identifier.FileName.c_str()), detail);
    }
}

void TSourceReader::Release() {
    std::lock_guard guard(Lock);
    PluginFile.Reset();
    DecoderFile.reset();
}

bool TSourceReader::IsReleased() {
    std::lock_guard guard(Lock);
    return !PluginFile && !DecoderFile;
}

bool TSourceReader::ReadVideoYUV420(int64_t frame, uint8_t* planes, uint32_t size) {
    // The frame travels in a 32-bit query index, so it must lie in 0 to UINT32_MAX.
    if (frame < 0 || frame > int64_t{UINT32_MAX})
        return false;
    return QueryFile(VF_QUERY_YUV420_PICTURE, static_cast<uint32_t>(frame), planes, size);
}

bool TSourceReader::UseVideoYUV420(int64_t frame, const std::function<void(const TVF_YUV420Planes&)>& use) {
    if (frame < 0 || frame > int64_t{UINT32_MAX})
        return false;
    std::lock_guard guard(Lock);
    Prepare();
    TVF_YUV420Planes planes{};
    const auto index = static_cast<uint32_t>(frame);
    if (PluginFile) {
        // A file may be shared: the plug-in list's lock keeps other readers from replacing the
        // picture while it is used.
        TVF_QueryRecord record{sizeof record, VF_QUERY_YUV420_PLANES, index, sizeof planes, &planes};
        return PluginFile->QueryAndUse(record, [&] { use(planes); }) == 0;
    }
    // Decoder files answer through their own Query, and use is called after it returns.
    if (!DecoderFile || !DecoderFile->Query(VF_QUERY_YUV420_PLANES, index, &planes, sizeof planes))
        return false;
    use(planes);
    return true;
}

bool TSourceReader::QueryFile(const TGUID& query, uint32_t index, void* buffer, uint32_t size) {
    std::lock_guard guard(Lock);
    Prepare();
    if (PluginFile) {
        TVF_QueryRecord record{sizeof record, query, index, size, buffer};
        // Plug-in files return 0 on success; decoder files return true.
        return PluginFile->Query(record) == 0;
    }
    return DecoderFile && DecoderFile->Query(query, index, buffer, size);
}

bool TSourceReader::ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags) {
    std::lock_guard guard(Lock);
    Prepare();
    if (PluginFile) {
        // The frame is split into its low and high 32 bits: frame 4294967297 gives 1 and 1.
        TVF_ReadData_Video read{sizeof read, static_cast<uint32_t>(frame), static_cast<uint32_t>(frame >> 32), data,
                                pitch};
        const TVF_ReadOptions options{sizeof options, flags};
        return PluginFile->ReadData(VF_STREAM_VIDEO, &read, &options) == 0;
    }
    try {
        return DecoderFile != nullptr && DecoderFile->ReadVideo(frame, data, pitch, flags);
    } catch (const Exception&) {
        return false; // a picture that does not decode: the caller paints black
    }
}

bool TSourceReader::ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read) {
    std::lock_guard guard(Lock);
    Prepare();
    read = 0;
    if (PluginFile) {
        TVF_ReadData_Audio data{sizeof data, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                                count, 0, bufferSize, buffer};
        if (PluginFile->ReadData(VF_STREAM_AUDIO, &data) != 0)
            return false;
        // Plug-ins report the frames read in dwReadedSampleCount.
        read = data.dwReadedSampleCount;
        return true;
    }
    try {
        return DecoderFile != nullptr && DecoderFile->ReadAudio(first, count, buffer, bufferSize, read);
    } catch (const Exception&) {
        read = 0;
        return false; // sound that does not decode: the caller fills silence
    }
}

} // namespace quillset
