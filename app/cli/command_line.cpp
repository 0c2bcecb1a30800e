/*
 * Builds the CLI11 application with one sub-command for each command from MakeCommands, parses the
 * arguments, runs the chosen command and turns every outcome into text and an exit code. A custom
 * formatter shows each command's own usage line and trims CLI11's help. Unknown words are let
 * through parsing and checked afterwards, so an unknown option or command gets the nearest names
 * as suggestions. Usage errors name the command they belong to and point to its help. Any other
 * exception becomes one "quillset: ..." line and exit code 1.
 */
#include "app/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <ostream>

#include "app/cli/command.h"
#include "app/cli/suggestions.h"

#ifndef QUILLSET_VERSION
// Used when the build gives no version.
#define QUILLSET_VERSION "0.0.0"
#endif

namespace quillset {

namespace {

// CLI11's help with the program's own usage lines and without the default values of flags.
class TFormatter : public CLI::Formatter {
public:
    // Usage lines keyed by the CLI11 app they belong to; an app without one gets CLI11's own
    // usage.
    std::map<const CLI::App*, std::string> Usages;

    std::string make_usage(const CLI::App* app, std::string name) const override {
        const auto usage = Usages.find(app);
        if (usage == Usages.end())
            return CLI::Formatter::make_usage(app, name);
        return "Usage: " + usage->second + "\n";
    }
    // Without CLI11's " x 2" after an option that takes two values: its type name shows them.
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string opts = CLI::Formatter::make_option_opts(option);
        const size_t times = opts.find(" x ");
        // Erases " x " and the digits after it, so " TEXT x 2" becomes " TEXT".
        if (times != std::string::npos)
            opts.erase(times, opts.find_first_not_of("0123456789", times + 3) - times);
        return opts;
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        // Each pass removes the first "{...}" and searches again from the start, so
        // "--flag{false}" becomes "--flag".
        for (size_t open = name.find('{'); open != std::string::npos; open = name.find('{'))
            name.erase(open, name.find('}', open) - open + 1);
        return name;
    }
};

std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    // The long and short names of every option, with their dashes, for near-name suggestions.
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// What is left over after the command took its options and arguments.
void CheckLeftovers(const CLI::App& command) {
    const std::vector<std::string> extra = command.remaining();
    if (extra.empty())
        return;
    const std::string& word = extra.front();
    // A leftover word beginning with a dash is an unknown option. Only the part before '=' is
    // named, so "--bitrat=5" reports "--bitrat".
    if (word.size() > 1 && word[0] == '-') {
        const std::string name = word.substr(0, word.find('='));
        throw EUsageError("unknown option \"" + name + "\"." + DidYouMean(NearestNames(name, OptionNames(command))));
    }
    throw EUsageError("unexpected argument \"" + word + "\"");
}

int UsageFailure(std::ostream& err, const std::string& command, const std::string& message) {
    // An empty command means the error concerns the program's own line, so the hint points to the
    // list of commands.
    const std::string program = command.empty() ? "quillset" : "quillset " + command;
    err << program << ": " << MessageForTerminal(message) << "\nRun \"" << program << " --help\" for "
        << (command.empty() ? "the commands" : "its options") << ".\n";
    return ExitUsage;
}

} // namespace

std::string MessageForTerminal(const std::string& message) {
    std::string text;
    text.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        // A lone "\r" and a "\r\n" pair each become one line break.
        if (message[i] == '\r') {
            text += '\n';
            if (i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
        } else {
            text += message[i];
        }
    }
    return text;
}

void PrintWarning(std::ostream& err, const std::string& text) {
    err << "quillset: warning: " << MessageForTerminal(text) << "\n";
}

std::string NoteLine(const std::string& text) {
    return "Note: " + MessageForTerminal(text);
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const auto& command : MakeCommands())
        names.emplace_back(command->Name());
    return names;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
    CLI::App app("Quillset " QUILLSET_VERSION " - MPEG encoder for DVD, Super Video-CD and Video-CD productions",
                 "quillset");
    auto formatter = std::make_shared<TFormatter>();
    formatter->label("Subcommands", "Commands");
    formatter->label("Positionals", "Arguments");
    app.formatter(formatter);
    // Extras are allowed so that unknown words reach CheckLeftovers and the checks below, which
    // suggest near names, instead of failing inside CLI11.
    app.allow_extras();
    // One command; a later command name is that command's argument ("quillset help encode").
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "quillset " QUILLSET_VERSION);
    app.footer("Run \"quillset COMMAND --help\" for the options of a command.");
    formatter->Usages[&app] = "quillset COMMAND [options]   (quillset --help, quillset --version)";

    std::vector<std::unique_ptr<TCommand>> commands = MakeCommands();
    std::vector<CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->Name(), command->Summary());
        sub->allow_extras();
        formatter->Usages[sub] = command->Usage();
        command->Define(*sub);
        subcommands.push_back(sub);
    }

    // CLI11's vector overload of parse takes the arguments last-first, so they are reversed here.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    std::string current;
    try {
        try {
            app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            out << app.help();
            return ExitSuccess;
        } catch (const CLI::CallForVersion& version) {
            out << version.what() << "\n";
            return ExitSuccess;
        } catch (const CLI::ParseError& error) {
            // The sub-command parsed before the error, if any, names the command in the message.
            for (const CLI::App* sub : subcommands)
                if (sub->parsed())
                    current = sub->get_name();
            return UsageFailure(err, current, error.what());
        }
        for (size_t i = 0; i < commands.size(); ++i) {
            if (!subcommands[i]->parsed())
                continue;
            current = commands[i]->Name();
            // current is set before the leftovers are checked, so a usage error from them or from
            // Run names this command.
            CheckLeftovers(*subcommands[i]);
            TCommandContext context{out, err, errIsTerminal, &app};
            return commands[i]->Run(context);
        }
        // With no arguments at all the help is shown and the run succeeds; otherwise the first
        // leftover word is what matched no command.
        if (args.empty()) {
            out << app.help();
            return ExitSuccess;
        }
        const std::string word = app.remaining().front();
        if (word.size() > 1 && word[0] == '-')
            return UsageFailure(err, "", "unknown option \"" + word + "\"");
        return UsageFailure(err, "", "unknown command \"" + word + "\"." + DidYouMean(NearestNames(word, CommandNames())));
    } catch (const EUsageError& error) {
        return UsageFailure(err, current, error.what());
    } catch (const std::exception& error) {
        err << "quillset: " << MessageForTerminal(error.what()) << "\n";
        return ExitFailure;
    }
}

} // namespace quillset
