/*
 * Program entry: registers the FFmpeg readers and hands the arguments, without the program name,
 * to the command-line runner.
 */
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/cli/command_line.h"
#include "source/ffmpeg/plugin/ffmpeg_readers.h"

int main(int argc, char** argv) {
    quillset::RegisterFFmpegReaders(); // before the reader plug-ins are registered
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The last argument tells the runner whether standard error is a terminal.
    return quillset::RunCommandLine(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
