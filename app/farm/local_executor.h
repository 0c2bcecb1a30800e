// The simplest scheduler: the tasks of an encode farm as child processes on this machine, at
// most `jobs` at once. Each task is this program again with its own arguments, so a task that
// crashes takes no other with it, and a retry runs exactly what a farm's node would run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillset {

// Runs `program` once per index with the arguments `arguments(index)` (without the program's
// name), `jobs` at a time, and waits for all. Returns the indices whose process failed (a
// non-zero exit, a signal, or one that could not be started), ascending. `ended` is told of each
// task as it ends.
std::vector<int32_t> RunTasksLocally(const std::string& program, const std::vector<int32_t>& indices, int32_t jobs,
                                     const std::function<std::vector<std::string>(int32_t)>& arguments,
                                     const std::function<void(int32_t index, bool succeeded)>& ended = {});

// This program's own file, for running it again.
std::string OwnProgramPath();

} // namespace quillset
