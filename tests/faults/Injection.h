// Failures on demand for the fault tests: the n-th allocation, pixel allocation, thread start or
// file operation made while armed fails. The points are reached through link-time wraps of the
// test program (see CMakeLists.txt) and a replaced global operator new; the library itself is
// built as always and carries no hook.
#pragma once

#include <cstdint>

namespace vorlin::faults {

enum class Point {
    New,     // global operator new, every form (the library's containers, frames, threads)
    Malloc,  // malloc, calloc and realloc called from the library's own objects
    Pixels,  // vesk::AllocatePixels: bitmaps' and index images' pixel memory
    Thread,  // vesk::platform::Thread::Start
    Read,    // open, fstat, read and lseek called from the library's own objects
};

const char* Name(Point point);

// From now on, the n-th call (counting from 1) at points of this kind fails; the other kinds
// work.
void Arm(Point point, std::uint64_t n);

struct Tally {
    std::uint64_t calls = 0;  // calls of the armed kind while armed
    bool injected = false;    // the n-th came
};
// Ends the failures; what the armed period saw.
Tally Disarm();

// Allocations through operator new not yet deleted, in this process.
std::int64_t LiveAllocations();

// Called before each read from the library's objects on a thread other than the one that set
// it; null for none.
using ReadHook = void (*)();
void SetReadHook(ReadHook hook);

}  // namespace vorlin::faults
