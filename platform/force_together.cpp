// The helper threads of FlushTogether: started on first use, kept blocked
// on a condition between saves (a thread started per save would cost a
// tenth of the force it saves), started again in a child process after a
// fork, which keeps none of its parent's threads.
#include "platform/force_together.h"

#include "platform/file.h"

#include <condition_variable>
#include <iterator>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

struct TForce {
    TFile* file;
    bool* ok;
};

class TForcePool {
public:
    // Queues the forces and answers once all of them are done, this thread
    // taking its share of the queue.
    void Run(const TForce* forces, size_t count) {
        std::unique_lock<std::mutex> guard(mutex_);
        for (size_t i = 0; i < count; ++i) queue_.push_back(forces[i]);
        pending_ += count;
        // The caller forces one file itself; each other waits for a helper.
        while (threads_ < kMaxThreads && threads_ < count - 1) {
            std::thread(&TForcePool::Serve, this).detach();
            ++threads_;
        }
        wake_.notify_all();
        while (!queue_.empty()) Take(guard);
        done_.wait(guard, [this] { return pending_ == 0; });
    }

private:
    // With this one, as many forces at once as FlushTogether gathers.
    static constexpr size_t kMaxThreads = 15;

    // Forces the first queued file with the lock released.
    void Take(std::unique_lock<std::mutex>& guard) {
        const TForce force = queue_.front();
        queue_.pop_front();
        guard.unlock();
        const bool ok = force.file->Flush();
        guard.lock();
        *force.ok = ok;
        if (--pending_ == 0) done_.notify_all();
    }

    void Serve() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            wake_.wait(guard, [this] { return !queue_.empty(); });
            Take(guard);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<TForce> queue_;
    size_t pending_ = 0;
    size_t threads_ = 0;  // started, never ended
};

std::mutex g_poolMutex;
TForcePool* g_pool = nullptr;
pid_t g_poolPid = 0;

// The pool of this process. Never destroyed: its threads wait in it until
// the process ends. A child of a fork leaves its parent's pool (the threads
// are not there) and makes its own.
TForcePool& Pool() {
    std::lock_guard<std::mutex> guard(g_poolMutex);
    const pid_t pid = ::getpid();
    if (!g_pool || g_poolPid != pid) {
        g_pool = new TForcePool;
        g_poolPid = pid;
    }
    return *g_pool;
}

}  // namespace

void FlushTogether(TFile* const* files, bool* ok, size_t count) {
    TForce together[16];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (files[i]->FlushesAlongsideOthers() && n < std::size(together))
            together[n++] = {files[i], &ok[i]};
        else
            ok[i] = files[i]->Flush();
    }
    if (n == 1)
        *together[0].ok = together[0].file->Flush();
    else if (n > 1)
        Pool().Run(together, n);
}

}  // namespace platform
