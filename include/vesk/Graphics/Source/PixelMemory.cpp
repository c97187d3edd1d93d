// Pixel memory of a bitmap's or an image's own. A file of its own, so that every caller, the
// bitmap's own operations too, reaches it through the linker.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/BlockCache.h"

// Under an address sanitizer (GCC says so with a macro, Clang with a feature test).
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

namespace {

#if defined(VESK_ADDRESS_SANITIZER)
void Poison(const std::uint8_t* data, std::size_t bytes) {
    __asan_poison_memory_region(data, bytes);
}
#else
void Poison(const std::uint8_t*, std::size_t) {}
#endif

}  // namespace

std::shared_ptr<std::uint8_t[]> AllocatePixels(std::size_t bytes) {
    if (bytes >= kLargePagesFrom) {
        // Memory the process has used before where the cache has it; what it holds beyond
        // bytes is outside the bitmap to an address sanitizer.
        blockcache::Memory memory = blockcache::Take(bytes);
        Poison(memory.data.get() + bytes, memory.bytes - bytes);
        return std::move(memory.data);
    }
    return std::make_shared_for_overwrite<std::uint8_t[]>(bytes);
}

}  // namespace vesk
