// Wall and processor time for the reading benchmarks' drivers.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace quillset::bench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

// Processor seconds of the whole process, every thread (the decoders' too).
inline double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace quillset::bench
