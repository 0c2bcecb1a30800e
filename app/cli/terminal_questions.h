// Answering the planning's questions (create a folder, overwrite a file, go on over the medium's
// capacity) on the command line: asked on standard error and read from standard input when that is
// a terminal, or answered by --yes / --no. Without either and without a terminal the question
// cannot be answered: it is shown with the options that answer it and the command stops with a
// usage error (exit code 2) before anything is written.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/planning_questions.h"

namespace CLI {
class App;
}

namespace quillset {

enum class TQuestionPolicy : uint8_t {
    Ask,     // ask on the terminal; without one, stop
    Yes,     // accept every question (OK or Yes)
    No,      // decline every question (Cancel or No): the job stops where the first one is asked
};

// "--yes" and "--no" (one of them at most) into policy.
void AddQuestionOptions(CLI::App& command, TQuestionPolicy& policy);

class TTerminalQuestions {
public:
    // Questions go to err; answers are read from in when inIsTerminal.
    TTerminalQuestions(TQuestionPolicy policy, std::istream& in, std::ostream& err, bool inIsTerminal);
    // Standard input and standard error of the process.
    static TTerminalQuestions ForProcess(TQuestionPolicy policy);

    // The answer to question (shown on err with the flag's answer under --yes and --no). With
    // policy Ask and no terminal it raises EUsageError with the
    // question and how to answer it. On a terminal an empty line or the end of the input declines;
    // y, yes, ok accept; n, no, cancel decline; anything else is asked again.
    TPlanningAnswer Ask(const TPlanningQuestion& question);
    // Answers questions of topic with OK or Yes from now on, without showing them: the command's
    // own intent answers them (an encode run asked for its output file, so creating it is no
    // question). Other topics are asked as before.
    void AnswerByIntent(TPlanningTopic topic);

    // Ask as the planning's asker (refers to this object: keep it alive while the asker is used).
    TPlanningAsker Asker();

    // Questions asked or answered so far (for the notes of a run).
    int Count() const { return Asked; }

private:
    TPlanningAnswer AskOnTerminal(const TPlanningQuestion& question);

    TQuestionPolicy Policy;
    std::istream& In;
    std::ostream& Err;
    bool InIsTerminal;
    std::vector<TPlanningTopic> IntendedTopics;
    int Asked = 0;
};

// The affirmative and the negative answer of a question's buttons.
TPlanningAnswer AcceptingAnswer(TPlanningButtons buttons);
TPlanningAnswer DecliningAnswer(TPlanningButtons buttons);

// A failed check as the command line reports it: a declined question stops with exit code 1 and
// "the job was not started: a question was declined"; a check's message raises it as an error.
// Does nothing for a check that passed.
void RaiseFailedCheck(const TPlanningCheck& check);

} // namespace quillset
