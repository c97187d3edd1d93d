// Large pages on Linux: transparent huge pages, asked for with madvise where the system leaves
// them to the process ("madvise" mode); in "always" mode they come anyway, in "never" not at all.
#include "vesk/Graphics/Source/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vesk {
namespace platform {

void AdviseLargePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (first < last) {
        // Advice only: where it is refused, the memory works the same with small pages.
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace platform
}  // namespace vesk
