#include "app/info_command.h"

#include <exception>
#include <ostream>
#include <sys/stat.h>

#include "app/cli/command_line.h"
#include "encoder/demux/stream_listing.h"
#include "source/plugin/builtin_plugins.h"
#include "source/plugin/plugin_list.h"
#include "source/source_description.h"
#include "stream/file_stream.h"

namespace quillset {

namespace {

// Names under which a file is meant to be MPEG: when it is not, the demultiplexer says why.
bool HasMPEGName(const std::string& path) {
    return VFHasExtensionIn(path, {".mpg", ".mpeg", ".m1v", ".m2v", ".mp2", ".mpa", ".vob", ".dat", ".m2p"});
}

// A named pipe or a process substitution ("/dev/fd/63").
bool IsPipe(const std::string& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

} // namespace

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1 || args[0].empty() || (args[0][0] == '-' && args[0] != "-")) {
        err << "quillset info: give one source file\n";
        return ExitUsage;
    }
    const std::string& path = args[0];
    std::exception_ptr mpegError;
    // A pipe is read once: it goes to the reader plug-ins alone, as standard input does.
    if (path != "-" && !IsPipe(path)) {
        TLargeFileStream file(path, 0, fmOpenRead | fmShareDenyWrite);
        try {
            const TMPEGStreamList list = ListMPEGStreams(file);
            out << path << "\n";
            for (const std::string& line : FormatMPEGStreamList(list))
                out << "  " << line << "\n";
            if (list.Damaged)
                err << "quillset info: the file is damaged; the list shows the streams up to the damage\n";
            return ExitSuccess;
        } catch (const Exception&) {
            mpegError = std::current_exception();
        }
    }
    // Not MPEG: what the reader plug-ins see.
    EnsureBuiltInReaderPlugins();
    std::vector<std::string> lines;
    try {
        lines = DescribeSource(path);
    } catch (const Exception&) {
        if (mpegError && HasMPEGName(path))
            std::rethrow_exception(mpegError);
        throw;
    }
    out << path << "\n";
    for (const std::string& line : lines)
        out << "  " << line << "\n";
    return ExitSuccess;
}

} // namespace quillset
