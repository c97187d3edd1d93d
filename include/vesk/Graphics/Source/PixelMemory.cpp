// Pixel memory of a bitmap's or an image's own. A file of its own, so that every caller, the
// bitmap's own operations too, reaches it through the linker.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Memory.h"

namespace vesk {

namespace {

// Own allocations at least this large are given large pages where the system has them.
constexpr std::size_t kLargePagesFrom = std::size_t{4} << 20;

}  // namespace

std::shared_ptr<std::uint8_t[]> AllocatePixels(std::size_t bytes) {
    auto memory = std::make_shared_for_overwrite<std::uint8_t[]>(bytes);
    if (bytes >= kLargePagesFrom) {
        platform::AdviseLargePages(memory.get(), bytes);
    }
    return memory;
}

}  // namespace vesk
