// "quillset info FILE".
#include <CLI/CLI.hpp>

#include "app/cli/command.h"
#include "app/info_command.h"

namespace quillset {

namespace {

class TInfoCommand : public TCommand {
public:
    const char* Name() const override { return "info"; }
    const char* Summary() const override { return "describe a source (the elementary streams of an MPEG file)"; }
    std::string Usage() const override { return "quillset info FILE"; }

    void Define(CLI::App& command) override {
        // The file is the only positional argument and it is required, so a bare "quillset info"
        // is refused by CLI11 before Run is reached.
        command.add_option("FILE", File, "an MPEG file (system or program stream, Video-CD file, elementary stream) or any other source; - is standard input")
            ->required();
        command.footer("Examples:\n  quillset info movie.mpg\n  quillset info holiday.avi");
    }

    // The file goes to RunInfoCommand as a one-element list, and its return value becomes the exit
    // code.
    int Run(TCommandContext& context) override { return RunInfoCommand({File}, context.Out, context.Err); }

private:
    std::string File;
};

} // namespace

std::unique_ptr<TCommand> MakeInfoCommand() {
    return std::make_unique<TInfoCommand>();
}

} // namespace quillset
