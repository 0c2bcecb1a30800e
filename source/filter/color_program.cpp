/*
 * Compiles colour-correction entries into a list of steps and runs them row by row through the
 * filter kernels. AddEntry turns each kind 13 entry into at most four steps, leaving out those
 * that would change nothing. The gamma step points into a process-wide table that all programs
 * share. Run converts each row into three 16-bit planes, applies every step in order and converts
 * the row back, reusing the planes_ buffer across rows and calls.
 */
#include "source/filter/color_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace quillset {

namespace {

constexpr double kFullIntensity = 16383.0;

// The value limited to low..high and divided by 255 (NaN counts as 0).
double Scaled(long double value, double low, double high) {
    // value == value is false only for NaN. As an example, 510 is clamped to 255 and gives 1.0.
    const double v = value == value ? static_cast<double>(value) : 0.0;
    return std::clamp(v, low, high) / 255.0;
}

// A factor in units of 1/4096.
int32_t Factor(double factor) { return static_cast<int32_t>(std::lround(factor * 4096.0)); }

} // namespace

// Two NaN parameters count as equal even though NaN != NaN, so entries holding NaN in the same
// places still compare equal. 0.0 and -0.0 also compare equal.
bool TVideoFilter_ColorCorrection::operator==(const TVideoFilter_ColorCorrection& other) const {
    if (std::memcmp(Bytes, other.Bytes, sizeof(Bytes)) != 0)
        return false;
    for (int i = 0; i < 5; ++i)
        if (Parameters[i] != other.Parameters[i] && !(Parameters[i] != Parameters[i] && other.Parameters[i] != other.Parameters[i]))
            return false;
    return true;
}

TVideoFilter_ColorCorrection MakeBasicColorCorrection(int32_t brightness, int32_t contrast, int32_t gamma,
                                                      int32_t redContrast, int32_t blueContrast) {
    TVideoFilter_ColorCorrection entry;
    entry.Bytes[0] = 1;
    entry.Bytes[1] = 4;
    entry.Bytes[2] = ColorCorrectionKind_Basic;
    entry.Parameters[0] = brightness;
    entry.Parameters[1] = contrast;
    entry.Parameters[2] = gamma;
    entry.Parameters[3] = redContrast;
    entry.Parameters[4] = blueContrast;
    return entry;
}

namespace {

// The gamma tables of the process, one per exponent and resolution, built on first use and never
// changed afterwards (programs of every filter and thread share them). Entry i stands for the
// value -32768 + i (fast mode: -32768 + 64 i).
const int16_t* GammaTable(double exponent, bool fastMode) {
    // The mutex guards both lookup and build. The returned pointer stays usable after unlocking
    // because each vector sits behind its own unique_ptr and is never resized again.
    static std::mutex lock;
    static std::map<std::pair<double, bool>, std::unique_ptr<std::vector<int16_t>>> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto& table = tables[{exponent, fastMode}];
    if (table == nullptr) {
        // Fast mode spaces the entries 64 values apart: 65536 / 64 = 1024 entries, plus the extra
        // one.
        const int32_t step = fastMode ? 64 : 1;
        // One entry more than indexes reach: vector kernels may read it.
        table = std::make_unique<std::vector<int16_t>>(static_cast<size_t>(65536 / step) + 1);
        for (size_t i = 0; i + 1 < table->size(); ++i) {
            // Worked example with exponent 0.5: the value 4096 is v ≈ 0.25, its root is ≈ 0.5, and
            // out ≈ 8191.8 truncates to 8191. Negative values keep their sign through copysign.
            const double v = (-32768.0 + static_cast<double>(i) * step) / kFullIntensity;
            const double out = std::copysign(std::pow(std::fabs(v), exponent), v) * kFullIntensity;
            (*table)[i] = static_cast<int16_t>(std::trunc(std::clamp(out, -32768.0, 32767.0)));
        }
        // The extra entry repeats the last real one, which stands for 32767 (fast mode: 32704).
        table->back() = (*table)[table->size() - 2];
    }
    return table->data();
}

} // namespace

void TColorProgram::Compile(const TVideoFilter_ColorCorrectionList& entries, bool fastMode) {
    // Clearing first makes Compile replace the program rather than append to it.
    steps_.clear();
    for (const TVideoFilter_ColorCorrection& entry : entries)
        AddEntry(entry, fastMode);
}

void TColorProgram::AddEntry(const TVideoFilter_ColorCorrection& entry, bool fastMode) {
    if (entry.Kind() != ColorCorrectionKind_Basic)
        return;
    const double brightness = Scaled(entry.Parameters[0], -255, 255);
    const double contrast = Scaled(entry.Parameters[1], -255, 255);
    // Gamma can reach 511, so g runs from 0 to about 3. Gamma 255 gives g = 2 and a table exponent
    // of 0.5. Gamma -255 gives 0, which max raises to 0.0001.
    const double gamma = Scaled(entry.Parameters[2], -255, 511) + 1.0;
    const double red = Scaled(entry.Parameters[3], -255, 255);
    const double blue = Scaled(entry.Parameters[4], -255, 255);
    // Brightness 51 gives 0.2, and 0.2 * 16383 = 3276.6 rounds to an offset of 3277. A result of 0
    // adds no step.
    if (const auto offset = static_cast<int32_t>(std::lround(brightness * kFullIntensity)); offset != 0)
        steps_.push_back({TStepKind::Offset, offset});
    // Contrast 0 gives exactly 4096 and so no step. Contrast -255 gives factor 0.
    if (const int32_t factor = Factor(contrast + 1.0); factor != 4096)
        steps_.push_back({TStepKind::Scale, factor});
    if (gamma != 1.0)
        steps_.push_back({TStepKind::Table, fastMode ? 6 : 0, 0, GammaTable(1.0 / std::max(0.0001, gamma), fastMode)});
    const int32_t blueFactor = Factor(blue + 1.0), redFactor = Factor(red + 1.0);
    // A single step carries both factors, and it is kept when either factor differs from 1.
    if (blueFactor != 4096 || redFactor != 4096)
        steps_.push_back({TStepKind::ColorDifference, blueFactor, redFactor});
}



void TColorProgram::Run(const TVideoFilterKernels& k, const TFilterPicture& picture) {
    if (steps_.empty())
        return;
    const auto width = static_cast<size_t>(picture.Width);
    // Three planes of one row each, resized only when the width changes.
    planes_.resize(3 * width);
    int16_t* const planes[3] = {planes_.data(), planes_.data() + width, planes_.data() + 2 * width};
    const int32_t count = picture.Width;
    for (int32_t y = 0; y < picture.Height; ++y) {
        k.ToEngine(planes, picture.Row(y), count);
        for (const TStep& step : steps_) {
            switch (step.Kind) {
            case TStepKind::Offset:
                for (int16_t* plane : planes)
                    k.Offset(plane, step.First, count);
                break;
            case TStepKind::Scale:
                for (int16_t* plane : planes)
                    k.Scale(plane, step.First, count);
                break;
            case TStepKind::Table:
                for (int16_t* plane : planes)
                    k.Table(plane, step.Table, step.First, count);
                break;
            // Works on the three planes together rather than one plane at a time.
            case TStepKind::ColorDifference: k.ColorDifference(planes, step.First, step.Second, count); break;
            }
        }
        k.FromEngine(picture.Row(y), planes, count);
    }
}

} // namespace quillset
