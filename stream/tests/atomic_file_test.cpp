/*
 * Tests SaveFileAtomically in three ways. It must replace a file's content while keeping its mode
 * and its symlinks. A failure injected through the fault hook at a given step, or a process exit
 * halfway through, must leave the old content and no extra file in the folder. A rename that
 * cannot happen, or a missing folder, must raise EFCreateError. FolderNames and ModeOf inspect the
 * results, and TFaultHookGuard installs a hook for one scope.
 */
#include "stream/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "stream/exceptions.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator returns entries in no set order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Keeps the permission and setuid/setgid/sticky bits and drops the file type bits, so a mode
    // such as 0640 can be compared directly.
    return info.st_mode & 07777;
}

struct TFaultHookGuard {
    explicit TFaultHookGuard(TAtomicSaveFaultHook hook) { SetAtomicSaveFaultHook(hook); }
    // Clears the hook on scope exit, also when the expected exception leaves the scope, so that
    // later saves run without it.
    ~TFaultHookGuard() { SetAtomicSaveFaultHook(nullptr); }
};

TEST(AtomicFile, ReplacesTheFileKeepingItsPermissionsAndLinks) {
    TempDir dir;
    const std::string path = dir.File("project.qsp");
    SaveFileAtomically(path, "first");
    EXPECT_EQ(ReadFileBytes(path), "first");
    // The umask can only be read by setting it, so it is set to 0 and restored on the next line. A
    // new file should get 0666 without the mask bits, for example 0644 under mask 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(path), 0666 & ~mask);

    ::chmod(path.c_str(), 0640);
    // A larger content than before checks that an existing file is wholly replaced and keeps the
    // 0640 set just above.
    SaveFileAtomically(path, std::string(100000, 'x'));
    EXPECT_EQ(ReadFileBytes(path), std::string(100000, 'x'));
    EXPECT_EQ(ModeOf(path), 0640u);

    // Saving through a link replaces the file it points to; the link stays a link.
    const std::string link = dir.File("link.qsp");
    // The relative target makes the link resolve inside the temporary folder.
    std::filesystem::create_symlink("project.qsp", link);
    SaveFileAtomically(link, "through the link");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(path), "through the link");
    // No temporary file is left behind, and the link was not replaced by a regular file.
    EXPECT_EQ((std::vector<std::string>{"link.qsp", "project.qsp"}), FolderNames(dir.Path()));
}

TEST(AtomicFile, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const TAtomicSaveFaultHook failAtHalf = [](TAtomicSaveStep step, const std::string&) {
        if (step == TAtomicSaveStep::HalfWritten)
            throw EWriteError("injected");
    };
    const TAtomicSaveFaultHook failBeforeRename = [](TAtomicSaveStep step, const std::string&) {
        if (step == TAtomicSaveStep::BeforeRename)
            throw EWriteError("injected");
    };
    // Each hook gets a fresh folder, so the listing shows only what that failed save left.
    for (const TAtomicSaveFaultHook hook : {failAtHalf, failBeforeRename}) {
        TempDir dir;
        const std::string path = dir.File("job.qsp");
        WriteFileBytes(path, "old content");
        {
            const TFaultHookGuard guard(hook);
            EXPECT_THROW(SaveFileAtomically(path, "new content that never arrives"), EWriteError);
        }
        EXPECT_EQ(ReadFileBytes(path), "old content");
        EXPECT_EQ(std::vector<std::string>{"job.qsp"}, FolderNames(dir.Path()));
    }
}

TEST(AtomicFile, AFailingRenameOrMissingFolderIsACreateError) {
    TempDir dir;
    // A folder in the way: the rename fails.
    const std::string blocked = dir.File("blocked");
    std::filesystem::create_directories(blocked + "/inside");
    try {
        SaveFileAtomically(blocked, "content");
        ADD_FAILURE() << "saved over a folder";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()), "File " + blocked + " can not be created.");
    }
    // The folder is still there, and no temporary file sits beside it.
    EXPECT_EQ(std::vector<std::string>{"blocked"}, FolderNames(dir.Path()));
    EXPECT_THROW(SaveFileAtomically(dir.File("no/such/folder.qsp"), "x"), EFCreateError);
}

TEST(AtomicFileDeathTest, AKilledSaveLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("job.qsp");
    WriteFileBytes(path, "old content");
    // EXPECT_EXIT runs the block in a child process, so _exit halfway through the write skips all
    // cleanup, as a killed process would; the hook is set only in the child, and the parent then
    // checks the file.
    EXPECT_EXIT(
        {
            SetAtomicSaveFaultHook([](TAtomicSaveStep step, const std::string&) {
                if (step == TAtomicSaveStep::HalfWritten)
                    ::_exit(3);
            });
            SaveFileAtomically(path, std::string(4096, 'n'));
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(ReadFileBytes(path), "old content");
}

} // namespace
} // namespace quillset
