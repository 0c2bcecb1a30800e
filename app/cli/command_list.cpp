/*
 * Lists every command for the front end and the help, in the order the help shows them. Each call
 * fills a new vector from the factories.
 */
#include "app/cli/command.h"

namespace quillset {

std::vector<std::unique_ptr<TCommand>> MakeCommands() {
    std::vector<std::unique_ptr<TCommand>> commands;
    commands.push_back(MakeEncodeCommand());
    commands.push_back(MakeTemplatesCommand());
    commands.push_back(MakeInfoCommand());
    commands.push_back(MakeJobCommand());
    commands.push_back(MakePlanCommand());
    commands.push_back(MakeEncodeSegmentCommand());
    commands.push_back(MakeJoinCommand());
    commands.push_back(MakeWizardCommand());
    commands.push_back(MakeHelpCommand());
    return commands;
}

} // namespace quillset
