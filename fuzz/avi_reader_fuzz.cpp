// Feeds arbitrary bytes to the AVI parser and, through the "AVI" reader plug-in, to its picture
// and sound decoding. Only the parser's own errors may come out, and nothing may hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "source/avi/avi_file_reader.h"
#include "source/avi/avi_plugin.h"
#include "source/vfs/file_system.h"
#include "stream/memory_stream.h"

namespace {

using namespace quillset;

// For each stream, reads at the start, middle and last position and then seeks a key frame from 0.
// A stream of length 0 yields the positions 0, 0 and -1, so negative positions are exercised too.
void ReadThroughParser(TLargeStream& stream) {
    TAVIFileReader reader(stream);
    std::vector<uint8_t> buffer(1 << 16);
    for (int s = 0; s < reader.GetStreamCount(); ++s) {
        const int64_t length = reader.GetStreamLength(s);
        for (int64_t position : {int64_t{0}, length / 2, length - 1}) {
            int64_t bytes = 0;
            int64_t units = 0;
            reader.ReadStreamData(s, position, 4, static_cast<int64_t>(buffer.size()), buffer.data(), bytes, units);
            int64_t key = position;
            reader.FindKeyFrame(s, 0, key);
        }
    }
}

// Opens the same bytes through the plug-in under a published name, then reads frames 0, 1 and 7,
// then 1000 audio units from 0, then four queries at four answer sizes each.
void ReadThroughPlugin(TLargeStream& stream) {
    TVFS_PublishedLargeStream published(stream);
    TVFS_FileAccessIdentifier identifier;
    published.MakeIdentifier(identifier, "fuzz.avi");
    std::unique_ptr<TVFReaderFile> file = OpenAVIReaderFile(identifier);
    TVF_StreamInfo_Video video{};
    video.dwSize = sizeof video;
    // The 64-bit product keeps huge dimensions from wrapping. Pictures are read only up to
    // 1,048,576 pixels, at 3 bytes each plus one spare byte.
    if (file->GetVideoInfo(video) && uint64_t{video.dwWidth} * video.dwHeight <= (1u << 20)) {
        std::vector<uint8_t> picture(size_t{video.dwWidth} * video.dwHeight * 3 + 1);
        for (int64_t frame : {0, 1, 7})
            file->ReadVideo(frame, picture.data(), static_cast<int32_t>(video.dwWidth * 3), 0);
    }
    TVF_StreamInfo_Audio audio{};
    audio.dwSize = sizeof audio;
    if (file->GetAudioInfo(audio)) {
        std::vector<uint8_t> samples(1 << 16);
        uint32_t read = 0;
        file->ReadAudio(0, 1000, samples.data(), static_cast<uint32_t>(samples.size()), read);
    }
    uint8_t answer[1024];
    for (const TGUID& query : {VF_QUERY_FIELD_ORDER, VF_QUERY_ASPECT, VF_QUERY_CHANNEL_LAYOUT, VF_QUERY_FORMAT_TEXT})
        for (uint32_t size : {4u, 8u, 16u, 256u})
            file->Query(query, VF_STREAM_VIDEO, answer, size);
}

} // namespace

// Only EAVIFileReaderError is caught, so any other exception, crash or hang reaches the fuzzer as
// a finding; both readers see the same memory stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLargeMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    try {
        ReadThroughParser(stream);
    } catch (const EAVIFileReaderError&) {
    }
    try {
        ReadThroughPlugin(stream);
    } catch (const EAVIFileReaderError&) {
    }
    return 0;
}
