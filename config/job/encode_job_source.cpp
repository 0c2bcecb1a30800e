/*
 * Publishes the properties of a track and its sub-objects as constexpr tables of name, member and
 * default, and gives each class its class info. Each info has a class name and a parent info
 * (TCollectionItem for list entries, TCollection for lists, TPersistent otherwise). The frame
 * helpers turn frame numbers into the second-based times that SourceRange keeps. The legacy
 * "SourceFileName" property is read into SourceFileAccessIdentifier so that older projects load.
 */
#include "config/job/encode_job_source.h"

#include <algorithm>

#include "config/persist/property_info.h"
#include "config/persist/reader.h"

namespace quillset {

namespace {

using SubRange = TMPEGEncodeJob_Source_SubRange;
using Range = TMPEGEncodeJob_Source_Range;
using Clipping = TMPEGEncodeJob_Source_Video_Clipping;
using ColorCorrection = TMPEGEncodeJob_Source_Video_ColorCorrection;
using NoiseReduction = TMPEGEncodeJob_Source_Video_NoiseReduction;
using AudioEffect = TMPEGEncodeJob_Source_Audio_Effect;
using Source = TMPEGEncodeJob_Source;

constexpr TPropertyInfo kSubRangeProperties[] = {
    FloatProperty<&SubRange::StartTime>("StartTime", 0.0),
    FloatProperty<&SubRange::Length>("Length", 0.0),
};

// An EndTime default of -1 marks the end as not set, meaning the source's own end.
constexpr TPropertyInfo kRangeProperties[] = {
    FloatProperty<&Range::StartTime>("StartTime", 0.0),
    FloatProperty<&Range::EndTime>("EndTime", -1.0),
    CollectionProperty<&Range::SubRangeList>("SubRangeList"),
};

// Clipping, colour correction and noise reduction default to Enabled, but with zero amounts or
// Power None they change nothing until values are set.
constexpr TPropertyInfo kClippingProperties[] = {
    BooleanProperty<&Clipping::Enabled>("Enabled", true),
    IntegerProperty<&Clipping::Left>("Left", 0),
    IntegerProperty<&Clipping::Right>("Right", 0),
    IntegerProperty<&Clipping::Top>("Top", 0),
    IntegerProperty<&Clipping::Bottom>("Bottom", 0),
    BooleanProperty<&Clipping::LeftMask>("LeftMask", false),
    BooleanProperty<&Clipping::RightMask>("RightMask", false),
    BooleanProperty<&Clipping::TopMask>("TopMask", false),
    BooleanProperty<&Clipping::BottomMask>("BottomMask", false),
};

constexpr TPropertyInfo kColorCorrectionProperties[] = {
    BooleanProperty<&ColorCorrection::Enabled>("Enabled", true),
    IntegerProperty<&ColorCorrection::Brightness>("Brightness", 0),
    IntegerProperty<&ColorCorrection::Contrast>("Contrast", 0),
    IntegerProperty<&ColorCorrection::Gamma>("Gamma", 0),
    IntegerProperty<&ColorCorrection::RedContrast>("RedContrast", 0),
    IntegerProperty<&ColorCorrection::BlueContrast>("BlueContrast", 0),
};

constexpr TPropertyInfo kNoiseReductionProperties[] = {
    BooleanProperty<&NoiseReduction::Enabled>("Enabled", true),
    EnumProperty<&NoiseReduction::Power>("Power", MPEGEncodeJob_Source_Video_NoiseReduction_Power_Info,
                                         MPEGEncodeJob_Source_Video_NoiseReduction_Power_None),
};

// Sound effects default to off; fades default to 500 milliseconds and volume to a factor of 1.0.
constexpr TPropertyInfo kAudioEffectProperties[] = {
    BooleanProperty<&AudioEffect::Enabled>("Enabled", false),
    BooleanProperty<&AudioEffect::EnableVolume>("EnableVolume", false),
    FloatProperty<&AudioEffect::Volume>("Volume", 1.0),
    BooleanProperty<&AudioEffect::EnableFadeIn>("EnableFadeIn", false),
    IntegerProperty<&AudioEffect::FadeInTime>("FadeInTime", 500),
    BooleanProperty<&AudioEffect::EnableFadeOut>("EnableFadeOut", false),
    IntegerProperty<&AudioEffect::FadeOutTime>("FadeOutTime", 500),
};

// In stream order.
constexpr TPropertyInfo kSourceProperties[] = {
    StringProperty<&Source::Caption>("Caption"),
    ObjectProperty<&Source::ThumbnailImage>("ThumbnailImage"),
    ObjectProperty<&Source::SourceFileAccessIdentifier>("SourceFileAccessIdentifier"),
    BooleanProperty<&Source::SourceFileSequenceMode>("SourceFileSequenceMode", false),
    ObjectProperty<&Source::SourceRange>("SourceRange"),
    BooleanProperty<&Source::InterlaceImage>("InterlaceImage", false),
    BooleanProperty<&Source::TopFieldFirst>("TopFieldFirst", false),
    EnumProperty<&Source::Deinterlace>("Deinterlace", VideoFilter_DeinterlaceType_Info, VideoFilter_Deinterlace_None),
    ObjectProperty<&Source::Clipping>("Clipping"),
    ObjectProperty<&Source::ColorCorrection>("ColorCorrection"),
    ObjectProperty<&Source::NoiseReduction>("NoiseReduction"),
    EnumProperty<&Source::ActiveAudioChannel>("ActiveAudioChannel", MPEGEncodeJob_Source_ActiveAudioChannel_Info,
                                              MPEGEncodeJob_Source_ActiveAudioChannel_All),
    ObjectProperty<&Source::AudioEffect>("AudioEffect"),
};

// Trimmed times sit this far inside their frame, so that rounding them to frames is safe.
constexpr double kFrameTimeMargin = 0.0001;

} // namespace

const TClassInfo& SubRange::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_SubRange", &TCollectionItem::StaticClassInfo(),
                                 kSubRangeProperties};
    return info;
}

const TClassInfo& TMPEGEncodeJob_Source_SubRangeList::StaticClassInfo() {
    // The list publishes no properties of its own; its items stream through the collection under
    // SubRange's class info.
    static const TClassInfo info{"TMPEGEncodeJob_Source_SubRangeList", &TCollection::StaticClassInfo(), {}};
    return info;
}

const TClassInfo& Range::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Range", &TPersistent::StaticClassInfo(), kRangeProperties};
    return info;
}

void Range::SetWholeSource(double videoSeconds, double audioSeconds) {
    StartTime = 0.0;
    // Adding 0.0 to the max means that if both lengths are below 0, EndTime becomes 0 rather than
    // negative; for video -1 and audio 12.5 it is 12.5.
    EndTime = std::max({videoSeconds, audioSeconds, 0.0});
    // A whole-source range drops any earlier sub-ranges, so only StartTime .. EndTime remains in
    // use.
    SubRangeList.Clear();
}

void Range::SetFrameRange(int64_t first, int64_t last, double frameRate) {
    // Frame 0 starts at exactly 0.0 so the track begins at the source's start instead of 0.0001 s
    // in.
    StartTime = first == 0 ? 0.0 : static_cast<double>(first) / frameRate + kFrameTimeMargin;
    // EndTime uses last + 1 because the range runs to the end of the last frame, not its start.
    EndTime = static_cast<double>(last + 1) / frameRate - kFrameTimeMargin;
    SubRangeList.Clear();
}

void Range::AddFrameSubRange(int64_t first, int64_t last, double frameRate) {
    // Appends without clearing, so repeated calls build the sub-ranges in list order.
    SubRange& item = SubRangeList.Add();
    // Sub-ranges carry no margin: frames 50 .. 74 at 25 per second give StartTime 2.0 and Length
    // 25/25 = 1.0.
    item.StartTime = static_cast<double>(first) / frameRate;
    item.Length = static_cast<double>(last - first + 1) / frameRate;
}

const TClassInfo& Clipping::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_Clipping", &TPersistent::StaticClassInfo(),
                                 kClippingProperties};
    return info;
}

const TClassInfo& ColorCorrection::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_ColorCorrection", &TPersistent::StaticClassInfo(),
                                 kColorCorrectionProperties};
    return info;
}

const TClassInfo& NoiseReduction::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_NoiseReduction", &TPersistent::StaticClassInfo(),
                                 kNoiseReductionProperties};
    return info;
}

const TClassInfo& AudioEffect::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Audio_Effect", &TPersistent::StaticClassInfo(),
                                 kAudioEffectProperties};
    return info;
}

const TClassInfo& Source::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_Source", &TCollectionItem::StaticClassInfo(), kSourceProperties};
    return info;
}

void Source::DefineProperties(TFiler& filer) {
    // The nullptr writer means this name is only ever read, never saved; new files carry the
    // identifier instead.
    filer.DefineProperty(
        "SourceFileName",
        [this](TReader& reader) {
            const std::string name = reader.ReadString();
            // An empty legacy path clears the identifier rather than setting a native path of "".
            if (name.empty())
                SourceFileAccessIdentifier.Clear();
            else
                SourceFileAccessIdentifier.SetNativePath(name);
        },
        nullptr, false);
}

const TClassInfo& TMPEGEncodeJob_SourceList::StaticClassInfo() {
    static const TClassInfo info{"TMPEGEncodeJob_SourceList", &TCollection::StaticClassInfo(), {}};
    return info;
}

} // namespace quillset
