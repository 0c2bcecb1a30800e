// The join reads the segment streams the farm's machines wrote: any bytes must scan, and join or
// be refused with EVideoJoinError, never crash; a stream that joins keeps its pictures, twice over
// when joined after itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/farm/video_join.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillset;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TVideoStreamScan scan = ScanVideoStream(bytes);
    std::string output;
    uint32_t format = 0;
    try {
        const TVideoJoinResult first = AppendVideoSegment(output, bytes, 0, 0, false, format);
        const TVideoJoinResult second = AppendVideoSegment(output, bytes, 1, first.Fields, true, format);
        const TVideoStreamScan joined = ScanVideoStream(output);
        if (first.Pictures != scan.Pictures || joined.Pictures != first.Pictures + second.Pictures ||
            joined.SequenceEndCodes != 1)
            std::abort();
    } catch (const EVideoJoinError&) {
    }
    return 0;
}
