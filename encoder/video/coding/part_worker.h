// A thread that codes one part of a picture while the caller codes another: Start hands it a
// job, Wait blocks until the job is done and raises in the caller whatever the job raised.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace quillset {

class TPicturePartWorker {
public:
    TPicturePartWorker();
    ~TPicturePartWorker();
    TPicturePartWorker(const TPicturePartWorker&) = delete;
    TPicturePartWorker& operator=(const TPicturePartWorker&) = delete;

    // Starts `job` on the worker's thread; the job before must have been waited for.
    void Start(std::function<void()> job);
    // Waits for the job started last; rethrows its exception.
    void Wait();

private:
    void Run();

    std::mutex Lock;
    std::condition_variable Changed;
    std::function<void()> Job;
    bool Busy = false;
    bool Terminate = false;
    std::exception_ptr Error;
    std::thread Thread;
};

} // namespace quillset
