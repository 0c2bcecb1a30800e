/*
 * Tests how the template catalog finds templates by the names users give, and what the templates
 * command prints and refuses. The lookup tests use a TTemplateCatalog directly. The rest run the
 * whole program through RunQuillset and check its exit code, standard output and error text. The
 * saving and damaged-file tests write configuration files in a temporary folder, change their
 * bytes, and read them back through the command. One test turns the AC-3 library off for the
 * process and relies on a guard to restore its name.
 */
#include "app/cli/template_lookup.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/cli/tests/cli_test_support.h"
#include "config/model/config_file.h"
#include "encoder/audio/ac3/ac3_library.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::TRun;

// Counts the lines of text that start with prefix. An empty prefix matches every line, so it
// counts all lines.
int CountLines(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// Restores the process-wide AC-3 library name when a test has changed it.
struct TAC3LibraryNameGuard {
    // Resets the name in the destructor, so later tests see the default library even when a failed
    // assertion ends the test early.
    ~TAC3LibraryNameGuard() { SetAC3LibraryFileName(AC3DefaultLibraryFileName); }
};

TEST(TemplateLookup, EveryTemplateHasAUniqueShortNameThatFindsIt) {
    const TTemplateCatalog catalog;
    // The Find calls compare addresses, so each lookup must return the catalog's own entry.
    ASSERT_EQ(catalog.Entries().size(), 45u);
    std::set<std::string> names;
    for (const TTemplateEntry& entry : catalog.Entries()) {
        EXPECT_TRUE(names.insert(entry.ShortName).second) << entry.ShortName;
        EXPECT_EQ(&catalog.Find(entry.ShortName), &entry);
        // Lookup by number uses the decimal text of the entry's number, e.g. "1".
        EXPECT_EQ(&catalog.Find(std::to_string(entry.Number)), &entry);
        EXPECT_EQ(&catalog.Find(catalog.Item(entry).FileName), &entry);
    }
}

TEST(TemplateLookup, FindsTemplatesAsUsersNameThem) {
    const TTemplateCatalog catalog;
    struct Case {
        const char* name;
        const char* fileName;
    };
    // Lookup ignores case and takes ':' for '_'. It accepts any word order and missing words such
    // as "cbr". It accepts a word's beginning ("v" for vbr) and a beginning of the file name
    // without ".mcf".
    const Case cases[] = {
        {"dvd-ntsc-4:3-mpa", "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf"},
        {"DVD-NTSC-4_3-MPA", "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf"},
        {"dvd-ntsc-4:3-cbr-mpa", "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf"},
        {"mpa-4:3-ntsc-dvd", "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf"},
        {"dvd-pal-16:9-vbr-ac3", "DVD (PAL 16_9) - MPEG2 720x576 VBR 4Mbps AC3.mcf"},
        {"dvd-ntsc-film-16:9-lpcm", "DVD Film (NTSC 16_9) - MPEG2 720x480 CBR 4Mbps LPCM.mcf"},
        {"svcd-ntsc-film-vbr", "SuperVideoCD (NTSCFilm) - MPEG2 480x480 VBR.mcf"},
        {"vcd-pal", "VideoCD (PAL) - MPEG1 352x288 CBR 1150kbps.mcf"},
        {"VideoCD (PAL)", "VideoCD (PAL) - MPEG1 352x288 CBR 1150kbps.mcf"},
        {"videocd (ntsc) - MPEG1 352X240 cbr 1150kbps", "VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps.mcf"},
        {"svcd-pal-v", "SuperVideoCD (PAL) - MPEG2 480x576 VBR.mcf"},
        {"1", "DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf"},
        {"45", "VideoCD (PAL) - MPEG1 352x288 CBR 1150kbps.mcf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog.Item(catalog.Find(c.name)).FileName, c.fileName) << c.name;
}

// One message for a name that fits none or several, in every command that takes a template.
TEST(TemplateLookup, NamesThatFitNoneOrSeveralGetOneMessageEverywhere) {
    struct Case {
        const char* name;
        const char* message;
    };
    // A close miss names the nearest short name or file name. An ambiguous name lists every short
    // name it fits. A number past 45 gives the range. A name ending in ".mcf" also says that no
    // such file exists.
    const Case cases[] = {
        {"dvd-ntsc-4:3-mp2", "Unknown template \"dvd-ntsc-4:3-mp2\". Did you mean \"dvd-ntsc-4:3-mpa\""},
        {"VideoCD (PAL) - MPEG2", "Unknown template \"VideoCD (PAL) - MPEG2\". Did you mean \"VideoCD (PAL) - MPEG1 352x288 CBR 1150kbps\"?"},
        {"No such template", "Unknown template \"No such template\". \"quillset templates\" lists"},
        {"dvd-pal-ac3", "Template \"dvd-pal-ac3\" fits 4 templates: dvd-pal-4:3-ac3, dvd-pal-4:3-vbr-ac3, "
                        "dvd-pal-16:9-ac3, dvd-pal-16:9-vbr-ac3. Give more of its name, or its number"},
        {"46", "There is no template number 46: \"quillset templates\" lists 1 to 45."},
        {"missing.mcf", "There is no configuration file \"missing.mcf\" either."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both commands must fail with the same message. encode is given --demo so that it needs
        // no input files.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"templates", "--show", c.name},
                                                     std::vector<std::string>{"encode", "-t", c.name, "--demo"}}) {
            const TRun run = RunQuillset(args);
            EXPECT_EQ(run.Code, ExitFailure);
            EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        }
    }
}

TEST(TemplatesCommand, ListsOneLineATemplateGroupedByDiscAndTVSystem) {
    const TRun run = RunQuillset({"templates"});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    // 45 templates in all; 33 of them remain without the AC-3 library.
    EXPECT_TRUE(run.Out.starts_with("45 templates;")) << run.Out.substr(0, 100);
    // Each group heading names the disc and the TV system. Each row holds the number
    // right-aligned, the short name padded to a column, the picture size, the rate control and the
    // audio.
    EXPECT_NE(run.Out.find("\nDVD / NTSC\n   1  dvd-ntsc-4:3-mpa           720x480  CBR MPEG-1 Layer II Audio (MP2)\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("\nVideo-CD / PAL\n  45  vcd-pal                    352x288  CBR"), std::string::npos);
    EXPECT_NE(run.Out.find("svcd-pal-vbr               480x576  VBR MPEG-1 Layer II Audio (MP2)  (two passes)\n"),
              std::string::npos);
    // Fewer than 80 lines for 45 templates plus their group headings means one line a template.
    EXPECT_LT(CountLines(run.Out, ""), 80) << "compact";
}

TEST(TemplatesCommand, OffersTheAC3TemplatesOnlyWhenTheLibraryLoads) {
    TAC3LibraryNameGuard guard;
    // An empty library name makes loading fail. That must hide the 12 AC-3 templates, 45 - 12 =
    // 33.
    SetAC3LibraryFileName(""); // as when the AC-3 library cannot be loaded
    const TRun run = RunQuillset({"templates", "--long"});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    EXPECT_TRUE(run.Out.starts_with("33 templates\n\n1  dvd-ntsc-4:3-mpa  DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf\n"
                                    "  Category:   DVD\\NTSC\n"
                                    "  Caption:    DVD for NTSC 4:3 (North America and Japan)\n"
                                    "  Sub-format: CBR   MPEG-1 Layer II Audio (MP2)\n"))
        << run.Out.substr(0, 300);
    // --long gives each template a block with one Category line, so counting those lines counts
    // templates.
    EXPECT_EQ(CountLines(run.Out, "  Category:"), 33);
    EXPECT_EQ(run.Out.find("AC3.mcf"), std::string::npos);
}

TEST(TemplatesCommand, ShowsTheMeaningOfCodedSettings) {
    const TRun run = RunQuillset({"templates", "--show", "vcd-ntsc"});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    EXPECT_TRUE(run.Out.starts_with("43  vcd-ntsc  VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps.mcf\n")) << run.Out;
    EXPECT_NE(run.Out.find("Description:\nConventional CD-Video standard\n\n"), std::string::npos) << run.Out;
    // Each coded setting is followed by its meaning in parentheses.
    for (const char* line : {"  Video.FrameRate = 4    (29.97 frames/s)\n", "  Video.AspectRatio = 12    (525-line 4:3 pixels)\n",
                             "  Video.YUVFormat = 1    (4:2:0)\n", "  Audio.ChannelMode = 0    (stereo)\n"})
        EXPECT_NE(run.Out.find(line), std::string::npos) << line;
}

// --save writes a configuration file that encode and --show read back as the template with its
// changes; the program warns about what a hand-edited file holds that is not a setting.
TEST(TemplatesCommand, SavesATemplateThatLoadsBack) {
    testing::TempDir dir;
    const std::string file = dir.File("mine.mcf");
    // Two changes go with --save. Video.Width is read-only in svcd-pal, which gives a warning, yet
    // the saved file still holds the changed width, as the expected config shows.
    TRun run = RunQuillset({"templates", "--save", "svcd-pal", file, "--set", "Video.CBR_BitRate=2000000", "--set",
                            "Video.Width=352"});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    EXPECT_NE(run.Err.find("warning: Video.Width is read-only in svcd-pal"), std::string::npos) << run.Err;
    TMPEGConfig saved;
    LoadMPEGConfigFromFile(file, saved);
    const TTemplateCatalog catalog;
    TMPEGConfig expected;
    expected.Assign(catalog.Item(catalog.Find("svcd-pal")).MPEGConfig);
    expected.Video.CBR_BitRate = 2000000;
    expected.Video.Width = 352;
    // Equals compares the file read back against the template with the same two changes.
    EXPECT_TRUE(saved.Equals(expected));

    std::string text = testing::ReadFileBytes(file);
    const size_t width = text.find("  Video.Width = 352\n");
    ASSERT_NE(width, std::string::npos);
    // Replaces the 13 characters "  Video.Width" with a misspelt name, so --show must warn of an
    // unknown setting and suggest the right one.
    text.replace(width, 13, "  Video.Widht");
    const size_t mode = text.find("  Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR\n");
    ASSERT_NE(mode, std::string::npos);
    // The value starts 26 characters into the line ("  Video.RateControlMode = ") and is 36
    // characters long. Replacing it by "CBR" gives a value the property does not take.
    text.replace(mode + 26, 36, "CBR");
    testing::WriteFileBytes(file, text);
    run = RunQuillset({"templates", "--show", file});
    ASSERT_EQ(run.Code, ExitSuccess) << run.Err;
    // A file is shown under its path, not under a template number.
    EXPECT_TRUE(run.Out.starts_with(file + "\n")) << run.Out;
    EXPECT_NE(run.Err.find("warning: " + file + ": \"Video.Widht\" is not a setting; it is left out. Did you mean "
                           "\"Video.Width\"?"),
              std::string::npos)
        << run.Err;
    // The bad value is dropped with a warning that lists the values the property takes, and the
    // command still succeeds.
    EXPECT_NE(run.Err.find("warning: " + file + ": Video.RateControlMode: Illegal property value; it is left out. "
                           "It takes MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_RateControlMode_VBR_2PASS, "),
              std::string::npos)
        << run.Err;
}

TEST(TemplatesCommand, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // Each mix is a usage fault: exit ExitUsage with nothing on standard output. A --save with
    // only one value is refused with a message naming --save.
    const Case cases[] = {
        {{"templates", "--show", "1", "--save", "1", "x.mcf"}, "give --show or --save, not both"},
        {{"templates", "--set", "Video.Width=1"}, "--set changes the template of --show or --save"},
        {{"templates", "--save", "1"}, "--save"},
    };
    for (const auto& c : cases) {
        const TRun run = RunQuillset(c.args);
        EXPECT_EQ(run.Code, ExitUsage);
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
}

// A damaged configuration file is refused with its name and what is wrong, not a bare stream error.
TEST(TemplatesCommand, DamagedConfigurationFilesAreNamedWithTheirFault) {
    testing::TempDir dir;
    const std::string good = dir.File("good.mcf");
    // Starts from a file the program wrote itself, so each case differs from a valid file only by
    // its damage.
    ASSERT_EQ(RunQuillset({"templates", "--save", "vcd-pal", good}).Code, ExitSuccess);
    const std::string bytes = testing::ReadFileBytes(good);
    struct Case {
        const char* name;
        std::string bytes;
        const char* err;
    };
    // The cases are half a file, bytes that are not a configuration, and a setting with no value.
    // Each must be refused with the file's name and its fault, with a line number where there is
    // one.
    const Case cases[] = {
        {"cut", bytes.substr(0, bytes.size() / 2), "it is damaged (line "},
        {"binary", std::string("MZ\x90\0 not a configuration", 24), "it is not a configuration file, or it is damaged"},
        {"value", "object TMPEGConfig\n  Text = \nend\n", "(line 4: identifier expected)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(std::string(c.name) + ".mcf");
        testing::WriteFileBytes(file, c.bytes);
        const TRun run = RunQuillset({"templates", "--show", file});
        EXPECT_EQ(run.Code, ExitFailure);
        EXPECT_NE(run.Err.find("The configuration file \"" + file + "\" cannot be used: "), std::string::npos)
            << run.Err;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }
}

} // namespace
} // namespace quillset
