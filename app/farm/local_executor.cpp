/*
 * Runs tasks as child processes of a program on this machine, keeping at most `jobs` alive.
 * StartTask forks and executes one. RunTasksLocally refills the running set, reaps one finished
 * child per waitpid, and reports each ending through finish. finish both collects the failures and
 * calls the caller's callback. The map from process id to task index ties a reaped child back to
 * its task.
 */
#include "app/farm/local_executor.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace quillset {

namespace {

// Starts the program; -1 when it cannot be started.
pid_t StartTask(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The argv pointers point into words, which is not changed after this loop, so they stay valid
    // through the exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

std::vector<int32_t> RunTasksLocally(const std::string& program, const std::vector<int32_t>& indices, int32_t jobs,
                                     const std::function<std::vector<std::string>(int32_t)>& arguments,
                                     const std::function<void(int32_t index, bool succeeded)>& ended) {
    std::vector<int32_t> failed;
    std::map<pid_t, int32_t> running;
    size_t next = 0;
    const auto finish = [&](int32_t index, bool succeeded) {
        if (!succeeded)
            failed.push_back(index);
        if (ended)
            ended(index, succeeded);
    };
    while (next < indices.size() || !running.empty()) {
        // A jobs value of 0 or below still runs one task at a time.
        while (next < indices.size() && static_cast<int32_t>(running.size()) < std::max(1, jobs)) {
            const int32_t index = indices[next++];
            const pid_t pid = StartTask(program, arguments(index));
            if (pid < 0)
                finish(index, false);
            else
                running[pid] = index;
        }
        // Every task started so far failed to fork, so the loop either starts more or ends when
        // none are left.
        if (running.empty())
            continue;
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            // On any other waitpid error the loop stops, and the tasks still in running are
            // reported as failed below.
            break; // no children left that we know of
        }
        const auto it = running.find(pid);
        // A reaped child not started by this call is skipped.
        if (it == running.end())
            continue;
        finish(it->second, WIFEXITED(status) && WEXITSTATUS(status) == 0);
        running.erase(it);
    }
    for (const auto& [pid, index] : running)
        finish(index, false);
    // Tasks end in any order, so the failures are sorted to return them ascending.
    std::sort(failed.begin(), failed.end());
    return failed;
}

std::string OwnProgramPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Falls back to the bare program name when the link cannot be read.
    return error ? std::string("quillset") : self.string();
}

} // namespace quillset
