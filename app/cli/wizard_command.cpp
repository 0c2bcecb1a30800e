// "quillset wizard": the step-by-step wizard as a local web application in the user's browser.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <ostream>

#include "app/cli/command.h"
#include "app/cli/command_line.h"
#include "app/wizard/wizard_server.h"

namespace quillset {

namespace {

// Handler for SIGINT and SIGTERM while the server runs. It only asks the server to stop, and Serve
// then returns with its reason.
extern "C" void StopWizardOnSignal(int) {
    TWizardServer::RequestStop();
}

class TWizardCommand : public TCommand {
public:
    const char* Name() const override { return "wizard"; }
    const char* Summary() const override { return "build and encode a project step by step in the web browser"; }
    std::string Usage() const override { return "quillset wizard [PROJECT.qsp] [--port N] [--no-browser]"; }

    void Define(CLI::App& command) override {
        // An empty type name keeps a type from showing after PROJECT in the help.
        command.add_option("PROJECT", Project, "a project (.qsp) to open")->type_name("");
        command.add_option("--port", Port, "listen on this port of 127.0.0.1 (default: a free one)")
            ->type_name("N")
            ->check(CLI::Range(1, 65535).description(""));
        command.add_flag("--no-browser", NoBrowser, "only print the address, do not open a browser");
        command.add_option("--allow", Allowed,
                           "a folder whose files the wizard may use (repeatable; default: the home folder and the "
                           "project's folder)")
            ->type_name("FOLDER");
        command.add_option("--idle-minutes", IdleMinutes,
                           "stop when no page has been open for this many minutes and no encode runs (default 10)")
            ->type_name("MINUTES")
            ->check(CLI::Range(1, 1440).description(""));
        command.footer("The wizard listens on 127.0.0.1 only and prints its address with a secret access token; "
                       "open that address in a browser on this computer. A browser opens by itself when the "
                       "settings' [Wizard] Browser command or $BROWSER names one. Ctrl-C stops the wizard.\n"
                       "\nExamples:\n  quillset wizard\n  quillset wizard --no-browser --port 8421 wedding.qsp");
    }

    // The folders and the project are checked before the server is bound, so a bad argument fails
    // without opening a port.
    int Run(TCommandContext& context) override {
        TWizardOptions options;
        options.AllowedFolders = Allowed;
        for (const std::string& folder : Allowed)
            if (!std::filesystem::is_directory(folder))
                throw EUsageError("--allow \"" + folder + "\": not a folder");
        if (!Project.empty()) {
            if (!std::filesystem::exists(Project))
                throw Exception("\"" + Project + "\" does not exist.");
            options.ProjectFile = Project;
            // The project's folder is added only to a list given with --allow. When none is given,
            // the list stays empty and is passed on as it is.
            if (!Allowed.empty())
                options.AllowedFolders.push_back(std::filesystem::absolute(Project).parent_path().string());
        }
        TWizardSession session(options);
        TWizardServerOptions serverOptions;
        serverOptions.Port = Port;
        serverOptions.IdleTimeout = std::chrono::minutes(IdleMinutes);
        TWizardServer server(session, serverOptions);
        // Bind comes before the address is printed, since a chosen port is known only once the
        // server is bound.
        server.Bind();
        context.Out << "Quillset wizard: " << server.Address() << "\n"
                    << "(open it in a browser on this computer; Ctrl-C stops the wizard)" << std::endl;
        if (!NoBrowser)
            OpenBrowser(LoadSettings().Browser, server.Address());

        // The handlers are installed just around Serve and the previous ones restored afterwards,
        // so Ctrl-C before or after serving acts as it did before.
        struct sigaction action{};
        action.sa_handler = StopWizardOnSignal;
        sigemptyset(&action.sa_mask);
        struct sigaction previousInt{}, previousTerm{};
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        const std::string reason = server.Serve();
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        // Whatever made Serve return, the command ends with ExitSuccess and reports the reason on
        // the error stream.
        context.Err << "The wizard has stopped: " << reason << "." << std::endl;
        return ExitSuccess;
    }

private:
    std::string Project;
    int Port = 0;
    bool NoBrowser = false;
    std::vector<std::string> Allowed;
    // The same default of 10 that the --idle-minutes help names.
    int IdleMinutes = 10;
};

} // namespace

std::unique_ptr<TCommand> MakeWizardCommand() {
    return std::make_unique<TWizardCommand>();
}

} // namespace quillset
