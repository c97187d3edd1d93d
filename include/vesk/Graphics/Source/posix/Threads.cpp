// Threads and synchronisation on top of the standard C++ thread library.
#include "vesk/Graphics/Source/Threads.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vesk::platform {

namespace {

// What a running thread needs; shared between the handle and the thread itself, so a handle
// released while the thread still runs leaves the thread a valid record to finish with.
struct ThreadRecord {
    Thread::Procedure procedure = nullptr;
    void* argument = nullptr;
    std::atomic<bool> ended{false};
};

}  // namespace

struct Thread::Impl {
    std::thread thread;
    std::shared_ptr<ThreadRecord> record;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Thread::~Thread() {
    // Releasing a handle never waits: a thread nobody waited for runs on by itself.
    if (impl_->thread.joinable()) {
        impl_->thread.detach();
    }
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* argument) {
    try {
        auto record = std::make_shared<ThreadRecord>();
        record->procedure = procedure;
        record->argument = argument;
        // The handle exists before the thread does, so nothing can fail after the start.
        std::unique_ptr<Thread> result(new Thread(std::make_unique<Impl>()));
        result->impl_->record = record;
        result->impl_->thread = std::thread([record] {
            record->procedure(record->argument);
            record->ended.store(true, std::memory_order_release);
        });
        return result;
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Thread::Wait() {
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

bool Thread::HasEnded() const {
    return impl_->record->ended.load(std::memory_order_acquire);
}

struct Signal::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

Signal::Signal(bool initiallySet) : impl_(std::make_unique<Impl>()) {
    impl_->set = initiallySet;
}

Signal::~Signal() = default;

void Signal::Set() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->set = true;
    // Notified under the mutex: a waiter that returns and destroys the signal cannot do so
    // before this call is done with it.
    impl_->changed.notify_all();
}

void Signal::Wait() {
    std::unique_lock<std::mutex> guard(impl_->mutex);
    impl_->changed.wait(guard, [this] { return impl_->set; });
}

std::uint64_t MonotonicMicroseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Timed waits here are as fine as the system's clock already.
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;

bool Signal::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(impl_->mutex);
    return impl_->changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [this] { return impl_->set; });
}

struct Lock::Impl {
    std::mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}

Lock::~Lock() = default;

void Lock::Acquire() {
    impl_->mutex.lock();
}

void Lock::Release() {
    impl_->mutex.unlock();
}

struct Condition::Impl {
    std::condition_variable changed;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}

Condition::~Condition() = default;

void Condition::Wait(Lock& lock) {
    std::unique_lock<std::mutex> held(lock.impl_->mutex, std::adopt_lock);
    impl_->changed.wait(held);
    held.release();  // still held, by the caller
}

void Condition::Wait(Lock& lock, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> held(lock.impl_->mutex, std::adopt_lock);
    impl_->changed.wait_for(held, std::chrono::milliseconds(milliseconds));
    held.release();
}

void Condition::NotifyAll() {
    impl_->changed.notify_all();
}

void Condition::NotifyOne() {
    impl_->changed.notify_one();
}

struct Semaphore::Impl {
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t units = 0;
};

Semaphore::Semaphore() : impl_(std::make_unique<Impl>()) {}

Semaphore::~Semaphore() = default;

void Semaphore::Release(std::uint32_t count) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->units += count;
    impl_->released.notify_all();
}

void Semaphore::Acquire() {
    std::unique_lock<std::mutex> guard(impl_->mutex);
    impl_->released.wait(guard, [this] { return impl_->units > 0; });
    --impl_->units;
}

// The address of a thread-local object: distinct for threads that run at the same time.
std::uintptr_t CurrentThreadId() {
    static thread_local const char marker = 0;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

std::uint32_t ProcessorCount() {
    // The processors the process may use (taskset, cgroups), not all those the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::uint32_t>(count);
        }
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace vesk::platform
