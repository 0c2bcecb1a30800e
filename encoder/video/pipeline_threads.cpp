/*
 * Runs pipeline stages on background threads: one thread encodes one batch at a time, and a pool
 * of analysis workers analyse batches side by side but hand them over in sequence order. Callers
 * pass batches with Submit, which moves them into a thread's own list, and wait with Wait or
 * WaitAll. Each object guards its flags, batches and stored error with one mutex and one condition
 * variable, notified on every change. A stage's exception is kept as the first TPipelineError and
 * raised again on the caller's thread by every later wait.
 */
#include "encoder/video/pipeline_threads.h"

#include <chrono>
#include <exception>

#include "encoder/framework/thread_name.h"

namespace quillset {

namespace {

// A wait that has not ended after this long calls the notify callback and then waits again; a
// state change ends it sooner.
constexpr auto kPollInterval = std::chrono::milliseconds(1000);

// Waits on `changed` until `done` holds or `error` is set, calling `notify` (without the lock)
// every poll interval; raises the stored error.
template <typename Done>
void WaitPolling(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, const TPipelineError& error,
                 const TPipelineNotify& notify, Done&& done) {
    while (!error.Failed && !done()) {
        // wait_for returns the predicate's value, so true means the state changed and false means
        // the interval ran out and the callback is due.
        if (changed.wait_for(lock, kPollInterval, [&] { return error.Failed || done(); }))
            break;
        if (notify) {
            // The callback runs unlocked so that it can take this object's lock without deadlock;
            // the loop then checks the state afresh, since it may have changed meanwhile.
            lock.unlock();
            notify();
            lock.lock();
        }
    }
    // The error is raised even when done() also holds, so a failed stage is never hidden behind a
    // finished wait.
    if (error.Failed)
        error.Raise();
}

// Runs a stage on a batch and keeps an error it raises in `error`; false when it failed.
bool RunStage(const TPipelineStage& stage, TMPEGVideoFrameInfoList& batch, TPipelineError& error) {
    // Every exception becomes the result here, so none escapes a thread function, where it would
    // end the program.
    try {
        stage(batch);
        return true;
    } catch (...) {
        error.Capture();
        return false;
    }
}

} // namespace

// Must run inside a catch handler, because the bare throw rethrows the exception being handled;
// only the first capture counts.
void TPipelineError::Capture() {
    if (Failed)
        return;
    Failed = true;
    try {
        throw;
    } catch (const EMPEGError& e) {
        // Only an EMPEGError carries a code; other exceptions leave Code as it was.
        Code = e.ErrorCode;
        Text = e.what();
    } catch (const std::exception& e) {
        Text = e.what();
    } catch (...) {
        Text = "Unknown error";
    }
}

void TPipelineError::Raise() const { throw EMPEGVideoEncoderThreadError(Code, Text); }

// ---------------------------------------------------------------------------------------------
// Encoding thread.

TMPEGVideoEncoder_EncodePipelineThread::TMPEGVideoEncoder_EncodePipelineThread(TPipelineStage encode,
                                                                               TPipelineNotify notify)
    : Encode(std::move(encode)), Notify(std::move(notify)), Thread([this] { Run(); }) {}

// Terminate is set under the lock so Run cannot miss it between its check and its sleep; a batch
// being encoded finishes first, since Run looks at Terminate only while waiting.
TMPEGVideoEncoder_EncodePipelineThread::~TMPEGVideoEncoder_EncodePipelineThread() {
    {
        std::lock_guard lock(Lock);
        Terminate = true;
    }
    Changed.notify_all();
    Thread.join();
}

void TMPEGVideoEncoder_EncodePipelineThread::Run() {
    NameThisThread("qs-encode");
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [this] { return Terminate || Start; });
        if (Terminate)
            return;
        // Start is cleared before unlocking so the batch is not run twice; Busy stays true until
        // the encode and its clean-up end.
        Start = false;
        lock.unlock();
        TPipelineError error;
        const bool failed = !RunStage(Encode, Batch, error);
        // Cleared outside the lock: Submit cannot replace Batch meanwhile, because it first waits
        // for Busy to fall.
        Batch.Clear();
        lock.lock();
        if (failed && !Error.Failed)
            Error = error;
        Busy = false;
        Changed.notify_all();
    }
}

void TMPEGVideoEncoder_EncodePipelineThread::Wait() {
    std::unique_lock lock(Lock);
    WaitPolling(lock, Changed, Error, Notify, [this] { return !Busy; });
}

void TMPEGVideoEncoder_EncodePipelineThread::Submit(TMPEGVideoFrameInfoList& batch) {
    // Waiting first keeps at most one batch in the thread and raises a stored error before the
    // caller's batch is moved in.
    Wait();
    {
        std::lock_guard lock(Lock);
        Batch.MoveFrom(batch);
        // Busy is set with Start under the lock, so a Wait right after Submit blocks until this
        // batch is done.
        Busy = true;
        Start = true;
    }
    Changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Analysis workers.

class TMPEGVideoEncoder_AnalyzePipelineThread_SubThread {
public:
    std::thread Thread;
    TMPEGVideoFrameInfoList Batch;
    bool Busy = false;
    bool Start = false;
};

TMPEGVideoEncoder_AnalyzePipelineThread::TMPEGVideoEncoder_AnalyzePipelineThread(int32_t workers,
                                                                                 TPipelineStage analyze,
                                                                                 TPipelineStage dispatch,
                                                                                 TPipelineNotify notify,
                                                                                 int64_t firstSequence)
    : Analyze(std::move(analyze)), Dispatch(std::move(dispatch)), Notify(std::move(notify)),
      NextSequence(firstSequence) {
    // At least one worker, even for 0 or negative counts; each thread keeps a pointer to its
    // record, which the unique_ptr holds at one address.
    for (int32_t i = 0; i < std::max(workers, 1); ++i)
        Workers.push_back(std::make_unique<TMPEGVideoEncoder_AnalyzePipelineThread_SubThread>());
    for (auto& worker : Workers)
        worker->Thread = std::thread([this, w = worker.get()] { Run(*w); });
}

TMPEGVideoEncoder_AnalyzePipelineThread::~TMPEGVideoEncoder_AnalyzePipelineThread() {
    {
        std::lock_guard lock(Lock);
        Terminate = true;
    }
    Changed.notify_all();
    for (auto& worker : Workers)
        worker->Thread.join();
}

void TMPEGVideoEncoder_AnalyzePipelineThread::Run(TMPEGVideoEncoder_AnalyzePipelineThread_SubThread& worker) {
    NameThisThread("qs-analysis");
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [&] { return Terminate || worker.Start; });
        if (Terminate)
            return;
        worker.Start = false;
        // Batches must carry consecutive numbers from firstSequence; otherwise a worker waits for
        // a turn that never comes, until an error or destruction.
        const int64_t sequence = worker.Batch.Sequence;
        bool failed = false;
        TPipelineError error;
        // The workers analyse side by side; the hand-over goes in batch order, and so does a
        // failed analysis: its error is stored at its turn, after every earlier batch has been
        // handed over, as without workers. A stored error or the end of the object abandons the
        // batch.
        if (!Error.Failed) {
            lock.unlock();
            failed = !RunStage(Analyze, worker.Batch, error);
            lock.lock();
            // E.g. with batches 5 and 6 on two workers, if 6 finishes analysing first its worker
            // sleeps here until 5's worker increments NextSequence to 6.
            Changed.wait(lock, [&] { return Terminate || Error.Failed || NextSequence == sequence; });
            if (!failed && !Terminate && !Error.Failed) {
                lock.unlock();
                // Dispatch runs unlocked yet one batch at a time, since only the worker whose turn
                // it is gets here and the counter moves only after it.
                failed = !RunStage(Dispatch, worker.Batch, error);
                lock.lock();
            }
        }
        lock.unlock();
        worker.Batch.Clear();
        lock.lock();
        if (failed && !Error.Failed)
            Error = error;
        ++NextSequence;
        worker.Busy = false;
        Changed.notify_all();
    }
}

void TMPEGVideoEncoder_AnalyzePipelineThread::WaitFor(std::unique_lock<std::mutex>& lock,
                                                      const std::function<bool()>& done) {
    WaitPolling(lock, Changed, Error, Notify, done);
}

void TMPEGVideoEncoder_AnalyzePipelineThread::Submit(TMPEGVideoFrameInfoList& batch) {
    std::unique_lock lock(Lock);
    TMPEGVideoEncoder_AnalyzePipelineThread_SubThread* free = nullptr;
    // The predicate records the free worker it finds; when a stored error ends the wait instead,
    // WaitPolling raises before free is used.
    WaitFor(lock, [&] {
        for (auto& worker : Workers)
            if (!worker->Busy) {
                free = worker.get();
                return true;
            }
        return false;
    });
    free->Batch.MoveFrom(batch);
    free->Busy = true;
    free->Start = true;
    Changed.notify_all();
}

void TMPEGVideoEncoder_AnalyzePipelineThread::WaitAll() {
    std::unique_lock lock(Lock);
    WaitFor(lock, [&] {
        for (auto& worker : Workers)
            if (worker->Busy)
                return false;
        return true;
    });
}

} // namespace quillset
