// What the video and the audio reader share: opening a source through the MPEG demultiplexer or
// the reader plug-ins, the information taken at open, the list of source ranges presented as one
// continuous sequence, and closing the file while a track is not in use.
//
// Opening tries, in this order:
//  1. The MPEG demultiplexer, for native files only, when it is available (the MPEG reader of
//     the plug-in layer is set, decoder_hooks.h: it decodes the demultiplexed streams). A name
//     "mux://PATH" (prefix in any case) always goes this way; other names only with
//     ReaderFlag_Demultiplexer. The file must hold the wanted elementary stream.
//  2. The reader plug-ins: for a native file that exists (or a pipe), in sequence mode
//     (ReaderFlag_NotSequence clear) the picture-sequence plug-in only, else any plug-in; for
//     other identifiers any plug-in.
// Nothing opened raises the reader's error "File "NAME" can not open, or unsupported.".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/audio/lpcm/wave_file.h"
#include "source/plugin/plugin_list.h"
#include "source/plugin/reader_plugin.h"
#include "source/vfs/file_access_identifier.h"
#include "stream/exceptions.h"

namespace quillset {

// Flags given to a reader at creation.
constexpr uint8_t ReaderFlag_Demultiplexer = 0x01; // open MPEG files through the demultiplexer
constexpr uint8_t ReaderFlag_NotSequence = 0x02;   // any plug-in, not only the picture-sequence reader

extern const char* const SReaderCanNotOpen;        // "File \"%s\" can not open, or unsupported."
extern const char* const SReaderNoVideoReading;    // "The stream does not support reading video."
extern const char* const SReaderNoAudioReading;    // "The stream does not support reading audio."

// The name prefix that sends a source through the demultiplexer.
extern const char* const SDemultiplexerPrefix; // "mux://"

// Errors of the readers. Detail holds what the plug-in layer said about a source that did not
// open (empty when it said nothing).
class EVideoError : public Exception {
public:
    using Exception::Exception;
    std::string Detail;
};
class EAudioError : public Exception {
public:
    using Exception::Exception;
    std::string Detail;
};

enum TReaderSourceKind : uint8_t {
    ReaderSourceKind_None = 0,
    ReaderSourceKind_Plugin = 1,
    ReaderSourceKind_Demultiplexer = 2,
};

// What a reader learnt of its source when it opened it.
struct TReaderSourceInfo {
    TReaderSourceKind Kind = ReaderSourceKind_None;
    bool HasStream() const { return Kind != ReaderSourceKind_None; }
    bool ViaPlugin() const { return Kind == ReaderSourceKind_Plugin; }
    bool AlsoHasAudio = false; // video reader: the file carries sound as well
    // Seconds of the first picture or sample on the file's clock (0 when the reader does not say).
    double StartTime = 0;

    // Video.
    int32_t Width = 0;
    int32_t Height = 0;
    long double FrameRate = 0; // Rate / Scale, 0 when Scale is 0
    uint32_t Rate = 0;
    uint32_t Scale = 0;
    int64_t FirstFrame = 0;
    int64_t LastFrame = -1;

    // Audio: the format of the samples the reader delivers.
    TWavePCMFormat WaveFormat;
    int64_t FirstSample = 0;
    int64_t LastSample = -1;
    int32_t BlockAlign = 0; // bytes per sample frame
};

// Source frames or samples First .. Last, inclusive.
struct TReaderSourceRange {
    int64_t First = 0;
    int64_t Last = -1;
    bool operator==(const TReaderSourceRange&) const = default;
};
using TVideoReader_SourceRangeList = std::vector<TReaderSourceRange>;
using TAudioReader_SourceRangeList = std::vector<TReaderSourceRange>;

// A range list as one sequence: position 0 is the first range's first, and each range follows
// the one before.
class TReaderRangeMap {
public:
    // A range whose Last is below its First goes to sourceLast; a range that is still empty
    // (it starts past the source) counts no positions.
    void Set(const std::vector<TReaderSourceRange>& ranges, int64_t sourceLast);
    const std::vector<TReaderSourceRange>& Ranges() const { return List; }
    int64_t Total() const { return TotalCount; }
    // The range holding position and the position's offset in it; false for positions outside.
    bool Find(int64_t position, size_t& index, int64_t& offset) const;

private:
    std::vector<TReaderSourceRange> List;
    std::vector<int64_t> Starts; // sequence position of each range's first
    int64_t TotalCount = 0;
};

// The base of TVideoReader and TAudioReader: one stream kind of one source.
class TSourceReader {
public:
    TSourceReader(const TSourceReader&) = delete;
    TSourceReader& operator=(const TSourceReader&) = delete;
    virtual ~TSourceReader();

    const TVFS_FileAccessIdentifier& GetIdentifier() const { return Identifier; }
    const TReaderSourceInfo& GetInfo() const { return Info; }
    uint8_t GetFlags() const { return Flags; }

    // Opens the file again after Release (raises the reader's error when it no longer opens as
    // it did: another size or format counts as not opening).
    void Prepare();
    // Closes the file; information and ranges stay.
    void Release();
    bool IsReleased();

protected:
    // streamKind: VF_STREAM_VIDEO or VF_STREAM_AUDIO.
    TSourceReader(const TVFS_FileAccessIdentifier& identifier, uint8_t flags, uint32_t streamKind);

    // Opens the source (an empty identifier leaves the reader without stream). Called by the
    // constructors of the readers.
    void Open();
    [[noreturn]] virtual void RaiseError(const std::string& message, const std::string& detail) const = 0;
    // After a plug-in file opened for the stream: what the reader learns from it beyond the
    // stream information.
    virtual void Opened(TVFFile& file) {}

    // Reads through the open file (under the lock; Prepare first). False when the read fails.
    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags);
    bool ReadAudio(int64_t first, uint32_t count, void* buffer, uint32_t bufferSize, uint32_t& read);
    // The picture of a source frame as YUV 4:2:0 planes (VF_QUERY_YUV420_PICTURE); false when
    // the file does not hold it so.
    bool ReadVideoYUV420(int64_t frame, uint8_t* planes, uint32_t size);
    // The same picture without a copy (VF_QUERY_YUV420_PLANES): `use` gets the file's own planes
    // while nothing else calls into the file. False, without a call to `use`, when the file does
    // not hold the picture so or cannot lend it.
    bool UseVideoYUV420(int64_t frame, const std::function<void(const TVF_YUV420Planes&)>& use);
    // Asks the open file one of Quillset's queries (plugin_interface.h); false when it does not know.
    bool QueryFile(const TGUID& query, uint32_t index, void* buffer, uint32_t size);

    std::recursive_mutex Lock;
    TVFS_FileAccessIdentifier Identifier;
    TReaderSourceInfo Info;
    uint8_t Flags;

private:
    // Each returns true when the source opened that way.
    bool OpenDemultiplexed(std::string& detail);
    bool OpenWithPlugins(std::string& detail);
    bool Accepts(uint32_t streams, const TVF_StreamInfo_Video& video, const TVF_StreamInfo_Audio& audio) const;
    void TakeInfo(const TVF_StreamInfo_Video& video, const TVF_StreamInfo_Audio& audio);
    bool SameFormat(const TReaderSourceInfo& before) const;

    uint32_t StreamKind;
    std::string DemultiplexedPath; // the MPEG file of a source opened through the demultiplexer
    TVFFileRef PluginFile;
    std::unique_ptr<TVFReaderFile> DecoderFile;
};

// A native path of a "mux://" name (prefix compared ignoring case, the rest trimmed), or empty.
std::string DemultiplexedPathOf(const std::string& name);

} // namespace quillset
