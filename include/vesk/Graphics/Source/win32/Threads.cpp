// Threads and synchronisation on the Win32 API: threads, manual-reset events and critical
// sections.
#include "vesk/Graphics/Source/Threads.h"

#include <atomic>
#include <climits>
#include <new>

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

namespace vesk::platform {

// A thread reports the end of its procedure through an event of its own as well as through its
// handle. The handle is signalled only once the thread has left the system's thread exit, which
// takes the loader lock; a DLL that stops its playback thread while it is being unloaded waits
// inside DllMain, under that lock, and would wait on the handle for ever. Wait takes whichever
// comes first: the event (the thread is done with the module's code) or the handle (the thread
// is gone, as at process exit, when the system has terminated it).

namespace {

// Closes a handle at the end of its scope, unless released.
class HandleGuard {
  public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }

    HANDLE Get() const { return handle_; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

  private:
    HANDLE handle_;
};

// What a running thread needs; shared between the handle and the thread itself, so a handle
// released while the thread still runs leaves the thread a valid record to finish with.
struct ThreadRecord {
    Thread::Procedure procedure = nullptr;
    void* argument = nullptr;
    std::atomic<bool> ended{false};
};

// Handed to the new thread on the stack of Start, which waits until the thread has taken it.
struct StartBlock {
    std::shared_ptr<ThreadRecord> record;
    HANDLE started = nullptr;  // set once the thread has taken its share of the record
    HANDLE ended = nullptr;    // the thread's own handle of the end event; the thread closes it
};

// Sets the end event, closes the thread's handle of it and ends the thread, without executing
// another instruction of this module after SetEvent: a DLL that waits for the event while it is
// unloaded may be unmapped as soon as the event is set. The stack is laid out so that SetEvent
// returns into CloseHandle and CloseHandle into ExitThread (stdcall: each one removes its
// argument). The addresses come from the import table, so they lie in the system's DLLs.
[[noreturn]] void EndThread(HANDLE ended) {
#if defined(__i386__)
    void* const setEvent = reinterpret_cast<void*>(&SetEvent);
    void* const closeHandle = reinterpret_cast<void*>(&CloseHandle);
    void* const exitThread = reinterpret_cast<void*>(&ExitThread);
    __asm__ volatile(
        "pushl $0\n\t"  // ExitThread's exit code
        "pushl $0\n\t"  // ExitThread's return address, never used
        "pushl %0\n\t"  // CloseHandle's argument
        "pushl %2\n\t"  // CloseHandle returns into ExitThread
        "pushl %0\n\t"  // SetEvent's argument
        "pushl %1\n\t"  // SetEvent returns into CloseHandle
        "jmp *%3\n\t"
        :
        : "r"(ended), "r"(closeHandle), "r"(exitThread), "r"(setEvent)
        : "memory");
    __builtin_unreachable();
#else
    // Elsewhere the module's own code runs on for the few instructions from SetEvent's return
    // to ExitThread; Wait gives the thread time for them.
    SetEvent(ended);
    CloseHandle(ended);
    ExitThread(0);
#endif
}

DWORD WINAPI RunThread(LPVOID parameter) {
    HANDLE ended = nullptr;
    {
        auto* start = static_cast<StartBlock*>(parameter);
        const std::shared_ptr<ThreadRecord> record = start->record;
        ended = start->ended;
        SetEvent(start->started);  // from here on the start block is gone
        record->procedure(record->argument);
        record->ended.store(true, std::memory_order_release);
    }
    EndThread(ended);
}

}  // namespace

struct Thread::Impl {
    HANDLE handle = nullptr;
    HANDLE ended = nullptr;  // manual-reset event, set once the procedure has returned
    std::shared_ptr<ThreadRecord> record;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the handles does not wait for the thread; it runs on by itself.
Thread::~Thread() {
    if (impl_->handle != nullptr) {
        CloseHandle(impl_->handle);
    }
    if (impl_->ended != nullptr) {
        CloseHandle(impl_->ended);
    }
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* argument) {
    try {
        // The handle exists before the thread does, so nothing can fail after the start.
        std::unique_ptr<Thread> result(new Thread(std::make_unique<Impl>()));
        Impl& impl = *result->impl_;
        impl.record = std::make_shared<ThreadRecord>();
        impl.record->procedure = procedure;
        impl.record->argument = argument;
        impl.ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HandleGuard started(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        const HANDLE process = GetCurrentProcess();
        HANDLE threadsEnded = nullptr;
        if (impl.ended == nullptr || started.Get() == nullptr ||
            !DuplicateHandle(process, impl.ended, process, &threadsEnded, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            return nullptr;
        }
        HandleGuard threadsCopy(threadsEnded);
        StartBlock start{impl.record, started.Get(), threadsEnded};
        DWORD identifier = 0;
        impl.handle = CreateThread(nullptr, 0, &RunThread, &start, 0, &identifier);
        if (impl.handle == nullptr) {
            return nullptr;
        }
        threadsCopy.Release();  // now the thread's
        // A new thread first passes the loader's thread-attach step, under the loader lock. Once
        // it has started, a Wait during a DLL's unload cannot meet a thread that has not even
        // reached its procedure and never will while the unload holds that lock. (So Start must
        // not be called under the loader lock, as from DllMain.)
        const HANDLE waits[2] = {started.Get(), impl.handle};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Thread::Wait() {
    const HANDLE waits[2] = {impl_->ended, impl_->handle};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
#if !defined(__i386__)
    if (which == WAIT_OBJECT_0) {
        // The end event came first. Here the thread still runs a few instructions of this
        // module after it (see EndThread), so it is given time to reach ExitThread before the
        // module may be unmapped: its handle is signalled as soon as it has ended, at once
        // outside an unload; during one, that thread waits in ExitThread for the loader lock,
        // and the grace runs out.
        constexpr DWORD kGraceMilliseconds = 100;
        WaitForSingleObject(impl_->handle, kGraceMilliseconds);
    }
#else
    (void)which;
#endif
}

bool Thread::HasEnded() const {
    return impl_->record->ended.load(std::memory_order_acquire);
}

struct Signal::Impl {
    HANDLE event = nullptr;
};

Signal::Signal(bool initiallySet) : impl_(std::make_unique<Impl>()) {
    impl_->event = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
    // A signal without an event would let every wait return at once; refuse it like memory
    // that cannot be had.
    if (impl_->event == nullptr) {
        throw std::bad_alloc();
    }
}

Signal::~Signal() {
    CloseHandle(impl_->event);
}

void Signal::Set() {
    SetEvent(impl_->event);
}

void Signal::Wait() {
    WaitForSingleObject(impl_->event, INFINITE);
}

std::uint64_t MonotonicMicroseconds() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // In two steps, so that the product cannot overflow.
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

FineTimer::FineTimer() : active_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimer::~FineTimer() {
    if (active_) {
        timeEndPeriod(1);
    }
}

bool Signal::Wait(std::uint32_t milliseconds) {
    // INFINITE is 0xFFFFFFFF, so the longest finite wait is split into two.
    if (milliseconds == INFINITE) {
        if (WaitForSingleObject(impl_->event, INFINITE - 1) == WAIT_OBJECT_0) {
            return true;
        }
        milliseconds = 1;
    }
    return WaitForSingleObject(impl_->event, milliseconds) == WAIT_OBJECT_0;
}

struct Lock::Impl {
    CRITICAL_SECTION section;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {
    InitializeCriticalSection(&impl_->section);
}

Lock::~Lock() {
    DeleteCriticalSection(&impl_->section);
}

void Lock::Acquire() {
    EnterCriticalSection(&impl_->section);
}

void Lock::Release() {
    LeaveCriticalSection(&impl_->section);
}

struct Condition::Impl {
    CONDITION_VARIABLE changed;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {
    InitializeConditionVariable(&impl_->changed);
}

// A condition variable holds nothing that needs releasing.
Condition::~Condition() = default;

void Condition::Wait(Lock& lock) {
    SleepConditionVariableCS(&impl_->changed, &lock.impl_->section, INFINITE);
}

void Condition::Wait(Lock& lock, std::uint32_t milliseconds) {
    SleepConditionVariableCS(&impl_->changed, &lock.impl_->section,
                             milliseconds < INFINITE ? milliseconds : INFINITE - 1);
}

void Condition::NotifyAll() {
    WakeAllConditionVariable(&impl_->changed);
}

void Condition::NotifyOne() {
    WakeConditionVariable(&impl_->changed);
}

struct Semaphore::Impl {
    HANDLE semaphore = nullptr;
};

Semaphore::Semaphore() : impl_(std::make_unique<Impl>()) {
    impl_->semaphore = CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr);
    if (impl_->semaphore == nullptr) {
        throw std::bad_alloc();
    }
}

Semaphore::~Semaphore() {
    CloseHandle(impl_->semaphore);
}

void Semaphore::Release(std::uint32_t count) {
    ReleaseSemaphore(impl_->semaphore, static_cast<LONG>(count), nullptr);
}

void Semaphore::Acquire() {
    WaitForSingleObject(impl_->semaphore, INFINITE);
}

// Thread ids are never 0 and are unique while the thread runs.
std::uintptr_t CurrentThreadId() {
    return GetCurrentThreadId();
}

std::uint32_t ProcessorCount() {
    // The processors the process may use, not all those the machine has.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        std::uint32_t count = 0;
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace vesk::platform
