// Platform layer: advice on memory the library allocates.
#pragma once

#include <cstddef>

namespace vesk {
namespace platform {

// Asks the system to back the whole large pages within [data, data + bytes) with large pages
// when they are first touched, where it offers them (nothing happens elsewhere). A large block
// of frames then costs one page fault per large page instead of one per small page; the memory
// and its contents are otherwise unchanged.
void AdviseLargePages(void* data, std::size_t bytes);

}  // namespace platform
}  // namespace vesk
