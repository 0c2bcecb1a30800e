#include "encoder/mux/packetizer_video.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/framework/mpeg_errors.h"
#include "encoder/demux/elementary_headers.h"
#include "encoder/mux/multiplexor_base.h"
#include "stream/byte_buffer_bit_rewriter.h"

namespace quillset {

namespace {

// Each value is the byte after 00 00 01, which ParseChunk reads at found + 3.
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kUserDataCode = 0xB2;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGroupCode = 0xB8;
// Header bytes after a start code that every handler but user data reads at most.
constexpr int32_t kHeaderLookahead = 12;
// User data longer than this is handled with what is queued.
constexpr int64_t kUserDataLimit = 1 << 20;

// Every code in this range is a slice; HandleStartCode acts only on the first slice after a
// picture header.
bool IsSliceCode(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

// The scan-information block of a Super Video CD I picture: user data 0x10 0x0E and 12 offset
// bytes, 0xFF where the multiplexer has not filled them.
constexpr uint8_t kScanInformationBlock[18] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

TMPEGPacketizerStream_MPEGVideo::TMPEGPacketizerStream_MPEGVideo(TMultiplexEngine_MultiplexorBase& engine,
                                                                 const TMPEGSystemEncoder_StreamInfo& info)
    : TMPEGPacketizerStream(engine, info) {
    TimestampMode = 2;
}

void TMPEGPacketizerStream_MPEGVideo::AllowedStreamIds(TMPEGStreamIdSet& streamIds, TMPEGStreamIdSet& substreamIds) {
    GetAllowedStreamIdsOfKind(MPEGSystemEncoder_StreamKind_MPEGVideo, streamIds, substreamIds);
}

// After the base reset, every parse and timing field goes back to its starting value. The value -1
// means "none" for sequence numbers and positions, so FindUnit returns null for it and nothing
// counts as held or pending.
void TMPEGPacketizerStream_MPEGVideo::Reset() {
    TMPEGPacketizerStream::Reset();
    ParsePos = 0;
    SequenceSeen = false;
    DecodeFields = 0;
    DisplayFields = 0;
    LastDisplayed = -1;
    LastDisplayedFields = 0;
    HeldAnchor = -1;
    DisplayBase = -1;
    FirstPicture = -1;
    WaitingForBase.clear();
    PendingGroupStart = -1;
    CurrentPicture = -1;
    CurrentSliceSeen = false;
    CurrentHasScanInfo = false;
    LargestPicture = 0;
}

// Reads the whole source once through ScanVideoRates, which seeks back to where it started. A
// missing average rate comes from length and duration: 3,000,000 bytes over 10 s gives 2,400,000
// bit/s. A missing maximum becomes the average plus half of it, rounded up, here 3,600,000 bit/s.
void TMPEGPacketizerStream_MPEGVideo::Prescan() {
    if (Source == nullptr)
        return;
    const TMPEGVideoRateScan scan = ScanVideoRates(*Source, [this] { NotifyProgress(); });
    FrameRateCode = scan.FrameRateCode;
    FrameRate = scan.FrameRate;
    VariableRate = scan.VariableRate;
    VBVSize = scan.VBVSize;
    MPEG2 = scan.MPEG2;
    int32_t average = scan.AverageRate;
    if (average <= 0 && scan.Duration > 0)
        average = static_cast<int32_t>(std::llround(static_cast<long double>(scan.Length) * 8 / scan.Duration));
    int32_t maximum = scan.MaximumRate;
    if (maximum <= 0)
        maximum = average + static_cast<int32_t>(std::ceil(average * 0.5));
    AverageRate = average;
    MaximumRate = maximum;
    RatesSet = true;
    MaxFromUserData = AvgFromUserData = true; // the stream's headers must not replace them
}

// The index is the sequence minus the front unit's sequence, which assumes numbers rise by one
// along the deque. With the front at 40 and five units, sequence 42 maps to index 2, while 39, 45
// and -1 give null.
TMPEGPacketizer_AccessUnit* TMPEGPacketizerStream_MPEGVideo::FindUnit(int64_t sequence) {
    std::deque<TMPEGPacketizer_AccessUnit>& units = GetAccessUnits();
    if (sequence < 0 || units.empty())
        return nullptr;
    const int64_t index = sequence - static_cast<int64_t>(units.front().Sequence);
    if (index < 0 || index >= static_cast<int64_t>(units.size()))
        return nullptr;
    return &units[static_cast<size_t>(index)];
}

// Before the first sequence header only zero bytes are allowed. Starting at TakenBytes skips bytes
// that have already left the queue.
void TMPEGPacketizerStream_MPEGVideo::CheckLeadingBytes(int64_t from, int64_t to) {
    for (int64_t i = std::max(from, TakenBytes()); i < to; ++i)
        if (*At(i) != 0)
            throw EMPEGSystemEncoderError(MPEGError_IllegalVideoStream);
}

// Returns how many bytes must be queued after the 4-byte start code before it is handled. For user
// data this is the body's length up to the next 00 00 01: user data at 100 with the next start
// code at 120 needs 16 bytes. A return of 0 means "handle it now". That happens when the body
// passes the limit, or when the call is final and no end was found. When the call is not final and
// no end is found yet, limit + 1 always exceeds the queue, so ParseChunk waits.
int32_t TMPEGPacketizerStream_MPEGVideo::NeededBytes(int64_t position, uint8_t code, bool final) const {
    if (code != kUserDataCode)
        return kHeaderLookahead;
    // User data runs to the next start code.
    const int64_t end = QueuedEnd();
    for (int64_t i = position + 4; i + 3 <= end; ++i) {
        const uint8_t* p = At(i);
        if (p[0] == 0 && p[1] == 0 && p[2] == 1)
            return static_cast<int32_t>(i - position - 4);
        if (i - position > kUserDataLimit)
            return 0;
    }
    return final ? 0 : static_cast<int32_t>(kUserDataLimit + 1);
}

// Handles each complete start code from ParsePos on, never before TakenBytes. It stops in two
// cases. If no start code is left, the last three bytes stay unparsed so that a start code split
// across chunks is still found. If a header is not fully queued and more data can come, ParsePos
// stays on that start code. With final set, it also shows a held picture and fixes DisplayBase if
// only one picture was seen.
void TMPEGPacketizerStream_MPEGVideo::ParseChunk(bool final) {
    for (;;) {
        const int64_t end = QueuedEnd();
        int64_t found = -1;
        int64_t i = std::max(ParsePos, TakenBytes());
        while (i + 3 < end) {
            const uint8_t* base = At(i);
            // The 01 of a start code sits two bytes after its first byte, and the length end - i -
            // 3 keeps the code byte after a hit inside the queue.
            const void* hit = std::memchr(base + 2, 1, static_cast<size_t>(end - i - 3));
            if (hit == nullptr) {
                i = end - 3;
                break;
            }
            const int64_t one = i + (static_cast<const uint8_t*>(hit) - base);
            if (*At(one - 1) == 0 && *At(one - 2) == 0) {
                found = one - 2;
                break;
            }
            // The next search starts at i + 2, just after the rejected 01.
            i = one - 1;
        }
        if (found < 0) {
            if (!SequenceSeen)
                CheckLeadingBytes(ParsePos, std::max(ParsePos, end - 3));
            ParsePos = std::max(ParsePos, end - 3);
            break;
        }
        const uint8_t code = *At(found + 3);
        if (!SequenceSeen) {
            CheckLeadingBytes(ParsePos, found);
            if (code != kSequenceHeaderCode)
                throw EMPEGSystemEncoderError(MPEGError_IllegalVideoStream);
        }
        const int32_t needed = NeededBytes(found, code, final);
        // Once final is set, a short header is handled with whatever is queued.
        if (found + 4 + needed > end && !final) {
            ParsePos = found;
            break;
        }
        const int32_t inserted = HandleStartCode(found, code);
        // Skips the start code and any block inserted in front of it. The search then resumes
        // after the shifted slice code, and the inserted bytes are never parsed as user data.
        ParsePos = found + inserted + 4;
    }
    if (final) {
        if (!SequenceSeen && QueuedEnd() > TakenBytes())
            throw EMPEGSystemEncoderError(MPEGError_IllegalVideoStream);
        if (HeldAnchor >= 0) {
            if (TMPEGPacketizer_AccessUnit* anchor = FindUnit(HeldAnchor))
                Display(*anchor);
            HeldAnchor = -1;
        }
        // A stream with a single picture never reaches the second picture header that fixes
        // DisplayBase. The first unit's fields are used instead, or 2 if that unit has already
        // left the queue.
        if (DisplayBase < 0 && FirstPicture >= 0) {
            const TMPEGPacketizer_AccessUnit* first = FindUnit(FirstPicture);
            DisplayBase = first != nullptr ? first->Fields : 2;
            TimeWaitingUnits();
        }
    }
    UpdateComplete();
}

// Returns the number of bytes inserted at position; only the first slice of a picture can insert
// any. A group header is recorded only when nothing is pending, so after a sequence header the
// next unit still starts at that sequence header.
int32_t TMPEGPacketizerStream_MPEGVideo::HandleStartCode(int64_t position, uint8_t code) {
    if (IsSliceCode(code)) {
        if (CurrentPicture >= 0 && !CurrentSliceSeen)
            return HandleFirstSlice(position);
        return 0;
    }
    switch (code) {
    case kSequenceHeaderCode:
        HandleSequenceHeader(position);
        break;
    case kGroupCode:
        if (PendingGroupStart < 0)
            PendingGroupStart = position;
        break;
    case kExtensionCode:
        HandleExtension(position);
        break;
    case kPictureCode:
        HandlePicture(position);
        break;
    case kUserDataCode:
        HandleUserData(position);
        break;
    case kSequenceEndCode:
        // A decoder shows the held picture at the end of a sequence.
        if (HeldAnchor >= 0) {
            if (TMPEGPacketizer_AccessUnit* anchor = FindUnit(HeldAnchor))
                Display(*anchor);
            HeldAnchor = -1;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Every sequence header needs a known frame rate and marks where the next picture's unit begins.
// Only the first one sets the frame rate, the VBV size and, unless prescan set them, the rates.
// The bit rate counts 400 bit/s units, so 15000 gives 6,000,000 bit/s. The VBV size counts
// 2048-byte units, so 112 gives 229,376 bytes.
void TMPEGPacketizerStream_MPEGVideo::HandleSequenceHeader(int64_t position) {
    uint8_t bytes[8] = {};
    Peek(position + 4, bytes, 8);
    TMPEGVideoSequenceHeader header;
    ParseMPEGVideoSequenceHeader(bytes, header);
    const double rate = GetMPEGFrameRate(header.FrameRateCode);
    if (rate <= 0)
        throw EMPEGSystemEncoderError(MPEGError_IllegalVideoStream);
    if (PendingGroupStart < 0)
        PendingGroupStart = position;
    if (SequenceSeen)
        return;
    SequenceSeen = true;
    FrameRateCode = header.FrameRateCode;
    FrameRate = rate;
    BitRateValue = header.BitRateValue;
    VBVValue = header.VBVBufferSizeValue;
    VBVSize = VBVValue * 2048;
    if (RatesSet)
        return;
    if (BitRateValue == 0x3FFFF) {
        VariableRate = true;
    } else {
        AverageRate = MaximumRate = BitRateValue * 400;
    }
}

void TMPEGPacketizerStream_MPEGVideo::HandleExtension(int64_t position) {
    uint8_t b[kHeaderLookahead] = {};
    // Reads no more than is queued; below 5 bytes the extension is ignored.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(kHeaderLookahead, QueuedEnd() - position - 4));
    if (count < 5)
        return;
    Peek(position + 4, b, count);
    const int32_t id = b[0] >> 4;
    if (id == 1 && count >= 6) { // sequence extension (ISO/IEC 13818-2, 6.2.2.3)
        MPEG2 = true;
        ProgressiveSequence = (b[1] >> 3 & 1) != 0;
        // The 12-bit bit_rate_extension spans the low 5 bits of b[2] and the high 7 bits of b[3].
        // It becomes bits 18 to 29 above the header's 18-bit value, just as the VBV extension byte
        // goes above the header's 10 bits.
        const int32_t rateExtension = (b[2] & 0x1F) << 7 | b[3] >> 1;
        const int32_t vbvExtension = b[4];
        VBVSize = (vbvExtension << 10 | VBVValue) * 2048;
        if (RatesSet)
            return;
        const int64_t value = static_cast<int64_t>(rateExtension) << 18 | BitRateValue;
        // All 30 bits set means a variable rate, and rates not taken from user data are cleared to
        // 0.
        if (value == (int64_t{1} << 30) - 1) {
            VariableRate = true;
            if (!MaxFromUserData)
                MaximumRate = 0;
            if (!AvgFromUserData)
                AverageRate = 0;
        } else {
            // With value 15000 this gives 6,000,000 bit/s; values above about 5.37 million
            // saturate at INT32_MAX.
            const int64_t rate = std::min<int64_t>(value * 400, INT32_MAX);
            if (!MaxFromUserData)
                MaximumRate = static_cast<int32_t>(rate);
            if (!AvgFromUserData)
                AverageRate = static_cast<int32_t>(rate);
        }
    } else if (id == 2) { // sequence display extension
        if (Engine.GetConfig().RewriteDisplaySize != 0)
            RewriteDisplaySize(position);
    } else if (id == 8) { // picture coding extension (6.2.3.1)
        // The extension applies to the picture started last; it is ignored if there is none or if
        // that picture has left the queue.
        TMPEGPacketizer_AccessUnit* unit = FindUnit(CurrentPicture);
        if (unit == nullptr)
            return;
        const bool topFieldFirst = (b[3] >> 7 & 1) != 0;
        const bool repeatFirstField = (b[3] >> 1 & 1) != 0;
        if (!repeatFirstField)
            return;
        // A repeated field; in a progressive sequence a repeated frame (6.3.10).
        const int32_t fields = ProgressiveSequence ? (topFieldFirst ? 6 : 4) : 3;
        // In a progressive sequence 4 fields shows the frame twice and 6 shows it three times;
        // otherwise 3 fields adds one repeated field.
        SetPictureFields(*unit, fields);
    }
}

// Moves DecodeFields and Clock by the change in the picture's field count, so later pictures
// decode later. At 25 fps, going from 2 to 3 fields adds 1/50 s. If the picture is the last one
// displayed, its new count is what the next Display adds.
void TMPEGPacketizerStream_MPEGVideo::SetPictureFields(TMPEGPacketizer_AccessUnit& unit, int32_t fields) {
    const int32_t extra = fields - unit.Fields;
    unit.Fields = fields;
    DecodeFields += extra;
    Clock += static_cast<long double>(extra) / (2 * FrameRate);
    if (LastDisplayed == unit.Sequence)
        LastDisplayedFields = fields;
}

// Writes the configured width and height into display_horizontal_size and display_vertical_size in
// place. Past the 4-bit id and the 3-bit video_format, a set colour_description flag adds 24 bits.
// The two 14-bit sizes sit on either side of a marker bit. The longest layout is 8 + 24 + 14 + 1 +
// 14 = 61 bits, which fits in nine bytes; if those bytes cannot be read, nothing is written.
void TMPEGPacketizerStream_MPEGVideo::RewriteDisplaySize(int64_t position) {
    uint8_t b[kHeaderLookahead] = {};
    if (!Peek(position + 4, b, 9))
        return;
    TByteBufferBitRewriter bits(b, false);
    bits.SkipBits(4 + 3);
    const bool colourDescription = bits.GetBits(1) != 0;
    if (colourDescription)
        bits.SkipBits(24);
    const TMPEGSystemEncoder_EncodeConfig& config = Engine.GetConfig();
    bits.PutBits(static_cast<uint32_t>(config.DisplayWidth), 14);
    bits.SkipBits(1);
    bits.PutBits(static_cast<uint32_t>(config.DisplayHeight), 14);
    Poke(position + 4, b, 9);
}

// Does nothing if the newest unit is already closed. LargestPicture keeps the biggest closed size,
// clamped to int32.
void TMPEGPacketizerStream_MPEGVideo::CloseLastUnit(int64_t end) {
    std::deque<TMPEGPacketizer_AccessUnit>& units = GetAccessUnits();
    if (units.empty() || units.back().Closed)
        return;
    TMPEGPacketizer_AccessUnit& last = units.back();
    last.Size = end - last.Start;
    last.Closed = true;
    LargestPicture = std::max<int32_t>(LargestPicture, static_cast<int32_t>(std::min<int64_t>(last.Size, INT32_MAX)));
}

// picture_coding_type is bits 3 to 5 of the second byte, following the 10-bit temporal reference.
// The first unit starts at byte 0, and each new unit ends the previous one.
void TMPEGPacketizerStream_MPEGVideo::HandlePicture(int64_t position) {
    uint8_t b[2] = {};
    Peek(position + 4, b, 2);
    const uint8_t type = static_cast<uint8_t>(b[1] >> 3 & 7);
    const bool first = FirstPicture < 0;
    int64_t start = PendingGroupStart >= 0 ? PendingGroupStart : position;
    if (first)
        start = 0; // bytes in front of the first picture belong to it
    CloseLastUnit(start);
    // The first picture's duration is final once the next picture begins.
    if (!first && DisplayBase < 0) {
        const TMPEGPacketizer_AccessUnit* firstUnit = FindUnit(FirstPicture);
        DisplayBase = firstUnit != nullptr ? firstUnit->Fields : 2;
        TimeWaitingUnits();
    }
    TMPEGPacketizer_AccessUnit& unit = NewAccessUnit(start);
    unit.PictureType = type;
    unit.PictureOffset = position;
    unit.GroupStart = PendingGroupStart >= 0 || first;
    unit.TimestampKind = type == 3 ? 1 : 2;
    unit.DecodeField = DecodeFields;
    unit.Fields = 2;
    PendingGroupStart = -1;
    DecodeFields += 2;
    // One frame per picture; SetPictureFields adds repeated fields afterwards.
    Clock += 1.0L / FrameRate;
    if (first)
        FirstPicture = unit.Sequence;
    CurrentPicture = unit.Sequence;
    CurrentSliceSeen = false;
    CurrentHasScanInfo = false;
    if (type == 3) {
        Display(unit);
    } else {
        if (HeldAnchor >= 0)
            if (TMPEGPacketizer_AccessUnit* anchor = FindUnit(HeldAnchor))
                Display(*anchor);
        HeldAnchor = unit.Sequence;
    }
}

// The display field is the running count plus the fields of the picture shown just before.
// Pictures shown with 2, 3 and 2 fields get 0, 2 and 5.
void TMPEGPacketizerStream_MPEGVideo::Display(TMPEGPacketizer_AccessUnit& unit) {
    if (LastDisplayed >= 0)
        DisplayFields += LastDisplayedFields;
    unit.DisplayField = DisplayFields;
    LastDisplayed = unit.Sequence;
    LastDisplayedFields = unit.Fields;
    if (DisplayBase >= 0)
        AssignTimes(unit);
    else
        WaitingForBase.push_back(unit.Sequence);
}

void TMPEGPacketizerStream_MPEGVideo::AssignTimes(TMPEGPacketizer_AccessUnit& unit) {
    unit.PTS = FieldsToTicks(DisplayBase + unit.DisplayField, FrameRateCode, FrameRate);
    unit.DTS = FieldsToTicks(unit.DecodeField, FrameRateCode, FrameRate);
    // A picture is never decoded after it is shown; with repeated fields the two field counts
    // can cross by a field.
    if (unit.DTS > unit.PTS)
        unit.DTS = unit.PTS;
    unit.Timed = true;
}

// Runs once DisplayBase is set; units that have already left the queue are skipped.
void TMPEGPacketizerStream_MPEGVideo::TimeWaitingUnits() {
    for (int64_t sequence : WaitingForBase)
        if (TMPEGPacketizer_AccessUnit* unit = FindUnit(sequence))
            AssignTimes(*unit);
    WaitingForBase.clear();
}

void TMPEGPacketizerStream_MPEGVideo::HandleUserData(int64_t position) {
    const int64_t available = QueuedEnd() - position - 4;
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(NeededBytes(position, kUserDataCode, true), available));
    if (size <= 0)
        return;
    const uint8_t* data = At(position + 4);
    TMPEGPacketizer_AccessUnit* unit = FindUnit(CurrentPicture);
    if (unit != nullptr && !CurrentSliceSeen && size >= 14 && data[0] == 0x10 && data[1] == 0x0E) {
        if (unit->PictureType == 1) {
            unit->PrivateOffset = position + 6;
            CurrentHasScanInfo = true;
        }
        return;
    }
    if (RatesSet)
        return;
    int32_t maximum = 0;
    int32_t average = 0;
    ReadVideoUserDataRates(data, size, maximum, average);
    if (maximum > 0) {
        MaximumRate = maximum;
        MaxFromUserData = true;
    }
    if (average > 0) {
        AverageRate = average;
        AvgFromUserData = true;
    }
}

int32_t TMPEGPacketizerStream_MPEGVideo::HandleFirstSlice(int64_t position) {
    CurrentSliceSeen = true;
    TMPEGPacketizer_AccessUnit* unit = FindUnit(CurrentPicture);
    if (unit == nullptr || unit->PictureType != 1 || CurrentHasScanInfo || !Engine.NeedsScanInformation())
        return 0;
    Insert(position, kScanInformationBlock, static_cast<int32_t>(sizeof(kScanInformationBlock)));
    unit->PrivateOffset = position + 6;
    CurrentHasScanInfo = true;
    return static_cast<int32_t>(sizeof(kScanInformationBlock));
}

} // namespace quillset
