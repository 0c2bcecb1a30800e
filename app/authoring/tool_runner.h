// Running the outside authoring tools: without a shell, from an argument vector, with their
// standard output and error captured together.
#pragma once

#include <string>
#include <vector>

namespace quillset {

// The tool's path found through PATH (a name with a "/" is taken as it is when executable);
// empty when there is none.
std::string FindTool(const std::string& name);

struct TToolResult {
    bool Started = false; // false: the program could not be run (Output says why)
    int ExitStatus = -1;  // the exit status; -1 when it ended by a signal
    int Signal = 0;
    std::string Output;   // standard output and standard error, interleaved as written
    bool Succeeded() const { return Started && ExitStatus == 0; }
};

// Runs arguments[0] (looked up in PATH) with the arguments, in folder workFolder (empty: the
// current one), standard input from /dev/null. Waits for its end.
TToolResult RunTool(const std::vector<std::string>& arguments, const std::string& workFolder = {});

} // namespace quillset
