/*
 * Answers the planning's questions on the command line, either from --yes or --no or by reading a
 * line from standard input. Ask first passes topics registered with AnswerByIntent, then follows
 * the policy. Only policy Ask with a terminal reads answers, in AskOnTerminal. Asker wraps Ask in
 * a callback bound to this object, and AcceptingAnswer and DecliningAnswer turn yes or no into the
 * words of a question's buttons.
 */
#include "app/cli/terminal_questions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <unistd.h>

#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "config/persist/persistent.h"

namespace quillset {

namespace {

// After three unrecognised lines the question is declined.
constexpr int kTerminalTries = 3;

bool IsAccepting(TPlanningButtons buttons) {
    // Only OK/Cancel questions use OK and Cancel; every other button set is answered Yes or No.
    return buttons == TPlanningButtons::OKCancel;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // Tabs and '\r' are trimmed too, so a line ending in CRLF still reads as its word.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

const char* Prompt(TPlanningButtons buttons) {
    return IsAccepting(buttons) ? "[ok/cancel, Enter: cancel] " : "[yes/no, Enter: no] ";
}

std::string QuestionText(const TPlanningQuestion& question) {
    return question.Caption + ": " + MessageForTerminal(question.Text);
}

} // namespace

void AddQuestionOptions(CLI::App& command, TQuestionPolicy& policy) {
    CLI::Option* yes = command.add_flag_callback(
        "-y,--yes", [&policy] { policy = TQuestionPolicy::Yes; },
        "answer every question with yes (create missing folders, overwrite files, go on although the output may not "
        "fit on the medium)");
    CLI::Option* no = command.add_flag_callback(
        "--no", [&policy] { policy = TQuestionPolicy::No; }, "answer every question with no: stop at the first one");
    // CLI11 rejects a command line that gives both flags.
    yes->excludes(no);
}

TTerminalQuestions::TTerminalQuestions(TQuestionPolicy policy, std::istream& in, std::ostream& err, bool inIsTerminal)
    : Policy(policy), In(in), Err(err), InIsTerminal(inIsTerminal) {}

TTerminalQuestions TTerminalQuestions::ForProcess(TQuestionPolicy policy) {
    // Standard input counts as a terminal when file descriptor 0 is one.
    return TTerminalQuestions(policy, std::cin, std::cerr, isatty(STDIN_FILENO) == 1);
}

void TTerminalQuestions::AnswerByIntent(TPlanningTopic topic) {
    IntendedTopics.push_back(topic);
}

TPlanningAnswer TTerminalQuestions::Ask(const TPlanningQuestion& question) {
    // Topics answered by intent return before Asked is counted, so Count leaves them out.
    if (std::find(IntendedTopics.begin(), IntendedTopics.end(), question.Topic) != IntendedTopics.end())
        return AcceptingAnswer(question.Buttons);
    ++Asked;
    switch (Policy) {
    case TQuestionPolicy::Yes:
        Err << QuestionText(question) << "\nAnswered yes (--yes).\n";
        return AcceptingAnswer(question.Buttons);
    case TQuestionPolicy::No:
        Err << QuestionText(question) << "\nAnswered no (--no).\n";
        return DecliningAnswer(question.Buttons);
    case TQuestionPolicy::Ask:
        break;
    }
    // Without a terminal the command stops rather than wait on a read.
    if (!InIsTerminal)
        throw EUsageError(QuestionText(question) +
                          "\nThere is no terminal to answer this on: give --yes to answer " +
                          (IsAccepting(question.Buttons) ? "OK" : "Yes") + " or --no to answer " +
                          (IsAccepting(question.Buttons) ? "Cancel" : "No") + " (to every question).");
    return AskOnTerminal(question);
}

TPlanningAnswer TTerminalQuestions::AskOnTerminal(const TPlanningQuestion& question) {
    Err << QuestionText(question) << "\n";
    for (int attempt = 0; attempt < kTerminalTries; ++attempt) {
        Err << Prompt(question.Buttons) << std::flush;
        std::string line;
        // End of input or a failed read declines.
        if (!std::getline(In, line))
            break;
        const std::string answer = Trimmed(line);
        auto isOneOf = [&answer](std::initializer_list<const char*> words) {
            return std::any_of(words.begin(), words.end(), [&answer](const char* word) { return SameIdentifier(answer, word); });
        };
        // This is checked before the accepting words, so an empty line declines as "no" does.
        if (answer.empty() || isOneOf({"n", "no", "c", "cancel"}))
            break;
        if (isOneOf({"y", "yes", "ok"}))
            return AcceptingAnswer(question.Buttons);
        // The wrong answer uses up one of the tries; after the last, the loop ends and the
        // question is declined.
        Err << "Please answer " << (IsAccepting(question.Buttons) ? "ok or cancel" : "yes or no") << ".\n";
    }
    return DecliningAnswer(question.Buttons);
}

TPlanningAsker TTerminalQuestions::Asker() {
    // The callback captures this, so it is valid only while this object lives.
    return [this](const TPlanningQuestion& question) { return Ask(question); };
}

TPlanningAnswer AcceptingAnswer(TPlanningButtons buttons) {
    return IsAccepting(buttons) ? TPlanningAnswer::OK : TPlanningAnswer::Yes;
}

TPlanningAnswer DecliningAnswer(TPlanningButtons buttons) {
    return IsAccepting(buttons) ? TPlanningAnswer::Cancel : TPlanningAnswer::No;
}

void RaiseFailedCheck(const TPlanningCheck& check) {
    if (check.Passed)
        return;
    // A failed check with no message stands for a declined question.
    if (check.Message.empty())
        throw Exception("The job was not started: a question was answered with no.");
    throw Exception(check.Message);
}

} // namespace quillset
