/*
 * Shared engine for MPEG-1 and MPEG-2 system multiplexes. Streams are added first; MultiplexStep
 * then pulls source data and, once every stream is ready, begins the multiplex and repeatedly
 * picks one stream and writes one pack for it through the derived engine's WritePacket. The system
 * clock is ClockBytes plus ClockOffset at ClockRateBytes, and each pack, written or skipped,
 * advances it by SectorSize. Packets are timed so each access unit arrives before its decoding
 * time shifted by the stream's TimeOffset. When maximum rates are unknown the engine switches to
 * two passes; when the average rate is unknown it writes a zero mux rate and patches every pack
 * and system header after finishing.
 */
#include "encoder/mux/mpeg_system_base.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "encoder/framework/mpeg_errors.h"
#include "encoder/mux/packetizer_video.h"
#include "encoder/mux/system_encoder.h"
#include "stream/cache_filter_stream.h"

namespace quillset {

namespace {

// Leading access units looked at for a stream's earliest presentation time.
constexpr size_t kLeadingUnits = 64;

// Scales a stream's rate by sector size over payload size: 2352 / 2288 × 1000000 rounds to
// 1027972.
int64_t RoundedRate(int32_t sectorSize, int32_t payloadSize, int32_t rate) {
    return std::llround(static_cast<double>(sectorSize) / payloadSize * rate);
}

// The mux-rate field counts 50-byte units in 22 bits. 1027972 bits per second gives (1027972 +
// 399) / 400 = 2570, and the clamp keeps every result within 1..2^22 - 1.
int32_t RateUnits(int64_t bitsPerSecond) {
    const int64_t units = (bitsPerSecond + 399) / 400; // ceiling(bits / 8 / 50)
    return static_cast<int32_t>(std::clamp<int64_t>(units, 1, 0x3FFFFF));
}

} // namespace

TMultiplexEngine_MPEGSystemBase::TMultiplexEngine_MPEGSystemBase(TMPEGSystemEncoder* systemEncoder, TLargeStream* output)
    : TMultiplexEngine_MultiplexorBase(systemEncoder, output) {}

// After the add, the last stream in Streams gets its payload sizes from this engine's
// GetPayloadSize.
TMPEGSystemEncoder_ElementaryStream* TMultiplexEngine_MPEGSystemBase::AddStream(const TMPEGSystemEncoder_StreamInfo& info,
                                                                               TLargeStream* source) {
    std::lock_guard lock(Lock);
    TMPEGSystemEncoder_ElementaryStream* stream = TMultiplexEngine_MultiplexorBase::AddStream(info, source);
    SetPayloadSizes(*Streams.back());
    return stream;
}

int64_t TMultiplexEngine_MPEGSystemBase::GetBytesWritten() {
    std::lock_guard lock(Lock);
    return BytesOut;
}

int32_t TMultiplexEngine_MPEGSystemBase::GetUnderflowCount() {
    std::lock_guard lock(Lock);
    return UnderflowCount;
}

// While the mux rate is being rewritten, progress is a byte position in the output. Otherwise it
// is the bytes taken from all streams against the sum, over streams, of the larger of each one's
// queued end and size.
void TMultiplexEngine_MPEGSystemBase::GetProgress(int64_t& position, int64_t& total) {
    std::lock_guard lock(Lock);
    if (SystemEncoder != nullptr && SystemEncoder->GetProgressPhase() == MPEGSystemEncoder_ProgressPhase_RewritingMuxRate) {
        position = RewritePosition;
        total = RewriteTotal;
        return;
    }
    position = 0;
    total = 0;
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams) {
        position += stream->TakenBytes();
        total += std::max(stream->QueuedEnd(), stream->GetSize());
    }
}

// 90 kHz ticks for the bytes counted so far; the rate floor of 1 covers the time before
// ComputeRates sets a rate.
int64_t TMultiplexEngine_MPEGSystemBase::ClockTicks() const {
    return (ClockBytes + ClockOffset) * 90000 / std::max(1, ClockRateBytes);
}

// Example on the 27 MHz path: 1000000 bytes at 352800 per second gives 2 × 27000000 + 294400 ×
// 27000000 / 352800 = 54000000 + 22530612 = 76530612, the same as the unsplit product.
int64_t TMultiplexEngine_MPEGSystemBase::NextSCR() const {
    const int64_t bytes = ClockBytes + ClockOffset;
    const int64_t rate = std::max(1, ClockRateBytes);
    if (MPEGVersion == 1)
        return bytes * 90000 / rate;
    // 27 MHz without overflow for outputs of many gigabytes.
    return bytes / rate * 27000000 + bytes % rate * 27000000 / rate;
}

// The clock advances by one SectorSize, not by the pack's length, so a 2324-byte pack on a
// 2352-byte sector still costs 2352 bytes of time. While finishing, progress is signalled every
// 100 packs.
void TMultiplexEngine_MPEGSystemBase::EmitPack() {
    if (Output != nullptr && Pack.Size() > 0)
        Output->WriteBuffer(Pack.Data(), Pack.Size());
    BytesOut += Pack.Size();
    Pack.Clear();
    ClockBytes += SectorSize;
    ++PackCount;
    if (Finishing && PackCount % 100 == 0)
        NotifySystemEncoder();
}

// A variable-rate slot with nothing to send: time passes as for a pack, but nothing is written and
// BytesOut stays the same.
void TMultiplexEngine_MPEGSystemBase::SkipPack() {
    ClockBytes += SectorSize;
    ++PackCount;
}

// Written directly, outside any pack; it adds to BytesOut but not to the clock.
void TMultiplexEngine_MPEGSystemBase::EmitEndCode() {
    const uint8_t end[4] = {0, 0, 1, MPEGStartCode_End};
    if (Output != nullptr)
        Output->WriteBuffer(end, 4);
    BytesOut += 4;
}

// Video gets 115% of its VBV size (229376 when unknown), rounded up to whole kilobytes: 229376 ×
// 1.15 = 263782.4, or 257.6 K, so the result is 258 × 1024 = 264192. Every other stream gets 4096.
int32_t TMultiplexEngine_MPEGSystemBase::DefaultBufferSize(const TMPEGPacketizerStream& stream) const {
    if (stream.Kind == MPEGSystemEncoder_StreamKind_MPEGVideo) {
        const auto& video = static_cast<const TMPEGPacketizerStream_MPEGVideo&>(stream);
        const int64_t vbv = video.VBVSize > 0 ? video.VBVSize : 229376;
        return static_cast<int32_t>(static_cast<int64_t>(std::ceil(vbv * 1.15 / 1024)) * 1024);
    }
    return 4096;
}

// The P-STD bound counts 128-byte units for MPEG audio (scale 0) and 1024-byte units for
// everything else (scale 1); 264192 bytes of video give a bound of 258.
void TMultiplexEngine_MPEGSystemBase::SetBufferBound(TMPEGPacketizerStream& stream) const {
    if (stream.Kind == MPEGSystemEncoder_StreamKind_MPEGAudio) {
        stream.BufferScale = 0;
        stream.BufferBound = stream.BufferSize / 128;
    } else {
        stream.BufferScale = 1;
        stream.BufferBound = stream.BufferSize / 1024;
    }
}

// PayloadSize assumes the stream's usual stamps and MinimumPayload assumes none. Both are floored
// at 1, since ChooseStream divides by PayloadSize.
void TMultiplexEngine_MPEGSystemBase::SetPayloadSizes(TMPEGPacketizerStream& stream) {
    stream.PayloadSize = std::max(1, GetPayloadSize(stream, stream.TimestampMode));
    stream.MinimumPayload = std::max(1, GetPayloadSize(stream, 0));
}

int32_t TMultiplexEngine_MPEGSystemBase::AdjustPayload(TMPEGPacketizerStream& stream, int32_t size) {
    return stream.AdjustPayload(size);
}

int32_t TMultiplexEngine_MPEGSystemBase::StopBeforeEntryPoint(TMPEGPacketizerStream& stream, int32_t size,
                                                             bool anyIntraPicture) const {
    if (stream.Kind != MPEGSystemEncoder_StreamKind_MPEGVideo)
        return size;
    const int64_t from = stream.TakenBytes();
    for (const TMPEGPacketizer_AccessUnit& unit : stream.GetAccessUnits()) {
        if (unit.Start >= from + size)
            break;
        if (unit.Start > from && (unit.GroupStart || (anyIntraPicture && unit.PictureType == 1)))
            return static_cast<int32_t>(unit.Start - from);
    }
    return size;
}

// The base payload: the smaller of the sendable bytes and the capacity, with the capacity capped
// by PayloadLimit, then passed through AdjustPayload.
int32_t TMultiplexEngine_MPEGSystemBase::PacketPayload(TMPEGPacketizerStream& stream, int32_t timestampKind) {
    const int64_t sendable = stream.SendableBytes();
    const int32_t capacity = std::min(GetPayloadSize(stream, timestampKind), PayloadLimit);
    return AdjustPayload(stream, static_cast<int32_t>(std::min<int64_t>(sendable, capacity)));
}

// Sums the overhead-scaled average and maximum rates of every stream that has data; one stream
// lacking a rate makes that sum unknown. Fixed rates, when set, replace the sums and count as
// known. The rates are in 50-byte units, so the byte rates are 50 times them. Any variable-rate
// stream, or ForceVariable, clears the fixed flag.
void TMultiplexEngine_MPEGSystemBase::ComputeRates() {
    int64_t averageSum = 0;
    int64_t maximumSum = 0;
    AverageKnown = MaximumKnown = true;
    VariableRate = ForceVariable;
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams) {
        if (stream->IsFinished() && stream->GetAccessUnits().empty())
            continue; // an empty input
        if (stream->AverageRate > 0)
            averageSum += RoundedRate(SectorSize, stream->PayloadSize, stream->AverageRate);
        else
            AverageKnown = false;
        if (stream->MaximumRate > 0)
            maximumSum += RoundedRate(SectorSize, stream->PayloadSize, stream->MaximumRate);
        else
            MaximumKnown = false;
        if (stream->VariableRate)
            VariableRate = true;
        stream->BufferSize = DefaultBufferSize(*stream);
        SetBufferBound(*stream);
    }
    MuxRate = RateUnits(averageSum);
    ClockRate = RateUnits(maximumSum);
    if (FixedMuxRate > 0) {
        MuxRate = FixedMuxRate;
        AverageKnown = true;
    }
    if (FixedClockRate > 0) {
        ClockRate = FixedClockRate;
        MaximumKnown = true;
    }
    MuxRateBytes = 50 * MuxRate;
    ClockRateBytes = 50 * ClockRate;
    FixedFlag = !VariableRate;
    CSPSFlag = false;
    AudioLock = VideoLock = true;
}

// Counts MPEG audio and private stream 1 toward the audio bound and video toward the video bound,
// and lists one buffer entry per stream id. Consecutive private stream 1 streams share one entry,
// so substreams must sit next to each other in the list. An empty argument stands for
// SortedStreams.
TSystemHeaderContent TMultiplexEngine_MPEGSystemBase::BuildSystemHeader(
    const std::vector<TMPEGPacketizerStream*>& streams) const {
    TSystemHeaderContent header;
    header.Fields.RateBound = MuxRate;
    header.Fields.Fixed = FixedFlag;
    header.Fields.CSPS = CSPSFlag;
    header.Fields.AudioLock = AudioLock;
    header.Fields.VideoLock = VideoLock;
    header.Fields.LastByte = MPEGVersion == 1 ? 0xFF : 0x7F;
    const std::vector<TMPEGPacketizerStream*>& list = streams.empty() ? SortedStreams : streams;
    uint8_t lastId = 0;
    for (const TMPEGPacketizerStream* stream : list) {
        if (stream->Kind == MPEGSystemEncoder_StreamKind_MPEGAudio)
            ++header.Fields.AudioBound;
        else if (stream->Kind == MPEGSystemEncoder_StreamKind_MPEGVideo)
            ++header.Fields.VideoBound;
        else if (stream->StreamId == MPEGStreamId_PrivateStream1)
            ++header.Fields.AudioBound;
        // Substreams share one entry of private stream 1 (ISO/IEC 13818-1, 2.5.3.6).
        if (stream->StreamId == MPEGStreamId_PrivateStream1 && lastId == MPEGStreamId_PrivateStream1)
            continue;
        lastId = stream->StreamId;
        header.Entries.push_back({stream->StreamId, stream->BufferScale, stream->BufferBound});
    }
    return header;
}

void TMultiplexEngine_MPEGSystemBase::PutSystemHeader(const std::vector<TMPEGPacketizerStream*>& streams) {
    const TSystemHeaderContent header = BuildSystemHeader(streams);
    Pack.PutSystemHeader(header.Fields, header.Entries);
}

// Reads chunks into each stream until it has enough or its source runs out; the result tells
// whether any read returned true.
bool TMultiplexEngine_MPEGSystemBase::PullSources() {
    bool any = false;
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
        while (stream->HasSourceData() && !stream->HasEnoughData())
            any = stream->ReadSourceChunk() || any;
    return any;
}

// Ready when every stream either has enough data or has finished.
bool TMultiplexEngine_MPEGSystemBase::AllStreamsReady() const {
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
        if (!stream->HasEnoughData() && !stream->IsFinished())
            return false;
    return true;
}

bool TMultiplexEngine_MPEGSystemBase::AllStreamsFinished() const {
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
        if (!stream->IsFinished())
            return false;
    return true;
}

void TMultiplexEngine_MPEGSystemBase::SetTimeOffsets() {
    // Every stream's earliest presentation lines up with the others', and no decoding time falls
    // before the start.
    std::vector<int64_t> earliest(Streams.size(), 0);
    // lead is the largest gap between a stream's earliest presentation and its first decoding
    // time; delay is the time needed to send one buffer-full of packets for every stream. Each
    // offset maps the stream's earliest PTS to lead + delay, so no first DTS lands before delay.
    // Example: video with earliest PTS 3003 and first DTS 0, plus audio at 0 and 0, gives lead
    // 3003, a video offset of delay and an audio offset of 3003 + delay.
    int64_t lead = INT64_MIN;
    int64_t bufferPackets = 0;
    for (size_t i = 0; i < Streams.size(); ++i) {
        TMPEGPacketizerStream& stream = *Streams[i];
        const std::deque<TMPEGPacketizer_AccessUnit>& units = stream.GetAccessUnits();
        if (units.empty())
            continue;
        int64_t smallest = INT64_MAX;
        // Only complete units among the first 64 count; a stream with none falls back to its first
        // unit's PTS.
        for (size_t u = 0; u < units.size() && u < kLeadingUnits; ++u)
            if (units[u].Complete)
                smallest = std::min(smallest, units[u].PTS);
        if (smallest == INT64_MAX)
            smallest = units.front().PTS;
        earliest[i] = smallest;
        lead = std::max(lead, smallest - units.front().DTS);
        // The buffer size in packets: for example, 264192 / 2288 = 115.47 rounds to 115.
        bufferPackets += std::llround(static_cast<double>(stream.BufferSize) / std::max(1, stream.PayloadSize));
    }
    if (lead == INT64_MIN)
        lead = 0;
    const int64_t delay = (bufferPackets * SectorSize + ClockOffset) * 90000 / std::max(1, ClockRateBytes);
    for (size_t i = 0; i < Streams.size(); ++i)
        Streams[i]->TimeOffset = lead - earliest[i] + delay;
}

// The order matters: payload sizes feed ComputeRates, the rates may need a prescan and a
// recompute, and the time offsets use the final clock rate before the first pack is written.
void TMultiplexEngine_MPEGSystemBase::BeginMultiplex() {
    for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
        SetPayloadSizes(*stream);
    ComputeRates();
    if (!MaximumKnown) {
        // Streams read from a Source can be measured now.
        bool measured = false;
        for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
            if (stream->Source != nullptr && (stream->AverageRate <= 0 || stream->MaximumRate <= 0)) {
                stream->Prescan();
                measured = true;
            }
        if (measured)
            ComputeRates();
    }
    // With maximum rates still unknown on the first pass, the streams start spilling and
    // MultiplexStep returns at once from then on; the multiplex itself waits for the second pass.
    if (!MaximumKnown && !SecondPass) {
        TwoPass = true;
        for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
            stream->BeginSpilling();
        return;
    }
    // An unknown average rate writes a zero mux rate now, and FinishMultiplex patches it later.
    if (!AverageKnown) {
        MuxRate = 0;
        MuxRateBytes = 0;
        PatchMuxRate = true;
    }
    SetTimeOffsets();
    Multiplexing = true;
    First = false;
    WriteStart();
    SetProgressPhase(MPEGSystemEncoder_ProgressPhase_Multiplexing);
}

// For each sorted stream with sendable bytes and a current unit, slack is the unit's shifted
// decoding time minus the clock time after all its unsent bytes go out in whole packets (5000
// unsent at 2288 per packet take 3 packets). A stream whose buffer lacks room for a minimum packet
// waits, unless it is already late. When FirstStreamFirst is set, streams not yet started win;
// otherwise the smallest slack wins, and ties keep the earlier stream.
TMPEGPacketizerStream* TMultiplexEngine_MPEGSystemBase::ChooseStream(int64_t now) {
    TMPEGPacketizerStream* best = nullptr;
    int64_t bestSlack = 0;
    bool bestFresh = false;
    for (TMPEGPacketizerStream* stream : SortedStreams) {
        if (stream->SendableBytes() <= 0)
            continue;
        const TMPEGPacketizer_AccessUnit* unit = stream->CurrentAccessUnit();
        if (unit == nullptr)
            continue;
        const int64_t packets = std::max<int64_t>(1, (unit->Unsent() + stream->PayloadSize - 1) / stream->PayloadSize);
        const int64_t done = (packets * SectorSize + ClockBytes + ClockOffset) * 90000 / std::max(1, ClockRateBytes);
        const int64_t slack = unit->DTS + stream->TimeOffset - done;
        int32_t need = stream->MinimumPayload;
        if (stream->StreamId == MPEGStreamId_PrivateStream1)
            need += 1 + stream->GetSubstreamHeaderSize();
        if (stream->GetFreeBufferSpace() < need && slack >= 0)
            continue;
        const bool fresh = FirstStreamFirst && !stream->Started;
        if (best == nullptr || (fresh && !bestFresh) || (fresh == bestFresh && slack < bestSlack)) {
            best = stream;
            bestSlack = slack;
            bestFresh = fresh;
        }
    }
    return best;
}

// Counts an underflow when the current unit's decoding time has already passed.
void TMultiplexEngine_MPEGSystemBase::SendPacket(TMPEGPacketizerStream& stream, int64_t now) {
    if (const TMPEGPacketizer_AccessUnit* current = stream.CurrentAccessUnit())
        if (current->DTS + stream.TimeOffset < now)
            ++UnderflowCount;
    // The stamps belong to the first unit that begins in the packet. Stamps shorten the payload
    // where the header grows with them, so a unit may begin where only an unstamped packet
    // reaches: that packet then ends in front of it and the next one opens with it.
    const int64_t before = stream.TakenBytes();
    TMPEGPacketizer_AccessUnit* unit = stream.FindStampUnit(PacketPayload(stream, 0));
    int32_t kind = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    if (unit != nullptr) {
        kind = std::min<int32_t>(unit->TimestampKind, stream.TimestampMode);
        // Example for Super Video CD video: 2298 bytes fit unstamped and 2288 stamped. From 10000,
        // a unit at 12293 lies within the unstamped reach but not the stamped one, so this packet
        // goes out unstamped with PayloadLimit 2293, and the next packet starts with the unit.
        if (unit->Start < before + PacketPayload(stream, kind)) {
            pts = unit->PTS + stream.TimeOffset;
            dts = unit->DTS + stream.TimeOffset;
        } else {
            kind = 0;
            if (unit->Start > before)
                PayloadLimit = static_cast<int32_t>(unit->Start - before);
            unit = nullptr;
        }
    }
    const int32_t written = WritePacket(stream, kind, dts, pts, NextSCR());
    // PayloadLimit applies to this one packet only.
    PayloadLimit = INT32_MAX;
    // The unit counts as stamped only if the written payload actually reached its start.
    const bool stamped = unit != nullptr && unit->Start < before + written;
    if (stamped)
        unit->Stamped = true;
    int32_t header = 0;
    if (stream.StreamId == MPEGStreamId_PrivateStream1)
        header = 1 + stream.GetSubstreamHeaderSize();
    // Private stream 1 packets book their substream header bytes along with the payload.
    stream.BookPayload(written, header);
    PacketWritten(stream, stamped ? unit : nullptr);
}

// Loops until a stream lacks data or all streams are finished, so the caller must call again as
// more input arrives. Each round releases sent units, removes from the decoder buffers whatever is
// due by now, and sends one pack. With nothing to send, a variable-rate multiplex skips a pack and
// a constant-rate one writes padding; the clock advances either way.
void TMultiplexEngine_MPEGSystemBase::MultiplexStep() {
    std::lock_guard lock(Lock);
    if (TwoPass)
        return;
    for (;;) {
        PullSources();
        if (!AllStreamsReady() || AllStreamsFinished())
            return;
        if (!Multiplexing) {
            BeginMultiplex();
            if (TwoPass)
                return;
        }
        for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
            stream->ReleaseSentUnits();
        const int64_t now = ClockTicks();
        for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
            stream->RemoveFromBuffer(now);
        TMPEGPacketizerStream* stream = ChooseStream(now);
        if (stream == nullptr || PacketPayload(*stream, 0) <= 0) {
            if (VariableRate)
                SkipPack();
            else
                WritePaddingPack(MPEGStreamId_Padding, PackSize, NextSCR());
            continue;
        }
        SendPacket(*stream, now);
    }
}

// Zeroes the output and clock counters; TwoPass and the rates are left as they are.
void TMultiplexEngine_MPEGSystemBase::ResetForSecondPass() {
    Multiplexing = false;
    BytesOut = 0;
    ClockBytes = 0;
    PackCount = 0;
    UnderflowCount = 0;
    PatchMuxRate = false;
}

// The end code is written only if some pack was. The patched mux rate sums each stream's taken
// bytes × 8 / Clock and converts the total to 50-byte units, with a minimum of 1.
void TMultiplexEngine_MPEGSystemBase::FinishMultiplex() {
    if (BytesOut > 0)
        WriteEnd();
    if (PatchMuxRate && BytesOut > 0) {
        long double bitsPerSecond = 0;
        for (const std::unique_ptr<TMPEGPacketizerStream>& stream : Streams)
            if (stream->Clock > 0)
                bitsPerSecond += static_cast<long double>(stream->TakenBytes()) * 8 / stream->Clock;
        MuxRate = static_cast<int32_t>(std::max<long long>(1, std::llround(bitsPerSecond / 8 / 50)));
        MuxRateBytes = 50 * MuxRate;
        RewriteMuxRate();
    }
    if (UnderflowCount > 0)
        LogSystemEncoder(FormatErrorText("Multiplex buffer underflow!! packet: %d", {int64_t{UnderflowCount}}));
}

// Scans the whole output for start codes, writing the mux rate into every pack header and the rate
// bound into every system header. MuxRate 2570 (0xA0A) gives MPEG-2 bytes 00 28 2B and MPEG-1
// bytes 80 14 15.
void TMultiplexEngine_MPEGSystemBase::RewriteMuxRate() {
    if (Output == nullptr)
        return;
    SetProgressPhase(MPEGSystemEncoder_ProgressPhase_RewritingMuxRate);
    const uint32_t rate = static_cast<uint32_t>(MuxRate) & 0x3FFFFF;
    const uint8_t mpeg1Rate[3] = {static_cast<uint8_t>(0x80 | rate >> 15), static_cast<uint8_t>(rate >> 7),
                                  static_cast<uint8_t>((rate << 1 & 0xFE) | 1)};
    const uint8_t mpeg2Rate[3] = {static_cast<uint8_t>(rate >> 14), static_cast<uint8_t>(rate >> 6),
                                  static_cast<uint8_t>((rate << 2 & 0xFC) | 3)};
    RewriteTotal = Output->GetSize();
    TLargeCasheFilterStream cache(*Output);
    uint32_t window = 0xFFFFFFFF;
    int64_t packs = 0;
    uint8_t byte = 0;
    while (cache.Read(&byte, 1) == 1) {
        window = window << 8 | byte;
        // The window holds the last four bytes read, and a match is 00 00 01 followed by any code.
        // Resetting the window after a match keeps those bytes from starting another match.
        if ((window & 0xFFFFFF00) != 0x00000100)
            continue;
        const uint8_t code = static_cast<uint8_t>(window);
        window = 0xFFFFFFFF;
        const int64_t at = cache.Seek(0, soFromCurrent); // just after the start code
        uint8_t head[10] = {};
        if (code == MPEGStartCode_Pack) {
            if (cache.Read(head, 8) != 8)
                break;
            // MPEG-2 pack headers begin with bits 01 and MPEG-1 headers with 0010; the rate
            // follows 6 or 5 SCR bytes respectively.
            const bool mpeg2 = (head[0] & 0xC0) == 0x40;
            cache.Seek(at + (mpeg2 ? 6 : 5), soFromBeginning);
            cache.WriteBuffer(mpeg2 ? mpeg2Rate : mpeg1Rate, 3);
            // MPEG-2 headers end with a stuffing length in the low 3 bits of their last byte;
            // skipping that stuffing lets the scan resume after it.
            if (mpeg2) {
                uint8_t stuffing = 0;
                cache.Read(&stuffing, 1);
                cache.Seek(stuffing & 7, soFromCurrent);
            }
            if (++packs % 50 == 0) {
                RewritePosition = at;
                NotifySystemEncoder();
            }
        } else if (code == MPEGStartCode_SystemHeader) {
            if (cache.Read(head, 2) != 2)
                break;
            const int32_t length = head[0] << 8 | head[1];
            // The rate bound follows the 2-byte header length, with a marker bit on each side, as
            // in the MPEG-1 pack layout.
            cache.WriteBuffer(mpeg1Rate, 3);
            cache.Seek(at + 2 + length, soFromBeginning);
        } else if (code == MPEGStartCode_End) {
            continue; // a Video CD ends each stream; later packs follow
        } else if (code < 0xBC) {
            // Any other code below 0xBC is treated as an illegal system stream.
            throw EMPEGVideoEncoderError(MPEGError_IllegalSystemStream);
        } else {
            // Other packets are skipped whole by their 16-bit length.
            if (cache.Read(head, 2) != 2)
                break;
            cache.Seek(at + 2 + (head[0] << 8 | head[1]), soFromBeginning);
        }
    }
    // Flushes the cache's writes and moves the output back to its end.
    cache.Flush();
    Output->Seek(0, soFromEnd);
}

} // namespace quillset
