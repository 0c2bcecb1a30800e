// The scheduler side of an encode farm: every scheduler people use for this runs a list of
// independent tasks, each started with its index, and a final task once all have succeeded.
// Here are the ready commands for the two that can be tried on one machine.
#pragma once

#include <cstdint>
#include <string>

namespace quillset {

// A shell word in single quotes.
std::string ShellQuote(const std::string& word);

// A script that submits the farm to Slurm: an array of `segments` tasks (at most `maxRunning`
// at once, 0: no limit), each "quillset encode-segment PLAN" (the index comes from
// SLURM_ARRAY_TASK_ID), then "quillset join PLAN" with --dependency=afterok on the array.
// `program` is the quillset to run on the nodes; `joinOptions` are added to the join.
std::string SlurmScript(const std::string& program, const std::string& planName, int32_t segments,
                        int32_t maxRunning, const std::string& joinOptions);

// The GNU parallel command line that runs the segments on the machines of an ssh login list (each
// must see the plan's folder at the same path), then the join.
std::string ParallelRecipe(const std::string& program, const std::string& planName, int32_t segments,
                           const std::string& joinOptions);

} // namespace quillset
