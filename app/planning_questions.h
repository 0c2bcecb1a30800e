// How the planning steps ask the user and report why a job cannot go on. The steps know no
// front end: a question goes to an asker (a terminal prompt, command-line flags or the web
// wizard's dialog) and comes back as an answer; an error comes back as a message to show.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace quillset {

// What a question is about, so that a front end can answer kinds of questions from its options
// (always overwrite, never create folders, ...).
enum class TPlanningTopic : uint8_t {
    DiskCapacity,  // the output may not fit on the chosen medium
    CreateFolder,  // the output folder does not exist
    OverwriteFile, // an output file exists
    CreateFile,    // an output file will be created
    CreateFiles,   // the files of a multi-file output will be created
};

enum class TPlanningQuestionKind : uint8_t { Warning, Confirmation };
enum class TPlanningButtons : uint8_t { OKCancel, YesNo };
enum class TPlanningAnswer : uint8_t { OK, Cancel, Yes, No };

struct TPlanningQuestion {
    TPlanningTopic Topic{};
    TPlanningQuestionKind Kind{};
    std::string Text; // lines separated by "\n"
    std::string Caption;
    TPlanningButtons Buttons{};
};

using TPlanningAsker = std::function<TPlanningAnswer(const TPlanningQuestion&)>;

// The answer of ask, or Cancel when there is no one to ask.
inline TPlanningAnswer AskQuestion(const TPlanningAsker& ask, const TPlanningQuestion& question) {
    return ask ? ask(question) : TPlanningAnswer::Cancel;
}

// OK and Yes let the job go on; anything else keeps the user on the step.
constexpr bool IsAccepted(TPlanningAnswer answer) {
    return answer == TPlanningAnswer::OK || answer == TPlanningAnswer::Yes;
}

// The result of a check. Passed false with an empty Message: the user declined a question.
struct TPlanningCheck {
    bool Passed = true;
    std::string Message; // why the check failed, to be shown with Caption
    std::string Caption;
    bool JobChanged = false; // the check changed the job (rates clamped)
};

// The caption of the program's own messages and warnings.
inline constexpr const char* kPlanningCaption = "Quillset";

inline TPlanningCheck PlanningFailure(std::string message, const char* caption = kPlanningCaption) {
    TPlanningCheck check;
    check.Passed = false;
    check.Message = std::move(message);
    check.Caption = caption;
    return check;
}

} // namespace quillset
