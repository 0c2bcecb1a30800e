// The commands of the program. Each command lives in a file of its own: it declares its options
// on its CLI11 sub-command and runs once they are parsed. A new command is one more file, its
// factory declared below and listed in MakeCommands (command_list.cpp).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "stream/exceptions.h"

namespace CLI {
class App;
}

namespace quillset {

// A command line a command cannot take (exit code 2); the message says what is wrong and the
// front end adds where the command's help is.
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

struct TCommandContext {
    std::ostream& Out;
    std::ostream& Err;
    bool ErrIsTerminal = false; // progress is drawn in place on a terminal
    const CLI::App* Root = nullptr;
};

class TCommand {
public:
    virtual ~TCommand() = default;

    virtual const char* Name() const = 0;
    // One line for the list of commands.
    virtual const char* Summary() const = 0;
    // The usage line of its help ("quillset info FILE").
    virtual std::string Usage() const = 0;
    // Declares the options and arguments on the command's sub-command.
    virtual void Define(CLI::App& command) = 0;
    // Runs the parsed command; returns the exit code.
    virtual int Run(TCommandContext& context) = 0;
};

std::unique_ptr<TCommand> MakeEncodeCommand();
std::unique_ptr<TCommand> MakeTemplatesCommand();
std::unique_ptr<TCommand> MakeInfoCommand();
std::unique_ptr<TCommand> MakeJobCommand();
std::unique_ptr<TCommand> MakePlanCommand();
std::unique_ptr<TCommand> MakeEncodeSegmentCommand();
std::unique_ptr<TCommand> MakeJoinCommand();
std::unique_ptr<TCommand> MakeWizardCommand();
std::unique_ptr<TCommand> MakeHelpCommand();

// Every command, in the order the help lists them.
std::vector<std::unique_ptr<TCommand>> MakeCommands();

} // namespace quillset
