// The run-time library loader: finding a library beside the program, one reference per holder,
// entries, and the messages for what cannot be loaded or found.
#include "encoder/framework/runtime_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// A library the build puts beside every test program, and one of its entries.
constexpr const char* kPresent = "Velnor2D.so";
// The entry that the first two tests look up by name and expect to find in the library above.
constexpr const char* kPresentEntry = "NoiseReduction2DPluginDLL";

// Joins ProgramFolder() and the file name with a slash to give the full path of the copy beside
// the test program. The tests use that path to probe that exact file.
std::string BesideProgram(const std::string& fileName) { return ProgramFolder() + "/" + fileName; }

// True while the process holds the library at `path` (probing takes no reference).
bool IsMapped(const std::string& path) {
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped, and it then
    // counts one more reference. The dlclose below gives that reference back. Without it, the
    // probe itself would keep the library mapped and make the final check of the second test fail.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

TEST(RuntimeLibrary, LoadsTheCopyBesideTheProgramAndResolvesEntries) {
    TRuntimeLibrary library;
    ASSERT_TRUE(library.Load(kPresent)) << library.Error();
    EXPECT_EQ(library.FileName(), kPresent);
    EXPECT_TRUE(library.Error().empty());

    // dlopen returns the existing handle for a library that is already loaded, so equal handles
    // show that Load picked the copy in ProgramFolder() and not some other copy found by the bare
    // name.
    void* beside = dlopen(BesideProgram(kPresent).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(beside, nullptr) << "not the copy in " << ProgramFolder();
    EXPECT_EQ(library.Handle(), beside);
    dlclose(beside);

    // Symbol must give the same address as dlsym on the library's own handle.
    EXPECT_EQ(library.Symbol(kPresentEntry), dlsym(library.Handle(), kPresentEntry));
    EXPECT_NE(library.Symbol(kPresentEntry), nullptr);
    EXPECT_TRUE(library.Error().empty());
}

TEST(RuntimeLibrary, LoadingTwiceSharesOneHandleAndEachHolderGivesItsReferenceBack) {
    const std::string path = BesideProgram(kPresent);
    // This is read before any holder exists. If the library was already mapped, the unmapped check
    // at the end cannot tell a leaked reference apart from the earlier one.
    const bool heldBefore = IsMapped(path);
    {
        TRuntimeLibrary first;
        TRuntimeLibrary second;
        ASSERT_TRUE(first.Load(kPresent)) << first.Error();
        void* handle = first.Handle();
        // Loading the same name again on the same holder keeps the handle it already has. The
        // final unmapped check would catch an extra reference taken here.
        ASSERT_TRUE(first.Load(kPresent)); // already held: not loaded again
        EXPECT_EQ(first.Handle(), handle);
        ASSERT_TRUE(second.Load(kPresent)) << second.Error();
        EXPECT_EQ(second.Handle(), handle);

        // Both holders share one handle, so the mapping must survive this Unload on the strength
        // of the second holder's own reference.
        first.Unload();
        EXPECT_FALSE(first.Loaded());
        EXPECT_TRUE(IsMapped(path)) << "the second holder's reference went with the first";
        EXPECT_NE(second.Symbol(kPresentEntry), nullptr);

        // The move hands the reference to `moved` and leaves `second` not loaded. The reference is
        // given back only when `moved` leaves the scope.
        TRuntimeLibrary moved = std::move(second);
        EXPECT_FALSE(second.Loaded());
        EXPECT_EQ(moved.Handle(), handle);
    }
    // The skip comes after the checks above have run, so their results still count.
    if (heldBefore)
        GTEST_SKIP() << kPresent << " was loaded by an earlier test of this process";
    EXPECT_FALSE(IsMapped(path)) << "a reference was kept after every holder let go";
}

TEST(RuntimeLibrary, MissingEntryIsNamedWithItsLibrary) {
    TRuntimeLibrary library;
    ASSERT_TRUE(library.Load(kPresent)) << library.Error();
    // Entry<T> returns null for an unknown name, and the message names both the library and the
    // entry.
    EXPECT_EQ(library.Entry<void (*)()>("NoSuchEntry"), nullptr);
    EXPECT_EQ(library.Error(), "\"Velnor2D.so\" has no entry \"NoSuchEntry\"");
    EXPECT_TRUE(library.Loaded()) << "a missing entry does not unload the library";

    // A holder that never loaded anything returns null and still leaves a non-empty message.
    TRuntimeLibrary empty;
    EXPECT_EQ(empty.Symbol(kPresentEntry), nullptr);
    EXPECT_FALSE(empty.Error().empty());
}

TEST(RuntimeLibrary, FailuresSayWhichLibraryAndWhy) {
    testing::TempDir folder;
    testing::WriteFileBytes(folder.File("Damaged.so"), "not a shared object");

    struct TCase {
        const char* What;
        std::string FileName;
        std::string Folder;
        std::string Expected; // the message starts with it
        std::string Reason;   // and holds it
    };
    const TCase cases[] = {
        {"found nowhere", "QsNoSuchLibrary.so", "", "Can't load \"QsNoSuchLibrary.so\": ", "cannot open shared object"},
        // The damaged copy's own failure, not the "not found" of the later search by bare name.
        {"damaged copy in the folder", "Damaged.so", folder.Path(), "Can't load \"Damaged.so\": ",
         folder.File("Damaged.so")},
        {"path that does not exist", folder.File("Absent.so"), "", "Can't load \"" + folder.File("Absent.so") + "\": ",
         "No such file"},
        {"no name", "", "", "Can't load a library without a name", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TRuntimeLibrary library;
        EXPECT_FALSE(library.Load(c.FileName, c.Folder));
        EXPECT_FALSE(library.Loaded());
        // rfind with position 0 returns 0 only when the message starts with the expected text. In
        // the "no name" case the reason is empty, and find matches an empty string at 0.
        EXPECT_EQ(library.Error().rfind(c.Expected, 0), 0u) << library.Error();
        EXPECT_NE(library.Error().find(c.Reason), std::string::npos) << library.Error();
    }
}

TEST(RuntimeLibrary, LoadingAnotherNameGivesTheFirstBack) {
    testing::TempDir folder;
    TRuntimeLibrary library;
    ASSERT_TRUE(library.Load(kPresent)) << library.Error();
    // When a different name fails to load, the holder no longer holds the first library, yet
    // FileName reports the new name.
    EXPECT_FALSE(library.Load("QsNoSuchLibrary.so", folder.Path()));
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.FileName(), "QsNoSuchLibrary.so");
}

} // namespace
} // namespace quillset
