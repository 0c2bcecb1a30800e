/*
 * Exercises whole configuration files through the config_file save and load calls. A saved file,
 * and every wizard template streamed to memory, must load back equal and resave to identical
 * bytes. A save that fails before its rename must leave the previous file readable, hand-written
 * text files must load with unknown properties passed over, and damaged or foreign content must
 * fail with the expected stream error message.
 */
#include "config/model/config_file.h"

#include <gtest/gtest.h>

#include "config/model/config_list.h"
#include "config/model/mpeg_config.h"
#include "config/persist/filer_errors.h"
#include "config/templates/wizard_templates.h"
#include "config/tests/stream_bytes.h"
#include "stream/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace quillset::testing {
namespace {

TEST(ConfigFile, SavedFilesLoadBackEqual) {
    TMPEGConfigList templates;
    LoadWizardTemplates(templates, true);
    TMPEGConfig config;
    config.Assign(templates[3].MPEGConfig);
    // A 400-character comment, longer than a one-byte length can state.
    config.System.CommentText = std::string(400, 'c');
    config.Video.VBR_Quality_B = 0.0; // differs from the class default 20.0
    config.Video.QuantizeMatrix_NonIntra.fill(16);

    TempDir dir;
    const std::string path = dir.File("saved.mcf");
    SaveMPEGConfigToFile(path, config);
    const std::string bytes = ReadFileBytes(path);
    // The file opens with the resource header: the mark, two type bytes and the name with its 0,
    // 14 bytes in all; with the 6 bytes of flags and size the filer signature starts at offset 20.
    EXPECT_EQ(bytes.substr(0, 14), std::string("\xFF\x0A\x00MPEGCONFIG\x00", 14));
    // The 16 bytes are the four-byte signature plus 12 for the class name, a length byte and its
    // 11 characters.
    EXPECT_EQ(bytes.substr(20, 16), "TPF0" + Str("TMPEGConfig"));

    TMPEGConfig loaded;
    // Stale text and an extra auto-choose item check that loading replaces existing state rather
    // than merging into it.
    loaded.Text = "stale";
    loaded.WizardAutoChooseList.VideoSize.Add();
    LoadMPEGConfigFromFile(path, loaded);
    EXPECT_TRUE(loaded.Equals(config));
}

TEST(ConfigFile, EveryTemplateLoadsBackAndSavesAgainToTheSameBytes) {
    TMPEGConfigList templates;
    LoadWizardTemplates(templates, true);
    ASSERT_GT(templates.Count(), 10);
    for (int i = 0; i < templates.Count(); ++i) {
        TLargeMemoryStream first;
        SaveMPEGConfigToStream(first, templates[i].MPEGConfig);
        first.SetPosition(0);
        TMPEGConfig loaded;
        LoadMPEGConfigFromStream(first, loaded);
        EXPECT_TRUE(loaded.Equals(templates[i].MPEGConfig)) << templates[i].FileName;
        TLargeMemoryStream second;
        SaveMPEGConfigToStream(second, loaded);
        // Resaving the loaded copy must reproduce the first stream byte for byte.
        EXPECT_EQ(BytesOf(first), BytesOf(second)) << templates[i].FileName;
    }
}

TEST(ConfigFile, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("mine.mcf");
    TMPEGConfig old;
    old.Text = "Old";
    SaveMPEGConfigToFile(path, old);
    TMPEGConfig changed;
    changed.Text = "Changed";
    // The hook throws just before the rename step, so the new data never replaces the old file.
    SetAtomicSaveFaultHook([](TAtomicSaveStep step, const std::string&) {
        if (step == TAtomicSaveStep::BeforeRename)
            throw EWriteError("injected");
    });
    EXPECT_THROW(SaveMPEGConfigToFile(path, changed), EWriteError);
    // Cleared before loading so later saves in this process run without the fault.
    SetAtomicSaveFaultHook(nullptr);
    TMPEGConfig loaded;
    LoadMPEGConfigFromFile(path, loaded);
    EXPECT_EQ(loaded.Text, "Old");
}

TEST(ConfigFile, HandMadeTextFilesLoadAndUnknownPropertiesAreSkipped) {
    TempDir dir;
    const std::string path = dir.File("hand.mcf");
    WriteFileBytes(path, "object TMPEGConfig\n"
                         "  Text = 'Mine'\n"
                         "  FutureSetting = 3\n"
                         "  Video.Width = 704\n"
                         "  Video.RateControlMode = MPEGVideoEncoder_RateControlMode_Turbo\n"
                         "  Audio.BitRate = 256000\n"
                         "end\n");
    TMPEGConfig config;
    LoadMPEGConfigFromFile(path, config);
    EXPECT_EQ(config.Text, "Mine");
    EXPECT_EQ(config.Video.Width, 704);
    // The enumeration line leaves RateControlMode at CBR while the lines around it still take
    // effect.
    EXPECT_EQ(config.Video.RateControlMode, MPEGVideoEncoder_RateControlMode_CBR);
    EXPECT_EQ(config.Audio.BitRate, 256000);
}

TEST(ConfigFile, DamagedAndForeignFilesGiveTheirMessages) {
    TMPEGConfig config;
    TLargeMemoryStream good;
    SaveMPEGConfigToStream(good, config);
    const std::string bytes = BytesOf(good);
    TMPEGConfigList list;
    TLargeMemoryStream listStream;
    list.SaveToStream(listStream);
    // The first half of a valid save runs out of data; a saved configuration list, a text value
    // missing after '=', a run of zero bytes and an empty file all count as format damage.
    const std::pair<std::string, const char*> cases[] = {
        {bytes.substr(0, bytes.size() / 2), "Stream reading error"},
        {BytesOf(listStream), "Illegal stream format"},
        {"object TMPEGConfig\n  Text = \n", "Illegal stream format"},
        {std::string(1000, '\0'), "Illegal stream format"},
        {"", "Illegal stream format"},
    };
    TempDir dir;
    for (const auto& [content, message] : cases) {
        const std::string path = dir.File("bad.mcf");
        WriteFileBytes(path, content);
        try {
            LoadMPEGConfigFromFile(path, config);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const EStreamError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // A missing file fails on opening, not with a stream format message.
    EXPECT_THROW(LoadMPEGConfigFromFile(dir.File("missing.mcf"), config), EFOpenError);
}

} // namespace
} // namespace quillset::testing
