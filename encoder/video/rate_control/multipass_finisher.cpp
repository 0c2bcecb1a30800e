/*
 * Turns analysis-pass statistics records into final-pass targets, on top of a 100-row quality
 * model of bits over activity that is fitted once from measured knots and read through
 * QualityModelRow and QualityBitsEstimate. FinishTwoPass scales complexity-driven rates toward the
 * average, while FinishTwoPassAtEqualScale bisects one common quantiser scale. FinishMultipassCQ
 * combines per-batch motion scales with the model to search qualities whose rates meet the
 * average. During the final pass, TScaleExponentFit learns how bits follow the scale, and its
 * exponent feeds ReplannedBatchRate and FinalBatchScale, with FinalBatchBudget spreading the debt.
 */
#include "encoder/video/rate_control/multipass_finisher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "encoder/video/rate_control/quality_model.h"
#include "encoder/video/frame_info.h"
#include "stream/exceptions.h"

namespace quillset {

namespace {

struct TKnot {
    double Quality;
    double Value;
};

// Measured rows of the quality model, with the extremes of the curves between them. The
// remaining rows follow a shape-preserving (monotone piecewise cubic Hermite) fit through these
// points, so the fit never overshoots between two measured rows.
constexpr TKnot kSlopeKnots[] = {
    {1, 8.7662725},    {2, 9.594953},     {5, 9.5122819},   {10, 10.5436645}, {20, 11.9966465}, {30, 14.1699757},
    {40, 17.8308551},  {50, 22.8338567},  {60, 33.1665963}, {70, 42.8407546}, {80, 58.0578629}, {85, 63.5753835},
    {90, 62.1739116},  {94, 56.6},        {95, 56.6909651}, {100, 65.7712464}};
constexpr TKnot kInterceptKnots[] = {
    {1, 9.464696},     {2, 10.4186743},   {5, 10.3433128},  {10, 11.5695027}, {20, 13.3152156}, {30, 15.8967764},
    {40, 20.1408906},  {50, 25.991912},   {60, 37.4794784}, {70, 47.2001516}, {80, 58.1068827}, {84, 59.4},
    {85, 57.6224048},  {90, 45.3360493},  {95, 22.6125425}, {96, 22.5},       {100, 29.1830026}};

// One row per integer quality 1..100: secant slopes between knots, Fritsch-Carlson tangents at the
// knots, then the cubic Hermite polynomial of the interval holding n. The knots must rise from
// quality 1 to 100, so no row is extrapolated.
template <size_t N>
std::array<double, 100> FitRows(const TKnot (&knots)[N]) {
    std::array<double, N - 1> slope{};
    for (size_t i = 0; i + 1 < N; ++i)
        slope[i] = (knots[i + 1].Value - knots[i].Value) / (knots[i + 1].Quality - knots[i].Quality);
    // Fritsch-Carlson tangents: zero at a local extreme, a weighted harmonic mean elsewhere.
    std::array<double, N> tangent{};
    tangent[0] = slope[0];
    tangent[N - 1] = slope[N - 2];
    for (size_t i = 1; i + 1 < N; ++i) {
        // Where the secants change sign or one is flat, the knot is an extreme and its tangent
        // stays 0 from initialisation, which prevents overshoot.
        if (slope[i - 1] * slope[i] <= 0.0)
            continue;
        const double h0 = knots[i].Quality - knots[i - 1].Quality, h1 = knots[i + 1].Quality - knots[i].Quality;
        const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
        // With equal intervals both weights are 3h and this is the plain harmonic mean: secants 1
        // and 3 give 1.5.
        tangent[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
    }
    std::array<double, 100> rows{};
    size_t k = 0;
    for (int32_t n = 1; n <= 100; ++n) {
        // Advances to the interval whose right knot is at or beyond n, never past the last: n = 3
        // over knots 1, 2, 5 uses [2, 5] with t = 1/3.
        while (k + 2 < N && knots[k + 1].Quality < n)
            ++k;
        const double h = knots[k + 1].Quality - knots[k].Quality;
        const double t = (n - knots[k].Quality) / h;
        const double t2 = t * t, t3 = t2 * t;
        rows[static_cast<size_t>(n - 1)] = (2 * t3 - 3 * t2 + 1) * knots[k].Value + (t3 - 2 * t2 + t) * h * tangent[k] +
                                           (-2 * t3 + 3 * t2) * knots[k + 1].Value + (t3 - t2) * h * tangent[k + 1];
    }
    return rows;
}

struct TQualityModel {
    std::array<double, 100> Slope = FitRows(kSlopeKnots);
    std::array<double, 100> Intercept = FitRows(kInterceptKnots);
};

const TQualityModel& Model() {
    static const TQualityModel model;
    return model;
}

double FrameWeightedMean(const std::vector<TMPEGVideoEncoder_MultipassStats>& records, const std::vector<double>& values) {
    double sum = 0.0, frames = 0.0;
    for (size_t i = 0; i < records.size(); ++i) {
        sum += values[i] * records[i].Frames;
        frames += records[i].Frames;
    }
    return frames > 0.0 ? sum / frames : 0.0;
}

// Step 3 and 4 of the constant-quality finisher: the motion scale K_i of every batch.
std::vector<double> MotionScales(const std::vector<TMPEGVideoEncoder_MultipassStats>& records) {
    // A negative StartChange or Motion marks a missing figure and is left out of the
    // frame-weighted mean start change (1 when none is known) and of the plain mean and minimum of
    // Motion.
    double changeSum = 0.0, changeFrames = 0.0, motionSum = 0.0, motionMin = 0.0;
    int32_t motionCount = 0;
    for (const auto& r : records) {
        if (r.StartChange >= 0.0) {
            changeSum += r.StartChange * r.Frames;
            changeFrames += r.Frames;
        }
        if (r.Motion >= 0.0) {
            motionMin = motionCount == 0 ? r.Motion : std::min(motionMin, r.Motion);
            motionSum += r.Motion;
            ++motionCount;
        }
    }
    const double meanChange = changeFrames > 0.0 ? changeSum / changeFrames : 1.0;
    const double meanMotion = motionCount > 0 ? motionSum / motionCount : 0.0;
    std::vector<double> scale(records.size());
    // Each scale is at most 2 and at least the carry left by the previous batch, starting at 1, so
    // a raised scale decays over the following batches; a batch without a start change takes the
    // carry.
    double carry = 1.0;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        double k = carry;
        if (r.StartChange >= 0.0)
            k = CompressRatio(3.0 / std::max(0.01, meanChange), std::sqrt(std::max(0.0, meanChange - r.StartChange)));
        scale[i] = std::min(2.0, std::max(carry, k));
        carry = CompressRatio(std::max(0.1, 0.8 - r.Duration), scale[i]);
    }
    // Where the next batch moves less than the mean, e grows toward 1 at the least motion when the
    // spread is at least 0.01, and each of the pair is lifted to e times the other: mean 4,
    // minimum 2 and next motion 3 give e = 0.5.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        if (records[i + 1].Motion < 0.0)
            continue;
        const double e = (meanMotion - records[i + 1].Motion) / std::max(0.01, meanMotion - motionMin);
        if (e > 0.0) {
            scale[i] = std::max(scale[i], e * scale[i + 1]);
            scale[i + 1] = std::max(scale[i + 1], e * scale[i]);
        }
    }
    return scale;
}

} // namespace

TQualityModelRow QualityModelRow(int32_t quality) {
    const size_t n = static_cast<size_t>(std::clamp(quality, 1, 100) - 1);
    return {Model().Slope[n], Model().Intercept[n]};
}

// Interpolates slope × activity − intercept linearly between rows floor(q) and the next, row 100
// at the top: q = 50.25 takes 0.75 of row 50 and 0.25 of row 51. The result is floored at a fifth
// of BitsPerPixelOfQuality(q).
double QualityBitsEstimate(double activity, double quality) {
    const double q = std::clamp(quality, 1.0, 100.0);
    const int32_t n = static_cast<int32_t>(q);
    const double t = q - n;
    const TQualityModelRow low = QualityModelRow(n), high = QualityModelRow(std::min(n + 1, 100));
    const double e = (1.0 - t) * (low.Slope * activity - low.Intercept) + t * (high.Slope * activity - high.Intercept);
    return std::max(0.2 * BitsPerPixelOfQuality(q), e);
}

void FinishTwoPass(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                   const std::function<void()>& rewrite) {
    double frames = 0.0, complexity = 0.0, weighted = 0.0;
    for (const auto& r : records) {
        frames += r.Frames;
        complexity += r.Complexity;
    }
    if (frames <= 0.0 || complexity <= 0.0)
        return;
    const double meanComplexity = complexity / frames;
    const auto limit = [&](double rate) { return std::min(rates.Maximum, std::max(rates.Minimum, rate)); };
    for (auto& r : records) {
        // The ratio is complexity per frame over the mean, at least 1, so before the limits no
        // batch gets less than the average; records without frames take 1.
        const double ratio = r.Frames > 0.0 ? std::max(1.0, r.Complexity / r.Frames / meanComplexity) : 1.0;
        r.TargetRate = limit(rates.Average * ratio);
    }
    if (rewrite)
        rewrite();
    // Each step multiplies by the average over the frame-weighted mean rate, e.g. 4 / 5 Mbps gives
    // 0.8; the limits can keep the mean off the average, hence three steps.
    for (int32_t step = 0; step < 3; ++step) {
        weighted = 0.0;
        for (const auto& r : records)
            weighted += r.TargetRate * r.Frames;
        const double s = weighted > 0.0 ? rates.Average / (weighted / frames) : 1.0;
        for (auto& r : records)
            r.TargetRate = limit(r.TargetRate * s);
        if (rewrite)
            rewrite();
    }
}

void FinishTwoPassAtEqualScale(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                               const std::function<void()>& rewrite) {
    double frames = 0.0;
    for (const auto& r : records) {
        frames += r.Frames;
        // !(x > 0) also rejects NaN, and one such record sends the whole set to FinishTwoPass.
        if (!(r.CodingComplexity > 0.0) || !(r.Duration > 0.0f)) {
            FinishTwoPass(records, rates, rewrite);
            return;
        }
    }
    if (frames <= 0.0)
        return;
    const auto rateAt = [&](const TMPEGVideoEncoder_MultipassStats& r, double scale) {
        return std::min(rates.Maximum, std::max(rates.Minimum, r.CodingComplexity / r.Duration / scale));
    };
    const auto meanRate = [&](double scale) {
        double weighted = 0.0;
        for (const auto& r : records)
            weighted += rateAt(r, scale) * r.Frames;
        return weighted / frames;
    };
    // The mean rate falls as the scale grows: bisect the scale on a logarithmic scale.
    double low = 1e-3, high = 1e6;
    // Each geometric step halves the logarithm of the interval, so after 100 steps over [1e-3,
    // 1e6] it is negligible; high is the side where the mean rate was found at or below the
    // average.
    for (int32_t step = 0; step < 100; ++step) {
        const double middle = std::sqrt(low * high);
        (meanRate(middle) > rates.Average ? low : high) = middle;
    }
    for (auto& r : records)
        r.TargetRate = rateAt(r, high);
    if (rewrite)
        rewrite();
}

void TScaleExponentFit::Observe(double analysisBits, double analysisScale, double finalBits, double finalScale,
                                double frames) {
    if (!(analysisBits > 0.0 && analysisScale > 0.0 && finalBits > 0.0 && finalScale > 0.0 && frames > 0.0))
        return;
    // E.g. analysis scale 10 and final 8, bits 1000 then 1300: x = ln 1.25 ≈ 0.223 and y = ln 1.3
    // ≈ 0.262, a lone estimate of k ≈ 1.18.
    const double x = std::log(analysisScale / finalScale);
    const double y = std::log(finalBits / analysisBits);
    ScaleSquares += frames * x * x;
    Products += frames * x * y;
}

bool TScaleExponentFit::Known() const {
    // One batch of 18 frames whose scale moved by 2 %: 18 x 0.02^2.
    return ScaleSquares >= 18.0 * 0.02 * 0.02;
}

// Weighted least-squares slope through the origin, Σwxy / Σwx².
double TScaleExponentFit::Exponent() const { return Known() ? std::clamp(Products / ScaleSquares, 0.5, 4.0) : 1.0; }

double FinalBatchBudget(double plannedBits, double debt, int64_t batchesLeft) {
    // batchesLeft is held in [1, 4]: a plan of 1,000,000 with debt 400,000 over 2 batches gives
    // 800,000; a negative debt raises the budget, up to 1.5 times the plan.
    const double share = debt / static_cast<double>(std::clamp<int64_t>(batchesLeft, 1, 4));
    return std::clamp(plannedBits - share, 0.5 * plannedBits, 1.5 * plannedBits);
}

double FinalBatchScale(double analysisScale, double analysisBits, double plannedBits, double debt, int64_t batchesLeft,
                       double exponent) {
    if (!(analysisScale > 0.0) || !(analysisBits > 0.0) || !(plannedBits > 0.0) || !(exponent > 0.0) ||
        !std::isfinite(debt))
        return 0.0;
    // E.g. scale 8, analysis bits 1,200,000, budget 800,000 and exponent 1 give 8 × 1.5 = 12, held
    // in [1, 112].
    return std::clamp(analysisScale * std::pow(analysisBits / FinalBatchBudget(plannedBits, debt, batchesLeft), 1.0 / exponent),
                      1.0, 112.0);
}

double ReplannedBatchRate(const std::vector<TMPEGVideoEncoder_MultipassStats>& records, size_t from,
                          const TMultipassRates& rates, double exponent, double carried) {
    if (from >= records.size())
        return 0.0;
    // The range's budget is the carried bits plus each batch's planned TargetRate × Duration.
    double budget = carried;
    for (size_t j = from; j < records.size(); ++j) {
        const auto& r = records[j];
        if (!(r.CodingComplexity > 0.0) || !(r.BitRate > 0.0) || !(r.Duration > 0.0f))
            return records[from].TargetRate;
        budget += r.TargetRate * r.Duration;
    }
    const auto rateAt = [&](const TMPEGVideoEncoder_MultipassStats& r, double scale) {
        const double analysisScale = r.CodingComplexity / (r.BitRate * r.Duration);
        return std::min(rates.Maximum, std::max(rates.Minimum, r.BitRate * std::pow(analysisScale / scale, exponent)));
    };
    const auto bitsAt = [&](double scale) {
        double bits = 0.0;
        for (size_t j = from; j < records.size(); ++j)
            bits += rateAt(records[j], scale) * records[j].Duration;
        return bits;
    };
    double low = 1e-3, high = 1e6;
    for (int32_t step = 0; step < 100; ++step) {
        const double middle = std::sqrt(low * high);
        (bitsAt(middle) > budget ? low : high) = middle;
    }
    return rateAt(records[from], high);
}

void FinishMultipassCQ(std::vector<TMPEGVideoEncoder_MultipassStats>& records, const TMultipassRates& rates,
                       const std::function<void(const std::string&)>& log) {
    const size_t count = records.size();
    if (count == 0)
        return;
    // Rates are held a little inside [minimum, maximum]: 1.1 × minimum or minimum + 300,000,
    // whichever is smaller, and 0.95 × maximum or maximum − 300,000, whichever is larger; 2 and 8
    // Mbps give 2.2 and 7.7 Mbps.
    const double low = std::min(rates.Maximum, std::min(std::floor(1.1 * rates.Minimum), rates.Minimum + 300000.0));
    const double high = std::max(low, std::max(std::floor(0.95 * rates.Maximum), rates.Maximum - 300000.0));
    const auto limit = [&](double rate) { return std::min(high, std::max(low, rate)); };
    const std::vector<double> scale = MotionScales(records);

    std::vector<double> quality(count), rate(count), base(count);
    for (size_t i = 0; i < count; ++i)
        base[i] = records[i].Quality;
    double average = 0.0;
    // Iteration 0 takes the analysis qualities and raw rates and logs them; iteration 1 limits
    // those rates. From 2 on, every base quality is multiplied by a factor from the average over
    // the last mean rate, and the factors compound because base keeps each new value.
    for (int32_t j = 0; j < 16; ++j) {
        const double s = j >= 2 && average > 0.0 ? CompressRatio(0.25, rates.Average / average) : 1.0;
        for (size_t i = 0; i < count; ++i) {
            const auto& r = records[i];
            if (j < 2) {
                quality[i] = r.Quality;
                rate[i] = j == 0 ? r.BitRate : limit(r.BitRate);
                continue;
            }
            base[i] = std::min(100.0, std::max(1.0, base[i] * s));
            // The motion scale divides the base's gap to 100: base 60 at scale 2 becomes 80, and
            // the quality stays at most ten times the base.
            const double lifted = 100.0 - std::sqrt((100.0 - base[i]) * (100.0 - base[i]) / (scale[i] * scale[i]));
            quality[i] = std::min(100.0, std::max(1.0, std::min(10.0 * base[i], lifted)));
            double ratio = QualityBitsEstimate(r.Activity, quality[i]) / QualityBitsEstimate(r.Activity, r.Quality);
            if (rates.QualityBitsExponent != 1.0)
                ratio = std::pow(ratio, rates.QualityBitsExponent);
            rate[i] = limit(r.BitRate * ratio);
        }
        average = FrameWeightedMean(records, rate);
        if (j == 0 && log)
            log(FormatText("Surveyed bitrate : %.0f kbps    average CQ: %f", average / 1000.0,
                           FrameWeightedMean(records, quality)));
    }
    // Eight limited rescalings, then an unlimited ninth, so the frame-weighted mean equals the
    // average exactly when it is positive.
    for (int32_t step = 0; step < 9; ++step) {
        const double s = average > 0.0 ? rates.Average / average : 1.0;
        for (double& r : rate)
            r = step < 8 ? limit(r * s) : r * s;
        average = FrameWeightedMean(records, rate);
    }
    for (size_t i = 0; i < count; ++i) {
        records[i].FinalQuality = quality[i];
        records[i].TargetRate = rate[i];
        records[i].BaseQuality = base[i];
        records[i].MotionScale = scale[i];
    }
}

double BatchMotionMeasure(const std::vector<int64_t>& bits, const std::vector<uint8_t>& types, double pictureRate,
                          int32_t width, int32_t height, double quality) {
    const size_t n = bits.size();
    if (n == 0)
        return -1.0;
    // At 25 pictures/s the window is 1 + floor(5) = 6 pictures, or all of them when there are
    // fewer.
    const size_t w = std::min(n, static_cast<size_t>(1 + std::floor(0.2 * pictureRate)));
    double best = -1.0;
    for (size_t start = 0; start + w <= n; ++start) {
        double sum = 0.0;
        int32_t predicted = 0;
        for (size_t i = start; i < start + w; ++i) {
            if (types[i] == PictureType_I)
                continue;
            sum += static_cast<double>(bits[i]);
            ++predicted;
        }
        if (predicted > 0 && (best < 0.0 || sum / predicted < best))
            best = sum / predicted;
    }
    if (best < 0.0)
        return -1.0;
    const auto intra = static_cast<double>(std::count(types.begin(), types.end(), PictureType_I));
    best *= 1.0 + intra / static_cast<double>(n);
    const double ratio = best / (static_cast<double>(width) * height) / BitsPerPixelOfQuality(quality);
    return 8.0 * ratio * ratio;
}

} // namespace quillset
