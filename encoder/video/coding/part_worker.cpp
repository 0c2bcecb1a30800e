/*
 * Runs one job at a time on its own thread. Start stores the job and sets Busy. The thread runs
 * the job outside the lock, then clears Busy and keeps any exception, which Wait rethrows once and
 * clears.
 */
#include "encoder/video/coding/part_worker.h"

#include <utility>

#include "encoder/framework/thread_name.h"

namespace quillset {

// Thread is declared last, so the mutex, condition variable and flags exist before Run starts.
TPicturePartWorker::TPicturePartWorker() : Thread([this] { Run(); }) {}

TPicturePartWorker::~TPicturePartWorker() {
    {
        std::lock_guard lock(Lock);
        Terminate = true;
    }
    Changed.notify_all();
    Thread.join();
}

void TPicturePartWorker::Start(std::function<void()> job) {
    {
        std::lock_guard lock(Lock);
        Job = std::move(job);
        Busy = true;
        Error = nullptr;
    }
    Changed.notify_all();
}

void TPicturePartWorker::Wait() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return !Busy; });
    if (Error)
        std::rethrow_exception(std::exchange(Error, nullptr));
}

void TPicturePartWorker::Run() {
    NameThisThread("qs-encode-part");
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [this] { return Terminate || Busy; });
        if (Terminate)
            return;
        // The job is moved out and the lock released, so Wait and the destructor can take the lock
        // while the job runs.
        std::function<void()> job = std::move(Job);
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        Error = error;
        Busy = false;
        Changed.notify_all();
    }
}

} // namespace quillset
