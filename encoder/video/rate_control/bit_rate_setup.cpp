/*
 * Normalises the configured bit rates for the rate-control mode and sizes the VBV buffer from
 * them. PrepareBitRates rounds the rates up to 400 bit/s units and equalises or orders them by
 * mode. It also derives the initial quality of multipass constant quality, then writes the checked
 * rates back into the config. ChooseVBVBufferSize reads config.MaxBitRate, so calling it after
 * PrepareBitRates sizes the buffer for the prepared maximum.
 */
#include "encoder/video/rate_control/bit_rate_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encoder/framework/mpeg_errors.h"
#include "encoder/video/rate_control/quality_model.h"

namespace quillset {

namespace {

constexpr int64_t kRateUnit = 400; // bit_rate_value counts 400 bit/s (ISO/IEC 13818-2, 6.3.3)

// Rounds up to a multiple of 400 by truncating division, plus one unit when a positive remainder
// is left: 1000 gives 1200 and 1200 stays; -1000 gives -800, because truncation already rounds a
// negative quotient up.
int64_t RoundUpToRateUnit(int64_t rate) {
    // Ceiling division that also holds for negative rates.
    const int64_t q = rate / kRateUnit;
    return (q + ((rate % kRateUnit) > 0 ? 1 : 0)) * kRateUnit;
}

bool IsConstantRateMode(uint8_t mode) {
    return mode == MPEGVideoEncoder_RateControlMode_CBR || mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
}

// bit_rate is 18 bits in MPEG-1 and 30 bits with the MPEG-2 extension, counted in 400 bit/s units;
// the int32_t cap matches the config fields the rates are stored in. The error carries the rate in
// kbit/s.
void CheckRateFits(int64_t rate, bool mpeg2) {
    const int64_t limit = mpeg2 ? 0x3FFFFFFF : 0x3FFFF;
    if (rate / kRateUnit > limit || rate > std::numeric_limits<int32_t>::max())
        throw EMPEGVideoEncoderError(MPEGError_BitrateTooLarge, rate / 1000);
}

// The byte count of a VBV size as the messages show it: whole kilobytes.
int64_t Kilobytes(int64_t bytes) { return bytes / 1024; }

} // namespace

void PrepareBitRates(TMPEGVideoEncoder_EncodeConfig& config, bool mpeg2, long double pictureRate, double& initialQuality) {
    int64_t average = std::max<int64_t>(RoundUpToRateUnit(config.AvgBitRate), kRateUnit);
    int64_t maximum = std::max<int64_t>(RoundUpToRateUnit(config.MaxBitRate), kRateUnit);
    int64_t minimum = std::max<int64_t>(RoundUpToRateUnit(config.MinBitRate), 0);
    config.Quality = std::clamp(config.Quality, 0.0, 100.0);
    initialQuality = 0.0;

    if (IsConstantRateMode(config.RateControlMode)) {
        maximum = minimum = average;
        config.EnablePadding = 1;
    } else if (config.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_2PASS) {
        if (maximum < minimum)
            throw EMPEGVideoEncoderError(MPEGError_MaxBelowMinBitrate);
        // The minimum is raised to 1200 bit/s but never above the average, then the maximum to at
        // least both: minimum 0 with average 800 gives minimum 800.
        minimum = std::min(std::max<int64_t>(minimum, 1200), average);
        maximum = std::max({maximum, minimum, average});
        if (config.MultipassVBRAlgorithm == MPEGVideoEncoder_MultipassVBRAlgorithm_MultipassCQ) {
            // Bits per pixel of the average rate, e.g. 4,000,000 / 720 / 480 / 25 ≈ 0.46, mapped
            // to a quality and held in [1, 100].
            const double bitsPerPixel = static_cast<double>(average) / config.Width / config.Height /
                                        static_cast<double>(pictureRate);
            const double q = config.QualityTools ? QualityOfBitsPerPixelWithTools(bitsPerPixel) : QualityOfBitsPerPixel(bitsPerPixel);
            initialQuality = std::min(100.0, std::max(1.0, q));
        }
    } else {
        // The other modes code to the maximum, so after the order check the average is replaced by
        // it.
        if (maximum < minimum)
            throw EMPEGVideoEncoderError(MPEGError_MaxBelowMinBitrate);
        average = maximum;
    }
    CheckRateFits(average, mpeg2);
    CheckRateFits(maximum, mpeg2);
    CheckRateFits(minimum, mpeg2);
    config.AvgBitRate = static_cast<int32_t>(average);
    config.MaxBitRate = static_cast<int32_t>(maximum);
    config.MinBitRate = static_cast<int32_t>(minimum);
}

// Sizes are bytes in 2048-byte units. Minimum is one picture at the maximum rate over the target
// fullness, rounded up; Recommended is eight times that, at most Maximum. Maximum is the bytes
// arriving within the largest vbv_delay, kept within the field's range. E.g. 8,000,000 bit/s, 25
// pictures/s, fullness 0.875: 23 units, so 47,104, 376,832 and 727,040.
TVBVSizeFigures ComputeVBVSizeFigures(int64_t maxBitRate, long double pictureRate, bool mpeg2, bool fullnessHigh) {
    const long double fullness = fullnessHigh ? 0.99L : 0.875L;
    const long double pictureUnits = std::ceil(static_cast<long double>(maxBitRate) / 8 / pictureRate / fullness / 2048);
    // The bytes that arrive within the largest vbv_delay, 65535 / 90000 s.
    const long double delayUnits =
        std::floor(static_cast<long double>(maxBitRate) * (65535.0L / 90000.0L) / 8 / 2048);
    const int64_t syntaxLimit = mpeg2 ? 0x1FFFF800 : 0x1FF800;
    TVBVSizeFigures figures;
    const int64_t maximum = std::min<int64_t>(std::max<int64_t>(2048, static_cast<int64_t>(delayUnits) * 2048), syntaxLimit);
    figures.Maximum = static_cast<int32_t>(maximum);
    figures.Minimum = static_cast<int32_t>(std::min<long double>(pictureUnits * 2048, 0x7FFFF800));
    figures.Recommended = static_cast<int32_t>(std::min<long double>(pictureUnits * 16384, maximum));
    return figures;
}

int32_t ChooseVBVBufferSize(const TMPEGVideoEncoder_EncodeConfig& config, bool mpeg2, long double pictureRate,
                            bool& automatic) {
    const TVBVSizeFigures figures =
        ComputeVBVSizeFigures(config.MaxBitRate, pictureRate, mpeg2, config.VBVFullnessHigh != 0);
    // A size of 0 or less asks for the recommended size and sets `automatic`. A given size must be
    // a multiple of 2048 and, only when CheckVBVRange is set, lie within [Minimum, Maximum].
    automatic = config.VBVBufferSize <= 0;
    if (automatic)
        return figures.Recommended;
    const int32_t size = config.VBVBufferSize;
    const bool inRange = size >= figures.Minimum && size <= figures.Maximum;
    if (size % 2048 != 0 || (config.CheckVBVRange && !inRange))
        throw EMPEGVideoEncoderError(MPEGError_InvalidVBVBufferSize, Kilobytes(size), mpeg2 ? 2 : 1,
                                     config.MaxBitRate / 1000, static_cast<double>(pictureRate),
                                     Kilobytes(figures.Minimum), Kilobytes(figures.Maximum),
                                     Kilobytes(figures.Recommended));
    return size;
}

} // namespace quillset
