// "quillset help [COMMAND]": the help of the program or of one command.
#include <CLI/CLI.hpp>

#include <ostream>

#include "app/cli/command.h"
#include "app/cli/suggestions.h"
#include "app/cli/command_line.h"

namespace quillset {

namespace {

// Holds the optional command name given after "help"; when it is empty, Run prints the whole
// program's help.
class THelpCommand : public TCommand {
public:
    const char* Name() const override { return "help"; }
    const char* Summary() const override { return "show the help of the program or of a command"; }
    std::string Usage() const override { return "quillset help [COMMAND]"; }

    void Define(CLI::App& command) override { command.add_option("COMMAND", Command, "the command to explain"); }

    int Run(TCommandContext& context) override {
        if (Command.empty()) {
            context.Out << context.Root->help();
            return ExitSuccess;
        }
        // The predicate accepts every subcommand, and each name is compared exactly, so a name
        // that differs in any character falls through to the error below.
        for (const CLI::App* sub : context.Root->get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == Command) {
                context.Out << sub->help();
                return ExitSuccess;
            }
        // Reached only when no subcommand has that name; DidYouMean adds the nearest command names
        // to the message.
        throw EUsageError("there is no command \"" + Command + "\"." + DidYouMean(NearestNames(Command, CommandNames())));
    }

private:
    std::string Command;
};

} // namespace

std::unique_ptr<TCommand> MakeHelpCommand() {
    return std::make_unique<THelpCommand>();
}

} // namespace quillset
