/*
 * Tests TTerminalQuestions, which answers the planning questions asked before an encode. It
 * answers either from a policy (the --yes and --no flags) or by asking on the terminal. A table of
 * cases runs each mix of policy, terminal, typed input and question through Ask, and counts the
 * prompts written to the error stream. Two more tests cover a question that cannot be asked, which
 * becomes a usage error, and the policies driving CheckOutputs on a real job.
 */
#include "app/cli/terminal_questions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/cli/command.h"
#include "app/output_checks.h"
#include "app/settings.h"
#include "app/tests/planning_test_job.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

// One OK/Cancel question and one Yes/No question, so each policy is checked against both button
// sets.
const TPlanningQuestion kOverwrite{TPlanningTopic::OverwriteFile, TPlanningQuestionKind::Confirmation,
                                   "File \"/x/a.mpg\" already exists.\nDo you want to overwrite?", "Confirm",
                                   TPlanningButtons::OKCancel};
const TPlanningQuestion kCapacity{TPlanningTopic::DiskCapacity, TPlanningQuestionKind::Warning,
                                  "The file you are going to create may exceed the size of disk", "Quillset",
                                  TPlanningButtons::YesNo};

struct TAnswerCase {
    const char* Name;
    TQuestionPolicy Policy;
    bool Terminal;
    const char* Typed; // what the user types on the terminal
    const TPlanningQuestion* Question;
    TPlanningAnswer Expected;
    int Prompts; // prompts shown on the terminal
};

// Yes answers the positive button and No the negative one without a prompt, even on a terminal.
// Asking trims the input and ignores case. Enter or end of input declines, and an unknown word
// asks again. After three unknown answers it declines without reading the fourth line.
const TAnswerCase kAnswerCases[] = {
    {"YesFlagAcceptsOK", TQuestionPolicy::Yes, false, "", &kOverwrite, TPlanningAnswer::OK, 0},
    {"YesFlagAcceptsYes", TQuestionPolicy::Yes, false, "", &kCapacity, TPlanningAnswer::Yes, 0},
    {"NoFlagCancels", TQuestionPolicy::No, true, "y\n", &kOverwrite, TPlanningAnswer::Cancel, 0},
    {"NoFlagSaysNo", TQuestionPolicy::No, false, "", &kCapacity, TPlanningAnswer::No, 0},
    {"TypedYes", TQuestionPolicy::Ask, true, "y\n", &kCapacity, TPlanningAnswer::Yes, 1},
    {"TypedOkInCapitals", TQuestionPolicy::Ask, true, "  OK \n", &kOverwrite, TPlanningAnswer::OK, 1},
    {"EnterDeclines", TQuestionPolicy::Ask, true, "\n", &kOverwrite, TPlanningAnswer::Cancel, 1},
    {"EndOfInputDeclines", TQuestionPolicy::Ask, true, "", &kCapacity, TPlanningAnswer::No, 1},
    {"TypoIsAskedAgain", TQuestionPolicy::Ask, true, "yess\nyes\n", &kCapacity, TPlanningAnswer::Yes, 2},
    {"EndlessTyposDecline", TQuestionPolicy::Ask, true, "a\nb\nc\ny\n", &kOverwrite, TPlanningAnswer::Cancel, 3},
};

class TerminalAnswers : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(TerminalAnswers, GiveTheAnswerOfThePolicyOrTheUser) {
    const TAnswerCase& c = GetParam();
    std::istringstream in(c.Typed);
    std::ostringstream err;
    TTerminalQuestions questions(c.Policy, in, err, c.Terminal);
    EXPECT_EQ(questions.Ask(*c.Question), c.Expected);
    const std::string shown = err.str();
    int prompts = 0;
    // Each prompt holds "Enter: " once, so counting that text counts prompts.
    for (size_t at = shown.find("Enter: "); at != std::string::npos; at = shown.find("Enter: ", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, c.Prompts) << shown;
    if (c.Prompts > 0) {
        // rfind at position 0 checks that the text starts with the caption, ": " and the beginning
        // of the question.
        EXPECT_EQ(shown.rfind(c.Question->Caption + ": " + c.Question->Text.substr(0, 10), 0), 0u) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<TAnswerCase>& param) { return std::string(param.param.Name); });

TEST(TerminalQuestions, WithoutTerminalOrFlagTheQuestionStopsTheCommandWithHowToAnswerIt) {
    std::istringstream in("yes\n");
    std::ostringstream err;
    // Policy Ask with no terminal: the question cannot be put to anyone.
    TTerminalQuestions questions(TQuestionPolicy::Ask, in, err, false);
    try {
        questions.Ask(kOverwrite);
        FAIL() << "no usage error";
    } catch (const EUsageError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("File \"/x/a.mpg\" already exists."), std::string::npos) << text;
        EXPECT_NE(text.find("--yes to answer OK or --no to answer Cancel"), std::string::npos) << text;
    }
    // The question appears only in the exception. Nothing is written to the error stream, and the
    // typed "yes" is not read.
    EXPECT_EQ(err.str(), "");
}

// The policies drive the real checks before an encode: a missing output folder is created only
// when the answer lets it.
TEST(TerminalQuestions, PoliciesAnswerTheChecksBeforeEncoding) {
    struct TCase {
        TQuestionPolicy Policy;
        bool Passes;
    };
    for (const TCase c : {TCase{TQuestionPolicy::Yes, true}, TCase{TQuestionPolicy::No, false}}) {
        testing::TempDir dir;
        TMPEGEncodeJob job;
        testing::FillPlanningJob(job, MPEG_OutputStreamType_System_VideoAudio, 10);
        const std::string folder = dir.File("new/deeper");
        job.OutputFileName = folder + "/out.mpg";
        std::istringstream in;
        std::ostringstream err;
        TTerminalQuestions questions(c.Policy, in, err, false);
        TApplicationSettings settings;
        // CheckOutputs asks its questions through the asker. The output folder "new/deeper" does
        // not exist yet.
        const TPlanningCheck check = CheckOutputs(job, questions.Asker(), settings);
        EXPECT_EQ(check.Passed, c.Passes);
        EXPECT_EQ(std::filesystem::is_directory(folder), c.Passes);
        // Yes: the folder and the file to create; No: the first question stops.
        EXPECT_EQ(questions.Count(), c.Passes ? 2 : 1);
        if (!c.Passes) {
            // A failed check becomes an Exception through RaiseFailedCheck.
            EXPECT_THROW(RaiseFailedCheck(check), Exception);
        }
    }
}

} // namespace
} // namespace quillset
