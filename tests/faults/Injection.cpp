// The failure points of Injection.h. The wraps come from the linker (--wrap=SYMBOL sends the
// test program's undefined references to SYMBOL to __wrap_SYMBOL, and __real_SYMBOL to the real
// one), so only calls made from objects linked into the test program (the library's static
// archives among them) pass through here; the C and C++ runtimes' own calls do not.
#include "faults/Injection.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Threads.h"

using ThreadProcedure = void (*)(void*);

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int descriptor, void* buffer, std::size_t count);
off_t __real_lseek(int descriptor, off_t offset, int whence);
int __real_fstat(int descriptor, struct stat* info);
}
// The two C++ functions, by their mangled names.
std::shared_ptr<std::uint8_t[]> RealAllocatePixels(std::size_t bytes) __asm__(
    "__real__ZN4vesk14AllocatePixelsEm");
// The label must be the exact mangled name of the library's function, m standing for unsigned
// long. Renaming it, moving its namespace or changing its parameters means changing both strings.
// The return type is not part of the name, so a mismatch there would still link.
std::shared_ptr<std::uint8_t[]> WrapAllocatePixels(std::size_t bytes) __asm__(
    "__wrap__ZN4vesk14AllocatePixelsEm");
std::unique_ptr<vesk::platform::Thread> RealThreadStart(
    ThreadProcedure procedure,
    void* argument) __asm__("__real__ZN4vesk8platform6Thread5StartEPFvPvES2_");
std::unique_ptr<vesk::platform::Thread> WrapThreadStart(
    ThreadProcedure procedure,
    void* argument) __asm__("__wrap__ZN4vesk8platform6Thread5StartEPFvPvES2_");

namespace vorlin::faults {
namespace {

// Matches no Point, as those count up from 0.
constexpr int kDisarmed = -1;
std::atomic<int> armed{kDisarmed};
// Counts from 1, so the initial 0 matches no call.
std::atomic<std::uint64_t> target{0};
std::atomic<std::uint64_t> calls{0};
std::atomic<bool> injected{false};
// Like the other atomics here, set before any constructor runs, so operator new can count during
// static initialization.
std::atomic<std::int64_t> live{0};
std::atomic<ReadHook> readHook{nullptr};
// Not atomic itself: SetReadHook writes it before it stores readHook, and __wrap_read loads
// readHook first.
pthread_t hookOwner;

// True when this call, of kind point, is the one to fail.
bool Fails(Point point) {
    // Acquire pairs with the release in Arm: a thread that sees the new kind also sees its reset
    // counter and target. Calls of other kinds leave here uncounted.
    if (armed.load(std::memory_order_acquire) != static_cast<int>(point)) {
        return false;
    }
    // fetch_add gives each call its own number, even across threads, so one call alone meets the
    // target. With n = 3 the calls numbered 1 and 2 pass, 3 fails and 4 passes again; counting
    // goes on after the failure.
    if (calls.fetch_add(1) + 1 != target.load()) {
        return false;
    }
    injected.store(true);
    return true;
}

void* Allocate(std::size_t size) {
    if (Fails(Point::New)) {
        return nullptr;
    }
    // The real malloc, so that an allocation through operator new is not counted as a Malloc point
    // too. malloc(0) may return null, which would look like a failure, so size 0 asks for one
    // byte.
    void* pointer = __real_malloc(size == 0 ? 1 : size);
    if (pointer != nullptr) {
        live.fetch_add(1, std::memory_order_relaxed);
    }
    return pointer;
}

void Free(void* pointer) {
    // Deleting null is allowed and must not lower the count, since Allocate counts no null either.
    if (pointer != nullptr) {
        live.fetch_sub(1, std::memory_order_relaxed);
        std::free(pointer);
    }
}

}  // namespace

const char* Name(Point point) {
    switch (point) {
        case Point::New:
            return "operator new";
        case Point::Malloc:
            return "malloc";
        case Point::Pixels:
            return "AllocatePixels";
        case Point::Thread:
            return "thread start";
        case Point::Read:
            return "file read";
    }
    return "?";
}

// Expects a disarmed state: calls of a kind still armed would be counted into the new period. The
// kind is stored last, because it is what opens the period to other threads.
void Arm(Point point, std::uint64_t n) {
    calls.store(0);
    injected.store(false);
    target.store(n);
    armed.store(static_cast<int>(point), std::memory_order_release);
}

Tally Disarm() {
    // Disarmed before the totals are read; they keep their values until the next Arm.
    armed.store(kDisarmed, std::memory_order_release);
    return Tally{calls.load(), injected.load()};
}

std::int64_t LiveAllocations() {
    return live.load();
}

void SetReadHook(ReadHook hook) {
    // The owner goes first, so that a thread that sees the new hook compares itself with the right
    // owner.
    hookOwner = pthread_self();
    readHook.store(hook);
}

}  // namespace vorlin::faults

using vorlin::faults::Fails;
using vorlin::faults::Point;

// ---- operator new: every form, for the whole process ----

void* operator new(std::size_t size) {
    if (void* pointer = vorlin::faults::Allocate(size)) {
        return pointer;
    }
    // The plain form may not return null. The new handler is not called, so an injected failure
    // reaches the caller at once.
    throw std::bad_alloc();
}
// Goes through the single form, so an array counts as one call.
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return vorlin::faults::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return vorlin::faults::Allocate(size);
}
void operator delete(void* pointer) noexcept {
    vorlin::faults::Free(pointer);
}
void operator delete[](void* pointer) noexcept {
    vorlin::faults::Free(pointer);
}
// The size is ignored. Compilers pick this form when they know the size, so it has to reach Free
// like the others or the live count would drift.
void operator delete(void* pointer, std::size_t) noexcept {
    vorlin::faults::Free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    vorlin::faults::Free(pointer);
}
// Called when a constructor throws inside a nothrow new expression.
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    vorlin::faults::Free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    vorlin::faults::Free(pointer);
}

// ---- the wrapped calls of the program's own objects ----

extern "C" {

// malloc, calloc and realloc share one count, so n runs through all three in the order they are
// called.
void* __wrap_malloc(std::size_t size) {
    if (Fails(Point::Malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (Fails(Point::Malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, std::size_t size) {
    if (Fails(Point::Malloc)) {
        errno = ENOMEM;
        // The old block is left as it was and still belongs to the caller, as with a real failed
        // realloc.
        return nullptr;
    }
    return __real_realloc(pointer, size);
}

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The third argument exists only with O_CREAT; reading it otherwise would be undefined.
    // Without the flag the 0 passed on below is ignored.
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    // open, read, lseek and fstat share the Read count, so n = 1 fails the first of them to be
    // called, often the open itself.
    if (Fails(Point::Read)) {
        errno = EIO;
        return -1;
    }
    return __real_open(path, flags, mode);
}

ssize_t __wrap_read(int descriptor, void* buffer, std::size_t count) {
    // Loaded once, so that the pointer tested is the pointer called even if SetReadHook changes it
    // in between.
    const vorlin::faults::ReadHook hook = vorlin::faults::readHook.load();
    // The hook runs before the real read, so what it does to the file is what that read meets. The
    // owner's own reads skip it; a hook that waits for the owner would otherwise block it.
    if (hook != nullptr && !pthread_equal(pthread_self(), vorlin::faults::hookOwner)) {
        hook();
    }
    if (Fails(Point::Read)) {
        errno = EIO;
        return -1;
    }
    return __real_read(descriptor, buffer, count);
}

off_t __wrap_lseek(int descriptor, off_t offset, int whence) {
    if (Fails(Point::Read)) {
        errno = EIO;
        return -1;
    }
    return __real_lseek(descriptor, offset, whence);
}

int __wrap_fstat(int descriptor, struct stat* info) {
    if (Fails(Point::Read)) {
        errno = EIO;
        return -1;
    }
    return __real_fstat(descriptor, info);
}

}  // extern "C"

std::shared_ptr<std::uint8_t[]> WrapAllocatePixels(std::size_t bytes) {
    if (Fails(Point::Pixels)) {
        throw std::bad_alloc();
    }
    return RealAllocatePixels(bytes);
}

std::unique_ptr<vesk::platform::Thread> WrapThreadStart(ThreadProcedure procedure, void* argument) {
    // Null reports the failure to the caller; no thread is made and procedure never sees argument.
    if (Fails(Point::Thread)) {
        return nullptr;
    }
    return RealThreadStart(procedure, argument);
}
