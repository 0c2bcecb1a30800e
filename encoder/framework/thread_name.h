// The names the program's own threads carry in the system's thread lists (top -H, ps -L) and in
// profiles (perf report --sort comm): the work of each shows apart from the others'.
#pragma once

#include <pthread.h>

namespace quillset {

// Names the calling thread; `name` has at most 15 characters. A failure leaves the old name.
inline void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace quillset
