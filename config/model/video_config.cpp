/*
 * Defines how TMPEGVideoConfig is stored and how its rate fields are read and written. Published
 * properties come from a table with defaults. The quantize matrices are hand-defined binary
 * properties, and older names (Interlace, PullDown32) are read into VideoEncodeMode. Fields
 * outside the table (matrices, tuning flags, mode decision weights) are copied, reset and compared
 * by the three ...Unpublished methods. Each rate control mode keeps its own block of bit rate
 * fields, and GetRateSettings and SetBitRates pick that block by RateControlMode.
 */
#include "config/model/video_config.h"

#include <algorithm>

#include "config/model/mpeg_tables.h"
#include "config/persist/filer_errors.h"
#include "config/persist/property_info.h"
#include "config/persist/reader.h"
#include "encoder/video/mpeg2_profile_level.h"
#include "stream/large_stream.h"

namespace quillset {

namespace {

using V = TMPEGVideoConfig;

// Published video properties with their defaults, e.g. 352x240, MPEG-1, CBR at 1150000 bit/s, and
// a GOP of 1 I, 5 P and 2 B frames.
constexpr TPropertyInfo kVideoProperties[] = {
    EnumProperty<&V::StreamType>("StreamType", MPEGVideoEncoder_StreamType_Info, MPEGVideoEncoder_StreamType_MPEG1),
    BooleanProperty<&V::StreamType_ReadOnly>("StreamType_ReadOnly", false),
    IntegerProperty<&V::Width>("Width", 352),
    BooleanProperty<&V::Width_ReadOnly>("Width_ReadOnly", false),
    IntegerProperty<&V::Height>("Height", 240),
    BooleanProperty<&V::Height_ReadOnly>("Height_ReadOnly", false),
    IntegerProperty<&V::YUVFormat>("YUVFormat", 1),
    BooleanProperty<&V::YUVFormat_ReadOnly>("YUVFormat_ReadOnly", false),
    IntegerProperty<&V::DC_prec>("DC_prec", 0),
    BooleanProperty<&V::DC_prec_ReadOnly>("DC_prec_ReadOnly", false),
    EnumProperty<&V::VideoEncodeMode>("VideoEncodeMode", MPEGVideoEncoder_VideoEncodeMode_Info,
                                      MPEGVideoEncoder_VideoEncodeMode_Progressive),
    BooleanProperty<&V::VideoEncodeMode_ReadOnly>("VideoEncodeMode_ReadOnly", false),
    IntegerProperty<&V::FrameRate>("FrameRate", 4),
    BooleanProperty<&V::FrameRate_ReadOnly>("FrameRate_ReadOnly", false),
    IntegerProperty<&V::AspectRatio>("AspectRatio", 12),
    BooleanProperty<&V::AspectRatio_ReadOnly>("AspectRatio_ReadOnly", false),
    EnumProperty<&V::RateControlMode>("RateControlMode", MPEGVideoEncoder_RateControlMode_Info,
                                      MPEGVideoEncoder_RateControlMode_CBR),
    BooleanProperty<&V::RateControlMode_ReadOnly>("RateControlMode_ReadOnly", false),
    IntegerProperty<&V::MaxBitRate>("MaxBitRate", 0),
    BooleanProperty<&V::MaxBitRate_ReadOnly>("MaxBitRate_ReadOnly", false),
    IntegerProperty<&V::MinBitRate>("MinBitRate", 0),
    BooleanProperty<&V::MinBitRate_ReadOnly>("MinBitRate_ReadOnly", false),
    IntegerProperty<&V::MinAvgBitRate>("MinAvgBitRate", 0),
    BooleanProperty<&V::MinAvgBitRate_ReadOnly>("MinAvgBitRate_ReadOnly", false),
    IntegerProperty<&V::CBR_BitRate>("CBR_BitRate", 1150000),
    EnumProperty<&V::VBR_MultipassVBRAlgorithm>("VBR_MultipassVBRAlgorithm", MPEGVideoEncoder_MultipassVBRAlgorithm_Info,
                                                MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ),
    IntegerProperty<&V::VBR_AvgBitRate>("VBR_AvgBitRate", 1150000),
    IntegerProperty<&V::VBR_MaxBitRate>("VBR_MaxBitRate", 3000000),
    IntegerProperty<&V::VBR_MinBitRate>("VBR_MinBitRate", 300000),
    IntegerProperty<&V::VBR_MaxPassCount>("VBR_MaxPassCount", 2),
    FloatProperty<&V::VBR_Quality_P>("VBR_Quality_P", 0.0),
    FloatProperty<&V::VBR_Quality_B>("VBR_Quality_B", 20.0),
    BooleanProperty<&V::VBR_EnablePadding>("VBR_EnablePadding", false),
    IntegerProperty<&V::MVBR_MaxBitRate>("MVBR_MaxBitRate", 3000000),
    IntegerProperty<&V::MVBR_MinBitRate>("MVBR_MinBitRate", 0),
    FloatProperty<&V::MVBR_Quality_P>("MVBR_Quality_P", 0.0),
    FloatProperty<&V::MVBR_Quality_B>("MVBR_Quality_B", 20.0),
    BooleanProperty<&V::MVBR_EnablePadding>("MVBR_EnablePadding", false),
    FloatProperty<&V::AVBR_Quality>("AVBR_Quality", 50.0),
    IntegerProperty<&V::AVBR_MaxBitRate>("AVBR_MaxBitRate", 3000000),
    IntegerProperty<&V::AVBR_MinBitRate>("AVBR_MinBitRate", 0),
    BooleanProperty<&V::AVBR_EnablePadding>("AVBR_EnablePadding", false),
    FloatProperty<&V::CQ_Quality>("CQ_Quality", 50.0),
    FloatProperty<&V::CQ_Quality_P>("CQ_Quality_P", 0.0),
    FloatProperty<&V::CQ_Quality_B>("CQ_Quality_B", 20.0),
    IntegerProperty<&V::CQ_MaxBitRate>("CQ_MaxBitRate", 3000000),
    IntegerProperty<&V::CQ_MinBitRate>("CQ_MinBitRate", 0),
    BooleanProperty<&V::CQ_EnablePadding>("CQ_EnablePadding", false),
    IntegerProperty<&V::VBVBufferSize>("VBVBufferSize", 0),
    BooleanProperty<&V::VBVBufferSize_ReadOnly>("VBVBufferSize_ReadOnly", false),
    IntegerProperty<&V::GOP_SeqHeaderInterval>("GOP_SeqHeaderInterval", 0),
    BooleanProperty<&V::GOP_SeqHeaderInterval_ReadOnly>("GOP_SeqHeaderInterval_ReadOnly", false),
    IntegerProperty<&V::GOP_I_FrameCount>("GOP_I_FrameCount", 1),
    BooleanProperty<&V::GOP_I_FrameCount_ReadOnly>("GOP_I_FrameCount_ReadOnly", false),
    IntegerProperty<&V::GOP_P_FrameCount>("GOP_P_FrameCount", 5),
    BooleanProperty<&V::GOP_P_FrameCount_ReadOnly>("GOP_P_FrameCount_ReadOnly", false),
    IntegerProperty<&V::GOP_B_FrameCount>("GOP_B_FrameCount", 2),
    BooleanProperty<&V::GOP_B_FrameCount_ReadOnly>("GOP_B_FrameCount_ReadOnly", false),
    BooleanProperty<&V::GOP_BitStreamForEdit>("GOP_BitStreamForEdit", false),
    BooleanProperty<&V::GOP_BitStreamForEdit_ReadOnly>("GOP_BitStreamForEdit_ReadOnly", false),
    IntegerProperty<&V::GOP_MaxFrameCount>("GOP_MaxFrameCount", 0),
    BooleanProperty<&V::GOP_MaxFrameCount_ReadOnly>("GOP_MaxFrameCount_ReadOnly", false),
    BooleanProperty<&V::QuantizeMatrix_Intra_ReadOnly>("QuantizeMatrix_Intra_ReadOnly", false),
    BooleanProperty<&V::QuantizeMatrix_NonIntra_ReadOnly>("QuantizeMatrix_NonIntra_ReadOnly", false),
    IntegerProperty<&V::Profile>("Profile", 4),
    BooleanProperty<&V::Profile_ReadOnly>("Profile_ReadOnly", false),
    IntegerProperty<&V::Level>("Level", 8),
    BooleanProperty<&V::Level_ReadOnly>("Level_ReadOnly", false),
    IntegerProperty<&V::VideoFormat>("VideoFormat", 2),
    BooleanProperty<&V::VideoFormat_ReadOnly>("VideoFormat_ReadOnly", false),
    IntegerProperty<&V::DisplayWidth>("DisplayWidth", 0),
    BooleanProperty<&V::DisplayWidth_ReadOnly>("DisplayWidth_ReadOnly", false),
    IntegerProperty<&V::DisplayHeight>("DisplayHeight", 0),
    BooleanProperty<&V::DisplayHeight_ReadOnly>("DisplayHeight_ReadOnly", false),
    EnumProperty<&V::MotionSearchSpeed>("MotionSearchSpeed", MPEGVideoEncoder_MotionSearchSpeed_Info,
                                        MPEGVideoEncoder_MotionSearchSpeed_Normal),
    BooleanProperty<&V::MotionSearch_AlwaysHalfPel>("MotionSearch_AlwaysHalfPel", true),
    BooleanProperty<&V::UseFloatDCT>("UseFloatDCT", false),
    BooleanProperty<&V::QuantizeMode>("QuantizeMode", false),
    IntegerProperty<&V::QuantizeModeVal_Intra>("QuantizeModeVal_Intra", 35),
    IntegerProperty<&V::QuantizeModeVal_NonIntra>("QuantizeModeVal_NonIntra", 35),
    BooleanProperty<&V::YUVBasicYCbCr>("YUVBasicYCbCr", false),
    // Stored only when on: configurations and projects of before the quality tools keep their bytes.
    BooleanProperty<&V::QualityTools>("QualityTools", false, true),
};

// Copied into ModeDecisionWeights by ResetUnpublished.
constexpr std::array<double, 4> kModeDecisionWeights = {1.0, 1.0, 2.0, 2.0};

void ReadMatrix(TLargeStream& data, std::array<uint8_t, 64>& matrix) {
    // A matrix must be exactly 64 bytes. Any other size throws before reading, so the matrix keeps
    // its previous contents.
    if (data.GetSize() != 64)
        throw EPropertyError(SInvalidPropertyValue);
    data.ReadBuffer(matrix.data(), 64);
}

double QualityFactor(double percent) {
    // Turns a percentage into a factor 1/(1+p/100): 0 gives 1.0, 20 gives about 0.833, and -50
    // gives 2.0. The denominator is floored at 0.01, so -100 or less gives 100 instead of dividing
    // by zero or going negative.
    return 1.0 / std::max(0.01, 1.0 + percent / 100.0);
}

} // namespace

TMPEGVideoConfig::TMPEGVideoConfig() {
    ResetDefaults();
}

const TClassInfo& TMPEGVideoConfig::StaticClassInfo() {
    static const TClassInfo info{"TMPEGVideoConfig", &TPersistent::StaticClassInfo(), kVideoProperties};
    return info;
}

void TMPEGVideoConfig::DefineProperties(TFiler& filer) {
    // The write lambdas always store all 64 bytes, and the read side accepts only that size.
    filer.DefineBinaryProperty(
        "QuantizeMatrix_Intra", [this](TLargeStream& data) { ReadMatrix(data, QuantizeMatrix_Intra); },
        [this](TLargeStream& data) { data.WriteBuffer(QuantizeMatrix_Intra.data(), 64); }, true);
    filer.DefineBinaryProperty(
        "QuantizeMatrix_NonIntra", [this](TLargeStream& data) { ReadMatrix(data, QuantizeMatrix_NonIntra); },
        [this](TLargeStream& data) { data.WriteBuffer(QuantizeMatrix_NonIntra.data(), 64); }, true);
    // Names of older streams; they follow the published properties there, so their effect wins.
    filer.DefineProperty(
        "Interlace",
        [this](TReader& reader) {
            // True selects interlace and false selects progressive, overwriting whatever the
            // published VideoEncodeMode set.
            VideoEncodeMode = reader.ReadBoolean() ? MPEGVideoEncoder_VideoEncodeMode_Interlace
                                                   : MPEGVideoEncoder_VideoEncodeMode_Progressive;
        },
        nullptr, false);
    filer.DefineProperty(
        "Interlace_ReadOnly", [this](TReader& reader) { VideoEncodeMode_ReadOnly = reader.ReadBoolean(); }, nullptr,
        false);
    filer.DefineProperty(
        "PullDown32",
        [this](TReader& reader) {
            // Only a true value changes the mode. False leaves the mode from VideoEncodeMode or
            // Interlace in place.
            if (reader.ReadBoolean())
                VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown;
        },
        nullptr, false);
    filer.DefineProperty(
        "PullDown32_ReadOnly",
        [this](TReader& reader) {
            // Only true is applied, so a false value never clears a read-only flag set by
            // Interlace_ReadOnly.
            if (reader.ReadBoolean())
                VideoEncodeMode_ReadOnly = true;
        },
        nullptr, false);
}

void TMPEGVideoConfig::AssignUnpublished(const TPersistent& source) {
    // The static_cast requires source to be a TMPEGVideoConfig; the caller must ensure that.
    const auto& from = static_cast<const TMPEGVideoConfig&>(source);
    QuantizeMatrix_Intra = from.QuantizeMatrix_Intra;
    QuantizeMatrix_NonIntra = from.QuantizeMatrix_NonIntra;
    TuningFlags = from.TuningFlags;
    ModeDecisionWeights = from.ModeDecisionWeights;
}

// Restores the fields the property table does not cover.
void TMPEGVideoConfig::ResetUnpublished() {
    QuantizeMatrix_Intra = DefaultQuantizeMatrix_Intra;
    QuantizeMatrix_NonIntra = DefaultQuantizeMatrix_NonIntra;
    TuningFlags = {false, false, false};
    ModeDecisionWeights = kModeDecisionWeights;
}

bool TMPEGVideoConfig::EqualsUnpublished(const TPersistent& other) const {
    const auto& that = static_cast<const TMPEGVideoConfig&>(other);
    return QuantizeMatrix_Intra == that.QuantizeMatrix_Intra && QuantizeMatrix_NonIntra == that.QuantizeMatrix_NonIntra &&
           TuningFlags == that.TuningFlags && ModeDecisionWeights == that.ModeDecisionWeights;
}

const char* TMPEGVideoConfig::GetFileExtension() const {
    return StreamType == MPEGVideoEncoder_StreamType_MPEG2 ? "m2v" : "m1v";
}

// A MaxBitRate of 0 means no set maximum and becomes 100000000. Only CBR, 2-pass VBR and realtime
// CBR use MinAvgBitRate; the other modes use MinBitRate. For MPEG-2 with a known profile and
// level, both limits are capped at the level's maximum. Finally MinAvgRate is raised to at least
// MinRate. Example: CQ with MaxBitRate 0 and MinBitRate 300000 gives a maximum of 100000000 and a
// minimum average of 300000.
TMPEGVideoConfig_BitRateLimits TMPEGVideoConfig::GetBitRateLimits(bool applyLevelLimit) const {
    TMPEGVideoConfig_BitRateLimits limits;
    limits.MaxRate = MaxBitRate;
    limits.MinRate = MinBitRate;
    const bool hasAverage = RateControlMode == MPEGVideoEncoder_RateControlMode_CBR ||
                            RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS ||
                            RateControlMode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
    limits.MinAvgRate = hasAverage ? MinAvgBitRate : MinBitRate;
    if (limits.MaxRate == 0)
        limits.MaxRate = 100000000;
    if (applyLevelLimit && StreamType == MPEGVideoEncoder_StreamType_MPEG2) {
        if (const TMPEG2ProfileLevelLimits* level = FindMPEG2ProfileLevel(Profile, Level)) {
            // The minimum is capped at the level maximum as well, so it never exceeds the capped
            // maximum.
            limits.MaxRate = std::min(limits.MaxRate, level->MaxBitRate);
            limits.MinRate = std::min(limits.MinRate, level->MaxBitRate);
        }
    }
    limits.MinAvgRate = std::max(limits.MinAvgRate, limits.MinRate);
    return limits;
}

TMPEGVideoConfig_RateSettings TMPEGVideoConfig::GetRateSettings() const {
    TMPEGVideoConfig_RateSettings s;
    // Every case below replaces s whole, and each repeats VBR_MultipassVBRAlgorithm.
    s.Algorithm = VBR_MultipassVBRAlgorithm;
    switch (RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        s = {VBR_MultipassVBRAlgorithm, false, VBR_AvgBitRate, VBR_MaxBitRate, VBR_MinBitRate, VBR_EnablePadding, 0.0,
             QualityFactor(VBR_Quality_P), QualityFactor(VBR_Quality_B), VBR_MaxPassCount};
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        // An average of -1 marks a mode without an average target. Callers such as the text table
        // then fall back to MaxBitRate.
        s = {VBR_MultipassVBRAlgorithm, false, -1, MVBR_MaxBitRate, MVBR_MinBitRate, MVBR_EnablePadding, 0.0,
             QualityFactor(MVBR_Quality_P), QualityFactor(MVBR_Quality_B), 0};
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        s = {VBR_MultipassVBRAlgorithm, false, -1, AVBR_MaxBitRate, AVBR_MinBitRate, AVBR_EnablePadding, AVBR_Quality,
             0.0, 0.0, 0};
        break;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        s = {VBR_MultipassVBRAlgorithm, false, -1, CQ_MaxBitRate, CQ_MinBitRate, CQ_EnablePadding, CQ_Quality,
             QualityFactor(CQ_Quality_P), QualityFactor(CQ_Quality_B), 0};
        break;
    default: // the two CBR modes
        // Any mode value not named above lands here as well. CBR_BitRate serves as the average,
        // maximum and minimum, and padding is always on.
        s = {VBR_MultipassVBRAlgorithm, true, CBR_BitRate, CBR_BitRate, CBR_BitRate, true, 0.0, 0.0, 0.0, 0};
        break;
    }
    return s;
}

void TMPEGVideoConfig::SetBitRates(int32_t avg, int32_t max, int32_t min) {
    // Writes only into the block of the current mode. Switching RateControlMode later leaves other
    // blocks as they were. The average is ignored in manual VBR, auto VBR and the CQ modes, and in
    // CBR only the average is used.
    switch (RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        VBR_AvgBitRate = avg;
        VBR_MaxBitRate = max;
        VBR_MinBitRate = min;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        MVBR_MaxBitRate = max;
        MVBR_MinBitRate = min;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        AVBR_MaxBitRate = max;
        AVBR_MinBitRate = min;
        break;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        CQ_MaxBitRate = max;
        CQ_MinBitRate = min;
        break;
    default:
        CBR_BitRate = avg;
        break;
    }
}

// GetFrameRateValue turns the stored FrameRate index into frames per second.
double GetShownFrameRate(const TMPEGVideoConfig& video) {
    const double rate = GetFrameRateValue(video.FrameRate);
    // With 3:2 pulldown the shown rate is 1.25 times the coded rate, e.g. 23.976 becomes 29.97.
    return video.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown ? rate * 1.25 : rate;
}

} // namespace quillset
