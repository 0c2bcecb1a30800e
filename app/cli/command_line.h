// The command-line front end: parses the arguments (CLI11), runs the command and turns errors
// into messages on standard error and exit codes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quillset {

// Exit codes of the program.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1; // the command ran and failed (the message says why)
constexpr int ExitUsage = 2;   // the command line itself is wrong
constexpr int ExitStopped = 130; // stopped by the user (Ctrl-C); the files end where it stopped

// Runs the program with its arguments (without the program name). errIsTerminal: standard error
// is a terminal (progress is drawn in place).
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal = false);

// The names of the commands, for tests and the help.
std::vector<std::string> CommandNames();

// Turns a message of the encoding core into terminal text: "\r" becomes a line break.
std::string MessageForTerminal(const std::string& message);

// "quillset: warning: ..." and "Note: ..." lines.
void PrintWarning(std::ostream& err, const std::string& text);
std::string NoteLine(const std::string& text);

} // namespace quillset
