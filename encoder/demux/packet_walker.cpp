/*
 * Walks an MPEG system or program stream one start code at a time, parsing pack headers, system
 * headers and packet headers. Each call to Next hands out one packet or one system header.
 * Position mirrors the stream offset and advances with each full read or successful seek, so
 * PacketPosition and PayloadPosition are file offsets. Pack headers set Version, which picks the
 * MPEG-1 or MPEG-2 parser for the packets that follow. Restart moves the walk to any offset where
 * a start code begins and clears the end and failure flags.
 */
#include "encoder/demux/packet_walker.h"

namespace quillset {

// 33 bits from five bytes: 3 bits of the first byte, then 8, 7, 8 and 7 bits; the shifts drop the
// marker bit after each group.
int64_t ReadTimestamp(const uint8_t* p) {
    return static_cast<int64_t>(p[0] >> 1 & 0x07) << 30 | static_cast<int64_t>(p[1]) << 22 |
           static_cast<int64_t>(p[2] >> 1) << 15 | static_cast<int64_t>(p[3]) << 7 | static_cast<int64_t>(p[4] >> 1);
}

namespace {

// Stream ids of ISO/IEC 13818-1 whose packets carry no PES header fields after the length.
bool HasNoPESHeader(uint8_t id) {
    return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
           id == 0xFF;
}

// Zero bytes allowed between an end code and the pack that follows it.
constexpr int32_t kEndCodeGap = 4096;

} // namespace

// Seeks first, so the next search begins at position with Position already known.
void TMPEGPacketWalker::Restart(int64_t position, int32_t version) {
    Stream.Seek(position, soFromBeginning);
    Position = position;
    PositionKnown = true;
    Version = version;
    Failed = false;
    Ended = false;
}

// Returns false so that a parser can write return Fail().
bool TMPEGPacketWalker::Fail() {
    Failed = true;
    Ended = true;
    return false;
}

// Loops over short reads; Position advances only when all count bytes have arrived.
bool TMPEGPacketWalker::ReadBytes(uint8_t* data, int32_t count) {
    int32_t got = 0;
    while (got < count) {
        const int32_t n = Stream.Read(data + got, count - got);
        if (n <= 0)
            return false;
        got += n;
    }
    Position += count;
    return true;
}

// Moves by seeking. A seek that lands anywhere but the target counts as failure and leaves
// Position unchanged.
bool TMPEGPacketWalker::Skip(int64_t count) {
    if (count <= 0)
        return true;
    const int64_t target = Position + count;
    if (Stream.Seek(target, soFromBeginning) != target)
        return false;
    Position = target;
    return true;
}

bool TMPEGPacketWalker::NextStartCode(uint8_t& code) {
    // The walker starts wherever the stream stands, so the offset is queried once, before the
    // first read.
    if (!PositionKnown) {
        Position = Stream.Seek(0, soFromCurrent);
        PositionKnown = true;
    }
    uint8_t b[4];
    if (!ReadBytes(b, 4))
        return false;
    // Slides a four-byte window one byte at a time until it holds 00 00 01 plus the code byte.
    while (!(b[0] == 0 && b[1] == 0 && b[2] == 1)) {
        b[0] = b[1];
        b[1] = b[2];
        b[2] = b[3];
        if (!ReadBytes(b + 3, 1))
            return false;
    }
    code = b[3];
    return true;
}

bool TMPEGPacketWalker::PacksFollow() {
    // A look-ahead only: the stream and Position are restored before returning.
    const int64_t resume = Position;
    uint8_t b = 0;
    int32_t zeros = 0;
    // Counts up to kEndCodeGap zeros after the end code; b ends on the first nonzero byte.
    while (ReadBytes(&b, 1) && b == 0 && zeros < kEndCodeGap)
        ++zeros;
    uint8_t rest[3] = {};
    // Needs at least two zeros and then 01 BA. For example, 00 00 01 BA right after the end code
    // gives zeros 2, b 1 and true.
    const bool follow = b == 1 && zeros >= 2 && ReadBytes(rest, 1) && rest[0] == 0xBA;
    Stream.Seek(resume, soFromBeginning);
    Position = resume;
    return follow;
}

bool TMPEGPacketWalker::ReadMPEG1Header(int32_t& left) {
    uint8_t b = 0;
    // Stuffing.
    do {
        // left counts the packet bytes not yet consumed; 0xFF bytes are stuffing, and a packet of
        // nothing else is accepted.
        if (left <= 0)
            return true; // nothing but stuffing
        if (!ReadBytes(&b, 1))
            return Fail();
        --left;
    } while (b == 0xFF);
    // 01 in the top bits starts the two-byte STD buffer field; b then holds the byte after that
    // field.
    if ((b & 0xC0) == 0x40) { // STD buffer field
        uint8_t skip = 0;
        if (left < 2 || !ReadBytes(&skip, 1) || !ReadBytes(&b, 1))
            return Fail();
        left -= 2;
    }
    // 0010 in the top bits means a PTS alone (5 bytes with b), and 0011 a PTS and DTS (10 bytes).
    // Without either, the byte must be 0x0F.
    if ((b & 0xF0) == 0x20 || (b & 0xF0) == 0x30) {
        const int32_t more = (b & 0xF0) == 0x20 ? 4 : 9;
        uint8_t t[10];
        t[0] = b;
        if (left < more || !ReadBytes(t + 1, more))
            return Fail();
        left -= more;
        PTS = ReadTimestamp(t);
        if (more == 9)
            DTS = ReadTimestamp(t + 5);
        return true;
    }
    if (b != 0x0F)
        return Fail();
    return true;
}

bool TMPEGPacketWalker::ReadMPEG2Header(int32_t& left) {
    uint8_t h[3];
    // Three fixed bytes: the 10 marker bits, the flags, and the count of header bytes that follow.
    if (left < 3 || !ReadBytes(h, 3))
        return Fail();
    left -= 3;
    if ((h[0] & 0xC0) != 0x80)
        return Fail();
    int32_t headerData = h[2];
    if (headerData > left)
        return Fail();
    const int32_t flags = h[1] >> 6;
    uint8_t t[10];
    // PTS_DTS_flags 2 means a 5-byte PTS and 3 means PTS and DTS in 10 bytes. Any header bytes
    // left after that are skipped unread.
    if (flags == 2 || flags == 3) {
        const int32_t count = flags == 2 ? 5 : 10;
        if (headerData < count || !ReadBytes(t, count))
            return Fail();
        PTS = ReadTimestamp(t);
        if (flags == 3)
            DTS = ReadTimestamp(t + 5);
        headerData -= count;
        left -= count;
    }
    if (!Skip(headerData))
        return Fail();
    left -= headerData;
    return true;
}

TMPEGPacketWalker::TEvent TMPEGPacketWalker::Next() {
    while (!Ended) {
        uint8_t code = 0;
        if (!NextStartCode(code)) {
            Ended = true;
            break;
        }
        if (code == 0xBA) {
            uint8_t b = 0;
            if (!ReadBytes(&b, 1)) {
                Ended = true;
                break;
            }
            // 01 in the top bits marks an MPEG-2 pack header, whose 9 remaining fixed bytes are
            // skipped. Any other byte of 0x20 or more is taken as MPEG-1, with 7 more bytes.
            if ((b & 0xC0) == 0x40) {
                Version = 2;
                if (!Skip(9)) {
                    Ended = true;
                    break;
                }
            } else if (b >= 0x20) {
                Version = 1;
                if (!Skip(7)) {
                    Ended = true;
                    break;
                }
            }
            continue;
        }
        // An end code ends the walk unless packs follow it.
        if (code == 0xB9) {
            if (PacksFollow())
                continue;
            Ended = true;
            break;
        }
        uint8_t lengthBytes[2];
        // A code below 0xBB is no packet or system header, so the walk stops as failed.
        if (code < 0xBB) {
            Fail();
            break;
        }
        if (!ReadBytes(lengthBytes, 2)) {
            Ended = true;
            break;
        }
        // The 16-bit length counts every byte after the length field, header and payload alike,
        // and the header parsers consume from it.
        int32_t left = lengthBytes[0] << 8 | lengthBytes[1];
        if (code == 0xBB) {
            SystemHeader.resize(static_cast<size_t>(left));
            if (!ReadBytes(SystemHeader.data(), left)) {
                Ended = true;
                break;
            }
            return Event_SystemHeader;
        }
        StreamId = code;
        // Back past the four-byte start code and the two length bytes.
        PacketPosition = Position - 6;
        PTS = -1;
        DTS = -1;
        // Before any pack Version is 0, so packets are parsed as MPEG-1. In MPEG-1 a packet of
        // stream 0xBF has no header fields.
        if (Version == 2) {
            if (!HasNoPESHeader(code) && !ReadMPEG2Header(left))
                break;
        } else if (code != 0xBF) {
            if (!ReadMPEG1Header(left))
                break;
        }
        // A packet with no payload left, such as pure stuffing, is passed over.
        if (left <= 0)
            continue;
        PayloadPosition = Position;
        Payload.resize(static_cast<size_t>(left));
        if (!ReadBytes(Payload.data(), left)) {
            Fail();
            break;
        }
        return Event_Packet;
    }
    return Event_End;
}

} // namespace quillset
