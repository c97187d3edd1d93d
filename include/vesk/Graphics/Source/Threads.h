// Threads and synchronisation, one implementation per platform (posix/, win32/), chosen by the
// build. Nothing above this layer knows which platform it runs on.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk::platform {

// A started thread. Destroying it releases the handle without waiting for the thread.
class Thread {
  public:
    using Procedure = void (*)(void* argument);

    // Starts procedure(argument) at once; null when the thread cannot be started.
    static std::unique_ptr<Thread> Start(Procedure procedure, void* argument);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Returns when the thread has ended.
    void Wait();
    // True once the thread's procedure has returned.
    bool HasEnded() const;

    struct Impl;

  private:
    explicit Thread(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A manual-reset signal: once set it stays set and releases every wait on it.
class Signal {
  public:
    explicit Signal(bool initiallySet);
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal();

    void Set();
    // Returns when the signal is set.
    void Wait();
    // Returns when the signal is set or after milliseconds have passed; true when set.
    bool Wait(std::uint32_t milliseconds);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A mutual-exclusion lock; never taken twice by one thread.
class Lock {
  public:
    Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    void Acquire();
    void Release();

    struct Impl;

  private:
    friend class Condition;
    std::unique_ptr<Impl> impl_;
};

// Lets a thread wait, holding a Lock, until another thread that takes the same Lock changes
// what it waits for and notifies.
class Condition {
  public:
    Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    ~Condition();

    // Precondition: this thread holds lock. Releases it while waiting and holds it again on
    // return; may return without a notification, so callers wait in a loop.
    void Wait(Lock& lock);
    // The same, returning after milliseconds at the latest.
    void Wait(Lock& lock, std::uint32_t milliseconds);
    void NotifyAll();
    // Wakes one waiting thread, if any.
    void NotifyOne();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A counting semaphore: Acquire waits until a unit is there and takes it.
class Semaphore {
  public:
    Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();

    void Release(std::uint32_t count = 1);
    void Acquire();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Names the calling thread: no two threads that run at the same time have the same number, and
// none has 0. (std::this_thread::get_id cannot serve: the Windows build's C++ library gives every
// thread the same id.)
std::uintptr_t CurrentThreadId();

// The processors this process may run on; at least 1.
std::uint32_t ProcessorCount();

// Microseconds on a clock that only moves forward, from an arbitrary start.
std::uint64_t MonotonicMicroseconds();

// While one exists, timed waits end within about a millisecond of their time (Windows rounds
// them to its timer period otherwise, 15.6 ms by default); elsewhere it does nothing.
class FineTimer {
  public:
    FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
    ~FineTimer();

  private:
    [[maybe_unused]] bool active_ = false;
};

// Holds a Lock for its own lifetime.
class LockGuard {
  public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Acquire(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { lock_.Release(); }

  private:
    Lock& lock_;
};

}  // namespace vesk::platform
