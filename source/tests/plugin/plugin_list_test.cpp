/*
 * Tests the reader plug-in list with fake plug-ins steered by global slots: gBehaviour[N] drives
 * FakeOpen<N>, which logs each attempt in gLog, may run a DuringOpen hook that opens more files
 * through gList, and then throws its Failure text or returns a TFakeFile. The fixture resets every
 * slot and the log and points gList at its own list before each test, and clears gList after it.
 * The tests check the sort order, the per-group extension and fallback passes, stream kinds,
 * sharing and reference counts, nested opens, explicit-only classes, open filters, serialised
 * calls and unregistering.
 */
#include "source/plugin/plugin_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "source/plugin/reader_plugin.h"

namespace quillset {
namespace {

// Fake plug-ins: each slot opens what its Accepts says and records every attempt in Log.
struct TFakeBehaviour {
    // An empty Accepts refuses every file, as FakeOpen tests it before calling.
    std::function<bool(const TVFS_FileAccessIdentifier&)> Accepts;
    uint32_t Streams = VF_STREAM_VIDEO;
    std::function<void(const TVFS_FileAccessIdentifier&)> DuringOpen; // may open other files
    const char* Failure = "not my kind of file";
};

TFakeBehaviour gBehaviour[8];
std::vector<std::string> gLog;
TVFPluginList* gList = nullptr;
// gCallsInside counts threads inside ReadVideo; gOverlap is set when a second thread enters while
// one is already inside.
std::atomic<int> gCallsInside{0};
std::atomic<bool> gOverlap{false};

class TFakeFile : public TVFReaderFile {
public:
    explicit TFakeFile(uint32_t streams) : Streams(streams) {}
    uint32_t GetStreams() override { return Streams; }
    bool GetVideoInfo(TVF_StreamInfo_Video& info) override {
        info.dwLengthL = 10;
        info.dwRate = 25;
        info.dwScale = 1;
        info.dwWidth = 4;
        info.dwHeight = 2;
        info.dwBitCount = 24;
        return true;
    }
    bool GetAudioInfo(TVF_StreamInfo_Audio& info) override { return true; }
    // fetch_add returning nonzero means another call is inside, and yield widens that window; the
    // first two bytes echo the frame and the low byte of flags, and frames 10 and up fail.
    bool ReadVideo(int64_t frame, uint8_t* data, int32_t pitch, uint32_t flags) override {
        if (gCallsInside.fetch_add(1) != 0)
            gOverlap = true;
        std::this_thread::yield();
        data[0] = static_cast<uint8_t>(frame);
        data[1] = static_cast<uint8_t>(flags);
        gCallsInside.fetch_sub(1);
        return frame < 10;
    }
    std::vector<TVFFileRef> Held; // files opened while this one was opened

private:
    uint32_t Streams;
};

// The attempt is logged and DuringOpen runs before the accept check, so a refusing plug-in still
// shows in gLog and still performs its nested opens.
template <int N>
std::unique_ptr<TVFReaderFile> FakeOpen(const TVFS_FileAccessIdentifier& id) {
    gLog.push_back(std::to_string(N) + ":" + id.FileName);
    const TFakeBehaviour& b = gBehaviour[N];
    if (b.DuringOpen)
        b.DuringOpen(id);
    if (!b.Accepts || !b.Accepts(id))
        throw Exception(b.Failure);
    return std::make_unique<TFakeFile>(b.Streams);
}

// The filter texts give the patterns GetPatterns returns and the entries BuildOpenFilter merges.
constexpr TVFReaderPluginDesc kFake0{"F0", "Zeta reader", "Zeta(*.avi)|*.avi", 3, &FakeOpen<0>};
constexpr TVFReaderPluginDesc kFake1{"F1", "Alpha reader", "Alpha(*.avi;*.AVX)|*.avi; *.AVX", 3, &FakeOpen<1>};
constexpr TVFReaderPluginDesc kFake2{"F2", "Any reader", "Any(*.*)|*.*", 3, &FakeOpen<2>};
constexpr TVFReaderPluginDesc kFake3{"F3", "Mpeg reader", "MPEG(*.mpg)|*.mpg|Audio(*.mp2)|*.mp2", 3, &FakeOpen<3>};
constexpr TVFReaderPluginDesc kFake4{"F4", "Low reader", "Low(*.avi)|*.avi", 3, &FakeOpen<4>};
constexpr TVFReaderPluginDesc kFake5{"F5", "Audio only", "Sound(*.wav)|*.wav", 2, &FakeOpen<5>};

// A GetPluginInfo that returns nonzero, leaving the class unusable.
int FailingInfo(TVF_PluginInfo*) { return 1; }

bool Always(const TVFS_FileAccessIdentifier&) { return true; }

class PluginListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FakeOpen reads only these globals, so each test starts from refusing slots and an empty
        // log.
        for (auto& b : gBehaviour)
            b = TFakeBehaviour{};
        gLog.clear();
        gList = &List;
    }
    void TearDown() override { gList = nullptr; }

    // Classes registered with explicitOnly stay out of the sorted list and open only by class
    // GUID.
    void Register(TVF_PluginClass c, bool explicitOnly = false) { List.RegisterPluginClass(c, explicitOnly); }

    std::vector<std::string> SortedNames() {
        std::vector<std::string> names;
        for (int i = 0; i < List.GetSortedPluginCount(); ++i)
            names.push_back(List.GetSortedPlugin(i).GetClass().Name);
        return names;
    }

    // Returns the EVFFileError text, or "(opened)" when the open succeeds; TVFFileRef releases
    // that file as the try block ends.
    std::string OpenError(const std::string& path, uint32_t kinds = VF_STREAM_VIDEO) {
        try {
            TVFFileRef file(List.OpenNativeFile(path, kinds));
        } catch (const EVFFileError& e) {
            return e.what();
        }
        return "(opened)";
    }

    TVFPluginList List;
};

TEST_F(PluginListTest, SortsByPriorityWildcardOrderGroupAndName) {
    TVF_PluginClass broken = TVFReaderPlugin<kFake0>::MakeClass(5);
    broken.GetPluginInfo = &FailingInfo;
    broken.Name = "Broken";
    Register(broken);
    Register(TVFReaderPlugin<kFake4>::MakeClass(-1));
    Register(TVFReaderPlugin<kFake2>::MakeClass(0)); // a wildcard goes after the others of its group
    Register(TVFReaderPlugin<kFake0>::MakeClass(0)); // "Zeta" after "Alpha" by name ...
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    TVF_PluginClass ordered = TVFReaderPlugin<kFake3>::MakeClass(0);
    ordered.OrderGUID = MakeGUID("{14520E29-A215-4F6D-84FB-6A34EEB3907F}");
    ordered.OrderPriority = 100;
    Register(ordered); // ... an order group of its own keeps the name rule
    Register(TVFReaderPlugin<kFake5>::MakeClass(1), true); // explicit-only: never sorted

    // Broken has the highest priority yet sorts last, after F4 at -1; within priority 0 the order
    // Alpha, Mpeg, Zeta follows the descriptions, not the names F1, F3, F0, and F5 is
    // explicit-only and left out.
    EXPECT_EQ(SortedNames(), (std::vector<std::string>{"F1", "F3", "F0", "F2", "F4", "Broken"}));
    // The plain list keeps all 7 in registration order, so index 0 is Broken, 4 is F1 and 5 is F3.
    EXPECT_EQ(List.GetPluginCount(), 7);
    EXPECT_EQ(List.GetPlugin(0).GetClass().Name, "Broken");
    EXPECT_FALSE(List.GetPlugin(0).IsUsable());
    try {
        List.GetPlugin(0).GetInfo();
        FAIL() << "no error";
    } catch (const EVFFileError& e) {
        EXPECT_STREQ(e.what(), "This is not Plexo plug-in.");
    }
    // "*.avi; *.AVX" splits at ';' with the space dropped, and F3 yields one pattern from each of
    // its two filter pairs.
    EXPECT_EQ(List.GetPlugin(4).GetPatterns(), (std::vector<std::string>{"*.avi", "*.AVX"}));
    EXPECT_EQ(List.GetPlugin(5).GetPatterns(), (std::vector<std::string>{"*.mpg", "*.mp2"}));
}

TEST_F(PluginListTest, SameOrderGroupFollowsOrderPriority) {
    const TGUID group = MakeGUID("{00000000-0000-0000-0000-000000000001}");
    TVF_PluginClass low = TVFReaderPlugin<kFake1>::MakeClass(0);
    low.OrderGUID = group;
    low.OrderPriority = 1;
    TVF_PluginClass high = TVFReaderPlugin<kFake0>::MakeClass(0);
    high.OrderGUID = group;
    high.OrderPriority = 2;
    Register(low);
    Register(high);
    // In one order group the higher OrderPriority comes first, so F0 at 2 beats F1 at 1 although
    // Alpha would sort before Zeta.
    EXPECT_EQ(SortedNames(), (std::vector<std::string>{"F0", "F1"}));
}

// A ".avi" goes to the plug-ins that claim the extension in each priority group before the
// others of that group, and to lower groups only when the whole group failed.
TEST_F(PluginListTest, ExtensionPassThenFallbackPassPerGroup) {
    Register(TVFReaderPlugin<kFake2>::MakeClass(0)); // *.* : fallback only
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    Register(TVFReaderPlugin<kFake3>::MakeClass(0));
    Register(TVFReaderPlugin<kFake4>::MakeClass(-1));
    gBehaviour[0].Failure = "Illegal AVI file";

    // Every plug-in refuses, and the text shown is F0's, the plug-in that claimed the extension
    // and was asked first; .AVI matched *.avi.
    EXPECT_EQ(OpenError("/v/clip.AVI"), "File /v/clip.AVI can not be opened.\r\rIllegal AVI file");
    // F0 claims .avi; F3 and the wildcard F2 follow in the fallback pass of group 0, and only then
    // F4 at -1.
    EXPECT_EQ(gLog, (std::vector<std::string>{"0:/v/clip.AVI", "3:/v/clip.AVI", "2:/v/clip.AVI", "4:/v/clip.AVI"}));

    gLog.clear();
    gBehaviour[2].Accepts = Always;
    TVFFileRef file(List.OpenNativeFile("/v/clip.avi", VF_STREAM_VIDEO));
    // The accepting F2 was registered first, so it is plug-in 0, and F4 is never asked.
    EXPECT_EQ(&file->GetItem(), &List.GetPlugin(0));
    EXPECT_EQ(gLog, (std::vector<std::string>{"0:/v/clip.avi", "3:/v/clip.avi", "2:/v/clip.avi"}));
    EXPECT_EQ(file->GetVideoInfo().dwWidth, 4u);
    // The fake leaves dwSize unset, yet it comes back as the struct's size.
    EXPECT_EQ(file->GetVideoInfo().dwSize, sizeof(TVF_StreamInfo_Video));
}

TEST_F(PluginListTest, WrongStreamKindsAndForeignFileSystems) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    Register(TVFReaderPlugin<kFake5>::MakeClass(0)); // audio only: never offered video
    TVF_PluginClass foreign = TVFReaderPlugin<kFake3>::MakeClass(-1);
    foreign.AcceptsForeignFileSystems = true;
    Register(foreign);
    gBehaviour[0].Accepts = Always;
    gBehaviour[0].Streams = VF_STREAM_VIDEO; // opens, but has no audio: closed again
    gBehaviour[3].Accepts = Always;
    gBehaviour[3].Streams = VF_STREAM_AUDIO | VF_STREAM_VIDEO;

    TVFFileRef file(List.OpenNativeFile("/s/a.avi", VF_STREAM_AUDIO));
    EXPECT_EQ(file->GetItem().GetClass().Name, "F3");
    // F0 opens but has no audio, so its file is closed again; F5 is asked for audio; F3 at -1
    // opens. The one open file proves F0's was not kept.
    EXPECT_EQ(gLog, (std::vector<std::string>{"0:/s/a.avi", "5:/s/a.avi", "3:/s/a.avi"}));
    EXPECT_EQ(List.GetOpenFileCount(), 1);

    gLog.clear();
    TVFS_FileAccessIdentifier other;
    other.FileSystemGUID = MakeGUID("{4F4FE738-469F-4D6E-8EA9-83D0CC1ECDF8}");
    other.FileName = "pipe.avi";
    TVFFileRef foreignFile(List.OpenFile(other, VF_STREAM_VIDEO));
    // On another file system only classes flagged AcceptsForeignFileSystems are asked.
    EXPECT_EQ(gLog, (std::vector<std::string>{"3:pipe.avi"})); // by identifier, no extension pass
}

TEST_F(PluginListTest, OpenFilesAreSharedAndReferenceCounted) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    gBehaviour[0].Accepts = Always;
    TVFFile* first = List.OpenNativeFile("/a.avi", VF_STREAM_VIDEO);
    // Spaces around the name are trimmed, so this open shares the first file and does not call the
    // plug-in again.
    TVFFile* second = List.OpenNativeFile(" /a.avi ", VF_STREAM_VIDEO);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetReferenceCount(), 2);
    EXPECT_EQ(gLog.size(), 1u);
    // Asking the shared video-only file for audio fails with no plug-in text appended.
    EXPECT_EQ(OpenError("/a.avi", VF_STREAM_AUDIO), "File /a.avi can not be opened.");
    // Each release drops one reference; the file leaves the list only when the second one goes.
    List.ReleaseFile(second);
    EXPECT_EQ(List.GetOpenFileCount(), 1);
    List.ReleaseFile(first);
    EXPECT_EQ(List.GetOpenFileCount(), 0);
}

TEST_F(PluginListTest, FileOpeningItselfFailsInsteadOfRecursing) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    std::string inner;
    gBehaviour[0].Accepts = Always;
    gBehaviour[1].Accepts = Always;
    // While F1 opens x.avi, it opens x.avi again: only the plug-ins not already opening it are
    // asked (F0, which refuses), so the inner open fails.
    gBehaviour[1].DuringOpen = [&](const TVFS_FileAccessIdentifier& id) {
        try {
            TVFFileRef again(gList->OpenFile(id, VF_STREAM_VIDEO));
        } catch (const EVFFileError& e) {
            inner = e.what();
        }
    };
    // F0's Accepts is cleared after all, so F0 refuses, the inner open fails with the default
    // text, and F1 still opens the outer file.
    gBehaviour[0].Accepts = nullptr;
    TVFFileRef file(List.OpenNativeFile("/x.avi", VF_STREAM_VIDEO));
    EXPECT_EQ(file->GetItem().GetClass().Name, "F1");
    EXPECT_EQ(inner, "File /x.avi can not be opened.\r\rnot my kind of file");
}

TEST_F(PluginListTest, FilesOpenedInsideAPluginAreItsChildren) {
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    gBehaviour[1].Accepts = Always;
    TVFFile* child = nullptr;
    gBehaviour[1].DuringOpen = [&](const TVFS_FileAccessIdentifier& id) {
        if (id.FileName == "/outer.avi")
            child = gList->OpenNativeFile("/inner.avi", VF_STREAM_VIDEO);
    };
    TVFFile* outer = List.OpenNativeFile("/outer.avi", VF_STREAM_VIDEO);
    ASSERT_NE(child, nullptr);
    // A top-level open of the same name does not share the child.
    TVFFile* top = List.OpenNativeFile("/inner.avi", VF_STREAM_VIDEO);
    EXPECT_NE(top, child);
    EXPECT_EQ(List.GetOpenFileCount(), 3);
    List.ReleaseFile(top);
    List.ReleaseFile(child);
    List.ReleaseFile(outer);
    EXPECT_EQ(List.GetOpenFileCount(), 0);
}

TEST_F(PluginListTest, DeepNestingStopsWithReflexiveMessage) {
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    gBehaviour[1].Accepts = Always;
    std::string deepest;
    std::vector<TVFFile*> opened;
    gBehaviour[1].DuringOpen = [&](const TVFS_FileAccessIdentifier& id) {
        // stoi reads the number after '/' and stops at ".avi".
        const int depth = std::stoi(id.FileName.substr(1));
        try {
            // Each level opens the next number, so the nesting grows until the list refuses; each
            // level rethrows, so the error travels out to the top.
            opened.push_back(gList->OpenNativeFile("/" + std::to_string(depth + 1) + ".avi", VF_STREAM_VIDEO));
        } catch (const EVFFileError& e) {
            if (deepest.empty())
                deepest = e.what();
            throw;
        }
    };
    EXPECT_EQ(OpenError("/0.avi"), "The reflexive roop is too long.");
    EXPECT_EQ(deepest, "The reflexive roop is too long.");
    // Exactly kMaxReentrancy plug-in calls happen: the refused level never reaches a plug-in, and
    // nothing stays open.
    EXPECT_EQ(gLog.size(), TVFPluginList::kMaxReentrancy);
    EXPECT_EQ(List.GetOpenFileCount(), 0);
}

TEST_F(PluginListTest, ExplicitOnlyItemsOpenOnlyByClass) {
    const TGUID seq = MakeGUID("{90D8AAE5-CD30-48C3-98C9-20B085FD0C5C}");
    TVF_PluginClass sequence = TVFReaderPlugin<kFake2>::MakeClass(1);
    sequence.ClassGUID = seq;
    Register(sequence, true);
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    gBehaviour[2].Accepts = Always;
    EXPECT_EQ(OpenError("/p/0001.bmp"),
              "File /p/0001.bmp can not be opened.\r\rNo reader plug-in knows this kind of file.");
    // The explicit-only F2 is never tried; F0 is asked and refuses, and the general message is
    // shown instead of its text.
    EXPECT_EQ(gLog, (std::vector<std::string>{"0:/p/0001.bmp"}));

    TVFS_FileAccessIdentifier id;
    id.SetNativePath("/p/0001.bmp");
    // An unknown class GUID throws; the registered one opens through F2 though it is
    // explicit-only.
    EXPECT_THROW(List.OpenFileWithClass(id, VF_STREAM_VIDEO, MakeGUID("{00000000-0000-0000-0000-000000000009}")),
                 EVFFileError);
    TVFFileRef file(List.OpenFileWithClass(id, VF_STREAM_VIDEO, seq));
    EXPECT_EQ(file->GetItem().GetClass().Name, "F2");
}

TEST_F(PluginListTest, BuildOpenFilterListsDistinctPatternsAndFilters) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    Register(TVFReaderPlugin<kFake4>::MakeClass(-1));
    Register(TVFReaderPlugin<kFake5>::MakeClass(0)); // audio only
    // %s becomes the distinct patterns of the video plug-ins joined by ';', then each distinct
    // filter follows in sorted order, audio-only Sound is left out, and the last argument is
    // appended.
    EXPECT_EQ(List.BuildOpenFilter(VF_STREAM_VIDEO, "All movies|%s", "All files(*.*)|*.*"),
              "All movies|*.avi;*.AVX|Alpha(*.avi;*.AVX)|*.avi; *.AVX|Zeta(*.avi)|*.avi|Low(*.avi)|*.avi|"
              "All files(*.*)|*.*");
    // For audio Sound joins in its sorted place between Alpha and Zeta, and with no third argument
    // nothing is appended.
    EXPECT_EQ(List.BuildOpenFilter(VF_STREAM_AUDIO, "%s"),
              "*.avi;*.AVX;*.wav|Alpha(*.avi;*.AVX)|*.avi; *.AVX|Sound(*.wav)|*.wav|Zeta(*.avi)|*.avi|Low(*.avi)|*.avi");
}

TEST_F(PluginListTest, CallsIntoPluginsAreSerialised) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    gBehaviour[0].Accepts = Always;
    TVFFileRef file(List.OpenNativeFile("/t.avi", VF_STREAM_VIDEO));
    gOverlap = false;
    // Each thread reads 2000 times over frames 0 to 11; the fake fails frames 10 and 11, so
    // ReadData returns 1 for them and 0 for the rest.
    auto reader = [&](uint32_t flags) {
        uint8_t pixels[24];
        for (int i = 0; i < 2000; ++i) {
            // Pitch 12 is one row of 4 pixels at 3 bytes.
            TVF_ReadData_Video r{sizeof r, static_cast<uint32_t>(i % 12), 0, pixels, 12};
            TVF_ReadOptions options{sizeof options, flags};
            const int result = file->ReadData(VF_STREAM_VIDEO, &r, flags != 0 ? &options : nullptr);
            ASSERT_EQ(result, i % 12 < 10 ? 0 : 1);
        }
    };
    std::thread a(reader, 0u);
    // One thread passes no options, the other options with every flag set; gOverlap staying false
    // shows that no two calls into the plug-in ran together.
    std::thread b(reader, 0xFFFFFFFFu);
    a.join();
    b.join();
    EXPECT_FALSE(gOverlap);

    uint8_t pixels[24] = {};
    TVF_ReadData_Video r{sizeof r, 3, 0, pixels, 12};
    TVF_ReadOptions options{sizeof options, 0x55};
    ASSERT_EQ(file->ReadData(VF_STREAM_VIDEO, &r, &options), 0);
    EXPECT_EQ(pixels[0], 3);
    // The options' flags reach the plug-in unchanged: 0x55 comes back in the second byte.
    EXPECT_EQ(pixels[1], 0x55);
    TVF_QueryRecord q{sizeof q, VF_QUERY_FIELD_ORDER, 0, 0, nullptr};
    EXPECT_NE(file->Query(q), 0);
}

TEST_F(PluginListTest, UnregisterRemovesIdleItemsOnly) {
    Register(TVFReaderPlugin<kFake0>::MakeClass(0));
    Register(TVFReaderPlugin<kFake0>::MakeClass(-3));
    Register(TVFReaderPlugin<kFake1>::MakeClass(0));
    gBehaviour[0].Accepts = Always;
    {
        TVFFileRef file(List.OpenNativeFile("/u.avi", VF_STREAM_VIDEO));
        // While a file from the F0 class is open, unregistering it throws.
        EXPECT_THROW(List.UnregisterPluginClass(TVFReaderPlugin<kFake0>::MakeClass(0)), EVFFileError);
    }
    List.UnregisterPluginClass(TVFReaderPlugin<kFake0>::MakeClass(0));
    // Unregistering by the priority-0 class also removed the item registered at -3, leaving only
    // F1.
    EXPECT_EQ(List.GetPluginCount(), 1);
    EXPECT_EQ(SortedNames(), (std::vector<std::string>{"F1"}));
}

} // namespace
} // namespace quillset
