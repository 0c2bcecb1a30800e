/*
 * Builds, for a one-dimensional resize from inputs to outputs pixels, the run of input pixels and
 * the weights each output takes, with 16384 standing for 1. It then builds optional packed forms
 * of the same weights: pair words per output, and for 1-byte pixels a shuffle form covering eight
 * outputs at a time. Build must run first; it switches the packed forms off, and BuildVectorForm
 * rebuilds them from the current taps. Horizontal hands all forms out as counts and raw pointers
 * into the list's own storage.
 */
#include "source/resize/contribution_list.h"

#include <algorithm>
#include <cmath>

namespace quillset {

namespace {

// trunc(x) as a 32-bit weight; the lists never come near the limits, which only keep an absurd
// kernel from overflowing.
int32_t TruncWeight(double x) {
    // Clamps to ±2^30, then truncates toward zero.
    constexpr double kLimit = 1073741824.0;
    return static_cast<int32_t>(std::clamp(x, -kLimit, kLimit));
}

} // namespace

void TContributionList::Build(int32_t outputs, int32_t inputs, const TResizeFilterInfo& filter, double phase) {
    taps_.assign(static_cast<size_t>(outputs), TResizeTap{});
    weights_.clear();
    inputs_ = inputs;
    vectorTaps_ = vectorOutputs_ = vectorCount_ = shuffleTaps_ = shuffleOutputs_ = 0;
    // s is the shrink factor and is below 1 only when reducing. Dividing the support by s widens
    // the kernel's reach: support 2 at 1920 → 640 gives s = 1/3 and a reach of 6 input pixels on
    // each side.
    const double s = outputs < inputs ? static_cast<double>(outputs) / static_cast<double>(inputs) : 1.0;
    const double f = filter.Support / s;
    std::vector<int32_t> w;
    for (int32_t i = 0; i < outputs; ++i) {
        // A nonzero phase shifts the centre and clamps it at 0: phase 0.5 with 4 inputs to 2
        // outputs gives centres 0.5 and 2.5.
        const double m =
            phase == 0.0 ? static_cast<double>(inputs) * static_cast<double>(i) / static_cast<double>(outputs)
                         : std::max(0.0, static_cast<double>(inputs) * (static_cast<double>(i) + phase) /
                                                 static_cast<double>(outputs) -
                                             phase);
        // Taps are cut to the row, never below 0 nor past inputs - 1.
        const auto first = static_cast<int32_t>(std::max(std::floor(m - f), 0.0));
        const auto last = static_cast<int32_t>(std::min(std::ceil(m + f), static_cast<double>(inputs - 1)));
        w.assign(static_cast<size_t>(last - first + 1), 0);
        double sum = 0.0;
        for (int32_t j = first; j <= last; ++j) {
            // Each weight is stored already scaled by 16384; dividing by sum below brings their
            // total near 16384 with no further scaling.
            const double v = s * filter.Kernel(s * (m - static_cast<double>(j)));
            if (v != 0.0) {
                w[static_cast<size_t>(j - first)] += TruncWeight(v * 16384.0);
                sum += v;
            }
        }
        // The tap under the centre takes what the weights lack of 16384; when no tap weighed
        // anything (an enlarging Box beyond the last pixel's reach) it takes all, so the output
        // repeats the edge pixel instead of turning black.
        int32_t total = 0;
        if (sum != 0.0) {
            const double reciprocal = 1.0 / sum;
            for (int32_t& weight : w) {
                // Truncation toward zero leaves the total slightly off 16384; the remainder goes
                // to the centre tap next.
                weight = TruncWeight(static_cast<double>(weight) * reciprocal);
                total += weight;
            }
        }
        // int(m) truncates the centre, so m = 2.7 gives tap 2. When the kernel's sum is nonzero,
        // the output's weights then add up to exactly 16384.
        w[static_cast<size_t>(static_cast<int32_t>(m) - first)] += 16384 - total;
        // Zero weights at both ends are trimmed. First moves up by the leading zeros, so First
        // need not grow steadily from output to output.
        size_t begin = 0, end = w.size();
        while (begin < end && w[begin] == 0)
            ++begin;
        while (end > begin && w[end - 1] == 0)
            --end;
        TResizeTap& tap = taps_[static_cast<size_t>(i)];
        tap.First = first + static_cast<int32_t>(begin);
        tap.Count = static_cast<int32_t>(end - begin);
        // This is the offset of the output's run in the shared weights_ array.
        tap.Weights = static_cast<int32_t>(weights_.size());
        weights_.insert(weights_.end(), w.begin() + static_cast<ptrdiff_t>(begin), w.begin() + static_cast<ptrdiff_t>(end));
    }
}

void TContributionList::BuildVectorForm(int32_t inputs, int32_t bytesPerPixel) {
    vectorTaps_ = vectorOutputs_ = vectorCount_ = tailFirst_ = tailBytes_ = 0;
    vectorFirst_.clear();
    vectorWeights_.clear();
    shuffleTaps_ = shuffleOutputs_ = 0;
    shuffleFirst_.clear();
    shuffleVectors_.clear();
    // Other pixel widths get no packed form; the counts stay zero and only the tap list serves.
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4)
        return;
    int32_t longest = 0;
    for (const TResizeTap& tap : taps_)
        longest = std::max(longest, tap.Count);
    if (bytesPerPixel == 1)
        BuildShuffleForm(inputs, longest);
    const int32_t group = bytesPerPixel == 1 ? 8 : 4;
    // Taps per output are rounded up to the group, with at least one group: longest 5 gives 8, and
    // longest 9 with 1-byte pixels gives 16.
    const int32_t n = std::max(group, (longest + group - 1) / group * group);
    // 1-byte pixels: the pair words of an output one after another; wider ones: each four times.
    const int32_t copies = bytesPerPixel == 1 ? 1 : 4;
    const int64_t rowBytes = static_cast<int64_t>(inputs) * bytesPerPixel;
    int32_t count = 0, direct = 0;
    // count is the prefix of outputs whose weights WeightsFitPairs accepts. direct is the prefix
    // of those whose n-tap read plus 16 bytes stays inside the row. Example: with 100 pixels of 4
    // bytes and n = 8, First 90 needs (90 + 8) × 4 + 16 = 408 bytes of a 400-byte row.
    for (; count < Outputs(); ++count) {
        if (!WeightsFitPairs(Weights(count), Tap(count).Count))
            break;
        if (direct == count && (static_cast<int64_t>(Tap(count).First) + n) * bytesPerPixel + 16 <= rowBytes)
            ++direct;
    }
    if (count == 0)
        return;
    vectorTaps_ = n;
    vectorOutputs_ = direct;
    vectorCount_ = count;
    // The outputs past `direct` read a padded copy of the row from their lowest first tap on; the
    // first taps need not grow from output to output (dropped zero weights move them).
    tailFirst_ = inputs;
    int32_t tailLast = 0;
    for (int32_t i = direct; i < count; ++i) {
        tailFirst_ = std::min(tailFirst_, Tap(i).First);
        tailLast = std::max(tailLast, Tap(i).First);
    }
    // The tail copy runs from tailFirst_ to the row's end, and is at least as long as the reach of
    // the farthest vector plus 16 bytes. Firsts 90..96, n = 8 and 4-byte pixels give max(72, 40) =
    // 72 bytes.
    tailBytes_ = direct < count ? static_cast<int32_t>(std::max<int64_t>((tailLast - tailFirst_ + n) * int64_t{bytesPerPixel} + 16,
                                                                         (inputs - tailFirst_) * int64_t{bytesPerPixel}))
                                : 0;
    vectorFirst_.resize(static_cast<size_t>(count));
    vectorWeights_.assign(static_cast<size_t>(count) * static_cast<size_t>(n / 2) * copies, 0);
    for (int32_t i = 0; i < count; ++i) {
        const TResizeTap& tap = Tap(i);
        vectorFirst_[static_cast<size_t>(i)] = tap.First;
        int32_t* pairs = vectorWeights_.data() + static_cast<size_t>(i) * static_cast<size_t>(n / 2) * copies;
        for (int32_t k = 0; k < tap.Count; ++k) {
            // Each weight keeps its low 16 bits, negative ones in two's complement. Even taps fill
            // a word's low half and odd taps its high half. Pairs past Count stay zero, so padded
            // taps add nothing.
            const auto half = static_cast<uint32_t>(static_cast<uint16_t>(Weights(i)[k]));
            for (int32_t copy = 0; copy < copies; ++copy) {
                auto& word = reinterpret_cast<uint32_t&>(pairs[(k / 2) * copies + copy]);
                word |= k % 2 == 0 ? half : half << 16;
            }
        }
    }
}

// Eight outputs at a time, as long as their vectors' taps fit 16 bytes of the row and their
// weights fit 16-bit pairs.
void TContributionList::BuildShuffleForm(int32_t inputs, int32_t longest) {
    // Up to four taps pack four outputs into each 16-byte vector, and up to eight taps pack two;
    // longer runs get no shuffle form.
    const int32_t taps = longest <= 4 ? 4 : 8;
    if (longest > 8)
        return;
    const int32_t perVector = 16 / taps;
    std::vector<int32_t> firsts;
    std::vector<uint8_t> vectors;
    int32_t done = 0;
    // Only whole groups of eight outputs are taken. The first group that fails ends the form, and
    // the remaining outputs fall to the other forms.
    for (; done + 8 <= Outputs(); done += 8) {
        bool fits = true;
        for (int32_t i = done; i < done + 8; ++i)
            fits = fits && WeightsFitPairs(Weights(i), Tap(i).Count);
        for (int32_t v = done; fits && v < done + 8; v += perVector) {
            // A vector's window starts at the First of its first output. Every output in the
            // vector must read inside those 16 pixels, and the window must end within the row.
            const int32_t window = Tap(v).First;
            fits = window + 16 <= inputs;
            for (int32_t i = v; fits && i < v + perVector; ++i)
                fits = Tap(i).First >= window && Tap(i).First + Tap(i).Count <= window + 16;
        }
        if (!fits)
            break;
        for (int32_t v = done; v < done + 8; v += perVector) {
            const int32_t window = Tap(v).First;
            firsts.push_back(window);
            // Each 64-byte record holds 16 two-byte index slots, then 16 little-endian 16-bit
            // weights; slot s belongs to output v + s / taps, tap s % taps. Unused slots keep
            // index bytes of 0x80 and a weight of 0. The high byte of every index stays 0x80.
            uint8_t record[64];
            std::fill(record, record + 32, uint8_t{0x80});
            std::fill(record + 32, record + 64, uint8_t{0});
            for (int32_t slot = 0; slot < 16; ++slot) {
                const int32_t i = v + slot / taps, k = slot % taps;
                if (k >= Tap(i).Count)
                    continue;
                // The index is the pixel's offset in the window, 0..15 by the check above.
                record[2 * slot] = static_cast<uint8_t>(Tap(i).First + k - window);
                const auto weight = static_cast<uint16_t>(Weights(i)[k]);
                record[32 + 2 * slot] = static_cast<uint8_t>(weight & 0xFF);
                record[33 + 2 * slot] = static_cast<uint8_t>(weight >> 8);
            }
            vectors.insert(vectors.end(), record, record + 64);
        }
    }
    if (done == 0)
        return;
    shuffleTaps_ = taps;
    shuffleOutputs_ = done;
    shuffleFirst_ = std::move(firsts);
    shuffleVectors_ = std::move(vectors);
}

// The pointers lead into this list's own arrays, which the next Build or BuildVectorForm may
// reallocate. The result is valid only while the list stays unchanged.
THorizontalTaps TContributionList::Horizontal(int32_t bytesPerPixel) const {
    THorizontalTaps h;
    h.Outputs = Outputs();
    h.BytesPerPixel = bytesPerPixel;
    h.Taps = taps_.data();
    h.Weights = weights_.data();
    h.InputPixels = inputs_;
    h.VectorTaps = vectorTaps_;
    h.VectorOutputs = vectorOutputs_;
    h.VectorCount = vectorCount_;
    h.TailFirst = tailFirst_;
    h.TailBytes = tailBytes_;
    h.VectorFirst = vectorFirst_.data();
    h.VectorWeights = vectorWeights_.data();
    h.ShuffleTaps = shuffleTaps_;
    h.ShuffleOutputs = shuffleOutputs_;
    h.ShuffleFirst = shuffleFirst_.data();
    h.ShuffleVectors = shuffleVectors_.data();
    return h;
}

} // namespace quillset
