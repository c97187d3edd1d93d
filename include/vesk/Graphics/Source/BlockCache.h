// A process-wide cache of large pixel memory given back by bitmaps and blocks, so that the next
// load cuts its frames and images from memory the process has already touched instead of asking
// the system for fresh pages (whose first touch the system must fault in and clear).
//
// What it keeps is bounded by budget::kBlockCacheBytes, and it keeps it only briefly: memory
// that comes back is freed once nothing has been taken from or given to the cache for
// kKeepMicroseconds and no Hold exists, by a keeper thread of the cache's own (one for the
// process, started when memory first comes back, asleep while nothing is cached). So a closed
// view or a destroyed set gives its memory back to the system within a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk::blockcache {

// How long memory stays after the last use of the cache (taking, giving back, or a Hold ending).
inline constexpr std::uint64_t kKeepMicroseconds = 900'000;

struct Memory {
    // At least the bytes asked for; when it goes, the memory comes back to the cache (or to the
    // system when the cache is full or shut down).
    std::shared_ptr<std::uint8_t[]> data;
    std::size_t bytes = 0;  // its size: the bytes asked for up to a quarter more
};

// Memory of bytes bytes (more than 0) or up to a quarter more, not cleared: a cached region
// when one fits, else new memory given large pages where the system has them (the cache first
// freeing everything it holds, so that cached memory never adds to memory made anew). Throws
// std::bad_alloc when it cannot be had.
Memory Take(std::size_t bytes);

// While one exists (a load runs), nothing cached is freed; the keeping time runs from the end
// of the last one.
class Hold {
  public:
    Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

  private:
    bool active_;
};

// Bytes the cache holds now.
std::size_t CachedBytes();

// Frees what the cache holds now (a benchmark measuring a call's own memory empties it first).
void Empty() noexcept;

// Frees what the cache holds, ends its keeper and destroys the cache; afterwards memory given
// back is freed at once and nothing is cached again. The library's unload step: nothing else may
// use the cache while it runs.
void Shutdown() noexcept;

}  // namespace vesk::blockcache
