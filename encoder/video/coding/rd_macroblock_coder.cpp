#include "encoder/video/coding/rd_macroblock_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "encoder/video/coding/macroblock_bits.h"
#include "encoder/video/coding/prediction.h"
#include "encoder/video/coding/rd_trial_coder.h"
#include "encoder/video/motion/motion_search_tables.h"
#include "encoder/video/syntax/scan_tables.h"

namespace quillset {

namespace {

constexpr double kInvalid = std::numeric_limits<double>::infinity();
constexpr uint16_t kModeFlags = MBInfoFlag_Intra | MBInfoFlag_Forward | MBInfoFlag_Backward | MBInfoFlag_FieldDCT;
// Marks the trial whose vectors a skipped macroblock would take (not a syntax flag).
constexpr uint16_t kSkipTrialFlag = 1u << 15;

// At most: 3 frame and 3 field predictions, the analysis choice, the zero or predicted vectors,
// intra.
constexpr int32_t kMaxTrials = 10;
// Intra is coded when its estimate is below this many times the best inter estimate.
constexpr double kIntraSadRatio = 0.8;
// Rounds of the bidirectional refinement (each vector moved to its best half-sample neighbour
// with the other's prediction held).
constexpr int32_t kBidirectionalRounds = 1;

bool SameMode(const TMBInfo& a, const TMBInfo& b) {
    if ((a.Flags & kModeFlags) != (b.Flags & kModeFlags) || a.MotionType != b.MotionType)
        return false;
    const int32_t vectors = a.IsFieldPrediction() ? 2 : 1;
    const auto same = [&](const TMBVectorPair& x, const TMBVectorPair& y) {
        for (int32_t r = 0; r < vectors; ++r) {
            const TMBMotionVector& u = x[static_cast<size_t>(r)];
            const TMBMotionVector& v = y[static_cast<size_t>(r)];
            if (u.MvX != v.MvX || u.MvY != v.MvY || (vectors == 2 && u.FieldSelect != v.FieldSelect))
                return false;
        }
        return true;
    };
    return (!a.HasForward() || same(a.Forward, b.Forward)) && (!a.HasBackward() || same(a.Backward, b.Backward));
}

// The vectors of one direction that lie within the picture's f_code range and whose prediction
// lies within the reference picture (field vectors in field half samples).
struct TVectorBounds {
    int32_t MinX, MaxX, MinY, MaxY;

    bool Contains(const TMBMotionVector& v) const { return v.MvX >= MinX && v.MvX <= MaxX && v.MvY >= MinY && v.MvY <= MaxY; }
};

TVectorBounds VectorBoundsOf(const TRdCodingContext& c, int32_t mbX, int32_t mbY, bool field, int32_t s) {
    const TMPEGVideoFCodes& fCode = c.Syntax.Picture.FCode;
    const int32_t width = c.Source.Format.Width, height = c.Source.Format.Height;
    const int32_t rangeX = 16 << (fCode[s][0] - 1), rangeY = 16 << (fCode[s][1] - 1);
    TVectorBounds b;
    b.MinX = std::max(-rangeX, -2 * 16 * mbX);
    b.MaxX = std::min(rangeX - 1, 2 * (width - 16) - 2 * 16 * mbX);
    if (field) { // the range limits twice the vector; the prediction lies in field rows
        b.MinY = std::max(-rangeY / 2, -2 * 8 * mbY);
        b.MaxY = std::min(rangeY / 2 - 1, 2 * (height / 2 - 8) - 2 * 8 * mbY);
    } else {
        b.MinY = std::max(-rangeY, -2 * 16 * mbY);
        b.MaxY = std::min(rangeY - 1, 2 * (height - 16) - 2 * 16 * mbY);
    }
    return b;
}

// Whether the DCT type matters to a coded trial: a luminance block has levels beyond an intra DC.
bool HasLumaResidual(const TMBInfo& trial) {
    for (size_t b = 0; b < 4; ++b) {
        const uint8_t r = trial.BlockResult[b];
        if (r == MBBlockResult_HasAC || r == MBBlockResult_Coded || r == MBBlockResult_FirstCoefOnly)
            return true;
    }
    return false;
}

// The trials of one macroblock and the choice among them.
class TRdMacroblockTrials {
public:
    TRdMacroblockTrials(const TRdCodingContext& context, int32_t mbX, int32_t mbY, int32_t quantiser)
        : C(context), X(mbX), Y(mbY), Coder(context, mbX, mbY, quantiser),
          Bytes(sizeof(int16_t) * 64 * static_cast<size_t>(context.Coder.BlockCount())),
          Source(context.Source.Y + static_cast<ptrdiff_t>(16 * mbY) * context.Source.LumaStride + 16 * mbX) {}

    // The next trial: a copy of `base` to complete in place, then to Keep (nullptr when the list
    // is full).
    TMBInfo* Next(const TMBInfo& base) { return Count < kMaxTrials ? std::construct_at(&Trials[Count], base) : nullptr; }

    // Adds the trial Next gave unless its vectors cannot be coded or it repeats one (whose skip
    // mark it then takes over).
    void Keep() {
        const TMBInfo& trial = Trials[Count];
        if (!trial.IsIntra()) {
            if (trial.HasForward() && (!C.Forward || !VectorsUsable(trial, trial.Forward, 0)))
                return;
            if (trial.HasBackward() && (!C.Backward || !VectorsUsable(trial, trial.Backward, 1)))
                return;
        }
        for (int32_t i = 0; i < Count; ++i)
            if (SameMode(Trials[i], trial)) {
                Trials[i].Flags |= static_cast<uint16_t>(trial.Flags & kSkipTrialFlag);
                return;
            }
        ++Count;
    }

    void Add(const TMBInfo& trial) {
        if (Next(trial))
            Keep();
    }

    // Codes the best-ranked inter trial, intra where the picture content makes it plausible and
    // the trials a skipped macroblock would take with their prediction alone; tries the other
    // DCT type of the choice; quantises it again with the trellis. Leaves the choice in `mb` and
    // `levels` with its prediction in the reconstruction; returns its bits.
    int32_t Choose(TMBInfo& mb, int16_t* levels) {
        int32_t order[kMaxTrials];
        const int32_t inter = RankInterTrials(order);
        Chosen = mb;
        for (int32_t k = 0; k < inter; ++k) {
            TMBInfo& trial = Trials[order[k]];
            if (trial.Flags & kSkipTrialFlag) {
                TMBInfo alone = trial;
                Offer(alone, Coder.EvaluateUncoded(alone, TrialLevels), nullptr);
            }
            if (k == 0)
                Evaluate(trial);
        }
        if (IntraTrial >= 0 &&
            (inter == 0 || C.AlwaysTryIntra || IntraSadEstimate() < kIntraSadRatio * BestInterEstimate))
            Evaluate(Trials[IntraTrial]);
        if (!(BestCost < kInvalid)) { // nothing usable: intra always is
            TMBInfo intra = mb;
            intra.Flags = static_cast<uint16_t>((mb.Flags & ~kModeFlags) | MBInfoFlag_Intra);
            intra.MotionType = MBMotionType_None;
            Evaluate(intra);
        }
        if (!C.Syntax.Picture.FramePredFrameDct && !ChosenAlone && HasLumaResidual(Chosen))
            TryOtherDctType();
        if (!ChosenAlone) {
            BestCost = Coder.Quantise(Chosen, BestCoefficients, levels, true);
            BestBits = Coder.Bits();
        } else {
            std::memcpy(levels, BestLevels, Bytes);
        }
        if (!ChosenPredicted && !Chosen.IsIntra())
            PredictMacroblock(C.Kernels, C.Reconstruction, C.Forward, C.Backward, X, Y, Chosen, C.ChromaFormat);
        const uint16_t kept = static_cast<uint16_t>(mb.Flags & ~(kModeFlags | MBInfoFlag_NoResidual));
        mb.Flags = static_cast<uint16_t>(kept | (Chosen.Flags & kModeFlags));
        mb.MotionType = Chosen.MotionType;
        mb.Forward = Chosen.Forward;
        mb.Backward = Chosen.Backward;
        mb.QuantiserCode = Chosen.QuantiserCode;
        mb.BlockResult = Chosen.BlockResult;
        return BestBits;
    }

private:
    // Estimates every inter trial by the luminance SAD of its prediction and the bits of its
    // vectors (refining bidirectional frame trials) and orders them best first; notes the intra
    // trial. Returns the number of inter trials.
    int32_t RankInterTrials(int32_t* order) {
        const double sadLambda = std::sqrt(Coder.Lambda());
        double estimate[kMaxTrials];
        int32_t inter = 0;
        for (int32_t i = 0; i < Count; ++i) {
            if (Trials[i].IsIntra()) {
                IntraTrial = i;
                continue;
            }
            alignas(32) uint8_t predictions[2][256];
            const int32_t sad = PredictionSad(Trials[i], predictions);
            estimate[i] = sad + sadLambda * PredictionBits(C.Syntax, X, Y, Trials[i]);
            if (Trials[i].HasForward() && Trials[i].HasBackward() && !Trials[i].IsFieldPrediction())
                estimate[i] = RefineBidirectional(Trials[i], estimate[i], sadLambda, predictions, sad);
            BestInterEstimate = std::min(BestInterEstimate, estimate[i]);
            order[inter++] = i;
        }
        for (int32_t i = 1; i < inter; ++i) // a few entries
            for (int32_t j = i; j > 0 && estimate[order[j]] < estimate[order[j - 1]]; --j)
                std::swap(order[j], order[j - 1]);
        return inter;
    }

    // Takes a measured trial when it is the cheapest so far, its levels in TrialLevels. An inter
    // measure leaves its prediction in the reconstruction (intra ones do not touch it);
    // `transformed` (Coefficients) holds the trial's coefficients, nullptr for a prediction alone.
    // The trial's buffers become the choice's by exchange, not by copy.
    void Offer(const TMBInfo& trial, double cost, const int16_t* transformed) {
        if (!trial.IsIntra())
            ChosenPredicted = cost < BestCost;
        if (!(cost < BestCost))
            return;
        BestCost = cost;
        BestBits = Coder.Bits();
        Chosen = trial;
        ChosenAlone = transformed == nullptr;
        std::swap(TrialLevels, BestLevels);
        if (transformed) {
            std::swap(Coefficients, BestCoefficients);
            ChosenMeasures = Coder.LastMeasures();
        }
    }

    // Transforms and plainly quantises a trial, and offers it.
    void Evaluate(TMBInfo& trial) {
        if (Coder.Transform(trial, Coefficients))
            Offer(trial, Coder.Quantise(trial, Coefficients, TrialLevels, false), Coefficients);
        else if (!trial.IsIntra())
            ChosenPredicted = false;
    }

    // The chosen mode with the other DCT type. Only the luminance blocks move with it in 4:2:0
    // (chrominance too in 4:2:2); both types share the prediction.
    void TryOtherDctType() {
        TMBInfo other = Chosen;
        other.Flags ^= MBInfoFlag_FieldDCT;
        if (!other.IsIntra() && !ChosenPredicted)
            PredictMacroblock(C.Kernels, C.Reconstruction, C.Forward, C.Backward, X, Y, other, C.ChromaFormat);
        // In 4:2:0 the chrominance blocks and their measures stay the choice's: only they are
        // taken over, the others are transformed and quantised anew.
        const int32_t moved = C.ChromaFormat == 1 ? 4 : -1;
        if (moved >= 0) {
            const size_t kept = Bytes - sizeof(int16_t) * 64 * static_cast<size_t>(moved);
            std::memcpy(Coefficients + 64 * moved, BestCoefficients + 64 * moved, kept);
            std::memcpy(TrialLevels + 64 * moved, BestLevels + 64 * moved, kept);
        }
        if (Coder.Transform(other, Coefficients, moved, false))
            Offer(other,
                  Coder.Quantise(other, Coefficients, TrialLevels, false, &ChosenMeasures, moved < 0 ? kMBMaxBlocks : moved),
                  Coefficients);
        ChosenPredicted = ChosenPredicted || !other.IsIntra();
    }

    // A bidirectional frame trial refined by moving each vector in turn to a half-sample
    // neighbour while its estimate falls (the other direction's prediction held). Starts from
    // the trial's two predictions and their SAD as PredictionSad measured them.
    double RefineBidirectional(TMBInfo& trial, double estimate, double sadLambda, uint8_t (&predictions)[2][256],
                               int32_t sad) {
        // The candidate being measured and the best one so far swap buffers, so that the best
        // prediction is kept instead of fetched again.
        alignas(32) uint8_t buffers[2][256];
        uint8_t* candidate = buffers[0];
        uint8_t* bestPrediction = buffers[1];
        alignas(32) uint8_t average[256];
        const TMPEGVideo_YUVImage* references[2] = {C.Forward, C.Backward};
        for (int32_t round = 0; round < kBidirectionalRounds; ++round) {
            bool moved = false;
            for (int32_t s = 0; s < 2; ++s) {
                TMBVectorPair& pair = s == 0 ? trial.Forward : trial.Backward;
                const TMBMotionVector start = pair[0];
                // The bits of each component one half sample below, at and above the start: a
                // neighbour's vector bits are the sum of its two components'.
                int32_t componentBits[2][3];
                FrameVectorComponentBits(C.Syntax, X, Y, start.MvX, s, 0, componentBits[0]);
                FrameVectorComponentBits(C.Syntax, X, Y, start.MvY, s, 1, componentBits[1]);
                // The estimate without the SAD and this direction's vector bits, which alone change.
                const double rest = estimate - sad - sadLambda * (componentBits[0][1] + componentBits[1][1]);
                TMBMotionVector best = start;
                const TVectorBounds& bounds = BoundsOf(s, false);
                for (const TSearchOffset& n : HalfPelNeighbours) {
                    pair[0].MvX = start.MvX + n.X;
                    pair[0].MvY = start.MvY + n.Y;
                    if (!bounds.Contains(pair[0]))
                        continue;
                    FetchLumaPrediction(C.Kernels, candidate, *references[s], 16 * X, 16 * Y, false, pair);
                    C.Kernels.AveragePacked16x16(average, s == 0 ? candidate : predictions[0],
                                                 s == 0 ? predictions[1] : candidate);
                    const int32_t candidateSad = C.Kernels.Sad16x16Packed(Source, average, C.Source.LumaStride);
                    const double e =
                        rest + candidateSad + sadLambda * (componentBits[0][n.X + 1] + componentBits[1][n.Y + 1]);
                    if (e < estimate) {
                        estimate = e;
                        sad = candidateSad;
                        best = pair[0];
                        moved = true;
                        std::swap(candidate, bestPrediction);
                    }
                }
                pair[0] = best;
                // The last direction's prediction is not measured against again.
                const bool last = s == 1 && round == kBidirectionalRounds - 1;
                if ((best.MvX != start.MvX || best.MvY != start.MvY) && !last)
                    std::memcpy(predictions[s], bestPrediction, sizeof predictions[s]);
            }
            if (!moved)
                break;
        }
        return estimate;
    }

    // The bounds of the vectors of direction s, formed at their first use.
    const TVectorBounds& BoundsOf(int32_t s, bool field) {
        if (!HaveBounds[s][field]) {
            Bounds[s][field] = VectorBoundsOf(C, X, Y, field, s);
            HaveBounds[s][field] = true;
        }
        return Bounds[s][field];
    }

    // Whether the vectors of a direction lie within the picture's f_code range and their
    // prediction within the reference picture.
    bool VectorsUsable(const TMBInfo& trial, const TMBVectorPair& pair, int32_t s) {
        const bool field = trial.IsFieldPrediction();
        const TVectorBounds& bounds = BoundsOf(s, field);
        return bounds.Contains(pair[0]) && (!field || bounds.Contains(pair[1]));
    }

    // Luminance SAD of a trial's prediction from the reconstructed references; the forward and
    // backward predictions are left in `kept`.
    int32_t PredictionSad(const TMBInfo& trial, uint8_t (&kept)[2][256]) const {
        uint8_t* first = kept[0];
        uint8_t* second = kept[1];
        alignas(32) uint8_t average[256];
        const bool field = trial.IsFieldPrediction();
        const uint8_t* prediction = first;
        if (trial.HasForward())
            FetchLumaPrediction(C.Kernels, first, *C.Forward, 16 * X, 16 * Y, field, trial.Forward);
        if (trial.HasBackward()) {
            FetchLumaPrediction(C.Kernels, second, *C.Backward, 16 * X, 16 * Y, field, trial.Backward);
            prediction = second;
            if (trial.HasForward()) {
                C.Kernels.AveragePacked16x16(average, first, second);
                prediction = average;
            }
        }
        return C.Kernels.Sad16x16Packed(Source, prediction, C.Source.LumaStride);
    }

    // What intra coding of the macroblock would measure on the same scale: the luminance
    // deviation from each block's mean, from the analysis's source variances.
    double IntraSadEstimate() const {
        return 4.0 * 64.0 * 0.8 * std::sqrt(std::max(0.0f, Trials[IntraTrial].IntraMeanVar1 - 1.0f));
    }

    const TRdCodingContext& C;
    int32_t X, Y;
    TRdTrialCoder Coder;
    size_t Bytes;         // of the levels of one macroblock
    const uint8_t* Source; // the macroblock's luminance
    union { // filled by Add, left uninitialised until then
        TMBInfo Trials[kMaxTrials];
    };
    int32_t Count = 0;
    int32_t IntraTrial = -1;
    TVectorBounds Bounds[2][2]; // by direction and field prediction
    bool HaveBounds[2][2] = {};
    double BestInterEstimate = kInvalid;
    // The choice so far.
    TMBInfo Chosen;
    double BestCost = kInvalid;
    int32_t BestBits = 0;
    bool ChosenPredicted = false; // its prediction stands in the reconstruction
    bool ChosenAlone = false;     // a prediction alone (no coefficients kept)
    TRdBlockMeasures ChosenMeasures; // its plain quantisation's block figures
    // The levels and coefficients of the trial being measured and of the choice; Offer exchanges
    // the pointers.
    alignas(32) int16_t Buffers[4][64 * kMBMaxBlocks];
    int16_t* TrialLevels = Buffers[0];
    int16_t* BestLevels = Buffers[1];
    int16_t* Coefficients = Buffers[2];
    int16_t* BestCoefficients = Buffers[3];
};

void SetPrediction(TMBInfo& t, bool forward, bool backward, bool field) {
    t.Flags = static_cast<uint16_t>((t.Flags & ~kModeFlags) | (forward ? MBInfoFlag_Forward : 0) |
                                    (backward ? MBInfoFlag_Backward : 0));
    t.MotionType = field ? MBMotionType_Field : MBMotionType_Frame;
}

TMBInfo Prediction(const TMBInfo& base, bool forward, bool backward, bool field) {
    TMBInfo t = base;
    SetPrediction(t, forward, backward, field);
    return t;
}

// The searched trials, each built in its place in the list.
void AddSearched(TRdMacroblockTrials& trials, const TMBInfo& base, const TMBSearchCandidates& s, bool bPicture,
                 bool interlaced) {
    for (int32_t field = 0; field < (interlaced ? 2 : 1); ++field) {
        const auto has = [&](size_t d) { return field ? s.HasField[d] != 0 : s.HasFrame[d] != 0; };
        const auto pair = [&](size_t d) { return field ? s.Field[d] : TMBVectorPair{s.Frame[d], {}}; };
        const auto add = [&](bool forward, bool backward) {
            TMBInfo* t = trials.Next(base);
            if (!t)
                return;
            SetPrediction(*t, forward, backward, field != 0);
            if (forward)
                t->Forward = pair(0);
            if (backward)
                t->Backward = pair(1);
            trials.Keep();
        };
        if (has(0))
            add(true, false);
        if (!bPicture)
            continue;
        if (has(1))
            add(false, true);
        if (has(0) && has(1))
            add(true, true);
    }
}

// The trial a skipped macroblock would take: P pictures forward with vector (0, 0), B pictures
// the previous macroblock's directions with the predicted vectors (none after intra, at a
// slice start or after field prediction).
bool SkipTrial(const TMPEGVideoSyntaxState& state, int32_t mbX, int32_t mbY, const TMBInfo& base, TMBInfo& out) {
    if (state.Picture.PictureCodingType == kPictureCodingTypeP) {
        out = Prediction(base, true, false, false);
        out.Forward = TMBVectorPair{};
    } else {
        const bool sliceStart = state.Sequence.IsMPEG2 ? mbX == 0 : mbY * state.Sequence.MBWidth + mbX == 0;
        if (state.PreviousDirections == 0 || state.PreviousFieldPrediction || sliceStart)
            return false;
        out = Prediction(base, (state.PreviousDirections & MBInfoFlag_Forward) != 0,
                         (state.PreviousDirections & MBInfoFlag_Backward) != 0, false);
        out.Forward = out.Backward = TMBVectorPair{};
        out.Forward[0].MvX = state.PMV[0][0][0];
        out.Forward[0].MvY = state.PMV[0][0][1];
        out.Backward[0].MvX = state.PMV[0][1][0];
        out.Backward[0].MvY = state.PMV[0][1][1];
    }
    out.Flags = static_cast<uint16_t>((out.Flags & ~MBInfoFlag_FieldDCT) | kSkipTrialFlag);
    return true;
}

} // namespace

double RdLambda(double factor, int32_t quantiserCode, bool mpeg2) {
    const double scale = QuantiserScale(quantiserCode, mpeg2);
    return factor * scale * scale;
}

int32_t CodeMacroblockRd(const TRdCodingContext& context, int32_t mbX, int32_t mbY, TMBInfo& mb,
                         const TMBSearchCandidates* candidates, int32_t quantiser, int16_t* levels) {
    TRdMacroblockTrials trials(context, mbX, mbY, quantiser);
    const TMPEGVideoSyntaxState& state = context.Syntax;
    const int32_t type = state.Picture.PictureCodingType;
    TMBInfo base = mb;
    base.Flags = static_cast<uint16_t>(base.Flags & ~MBInfoFlag_NoResidual);
    if (type != kPictureCodingTypeI) {
        if (!mb.IsIntra())
            trials.Add(base);
        if (candidates)
            AddSearched(trials, base, *candidates, type == kPictureCodingTypeB, !state.Picture.FramePredFrameDct);
        TMBInfo skip;
        if (SkipTrial(state, mbX, mbY, base, skip))
            trials.Add(skip);
    }
    TMBInfo intra = base;
    intra.Flags = static_cast<uint16_t>((base.Flags & ~(kModeFlags & ~MBInfoFlag_FieldDCT)) | MBInfoFlag_Intra);
    if (!mb.IsIntra())
        intra.Flags &= static_cast<uint16_t>(~MBInfoFlag_FieldDCT);
    intra.MotionType = MBMotionType_None;
    trials.Add(intra);
    return trials.Choose(mb, levels);
}

} // namespace quillset
