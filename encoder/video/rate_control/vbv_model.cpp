/*
 * Models the decoder's buffer through a pass. The constructor copies the rate mode, rates, buffer
 * size and start level from the settings, then resets. PictureHeader, called at each picture
 * header, removes the bytes written since the previous header, advances the clock and adds what
 * arrives before this picture's removal. LimitPicture, called before coding a picture, measures
 * the writer's current position against that state to bound the picture's bits, and may write
 * stuffing first. Fullness, Clock, LastRemovalBits and ReferenceDuration carry the state between
 * these calls, and SetStartBytes restarts it at a given level.
 */
#include "encoder/video/rate_control/vbv_model.h"

#include <algorithm>
#include <cmath>

#include "encoder/video/frame_info.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {
constexpr double kTicksPerSecond = 90000.0;
} // namespace

TMPEGVideoEncoder_VBVModel::TMPEGVideoEncoder_VBVModel(const TMPEGVideoEncoder_Settings& settings) {
    const uint8_t mode = settings.Config.RateControlMode;
    ConstantRate = mode == MPEGVideoEncoder_RateControlMode_CBR || mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
    Padding = settings.Config.EnablePadding != 0;
    // MaxRate is at least 400 bits per second, which keeps the divisions in Reset and in the
    // vbv_delay away from zero.
    MaxRate = std::max(settings.Config.MaxBitRate, 400);
    MinRate = std::max(settings.Config.MinBitRate, 0);
    BufferSize = settings.VBVBufferSize;
    StartFullness = settings.Config.VBVFullnessHigh ? 0.99 : 0.875;
    NominalRate = static_cast<double>(settings.NominalRate);
    Reset();
}

void TMPEGVideoEncoder_VBVModel::Reset() {
    // Example: a 229376-byte buffer at 0.875 starts with 200704 bytes. At 9800000 bits per second
    // those bytes took 1605632 / 9800000 = 0.16384 s, so the clock starts at 14745.6 ticks.
    Fullness = StartBytes >= 0 ? StartBytes : std::floor(BufferSize * StartFullness);
    Clock = Fullness * 8.0 / MaxRate * kTicksPerSecond;
    LastRemovalBits = 0;
    ReferenceDuration = 0;
    LastOverflow = 0;
}

void TMPEGVideoEncoder_VBVModel::SetStartBytes(double bytes) {
    // Floored and clamped to [0, BufferSize], so the value is never negative and Reset always uses
    // it instead of the fraction.
    StartBytes = std::clamp(std::floor(bytes), 0.0, static_cast<double>(BufferSize));
    Reset();
}

double TMPEGVideoEncoder_VBVModel::PictureDuration(bool repeatFirstField) const {
    return kTicksPerSecond * (repeatFirstField ? 1.5 : 1.0) / NominalRate;
}

double TMPEGVideoEncoder_VBVModel::TimeToRemoval(uint8_t pictureType, bool repeatFirstField) const {
    // B pictures are removed after their own display time; a reference waits for the display
    // of the reference before it (ISO/IEC 13818-2, C.9 to C.12).
    return pictureType == PictureType_B ? PictureDuration(repeatFirstField) : ReferenceDuration;
}

TMPEGVideoEncoder_VBVModel::TArrivals TMPEGVideoEncoder_VBVModel::ArrivalsAt(const TLargeBitStreamWriter& writer,
                                                                           double ticks) const {
    TArrivals a;
    // Takes out the bytes written since the last removal, counting 32 bits beyond the writer's
    // position.
    a.Fullness = Fullness - static_cast<double>(writer.GetBitPosition() - LastRemovalBits + 32) / 8;
    a.Max = ticks / kTicksPerSecond * MaxRate / 8;
    // In the variable-rate modes arrival stops once the buffer is full, so the most that can
    // arrive is the room left.
    if (!ConstantRate)
        a.Max = std::min(a.Max, BufferSize - a.Fullness);
    a.Min = ticks / kTicksPerSecond * MinRate / 8;
    // With padding the minimum wins and the maximum is raised to it; without padding the minimum
    // is lowered to the maximum.
    if (Padding)
        a.Max = std::max(a.Min, a.Max);
    else
        a.Min = std::min(a.Min, a.Max);
    return a;
}

void TMPEGVideoEncoder_VBVModel::LimitPicture(TLargeBitStreamWriter& writer, uint8_t pictureType,
                                              bool repeatFirstField, int64_t& target, int64_t& minimum,
                                              int64_t* bufferLimit) const {
    // Both limits carry 400 extra bits through the checks below, and the 400 is taken off again at
    // the end. A minimum of 0 stays 0, meaning none.
    double t = static_cast<double>(target) + 400;
    double l = minimum > 0 ? static_cast<double>(minimum) + 400 : 0;
    const double e = TimeToRemoval(pictureType, repeatFirstField);
    const TArrivals arrivals = ArrivalsAt(writer, e);
    double f = arrivals.Fullness;
    const double arrivalMax = arrivals.Max;
    const double arrivalMin = arrivals.Min;

    if (MinRate > 0 && Padding) {
        // Example: with a 229376-byte buffer, f = 229000 and 500 bytes of minimum arrival, the
        // total is 229500 − 229248, so 252 zero bytes (2016 bits) are written and the target loses
        // 2016 bits.
        const double stuffing = std::ceil(f + arrivalMin - (BufferSize - 128));
        if (stuffing > 0) {
            writer.ByteAlign();
            writer.PutZeroBits(static_cast<int64_t>(stuffing) * 8);
            t -= 8 * stuffing;
            if (l > 0)
                l = std::max(0.0, l - 8 * stuffing);
            f -= stuffing;
        }
    }
    const double content = f + arrivalMax - 2048 - Reserve; // what the decoder holds at the removal, less the reserve
    const auto limitByContent = [&] {
        // The target may not exceed what the decoder holds at the removal, but stays at least 800
        // bits, which is 400 once the margin is removed.
        t = std::min(t, std::max(800.0, 8 * content));
        l = std::min(l, std::max(0.0, 8 * content));
    };
    limitByContent();
    if (MinRate > 0) {
        // If the buffer would still overflow after this removal and two intervals of minimum
        // arrival, the target and the minimum are raised so the picture consumes the excess; the
        // content limit is then applied again.
        const double overT = std::ceil(f + 2 * arrivalMin - (t + 400) / 8 - BufferSize);
        if (overT > 0)
            t += std::max(8 * overT - 400, 0.0);
        const double overL = std::ceil(f + 2 * arrivalMin - (l + 400) / 8 - (BufferSize - 128));
        if (overL > 0)
            l += std::max(8 * overL - 400, 0.0);
    }
    limitByContent();
    t = std::max(t - 400, 400.0);
    if (l > 0)
        l = std::max(l - 400, 0.0);
    // These two steps leave the minimum at or below the target.
    l = std::min(t, l);
    t = std::max(t, l);
    target = static_cast<int64_t>(t);
    minimum = static_cast<int64_t>(l);
    if (bufferLimit != nullptr) {
        // What the decoder holds at the removal with the stuffing in place, less the margin.
        const TArrivals after = ArrivalsAt(writer, e);
        const double room = 8 * (after.Fullness + after.Max - 2048 - Reserve);
        *bufferLimit = static_cast<int64_t>(std::max(std::max(800.0, room) - 400, 400.0));
    }
}

void TMPEGVideoEncoder_VBVModel::Report(const char* format) {
    if (!Silent && OnError)
        OnError(FormatText(format, Clock / kTicksPerSecond, static_cast<int>(Fullness)));
}

// Order matters here: the time to removal is taken before a reference picture replaces
// ReferenceDuration with its own duration, which the next reference picture will use.
int32_t TMPEGVideoEncoder_VBVModel::PictureHeader(uint8_t pictureType, bool repeatFirstField, int64_t bitPosition) {
    const double e = TimeToRemoval(pictureType, repeatFirstField);
    // Every bit written since the previous header, including this picture's predecessor and any
    // stuffing, leaves the buffer here.
    Fullness -= static_cast<double>(bitPosition - LastRemovalBits) / 8;
    LastRemovalBits = bitPosition;
    if (Fullness < 0)
        Report("VBV buffer underflow (system_clock: %f buffer used: %d)");
    if (pictureType != PictureType_B)
        ReferenceDuration = PictureDuration(repeatFirstField);
    Clock += e;
    double arrival = e / kTicksPerSecond * MaxRate / 8;
    if (!ConstantRate)
        arrival = std::max(0.0, std::min(arrival, BufferSize - Fullness));
    Fullness += arrival;
    LastOverflow = 0;
    if (Fullness > BufferSize) {
        LastOverflow = static_cast<int32_t>(Fullness - BufferSize);
        Report("VBV buffer overflow (system_clock: %f buffer used: %d)");
    }
    if (!ConstantRate)
        return 0xFFFF;
    // The vbv_delay is the ticks the current fullness takes to arrive at MaxRate, clamped to 16
    // bits. Example: 200704 bytes at 9800000 bits per second gives 14745.
    return static_cast<int32_t>(std::clamp(Fullness * 8 / MaxRate * kTicksPerSecond, 0.0, 65535.0));
}

} // namespace quillset
