/*
 * Decides, for every macroblock of a picture, its prediction directions, motion type and vectors,
 * intra or inter coding, DCT type and activity statistics. Source statistics come first. The
 * prediction then comes either from a cached motion record that decodes and fits the picture, or
 * from forward and backward motion searches ranked by ChooseMode. DecideInter then tests the zero
 * vector, intra coding and the DCT type. Repeat pictures take zero-vector predictions without
 * residual instead. When asked, the choices are encoded back into the picture's motion record.
 */
#include "encoder/video/coding/picture_analysis.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "encoder/video/coding/block_statistics.h"
#include "encoder/video/coding/prediction.h"
#include "encoder/video/motion/motion_search.h"

namespace quillset {

namespace {

// This is the starting minimum of ChooseMode: a candidate replaces the minimum only when its cost
// is not above it.
constexpr int64_t kNoCandidate = std::numeric_limits<int32_t>::max();

// Whether a picture may use field prediction and field DCT: in interlaced coding, except in a
// progressive frame, which is coded with frame prediction and frame DCT only (ISO/IEC 13818-2,
// 6.3.10: frame_pred_frame_dct is 1 when progressive_frame is 1).
bool UsesFieldModes(const TMPEGVideoEncoder_Settings& settings, const TMPEGVideoFrameInfo& picture) {
    return settings.InterlacedCoding && !picture.ProgressiveFrame;
}

// The range a search may reach for an f_code: max(4 x 2^f - 20, 8).
int32_t SearchRange(int32_t fCode) { return std::max(4 * (1 << fCode) - 20, 8); }

// The horizontal and vertical f_code limits of an MPEG-2 level (ISO/IEC 13818-2, Table 8-8).
void LevelFCodeLimits(int32_t level, int32_t& horizontal, int32_t& vertical) {
    // Any level other than 10 and 8 gets the largest limits, 9 and 5.
    if (level == 10) {
        horizontal = 7;
        vertical = 4;
    } else if (level == 8) {
        horizontal = 8;
        vertical = 5;
    } else {
        horizontal = 9;
        vertical = 5;
    }
}

TMBMotionVector VectorOf(const TMotionSearchResult& r) {
    TMBMotionVector v;
    v.FieldSelect = r.FieldSelect;
    v.MvX = r.MvX;
    v.MvY = r.MvY;
    v.BestX = r.BestX;
    v.BestY = r.BestY;
    v.Cost = r.Cost;
    return v;
}

// MvX and MvY stay 0 and BestX/BestY are the macroblock's own luma position. Only the second
// vector gets FieldSelect 1.
TMBVectorPair ZeroVectors(int32_t x, int32_t y) {
    TMBVectorPair pair{};
    pair[0].BestX = pair[1].BestX = x;
    pair[0].BestY = pair[1].BestY = y;
    pair[1].FieldSelect = 1;
    return pair;
}

// The candidates of one direction for one macroblock.
struct TDirection {
    bool Available = false;
    TMotionSearchResult Frame, Top, Bottom;
    // A negative cost means no candidate: the direction is unavailable or its search gave a
    // negative cost. FieldCost needs both halves and adds them in 64 bits.
    int64_t FrameCost() const { return Available && Frame.Cost >= 0 ? Frame.Cost : -1; }
    int64_t FieldCost() const {
        return Available && Top.Cost >= 0 && Bottom.Cost >= 0 ? int64_t{Top.Cost} + Bottom.Cost : -1;
    }
};

// What the analysis of one macroblock needs.
struct TMacroblockContext {
    const TKernelTable& K;
    const TMPEGVideo_YUVImage& Source;
    const TMPEGVideo_YUVImage* ForwardSource;
    const TMPEGVideo_YUVImage* BackwardSource;
    bool Interlaced;  // field prediction and field DCT may be chosen (not in a progressive frame)
    // The two flags differ in a progressive frame of interlaced coding. There the search keeps its
    // field-mode class, but only frame results may be chosen.
    bool FieldSearch; // the search is of the field-mode class (interlaced coding)
    double ThresholdA, ThresholdB;
    int32_t X, Y;
    const uint8_t* Src() const { return Source.Y + static_cast<ptrdiff_t>(Y) * Source.LumaStride + X; }
    int32_t Pitch() const { return Source.LumaStride; }
};

// The luminance prediction of a macroblock mode, from the references' sources, into `packed`.
void FetchModePrediction(const TMacroblockContext& c, const TMBInfo& mb, uint8_t* packed) {
    alignas(32) uint8_t second[256];
    const bool field = mb.IsFieldPrediction();
    // With both directions the two fetches are averaged; otherwise one fetch goes straight into
    // `packed`. A mode with neither direction flag takes the backward path, so at least one must
    // be set.
    if (mb.HasForward() && mb.HasBackward()) {
        alignas(32) uint8_t first[256];
        FetchLumaPrediction(c.K, first, *c.ForwardSource, c.X, c.Y, field, mb.Forward);
        FetchLumaPrediction(c.K, second, *c.BackwardSource, c.X, c.Y, field, mb.Backward);
        c.K.AveragePacked16x16(packed, first, second);
    } else if (mb.HasForward()) {
        FetchLumaPrediction(c.K, packed, *c.ForwardSource, c.X, c.Y, field, mb.Forward);
    } else {
        FetchLumaPrediction(c.K, packed, *c.BackwardSource, c.X, c.Y, field, mb.Backward);
    }
}

// The bidirectional cost is measured here as the SAD of the averaged prediction against the
// source, not taken from a search.
int64_t BidirectionalCost(const TMacroblockContext& c, bool field, const TMBVectorPair& forward,
                          const TMBVectorPair& backward) {
    TMBInfo mb;
    mb.Flags = MBInfoFlag_Forward | MBInfoFlag_Backward;
    mb.MotionType = field ? MBMotionType_Field : MBMotionType_Frame;
    mb.Forward = forward;
    mb.Backward = backward;
    alignas(32) uint8_t packed[256];
    FetchModePrediction(c, mb, packed);
    return c.K.Sad16x16Packed(c.Src(), packed, c.Pitch());
}

// A prediction mode candidate of the selection.
struct TCandidate {
    int64_t Cost;
    bool Field;
    bool Forward, Backward;
};

void ApplyCandidate(TMBInfo& mb, const TCandidate& chosen, const TDirection& fwd, const TDirection& bwd) {
    // Flags are replaced wholly. For frame prediction only the first vector of each pair is
    // filled.
    mb.Flags = static_cast<uint16_t>((chosen.Forward ? MBInfoFlag_Forward : 0) | (chosen.Backward ? MBInfoFlag_Backward : 0));
    mb.MotionType = chosen.Field ? MBMotionType_Field : MBMotionType_Frame;
    if (chosen.Forward)
        mb.Forward = chosen.Field ? TMBVectorPair{VectorOf(fwd.Top), VectorOf(fwd.Bottom)} : TMBVectorPair{VectorOf(fwd.Frame), {}};
    if (chosen.Backward)
        mb.Backward = chosen.Field ? TMBVectorPair{VectorOf(bwd.Top), VectorOf(bwd.Bottom)} : TMBVectorPair{VectorOf(bwd.Frame), {}};
}

// Chooses among the searched predictions; false when no candidate exists.
bool ChooseMode(const TMacroblockContext& c, TMBInfo& mb, const TDirection& fwd, const TDirection& bwd) {
    const bool both = fwd.Available && bwd.Available;
    if (!both) {
        const TDirection& d = fwd.Available ? fwd : bwd;
        const int64_t frame = d.FrameCost();
        const int64_t field = c.Interlaced ? d.FieldCost() : -1;
        if (frame < 0 && field < 0)
            return false;
        // Example: frame 1000 and field 900 keep the frame prediction, since 900 < 1000 − 128 =
        // 872 is false; a field cost of 850 would win. With no frame cost, any field cost is
        // taken.
        const bool useField = field >= 0 && (frame < 0 || field < frame - 128);
        ApplyCandidate(mb, {0, useField, fwd.Available, bwd.Available}, fwd, bwd);
        return true;
    }
    int64_t current = kNoCandidate;
    bool taken = false;
    TCandidate chosen{};
    // `lowerOnly`: taken only when strictly cheaper; otherwise also on a tie.
    const auto consider = [&](int64_t cost, bool field, bool f, bool b, bool lowerOnly) {
        if (cost < 0 || (lowerOnly ? cost >= current : cost > current))
            return;
        current = cost;
        chosen = {cost, field, f, b};
        taken = true;
    };
    const int64_t ff = fwd.FrameCost(), bf = bwd.FrameCost();
    // The order sets the tie-breaks: forward frame first, backward frame only when strictly
    // cheaper, and bidirectional frame also on a tie.
    consider(ff, false, true, false, false);
    consider(bf, false, false, true, true);
    if (ff >= 0 && bf >= 0)
        consider(BidirectionalCost(c, false, {VectorOf(fwd.Frame), {}}, {VectorOf(bwd.Frame), {}}), false, true, true,
                 false);
    if (c.Interlaced) {
        // Example: a best frame cost of 1000 makes the bar 872. A field candidate at 872 is
        // rejected and one at 871 taken; the stored cost of the frame choice stays 1000.
        if (taken)
            current -= 128; // frame prediction is preferred unless a field one is clearly better
        const int64_t fd = fwd.FieldCost(), bd = bwd.FieldCost();
        consider(fd, true, true, false, true);
        consider(bd, true, false, true, true);
        if (fd >= 0 && bd >= 0)
            consider(BidirectionalCost(c, true, {VectorOf(fwd.Top), VectorOf(fwd.Bottom)},
                                       {VectorOf(bwd.Top), VectorOf(bwd.Bottom)}),
                     true, true, true, true);
    }
    // With no usable cost, the caller codes the macroblock intra.
    if (!taken)
        return false;
    ApplyCandidate(mb, chosen, fwd, bwd);
    return true;
}

TBlockStats ResidualStats(const TMacroblockContext& c, const uint8_t* packed, bool fieldArrangement) {
    return fieldArrangement ? ResidualFieldStats(c.K, c.Src(), c.Pitch(), packed)
                            : ResidualFrameStats(c.K, c.Src(), c.Pitch(), packed);
}

void StoreStats(TMBInfo& mb, const TBlockStats& s) {
    mb.MaxVar1 = static_cast<float>(s.Max + 1.0);
    mb.MinVar1 = static_cast<float>(s.Min + 1.0);
    // Every statistic is stored plus 1. The mean takes Total / 4, so a Total of 400 gives 101.
    mb.MeanVar1 = static_cast<float>(s.Total / 4.0 + 1.0);
}

void MarkLargeMotion(TMBInfo& mb) {
    // A vector is large when either component exceeds 2 in magnitude, for example MvX 3 or MvY −3.
    // With field prediction both vectors of a pair are checked.
    const auto large = [](const TMBVectorPair& pair, int count) {
        for (int i = 0; i < count; ++i)
            if (std::abs(pair[static_cast<size_t>(i)].MvX) > 2 || std::abs(pair[static_cast<size_t>(i)].MvY) > 2)
                return true;
        return false;
    };
    const int count = mb.IsFieldPrediction() ? 2 : 1;
    if ((mb.HasForward() && large(mb.Forward, count)) || (mb.HasBackward() && large(mb.Backward, count)))
        mb.Flags |= MBInfoFlag_LargeMotion;
}

// The inter part of the decision: residual, zero-motion check, intra decision, DCT type.
void DecideInter(const TMacroblockContext& c, TMBInfo& mb, const TBlockStats& frameStats, const TBlockStats& fieldStats) {
    alignas(32) uint8_t packed[256];
    FetchModePrediction(c, mb, packed);
    TBlockStats r = ResidualStats(c, packed, c.Interlaced);
    bool zeroReplaced = false;
    // The zero-vector test runs only with a forward reference and a non-zero QSum, and predicts
    // from both references when a backward one exists.
    if (c.ForwardSource && r.QSum > 0) {
        TMBInfo zero;
        zero.Flags = static_cast<uint16_t>(MBInfoFlag_Forward | (c.BackwardSource ? MBInfoFlag_Backward : 0));
        zero.MotionType = MBMotionType_Frame;
        zero.Forward = zero.Backward = ZeroVectors(c.X, c.Y);
        alignas(32) uint8_t zeroPacked[256];
        FetchModePrediction(c, zero, zeroPacked);
        const TBlockStats z = ResidualStats(c, zeroPacked, c.Interlaced);
        // Example: r.Total 10 and z.Total 7 take zero motion, since 7.35 < 10 and 7 < 8. A
        // searched Total above 1.5 × z.Total always does.
        if ((1.05 * z.Total < r.Total && z.Total < 8) || r.Total > 1.5 * z.Total) {
            mb.Flags = zero.Flags;
            mb.MotionType = zero.MotionType;
            mb.Forward = zero.Forward;
            mb.Backward = c.BackwardSource ? zero.Backward : TMBVectorPair{};
            r = z;
            std::copy(zeroPacked, zeroPacked + 256, packed);
            zeroReplaced = true;
        }
    }
    // Intra needs e above a floor (1536 interlaced, 1024 otherwise) and above 64 × source Total ×
    // ThresholdA. After a zero-vector replacement it also needs the ThresholdB test. Example:
    // Total 20 with ThresholdA 1.5 needs e above 1920.
    const double e = r.QSum;
    bool intra;
    if (c.Interlaced) {
        const double m = std::min(frameStats.Total, fieldStats.Total);
        intra = e > 1536 && e > 64 * m * c.ThresholdA && (!zeroReplaced || m * c.ThresholdB < r.Total);
    } else {
        intra = e > 1024 && e > 64 * frameStats.Total * c.ThresholdA &&
                (!zeroReplaced || 1.1 * r.Total > frameStats.Total * c.ThresholdB);
    }
    if (intra) {
        mb.Flags = MBInfoFlag_Intra;
        mb.MotionType = MBMotionType_None;
        // Field DCT is chosen when the frame statistic exceeds the field one by more than 10 %,
        // for example 120 against 100.
        if (c.Interlaced && frameStats.Total > 1.1 * fieldStats.Total)
            mb.Flags |= MBInfoFlag_FieldDCT;
        StoreStats(mb, c.Interlaced ? fieldStats : frameStats);
        return;
    }
    // `r` was gathered field-arranged when interlaced, so this compares the frame arrangement of
    // the same residual against it.
    if (c.Interlaced && ResidualStats(c, packed, false).Total > 1.1 * r.Total)
        mb.Flags |= MBInfoFlag_FieldDCT;
    StoreStats(mb, r);
    // The value is capped at the int32_t maximum before the cast.
    mb.ResidualEnergy = static_cast<int32_t>(std::min(e, 2147483647.0));
    MarkLargeMotion(mb);
}

std::unique_ptr<TMotionSearch> MakeSearch(const TMPEGVideoEncoder_Settings& settings, const TKernelTable& k,
                                          TMPEGVideoFrameInfo* reference, TMPEGVideoFrameInfo& picture) {
    if (!reference)
        return nullptr;
    TMotionSearchParams params;
    params.IsMpeg2 = settings.MPEG2;
    params.PictureRate = static_cast<double>(settings.PictureRate);
    params.HalfPel = 1;
    params.AlwaysHalfPel = settings.Config.MotionSearch_AlwaysHalfPel;
    // MPEG-1 keeps f_code 4 both ways, a range of 44.
    int32_t h = 4, v = 4;
    if (settings.MPEG2)
        LevelFCodeLimits(settings.Config.Level, h, v);
    params.ForwardRange = SearchRange(h);
    params.BackwardRange = SearchRange(v);
    const TMotionSearchClass cls = GetMotionSearchClass(picture, settings.InterlacedCoding);
    return CreateMotionSearch(cls, k, *reference, picture, params);
}

void Search(TMotionSearch* search, const TMacroblockContext& c, int32_t hint, TDirection& d) {
    // A null search leaves the direction unavailable. In a progressive frame the field-mode search
    // gets FrameOnly whatever the hint, and a frame-class search marks both halves not searched.
    if (!search)
        return;
    d.Available = true;
    if (c.FieldSearch) {
        search->SearchFieldMode(c.X, c.Y, c.Interlaced ? hint : MotionSearchFieldMode_FrameOnly, d.Frame, d.Top,
                                d.Bottom);
    } else {
        search->SearchFrame(c.X, c.Y, d.Frame);
        d.Top.Cost = d.Bottom.Cost = kMotionCostNotSearched;
    }
}

// Every macroblock predicts with zero vectors from the forward reference, or the backward one when
// there is no forward, with no residual. All statistics are 1, so each sum grows by 1 per
// macroblock. Example: index 47 with mbWidth 45 lies at x 32, y 16.
void AnalyzeRepeatPicture(TMPEGVideoFrameInfo& picture, int32_t mbWidth) {
    const bool forward = picture.ForwardRef != nullptr;
    for (size_t i = 0; i < picture.Macroblocks.size(); ++i) {
        TMBInfo& mb = picture.Macroblocks[i];
        mb = TMBInfo{};
        const int32_t x = 16 * (static_cast<int32_t>(i) % mbWidth);
        const int32_t y = 16 * (static_cast<int32_t>(i) / mbWidth);
        mb.Flags = static_cast<uint16_t>((forward ? MBInfoFlag_Forward : MBInfoFlag_Backward) | MBInfoFlag_NoResidual);
        mb.MotionType = MBMotionType_Frame;
        (forward ? mb.Forward : mb.Backward) = ZeroVectors(x, y);
        mb.MaxVar1 = mb.MinVar1 = mb.MeanVar1 = 1.0f;
        mb.IntraMaxVar1 = mb.IntraMinVar1 = mb.IntraMeanVar1 = 1.0f;
        picture.SumMaxVar1 += 1.0;
        picture.SumMinVar1 += 1.0;
        picture.SumMeanVar1 += 1.0;
    }
}

// The cached predictions of a picture, when its record reads back whole and fits the picture:
// each direction it uses exists, field prediction only where the picture may use it.
bool LoadCachedMotion(const TMPEGVideoEncoder_Settings& settings, TMPEGVideoFrameInfo& picture,
                      std::vector<TMBInfo>& cached) {
    if (!DecodeMotionRecord(MotionRecordGeometryOf(settings), picture.MotionRecord, cached))
        return false;
    // One inter entry that needs a missing reference, or field prediction the picture may not use,
    // rejects the whole record, and the caller searches afresh.
    for (const TMBInfo& mb : cached) {
        if (mb.IsIntra())
            continue;
        if ((mb.HasForward() && !picture.ForwardRef) || (mb.HasBackward() && !picture.BackwardRef) ||
            (mb.IsFieldPrediction() && !UsesFieldModes(settings, picture)))
            return false;
    }
    return true;
}

// The prediction of a macroblock: its directions, motion type and vectors.
void CopyPrediction(const TMBInfo& from, TMBInfo& to) {
    // Only the direction flags are copied; intra, field DCT and other flags are left for the
    // caller's decision.
    to.Flags = static_cast<uint16_t>(from.Flags & (MBInfoFlag_Forward | MBInfoFlag_Backward));
    to.MotionType = from.MotionType;
    to.Forward = from.Forward;
    to.Backward = from.Backward;
}

// The prediction part of a record entry, or intra when there is none.
TMBInfo CandidateOf(const TMBInfo& mb, bool available) {
    TMBInfo candidate;
    if (available)
        CopyPrediction(mb, candidate);
    else
        candidate.Flags = MBInfoFlag_Intra;
    return candidate;
}

} // namespace

TMotionRecordGeometry MotionRecordGeometryOf(const TMPEGVideoEncoder_Settings& settings) {
    return {settings.PaddedWidth, settings.PaddedHeight, settings.MBWidth, settings.MBHeight};
}

void AnalyzeMacroblocks(const TMPEGVideoEncoder_Settings& settings, const TKernelTable& kernels,
                        TMPEGVideoFrameInfo& picture, const TMPEGVideoFrameInfoList& batch) {
    // The sums are reset before either path below adds to them.
    picture.SumMaxVar1 = picture.SumMinVar1 = picture.SumMeanVar1 = 0.0;
    picture.SumActivityWeight = picture.SumBitWeight = 0.0;
    std::vector<TMBInfo> cached;
    // MotionLoaded ends at 1 only when the record decoded and fit. The old record is cleared and
    // rebuilt only when RecordMotion is set.
    const bool loaded = picture.MotionLoaded && LoadCachedMotion(settings, picture, cached);
    picture.MotionLoaded = loaded ? 1 : 0;
    picture.MotionRecord.clear();
    if (picture.IsRepeat && (picture.ForwardRef || picture.BackwardRef)) {
        AnalyzeRepeatPicture(picture, settings.MBWidth);
        if (picture.RecordMotion)
            picture.MotionRecord = EncodeMotionRecord(MotionRecordGeometryOf(settings), picture.Macroblocks);
        return;
    }
    // A progressive frame (film in interlaced coding) chooses among frame predictions and the
    // frame DCT only; its intra thresholds stay those of the sequence's coding.
    const bool interlaced = UsesFieldModes(settings, picture);
    double t = 1.0;
    // Constant quality or no target rate keeps t at 1. Example: 25 pictures/s at 720 × 576 and
    // 1,000,000 bits/s gives 10.368 × 0.3 ≈ 3.11; at 4,000,000 it gives 0.78, raised to 1.
    if (!batch.SegmentRate.IsConstantQuality() && batch.SegmentRate.TargetBitRate > 0)
        t = std::max(1.0, static_cast<double>(settings.PictureRate) * settings.PaddedWidth * settings.PaddedHeight /
                              batch.SegmentRate.TargetBitRate * 0.3);
    double ta = 1.0, tb = 1.0;
    // Outside interlaced coding both thresholds stay 1. B pictures get higher ones than other
    // types.
    if (settings.InterlacedCoding) {
        const bool isB = picture.PictureType == PictureType_B;
        ta = (isB ? 2.5 : 1.5) * t;
        tb = (isB ? 2.0 : 1.5) * t;
    }
    std::unique_ptr<TMotionSearch> forwardSearch, backwardSearch;
    // Searches are created only when no cached prediction is used.
    if (!loaded) {
        forwardSearch = MakeSearch(settings, kernels, picture.ForwardRef, picture);
        backwardSearch = MakeSearch(settings, kernels, picture.BackwardRef, picture);
    }
    TMacroblockContext c{kernels,
                         *picture.Source,
                         picture.ForwardRef ? picture.ForwardRef->Source.get() : nullptr,
                         picture.BackwardRef ? picture.BackwardRef->Source.get() : nullptr,
                         interlaced,
                         settings.InterlacedCoding,
                         ta,
                         tb,
                         0,
                         0};
    std::vector<TMBInfo> candidates(picture.RecordMotion ? picture.Macroblocks.size() : 0);

    for (int32_t my = 0; my < settings.MBHeight; ++my) {
        for (int32_t mx = 0; mx < settings.MBWidth; ++mx) {
            const auto index = static_cast<size_t>(my * settings.MBWidth + mx);
            TMBInfo& mb = picture.Macroblocks[index];
            mb = TMBInfo{};
            c.X = 16 * mx;
            c.Y = 16 * my;
            const TBlockStats frameStats = SourceFrameStats(kernels, c.Src(), c.Pitch());
            // Outside field modes, fieldStats is a copy of frameStats.
            const TBlockStats fieldStats = interlaced ? SourceFieldStats(kernels, c.Src(), c.Pitch()) : frameStats;
            const TBlockStats& sourceStats = interlaced ? fieldStats : frameStats;
            mb.IntraMaxVar1 = static_cast<float>(sourceStats.Max + 1.0);
            mb.IntraMinVar1 = static_cast<float>(sourceStats.Min + 1.0);
            mb.IntraMeanVar1 = static_cast<float>(sourceStats.Total / 4.0 + 1.0);

            bool predicted;
            if (loaded) {
                const TMBInfo& m = cached[index];
                predicted = !m.IsIntra();
                if (predicted)
                    CopyPrediction(m, mb);
            } else {
                TDirection fwd, bwd;
                int32_t hint = MotionSearchFieldMode_Auto;
                // Example: frame 90 against field 300 is below a third, so only frame vectors are
                // searched. Frame 1000 against field 300 exceeds three times, so only field
                // vectors are searched.
                if (3 * frameStats.Total < fieldStats.Total)
                    hint = MotionSearchFieldMode_FrameOnly;
                else if (frameStats.Total > 3 * fieldStats.Total)
                    hint = MotionSearchFieldMode_FieldOnly;
                Search(forwardSearch.get(), c, hint, fwd);
                Search(backwardSearch.get(), c, hint, bwd);
                predicted = (fwd.Available || bwd.Available) && ChooseMode(c, mb, fwd, bwd);
            }
            if (!candidates.empty())
                candidates[index] = CandidateOf(mb, predicted);

            if (predicted) {
                DecideInter(c, mb, frameStats, fieldStats);
            } else {
                mb.Flags = MBInfoFlag_Intra;
                // A macroblock without any prediction is intra, with field DCT decided by the same
                // 10 % rule as in DecideInter.
                if (interlaced && frameStats.Total > 1.1 * fieldStats.Total)
                    mb.Flags |= MBInfoFlag_FieldDCT;
                StoreStats(mb, sourceStats);
            }
            if (!candidates.empty())
                candidates[index].Flags |= static_cast<uint16_t>(mb.Flags & MBInfoFlag_FieldDCT);
            picture.SumMaxVar1 += mb.MaxVar1;
            picture.SumMinVar1 += mb.MinVar1;
            picture.SumMeanVar1 += mb.MeanVar1;
        }
    }
    if (picture.RecordMotion)
        picture.MotionRecord = EncodeMotionRecord(MotionRecordGeometryOf(settings), candidates);
    kernels.ClearKernelState();
}

} // namespace quillset
