// The rate step's picture size list and size gauge, as data a front end draws: the sizes a
// template offers with the one in use, and the gauge's ticks, labels and bar for a medium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/job/encode_job.h"

namespace quillset {

// The template's picture sizes as "%d x %d", followed by the configuration's own size when none
// of them matches it. AutoSelectOffered: the "Auto select" switch is shown (more than one size).
struct TPictureSizeChoice {
    std::vector<std::string> Items;
    int SelectedIndex = 0;
    bool OwnSizeListed = false; // the last item is the configuration's own size
    bool AutoSelectOffered = false;
    bool AutoSelect = false;
};
TPictureSizeChoice GetPictureSizeChoice(const TMPEGConfig& config);

// Takes the picture size item index of the template (width, height, encode mode, frame rate,
// aspect ratio) and switches the automatic choice off. False for an index outside the template's
// sizes (the configuration's own size is kept as it is).
bool ChoosePictureSize(TMPEGEncodeJob& job, int index);
// The "Auto select" switch: on runs the automatic choice by bit rate at once.
void SetAutoPictureSize(TMPEGEncodeJob& job, bool on);

// A tick of the gauge at X pixels from its left edge; long ticks carry a label ("%dMB").
struct TGaugeTick {
    int32_t X = 0;
    bool Long = false;
    std::string Label;
    bool operator==(const TGaugeTick&) const = default;
};

// The gauge of width pixels for a medium: ticks, the line at the capacity and the fill bar, blue
// up to the capacity and red beyond it. Empty for a medium without a gauge range (and for
// widths above 65536 pixels).
struct TGaugeLayout {
    std::vector<TGaugeTick> Ticks;
    int32_t CapacityX = 0;
    int32_t BarEndX = 0;  // the bar's right end
    int32_t BlueEndX = 0; // blue up to here, red from here to BarEndX
};
TGaugeLayout GetGaugeLayout(TMPEGConfig_TargetMediaType media, double fillPercent, int32_t width);

// The size a press at x pixels on the gauge stands for.
int64_t GetGaugeSizeAt(TMPEGConfig_TargetMediaType media, int32_t x, int32_t width);

} // namespace quillset
