/*
 * Writes the MPEG-1 and MPEG-2 stream headers: the sequence header with its matrices, extensions
 * and one-time user data, then the GOP header with its time code, the picture header with its
 * coding extension, slice headers, whole skipped pictures and the sequence end. All writers share
 * TMPEGVideoSyntaxState. GOP and picture headers advance the GOP, picture and field counts, from
 * which time codes and temporal references are derived. Slice headers reset the predictors that
 * the macroblock and block writers read. FinishGOP adds a closed GOP's length to the statistics
 * when the next GOP header or the sequence end is written. The caller writes a sequence header
 * when NeedsSequenceHeader says so, then the GOP header, picture header and slices, and the
 * sequence end last.
 */
#include "encoder/video/syntax/header_writer.h"

#include <algorithm>

#include "encoder/video/macroblock_info.h"
#include "encoder/video/syntax/scan_tables.h"
#include "encoder/video/syntax/sequence_syntax.h"
#include "encoder/video/syntax/syntax_primitives.h"
#include "encoder/video/syntax/user_data_writer.h"
#include "encoder/video/video_encode_config.h"

namespace quillset {

using syntax_detail::PutStartCode;

namespace {

constexpr int32_t kSequenceExtensionId = 1;
constexpr int32_t kSequenceDisplayExtensionId = 2;
constexpr int32_t kPictureCodingExtensionId = 8;
constexpr int32_t kPictureStructureFrame = 3;
// The comment's length field in the user data has 16 bits.
constexpr size_t kMaxCommentBytes = 0xFFFF;

// Only decides whether the average-rate word follows the maximum rate in the user data.
bool IsCbr(const TMPEGVideoSequenceSyntax& s) {
    return s.RateControlMode == MPEGVideoEncoder_RateControlMode_CBR ||
           s.RateControlMode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
}

// The modes whose rate the sequence user data records.
bool IsVariableRateMode(const TMPEGVideoSequenceSyntax& s) {
    switch (s.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        return true;
    default:
        return false;
    }
}

// The matrix as decoders will use it: 8 at the intra DC position, 255 for a 0.
TQuantiserMatrix NormalisedMatrix(const TQuantiserMatrix& matrix, bool intra) {
    TQuantiserMatrix out = matrix;
    for (uint8_t& value : out)
        if (value == 0)
            value = 255;
    if (intra)
        out[0] = 8;
    return out;
}

void PutMatrix(TLargeBitStreamWriter& writer, const TQuantiserMatrix& matrix) {
    // The matrices are stored in raster order but sent in zigzag order: each entry of
    // kZigzagScanRaster is the raster index of the next scan position.
    for (uint8_t raster : kZigzagScanRaster)
        writer.PutBits(matrix[raster], 8);
}

// A bit rate as 15 bits, marker, 15 bits, marker (low part first), so that no run of zero
// bytes can appear.
void PutRateWord(TLargeBitStreamWriter& writer, int32_t rate) {
    // Example: 100000 is sent as its low part 100000 & 0x7FFF = 1696, a marker, then 100000 >> 15
    // = 3 and a marker. Only 30 bits of the rate fit.
    const uint32_t value = static_cast<uint32_t>(rate);
    writer.PutBits(value & 0x7FFF, 15);
    writer.PutBits(1, 1);
    writer.PutBits((value >> 15) & 0x7FFF, 15);
    writer.PutBits(1, 1);
}

void PutSequenceExtension(TLargeBitStreamWriter& writer, const TMPEGVideoSequenceSyntax& s) {
    const uint32_t bitRate = static_cast<uint32_t>(BitRateValue(s));
    // vbv_buffer_size counts units of 16384 bits, that is 2048 bytes. Example: a 229376-byte
    // buffer is 112.
    const uint32_t vbv = static_cast<uint32_t>(s.VBVBufferSize / 2048);
    PutStartCode(writer, kExtensionStartCode);
    writer.PutBits(kSequenceExtensionId, 4);
    writer.PutBits(static_cast<uint32_t>(s.ProfileAndLevelIndication), 8);
    writer.PutBits(s.ProgressiveSequence ? 1 : 0, 1);
    writer.PutBits(static_cast<uint32_t>(s.ChromaFormat), 2);
    // The sequence header takes the low 12 bits of each dimension, the low 18 bits of the rate
    // value and the low 10 bits of the buffer size; this extension carries the bits above them.
    writer.PutBits(static_cast<uint32_t>(s.Width >> 12), 2);
    writer.PutBits(static_cast<uint32_t>(s.Height >> 12), 2);
    writer.PutBits(bitRate >> 18, 12);
    writer.PutBits(1, 1); // marker_bit
    writer.PutBits(vbv >> 10, 8);
    writer.PutBits(0, 1); // low_delay
    writer.PutBits(0, 2); // frame_rate_extension_n
    writer.PutBits(0, 5); // frame_rate_extension_d
}

void PutSequenceDisplayExtension(TLargeBitStreamWriter& writer, const TMPEGVideoSequenceSyntax& s) {
    PutStartCode(writer, kExtensionStartCode);
    writer.PutBits(kSequenceDisplayExtensionId, 4);
    writer.PutBits(static_cast<uint32_t>(s.VideoFormat), 3);
    writer.PutBits(1, 1); // colour_description
    writer.PutBits(5, 8); // colour_primaries: ITU-R BT.470-2 System B, G
    writer.PutBits(5, 8); // transfer_characteristics
    writer.PutBits(4, 8); // matrix_coefficients: FCC
    writer.PutBits(static_cast<uint32_t>(s.DisplayWidth), 14);
    writer.PutBits(1, 1); // marker_bit
    writer.PutBits(static_cast<uint32_t>(s.DisplayHeight), 14);
}

bool HasSequenceUserData(const TMPEGVideoSequenceSyntax& s) {
    // Every MPEG-2 stream gets user data, because the rate words are written for any MPEG-2
    // stream.
    return IsVariableRateMode(s) || s.IsMPEG2 || !s.CommentText.empty() || (!s.IsMPEG2 && s.DCPrecision > 0);
}

// The private chunk block that tells decoders of MPEG-1 streams the larger intra DC precision.
void PutDCPrecisionChunks(TLargeBitStreamWriter& writer, int32_t dcPrecision) {
    TMPEGVideoEncoder_UserDataStreamWriter chunks;
    chunks.BeginChunk("VDMREXS");
    chunks.WriteIntChunk("IDCPREC", static_cast<uint32_t>(dcPrecision));
    chunks.WriteEmptyChunk("VDMREXE");
    chunks.EndChunk();
    TLargeMemoryStream& stream = chunks.GetStream();
    writer.PutBytes(stream.GetMemory(), static_cast<int32_t>(stream.GetSize()));
}

void PutSequenceUserData(TLargeBitStreamWriter& writer, const TMPEGVideoSequenceSyntax& s) {
    PutStartCode(writer, kUserDataStartCode);
    // The items after this fixed 16-bit field are each introduced by a tag byte.
    writer.PutBits(0x0087, 16);
    // An MPEG-1 CBR stream writes no rate words, because IsVariableRateMode excludes the CBR modes
    // and only MPEG-2 brings them in.
    if (IsVariableRateMode(s) || s.IsMPEG2) {
        writer.PutBits(0x71, 8);
        PutRateWord(writer, s.MaxBitRate);
        if (IsCbr(s)) {
            writer.PutBits(0x72, 8);
            PutRateWord(writer, s.AvgBitRate);
        }
    }
    if (!s.CommentText.empty()) {
        // The length field has 16 bits: longer texts keep their first 65535 bytes.
        const size_t length = std::min(s.CommentText.size(), kMaxCommentBytes);
        writer.PutBits(0x81, 8);
        writer.PutBits(static_cast<uint32_t>(length), 16);
        writer.PutBytes(s.CommentText.data(), static_cast<int32_t>(length));
    }
    // A 0x00 byte ends the tagged items. The DC-precision chunk block follows it for MPEG-1 only.
    writer.PutBits(0x00, 8);
    if (!s.IsMPEG2 && s.DCPrecision > 0)
        PutDCPrecisionChunks(writer, s.DCPrecision);
}

// Closes the GOP in progress for the length statistics.
void FinishGOP(TMPEGVideoSyntaxState& state) {
    // Skipped when no GOP has started or the GOP spans no fields. WriteSequenceEnd moves the start
    // count up, so a second call adds nothing.
    const int64_t fields = state.FieldCount - state.GOPStartFieldCount;
    if (state.GOPCount == 0 || fields <= 0)
        return;
    ++state.FinishedGOPCount;
    state.FinishedGOPFields += fields;
    state.MaxGOPFields = std::max(state.MaxGOPFields, fields);
}

int32_t TemporalReference(const TMPEGVideoSyntaxState& state, int64_t displayNumber, int32_t repeatIndex) {
    const int64_t distance = displayNumber - state.GOPFirstDisplayNumber;
    // Example: with RepeatCount 1, display number 5, GOP start 2 and repeat index 1, the value is
    // (3 × 2 + 1) & 0x3FF = 7.
    return static_cast<int32_t>((distance * (state.Sequence.RepeatCount + 1) + repeatIndex) & 0x3FF);
}

// picture_header up to extra_bit_picture; f_code fields as MPEG-1 codes them or 7 (MPEG-2).
void PutPictureHeader(TLargeBitStreamWriter& writer, const TMPEGVideoSyntaxState& state, int32_t codingType,
                      int32_t temporalReference, int32_t vbvDelay, const TMPEGVideoFCodes& fCode) {
    const bool mpeg2 = state.Sequence.IsMPEG2;
    PutStartCode(writer, kPictureStartCode);
    writer.PutBits(static_cast<uint32_t>(temporalReference), 10);
    writer.PutBits(static_cast<uint32_t>(codingType), 3);
    writer.PutBits(static_cast<uint32_t>(vbvDelay) & 0xFFFF, 16);
    if (codingType == kPictureCodingTypeP || codingType == kPictureCodingTypeB) {
        writer.PutBits(0, 1); // full_pel_forward_vector
        writer.PutBits(mpeg2 ? 7u : static_cast<uint32_t>(fCode[0][0]), 3);
    }
    if (codingType == kPictureCodingTypeB) {
        writer.PutBits(0, 1); // full_pel_backward_vector
        writer.PutBits(mpeg2 ? 7u : static_cast<uint32_t>(fCode[1][0]), 3);
    }
    writer.PutBits(0, 1); // extra_bit_picture
}

struct TPictureCodingExtension {
    TMPEGVideoFCodes FCode;
    bool TopFieldFirst;
    bool FramePredFrameDct;
    bool QScaleType;
    bool AlternateScan;
    bool RepeatFirstField;
    bool ProgressiveFrame;
};

void PutPictureCodingExtension(TLargeBitStreamWriter& writer, const TMPEGVideoSequenceSyntax& s,
                               const TPictureCodingExtension& e) {
    PutStartCode(writer, kExtensionStartCode);
    writer.PutBits(kPictureCodingExtensionId, 4);
    // Writes four 4-bit codes, forward then backward direction, with PutPictureHeader reading
    // index [0] of each direction.
    for (const auto& direction : e.FCode)
        for (int32_t value : direction)
            writer.PutBits(static_cast<uint32_t>(value), 4);
    writer.PutBits(static_cast<uint32_t>(s.DCPrecision), 2);
    // Every picture is coded as a frame picture.
    writer.PutBits(kPictureStructureFrame, 2);
    writer.PutBits(e.TopFieldFirst ? 1 : 0, 1);
    writer.PutBits(e.FramePredFrameDct ? 1 : 0, 1);
    writer.PutBits(0, 1); // concealment_motion_vectors
    writer.PutBits(e.QScaleType ? 1 : 0, 1);
    // intra_vlc_format is always 1 here, which matches IntraVlcFormat = IsMPEG2 in
    // WritePictureHeader; PutIntraBlock takes its level table from that flag.
    writer.PutBits(1, 1); // intra_vlc_format
    writer.PutBits(e.AlternateScan ? 1 : 0, 1);
    writer.PutBits(e.RepeatFirstField ? 1 : 0, 1);
    // chroma_420_type equals progressive_frame for 4:2:0 and is 0 otherwise (ISO/IEC 13818-2,
    // 6.3.10).
    writer.PutBits(s.ChromaFormat == 1 && e.ProgressiveFrame ? 1 : 0, 1);
    writer.PutBits(e.ProgressiveFrame ? 1 : 0, 1);
    writer.PutBits(0, 1); // composite_display_flag
}

// Super Video-CD: room for the scan information the multiplexer fills in.
void PutScanInformationPlaceholder(TLargeBitStreamWriter& writer) {
    PutStartCode(writer, kUserDataStartCode);
    // A fixed 16-bit field is followed by four 3-byte fields with a fixed value that the
    // multiplexer overwrites.
    writer.PutBits(0x100E, 16);
    for (int32_t i = 0; i < 4; ++i)
        writer.PutBits(0x008080, 24);
}

} // namespace

bool NeedsSequenceHeader(const TMPEGVideoSyntaxState& state) {
    // Called before WriteGOPHeader increments GOPCount. Example: with an interval of 4, the
    // headers come at GOPs 0, 4 and 8; with an interval below 1, only the first GOP gets one.
    if (state.GOPCount == 0)
        return true;
    const int32_t interval = state.Sequence.SeqHeaderInterval;
    return interval >= 1 && state.GOPCount % interval == 0;
}

void WriteSequenceHeader(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state,
                         const TQuantiserMatrix& intraMatrix, const TQuantiserMatrix& nonIntraMatrix) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const TQuantiserMatrix intra = NormalisedMatrix(intraMatrix, true);
    const TQuantiserMatrix nonIntra = NormalisedMatrix(nonIntraMatrix, false);
    // Matrices are normalised first, so a 0 entry compares as 255. A matrix is only sent when it
    // differs from the default, which for non-intra is all 16.
    const bool loadIntra = intra != kDefaultIntraQuantiserMatrix;
    const bool loadNonIntra = std::any_of(nonIntra.begin(), nonIntra.end(), [](uint8_t v) { return v != 16; });

    PutStartCode(writer, kSequenceHeaderCode);
    writer.PutBits(static_cast<uint32_t>(s.Width) & 0xFFF, 12);
    writer.PutBits(static_cast<uint32_t>(s.Height) & 0xFFF, 12);
    writer.PutBits(static_cast<uint32_t>(s.AspectRatio), 4);
    writer.PutBits(static_cast<uint32_t>(s.FrameRateCode), 4);
    writer.PutBits(static_cast<uint32_t>(BitRateValue(s)) & 0x3FFFF, 18);
    writer.PutBits(1, 1); // marker_bit
    writer.PutBits(static_cast<uint32_t>(s.VBVBufferSize / 2048) & 0x3FF, 10);
    // constrained_parameters_flag is only ever set for MPEG-1.
    writer.PutBits(!s.IsMPEG2 && s.ConstrainedParameters ? 1 : 0, 1);
    writer.PutBits(loadIntra ? 1 : 0, 1);
    if (loadIntra)
        PutMatrix(writer, intra);
    writer.PutBits(loadNonIntra ? 1 : 0, 1);
    if (loadNonIntra)
        PutMatrix(writer, nonIntra);

    if (s.IsMPEG2) {
        PutSequenceExtension(writer, s);
        PutSequenceDisplayExtension(writer, s);
    }
    // The sequence header may repeat, but the user data is written only with the first one for
    // each state.
    if (!state.UserDataWritten) {
        state.UserDataWritten = true;
        if (HasSequenceUserData(s))
            PutSequenceUserData(writer, s);
    }
}

void WriteGOPHeader(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int64_t iDisplayNumber) {
    FinishGOP(state);
    const int64_t perSecond = TimeCodeFrameRate(state.Sequence.FrameRateCode);
    // Example: 45 fields give n = 23 pictures. At 30 per second that is 0 seconds and picture 23.
    // Hours wrap at 24.
    const int64_t n = (state.FieldCount + 1) / 2; // the integer part of T x R + 0.5
    const int64_t seconds = n / perSecond;
    PutStartCode(writer, kGroupStartCode);
    writer.PutBits(0, 1); // drop_frame_flag
    writer.PutBits(static_cast<uint32_t>(seconds / 3600 % 24), 5);
    writer.PutBits(static_cast<uint32_t>(seconds / 60 % 60), 6);
    writer.PutBits(1, 1); // marker_bit
    writer.PutBits(static_cast<uint32_t>(seconds % 60), 6);
    writer.PutBits(static_cast<uint32_t>(n % perSecond), 6);
    writer.PutBits(state.PictureCount == iDisplayNumber ? 1 : 0, 1); // closed_gop
    writer.PutBits(0, 1);                                            // broken_link
    // Temporal references of this GOP count from this picture count, and the GOP's field length
    // counts from this field count.
    state.GOPFirstDisplayNumber = state.PictureCount;
    state.GOPStartFieldCount = state.FieldCount;
    ++state.GOPCount;
}

void WritePictureHeader(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state,
                        const TMPEGVideoPictureHeader& picture) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const int32_t type = picture.PictureCodingType;
    // A coded picture always uses repeat index 0 in its temporal reference.
    PutPictureHeader(writer, state, type, TemporalReference(state, picture.DisplayNumber, 0), picture.VBVDelay,
                     picture.FCode);

    TMPEGVideoPictureSyntax& p = state.Picture;
    p.PictureCodingType = type;
    p.FCode = picture.FCode;
    // A progressive frame is coded with frame prediction and frame DCT only (ISO/IEC 13818-2, 6.3.10).
    p.FramePredFrameDct = !s.IsMPEG2 || !s.InterlacedCoding || picture.ProgressiveFrame;
    // These flags are kept in state.Picture as well as written, because the block writer takes its
    // scan and level table from them. Alternate scan is used only for MPEG-2 frames that are not
    // progressive.
    p.AlternateScan = s.IsMPEG2 && !picture.ProgressiveFrame;
    p.IntraVlcFormat = s.IsMPEG2;
    if (s.IsMPEG2) {
        TPictureCodingExtension e{};
        e.FCode = picture.FCode;
        e.TopFieldFirst = picture.TopFieldFirst;
        e.FramePredFrameDct = p.FramePredFrameDct;
        // Coded pictures always use the non-linear quantiser scale; skipped pictures use the
        // linear one.
        e.QScaleType = true;
        e.AlternateScan = p.AlternateScan;
        e.RepeatFirstField = picture.RepeatFirstField;
        e.ProgressiveFrame = picture.ProgressiveFrame;
        PutPictureCodingExtension(writer, s, e);
    }
    if (s.SuperVideoCD && type == kPictureCodingTypeI)
        PutScanInformationPlaceholder(writer);
    if (!picture.UserData.empty()) {
        PutStartCode(writer, kUserDataStartCode);
        writer.PutBytes(picture.UserData.data(), static_cast<int32_t>(picture.UserData.size()));
    }
    // Three fields with repeat_first_field, otherwise two. The GOP time code and the GOP length
    // statistics are derived from this count.
    ++state.PictureCount;
    state.FieldCount += picture.RepeatFirstField ? 3 : 2;
}

void WriteSliceHeader(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int32_t mbRow,
                      int32_t quantiserCode) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    // ISO/IEC 13818-2, 6.2.4: pictures taller than 2800 lines extend the row number by 3 bits.
    const bool extended = s.IsMPEG2 && s.Height > 2800;
    if (extended) {
        // The picture start code plus one is the first slice start code. The low 7 bits of the row
        // go into the start code, and the bits above them follow in 3 bits.
        PutStartCode(writer, kPictureStartCode + static_cast<uint32_t>((mbRow & 0x7F) + 1));
        writer.PutBits(static_cast<uint32_t>(mbRow >> 7), 3);
    } else {
        PutStartCode(writer, kSliceStartCodeFirst + static_cast<uint32_t>(mbRow));
    }
    writer.PutBits(static_cast<uint32_t>(quantiserCode), 5);
    writer.PutBits(0, 1); // extra_bit_slice

    // Every slice restarts the address from one before the row's first macroblock, and zeroes the
    // DC predictors, motion vector predictors and previous prediction state that the macroblock
    // and block writers read.
    state.CurrentQuantiser = quantiserCode;
    state.PreviousAddress = mbRow * s.MBWidth - 1;
    state.SliceMacroblocks = 0;
    state.DCPredictor = {0, 0, 0};
    for (auto& r : state.PMV)
        for (auto& direction : r)
            direction[0] = direction[1] = 0;
    state.PreviousDirections = 0;
    state.PreviousFieldPrediction = false;
}

void WriteSkippedPicture(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int32_t pictureCodingType,
                         int64_t repeatedDisplayNumber, int32_t repeatIndex, int32_t vbvDelay) {
    const TMPEGVideoSequenceSyntax& s = state.Sequence;
    const bool bPicture = pictureCodingType == kPictureCodingTypeB;
    // Unused f_codes of an MPEG-2 P picture are 15 (ISO/IEC 13818-2, 6.3.10).
    const int32_t unusedBackward = s.IsMPEG2 && !bPicture ? 15 : 1;
    // A forward f_code of 1 is enough, since every vector written here is zero.
    const TMPEGVideoFCodes fCode{{{1, 1}, {unusedBackward, unusedBackward}}};
    PutPictureHeader(writer, state, pictureCodingType, TemporalReference(state, repeatedDisplayNumber, repeatIndex),
                     vbvDelay, fCode);
    if (s.IsMPEG2) {
        TPictureCodingExtension e{};
        e.FCode = fCode;
        e.TopFieldFirst = s.InterlacedCoding && s.TopFieldFirst;
        e.FramePredFrameDct = true;
        e.QScaleType = false;
        e.AlternateScan = false;
        e.RepeatFirstField = false;
        e.ProgressiveFrame = !s.InterlacedCoding;
        PutPictureCodingExtension(writer, s, e);
    }
    state.Picture = TMPEGVideoPictureSyntax{pictureCodingType, fCode, true, false, s.IsMPEG2};

    // Each slice codes its first and last macroblock as forward-predicted with a zero vector
    // and no coded block; the macroblocks between are skipped.
    const TVlcCode type = MacroblockTypeCodes(pictureCodingType)[MBInfoFlag_Forward];
    // MPEG-2 uses one slice per macroblock row, and MPEG-1 one slice for the whole picture.
    const int32_t rows = s.IsMPEG2 ? s.MBHeight : 1;
    const int32_t perSlice = s.IsMPEG2 ? s.MBWidth : s.MacroblockCount();
    for (int32_t row = 0; row < rows; ++row) {
        WriteSliceHeader(writer, state, row, 1);
        const int32_t last = perSlice - 1;
        // The first macroblock (increment 1 from the slice start), then the last one.
        const int32_t increments[2] = {1, last};
        for (int32_t i = 0; i < (last > 0 ? 2 : 1); ++i) {
            syntax_detail::PutAddressIncrement(writer, increments[i]);
            syntax_detail::PutVlc(writer, type);
            syntax_detail::PutMotionCode(writer, 0);
            syntax_detail::PutMotionCode(writer, 0);
        }
        // In MPEG-1 the single slice ends at macroblock MacroblockCount() − 1.
        state.PreviousAddress = row * s.MBWidth + last;
    }
    // A skipped picture never repeats a field and is not added to PictureCount; it is counted
    // separately.
    ++state.SkippedPictureCount;
    state.FieldCount += 2;
}

void WriteSequenceEnd(TLargeBitStreamWriter& writer, TMPEGVideoSyntaxState& state, int64_t stuffingBits) {
    // Closes the last GOP. Moving the start count up keeps a later FinishGOP from counting it
    // again.
    FinishGOP(state);
    state.GOPStartFieldCount = state.FieldCount;
    // The start code must begin on a byte boundary, so any stuffing is zero bits placed after the
    // alignment and before the end code.
    writer.ByteAlign();
    if (stuffingBits > 0)
        writer.PutZeroBits(stuffingBits);
    PutStartCode(writer, kSequenceEndCode);
    writer.Flush();
}

} // namespace quillset
