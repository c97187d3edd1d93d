// Threads and synchronisation on the Win32 API: threads, manual-reset events, critical sections
// and the interlocked exchange.
#include "vesk/Graphics/Source/Threads.h"

#include <atomic>
#include <new>

#include <windows.h>

namespace vesk::platform {

namespace {

// What a running thread needs; shared between the handle and the thread itself, so a handle
// released while the thread still runs leaves the thread a valid record to finish with.
struct ThreadRecord {
    Thread::Procedure procedure = nullptr;
    void* argument = nullptr;
    std::atomic<bool> ended{false};
};

// The new thread receives its own reference to the record and deletes it when done.
DWORD WINAPI RunThread(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<ThreadRecord>> reference(
        static_cast<std::shared_ptr<ThreadRecord>*>(parameter));
    ThreadRecord& record = **reference;
    record.procedure(record.argument);
    record.ended.store(true, std::memory_order_release);
    return 0;
}

}  // namespace

struct Thread::Impl {
    HANDLE handle = nullptr;
    std::shared_ptr<ThreadRecord> record;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the handle does not wait for the thread; it runs on by itself.
Thread::~Thread() {
    if (impl_->handle != nullptr) {
        CloseHandle(impl_->handle);
    }
}

std::unique_ptr<Thread> Thread::Start(Procedure procedure, void* argument) {
    try {
        // The handle exists before the thread does, so nothing can fail after the start.
        std::unique_ptr<Thread> result(new Thread(std::make_unique<Impl>()));
        result->impl_->record = std::make_shared<ThreadRecord>();
        result->impl_->record->procedure = procedure;
        result->impl_->record->argument = argument;
        auto reference = std::make_unique<std::shared_ptr<ThreadRecord>>(result->impl_->record);
        DWORD identifier = 0;
        result->impl_->handle =
            CreateThread(nullptr, 0, &RunThread, reference.get(), 0, &identifier);
        if (result->impl_->handle == nullptr) {
            return nullptr;
        }
        reference.release();  // now the thread's
        return result;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Thread::Wait() {
    WaitForSingleObject(impl_->handle, INFINITE);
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
