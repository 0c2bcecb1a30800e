/*
 * Turns the template's picture size list and a medium's gauge into plain data for a front end, and
 * writes the user's picks back into the job. GetPictureSizeChoice and ChoosePictureSize share one
 * index into WizardAutoChooseList.VideoSize, and the configuration's own size, when listed, comes
 * after the template's. GaugeX maps bytes to pixels over the medium's GaugeRange, and
 * GetGaugeSizeAt maps a press back to bytes.
 */
#include "app/rate_step_controls.h"

#include <algorithm>
#include <cmath>

#include "config/model/mpeg_tables.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

// Wider gauges and fuller bars than these are not drawn; the limits keep the pixel arithmetic
// within 64 bits.
constexpr int32_t kMaxGaugeWidth = 1 << 16;
constexpr double kMaxGaugePercent = 10000;

// The pixel of size s on a gauge of width pixels.
int32_t GaugeX(int64_t s, int64_t range, int32_t width) {
    // Truncates: with range 800 and width 400, s = 200 lands on pixel 100, and so does s = 201.
    return static_cast<int32_t>(s * width / range);
}

int64_t CeilShare(int64_t capacity, double percent) {
    return static_cast<int64_t>(std::ceil(static_cast<long double>(capacity) * percent / 100));
}

} // namespace

TPictureSizeChoice GetPictureSizeChoice(const TMPEGConfig& config) {
    TPictureSizeChoice choice;
    const auto& sizes = config.WizardAutoChooseList.VideoSize;
    int selected = -1;
    for (int i = 0; i < sizes.Count(); ++i) {
        choice.Items.push_back(FormatText("%d x %d", sizes[i].Width, sizes[i].Height));
        if (selected < 0 && sizes[i].Width == config.Video.Width && sizes[i].Height == config.Video.Height)
            selected = i;
    }
    if (selected < 0) {
        choice.Items.push_back(FormatText("%d x %d", config.Video.Width, config.Video.Height));
        choice.OwnSizeListed = true;
        // The own size is appended after the template's sizes, so its index equals the template
        // count, which ChoosePictureSize rejects, leaving the size as it is.
        selected = sizes.Count();
    }
    choice.SelectedIndex = selected;
    choice.AutoSelectOffered = sizes.Count() > 1;
    choice.AutoSelect = config.WizardAutoChooseList.EnableVideoSize;
    return choice;
}

bool ChoosePictureSize(TMPEGEncodeJob& job, int index) {
    auto& list = job.MPEG.WizardAutoChooseList;
    if (index < 0 || index >= list.VideoSize.Count())
        return false;
    const auto& item = list.VideoSize[index];
    list.EnableVideoSize = false;
    job.MPEG.Video.Width = item.Width;
    job.MPEG.Video.Height = item.Height;
    job.MPEG.Video.VideoEncodeMode = item.VideoEncodeMode;
    job.MPEG.Video.FrameRate = item.FrameRate;
    job.MPEG.Video.AspectRatio = item.AspectRatio;
    return true;
}

void SetAutoPictureSize(TMPEGEncodeJob& job, bool on) {
    job.MPEG.WizardAutoChooseList.EnableVideoSize = on;
    if (on)
        job.MPEG.AutoChooseByBitRate();
}

TGaugeLayout GetGaugeLayout(TMPEGConfig_TargetMediaType media, double fillPercent, int32_t width) {
    const TMPEGConfig_TargetMediaTypeInfo& info = GetTargetMediaTypeInfo(media);
    TGaugeLayout layout;
    // Widths of zero or less, gauges wider than the limit and media without a gauge range all get
    // the empty layout; this also keeps GaugeX from dividing by zero.
    if (info.GaugeRange <= 0 || width <= 0 || width > kMaxGaugeWidth)
        return layout;
    if (info.MinorTick > 0) {
        for (int64_t s = 0; s <= info.GaugeRange; s += info.MinorTick) {
            const bool labelled = info.LabelTick > 0 && s % info.LabelTick == 0;
            layout.Ticks.push_back(
                {GaugeX(s, info.GaugeRange, width), labelled,
                 labelled ? FormatText(info.LabelFormat, static_cast<int>(s / info.LabelUnit)) : ""});
        }
    }
    const double percent = std::isfinite(fillPercent) ? std::clamp(fillPercent, 0.0, kMaxGaugePercent) : 0.0;
    layout.CapacityX = GaugeX(info.Capacity, info.GaugeRange, width);
    layout.BarEndX = GaugeX(CeilShare(info.Capacity, percent), info.GaugeRange, width);
    // The blue part stops at the capacity share for at most 100 percent, so at 120 percent BarEndX
    // lies past BlueEndX and the red part spans the overflow.
    layout.BlueEndX = GaugeX(CeilShare(info.Capacity, std::min(100.0, percent)), info.GaugeRange, width);
    return layout;
}

int64_t GetGaugeSizeAt(TMPEGConfig_TargetMediaType media, int32_t x, int32_t width) {
    const TMPEGConfig_TargetMediaTypeInfo& info = GetTargetMediaTypeInfo(media);
    if (width <= 0 || width > kMaxGaugeWidth)
        return 0;
    // Presses outside the gauge are held to its edges, so x = -5 gives 0 and any x past width
    // gives GaugeRange.
    return info.GaugeRange * std::clamp(x, 0, width) / width;
}

} // namespace quillset
