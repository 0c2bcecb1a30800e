/*
 * Finds programs on PATH and runs them with their output captured. RunTool resolves the first
 * argument through FindTool and spawns it with stdin from /dev/null, sending stdout and stderr
 * into one pipe. It reads that pipe to the end before waiting for the child. It records whether
 * the child started, then its exit status or the signal that ended it.
 */
#include "app/authoring/tool_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillset {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info{};
    // stat follows links, so a link to a regular executable file counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindTool(const std::string& name) {
    if (name.empty())
        return {};
    // A name containing a slash is not searched for. It is checked as given, relative to the
    // current folder when it is not absolute.
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed list of three folders is searched.
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = folders.find(':', start);
        const size_t end = colon == std::string::npos ? folders.size() : colon;
        // An empty entry of PATH is the current folder.
        const std::string candidate = (end == start ? std::string(".") : folders.substr(start, end - start)) + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
        if (colon == std::string::npos)
            return {};
        start = colon + 1;
    }
}

TToolResult RunTool(const std::vector<std::string>& arguments, const std::string& workFolder) {
    TToolResult result;
    const std::string program = arguments.empty() ? std::string() : FindTool(arguments.front());
    if (program.empty()) {
        result.Output = "\"" + (arguments.empty() ? std::string() : arguments.front()) + "\" was not found.\n";
        return result;
    }
    int pipeEnds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child. The copies made on its stdout
    // and stderr stay open there.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.Output = std::string("No pipe for the tool's output: ") + std::strerror(errno) + "\n";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    if (!workFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The write end was closed just above. Otherwise the parent's own copy would keep the reads
    // below from ever seeing end of file.
    if (error != 0) {
        ::close(pipeEnds[0]);
        result.Output = "\"" + program + "\" could not be started: " + std::strerror(error) + "\n";
        return result;
    }
    result.Started = true;
    char buffer[4096];
    // The pipe is drained before waiting, so a child writing more than the pipe holds is not left
    // blocked. Reads interrupted by a signal are retried.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0)
            result.Output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // waitpid is retried only when a signal interrupted it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.ExitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    return result;
}

} // namespace quillset
