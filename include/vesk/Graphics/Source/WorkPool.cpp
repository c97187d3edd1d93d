#include "vesk/Graphics/Source/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace vesk {

namespace {

std::atomic<int> poolThreads{0};  // the SetPoolThreads setting

}  // namespace

WorkPool::WorkPool(std::uint32_t threads) : threads_(threads) {}

WorkPool::~WorkPool() {
    Drain();
    {
        platform::LockGuard guard(lock_);
        stopping_ = true;
    }
    work_.Release(static_cast<std::uint32_t>(workers_.size()));
    for (auto& worker : workers_) {
        worker->Wait();
    }
}

void WorkPool::Submit(Job job, void* argument) {
    std::size_t waiting = 0;
    {
        platform::LockGuard guard(lock_);
        jobs_.push_back(Entry{job, argument});
        ++unfinished_;
        waiting = jobs_.size() - next_;
    }
    work_.Release();
    // Another worker only while jobs pile up: short jobs that the workers keep up with need no
    // more threads.
    if (waiting >= 2 && workers_.size() + 1 < threads_) {
        // A worker that cannot be started leaves its share to the others and the caller.
        try {
            workers_.reserve(workers_.size() + 1);
            if (auto worker = platform::Thread::Start(&WorkPool::Work, this)) {
                workers_.push_back(std::move(worker));
            }
        } catch (const std::bad_alloc&) {
        }
    }
}

void WorkPool::Drain() {
    while (RunOne()) {
    }
    bool wait = false;
    {
        platform::LockGuard guard(lock_);
        wait = unfinished_ != 0;
        draining_ = wait;
    }
    if (wait) {
        drained_.Acquire();
    }
    platform::LockGuard guard(lock_);
    draining_ = false;
    jobs_.clear();
    next_ = 0;
}

void WorkPool::Work(void* argument) {
    auto* pool = static_cast<WorkPool*>(argument);
    while (true) {
        pool->work_.Acquire();
        if (!pool->RunOne()) {
            platform::LockGuard guard(pool->lock_);
            if (pool->stopping_) {
                return;
            }
        }
    }
}

bool WorkPool::RunOne() {
    Entry entry{};
    {
        platform::LockGuard guard(lock_);
        if (next_ == jobs_.size()) {
            return false;
        }
        entry = jobs_[next_++];
    }
    entry.job(entry.argument);
    platform::LockGuard guard(lock_);
    if (--unfinished_ == 0 && draining_) {
        drained_.Release();
    }
    return true;
}

void SetPoolThreads(int count) {
    poolThreads.store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

int PoolThreadsSetting() {
    return poolThreads.load(std::memory_order_relaxed);
}

std::uint32_t PoolThreads() {
    const int setting = PoolThreadsSetting();
    if (setting > 0) {
        return static_cast<std::uint32_t>(setting);
    }
    // Asked once: the processors do not change under a process often enough to be worth a
    // system call per load.
    static const std::uint32_t processors = platform::ProcessorCount();
    return std::min(processors, kMaxPoolThreads);
}

std::unique_ptr<WorkPool> MakeWorkPool() {
    const std::uint32_t threads = PoolThreads();
    if (threads <= 1) {
        return nullptr;
    }
    try {
        return std::make_unique<WorkPool>(threads);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace vesk
