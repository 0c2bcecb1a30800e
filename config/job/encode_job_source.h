// One track of an encode job: which source, which part of it, and how its pictures and sound
// are treated. Every class here is persistent (its published properties stream under their
// names, sub-objects as dotted paths: "SourceRange.StartTime", "Clipping.Left") and has Assign
// and ResetDefaults; the constructors give the defaults.
#pragma once

#include <cstdint>
#include <string>

#include "config/job/bitmap.h"
#include "config/model/mpeg_enums.h"
#include "config/persist/persistent.h"
#include "source/vfs/file_access_identifier.h"

namespace quillset {

// A part of the source: from StartTime for Length seconds.
class TMPEGEncodeJob_Source_SubRange : public TCollectionItem {
public:
    TMPEGEncodeJob_Source_SubRange() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    double StartTime = 0.0;
    double Length = 0.0;
};

class TMPEGEncodeJob_Source_SubRangeList : public TTypedCollection<TMPEGEncodeJob_Source_SubRange> {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
};

// The used part of a source, in seconds from its start. Without sub-ranges the track uses
// StartTime to EndTime; with them, the sub-ranges in list order, each clipped to the range.
class TMPEGEncodeJob_Source_Range : public TPersistent {
public:
    TMPEGEncodeJob_Source_Range() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    double Length() const { return EndTime - StartTime; }

    // The whole source: from 0 to the longer of its video and its audio (a length below 0, for
    // a stream that is absent or cannot be opened, is ignored).
    void SetWholeSource(double videoSeconds, double audioSeconds);
    // Trims to the frames first .. last (from 0) at the source frame rate: StartTime
    // first / rate + 0.0001 (0 for frame 0) and EndTime (last + 1) / rate - 0.0001, so that
    // rounding either time to a frame lands inside the frame meant. The sub-ranges are cleared.
    void SetFrameRange(int64_t first, int64_t last, double frameRate);
    // Appends a sub-range of the frames first .. last at the source frame rate.
    void AddFrameSubRange(int64_t first, int64_t last, double frameRate);

    double StartTime = 0.0;
    double EndTime = -1.0; // below 0: not set yet (the source's end)
    TMPEGEncodeJob_Source_SubRangeList SubRangeList;
};

// Pixels cut from each edge; an edge with its mask set is painted black instead of cut away.
class TMPEGEncodeJob_Source_Video_Clipping : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_Clipping() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool Enabled = true;
    int32_t Left = 0;
    int32_t Right = 0;
    int32_t Top = 0;
    int32_t Bottom = 0;
    bool LeftMask = false;
    bool RightMask = false;
    bool TopMask = false;
    bool BottomMask = false;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_ColorCorrection() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool Enabled = true;
    int32_t Brightness = 0;
    int32_t Contrast = 0;
    int32_t Gamma = 0;
    int32_t RedContrast = 0;
    int32_t BlueContrast = 0;
};

class TMPEGEncodeJob_Source_Video_NoiseReduction : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_NoiseReduction() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool Enabled = true;
    TMPEGEncodeJob_Source_Video_NoiseReduction_Power Power{};
};

// Volume (a gain factor) and fades (milliseconds) of the track's sound; nothing of it applies
// unless Enabled.
class TMPEGEncodeJob_Source_Audio_Effect : public TPersistent {
public:
    TMPEGEncodeJob_Source_Audio_Effect() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    bool Enabled = false;
    bool EnableVolume = false;
    double Volume = 1.0;
    bool EnableFadeIn = false;
    int32_t FadeInTime = 500;
    bool EnableFadeOut = false;
    int32_t FadeOutTime = 500;
};

// One track. Besides its published properties it reads (never writes) "SourceFileName", the
// plain path older project files named their source with: a non-empty name becomes a
// native-file identifier of that path, an empty one clears the identifier.
class TMPEGEncodeJob_Source : public TCollectionItem {
public:
    TMPEGEncodeJob_Source() { ResetDefaults(); }
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

    void DefineProperties(TFiler& filer) override;

    std::string Caption; // shown to the user and used in per-track output names
    TBitmap ThumbnailImage;
    TVFS_FileAccessIdentifier SourceFileAccessIdentifier;
    bool SourceFileSequenceMode = false; // a numbered sequence of picture files
    TMPEGEncodeJob_Source_Range SourceRange;
    bool InterlaceImage = false;
    bool TopFieldFirst = false;
    TVideoFilter_DeinterlaceType Deinterlace{};
    TMPEGEncodeJob_Source_Video_Clipping Clipping;
    TMPEGEncodeJob_Source_Video_ColorCorrection ColorCorrection;
    TMPEGEncodeJob_Source_Video_NoiseReduction NoiseReduction;
    TMPEGEncodeJob_Source_ActiveAudioChannel ActiveAudioChannel{};
    TMPEGEncodeJob_Source_Audio_Effect AudioEffect;
};

class TMPEGEncodeJob_SourceList : public TTypedCollection<TMPEGEncodeJob_Source> {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
};

} // namespace quillset
