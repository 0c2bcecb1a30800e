/*
 * Turns each batch's segment rate settings into per-picture bit budgets and carries leftover bits
 * between pictures and batches. BeginBatch copies the batch's segment, measures its duration and
 * weights and, in constant-quality modes, corrects the segment's quality from earlier overruns.
 * PictureBudget then gives each picture an allocation, a debt-adjusted target and, in quality
 * modes, quantiser scales. EndPicture and EndBatch feed the bits spent back into Debt, the
 * remaining budget and the quality correction, so calls go BeginBatch, PictureBudget and
 * EndPicture per picture, then EndBatch.
 */
#include "encoder/video/rate_control/bit_allocation.h"

#include <algorithm>
#include <cmath>

#include "encoder/video/rate_control/quality_model.h"
#include "encoder/video/rate_control/realtime_allocation.h"
#include "stream/exceptions.h"

namespace quillset {

// With the quality tools, a batch's bits grow about as the square of the quality correction.
constexpr double kMeasuredBitsExponent = 2.0;

int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

TMPEGVideoEncoder_BitAllocation::TMPEGVideoEncoder_BitAllocation(const TMPEGVideoEncoder_Settings& settings) {
    const uint8_t mode = settings.Config.RateControlMode;
    ConstantRateMode = mode == MPEGVideoEncoder_RateControlMode_CBR || mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR;
    // In these modes saved bits are not carried forward: EndPicture raises a negative Debt to 0.
    DebtNeverNegative = mode == MPEGVideoEncoder_RateControlMode_VBR_Manual ||
                        mode == MPEGVideoEncoder_RateControlMode_VBR_Auto || mode == MPEGVideoEncoder_RateControlMode_CQ ||
                        mode == MPEGVideoEncoder_RateControlMode_Realtime_CQ;
    FrameTimeRate = static_cast<double>(settings.FrameTimeRate);
    InitialQuality = settings.InitialQuality;
    // Only a pointer is kept, so the settings must outlive this object; PictureBudget reads them
    // in the realtime modes.
    Settings = &settings;
}

void TMPEGVideoEncoder_BitAllocation::Reset() {
    Debt = 0;
    QualityCorrection = 1.0;
    QualityOverrun = 0;
    MeasuredBias = 0.0;
    MeasuredBits = 0.0;
    MeasuredRequired = 0.0;
    BatchWanted = 0.0;
    PictureCorrection = 1.0;
}

void TMPEGVideoEncoder_BitAllocation::CorrectSegmentQuality() {
    const double d = BatchDuration;
    const double required = std::floor(d * Segment.RequiredBitRate);
    const double q = Segment.Quality;
    // With no correction or no required bits the quality stays as given and only the log line is
    // set.
    if (!Segment.CorrectQuality || required <= 0.0) {
        if (Segment.LogQuality)
            QualityLogLine = FormatText("Required bitrate=%5.2f kbps  Required quality = %3.2f",
                                        Segment.RequiredBitRate / 1000.0, q);
        return;
    }
    if (Segment.CorrectQuality == QualityCorrection_Measured) {
        CorrectQualityByMeasuredBits(required);
        return;
    }
    // The bits this batch should take so that the earlier overrun is paid back by a quarter,
    // within half and twice the requirement.
    const double wanted = std::min(std::max({std::ceil(required - 0.25 * static_cast<double>(QualityOverrun)), 256.0,
                                             std::ceil(0.5 * required)}),
                                   std::ceil(2.0 * required));
    // E.g. required 1,000,000 and overrun 400,000 give wanted 900,000 and ratio 0.9; a
    // QualityCorrection of 1.0 becomes 0.7 + 0.27 = 0.97, moving 30% of the way to each batch's
    // ratio.
    const double ratio = wanted / required;
    QualityCorrection = 0.7 * QualityCorrection + 0.3 * ratio;
    // For q up to 110 this is 110 - (110 - q) / QualityCorrection^0.75: q = 80 and 0.97 give about
    // 79.3, so a correction below 1 lowers the quality and one above 1 raises it.
    const double corrected = 110.0 - std::sqrt((110.0 - q) * (110.0 - q) / std::pow(QualityCorrection, 1.5));
    Segment.Quality = std::min(100.0, std::max(0.0, std::min(10.0 * q, corrected)));
    if (Segment.LogQuality)
        QualityLogLine = FormatText("Req bitrate=%5.2f kbps  Org Req CQ = %3.2f  Req CQ = %3.2f  CQ correct = %5.2f (org %5.2f)",
                                    Segment.RequiredBitRate / 1000.0, q, Segment.Quality, QualityCorrection, ratio);
}

void TMPEGVideoEncoder_BitAllocation::CorrectQualityByMeasuredBits(double required) {
    const double q = Segment.Quality;
    // Half the earlier overrun paid back by this batch, within half and twice the requirement.
    const double wanted = std::clamp(required - 0.5 * static_cast<double>(QualityOverrun), 0.5 * required, 2.0 * required);
    const double ratio = wanted / required;
    // MeasuredBias is 0 until EndBatch has measured a batch, and the correction keeps its value
    // until then; bias 1.21 and ratio 1 give sqrt(1 / 1.21), about 0.909.
    if (MeasuredBias > 0.0)
        QualityCorrection = std::clamp(std::pow(ratio / MeasuredBias, 1.0 / kMeasuredBitsExponent), 0.25, 4.0);
    BatchWanted = wanted;
    BatchWantedDone = 0.0;
    BatchBitsDone = 0.0;
    PictureCorrection = 1.0;
    const double corrected = 110.0 - (110.0 - q) / std::pow(QualityCorrection, 0.75);
    Segment.Quality = std::min(100.0, std::max(0.0, std::min(10.0 * q, corrected)));
    if (Segment.LogQuality)
        QualityLogLine = FormatText("Req bitrate=%5.2f kbps  Org Req CQ = %3.2f  Req CQ = %3.2f  CQ correct = %5.2f (bias %5.2f)",
                                    Segment.RequiredBitRate / 1000.0, q, Segment.Quality, QualityCorrection, MeasuredBias);
}

void TMPEGVideoEncoder_BitAllocation::EndBatch(int64_t batchBits) {
    if (!Segment.IsConstantQuality() || !Segment.CorrectQuality)
        return;
    const double required = static_cast<double>(Segment.RequiredBitRate) * BatchDuration;
    // QualityOverrun is the running surplus (positive) or shortfall (negative) of all batches,
    // which the next batch's wanted bits pay back.
    QualityOverrun += batchBits - static_cast<int64_t>(required);
    if (Segment.CorrectQuality != QualityCorrection_Measured || required <= 0.0 || batchBits <= 0)
        return;
    // The bits over the requirement the batches so far would have taken without the correction.
    MeasuredBits += static_cast<double>(batchBits);
    // The model expects bits to grow as the correction squared, so MeasuredBias is bits spent over
    // bits expected; skipping batches without bits or requirement keeps the division defined.
    MeasuredRequired += required * std::pow(QualityCorrection, kMeasuredBitsExponent);
    MeasuredBias = MeasuredBits / MeasuredRequired;
}

void TMPEGVideoEncoder_BitAllocation::BeginBatch(const TMPEGVideoFrameInfoList& batch,
                                                 TMPEGVideoEncoder_RateController& controller) {
    Segment = batch.SegmentRate;
    BatchDuration = static_cast<double>(batch.FrameTotal()) / FrameTimeRate;
    BatchWeight = 0.0;
    RemainingPictures = {};
    for (int32_t i = 0; i < batch.Count(); ++i) {
        BatchWeight += batch[i]->SumBitWeight;
        // Counts pictures per type for the weighted PictureBudget; types above 2 share the last
        // slot.
        ++RemainingPictures[std::min<size_t>(batch[i]->PictureType, 2)];
    }
    const double d = BatchDuration;
    QualityLogLine.clear();
    if (Segment.IsConstantQuality()) {
        // With RecordQualityStats the batch starts from InitialQuality before the correction is
        // applied.
        if (Segment.RecordQualityStats)
            Segment.Quality = InitialQuality;
        CorrectSegmentQuality();
        BatchMaximum = std::max<int64_t>(256, RoundHalfEven(d * Segment.MaxBitRate));
        BatchMinimum = RoundHalfEven(d * Segment.MinBitRate);
        return;
    }
    if (Segment.Mode == SegmentMode_QualityBudget) {
        const double rate = controller.QualityBudget(batch, Segment.Quality);
        // The maximum rate is applied last, so it wins if the bounds cross; these products are
        // truncated, not rounded.
        BatchBudget = std::min(static_cast<int64_t>(d * Segment.MaxBitRate),
                               std::max(static_cast<int64_t>(d * Segment.MinBitRate), static_cast<int64_t>(d * rate)));
    } else {
        BatchBudget = std::max<int64_t>(256, RoundHalfEven(d * Segment.TargetBitRate));
    }
    RemainingBudget = BatchBudget;
}

int64_t TMPEGVideoEncoder_BitAllocation::BoundedShare(double a) const {
    // Only a negative Debt (bits saved) raises the share, by all of it, within 0.7a to 1.5a: a =
    // 10000 with Debt -2000 gives 12000, with -8000 gives 15000, and a positive Debt leaves 10000.
    return std::min(RoundHalfEven(1.5 * a),
                    std::max(RoundHalfEven(0.7 * a), static_cast<int64_t>(a - std::min(0.0, static_cast<double>(Debt)))));
}

TPictureBudget TMPEGVideoEncoder_BitAllocation::PictureBudget(const TMPEGVideoFrameInfo& picture) const {
    TPictureBudget budget;
    const double share = BatchWeight > 0.0 ? picture.SumBitWeight / BatchWeight : 0.0;
    const double debt = static_cast<double>(Debt);
    // Without Settings the realtime modes fall through to the share-based branches.
    if ((Segment.Mode == SegmentMode_RealtimeCBR || Segment.Mode == SegmentMode_RealtimeCQ) && Settings) {
        const TRealtimeTargets t =
            RealtimeTargets(*Settings, Segment, picture.PictureType, picture.RepeatFirstField != 0, GOPStartsClosed);
        const double a = static_cast<double>(t.Allocation);
        budget.Allocation = t.Allocation;
        if (Segment.Mode == SegmentMode_RealtimeCBR) {
            // Half the debt is taken off or given back, within 0.7a to 1.5a: a = 10000 with debt
            // 4000 gives 8000, with -4000 gives 12000, with 10000 gives 7000.
            budget.Target = RoundHalfEven(std::min(1.5 * a, std::max(0.7 * a, a - 0.5 * debt)));
            return budget;
        }
        budget.Target = BoundedShare(a);
        if (t.Minimum > 0)
            budget.Minimum = std::min(BoundedShare(static_cast<double>(t.Minimum)), budget.Target);
        SetQualityScales(picture, budget);
        return budget;
    }
    if (!Segment.IsConstantQuality()) {
        const double a = std::max<double>(256, static_cast<double>(RoundHalfEven(share * BatchBudget)));
        budget.Allocation = static_cast<int64_t>(a);
        budget.Target = RoundHalfEven(std::min(1.5 * a, std::max(0.7 * a, a - 0.5 * debt)));
        return budget;
    }
    const double a = std::max<double>(256, static_cast<double>(RoundHalfEven(share * BatchMaximum)));
    budget.Allocation = static_cast<int64_t>(a);
    budget.Target = BoundedShare(a);
    if (BatchMinimum > 0) {
        const double m = std::max<double>(256, static_cast<double>(RoundHalfEven(share * BatchMinimum)));
        budget.Minimum = std::min(BoundedShare(m), budget.Target);
    }
    SetQualityScales(picture, budget);
    return budget;
}

TPictureBudget TMPEGVideoEncoder_BitAllocation::PictureBudget(const TMPEGVideoFrameInfo& picture,
                                                             const TMPEGVideoEncoder_RateController& controller) const {
    const double own = controller.PictureBudgetWeight(picture.PictureType);
    const bool targetMode = !Segment.IsConstantQuality() && Segment.Mode != SegmentMode_RealtimeCBR;
    // A weight that is not positive, NaN included, or a mode without a bit target falls back to
    // the batch-share budget.
    if (!(own > 0.0) || !targetMode)
        return PictureBudget(picture);
    double total = 0.0;
    for (uint8_t t = 0; t < 3; ++t)
        total += RemainingPictures[t] * controller.PictureBudgetWeight(t);
    TPictureBudget budget;
    const double share = total > 0.0 ? own / total : 1.0;
    const double a = std::max<double>(256, static_cast<double>(RoundHalfEven(share * static_cast<double>(RemainingBudget))));
    const double debt = static_cast<double>(Debt);
    budget.Allocation = static_cast<int64_t>(a);
    budget.Target = RoundHalfEven(std::min(1.5 * a, std::max(0.7 * a, a - 0.5 * debt)));
    return budget;
}

void TMPEGVideoEncoder_BitAllocation::SetQualityScales(const TMPEGVideoFrameInfo& picture, TPictureBudget& budget) const {
    budget.ConstantQuality = true;
    budget.ActivityAdjust = Segment.ActivityAdjust != 0;
    double quality = Segment.Quality;
    // EndPicture's in-batch correction maps to quality as the batch correction does: a factor
    // below 1 lowers it.
    if (PictureCorrection != 1.0)
        quality = std::clamp(110.0 - (110.0 - quality) / std::pow(PictureCorrection, 0.75), 0.0, 100.0);
    double base = QualityBase(quality);
    double interBase = base;
    if (picture.PictureType == PictureType_P && Segment.FactorP > 0.0)
        interBase = base / Segment.FactorP;
    else if (picture.PictureType == PictureType_B && Segment.FactorB > 0.0)
        interBase = base / Segment.FactorB;
    if (picture.PictureWeight > 0.0) {
        base /= picture.PictureWeight;
        interBase /= picture.PictureWeight;
    }
    budget.IntraScale = QuantiserScaleOfBase(base);
    budget.InterScale = QuantiserScaleOfBase(interBase);
}

void TMPEGVideoEncoder_BitAllocation::EndPicture(const TPictureBudget& budget, int64_t bits, uint8_t pictureType) {
    Debt += bits - budget.Allocation;
    RemainingBudget -= budget.Allocation;
    int32_t& remaining = RemainingPictures[std::min<size_t>(pictureType, 2)];
    remaining = std::max(0, remaining - 1);
    // Constant-quality pictures and the VBR and CQ modes never carry saved bits forward.
    if (DebtNeverNegative || budget.ConstantQuality)
        Debt = std::max<int64_t>(Debt, 0);
    if (budget.ConstantQuality && Segment.CorrectQuality == QualityCorrection_Measured && BatchMaximum > 0 && BatchWanted > 0.0) {
        // The bits of the batch so far against its wanted share: the pictures to come make up
        // for the difference.
        BatchWantedDone += static_cast<double>(budget.Allocation) / static_cast<double>(BatchMaximum) * BatchWanted;
        BatchBitsDone += static_cast<double>(bits);
        const double rest = BatchWanted - BatchWantedDone;
        // E.g. wanted 1,000,000 with 400,000 due and 500,000 spent leaves 600,000 and factor 1 -
        // 100,000 / 600,000, about 0.833, so PictureCorrection is about 0.913 and later pictures
        // get a lower quality.
        const double factor = rest > 0.0 ? std::clamp(1.0 - (BatchBitsDone - BatchWantedDone) / rest, 0.25, 4.0) : 1.0;
        PictureCorrection = std::pow(factor, 1.0 / kMeasuredBitsExponent);
    }
}

int64_t TMPEGVideoEncoder_BitAllocation::EndStuffingBits() const {
    // Only constant-rate modes stuff, and only the underspend beyond a 1024-bit margin: Debt -5000
    // gives 3976 bits.
    if (!ConstantRateMode || -Debt <= 1024)
        return 0;
    return -Debt - 1024;
}

} // namespace quillset
