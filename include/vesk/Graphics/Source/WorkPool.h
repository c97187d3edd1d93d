// A small pool of threads for the independent parts of one load: the images of a file decode
// independently of each other, and so are painted the frames that hide all before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/Graphics/Source/Threads.h"

namespace vesk {

class WorkPool {
  public:
    using Job = void (*)(void* argument);

    // Runs jobs on up to threads threads in all, the caller's own among them: a worker is
    // started whenever two or more jobs are waiting for one, up to threads - 1.
    explicit WorkPool(std::uint32_t threads);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    // Drains, then stops and waits for the workers.
    ~WorkPool();

    // Queues job(argument). A job must not throw. Throws std::bad_alloc, and then the job is not
    // queued.
    void Submit(Job job, void* argument);
    // Runs the queued jobs no worker has taken on the calling thread and waits for the others:
    // afterwards every job submitted so far is done, and what they wrote is visible here.
    void Drain();

  private:
    static void Work(void* pool);
    bool RunOne();

    struct Entry {
        Job job;
        void* argument;
    };

    const std::uint32_t threads_;
    platform::Lock lock_;
    platform::Semaphore work_;
    platform::Semaphore drained_;
    std::vector<Entry> jobs_;     // under lock_
    std::size_t next_ = 0;        // under lock_
    std::size_t unfinished_ = 0;  // under lock_
    bool draining_ = false;       // under lock_: Drain waits for drained_
    bool stopping_ = false;       // under lock_
    std::vector<std::unique_ptr<platform::Thread>> workers_;
};

// Images to decode and frames to paint of fewer pixels stay on the calling thread: handing
// them over would cost more than the work.
inline constexpr std::uint64_t kPoolPixels = 16384;

// How many threads one load may use, its caller's among them, for the work it hands over
// (decoding images, painting and scaling frames): 0, the default, sizes the pool from the
// processors available; 1 keeps everything on the calling thread. Every result is the same
// either way. Meant for benchmarks and tests; applies to loads that start afterwards. A
// negative count is taken as 0.
void SetPoolThreads(int count);
int PoolThreadsSetting();

// Threads for one load: the SetPoolThreads setting, or else the processors available, at most
// kMaxPoolThreads.
inline constexpr std::uint32_t kMaxPoolThreads = 16;
std::uint32_t PoolThreads();

// A pool for one load, or null when one thread is to do everything (or no pool can be had).
std::unique_ptr<WorkPool> MakeWorkPool();

// A pool made on first use, so that a load with nothing worth handing over makes none.
class LazyWorkPool {
  public:
    // The pool, made now if it is not yet; null when there is to be none.
    WorkPool* Get() {
        if (!tried_) {
            tried_ = true;
            pool_ = MakeWorkPool();
        }
        return pool_.get();
    }
    // The pool if it has been made, else null.
    WorkPool* IfMade() const { return pool_.get(); }
    // Drains the pool and ends its threads; none is made again.
    void Release() {
        tried_ = true;
        pool_.reset();
    }

  private:
    bool tried_ = false;
    std::unique_ptr<WorkPool> pool_;
};

}  // namespace vesk
