// OpenMPEGFile: MPEG system, program and Video CD files and elementary streams through the
// program's own demultiplexer. Each chosen elementary stream is scanned once for its pictures or
// audio frames; libavcodec decodes them from the demultiplexed bytes, one unit per packet.
#include <algorithm>

#include "encoder/demux/mpeg_demultiplexor.h"
#include "encoder/framework/mpeg_errors.h"
#include "encoder/demux/mpeg_demultiplexor_stream.h"
#include "source/ffmpeg/decoded_movie.h"
#include "source/ffmpeg/mpeg_elementary_scan.h"
#include "stream/file_stream.h"

namespace quillset {

namespace ffmpeg {
namespace {

// Packets walked from the start to find each stream's first time stamp.
constexpr int32_t kTimeStampSearch = 2000;

// A view of a stream with a position of its own, so that the video and the audio demultiplexer
// can read one file in turns.
class TIndependentView : public TLargeRandomStream {
public:
    // Holds only a reference to the base stream; the base must outlive the view, and the view
    // starts at position 0.
    explicit TIndependentView(TLargeStream& base) : Base(base) {}

    int64_t GetSize() override { return Base.GetSize(); }
    // Seeks the shared base to this view's own position before every read, so reads through
    // another view in between cannot disturb it. A negative result from the base leaves the
    // position where it was.
    int32_t Read(void* buffer, int32_t count) override {
        Base.Seek(Position, soFromBeginning);
        const int32_t got = Base.Read(buffer, count);
        Position += std::max(got, 0);
        return got;
    }
    // Writes nothing and reports no bytes written.
    int32_t Write(const void*, int32_t) override { return 0; }
    // Only moves this view's position, with any target before the start taken as 0. The base is
    // not touched until the next read.
    int64_t Seek(int64_t offset, uint16_t origin) override {
        Position = std::max<int64_t>(0, SeekTarget(offset, origin, Position, Base.GetSize()));
        return Position;
    }
    // Read by the progress ticker while a scan runs over this view.
    int64_t GetViewPosition() const { return Position; }

private:
    TLargeStream& Base;
    int64_t Position = 0;
};

// The units of an elementary stream as packets. After a restart the first unit gets the sequence
// header in force in front when it does not begin with one, so that the decoder knows the
// picture size.
class TElementaryPacketSource : public TPacketSource {
public:
    // View is kept only so that it lives as long as Elementary, which reads the file through it.
    TElementaryPacketSource(std::unique_ptr<TLargeStream> view, std::unique_ptr<TLargeStream> elementary,
                            const std::vector<TPacketEntry>& packets, std::vector<TMPEGByteRange> prefixes,
                            std::string name)
        : View(std::move(view)), Elementary(std::move(elementary)), Packets(packets), Prefixes(std::move(prefixes)),
          Name(std::move(name)) {}

    // Only records where to go on. The next call to Next reads that packet, and because Restarted
    // is set it may put a sequence header in front of it.
    void SeekTo(int32_t number) override {
        Following = number;
        Restarted = true;
    }

    bool Next(AVPacket* packet, int32_t& number) override {
        if (Following < 0 || Following >= static_cast<int32_t>(Packets.size()))
            return false;
        number = Following++;
        const TPacketEntry& entry = Packets[number];
        const TMPEGByteRange* prefix = nullptr;
        // A prefix goes only in front of the first packet after a restart (construction counts as
        // one), and only when that unit was given a range of nonzero size. Audio sources pass no
        // prefixes, so they never get one.
        if (Restarted && number < static_cast<int32_t>(Prefixes.size()) && Prefixes[number].Size > 0)
            prefix = &Prefixes[number];
        Restarted = false;
        const int32_t prefixSize = prefix ? prefix->Size : 0;
        Check(av_new_packet(packet, prefixSize + entry.Size), Name, "no memory for a packet");
        int32_t got = 0;
        if (prefix)
            got += ReadAt(prefix->Offset, packet->data, prefixSize);
        got += ReadAt(entry.Pos, packet->data + prefixSize, entry.Size);
        // A short read at the end of the stream leaves got below the allocated size; the packet is
        // cut to the bytes actually read.
        av_shrink_packet(packet, got);
        packet->flags = entry.Key ? AV_PKT_FLAG_KEY : 0;
        return true;
    }

private:
    // Loops because one Read may return fewer bytes than asked for. It stops at the first zero or
    // negative result and returns the count read so far.
    int32_t ReadAt(int64_t offset, uint8_t* data, int32_t size) {
        Elementary->Seek(offset, soFromBeginning);
        int32_t got = 0;
        while (got < size) {
            const int32_t n = Elementary->Read(data + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        return got;
    }

    // Declared before Elementary so that it is destroyed after it; the demultiplexer stream was
    // built over this view.
    std::unique_ptr<TLargeStream> View;
    std::unique_ptr<TLargeStream> Elementary;
    // A reference into the movie's index, so that index must outlive this source.
    const std::vector<TPacketEntry>& Packets;
    std::vector<TMPEGByteRange> Prefixes;
    std::string Name;
    int32_t Following = 0;
    bool Restarted = true;
};

// Maps frame_rate_code values 1 to 8 through the table, for example code 4 to 30000/1001. Code 0
// and any value outside that range give an empty rational, which the caller treats as having no
// valid rate.
TMovieRational MPEGFrameRate(int32_t code) {
    static const TMovieRational kRates[] = {{0, 0},         {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                                           {30, 1},        {50, 1},       {60000, 1001}, {60, 1}};
    return code >= 1 && code <= 8 ? kRates[code] : TMovieRational{};
}

class TMPEGMovie : public TDecodedMovie {
public:
    TMPEGMovie(std::unique_ptr<TLargeStream> owned, TLargeStream& file, const std::string& name,
               const TMovieOpenOptions& options)
        : TDecodedMovie(name, options.DecoderThreads), Owned(std::move(owned)), File(file), Progress(options.Progress) {}

    void Open(int32_t videoNumber, int32_t audioNumber);

private:
    // A demultiplexer stream of the kind and number over its own view of the file, or nothing when
    // the file does not hold that kind.
    std::pair<std::unique_ptr<TIndependentView>, std::unique_ptr<TLargeStream>> Elementary(uint8_t kind, int32_t number);
    void FindStartTimes(int32_t videoNumber, int32_t audioKind, int32_t audioNumber, double& video, double& audio);
    bool OpenVideo(int32_t number);
    int32_t OpenAudio(int32_t number);

    // Progress of the scans: the video's over the first half, the audio's over the second.
    std::function<void()> Ticker(const TIndependentView& view, int32_t half);

    // Null when the caller keeps the stream. Otherwise it is the stream File refers to, kept alive
    // for the movie's life.
    std::unique_ptr<TLargeStream> Owned;
    TLargeStream& File;
    std::function<bool(int64_t, int64_t)> Progress;
    // Set by Open from a probe before OpenVideo and OpenAudio run, because Elementary decides from
    // it which streams exist.
    TMPEGFileForm Form = MPEGFileForm_Packets;
};

// Gives scans no callback when there is no Progress. The view's position is capped at the file
// size and shifted by a half, out of a total of twice the size. Example: size 1000, audio view at
// 400 reports 1400 of 2000. A false answer fails the open. The view is captured by reference and
// must outlive the scan.
std::function<void()> TMPEGMovie::Ticker(const TIndependentView& view, int32_t half) {
    if (!Progress)
        return {};
    const int64_t size = File.GetSize();
    return [this, &view, half, size] {
        if (!Progress(std::min(view.GetViewPosition(), size) + half * size, 2 * size))
            Fail(Name, "opening was cancelled");
    };
}

// A packet file may hold every kind. An elementary file holds only the kind matching its form, and
// only as number 0. Each call makes a fresh view, so every demultiplexer stream keeps its own
// position in the file.
std::pair<std::unique_ptr<TIndependentView>, std::unique_ptr<TLargeStream>> TMPEGMovie::Elementary(uint8_t kind,
                                                                                                 int32_t number) {
    const bool present = Form == MPEGFileForm_Packets || (kind == 0 && Form == MPEGFileForm_Video) ||
                         (kind == 1 && Form == MPEGFileForm_Audio) || (kind == 2 && Form == MPEGFileForm_AC3);
    if (!present || (Form != MPEGFileForm_Packets && number != 0))
        return {};
    auto view = std::make_unique<TIndependentView>(File);
    auto stream = std::make_unique<TMPEGDemultiplexorStream>(*view, false, kind, static_cast<uint8_t>(number));
    return {std::move(view), std::move(stream)};
}

bool TMPEGMovie::OpenVideo(int32_t number) {
    auto [view, elementary] = Elementary(MPEGDemultiplexor_StreamKind_Video, number);
    if (!elementary)
        return false;
    const TMPEGVideoScan scan = ScanMPEGVideo(*elementary, Ticker(*view, 0));
    if (scan.Units.empty())
        return false;
    std::vector<TMPEGByteRange> prefixes(scan.Units.size());
    for (size_t i = 0; i < scan.Units.size(); ++i) {
        const TMPEGPictureUnit& unit = scan.Units[i];
        TPacketEntry entry;
        entry.Pos = unit.Offset;
        entry.Size = unit.Size;
        entry.Key = unit.Type == 1 || unit.Type == 4;
        // Every unit is first added as shown; OrderAsShown then renumbers them, leaving units left
        // out of the order at -1.
        VideoIndex.Add(entry, true);
        // Units that begin with a sequence header, or come before any header (Sequence -1), keep
        // an empty range and so get no prefix.
        if (!unit.StartsWithSequence && unit.Sequence >= 0)
            prefixes[i] = scan.SequenceHeaders[static_cast<size_t>(unit.Sequence)];
    }
    const std::vector<int32_t> order = scan.DisplayOrder();
    VideoIndex.OrderAsShown(order);
    if (order.empty())
        return false;

    VideoParameters.reset(avcodec_parameters_alloc());
    if (!VideoParameters)
        throw std::bad_alloc();
    VideoParameters->codec_type = AVMEDIA_TYPE_VIDEO;
    VideoParameters->codec_id = scan.MPEG2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO;
    VideoParameters->width = scan.Header.Width;
    VideoParameters->height = scan.Header.Height;
    VideoSource = std::make_unique<TElementaryPacketSource>(std::move(view), std::move(elementary), VideoIndex.Packets,
                                                            std::move(prefixes), Name);

    VideoInfo.Present = true;
    VideoInfo.Codec = avcodec_get_name(VideoParameters->codec_id);
    VideoInfo.Width = scan.Header.Width;
    VideoInfo.Height = scan.Header.Height;
    // Times from the fields each picture is shown for; a repeated first field (film carried at a
    // television rate) lowers the picture rate below the coded one.
    const TMovieRational coded = MPEGFrameRate(scan.Header.FrameRateCode);
    // Each field lasts half a frame period. Without a valid rate code, 0.02 s is used, which is 25
    // frames per second. Example: code 4 gives 0.5 / 29.97, about 0.01668 s.
    const double fieldSeconds = coded.Valid() ? 0.5 / coded.Value() : 0.02;
    int64_t fields = 0;
    PictureTimes.resize(order.size());
    // Each picture starts once the fields of the pictures shown before it have passed. Fields 2,
    // 3, 2 give start times 0, 2, and 5 field periods.
    for (size_t picture = 0; picture < order.size(); ++picture) {
        PictureTimes[picture] = static_cast<double>(fields) * fieldSeconds;
        fields += scan.Units[static_cast<size_t>(order[picture])].Fields;
    }
    TMovieRational nominal = coded;
    // When pictures average other than two fields, the rate becomes coded × 2 × pictures / fields.
    // Example: 30000/1001 with 4 pictures over 10 fields gives 240000/10010, which reduces to
    // 24000/1001.
    if (coded.Valid() && fields != 2 * static_cast<int64_t>(order.size())) {
        AVRational rate;
        av_reduce(&rate.num, &rate.den, int64_t{coded.Num} * 2 * static_cast<int64_t>(order.size()),
                  int64_t{coded.Den} * fields, 1000000);
        nominal = ToRational(rate);
    }
    // The last picture lasts for its own fields, for example 3 × fieldSeconds after a repeated
    // first field.
    const double lastFields = scan.Units[static_cast<size_t>(order.back())].Fields;
    CompleteVideoTiming(nominal, lastFields * fieldSeconds);
    return true;
}

// Tries MPEG audio, then AC-3, under the same number. The first kind whose scan finds frames is
// opened, and its kind is returned; -1 means neither was found.
int32_t TMPEGMovie::OpenAudio(int32_t number) {
    for (const uint8_t kind : {MPEGDemultiplexor_StreamKind_Audio, MPEGDemultiplexor_StreamKind_AC3}) {
        auto [view, elementary] = Elementary(kind, number);
        if (!elementary)
            continue;
        const bool ac3 = kind == MPEGDemultiplexor_StreamKind_AC3;
        const TMPEGAudioScan scan = ScanMPEGAudio(*elementary, ac3, Ticker(*view, 1));
        if (scan.Frames.empty())
            continue;
        for (const TMPEGAudioFrame& frame : scan.Frames) {
            TPacketEntry entry;
            entry.Pos = frame.Offset;
            entry.Size = frame.Size;
            // Every audio frame decodes on its own, so each is a key packet and its sample count
            // is marked exact.
            entry.Key = true;
            AudioIndex.Add(entry, frame.Samples, true);
        }
        AudioParameters.reset(avcodec_parameters_alloc());
        if (!AudioParameters)
            throw std::bad_alloc();
        AVCodecParameters& parameters = *AudioParameters;
        parameters.codec_type = AVMEDIA_TYPE_AUDIO;
        if (ac3) {
            parameters.codec_id = AV_CODEC_ID_AC3;
            parameters.sample_rate = scan.AC3Info.SamplingFrequency;
            av_channel_layout_default(&parameters.ch_layout, scan.AC3Info.Channels);
        } else {
            static const AVCodecID kLayers[] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
            // A layer outside 1 to 3 is clamped into range before indexing, so the table is never
            // read out of bounds.
            parameters.codec_id = kLayers[std::clamp(scan.Audio.Layer, 1, 3) - 1];
            parameters.sample_rate = scan.Audio.SamplingFrequency;
            // ChannelMode 3 is given one channel and every other mode two.
            av_channel_layout_default(&parameters.ch_layout, scan.Audio.ChannelMode == 3 ? 1 : 2);
        }
        const std::vector<TPacketEntry>& packets = AudioIndex.Packets;
        // Each call builds a new view and demultiplexer stream, so every audio source reads
        // independently of the video. The captured packets refer to AudioIndex.Packets.
        MakeAudioSource = [this, kind, number, &packets]() -> std::unique_ptr<TPacketSource> {
            auto [audioView, audioStream] = Elementary(kind, number);
            return std::make_unique<TElementaryPacketSource>(std::move(audioView), std::move(audioStream), packets,
                                                             std::vector<TMPEGByteRange>(), Name);
        };
        CompleteAudioInfo();
        return kind;
    }
    return -1;
}

// Only packet files carry time stamps; an elementary stream leaves both start times at 0. At most
// kTimeStampSearch packets are walked, and the walk stops once the first stamp of each stream is
// found.
void TMPEGMovie::FindStartTimes(int32_t videoNumber, int32_t audioKind, int32_t audioNumber, double& video,
                                double& audio) {
    video = audio = 0;
    if (Form != MPEGFileForm_Packets)
        return;
    TIndependentView view(File);
    TMPEGDemultiplexor walk(view);
    int64_t videoPTS = -1, audioPTS = -1;
    for (int32_t count = 0; count < kTimeStampSearch && walk.NextPacket(); ++count) {
        const TMPEGDemultiplexor_Packet& packet = walk.GetPacket();
        if (packet.Skip || !packet.HasTimestamps)
            continue;
        if (packet.Kind == MPEGDemultiplexor_StreamKind_Video && packet.Number == videoNumber && videoPTS < 0)
            videoPTS = packet.PTS;
        if (packet.Kind == audioKind && packet.Number == audioNumber && audioPTS < 0)
            audioPTS = packet.PTS;
        if (videoPTS >= 0 && audioPTS >= 0)
            break;
    }
    // The earlier stamp found becomes time 0, and the other is measured from it on the 90 kHz
    // clock. Example: video 90000 and audio 93600 give video 0 and audio 0.04 s. A stream without
    // a stamp stays at 0.
    int64_t origin = std::min(videoPTS < 0 ? INT64_MAX : videoPTS, audioPTS < 0 ? INT64_MAX : audioPTS);
    if (videoPTS >= 0)
        video = static_cast<double>(videoPTS - origin) / 90000.0;
    if (audioPTS >= 0)
        audio = static_cast<double>(audioPTS - origin) / 90000.0;
}

// The probe runs in its own scope so its view and demultiplexer are gone before the scans. Video
// is scanned before audio to match the two progress halves, and start times are applied only after
// both streams are open.
void TMPEGMovie::Open(int32_t videoNumber, int32_t audioNumber) {
    {
        TIndependentView view(File);
        TMPEGDemultiplexor probe(view); // raises EMPEGSystemEncoderError for a file of no MPEG form
        Form = probe.GetForm();
    }
    const bool video = OpenVideo(videoNumber);
    const int32_t audioKind = OpenAudio(audioNumber);
    // Reports the whole open as done, and honours a cancellation given at that point as well.
    if (Progress && !Progress(2 * File.GetSize(), 2 * File.GetSize()))
        Fail(Name, "opening was cancelled");
    if (!video && audioKind < 0)
        Fail(Name, "the file has no MPEG video or audio stream the reader can decode");
    double videoStart = 0, audioStart = 0;
    FindStartTimes(videoNumber, audioKind, audioNumber, videoStart, audioStart);
    if (video) {
        for (double& time : PictureTimes)
            time += videoStart;
        VideoInfo.StartTime = videoStart;
        CompleteVideoInfo(TMovieFieldOrder::Unknown, TMovieRational{});
    }
    if (audioKind >= 0)
        AudioInfo.StartTime = audioStart;
}

// Owned is null when the caller keeps the stream. Otherwise the movie holds it, so file stays
// valid for as long as the movie.
std::unique_ptr<TMovieFile> Open(std::unique_ptr<TLargeStream> owned, TLargeStream& file, const std::string& name,
                                 const TMovieOpenOptions& options, int32_t videoNumber, int32_t audioNumber) {
    auto movie = std::make_unique<TMPEGMovie>(std::move(owned), file, name, options);
    try {
        movie->Open(videoNumber, audioNumber);
    } catch (const EMPEGError& error) {
        Fail(name, error.what()); // the demultiplexer's message, with the file's name
    }
    return movie;
}

} // namespace
} // namespace ffmpeg

// Opens the file for reading and denies writes by others while it is open. A stream error is
// reported through Fail under the path.
std::unique_ptr<TMovieFile> OpenMPEGFile(const std::string& path, const TMovieOpenOptions& options,
                                         int32_t videoNumber, int32_t audioNumber) {
    std::unique_ptr<TLargeFileStream> file;
    try {
        file = std::make_unique<TLargeFileStream>(path, 0, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError& error) {
        ffmpeg::Fail(path, error.what());
    }
    // Taken before the move; it refers to the object the movie will own.
    TLargeStream& stream = *file;
    return ffmpeg::Open(std::move(file), stream, path, options, videoNumber, audioNumber);
}

// The caller keeps the stream, which must outlive the returned movie.
std::unique_ptr<TMovieFile> OpenMPEGFile(TLargeStream& stream, const std::string& name,
                                         const TMovieOpenOptions& options, int32_t videoNumber,
                                         int32_t audioNumber) {
    return ffmpeg::Open(nullptr, stream, name, options, videoNumber, audioNumber);
}

} // namespace quillset
