// The motion-search packages Mosrik3.so and Mosrik4.so, loaded from the build's program folder
// as the kernel-set binding loads them: their exports, and that a search handed to them answers
// exactly as the built-in search of the same family. Also the package slot test of the search
// classes, with stand-in entries.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>
#include <tuple>

#include "encoder/framework/runtime_library.h"
#include "encoder/tests/video/motion/motion_test_support.h"
#include "encoder/video/motion/fast_search.h"

namespace quillset {
namespace {

using testing::PaintScene;
using testing::ProcessorKernels;
using testing::ReferenceKernels;
using testing::TScene;
using testing::TTestPicture;

// Names a package by its file, looked up in the program folder, and by the prefix put before each
// of its export names. For example, "P3_" with "Initialize" looks up "P3_Initialize".
struct TPackage {
    const char* File;
    const char* Prefix;
};

// Every TEST_P below runs once for each entry. The name generator at the end of the file turns the
// prefixes into the suffixes "P3" and "P4".
constexpr TPackage kPackages[] = {{"Mosrik3.so", "P3_"}, {"Mosrik4.so", "P4_"}};

// One loaded package; stays loaded for the test's life.
class TLoadedPackage {
public:
    // The path is the program folder plus the file name. RTLD_NOW resolves every symbol while
    // loading, so a package with an unresolved dependency fails here rather than at its first
    // call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later, so the two
    // packages' symbols stay apart.
    explicit TLoadedPackage(const TPackage& package) : Prefix(package.Prefix) {
        const std::string path = ProgramFolder() + "/" + package.File;
        // dlopen returns null on failure. dlerror must be read right away, because it reports only
        // the most recent failure.
        Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Error stays empty on success. The tests print it as the message of the ASSERT that
        // checks Handle.
        Error = Handle == nullptr ? std::string(dlerror()) : "";
    }
    // dlclose is called only for a handle that actually opened.
    ~TLoadedPackage() {
        if (Handle != nullptr)
            dlclose(Handle);
    }
    // The prefix goes first, so "FastSearch_FrameSearch" on the second package resolves
    // "P4_FastSearch_FrameSearch". The result is null when that export is absent, which is what
    // ExportsEverySearchEntry checks.
    void* Entry(const std::string& name) const { return dlsym(Handle, (Prefix + name).c_str()); }
    // A table with the package's thirteen search entries in slots 118 to 130, as the binding
    // fills them.
    TKernelTable Bind(TKernelTable table) const {
        // The table comes in by value and goes back as a modified copy. Slots not named here keep
        // whatever the passed table held, and any export dlsym cannot find leaves its slot null.
        // Each entry is cast to the type of its slot.
        table.FastSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(Entry("FastSearch_FrameSearch"));
        table.FastSearch_FieldSearch_Frame =
            reinterpret_cast<TMotionSearchEntry>(Entry("FastSearch_FieldSearch_Frame"));
        table.FastSearch_FieldSearch_Field =
            reinterpret_cast<TMotionSearchFieldEntry>(Entry("FastSearch_FieldSearch_Field"));
        table.FastZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(Entry("FastZoomSearch_FrameSearch"));
        table.FastZoomSearch_FieldSearch_Frame =
            reinterpret_cast<TMotionSearchEntry>(Entry("FastZoomSearch_FieldSearch_Frame"));
        table.FastZoomSearch_FieldSearch_Field =
            reinterpret_cast<TMotionSearchSumFieldEntry>(Entry("FastZoomSearch_FieldSearch_Field"));
        table.ZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(Entry("ZoomSearch_FrameSearch"));
        table.ZoomSearch_FieldSearch_Frame =
            reinterpret_cast<TMotionSearchEntry>(Entry("ZoomSearch_FieldSearch_Frame"));
        table.ZoomSearch_FieldSearch_Field =
            reinterpret_cast<TMotionSearchSumFieldEntry>(Entry("ZoomSearch_FieldSearch_Field"));
        table.RGBZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(Entry("RGBZoomSearch_FrameSearch"));
        table.MotionEstimateSearch_FrameSearch =
            reinterpret_cast<TMotionSearchEntry>(Entry("MotionEstimateSearch_FrameSearch"));
        table.MotionEstimateSearch_FieldSearch_Frame =
            reinterpret_cast<TMotionSearchEntry>(Entry("MotionEstimateSearch_FieldSearch_Frame"));
        table.MotionEstimateSearch_FieldSearch_Field =
            reinterpret_cast<TMotionSearchSumFieldEntry>(Entry("MotionEstimateSearch_FieldSearch_Field"));
        return table;
    }

    std::string Prefix;
    // Null means the load failed; Error then holds the reason.
    void* Handle = nullptr;
    std::string Error;
};

// Parameterised by TPackage, so each test reads its package through GetParam.
class MosrikPackageTest : public ::testing::TestWithParam<TPackage> {};

TEST_P(MosrikPackageTest, ExportsEverySearchEntry) {
    TLoadedPackage package(GetParam());
    // ASSERT ends the test when loading failed, so none of the lookups below run against a null
    // handle.
    ASSERT_NE(package.Handle, nullptr) << package.Error;
    // Fifteen names: Initialize, Finalize and the thirteen search entries that Bind reads. Each
    // missing name is reported on its own.
    for (const char* name :
         {"Initialize", "Finalize", "FastSearch_FrameSearch", "FastSearch_FieldSearch_Frame",
          "FastSearch_FieldSearch_Field", "FastZoomSearch_FrameSearch", "FastZoomSearch_FieldSearch_Frame",
          "FastZoomSearch_FieldSearch_Field", "ZoomSearch_FrameSearch", "ZoomSearch_FieldSearch_Frame",
          "ZoomSearch_FieldSearch_Field", "RGBZoomSearch_FrameSearch", "MotionEstimateSearch_FrameSearch",
          "MotionEstimateSearch_FieldSearch_Frame", "MotionEstimateSearch_FieldSearch_Field"})
        EXPECT_NE(package.Entry(name), nullptr) << name;
    // Nothing of the program's own code is visible from outside.
    EXPECT_EQ(dlsym(package.Handle, "_ZN8quillset15FastSearchFrameERKNS_12TKernelTableERKNS_11TSearchAreaEiiiRNS_19TMotionSearchResultE"),
              nullptr);
    // The two entries are called once each, Initialize first, with no search in between.
    auto initialize = reinterpret_cast<void (*)()>(package.Entry("Initialize"));
    auto finalize = reinterpret_cast<void (*)()>(package.Entry("Finalize"));
    initialize();
    finalize();
}

// Two scenes with motion: a sub-sample pan with a moving object and camera noise, and a faster
// pan the other way with a larger object.
void PaintPair(TTestPicture& reference, TTestPicture& current, int32_t scene) {
    // The reference and current pictures of each scene use different seeds, so their noise differs
    // and no vector matches exactly.
    if (scene == 0) {
        // From reference to current in scene 0, the pan moves by (1.5, -0.5) and the object by (5,
        // -3).
        PaintScene(reference, {.PanX = 0, .PanY = 0, .ObjectX = 40, .ObjectY = 60, .ObjectSize = 40, .Seed = 1});
        PaintScene(current, {.PanX = 1.5, .PanY = -0.5, .ObjectX = 45, .ObjectY = 57, .ObjectSize = 40, .Seed = 2});
    } else {
        // From reference to current in scene 1, the pan changes by (-2.5, 1.5) and the object
        // moves by (-8, 6).
        PaintScene(reference, {.PanX = 3.25, .PanY = 2.5, .ObjectX = 100, .ObjectY = 20, .ObjectSize = 64, .Seed = 3});
        PaintScene(current, {.PanX = 0.75, .PanY = 4, .ObjectX = 92, .ObjectY = 26, .ObjectSize = 64, .Seed = 4});
    }
}

// All six fields must agree, cost included, so a package must reproduce the built-in cost exactly
// and not just the vector.
bool SameResult(const TMotionSearchResult& a, const TMotionSearchResult& b) {
    return a.FieldSelect == b.FieldSelect && a.MvX == b.MvX && a.MvY == b.MvY && a.BestX == b.BestX &&
           a.BestY == b.BestY && a.Cost == b.Cost;
}

std::string Describe(const TMotionSearchResult& r) {
    return "{" + std::to_string(r.FieldSelect) + ", " + std::to_string(r.MvX) + ", " + std::to_string(r.MvY) + ", " +
           std::to_string(r.BestX) + ", " + std::to_string(r.BestY) + ", " + std::to_string(r.Cost) + "}";
}

// Every macroblock of a picture pair, searched by the built-in search and through the package,
// in every mode the class offers. Returns how many results differ.
int32_t CompareAllMacroblocks(TMotionSearch& builtIn, TMotionSearch& packaged, int32_t width, int32_t height,
                              bool fieldMode) {
    int32_t differences = 0;
    // Steps over the 16-sample macroblock grid. That is 45x30 = 1350 macroblocks at 720x480, 11x9
    // = 99 at 176x144, and 10x7 = 70 at 160x112.
    for (int32_t y = 0; y < height; y += 16)
        for (int32_t x = 0; x < width; x += 16) {
            // Index 0 holds the frame result and indices 1 and 2 the two field results. In frame
            // mode only index 0 is filled by the searches.
            TMotionSearchResult a[3], b[3];
            builtIn.SearchFrame(x, y, a[0]);
            packaged.SearchFrame(x, y, b[0]);
            // Both modes write into the same three results. The comparison below therefore sees
            // what the last call, FieldOnly, left there.
            if (fieldMode)
                for (int32_t mode : {MotionSearchFieldMode_Auto, MotionSearchFieldMode_FieldOnly}) {
                    builtIn.SearchFieldMode(x, y, mode, a[0], a[1], a[2]);
                    packaged.SearchFieldMode(x, y, mode, b[0], b[1], b[2]);
                }
            for (int32_t i = 0; i < 3; ++i)
                if (!SameResult(a[i], b[i])) {
                    // Only the first five differences become failure messages. The rest are only
                    // counted, and the caller's EXPECT_EQ against zero still reports the total.
                    if (++differences <= 5)
                        ADD_FAILURE() << "macroblock (" << x << ", " << y << ") result " << i << ": built-in "
                                      << Describe(a[i]) << ", package " << Describe(b[i]);
                }
        }
    return differences;
}

// The acceptance check: a full 720x480 picture pair per scene, P and B steps, both classes.
TEST_P(MosrikPackageTest, AnswersLikeTheBuiltInSearchOnMovingPictures) {
    TLoadedPackage package(GetParam());
    ASSERT_NE(package.Handle, nullptr) << package.Error;
    // The built-in side uses the processor kernels. The package side is bound over the reference
    // kernels, so every slot outside the thirteen search entries comes from those.
    const TKernelTable builtInKernels = ProcessorKernels();
    const TKernelTable packageKernels = package.Bind(ReferenceKernels());
    // Checks that binding found at least the first search entry before any search is created.
    ASSERT_NE(packageKernels.FastSearch_FrameSearch, nullptr);
    for (int32_t scene : {0, 1}) {
        TTestPicture reference(720, 480, MotionSearchPictureType_P, 0), current(720, 480, MotionSearchPictureType_P, 2);
        PaintPair(reference, current, scene);
        for (uint8_t type : {MotionSearchPictureType_P, MotionSearchPictureType_B}) {
            // The type is changed on the same painted pair, so the P and B runs search identical
            // pixels.
            current.PictureType = type;
            for (bool fieldMode : {false, true}) {
                SCOPED_TRACE("scene " + std::to_string(scene) + " type " + std::to_string(type) + " field mode " +
                             std::to_string(fieldMode));
                current.Buffers.Release();
                TMotionSearchParams params;
                params.HalfPel = 1;
                // The class depends only on the current picture and the mode. Both searches get
                // the same class and parameters, so the kernel table is the only difference
                // between them.
                const TMotionSearchClass cls = GetMotionSearchClass(current, fieldMode);
                auto builtIn = CreateMotionSearch(cls, builtInKernels, reference, current, params);
                auto packaged = CreateMotionSearch(cls, packageKernels, reference, current, params);
                EXPECT_EQ(CompareAllMacroblocks(*builtIn, *packaged, 720, 480, fieldMode), 0);
            }
        }
    }
}

// Every speed value and every combination of the half-sample flags, on a smaller pair.
TEST_P(MosrikPackageTest, AnswersLikeTheBuiltInSearchForEverySpeedAndFlag) {
    TLoadedPackage package(GetParam());
    ASSERT_NE(package.Handle, nullptr) << package.Error;
    const TKernelTable builtInKernels = ProcessorKernels();
    const TKernelTable packageKernels = package.Bind(ReferenceKernels());
    // Uses scene 1 on 176x144 pictures, with the current picture typed B.
    TTestPicture reference(176, 144, MotionSearchPictureType_P, 0), current(176, 144, MotionSearchPictureType_B, 1);
    PaintPair(reference, current, 1);
    // 8 speeds times 4 flag pairs times 2 modes gives 64 comparisons of 99 macroblocks each.
    for (uint8_t speed = 0; speed <= 7; ++speed)
        for (const auto& [halfPel, always] : {std::tuple{1, 0}, std::tuple{1, 1}, std::tuple{0, 0}, std::tuple{0, 1}})
            for (bool fieldMode : {false, true}) {
                SCOPED_TRACE("speed " + std::to_string(speed) + " flags " + std::to_string(halfPel) +
                             std::to_string(always) + " field mode " + std::to_string(fieldMode));
                // Speed is set before GetMotionSearchClass reads the current picture, so each
                // speed can select a different class.
                current.Speed = speed;
                TMotionSearchParams params;
                params.HalfPel = static_cast<uint8_t>(halfPel);
                params.AlwaysHalfPel = static_cast<uint8_t>(always);
                const TMotionSearchClass cls = GetMotionSearchClass(current, fieldMode);
                auto builtIn = CreateMotionSearch(cls, builtInKernels, reference, current, params);
                auto packaged = CreateMotionSearch(cls, packageKernels, reference, current, params);
                EXPECT_EQ(CompareAllMacroblocks(*builtIn, *packaged, 176, 144, fieldMode), 0);
            }
}

// Every family through the package against the built-in search, on a panning sequence of
// linked pictures (the telescopic search walks through the pictures in between): a P picture
// three pictures after its reference and a B picture searched backward, every speed, frame and
// field mode, MPEG-1 and MPEG-2 reach.
TEST_P(MosrikPackageTest, EveryFamilyAnswersLikeTheBuiltInSearchAcrossLinkedPictures) {
    TLoadedPackage package(GetParam());
    ASSERT_NE(package.Handle, nullptr) << package.Error;
    const TKernelTable builtInKernels = ProcessorKernels();
    const TKernelTable packageKernels = package.Bind(ReferenceKernels());
    // 160x112 gives 10x7 macroblocks.
    constexpr int32_t kW = 160, kH = 112;
    std::vector<std::unique_ptr<TTestPicture>> pictures;
    // Makes pictures typed P, B, B, P. Each one pans a further (2.5, -1.5), moves the object a
    // further (7, 3) and uses its own seed, 1 to 4.
    for (int32_t i = 0; i < 4; ++i) {
        pictures.push_back(std::make_unique<TTestPicture>(kW, kH, i == 0 || i == 3 ? MotionSearchPictureType_P
                                                                                   : MotionSearchPictureType_B,
                                                          i));
        PaintScene(*pictures.back(), {.PanX = 2.5 * i, .PanY = -1.5 * i, .ObjectX = 60 + 7 * i, .ObjectY = 40 + 3 * i,
                                      .ObjectSize = 40, .Seed = static_cast<uint32_t>(i + 1)});
    }
    // Chains the pictures 0 to 1 to 2 to 3 through Prev and Next. The first Prev and the last Next
    // stay null.
    for (int32_t i = 0; i < 4; ++i) {
        pictures[static_cast<size_t>(i)]->Prev = i > 0 ? pictures[static_cast<size_t>(i - 1)].get() : nullptr;
        pictures[static_cast<size_t>(i)]->Next = i < 3 ? pictures[static_cast<size_t>(i + 1)].get() : nullptr;
    }
    struct TPair {
        int32_t Reference, Current;
    };
    // Pair {0, 3} searches picture 3 forward from picture 0, three pictures apart. Pair {3, 2}
    // searches B picture 2 backward from picture 3.
    for (uint8_t speed = 0; speed <= 7; ++speed)
        for (const TPair pair : {TPair{0, 3}, TPair{3, 2}})
            for (bool fieldMode : {false, true})
                for (uint8_t mpeg2 : {0, 1}) {
                    // Only the telescopic search reads the MPEG-1 / MPEG-2 reach.
                    if (!mpeg2 && speed != 5)
                        continue;
                    TTestPicture& reference = *pictures[static_cast<size_t>(pair.Reference)];
                    TTestPicture& current = *pictures[static_cast<size_t>(pair.Current)];
                    // The pictures are shared between iterations, so Speed is set again for every
                    // combination.
                    current.Speed = speed;
                    SCOPED_TRACE("speed " + std::to_string(speed) + " pictures " + std::to_string(pair.Reference) +
                                 " -> " + std::to_string(pair.Current) + " field mode " + std::to_string(fieldMode) +
                                 " mpeg2 " + std::to_string(mpeg2));
                    TMotionSearchParams params;
                    params.IsMpeg2 = mpeg2;
                    // About 29.97 pictures per second.
                    params.PictureRate = 30000.0 / 1001;
                    params.HalfPel = 1;
                    const TMotionSearchClass cls = GetMotionSearchClass(current, fieldMode);
                    auto builtIn = CreateMotionSearch(cls, builtInKernels, reference, current, params);
                    auto packaged = CreateMotionSearch(cls, packageKernels, reference, current, params);
                    EXPECT_EQ(CompareAllMacroblocks(*builtIn, *packaged, kW, kH, fieldMode), 0);
                }
}

INSTANTIATE_TEST_SUITE_P(Packages, MosrikPackageTest, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<TPackage>& c) {
                             // The first two characters of the prefix, so "P3_" becomes the suffix
                             // "P3".
                             return std::string(c.param.Prefix).substr(0, 2);
                         });

// Stand-in entries that record how the search classes call a bound package.
struct TSlotCall {
    // A copy of the block as the entry received it, so later changes to the search's block do not
    // show here.
    TFastSearchPackageParams Block;
    int32_t Slot, X, Y, Parity;
    // The value of clearCount at the moment of the call, which shows whether ClearKernelState ran
    // first.
    int32_t ClearsBefore;
};
std::vector<TSlotCall> slotCalls;
int32_t clearCount = 0;

void StandInClear() { ++clearCount; }
// Returns a fixed result, so the test can see that the entry's answer comes back unchanged.
void StandInFrame(const void* params, int32_t x, int32_t y, TMotionSearchResult* result) {
    slotCalls.push_back({*static_cast<const TFastSearchPackageParams*>(params), 118, x, y, -1, clearCount});
    *result = {0, 11, 12, 13, 14, 15};
}
// Records the call and writes no result.
void StandInFieldFrame(const void* params, int32_t x, int32_t y, TMotionSearchResult* result) {
    slotCalls.push_back({*static_cast<const TFastSearchPackageParams*>(params), 119, x, y, -1, clearCount});
}
// Answers with the parity in FieldSelect and 5000 plus the parity in Cost, so top answers 5000 and
// bottom 5001.
void StandInField(const void* params, int32_t x, int32_t y, int32_t parity, TMotionSearchResult* result) {
    slotCalls.push_back({*static_cast<const TFastSearchPackageParams*>(params), 120, x, y, parity, clearCount});
    *result = {parity, 21, 22, 23, 24, 5000 + parity};
}

// A filled slot takes the whole search: the kernel state is cleared, then the entry gets the
// FastSearch block (planes, sizes, steps, flags as -1/0) and the macroblock's arguments, and
// its answer is returned as it is. Slot 119 is bound but never called.
TEST(MotionSearchPackageSlotTest, FilledSlotsReceiveTheBlockAndAnswer) {
    // 96x64 pictures, six by four macroblocks.
    TTestPicture reference(96, 64), current(96, 64, MotionSearchPictureType_P, 1);
    TKernelTable k = ReferenceKernels();
    // Only the clear entry and the three FastSearch slots are replaced; every other slot keeps its
    // reference kernel.
    k.ClearKernelState = StandInClear;
    k.FastSearch_FrameSearch = StandInFrame;
    k.FastSearch_FieldSearch_Frame = StandInFieldFrame;
    k.FastSearch_FieldSearch_Field = StandInField;
    TMotionSearchParams params;
    params.HalfPel = 1;
    params.AlwaysHalfPel = 0;
    for (bool fieldMode : {false, true}) {
        slotCalls.clear();
        clearCount = 0;
        const TMotionSearchClass cls = GetMotionSearchClass(current, fieldMode);
        auto search = CreateMotionSearch(cls, k, reference, current, params);
        TMotionSearchResult frame, top, bottom;
        search->SearchFrame(32, 16, frame);
        EXPECT_EQ(frame.MvX, 11);
        EXPECT_EQ(frame.Cost, 15);
        search->SearchFieldMode(48, 32, MotionSearchFieldMode_FieldOnly, frame, top, bottom);
        // In frame mode, SearchFieldMode makes no slot call, so only SearchFrame's call is
        // recorded.
        if (!fieldMode) {
            ASSERT_EQ(slotCalls.size(), 1u);
        } else {
            // In field mode, SearchFrame's call is followed by one slot-120 call per parity.
            ASSERT_EQ(slotCalls.size(), 3u);
            // FieldOnly leaves the frame result marked as not searched.
            EXPECT_EQ(frame.Cost, kMotionCostNotSearched);
            EXPECT_EQ(top.Cost, 5000);
            EXPECT_EQ(bottom.Cost, 5001);
            EXPECT_EQ(bottom.FieldSelect, 1);
            for (int32_t parity : {0, 1}) {
                const TSlotCall& call = slotCalls[static_cast<size_t>(1 + parity)];
                EXPECT_EQ(call.Slot, 120);
                EXPECT_EQ(call.X, 48);
                EXPECT_EQ(call.Y, 32);
                EXPECT_EQ(call.Parity, parity);
                // The clear counts of 1, 2 and 3 show that a clear precedes every entry call, not
                // just the first.
                EXPECT_EQ(call.ClearsBefore, 2 + parity);
            }
        }
        // The first record always comes from SearchFrame at (32, 16).
        const TSlotCall& call = slotCalls[0];
        EXPECT_EQ(call.Slot, 118);
        EXPECT_EQ(call.X, 32);
        EXPECT_EQ(call.Y, 16);
        EXPECT_EQ(call.ClearsBefore, 1);
        const TFastSearchPackageParams& b = call.Block;
        EXPECT_EQ(b.CurrentY, current.Image->Y);
        EXPECT_EQ(b.ReferenceY, reference.Image->Y);
        // 96 - 16 = 80, and the half-sample limit is twice that, 160.
        EXPECT_EQ(b.WidthMinus16, 80);
        EXPECT_EQ(b.HalfWidthLimit, 160);
        // 64 - 16 = 48, and its half-sample limit is 96.
        EXPECT_EQ(b.HeightMinus16, 48);
        EXPECT_EQ(b.HalfHeightLimit, 96);
        EXPECT_EQ(b.Width, 96);
        EXPECT_EQ(b.FrameStep, 4);
        // The field step is filled only for the field-mode class.
        EXPECT_EQ(b.FieldStep, fieldMode ? 4 : 0);
        EXPECT_EQ(b.AlwaysHalfPel, 0);
        // HalfPel = 1 arrives as -1 and AlwaysHalfPel = 0 as 0, the -1/0 form of the flags.
        EXPECT_EQ(b.HalfPel, -1);
    }
}

} // namespace
} // namespace quillset
