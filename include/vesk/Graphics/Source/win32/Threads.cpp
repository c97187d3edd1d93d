// Threads and synchronisation on the Win32 API: threads, manual-reset events, critical sections
// and the interlocked exchange.
#include "vesk/Graphics/Source/Threads.h"

#include <new>

#include <windows.h>

namespace vesk::platform {

struct Thread::Impl {
    HANDLE handle = nullptr;
};

namespace {

// Handed to the new thread, which deletes it before calling the procedure.
struct StartRecord {
    Thread::Procedure procedure;
    void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    const StartRecord start = *static_cast<StartRecord*>(parameter);
    delete static_cast<StartRecord*>(parameter);
    start.procedure(start.argument);
    return 0;
}

}  // namespace

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the handle does not wait for the thread; it runs on by itself.
Thread::~Thread() {
    CloseHandle(impl_->handle);
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* argument) {
    try {
        // The handle exists before the thread does, so nothing can fail after the start.
        std::unique_ptr<Thread> result(new Thread(std::make_unique<Impl>()));
        auto* start = new StartRecord{procedure, argument};
        DWORD identifier = 0;
        result->impl_->handle = CreateThread(nullptr, 0, &RunThread, start, 0, &identifier);
        if (result->impl_->handle == nullptr) {
            delete start;
            return nullptr;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Thread::Wait() {
    WaitForSingleObject(impl_->handle, INFINITE);
}

// The thread object is signalled once the thread has ended, after its procedure returned.
bool Thread::HasEnded() const {
    return WaitForSingleObject(impl_->handle, 0) == WAIT_OBJECT_0;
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

std::int32_t AtomicExchange(volatile std::int32_t* target, std::int32_t value) {
    static_assert(sizeof(LONG) == sizeof(std::int32_t));
    return InterlockedExchange(reinterpret_cast<volatile LONG*>(target), value);
}

}  // namespace vesk::platform
