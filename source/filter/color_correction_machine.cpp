/*
 * Runs an ordered list of colour-correction items in place on each picture: Run checks the picture
 * and its neighbours, then RunItem sends each item to the spatial filter, the temporal filter or a
 * compiled colour program. Prepare keeps programs_ aligned with items_, and Run calls it itself
 * when their counts differ. The temporal item draws on a small least-recently-used cache of whole
 * pictures, keyed by frame and size, which ResultBefore fills with the earlier items' result for
 * the neighbouring frames. Both noise-reduction paths reset rowCount_ and report progress through
 * the static ProgressEntry, with the engine passed as its context.
 */
#include "source/filter/color_correction_machine.h"

#include <cstring>

#include "encoder/kernels/kernel_sets.h"
#include "plugins/nr2d/spatial_filter.h"
#include "plugins/nr3d/temporal_filter.h"

namespace quillset {

namespace {

// CacheSlot evicts the least recently used slot once all four are taken.
constexpr size_t kCacheCapacity = 4; // the current picture, its two neighbours and one spare

// FillKernelTable fills through a reference, so this wrapper hands the delegating constructor a
// filled table as a value.
TKernelTable FilledKernelTable() {
    TKernelTable table;
    FillKernelTable(table);
    return table;
}

// The built-in filters run the libraries' code on this processor's vectors, with the
// integer arithmetic where SSE is not active.
noise_reduction::TFilterPath BuiltInPath() {
    // The widest vectors win: AVX2 is preferred to SSE2, and with neither flag set the portable
    // path runs.
    const TProcessorFeatures features = ActiveFeatures();
    if ((features & ProcessorFeature_AVX2) != 0)
        return noise_reduction::TFilterPath::Avx2;
    if ((features & ProcessorFeature_SSE2) != 0)
        return noise_reduction::TFilterPath::Sse2;
    return noise_reduction::TFilterPath::Portable;
}

// Chosen apart from the path, from the SSE flag alone.
noise_reduction::TFilterArithmetic BuiltInArithmetic() {
    return (ActiveFeatures() & ProcessorFeature_SSE) != 0 ? noise_reduction::TFilterArithmetic::BuiltIn
                                                          : noise_reduction::TFilterArithmetic::BuiltInInteger;
}

} // namespace

TColorCorrectionMachine::TColorCorrectionMachine()
    : TColorCorrectionMachine(FilledKernelTable(), VideoFilterKernelsFor(ActiveFeatures())) {}

// Both built-in filters are created even when the table's library slots are filled, so Spatial and
// Temporal can fall back one slot at a time.
TColorCorrectionMachine::TColorCorrectionMachine(const TKernelTable& table, const TVideoFilterKernels& kernels)
    : table_(table), kernels_(kernels), cache_(kCacheCapacity),
      spatial_(std::make_unique<noise_reduction::TSpatialFilter>(BuiltInPath(), BuiltInArithmetic())),
      temporal_(std::make_unique<noise_reduction::TTemporalFilter>(BuiltInPath(), BuiltInArithmetic())) {}

TColorCorrectionMachine::~TColorCorrectionMachine() = default;

// Resetting each slot empties its pixels, and CacheSlot never matches an empty slot, so frames
// cached before Clear cannot be returned afterwards.
void TColorCorrectionMachine::Clear() {
    items_.clear();
    programs_.clear();
    for (TCached& slot : cache_)
        slot = TCached{};
}

void TColorCorrectionMachine::AddItem(const TItem& item) { items_.push_back(item); }

// Non-entry items get a null pointer, and each entry gets its own program compiled from that one
// entry with the fast mode current at this call. A later SetFastMode has no effect until Prepare
// runs again.
void TColorCorrectionMachine::Prepare() {
    programs_.clear();
    for (const TItem& item : items_) {
        std::unique_ptr<TColorProgram> program;
        if (item.Type == ColorCorrectionItem_Entry) {
            program = std::make_unique<TColorProgram>();
            program->Compile({item.Entry}, fastMode_);
        }
        programs_.push_back(std::move(program));
    }
}

void TColorCorrectionMachine::Run(const TFilterPicture& picture, const TFilterPicture* previous,
                                  const TFilterPicture* next, int64_t frame, bool interlaced) {
    if (picture.Width <= 4 || picture.Height <= 0 || items_.empty())
        return;
    // Clear empties programs_, so items added since Clear or since the last Prepare make the
    // counts differ and trigger compilation here.
    if (programs_.size() != items_.size())
        Prepare();
    // A neighbour of another size is dropped, so the temporal item then runs as if that frame were
    // absent.
    if (previous != nullptr && !previous->SameSize(picture))
        previous = nullptr;
    if (next != nullptr && !next->SameSize(picture))
        next = nullptr;
    for (size_t i = 0; i < items_.size(); ++i)
        RunItem(i, picture, previous, next, frame, interlaced);
}

void TColorCorrectionMachine::RunItem(size_t index, const TFilterPicture& picture, const TFilterPicture* previous,
                                      const TFilterPicture* next, int64_t frame, bool interlaced) {
    const TItem& item = items_[index];
    switch (item.Type) {
    case ColorCorrectionItem_SpatialNoiseReduction: Spatial(item, picture, interlaced); break;
    case ColorCorrectionItem_TemporalNoiseReduction: {
        if (!item.Enabled)
            break;
        // The picture now holds the current frame's result of the items before this one.
        bool found = false;
        // Caching the current frame's pre-temporal result lets the next picture's lookup of frame
        // - 1 reuse it. The copy also keeps `before` fixed while the filter rewrites the picture
        // in place. found is not needed because the slot is overwritten either way.
        TCached& current = CacheSlot(frame, picture, found);
        std::memcpy(current.Pixels.data(), picture.Bits, current.Pixels.size());
        const TFilterPicture before{current.Pixels.data(), picture.Width, picture.Height};
        TFilterPicture p, n;
        // Neighbours pass through the same earlier items, so all three inputs reach the temporal
        // filter at the same stage. With four slots, the current slot was just used and so is
        // never the oldest during these two lookups.
        if (previous != nullptr)
            p = ResultBefore(index, frame - 1, *previous, interlaced);
        if (next != nullptr)
            n = ResultBefore(index, frame + 1, *next, interlaced);
        Temporal(item, picture, before, previous != nullptr ? &p : nullptr, next != nullptr ? &n : nullptr,
                 interlaced);
        break;
    }
    case ColorCorrectionItem_Entry:
        // Entry items always have a program after Run's Prepare check; the null test covers any
        // other slot.
        if (programs_[index] != nullptr)
            programs_[index]->Run(kernels_, picture);
        break;
    default: break;
    }
}

TFilterPicture TColorCorrectionMachine::ResultBefore(size_t index, int64_t frame, const TFilterPicture& source,
                                                     bool interlaced) {
    bool found = false;
    // The returned picture points into the slot's pixels, so it stays valid only until CacheSlot
    // hands that slot out again.
    TCached& slot = CacheSlot(frame, source, found);
    const TFilterPicture result{slot.Pixels.data(), source.Width, source.Height};
    if (!found) {
        // On a miss, the source is copied into the slot and the earlier items run on the copy, so
        // the caller's source picture is never written. Skipping temporal items keeps RunItem from
        // calling back into ResultBefore.
        std::memcpy(slot.Pixels.data(), source.Bits, slot.Pixels.size());
        // Only spatial items precede the temporal one; any item before it runs without neighbours.
        for (size_t i = 0; i < index; ++i)
            if (items_[i].Type != ColorCorrectionItem_TemporalNoiseReduction)
                RunItem(i, result, nullptr, nullptr, frame, interlaced);
    }
    return result;
}

// The slot holding `frame` at the size of `like`, or the least recently used one, emptied for it.
TColorCorrectionMachine::TCached& TColorCorrectionMachine::CacheSlot(int64_t frame, const TFilterPicture& like,
                                                                     bool& found) {
    // Unused slots have Use 0, so they are filled first. Because the comparison is strict, the
    // earliest of equal slots wins: with Use {5, 0, 7, 0}, slot 1 is chosen.
    TCached* oldest = &cache_[0];
    for (TCached& slot : cache_) {
        // A match needs the frame and both dimensions, so a change of size misses and refills a
        // slot.
        if (!slot.Pixels.empty() && slot.Frame == frame && slot.Width == like.Width && slot.Height == like.Height) {
            slot.Use = ++useCounter_;
            found = true;
            return slot;
        }
        if (slot.Use < oldest->Use)
            oldest = &slot;
    }
    found = false;
    oldest->Frame = frame;
    oldest->Width = like.Width;
    oldest->Height = like.Height;
    // Three bytes per pixel: an 8 by 2 picture takes 48 bytes. The callers overwrite the contents
    // with memcpy right after.
    oldest->Pixels.resize(static_cast<size_t>(like.Width) * 3 * static_cast<size_t>(like.Height));
    oldest->Use = ++useCounter_;
    return *oldest;
}

void TColorCorrectionMachine::Spatial(const TItem& item, const TFilterPicture& picture, bool interlaced) {
    // Counting starts from 0 for each pass, so the progress rows restart with every
    // noise-reduction item.
    rowCount_ = 0;
    const int32_t fieldMode = interlaced ? 1 : 0;
    // A filled library slot takes precedence. Otherwise the built-in spatial filter gets the same
    // arguments, with the progress callback wrapped in TProgressReport.
    if (table_.NoiseReduction2DPluginDLL != nullptr)
        table_.NoiseReduction2DPluginDLL(picture.Bits, nullptr, item.Strength, item.Radius, picture.Width,
                                         picture.Height, fieldMode, &ProgressEntry, this);
    else
        spatial_->Run(picture.Bits, nullptr, item.Strength, item.Radius, picture.Width, picture.Height, fieldMode,
                      noise_reduction::TProgressReport{&ProgressEntry, this});
}

void TColorCorrectionMachine::Temporal(const TItem& item, const TFilterPicture& picture, const TFilterPicture& current,
                                       const TFilterPicture* previous, const TFilterPicture* next, bool interlaced) {
    rowCount_ = 0;
    const int32_t fieldMode = interlaced ? 1 : 0;
    const uint8_t* p = previous != nullptr ? previous->Bits : nullptr;
    const uint8_t* n = next != nullptr ? next->Bits : nullptr;
    if (table_.NoiseReduction3DPluginDLL != nullptr) {
        // Without neighbours the library is not called: the picture stays the current one.
        if (p != nullptr || n != nullptr)
            table_.NoiseReduction3DPluginDLL(picture.Bits, current.Bits, p, n, item.Strength, 1, picture.Width,
                                             picture.Height, fieldMode, &ProgressEntry, this);
        return;
    }
    // The built-in temporal filter is called even when both neighbours are null.
    temporal_->Run(picture.Bits, current.Bits, p, n, item.Strength, picture.Width, picture.Height, fieldMode,
                   noise_reduction::TProgressReport{&ProgressEntry, this});
}

void TColorCorrectionMachine::ProgressEntry(int32_t row, void* context) {
    (void)row;
    auto* engine = static_cast<TColorCorrectionMachine*>(context);
    // Post-increment reports the count before this call, so calls 1, 17 and 33 report 0, 16 and
    // 32. The row argument is not used.
    const int32_t count = engine->rowCount_++;
    if (count % 16 == 0 && engine->OnProgress)
        engine->OnProgress(count);
}

} // namespace quillset
