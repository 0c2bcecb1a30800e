/*
 * Tests the command-line front end in-process through RunQuillset. They check that every command
 * answers each way of asking for help, that each argument mistake gets its exit code and a message
 * naming the nearest known name, and that the helpers that rank near names and rewrite messages
 * for a terminal give what those messages need. Checks look for substrings of the captured output,
 * so wording around the checked parts may change without breaking them.
 */
#include "app/cli/command_line.h"

#include <gtest/gtest.h>

#include "app/cli/suggestions.h"
#include "app/cli/tests/cli_test_support.h"

namespace quillset {
namespace {

using testing::RunQuillset;
using testing::TRun;

// Every command explains itself, with its usage line and each of its options.
TEST(CommandLine, EveryCommandHasItsHelp) {
    // CommandNames drives the loop, so a command added there is checked without touching this
    // test.
    const std::vector<std::string> names = CommandNames();
    ASSERT_GE(names.size(), 4u);
    const TRun top = RunQuillset({"--help"});
    ASSERT_EQ(top.Code, ExitSuccess);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // In the top-level help, commands are indented by two spaces and followed by a space, so
        // one name cannot match inside a longer one.
        EXPECT_NE(top.Out.find("\n  " + name + " "), std::string::npos) << "listed in the program's help";
        // The same help must come from "--help", from "-h" and from the help command, all on
        // standard output with nothing on standard error.
        for (const std::vector<std::string>& args : {std::vector<std::string>{name, "--help"},
                                                     std::vector<std::string>{name, "-h"},
                                                     std::vector<std::string>{"help", name}}) {
            const TRun run = RunQuillset(args);
            EXPECT_EQ(run.Code, ExitSuccess) << run.Err;
            EXPECT_NE(run.Out.find("Usage: quillset " + name), std::string::npos) << run.Out;
            EXPECT_EQ(run.Err, "");
        }
    }
    const TRun encode = RunQuillset({"encode", "--help"});
    for (const char* option : {"--template", "--set", "--output", "--dvd-video", "--demo", "--threads",
                               "--no-motion-cache", "--wave", "--log", "--progress", "--quiet"})
        EXPECT_NE(encode.Out.find(option), std::string::npos) << option;
    EXPECT_EQ(encode.Out.find("{10}"), std::string::npos) << "the flag's default stays out of its name";
}

TEST(CommandLine, CommandsAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out; // a part of standard output
        const char* err; // a part of standard error
    };
    // An empty expected part always matches, because find of "" returns 0, so "" means that stream
    // is not checked. The encode case with "--dvdvideo=1" shows that an option written as
    // NAME=VALUE is looked up by the part before the '='.
    const Case cases[] = {
        {{}, ExitSuccess, "Usage: quillset COMMAND", ""},
        {{"--version"}, ExitSuccess, "quillset 0.", ""},
        {{"encod", "-t", "1"}, ExitUsage, "",
         "quillset: unknown command \"encod\". Did you mean \"encode\"?\nRun \"quillset --help\" for the commands."},
        {{"--frobnicate"}, ExitUsage, "", "unknown option \"--frobnicate\""},
        {{"encode", "-t", "1", "--qiet", "x.wav"}, ExitUsage, "",
         "quillset encode: unknown option \"--qiet\". Did you mean \"--quiet\"?\n"
         "Run \"quillset encode --help\" for its options."},
        {{"encode", "-t", "1", "--dvdvideo=1"}, ExitUsage, "", "unknown option \"--dvdvideo\". Did you mean \"--dvd-video\"?"},
        {{"encode", "-t", "1", "--threads", "3", "x.wav"}, ExitUsage, "", "--threads: 3 not in {0,1,2}"},
        {{"encode", "-t"}, ExitUsage, "", "--template"},
        {{"templates", "--show"}, ExitUsage, "", "--show"},
        {{"templates", "extra"}, ExitUsage, "", "unexpected argument \"extra\""},
        {{"info"}, ExitUsage, "", "FILE is required"},
        {{"help", "tempaltes"}, ExitUsage, "", "there is no command \"tempaltes\". Did you mean \"templates\"?"},
    };
    for (const auto& c : cases) {
        // The empty argument list, which prints the usage, is traced as "(none)".
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const TRun run = RunQuillset(c.args);
        EXPECT_EQ(run.Code, c.exitCode);
        EXPECT_NE(run.Out.find(c.out), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }
}

TEST(CommandLine, SuggestsTheNearestNames) {
    // A swap of neighbouring letters counts as one edit, and the second check shows that case is
    // ignored.
    EXPECT_EQ(NameDistance("tempaltes", "templates"), 1u) << "a swap is one edit";
    EXPECT_EQ(NameDistance("VIDEO.width", "Video.Width"), 0u);
    const std::vector<std::string> names = {"Video.Width", "Video.Height", "Audio.BitRate", "Video.CBR_BitRate"};
    EXPECT_EQ(NearestNames("Video.Widht", names), std::vector<std::string>{"Video.Width"});
    // Both names containing "BitRate" come back, in the order of the list; a name near none of
    // them returns nothing.
    EXPECT_EQ(NearestNames("BitRate", names), (std::vector<std::string>{"Audio.BitRate", "Video.CBR_BitRate"}));
    EXPECT_TRUE(NearestNames("Colour", names).empty());
    // Three names are quoted and joined by a comma and a final "or".
    EXPECT_EQ(DidYouMean({"a", "b", "c"}), " Did you mean \"a\", \"b\" or \"c\"?");
}

TEST(CommandLine, MessagesUseLineBreaksOnTheTerminal) {
    // Each carriage return becomes a line feed, and a CR LF pair becomes a single line feed.
    EXPECT_EQ(MessageForTerminal("Bitrate is too large.\r\r> Bitrate"), "Bitrate is too large.\n\n> Bitrate");
    EXPECT_EQ(MessageForTerminal("a\r\nb"), "a\nb");
}

} // namespace
} // namespace quillset
