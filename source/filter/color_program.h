// The colour correction of the video filter: correction entries compiled into a short program of
// steps on the engine's working form (filter_kernels.h: signed 16-bit channels, 16383 = full
// intensity).
//
// An entry of kind 13 carries Brightness, Contrast, Gamma, RedContrast and BlueContrast. They are
// limited (Gamma to -255..511, the others to -255..255) and divided by 255, Gamma then increased
// by 1, and become four steps in this order, each left out where it changes nothing:
//   (a) brightness: every channel shifted by Brightness / 255 of full intensity;
//   (b) contrast: every channel scaled by Contrast / 255 + 1 about half intensity (8192);
//   (c) gamma: with g = max(0.0001, Gamma / 255 + 1) each channel value v becomes
//       sign(v) * |v|^(1 / g) (v in units of full intensity), from a table over every 16-bit
//       value (1024 entries, one per 64 values, in fast mode), limited to 16 bits and truncated;
//   (d) colour difference: the blue difference scaled by BlueContrast / 255 + 1 and the red one by
//       RedContrast / 255 + 1, luminance unchanged.
// Other kinds of entries change nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "source/filter/deinterlace.h"
#include "source/filter/filter_kernels.h"

namespace quillset {

// One correction entry; entries compare byte for byte (the bytes and the values).
struct TVideoFilter_ColorCorrection {
    uint8_t Bytes[3] = {1, 4, 13}; // the track builder writes 1, 4 and the kind
    long double Parameters[5] = {0, 0, 0, 0, 0};

    uint8_t Kind() const { return Bytes[2]; }
    bool operator==(const TVideoFilter_ColorCorrection& other) const;
};

using TVideoFilter_ColorCorrectionList = std::vector<TVideoFilter_ColorCorrection>;

inline constexpr uint8_t ColorCorrectionKind_Basic = 13;

// The kind 13 entry of the five track settings, in their order.
TVideoFilter_ColorCorrection MakeBasicColorCorrection(int32_t brightness, int32_t contrast, int32_t gamma,
                                                      int32_t redContrast, int32_t blueContrast);

class TColorProgram {
public:
    enum class TStepKind { Offset, Scale, Table, ColorDifference };
    struct TStep {
        TStepKind Kind;
        int32_t First = 0;  // offset, factor, table shift or the blue factor
        int32_t Second = 0; // the red factor
        const int16_t* Table = nullptr;
    };

    // Replaces the program by the steps of `entries`, in their order.
    void Compile(const TVideoFilter_ColorCorrectionList& entries, bool fastMode);
    bool Empty() const { return steps_.empty(); }
    const std::vector<TStep>& Steps() const { return steps_; }

    // Runs the program on every pixel of the picture.
    void Run(const TVideoFilterKernels& kernels, const TFilterPicture& picture);

private:
    void AddEntry(const TVideoFilter_ColorCorrection& entry, bool fastMode);

    std::vector<TStep> steps_;
    std::vector<int16_t> planes_;
};

} // namespace quillset
