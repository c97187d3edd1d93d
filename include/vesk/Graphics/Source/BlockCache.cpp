// The cache of large pixel memory: a few regions under one lock, and a keeper thread that frees
// them once the cache has gone unused for its keeping time.
#include "vesk/Graphics/Source/BlockCache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Memory.h"
#include "vesk/Graphics/Source/Poison.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vesk::blockcache {

namespace {

// Memory of at least kLeastBytes starts on a large page, so that all of it but the last partial
// large page can be given large pages (a block of 9 MB unaligned gets three, aligned four).
constexpr std::size_t kLeastBytes = std::size_t{1} << 20;
constexpr std::align_val_t kLargePage{std::size_t{2} << 20};

std::uint8_t* Allocate(std::size_t bytes) {
    if (bytes < kLeastBytes) {
        return new std::uint8_t[bytes];
    }
    return static_cast<std::uint8_t*>(::operator new[](bytes, kLargePage));
}

void Free(std::uint8_t* data, std::size_t bytes) noexcept {
    Unpoison(data, bytes);
    if (bytes < kLeastBytes) {
        delete[] data;
    } else {
        ::operator delete[](data, kLargePage);
    }
}

struct Region {
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
};

class Cache {
  public:
    // Regions at most: the cached memory comes in blocks and frames of megabytes (memory under
    // kLeastBytes is not worth keeping: the allocator reuses it well enough).
    static constexpr std::size_t kMostRegions = 64;

    Memory Take(std::size_t bytes);
    void Give(std::uint8_t* data, std::size_t bytes) noexcept;
    void Hold() noexcept;
    void Unhold() noexcept;
    std::size_t Cached() noexcept;
    void Empty() noexcept;
    void Shutdown() noexcept;

  private:
    static void Keep(void* self) { static_cast<Cache*>(self)->Keep(); }
    void Keep() noexcept;
    // With lock_ held: the keeping time starts again.
    void Used() noexcept { deadline_ = platform::MonotonicMicroseconds() + kKeepMicroseconds; }
    // With lock_ held: true when a keeper runs, started now if need be.
    bool HaveKeeper() noexcept;
    // With lock_ held: moves every region into out and returns how many there were.
    std::size_t TakeAll(Region (&out)[kMostRegions]) noexcept;

    platform::Lock lock_;
    Region regions_[kMostRegions];
    std::size_t count_ = 0;
    std::atomic<std::size_t> cached_{0};  // changed under lock_, read without it by Unhold
    std::atomic<int> holds_{0};
    std::uint64_t deadline_ = 0;
    bool keeperFailed_ = false;  // no thread could be had: nothing is cached
    bool shutDown_ = false;
    std::unique_ptr<platform::Thread> keeper_;
    platform::Condition wake_;      // memory has come, or the shutdown
    platform::Signal stop_{false};  // the shutdown
};

// Set by the unload step, which destroys the cache: memory given back afterwards (and memory
// taken afterwards, when it goes) is freed at once.
std::atomic<bool> shutDown{false};

// Made on first use; destroyed only by the unload step, so that bitmaps that outlive every
// static object still find it.
Cache& TheCache() {
    static Cache* const cache = new Cache;
    return *cache;
}

void GiveBack(std::uint8_t* data, std::size_t bytes) noexcept {
    if (shutDown.load(std::memory_order_acquire)) {
        Free(data, bytes);
    } else {
        TheCache().Give(data, bytes);
    }
}

Memory Cache::Take(std::size_t bytes) {
    Region found;
    Region unfit[kMostRegions];
    std::size_t unfitCount = 0;
    if (bytes >= kLeastBytes) {
        platform::LockGuard guard(lock_);
        Used();
        // The smallest region that fits, so that it wastes least.
        std::size_t best = count_;
        const std::size_t most = bytes + bytes / 4;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t size = regions_[i].bytes;
            if (size >= bytes && size <= most && (best == count_ || size < regions_[best].bytes)) {
                best = i;
            }
        }
        if (best < count_) {
            found = regions_[best];
            regions_[best] = regions_[--count_];
            cached_ -= found.bytes;
        } else {
            // New memory is needed: what the cache holds goes back to the system first, so that
            // the process never holds the cache's memory on top of memory it could not reuse.
            unfitCount = TakeAll(unfit);
        }
    }
    for (std::size_t i = 0; i < unfitCount; ++i) {
        Free(unfit[i].data, unfit[i].bytes);
    }
    if (found.data == nullptr) {
        found.data = Allocate(bytes);
        found.bytes = bytes;
        platform::AdviseLargePages(found.data, bytes);
    } else {
        Unpoison(found.data, found.bytes);
    }
    const std::size_t size = found.bytes;
    // Should the control block fail, the deleter has already given the memory back.
    return Memory{std::shared_ptr<std::uint8_t[]>(
                      found.data, [size](std::uint8_t* data) { GiveBack(data, size); }),
                  size};
}

void Cache::Give(std::uint8_t* data, std::size_t bytes) noexcept {
    {
        platform::LockGuard guard(lock_);
        if (!shutDown_ && bytes >= kLeastBytes && count_ < kMostRegions &&
            bytes <= budget::kBlockCacheBytes - cached_ && HaveKeeper()) {
            Poison(data, bytes);
            regions_[count_++] = Region{data, bytes};
            cached_ += bytes;
            Used();
            if (count_ == 1) {
                wake_.NotifyAll();  // the keeper waits for memory to keep
            }
            return;
        }
    }
    Free(data, bytes);
}

bool Cache::HaveKeeper() noexcept {
    if (keeper_ == nullptr && !keeperFailed_) {
        try {
            keeper_ = platform::Thread::Start(&Cache::Keep, this);
        } catch (...) {
            keeper_.reset();
        }
        keeperFailed_ = keeper_ == nullptr;
    }
    return keeper_ != nullptr;
}

// One thread for the process: it sleeps until memory comes, then until the keeping time has
// passed since the last use, frees everything and sleeps again.
void Cache::Keep() noexcept {
    lock_.Acquire();
    while (!shutDown_) {
        if (count_ == 0) {
            wake_.Wait(lock_);
            continue;
        }
        const std::uint64_t now = platform::MonotonicMicroseconds();
        if (holds_.load(std::memory_order_relaxed) == 0 && now >= deadline_) {
            Region freed[kMostRegions];
            const std::size_t count = TakeAll(freed);
            lock_.Release();
            for (std::size_t i = 0; i < count; ++i) {
                Free(freed[i].data, freed[i].bytes);
            }
            lock_.Acquire();
            continue;
        }
        const std::uint64_t wait = now < deadline_ ? deadline_ - now : kKeepMicroseconds;
        lock_.Release();
        stop_.Wait(static_cast<std::uint32_t>(wait / 1000 + 1));
        lock_.Acquire();
    }
    lock_.Release();
}

std::size_t Cache::TakeAll(Region (&out)[kMostRegions]) noexcept {
    const std::size_t count = count_;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = regions_[i];
    }
    count_ = 0;
    cached_ = 0;
    return count;
}

// A load of a few pixels takes microseconds: holding costs no lock, and the end of the last hold
// takes one only when there is something cached to keep.
void Cache::Hold() noexcept {
    holds_.fetch_add(1, std::memory_order_relaxed);
}

void Cache::Unhold() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        cached_.load(std::memory_order_relaxed) != 0) {
        platform::LockGuard guard(lock_);
        Used();
    }
}

void Cache::Empty() noexcept {
    Region freed[kMostRegions];
    std::size_t count = 0;
    {
        platform::LockGuard guard(lock_);
        count = TakeAll(freed);
    }
    for (std::size_t i = 0; i < count; ++i) {
        Free(freed[i].data, freed[i].bytes);
    }
}

std::size_t Cache::Cached() noexcept {
    platform::LockGuard guard(lock_);
    return cached_;
}

void Cache::Shutdown() noexcept {
    Region freed[kMostRegions];
    std::size_t count = 0;
    {
        platform::LockGuard guard(lock_);
        if (shutDown_) {
            return;
        }
        shutDown_ = true;
        count = TakeAll(freed);
        wake_.NotifyAll();
    }
    stop_.Set();
    // No keeper starts after the shutdown, so keeper_ no longer changes.
    if (keeper_ != nullptr) {
        keeper_->Wait();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Free(freed[i].data, freed[i].bytes);
    }
}

}  // namespace

Memory Take(std::size_t bytes) {
    if (shutDown.load(std::memory_order_acquire)) {
        std::uint8_t* const data = Allocate(bytes);
        return Memory{
            std::shared_ptr<std::uint8_t[]>(data, [bytes](std::uint8_t* p) { Free(p, bytes); }),
            bytes};
    }
    return TheCache().Take(bytes);
}

Hold::Hold() : active_(!shutDown.load(std::memory_order_acquire)) {
    if (active_) {
        TheCache().Hold();
    }
}

Hold::~Hold() {
    if (active_ && !shutDown.load(std::memory_order_acquire)) {
        TheCache().Unhold();
    }
}

std::size_t CachedBytes() {
    return shutDown.load(std::memory_order_acquire) ? 0 : TheCache().Cached();
}

void Empty() noexcept {
    if (!shutDown.load(std::memory_order_acquire)) {
        TheCache().Empty();
    }
}

void Shutdown() noexcept {
    if (shutDown.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    Cache& cache = TheCache();
    cache.Shutdown();
    delete &cache;  // nothing cached is left, and its keeper has ended
}

}  // namespace vesk::blockcache
