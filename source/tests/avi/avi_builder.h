// Small AVI files built byte by byte for the tests: RIFF AVI 1.0 with idx1 (absolute or
// relative offsets), OpenDML files of several RIFF chunks with super indexes, and the damage
// the reader must survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillset::testing {

inline std::string U16(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string U32(uint32_t v) { return U16(v) + U16(v >> 16); }
inline std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }

inline std::string Chunk(const std::string& id, const std::string& data) {
    std::string c = id + U32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2 != 0)
        c += '\0';
    return c;
}
inline std::string List(const std::string& type, const std::string& content, const std::string& id = "LIST") {
    return id + U32(static_cast<uint32_t>(content.size() + 4)) + type + content;
}

// A stream of the test files: video BGR24 (bottom-up) pictures or 16-bit stereo PCM.
struct TTestStream {
    bool Video = true;
    int32_t Width = 4;
    int32_t Height = 2;
    std::string Handler = "DIB ";
    uint32_t Compression = 0;
    uint16_t BitCount = 24;
    std::string ExtraStrl; // chunks appended to the strl list (vprp, indx)
};

inline std::string StreamList(const TTestStream& s, uint32_t length) {
    std::string strh = (s.Video ? std::string("vids") : std::string("auds")) + (s.Video ? s.Handler : std::string(4, '\0')) +
                       U32(0) + U32(0) + U32(0) + U32(1) + U32(s.Video ? 25 : 48000) + U32(0) + U32(length) +
                       U32(0) + U32(0xFFFFFFFF) + U32(s.Video ? 0 : 4) + U16(0) + U16(0) + U16(s.Width) +
                       U16(s.Height);
    std::string strf;
    if (s.Video) {
        const uint32_t image = static_cast<uint32_t>((s.Width * s.BitCount / 8 + 3) / 4 * 4 * s.Height);
        strf = U32(40) + U32(s.Width) + U32(s.Height) + U16(1) + U16(s.BitCount) + U32(s.Compression) + U32(image) +
               U32(0) + U32(0) + U32(0) + U32(0);
    } else {
        strf = U16(1) + U16(2) + U32(48000) + U32(192000) + U16(4) + U16(16) + U16(0);
    }
    return List("strl", Chunk("strh", strh) + Chunk("strf", strf) + s.ExtraStrl);
}

inline std::string MainHeader(uint32_t frames, uint32_t streams, uint32_t flags, int32_t width, int32_t height) {
    return Chunk("avih", U32(40000) + U32(0) + U32(0) + U32(flags) + U32(frames) + U32(0) + U32(streams) + U32(0) +
                             U32(width) + U32(height) + std::string(16, '\0'));
}

// One data chunk of the movi list.
struct TTestChunk {
    std::string Id; // "00db", "01wb", ...
    std::string Data;
    bool Key = true;
};

enum class TIdx1 { None, Absolute, Relative, Garbage };

// RIFF AVI 1.0: hdrl, optional JUNK before it, movi, idx1.
inline std::string BuildAVI(const std::vector<TTestStream>& streams, const std::vector<TTestChunk>& chunks,
                            TIdx1 idx1, bool hasIndexFlag = true, bool junkFirst = false) {
    uint32_t frames = 0;
    for (const auto& c : chunks)
        frames += c.Id.compare(2, 2, "wb") != 0 ? 1 : 0;
    std::string hdrl = MainHeader(frames, static_cast<uint32_t>(streams.size()), hasIndexFlag ? 0x10 : 0,
                                  streams.empty() ? 0 : streams[0].Width, streams.empty() ? 0 : streams[0].Height);
    for (const auto& s : streams)
        hdrl += StreamList(s, frames);
    const std::string junk = junkFirst ? Chunk("JUNK", std::string(30, 'j')) : "";
    std::string head = junk + List("hdrl", hdrl);
    const uint32_t moviType = static_cast<uint32_t>(12 + head.size() + 8); // position of "movi"
    std::string movi;
    std::string index;
    for (const auto& c : chunks) {
        const uint32_t relative = static_cast<uint32_t>(4 + movi.size());
        uint32_t offset = idx1 == TIdx1::Absolute ? moviType + relative : relative;
        if (idx1 == TIdx1::Garbage)
            offset = 0x01000000 + relative * 3;
        index += c.Id + U32(c.Key ? 0x10 : 0) + U32(offset) + U32(static_cast<uint32_t>(c.Data.size()));
        movi += Chunk(c.Id, c.Data);
    }
    std::string body = head + List("movi", movi);
    if (idx1 != TIdx1::None)
        body += Chunk("idx1", index);
    return List("AVI ", body, "RIFF");
}

// A distinct BGR24 picture (bottom-up rows, no padding needed for width 4).
inline std::string TestPicture(int frame, int32_t width = 4, int32_t height = 2) {
    std::string p(static_cast<size_t>(width * height * 3), '\0');
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<char>(frame * 16 + static_cast<int>(i));
    return p;
}

// OpenDML: video frames split over RIFF AVI and RIFF AVIX, each movi followed by its standard
// index, and a super index in the stream header list pointing at both.
inline std::string BuildOpenDML(int framesPerRiff, int riffs) {
    const TTestStream video;
    const int frames = framesPerRiff * riffs;
    const size_t superSize = 24 + 16 * static_cast<size_t>(riffs);
    auto hdrlFor = [&](const std::string& indx) {
        TTestStream s = video;
        s.ExtraStrl = Chunk("indx", indx);
        return List("hdrl", MainHeader(static_cast<uint32_t>(framesPerRiff), 1, 0x10, 4, 2) +
                                StreamList(s, static_cast<uint32_t>(frames)) +
                                List("odml", Chunk("dmlh", U32(static_cast<uint32_t>(frames)) + std::string(244, '\0'))));
    };
    const size_t hdrlSize = hdrlFor(std::string(superSize, '\0')).size();

    std::string file;
    std::string superEntries;
    for (int r = 0; r < riffs; ++r) {
        const size_t riffStart = file.size();
        const std::string head = r == 0 ? std::string(hdrlSize, '\0') : "";
        // movi content: the frames, then the standard index of this RIFF.
        const size_t moviData = riffStart + 12 + head.size() + 12; // first chunk header
        std::string movi;
        std::string entries;
        for (int f = 0; f < framesPerRiff; ++f) {
            const std::string data = TestPicture(r * framesPerRiff + f);
            const uint64_t dataPosition = moviData + movi.size() + 8;
            entries += U32(static_cast<uint32_t>(dataPosition - riffStart)) + U32(static_cast<uint32_t>(data.size()));
            movi += Chunk("00db", data);
        }
        const uint64_t ixPosition = moviData + movi.size();
        const std::string ix = U16(2) + std::string(1, '\0') + std::string(1, '\1') +
                               U32(static_cast<uint32_t>(framesPerRiff)) + "00db" + U64(riffStart) + U32(0) + entries;
        movi += Chunk("ix00", ix);
        superEntries += U64(ixPosition) + U32(static_cast<uint32_t>(ix.size() + 8)) +
                        U32(static_cast<uint32_t>(framesPerRiff));
        file += List(r == 0 ? "AVI " : "AVIX", head + List("movi", movi), "RIFF");
    }
    const std::string indx = U16(4) + std::string(1, '\0') + std::string(1, '\0') + U32(static_cast<uint32_t>(riffs)) +
                             "00db" + std::string(12, '\0') + superEntries;
    const std::string hdrl = hdrlFor(indx);
    file.replace(12, hdrl.size(), hdrl);
    return file;
}

} // namespace quillset::testing
