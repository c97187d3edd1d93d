// Memory that is allocated but not in use (the gaps between a block's parts, a cache's or a
// store's free memory) made unaddressable to an address sanitizer, so that a use of it shows as
// a use of freed memory would. Without the sanitizer both calls do nothing.
#pragma once

#include <cstddef>

// GCC says it builds under the sanitizer with a macro, Clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VESK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(VESK_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vesk {

inline void Poison([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(VESK_ADDRESS_SANITIZER)
    __asan_poison_memory_region(data, bytes);
#endif
}

inline void Unpoison([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(VESK_ADDRESS_SANITIZER)
    __asan_unpoison_memory_region(data, bytes);
#endif
}

}  // namespace vesk
