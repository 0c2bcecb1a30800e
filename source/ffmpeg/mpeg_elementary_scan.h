// One pass over an MPEG elementary stream that finds its decodable units: the pictures of MPEG-1 /
// MPEG-2 video (ISO/IEC 11172-2, 13818-2) with the headers in front of each and both fields of a
// field-coded frame in one unit, and the frames of MPEG audio (ISO/IEC 11172-3, 13818-3) and AC-3
// (ATSC A/52). Damage is passed over: units are cut at start codes, and audio frames count only
// where the next frame's header follows in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/demux/elementary_headers.h"

namespace quillset {
class TLargeStream;
}

namespace quillset::ffmpeg {

struct TMPEGPictureUnit {
    int64_t Offset = 0;        // of its first header in the elementary stream
    int32_t Size = 0;
    uint8_t Type = 0;          // picture_coding_type: 1 I, 2 P, 3 B, 4 D
    uint8_t Fields = 2;        // fields it is shown for (3 with repeat_first_field)
    bool StartsWithSequence = false;
    bool OpenGOP = false;      // the group of pictures it belongs to is not closed
    int32_t Sequence = -1;     // the sequence header in force (index into SequenceHeaders)
};

struct TMPEGByteRange {
    int64_t Offset = 0;
    int32_t Size = 0;
};

struct TMPEGVideoScan {
    std::vector<TMPEGPictureUnit> Units;          // coded order
    std::vector<TMPEGByteRange> SequenceHeaders;  // each header with its extensions
    TMPEGVideoSequenceHeader Header;              // the first one
    bool MPEG2 = false;
    bool ProgressiveSequence = false;

    // The units in the order a decoder shows them (see MPEGDisplayOrder).
    std::vector<int32_t> DisplayOrder() const;
};

// The order in which a decoder shows pictures given in coded order by their picture_coding_type
// (ISO/IEC 13818-2, 6.1.1.11: B pictures at once, I/P pictures when the next I/P picture arrives)
// and whether their group of pictures is open. B pictures of an open group before the second
// reference picture of the stream lack their forward reference and are not shown.
std::vector<int32_t> MPEGDisplayOrder(const std::vector<uint8_t>& types, const std::vector<bool>& openGOP);

// What the headers at the front of one coded picture (a packet of MPEG video) say: its
// picture_coding_type (0 when there is no picture header) and, when a group of pictures header
// comes first, whether it is closed (-1 without one).
struct TMPEGUnitHeader {
    uint8_t Type = 0;
    int8_t ClosedGOP = -1;
};
TMPEGUnitHeader ReadMPEGUnitHeader(const uint8_t* data, size_t size);

// Reads the stream from its start to its end; `block` (when set) is called after every block read.
TMPEGVideoScan ScanMPEGVideo(TLargeStream& stream, const std::function<void()>& block = {});
// The same over bytes in memory.
TMPEGVideoScan ScanMPEGVideo(const uint8_t* data, size_t size);

struct TMPEGAudioFrame {
    int64_t Offset = 0;
    int32_t Size = 0;
    int32_t Samples = 0;
};

struct TMPEGAudioScan {
    std::vector<TMPEGAudioFrame> Frames;
    bool AC3 = false;
    TMPEGAudioFrameHeader Audio;  // the first frame's header
    TAC3SyncInfo AC3Info;
};

// Frames of MPEG audio (ac3 false) or AC-3 (ac3 true).
TMPEGAudioScan ScanMPEGAudio(TLargeStream& stream, bool ac3, const std::function<void()>& block = {});
TMPEGAudioScan ScanMPEGAudio(const uint8_t* data, size_t size, bool ac3);

} // namespace quillset::ffmpeg
