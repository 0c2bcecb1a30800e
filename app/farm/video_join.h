// Joining the video segments of an encode farm into one MPEG-1 / MPEG-2 video elementary stream
// (ISO/IEC 11172-2, ISO/IEC 13818-2): every segment must begin with a sequence header and a
// closed GOP (so no picture refers across a join); the GOP time codes are rewritten to run on
// from the segments before (counted in fields as the encoder counts them: 2 per frame picture,
// 3 with repeat_first_field); sequence end codes inside the stream are dropped and one ends it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/exceptions.h"

namespace quillset {

// A segment that cannot be joined; the message names the segment and what is wrong.
class EVideoJoinError : public Exception {
public:
    using Exception::Exception;
};

struct TVideoStreamScan {
    int64_t Pictures = 0;
    int64_t Fields = 0;
    bool StartsWithSequenceHeader = false;
    bool FirstGOPClosed = false;
    int32_t FrameRateCode = 0;
    // The sequence header's picture size, aspect ratio and frame rate (its first four bytes).
    uint32_t SequenceFormat = 0;
    int64_t SequenceEndCodes = 0;
    int64_t GOPs = 0;
};

// What the video stream holds, from its start codes alone.
TVideoStreamScan ScanVideoStream(std::string_view bytes);
// The same of a file (mapped, not read into memory); raises EFOpenError or EReadError.
TVideoStreamScan ScanVideoFile(const std::string& fileName);

// The decoder's buffer over a variable-rate stream (vbv_delay 0xFFFF) from its start, as a
// decoder of ISO/IEC 13818-2, Annex C works it: filled at the sequence header's bit rate until
// full, each picture's bytes (with the headers before it) removed at once at its decoding time,
// one frame after the one before (a frame and a half with repeat_first_field); decoding starts
// when the buffer is first full. An underflow: a picture not wholly in the buffer at its time.
struct TVbvCheck {
    bool Checked = false; // false: a constant-rate stream, or no sequence header to read
    int64_t BufferBits = 0;
    int64_t LowestBits = 0; // the least fullness just before a removal
    int64_t Underflows = 0;
    int64_t FirstUnderflowPicture = -1; // in coded order, from 0
};
TVbvCheck CheckVariableRateVbv(std::string_view bytes);
// The same of a file (mapped); raises EFOpenError or EReadError.
TVbvCheck CheckVariableRateVbvFile(const std::string& fileName);

// The GOP header's time_code for a stream position `fields` fields from the start: the integer
// part of frames x rate + 0.5 as hours, minutes, seconds and pictures at `timeCodeRate` whole
// pictures per second (no drop-frame counting), as the 25 bits of ISO/IEC 13818-2, 6.2.2.6.
uint32_t GOPTimeCode(int64_t fields, int32_t timeCodeRate);

struct TVideoJoinResult {
    int64_t Pictures = 0;
    int64_t Fields = 0;
    int64_t Bytes = 0;
};

// Appends the joined segment to `output`: `fieldsBefore` fields precede it in the joined stream,
// `last` adds the sequence end code. `index` names the segment in messages; `format` is the
// first segment's SequenceFormat, which every later one must have (0: taken from this segment).
TVideoJoinResult AppendVideoSegment(std::string& output, std::string_view segment, int32_t index,
                                    int64_t fieldsBefore, bool last, uint32_t& format);

// Joins the segment files in order into `outputName`, written under a temporary name and renamed
// when complete. Raises EVideoJoinError for a segment that cannot be joined, the stream errors
// when a file cannot be read or written.
TVideoJoinResult JoinVideoSegments(const std::vector<std::string>& segmentNames, const std::string& outputName);

} // namespace quillset
