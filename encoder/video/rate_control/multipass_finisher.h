// The finishers of multipass variable bit rate coding: they turn the statistics records of the
// analysis pass into the targets of the final pass, and the small measures the analysis pass
// takes of each batch for them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/video/rate_control/multipass_stats.h"

namespace quillset {

// The rates of the configuration after preparation (bits per second).
struct TMultipassRates {
    double Average = 0.0;
    double Maximum = 0.0;
    double Minimum = 0.0;
    // The bits of a batch at another quality: the quality model's ratio raised to this power
    // (the quality tools' bits grow faster with the quality than the plain coder's).
    double QualityBitsExponent = 1.0;
};

// Two-pass allocation: each batch's rate follows its complexity per frame relative to the mean
// (never below the average), limited to [minimum, maximum], then scaled three times toward the
// average. Sets TargetRate of every record. `rewrite` is called after every rescaling with the
// records as they stand (the statistics file is rewritten each time).
void FinishTwoPass(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                   const std::function<void()>& rewrite = {});

// Two-pass allocation of the quality tools: every batch at the same quantiser scale q, its rate
// its coding complexity (bits x scale in the analysis pass) / q per second, limited to [minimum,
// maximum], with q chosen so that the frame-weighted mean rate meets the average. Sets TargetRate
// of every record; records without a coding complexity fall back to FinishTwoPass.
void FinishTwoPassAtEqualScale(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                               const std::function<void()>& rewrite = {});

// The bits of the quality tools fall faster than the inverse of the quantiser scale, and how much
// faster depends on the material (grain and noise near the quantiser's dead zone make them fall
// steeply): the exponent k of bits ~ scale^-k, fitted through the origin on the logarithms of the
// final-pass batches coded so far against their analysis. Each observation is added with
// Observe(). The fit is Known() once the batches moved their scales by at least 2 % (one batch of
// 18 frames, or more batches by less); Exponent() is 1 (the plan's own model) until then, and stays
// within [0.5, 4].
class TScaleExponentFit {
public:
    // A batch's bits and bit-weighted mean quantiser scale in the analysis and in the final pass,
    // weighted by its frames.
    void Observe(double analysisBits, double analysisScale, double finalBits, double finalScale, double frames);
    bool Known() const;
    double Exponent() const;
    void Reset() { ScaleSquares = Products = 0.0; }

private:
    double ScaleSquares = 0.0; // sum of w x^2, x = ln(analysis scale / final scale)
    double Products = 0.0;     // sum of w x y, y = ln(final bits / analysis bits)
};

// The rate of batch records[from] when the batches from it on share the bits their planned target
// rates give them plus `carried` bits (what earlier batches were given less than their plan), all
// at one quantiser scale q: each batch's rate is its analysis rate times
// (analysis scale / q)^exponent (the analysis scale being CodingComplexity / analysis bits), limited
// to [minimum, maximum]. With exponent 1 this is the plan of FinishTwoPassAtEqualScale. Returns
// the record's TargetRate when a record of the range lacks the analysis figures.
double ReplannedBatchRate(const std::vector<TMPEGVideoEncoder_MultipassStats>& records, size_t from,
                          const TMultipassRates& rates, double exponent, double carried);

// The bits of a final-pass batch: its planned bits less the debt (bits spent beyond the plan by
// the batches before it) spread over the next `batchesLeft` batches, at most four, within half and
// one and a half times its plan.
double FinalBatchBudget(double plannedBits, double debt, int64_t batchesLeft);

// The scale (P pictures') a final-pass batch is coded at, every picture of it at that scale: the
// analysis coded the batch at `analysisScale` in `analysisBits`; the batch is given
// FinalBatchBudget. Bits follow scale^-exponent. 0 when a figure is missing.
double FinalBatchScale(double analysisScale, double analysisBits, double plannedBits, double debt, int64_t batchesLeft,
                       double exponent);

// Multipass constant quality: a motion scale per batch from its start change and its neighbours'
// motion, a search of 16 iterations for the qualities whose estimated rates meet the average,
// then nine rescalings of the rates (the last unlimited) so that their frame-weighted mean equals
// the average exactly. Sets FinalQuality, TargetRate, BaseQuality and MotionScale; `log`
// receives the survey line.
void FinishMultipassCQ(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                       const std::function<void(const std::string&)>& log = {});

// The bits estimate of the quality model at quality q for a batch of activity a (relative units).
double QualityBitsEstimate(double activity, double quality);

// Row n (1..100) of the quality model: slope and intercept of bits over activity.
struct TQualityModelRow {
    double Slope = 0.0;
    double Intercept = 0.0;
};
TQualityModelRow QualityModelRow(int32_t quality);

// The motion measure of a batch: `bits` and `types` of its pictures in coded order. Among the
// runs of w = min(n, 1 + floor(0.2 x pictureRate)) consecutive pictures holding a P or B picture,
// the smallest mean size of their P and B pictures, raised by the share of I pictures, as the
// square of its bits per pixel over the bits per pixel of `quality`, times 8; -1 when no run
// holds a predicted picture.
double BatchMotionMeasure(const std::vector<int64_t>& bits, const std::vector<uint8_t>& types, double pictureRate,
                          int32_t width, int32_t height, double quality);

} // namespace quillset
