// Where the bits of an MPEG-1/MPEG-2 video elementary stream go, and what they buy: per picture
// type the mean size and luminance PSNR, and per macroblock kind (intra, forward, backward,
// bidirectional, skipped; frame or field prediction; frame or field DCT) the share of the
// macroblocks, the share of the bits, the bits per macroblock, the mean quantiser scale and the
// luminance PSNR of those macroblocks. Works on any encoder's stream, so that two encoders can be
// compared on the same clip (video_compare.sh --stats).
//
//   video_stream_stats STREAM SOURCE.y4m DECODED.yuv
//
// DECODED.yuv holds the stream's pictures decoded in display order from its first picture as raw
// 4:2:0 (ffmpeg -i STREAM -f rawvideo -pix_fmt yuv420p DECODED.yuv); SOURCE.y4m the source, the
// same pictures in the same order.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "encoder/tests/video/syntax/syntax_test_decoder.h"
#include "stream/file_stream.h"

using namespace quillset;
using namespace quillset::syntax_test;

namespace {

// Totals for one macroblock kind within one picture type. Bits, quantiser scale and squared error
// are sums; the report divides each by Count when it prints.
struct TKindSums {
    int64_t Count = 0;
    int64_t Bits = 0;
    int64_t Quantiser = 0;
    double Sse = 0.0;
};

// Bits spans each picture from its start code to the end of its data, headers included, while
// MacroblockBits sums only the macroblocks' own bits, which is what the bits% column divides by.
// Kinds is ordered by name, so the table rows print alphabetically.
struct TTypeSums {
    int64_t Pictures = 0;
    int64_t Bits = 0;
    double PsnrSum = 0.0;
    int64_t Macroblocks = 0;
    int64_t MacroblockBits = 0;
    std::map<std::string, TKindSums> Kinds;
};

// A luminance plane source: whole frames of a YUV4MPEG2 file or a raw 4:2:0 file.
class TLumaFrames {
public:
    // Opening fails with an exception. For a y4m file the first line, the stream header, is
    // consumed here so that Frame starts at the first frame tag.
    TLumaFrames(const char* name, int32_t width, int32_t height, bool y4m) : File(name, std::ios::binary),
        Width(width), Height(height), Y4M(y4m) {
        if (!File)
            throw std::runtime_error(std::string("cannot open ") + name);
        if (Y4M) {
            std::string header;
            std::getline(File, header);
        }
    }
    // Frame `index` (read in order; frames are cached as they are read).
    const std::vector<uint8_t>& Frame(size_t index) {
        // Frames are read strictly in order and all kept, so asking for index 10 first reads and
        // caches frames 0 to 10; memory grows with the highest index asked for.
        while (Frames.size() <= index) {
            // Each y4m frame is preceded by its own tag line, which is read and discarded.
            if (Y4M) {
                std::string tag;
                std::getline(File, tag);
            }
            std::vector<uint8_t> luma(static_cast<size_t>(Width) * Height);
            File.read(reinterpret_cast<char*>(luma.data()), static_cast<std::streamsize>(luma.size()));
            // Skips both chroma planes, which together hold half the luma size in 4:2:0; for 720 x
            // 480 that is 172800 bytes.
            File.ignore(static_cast<std::streamsize>(luma.size() / 2));
            // A short read of either the luma or the skipped chroma sets the fail state, so a file
            // with fewer frames than the stream throws instead of yielding a partial plane.
            if (!File)
                throw std::runtime_error("picture source ended early");
            Frames.push_back(std::move(luma));
        }
        return Frames[index];
    }

private:
    std::ifstream File;
    int32_t Width, Height;
    bool Y4M;
    std::vector<std::vector<uint8_t>> Frames;
};

// Skipped macroblocks keep the bare label "skipped". Otherwise the direction comes from the flags:
// both give bidir, forward alone gives forward, anything else gives backward. In P pictures (type
// 2), a coded frame-predicted macroblock whose first vector is zero becomes forward(0). Suffixes
// then mark field prediction, and either no coded blocks or field DCT.
std::string KindOf(const TDecodedMacroblock& mb, int32_t codingType) {
    if (mb.Intra)
        return mb.FieldDCT ? "intra fieldDCT" : "intra";
    std::string kind = mb.Skipped ? "skipped" : "";
    if (!mb.Skipped) {
        const uint32_t d = mb.Directions;
        kind = d == (MBInfoFlag_Forward | MBInfoFlag_Backward) ? "bidir" : (d & MBInfoFlag_Forward ? "forward" : "backward");
        if (codingType == 2 && mb.Pattern != 0 && mb.Vectors[0][0].MvX == 0 && mb.Vectors[0][0].MvY == 0 && !mb.Field)
            kind = "forward(0)";
        kind += mb.Field ? " fieldPred" : "";
        kind += mb.Pattern == 0 ? " noCoef" : (mb.FieldDCT ? " fieldDCT" : "");
    }
    return kind;
}

// Squared luma error of the 16 x 16 block at (x0, y0). Both planes use width as the row stride,
// and the caller keeps the block inside the picture.
double Sse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width, int32_t x0, int32_t y0) {
    double sum = 0.0;
    for (int32_t y = y0; y < y0 + 16; ++y)
        for (int32_t x = x0; x < x0 + 16; ++x) {
            const double d = static_cast<double>(a[static_cast<size_t>(y) * width + x]) - b[static_cast<size_t>(y) * width + x];
            sum += d * d;
        }
    return sum;
}

// A zero error gives 99 dB instead of infinity. For example, an SSE of 65025 over 256 samples
// gives 10·log10(256) ≈ 24.08 dB.
double Psnr(double sse, double samples) {
    return sse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STREAM SOURCE.y4m DECODED.yuv\n", argv[0]);
        return 2;
    }
    try {
        TLargeFileStream input(argv[1], FILE_ATTRIBUTE_NORMAL, fmOpenRead | fmShareDenyNone);
        TLargeBitStreamReader reader(&input);
        TSyntaxTestDecoder decoder(reader);
        TStreamLayout layout;
        std::unique_ptr<TLumaFrames> source, decoded;
        int32_t width = 0, height = 0;
        std::array<TTypeSums, 4> types{};
        int64_t gopBase = 0, gopPictures = 0, headerBits = 0;
        int64_t lastEnd = 0;
        // Loops until NextStartCode returns 0. Sequence, GOP and picture start codes are parsed;
        // any other code is passed over by fetching the next one.
        for (uint32_t code = decoder.NextStartCode(); code != 0;) {
            if (code == 0x000001B3) {
                const TDecodedSequenceHeader h = decoder.ReadSequenceHeader();
                width = h.Width;
                height = h.Height;
                layout.Mpeg2 = h.HasSequenceExtension;
                // Interlaced MPEG-2 rounds the height up to whole macroblock pairs: 480 lines give
                // 2·15 = 30 rows, and 488 give 2·16 = 32 where progressive would give 31.
                layout.MBWidth = (width + 15) / 16;
                layout.MBHeight = layout.Mpeg2 && !h.ProgressiveSequence ? 2 * ((height + 31) / 32) : (height + 15) / 16;
                // Chroma format 2 gives 8 blocks per macroblock; any other value gives 6.
                layout.Blocks = h.ChromaFormat == 2 ? 8 : 6;
                // The frame files are opened once, at the first sequence header and with its size.
                // Later sequence headers change the layout but not the readers.
                if (!source) {
                    source = std::make_unique<TLumaFrames>(argv[2], width, height, true);
                    decoded = std::make_unique<TLumaFrames>(argv[3], width, height, false);
                }
            } else if (code == 0x000001B8) {
                decoder.ReadGOPHeader();
                // Temporal references count from each GOP header, so a picture's display index is
                // the number of pictures in earlier GOPs plus its reference.
                gopBase += gopPictures;
                gopPictures = 0;
            } else if (code == 0x00000100) {
                // The picture start code has already been read, so 32 bits are subtracted to make
                // the picture's size include it.
                const int64_t pictureStart = reader.GetBitsRead() - 32;
                const TDecodedPictureHeader p = decoder.ReadPictureHeader();
                const std::vector<TDecodedMacroblock> mbs = decoder.ReadPictureData(layout, p);
                const int64_t pictureBits = reader.GetBitsRead() - pictureStart;
                // Bits between the previous picture's end and this start code, such as sequence
                // and GOP headers, are added to headerBits rather than to any picture.
                headerBits += pictureStart - lastEnd;
                lastEnd = reader.GetBitsRead();
                ++gopPictures;
                const size_t display = static_cast<size_t>(gopBase + p.TemporalReference);
                const std::vector<uint8_t>& src = source->Frame(display);
                const std::vector<uint8_t>& dec = decoded->Frame(display);
                // Coding type masked to two bits: 1 is I, 2 is P, 3 is B. Any type that masks to 0
                // lands in slot 0, which the report skips.
                TTypeSums& t = types[static_cast<size_t>(p.CodingType & 3)];
                ++t.Pictures;
                t.Bits += pictureBits;
                double pictureSse = 0.0;
                for (const TDecodedMacroblock& mb : mbs) {
                    const int32_t x = 16 * (mb.Address % layout.MBWidth), y = 16 * (mb.Address / layout.MBWidth);
                    // Macroblocks crossing the picture edge count toward neither error nor kinds;
                    // at height 488, the whole row starting at y = 480 is dropped.
                    if (x + 16 > width || y + 16 > height)
                        continue;
                    const double sse = Sse(src, dec, width, x, y);
                    pictureSse += sse;
                    TKindSums& k = t.Kinds[KindOf(mb, p.CodingType)];
                    ++k.Count;
                    k.Bits += mb.Bits;
                    k.Quantiser += QuantiserScale(mb.Quantiser, p.QScaleType != 0);
                    k.Sse += sse;
                    ++t.Macroblocks;
                    t.MacroblockBits += mb.Bits;
                }
                // Samples cover whole macroblocks only (720 x 488 counts 720 x 480). The mean PSNR
                // averages the per-picture values, not the pooled error.
                t.PsnrSum += Psnr(pictureSse, static_cast<double>(width / 16 * 16) * (height / 16 * 16));
                // After picture data, the loop continues only if PeekStartCode reports another
                // start code; otherwise code becomes 0 and the loop ends.
                code = decoder.PeekStartCode() ? decoder.NextStartCode() : 0;
                continue;
            }
            code = decoder.NextStartCode();
        }
        const char* names[4] = {"?", "I", "P", "B"};
        for (size_t i = 1; i < 4; ++i) {
            const TTypeSums& t = types[i];
            if (t.Pictures == 0)
                continue;
            std::printf("%s pictures: %lld, %.1f KB each, mean PSNR-Y %.2f dB\n", names[i], static_cast<long long>(t.Pictures),
                        t.Bits / 8.0 / 1000.0 / t.Pictures, t.PsnrSum / t.Pictures);
            std::printf("  %-28s %7s %7s %9s %6s %8s\n", "kind", "mbs%", "bits%", "bits/mb", "qscale", "PSNR-Y");
            // A kind only exists once a macroblock has been counted, so Count and Macroblocks are
            // nonzero here. Each macroblock's PSNR uses 256 luma samples.
            for (const auto& [name, k] : t.Kinds)
                std::printf("  %-28s %7.2f %7.2f %9.1f %6.2f %8.2f\n", name.c_str(), 100.0 * k.Count / t.Macroblocks,
                            100.0 * k.Bits / std::max<int64_t>(1, t.MacroblockBits), static_cast<double>(k.Bits) / k.Count,
                            static_cast<double>(k.Quantiser) / k.Count, Psnr(k.Sse, 256.0 * k.Count));
        }
        // Exit status is 0 on success, 2 for bad arguments and 1 for any exception.
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
