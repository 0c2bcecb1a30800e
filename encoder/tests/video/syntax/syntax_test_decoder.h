// A small video elementary stream parser for the syntax tests: it reads headers and macroblocks
// back with the decoding rules of ISO/IEC 13818-2 (motion vector reconstruction, skipped
// macroblocks, DC prediction, both escapes) so that tests can compare what was written with
// what a decoder sees.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/video/macroblock_info.h"
#include "encoder/video/syntax/scan_tables.h"
#include "encoder/video/syntax/vlc_tables.h"
#include "stream/bit_stream_reader.h"

namespace quillset::syntax_test {

// Holds the fields as read from the header. When a sequence extension follows, Width, Height,
// BitRateValue and VBVBufferSizeValue also receive their high bits from it, so they end up as full
// values.
struct TDecodedSequenceHeader {
    int32_t Width = 0, Height = 0, AspectRatio = 0, FrameRateCode = 0;
    int32_t BitRateValue = 0; // including the MPEG-2 extension bits
    int32_t VBVBufferSizeValue = 0;
    int32_t ConstrainedParameters = 0;
    bool LoadIntra = false, LoadNonIntra = false;
    std::array<uint8_t, 64> IntraMatrix{}, NonIntraMatrix{}; // raster order
    bool HasSequenceExtension = false;
    // ChromaFormat stays at its default of 1 when no sequence extension is present.
    int32_t ProfileAndLevel = 0, ProgressiveSequence = 0, ChromaFormat = 1, LowDelay = 0;
    bool HasDisplayExtension = false;
    int32_t VideoFormat = 0, ColourPrimaries = 0, TransferCharacteristics = 0, MatrixCoefficients = 0;
    int32_t DisplayWidth = 0, DisplayHeight = 0;
    // Only one block is kept: each later user data block after the header replaces the earlier
    // one.
    std::vector<uint8_t> UserData; // bytes after the user data start code
};

struct TDecodedGOPHeader {
    int32_t Hours = 0, Minutes = 0, Seconds = 0, Pictures = 0;
    int32_t DropFrame = 0, ClosedGOP = 0, BrokenLink = 0;
};

// FCode[s][t] is indexed by direction (0 forward, 1 backward) and then by component (0 horizontal,
// 1 vertical). FramePredFrameDct and ProgressiveFrame default to 1, so a picture without a coding
// extension decodes with frame prediction and frame DCT only.
struct TDecodedPictureHeader {
    int32_t TemporalReference = 0, CodingType = 0, VBVDelay = 0;
    int32_t ForwardFCode = 0, BackwardFCode = 0; // picture header fields (MPEG-1 meaning)
    bool HasCodingExtension = false;
    int32_t FCode[2][2] = {};
    int32_t IntraDCPrecision = 0, PictureStructure = 0, TopFieldFirst = 0, FramePredFrameDct = 1;
    int32_t ConcealmentVectors = 0, QScaleType = 0, IntraVlcFormat = 0, AlternateScan = 0;
    int32_t RepeatFirstField = 0, Chroma420Type = 0, ProgressiveFrame = 1, CompositeDisplay = 0;
    // Holds one entry per user data start code after the picture header, in stream order.
    std::vector<std::vector<uint8_t>> UserData;
};

// A macroblock as decoded or, when Skipped, as inferred from the predictors that were in force at
// that point in the slice.
struct TDecodedMacroblock {
    int32_t Address = 0;
    bool Skipped = false;
    bool Intra = false;
    uint32_t Directions = 0; // MBInfoFlag_Forward / _Backward
    bool Field = false;      // field prediction
    bool FieldDCT = false;
    int32_t Quantiser = 0;   // quantiser_scale_code in force
    // For frame prediction only index 0 is filled; for field prediction both are filled, each with
    // its own FieldSelect.
    TMBVectorPair Vectors[2]{}; // per direction; field vectors with field-row MvY
    // Block b owns bit Blocks-1-b, so block 0 is the most significant bit. Intra macroblocks get
    // all ones (0x3F for 6 blocks), while skipped macroblocks keep 0.
    uint32_t Pattern = 0;
    std::vector<int16_t> Levels; // blocks x 64, transposed storage; intra DC as an absolute level
    int32_t Bits = 0;            // from the address increment to the last block (0 when skipped)
};

// Facts about the whole picture that the slice parser cannot read from the slice data itself.
struct TStreamLayout {
    // Selects the escape format: a 12-bit level for MPEG-2, or the MPEG-1 8- or 16-bit level.
    bool Mpeg2 = true;
    int32_t MBWidth = 0, MBHeight = 0;
    // Either 6 or 8. With 8, two raw pattern bits follow the coded_block_pattern VLC.
    int32_t Blocks = 6;
    bool ExtendedSliceRows = false; // vertical size above 2800
};

// Callers read a start code with NextStartCode and then call the matching reader. PMV, DCPred,
// Quantiser and PrevDirections carry over from macroblock to macroblock within a slice, and each
// slice header resets them.
class TSyntaxTestDecoder {
public:
    explicit TSyntaxTestDecoder(TLargeBitStreamReader& reader) : Reader(reader) {}

    // Skips to the next start code and reads it; 0 at the end of the stream.
    uint32_t NextStartCode() {
        // Start codes are byte aligned, so the search steps one byte at a time from the next byte
        // boundary.
        Reader.ByteAlign();
        while (!Reader.IsAtEnd()) {
            if (Reader.PeekBits(24) == 0x000001)
                return Reader.GetBits(32);
            Reader.SkipBits(8);
        }
        return 0;
    }
    // Unlike NextStartCode, this leaves the 32-bit code unread so the caller can dispatch on it;
    // bytes before the code are still consumed.
    uint32_t PeekStartCode() {
        Reader.ByteAlign();
        while (!Reader.IsAtEnd() && Reader.PeekBits(24) != 0x000001)
            Reader.SkipBits(8);
        return Reader.IsAtEnd() ? 0 : Reader.PeekBits(32);
    }

    uint32_t Get(int32_t bits) { return Reader.GetBits(bits); }

    // Reads a fixed field and throws with `what` in the message when its value differs, for
    // example a marker bit read as 0.
    void Expect(int32_t count, uint32_t value, const char* what) {
        if (Reader.GetBits(count) != value)
            throw std::runtime_error(std::string("bad ") + what);
    }

    // After 0x000001B3: the header, then its extensions and user data up to the next other code.
    TDecodedSequenceHeader ReadSequenceHeader();
    // After 0x000001B8.
    TDecodedGOPHeader ReadGOPHeader();
    // After 0x00000100: header, coding extension and user data.
    TDecodedPictureHeader ReadPictureHeader();
    // The slices of a picture up to the next non-slice start code: every macroblock address
    // once, skipped ones filled in as a decoder infers them.
    std::vector<TDecodedMacroblock> ReadPictureData(const TStreamLayout& layout, const TDecodedPictureHeader& picture);

    // Generic VLC decode against a code table (entries with Length 0 are ignored); returns the
    // index or throws.
    template <size_t N>
    size_t DecodeVlc(const std::array<TVlcCode, N>& table, const char* what) {
        // Takes the first entry whose code matches the next Length bits. The returned table
        // position is the decoded value itself: a magnitude, a size, an increment or a flag set.
        for (size_t i = 0; i < N; ++i) {
            const TVlcCode c = table[i];
            if (c.Length != 0 && Reader.PeekBits(c.Length) == c.Code) {
                Reader.SkipBits(c.Length);
                return i;
            }
        }
        throw std::runtime_error(std::string("no code for ") + what);
    }

private:
    // Called right after a user data start code has been read, so it starts byte aligned. It stops
    // before the next prefix without consuming it, or at the end of the stream.
    std::vector<uint8_t> ReadUserDataBytes() {
        std::vector<uint8_t> bytes;
        while (!Reader.IsAtEnd() && Reader.PeekBits(24) != 0x000001)
            bytes.push_back(static_cast<uint8_t>(Reader.GetBits(8)));
        return bytes;
    }

    int32_t DecodeMotionCode() {
        // The table index is the magnitude. A non-zero magnitude is followed by a sign bit, where
        // 1 means negative.
        const size_t magnitude = DecodeVlc(kMotionCodeCodes, "motion_code");
        if (magnitude == 0)
            return 0;
        return Reader.GetBits(1) ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    }

    // ISO/IEC 13818-2, 7.6.3.1.
    int32_t DecodeComponent(int32_t predictor, int32_t fCode) {
        // Example: fCode 3 gives rSize 2 and f 4. Motion code -2 with residual 1 gives delta
        // -((2-1)*4+1+1) = -6. Predictor 60 plus delta 6 gives 66, which is above 63, so the
        // result wraps to 66-128 = -62; results stay in [-16f, 16f-1].
        const int32_t rSize = fCode - 1;
        const int32_t f = 1 << rSize;
        const int32_t code = DecodeMotionCode();
        int32_t delta = code;
        // With f equal to 1 there are no residual bits, and the motion code is the delta itself.
        if (f != 1 && code != 0) {
            const int32_t residual = static_cast<int32_t>(Reader.GetBits(rSize));
            delta = ((code < 0 ? -code : code) - 1) * f + residual + 1;
            if (code < 0)
                delta = -delta;
        }
        int32_t v = predictor + delta;
        if (v < -16 * f)
            v += 32 * f;
        else if (v > 16 * f - 1)
            v -= 32 * f;
        return v;
    }

    void DecodeVectors(int32_t s, bool field, const int32_t (&fCode)[2][2], TMBVectorPair& out);
    void DecodeBlock(const TStreamLayout& layout, const TDecodedPictureHeader& picture, bool intra, int32_t index,
                     int16_t* levels);
    void DecodeMacroblock(const TStreamLayout& layout, const TDecodedPictureHeader& picture, TDecodedMacroblock& mb);

    TLargeBitStreamReader& Reader;
    // PMV[r][s][t]: r is the first or second vector of field prediction, s the direction and t the
    // component. Vertical values of field vectors are stored doubled.
    int32_t PMV[2][2][2] = {};
    // One predictor each for luminance, first chrominance and second chrominance. Resets set them
    // to 0, so decoded DC levels count from that reset value.
    int32_t DCPred[3] = {};
    // The quantiser_scale_code in force, set by each slice header and by every macroblock that
    // carries the quant flag.
    int32_t Quantiser = 0;
    // Directions of the last decoded macroblock, set to 0 after an intra macroblock or a slice
    // header. A skipped B macroblock reuses them.
    uint32_t PrevDirections = 0;
};

inline TDecodedSequenceHeader TSyntaxTestDecoder::ReadSequenceHeader() {
    TDecodedSequenceHeader h;
    // Fields are read in bitstream order, and each Get consumes its bits, so reordering these
    // reads would misread every later field.
    h.Width = static_cast<int32_t>(Get(12));
    h.Height = static_cast<int32_t>(Get(12));
    h.AspectRatio = static_cast<int32_t>(Get(4));
    h.FrameRateCode = static_cast<int32_t>(Get(4));
    h.BitRateValue = static_cast<int32_t>(Get(18));
    Expect(1, 1, "sequence marker");
    h.VBVBufferSizeValue = static_cast<int32_t>(Get(10));
    h.ConstrainedParameters = static_cast<int32_t>(Get(1));
    h.LoadIntra = Get(1) != 0;
    // Matrices arrive in zigzag order. kZigzagScanRaster gives each scan position's raster index,
    // so the stored arrays end up in raster order.
    if (h.LoadIntra)
        for (uint8_t raster : kZigzagScanRaster)
            h.IntraMatrix[raster] = static_cast<uint8_t>(Get(8));
    h.LoadNonIntra = Get(1) != 0;
    if (h.LoadNonIntra)
        for (uint8_t raster : kZigzagScanRaster)
            h.NonIntraMatrix[raster] = static_cast<uint8_t>(Get(8));
    // Consumes extensions and user data until some other start code appears, such as a GOP or
    // picture code. That code is left unread for the caller.
    for (;;) {
        const uint32_t code = PeekStartCode();
        if (code == 0x000001B5) {
            NextStartCode();
            const uint32_t id = Get(4);
            if (id == 1) {
                h.HasSequenceExtension = true;
                h.ProfileAndLevel = static_cast<int32_t>(Get(8));
                h.ProgressiveSequence = static_cast<int32_t>(Get(1));
                h.ChromaFormat = static_cast<int32_t>(Get(2));
                // The extension supplies the high bits: a 12-bit width of 1920 with extension bits
                // 1 becomes 1920 | 4096 = 6016.
                h.Width |= static_cast<int32_t>(Get(2)) << 12;
                h.Height |= static_cast<int32_t>(Get(2)) << 12;
                // Adds 12 high bits above the 18 bits read from the header.
                h.BitRateValue |= static_cast<int32_t>(Get(12)) << 18;
                Expect(1, 1, "extension marker");
                h.VBVBufferSizeValue |= static_cast<int32_t>(Get(8)) << 10;
                h.LowDelay = static_cast<int32_t>(Get(1));
                // The 2-bit frame_rate_extension_n and the 5-bit frame_rate_extension_d are read
                // as one 7-bit field, which must be 0.
                Expect(7, 0, "frame rate extension");
            } else if (id == 2) {
                h.HasDisplayExtension = true;
                h.VideoFormat = static_cast<int32_t>(Get(3));
                // The colour description flag: the three 8-bit fields appear only when it is 1.
                if (Get(1)) {
                    h.ColourPrimaries = static_cast<int32_t>(Get(8));
                    h.TransferCharacteristics = static_cast<int32_t>(Get(8));
                    h.MatrixCoefficients = static_cast<int32_t>(Get(8));
                }
                h.DisplayWidth = static_cast<int32_t>(Get(14));
                Expect(1, 1, "display marker");
                h.DisplayHeight = static_cast<int32_t>(Get(14));
            } else {
                throw std::runtime_error("unexpected sequence extension");
            }
        } else if (code == 0x000001B2) {
            NextStartCode();
            h.UserData = ReadUserDataBytes();
        } else {
            return h;
        }
    }
}

// Reads only the fixed fields. Anything that follows is left for the caller's next NextStartCode.
inline TDecodedGOPHeader TSyntaxTestDecoder::ReadGOPHeader() {
    TDecodedGOPHeader g;
    g.DropFrame = static_cast<int32_t>(Get(1));
    g.Hours = static_cast<int32_t>(Get(5));
    g.Minutes = static_cast<int32_t>(Get(6));
    Expect(1, 1, "time code marker");
    g.Seconds = static_cast<int32_t>(Get(6));
    g.Pictures = static_cast<int32_t>(Get(6));
    g.ClosedGOP = static_cast<int32_t>(Get(1));
    g.BrokenLink = static_cast<int32_t>(Get(1));
    return g;
}

inline TDecodedPictureHeader TSyntaxTestDecoder::ReadPictureHeader() {
    TDecodedPictureHeader p;
    p.TemporalReference = static_cast<int32_t>(Get(10));
    p.CodingType = static_cast<int32_t>(Get(3));
    p.VBVDelay = static_cast<int32_t>(Get(16));
    // Coding type 2 (P) and type 3 (B) carry a forward f_code; only type 3 also carries a backward
    // one.
    if (p.CodingType == 2 || p.CodingType == 3) {
        Expect(1, 0, "full_pel_forward_vector");
        p.ForwardFCode = static_cast<int32_t>(Get(3));
    }
    if (p.CodingType == 3) {
        Expect(1, 0, "full_pel_backward_vector");
        p.BackwardFCode = static_cast<int32_t>(Get(3));
    }
    Expect(1, 0, "extra_bit_picture");
    // MPEG-1 meaning, replaced by the coding extension when there is one.
    p.FCode[0][0] = p.FCode[0][1] = p.ForwardFCode;
    p.FCode[1][0] = p.FCode[1][1] = p.BackwardFCode;
    for (;;) {
        const uint32_t code = PeekStartCode();
        if (code == 0x000001B5) {
            NextStartCode();
            // Only the picture coding extension, identifier 8, is accepted here.
            if (Get(4) != 8)
                throw std::runtime_error("unexpected picture extension");
            p.HasCodingExtension = true;
            // Read order is forward horizontal, forward vertical, backward horizontal, backward
            // vertical, matching FCode[s][t].
            for (auto& direction : p.FCode)
                for (int32_t& value : direction)
                    value = static_cast<int32_t>(Get(4));
            p.IntraDCPrecision = static_cast<int32_t>(Get(2));
            p.PictureStructure = static_cast<int32_t>(Get(2));
            p.TopFieldFirst = static_cast<int32_t>(Get(1));
            p.FramePredFrameDct = static_cast<int32_t>(Get(1));
            p.ConcealmentVectors = static_cast<int32_t>(Get(1));
            p.QScaleType = static_cast<int32_t>(Get(1));
            p.IntraVlcFormat = static_cast<int32_t>(Get(1));
            p.AlternateScan = static_cast<int32_t>(Get(1));
            p.RepeatFirstField = static_cast<int32_t>(Get(1));
            p.Chroma420Type = static_cast<int32_t>(Get(1));
            p.ProgressiveFrame = static_cast<int32_t>(Get(1));
            p.CompositeDisplay = static_cast<int32_t>(Get(1));
        } else if (code == 0x000001B2) {
            NextStartCode();
            p.UserData.push_back(ReadUserDataBytes());
        } else {
            return p;
        }
    }
}

// For frame prediction, both PMV rows receive the single vector, so a later field-predicted
// macroblock predicts from it. For field prediction, each vector reads a field-select bit and uses
// its own row, with the vertical predictor halved and the result stored doubled: a stored 10
// predicts 5, and a decoded 6 is stored as 12 but reported as MvY 6.
inline void TSyntaxTestDecoder::DecodeVectors(int32_t s, bool field, const int32_t (&fCode)[2][2],
                                              TMBVectorPair& out) {
    if (!field) {
        const int32_t x = DecodeComponent(PMV[0][s][0], fCode[s][0]);
        const int32_t y = DecodeComponent(PMV[0][s][1], fCode[s][1]);
        PMV[0][s][0] = PMV[1][s][0] = x;
        PMV[0][s][1] = PMV[1][s][1] = y;
        out[0].MvX = x;
        out[0].MvY = y;
        return;
    }
    for (int32_t r = 0; r < 2; ++r) {
        out[r].FieldSelect = static_cast<int32_t>(Get(1));
        const int32_t x = DecodeComponent(PMV[r][s][0], fCode[s][0]);
        const int32_t y = DecodeComponent(PMV[r][s][1] >> 1, fCode[s][1]);
        PMV[r][s][0] = x;
        PMV[r][s][1] = y * 2;
        out[r].MvX = x;
        out[r].MvY = y;
    }
}

inline void TSyntaxTestDecoder::DecodeBlock(const TStreamLayout& layout, const TDecodedPictureHeader& picture,
                                            bool intra, int32_t index, int16_t* levels) {
    // The scan maps each scan position to the storage index within levels.
    const auto& scan = CoefficientScan(picture.AlternateScan != 0);
    int32_t position = 0;
    // Table one is used only for intra blocks with intra_vlc_format set; non-intra blocks always
    // use table zero.
    const bool tableOne = intra && picture.IntraVlcFormat != 0;
    if (intra) {
        // Blocks 0-3 are luminance. From block 4 on, even indices are first chrominance and odd
        // indices second chrominance, each with its own predictor.
        const int32_t component = index < 4 ? 0 : 1 + (index & 1);
        const size_t size = component == 0 ? DecodeVlc(kDCSizeLuminanceCodes, "dc size luma")
                                           : DecodeVlc(kDCSizeChrominanceCodes, "dc size chroma");
        int32_t diff = 0;
        if (size > 0) {
            const int32_t bits = static_cast<int32_t>(Get(static_cast<int32_t>(size)));
            // Example: size 3 with bits 5 (at least 4) gives +5, while bits 2 give 2+1-8 = -5. A
            // clear top bit therefore means a negative difference.
            diff = bits >= (1 << (size - 1)) ? bits : bits + 1 - (1 << size);
        }
        DCPred[component] += diff;
        levels[0] = static_cast<int16_t>(DCPred[component]);
        position = 1;
    }
    const std::span<const TDctCoefficientCode> table = DctCoefficientTable(tableOne);
    const TVlcCode eob = tableOne ? kEndOfBlockCodeTable1 : kEndOfBlockCodeTable0;
    // The first coefficient of a non-intra block may use the short code for run 0 and level ±1,
    // and an end of block cannot come first. An intra block starts after its DC, so neither rule
    // applies.
    bool first = !intra;
    for (;;) {
        int32_t run = 0;
        int32_t level = 0;
        if (first && Reader.PeekBits(1) == 1) {
            Reader.SkipBits(1);
            level = Get(1) ? -1 : 1;
        } else if (!first && Reader.PeekBits(eob.Length) == eob.Code) {
            Reader.SkipBits(eob.Length);
            return;
        } else if (Reader.PeekBits(6) == kDctEscapeCode.Code) {
            Reader.SkipBits(6);
            run = static_cast<int32_t>(Get(6));
            // The MPEG-2 level is 12-bit two's complement, so 4095 means -1. The values 0 and
            // -2048 are rejected.
            if (layout.Mpeg2) {
                level = static_cast<int32_t>(Get(12));
                if (level >= 2048)
                    level -= 4096;
                if (level == 0 || level == -2048)
                    throw std::runtime_error("forbidden escape level");
            } else {
                // The MPEG-1 level starts with one byte. A 0 means a second byte gives a positive
                // level, 128 means a second byte minus 256 gives -256..-129, and other values
                // above 128 are negative (200 means -56).
                level = static_cast<int32_t>(Get(8));
                if (level == 0)
                    level = static_cast<int32_t>(Get(8));
                else if (level == 128)
                    level = static_cast<int32_t>(Get(8)) - 256;
                else if (level > 128)
                    level -= 256;
                if (level == 0)
                    throw std::runtime_error("forbidden MPEG-1 escape level");
            }
        } else {
            bool found = false;
            // Each entry carries a run and a level magnitude; one sign bit follows its code.
            for (const TDctCoefficientCode& entry : table) {
                if (Reader.PeekBits(entry.Length) == entry.Code) {
                    Reader.SkipBits(entry.Length);
                    run = entry.Run;
                    level = Get(1) ? -entry.Level : entry.Level;
                    found = true;
                    break;
                }
            }
            if (!found)
                throw std::runtime_error("no DCT code");
        }
        first = false;
        // The run skips zero positions. For example, at position 5 a run of 2 places the level at
        // 7, and the next code starts at 8.
        position += run;
        if (position > 63)
            throw std::runtime_error("run beyond the block");
        levels[scan[static_cast<size_t>(position)]] = static_cast<int16_t>(level);
        ++position;
    }
}

inline void TSyntaxTestDecoder::DecodeMacroblock(const TStreamLayout& layout, const TDecodedPictureHeader& picture,
                                                 TDecodedMacroblock& mb) {
    // The index is the macroblock's flag set (intra, quant, forward, backward, pattern). Positions
    // with Length 0 are combinations that the picture type forbids.
    const size_t type = DecodeVlc(MacroblockTypeCodes(picture.CodingType), "macroblock_type");
    mb.Intra = (type & MBInfoFlag_Intra) != 0;
    mb.Directions = static_cast<uint32_t>(type) & (MBInfoFlag_Forward | MBInfoFlag_Backward);
    const bool pattern = (type & MBInfoFlag_Pattern) != 0;
    // The motion type and DCT type fields exist only when frame_pred_frame_dct is 0.
    if (!picture.FramePredFrameDct) {
        if (mb.Directions != 0) {
            const uint32_t motionType = Get(2);
            // 1 means field prediction and 2 means frame prediction; any other value is rejected.
            if (motionType != 1 && motionType != 2)
                throw std::runtime_error("unexpected frame_motion_type");
            mb.Field = motionType == 1;
        }
        // dct_type is present only for macroblocks that carry coefficients.
        if (mb.Intra || pattern)
            mb.FieldDCT = Get(1) != 0;
    }
    // The quantiser comes before the vectors and stays in force for the rest of the slice until
    // changed.
    if (type & MBInfoFlag_Quant)
        Quantiser = static_cast<int32_t>(Get(5));
    mb.Quantiser = Quantiser;
    // Forward is decoded before backward, as in the bitstream. Each call updates the PMV entries
    // of its own direction.
    if (mb.Directions & MBInfoFlag_Forward)
        DecodeVectors(0, mb.Field, picture.FCode, mb.Vectors[0]);
    if (mb.Directions & MBInfoFlag_Backward)
        DecodeVectors(1, mb.Field, picture.FCode, mb.Vectors[1]);
    // Motion predictors reset after an intra macroblock and after a P macroblock that carries no
    // vector.
    if (mb.Intra || (picture.CodingType == 2 && mb.Directions == 0))
        std::memset(PMV, 0, sizeof(PMV));
    if (picture.CodingType == 2 && !mb.Intra)
        mb.Directions = MBInfoFlag_Forward; // "No MC" predicts forward with vector (0, 0)
    mb.Levels.assign(static_cast<size_t>(64 * layout.Blocks), 0);
    if (mb.Intra) {
        // An intra macroblock codes every block and has no pattern VLC.
        mb.Pattern = (1u << layout.Blocks) - 1;
    } else if (pattern) {
        mb.Pattern = static_cast<uint32_t>(DecodeVlc(kCodedBlockPatternCodes, "coded_block_pattern"));
        if (layout.Blocks == 8)
            mb.Pattern = (mb.Pattern << 2) | Get(2);
        if (mb.Pattern == 0)
            throw std::runtime_error("empty coded_block_pattern");
    }
    // Every non-intra macroblock resets the DC predictors, so the next intra block counts from 0
    // again.
    if (!mb.Intra)
        DCPred[0] = DCPred[1] = DCPred[2] = 0;
    for (int32_t b = 0; b < layout.Blocks; ++b)
        if (mb.Pattern & (1u << (layout.Blocks - 1 - b)))
            DecodeBlock(layout, picture, mb.Intra, b, mb.Levels.data() + 64 * b);
    // A 0 after an intra macroblock makes a following skipped B macroblock throw.
    PrevDirections = mb.Intra ? 0 : mb.Directions;
}

inline std::vector<TDecodedMacroblock> TSyntaxTestDecoder::ReadPictureData(const TStreamLayout& layout,
                                                                           const TDecodedPictureHeader& picture) {
    // The output is indexed by address. `seen` records which entries have been filled by a decoded
    // or an inferred macroblock.
    const int32_t count = layout.MBWidth * layout.MBHeight;
    std::vector<TDecodedMacroblock> out(static_cast<size_t>(count));
    std::vector<bool> seen(static_cast<size_t>(count), false);
    for (;;) {
        const uint32_t code = PeekStartCode();
        // Slice start codes run from 0x101 to 0x1AF. Any other code ends the picture data and is
        // left unread.
        if (code < 0x00000101 || code > 0x000001AF)
            break;
        NextStartCode();
        // The low byte of the slice code is the row plus one, so 0x105 is row 4. With extended
        // rows, three more bits add multiples of 128.
        int32_t row = static_cast<int32_t>(code & 0xFF) - 1;
        if (layout.ExtendedSliceRows)
            row += static_cast<int32_t>(Get(3)) << 7;
        // The slice header sets the quantiser and resets the motion predictors, DC predictors and
        // PrevDirections.
        Quantiser = static_cast<int32_t>(Get(5));
        Expect(1, 0, "extra_bit_slice");
        std::memset(PMV, 0, sizeof(PMV));
        DCPred[0] = DCPred[1] = DCPred[2] = 0;
        PrevDirections = 0;
        // Starts one address before the row, so an increment of 1 lands on column 0.
        int32_t previous = row * layout.MBWidth - 1;
        bool firstInSlice = true;
        // The slice ends where 23 zero bits begin, that is, at the prefix of the next start code.
        while (Reader.PeekBits(23) != 0) {
            // The measured bits cover escapes, the increment VLC, the macroblock header and all
            // blocks.
            const int64_t start = Reader.GetBitsRead();
            int32_t increment = 0;
            while (Reader.PeekBits(11) == kMacroblockEscapeCode.Code) {
                Reader.SkipBits(11);
                // Each escape adds 33, so two escapes followed by the code for 4 give 70.
                increment += 33;
            }
            increment += static_cast<int32_t>(DecodeVlc(kMacroblockAddressIncrementCodes, "address increment"));
            const int32_t address = previous + increment;
            if (address >= count)
                throw std::runtime_error("macroblock address beyond the picture");
            // Addresses passed over before the first macroblock of a slice are not inferred.
            // Another slice must cover them, or the final check throws.
            if (!firstInSlice) {
                for (int32_t a = previous + 1; a < address; ++a) {
                    TDecodedMacroblock& skipped = out[static_cast<size_t>(a)];
                    skipped.Address = a;
                    skipped.Skipped = true;
                    skipped.Quantiser = Quantiser;
                    skipped.Levels.assign(static_cast<size_t>(64 * layout.Blocks), 0);
                    // A skipped P macroblock predicts forward with a zero vector and resets PMV. A
                    // skipped B macroblock repeats the previous directions, using the vectors in
                    // PMV row 0 and leaving PMV unchanged.
                    if (picture.CodingType == 2) {
                        std::memset(PMV, 0, sizeof(PMV));
                        skipped.Directions = MBInfoFlag_Forward;
                    } else {
                        if (PrevDirections == 0)
                            throw std::runtime_error("skipped B macroblock after an intra one");
                        skipped.Directions = PrevDirections;
                        for (int32_t s = 0; s < 2; ++s) {
                            skipped.Vectors[s][0].MvX = PMV[0][s][0];
                            skipped.Vectors[s][0].MvY = PMV[0][s][1];
                        }
                    }
                    // Each skipped macroblock also resets the DC predictors, like any non-intra
                    // macroblock.
                    seen[static_cast<size_t>(a)] = true;
                    DCPred[0] = DCPred[1] = DCPred[2] = 0;
                }
            }
            TDecodedMacroblock& mb = out[static_cast<size_t>(address)];
            mb.Address = address;
            DecodeMacroblock(layout, picture, mb);
            mb.Bits = static_cast<int32_t>(Reader.GetBitsRead() - start);
            // Overlapping slices that decode the same address throw here, after the second decode.
            if (seen[static_cast<size_t>(address)])
                throw std::runtime_error("macroblock decoded twice");
            seen[static_cast<size_t>(address)] = true;
            previous = address;
            firstInSlice = false;
        }
    }
    // Any address that no slice covered throws here.
    for (int32_t a = 0; a < count; ++a)
        if (!seen[static_cast<size_t>(a)])
            throw std::runtime_error("macroblock " + std::to_string(a) + " missing");
    return out;
}

} // namespace quillset::syntax_test
