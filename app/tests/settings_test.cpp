/*
 * Tests that settings load from a user file over a machine file over built-in defaults, that
 * values failing their checks are noted and leave the earlier layer's value in place, and that
 * saving merges into an existing user file. Each test sets its own environment with
 * TEnvironmentGuard and keeps its files in a TempDir. The last test drives the INI merger and
 * parser directly.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include "app/ini_file.h"
#include "encoder/kernels/processor.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {
namespace {

// Sets an environment variable for the life of the guard (nullptr unsets it).
class TEnvironmentGuard {
public:
    // The old value is read before anything changes so the destructor can put it back; a variable
    // that was unset leaves Old empty.
    TEnvironmentGuard(const char* name, const char* value) : Name(name) {
        if (const char* old = std::getenv(name))
            Old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is unset again, not set to an empty string.
    ~TEnvironmentGuard() {
        if (Old)
            ::setenv(Name, Old->c_str(), 1);
        else
            ::unsetenv(Name);
    }

private:
    // Only the caller's pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* Name;
    std::optional<std::string> Old;
};

TEST(Settings, UserFileThenMachineFileThenDefaultsDecide) {
    TempDir dir;
    // setenv copies the value, so the temporary string returned by dir.File may end after this
    // statement.
    const TEnvironmentGuard config("XDG_CONFIG_HOME", dir.File("config").c_str());
    const TEnvironmentGuard documents("XDG_DOCUMENTS_DIR", "/home/tester/Papers/");
    // The user file follows XDG_CONFIG_HOME while the machine file has a fixed path, so the test
    // points the machine file into the temp folder.
    TSettingsFiles files = DefaultSettingsFiles();
    EXPECT_EQ(files.MachineFile, "/etc/quillset/settings.ini");
    EXPECT_EQ(files.UserFile, dir.File("config") + "/quillset/settings.ini");
    files.MachineFile = dir.File("machine.ini");

    // 88 hex characters make the 44 bytes a placement needs.
    WriteFileBytes(files.MachineFile, "; set up by the administrator\n"
                                      "TempDir = /scratch\n"
                                      "EnableMultithread = 0\n"
                                      "MaxMultipassVBRCacheSize = 100\n"
                                      "OutputEncodeLog = 1\n"
                                      "[Wizard]\n"
                                      "TemplateFileName = machine.mcf\n"
                                      "CategoryHistoryCount = 2\n"
                                      "CategoryHistory1.Name = DVD\n"
                                      "CategoryHistory1.Value = dvd.mcf\n"
                                      "CategoryHistory2.Name = VCD\n"
                                      "CategoryHistory2.Value = vcd.mcf\n"
                                      "[Form\\Main]\n"
                                      "Placement = " + std::string(88, 'A') + "\n");
    ::mkdir(dir.File("config").c_str(), 0700);
    ::mkdir(dir.File("config/quillset").c_str(), 0700);
    // Only CategoryHistory2.Value is overridden, so item 2 keeps the machine's name VCD with the
    // user's value.
    WriteFileBytes(files.UserFile, "TempDir = /home/tester/tmp\n"
                                   "MaxMultipassVBRCacheSize = 512\n"
                                   "[wizard]\n" // sections and keys ignore case
                                   "templatefilename = mine.mcf\n"
                                   "CategoryHistory2.Value = svcd.mcf\n"
                                   "[Form\\Main]\n"
                                   "Placement = " + std::string(88, '1') + "\n");

    std::vector<std::string> notes;
    const TApplicationSettings settings = LoadSettings(files, &notes);
    // Google Test builds the message after << only when the check fails, so front() is read only
    // if a note exists.
    EXPECT_TRUE(notes.empty()) << notes.front();
    // The user's file wins.
    EXPECT_EQ(settings.TempDir, "/home/tester/tmp");
    // The file gives MiB; shifting by 20 turns 512 into bytes.
    EXPECT_EQ(settings.MaxMultipassVBRCacheSize, int64_t{512} << 20);
    EXPECT_EQ(settings.TemplateFileName, "mine.mcf");
    const std::vector<TSettingsCategoryHistoryItem> history = {{"DVD", "dvd.mcf"}, {"VCD", "svcd.mcf"}};
    EXPECT_EQ(settings.CategoryHistory, history);
    // Then the machine's.
    EXPECT_FALSE(settings.EnableMultithread);
    EXPECT_TRUE(settings.OutputEncodeLog);
    // Window places come from the user's file alone.
    ASSERT_EQ(settings.FormPlacement.count("Main"), 1u);
    EXPECT_EQ(settings.FormPlacement.at("Main")[0], 0x11);
    // Then the built-in defaults.
    EXPECT_FALSE(settings.ShowAudio);
    EXPECT_TRUE(settings.EnableMultipassVBRCache);
    EXPECT_TRUE(settings.MultipassVBRCacheSizeAutomaticMode);
    // 16777216 bytes is 16 MiB.
    EXPECT_EQ(settings.FetchVideoSize, 16777216);
    // The trailing slash of XDG_DOCUMENTS_DIR is not doubled when Vidmaro is appended; "/docs" in
    // the next test gives "/docs/Vidmaro" too.
    EXPECT_EQ(settings.LastOutputFolderName, "/home/tester/Papers/Vidmaro");

    // Without any file: the defaults.
    std::remove(files.UserFile.c_str());
    std::remove(files.MachineFile.c_str());
    const TApplicationSettings defaults = LoadSettings(files);
    EXPECT_EQ(defaults, DefaultApplicationSettings());
    EXPECT_EQ(defaults.EnableMultithread, HyperThreading() || ProcessorCount() > 1);
    // 4096 MiB, stored in bytes.
    EXPECT_EQ(defaults.MaxMultipassVBRCacheSize, int64_t{4096} << 20);
}

TEST(Settings, BadValuesKeepTheLayerBeforeThemAndAreNoted) {
    TempDir dir;
    const TEnvironmentGuard documents("XDG_DOCUMENTS_DIR", "/docs");
    // The machine file comes first, then the user file.
    const TSettingsFiles files{dir.File("machine.ini"), dir.File("user.ini")};
    WriteFileBytes(files.MachineFile, "EnableMultipassVBRCache = 0\n"
                                      "MaxMultipassVBRCacheSize = 64\n");
    WriteFileBytes(files.UserFile, "EnableMultipassVBRCache = maybe\n"
                                   "MaxMultipassVBRCacheSize = -5\n"
                                   "FetchVideoSize = 16M\n"
                                   "LastOutputFolderName =   \n"
                                   "this line means nothing\n"
                                   "[Wizard]\n"
                                   "CategoryHistoryCount = 99999999\n"
                                   "[Form\\Main]\n"
                                   "Placement = 0102\n");
    std::vector<std::string> notes;
    const TApplicationSettings settings = LoadSettings(files, &notes);
    // "maybe" is rejected, so the machine file's 0 stands.
    EXPECT_FALSE(settings.EnableMultipassVBRCache);
    EXPECT_EQ(settings.MaxMultipassVBRCacheSize, int64_t{64} << 20);
    EXPECT_EQ(settings.FetchVideoSize, 16777216);
    // A rejected count loads no history items, although the machine file has none either.
    EXPECT_TRUE(settings.CategoryHistory.empty());
    EXPECT_TRUE(settings.FormPlacement.empty());
    // A value of only blanks counts as absent: the default is used and no note is made for it.
    EXPECT_EQ(settings.LastOutputFolderName, "/docs/Vidmaro");
    const std::string user = files.UserFile + ": ";
    // The malformed line is reported first, with a 1-based line number, then the Wizard key, then
    // the root keys, then the Form section. Notes therefore follow this order rather than the
    // order of lines in the file.
    const std::vector<std::string> expected = {
        user + "line 5 is not \"[Section]\" or \"Key = Value\"; it is ignored",
        user + "[Wizard] CategoryHistoryCount = \"99999999\" is not a whole number from 0 to 1000; it is ignored",
        user + "EnableMultipassVBRCache = \"maybe\" is not 0 or 1; it is ignored",
        user + "MaxMultipassVBRCacheSize = \"-5\" is not a whole number from 0 to 2147483647; it is ignored",
        user + "FetchVideoSize = \"16M\" is not a whole number from 1 to 2147483647; it is ignored",
        user + "[Form\\Main] Placement = \"0102\" is not 44 bytes in hexadecimal; it is ignored",
    };
    EXPECT_EQ(notes, expected);

    // A folder where the file should be: noted, and the rest still loads.
    const TSettingsFiles folder{dir.Path(), files.UserFile};
    notes.clear();
    EXPECT_TRUE(LoadSettings(folder, &notes).EnableMultipassVBRCache); // the user's value was not valid
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), dir.Path() + ": cannot be read as a settings file; it is ignored");
}

TEST(Settings, SavedSettingsLoadBackAndTheFileKeepsWhatItHad) {
    TempDir dir;
    // The machine file does not exist, and the user file's two parent folders do not exist yet
    // either.
    const TSettingsFiles files{dir.File("none.ini"), dir.File("new/folder/settings.ini")};
    TApplicationSettings settings = DefaultApplicationSettings();
    settings.TemplateFileName = "Mine; with a semicolon # and a hash.mcf";
    settings.CategoryHistory = {{"DVD", "a.mcf"}, {"Video-CD", "b.mcf"}, {"Other", ""}};
    settings.ShowAudio = true;
    settings.TempDir = "  /tmp/blanks at both ends  ";
    settings.LastOutputFolderName = "/out/" + std::string(3000, 'x'); // far past inih's usual line limit
    settings.EnableMultipassVBRCache = false;
    // Sizes are saved in whole MiB, so the extra 12345 bytes are lost; the expectation is trimmed
    // to match.
    settings.MaxMultipassVBRCacheSize = (int64_t{100000} << 20) + 12345; // kept in whole MiB
    settings.MultipassVBRCacheSizeAutomaticMode = false;
    // Flipped so the saved value differs from the default whichever way the machine goes.
    settings.EnableMultithread = !settings.EnableMultithread;
    settings.FormPlacement["Main"].fill(0xAB);
    settings.Browser = "firefox --new-window";
    settings.RecentProjects = {"/films/b.qsp", "/films/a = b.qsp"};
    settings.IdlePriority = true;
    settings.AfterEncodeCommand = "systemctl poweroff";
    ASSERT_TRUE(SaveSettings(settings, files));
    struct stat info{};
    ASSERT_EQ(::stat(dir.File("new/folder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TApplicationSettings loaded = LoadSettings(files);
    settings.MaxMultipassVBRCacheSize = int64_t{100000} << 20;
    EXPECT_EQ(loaded, settings);

    // Never written: FetchVideoSize and OutputEncodeLog; a hand-set one stays in the file.
    // Comments and keys of other versions stay too; entries no longer in use go.
    const std::string saved = ReadFileBytes(files.UserFile);
    EXPECT_EQ(saved.find("FetchVideoSize"), std::string::npos);
    EXPECT_EQ(saved.find("OutputEncodeLog"), std::string::npos);
    // This hand-written file has a comment, a duplicate ShowAudio, an unknown key and section, a
    // count too high, and Wizard entries that the new settings no longer hold.
    WriteFileBytes(files.UserFile, "; my notes\n"
                                   "OutputEncodeLog = 1\n"
                                   "ShowAudio = 0\n"
                                   "FutureKey = kept\n"
                                   "ShowAudio = 0\n"
                                   "\n"
                                   "[Wizard]\n"
                                   "CategoryHistoryCount = 5\n"
                                   "CategoryHistory5.Name = stale\n"
                                   "RecentProject3 = /stale.qsp\n"
                                   "Browser = old\n"
                                   "AfterEncodeCommand = old\n"
                                   "[Future]\n"
                                   "Anything = 1\n");
    settings.CategoryHistory.resize(1);
    settings.FormPlacement.clear();
    settings.Browser.clear();
    settings.AfterEncodeCommand.clear();
    settings.IdlePriority = false;
    settings.RecentProjects.resize(1);
    // A line break cannot be stored, so TempDir does not appear in the merged text.
    settings.TempDir = "line\nbreak"; // cannot be stored: left out
    ASSERT_TRUE(SaveSettings(settings, files));
    const std::string merged = ReadFileBytes(files.UserFile);
    // The first ShowAudio is updated in place and its duplicate dropped. New root keys follow the
    // last root line, before the blank line. Stale history, recent-project, browser and command
    // entries go, while comments, FutureKey, OutputEncodeLog and [Future] stay.
    EXPECT_EQ(merged, "; my notes\n"
                      "OutputEncodeLog = 1\n"
                      "ShowAudio = 1\n"
                      "FutureKey = kept\n"
                      "LastOutputFolderName = " + settings.LastOutputFolderName + "\n"
                      "EnableMultipassVBRCache = 0\n"
                      "MaxMultipassVBRCacheSize = 100000\n"
                      "MultipassVBRCacheSizeAutomaticMode = 0\n"
                      "EnableMultithread = " + (settings.EnableMultithread ? "1" : "0") + "\n"
                      "\n"
                      "[Wizard]\n"
                      "CategoryHistoryCount = 1\n"
                      "TemplateFileName = Mine; with a semicolon # and a hash.mcf\n"
                      "CategoryHistory1.Name = DVD\n"
                      "CategoryHistory1.Value = a.mcf\n"
                      "IdlePriority = 0\n"
                      "RecentProject1 = /films/b.qsp\n"
                      "[Future]\n"
                      "Anything = 1\n");
    loaded = LoadSettings(files);
    // The hand-set OutputEncodeLog, never written by SaveSettings, survives the merge.
    EXPECT_TRUE(loaded.OutputEncodeLog);
    EXPECT_EQ(loaded.CategoryHistory.size(), 1u);
    EXPECT_EQ(loaded.RecentProjects, std::vector<std::string>{"/films/b.qsp"});
    EXPECT_EQ(loaded.Browser, "");
    EXPECT_EQ(loaded.AfterEncodeCommand, "");

    // A file that cannot be written is reported, not raised.
    std::string error;
    // Writing fails because the user path is a folder; the failure comes back as text in error.
    EXPECT_FALSE(SaveSettings(settings, {"", dir.Path()}, &error));
    EXPECT_EQ(error, "File " + dir.Path() + " can not be created.");
}

TEST(IniFile, NewSectionsAndRootKeysGoWhereTheyBelong) {
    TIniValues values;
    // An empty section name puts the key at the top, before any section.
    values.Set("", "Top", "1");
    values.Set("B", "Key", "\"quoted\"");
    values.Set("C", "Empty", "");
    const auto none = [](const std::string&, const std::string&) { return false; };
    // Root keys go before the first section, and new sections are appended after a blank line.
    // Double quotes in a value are doubled, and an empty value is written as "Empty =" with no
    // trailing blank.
    EXPECT_EQ(MergeIniText("[B]\nOld = 2\n", values, none),
              "Top = 1\n\n[B]\nOld = 2\nKey = \"\"quoted\"\"\n\n[C]\nEmpty =\n");
    EXPECT_EQ(MergeIniText("", values, none), "Top = 1\n\n[B]\nKey = \"\"quoted\"\"\n\n[C]\nEmpty =\n");
    TIniValues back;
    // Parsing the merged text restores the original quotes, and Find matches section and key names
    // regardless of case.
    EXPECT_EQ(ParseIniText(MergeIniText("", values, none), back), 0);
    EXPECT_EQ(*back.Find("b", "KEY"), "\"quoted\"");
    EXPECT_EQ(*back.Find("C", "Empty"), "");
}

} // namespace
} // namespace quillset::testing
