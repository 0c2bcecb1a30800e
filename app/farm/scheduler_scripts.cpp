/*
 * Builds shell text that hands an encode farm to a batch scheduler. ShellQuote wraps a word so the
 * shell reads it as one literal word. SlurmScript and ParallelRecipe paste the plan name through
 * ShellQuote when they assemble their commands, and SlurmScript does the same for the program
 * path.
 */
#include "app/farm/scheduler_scripts.h"

namespace quillset {

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string SlurmScript(const std::string& program, const std::string& planName, int32_t segments,
                        int32_t maxRunning, const std::string& joinOptions) {
    // The array range runs from 0 to segments - 1, with %maxRunning appended as Slurm's limit on
    // tasks running at once; for example, 8 segments and a limit of 3 give 0-7%3, and a limit of 0
    // gives 0-7.
    const std::string array = "0-" + std::to_string(segments - 1) + (maxRunning > 0 ? "%" + std::to_string(maxRunning) : "");
    // The literal variable reference is placed inside the double-quoted --wrap text. It is
    // expanded by the script's shell, which sets it from QUILLSET or from the quoted program.
    const std::string quillset = "$quillset";
    // sbatch --parsable prints the job id, possibly followed by ;cluster. The %%;* expansion keeps
    // only the id, which the join's afterok dependency needs.
    std::string script = "#!/bin/sh\n"
                         "# Submits the encode of " + planName + " to Slurm: one array task per segment (the task's\n"
                         "# index is its segment), then the join once every task has succeeded. Run it from a\n"
                         "# folder that every node sees at the same path. QUILLSET overrides the program's path;\n"
                         "# SBATCH_OPTIONS adds options (a partition, an account) to both submissions.\n"
                         "set -e\n"
                         "quillset=${QUILLSET:-" + ShellQuote(program) + "}\n"
                         "segments=$(sbatch --parsable ${SBATCH_OPTIONS:-} --job-name=quillset-segments --array=" + array +
                         " --output=quillset-segment-%a.log --wrap \"" + quillset + " encode-segment " +
                         ShellQuote(planName) + " -q\")\n"
                         "segments=${segments%%;*}\n"
                         "sbatch --parsable ${SBATCH_OPTIONS:-} --job-name=quillset-join --dependency=afterok:$segments"
                         " --output=quillset-join.log --wrap \"" + quillset + " join " + ShellQuote(planName) +
                         (joinOptions.empty() ? "" : " " + joinOptions) + "\"\n";
    return script;
}

std::string ParallelRecipe(const std::string& program, const std::string& planName, int32_t segments,
                           const std::string& joinOptions) {
    // Each number from seq replaces {} once, so every segment index from 0 runs exactly once. The
    // && runs the join only when parallel exits with status 0, which means none of its jobs
    // failed.
    return "parallel --sshlogin 2/host1,2/host2 --workdir . " + program + " encode-segment " + ShellQuote(planName) +
           " --index {} -q ::: $(seq 0 " + std::to_string(segments - 1) + ") && " + program + " join " +
           ShellQuote(planName) + (joinOptions.empty() ? "" : " " + joinOptions);
}

} // namespace quillset
