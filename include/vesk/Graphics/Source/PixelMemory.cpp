// Pixel memory of a bitmap's or an image's own. A file of its own, so that every caller, the
// bitmap's own operations too, reaches it through the linker.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/Poison.h"

namespace vesk {

namespace {}  // namespace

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
